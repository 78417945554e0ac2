// The series operations of the onset chain: worked examples, bit identity of the smoothing
// with its definition, in-place use, untouched elements and the whole chain on step signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "onsets/series_operations.h"

namespace pulsor::onsets {
namespace {

// No expected result in these tests equals 999, so an element that still holds it was not written.
constexpr float kSentinel = 999.0f;
constexpr float kBlockDuration = 1024.0f / 44100.0f;

// A deterministic generator that gives the same series with every standard library.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  float Unit() {  // [0, 1)
    // Unsigned arithmetic wraps modulo 2^32, which is well defined, so a seed gives the same
    // sequence on every platform.
    state_ = state_ * 1664525u + 1013904223u;
    // The upper 24 bits fit a float's significand exactly, so the division by 2^24 does not round
    // and the result stays below 1.
    return static_cast<float>(state_ >> 8) / 16777216.0f;
  }

 private:
  uint32_t state_;
};

// Comparing bit patterns lets a NaN match the same NaN and tells -0 from 0, which == would not. On
// unequal sizes the assertion leaves only this helper, before any element is indexed.
void ExpectSameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  int mismatches = 0;
  for (size_t i = 0; i < actual.size() && mismatches < 5; ++i) {
    if (std::bit_cast<uint32_t>(actual[i]) != std::bit_cast<uint32_t>(expected[i])) {
      ADD_FAILURE() << "[" << i << "] = " << actual[i] << ", expected " << expected[i];
      ++mismatches;
    }
  }
}

// The smoothing exactly as defined, the running minimum taken afresh for every j.
std::vector<float> SmoothByDefinition(const std::vector<float>& source) {
  const auto& w = SmoothingWeights();
  std::vector<float> out(source.size(), 0.0f);
  // The window has 15 elements, yet 16 must remain: the last start is size - 16, its window ends
  // at size - 2, and the last 15 outputs stay zero. Writing k + 16 on the left avoids the unsigned
  // wrap of size - 16 for short series.
  for (size_t k = 0; k + 16 <= source.size(); ++k) {
    float weighted = 0.0f;
    float weightSum = 0.0f;
    for (size_t j = 0; j < 15; ++j) {
      const float m = *std::min_element(source.begin() + static_cast<long>(k), source.begin() + static_cast<long>(k + j + 1));
      // The results are compared bit for bit, so the order of these float operations is part of
      // the definition; summing in another order could round differently.
      weighted = weighted + w[j] * m;
      weightSum = weightSum + w[j];
    }
    out[k] = weighted / weightSum;
  }
  return out;
}

TEST(SmoothingWeights, FallingHalfOfAHannWindowOfPeriod29) {
  const auto& w = SmoothingWeights();
  EXPECT_NEAR(w[0], 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * 15.0 / 29.0)), 1e-7);
  EXPECT_GT(w[0], 0.99f);
  EXPECT_EQ(w[14], 0.0f);
  for (size_t j = 1; j < w.size(); ++j) EXPECT_LT(w[j], w[j - 1]) << "j = " << j;
  float sum = 0.0f;
  for (const float v : w) sum += v;
  // A Hann window of period 29 sums to 14.5 and is symmetric about its middle; positions 15 to 29
  // hold half of that, 7.25.
  EXPECT_NEAR(sum, 7.25f, 1e-5f);
}

TEST(SmoothForwardMinimum, MatchesTheDefinitionBitForBit) {
  // 16 is the shortest length with a computed output, just out[0]; 17 adds a second one.
  for (const size_t count : {16u, 17u, 31u, 200u, 5000u}) {
    SCOPED_TRACE("count " + std::to_string(count));
    Lcg random(static_cast<uint32_t>(count));
    std::vector<float> source(count);
    for (float& v : source) v = random.Unit() * random.Unit();
    std::vector<float> out(count, kSentinel);
    SmoothForwardMinimum(source, out);
    ExpectSameBits(out, SmoothByDefinition(source));
  }
}

TEST(SmoothForwardMinimum, ShortSeriesAreAllZeroAndNothingOutsideIsWritten) {
  for (const size_t count : {0u, 1u, 2u, 14u, 15u}) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<float> source(count, 0.8f);
    std::vector<float> buffer(count + 2, kSentinel);
    // The output span starts one element into the buffer, so a write just before or just after it
    // would overwrite a sentinel.
    SmoothForwardMinimum(source, std::span<float>(buffer).subspan(1, count));
    EXPECT_EQ(buffer.front(), kSentinel);
    EXPECT_EQ(buffer.back(), kSentinel);
    for (size_t i = 1; i <= count; ++i) EXPECT_EQ(buffer[i], 0.0f) << "at " << i - 1;
  }
}

TEST(SmoothForwardMinimum, ConstantSourceGivesOneValueThenTheZeroedTail) {
  const std::vector<float> source(40, 0.7f);
  std::vector<float> out(40, kSentinel);
  SmoothForwardMinimum(source, out);
  EXPECT_NEAR(out[0], 0.7f, 1e-6f);
  // Every full window sees the same values, so the outputs must agree exactly, though rounding may
  // keep them slightly off 0.7. With 40 elements the last computed block is 24.
  for (size_t k = 1; k < 25; ++k) EXPECT_EQ(out[k], out[0]) << "at " << k;
  for (size_t k = 25; k < 40; ++k) EXPECT_EQ(out[k], 0.0f) << "at " << k;
}

TEST(SmoothForwardMinimum, NeverReadsTheLastSourceElement) {
  std::vector<float> source(20, 0.5f);
  // The last window starts at block 4 and covers blocks 4 to 18, so the NaN at block 19 lies
  // outside all of them.
  source.back() = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out(20, kSentinel);
  SmoothForwardMinimum(source, out);
  for (size_t k = 0; k < 20; ++k) EXPECT_FALSE(std::isnan(out[k])) << "at " << k;
  EXPECT_NEAR(out[4], 0.5f, 1e-6f);
}

// The in-place operations, each on a worked example, run in place and from a separate
// source into a destination pre-filled with a sentinel.
struct InPlaceCase {
  const char* name;
  void (*run)(std::span<const float>, std::span<float>);
  std::vector<float> input;
  std::vector<float> inPlace;      // result when destination is the source
  // Differs from inPlace where the operation skips an element: in place the input value remains,
  // here the sentinel does.
  std::vector<float> separate;     // result in a sentinel-filled destination
};

// Binds the limit so that the three-argument ApplyThreshold fits the two-span function pointer of
// InPlaceCase.
void Threshold01(std::span<const float> s, std::span<float> d) { ApplyThreshold(s, d, 0.1f); }

TEST(SeriesOperations, WorkedExamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the first collapse row the run 1, 2 becomes 0, 3: the sum lands on the run's last element.
  // The final 4 is neither summed nor written.
  const std::vector<InPlaceCase> cases = {
      {"difference credited to the earlier block", PositiveDifference, {1, 3, 2, 5}, {2, 0, 3, 0}, {2, 0, 3, 0}},
      {"difference of one element", PositiveDifference, {4}, {0}, {0}},
      {"collapse: leading value unread, last kept", CollapseRuns, {9, 0, 1, 2, 0, 3, 0, 4},
       {0, 0, 0, 3, 0, 3, 0, 4}, {0, 0, 0, 3, 0, 3, 0, kSentinel}},
      {"collapse: a run reaching the end is not summed", CollapseRuns, {0, 1, 2, 3}, {0, 0, 0, 3},
       {0, 0, 0, kSentinel}},
      {"collapse: one element is never written", CollapseRuns, {5}, {5}, {kSentinel}},
      {"normalize to the peak", NormalizeToPeak, {0, 2, 4}, {0, 0.5f, 1}, {0, 0.5f, 1}},
      {"normalize multiplies by the reciprocal", NormalizeToPeak, {0.3f, 3, 0}, {0.3f * (1.0f / 3.0f), 1, 0},
       {0.3f * (1.0f / 3.0f), 1, 0}},
      {"normalize leaves all zero", NormalizeToPeak, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"threshold keeps equal values, drops NaN", Threshold01, {0.1f, 0.099f, 0.5f, nan}, {0.1f, 0, 0.5f, 0},
       {0.1f, 0, 0.5f, 0}},
  };
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> series = c.input;
    c.run(series, series);
    ExpectSameBits(series, c.inPlace);
    std::vector<float> destination(c.input.size(), kSentinel);
    c.run(c.input, destination);
    ExpectSameBits(destination, c.separate);
  }
}

TEST(OnsetIntervals, TimeToTheNextOnsetInTheGivenBlockDuration) {
  for (const float blockDuration : {kBlockDuration, 0.5f}) {
    SCOPED_TRACE(blockDuration);
    std::vector<float> impulse(40, 0.0f);
    impulse[10] = 0.3f;
    impulse[30] = 1.0f;
    impulse[31] = 0.2f;
    impulse[35] = -1.0f;  // not an onset
    std::vector<float> intervals(40, kSentinel);
    OnsetIntervals(impulse, intervals, blockDuration);
    for (size_t i = 0; i < 40; ++i) {
      // Block 10 waits 20 blocks for the onset at 30, and block 30 waits one. Block 31 gets 0,
      // because the negative value at 35 does not count as its successor.
      const float expected = i == 10 ? 20.0f * blockDuration : i == 30 ? blockDuration : 0.0f;
      EXPECT_EQ(intervals[i], expected) << "at " << i;
    }
  }
}

// Piecewise constant levels: levels[0] from block 0, levels[n] from steps[n-1] on.
std::vector<float> Staircase(size_t count, const std::vector<float>& levels, const std::vector<size_t>& steps) {
  std::vector<float> series(count, levels[0]);
  for (size_t s = 0; s < steps.size(); ++s) {
    // Each step overwrites the rest of the series, so steps must ascend, and levels needs one
    // entry more than steps.
    for (size_t i = steps[s]; i < count; ++i) series[i] = levels[s + 1];
  }
  return series;
}

struct ChainCase {
  const char* name;
  size_t count;
  std::vector<float> levels;
  std::vector<size_t> steps;
  float threshold;
  std::vector<std::pair<size_t, float>> onsets;  // block, value (to 1e-5: ratios of smoothed rises)
};

// A window that starts before a rise has the low level as its first element, which holds the
// running minimum down throughout. The smoothed series therefore jumps only at the step itself,
// and the difference credits that rise to the block before.
TEST(ComputeImpulse, StepSignalsGiveOnsetsAtTheBlockBeforeEachStep) {
  // With 40 blocks smoothing ends at block 24, so a step at 26 is never seen. Rises of 0.4 and 0.2
  // normalize to 1 and 0.5; rises of 0.5 and 0.02 give 0.04, under the threshold.
  const std::vector<ChainCase> cases = {
      {"one step at block 2", 18, {0.1f, 0.4f}, {2}, 0.05f, {{1, 1.0f}}},
      {"one step at block 30", 80, {0.2f, 0.9f}, {30}, 0.05f, {{29, 1.0f}}},
      {"a step too close to the end is smoothed away", 40, {0.2f, 0.9f}, {26}, 0.05f, {}},
      {"rises 1 : 0.5 both survive", 120, {0.1f, 0.5f, 0.7f}, {30, 70}, 0.05f, {{29, 1.0f}, {69, 0.5f}}},
      {"rise of 0.04 falls below 0.05", 120, {0.1f, 0.6f, 0.62f}, {30, 70}, 0.05f, {{29, 1.0f}}},
      {"a fall gives no onset", 120, {0.1f, 0.6f, 0.3f}, {30, 70}, 0.1f, {{29, 1.0f}}},
      {"constant level", 60, {0.5f}, {}, 0.1f, {}},
      {"fifteen blocks are too short", 15, {0.0f, 1.0f}, {5}, 0.05f, {}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> source = Staircase(c.count, c.levels, c.steps);
    std::vector<float> impulse(c.count, kSentinel);
    ComputeImpulse(source, impulse, c.threshold);
    std::vector<float> expected(c.count, 0.0f);
    for (const auto& [block, value] : c.onsets) expected[block] = value;
    for (size_t i = 0; i < c.count; ++i) EXPECT_NEAR(impulse[i], expected[i], 1e-5f) << "at " << i;
    // The zeroed tail must be exactly zero, not just near it; the condition keeps count - 15 from
    // wrapping for shorter series.
    for (size_t i = c.count >= 15 ? c.count - 15 : 0; i < c.count; ++i) EXPECT_EQ(impulse[i], 0.0f);
  }
}

}  // namespace
}  // namespace pulsor::onsets
