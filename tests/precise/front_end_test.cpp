// The onset front end: bands, flux, activation, chroma bins, and the block-by-block frame
// processor (chunking, frame counts, silence, memory).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "precise/activation.h"
#include "precise/chroma.h"
#include "precise/frame_processor.h"
#include "precise/onset_bands.h"
#include "support/signals.h"

#include "alloc_counter.h"

namespace pulsor::precise {
namespace {

// Candidate edges stand a sixth of an octave apart, 30 * 2^(k/6) Hz, and are rounded to bins of
// 43.07 Hz. At the low end several land on one bin and are merged: the 55 candidates for k = 0 ..
// 54 leave 41 distinct edges, hence 40 bands.
TEST(OnsetBands, SixthOctavesFrom30HzTo16kHz) {
  const OnsetBands bands = MakeOnsetBands(1024, 44100.0, 30.0, 16000.0, 200.0);
  EXPECT_EQ(bands.Count(), 40);
  // 30 .. 60 Hz round to bin 1, 67 .. 107 Hz to 2, 120 and 135 Hz to 3, 151 .. 190 Hz to 4.
  ASSERT_GE(bands.edges.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(bands.edges.begin(), bands.edges.begin() + 6),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(bands.edges.back(), 357);  // the last sixth octave below 16 kHz: 15 360 Hz
  // Centres 64.6, 107.7, 150.7 and 193.8 Hz lie below 200 Hz; 236.9 Hz does not.
  EXPECT_EQ(bands.lowCount, 4);
  // Strictly rising edges mean that each band holds at least one bin, so no band mean divides by
  // zero.
  for (size_t q = 1; q < bands.edges.size(); ++q) EXPECT_LT(bands.edges[q - 1], bands.edges[q]);
}

// The block bands: 32 bands of 500 Hz over a 1024-point transform at 44 100 Hz (bins 0 .. 370),
// the layout of the library's block measurement.
TEST(OnsetBands, EvenBandsOf500HzAndTheirMeans) {
  // Edges here are cut down to a bin, not rounded as the onset edges are: 500 / 43.07 = 11.6 gives
  // 11, 4000 / 43.07 = 92.9 gives 92. Each edge is the first bin of the next band, so the last
  // one, 371, is itself outside.
  const std::vector<int32_t> edges = MakeEvenBands(1024, 44100.0, 500.0, 32);
  ASSERT_EQ(edges.size(), 33u);
  EXPECT_EQ(std::vector<int32_t>(edges.begin(), edges.begin() + 4), (std::vector<int32_t>{0, 11, 23, 34}));
  EXPECT_EQ(edges[8], 92);
  EXPECT_EQ(edges.back(), 371);
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_GE(edges[i] - edges[i - 1], 11);

  const std::vector<double> magnitudes = {1.0, 2.0, 4.0, 8.0, 16.0};
  const std::vector<int32_t> uneven = {0, 1, 1, 4, 5};
  // Starting at -1 shows that the empty band is written as 0 and not just left alone.
  std::vector<double> means(4, -1.0);
  BandMeans(magnitudes, uneven, means);
  EXPECT_EQ(means, (std::vector<double>{1.0, 0.0, 14.0 / 3.0, 16.0}));  // a band without a bin gives 0
}

// The 5.0 in bin 0 lies below the first edge and must not reach a band. The second band covers
// bins 2 and 3, so it gives ln(1 + 1000 * 0.003) = ln 4; taking the logarithm of each bin before
// averaging would give another value.
TEST(OnsetBands, LogEnergyIsTheBandMean) {
  OnsetBands bands;
  bands.edges = {1, 2, 4};
  const std::vector<double> mag = {5.0, 0.001, 0.002, 0.004};
  std::vector<double> lg(2);
  BandLogEnergies(mag, bands, 1000.0, lg);
  EXPECT_DOUBLE_EQ(lg[0], std::log(2.0));        // ln(1 + 1000 * 0.001)
  EXPECT_DOUBLE_EQ(lg[1], std::log(4.0));        // mean 0.003
}

// Each band is compared with the largest previous value among itself and its direct neighbours,
// and only a positive difference is added. In the masking row band 0 rises from 0 to 4, but its
// neighbour held 5 before, so it adds nothing. This keeps a partial that drifts into the next band
// from looking like an onset.
TEST(OnsetBands, FluxRisesOnlyAboveTheNeighbourMaximum) {
  struct Row {
    const char* name;
    std::vector<double> previous, current;
    int32_t lowCount;
    double all, low;
  };
  const Row rows[] = {
      {"no change", {1, 2, 3}, {1, 2, 3}, 1, 0.0, 0.0},
      {"a fall gives nothing", {3, 3, 3}, {0, 0, 0}, 3, 0.0, 0.0},
      {"neighbour masks a rise", {0, 5, 0}, {4, 5, 4}, 3, 0.0, 0.0},
      {"rise over all three", {1, 1, 1}, {2, 4, 1.5}, 2, 1.0 + 3.0 + 0.5, 1.0 + 3.0},
      {"edges use the neighbours that exist", {0, 0, 2}, {1, 0, 3}, 1, 1.0 + 1.0, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The low sum takes the bands with an index below lowCount, with the same neighbour rule: in
    // the fourth row bands 0 and 1 give 1 + 3, and band 2 adds its 0.5 to the full sum only.
    const FluxValue f = SpectralFlux(row.previous, row.current, row.lowCount);
    EXPECT_DOUBLE_EQ(f.all, row.all);
    EXPECT_DOUBLE_EQ(f.low, row.low);
  }
}

// Each value is divided by scale times its local mean, where the mean is raised to floorShare of
// the file mean if it is lower, and the result is clipped to 1. At the ends the window holds only
// the frames that exist: frame 0 averages 0 and 3 to 1.5.
TEST(Activation, LocalMeanWithFloorAndClip) {
  ActivationParams p;
  p.halfWindow = 1;
  p.floorShare = 0.5;
  p.scale = 1.0;
  const std::vector<double> odf = {0.0, 3.0, 0.0, 0.0, 0.0, 6.0};
  std::vector<double> act(odf.size());
  ComputeActivation(odf, p, act);
  // File mean 1.5, floor 0.75. Local means: 1.5, 1, 1, 0, 2, 3 -> 1.5, 1, 1, 0.75, 2, 3.
  const std::vector<double> want = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};  // 3/1 and 6/3 clip to 1
  for (size_t t = 0; t < odf.size(); ++t) EXPECT_NEAR(act[t], want[t], 1e-12) << t;
  // The first series yields only 0 or clipped values, so it cannot show the scale. This one stays
  // under the clip.
  const std::vector<double> half = {0.0, 1.0, 0.0, 0.0};
  std::vector<double> act2(4);
  p.floorShare = 0.0;
  p.scale = 4.0;
  ComputeActivation(half, p, act2);
  EXPECT_NEAR(act2[1], 0.75, 1e-9);  // 1 / (4 * 1/3)
  EXPECT_EQ(act2[0], 0.0);
}

TEST(Chroma, BinsFallInTheirPitchClass) {
  const ChromaBins bins = MakeChromaBins(4096, 44100.0, 60.0, 2000.0, 30.0, 250.0);
  for (const ChromaBins::Bin& b : bins.bins) {
    const double hz = b.index * 44100.0 / 4096.0;
    // Class 9 is A, so C is 0. The 1200 is a multiple of 12 that keeps the sum positive, since %
    // in C++ keeps the sign of a negative operand: bin 3 is 45 semitones below A, and -45 + 9 +
    // 1200 = 1164 gives class 0.
    const int32_t pc = (static_cast<int32_t>(std::lround(12.0 * std::log2(hz / 440.0))) + 9 + 1200) % 12;
    EXPECT_EQ(b.pitchClass, pc) << hz;
    // The chroma range includes both limits while the bass range leaves out its upper one. The
    // ranges overlap, so a bin from 60 Hz to below 250 Hz carries both flags.
    EXPECT_EQ(b.chroma, hz >= 60.0 && hz <= 2000.0) << hz;
    EXPECT_EQ(b.bass, hz >= 30.0 && hz < 250.0) << hz;
  }
  EXPECT_EQ(bins.bins.front().index, 3);  // 32.3 Hz, the first bass bin
  // A (440 Hz) is bin 40.9: bins 40 and 41 are class 9.
  for (const ChromaBins::Bin& b : bins.bins) {
    if (b.index == 41 || b.index == 40) {
      EXPECT_EQ(b.pitchClass, 9);
    }
  }
}

signals::StereoSignal DrumPiece(double seconds, uint64_t seed) {
  signals::StereoSignal audio = signals::Silence(seconds);
  signals::Prng prng(seed);
  signals::AddEvery(audio, signals::Drum::Kick, 120.0, 1.0, 0.0, 0.1, seconds, 0.5f, prng);
  signals::AddEvery(audio, signals::Drum::HiHat, 120.0, 0.5, 0.0, 0.1, seconds, 0.2f, prng);
  for (size_t i = 0; i < audio.Frames(); ++i) audio.right[i] *= 0.5f;  // not mono
  return audio;
}

// The chunk must be at least 1, as 0 would never advance the loop. The last push is shorter when
// the length is no multiple of the chunk.
FrameFeatures FeedInChunks(const signals::StereoSignal& audio, int32_t chunk, const FrontEndParams& params) {
  FrameProcessor processor(params);
  for (size_t at = 0; at < audio.Frames(); at += static_cast<size_t>(chunk)) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), audio.Frames() - at));
    processor.Push(audio.left.data() + at, audio.right.data() + at, n);
  }
  return processor.Finish();
}

// The comparisons are exact, floating-point values included: the features may depend on the
// samples alone, not on where one push ends and the next begins.
TEST(FrameProcessor, ChunkSizesDoNotChangeABit) {
  const signals::StereoSignal audio = DrumPiece(3.3, 11);
  for (const int32_t decimation : {1, 4}) {
    FrontEndParams params;
    params.harmonyDecimation = decimation;
    // 1 << 20 is 1 048 576 samples, more than the whole piece, so this reference is a single push.
    const FrameFeatures whole = FeedInChunks(audio, 1 << 20, params);
    for (const int32_t chunk : {1, 7, 441, 1000, 1024, 5000}) {
      SCOPED_TRACE(testing::Message() << "decimation " << decimation << ", chunk " << chunk);
      const FrameFeatures f = FeedInChunks(audio, chunk, params);
      EXPECT_EQ(f.sampleCount, whole.sampleCount);
      EXPECT_EQ(f.odf, whole.odf);
      EXPECT_EQ(f.odfLow, whole.odfLow);
      EXPECT_EQ(f.loud, whole.loud);
      EXPECT_EQ(f.harmony, whole.harmony);
      EXPECT_EQ(f.blockBands, whole.blockBands);
    }
  }
}

// The rows fix four formulas for n samples: 1 + n / 441 onset frames, 1 + n / 1024 harmony frames,
// n / 441 loudness values and n / 1024 blocks, all in whole division. For 22 050 samples that is
// 51, 22, 50 and 21. Even without a sample there is one onset and one harmony frame.
TEST(FrameProcessor, FrameCountsFollowTheSampleCount) {
  const struct {
    int64_t samples;
    int32_t onset, harmony, loud, blocks;
  } rows[] = {{0, 1, 1, 0, 0},         {440, 1, 1, 0, 0},       {441, 2, 1, 1, 0},      {1023, 3, 1, 2, 0},
              {1024, 3, 2, 2, 1},      {44100, 101, 44, 100, 43}, {22050, 51, 22, 50, 21}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.samples);
    std::vector<float> x(static_cast<size_t>(row.samples), 0.25f);
    FrameProcessor processor;
    // In the first row the vector is empty, so the pointers may be null and the length is 0; the
    // processor has to accept that.
    processor.Push(x.data(), x.data(), static_cast<int32_t>(x.size()));
    const FrameFeatures f = processor.Finish();
    EXPECT_EQ(f.sampleCount, row.samples);
    EXPECT_EQ(f.OnsetFrames(), row.onset);
    EXPECT_EQ(static_cast<int32_t>(f.odfLow.size()), row.onset);
    EXPECT_EQ(f.HarmonyFrames(), row.harmony);
    EXPECT_EQ(static_cast<int32_t>(f.loud.size()), row.loud);
    EXPECT_EQ(f.Blocks(), row.blocks);
    EXPECT_EQ(f.blockBands.size(), static_cast<size_t>(row.blocks) * kBlockBandCount);
  }
}

// A tone of 2 250 Hz (band 4 of the block bands: bins 46 .. 57) sounds in blocks 10 .. 19 only:
// the blocks whose frames lie within it hold it in band 4 alone, the blocks whose frames do not
// reach it hold nothing, and a frame reaching a neighbouring block's tone does not count there.
TEST(FrameProcessor, EachBlockHoldsTheBandsOfTheFramesCentredInIt) {
  signals::StereoSignal audio = signals::Silence(1.0);
  // Exactly 30 * 1024 samples replace the one second, so the piece ends on a block boundary.
  audio.left.assign(30 * 1024, 0.0f);
  audio.right.assign(30 * 1024, 0.0f);
  for (size_t i = 10 * 1024; i < 20 * 1024; ++i) {
    audio.left[i] = audio.right[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 2250.0 * i / 44100.0));
  }
  const FrameFeatures f = FeedInChunks(audio, 1024, {});
  ASSERT_EQ(f.Blocks(), 30);
  // The bands lie in one flat array, block after block: band 4 of block 12 is at 12 *
  // kBlockBandCount + 4.
  const auto band = [&](int32_t block, int32_t b) { return f.blockBands[static_cast<size_t>(block * kBlockBandCount + b)]; };
  for (int32_t k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    // Blocks 9, 10, 19 and 20 meet at the two edges of the tone, where a frame can see part tone
    // and part silence, so nothing is asserted about them.
    if (k <= 8 || k >= 21) {
      for (int32_t b = 0; b < kBlockBandCount; ++b) EXPECT_EQ(band(k, b), 0.0f) << "band " << b;
    } else if (k >= 11 && k <= 18) {
      EXPECT_GT(band(k, 4), 0.05f);
      for (int32_t b = 0; b < kBlockBandCount; ++b) {
        if (b != 4) {
          EXPECT_LT(band(k, b), band(k, 4) / 20.0f) << "band " << b;
        }
      }
    }
  }
  // Blocks 11 .. 18 lie wholly within the tone: their frames see the same steady tone.
  EXPECT_NEAR(band(12, 4), band(17, 4), 1e-3 * band(12, 4));
}

// Finish has to clear all that a piece leaves behind, so that the processor can be pushed to again
// at once. The second piece goes in as one push but is compared with 1024-sample chunks, which
// relies on chunk sizes making no difference.
TEST(FrameProcessor, SilenceIsQuietAndFlatAndTheProcessorStartsAfresh) {
  const signals::StereoSignal silence = signals::Silence(2.0);
  FrameProcessor processor;
  processor.Push(silence.left.data(), silence.right.data(), static_cast<int32_t>(silence.Frames()));
  const FrameFeatures f = processor.Finish();
  for (const uint8_t l : f.loud) EXPECT_EQ(l, 0);
  for (const double v : f.odf) EXPECT_EQ(v, 0.0);
  for (const float v : f.harmony) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(f.blockBands, std::vector<float>(static_cast<size_t>(f.Blocks()) * kBlockBandCount, 0.0f));
  // The same processor then gives what a fresh one gives.
  const signals::StereoSignal audio = DrumPiece(2.0, 12);
  processor.Push(audio.left.data(), audio.right.data(), static_cast<int32_t>(audio.Frames()));
  const FrameFeatures again = processor.Finish();
  const FrameFeatures fresh = FeedInChunks(audio, 1024, {});
  EXPECT_EQ(again.odf, fresh.odf);
  EXPECT_EQ(again.harmony, fresh.harmony);
  EXPECT_EQ(again.loud, fresh.loud);
  EXPECT_EQ(again.blockBands, fresh.blockBands);
  // Guards the comparison above from passing on two results that are both quiet; two seconds give
  // about 200 loudness values.
  int loud = 0;
  for (const uint8_t l : again.loud) loud += l;
  EXPECT_GT(loud, 50);
}

TEST(FrameProcessor, PushingBlocksAllocatesOnlyToGrowItsArrays) {
  const signals::StereoSignal audio = DrumPiece(60.0, 13);
  FrameProcessor processor;
  // Counting starts after the piece and the processor are built, and stops before Finish, so only
  // the pushes are measured.
  const int64_t before = testing_alloc::Allocations();
  int64_t blocks = 0;
  // Only whole blocks are pushed and a shorter rest is dropped. Adding to the position, not
  // subtracting from the length, avoids wrapping the unsigned value for a short piece.
  for (size_t at = 0; at + 1024 <= audio.Frames(); at += 1024, ++blocks) {
    processor.Push(audio.left.data() + at, audio.right.data() + at, 1024);
  }
  const int64_t during = testing_alloc::Allocations() - before;
  // Six growing arrays, each doubling about log2(6000) = 13 times over a minute.
  EXPECT_GT(blocks, 2500);
  // The limit of 120 leaves room for growth by doubling, but a single allocation per block would
  // already make more than 2500.
  EXPECT_LT(during, 6 * 20) << "allocations while pushing " << blocks << " blocks";
  processor.Finish();
}

}  // namespace
}  // namespace pulsor::precise
