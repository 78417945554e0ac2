/*
 * Flattens the nested sections, bars and beats into flat lists that refer to each other by index.
 * Entries are appended in one walk, so a list's size before an append is the index the next entry
 * gets. The lists are built in locals and moved into the result at the end, so running out of
 * memory during the walk leaves the result as it was.
 */
#include "engine/result_grid.h"

#include <utility>
#include <vector>

#include "grid/grid_numbers.h"

namespace pulsor::engine {
namespace {

// Every kind but the two inserted ones counts as detected.
BeatKind KindOf(int32_t kind) {
  return kind == onsets::InsertedOnGrid || kind == onsets::InsertedOffGrid ? BeatKind::kInserted : BeatKind::kDetected;
}

int32_t Milliseconds(double seconds) { return grid::TruncateToInt32(seconds * 1000.0); }

}  // namespace

void FillGrid(std::span<const grid::SectionEntry> sections, std::span<const BeatRecord> records, double offsetSeconds,
              Result& result) {
  std::vector<Beat> beats;
  std::vector<Bar> bars;
  std::vector<Section> outSections;
  std::vector<BeatRecord> outRecords;
  beats.reserve(records.size());
  outRecords.reserve(records.size());
  const bool shifted = offsetSeconds != 0.0;

  for (size_t s = 0; s < sections.size(); ++s) {
    const grid::SectionEntry& section = sections[s];
    Section outSection;
    // None of this section's bars and beats is appended yet, so the present sizes are the indexes
    // its first ones will get.
    outSection.firstBar = static_cast<int32_t>(bars.size());
    outSection.firstBeat = static_cast<int32_t>(beats.size());
    outSection.meanVolume = section.meanVolume;
    outSection.onsetSum = section.onsetSum;
    outSection.onsetPerBeat = section.onsetPerBeat;
    for (const grid::BarEntry& bar : section.bars) {
      Bar outBar;
      outBar.firstBeat = static_cast<int32_t>(beats.size());
      outBar.beatCount = static_cast<int32_t>(bar.beats.size());
      outBar.section = static_cast<int32_t>(s);
      outBar.start = offsetSeconds + static_cast<double>(bar.startTime);
      outBar.end = offsetSeconds + static_cast<double>(bar.endTime);
      outBar.meanVolume = bar.meanVolume;
      outBar.onsetSum = bar.onsetSum;
      outBar.onsetPerBeat = bar.onsetPerBeat;
      for (size_t j = 0; j < bar.beats.size(); ++j) {
        const grid::BeatEntry& entry = bar.beats[j];
        const size_t index = beats.size();
        // Stays zeroed, flags included, for a beat beyond the end of records; its times are then
        // filled in below.
        BeatRecord record{};
        if (index < records.size()) record = records[index];
        Beat beat;
        beat.time = offsetSeconds + static_cast<double>(entry.time);
        beat.end = offsetSeconds + static_cast<double>(entry.endTime);
        // A shift computes both times anew and keeps the flags: with an offset of 10 s, a beat at
        // 1.5 s lies at 11.5 s and its record starts at 11500 ms.
        if (shifted || index >= records.size()) {
          record.startMs = Milliseconds(beat.time);
          record.endMs = Milliseconds(beat.end);
        }
        beat.startMs = record.startMs;
        beat.endMs = record.endMs;
        beat.index = static_cast<int32_t>(index);
        // The bar itself is appended only after its beats, so the size is this bar's own index.
        beat.bar = static_cast<int32_t>(bars.size());
        beat.section = static_cast<int32_t>(s);
        beat.position = static_cast<int32_t>(j) + 1;
        beat.kind = KindOf(entry.kind);
        beat.flags = record.flags;
        beats.push_back(beat);
        outRecords.push_back(record);
      }
      bars.push_back(outBar);
    }
    // With 8 bars before the section and 12 now, it holds 4, the bars 8 to 11.
    outSection.barCount = static_cast<int32_t>(bars.size()) - outSection.firstBar;
    outSection.beatCount = static_cast<int32_t>(beats.size()) - outSection.firstBeat;
    // A section without bars has no entry at firstBar to read, so its start and end keep their
    // defaults. Otherwise the last bar in the list is this section's last, as it was appended just
    // now.
    if (outSection.barCount > 0) {
      outSection.start = bars[static_cast<size_t>(outSection.firstBar)].start;
      outSection.end = bars.back().end;
    }
    outSections.push_back(outSection);
  }
  result.beats = std::move(beats);
  result.bars = std::move(bars);
  result.sections = std::move(outSections);
  result.records = std::move(outRecords);
}

}  // namespace pulsor::engine
