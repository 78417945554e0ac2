/*
 * Turns flat per-beat harmony rows and per-frame onset series into one number per beat, then
 * rescales those numbers so that they can be added with weights. The harmony measures read beats
 * through one accessor that clamps the index, so a window running past either end sees the end
 * beat again. Masking goes in two steps, single beats first and then the windows that read them,
 * and the masked z-score leaves rejected beats at 0. No state is kept between calls.
 */
#include "precise/downbeat_features.h"

#include <algorithm>
#include <cmath>

#include "precise/chroma.h"

namespace pulsor::precise {
namespace {

constexpr int32_t kHarmonyWidth = 2 * kPitchClasses;

// The row of beat k (clamped to the list: the padding) of one part of the harmony.
const double* Row(std::span<const double> syncHarmony, int64_t n, int64_t k, HarmonyPart part) {
  // Needs n >= 1, since std::clamp is undefined when its upper bound is below its lower one;
  // callers get here only from loops over k < n. With n = 8, k = -2 reads beat 0 and k = 9 reads
  // beat 7.
  const int64_t c = std::clamp<int64_t>(k, 0, n - 1);
  return syncHarmony.data() + static_cast<size_t>(c) * kHarmonyWidth +
         static_cast<size_t>(part) * static_cast<size_t>(kPitchClasses);
}

int64_t BeatsOf(std::span<const double> syncHarmony) { return static_cast<int64_t>(syncHarmony.size() / kHarmonyWidth); }

}  // namespace

double CosineDistance(const double* a, const double* z) {
  double dot = 0.0, na = 0.0, nz = 0.0;
  for (int32_t p = 0; p < kPitchClasses; ++p) {
    dot += a[p] * z[p];
    na += a[p] * a[p];
    nz += z[p] * z[p];
  }
  // Scaling either row leaves the result alone, so a louder chord counts as the same chord. For an
  // all-zero row the 1e-12 prevents 0 / 0.
  return 1.0 - dot / std::max(std::sqrt(na) * std::sqrt(nz), 1e-12);
}

std::vector<double> HarmonyNovelty(std::span<const double> syncHarmony, HarmonyPart part, int32_t width) {
  const int64_t n = BeatsOf(syncHarmony);
  std::vector<double> out(static_cast<size_t>(n));
  const double w = static_cast<double>(width);
  for (int64_t k = 0; k < n; ++k) {
    double before[kPitchClasses], from[kPitchClasses];
    for (int32_t p = 0; p < kPitchClasses; ++p) {
      double a = 0.0, z = 0.0;
      // Counts down so that the terms are added from beat k - width up to k - 1, because rounding
      // depends on the order. At k = 0 with width 2 both terms are beat 0, while the other side
      // reads beats 0 and 1.
      for (int32_t j = width; j >= 1; --j) a += Row(syncHarmony, n, k - j, part)[p];
      for (int32_t j = 0; j < width; ++j) z += Row(syncHarmony, n, k + j, part)[p];
      before[p] = a / w;
      from[p] = z / w;
    }
    out[static_cast<size_t>(k)] = CosineDistance(before, from);
  }
  return out;
}

std::vector<double> ChromaAccent(std::span<const double> syncHarmony) {
  const int64_t n = BeatsOf(syncHarmony);
  std::vector<double> out(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) {
    double around[kPitchClasses];
    const double* before = Row(syncHarmony, n, k - 1, HarmonyPart::kChroma);
    const double* after = Row(syncHarmony, n, k + 1, HarmonyPart::kChroma);
    for (int32_t p = 0; p < kPitchClasses; ++p) around[p] = (before[p] + after[p]) * 0.5;
    out[static_cast<size_t>(k)] = CosineDistance(Row(syncHarmony, n, k, HarmonyPart::kChroma), around);
  }
  return out;
}

std::vector<double> BarUnity(std::span<const double> syncHarmony, int32_t beats) {
  const int64_t n = BeatsOf(syncHarmony);
  std::vector<double> out(static_cast<size_t>(n));
  const double m = static_cast<double>(beats);
  for (int64_t k = 0; k < n; ++k) {
    double mean[kPitchClasses];
    for (int32_t p = 0; p < kPitchClasses; ++p) {
      double s = 0.0;
      for (int32_t j = 0; j < beats; ++j) s += Row(syncHarmony, n, k + j, HarmonyPart::kChroma)[p];
      mean[p] = s / m;
    }
    double sum = 0.0;
    // A bar split evenly between two chords of equal length with no common notes gives 1 /
    // sqrt(2), about 0.71, for each beat and so for the bar. A silent beat adds 0.
    for (int32_t j = 0; j < beats; ++j) sum += 1.0 - CosineDistance(Row(syncHarmony, n, k + j, HarmonyPart::kChroma), mean);
    out[static_cast<size_t>(k)] = sum / m;
  }
  return out;
}

std::vector<double> OnsetSums(std::span<const int32_t> beatFrames, std::span<const double> series, int32_t radius) {
  std::vector<double> out(beatFrames.size(), 0.0);
  const int64_t last = static_cast<int64_t>(series.size()) - 1;
  for (size_t k = 0; k < beatFrames.size(); ++k) {
    // Widened to 64 bits before the radius is applied, so the bounds cannot overflow. Frame 2 with
    // radius 3 sums frames 0 to 5; an empty series has last = -1 and the loop does not run.
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(beatFrames[k]) - radius);
    const int64_t hi = std::min<int64_t>(last, static_cast<int64_t>(beatFrames[k]) + radius);
    double s = 0.0;
    for (int64_t t = lo; t <= hi; ++t) s += series[static_cast<size_t>(t)];
    out[k] = s;
  }
  return out;
}

std::vector<uint8_t> HeardBeats(std::span<const double> syncHarmony, HarmonyPart part, double share) {
  const int64_t n = BeatsOf(syncHarmony);
  std::vector<double> sums(static_cast<size_t>(n), 0.0);
  for (int64_t k = 0; k < n; ++k) {
    const double* row = Row(syncHarmony, n, k, part);
    for (int32_t p = 0; p < kPitchClasses; ++p) sums[static_cast<size_t>(k)] += row[p];
  }
  std::vector<uint8_t> heard(static_cast<size_t>(n), 1);
  // Must come before the median: (0 - 1) / 2 is 0 in integer division, an index that an empty list
  // does not have.
  if (n == 0) return heard;
  std::vector<double> sorted = sums;
  std::sort(sorted.begin(), sorted.end());
  // Sums 10, 0, 8, 12 with share 0.2 have the lower median 8 and the limit 1.6, so only the second
  // beat is unheard. A median of 0 makes the limit 0, and beats summing to 0 then pass.
  const double limit = share * sorted[static_cast<size_t>((n - 1) / 2)];
  for (int64_t k = 0; k < n; ++k) heard[static_cast<size_t>(k)] = sums[static_cast<size_t>(k)] >= limit ? 1 : 0;
  return heard;
}

std::vector<uint8_t> WindowHeard(std::span<const uint8_t> heard, int32_t before, int32_t after) {
  const int64_t n = static_cast<int64_t>(heard.size());
  std::vector<uint8_t> out(heard.size(), 1);
  for (int64_t k = 0; k < n; ++k) {
    // One unheard beat rejects each window that touches it: with before = 2 and after = 1, silence
    // at beat 5 clears beats 4 to 7.
    for (int64_t j = k - before; j <= k + after; ++j) {
      if (heard[static_cast<size_t>(std::clamp<int64_t>(j, 0, n - 1))] == 0) out[static_cast<size_t>(k)] = 0;
    }
  }
  return out;
}

void ZScoreMasked(std::vector<double>& v, std::span<const uint8_t> mask, double floor) {
  if (std::all_of(mask.begin(), mask.end(), [](uint8_t h) { return h != 0; })) {
    ZScore(v, floor);
    return;
  }
  // Values 2, 9, 4 with mask 1, 0, 1 and no floor: 2 and 4 become -1 and 1, and the 9 becomes 0,
  // the mean of the scaled values. The second pass must test the same mask in the same order, as i
  // walks through kept in step with it.
  std::vector<double> kept;
  for (size_t k = 0; k < v.size(); ++k) {
    if (mask[k] != 0) kept.push_back(v[k]);
  }
  ZScore(kept, floor);
  size_t i = 0;
  for (size_t k = 0; k < v.size(); ++k) v[k] = mask[k] != 0 ? kept[i++] : 0.0;
}

void ZScore(std::vector<double>& v, double floor) {
  if (v.empty()) return;
  double mean = 0.0;
  for (const double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double var = 0.0;
  for (const double x : v) var += (x - mean) * (x - mean);
  const double sd = std::sqrt(var / static_cast<double>(v.size()));
  const double scale = std::max(sd, floor);
  // Tests sd and not scale, so a constant list gives zeros whatever the floor, and a floor of 0
  // cannot lead to a division by zero.
  for (double& x : v) x = sd <= 1e-12 ? 0.0 : (x - mean) / scale;
}

std::vector<double> SpreadWeightedZ(std::span<const double> v, double spread) {
  std::vector<double> z(v.begin(), v.end());
  if (z.empty()) return z;
  double mean = 0.0;
  for (const double x : z) mean += x;
  mean /= static_cast<double>(z.size());
  double var = 0.0;
  for (const double x : z) var += (x - mean) * (x - mean);
  const double sd = std::sqrt(var / static_cast<double>(z.size()));
  // Overwrites z, so the mean and deviation of the raw values have to be taken before it.
  ZScore(z);
  const double limit = spread * std::fabs(mean);
  // With mean 10 and spread 0.2 the limit is 2; a deviation of 1 gives f = 0.5 and scales the
  // z-scores by 0.25. A mean of 0 skips this and the division by limit.
  if (limit > 0.0 && sd < limit) {
    const double f = sd / limit;
    for (double& x : z) x *= f * f;
  }
  return z;
}

double PeriodicMargin(std::span<const double> z, std::span<const int32_t> periods) {
  double best = 0.0;
  for (const int32_t m : periods) {
    double first = 0.0, second = 0.0;
    int32_t phases = 0;
    for (int32_t p = 0; p < m; ++p) {
      double sum = 0.0;
      int64_t count = 0;
      for (size_t k = static_cast<size_t>(p); k < z.size(); k += static_cast<size_t>(m)) {
        sum += z[k];
        ++count;
      }
      // Happens when the period is longer than the list: 2 beats and period 4 leave phases 2 and 3
      // empty.
      if (count == 0) continue;
      const double mean = sum / static_cast<double>(count);
      // The first phase is taken whatever its sign, since means of z-scores can be negative and
      // would lose to the initial 0. An equal mean goes to second instead, so for 1, 0, 1, 0 and
      // period 4 the margin is 0.
      if (phases == 0 || mean > first) {
        if (phases > 0) second = first;
        first = mean;
      } else if (phases == 1 || mean > second) {
        second = mean;
      }
      ++phases;
    }
    if (phases >= 2 && first - second > best) best = first - second;
  }
  return best;
}

}  // namespace pulsor::precise
