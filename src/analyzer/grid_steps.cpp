// Beat descriptors, folding, bars and sections: the grid steps on the analyzer's fields.
#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "grid/bars.h"
#include "grid/beat_descriptors.h"
#include "grid/sections.h"
#include "grid/tempo_fold.h"

namespace pulsor {
namespace {

// Built anew for each call that needs it, so it reflects whatever the impulse steps last stored;
// the bands start empty and are filled one by one.
BeatSeries SeriesOf(const BeatAnalyzer& analyzer) {
  BeatSeries series{analyzer.volumeSeries, analyzer.volumeImpulse, analyzer.subbandOnsetCount, {}};
  for (int band = 0; band < kBandCount; ++band) series.bandImpulse[band] = analyzer.subbandImpulse[band];
  return series;
}

}  // namespace

void BeatAnalyzer::ComputeBeatDescriptors() {
  largestVolumePeak = pulsor::ComputeBeatDescriptors(beatEntries, SeriesOf(*this), blockCount);
}

void BeatAnalyzer::ClassifyBeatChanges() { pulsor::ClassifyBeatChanges(beatEntries); }

// A factor of 1 or less gives false. After true, the descriptors and change classes need computing
// again, since they were made for the beats before folding.
bool BeatAnalyzer::FoldFastTempo() {
  foldFactorApplied = pulsor::FoldFastTempo(beatEntries, tempo);
  return foldFactorApplied > 1;
}

void BeatAnalyzer::MarkPeriodicBarStarts(int period) { pulsor::MarkPeriodicBarStarts(beatEntries, period); }

void BeatAnalyzer::MarkBeatOnsets() { pulsor::MarkBeatOnsets(beatEntries, SeriesOf(*this), blockCount, blockDuration); }

void BeatAnalyzer::BuildBars() { barEntries = pulsor::BuildBars(beatEntries); }

// Needs the bars from BuildBars, and must run before MarkSectionStarts, which takes the
// largestBarOnsetSum stored here.
void BeatAnalyzer::ComputeBarAttribute() {
  ProfileScope scope("ComputeBarAttribute", false);
  largestBarOnsetSum = pulsor::ComputeBarAttribute(beatEntries, barEntries, duration);
}

void BeatAnalyzer::MarkSectionStarts() { pulsor::MarkSectionStarts(barEntries, largestBarOnsetSum); }

// Replaces the whole list from the starts marked on the current bars, so ComputeSectionAttributes
// has to follow it.
void BeatAnalyzer::BuildSections() { sectionEntries = pulsor::BuildSections(barEntries); }

void BeatAnalyzer::ComputeSectionAttributes() {
  pulsor::ComputeSectionAttributes(barEntries, sectionEntries, duration);
}

}  // namespace pulsor
