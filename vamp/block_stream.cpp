/*
 * Rebuilds a continuous stream from a host's possibly overlapping blocks. Each block is held until
 * the next one arrives, because only then is it known not to be the last. Its new frames then move
 * through the tail to the feed, and Finish sends what is left without the padding zeros.
 */
#include "block_stream.h"

#include <algorithm>
#include <cassert>

namespace pulsor::vamp {

BlockStream::BlockStream(size_t channels, size_t stepSize, size_t blockSize)
    : channels_(channels),
      stepSize_(stepSize),
      blockSize_(blockSize),
      keep_(stepSize < blockSize ? blockSize : 0),
      block_(channels, std::vector<float>(blockSize)),
      tail_(channels),
      pointers_(channels) {
  assert(channels >= 1 && stepSize >= 1 && stepSize <= blockSize);
  // The tail briefly holds one step more than it keeps, so with this room the inserts in Add do
  // not reallocate.
  for (std::vector<float>& t : tail_) t.reserve(keep_ + stepSize_);
}

void BlockStream::Clear() {
  held_ = false;
  pushed_ = 0;
  for (std::vector<float>& t : tail_) t.clear();
}

bool BlockStream::Add(const float* const* block, SampleFeed& feed) {
  bool ok = true;
  if (held_) {
    // Only the first stepSize_ frames are taken, because the next block repeats the rest. With a
    // step of 512 and a block of 1024 the tail grows to 512, 1024 and 1536 frames, and the third
    // time its oldest 512 are pushed.
    for (size_t c = 0; c < channels_; ++c) tail_[c].insert(tail_[c].end(), block_[c].begin(), block_[c].begin() + stepSize_);
    if (tail_[0].size() > keep_) {
      const size_t excess = tail_[0].size() - keep_;
      ok = Push(feed, tail_, excess);
      for (std::vector<float>& t : tail_) t.erase(t.begin(), t.begin() + excess);
    }
  }
  // The held block has to be moved to the tail before this overwrites it.
  for (size_t c = 0; c < channels_; ++c) std::copy(block[c], block[c] + blockSize_, block_[c].begin());
  held_ = true;
  return ok;
}

bool BlockStream::Finish(SampleFeed& feed) {
  if (!held_) return true;
  held_ = false;
  const auto silent = [](const std::vector<std::vector<float>>& buffer, size_t frame) {
    return std::all_of(buffer.begin(), buffer.end(), [frame](const std::vector<float>& c) { return c[frame] == 0.0f; });
  };
  size_t blockFrames = blockSize_;
  while (blockFrames > 0 && silent(block_, blockFrames - 1)) --blockFrames;
  size_t tailFrames = tail_[0].size();
  // The tail lies before the block, so its zeros are at the stream's end only when the whole block
  // is silent.
  if (blockFrames == 0) {
    while (tailFrames > 0 && silent(tail_, tailFrames - 1)) --tailFrames;
  }
  bool ok = tailFrames == 0 || Push(feed, tail_, tailFrames);
  // The tail goes first to keep the frames in time order.
  if (ok && blockFrames > 0) ok = Push(feed, block_, blockFrames);
  for (std::vector<float>& t : tail_) t.clear();
  return ok;
}

bool BlockStream::Push(SampleFeed& feed, const std::vector<std::vector<float>>& buffer, size_t frames) {
  for (size_t c = 0; c < channels_; ++c) pointers_[c] = buffer[c].data();
  pushed_ += static_cast<int64_t>(frames);
  return feed.Push(reinterpret_cast<const void* const*>(pointers_.data()), static_cast<int64_t>(frames));
}

}  // namespace pulsor::vamp
