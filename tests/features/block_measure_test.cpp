// One block's volume, spectrum and subbands, and their bit identity with the
// straightforward form of the measurement.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "features/block_measure.h"
#include "features/subband_edges.h"
#include "support/literal_block_features.h"

namespace pulsor::features {
namespace {

// Builds stereo test blocks that are constant, rotating or random and measures them, checking
// values worked out by hand or bit equality with the literal:: reference. Block owns the samples,
// and Left() and Right() wrap pointers into its vectors, so a Block has to stay alive and
// unresized while a channel made from it is in use. Several tests pass one SpectrumWorkspace
// through successive MeasureBlock calls, so a result that depended on what an earlier block left
// there would fail.
struct Block {
  std::vector<float> left = std::vector<float>(kBlockSamples);
  std::vector<float> right = std::vector<float>(kBlockSamples);
  BlockChannel Left() const { return BlockChannel(left.data(), kBlockSamples); }
  BlockChannel Right() const { return BlockChannel(right.data(), kBlockSamples); }
};

Block Constant(float left, float right) {
  Block block;
  block.left.assign(kBlockSamples, left);
  block.right.assign(kBlockSamples, right);
  return block;
}

// Left = cos, right = rightSign * sin of `bin` cycles per block.
Block Rotation(int bin, float rightSign) {
  Block block;
  for (int k = 0; k < kBlockSamples; ++k) {
    // The phase is worked out afresh in double for each sample, so rounding does not build up
    // along the block.
    const double phase = 6.283185307179586 * bin * k / kBlockSamples;
    block.left[k] = static_cast<float>(std::cos(phase));
    block.right[k] = rightSign * static_cast<float>(std::sin(phase));
  }
  return block;
}

// Both channels draw in turn from one engine, so the seed fixes the whole block and left and right
// still differ.
Block Noise(uint32_t seed, float scale) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> unit(-scale, scale);
  Block block;
  for (int k = 0; k < kBlockSamples; ++k) {
    block.left[k] = unit(engine);
    block.right[k] = unit(engine);
  }
  return block;
}

const SubbandEdges& Edges() {
  static const SubbandEdges edges = MakeSubbandEdges(kSampleRate);
  return edges;
}

TEST(MeasureBlock, VolumeAndBandsOfConstantBlocks) {
  SpectrumWorkspace work;
  // The temporary blocks live until the end of this full expression, so the sample pointers stay
  // valid throughout the call.
  const BlockFeatures silence = MeasureBlock(Constant(0, 0).Left(), Constant(0, 0).Right(), Edges(), work);
  EXPECT_EQ(silence.volume, 0.0f);
  for (int i = 0; i < kBandCount; ++i) EXPECT_EQ(silence.bands[i], 0.0f) << "band " << i;

  const Block opposite = Constant(1.0f, -1.0f);
  const BlockFeatures full = MeasureBlock(opposite.Left(), opposite.Right(), Edges(), work);
  // Each pair counts as (|left| + |right|) / 2, so 1 and -1 give 1 and do not cancel.
  EXPECT_EQ(full.volume, 1.0f);
  // All of 1 - i sits in bin 0: |1024 (1 - i)| over band 0's 11 bins.
  EXPECT_NEAR(full.bands[0], 1024.0 * std::sqrt(2.0) / 11.0, 1e-3);
  for (int i = 1; i < kBandCount; ++i) EXPECT_NEAR(full.bands[i], 0.0f, 1e-6) << "band " << i;
}

TEST(MeanVolume, AccumulatesInFloatInSampleOrder) {
  // The first sample brings the float sum to 2^24, where each later 0.5 is rounded away.
  // A double sum, or the samples summed in another order, would reach 2^24 + 511.5.
  Block block = Constant(0.0f, 1.0f);
  // The pair (-2^25, 0) contributes 2^25 / 2 = 2^24. The other 1023 pairs add 0.5 each and are
  // lost, which leaves 2^24 / 1024 = 16384.
  block.left[0] = -33554432.0f;
  block.right[0] = 0.0f;
  EXPECT_EQ(MeanVolume(block.Left(), block.Right()), 16384.0f);
}

TEST(MeasureBlock, LeftPlusIRightIsOneTransformWithThePositiveExponent) {
  struct Case {
    const char* name;
    Block block;
    int loudBand;    // -1: no band holds energy
    double loudMean; // expected mean magnitude of the loud band
  };
  // Bin 100 lies in band 8 (bins 92..103, 12 bins); its mirror 924 in no band.
  const Case cases[] = {
      {"cos - i sin: bin 100", Rotation(100, -1.0f), 8, 1024.0 / 12.0},
      {"cos + i sin: bin 924, outside every band", Rotation(100, 1.0f), -1, 0.0},
      {"real cosine only: half in bin 100, half in 924", Rotation(100, 0.0f), 8, 512.0 / 12.0},
  };
  SpectrumWorkspace work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockFeatures features = MeasureBlock(c.block.Left(), c.block.Right(), Edges(), work);
    for (int i = 0; i < kBandCount; ++i) {
      // Tolerance: the input is a float rounding of the ideal rotation.
      EXPECT_NEAR(features.bands[i], i == c.loudBand ? c.loudMean : 0.0, 1e-2) << "band " << i;
    }
  }
}

TEST(SubbandMeans, EachBandIsTheMeanOfItsOwnBins) {
  std::vector<float> magnitudes(kBlockSamples);
  // With magnitude b in bin b, a band's mean is the midpoint of its first and last bin, so a band
  // that is off by one bin gives a different value.
  for (int b = 0; b < kBlockSamples; ++b) magnitudes[b] = static_cast<float>(b);
  std::array<float, kBandCount> bands{};
  SubbandMeans(magnitudes, Edges(), bands);
  EXPECT_EQ(bands[0], 5.0f);     // bins 0..10
  EXPECT_EQ(bands[1], 16.5f);    // bins 11..22
  EXPECT_EQ(bands[31], 364.5f);  // bins 359..370
  for (int i = 0; i < kBandCount; ++i) {
    // Edges are half open: band 1 runs from edge 11 up to but not including edge 23, so its mean
    // is (11 + 23 - 1) * 0.5 = 16.5.
    EXPECT_EQ(bands[i], (Edges()[i] + Edges()[i + 1] - 1) * 0.5f) << "band " << i;
  }
}

// Compares bit patterns, so 0.0 and -0.0 count as different and two NaNs with the same bits as
// equal, the reverse of ==.
void ExpectSameFeatures(const BlockFeatures& actual, const BlockFeatures& expected) {
  EXPECT_EQ(std::bit_cast<uint32_t>(actual.volume), std::bit_cast<uint32_t>(expected.volume))
      << actual.volume << " vs " << expected.volume;
  for (int i = 0; i < kBandCount; ++i) {
    EXPECT_EQ(std::bit_cast<uint32_t>(actual.bands[i]), std::bit_cast<uint32_t>(expected.bands[i]))
        << "band " << i << ": " << actual.bands[i] << " vs " << expected.bands[i];
  }
}

TEST(MeasureBlock, BitIdenticalToTheStraightforwardMeasurement) {
  struct Case {
    const char* name;
    Block block;
  };
  std::vector<Case> cases = {{"silence", Constant(0, 0)}, {"rotation", Rotation(37, -1.0f)}};
  for (uint32_t seed = 1; seed <= 20; ++seed) cases.push_back({"noise", Noise(seed, 1.0f)});
  cases.push_back({"loud noise", Noise(99, 32768.0f)});
  cases.push_back({"quiet noise", Noise(100, 1e-6f)});
  SpectrumWorkspace work;
  for (size_t c = 0; c < cases.size(); ++c) {
    // The index tells the equally named noise cases apart: seed s sits at index s + 1, so "noise
    // #2" is seed 1.
    SCOPED_TRACE(std::string(cases[c].name) + " #" + std::to_string(c));
    const Block& block = cases[c].block;
    ExpectSameFeatures(MeasureBlock(block.Left(), block.Right(), Edges(), work),
                       literal::MeasureBlock(block.left.data(), block.right.data(), Edges()));
  }
}

TEST(BlockMagnitudes, OnlyTheBinsAskedForBecomeMagnitudes) {
  const Block block = Noise(3, 1.0f);
  float re[kBlockSamples], im[kBlockSamples];
  literal::Fft(kBlockSamples, false, block.left.data(), block.right.data(), re, im);
  // 0 converts nothing, 371 stops right after the last band's final bin, 370, and 5000 exceeds the
  // block, where all 1024 bins must become magnitudes.
  for (int32_t binCount : {0, 371, 1024, 5000}) {
    SCOPED_TRACE(binCount);
    SpectrumWorkspace work;
    BlockMagnitudes(block.Left(), block.Right(), binCount, work);
    for (int b = 0; b < kBlockSamples; ++b) {
      // Squares and sum are formed in double and rounded to float once, after the root. Bins from
      // binCount on must still hold the transform's raw real part.
      const float expected = b < binCount ? static_cast<float>(std::sqrt(static_cast<double>(re[b]) * re[b] +
                                                                         static_cast<double>(im[b]) * im[b]))
                                          : re[b];
      ASSERT_EQ(std::bit_cast<uint32_t>(work.real[b]), std::bit_cast<uint32_t>(expected)) << "bin " << b;
    }
  }
}

}  // namespace
}  // namespace pulsor::features
