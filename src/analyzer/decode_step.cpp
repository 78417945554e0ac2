// Decoding a music file into blocks. (Not built yet: every file answers false.)
#include "analyzer/beat_analyzer.h"

namespace pulsor {

bool BeatAnalyzer::ComputeVolumeAndSubbandFilter(const std::wstring&) { return false; }

}  // namespace pulsor
