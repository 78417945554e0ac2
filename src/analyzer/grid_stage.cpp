// The beat period, the beats and the tempo; beat descriptors, folding, bars and sections;
// the result records.
#include "analyzer/grid_stage.h"

#include <span>

#include "analyzer/beat_records.h"
#include "grid/bars.h"
#include "grid/sections.h"
#include "grid/tempo_fold.h"
#include "onsets/beat_distribution.h"

namespace pulsor {

BeatSeries SeriesOf(const BlockSeries& blocks, const OnsetSeries& onsets) {
  BeatSeries series{blocks.volume, onsets.volumeImpulse, onsets.subbandOnsetCount, {}};
  for (int band = 0; band < kBandCount; ++band) series.bandImpulse[band] = onsets.subbandImpulse[band];
  return series;
}

void GenerateBeatDistribution(const BlockSeries& blocks, const OnsetSeries& onsets, BeatGrid& grid,
                              ProfileSheet& profile) {
  ProfileScope scope(ProfileStep::kGenerateBeatDistribution, profile);
  grid.beats.clear();
  grid.tempo = 0.0f;
  grid.tempoBeforeFold = 0.0f;
  for (std::vector<float>& classes : grid.supportClasses) classes.clear();
  const size_t n = blocks.blockCount > 0 ? static_cast<size_t>(blocks.blockCount) : 0;
  bool complete = blocks.volume.size() >= n && onsets.volumeImpulse.size() >= n;
  for (int b = 0; b < kBandCount; ++b) {
    complete = complete && onsets.subbandImpulse[b].size() >= n && onsets.subbandInterval[b].size() >= n;
  }
  if (!complete) return;

  // Without a period (no band keeps a steady interval) the piece has no beats and tempo 0.
  const BeatPeriod period = FindBeatPeriod(onsets.subbandInterval, blocks.blockCount, blocks.blockDuration);
  if (!period.found) return;

  // Each band's onsets classed by their periodic support, in a series of their own.
  std::array<std::vector<float>, kBandCount> classes;
  for (int b = 0; b < kBandCount; ++b) {
    classes[b].assign(n, 0.0f);
    ClassifyBandSupport(std::span<const float>(onsets.subbandImpulse[b]).first(n), period.blocks, period.tolerance,
                        classes[b]);
  }
  std::vector<float> beatCandidate(n, 0.0f);
  BuildBeatCandidates(classes, beatCandidate);
  std::vector<float> snapshot(n, 0.0f);
  ThinBeatCandidates(beatCandidate, period.blocks, period.tolerance, snapshot);

  const std::span<const float> volume = std::span<const float>(blocks.volume).first(n);
  std::vector<int32_t> beatMarks(n, NotMarked);
  MarkBeats(beatCandidate, volume, std::span<const float>(onsets.volumeImpulse).first(n), beatMarks);
  FillGaps(beatMarks, period.seconds, blocks.blockDuration);
  std::vector<PlacedBeat> placed;
  grid.tempo = BuildBeatList(beatMarks, blocks.blockDuration, LastAudibleBlock(volume), placed);
  grid.beats = BeatEntriesFrom(placed);
  grid.tempoBeforeFold = grid.tempo;
  grid.supportClasses = std::move(classes);
}

void ComputeBarAttribute(const BlockSeries& blocks, BeatGrid& grid, ProfileSheet& profile) {
  ProfileScope scope(ProfileStep::kComputeBarAttribute, profile);
  grid.largestBarOnsetSum = pulsor::ComputeBarAttribute(grid.beats, grid.bars, blocks.duration);
}

BeatGrid BuildBeatGrid(const BlockSeries& blocks, const OnsetSeries& onsets, bool fold, ProfileSheet& profile) {
  BeatGrid grid;
  const BeatSeries series = SeriesOf(blocks, onsets);
  GenerateBeatDistribution(blocks, onsets, grid, profile);
  grid.largestVolumePeak = ComputeBeatDescriptors(grid.beats, series, blocks.blockCount);
  ClassifyBeatChanges(grid.beats);
  grid.foldFactor = 1;
  if (fold) {
    grid.foldFactor = FoldFastTempo(grid.beats, grid.tempo);
    if (grid.foldFactor > 1) {
      grid.largestVolumePeak = ComputeBeatDescriptors(grid.beats, series, blocks.blockCount);
      ClassifyBeatChanges(grid.beats);
    }
  }
  MarkPeriodicBarStarts(grid.beats, 4);
  MarkBeatOnsets(grid.beats, series, blocks.blockCount, blocks.blockDuration);
  grid.bars = BuildBars(grid.beats);
  ComputeBarAttribute(blocks, grid, profile);
  MarkSectionStarts(grid.bars, grid.largestBarOnsetSum);
  grid.sections = BuildSections(grid.bars);
  ComputeSectionAttributes(grid.bars, grid.sections, blocks.duration);
  grid.records = BuildBeatRecords(grid.sections);
  return grid;
}

}  // namespace pulsor
