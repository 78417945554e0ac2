// Beat descriptors, folding, bars and sections. (Not built yet.)
#include "analyzer/beat_analyzer.h"

namespace pulsor {

void BeatAnalyzer::ComputeBeatDescriptors() {}
void BeatAnalyzer::ClassifyBeatChanges() {}
bool BeatAnalyzer::FoldFastTempo() { return false; }
void BeatAnalyzer::MarkPeriodicBarStarts(int) {}
void BeatAnalyzer::MarkBeatOnsets() {}
void BeatAnalyzer::BuildBars() {}
void BeatAnalyzer::ComputeBarAttribute() {}
void BeatAnalyzer::MarkSectionStarts() {}
void BeatAnalyzer::BuildSections() {}
void BeatAnalyzer::ComputeSectionAttributes() {}

}  // namespace pulsor
