// The result list built from sections, bars and beats.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "analyzer/beat_records.h"

namespace pulsor::grid {
namespace {

// A section of bars of the given sizes; beats are 0.5 s apart from start.
SectionEntry Section(std::vector<size_t> barSizes, float& start) {
  SectionEntry section;
  for (size_t size : barSizes) {
    BarEntry bar;
    for (size_t j = 0; j < size; ++j) {
      BeatEntry beat;
      beat.time = start;
      beat.endTime = start + 0.5f;
      // start is the caller's variable, so the next section built with it continues where this one
      // ended.
      start += 0.5f;
      bar.beats.push_back(beat);
    }
    section.bars.push_back(bar);
  }
  return section;
}

TEST(BuildBeatRecords, TwoSectionsOfTwoFourBeatBars) {
  std::vector<SectionEntry> sections;
  float start = 0.0f;
  // A braced list is evaluated left to right, so the first section covers 0 to 4 s and the second
  // 4 to 8 s.
  sections = {Section({4, 4}, start), Section({4, 4}, start)};
  // Onset bits ride along on the beats they belong to.
  sections[0].bars[0].beats[0].flags = OnsetAtBeat;
  // Beat 2 of the second bar is record 4 + 2 = 6; the beat changed on the next line is record 8 +
  // 4 + 3 = 15.
  sections[0].bars[1].beats[2].flags = OnsetAtHalfBeat;
  sections[1].bars[1].beats[3].flags = OnsetAtBeat | OnsetAtHalfBeat;

  const std::vector<BeatRecord> records = analyzer::BuildBeatRecords(sections);
  ASSERT_EQ(records.size(), 16u);
  // Bit 1 marks the first beat of a bar and bit 2 the first beat of a section, so a section opens
  // with 3. The last record gets 0x80 and also bit 1, even though beat 15 opens no bar.
  const int32_t expectedFlags[16] = {3, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0x81};
  const int32_t onsetBits[16] = {0x100, 0, 0, 0, 0, 0, 0x200, 0, 0, 0, 0, 0, 0, 0, 0, 0x300};
  for (int32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    const BeatRecord& record = records[i];
    EXPECT_EQ(record.flags & ~0x300, expectedFlags[i]);
    EXPECT_EQ(record.flags & 0x300, onsetBits[i]);
    EXPECT_EQ(record.sectionIndex, i / 8);
    // Bar and beat numbers run through the whole list and don't restart with a section: record 8
    // opens section 1 with bar 2.
    EXPECT_EQ(record.barIndex, i / 4);
    EXPECT_EQ(record.beatIndex, i);
    EXPECT_EQ(record.startMs, 500 * i);
    EXPECT_EQ(record.endMs, 500 * i + 500);
  }
}

TEST(BuildBeatRecords, UnevenBarsAndTheLastRecord) {
  struct Case {
    const char* name;
    // One inner list per section, holding the beat count of each of its bars.
    std::vector<std::vector<size_t>> sections;
    std::vector<int32_t> flags, barIndex, sectionIndex;
  };
  // The marks of the last record add to those it has anyway: a lone beat opens its section and bar
  // and ends the list, giving 0x83. In the one-bar sections the final 0x81 falls on the second
  // beat of its bar.
  const Case cases[] = {
      {"one beat", {{1}}, {0x83}, {0}, {0}},
      {"last beat opens a bar", {{3, 1}}, {3, 0, 0, 0x81}, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"one-bar sections", {{2}, {1}, {2}}, {3, 0, 3, 3, 0x81}, {0, 0, 1, 2, 2}, {0, 0, 1, 2, 2}},
      {"nothing", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SectionEntry> sections;
    float start = 0.0f;
    for (const auto& bars : c.sections) sections.push_back(Section(bars, start));
    const std::vector<BeatRecord> records = analyzer::BuildBeatRecords(sections);
    ASSERT_EQ(records.size(), c.flags.size());
    for (size_t i = 0; i < c.flags.size(); ++i) {
      EXPECT_EQ(records[i].flags, c.flags[i]) << i;
      EXPECT_EQ(records[i].barIndex, c.barIndex[i]) << i;
      EXPECT_EQ(records[i].sectionIndex, c.sectionIndex[i]) << i;
    }
  }
}

TEST(BuildBeatRecords, MillisecondsAreTruncated) {
  struct Case {
    float seconds;
    int32_t ms;
  };
  // Truncation goes toward zero, so 2.9999 s gives 2999 and -0.0009 s gives 0, not -1. 3.0e7 s
  // would be 3.0e10 ms, beyond int32_t, and is held at the limit.
  const Case cases[] = {
      {1.2345f, 1234}, {0.0009f, 0}, {2.9999f, 2999}, {-0.0009f, 0}, {-1.5f, -1500},
      {3.0e7f, std::numeric_limits<int32_t>::max()}, {-3.0e7f, std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<SectionEntry> sections;
    float start = 0.0f;
    sections = {Section({1}, start)};
    // Replaces the times Section() set, so one value goes through both the start and the end
    // conversion.
    sections[0].bars[0].beats[0].time = c.seconds;
    sections[0].bars[0].beats[0].endTime = c.seconds;
    const std::vector<BeatRecord> records = analyzer::BuildBeatRecords(sections);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].startMs, c.ms);
    EXPECT_EQ(records[0].endMs, c.ms);
  }
}

}  // namespace
}  // namespace pulsor::grid
