#ifndef PULSOR_ENGINE_STORE_BYTES_H
#define PULSOR_ENGINE_STORE_BYTES_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace pulsor::engine {

// Little-endian fields of the engine's cache files, appended to a growing buffer.
class ByteWriter {
 public:
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
  void F64(double v) { U64(std::bit_cast<uint64_t>(v)); }
  void Raw(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // A length (32 bits) and the bytes.
  void Text(const std::string& text) {
    U32(static_cast<uint32_t>(text.size()));
    Raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  void Reserve(size_t n) { bytes_.reserve(n); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads the same fields back; every read checks that the bytes hold it, and once one fails
// every later one fails too (test Ok() at the end).
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  size_t Remaining() const { return ok_ ? bytes_.size() - at_ : 0; }
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }

  uint32_t U32() {
    uint32_t v = 0;
    if (Take(4)) {
      for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[at_ - 4 + static_cast<size_t>(i)]) << (8 * i);
    }
    return v;
  }
  uint64_t U64() {
    uint64_t v = 0;
    if (Take(8)) {
      for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(bytes_[at_ - 8 + static_cast<size_t>(i)]) << (8 * i);
    }
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  float F32() { return std::bit_cast<float>(U32()); }
  double F64() { return std::bit_cast<double>(U64()); }
  std::span<const uint8_t> Raw(size_t n) {
    if (!Take(n)) return {};
    return bytes_.subspan(at_ - n, n);
  }
  std::string Text() {
    const uint32_t n = U32();
    const std::span<const uint8_t> raw = Raw(n);
    return std::string(raw.begin(), raw.end());
  }
  // A count of items of itemBytes each that the remaining bytes can hold, at most limit;
  // 0 and failed otherwise (so that nothing is allocated beyond what the file holds).
  uint32_t Count(size_t itemBytes, uint32_t limit) {
    const uint32_t n = U32();
    if (!ok_ || n > limit || static_cast<uint64_t>(n) * itemBytes > Remaining()) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  void Fail() { ok_ = false; }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > bytes_.size() - at_) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace pulsor::engine

#endif
