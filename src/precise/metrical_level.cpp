/*
 * Picks which multiple or fraction of a first beat track's tempo is the beat, and returns the
 * beats of that level. Each ratio within the tempo limits is tracked afresh over the same log
 * series, refined and measured, which gives a list of candidates. Three decisions then run over
 * that list in order: triple ratios against the first tempo, the octave around the winner, and a
 * last step up to twice the tempo for an even pulse. The helpers above the decision each reduce a
 * beat list and a frame series to one number.
 */
#include "precise/metrical_level.h"

#include <algorithm>
#include <cmath>

#include "precise/beat_refine.h"
#include "precise/beat_viterbi.h"
#include "precise/det_math.h"

namespace pulsor::precise {

// The log odds of beat against rest, summed over the beats and divided by the length in seconds,
// not by the beat count. A denser track can thus collect more, which Measure evens out with the
// rate. Every beat must be a valid index into both series.
double BeatEvidence(std::span<const int32_t> beats, std::span<const double> beatLog, std::span<const double> restLog,
                    double seconds) {
  double sum = 0.0;
  for (const int32_t b : beats) sum += beatLog[static_cast<size_t>(b)] - restLog[static_cast<size_t>(b)];
  return sum / seconds;
}

double MidpointStrength(std::span<const int32_t> beats, std::span<const double> act, int32_t midRadius) {
  if (beats.size() < 2) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i + 1 < beats.size(); ++i) sum += WindowMax(act, MidpointFrame(beats[i], beats[i + 1]), midRadius);
  return sum / static_cast<double>(beats.size() - 1);
}

// Splits the beats into even and odd ones and divides the smaller mean peak by the larger. Peaks
// of 0.8, 0.4, 0.8, 0.4 give 0.5, the mark of a track at twice the pulse; equal halves give 1.
// Fewer than two beats also give 1, which keeps both counts above zero for the division.
double AlternateLikeness(std::span<const int32_t> beats, std::span<const double> series, int32_t radius) {
  if (beats.size() < 2) return 1.0;
  double sum[2] = {0.0, 0.0};
  int32_t count[2] = {0, 0};
  for (size_t i = 0; i < beats.size(); ++i) {
    sum[i % 2] += WindowMax(series, beats[i], radius);
    ++count[i % 2];
  }
  const double even = sum[0] / count[0], odd = sum[1] / count[1];
  const double larger = std::max(even, odd);
  return larger > 0.0 ? std::min(even, odd) / larger : 1.0;
}

// Deviation over mean of the energy around the beats, so the scale of the series drops out: hits
// of 1 and 3 have mean 2 and deviation 1, giving 0.5. Each hit is the sum of its window, not its
// peak, and the window is clipped at the ends of the series.
double HitSpread(std::span<const int32_t> beats, std::span<const double> series, int32_t radius) {
  if (beats.empty()) return 0.0;
  std::vector<double> peaks;
  peaks.reserve(beats.size());
  double sum = 0.0;
  const int32_t n = static_cast<int32_t>(series.size());
  for (const int32_t b : beats) {
    double hit = 0.0;
    for (int32_t i = std::max(0, b - radius); i <= std::min(n - 1, b + radius); ++i) hit += series[static_cast<size_t>(i)];
    peaks.push_back(hit);
    sum += hit;
  }
  const double mean = sum / static_cast<double>(peaks.size());
  if (mean <= 0.0) return 0.0;
  double squares = 0.0;
  for (const double v : peaks) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(peaks.size())) / mean;
}

namespace {

// Fills in the other measures from m.beats, which must be set first; it runs again whenever those
// beats change.
void Measure(LevelMeasures& m, std::span<const double> act, std::span<const double> odfLow, std::span<const double> beatLog,
             std::span<const double> restLog, double seconds, double rate, double lowMean, const LevelParams& params,
             const BarEvidenceFn& barEvidence) {
  m.gain = BeatEvidence(m.beats, beatLog, restLog, seconds);
  // Gain divided by rate to the power rateExponent: with an exponent of 0.5, a gain of 6 at 4
  // beats per second becomes 3.
  m.normalised = m.gain / DetExp(params.rateExponent * DetLog(rate));
  m.midpoint = MidpointStrength(m.beats, act, params.midRadius);
  m.lowMidpoint = 0.0;
  if (lowMean > 0.0) {
    m.lowMidpoint =
        std::min(MidpointStrength(m.beats, odfLow, params.midRadius) / lowMean, params.lowMidCap) / params.lowMidCap;
  }
  m.bar = barEvidence ? barEvidence(m.beats) : 0.0;
}

}  // namespace

LevelDecision ChooseMetricalLevel(std::span<const int32_t> firstBeats, std::span<const double> act,
                                  std::span<const double> odf, std::span<const double> odfLow,
                                  std::span<const double> beatLog,
                                  std::span<const double> restLog, double framesPerSecond, const LevelParams& params,
                                  const LevelHooks& hooks) {
  LevelDecision decision;
  decision.beats.assign(firstBeats.begin(), firstBeats.end());
  const double median = MedianInterval(firstBeats);
  // Without a usable interval or activation the first beats go back unchanged, with no candidates.
  if (median <= 0.0 || act.empty()) return decision;
  const double firstBpm = 60.0 * framesPerSecond / median;
  const double seconds = static_cast<double>(act.size()) / framesPerSecond;
  static constexpr int32_t kRatios[7][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 3}, {3, 1}, {1, 3}};
  const double logCentre = DetLog(params.centreBpm);
  double lowMean = 0.0;
  for (const double v : odfLow) lowMean += v;
  lowMean = odfLow.empty() ? 0.0 : lowMean / static_cast<double>(odfLow.size());

  for (const auto& ratio : kRatios) {
    const double bpm = firstBpm * ratio[0] / ratio[1];
    // Above maxBpm only a whole multiple, for the even-pulse rule.
    if (bpm < params.minBpm || bpm > std::max(params.maxBpm, params.evenMaxBpm)) continue;
    if (bpm > params.maxBpm && ratio[1] != 1) continue;
    BeatViterbiSpec search;
    // The search may stray from the target tempo by the factor window either way. At 100 frames
    // per second, 120 bpm and a window of 1.25, the intervals run from 40 to 63 frames.
    search.minInterval = static_cast<int32_t>(std::floor(60.0 * framesPerSecond / (bpm * params.window)));
    search.maxInterval = static_cast<int32_t>(std::ceil(60.0 * framesPerSecond / (bpm / params.window)));
    search.lambda = params.lambda;
    const std::vector<int32_t> tracked = TrackBeats(beatLog, restLog, search);
    if (static_cast<int32_t>(tracked.size()) < params.minBeats) continue;
    LevelCandidate c;
    c.num = ratio[0];
    c.den = ratio[1];
    c.evenOnly = bpm > params.maxBpm;
    c.found.beats = RefineBeats(tracked, odf, params.refineRadius);
    // Measured on the refined beats, so it can differ from the nominal bpm that set evenOnly.
    c.bpm = 60.0 * framesPerSecond / MedianInterval(c.found.beats);
    const double rate = c.bpm / 60.0;
    Measure(c.found, act, odfLow, beatLog, restLog, seconds, rate, lowMean, params, hooks.barEvidence);
    // found keeps the search's own beats for the gain and triple comparisons, while the score and
    // the returned beats use checked, which the phase hook may alter in place.
    c.checked = c.found;
    if (hooks.phaseCheck && c.num >= c.den && !c.evenOnly && hooks.phaseCheck(c.checked.beats)) {
      c.moved = true;
      Measure(c.checked, act, odfLow, beatLog, restLog, seconds, rate, lowMean, params, hooks.barEvidence);
    }
    // Distance from centreBpm in log tempo, so half and double the centre cost the same.
    const double z = (DetLog(c.bpm) - logCentre) / params.sigma;
    c.score = c.checked.normalised - params.tempoWeight * 0.5 * (z * z) + params.midWeight * c.checked.midpoint +
              params.lowMidWeight * c.checked.lowMidpoint + params.barWeight * c.checked.bar;
    decision.candidates.push_back(std::move(c));
  }

  auto find = [&](int32_t num, int32_t den) -> int32_t {
    for (size_t i = 0; i < decision.candidates.size(); ++i) {
      if (decision.candidates[i].num == num && decision.candidates[i].den == den) return static_cast<int32_t>(i);
    }
    return -1;
  };
  int32_t choice = find(1, 1);
  if (choice < 0 || decision.candidates[static_cast<size_t>(choice)].evenOnly) return decision;
  // Stage A: duple against triple, on the search's own beats.
  for (const auto& r : {std::pair{3, 2}, std::pair{2, 3}}) {
    const int32_t i = find(r.first, r.second);
    if (i < 0 || decision.candidates[static_cast<size_t>(i)].evenOnly) continue;
    const LevelMeasures& c = decision.candidates[static_cast<size_t>(i)].found;
    const LevelMeasures& current = decision.candidates[static_cast<size_t>(choice)].found;
    // choice may already have moved to 3/2, in which case 2/3 has to beat that and not 1/1.
    if (c.normalised + params.tripleBarWeight * c.bar >
        params.tripleMargin * current.normalised + params.tripleBarWeight * current.bar) {
      choice = i;
    }
  }
  // Stage B: the octave. Family: the choice and the candidates at twice or half its ratio.
  const LevelCandidate& base = decision.candidates[static_cast<size_t>(choice)];
  const double baseRatio = static_cast<double>(base.num) / base.den;
  int32_t best = -1;
  for (size_t i = 0; i < decision.candidates.size(); ++i) {
    const LevelCandidate& c = decision.candidates[i];
    const double q = (static_cast<double>(c.num) / c.den) / baseRatio;
    // From 1/1 the family adds 2/1 and 1/2; from 3/2 it adds 3/1, and from 2/3 it adds 1/3.
    const bool family = static_cast<int32_t>(i) == choice || std::fabs(q - 2.0) < 0.02 || std::fabs(q - 0.5) < 0.005;
    if (!family || c.evenOnly) continue;
    bool outdone = false;
    for (size_t j = 0; j < decision.candidates.size(); ++j) {
      const LevelCandidate& slower = decision.candidates[j];
      const double half = (static_cast<double>(slower.num) / slower.den) / (static_cast<double>(c.num) / c.den);
      // A candidate drops out, whatever its score, when its gain falls short of the required share
      // of the gain at half its ratio.
      if (std::fabs(half - 0.5) < 0.005 && c.found.gain < params.fasterMinGain * slower.found.gain) outdone = true;
    }
    if (outdone) continue;
    if (best < 0 || c.score > decision.candidates[static_cast<size_t>(best)].score) best = static_cast<int32_t>(i);
  }
  if (best < 0) best = choice;
  // An even pulse: the candidate at twice the choice's ratio.
  {
    const LevelCandidate& slow = decision.candidates[static_cast<size_t>(best)];
    for (size_t i = 0; i < decision.candidates.size(); ++i) {
      const LevelCandidate& fast = decision.candidates[i];
      const double q = (static_cast<double>(fast.num) / fast.den) / (static_cast<double>(slow.num) / slow.den);
      if (std::fabs(q - 2.0) >= 0.02 || fast.bpm > params.evenMaxBpm) continue;
      // The slow gain must be positive, since a share of a negative gain would be a bar that weak
      // evidence could pass.
      if (fast.found.gain >= params.evenGainShare * slow.found.gain && slow.found.gain > 0.0 &&
          slow.checked.bar < params.evenMaxBar &&
          AlternateLikeness(fast.found.beats, odf, params.midRadius) >= params.evenLikeness &&
          AlternateLikeness(fast.found.beats, odfLow, params.midRadius) >= params.evenLikeness &&
          HitSpread(fast.found.beats, odf, params.midRadius) <= params.evenSpread) {
        best = static_cast<int32_t>(i);
      }
      // Only the first candidate at twice the ratio and within evenMaxBpm is tried, whether or not
      // it passes.
      break;
    }
  }
  decision.chosen = best;
  decision.beats = decision.candidates[static_cast<size_t>(best)].checked.beats;
  return decision;
}

}  // namespace pulsor::precise
