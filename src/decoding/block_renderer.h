#ifndef PULSOR_DECODING_BLOCK_RENDERER_H
#define PULSOR_DECODING_BLOCK_RENDERER_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoding/block_assembler.h"
#include "decoding/filter.h"

namespace pulsor::decoding {

inline constexpr int32_t kRendererBlockSamples = kBlockFrames;

// Delivers decoded audio to an IBlockSink as 44 100 Hz stereo float, in consecutive blocks
// of 1024 samples per channel (made by a BlockAssembler); a shorter last block carries its
// true count. Then OnEndOfStream, once, when the stream has run to its end.
//
// Two threads run while the graph runs: a decoding thread pulls from upstream, converts
// and fills a bounded queue of blocks; the streaming thread hands them to the sink, one call
// at a time. The streaming thread is the one the sink's throttling lowers and puts to
// sleep; the decoding thread waits whenever the queue is full, so it is paced by it.
//
// Streaming ends on the stream's end (kEventComplete after OnEndOfStream), on an error
// (kEventErrorAbort, no OnEndOfStream), as soon as the watched end-of-stream flag is set
// (kEventComplete, no further sink call), or as soon as the graph's interrupt is requested
// (kEventInterrupted, no further sink call). Stop returns only once neither thread runs,
// so nothing reaches the sink after it. A renderer streams once.
class BlockRenderer final : public Filter, public BlockSinkHost {
 public:
  explicit BlockRenderer(size_t queueBlocks = 32);
  ~BlockRenderer() override;

  ClassId Class() const override { return ClassId::kBlockRenderer; }
  int32_t PinCount() const override { return 1; }
  Pin* PinAt(int32_t index) override { return index == 0 ? &input_ : nullptr; }
  // kWrongState when the input is not connected, no sink is set or it streamed before.
  Result Run() override;
  void Stop() override;
  // Takes effect only while stopped.
  void SetBlockSink(IBlockSink* sink, const std::atomic<bool>* endOfStream) override;
  std::string Refusal() const override;

 private:
  struct Block {
    enum class Kind { kData, kEnd, kError };
    Kind kind = Kind::kData;
    int32_t count = 0;
    std::array<float, kRendererBlockSamples> left{};
    std::array<float, kRendererBlockSamples> right{};
  };

  // One producer, one consumer, fixed blocks. The two sides wake each other in batches
  // (the consumer once a few blocks are ready or the last one is in, the producer once half
  // the ring is free), not for every block. Closing wakes both sides for good.
  class BlockQueue {
   public:
    explicit BlockQueue(size_t capacity) : ring_(capacity < 2 ? 2 : capacity) {}
    Block* AcquireFree();           // null once closed
    void Publish(bool last);        // last: nothing follows this block
    Block* AcquireFilled();         // null once closed
    void Release();
    void Close();
    bool Closed();
    void Reopen();

   private:
    size_t Batch() const { return ring_.size() / 2 < 8 ? ring_.size() / 2 : 8; }
    std::vector<Block> ring_;
    size_t head_ = 0;
    size_t filled_ = 0;
    bool closed_ = false;
    bool finished_ = false;
    bool producerWaits_ = false;
    bool consumerWaits_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
  };

  class Input final : public InputPin {
   public:
    explicit Input(BlockRenderer& owner) : InputPin(owner), renderer_(owner) {}
    Result Attach(OutputPin& upstream) override;
    void Detach() override { upstream_ = nullptr; }
    SampleStream* upstream_ = nullptr;

   private:
    BlockRenderer& renderer_;
  };

  void DecodeLoop();
  void StreamLoop();
  // The assembler's storage and callback: a free slot of the queue to assemble the next
  // block in, and the block published.
  bool AcquireSlot(float** left, float** right);
  bool Enqueue(int32_t count);
  bool EndRequested() const { return endOfStream_ != nullptr && endOfStream_->load(std::memory_order_acquire); }
  bool PublishMarker(Block::Kind kind);
  void SetRefusal(std::string refusal);

  Input input_;
  mutable std::mutex refusalMutex_;
  std::string refusal_;  // under refusalMutex_: set by the connection and the decoding thread
  IBlockSink* sink_ = nullptr;
  const std::atomic<bool>* endOfStream_ = nullptr;
  BlockQueue queue_;
  bool running_ = false;
  bool streamed_ = false;
  std::thread decodeThread_;
  std::thread streamThread_;

  // Decoding thread only.
  Block* slot_ = nullptr;  // the slot the assembler fills, until published
  BlockAssembler assembler_;
};

}  // namespace pulsor::decoding

#endif
