/*
 * Converts 32-bit integers, floats and raw bytes to little-endian bytes and back, whatever the
 * host's own order. Writer and reader each walk a span they don't own with a position that only
 * moves forward, so fields must be read in the order they were written and the buffer must outlive
 * the object. Bounds are checked by assert alone, which NDEBUG removes.
 */
#ifndef PULSOR_CACHE_BYTE_ORDER_H
#define PULSOR_CACHE_BYTE_ORDER_H

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pulsor::cache {

// Little-endian fields of the cache files: int32 and IEEE 754 single-precision floats,
// no padding. The writer fills a buffer sized beforehand; the reader walks bytes that the
// caller has checked to hold every field it asks for.
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

  void Bytes(std::span<const uint8_t> values) {
    // Subtracting keeps a huge size from wrapping the sum; position_ never passes the end while
    // this holds.
    assert(values.size() <= bytes_.size() - position_);
    std::memcpy(bytes_.data() + position_, values.data(), values.size());
    position_ += values.size();
  }
  void Uint32(uint32_t value) {
    assert(4 <= bytes_.size() - position_);
    uint8_t* p = bytes_.data() + position_;
    // The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
    position_ += 4;
  }
  void Int32(int32_t value) { Uint32(static_cast<uint32_t>(value)); }
  void Float(float value) { Uint32(std::bit_cast<uint32_t>(value)); }
  void Floats(std::span<const float> values) {
    // Here memory already has the file's layout, so one copy equals a Float call per value.
    if constexpr (std::endian::native == std::endian::little) {
      assert(values.size() * 4 <= bytes_.size() - position_);
      // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
      if (!values.empty()) std::memcpy(bytes_.data() + position_, values.data(), values.size() * 4);
      position_ += values.size() * 4;
    } else {
      for (const float value : values) Float(value);
    }
  }
  size_t Position() const { return position_; }

 private:
  std::span<uint8_t> bytes_;
  size_t position_ = 0;
};

class LittleEndianReader {
 public:
  explicit LittleEndianReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint32_t Uint32() {
    assert(4 <= bytes_.size() - position_);
    const uint8_t* p = bytes_.data() + position_;
    position_ += 4;
    // Widened before shifting: a byte of 0x80 promoted to int would reach the sign bit at << 24.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  int32_t Int32() { return static_cast<int32_t>(Uint32()); }
  float Float() { return std::bit_cast<float>(Uint32()); }
  void Floats(std::span<float> values) {
    if constexpr (std::endian::native == std::endian::little) {
      assert(values.size() * 4 <= bytes_.size() - position_);
      if (!values.empty()) std::memcpy(values.data(), bytes_.data() + position_, values.size() * 4);
      position_ += values.size() * 4;
    } else {
      for (float& value : values) value = Float();
    }
  }
  // Passes over count bytes unread, for fields the caller does not need.
  void Skip(size_t count) {
    assert(count <= bytes_.size() - position_);
    position_ += count;
  }
  size_t Position() const { return position_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace pulsor::cache

#endif
