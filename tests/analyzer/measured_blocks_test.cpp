// The measurement's lists in chunks: every value comes back in order across chunk ends, the
// lists are handed over whole and of exactly their size, and room made up front is room.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "analyzer/measured_blocks.h"

namespace pulsor::analyzer {
namespace {

constexpr size_t kChunk = ChunkedSeries::kChunk;

TEST(MeasuredBlocks, ValuesComeBackInOrderAcrossChunksAndAreHandedOverWhole) {
  // The counts sit around chunk ends: nothing, a single block, one short of a full chunk, exactly
  // full, one over, and 17 blocks into a fourth chunk.
  for (const size_t count : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 17}) {
    SCOPED_TRACE(count);
    MeasuredBlocks blocks;
    std::vector<features::BlockFeatures> added(count);
    for (size_t j = 0; j < count; ++j) {
      // Counting up from the bit pattern of 0.5f gives neighbouring volumes that differ by the
      // smallest step a float has.
      added[j].volume = std::bit_cast<float>(static_cast<uint32_t>(0x3f000000u + j));
      for (int b = 0; b < features::kBandCount; ++b) {
        // Block 2's band 5 holds 2 * 64 + 5 = 133, so a value read from the wrong block or band
        // shows.
        added[j].bands[static_cast<size_t>(b)] = static_cast<float>(j) * 64.0f + static_cast<float>(b);
      }
      blocks.Add(added[j]);
    }
    ASSERT_EQ(blocks.size(), count);
    EXPECT_EQ(blocks.empty(), count == 0);
    // Long lists are only sampled here; the loop after MoveTo compares every value.
    for (size_t j = 0; j < count; j += (count > 100 ? 97 : 1)) {
      EXPECT_EQ(blocks[j].volume, added[j].volume) << j;
      EXPECT_EQ(blocks[j].bands, added[j].bands) << j;
    }
    std::vector<float> volume;
    std::array<std::vector<float>, features::kBandCount> bands;
    blocks.MoveTo(volume, bands);
    // Handing over leaves the source without blocks and without chunks.
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(blocks.Room(), 0u);
    ASSERT_EQ(volume.size(), count);
    EXPECT_EQ(volume.capacity(), count);
    for (size_t j = 0; j < count; ++j) {
      ASSERT_EQ(std::bit_cast<uint32_t>(volume[j]), std::bit_cast<uint32_t>(added[j].volume)) << j;
      for (int b = 0; b < features::kBandCount; ++b) ASSERT_EQ(bands[b][j], added[j].bands[static_cast<size_t>(b)]);
    }
  }
}

TEST(MeasuredBlocks, RoomIsMadeInWholeChunksAndClearingLetsItGo) {
  MeasuredBlocks blocks;
  // One block more than a chunk holds rounds up to two chunks.
  blocks.Reserve(kChunk + 1);
  EXPECT_EQ(blocks.Room(), 2 * kChunk);
  for (size_t j = 0; j < 2 * kChunk; ++j) blocks.Add({});
  EXPECT_EQ(blocks.Room(), 2 * kChunk) << "the room sufficed";
  // Both chunks are full, so this block needs a third.
  blocks.Add({});
  EXPECT_EQ(blocks.Room(), 3 * kChunk);
  // Unlike std::vector's clear, this gives up the room as well.
  blocks.Clear();
  EXPECT_EQ(blocks.size(), 0u);
  EXPECT_EQ(blocks.Room(), 0u);
}

}  // namespace
}  // namespace pulsor::analyzer
