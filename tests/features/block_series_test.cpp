// From block records to block series, and the statistics of a series.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "features/block_series.h"
#include "features/series_statistics.h"

namespace pulsor::features {
namespace {

// Checks how per-block records are split into one volume series and one series per band, how a
// block count becomes seconds, and how a series is reduced to its extremes and sum. Outputs are
// filled beforehand with values the expected results do not contain, so an entry that is not
// written fails its check. The split is compared by bits because it has to copy values unchanged,
// even those that == cannot judge.
TEST(SplitBlockFeatures, CopiesEveryValueBitForBitIntoItsSeries) {
  const float oddValues[] = {-0.0f, std::bit_cast<float>(0x7FC01234u) /* NaN with a payload */,
                             std::numeric_limits<float>::denorm_min(), -3.5f};
  std::vector<BlockFeatures> blocks(4);
  for (size_t j = 0; j < blocks.size(); ++j) {
    blocks[j].volume = oddValues[j];
    // i * 100 + j differs for every band and block, as j stays below 4: band 2 of block 3 holds
    // 203, so swapped indices show up.
    for (int i = 0; i < kBandCount; ++i) blocks[j].bands[i] = static_cast<float>(i) * 100.0f + static_cast<float>(j);
  }
  blocks[2].bands[31] = oddValues[1];

  std::vector<float> volume(blocks.size(), 42.0f);
  std::array<std::vector<float>, kBandCount> bands;
  std::array<std::span<float>, kBandCount> spans;
  for (int i = 0; i < kBandCount; ++i) {
    bands[i].assign(blocks.size(), 42.0f);
    spans[i] = bands[i];
  }
  SplitBlockFeatures(blocks, volume, spans);

  for (size_t j = 0; j < blocks.size(); ++j) {
    EXPECT_EQ(std::bit_cast<uint32_t>(volume[j]), std::bit_cast<uint32_t>(blocks[j].volume)) << "block " << j;
    for (int i = 0; i < kBandCount; ++i) {
      EXPECT_EQ(std::bit_cast<uint32_t>(bands[i][j]), std::bit_cast<uint32_t>(blocks[j].bands[i]))
          << "band " << i << ", block " << j;
    }
  }
}

TEST(BlockSeriesDuration, IsBlockCountTimes1024Over44100) {
  const struct {
    int32_t blocks;
    float seconds;
  } cases[] = {{0, 0.0f}, {1, 0.0232199546f}, {431, 10.00780045f}, {44100, 1024.0f}, {88200, 2048.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(BlockSeriesDuration(c.blocks, 44100), c.seconds) << c.blocks;
  // This quotient is whole, so it must come out exact, without the few units of rounding
  // EXPECT_FLOAT_EQ allows.
  EXPECT_EQ(BlockSeriesDuration(44100, 44100), 1024.0f);
}

// The expected lists in the cases follow this member order: {1, 0, 3, 1, 9} means maximum at index
// 1, minimum at index 0, values 3 and 1, sum 9.
struct Statistics {
  int32_t maxIndex = 99, minIndex = 99;
  float maxValue = 99, minValue = 99, sum = 99;
};

// The count is passed apart from the vector so that it can be negative or shorter than the data.
// An empty vector goes in as a null pointer.
Statistics Compute(const std::vector<float>& values, int32_t count) {
  Statistics s;
  SeriesStatistics(values.empty() ? nullptr : values.data(), count, &s.maxIndex, &s.maxValue, &s.sum, &s.minIndex,
                   &s.minValue);
  return s;
}

TEST(SeriesStatistics, MaximaMinimaAndSum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float most = std::numeric_limits<float>::max();
  const struct {
    const char* name;
    std::vector<float> values;
    int32_t count;
    Statistics expected;
  } cases[] = {
      {"ties keep the first index", {1, 3, 3, 2}, 4, {1, 0, 3, 1, 9}},
      {"all equal", {5, 5}, 2, {0, 0, 5, 5, 10}},
      {"empty", {}, 0, {-1, -1, -most, most, 0}},
      {"negative count", {1, 2}, -3, {-1, -1, -most, most, 0}},
      {"count shorter than the array", {1, 9, 0}, 1, {0, 0, 1, 1, 1}},
      {"NaN is never an extreme", {nan, 2, nan, 1}, 4, {1, 3, 2, 1, nan}},
      {"only NaN", {nan}, 1, {-1, -1, -most, most, nan}},
      // 2^24 + 1 + 1 in float stays 2^24; a double sum would give 2^24 + 2.
      {"the sum is rounded to float after every addition", {16777216.0f, 1.0f, 1.0f}, 3, {0, 1, 16777216, 1, 16777216}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Statistics s = Compute(c.values, c.count);
    EXPECT_EQ(s.maxIndex, c.expected.maxIndex);
    EXPECT_EQ(s.minIndex, c.expected.minIndex);
    EXPECT_EQ(s.maxValue, c.expected.maxValue);
    EXPECT_EQ(s.minValue, c.expected.minValue);
    // A NaN sum is unequal even to itself, so it needs its own check.
    if (std::isnan(c.expected.sum)) {
      EXPECT_TRUE(std::isnan(s.sum));
    } else {
      EXPECT_EQ(s.sum, c.expected.sum);
    }
  }
}

}  // namespace
}  // namespace pulsor::features
