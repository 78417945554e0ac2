// The precise method from frame features to beats, downbeats, meter and tempo.
//
//   1. activation: the onset function over its local mean (activation.h);
//   2. beats: the (interval, phase) search with a tempo prior charged per second, each beat
//      moved to the onset peak next to it (beat_viterbi.h, beat_refine.h);
//   3. the metrical level: the search again around simple ratios of that tempo, the lists
//      compared by their evidence (metrical_level.h);
//   4. phase: the beats or their midpoints, whichever carries the clearer bars (chord and
//      bass changes, low onsets on the downbeats): the search finds the pulse, but its
//      evidence is alike on the beat and half a beat away;
//   5. the chosen level tracked again in a wider window, so that the beats follow a piece
//      that speeds up or slows down, and stretches that slipped half a beat at a steady
//      tempo put back on the phase of most beats (phase_slips.h);
//   6. no beat at all where the onset function has no contrast at the beats (beat_presence.h),
//      and beats far from any loud frame dropped;
//   7. bars: downbeat evidence from harmony, bass and onsets, a (meter, position) search
//      (downbeat_model.h, downbeats.h);
//   8. tempo: a line fitted to the beats' peak positions over the steady stretch, as played
//      (never folded; tempo_fit.h).
//
// Numbers: every value is a double (the per-frame features as the front end stored them:
// double onset functions, float harmony frames read as double); every arg-max keeps the lowest
// index on ties; nothing depends on threads or on the order blocks were pushed in.
#ifndef PULSOR_PRECISE_PRECISE_ANALYSIS_H
#define PULSOR_PRECISE_PRECISE_ANALYSIS_H

#include <array>
#include <cstdint>
#include <vector>

#include "precise/activation.h"
#include "precise/beat_presence.h"
#include "precise/downbeat_model.h"
#include "precise/downbeats.h"
#include "precise/frame_features.h"
#include "precise/metrical_level.h"
#include "precise/phase_check.h"
#include "precise/phase_slips.h"
#include "precise/tempo_fit.h"

namespace pulsor::precise {

struct PreciseParams {
  ActivationParams activation;
  // The onset function the beat search reads: 0 the sum over bands, 1 the octave-balanced
  // sum, 2 their mean (each scaled by its own local mean first, through the activation).
  int32_t trackingFunction = 0;
  double minBpm = 55.0, maxBpm = 215.0;  // the first search's tempo range
  double lambda = 300.0;
  double priorBpm = 110.0, priorSigma = 0.5, priorWeight = 3.0;
  double restStates = 3.0;
  int32_t refineRadius = 2;
  bool levelStage = true;
  LevelParams level;
  // The chosen level is tracked once more within these factors of its tempo, to follow tempo
  // changes wider than the level candidates' window; followWindow at most level.window: off.
  // followWindow towards faster tempi, followSlowWindow towards slower ones (pieces slow down
  // further than they speed up: a ritardando at the end takes a third off the tempo), with a
  // tempo prior around the chosen level's (as the first search's, per second; weight 0: none),
  // so that the beats leave that tempo only where the music does.
  double followWindow = 1.25;
  double followSlowWindow = 1.6;
  double followPriorSigma = 0.15, followPriorWeight = 3.0;
  // The followed beats replace the chosen level's only when at least this share of its beats
  // has a followed beat within followRadius frames: the pass may follow a tempo change, not
  // settle on another phase or level for the whole piece.
  double followMinAgreement = 0.3;
  int32_t followRadius = 3;
  // The meters the level stage's bar evidence decodes: a doubled 3/4 must not pass as 6.
  std::vector<int32_t> levelBarMeters = {3, 4};
  bool levelPhaseCheck = true;  // the level stage weighs each candidate at its checked phase
  DownbeatParams downbeat;  // the bar evidence of the level stage and the phase check
  BarParams bars;           // the bars the result gives
  double minSeconds = 1.0;        // shorter audio has no beats
  // Fewer loud frames: no beats (dither and digital silence). A metronome is loud in only a
  // frame or two a click, so this is a floor, not the test of a beat: presence is.
  int32_t minLoudFrames = 10;
  PresenceParams presence;
  int32_t loudRadius = 50;        // a beat needs a loud frame this close (frames)
  int32_t minBeatsForBars = 4;
  TempoFitParams tempoFit;
  double detectedActivation = 0.1;  // a beat whose activation reaches this is "detected"
  // The phase check (phase_check.h): the beats move half a beat on (and, in the last check,
  // a third or a quarter) when the bar evidence there is larger by more than phaseMargin and
  // the moved beats keep at least phaseMinGain of the beats' search evidence, or
  // phaseLowMinGain when they hold phaseLowDominance of the low-band onsets (a groove whose
  // hi-hats and stabs between soft kicks are louder than its beats); 0: no check.
  double phaseMargin = 0.5;
  double phaseMinGain = 0.5;
  double phaseLowDominance = 0.8;
  double phaseLowMinGain = 0.3;
  // ... and a move of half a beat off the low-band onsets needs phaseLowMargin * (0.5 - its
  // share of them) more bar evidence.
  double phaseLowMargin = 4.0;
  // The moves the last check tries (shares of a beat interval forward): half a beat; a third,
  // for beats caught on the late eighth of a swing; a quarter, for beats caught on notes
  // played a sixteenth early. The level stage's check tries half a beat only.
  // (0 marks an unused entry.)
  std::array<int32_t, 3> phaseShares = {2, 3, 4};
  // Stretches that slipped half a beat go back to the phase of most of the beats
  // (phase_slips.h); false: left as found.
  bool undoPhaseSlips = true;
  PhaseSlipParams phaseSlips;
};

struct PreciseBeat {
  int32_t frame = 0;      // onset frame (10 ms)
  double time = 0.0;      // seconds: the onset peak between frames (PeakPositions) / 100
  int32_t position = 1;   // in its bar, 1 = downbeat
  int32_t meter = 0;      // beats in its bar's meter; 0 without bars
  bool detected = true;   // an onset at the beat, else bridged by the search
};

struct PreciseResult {
  double seconds = 0.0;            // audio analysed
  std::vector<PreciseBeat> beats;  // ascending; empty for silence or audio under a second
  bool hasBars = false;            // positions and meters come from the bar search
  double tempo = 0.0;              // BPM as played; 0 with fewer than minBeatsForBars beats
  int32_t meter = 0;               // the most frequent meter; 0 without bars
};

PreciseResult AnalyzePrecise(const FrameFeatures& features, const PreciseParams& params = {});

}  // namespace pulsor::precise

#endif
