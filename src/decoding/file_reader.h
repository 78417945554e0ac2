#ifndef PULSOR_DECODING_FILE_READER_H
#define PULSOR_DECODING_FILE_READER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoding/filter.h"
#include "decoding/guarded_byte_stream.h"

namespace pulsor::decoding {

// The bytes of a regular file. Opening never blocks (a FIFO is refused, not waited on).
class FileByteStream final : public ByteStream {
 public:
  // Null when path cannot be opened for reading or is not a regular file (a directory,
  // a device, a pipe).
  static std::unique_ptr<FileByteStream> Open(const std::string& path);
  ~FileByteStream() override;
  FileByteStream(const FileByteStream&) = delete;
  FileByteStream& operator=(const FileByteStream&) = delete;

  int64_t Size() const override { return size_; }
  int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) override;

 private:
  FileByteStream(int descriptor, int64_t size) : descriptor_(descriptor), size_(size) {}
  int descriptor_;
  int64_t size_;
};

// Bytes held in memory (tests, fuzzing).
class MemoryByteStream final : public ByteStream {
 public:
  explicit MemoryByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) override;

 private:
  std::vector<uint8_t> bytes_;
};

// FileByteStream::Open as a ByteStreamOpener.
std::unique_ptr<ByteStream> OpenFileBytes(const std::string& path);

// The generic file reader: offers any file as a byte stream; the graph inserts the parser
// that understands it. The stream's reads are guarded by the filter's interrupt as it was
// when the file was loaded (guarded_byte_stream.h).
class FileReader final : public Filter, public FileSource {
 public:
  // open: null for OpenFileBytes.
  explicit FileReader(ByteStreamOpener open = nullptr);
  ClassId Class() const override { return ClassId::kFileReader; }
  int32_t PinCount() const override { return 1; }
  Pin* PinAt(int32_t index) override { return index == 0 ? &output_ : nullptr; }
  // kFileRefused when the file cannot be opened or is not a regular file; loading again
  // replaces the file (only while nothing is connected).
  Result Load(const std::string& path) override;

 private:
  class Output final : public OutputPin {
   public:
    explicit Output(FileReader& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override;
    ByteStream* Bytes() override { return owner_.stream_.get(); }

   private:
    FileReader& owner_;
  };
  ByteStreamOpener open_;
  Output output_;
  std::unique_ptr<GuardedByteStream> stream_;
};

}  // namespace pulsor::decoding

#endif
