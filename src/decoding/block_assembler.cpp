/*
 * Cuts a stream of decoded chunks into blocks of equal length. Add sends a chunk either straight
 * to Write or through the resampler, which is given this object as its FrameWriter. Write gets
 * arrays from Begin when no block is in hand, fills them, and lets Emit bound and deliver them.
 * Finish has to follow the last Add, since the resampler and a partly filled block may still hold
 * samples.
 */
#include "decoding/block_assembler.h"

#include <algorithm>
#include <new>
#include <utility>

#include "decoding/sample_bound.h"
#include "decoding/sample_convert.h"

namespace pulsor::decoding {

BlockAssembler::BlockAssembler(BlockCallback callback, BlockStorage storage)
    : callback_(std::move(callback)), storage_(std::move(storage)) {}

BlockAssembler::~BlockAssembler() = default;

bool BlockAssembler::Accepts(const SampleLayout& layout) {
  return DirectlyConvertible(layout) || ResamplerAccepts(layout);
}

// The first cause found is the one named: a file with too many channels and an impossible rate is
// refused for its channels.
std::string BlockAssembler::Refusal(const SampleLayout& layout) {
  if (Accepts(layout)) return std::string();
  const std::string channels = std::to_string(layout.channels) + (layout.channels == 1 ? " channel" : " channels");
  const std::string rate = std::to_string(layout.sampleRate) + " Hz";
  if (layout.channels > kMaxChannels) {
    return "the file has " + channels + "; the analysis mixes down at most " + std::to_string(kMaxChannels);
  }
  if (!PlausibleSourceRate(layout.sampleRate)) {
    return "the file's sample rate is " + rate + "; the analysis takes " + std::to_string(kMinSourceRate) + " to " +
           std::to_string(kMaxSourceRate) + " Hz";
  }
  if (!HasResampler()) {
    return "the file has " + channels + " at " + rate +
           "; this build converts only 44 100 Hz audio of one or two channels (it has no resampler)";
  }
  return "the file's samples are in a form the analysis cannot convert";
}

void BlockAssembler::Reset() {
  left_ = nullptr;
  right_ = nullptr;
  fill_ = 0;
  delivered_ = 0;
  haveLayout_ = false;
  resampler_.reset();
}

bool BlockAssembler::Begin() {
  // A block is already in hand, so the storage is asked only once per block.
  if (left_ != nullptr) return true;
  if (!storage_) {
    left_ = ownLeft_.data();
    right_ = ownRight_.data();
    return true;
  }
  float* left = nullptr;
  float* right = nullptr;
  if (!storage_(&left, &right) || left == nullptr || right == nullptr) return false;
  left_ = left;
  right_ = right;
  return true;
}

// The block is given up and counted before the callback runs, so whatever it answers, the next
// Write starts with arrays fresh from Begin.
bool BlockAssembler::Emit(int32_t count) {
  float* const left = left_;
  float* const right = right_;
  BoundSamples(std::span<float>(left, static_cast<size_t>(count)));
  BoundSamples(std::span<float>(right, static_cast<size_t>(count)));
  left_ = nullptr;
  right_ = nullptr;
  fill_ = 0;
  delivered_ += count;
  return callback_(left, right, count);
}

// With fill_ at 1000, a chunk of 2000 frames is taken in runs of 24, 1024 and 952: two blocks go
// out and fill_ ends at 952.
bool BlockAssembler::Write(const SampleChunk& chunk) {
  int32_t done = 0;
  while (done < chunk.frames) {
    if (!Begin()) return false;
    const int32_t n = std::min(kBlockFrames - fill_, chunk.frames - done);
    ConvertToStereoFloat(chunk, done, n, left_ + fill_, right_ + fill_);
    fill_ += n;
    done += n;
    if (fill_ == kBlockFrames && !Emit(kBlockFrames)) return false;
  }
  return true;
}

bool BlockAssembler::Add(const SampleChunk& chunk) {
  if (chunk.frames < 0 || chunk.planes == nullptr || chunk.layout.channels <= 0) return false;
  if (chunk.frames == 0) return true;
  if (!haveLayout_ || !(chunk.layout == layout_)) {
    // A new layout midway: what the old resampler holds back belongs before the new audio.
    if (resampler_ && !resampler_->Flush(*this)) return false;
    // The block in hand is kept, so it may hold the end of the old layout's audio and the start of
    // the new.
    resampler_.reset();
    layout_ = chunk.layout;
    haveLayout_ = true;
    if (!DirectlyConvertible(layout_)) {
      resampler_ = CreateResampler(layout_);
      if (!resampler_) return false;
    }
  }
  // Float audio that holds what no audio holds is bounded before it is resampled or mixed
  // (one spike of 10^6 would be spread over the filter's taps), and doubles before they are
  // rounded to float (10^300 would become an infinity). Directly converted floats are copied
  // one for one, and bounded as every block is.
  const bool boundFirst = resampler_ != nullptr || layout_.format == SampleFormat::kF64;
  if (boundFirst && NeedsBound(chunk)) {
    SampleChunk bounded;
    try {
      bounded = BoundedCopy(chunk, boundedBytes_, boundedPlanes_);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return resampler_ ? resampler_->Convert(bounded, *this) : Write(bounded);
  }
  return resampler_ ? resampler_->Convert(chunk, *this) : Write(chunk);
}

// The flush comes first because it may add frames to the last block or complete it. Reset also
// clears the count, so DeliveredFrames answers 0 afterwards.
bool BlockAssembler::Finish() {
  bool ok = !resampler_ || resampler_->Flush(*this);
  if (ok && fill_ > 0) ok = Emit(fill_);
  Reset();
  return ok;
}

}  // namespace pulsor::decoding
