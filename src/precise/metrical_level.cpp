#include "precise/metrical_level.h"

#include <algorithm>
#include <cmath>

#include "precise/beat_refine.h"
#include "precise/beat_viterbi.h"
#include "precise/det_math.h"

namespace pulsor::precise {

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

LevelDecision ChooseMetricalLevel(std::span<const int32_t> firstBeats, std::span<const double> act,
                                  std::span<const double> odf, std::span<const double> odfLow,
                                  std::span<const double> beatLog,
                                  std::span<const double> restLog, double framesPerSecond, const LevelParams& params) {
  LevelDecision decision;
  decision.beats.assign(firstBeats.begin(), firstBeats.end());
  const double median = MedianInterval(firstBeats);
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
    if (bpm < params.minBpm || bpm > params.maxBpm) continue;
    BeatViterbiSpec spec;
    spec.minInterval = static_cast<int32_t>(std::floor(60.0 * framesPerSecond / (bpm * params.window)));
    spec.maxInterval = static_cast<int32_t>(std::ceil(60.0 * framesPerSecond / (bpm / params.window)));
    spec.lambda = params.lambda;
    const std::vector<int32_t> tracked = TrackBeats(beatLog, restLog, spec);
    if (static_cast<int32_t>(tracked.size()) < params.minBeats) continue;
    LevelCandidate c;
    c.num = ratio[0];
    c.den = ratio[1];
    c.beats = RefineBeats(tracked, odf, params.refineRadius);
    c.bpm = 60.0 * framesPerSecond / MedianInterval(c.beats);
    c.gain = BeatEvidence(c.beats, beatLog, restLog, seconds);
    const double rate = c.bpm / 60.0;
    c.normalised = c.gain / DetExp(params.rateExponent * DetLog(rate));
    c.midpoint = MidpointStrength(c.beats, act, params.midRadius);
    if (lowMean > 0.0) {
      c.lowMidpoint = std::min(MidpointStrength(c.beats, odfLow, params.midRadius) / lowMean, params.lowMidCap) /
                      params.lowMidCap;
    }
    const double z = (DetLog(c.bpm) - logCentre) / params.sigma;
    c.score = c.normalised - params.tempoWeight * 0.5 * (z * z) + params.midWeight * c.midpoint +
              params.lowMidWeight * c.lowMidpoint;
    decision.candidates.push_back(std::move(c));
  }

  auto find = [&](int32_t num, int32_t den) -> int32_t {
    for (size_t i = 0; i < decision.candidates.size(); ++i) {
      if (decision.candidates[i].num == num && decision.candidates[i].den == den) return static_cast<int32_t>(i);
    }
    return -1;
  };
  int32_t choice = find(1, 1);
  if (choice < 0) return decision;
  // Stage A: duple against triple.
  for (const auto& r : {std::pair{3, 2}, std::pair{2, 3}}) {
    const int32_t i = find(r.first, r.second);
    if (i >= 0 && decision.candidates[static_cast<size_t>(i)].normalised >
                      params.tripleMargin * decision.candidates[static_cast<size_t>(choice)].normalised) {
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
    const bool family = static_cast<int32_t>(i) == choice || std::fabs(q - 2.0) < 0.02 || std::fabs(q - 0.5) < 0.005;
    if (!family) continue;
    bool outdone = false;
    for (size_t j = 0; j < decision.candidates.size(); ++j) {
      const LevelCandidate& slower = decision.candidates[j];
      const double half = (static_cast<double>(slower.num) / slower.den) / (static_cast<double>(c.num) / c.den);
      if (std::fabs(half - 0.5) < 0.005 && c.gain < params.fasterMinGain * slower.gain) outdone = true;
    }
    if (outdone) continue;
    if (best < 0 || c.score > decision.candidates[static_cast<size_t>(best)].score) best = static_cast<int32_t>(i);
  }
  decision.chosen = best;
  decision.beats = decision.candidates[static_cast<size_t>(best)].beats;
  return decision;
}

}  // namespace pulsor::precise
