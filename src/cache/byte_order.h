#ifndef PULSOR_CACHE_BYTE_ORDER_H
#define PULSOR_CACHE_BYTE_ORDER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace pulsor::cache {

// Little-endian fields of every file the library and the engine keep: integers of 32 and
// 64 bits, IEEE 754 floats of 32 and 64 bits, raw bytes, no padding.
//
// A record's fields are written out once, as a function template over the direction:
//
//   template <class Io, class Stamp> void StampFields(Io& io, Stamp& stamp) {
//     io.I32(stamp.size);
//     ...
//   }
//
// called with a ByteWriter and a const record to encode, and with a ByteReader and a record
// to fill to decode, so that the two directions cannot drift apart. Each method names the
// width it stores and takes exactly that type: a field of another type does not compile.

// Appends fields to a growing buffer.
class ByteWriter {
 public:
  void Reserve(size_t n) { bytes_.reserve(n); }
  std::vector<uint8_t>& Bytes() { return bytes_; }
  size_t Position() const { return bytes_.size(); }

  void U32(const uint32_t& v) { Put(v, 4); }
  void U64(const uint64_t& v) { Put(v, 8); }
  void I32(const int32_t& v) { Put(static_cast<uint32_t>(v), 4); }
  void I64(const int64_t& v) { Put(static_cast<uint64_t>(v), 8); }
  void F32(const float& v) { Put(std::bit_cast<uint32_t>(v), 4); }
  void F64(const double& v) { Put(std::bit_cast<uint64_t>(v), 8); }
  // No conversions: a field is stored at the width of its own type.
  template <class T> void U32(const T&) = delete;
  template <class T> void U64(const T&) = delete;
  template <class T> void I32(const T&) = delete;
  template <class T> void I64(const T&) = delete;
  template <class T> void F32(const T&) = delete;
  template <class T> void F64(const T&) = delete;
  // An enumeration stored as its int32 value.
  template <class E>
  void Enum32(const E& v) {
    static_assert(std::is_enum_v<E>);
    I32(static_cast<int32_t>(v));
  }
  void Bool32(const bool& v) { U32(v ? 1u : 0u); }

  // Grown and copied rather than inserted: GCC 12's -Wstringop-overflow misreads the inlined
  // range insert into a reserved vector (a false alarm in optimised sanitizer builds).
  void Raw(std::span<const uint8_t> data) {
    if (data.empty()) return;
    const size_t at = bytes_.size();
    bytes_.resize(at + data.size());
    std::memcpy(bytes_.data() + at, data.data(), data.size());
  }
  // A length (32 bits) and the bytes.
  void Text(const std::string& text) {
    U32(static_cast<uint32_t>(text.size()));
    Raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // count floats; the series holds exactly count (the caller has checked it).
  void Series(std::span<const float> series, size_t /*count*/) {
    if constexpr (std::endian::native == std::endian::little) {
      Raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(series.data()), series.size() * 4));
    } else {
      for (const float v : series) F32(v);
    }
  }
  // A 32-bit count and the items, each written by fields(writer, item).
  template <class List, class Fields>
  void List32(const List& list, size_t /*itemBytes*/, uint32_t /*limit*/, Fields fields) {
    U32(static_cast<uint32_t>(list.size()));
    for (const auto& item : list) fields(*this, item);
  }

 private:
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  std::vector<uint8_t> bytes_;
};

// Reads the same fields back. Every read checks that the bytes hold it, in every build; once
// one fails, every later one fails too and reads zero (test Ok() or AtEnd() at the end), so
// that nothing past the bytes is ever touched and nothing is allocated for a count the
// bytes cannot hold.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  size_t Remaining() const { return ok_ ? bytes_.size() - at_ : 0; }
  bool AtEnd() const { return ok_ && at_ == bytes_.size(); }
  size_t Position() const { return at_; }
  void Fail() { ok_ = false; }

  uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
  uint64_t U64() { return Get(8); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  float F32() { return std::bit_cast<float>(U32()); }
  double F64() { return std::bit_cast<double>(U64()); }

  // The same into a field, for records described once for both directions.
  void U32(uint32_t& v) { v = U32(); }
  void U64(uint64_t& v) { v = U64(); }
  void I32(int32_t& v) { v = I32(); }
  void I64(int64_t& v) { v = I64(); }
  void F32(float& v) { v = F32(); }
  void F64(double& v) { v = F64(); }
  template <class E>
  void Enum32(E& v) {
    static_assert(std::is_enum_v<E>);
    v = static_cast<E>(I32());
  }
  // 0 or 1; anything else fails.
  void Bool32(bool& v) {
    const uint32_t stored = U32();
    if (stored > 1) ok_ = false;
    v = stored == 1;
  }

  std::span<const uint8_t> Raw(size_t n) {
    if (!Take(n)) return {};
    return bytes_.subspan(at_ - n, n);
  }
  void Skip(size_t n) { Take(n); }
  void Text(std::string& text) {
    const uint32_t n = U32();
    const std::span<const uint8_t> raw = Raw(n);
    text.assign(raw.begin(), raw.end());
  }
  // count floats into series (resized to count, or emptied when the bytes do not hold them).
  void Series(std::vector<float>& series, size_t count) {
    if (!ok_ || count > Remaining() / 4) {
      ok_ = false;
      series.clear();
      return;
    }
    series.resize(count);
    if constexpr (std::endian::native == std::endian::little) {
      if (count > 0) std::memcpy(series.data(), bytes_.data() + at_, count * 4);
      at_ += count * 4;
    } else {
      for (float& v : series) v = F32();
    }
  }
  // A count of items of itemBytes each that the remaining bytes can hold, at most limit;
  // 0 and failed otherwise.
  uint32_t Count(size_t itemBytes, uint32_t limit) {
    const uint32_t n = U32();
    if (!ok_ || n > limit || static_cast<uint64_t>(n) * itemBytes > Remaining()) {
      ok_ = false;
      return 0;
    }
    return n;
  }
  // A 32-bit count (as Count) and the items, each read by fields(reader, item).
  template <class List, class Fields>
  void List32(List& list, size_t itemBytes, uint32_t limit, Fields fields) {
    list.clear();
    list.resize(Count(itemBytes, limit));
    for (auto& item : list) fields(*this, item);
  }

 private:
  bool Take(size_t n) {
    if (!ok_ || n > bytes_.size() - at_) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  uint64_t Get(int n) {
    uint64_t v = 0;
    if (Take(static_cast<size_t>(n))) {
      for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes_[at_ - static_cast<size_t>(n) + static_cast<size_t>(i)]) << (8 * i);
    }
    return v;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace pulsor::cache

#endif
