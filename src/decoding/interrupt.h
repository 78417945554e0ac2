#ifndef PULSOR_DECODING_INTERRUPT_H
#define PULSOR_DECODING_INTERRUPT_H

#include <atomic>

namespace pulsor::decoding {

// A request to stop the decoding in progress, raised from any thread. Every place where the
// decoding can wait looks at it: the graph's connecting, the probe of FFmpeg's demuxers (their
// interrupt callback), every read of a file's bytes (guarded_byte_stream.h: even a read that
// stalls in the kernel), the WAV parser, the renderer's two threads and the host's wait for
// the end of the stream. Once it is requested, each of them gives up within about 10 ms.
//
// How to use it (the analyzer's decoding step does this; an engine does the same with its
// own cancellation flag):
//   graph.SetInterrupt(Interrupt(&flag));   // before the source is added
//   AddSourceForFile(...), AddBlockRenderer(...), ConnectFiltersByName(...), RunGraph(...),
//   WaitForDecodingEnd(...), ClearGraph(...)
// and set the flag from any thread to cancel: each step then answers at once (false,
// kInterrupted, or returns), ClearGraph stops the graph within 100 ms, and the sink gets
// no further call once the renderer has seen the request (no OnEndOfStream either). Tell
// a cancellation from a failure by looking at the flag afterwards. The flag is only read;
// clearing it between decodings is the owner's business.
//
// A small value, copied into every filter and stream that needs it. What it points to must
// outlive every graph, filter and stream it is given to (an analyzer's or an engine's
// member is right). A default Interrupt is never requested.
class Interrupt {
 public:
  constexpr Interrupt() = default;
  // Requested once flag holds true.
  constexpr explicit Interrupt(const std::atomic<bool>* flag) : flag_(flag) {}
  // Requested once poll(context) answers true. poll is called often, from any decoding
  // thread (before every read and every block): keep it quick, thread-safe and nothrow.
  constexpr Interrupt(bool (*poll)(const void* context) noexcept, const void* context) : poll_(poll), context_(context) {}

  bool Requested() const {
    if (flag_ != nullptr && flag_->load(std::memory_order_acquire)) return true;
    return poll_ != nullptr && poll_(context_);
  }
  // False for the default Interrupt, which nothing can request.
  bool CanBeRequested() const { return flag_ != nullptr || poll_ != nullptr; }

 private:
  const std::atomic<bool>* flag_ = nullptr;
  bool (*poll_)(const void*) noexcept = nullptr;
  const void* context_ = nullptr;
};

}  // namespace pulsor::decoding

#endif
