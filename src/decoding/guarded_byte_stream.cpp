#include "decoding/guarded_byte_stream.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pulsor::decoding {
namespace {

// How often a waiting reader looks at the interrupt.
constexpr std::chrono::milliseconds kPoll{10};
// Bytes handed over per read of the helper; larger reads are made of several.
constexpr int64_t kMaxPiece = int64_t{1} << 20;

// A helper left in a stalled read runs code of this library when the read returns, perhaps
// long after the host unloaded it: once that can happen, the library stays loaded for the
// life of the process.
void KeepThisLibraryLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&KeepThisLibraryLoaded), &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // the handle is kept on purpose
}

}  // namespace

struct GuardedByteStream::Shared {
  explicit Shared(std::unique_ptr<ByteStream> stream) : inner(std::move(stream)) {}

  // The helper: one read per request until told to quit.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return requested || quit; });
      if (!requested) return;
      const int64_t at = offset;
      const int64_t n = count;
      lock.unlock();
      const int64_t got = inner->ReadAt(at, buffer.data(), n);
      lock.lock();
      result = got;
      requested = false;
      finished = true;
      done.notify_one();
    }
  }

  std::unique_ptr<ByteStream> inner;
  std::mutex mutex;
  std::condition_variable wake;  // a request or quit for the helper
  std::condition_variable done;  // a finished read for the caller
  bool requested = false;
  bool finished = false;
  bool quit = false;
  int64_t offset = 0;
  int64_t count = 0;
  int64_t result = 0;
  std::vector<uint8_t> buffer;  // written by the helper while requested, read by the caller once finished
  std::thread helper;
  bool helperFailed = false;  // no thread could be started: reads go straight through
};

GuardedByteStream::GuardedByteStream(std::unique_ptr<ByteStream> inner, Interrupt interrupt)
    : shared_(std::make_shared<Shared>(std::move(inner))), interrupt_(interrupt), size_(shared_->inner->Size()) {}

GuardedByteStream::~GuardedByteStream() {
  bool stalled;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->quit = true;
    stalled = shared_->requested;
  }
  shared_->wake.notify_one();
  if (!shared_->helper.joinable()) return;
  if (stalled) {
    KeepThisLibraryLoaded();
    shared_->helper.detach();  // it holds its own reference to the shared state
  } else {
    shared_->helper.join();
  }
}

int64_t GuardedByteStream::ReadAt(int64_t offset, uint8_t* destination, int64_t count) {
  if (offset < 0 || count < 0 || broken_) return -1;
  if (!interrupt_.CanBeRequested() || shared_->helperFailed) return shared_->inner->ReadAt(offset, destination, count);
  Shared& s = *shared_;
  if (!s.helper.joinable()) {
    try {
      s.helper = std::thread([shared = shared_] { shared->Serve(); });
    } catch (const std::system_error&) {
      s.helperFailed = true;
      return s.inner->ReadAt(offset, destination, count);
    }
  }
  int64_t total = 0;
  while (total < count) {
    if (interrupt_.Requested()) return -1;
    const int64_t piece = std::min(count - total, kMaxPiece);
    std::unique_lock<std::mutex> lock(s.mutex);
    try {
      if (s.buffer.size() < static_cast<size_t>(piece)) s.buffer.resize(static_cast<size_t>(piece));
    } catch (...) {
      return total > 0 ? total : -1;
    }
    s.offset = offset + total;
    s.count = piece;
    s.finished = false;
    s.requested = true;
    s.wake.notify_one();
    while (!s.done.wait_for(lock, kPoll, [&s] { return s.finished; })) {
      if (interrupt_.Requested()) {
        broken_ = true;
        return -1;
      }
    }
    const int64_t got = s.result;
    if (got < 0) return total > 0 ? total : -1;
    if (got > 0) std::memcpy(destination + total, s.buffer.data(), static_cast<size_t>(got));
    total += got;
    if (got < piece) break;  // the end of the stream
  }
  return total;
}

}  // namespace pulsor::decoding
