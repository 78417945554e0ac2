#include "decoding/block_renderer.h"

#include <algorithm>

#include "decoding/sample_convert.h"

namespace pulsor::decoding {

BlockRenderer::Block* BlockRenderer::BlockQueue::AcquireFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!closed_ && filled_ == ring_.size()) {
    producerWaits_ = true;
    changed_.wait(lock, [this] { return closed_ || filled_ <= ring_.size() / 2; });
    producerWaits_ = false;
  }
  if (closed_) return nullptr;
  return &ring_[(head_ + filled_) % ring_.size()];
}

void BlockRenderer::BlockQueue::Publish(bool last) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filled_;
    finished_ = finished_ || last;
    wake = consumerWaits_ && (filled_ >= Batch() || finished_);
  }
  if (wake) changed_.notify_all();
}

BlockRenderer::Block* BlockRenderer::BlockQueue::AcquireFilled() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!closed_ && filled_ == 0) {
    consumerWaits_ = true;
    changed_.wait(lock, [this] { return closed_ || filled_ >= Batch() || (finished_ && filled_ > 0); });
    consumerWaits_ = false;
  }
  if (closed_) return nullptr;
  return &ring_[head_];
}

void BlockRenderer::BlockQueue::Release() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = (head_ + 1) % ring_.size();
    --filled_;
    wake = producerWaits_ && filled_ <= ring_.size() / 2;
  }
  if (wake) changed_.notify_all();
}

void BlockRenderer::BlockQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool BlockRenderer::BlockQueue::Closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void BlockRenderer::BlockQueue::Reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = 0;
  filled_ = 0;
  closed_ = false;
  finished_ = false;
}

Result BlockRenderer::Input::Attach(OutputPin& upstream) {
  const MediaType type = upstream.Type();
  if (type.kind != MediaKind::kSamples || upstream.Samples() == nullptr) return kTypeRefused;
  if (!DirectlyConvertible(type.samples) && !ResamplerAccepts(type.samples)) return kTypeRefused;
  upstream_ = upstream.Samples();
  return kOk;
}

BlockRenderer::BlockRenderer(size_t queueBlocks) : input_(*this), queue_(queueBlocks) {}

BlockRenderer::~BlockRenderer() { Stop(); }

void BlockRenderer::SetBlockSink(IBlockSink* sink, const std::atomic<bool>* endOfStream) {
  if (running_) return;
  sink_ = sink;
  endOfStream_ = endOfStream;
}

Result BlockRenderer::Run() {
  if (running_ || streamed_ || input_.upstream_ == nullptr || sink_ == nullptr) return kWrongState;
  queue_.Reopen();
  current_ = nullptr;
  fill_ = 0;
  haveLayout_ = false;
  resampler_.reset();
  try {
    decodeThread_ = std::thread(&BlockRenderer::DecodeLoop, this);
    streamThread_ = std::thread(&BlockRenderer::StreamLoop, this);
  } catch (...) {
    queue_.Close();
    if (decodeThread_.joinable()) decodeThread_.join();
    return kOutOfMemory;
  }
  running_ = true;
  streamed_ = true;
  return kOk;
}

void BlockRenderer::Stop() {
  if (!running_) return;
  queue_.Close();
  decodeThread_.join();
  streamThread_.join();
  running_ = false;
  resampler_.reset();
}

bool BlockRenderer::PublishMarker(Block::Kind kind) {
  Block* block = queue_.AcquireFree();
  if (block == nullptr) return false;
  block->kind = kind;
  block->count = 0;
  queue_.Publish(true);
  return true;
}

bool BlockRenderer::Write(const SampleChunk& chunk) {
  int32_t done = 0;
  while (done < chunk.frames) {
    if (current_ == nullptr) {
      if (EndRequested()) return false;
      current_ = queue_.AcquireFree();
      if (current_ == nullptr) return false;
      fill_ = 0;
    }
    const int32_t n = std::min(kRendererBlockSamples - fill_, chunk.frames - done);
    ConvertToStereoFloat(chunk, done, n, current_->left.data() + fill_, current_->right.data() + fill_);
    fill_ += n;
    done += n;
    if (fill_ == kRendererBlockSamples) {
      current_->kind = Block::Kind::kData;
      current_->count = fill_;
      current_ = nullptr;
      queue_.Publish(false);
    }
  }
  return true;
}

bool BlockRenderer::Convert(const SampleChunk& chunk) {
  if (chunk.frames <= 0 || chunk.planes == nullptr || chunk.layout.channels <= 0) return false;
  if (!haveLayout_ || !(chunk.layout == layout_)) {
    // A new layout midway: what the old resampler holds back belongs before the new audio.
    if (resampler_ && !resampler_->Flush(*this)) return false;
    resampler_.reset();
    layout_ = chunk.layout;
    haveLayout_ = true;
    if (!DirectlyConvertible(layout_)) {
      resampler_ = CreateResampler(layout_);
      if (!resampler_) return false;
    }
  }
  return resampler_ ? resampler_->Convert(chunk, *this) : Write(chunk);
}

bool BlockRenderer::FinishStream() {
  if (resampler_ && !resampler_->Flush(*this)) return false;
  if (current_ != nullptr && fill_ > 0) {
    current_->kind = Block::Kind::kData;
    current_->count = fill_;
    current_ = nullptr;
    queue_.Publish(false);
  }
  return true;
}

void BlockRenderer::DecodeLoop() {
  Block::Kind last = Block::Kind::kEnd;
  try {
    for (;;) {
      if (EndRequested() || queue_.Closed()) break;
      SampleChunk chunk;
      const PullStatus status = input_.upstream_->Pull(chunk);
      if (status == PullStatus::kEnd) {
        if (!FinishStream()) last = EndRequested() ? Block::Kind::kEnd : Block::Kind::kError;
        break;
      }
      if (status == PullStatus::kError || !Convert(chunk)) {
        // Deliver what was decoded before the failure, then report it.
        if (!EndRequested()) {
          last = Block::Kind::kError;
          FinishStream();
        }
        break;
      }
    }
  } catch (...) {
    last = Block::Kind::kError;
  }
  current_ = nullptr;  // a block acquired but never published is dropped; the marker takes its slot
  PublishMarker(last);
}

void BlockRenderer::StreamLoop() {
  for (;;) {
    Block* block = queue_.AcquireFilled();
    if (block == nullptr) return;  // stopped
    if (EndRequested()) break;
    if (block->kind == Block::Kind::kError) {
      Post(kEventErrorAbort);
      queue_.Close();
      return;
    }
    if (block->kind == Block::Kind::kEnd) {
      try {
        sink_->OnEndOfStream();
      } catch (...) {
      }
      break;
    }
    try {
      sink_->AnalyzeBlockSamples(block->left.data(), block->right.data(), block->count);
    } catch (...) {
      Post(kEventErrorAbort);
      queue_.Close();
      return;
    }
    queue_.Release();
    if (EndRequested()) break;
  }
  Post(kEventComplete);
  queue_.Close();  // the decoding thread stops pulling
}

}  // namespace pulsor::decoding
