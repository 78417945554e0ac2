/*
 * Cuts the beat list into bars, then measures the bars in a second step. A bar keeps an index
 * range into the master list as well as its own copies of the beats. Sums are read from the master
 * list through the range, while times come from the copies. The copies are taken when the bar is
 * built, so bar starts, change kinds and times must be settled by then.
 */
#include "grid/bars.h"

#include <string>

#include "grid/grid_numbers.h"

namespace pulsor::grid {
namespace {

BarEntry MakeBar(std::span<const BeatEntry> beats, size_t first, size_t last, ChangeKind closingChange,
                 size_t index) {
  BarEntry bar;
  bar.closingChange = closingChange;
  bar.firstBeat = static_cast<int32_t>(first);
  bar.lastBeat = static_cast<int32_t>(last);
  bar.name = L"bar " + std::to_wstring(index);
  // last is inclusive, hence the + 1 for the end iterator.
  bar.beats.assign(beats.begin() + static_cast<std::ptrdiff_t>(first),
                   beats.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  return bar;
}

// Testing the lower bound and the order first means lastBeat is not negative when it is cast, and
// the beat counts used as divisors are at least 1.
bool RangeInside(const BarEntry& bar, size_t beatCount) {
  return bar.firstBeat >= 0 && bar.firstBeat <= bar.lastBeat && static_cast<size_t>(bar.lastBeat) < beatCount;
}

}  // namespace

std::vector<BarEntry> BuildBars(std::span<const BeatEntry> beats) {
  std::vector<BarEntry> bars;
  if (beats.empty()) return bars;
  size_t start = 0;
  for (size_t i = 1; i < beats.size(); ++i) {
    if (!beats[i].barStart) continue;
    // With starts at beats 0 and 3 of five, the bars are 0..2 and 3..4. The size is read before
    // the push, so it is the new bar's index.
    bars.push_back(MakeBar(beats, start, i - 1, beats[i].changeKind, bars.size()));
    start = i;
  }
  bars.push_back(MakeBar(beats, start, beats.size() - 1, NoChange, bars.size()));
  return bars;
}

int32_t ComputeBarAttribute(std::span<const BeatEntry> beats, std::span<BarEntry> bars, float duration) {
  for (BarEntry& bar : bars) {
    if (!RangeInside(bar, beats.size())) continue;
    float volumeSum = 0.0f;
    for (int32_t j = bar.firstBeat; j <= bar.lastBeat; ++j) volumeSum += beats[j].meanVolume;
    bar.meanVolume = volumeSum / static_cast<float>(bar.lastBeat - bar.firstBeat + 1);
  }

  int32_t largestBarOnsetSum = 0;
  if (bars.size() >= 2) {
    for (BarEntry& bar : bars) {
      if (!RangeInside(bar, beats.size())) continue;
      int64_t onsetSum = 0;
      for (int32_t j = bar.firstBeat; j <= bar.lastBeat; ++j) onsetSum += beats[j].onsetSum;
      bar.onsetSum = SaturateToInt32(onsetSum);
      // Integer division drops the fraction: 7 onsets over 2 beats give 3.
      bar.onsetPerBeat = bar.onsetSum / (bar.lastBeat - bar.firstBeat + 1);
      if (bar.onsetSum > largestBarOnsetSum) largestBarOnsetSum = bar.onsetSum;
    }
  }

  for (BarEntry& bar : bars) {
    if (bar.beats.empty()) continue;
    bar.startTime = bar.beats.front().time;
    bar.relativeStart = bar.startTime / duration;
    bar.endTime = bar.beats.back().endTime;
    bar.relativeEnd = bar.endTime / duration;
  }
  return largestBarOnsetSum;
}

}  // namespace pulsor::grid
