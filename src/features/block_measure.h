#ifndef PULSOR_FEATURES_BLOCK_MEASURE_H
#define PULSOR_FEATURES_BLOCK_MEASURE_H

#include <cstdint>
#include <span>

#include "features/block_features.h"

namespace pulsor::features {

using BlockChannel = std::span<const float, kBlockSamples>;

// The two working arrays of one block's transform, owned by the caller (on its stack or
// kept from block to block; their contents between calls do not matter).
struct SpectrumWorkspace {
  alignas(64) float real[kBlockSamples];
  alignas(64) float imag[kBlockSamples];
};

// Mean of (|left| + |right|) * 0.5 over the block: a float accumulator in sample order,
// then * (1/1024).
float MeanVolume(BlockChannel left, BlockChannel right);

// One forward 1024-point transform of left + i*right (no window). Afterwards
// work.real[b] holds the magnitude sqrt(re^2 + im^2) of bin b (double, stored as float) for
// b < binCount; the other bins keep the transform's output. binCount is clamped to [0, 1024].
void BlockMagnitudes(BlockChannel left, BlockChannel right, int32_t binCount, SpectrumWorkspace& work);

// bands[i] = mean of magnitudes[edges[i] .. edges[i+1]), summed in double, stored as float.
// edges must be nondecreasing with edges[0] >= 0 and edges[kBandCount] <= magnitudes.size().
void SubbandMeans(std::span<const float> magnitudes, const SubbandEdges& edges,
                  std::span<float, kBandCount> bands);

// Volume, spectrum and subbands of one block, in that order.
BlockFeatures MeasureBlock(BlockChannel left, BlockChannel right, const SubbandEdges& edges, SpectrumWorkspace& work);

}  // namespace pulsor::features

#endif
