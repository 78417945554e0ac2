#ifndef PULSOR_DECODING_GUARDED_BYTE_STREAM_H
#define PULSOR_DECODING_GUARDED_BYTE_STREAM_H

#include <cstdint>
#include <memory>

#include "decoding/interrupt.h"
#include "decoding/media.h"

namespace pulsor::decoding {

// A byte stream whose reads an interrupt can end even while one of them stalls: a file on a
// network share or a FUSE mount that stops answering leaves pread waiting in the kernel, out
// of reach of any flag. Each read therefore runs on a helper thread of the stream while the
// caller waits; once the interrupt is requested, a read still under way is given up within
// 10 ms: the caller gets -1, and so does every later read (the stream is broken). The
// helper finishes the stalled read on its own, then ends; the inner stream, owned jointly,
// lives until then, so nothing it uses is freed under it. Reads that were already answered
// are never lost: an interrupt requested while no read runs only makes the next one fail.
//
// Without an interrupt that can be requested, reads go straight to the inner stream.
// The helper starts with the first read. Costs one hand-over to the helper per read (a few
// microseconds; readers ask for 64 KB at a time) and a copy of the bytes read.
//
// Reads from one thread at a time, as every ByteStream.
class GuardedByteStream final : public ByteStream {
 public:
  // inner must not be null.
  GuardedByteStream(std::unique_ptr<ByteStream> inner, Interrupt interrupt);
  // Does not wait for a stalled read: its helper is left to end by itself.
  ~GuardedByteStream() override;
  GuardedByteStream(const GuardedByteStream&) = delete;
  GuardedByteStream& operator=(const GuardedByteStream&) = delete;

  int64_t Size() const override { return size_; }
  int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) override;

  // True once a read was given up.
  bool Broken() const { return broken_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  Interrupt interrupt_;
  int64_t size_;
  bool broken_ = false;
};

}  // namespace pulsor::decoding

#endif
