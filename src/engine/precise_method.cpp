/*
 * Runs the precise analysis as one of the engine's methods, in the order Begin, pushed blocks,
 * FindOnsets, BuildGrid, Grid. Blocks collect in processor_; FindOnsets turns them into features_
 * and two onset series, and BuildGrid uses these up and keeps the finished grid, records, tempo,
 * meter and positions, from which Grid fills its answer.
 */
#include "engine/precise_method.h"

#include "analyzer/beat_records.h"
#include "analyzer/onset_stage.h"
#include "precise/precise_analysis.h"

namespace pulsor::engine {

void PreciseMethod::Begin() {
  processor_.Reset();
  features_ = precise::FrameFeatures{};
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<float>().swap(volumeImpulse_);
  std::vector<float>().swap(onsetCount_);
}

void PreciseMethod::FindOnsets(analyzer::BeatAnalyzer& measured, BandSeries bands) {
  const analyzer::BlockSeries& blocks = measured.Blocks();
  features_ = processor_.Finish();
  volumeImpulse_ = analyzer::VolumeImpulseOf(blocks);
  onsetCount_ = analyzer::CountBandOnsets(features_.blockBands, precise::kBlockBandCount, blocks.blockCount,
                                          blocks.blockDuration);
  // The block bands have served their one use, the count above; the rest of features_ waits for
  // BuildGrid.
  std::vector<float>().swap(features_.blockBands);
  if (bands == BandSeries::kReleased) measured.ReleaseBandSeries();
}

void PreciseMethod::BuildGrid(analyzer::BeatAnalyzer& measured) {
  const analyzer::BlockSeries& blocks = measured.Blocks();
  const precise::PreciseResult result = precise::AnalyzePrecise(features_);
  // The steps below read result, not the frame features, so these are freed before the grid is
  // built.
  features_ = precise::FrameFeatures{};
  // The beats are measured against loudness and onsets; no band impulse is read (only the
  // classic change classification reads the beats' band masks).
  const grid::BeatSeries series{blocks.volume, volumeImpulse_, onsetCount_, {}};
  grid_ = precise::BuildPreciseGrid(result, series, blocks.blockCount, blocks.blockDuration, blocks.duration);
  records_ = analyzer::BuildBeatRecords(grid_.sections);
  tempo_ = static_cast<float>(result.tempo);
  meter_ = result.meter;
  positions_.clear();
  positions_.reserve(result.beats.size());
  for (const precise::PreciseBeat& beat : result.beats) positions_.push_back(beat.position);
  std::vector<float>().swap(volumeImpulse_);
  std::vector<float>().swap(onsetCount_);
}

MethodGrid PreciseMethod::Grid(const analyzer::BeatAnalyzer&) const {
  MethodGrid made;
  made.sections = grid_.sections;
  made.records = records_;
  made.tempo = tempo_;
  made.tempoBeforeFold = tempo_;
  made.foldFactor = 1;
  made.meter = meter_;
  made.positions = positions_;
  return made;
}

}  // namespace pulsor::engine
