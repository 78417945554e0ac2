#include "engine/precise_stage.h"

#include "precise/precise_analysis.h"
#include "precise/precise_grid.h"

namespace pulsor::engine {

void PreciseStage::BuildGrid(BeatAnalyzer& analyzer) {
  const precise::FrameFeatures features = processor_.Finish();
  const precise::PreciseResult result = precise::AnalyzePrecise(features);
  BeatSeries series{analyzer.volumeSeries, analyzer.volumeImpulse, analyzer.subbandOnsetCount, {}};
  for (int band = 0; band < kBandCount; ++band) series.bandImpulse[static_cast<size_t>(band)] = analyzer.subbandImpulse[static_cast<size_t>(band)];
  precise::PreciseGrid grid =
      precise::BuildPreciseGrid(result, series, analyzer.blockCount, analyzer.blockDuration, analyzer.duration);
  analyzer.beatEntries = std::move(grid.beats);
  analyzer.barEntries = std::move(grid.bars);
  analyzer.sectionEntries = std::move(grid.sections);
  analyzer.tempo = static_cast<float>(result.tempo);
  analyzer.tempoBeforeFold = analyzer.tempo;
  analyzer.foldFactorApplied = 1;
  analyzer.BuildBeatRecords();
  meter_ = result.meter;
  positions_.clear();
  for (const precise::PreciseBeat& beat : result.beats) positions_.push_back(beat.position);
}

}  // namespace pulsor::engine
