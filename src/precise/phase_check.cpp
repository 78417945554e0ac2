#include "precise/phase_check.h"

#include "precise/beat_refine.h"
#include "precise/metrical_level.h"

namespace pulsor::precise {

std::vector<int32_t> MidpointBeats(std::span<const int32_t> beats, std::span<const double> odf, int32_t refineRadius) {
  std::vector<int32_t> off;
  for (size_t i = 0; i + 1 < beats.size(); ++i) off.push_back(MidpointFrame(beats[i], beats[i + 1]));
  return RefineBeats(off, odf, refineRadius);
}

bool CheckPhase(std::vector<int32_t>& beats, std::span<const double> odf, std::span<const double> beatLog,
                std::span<const double> restLog, double seconds,
                const std::function<double(std::span<const int32_t>)>& barEvidence, const PhaseCheckParams& params) {
  if (params.margin <= 0.0 || static_cast<int32_t>(beats.size()) < params.minBeats || !barEvidence) return false;
  std::vector<int32_t> off = MidpointBeats(beats, odf, params.refineRadius);
  const double onGain = BeatEvidence(beats, beatLog, restLog, seconds);
  const double offGain = BeatEvidence(off, beatLog, restLog, seconds);
  if (offGain >= params.minGain * onGain && barEvidence(off) > barEvidence(beats) + params.margin) {
    beats = std::move(off);
    return true;
  }
  return false;
}

}  // namespace pulsor::precise
