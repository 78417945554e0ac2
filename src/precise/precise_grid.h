// The precise method's beats as the beat grid the rest of the library works with: beat
// entries with the default analysis's descriptors (loudness and band onsets of their span,
// from its block series), bars opened at the precise downbeats, and sections from the
// library's own section step on those bars.
#ifndef PULSOR_PRECISE_PRECISE_GRID_H
#define PULSOR_PRECISE_PRECISE_GRID_H

#include <cstdint>
#include <vector>

#include "grid/beat_descriptors.h"
#include "grid/records.h"
#include "precise/precise_analysis.h"

namespace pulsor::precise {

struct PreciseGrid {
  std::vector<BeatEntry> beats;
  std::vector<BarEntry> bars;
  std::vector<SectionEntry> sections;
};

// beats: the method's result; series and blockCount: the block series of the same audio
// (blocks of blockDuration seconds from its start); duration: seconds analysed. Each beat
// keeps its own time (10 ms steps, as float) and lies in block floor(time / blockDuration);
// its end is the next beat's time, the last beat's one interval later (at most duration).
// Kind: Detected, or InsertedOnGrid where the search bridged a beat without an onset.
// barStart marks position 1; onset flags and descriptors as the default analysis sets them.
// No beat gives an empty grid.
PreciseGrid BuildPreciseGrid(const PreciseResult& result, const BeatSeries& series, int32_t blockCount,
                             float blockDuration, float duration);

}  // namespace pulsor::precise

#endif
