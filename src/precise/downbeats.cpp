/*
 * Finds which beats open a bar and how many beats each bar has. Harmony frames are averaged over
 * each beat, those means and the onset curves become one score per beat, and a Viterbi search over
 * (meter, position) picks the path whose position-0 beats collect the most score for the least
 * transition cost. The per-beat arrays share one index: harmony row k, score k and path entry k
 * all belong to beatFrames[k], so a changed beat list means computing all of them again. No state
 * is kept between calls.
 */
#include "precise/downbeats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "precise/beat_refine.h"
#include "precise/det_math.h"

namespace pulsor::precise {
namespace {

// Values in one row, chroma first and bass kPitchClasses further on; row() in DownbeatScores
// depends on this order.
constexpr int32_t kHarmonyWidth = 2 * kPitchClasses;

// Rounds in integers by doubling both sides, which makes the added half a whole 1024: onset frame
// 50 gives (44100 + 1024) / 2048 = 22, the nearest to 21.53.
int32_t HarmonyFrameOf(int64_t onsetFrame) {
  return static_cast<int32_t>((onsetFrame * 441 * 2 + 1024) / 2048);
}

// 1 - cos(a, z) over 12 values starting at a and z.
double CosineDistance(const double* a, const double* z) {
  double dot = 0.0, na = 0.0, nz = 0.0;
  for (int32_t p = 0; p < kPitchClasses; ++p) {
    dot += a[p] * z[p];
    na += a[p] * a[p];
    nz += z[p] * z[p];
  }
  // The floor keeps the division defined: an all-zero vector, as a silent beat has, gets distance
  // 1 instead of NaN.
  return 1.0 - dot / std::max(std::sqrt(na) * std::sqrt(nz), 1e-12);
}

void ZScore(std::vector<double>& v) {
  if (v.empty()) return;
  double mean = 0.0;
  for (const double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double var = 0.0;
  for (const double x : v) var += (x - mean) * (x - mean);
  const double sd = std::sqrt(var / static_cast<double>(v.size()));
  // A feature that hardly varies, or a list of one beat, becomes all zeros, so that rounding noise
  // is not blown up to unit deviation.
  for (double& x : v) x = sd <= 1e-12 ? 0.0 : (x - mean) / sd;
}

}  // namespace

std::vector<double> BeatSynchronousHarmony(std::span<const int32_t> beatFrames, std::span<const float> harmony) {
  const size_t n = beatFrames.size();
  const int32_t frames = static_cast<int32_t>(harmony.size() / kHarmonyWidth);
  std::vector<double> out(n * kHarmonyWidth, 0.0);
  for (size_t k = 0; k < n; ++k) {
    const int64_t f = beatFrames[k];
    int64_t next = 0;
    if (k + 1 < n) {
      next = beatFrames[k + 1];
    } else {
      // No beat follows the last one, so it borrows the interval before it: beats 100 and 150 make
      // it end at 200. A lone beat has no interval to borrow.
      next = n >= 2 ? f + (f - beatFrames[k - 1]) : f + 1;
    }
    const int32_t a = HarmonyFrameOf(f);
    // Harmony frames are coarser than onset frames, so two close beats can round to the same one;
    // each beat still claims at least one frame.
    const int32_t e = std::max(a + 1, HarmonyFrameOf(next));
    const int32_t hi = std::min(e, frames);
    // The row keeps its zeros, and the division by hi - a below never sees 0.
    if (a >= hi) continue;
    double* dst = out.data() + k * kHarmonyWidth;
    for (int32_t c = a; c < hi; ++c) {
      const float* src = harmony.data() + static_cast<size_t>(c) * kHarmonyWidth;
      for (int32_t i = 0; i < kHarmonyWidth; ++i) dst[i] += static_cast<double>(src[i]);
    }
    for (int32_t i = 0; i < kHarmonyWidth; ++i) dst[i] /= static_cast<double>(hi - a);
  }
  return out;
}

std::vector<double> DownbeatScores(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                                   std::span<const double> odf, std::span<const double> odfLow,
                                   const DownbeatParams& params) {
  const int64_t n = static_cast<int64_t>(beatFrames.size());
  std::vector<double> f1(static_cast<size_t>(n)), f2(static_cast<size_t>(n)), f3(static_cast<size_t>(n)),
      f4(static_cast<size_t>(n)), f5(static_cast<size_t>(n), 0.0);
  auto row = [&](int64_t k, int32_t part) -> const double* {
    const int64_t c = std::clamp<int64_t>(k, 0, n - 1);  // padding by repeating the ends
    return syncHarmony.data() + static_cast<size_t>(c) * kHarmonyWidth + static_cast<size_t>(part) * kPitchClasses;
  };
  for (int64_t k = 0; k < n; ++k) {
    double a[kPitchClasses], z[kPitchClasses];
    for (int32_t p = 0; p < kPitchClasses; ++p) {
      // The novelty features lean on the clamping in row(): at k = 0 both of these rows are row 0,
      // so beat 0 is compared with the mean of beats 0 and 1.
      a[p] = (row(k - 2, 0)[p] + row(k - 1, 0)[p]) * 0.5;
      z[p] = (row(k, 0)[p] + row(k + 1, 0)[p]) * 0.5;
    }
    f1[static_cast<size_t>(k)] = CosineDistance(a, z);
    f2[static_cast<size_t>(k)] = CosineDistance(row(k - 1, 1), row(k, 1));
    // When skipped, f5 stays all zero, and ZScore leaves it so.
    if (params.accentWeight != 0.0) {
      double around[kPitchClasses];
      for (int32_t p = 0; p < kPitchClasses; ++p) around[p] = (row(k - 1, 0)[p] + row(k + 1, 0)[p]) * 0.5;
      f5[static_cast<size_t>(k)] = CosineDistance(row(k, 0), around);
    }
    const int32_t r = beatFrames[static_cast<size_t>(k)];
    f3[static_cast<size_t>(k)] = WindowMax(odfLow, r, params.onsetRadius);
    f4[static_cast<size_t>(k)] = WindowMax(odf, r, params.onsetRadius);
  }
  ZScore(f1);
  ZScore(f2);
  ZScore(f3);
  ZScore(f4);
  ZScore(f5);
  std::vector<int32_t> cycles;
  for (const int32_t m : params.meters) {
    if (m <= params.contrastLongestCycle) cycles.push_back(m);
  }
  auto weight = [&](double w, const std::vector<double>& f) {
    // With power 2, a weight of 0.5 and a contrast of 1.5 give 0.5 * 2.25 = 1.125. A contrast of 0
    // drops the feature before DetLog is reached. If no meter is within contrastLongestCycle,
    // cycles is empty and every weight becomes 0.
    if (params.contrastPower == 0.0 || w == 0.0) return w;
    const double c = PeriodicContrast(f, cycles);
    return c > 0.0 ? w * DetExp(params.contrastPower * DetLog(c)) : 0.0;
  };
  const double w1 = weight(params.chromaWeight, f1), w2 = weight(params.bassWeight, f2),
               w3 = weight(params.lowOnsetWeight, f3), w4 = weight(params.onsetWeight, f4),
               w5 = weight(params.accentWeight, f5);
  std::vector<double> s(static_cast<size_t>(n));
  for (size_t k = 0; k < s.size(); ++k) {
    s[k] = w1 * f1[k] + w2 * f2[k] + w3 * f3[k] + w4 * f4[k];
    if (w5 != 0.0) s[k] += w5 * f5[k];
  }
  return s;
}

MeterPath DecodeMeter(std::span<const double> scores, const DownbeatParams& params) {
  MeterPath path;
  const size_t n = scores.size();
  if (n == 0 || params.meters.empty()) return path;
  // States in order.
  std::vector<int32_t> stateMeter, statePos, meterStart;
  // Flattens (meter, position) into one index: meters 3, 4, 5, 6 make 18 states, with position 0
  // of each at 0, 3, 7 and 12.
  for (const int32_t m : params.meters) {
    meterStart.push_back(static_cast<int32_t>(stateMeter.size()));
    for (int32_t p = 0; p < m; ++p) {
      stateMeter.push_back(m);
      statePos.push_back(p);
    }
  }
  const int32_t s = static_cast<int32_t>(stateMeter.size());
  const double ninf = -std::numeric_limits<double>::infinity();
  // Log transitions trans[from * s + to].
  std::vector<double> trans(static_cast<size_t>(s * s), ninf);
  // phaseJump + meterChange must stay below 1, or the ordinary step to the next beat becomes
  // impossible (-infinity).
  const double stay = DetLog(1.0 - params.phaseJump - params.meterChange);
  const double change = DetLog(params.meterChange);
  for (size_t mi = 0; mi < params.meters.size(); ++mi) {
    const int32_t m = params.meters[mi];
    // Shared among the m - 1 other positions: for m = 4 and 0.001 this is ln(0.000333), about
    // -8.0. A meter of 1 has no other position, and the test avoids dividing by 0.
    const double jump = m > 1 ? DetLog(params.phaseJump / (m - 1)) : ninf;
    for (int32_t p = 0; p < m; ++p) {
      const int32_t from = meterStart[mi] + p;
      for (int32_t q = 0; q < m; ++q) {
        const int32_t to = meterStart[mi] + q;
        // Staying on the same position also counts as a jump when m > 1.
        trans[static_cast<size_t>(from * s + to)] = q == (p + 1) % m ? stay : jump;
      }
      // A new meter can only begin after a complete bar, and only at its downbeat.
      if (p == m - 1) {
        for (size_t mj = 0; mj < params.meters.size(); ++mj) {
          if (mj != mi) trans[static_cast<size_t>(from * s + meterStart[mj])] = change;
        }
      }
    }
  }
  std::vector<double> delta(static_cast<size_t>(s)), next(static_cast<size_t>(s));
  std::vector<int32_t> back(n * static_cast<size_t>(s), 0);
  for (int32_t i = 0; i < s; ++i) delta[static_cast<size_t>(i)] = statePos[static_cast<size_t>(i)] == 0 ? scores[0] : 0.0;
  for (size_t k = 1; k < n; ++k) {
    for (int32_t to = 0; to < s; ++to) {
      double best = ninf;
      int32_t arg = 0;
      for (int32_t from = 0; from < s; ++from) {
        const double v = delta[static_cast<size_t>(from)] + trans[static_cast<size_t>(from * s + to)];
        // The strict comparison, with from ascending, is what makes the lowest state win a tie; >=
        // would reverse it.
        if (v > best) {
          best = v;
          arg = from;
        }
      }
      // Only downbeat states collect the score, so a negative score pushes the path to put another
      // position on that beat.
      next[static_cast<size_t>(to)] = best + (statePos[static_cast<size_t>(to)] == 0 ? scores[k] : 0.0);
      back[k * static_cast<size_t>(s) + static_cast<size_t>(to)] = arg;
    }
    std::swap(delta, next);
  }
  // Equal scores throughout leave all states tied, and state 0 wins: the first entry of
  // params.meters, at position 0. The order of that list therefore matters.
  int32_t state = 0;
  for (int32_t i = 1; i < s; ++i) {
    if (delta[static_cast<size_t>(i)] > delta[static_cast<size_t>(state)]) state = i;
  }
  path.position.assign(n, 0);
  path.meter.assign(n, 0);
  // The best final state fixes the last beat, and back leads from there to the first. Row 0 of
  // back is never read, as beat 0 has no predecessor.
  for (size_t k = n; k-- > 0;) {
    path.position[k] = statePos[static_cast<size_t>(state)];
    path.meter[k] = stateMeter[static_cast<size_t>(state)];
    if (k > 0) state = back[k * static_cast<size_t>(s) + static_cast<size_t>(state)];
  }
  return path;
}

double PeriodicContrast(std::span<const double> z, std::span<const int32_t> periods) {
  double best = 0.0;
  for (const int32_t m : periods) {
    for (int32_t p = 0; p < m; ++p) {
      double sum = 0.0;
      int64_t count = 0;
      for (size_t k = static_cast<size_t>(p); k < z.size(); k += static_cast<size_t>(m)) {
        sum += z[k];
        ++count;
      }
      // Positions past the end of z have no beats and are skipped. In a short list a position may
      // hold a single beat, whose own value is then the mean, so contrasts run high there. The
      // values 1.41, -0.71, -0.71 repeated give 1.41 at period 3.
      if (count > 0 && sum / static_cast<double>(count) > best) best = sum / static_cast<double>(count);
    }
  }
  return best;
}

// Counts over the whole path, whatever the order of the beats: 4, 3, 3, 4 gives 3.
int32_t MostFrequentMeter(std::span<const int32_t> meters) {
  std::map<int32_t, int64_t> counts;
  for (const int32_t m : meters) ++counts[m];
  int32_t best = 0;
  int64_t bestCount = 0;
  for (const auto& [m, c] : counts) {  // ascending meter: a tie keeps the smaller
    if (c > bestCount) {
      best = m;
      bestCount = c;
    }
  }
  return best;
}

}  // namespace pulsor::precise
