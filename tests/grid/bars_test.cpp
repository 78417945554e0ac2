/*
 * Checks how a beat list is cut into bars and how each bar's averages, sums and times are then
 * filled in. Beats come from one helper with evenly spaced times and chosen bar starts, so
 * expected values can be worked out by hand. BuildBars runs first and gives bars holding beat
 * ranges and copies of their beats. ComputeBarAttribute then takes the beat list and those bars
 * together, since a bar's range indexes into that list.
 */
#include "grid/bars.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pulsor::grid {
namespace {

// Each beat lasts half a second and ends where the next begins. Every index in barStarts must be
// below n, as it is used unchecked.
std::vector<BeatEntry> Beats(size_t n, std::vector<std::pair<size_t, int32_t>> barStarts) {
  std::vector<BeatEntry> beats(n);
  for (size_t i = 0; i < n; ++i) {
    beats[i].block = static_cast<int32_t>(i) * 10;
    beats[i].time = 0.5f * static_cast<float>(i);
    beats[i].endTime = 0.5f * static_cast<float>(i + 1);
    beats[i].onsetSum = static_cast<int32_t>(i);
  }
  for (auto [index, kind] : barStarts) {
    beats[index].barStart = true;
    beats[index].changeKind = static_cast<ChangeKind>(kind);
  }
  return beats;
}

TEST(BuildBars, CutsAtBarStartsWithNamesAndClosingChanges) {
  struct Range {
    // Both ends are inclusive. closingChange is the change kind of the beat that opens the next
    // bar, so the last bar has 0 and the first beat's own kind shows up in no bar.
    int32_t first, last, closingChange;
  };
  struct Case {
    const char* name;
    size_t beats;
    std::vector<std::pair<size_t, int32_t>> barStarts;
    std::vector<Range> expected;
  };
  const Case cases[] = {
      {"starts at 0, 3 and 5", 6, {{0, OnsetReturn}, {3, LoudRise}, {5, CountedBarStart}},
       {{0, 2, LoudRise}, {3, 4, CountedBarStart}, {5, 5, 0}}},
      {"beat 0 opens the first bar without a mark", 5, {{2, StrongRise}}, {{0, 1, StrongRise}, {2, 4, 0}}},
      {"no bar start", 4, {}, {{0, 3, 0}}},
      {"a single beat", 1, {{0, StrongRise}}, {{0, 0, 0}}},
      {"no beat", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BeatEntry> beats = Beats(c.beats, c.barStarts);
    const std::vector<BarEntry> bars = BuildBars(beats);
    // Stops the test on a count mismatch, before the loop could index past expected.
    ASSERT_EQ(bars.size(), c.expected.size());
    for (size_t b = 0; b < bars.size(); ++b) {
      SCOPED_TRACE(testing::Message() << "bar " << b);
      const Range& range = c.expected[b];
      EXPECT_EQ(bars[b].firstBeat, range.first);
      EXPECT_EQ(bars[b].lastBeat, range.last);
      EXPECT_EQ(bars[b].closingChange, range.closingChange);
      EXPECT_EQ(bars[b].name, L"bar " + std::to_wstring(b));
      EXPECT_EQ(bars[b].beats, std::vector<BeatEntry>(beats.begin() + range.first, beats.begin() + range.last + 1));
      EXPECT_EQ(bars[b].meanVolume, 0.0f);  // attributes come later
      EXPECT_FALSE(bars[b].sectionStart);
      EXPECT_TRUE(bars[b].labels.empty());
    }
  }
}

TEST(ComputeBarAttribute, MeansSumsAndTimes) {
  // Bars of beats 0..2 and 3..4; the master beats' values, not the copies', are summed.
  std::vector<BeatEntry> beats = Beats(5, {{3, LoudRise}});
  // These values and their sums are exact in binary, so the means can be compared with EXPECT_EQ.
  const float volumes[] = {0.25f, 0.5f, 1.0f, 2.0f, 3.0f};
  const int32_t onsets[] = {1, 2, 4, 3, 3};
  // Built before the loop changes the beats, so the copies keep onset sums 0 to 4; summing them
  // would give bar 0 a 3 instead of 7.
  std::vector<BarEntry> bars = BuildBars(beats);
  for (size_t i = 0; i < beats.size(); ++i) {
    beats[i].meanVolume = volumes[i];
    beats[i].onsetSum = onsets[i];
  }
  // Returns the largest onset sum of the bars, here the larger of 7 and 6. The last argument
  // divides the bar times into relative ones: 2.5 / 5 = 0.5.
  const int32_t largest = ComputeBarAttribute(beats, bars, 5.0f);
  EXPECT_EQ(largest, 7);
  EXPECT_EQ(bars[0].meanVolume, 1.75f / 3.0f);
  EXPECT_EQ(bars[0].onsetSum, 7);
  EXPECT_EQ(bars[0].onsetPerBeat, 2);  // 7 / 3 truncated
  EXPECT_EQ(bars[1].meanVolume, 2.5f);
  EXPECT_EQ(bars[1].onsetSum, 6);
  EXPECT_EQ(bars[1].onsetPerBeat, 3);
  EXPECT_EQ(bars[0].startTime, 0.0f);
  EXPECT_EQ(bars[0].endTime, 1.5f);
  EXPECT_EQ(bars[1].startTime, 1.5f);
  EXPECT_EQ(bars[1].endTime, 2.5f);
  EXPECT_EQ(bars[1].relativeStart, 1.5f / 5.0f);
  EXPECT_EQ(bars[1].relativeEnd, 0.5f);
}

TEST(ComputeBarAttribute, ASingleBarHasNoOnsetAttributes) {
  std::vector<BeatEntry> beats = Beats(3, {});
  for (BeatEntry& beat : beats) {
    beat.meanVolume = 0.5f;
    beat.onsetSum = 9;
  }
  std::vector<BarEntry> bars = BuildBars(beats);
  ASSERT_EQ(bars.size(), 1u);
  // The beats' onsets add up to 27, yet a lone bar keeps 0; its mean volume and times are still
  // filled in.
  EXPECT_EQ(ComputeBarAttribute(beats, bars, 3.0f), 0);
  EXPECT_EQ(bars[0].onsetSum, 0);
  EXPECT_EQ(bars[0].onsetPerBeat, 0);
  EXPECT_EQ(bars[0].meanVolume, 0.5f);
  EXPECT_EQ(bars[0].startTime, 0.0f);
  EXPECT_EQ(bars[0].relativeEnd, 0.5f);
}

TEST(ComputeBarAttribute, ARangeOutsideTheBeatsIsSkipped) {
  const std::vector<BeatEntry> beats = Beats(4, {{2, LoudRise}});
  std::vector<BarEntry> bars = BuildBars(beats);
  std::vector<BarEntry> stale = bars;  // bars of a longer list than the one passed
  stale[1].lastBeat = 7;
  // Only beats 0 and 1 are passed, so bar 1, now 2..7, starts past their end and keeps its
  // defaults.
  ComputeBarAttribute(std::span(beats).first(2), stale, 2.0f);
  EXPECT_EQ(stale[1].meanVolume, 0.0f);
  EXPECT_EQ(stale[1].onsetSum, 0);
}

}  // namespace
}  // namespace pulsor::grid
