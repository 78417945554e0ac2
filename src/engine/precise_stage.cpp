/*
 * Turns the blocks gathered during the measurement into the precise method's beats and meter, and
 * hands the analyzer a finished grid in place of its own. Meter and bar positions have no place in
 * that grid and stay in the stage for the getters.
 */
#include "engine/precise_stage.h"

#include "analyzer/beat_records.h"
#include "analyzer/grid_stage.h"
#include "precise/precise_analysis.h"
#include "precise/precise_grid.h"

namespace pulsor::engine {

void PreciseStage::BuildGrid(analyzer::BeatAnalyzer& analyzer) {
  const precise::FrameFeatures features = processor_.Finish();
  const precise::PreciseResult result = precise::AnalyzePrecise(features);
  const analyzer::BlockSeries& blocks = analyzer.Blocks();
  const grid::BeatSeries series = SeriesOf(blocks, analyzer.Onsets());
  precise::PreciseGrid preciseGrid =
      precise::BuildPreciseGrid(result, series, blocks.blockCount, blocks.blockDuration, blocks.duration);
  analyzer::BeatGrid grid;
  grid.beats = std::move(preciseGrid.beats);
  grid.bars = std::move(preciseGrid.bars);
  grid.sections = std::move(preciseGrid.sections);
  grid.tempo = static_cast<float>(result.tempo);
  // No fold takes place here, so both tempos agree and the factor is 1.
  grid.tempoBeforeFold = grid.tempo;
  grid.foldFactor = 1;
  grid.records = analyzer::BuildBeatRecords(grid.sections);
  analyzer.SetGrid(std::move(grid));
  meter_ = result.meter;
  // The stage is used again for the next audio, so the old positions must go first.
  positions_.clear();
  for (const precise::PreciseBeat& beat : result.beats) positions_.push_back(beat.position);
}

}  // namespace pulsor::engine
