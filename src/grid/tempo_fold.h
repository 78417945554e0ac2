#ifndef PULSOR_GRID_TEMPO_FOLD_H
#define PULSOR_GRID_TEMPO_FOLD_H

#include <cstdint>
#include <span>
#include <vector>

#include "grid/records.h"

namespace pulsor::grid {

// Marks beats as bar starts (changeKind CountedBarStart) so that no more than period - 1
// beats follow a bar start, counting as though a bar start stood just before the first
// beat. A period below 1 marks nothing.
void MarkPeriodicBarStarts(std::span<BeatEntry> beats, int period);

// At a tempo of 90 BPM or more keeps every second beat (every fourth from 180), the
// bar starts of the first 1.5 s anchoring the phase; each survivor spans up to the next
// survivor, tempo is divided by the factor and a first beat shorter than 0.8 of the new
// beat period is dropped. Works in place. Answers the factor applied: 1 when tempo was
// below 90 (or not a number) and nothing changed, else 2 or 4. A list left empty sets
// tempo to 0.
int32_t FoldFastTempo(std::vector<BeatEntry>& beats, float& tempo);

}  // namespace pulsor::grid

#endif
