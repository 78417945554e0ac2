// FLAC files written byte by byte: a STREAMINFO block, then frames of stereo 16-bit
// constant subframes (every sample of a frame holds one value), each frame with its own
// sample rate in its header when asked. Enough to make streams that change their rate on
// the way, which no encoder writes.
#ifndef PULSOR_TESTS_SUPPORT_FLAC_FILE_H
#define PULSOR_TESTS_SUPPORT_FLAC_FILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pulsor::test {

struct FlacFrame {
  int32_t frames = 4096;   // samples per channel, 1 to 65536
  int32_t sampleRate = 0;  // 1 to 65535 Hz, written in the frame's header; 0: STREAMINFO's
  int16_t value = 1000;
};

namespace flac_detail {

inline uint8_t Crc8(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t crc = 0;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
  }
  return static_cast<uint8_t>(crc);
}

inline uint16_t Crc16(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t crc = 0;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return static_cast<uint16_t>(crc);
}

inline void PutBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace flac_detail

// "fLaC", STREAMINFO (streamRate, two channels, 16 bits, the total of the frames' samples,
// no checksum), then the frames in order, numbered from 0 (at most 128 frames).
inline std::vector<uint8_t> MakeFlac(uint32_t streamRate, const std::vector<FlacFrame>& frames) {
  using flac_detail::PutBigEndian;
  uint64_t total = 0;
  uint32_t largest = 16;
  for (const FlacFrame& f : frames) {
    total += static_cast<uint64_t>(f.frames);
    if (static_cast<uint32_t>(f.frames) > largest) largest = static_cast<uint32_t>(f.frames);
  }
  std::vector<uint8_t> out = {'f', 'L', 'a', 'C'};
  out.insert(out.end(), {0x80, 0x00, 0x00, 34});  // the last metadata block: STREAMINFO, 34 bytes
  PutBigEndian(out, 16, 2);                        // smallest block
  PutBigEndian(out, largest, 2);                   // largest block
  PutBigEndian(out, 0, 6);                         // frame sizes unknown
  PutBigEndian(out, (uint64_t{streamRate} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36) | total, 8);
  out.insert(out.end(), 16, 0);  // no MD5 of the samples
  for (size_t n = 0; n < frames.size() && n < 128; ++n) {
    const FlacFrame& f = frames[n];
    const size_t start = out.size();
    out.push_back(0xFF);
    out.push_back(0xF8);  // sync code, fixed block size
    // Block size from the 16 bits after the frame number; the rate from STREAMINFO, or from
    // the 16 bits after the block size (in Hz).
    out.push_back(static_cast<uint8_t>((7 << 4) | (f.sampleRate > 0 ? 13 : 0)));
    out.push_back((1 << 4) | (4 << 1));  // left and right, 16 bits
    out.push_back(static_cast<uint8_t>(n));
    PutBigEndian(out, static_cast<uint64_t>(f.frames - 1), 2);
    if (f.sampleRate > 0) PutBigEndian(out, static_cast<uint64_t>(f.sampleRate), 2);
    out.push_back(flac_detail::Crc8(out, start));
    for (int channel = 0; channel < 2; ++channel) {
      out.push_back(0x00);  // a constant subframe
      PutBigEndian(out, static_cast<uint16_t>(f.value), 2);
    }
    PutBigEndian(out, flac_detail::Crc16(out, start), 2);
  }
  return out;
}

}  // namespace pulsor::test

#endif
