// The beat period, the beats and the tempo. (Not built yet.)
#include "analyzer/beat_analyzer.h"

namespace pulsor {

void BeatAnalyzer::GenerateBeatDistribution_zelk() {}

}  // namespace pulsor
