/*
 * Decides whether a beat list moves forward by a fixed share of each interval. CheckPhase measures
 * the given beats once, builds each candidate from them with ShiftedBeats, and tests its search
 * evidence before its bar evidence. The list is overwritten only after the loop, so moves never
 * add up and a false return leaves it unchanged.
 */
#include "precise/phase_check.h"

#include <algorithm>

#include "precise/beat_refine.h"
#include "precise/metrical_level.h"

namespace pulsor::precise {
namespace {

// Round half to even of a + (b - a) / share = ((share - 1) a + b) / share, for frames
// 0 <= a <= b and share >= 2 (for 2, MidpointFrame).
int32_t Between(int32_t a, int32_t b, int32_t share) {
  const int64_t n = static_cast<int64_t>(share - 1) * a + b;
  int64_t q = n / share;
  const int64_t twice = 2 * (n - q * share);
  // Comparing twice the remainder with share keeps the rounding in integers: 10 and 15 with share
  // 2 give n = 25, q = 12, a tie that stays at the even 12.
  if (twice > share || (twice == share && (q & 1) != 0)) ++q;
  return static_cast<int32_t>(q);
}

// Mean of the window maxima of series at the beats; 0 for no beat.
double MeanPeak(std::span<const int32_t> beats, std::span<const double> series, int32_t radius) {
  if (beats.empty()) return 0.0;
  double sum = 0.0;
  for (const int32_t b : beats) sum += WindowMax(series, b, radius);
  return sum / static_cast<double>(beats.size());
}

// The share of moved in moved + on; 0.5 when both are 0.
double Share(double moved, double on) {
  const double total = moved + on;
  return total > 0.0 ? moved / total : 0.5;
}

}  // namespace

std::vector<int32_t> ShiftedBeats(std::span<const int32_t> beats, int32_t share, std::span<const double> odf,
                                  int32_t refineRadius) {
  std::vector<int32_t> moved;
  // The last beat has no following interval, so the result is one beat shorter.
  for (size_t i = 0; i + 1 < beats.size(); ++i) moved.push_back(Between(beats[i], beats[i + 1], share));
  return RefineBeats(moved, odf, refineRadius);
}

bool CheckPhase(std::vector<int32_t>& beats, std::span<const double> odf, std::span<const double> odfLow,
                std::span<const double> beatLog, std::span<const double> restLog, double seconds,
                const std::function<double(std::span<const int32_t>)>& barEvidence, const PhaseCheckParams& params) {
  if (params.margin <= 0.0 || static_cast<int32_t>(beats.size()) < params.minBeats || !barEvidence) return false;
  const double onGain = BeatEvidence(beats, beatLog, restLog, seconds);
  const double onBars = barEvidence(beats);
  const double onLow = MeanPeak(beats, odfLow, params.refineRadius);
  std::vector<int32_t> best;
  double bestBars = 0.0;
  for (const int32_t share : params.shares) {
    std::vector<int32_t> moved = ShiftedBeats(beats, share, odf, params.refineRadius);
    const double lowShare = Share(MeanPeak(moved, odfLow, params.refineRadius), onLow);
    const bool lowHeld = lowShare >= params.lowDominance;
    // Both sides are divided by the same seconds, so this compares plain sums. A rejected move
    // skips the barEvidence call.
    if (BeatEvidence(moved, beatLog, restLog, seconds) < (lowHeld ? params.lowMinGain : params.minGain) * onGain) continue;
    const double bars = barEvidence(moved);
    // With margin 0.5, lowMargin 2 and a lowShare of 0.3, the extra is 0.4, so beats with bar
    // evidence 1.0 need more than 1.9.
    const double lowNeed = share == 2 ? params.lowMargin * std::max(0.0, 0.5 - lowShare) : 0.0;
    const double needed = onBars + params.margin + lowNeed;
    // The empty test admits the first qualifying move even when its bar evidence is not above the
    // initial 0; the strict comparison then keeps the earlier move on ties.
    if (bars > needed && (best.empty() || bars > bestBars)) {
      bestBars = bars;
      best = std::move(moved);
    }
  }
  if (best.empty()) return false;
  beats = std::move(best);
  return true;
}

}  // namespace pulsor::precise
