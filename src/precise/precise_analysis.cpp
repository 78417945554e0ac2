/*
 * Turns one set of frame features into beats, bars and a tempo in a single pass that keeps no
 * state between calls. One activation and its pair of log series are computed first and shared by
 * the searches and checks up to the slip repair. A single beat list passes through those stages,
 * each replacing or adjusting what the one before left, so their order matters. Only then are
 * beats far from loud frames dropped, and times, bars and tempo are read from the list that
 * remains.
 */
#include "precise/precise_analysis.h"

#include <algorithm>
#include <cmath>

#include "precise/bar_evidence.h"
#include "precise/beat_presence.h"
#include "precise/beat_refine.h"
#include "precise/beat_viterbi.h"
#include "precise/phase_check.h"
#include "precise/phase_slips.h"
#include "precise/tempo_fit.h"

namespace pulsor::precise {
namespace {

// Clamps the window to the series, so frame 20 with radius 50 scans frames 0 to 70. An empty
// series gives hi = -1 and the answer false.
bool NearLoudFrame(const std::vector<uint8_t>& loud, int32_t frame, int32_t radius) {
  const int32_t lo = std::max(0, frame - radius);
  const int32_t hi = std::min(static_cast<int32_t>(loud.size()) - 1, frame + radius);
  for (int32_t i = lo; i <= hi; ++i) {
    if (loud[static_cast<size_t>(i)] != 0) return true;
  }
  return false;
}

}  // namespace

PreciseResult AnalyzePrecise(const FrameFeatures& features, const PreciseParams& params) {
  PreciseResult result;
  result.seconds = features.Seconds();
  const int64_t loudFrames = std::count(features.loud.begin(), features.loud.end(), uint8_t{1});
  // The result returned here already carries its seconds; its beats stay empty and its tempo 0.
  if (result.seconds < params.minSeconds || loudFrames < params.minLoudFrames || features.odf.empty()) {
    return result;
  }
  const size_t frames = features.odf.size();
  std::vector<double> tracked;
  if (params.trackingFunction == 1) tracked = features.odfBalanced;
  if (params.trackingFunction == 2) {
    tracked.resize(frames);
    for (size_t t = 0; t < frames; ++t) tracked[t] = features.odf[t] + 0.5 * features.odfBalanced[t];
  }
  // Choice 0 binds straight to the features without a copy; otherwise the reference is to tracked,
  // which must live as long as odf is read.
  const std::vector<double>& odf = params.trackingFunction == 0 ? features.odf : tracked;

  std::vector<double> act(frames), beatLog(frames), restLog(frames);
  ComputeActivation(odf, params.activation, act);
  ObservationLogs(act, params.restStates, beatLog, restLog);

  BeatViterbiSpec search;
  // Intervals are in frames, so the fastest tempo gives the shortest one. Rounding outwards keeps
  // both limits inside the range: at 100 frames a second, 215 BPM gives 27.9, hence 27, and 55 BPM
  // gives 109.1, hence 110.
  search.minInterval = static_cast<int32_t>(std::floor(60.0 * kOnsetFrameRate / params.maxBpm));
  search.maxInterval = static_cast<int32_t>(std::ceil(60.0 * kOnsetFrameRate / params.minBpm));
  search.lambda = params.lambda;
  search.framePrior = TempoPriorPerFrame(search.minInterval, search.maxInterval, kOnsetFrameRate, params.priorBpm,
                                       params.priorSigma, params.priorWeight);
  std::vector<int32_t> beats = RefineBeats(TrackBeats(beatLog, restLog, search), odf, params.refineRadius);
  // Presence is judged on features.odf whichever function the search tracked.
  if (!HasBeat(beats, features.odf, params.presence)) return result;
  const double seconds = static_cast<double>(frames) / kOnsetFrameRate;
  PhaseCheckParams phase;
  phase.margin = params.phaseMargin;
  phase.minGain = params.phaseMinGain;
  phase.lowDominance = params.phaseLowDominance;
  phase.lowMinGain = params.phaseLowMinGain;
  phase.lowMargin = params.phaseLowMargin;
  phase.refineRadius = params.refineRadius;
  // Bar evidence with every meter: the phase check's.
  const BarEvidenceFn allBars = [&](std::span<const int32_t> list) { return BarEvidence(list, features, params.downbeat); };
  if (params.levelStage) {
    // A copy, so that only the level stage is held to levelBarMeters; allBars keeps reading
    // params.downbeat.
    DownbeatParams barParams = params.downbeat;
    barParams.meters = params.levelBarMeters;
    LevelHooks hooks;
    hooks.barEvidence = [&](std::span<const int32_t> list) { return BarEvidence(list, features, barParams); };
    if (params.levelPhaseCheck) {
      hooks.phaseCheck = [&](std::vector<int32_t>& list) { return CheckPhase(list, odf, features.odfLow, beatLog, restLog, seconds, allBars, phase); };
    }
    const LevelDecision decision =
        ChooseMetricalLevel(beats, act, odf, features.odfLow, beatLog, restLog, kOnsetFrameRate, params.level, hooks);
    beats = decision.beats;
    if (decision.chosen >= 0 && params.followWindow > params.level.window) {
      // The chosen level again in a wider window, so that the beats follow a piece that
      // speeds up or slows down further than the candidates' window; at the chosen level's
      // phase (the checked list's first beat decides which of the search's phases to keep).
      const LevelCandidate& chosen = decision.candidates[static_cast<size_t>(decision.chosen)];
      BeatViterbiSpec follow;
      // With a chosen level of 110 BPM and the default factors, the limits are 137.5 and 68.75
      // BPM, so the intervals run from 43 to 88 frames.
      follow.minInterval = static_cast<int32_t>(std::floor(60.0 * kOnsetFrameRate / (chosen.bpm * params.followWindow)));
      follow.maxInterval = static_cast<int32_t>(std::ceil(60.0 * kOnsetFrameRate / (chosen.bpm / params.followSlowWindow)));
      follow.lambda = params.level.lambda;
      if (params.followPriorWeight > 0.0) {
        follow.framePrior = TempoPriorPerFrame(follow.minInterval, follow.maxInterval, kOnsetFrameRate, chosen.bpm,
                                               params.followPriorSigma, params.followPriorWeight);
      }
      // Outside these limits the second pass is skipped and the chosen level's beats stand.
      if (follow.maxInterval - follow.minInterval < 256 && follow.minInterval >= 1) {
        std::vector<int32_t> followed = RefineBeats(TrackBeats(beatLog, restLog, follow), odf, params.refineRadius);
        // The new search knows nothing of the move the chosen candidate made, so the check is
        // repeated on its beats before they are compared with the chosen list.
        if (chosen.moved) CheckPhase(followed, odf, features.odfLow, beatLog, restLog, seconds, allBars, phase);
        if (static_cast<int32_t>(followed.size()) >= params.level.minBeats &&
            BeatAgreement(decision.beats, followed, params.followRadius) >= params.followMinAgreement) {
          beats = std::move(followed);
        }
      }
    }
  }
  // The chosen list once more, with the bars of every meter and every move.
  PhaseCheckParams last = phase;
  // Replaces whatever shares the struct starts with; entries below 2 are left out, so {2, 0, 0}
  // tries half a beat alone.
  last.shares.clear();
  for (const int32_t share : params.phaseShares) {
    if (share >= 2) last.shares.push_back(share);
  }
  CheckPhase(beats, odf, features.odfLow, beatLog, restLog, seconds, allBars, last);
  if (params.undoPhaseSlips) {
    PhaseSlipParams slips = params.phaseSlips;
    // The general radius overrides the one in params.phaseSlips, so moved beats are refined as far
    // as those of the searches.
    slips.refineRadius = params.refineRadius;
    beats = UndoPhaseSlips(beats, odf, beatLog, restLog, slips);
  }

  std::vector<int32_t> kept;
  for (const int32_t b : beats) {
    if (NearLoudFrame(features.loud, b, params.loudRadius)) kept.push_back(b);
  }
  // peaks, kept and result.beats share one index from here on, so a beat dropped later would have
  // to leave all three.
  const std::vector<double> peaks = PeakPositions(kept, odf);
  for (size_t i = 0; i < kept.size(); ++i) {
    const int32_t b = kept[i];
    PreciseBeat beat;
    beat.frame = b;
    beat.time = peaks[i] / kOnsetFrameRate;
    beat.detected = act[static_cast<size_t>(b)] >= params.detectedActivation;
    result.beats.push_back(beat);
  }
  // Too few beats for a bar search: they are numbered straight through (three beats get 1, 2, 3),
  // while hasBars, meter and tempo keep their defaults.
  if (static_cast<int32_t>(kept.size()) < params.minBeatsForBars) {
    for (size_t i = 0; i < result.beats.size(); ++i) result.beats[i].position = static_cast<int32_t>(i) + 1;
    return result;
  }

  const std::vector<double> sync = BeatSynchronousHarmony(kept, features.harmony);
  const MeterPath path = DecodeBars(kept, sync, features.odf, features.odfLow, params.bars);
  for (size_t i = 0; i < result.beats.size(); ++i) {
    // The path counts positions from 0, the result from 1 for the downbeat.
    result.beats[i].position = path.position[i] + 1;
    result.beats[i].meter = path.meter[i];
  }
  result.hasBars = true;
  result.meter = MostFrequentMeter(path.meter);
  // The fit uses the peak positions between frames rather than whole frames, and its period is in
  // frames: 50 frames a beat gives 60 * 100 / 50 = 120 BPM.
  result.tempo = 60.0 * kOnsetFrameRate / FitBeatPeriod(peaks, params.tempoFit);
  return result;
}

}  // namespace pulsor::precise
