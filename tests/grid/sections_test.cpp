/*
 * Checks how bars are grouped into sections and summarised. MarkSectionStarts compares each bar
 * with the one before it and sets sectionStart, BuildSections cuts the list at those marks and
 * copies the bars, and ComputeSectionAttributes fills in the means, sums and relative times. The
 * tests set the marks by hand where they look at the later steps, so each step is checked without
 * the one before it.
 */
#include "grid/sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pulsor::grid {
namespace {

BarEntry Bar(int32_t onsetSum, float meanVolume) {
  BarEntry bar;
  bar.onsetSum = onsetSum;
  bar.meanVolume = meanVolume;
  return bar;
}

TEST(MarkSectionStarts, ThresholdsAndZeroDenominators) {
  struct Case {
    const char* name;
    BarEntry previous, current;
    int32_t largestBarOnsetSum;
    bool opens;
  };
  // A bar opens a section when onsets and volume both change by more than 30 percent of the
  // previous bar's value, or when onsets alone change by more than half and the previous bar holds
  // more than half of the largest sum. All bounds are strict: 10 of 20 is not loaded, 10 of 16 is.
  // A rise from zero counts as a large change, zero to zero as none.
  const Case cases[] = {
      {"both change by exactly 30 percent", Bar(10, 10.0f), Bar(13, 13.0f), 20, false},
      {"both change by more", Bar(10, 10.0f), Bar(14, 14.0f), 20, true},
      {"both fall by more", Bar(10, 10.0f), Bar(6, 6.0f), 20, true},
      {"onsets by more, volume by exactly 30 percent", Bar(10, 10.0f), Bar(14, 7.0f), 20, false},
      {"onsets by more than half after a loaded bar", Bar(10, 10.0f), Bar(16, 10.0f), 16, true},
      {"the loaded share exactly one half", Bar(10, 10.0f), Bar(16, 10.0f), 20, false},
      {"onsets by exactly one half after a loaded bar", Bar(10, 10.0f), Bar(15, 10.0f), 16, false},
      {"onsets after a bar without any, volume up", Bar(0, 1.0f), Bar(3, 2.0f), 3, true},
      {"onsets after a bar without any, volume steady", Bar(0, 1.0f), Bar(3, 1.2f), 3, false},
      {"no onsets and no volume on either side", Bar(0, 0.0f), Bar(0, 0.0f), 0, false},
      {"no onsets on either side, volume up", Bar(0, 1.0f), Bar(0, 5.0f), 0, false},
      {"volume after silence, onsets steady", Bar(4, 0.0f), Bar(4, 0.5f), 8, false},
      {"volume after silence, onsets up", Bar(4, 0.0f), Bar(8, 0.5f), 8, true},
      {"a largest sum of zero counts every share as loaded", Bar(10, 10.0f), Bar(16, 10.0f), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BarEntry> bars = {c.previous, c.current};
    MarkSectionStarts(bars, c.largestBarOnsetSum);
    // The first bar has nothing to be compared with and opens a section in every case.
    EXPECT_TRUE(bars[0].sectionStart);
    EXPECT_EQ(bars[1].sectionStart, c.opens);
  }
}

TEST(BuildSections, CutsAtSectionStartsAndCopiesWholeBars) {
  std::vector<BarEntry> bars(4);
  for (size_t i = 0; i < bars.size(); ++i) {
    bars[i].name = L"bar " + std::to_wstring(i);
    bars[i].onsetSum = static_cast<int32_t>(10 * i);
    // Different beat counts and times make a bar that was copied incompletely or to the wrong
    // place show up in the comparisons below.
    bars[i].beats.resize(i + 1);
    bars[i].beats.back().time = static_cast<float>(i);
  }
  // Bar 0 is left unmarked, yet it still begins the first section.
  bars[2].sectionStart = true;
  bars[3].labels = {L"kept"};

  const std::vector<SectionEntry> sections = BuildSections(bars);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].firstBar, 0);
  EXPECT_EQ(sections[0].lastBar, 1);
  EXPECT_EQ(sections[1].firstBar, 2);
  EXPECT_EQ(sections[1].lastBar, 3);
  EXPECT_EQ(sections[0].bars, std::vector<BarEntry>(bars.begin(), bars.begin() + 2));
  EXPECT_EQ(sections[1].bars, std::vector<BarEntry>(bars.begin() + 2, bars.end()));
  EXPECT_TRUE(sections[1].bars[0].sectionStart);

  // A single unmarked bar still makes one section, whereas an empty list makes none.
  EXPECT_EQ(BuildSections(std::vector<BarEntry>(1)).size(), 1u);
  EXPECT_TRUE(BuildSections({}).empty());
}

TEST(ComputeSectionAttributes, MeansSumsAndRelativeTimes) {
  std::vector<BarEntry> bars(4);
  const int32_t perBeat[] = {9, 4, 5, 5};
  const float volumes[] = {1.0f, 0.5f, 0.25f, 0.75f};
  for (size_t i = 0; i < bars.size(); ++i) {
    bars[i].onsetPerBeat = perBeat[i];
    bars[i].onsetSum = 4 * perBeat[i];
    bars[i].meanVolume = volumes[i];
    // The bars' own start and end times are not set here; the relative times expected below come
    // from these beats.
    BeatEntry beat;
    beat.time = static_cast<float>(i);
    beat.endTime = static_cast<float>(i) + 1.0f;
    bars[i].beats = {beat};
  }
  bars[1].sectionStart = true;
  std::vector<SectionEntry> sections = BuildSections(bars);
  ASSERT_EQ(sections.size(), 2u);
  ComputeSectionAttributes(bars, sections, 8.0f);

  EXPECT_EQ(sections[0].onsetPerBeat, 9);
  EXPECT_EQ(sections[0].meanVolume, 1.0f);
  EXPECT_EQ(sections[0].relativeStart, 0.0f);
  EXPECT_EQ(sections[0].relativeEnd, 0.125f);
  // This is the mean of the bars' per-beat values, not the onset sum divided by the beats, which
  // would be 56 / 3 = 18.
  EXPECT_EQ(sections[1].onsetPerBeat, 4);  // (4 + 5 + 5) / 3 truncated
  EXPECT_EQ(sections[1].onsetSum, 56);
  EXPECT_EQ(sections[1].meanVolume, 1.5f / 3.0f);
  // Section 1 runs from 1 s to 4 s of the 8 s passed in, hence 1 / 8 and 4 / 8.
  EXPECT_EQ(sections[1].relativeStart, 0.125f);
  EXPECT_EQ(sections[1].relativeEnd, 0.5f);
}

}  // namespace
}  // namespace pulsor::grid
