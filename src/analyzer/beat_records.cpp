/*
 * Walks the nested sections, bars and beats once and flattens them into the result list. Three
 * counters run on across the nesting, so a bar or beat index does not restart with a new section.
 */
#include "analyzer/beat_records.h"

#include "grid/grid_numbers.h"

namespace pulsor::analyzer {

std::vector<BeatRecord> BuildBeatRecords(std::span<const grid::SectionEntry> sections) {
  std::vector<BeatRecord> records;
  int32_t barCounter = 0;
  int32_t beatCounter = 0;
  int32_t sectionCounter = 0;
  for (const grid::SectionEntry& section : sections) {
    for (size_t b = 0; b < section.bars.size(); ++b) {
      const grid::BarEntry& bar = section.bars[b];
      for (size_t j = 0; j < bar.beats.size(); ++j) {
        const grid::BeatEntry& beat = bar.beats[j];
        BeatRecord record{};
        // Truncated toward zero; a time beyond the int32 range of milliseconds saturates
        // instead of making the conversion undefined.
        record.startMs = grid::TruncateToInt32(static_cast<double>(beat.time) * 1000.0);
        // Widened to double before scaling, then cut rather than rounded: an end of 1.9996 s gives
        // 1999 ms.
        record.endMs = grid::TruncateToInt32(static_cast<double>(beat.endTime) * 1000.0);
        record.sectionIndex = sectionCounter;
        record.barIndex = barCounter;
        record.beatIndex = beatCounter++;
        record.flags = beat.flags;
        if (j == 0) record.flags |= PULSOR_BEAT_BAR_START;
        if (j == 0 && b == 0) record.flags |= PULSOR_BEAT_SECTION_START;
        records.push_back(record);
      }
      // Counted even when the bar has no beats, so barIndex can skip a number.
      ++barCounter;
    }
    ++sectionCounter;
  }
  // The last beat is known only after the loops; an empty list has none to mark.
  if (!records.empty()) records.back().flags |= PULSOR_BEAT_BAR_START | PULSOR_BEAT_LAST;
  return records;
}

}  // namespace pulsor::analyzer
