#ifndef PULSOR_GRID_SECTIONS_H
#define PULSOR_GRID_SECTIONS_H

#include <cstdint>
#include <span>
#include <vector>

#include "grid/records.h"

namespace pulsor::grid {

// Sets sectionStart of bar 0, and of every later bar where onset sum and mean volume both
// change by more than 30 % from the previous bar, or the onset sum changes by more than
// 50 % after a bar holding more than half of largestBarOnsetSum. A ratio over a zero
// denominator exceeds every threshold when its numerator is not zero and none when it is.
// Never clears sectionStart.
void MarkSectionStarts(std::span<BarEntry> bars, int32_t largestBarOnsetSum);

// Groups bars into sections: bar 0 and every later bar with sectionStart open one. Each
// section holds copies of its bars. No bar gives no section.
std::vector<SectionEntry> BuildSections(std::span<const BarEntry> bars);

// Fills meanVolume, onsetSum and onsetPerBeat from the master bars of each section's range,
// and relativeStart and relativeEnd from the section's own bars. A section whose range does
// not lie inside bars keeps its sums at 0.
void ComputeSectionAttributes(std::span<const BarEntry> bars, std::span<SectionEntry> sections, float duration);

}  // namespace pulsor::grid

#endif
