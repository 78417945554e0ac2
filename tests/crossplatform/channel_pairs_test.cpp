// How more than two channels are mixed to stereo, the same on both systems (and in the plain
// decoding of the Vamp plug-in, whose mixer is the Windows build's): channels without a layout
// (more than 8, not all named by the file's mask) in pairs, even channels left and odd ones
// right, each side the mean of its channels; the usual layouts by their speakers. Blocks of
// 44 100 Hz float audio whose channels all differ, through the assembler and this build's
// resampler, against the mix worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decoding/block_assembler.h"

// Each build of this test names its suite (the decoding it links).
#ifndef PULSOR_PAIRS_SUITE
#define PULSOR_PAIRS_SUITE ChannelMix
#endif

namespace pulsor::decoding {
namespace {

constexpr int32_t kFrames = 3000;
constexpr double kMinus3dB = 0.70710678118654752440;

// Channel c's sample at frame i: every channel its own sequence, within full scale.
float Sample(int32_t channel, int32_t frame) {
  return static_cast<float>((frame * 7 + channel * 13) % 101 - 50) / 64.0f;
}

struct Row {
  const char* name;
  int32_t channels;
  uint64_t mask;
  std::vector<double> weights;  // left and right of each channel; empty: in pairs
};

TEST(PULSOR_PAIRS_SUITE, ChannelsWithoutALayoutGoInPairsAndLayoutsByTheirSpeakers) {
  if (!PULSOR_TEST_HAS_RESAMPLER) GTEST_SKIP() << "this build mixes no channels (it has no resampler)";
  const double c = kMinus3dB;
  const std::vector<Row> rows = {
      {"9 channels", 9, 0, {}},
      {"10 channels", 10, 0, {}},
      {"15 channels", 15, 0, {}},
      {"16 channels (libswresample's layout of 16 left out 8)", 16, 0, {}},
      {"17 channels", 17, 0, {}},
      {"24 channels (libswresample's layout of 24 left out 15)", 24, 0, {}},
      {"33 channels", 33, 0, {}},
      {"64 channels", 64, 0, {}},
      {"12 channels, a mask of two", 12, 0x3, {}},
      {"16 channels, a mask of eight", 16, 0xFF, {}},
      // The usual layouts: a mask naming every channel, or the layout both systems take for
      // a count without one.
      {"5 channels: front, centre, back", 5, 0, {1, 0, 0, 1, c, c, c, 0, 0, c}},
      {"6 channels named 5.1", 6, 0x3F, {1, 0, 0, 1, c, c, 0, 0, c, 0, 0, c}},
      {"8 channels: 7.1", 8, 0, {1, 0, 0, 1, c, c, 0, 0, c, 0, 0, c, c, 0, 0, c}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> weights = row.weights;
    if (weights.empty()) {
      weights.assign(2 * static_cast<size_t>(row.channels), 0.0);
      const double left = (row.channels + 1) / 2;
      const double right = row.channels / 2;
      for (int32_t k = 0; k < row.channels; ++k) {
        weights[2 * static_cast<size_t>(k) + (k % 2)] = 1.0 / (k % 2 == 0 ? left : right);
      }
    }
    ASSERT_EQ(weights.size(), 2 * static_cast<size_t>(row.channels));

    std::vector<float> interleaved;
    for (int32_t i = 0; i < kFrames; ++i) {
      for (int32_t k = 0; k < row.channels; ++k) interleaved.push_back(Sample(k, i));
    }
    std::vector<float> left, right;
    BlockAssembler assembler([&](const float* l, const float* r, int32_t count) {
      left.insert(left.end(), l, l + count);
      right.insert(right.end(), r, r + count);
      return true;
    });
    SampleChunk chunk;
    chunk.layout = SampleLayout{SampleFormat::kF32, false, 44100, row.channels, row.mask};
    chunk.frames = kFrames;
    const uint8_t* plane = reinterpret_cast<const uint8_t*>(interleaved.data());
    chunk.planes = &plane;
    ASSERT_TRUE(assembler.Add(chunk));
    ASSERT_TRUE(assembler.Finish());
    ASSERT_EQ(left.size(), static_cast<size_t>(kFrames));

    // Float sums of up to 64 products: a few parts in 10^7 of full scale.
    int32_t wrong = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
      double l = 0.0;
      double r = 0.0;
      for (int32_t k = 0; k < row.channels; ++k) {
        l += weights[2 * static_cast<size_t>(k)] * Sample(k, i);
        r += weights[2 * static_cast<size_t>(k) + 1] * Sample(k, i);
      }
      if (std::fabs(left[static_cast<size_t>(i)] - l) > 2e-6 || std::fabs(right[static_cast<size_t>(i)] - r) > 2e-6) {
        if (wrong++ == 0) {
          ADD_FAILURE() << "frame " << i << ": " << left[static_cast<size_t>(i)] << ", "
                        << right[static_cast<size_t>(i)] << " where the mix is " << l << ", " << r;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace pulsor::decoding
