// Block delivery: AnalyzeBlockSamples and PostProcessAllBlocks. (Not built yet.)
#include "analyzer/beat_analyzer.h"

namespace pulsor {

void BeatAnalyzer::AnalyzeBlockSamples(const float*, const float*, int32_t) {}

bool BeatAnalyzer::PostProcessAllBlocks() { return false; }

}  // namespace pulsor
