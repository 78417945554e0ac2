#ifndef PULSOR_ANALYZER_GRID_STAGE_H
#define PULSOR_ANALYZER_GRID_STAGE_H

#include "analyzer/analysis_stages.h"
#include "analyzer/profiling.h"
#include "grid/beat_descriptors.h"

namespace pulsor::analyzer {

// The beat grid of the block and onset series, every step in its order: the beat
// distribution; beat descriptors and change classification; with fold on, FoldFastTempo and,
// when it folded, descriptors and classification again; periodic bar marks every four
// beats; onset marks; bars and their attributes; section starts, sections and their
// attributes; the result records.
BeatGrid BuildBeatGrid(const BlockSeries& blocks, const OnsetSeries& onsets, bool fold, ProfileSheet& profile);

// The steps that do more than call one function of grid/ (timed under their own names):
// the beat period, beats and tempo (tempo and tempoBeforeFold, supportedBands and beats
// replaced; without a steady band interval no beat and tempo 0); and the bar attributes
// (largestBarOnsetSum).
void GenerateBeatDistribution(const BlockSeries& blocks, const OnsetSeries& onsets, BeatGrid& grid,
                              ProfileSheet& profile);
void ComputeBarAttribute(const BlockSeries& blocks, BeatGrid& grid, ProfileSheet& profile);

// The series the grid's beats are measured against.
grid::BeatSeries SeriesOf(const BlockSeries& blocks, const OnsetSeries& onsets);

}  // namespace pulsor::analyzer

#endif
