// The phase check: the beat search finds the pulse, but its evidence is alike on the beat and
// half a beat away (or, under a swing or anticipated notes, a third or a quarter of a beat
// early). The beats move forward by such a share of each interval (each onto its onset peak)
// when the bars decoded there are clearly stronger and the moved beats keep enough of the
// search's own evidence (the on-beat onset strength), less of it where they hold the low-band
// onsets (kick and bass fall on the beats, hi-hats and stabs between them may be louder).
#ifndef PULSOR_PRECISE_PHASE_CHECK_H
#define PULSOR_PRECISE_PHASE_CHECK_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pulsor::precise {

struct PhaseCheckParams {
  double margin = 0.5;    // bar evidence of the moved beats must exceed the beats' by more than this; 0: no check
  double minGain = 0.5;   // and their search evidence must be at least this share of the beats'
  // Moved beats that carry at least lowDominance of the two lists' low-band onsets (the kicks
  // and the bass are there) need only lowMinGain of the beats' search evidence: the off-beats
  // of such a groove (hi-hats, stabs) may be louder than its beats.
  double lowDominance = 1.0;
  double lowMinGain = 0.5;
  // A move of half a beat that takes the beats off the low-band onsets needs clearer bars: its
  // bar evidence must exceed the beats' by margin + lowMargin * (0.5 - share) where its share
  // of the two lists' low-band onsets is under a half (chords and stabs that anticipate the
  // bar line sit between the kicks; a move there follows them off the beat). Moves of a third
  // or a quarter (swing, anticipated notes) are left to margin.
  double lowMargin = 0.0;
  int32_t refineRadius = 2;
  int32_t minBeats = 8;   // shorter lists are left alone
  // The moves tried, in this order: a move of 1 / d of each beat interval forward (d >= 2).
  std::vector<int32_t> shares = {2};
};

// Beat i moved 1/share of the way to beat i + 1, for every beat but the last: b_i +
// (b_{i+1} - b_i) / share rounded half to even (exact in integers; for 2 MidpointFrame), then
// moved to its onset peak within refineRadius.
std::vector<int32_t> ShiftedBeats(std::span<const int32_t> beats, int32_t share, std::span<const double> odf,
                                  int32_t refineRadius);

// When margin > 0 and the list has at least minBeats beats: among the moves whose moved
// beats have BeatEvidence >= minGain * BeatEvidence(beats) (lowMinGain when they hold a share
// of at least lowDominance of the two lists' mean odfLow peaks, within refineRadius of each
// beat) and barEvidence > barEvidence(beats) + margin (plus, for a move of half a beat,
// lowMargin * max(0, 0.5 - that share)), the one with the largest bar evidence (the first on
// ties) replaces the beats. Returns whether one did. odfLow may be empty (every share is then
// a half).
bool CheckPhase(std::vector<int32_t>& beats, std::span<const double> odf, std::span<const double> odfLow,
                std::span<const double> beatLog, std::span<const double> restLog, double seconds,
                const std::function<double(std::span<const int32_t>)>& barEvidence, const PhaseCheckParams& params);

}  // namespace pulsor::precise

#endif
