/*
 * Averages harmony frames over each beat, scores beats as possible downbeats and finds the
 * best-scoring sequence of meters and bar positions. The search is a Viterbi pass in the log
 * domain: its states are the positions of each meter, evidence counts only at position 0, and
 * transition costs discourage jumps and meter changes. It accepts either one series shared by all
 * meters or a separate series for each. A last helper reduces a list of meters to its most common
 * one.
 */
#include "precise/downbeats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "precise/beat_refine.h"
#include "precise/det_math.h"
#include "precise/downbeat_features.h"

namespace pulsor::precise {
namespace {

constexpr int32_t kHarmonyWidth = 2 * kPitchClasses;

int32_t HarmonyFrameOf(int64_t onsetFrame) {
  // Scales by 882 / 2048 and rounds to nearest for frames of 0 and up: frame 100 gives 89224 /
  // 2048, so 43. The 64-bit argument keeps the product from overflowing.
  return static_cast<int32_t>((onsetFrame * 441 * 2 + 1024) / 2048);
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
      // The last beat has no successor, so it is given the length of the interval before it: beats
      // at 100 and 150 end at 200. A lone beat gets one onset frame.
      next = n >= 2 ? f + (f - beatFrames[k - 1]) : f + 1;
    }
    const int32_t a = HarmonyFrameOf(f);
    // Close beats can land on the same harmony frame, as onset frames 11 and 12 both map to 5;
    // each beat still spans at least one frame.
    const int32_t e = std::max(a + 1, HarmonyFrameOf(next));
    const int32_t hi = std::min(e, frames);
    // A beat starting past the end of the harmony keeps its row of zeros, and the division below
    // never sees a count of 0.
    if (a >= hi) continue;
    double* dst = out.data() + k * kHarmonyWidth;
    for (int32_t c = a; c < hi; ++c) {
      const float* src = harmony.data() + static_cast<size_t>(c) * kHarmonyWidth;
      for (int32_t i = 0; i < kHarmonyWidth; ++i) dst[i] += static_cast<double>(src[i]);
    }
    // Divides by the frames really summed, so a beat cut short by the end of the harmony is not
    // made weaker.
    for (int32_t i = 0; i < kHarmonyWidth; ++i) dst[i] /= static_cast<double>(hi - a);
  }
  return out;
}

std::vector<double> DownbeatScores(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                                   std::span<const double> odf, std::span<const double> odfLow,
                                   const DownbeatParams& params) {
  const size_t n = beatFrames.size();
  std::vector<double> f1 = HarmonyNovelty(syncHarmony, HarmonyPart::kChroma, 2);
  std::vector<double> f2 = HarmonyNovelty(syncHarmony, HarmonyPart::kBass, 1);
  std::vector<double> f3(n), f4(n);
  for (size_t k = 0; k < n; ++k) {
    f3[k] = WindowMax(odfLow, beatFrames[k], params.onsetRadius);
    f4[k] = WindowMax(odf, beatFrames[k], params.onsetRadius);
  }
  // Each feature is scaled on its own before weighting, so the weights compare deviations and not
  // raw units. The two novelties have one value per harmony row, which must match the number of
  // beats.
  ZScore(f1);
  ZScore(f2);
  ZScore(f3);
  ZScore(f4);
  std::vector<double> s(n);
  for (size_t k = 0; k < s.size(); ++k) {
    s[k] = params.chromaWeight * f1[k] + params.bassWeight * f2[k] + params.lowOnsetWeight * f3[k] +
           params.onsetWeight * f4[k];
  }
  return s;
}

MeterPath DecodeMeter(std::span<const double> scores, const DownbeatParams& params) {
  const std::vector<std::span<const double>> same(params.meters.size(), scores);
  return DecodeMeterEmissions(same, params.meters, params.phaseJump, params.meterChange);
}

MeterPath DecodeMeterEmissions(std::span<const std::span<const double>> downbeat, std::span<const int32_t> meters,
                               double phaseJump, double meterChange) {
  MeterPath path;
  if (meters.empty() || downbeat.size() != meters.size()) return path;
  // The first series sets the length; the others must hold at least as many beats.
  const size_t n = downbeat[0].size();
  if (n == 0) return path;
  // States in order; stateEmission[i] is the series state i adds (none off the downbeat).
  std::vector<int32_t> stateMeter, statePos, meterStart;
  std::vector<const double*> stateEmission;
  for (size_t mi = 0; mi < meters.size(); ++mi) {
    meterStart.push_back(static_cast<int32_t>(stateMeter.size()));
    for (int32_t p = 0; p < meters[mi]; ++p) {
      stateMeter.push_back(meters[mi]);
      statePos.push_back(p);
      stateEmission.push_back(p == 0 ? downbeat[mi].data() : nullptr);
    }
  }
  const int32_t s = static_cast<int32_t>(stateMeter.size());
  const double ninf = -std::numeric_limits<double>::infinity();
  // Log transitions trans[from * s + to].
  std::vector<double> trans(static_cast<size_t>(s * s), ninf);
  // phaseJump + meterChange must stay below 1, or this becomes minus infinity. With 1e-6 and 1e-4
  // an ordinary step costs about 0.0001, a meter change 9.2 and a jump inside a bar of 4 about
  // 14.9.
  const double stay = DetLog(1.0 - phaseJump - meterChange);
  const double change = DetLog(meterChange);
  for (size_t mi = 0; mi < meters.size(); ++mi) {
    const int32_t m = meters[mi];
    // Shared among the m - 1 positions that are not the next one, the current position included. A
    // meter of 1 has no such position, and the test avoids dividing by 0.
    const double jump = m > 1 ? DetLog(phaseJump / (m - 1)) : ninf;
    for (int32_t p = 0; p < m; ++p) {
      const int32_t from = meterStart[mi] + p;
      for (int32_t q = 0; q < m; ++q) {
        const int32_t to = meterStart[mi] + q;
        trans[static_cast<size_t>(from * s + to)] = q == (p + 1) % m ? stay : jump;
      }
      if (p == m - 1) {
        for (size_t mj = 0; mj < meters.size(); ++mj) {
          // Another meter can be entered only from the last position of a bar and only at its own
          // first beat; the remaining moves between meters stay at minus infinity.
          if (mj != mi) trans[static_cast<size_t>(from * s + meterStart[mj])] = change;
        }
      }
    }
  }
  auto emission = [&](int32_t state, size_t k) {
    const double* e = stateEmission[static_cast<size_t>(state)];
    return e != nullptr ? e[k] : 0.0;
  };
  std::vector<double> delta(static_cast<size_t>(s)), next(static_cast<size_t>(s));
  std::vector<int32_t> back(n * static_cast<size_t>(s), 0);
  // All states start without a penalty, so a piece may begin in the middle of a bar.
  for (int32_t i = 0; i < s; ++i) delta[static_cast<size_t>(i)] = emission(i, 0);
  for (size_t k = 1; k < n; ++k) {
    for (int32_t to = 0; to < s; ++to) {
      double best = ninf;
      int32_t arg = 0;
      for (int32_t from = 0; from < s; ++from) {
        const double v = delta[static_cast<size_t>(from)] + trans[static_cast<size_t>(from * s + to)];
        // The strict comparison keeps the lowest state on a tie, which favours the meter listed
        // first.
        if (v > best) {
          best = v;
          arg = from;
        }
      }
      next[static_cast<size_t>(to)] = best + emission(to, k);
      back[k * static_cast<size_t>(s) + static_cast<size_t>(to)] = arg;
    }
    std::swap(delta, next);
  }
  int32_t state = 0;
  for (int32_t i = 1; i < s; ++i) {
    if (delta[static_cast<size_t>(i)] > delta[static_cast<size_t>(state)]) state = i;
  }
  path.position.assign(n, 0);
  path.meter.assign(n, 0);
  // Follows the stored predecessors back from the best final state. The state is recorded before
  // stepping back, because back at beat k names the state at k - 1; beat 0 has no predecessor.
  for (size_t k = n; k-- > 0;) {
    path.position[k] = statePos[static_cast<size_t>(state)];
    path.meter[k] = stateMeter[static_cast<size_t>(state)];
    if (k > 0) state = back[k * static_cast<size_t>(s) + static_cast<size_t>(state)];
  }
  return path;
}

int32_t MostFrequentMeter(std::span<const int32_t> meters) {
  std::map<int32_t, int64_t> counts;
  for (const int32_t m : meters) ++counts[m];
  int32_t best = 0;
  int64_t bestCount = 0;
  for (const auto& [m, c] : counts) {  // ascending meter: a tie keeps the smaller
    // For 3, 3, 4, 4 the result is 3. An empty list leaves the initial 0.
    if (c > bestCount) {
      best = m;
      bestCount = c;
    }
  }
  return best;
}

}  // namespace pulsor::precise
