/*
 * Serves reads at explicit offsets from a regular file or from memory, and offers a loaded file to
 * the graph as a byte stream. Load runs the opener and wraps the result with the filter's
 * interrupt; from then on the output pin announces kByteStream. No read moves a shared position.
 */
#include "decoding/file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace pulsor::decoding {

std::unique_ptr<FileByteStream> FileByteStream::Open(const std::string& path) {
  // c_str() ends at the first NUL, so "a\0b" would open "a".
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  // O_NONBLOCK keeps open from waiting for a FIFO's writer, before fstat can refuse it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  try {
    return std::unique_ptr<FileByteStream>(new FileByteStream(descriptor, static_cast<int64_t>(status.st_size)));
  } catch (...) {
    ::close(descriptor);
    return nullptr;
  }
}

FileByteStream::~FileByteStream() { ::close(descriptor_); }

int64_t FileByteStream::ReadAt(int64_t offset, uint8_t* destination, int64_t count) {
  if (offset < 0 || count < 0) return -1;
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(descriptor_, destination + done, static_cast<size_t>(count - done),
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the error count as a short read; -1 means none were.
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t MemoryByteStream::ReadAt(int64_t offset, uint8_t* destination, int64_t count) {
  if (offset < 0 || count < 0) return -1;
  const int64_t size = Size();
  if (offset >= size) return 0;
  // Of 10 bytes, offset 8 and count 5 give min(5, 2) = 2.
  const int64_t n = std::min(count, size - offset);
  if (n > 0) std::memcpy(destination, bytes_.data() + offset, static_cast<size_t>(n));
  return n;
}

std::unique_ptr<ByteStream> OpenFileBytes(const std::string& path) { return FileByteStream::Open(path); }

FileReader::FileReader(ByteStreamOpener open) : open_(open ? std::move(open) : ByteStreamOpener(&OpenFileBytes)), output_(*this) {}

MediaType FileReader::Output::Type() const {
  MediaType type;
  if (owner_.stream_) type.kind = MediaKind::kByteStream;
  return type;
}

Result FileReader::Load(const std::string& path) {
  if (output_.Peer() != nullptr) return kWrongState;
  // Dropped before opening, so a refused load leaves the pin offering nothing.
  stream_.reset();
  std::unique_ptr<ByteStream> bytes = open_(path);
  if (!bytes) return kFileRefused;
  stream_ = std::make_unique<GuardedByteStream>(std::move(bytes), GetInterrupt());
  return kOk;
}

}  // namespace pulsor::decoding
