// The phase check: the beat search finds the pulse, but its evidence is alike on the beat and
// half a beat away. The beats move to their midpoints (each on its onset peak) when the bars
// decoded there are clearly stronger and the midpoints keep enough of the onset evidence.
#ifndef PULSOR_PRECISE_PHASE_CHECK_H
#define PULSOR_PRECISE_PHASE_CHECK_H

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace pulsor::precise {

struct PhaseCheckParams {
  double margin = 0.5;    // bar evidence at the midpoints must exceed the beats' by more than this; 0: no check
  double minGain = 0.5;   // and their onset evidence must be at least this share of the beats'
  int32_t refineRadius = 2;
  int32_t minBeats = 8;   // shorter lists are left alone
};

// The midpoints of consecutive beats (rounded half to even), each moved to its onset peak
// within refineRadius.
std::vector<int32_t> MidpointBeats(std::span<const int32_t> beats, std::span<const double> odf, int32_t refineRadius);

// Replaces beats by MidpointBeats when margin > 0, the list has at least minBeats beats,
// BeatEvidence(midpoints) >= minGain * BeatEvidence(beats) and
// barEvidence(midpoints) > barEvidence(beats) + margin; returns whether it did.
bool CheckPhase(std::vector<int32_t>& beats, std::span<const double> odf, std::span<const double> beatLog,
                std::span<const double> restLog, double seconds,
                const std::function<double(std::span<const int32_t>)>& barEvidence, const PhaseCheckParams& params);

}  // namespace pulsor::precise

#endif
