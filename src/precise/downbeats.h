// Downbeats and meter from beat-synchronous harmony and onset features, decoded by a small
// Viterbi over (meter, position in the bar).
#ifndef PULSOR_PRECISE_DOWNBEATS_H
#define PULSOR_PRECISE_DOWNBEATS_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "precise/chroma.h"

namespace pulsor::precise {

struct DownbeatParams {
  std::vector<int32_t> meters = {3, 4, 5, 6};  // beats per bar the decoding may choose
  double phaseJump = 1e-3;               // probability of a jump inside a bar
  double meterChange = 1e-4;             // probability of a change of meter at a bar line
  double chromaWeight = 1.0, bassWeight = 0.5, lowOnsetWeight = 0.5, onsetWeight = 0.25;
  int32_t onsetRadius = 3;               // onset frames each side of a beat
};

// Means of the harmony frames of every beat (12 chroma then 12 bass values per beat, double):
// beat k covers harmony frames round(f_k * 441 / 1024) up to (not including)
// max(that + 1, round(f_{k+1} * 441 / 1024)), halves rounded up, f the onset frames; the last
// beat ends one interval after it. Frames past the end of harmony count as absent; a beat
// with none gets zeros.
std::vector<double> BeatSynchronousHarmony(std::span<const int32_t> beatFrames, std::span<const float> harmony);

// The downbeat score of every beat (the bar evidence of the level stage and the phase check):
// the weighted sum of z-scored features (population deviation; a feature with deviation
// <= 1e-12 is zero): chroma novelty (HarmonyNovelty over two beats), bass novelty (over one),
// and the largest odfLow and odf within onsetRadius frames.
std::vector<double> DownbeatScores(std::span<const int32_t> beatFrames, std::span<const double> syncHarmony,
                                   std::span<const double> odf, std::span<const double> odfLow,
                                   const DownbeatParams& params);

struct MeterPath {
  std::vector<int32_t> position;  // per beat, 0 = downbeat
  std::vector<int32_t> meter;     // per beat
};

// The best path through the states (m, p) for m in params.meters (in that order), p = 0 ..
// m-1: (m, p) goes to (m, p+1 mod m) with ln(1 - jump - change), to any other (m, q) with
// ln(jump / (m - 1)), and from p = m-1 to (m', 0), m' != m, with ln(change). State p = 0 adds
// the beat's score. Start 0 for every state; ties go to the lowest state index.
MeterPath DecodeMeter(std::span<const double> scores, const DownbeatParams& params);

// The same search with a series of its own for the downbeat of each meter: state (meters[i], 0)
// adds downbeat[i][k] at beat k (every series as long as the first), and the jump and change
// probabilities given. DecodeMeter is this with its scores for every meter.
MeterPath DecodeMeterEmissions(std::span<const std::span<const double>> downbeat, std::span<const int32_t> meters,
                               double phaseJump, double meterChange);

// The most frequent meter of a path; the smaller on ties; 0 for an empty path.
int32_t MostFrequentMeter(std::span<const int32_t> meters);

}  // namespace pulsor::precise

#endif
