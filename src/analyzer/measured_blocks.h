// The blocks a measurement keeps, one list per value (as the block series will hold them),
// each list in chunks of a fixed size: a stream of unknown length grows by whole chunks, with
// no copy and no room beyond the last chunk, and the block series take the lists over one at
// a time. Room made for an expected count is made whole up front, so that the block callback
// allocates nothing while the stream keeps to it.
#ifndef PULSOR_ANALYZER_MEASURED_BLOCKS_H
#define PULSOR_ANALYZER_MEASURED_BLOCKS_H

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "features/block_features.h"

namespace pulsor::analyzer {

// One value per block, in chunks.
class ChunkedSeries {
 public:
  static constexpr size_t kChunk = 4096;  // blocks: 95 s of audio, 16 KiB

  size_t size() const { return size_; }
  float operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  size_t Room() const { return chunks_.size() * kChunk; }

  // May throw only when memory runs out (the value is then not kept).
  void push_back(float value) {
    if (size_ == Room()) AddChunk();
    chunks_[size_ / kChunk][size_ % kChunk] = value;
    ++size_;
  }
  void Reserve(size_t values) {
    chunks_.reserve((values + kChunk - 1) / kChunk);
    while (Room() < values) AddChunk();
  }
  void Clear() {
    std::vector<std::unique_ptr<float[]>>().swap(chunks_);
    size_ = 0;
  }
  // The values as one list of exactly their size, the chunks let go as they are copied.
  std::vector<float> Take();

 private:
  void AddChunk() { chunks_.push_back(std::make_unique_for_overwrite<float[]>(kChunk)); }

  std::vector<std::unique_ptr<float[]>> chunks_;
  size_t size_ = 0;
};

class MeasuredBlocks {
 public:
  size_t size() const { return volume_.size(); }
  bool empty() const { return volume_.size() == 0; }
  features::BlockFeatures operator[](size_t block) const;
  size_t Room() const { return volume_.Room(); }

  // Whether the bands are kept beside the loudness (they are by default; set before a
  // measurement). Without them the band lists stay empty and operator[] gives bands of 0.
  void KeepBands(bool keep) { keepBands_ = keep; }
  bool KeepsBands() const { return keepBands_; }

  // May throw only when memory runs out; a block then is kept in some lists and not in
  // others, and the measurement is lost (the analyzer clears the lists).
  void Add(const features::BlockFeatures& f);
  void Reserve(size_t blocks);
  void Clear();
  // Hands the lists over, each of exactly its size, and keeps none.
  void MoveTo(std::vector<float>& volume, std::array<std::vector<float>, features::kBandCount>& bands);

 private:
  ChunkedSeries volume_;
  std::array<ChunkedSeries, features::kBandCount> bands_;
  bool keepBands_ = true;
};

}  // namespace pulsor::analyzer

#endif
