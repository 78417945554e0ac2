/*
 * Collects each block's values at one shared index across the volume and band lists, then drains
 * the lists one by one into contiguous vectors.
 */
#include "analyzer/measured_blocks.h"

#include <algorithm>
#include <cstring>

namespace pulsor::analyzer {

std::vector<float> ChunkedSeries::Take() {
  std::vector<float> values(size_);
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const size_t first = c * kChunk;
    // With 5000 values, chunk 0 copies 4096 and chunk 1 the remaining 904; reserved chunks
    // starting at or past size_ are only freed.
    if (first < size_) std::memcpy(values.data() + first, chunks_[c].get(), std::min(kChunk, size_ - first) * sizeof(float));
    chunks_[c].reset();
  }
  Clear();
  return values;
}

features::BlockFeatures MeasuredBlocks::operator[](size_t block) const {
  features::BlockFeatures f;
  f.volume = volume_[block];
  if (!keepBands_) return f;
  for (int b = 0; b < features::kBandCount; ++b) f.bands[static_cast<size_t>(b)] = bands_[b][block];
  return f;
}

void MeasuredBlocks::Add(const features::BlockFeatures& f) {
  volume_.push_back(f.volume);
  if (!keepBands_) return;
  for (int b = 0; b < features::kBandCount; ++b) bands_[b].push_back(f.bands[static_cast<size_t>(b)]);
}

void MeasuredBlocks::Reserve(size_t blocks) {
  volume_.Reserve(blocks);
  if (!keepBands_) return;
  for (ChunkedSeries& band : bands_) band.Reserve(blocks);
}

void MeasuredBlocks::Clear() {
  volume_.Clear();
  // Done whatever keepBands_ says, so bands kept under an earlier setting do not linger.
  for (ChunkedSeries& band : bands_) band.Clear();
}

void MeasuredBlocks::MoveTo(std::vector<float>& volume, std::array<std::vector<float>, features::kBandCount>& bands) {
  volume = volume_.Take();
  // A band list that stayed empty yields an empty vector, replacing the caller's old contents.
  for (int b = 0; b < features::kBandCount; ++b) bands[b] = bands_[b].Take();
}

}  // namespace pulsor::analyzer
