// Beat tracking as a best path through (beat interval, phase) states.
//
// State (k, phi): the beat interval is tau_k = minInterval + k frames and phi frames have
// passed since the last beat (0 .. tau_k - 1). Order of states: k ascending, then phi
// ascending. (k, phi) goes to (k, phi + 1); (k, tau_k - 1) goes to (j, 0) with
//   logA[k][j] = -lambda |tau_k / tau_j - 1| - ln sum_j' exp(-lambda |tau_k / tau_j' - 1|).
// Phase 0 is the beat: it adds beatLog[t], every other phase adds restLog[t]; every state of
// interval j also adds framePrior[j] per frame (from frame 1 on). The start is uniform:
// delta_0(s) = -ln S + observation_0(s).
//
// Numbers, all double: delta_t(j, 0) = (delta_{t-1}(best, tau_best - 1) + logA[best][j])
// + (beatLog[t] + framePrior[j]); delta_t(k, phi) = delta_{t-1}(k, phi - 1) + (restLog[t] +
// framePrior[k]). best = the lowest k of the largest sum. The path ends in the lowest state of
// the largest delta_{T-1}.
#ifndef PULSOR_PRECISE_BEAT_VITERBI_H
#define PULSOR_PRECISE_BEAT_VITERBI_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

struct BeatViterbiSpec {
  int32_t minInterval = 27;   // frames, at least 1
  int32_t maxInterval = 110;  // frames, at least minInterval; at most minInterval + 255
  double lambda = 300.0;      // cost of a change of interval
  // Added per frame to every state of interval k (k = 0 .. count-1); empty: no prior.
  std::vector<double> framePrior;
};

// The per-second tempo prior as a per-frame value: for interval tau (frames),
// weight * (-0.5 ((ln(60 fps / tau) - ln centreBpm) / sigma)^2) / fps.
std::vector<double> TempoPriorPerFrame(int32_t minInterval, int32_t maxInterval, double framesPerSecond,
                                       double centreBpm, double sigma, double weight);

// Observation terms of an activation: beatLog = ln a, restLog = ln((1 - a) / restStates) with
// a = act clamped to [1e-6, 1 - 1e-6].
void ObservationLogs(std::span<const double> act, double restStates, std::span<double> beatLog,
                     std::span<double> restLog);

// The frames of the beats on the best path, ascending. Empty input gives no beat.
std::vector<int32_t> TrackBeats(std::span<const double> beatLog, std::span<const double> restLog,
                                const BeatViterbiSpec& search);

}  // namespace pulsor::precise

#endif
