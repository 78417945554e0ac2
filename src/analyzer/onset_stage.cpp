// Onset impulses of the volume and subband series, the band onset intervals and the
// per-block count of band onsets.
#include "analyzer/onset_stage.h"

#include <algorithm>
#include <span>

#include "features/series_statistics.h"
#include "onsets/series_operations.h"

namespace pulsor::analyzer {
namespace {

constexpr float kVolumeOnsetThreshold = 0.05f;
constexpr float kBandOnsetThreshold = 0.1f;

size_t BlocksOf(int32_t blockCount) { return blockCount > 0 ? static_cast<size_t>(blockCount) : 0; }

// The impulse of source's first n blocks into a new array of n elements; all zero when the
// source is shorter than the piece (never the case once the block series exist).
std::vector<float> ImpulseOf(const std::vector<float>& source, size_t n, float threshold) {
  std::vector<float> impulse(n, 0.0f);
  if (source.size() >= n) onsets::ComputeImpulse(std::span<const float>(source).first(n), impulse, threshold);
  return impulse;
}

// Adds 1 to count at every block where the band has an onset interval.
void CountIntervals(const std::vector<float>& intervals, std::vector<float>& count) {
  for (size_t i = 0; i < count.size(); ++i) {
    if (intervals[i] > 0.0f) count[i] = count[i] + 1.0f;
  }
}

}  // namespace

std::vector<float> VolumeImpulseOf(const BlockSeries& blocks) {
  return ImpulseOf(blocks.volume, BlocksOf(blocks.blockCount), kVolumeOnsetThreshold);
}

std::vector<float> CountBandOnsets(const BlockSeries& blocks) {
  const size_t n = BlocksOf(blocks.blockCount);
  std::vector<float> onsetCount(n, 0.0f);
  std::vector<float> intervals(n, 0.0f);
  for (int b = 0; b < features::kBandCount; ++b) {
    const std::vector<float> impulse = ImpulseOf(blocks.subbands[b], n, kBandOnsetThreshold);
    onsets::OnsetIntervals(impulse, intervals, blocks.blockDuration);
    CountIntervals(intervals, onsetCount);
  }
  return onsetCount;
}

std::vector<float> CountBandOnsets(std::span<const float> bandsByBlock, int32_t bandCount, int32_t blockCount,
                                   float blockDuration) {
  const size_t n = BlocksOf(blockCount);
  std::vector<float> onsetCount(n, 0.0f);
  if (bandCount <= 0) return onsetCount;
  const size_t bands = static_cast<size_t>(bandCount);
  const size_t given = std::min(n, bandsByBlock.size() / bands);
  std::vector<float> band(n, 0.0f);
  std::vector<float> intervals(n, 0.0f);
  for (size_t b = 0; b < bands; ++b) {
    for (size_t k = 0; k < given; ++k) band[k] = bandsByBlock[k * bands + b];
    const std::vector<float> impulse = ImpulseOf(band, n, kBandOnsetThreshold);
    onsets::OnsetIntervals(impulse, intervals, blockDuration);
    CountIntervals(intervals, onsetCount);
  }
  return onsetCount;
}

void ComputeVolumeImpulse(const BlockSeries& blocks, OnsetSeries& onsets, ProfileSheet& profile) {
  ProfileScope scope(ProfileStep::kComputeVolumeImpulse, profile);
  const size_t n = BlocksOf(blocks.blockCount);
  std::vector<float> impulse = VolumeImpulseOf(blocks);
  int32_t maxIndex = 0;
  int32_t minIndex = 0;
  float maxValue = 0.0f;
  float minValue = 0.0f;
  float sum = 0.0f;
  features::SeriesStatistics(impulse.data(), static_cast<int32_t>(n), &maxIndex, &maxValue, &sum, &minIndex, &minValue);
  onsets.volumeImpulse = std::move(impulse);
  // An empty piece has no onset: its peak is 0, not the statistics' starting value.
  onsets.volumeImpulsePeak = n > 0 ? maxValue : 0.0f;
}

namespace {

// The band onset intervals and per-block onset counts of the band impulses, then all three
// into onsets.
void FinishBandOnsets(std::array<std::vector<float>, features::kBandCount>&& impulses, size_t n, float blockDuration,
                      OnsetSeries& onsets) {
  std::array<std::vector<float>, features::kBandCount> intervals;
  for (int b = 0; b < features::kBandCount; ++b) {
    intervals[b] = std::vector<float>(n, 0.0f);
    onsets::OnsetIntervals(impulses[b], intervals[b], blockDuration);
  }
  std::vector<float> onsetCount(n, 0.0f);
  for (int b = 0; b < features::kBandCount; ++b) CountIntervals(intervals[b], onsetCount);
  onsets.subbandImpulse = std::move(impulses);
  onsets.subbandInterval = std::move(intervals);
  onsets.subbandOnsetCount = std::move(onsetCount);
}

}  // namespace

void ComputeSubbandFFTImpulse(const BlockSeries& blocks, OnsetSeries& onsets, ProfileSheet& profile) {
  ProfileScope scope(ProfileStep::kComputeSubbandFFTImpulse, profile);
  const size_t n = BlocksOf(blocks.blockCount);
  std::array<std::vector<float>, features::kBandCount> impulses;
  for (int b = 0; b < features::kBandCount; ++b) impulses[b] = ImpulseOf(blocks.subbands[b], n, kBandOnsetThreshold);
  FinishBandOnsets(std::move(impulses), n, blocks.blockDuration, onsets);
}

OnsetSeries ComputeOnsetSeries(const BlockSeries& blocks, ProfileSheet& profile) {
  OnsetSeries onsets;
  ComputeVolumeImpulse(blocks, onsets, profile);
  ComputeSubbandFFTImpulse(blocks, onsets, profile);
  return onsets;
}

OnsetSeries ComputeOnsetSeriesReleasingBands(BlockSeries& blocks, ProfileSheet& profile) {
  OnsetSeries onsets;
  ComputeVolumeImpulse(blocks, onsets, profile);
  ProfileScope scope(ProfileStep::kComputeSubbandFFTImpulse, profile);
  const size_t n = BlocksOf(blocks.blockCount);
  std::array<std::vector<float>, features::kBandCount> impulses;
  for (int b = 0; b < features::kBandCount; ++b) {
    impulses[b] = ImpulseOf(blocks.subbands[b], n, kBandOnsetThreshold);
    std::vector<float>().swap(blocks.subbands[b]);
  }
  FinishBandOnsets(std::move(impulses), n, blocks.blockDuration, onsets);
  return onsets;
}

}  // namespace pulsor::analyzer
