#ifndef PULSOR_ANALYZER_BEAT_RECORDS_H
#define PULSOR_ANALYZER_BEAT_RECORDS_H

#include <span>
#include <vector>

#include "grid/records.h"
#include "pulsor/pulsor.h"

namespace pulsor::analyzer {

// The result list of a grid: one record per beat of the sections' bars' own copies, in
// order. Times are the beats' float seconds x 1000 in double, truncated (saturated beyond
// int32); sectionIndex, barIndex and beatIndex count from 0 over the whole list; flags are
// the beat's onset bits, PULSOR_BEAT_BAR_START on every bar's first beat, with
// PULSOR_BEAT_SECTION_START on every section's first, and BAR_START | LAST on the last
// record. A beat in no section gives no record.
std::vector<BeatRecord> BuildBeatRecords(std::span<const grid::SectionEntry> sections);

}  // namespace pulsor::analyzer

#endif
