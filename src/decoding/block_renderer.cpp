/*
 * Moves decoded audio from a pulling thread to a sink-calling thread through a ring of reused
 * blocks. Samples are not copied between them: the assembler gets a slot's arrays from
 * AcquireSlot, Enqueue publishes that slot, and StreamLoop passes the same arrays to the sink
 * before Release frees them. DecodeLoop ends with an end or error marker sent through the same
 * ring, so blocks queued earlier are reached first. An input and a sink must be set before Run,
 * and closing the queue is what gets either thread out of a wait.
 */
#include "decoding/block_renderer.h"

#include <algorithm>


namespace pulsor::decoding {

// Hands out the slot after the filled ones without counting it, so a second call before Publish
// returns the same slot. Once full, a ring of 32 is waited on until it is down to 16 filled
// blocks.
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
    // The waiter sets its flag under this same mutex, so no wake-up is lost between its test and
    // its sleep. With 32 blocks a batch is 8; the last block wakes the consumer even when fewer
    // are filled.
    wake = consumerWaits_ && (filled_ >= Batch() || finished_);
  }
  if (wake) changed_.notify_all();
}

// The block stays counted until Release, so the producer cannot be given its slot while the sink
// reads it.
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
  if (!BlockAssembler::Accepts(type.samples)) {
    renderer_.SetRefusal(BlockAssembler::Refusal(type.samples));
    return kTypeRefused;
  }
  // Drops the reason left by an earlier refused attempt, so it does not outlive a successful
  // connection.
  renderer_.SetRefusal(std::string());
  upstream_ = upstream.Samples();
  return kOk;
}

std::string BlockRenderer::Refusal() const {
  std::lock_guard<std::mutex> lock(refusalMutex_);
  return refusal_;
}

void BlockRenderer::SetRefusal(std::string refusal) {
  std::lock_guard<std::mutex> lock(refusalMutex_);
  refusal_ = std::move(refusal);
}

BlockRenderer::BlockRenderer(size_t queueBlocks)
    : input_(*this),
      queue_(queueBlocks),
      assembler_([this](const float*, const float*, int32_t count) { return Enqueue(count); },
                 [this](float** left, float** right) { return AcquireSlot(left, right); }) {}

BlockRenderer::~BlockRenderer() { Stop(); }

void BlockRenderer::SetBlockSink(IBlockSink* sink, const std::atomic<bool>* endOfStream) {
  if (running_) return;
  sink_ = sink;
  endOfStream_ = endOfStream;
}

Result BlockRenderer::Run() {
  if (running_ || streamed_ || input_.upstream_ == nullptr || sink_ == nullptr) return kWrongState;
  queue_.Reopen();
  assembler_.Reset();
  slot_ = nullptr;
  try {
    decodeThread_ = std::thread(&BlockRenderer::DecodeLoop, this);
    streamThread_ = std::thread(&BlockRenderer::StreamLoop, this);
  } catch (...) {
    // When only the second thread fails to start, the first may already be filling or waiting on
    // the queue; closing lets it leave so that it can be joined.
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
  // Closing comes before the joins because either thread may be asleep in the queue. streamed_
  // stays set, so a later Run is refused.
  queue_.Close();
  decodeThread_.join();
  streamThread_.join();
  running_ = false;
  assembler_.Reset();
}

bool BlockRenderer::PublishMarker(Block::Kind kind) {
  Block* block = queue_.AcquireFree();
  if (block == nullptr) return false;
  block->kind = kind;
  block->count = 0;
  queue_.Publish(true);
  return true;
}

bool BlockRenderer::AcquireSlot(float** left, float** right) {
  if (EndRequested() || Interrupted()) return false;
  slot_ = queue_.AcquireFree();
  if (slot_ == nullptr) return false;
  *left = slot_->left.data();
  *right = slot_->right.data();
  return true;
}

bool BlockRenderer::Enqueue(int32_t count) {
  slot_->kind = Block::Kind::kData;
  slot_->count = count;
  slot_ = nullptr;
  queue_.Publish(false);
  return true;
}

void BlockRenderer::DecodeLoop() {
  Block::Kind last = Block::Kind::kEnd;
  try {
    for (;;) {
      if (EndRequested() || Interrupted() || queue_.Closed()) break;
      SampleChunk chunk;
      const PullStatus status = input_.upstream_->Pull(chunk);
      if (status == PullStatus::kEnd) {
        // Finish can also fail because AcquireSlot refuses once the end flag is set, and that is a
        // normal end.
        if (!assembler_.Finish()) last = EndRequested() ? Block::Kind::kEnd : Block::Kind::kError;
        break;
      }
      if (status == PullStatus::kError || !assembler_.Add(chunk)) {
        // A layout that changed midway to one the assembler refuses says why.
        if (status != PullStatus::kError && !BlockAssembler::Accepts(chunk.layout)) {
          SetRefusal(BlockAssembler::Refusal(chunk.layout));
        }
        // Deliver what was decoded before the failure, then report it.
        if (!EndRequested() && !Interrupted()) {
          last = Block::Kind::kError;
          assembler_.Finish();
        }
        break;
      }
    }
  } catch (...) {
    last = Block::Kind::kError;
  }
  // A slot acquired but never published is dropped: the marker takes it.
  assembler_.Reset();
  slot_ = nullptr;
  // Sent however the loop ended, so a consumer waiting for 8 blocks wakes for the 3 that remain;
  // on a closed queue it does nothing.
  PublishMarker(last);
}

void BlockRenderer::StreamLoop() {
  for (;;) {
    Block* block = queue_.AcquireFilled();
    if (block == nullptr) return;  // stopped
    // Tested before the block's kind, so an interrupt is reported as one whichever marker
    // DecodeLoop chose.
    if (Interrupted()) {
      Post(kEventInterrupted);
      queue_.Close();
      return;
    }
    if (EndRequested()) break;
    if (block->kind == Block::Kind::kError) {
      Post(kEventErrorAbort);
      queue_.Close();
      return;
    }
    if (block->kind == Block::Kind::kEnd) {
      // The stream is already over, so a throwing sink does not turn completion into an error.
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
