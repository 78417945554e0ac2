// The precise method's beats as the beat grid the rest of the library works with: beat
// entries with the classic analysis's descriptors (loudness and onset counts of their span,
// from the block series), bars opened at the precise downbeats, and sections from the
// library's own section step on those bars.
#ifndef PULSOR_PRECISE_PRECISE_GRID_H
#define PULSOR_PRECISE_PRECISE_GRID_H

#include <cstdint>
#include <span>
#include <vector>

#include "grid/beat_descriptors.h"
#include "grid/records.h"
#include "precise/precise_analysis.h"

namespace pulsor::precise {

struct PreciseGrid {
  std::vector<grid::BeatEntry> beats;
  std::vector<grid::BarEntry> bars;
  std::vector<grid::SectionEntry> sections;
};

// The method's bars can be shorter or longer than its meter (a pickup, the last bar, a jump
// of the bar search): each bar's onset sum is scaled to meter beats (rounded half up, in
// integers), so that a short bar is no change of section. Answers the largest onset sum
// afterwards. meter 0 scales nothing.
int32_t ScaleBarOnsets(std::span<grid::BarEntry> bars, int32_t meter);

// Each bar's onset sum and mean volume become the medians of its own and its neighbours'
// (the end bars count their own value twice): one odd bar, a fill or a break of a bar, is no
// change of section, while a change that lasts is kept where it starts. Fewer than three
// bars are left alone.
void SmoothBarAttributes(std::span<grid::BarEntry> bars);

// A first or last bar shorter than meter beats (a pickup, the bar the music stops in) takes
// the onset sum and mean volume of the bar next to it: too short to open a section. Fewer
// than two bars, or meter 0, are left alone.
void BorrowForShortEnds(std::span<grid::BarEntry> bars, int32_t meter);

// beats: the method's result; series and blockCount: the block series of the same audio
// (blocks of blockDuration seconds from its start): its loudness, volume onsets and band
// onset counts (band impulses may be left out: only the classic change classification reads
// the beats' band masks); duration: seconds analysed. Each beat
// keeps its own time (10 ms steps, as float) and lies in block floor(time / blockDuration);
// its end is the next beat's time, the last beat's one interval later (at most duration).
// Kind: Detected, or InsertedOnGrid where the search bridged a beat without an onset.
// barStart marks position 1; onset flags and descriptors as the classic analysis sets them;
// with two bars or more, the bar attributes the section step reads are scaled, smoothed and
// borrowed as above (in that order) before it runs.
// No beat gives an empty grid.
PreciseGrid BuildPreciseGrid(const PreciseResult& result, const grid::BeatSeries& series, int32_t blockCount,
                             float blockDuration, float duration);

}  // namespace pulsor::precise

#endif
