/*
 * Converts the analysed beats into the grid of beats, bars and sections. BuildPreciseGrid fills in
 * the times, blocks and bar starts first, because the descriptors, bars and sections are each
 * built on the entries before them. Between building bars and marking sections, three passes even
 * out the bar attributes in place: scaling to a full bar, smoothing, then replacing short ends. No
 * beats or a block duration of zero or less gives an empty grid.
 */
#include "precise/precise_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "grid/bars.h"
#include "grid/sections.h"

namespace pulsor::precise {

int32_t ScaleBarOnsets(std::span<grid::BarEntry> bars, int32_t meter) {
  int32_t largest = 0;
  for (grid::BarEntry& bar : bars) {
    const int64_t count = static_cast<int64_t>(bar.lastBeat) - bar.firstBeat + 1;
    if (meter > 0 && count > 0 && count != meter) {
      // Adding count before dividing by twice count rounds to nearest, halves up: a sum of 5 over
      // 2 beats in meter 3 is 7.5, and (30 + 2) / 4 gives 8. The 64-bit product cannot overflow,
      // and the result is capped before it is narrowed.
      const int64_t scaled = (int64_t{bar.onsetSum} * meter * 2 + count) / (2 * count);
      bar.onsetSum = static_cast<int32_t>(std::min<int64_t>(scaled, std::numeric_limits<int32_t>::max()));
    }
    largest = std::max(largest, bar.onsetSum);
  }
  return largest;
}

void SmoothBarAttributes(std::span<grid::BarEntry> bars) {
  const size_t n = bars.size();
  if (n < 3) return;
  // Medians go into separate arrays so that each bar is judged by its neighbours' original values,
  // not by ones already smoothed.
  std::vector<int32_t> onsets(n);
  std::vector<float> volumes(n);
  for (size_t i = 0; i < n; ++i) {
    // An end bar stands in for its own absent neighbour. Two of the three values are then equal
    // and the median returns them, so both ends stay unchanged.
    const size_t a = i == 0 ? 0 : i - 1;
    const size_t c = i + 1 == n ? n - 1 : i + 1;
    std::array<int32_t, 3> o = {bars[a].onsetSum, bars[i].onsetSum, bars[c].onsetSum};
    std::array<float, 3> v = {bars[a].meanVolume, bars[i].meanVolume, bars[c].meanVolume};
    std::sort(o.begin(), o.end());
    std::sort(v.begin(), v.end());
    onsets[i] = o[1];
    volumes[i] = v[1];
  }
  for (size_t i = 0; i < n; ++i) {
    bars[i].onsetSum = onsets[i];
    bars[i].meanVolume = volumes[i];
  }
}

void BorrowForShortEnds(std::span<grid::BarEntry> bars, int32_t meter) {
  const size_t n = bars.size();
  if (n < 2 || meter <= 0) return;
  auto shorter = [&](const grid::BarEntry& bar) { return bar.lastBeat - bar.firstBeat + 1 < meter; };
  // The first bar is handled before the last. With just two bars, both short, the first takes the
  // second's values and the second then copies back its own.
  if (shorter(bars[0])) {
    bars[0].onsetSum = bars[1].onsetSum;
    bars[0].meanVolume = bars[1].meanVolume;
  }
  if (shorter(bars[n - 1])) {
    bars[n - 1].onsetSum = bars[n - 2].onsetSum;
    bars[n - 1].meanVolume = bars[n - 2].meanVolume;
  }
}

PreciseGrid BuildPreciseGrid(const PreciseResult& result, const grid::BeatSeries& series, int32_t blockCount,
                             float blockDuration, float duration) {
  PreciseGrid grid;
  const size_t n = result.beats.size();
  if (n == 0 || blockDuration <= 0.0f) return grid;
  grid.beats.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const PreciseBeat& b = result.beats[i];
    grid::BeatEntry& e = grid.beats[i];
    e.kind = b.detected ? onsets::Detected : onsets::InsertedOnGrid;
    e.time = static_cast<float>(b.time);
    e.block = static_cast<int32_t>(std::floor(b.time / static_cast<double>(blockDuration)));
    e.barStart = b.position == 1;
  }
  for (size_t i = 0; i + 1 < n; ++i) grid.beats[i].endTime = grid.beats[i + 1].time;
  // The last beat has no successor, so it borrows the interval before it, capped at the end of the
  // audio: beats at 9.5 and 10.0 with duration 10.2 end at 10.2. A lone beat gets length 0.
  const double lastInterval = n >= 2 ? result.beats[n - 1].time - result.beats[n - 2].time : 0.0;
  grid.beats[n - 1].endTime =
      static_cast<float>(std::min(result.beats[n - 1].time + lastInterval, static_cast<double>(duration)));
  // The cap can fall before the beat itself when duration is shorter than its time; the end is
  // then raised to keep the length from going negative.
  if (grid.beats[n - 1].endTime < grid.beats[n - 1].time) grid.beats[n - 1].endTime = grid.beats[n - 1].time;

  grid::ComputeBeatDescriptors(grid.beats, series, blockCount);
  grid::MarkBeatOnsets(grid.beats, series, blockCount, blockDuration);
  grid.bars = grid::BuildBars(grid.beats);
  int32_t largest = grid::ComputeBarAttribute(grid.beats, grid.bars, duration);
  if (grid.bars.size() >= 2) {
    ScaleBarOnsets(grid.bars, result.meter);
    SmoothBarAttributes(grid.bars);
    BorrowForShortEnds(grid.bars, result.meter);
    // The maximum is taken afresh because smoothing can remove the peak: sums 4, 20, 6 become 4,
    // 6, 6, and the section marking needs the largest of the values it will read.
    largest = 0;
    for (const grid::BarEntry& bar : grid.bars) largest = std::max(largest, bar.onsetSum);
  }
  grid::MarkSectionStarts(grid.bars, largest);
  grid.sections = grid::BuildSections(grid.bars);
  grid::ComputeSectionAttributes(grid.bars, grid.sections, duration);
  return grid;
}

}  // namespace pulsor::precise
