// Onset impulses of the volume and subband series. (Not built yet.)
#include "analyzer/beat_analyzer.h"

namespace pulsor {

void BeatAnalyzer::OnsetIntervals(const float*, int32_t, float*) const {}
void BeatAnalyzer::ComputeVolumeImpulse() {}
void BeatAnalyzer::ComputeSubbandFFTImpulse() {}

}  // namespace pulsor
