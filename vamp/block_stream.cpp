#include "block_stream.h"

#include <algorithm>
#include <cassert>

namespace pulsor::vamp {

BlockStream::BlockStream(size_t channels, size_t stepSize, size_t blockSize)
    : channels_(channels), stepSize_(stepSize), blockSize_(blockSize), block_(channels, std::vector<float>(blockSize)) {
  assert(channels >= 1 && stepSize >= 1 && stepSize <= blockSize);
  for (const std::vector<float>& channel : block_) pointers_.push_back(channel.data());
}

bool BlockStream::Add(const float* const* block, SampleFeed& feed) {
  if (held_ && !Push(feed, stepSize_)) return false;
  for (size_t c = 0; c < channels_; ++c) std::copy(block[c], block[c] + blockSize_, block_[c].begin());
  held_ = true;
  return true;
}

bool BlockStream::Finish(SampleFeed& feed) {
  if (!held_) return true;
  size_t frames = blockSize_;
  const auto silent = [this](size_t frame) {
    return std::all_of(block_.begin(), block_.end(), [frame](const std::vector<float>& c) { return c[frame] == 0.0f; });
  };
  while (frames > 0 && silent(frames - 1)) --frames;
  held_ = false;
  return frames == 0 || Push(feed, frames);
}

bool BlockStream::Push(SampleFeed& feed, size_t frames) {
  pushed_ += static_cast<int64_t>(frames);
  return feed.Push(reinterpret_cast<const void* const*>(pointers_.data()), static_cast<int64_t>(frames));
}

}  // namespace pulsor::vamp
