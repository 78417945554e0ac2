#include "precise/precise_grid.h"

#include <algorithm>
#include <cmath>

#include "grid/bars.h"
#include "grid/sections.h"

namespace pulsor::precise {

PreciseGrid BuildPreciseGrid(const PreciseResult& result, const BeatSeries& series, int32_t blockCount,
                             float blockDuration, float duration) {
  PreciseGrid grid;
  const size_t n = result.beats.size();
  if (n == 0 || blockDuration <= 0.0f) return grid;
  grid.beats.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const PreciseBeat& b = result.beats[i];
    BeatEntry& e = grid.beats[i];
    e.kind = b.detected ? Detected : InsertedOnGrid;
    e.time = static_cast<float>(b.time);
    e.block = static_cast<int32_t>(std::floor(b.time / static_cast<double>(blockDuration)));
    e.barStart = b.position == 1;
  }
  for (size_t i = 0; i + 1 < n; ++i) grid.beats[i].endTime = grid.beats[i + 1].time;
  const double lastInterval = n >= 2 ? result.beats[n - 1].time - result.beats[n - 2].time : 0.0;
  grid.beats[n - 1].endTime =
      static_cast<float>(std::min(result.beats[n - 1].time + lastInterval, static_cast<double>(duration)));
  if (grid.beats[n - 1].endTime < grid.beats[n - 1].time) grid.beats[n - 1].endTime = grid.beats[n - 1].time;

  ComputeBeatDescriptors(grid.beats, series, blockCount);
  MarkBeatOnsets(grid.beats, series, blockCount, blockDuration);
  grid.bars = BuildBars(grid.beats);
  const int32_t largest = ComputeBarAttribute(grid.beats, grid.bars, duration);
  MarkSectionStarts(grid.bars, largest);
  grid.sections = BuildSections(grid.bars);
  ComputeSectionAttributes(grid.bars, grid.sections, duration);
  return grid;
}

}  // namespace pulsor::precise
