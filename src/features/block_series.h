#ifndef PULSOR_FEATURES_BLOCK_SERIES_H
#define PULSOR_FEATURES_BLOCK_SERIES_H

#include <array>
#include <cstdint>
#include <span>

#include "features/block_features.h"

namespace pulsor::features {

// Copies the records into per-block series, bit for bit: volume[j] = blocks[j].volume and
// bands[i][j] = blocks[j].bands[i]. Every output span holds exactly blocks.size() floats.
void SplitBlockFeatures(std::span<const BlockFeatures> blocks, std::span<float> volume,
                        const std::array<std::span<float>, kBandCount>& bands);

// Seconds covered by blockCount blocks of 1024 samples: (blockCount / sampleRate) * 1024 in
// double, stored as float.
float BlockSeriesDuration(int32_t blockCount, int32_t sampleRate);

}  // namespace pulsor::features

#endif
