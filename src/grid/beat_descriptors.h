#ifndef PULSOR_GRID_BEAT_DESCRIPTORS_H
#define PULSOR_GRID_BEAT_DESCRIPTORS_H

#include <array>
#include <cstdint>
#include <span>

#include "features/block_features.h"
#include "grid/records.h"

namespace pulsor::grid {

// The per-block series a beat is measured against, each indexed by block.
struct BeatSeries {
  std::span<const float> volume;         // mean volume per block
  std::span<const float> volumeImpulse;  // volume onset strength, 0 off onsets
  std::span<const float> onsetCount;     // number of bands with an onset at the block
  // Onset strength per band; a band without a series (empty) has no onset. Only the band
  // masks read them.
  std::array<std::span<const float>, features::kBandCount> bandImpulse;
};

// The blocks that exist for the grid: blockCount, or fewer when a series is shorter (a
// damaged state; nothing is ever read past the end of a series); band series that are empty
// take no part. Never negative.
int32_t UsableBlockCount(const BeatSeries& series, int32_t blockCount);

// Largest value of series over the peak window of index: blocks max(0, index - 4) up to
// min(index + 4, blockCount - 1), the upper bound excluded. An empty window gives the most
// negative finite float. A series shorter than blockCount limits the window.
float WindowMaximum(std::span<const float> series, int32_t blockCount, int32_t index);

// Fills volumeOnsetBlocks, onsetSum, meanVolume, onsetPeak, volumePeak and bandMask of every
// beat but the last, and bandChange of beats 1 .. n-2; the last beat and the first beat's
// bandChange are left as they are. Sums are accumulated in float in block order. Returns
// the largest raw volume peak (0 when no beat was measured), by which the peaks were divided
// unless it is 0. Beats must be in ascending block order.
float ComputeBeatDescriptors(std::span<BeatEntry> beats, const BeatSeries& series, int32_t blockCount);

// Sets barStart of beat 0, and for beats 1 .. n-1 rewrites changeKind from the comparison
// with the previous beat and sets barStart where a change was found. Never clears barStart.
void ClassifyBeatChanges(std::span<BeatEntry> beats);

// Sets OnsetAtBeat where an onset (a band onset count or a volume onset) lies within
// 0.06 s, rounded to whole blocks, of the beat's block, and OnsetAtHalfBeat likewise around
// the block nearest the middle of the beat's span. Only sets bits.
void MarkBeatOnsets(std::span<BeatEntry> beats, const BeatSeries& series, int32_t blockCount, float blockDuration);

}  // namespace pulsor::grid

#endif
