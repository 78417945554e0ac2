/*
 * Turns per-block records into one series per feature and converts a block count into seconds.
 */
#include "features/block_series.h"

#include <cassert>

namespace pulsor::features {

void SplitBlockFeatures(std::span<const BlockFeatures> blocks, std::span<float> volume,
                        const std::array<std::span<float>, kBandCount>& bands) {
  const size_t n = blocks.size();
  // Checked only in builds with assertions; the loops write n floats to each span regardless.
  assert(volume.size() == n);
  for (size_t j = 0; j < n; ++j) volume[j] = blocks[j].volume;
  // Band by band, so that each series is written front to back.
  for (int i = 0; i < kBandCount; ++i) {
    assert(bands[i].size() == n);
    float* series = bands[i].data();
    for (size_t j = 0; j < n; ++j) series[j] = blocks[j].bands[i];
  }
}

float BlockSeriesDuration(int32_t blockCount, int32_t sampleRate) {
  // 441 blocks at 44100 Hz give 0.01 * 1024 = 10.24 seconds.
  return static_cast<float>(static_cast<double>(blockCount) / static_cast<double>(sampleRate) * 1024.0);
}

}  // namespace pulsor::features
