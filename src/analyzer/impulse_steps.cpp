// Onset impulses of the volume and subband series, the band onset intervals and the
// per-block count of band onsets.
#include <span>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "features/series_statistics.h"
#include "onsets/series_operations.h"

namespace pulsor {

namespace {

constexpr float kVolumeOnsetThreshold = 0.05f;
constexpr float kBandOnsetThreshold = 0.1f;

size_t BlocksOf(int32_t blockCount) { return blockCount > 0 ? static_cast<size_t>(blockCount) : 0; }

// The impulse of source's first n blocks into a new array of n elements; all zero when the
// source is shorter than the piece (never the case once the block series exist).
std::vector<float> ImpulseOf(const std::vector<float>& source, size_t n, float threshold) {
  std::vector<float> impulse(n, 0.0f);
  if (source.size() >= n) ComputeImpulse(std::span<const float>(source).first(n), impulse, threshold);
  return impulse;
}

}  // namespace

void BeatAnalyzer::OnsetIntervals(const float* source, int32_t count, float* destination) const {
  const size_t n = BlocksOf(count);
  pulsor::OnsetIntervals(std::span<const float>(source, n), std::span<float>(destination, n), blockDuration);
}

void BeatAnalyzer::ComputeVolumeImpulse() {
  ProfileScope scope("ComputeVolumeImpulse", false);
  const size_t n = BlocksOf(blockCount);
  volumeImpulse = ImpulseOf(volumeSeries, n, kVolumeOnsetThreshold);
  int32_t maxIndex = 0;
  int32_t minIndex = 0;
  float maxValue = 0.0f;
  float minValue = 0.0f;
  float sum = 0.0f;
  SeriesStatistics(volumeImpulse.data(), static_cast<int32_t>(n), &maxIndex, &maxValue, &sum, &minIndex, &minValue);
  // An empty piece has no onset: its peak is 0, not the statistics' starting value.
  volumeImpulsePeak = n > 0 ? maxValue : 0.0f;
}

void BeatAnalyzer::ComputeSubbandFFTImpulse() {
  ProfileScope scope("ComputeSubbandFFTImpulse", false);
  const size_t n = BlocksOf(blockCount);
  for (int b = 0; b < kBandCount; ++b) subbandImpulse[b] = ImpulseOf(subbandSeries[b], n, kBandOnsetThreshold);
  for (int b = 0; b < kBandCount; ++b) {
    subbandInterval[b] = std::vector<float>(n, 0.0f);
    OnsetIntervals(subbandImpulse[b].data(), static_cast<int32_t>(n), subbandInterval[b].data());
  }
  subbandOnsetCount = std::vector<float>(n, 0.0f);
  for (int b = 0; b < kBandCount; ++b) {
    for (size_t i = 0; i < n; ++i) {
      if (subbandInterval[b][i] > 0.0f) subbandOnsetCount[i] = subbandOnsetCount[i] + 1.0f;
    }
  }
}

}  // namespace pulsor
