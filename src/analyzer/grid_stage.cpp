// The beat period, the beats and the tempo; beat descriptors, folding, bars and sections;
// the result records.
#include "analyzer/grid_stage.h"

#include <span>

#include "analyzer/beat_records.h"
#include "grid/bars.h"
#include "grid/sections.h"
#include "grid/tempo_fold.h"
#include "onsets/beat_distribution.h"

namespace pulsor::analyzer {

// Brings together what the descriptor and onset steps read; the band impulses start empty and are
// filled band by band.
grid::BeatSeries SeriesOf(const BlockSeries& blocks, const OnsetSeries& onsets) {
  grid::BeatSeries series{blocks.volume, onsets.volumeImpulse, onsets.subbandOnsetCount, {}};
  for (int band = 0; band < features::kBandCount; ++band) series.bandImpulse[band] = onsets.subbandImpulse[band];
  return series;
}

// Fills in the beats, tempo and supported bands. They are reset first, so each early return leaves
// a grid with no beats and tempo 0, which the later steps then receive.
void GenerateBeatDistribution(const BlockSeries& blocks, const OnsetSeries& onsets, BeatGrid& grid,
                              ProfileSheet& profile) {
  ProfileScope scope(ProfileStep::kGenerateBeatDistribution, profile);
  grid.beats.clear();
  grid.tempo = 0.0f;
  grid.tempoBeforeFold = 0.0f;
  grid.supportedBands.clear();
  // A negative block count is treated as 0 before the conversion to an unsigned size, where it
  // would become huge.
  const size_t n = blocks.blockCount > 0 ? static_cast<size_t>(blocks.blockCount) : 0;
  // Each series must cover all n blocks, because taking first(n) of a shorter span is undefined.
  bool complete = blocks.volume.size() >= n && onsets.volumeImpulse.size() >= n;
  for (int b = 0; b < features::kBandCount; ++b) {
    complete = complete && onsets.subbandImpulse[b].size() >= n && onsets.subbandInterval[b].size() >= n;
  }
  if (!complete) return;

  // Without a period (no band keeps a steady interval) the piece has no beats and tempo 0.
  const onsets::BeatPeriod period =
      onsets::FindBeatPeriod(onsets.subbandInterval, blocks.blockCount, blocks.blockDuration);
  if (!period.found) return;

  // Each band's onsets classed by their periodic support, one band at a time in one scratch
  // series; what the grid keeps is the supported bands of each block, one word per block.
  std::vector<uint32_t> supportedBands(n, 0u);
  {
    // The inner scope frees this scratch series before the candidate series are allocated.
    std::vector<float> classes(n, 0.0f);
    for (int b = 0; b < features::kBandCount; ++b) {
      onsets::ClassifyBandSupport(std::span<const float>(onsets.subbandImpulse[b]).first(n), period.blocks,
                                  period.tolerance, classes);
      onsets::MarkSupportedBand(classes, b, supportedBands);
    }
  }
  std::vector<float> beatCandidate(n, 0.0f);
  onsets::BuildBeatCandidates(std::span<const uint32_t>(supportedBands), beatCandidate);
  std::vector<float> snapshot(n, 0.0f);
  onsets::ThinBeatCandidates(beatCandidate, period.blocks, period.tolerance, snapshot);

  const std::span<const float> volume = std::span<const float>(blocks.volume).first(n);
  // Marks pass through three steps in order: MarkBeats sets them from the thinned candidates,
  // FillGaps works on the gaps using the period in seconds, and BuildBeatList turns them into
  // beats and returns the tempo.
  std::vector<int32_t> beatMarks(n, onsets::NotMarked);
  onsets::MarkBeats(beatCandidate, volume, std::span<const float>(onsets.volumeImpulse).first(n), beatMarks);
  onsets::FillGaps(beatMarks, period.seconds, blocks.blockDuration);
  std::vector<onsets::PlacedBeat> placed;
  grid.tempo = onsets::BuildBeatList(beatMarks, blocks.blockDuration, onsets::LastAudibleBlock(volume), placed);
  grid.beats = grid::BeatEntriesFrom(placed);
  // Kept apart because BuildBeatGrid may fold the tempo later; without folding the two stay equal.
  grid.tempoBeforeFold = grid.tempo;
  grid.supportedBands = std::move(supportedBands);
}

// Stores the largest onset sum in the grid, where MarkSectionStarts needs it, so this has to run
// before the sections are marked.
void ComputeBarAttribute(const BlockSeries& blocks, BeatGrid& grid, ProfileSheet& profile) {
  ProfileScope scope(ProfileStep::kComputeBarAttribute, profile);
  grid.largestBarOnsetSum = grid::ComputeBarAttribute(grid.beats, grid.bars, blocks.duration);
}

// Runs the grid steps in a fixed order, each working on what the earlier ones left in the grid.
BeatGrid BuildBeatGrid(const BlockSeries& blocks, const OnsetSeries& onsets, bool fold, ProfileSheet& profile) {
  BeatGrid grid;
  // Built from the block and onset series alone, so it still holds after folding and serves both
  // descriptor passes.
  const grid::BeatSeries series = SeriesOf(blocks, onsets);
  GenerateBeatDistribution(blocks, onsets, grid, profile);
  grid.largestVolumePeak = grid::ComputeBeatDescriptors(grid.beats, series, blocks.blockCount);
  grid::ClassifyBeatChanges(grid.beats);
  grid.foldFactor = 1;
  if (fold) {
    grid.foldFactor = grid::FoldFastTempo(grid.beats, grid.tempo);
    // A factor above 1 means the beats were folded, so descriptors and change classes worked out
    // for the old beats no longer fit and are computed again. At factor 1 the first pass stands.
    if (grid.foldFactor > 1) {
      grid.largestVolumePeak = ComputeBeatDescriptors(grid.beats, series, blocks.blockCount);
      ClassifyBeatChanges(grid.beats);
    }
  }
  // Comes after folding, so that the period of 4 is counted over the final beats.
  grid::MarkPeriodicBarStarts(grid.beats, 4);
  // Onset flags must be set before BuildBars: the records are read from the bars' own copies of
  // the beats, and a flag set later on grid.beats would not reach them.
  grid::MarkBeatOnsets(grid.beats, series, blocks.blockCount, blocks.blockDuration);
  grid.bars = grid::BuildBars(grid.beats);
  ComputeBarAttribute(blocks, grid, profile);
  grid::MarkSectionStarts(grid.bars, grid.largestBarOnsetSum);
  grid.sections = grid::BuildSections(grid.bars);
  grid::ComputeSectionAttributes(grid.bars, grid.sections, blocks.duration);
  // Last, because the records are read from the finished sections.
  grid.records = BuildBeatRecords(grid.sections);
  return grid;
}

}  // namespace pulsor::analyzer
