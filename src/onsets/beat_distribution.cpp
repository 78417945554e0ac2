/*
 * Finds a beat period from runs of near-equal onset intervals, then turns the onsets that repeat
 * at that period into marks, a beat list and a tempo. The period and its tolerance drive the
 * support tests, whose classes are counted over the bands into one candidate series; thinning,
 * marking and gap filling then rewrite per-block arrays that the caller owns. Nothing is kept
 * between calls, so the caller must keep the order: period, classes, candidates, thinning, marks,
 * gaps, list. An onset or candidate is absent only where its value is exactly 0.
 */
#include "onsets/beat_distribution.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "onsets/series_operations.h"

namespace pulsor::onsets {

namespace {

// Whether series[lo..hi] (clipped to the series) holds a non-zero element. Bounds are 64-bit:
// block + 3 * periodBlocks + tolerance does not fit in 32 bits for every period.
bool AnyNonZero(std::span<const float> series, int64_t lo, int64_t hi) {
  // An empty series gives last = -1. A window around 0 then ends up as lo = 0, hi = -1, and the
  // loop does not run.
  const int64_t last = static_cast<int64_t>(series.size()) - 1;
  if (hi < 0 || lo > last) return false;
  lo = std::max<int64_t>(lo, 0);
  hi = std::min(hi, last);
  for (int64_t x = lo; x <= hi; ++x) {
    if (series[static_cast<size_t>(x)] != 0.0f) return true;
  }
  return false;
}

}  // namespace

IntervalRun LongestIntervalRun(std::span<const std::vector<float>> intervals, int32_t count, bool countOpenRuns) {
  IntervalRun best;
  const size_t blocks = count > 0 ? static_cast<size_t>(count) : 0;
  for (size_t b = 0; b < intervals.size(); ++b) {
    const std::vector<float>& series = intervals[b];
    assert(series.size() >= blocks);
    bool open = false;
    IntervalRun run;
    for (size_t i = 0; i < blocks; ++i) {
      const float v = series[i];
      // Blocks without an interval are stepped over and do not break a run. The negated test skips
      // NaN as well.
      if (!(v > 0.0f)) continue;
      if (open) {
        const float first = series[static_cast<size_t>(run.start)];
        // Each interval is compared with the run's first one, not the one before, so slow drift
        // ends a run: after 0.50 and 0.54, 0.56 is 12 % off the first and closes it, though it is
        // only 4 % above 0.54.
        if (std::fabs(v - first) / first < 0.1f && v > 0.3f) {
          run.length += 1;
          run.sum = run.sum + v;
          run.end = static_cast<int32_t>(i);
          continue;
        }
        if (run.length > best.length) best = run;
      }
      // The onset that broke the run starts the next one. A run of one onset can become best too,
      // which is why FindBeatPeriod tests for a length under 2.
      run = IntervalRun{static_cast<int32_t>(b), static_cast<int32_t>(i), -1, 1, v};
      open = true;
    }
    if (open && countOpenRuns && run.length > best.length) best = run;
  }
  return best;
}

int32_t PeriodTolerance(int32_t periodBlocks) {
  // Periods under 5 blocks give 0 (4 gives 0.9, truncated), so the support windows shrink to a
  // single block; 21 gives 2.6, so 2.
  return static_cast<int32_t>(static_cast<float>(periodBlocks) * 0.1f + 0.5f);
}

BeatPeriod FindBeatPeriod(std::span<const std::vector<float>> intervals, int32_t count, float blockDuration) {
  BeatPeriod period;
  IntervalRun run = LongestIntervalRun(intervals, count, false);
  // A piece whose bands keep one steady interval up to their ends has no closed run.
  if (run.length < 2) run = LongestIntervalRun(intervals, count, true);
  if (run.length < 2) return period;
  const float seconds = run.sum / static_cast<float>(run.length);
  const float blocks = seconds / blockDuration;
  // Intervals measured with another block duration (a restored cache) could give less than
  // a block; the stages need at least one.
  if (!(blocks >= 1.0f)) return period;
  // Set only once every test has passed; the returns above hand back the defaults with found
  // false.
  period.found = true;
  period.run = run;
  period.seconds = seconds;
  // Converting a float of 2^31 or more to int32_t is undefined, so such a period saturates. In the
  // normal case the fraction is cut: 21.5 blocks become 21.
  period.blocks = blocks < 2147483648.0f ? static_cast<int32_t>(blocks) : std::numeric_limits<int32_t>::max();
  period.tolerance = PeriodTolerance(period.blocks);
  return period;
}

bool HasPeriodicSupport(std::span<const float> series, int64_t block, int32_t periodBlocks, int32_t tolerance) {
  static constexpr int64_t kMultiples[] = {-3, -2, -1, 1, 2, 3};
  int hits = 0;
  for (const int64_t m : kMultiples) {
    // The 64-bit m makes the product 64-bit too. The block's own position (m = 0) is not among the
    // windows: block 60 with period 20 and tolerance 2 looks around 0, 20, 40, 80, 100 and 120.
    // Block 0 has only the three windows after it, so all three must hit.
    const int64_t centre = block + m * periodBlocks;
    if (AnyNonZero(series, centre - tolerance, centre + tolerance) && ++hits >= 3) return true;
  }
  return false;
}

void ClassifyBandSupport(std::span<const float> impulse, int32_t periodBlocks, int32_t tolerance,
                         std::span<float> supportClass) {
  assert(impulse.size() == supportClass.size());
  for (size_t i = 0; i < impulse.size(); ++i) {
    if (impulse[i] == 0.0f) {
      supportClass[i] = 0.0f;
    } else {
      // The windows read raw onsets on both sides of i, so an onset that is itself unsupported
      // still counts as support for others. Writing classes into impulse would change what later
      // blocks see.
      supportClass[i] = HasPeriodicSupport(impulse, static_cast<int64_t>(i), periodBlocks, tolerance)
                            ? kSupportedOnset
                            : kUnsupportedOnset;
    }
  }
}

void BuildBeatCandidates(std::span<const std::vector<float>> supportClasses, std::span<float> candidate) {
  for (size_t i = 0; i < candidate.size(); ++i) candidate[i] = 0.0f;
  for (const std::vector<float>& classes : supportClasses) {
    assert(classes.size() >= candidate.size());
    for (size_t i = 0; i < candidate.size(); ++i) {
      // Exact comparison works because the classes are assigned from this same constant.
      if (classes[i] == kSupportedOnset) candidate[i] = candidate[i] + 1.0f;
    }
  }
  // A merged candidate holds the sum over its group, not a band count: 0, 2, 3, 1, 0 inside the
  // series becomes 0, 0, 0, 6, 0.
  CollapseRuns(candidate, candidate);
}

void MarkSupportedBand(std::span<const float> supportClass, int32_t band, std::span<uint32_t> supportedBands) {
  assert(supportClass.size() == supportedBands.size());
  assert(band >= 0 && band < 32);
  const uint32_t bit = uint32_t{1} << band;
  for (size_t i = 0; i < supportedBands.size(); ++i) {
    // Clearing as well as setting lets a band be marked again without a reset.
    supportedBands[i] = supportClass[i] == kSupportedOnset ? supportedBands[i] | bit : supportedBands[i] & ~bit;
  }
}

// The count takes in all 32 bits, so the bits of bands that were never marked must be 0
// beforehand.
void BuildBeatCandidates(std::span<const uint32_t> supportedBands, std::span<float> candidate) {
  assert(supportedBands.size() >= candidate.size());
  // A count of at most 32 is exact in float: the same value as adding 1.0f band by band.
  for (size_t i = 0; i < candidate.size(); ++i) candidate[i] = static_cast<float>(std::popcount(supportedBands[i]));
  CollapseRuns(candidate, candidate);
}

void KeepWindowMaxima(std::span<float> candidate, int32_t periodBlocks) {
  const int64_t count = static_cast<int64_t>(candidate.size());
  const int64_t width = periodBlocks;
  // A width of 0 would keep s from advancing.
  if (width < 1) return;
  // The strict bound leaves out a window that ends exactly at the series end: with 40 blocks and a
  // width of 20 only 0..19 is thinned, with 41 blocks 20..39 is as well.
  for (int64_t s = 0; s < count - width; s += width) {
    int64_t best = s;
    for (int64_t x = s + 1; x < s + width; ++x) {
      if (candidate[static_cast<size_t>(x)] > candidate[static_cast<size_t>(best)]) best = x;
    }
    if (!(candidate[static_cast<size_t>(best)] > 0.0f)) continue;
    for (int64_t x = s; x < s + width; ++x) {
      if (x != best) candidate[static_cast<size_t>(x)] = 0.0f;
    }
  }
}

void KeepPeriodicCandidates(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance,
                            std::span<float> snapshot) {
  assert(snapshot.size() == candidate.size());
  // Testing against the frozen copy keeps a removal from costing later candidates their support,
  // so the outcome does not depend on scan order. The snapshot must therefore be a separate array.
  std::copy(candidate.begin(), candidate.end(), snapshot.begin());
  for (size_t i = 0; i < candidate.size(); ++i) {
    if (snapshot[i] == 0.0f) continue;
    if (!HasPeriodicSupport(snapshot, static_cast<int64_t>(i), periodBlocks, tolerance)) candidate[i] = 0.0f;
  }
}

void KeepCandidatesWithNeighbours(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance) {
  for (size_t i = 0; i < candidate.size(); ++i) {
    if (candidate[i] == 0.0f) continue;
    const int64_t block = static_cast<int64_t>(i);
    const int64_t before = block - periodBlocks;
    const int64_t after = block + periodBlocks;
    // No snapshot is needed here: the two windows mirror each other, so a removed candidate was
    // not a neighbour of any that remains.
    if (!AnyNonZero(candidate, before - tolerance, before + tolerance) &&
        !AnyNonZero(candidate, after - tolerance, after + tolerance)) {
      candidate[i] = 0.0f;
    }
  }
}

void DropClosePairs(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance) {
  // Period 20 with tolerance 2 gives a minimum distance of 16.
  const int64_t minimumDistance = static_cast<int64_t>(periodBlocks) - 2 * static_cast<int64_t>(tolerance);
  int64_t previous = -1;  // none
  for (size_t i = 0; i < candidate.size(); ++i) {
    if (candidate[i] == 0.0f) continue;
    const int64_t block = static_cast<int64_t>(i);
    if (previous < 0 || block - previous >= minimumDistance) {
      previous = block;
    } else {
      candidate[i] = 0.0f;
      candidate[static_cast<size_t>(previous)] = 0.0f;
      // A removed pair is no reference for what follows: with a minimum of 16, candidates at 10,
      // 20 and 30 lose 10 and 20, while 30 stays.
      previous = -1;
    }
  }
}

void ThinBeatCandidates(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance,
                        std::span<float> snapshot) {
  // Maxima of adjacent windows can still sit side by side, such as blocks 19 and 20 for period 20;
  // the last pass removes such pairs. Support is not tested again after it.
  KeepWindowMaxima(candidate, periodBlocks);
  KeepPeriodicCandidates(candidate, periodBlocks, tolerance, snapshot);
  KeepCandidatesWithNeighbours(candidate, periodBlocks, tolerance);
  DropClosePairs(candidate, periodBlocks, tolerance);
}

int32_t FirstAudibleBlock(std::span<const float> volume) {
  for (size_t i = 0; i < volume.size(); ++i) {
    if (volume[i] > kAudibleVolume) return static_cast<int32_t>(i);
  }
  // For a silent series this keeps MarkBeats from adding a start mark, since its lowest is never
  // above count - 1.
  return static_cast<int32_t>(volume.size()) - 1;
}

int32_t LastAudibleBlock(std::span<const float> volume) {
  for (size_t i = volume.size(); i > 0; --i) {
    if (volume[i - 1] > kAudibleVolume) return static_cast<int32_t>(i - 1);
  }
  return 0;
}

void MarkBeats(std::span<const float> candidate, std::span<const float> volume,
               std::span<const float> volumeImpulse, std::span<int32_t> marks) {
  assert(volume.size() == marks.size() && volumeImpulse.size() == marks.size() && candidate.size() == marks.size());
  const int32_t count = static_cast<int32_t>(marks.size());
  // These start values also serve a series without candidates: the first audible block is then
  // marked if it lies before the last block, and the last onset if it lies after block 0.
  int32_t lowest = count - 1;
  int32_t highest = 0;
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    if (candidate[static_cast<size_t>(i)] != 0.0f) {
      marks[static_cast<size_t>(i)] = Detected;
      if (!any) lowest = i;
      highest = i;
      any = true;
    } else {
      marks[static_cast<size_t>(i)] = NotMarked;
    }
  }
  int32_t lastOnsetBlock = 0;
  for (int32_t i = count - 1; i >= 0; --i) {
    if (volumeImpulse[static_cast<size_t>(i)] > 0.0f) {
      lastOnsetBlock = i;
      break;
    }
  }
  // With an empty series both tests fail: first audible -1 against lowest -1, 0 against 0.
  const int32_t firstAudibleBlock = FirstAudibleBlock(volume);
  if (firstAudibleBlock < lowest) marks[static_cast<size_t>(firstAudibleBlock)] = Detected;
  if (lastOnsetBlock > highest) marks[static_cast<size_t>(lastOnsetBlock)] = Detected;
}

void FillGaps(std::span<int32_t> marks, float beatPeriod, float blockDuration) {
  const float longestPlainGap = 1.2f * beatPeriod;
  int64_t previous = -1;  // none
  for (size_t i = 0; i < marks.size(); ++i) {
    // Inserted marks land between previous and i, behind the scan: every mark met here is
    // one that was present before.
    if (marks[i] == NotMarked) continue;
    const int64_t block = static_cast<int64_t>(i);
    if (previous >= 0) {
      const int64_t d = block - previous;
      const float gap = static_cast<float>(d) * blockDuration;
      if (gap > longestPlainGap) {
        const float ratio = gap / beatPeriod;
        // Halves round up: a ratio of 2.5 gives 3 and, being 0.5 off, counts as off the grid.
        // Ratios between 1.2 and 1.5 give 1, so nothing is inserted.
        float rounded = std::floor(ratio + 0.5f);
        // Only a period under one block (outside the contract) could ask for more beats than
        // the gap has blocks; the clamp keeps the conversion and the positions defined.
        if (!(rounded <= static_cast<float>(d))) rounded = static_cast<float>(d);
        const int64_t k = static_cast<int64_t>(rounded);
        if (k > 1) {
          const int32_t kind = std::fabs(rounded - ratio) <= 0.3f ? InsertedOnGrid : InsertedOffGrid;
          // Each position is computed from the whole gap, so truncation does not add up: previous
          // = 100, d = 70 and k = 3 give 123 and 146. As k is at most d, the positions are
          // distinct and lie strictly inside the gap.
          for (int64_t t = 1; t < k; ++t) marks[static_cast<size_t>(previous + t * d / k)] = kind;
        }
      }
    }
    previous = block;
  }
}

float BuildBeatList(std::span<const int32_t> marks, float blockDuration, int32_t lastAudibleBlock,
                    std::vector<PlacedBeat>& entries) {
  entries.clear();
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] == NotMarked) continue;
    PlacedBeat entry;
    entry.kind = static_cast<BeatMark>(marks[i]);  // a mark that places a beat is one of its kinds
    entry.block = static_cast<int32_t>(i);
    entry.time = static_cast<float>(entry.block) * blockDuration;
    entries.push_back(entry);
  }
  if (entries.empty()) return 0.0f;
  for (size_t e = 0; e + 1 < entries.size(); ++e) entries[e].endTime = entries[e + 1].time;
  PlacedBeat& last = entries.back();
  const float tail = static_cast<float>(lastAudibleBlock - last.block) * blockDuration;
  last.endTime = last.time + std::min(3.0f, tail);
  if (entries.size() < 2) return 0.0f;
  // Inserted beats count too: 5 entries from block 0 to 100 at 0.02 s per block give 2.0 / 4 = 0.5
  // s, so 120. Blocks ascend strictly, so the spacing is not 0 for a positive blockDuration.
  const float spacing = static_cast<float>(last.block - entries.front().block) * blockDuration /
                        static_cast<float>(entries.size() - 1);
  return 60.0f / spacing;
}

}  // namespace pulsor::onsets
