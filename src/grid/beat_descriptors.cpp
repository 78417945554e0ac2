/*
 * Measures each beat against the per-block series, then compares neighbouring beats to find where
 * the music changes. ComputeBeatDescriptors must run before ClassifyBeatChanges, which reads only
 * the stored peaks, band changes and onset counts. MarkBeatOnsets depends on neither and goes back
 * to the series with the beats' blocks and times. Everything that indexes a series first limits
 * its window to the usable block count, so short series shrink the windows.
 */
#include "grid/beat_descriptors.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "grid/grid_numbers.h"

namespace pulsor::grid {
namespace {

// Blocks on either side of a beat that its peak, band and span windows reach back.
constexpr int64_t kReach = 4;

// Window bounds are computed in 64 bits: a block index near the int32 limit plus the reach
// must not overflow.
struct Window {
  int64_t first;
  int64_t end;  // excluded
};

// Starts before the beat, so the four blocks ahead of a beat are counted for it and for the beat
// before. For beats at blocks 20 and 40 of a long series this is 16..39. Block n - 1 is left out.
Window SpanWindow(int64_t block, int64_t nextBlock, int64_t n) {
  return {std::max<int64_t>(0, block - kReach), std::min(nextBlock, n - 1)};
}

// No reach back, so the spans of successive beats do not overlap; unlike the other span, it can
// include block n - 1.
Window OwnSpan(int64_t block, int64_t nextBlock, int64_t n) {
  return {std::max<int64_t>(0, block), std::min(nextBlock, n)};
}

// Excludes its upper bound: block 10 of 100 gives 6..13, and block 10 of 12 gives 6..10.
Window PeakWindow(int64_t block, int64_t n) {
  return {std::max<int64_t>(0, block - kReach), std::min(block + kReach, n - 1)};
}

// The + 1 includes the upper bound: block 10 of 100 gives 6..14, and block 10 of 12 gives 6..11.
// With n = 0 the window is empty.
Window BandWindow(int64_t block, int64_t n) {
  return {std::max<int64_t>(0, block - kReach), std::min(block + kReach, n - 1) + 1};
}

// True when a band onset count or a volume onset lies in centre - halfWidth .. centre +
// halfWidth, both included, clamped to the blocks that exist.
bool OnsetNear(int64_t centre, int64_t halfWidth, const BeatSeries& series, int64_t n) {
  if (centre - halfWidth > n - 1 || centre + halfWidth < 0) return false;
  const int64_t first = std::max<int64_t>(0, centre - halfWidth);
  const int64_t last = std::min(n - 1, centre + halfWidth);
  for (int64_t k = first; k <= last; ++k) {
    if (series.onsetCount[k] != 0.0f || series.volumeImpulse[k] != 0.0f) return true;
  }
  return false;
}

// Ratio tests of the classification are written as "a × p < d" with the constant in float.
constexpr float kVolumeRiseDouble = 2.0f;
// Compared with the drop, so the peak must fall below a fifth of the previous one: from 0.5, to
// under 0.1.
constexpr float kBandShiftFall = 0.8f;
constexpr float kRiseHalf = 1.5f;
constexpr float kRiseFive = 5.0f;
constexpr float kLoudPeak = 0.7f;
constexpr int32_t kBandShiftBands = 14;

}  // namespace

// A negative blockCount counts as 0. The result never exceeds blockCount, so the cast back to
// int32 cannot overflow.
int32_t UsableBlockCount(const BeatSeries& series, int32_t blockCount) {
  size_t n = blockCount > 0 ? static_cast<size_t>(blockCount) : 0;
  n = std::min({n, series.volume.size(), series.volumeImpulse.size(), series.onsetCount.size()});
  for (const std::span<const float>& band : series.bandImpulse) {
    if (!band.empty()) n = std::min(n, band.size());
  }
  return static_cast<int32_t>(n);
}

float WindowMaximum(std::span<const float> series, int32_t blockCount, int32_t index) {
  const int64_t n = std::min<int64_t>(blockCount, static_cast<int64_t>(series.size()));
  const Window window = PeakWindow(index, n);
  float largest = std::numeric_limits<float>::lowest();
  for (int64_t k = window.first; k < window.end; ++k) {
    // A NaN fails this comparison and is passed over.
    if (series[k] > largest) largest = series[k];
  }
  return largest;
}

float ComputeBeatDescriptors(std::span<BeatEntry> beats, const BeatSeries& series, int32_t blockCount) {
  const int64_t n = UsableBlockCount(series, blockCount);
  if (beats.size() < 2) return 0.0f;
  const size_t measured = beats.size() - 1;  // every beat but the last

  // A beat's span ends at the next beat's block, which is why the last beat cannot be measured
  // here.
  for (size_t i = 0; i < measured; ++i) {
    BeatEntry& beat = beats[i];
    const int64_t block = beat.block;
    const int64_t nextBlock = beats[i + 1].block;

    const Window span = SpanWindow(block, nextBlock, n);
    int32_t volumeOnsets = 0;
    float onsetSum = 0.0f;
    for (int64_t k = span.first; k < span.end; ++k) {
      if (series.volumeImpulse[k] > 0.0f) ++volumeOnsets;
      onsetSum += series.onsetCount[k];
    }
    beat.volumeOnsetBlocks = volumeOnsets;
    beat.onsetSum = TruncateToInt32(onsetSum);

    const Window own = OwnSpan(block, nextBlock, n);
    float volumeSum = 0.0f;
    for (int64_t k = own.first; k < own.end; ++k) volumeSum += series.volume[k];
    // Blocks strictly increase along the grid, so the span holds at least one block; a
    // damaged grid gets 0 rather than a division by zero.
    const int64_t spanBlocks = nextBlock - block;
    // The divisor is the full distance between the beats, even where the window was clamped.
    beat.meanVolume = spanBlocks > 0 ? volumeSum / static_cast<float>(spanBlocks) : 0.0f;

    // An empty window's lowest float saturates to the smallest int32 here.
    beat.onsetPeak = TruncateToInt32(WindowMaximum(series.onsetCount, static_cast<int32_t>(n), beat.block));
  }

  float largestVolumePeak = 0.0f;
  for (size_t i = 0; i < measured; ++i) {
    const float peak = WindowMaximum(series.volume, static_cast<int32_t>(n), beats[i].block);
    beats[i].volumePeak = peak;
    if (peak > largestVolumePeak) largestVolumePeak = peak;
  }
  // Dividing needs the maximum over all beats, hence a separate pass: raw peaks 0.2 and 0.4 become
  // 0.5 and 1. If no peak is above 0 they stay raw, which avoids dividing by zero.
  if (largestVolumePeak != 0.0f) {
    for (size_t i = 0; i < measured; ++i) beats[i].volumePeak = beats[i].volumePeak / largestVolumePeak;
  }

  for (size_t i = 0; i < measured; ++i) {
    const Window window = BandWindow(beats[i].block, n);
    uint32_t mask = 0;
    for (int band = 0; band < features::kBandCount; ++band) {
      const std::span<const float> impulse = series.bandImpulse[band];
      if (impulse.empty()) continue;
      for (int64_t k = window.first; k < window.end; ++k) {
        if (impulse[k] != 0.0f) {
          mask |= uint32_t{1} << band;
          break;
        }
      }
    }
    beats[i].bandMask = mask;
  }

  for (size_t i = 1; i < measured; ++i) {
    // Counts the bands that have an onset near exactly one of the two beats: masks 1011 and 0110
    // differ in 1101, giving 3. The last beat is skipped because its mask was not computed.
    beats[i].bandChange = std::popcount(beats[i - 1].bandMask ^ beats[i].bandMask);
  }
  return largestVolumePeak;
}

void ClassifyBeatChanges(std::span<BeatEntry> beats) {
  if (beats.empty()) return;
  beats[0].barStart = true;
  for (size_t i = 1; i < beats.size(); ++i) {
    const BeatEntry& p = beats[i - 1];
    BeatEntry& c = beats[i];
    // Tests on rises multiply the previous peak instead of dividing by it, so a previous peak of 0
    // needs no special case: any rise passes.
    const float dV = c.volumePeak - p.volumePeak;
    // The difference of two peaks in 64 bits: no overflow, whatever the peaks hold.
    const float dP = static_cast<float>(int64_t{c.onsetPeak} - int64_t{p.onsetPeak});
    const float previousOnsetPeak = static_cast<float>(p.onsetPeak);
    const bool quietBefore =
        i >= 2 && beats[i - 2].volumeOnsetBlocks == 0 && p.volumeOnsetBlocks == 0 && c.volumeOnsetBlocks != 0;
    const float riseThreshold = kRiseHalf * p.volumePeak;

    ChangeKind kind = NoChange;
    // The first match wins, so order matters. Volume 0.2 to 0.75 with onset peaks 3 to 10 is a
    // StrongRise (0.4 < 0.55 and 6 < 7). With onset peaks 3 to 8 and a small band change, it falls
    // through to LoudRise.
    if (kVolumeRiseDouble * p.volumePeak < dV && kVolumeRiseDouble * previousOnsetPeak < dP) {
      kind = StrongRise;
    } else if (c.bandChange >= kBandShiftBands && dV > p.volumePeak && dP > 0.0f) {
      kind = BandShiftRise;
    } else if (c.bandChange >= kBandShiftBands && kBandShiftFall * p.volumePeak < -dV) {
      kind = BandShiftFall;
    } else if (dV > riseThreshold && kRiseFive * previousOnsetPeak < dP) {
      kind = OnsetRise;
    } else if (kRiseFive * p.volumePeak < dV && kRiseHalf * previousOnsetPeak < dP) {
      kind = VolumeRise;
    } else if (dV > riseThreshold && c.volumePeak > kLoudPeak) {
      kind = LoudRise;
    } else if (quietBefore) {
      kind = OnsetReturn;
    }
    // Written even when nothing matched, so a kind from an earlier run is cleared while an
    // existing barStart stays.
    c.changeKind = kind;
    if (kind > 0) c.barStart = true;
  }
}

void MarkBeatOnsets(std::span<BeatEntry> beats, const BeatSeries& series, int32_t blockCount, float blockDuration) {
  const int64_t n = UsableBlockCount(series, blockCount);
  // Adding 0.5 before truncating rounds to the nearest block: blocks of 0.025 s give 2.4 + 0.5,
  // hence 2 on either side.
  const int64_t halfWidth = TruncateToInt32(0.06f / blockDuration + 0.5f);
  for (BeatEntry& beat : beats) {
    if (OnsetNear(beat.block, halfWidth, series, n)) beat.flags |= OnsetAtBeat;
    // A beat from 1.0 s to 1.5 s with 0.01 s blocks has its middle at block 125. The last beat is
    // included, since its own endTime is used.
    const int64_t middle = TruncateToInt32((beat.time + beat.endTime) * 0.5f / blockDuration + 0.5f);
    if (OnsetNear(middle, halfWidth, series, n)) beat.flags |= OnsetAtHalfBeat;
  }
}

}  // namespace pulsor::grid
