#include "decoding/decoder_trim.h"

#include <array>
#include <cstring>
#include <vector>

namespace pulsor::decoding {
namespace {

// The MP3 synthesis filter bank's delay: a decoder's first 528 + 1 samples come before the
// first sample the encoder was given.
constexpr int64_t kMp3DecoderDelay = 529;
// How far past the ID3v2 tag the first MP3 frame is looked for, and how much of a tag is read.
constexpr int64_t kMp3SearchBytes = 64 * 1024;
constexpr int64_t kMaxAsfHeaderBytes = 1 << 20;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }
uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

std::vector<uint8_t> ReadBytes(const ReadAt& read, int64_t offset, int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  int64_t got = 0;
  while (got < size) {
    const int64_t n = read(offset + got, bytes.data() + got, size - got);
    if (n <= 0) break;
    got += n;
  }
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

// --- MP3 ---

struct Mp3Frame {
  bool mpeg1 = false;
  bool mono = false;
  int64_t samplesPerFrame = 0;
};

// A Layer III frame header at p (4 bytes), or none.
bool ParseMp3Header(const uint8_t* p, Mp3Frame* frame) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (p[1] >> 1) & 3;    // 1: Layer III
  const int bitrate = p[2] >> 4;
  const int rate = (p[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3) return false;
  frame->mpeg1 = version == 3;
  frame->mono = (p[3] >> 6) == 3;
  frame->samplesPerFrame = frame->mpeg1 ? 1152 : 576;
  return true;
}

DecoderTrim Mp3Trim(const ReadAt& read) {
  // Past any ID3v2 tags: "ID3", version, flags, a syncsafe size, and a footer when flagged.
  int64_t start = 0;
  for (int tags = 0; tags < 4; ++tags) {
    const std::vector<uint8_t> id3 = ReadBytes(read, start, 10);
    if (id3.size() < 10 || std::memcmp(id3.data(), "ID3", 3) != 0) break;
    if ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80) return {};
    const int64_t size = (int64_t{id3[6]} << 21) | (int64_t{id3[7]} << 14) | (int64_t{id3[8]} << 7) | id3[9];
    start += 10 + size + ((id3[5] & 0x10) != 0 ? 10 : 0);
  }
  const std::vector<uint8_t> bytes = ReadBytes(read, start, kMp3SearchBytes);
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    Mp3Frame frame;
    if (!ParseMp3Header(&bytes[at], &frame)) continue;
    // The Xing/Info tag sits in the first frame, after the header and the side information.
    const size_t sideInfo = frame.mpeg1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
    size_t p = at + 4 + sideInfo;
    if (p + 8 > bytes.size()) return {};
    if (std::memcmp(&bytes[p], "Xing", 4) != 0 && std::memcmp(&bytes[p], "Info", 4) != 0) return {};
    const uint32_t flags = Be32(&bytes[p + 4]);
    p += 8;
    int64_t frames = 0;
    if (flags & 1) {
      if (p + 4 > bytes.size()) return {};
      frames = Be32(&bytes[p]);
      p += 4;
    }
    if (flags & 2) p += 4;    // bytes
    if (flags & 4) p += 100;  // seek table
    if (flags & 8) p += 4;    // quality
    // The LAME extension: a 9-byte encoder name, then at its 21st byte 12 bits of delay
    // and 12 bits of padding.
    if (p + 24 > bytes.size()) return {};
    if (std::memcmp(&bytes[p], "LAME", 4) != 0 && std::memcmp(&bytes[p], "Lavc", 4) != 0 &&
        std::memcmp(&bytes[p], "Lavf", 4) != 0) {
      return {};
    }
    const uint32_t delayAndPadding = (uint32_t{bytes[p + 21]} << 16) | (uint32_t{bytes[p + 22]} << 8) | bytes[p + 23];
    const int64_t delay = delayAndPadding >> 12;
    const int64_t padding = delayAndPadding & 0xFFF;
    DecoderTrim trim;
    trim.skipFrames = delay + kMp3DecoderDelay;
    const int64_t music = frames * frame.samplesPerFrame - delay - padding;
    if (frames > 0 && music > 0) trim.keepFrames = music;
    return trim;
  }
  return {};
}

// --- ASF ---

constexpr std::array<uint8_t, 16> kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::array<uint8_t, 16> kAsfStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                          0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::array<uint8_t, 16> kAsfAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                                    0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

bool SameGuid(const uint8_t* p, const std::array<uint8_t, 16>& guid) { return std::memcmp(p, guid.data(), 16) == 0; }

DecoderTrim AsfTrim(const ReadAt& read) {
  const std::vector<uint8_t> head = ReadBytes(read, 0, 30);
  if (head.size() < 30 || !SameGuid(head.data(), kAsfHeader)) return {};
  const uint64_t headerSize = Le64(&head[16]);
  if (headerSize < 30 || headerSize > static_cast<uint64_t>(kMaxAsfHeaderBytes)) return {};
  const std::vector<uint8_t> header = ReadBytes(read, 0, static_cast<int64_t>(headerSize));
  for (size_t at = 30; at + 24 <= header.size();) {
    const uint64_t size = Le64(&header[at + 16]);
    if (size < 24 || size > header.size() - at) break;
    // Stream properties: stream type, error correction type, time offset, the sizes of the
    // type-specific and error correction data, flags, reserved, then the type-specific data
    // (a WAVEFORMATEX for audio).
    constexpr size_t kTypeData = 24 + 16 + 16 + 8 + 4 + 4 + 2 + 4;
    if (SameGuid(&header[at], kAsfStreamProperties) && size >= kTypeData + 8 &&
        SameGuid(&header[at + 24], kAsfAudioMedia)) {
      const uint8_t* wave = &header[at + kTypeData];
      const uint32_t tag = Le16(wave);
      const uint32_t rate = Le32(wave + 4);
      if ((tag == 0x160 || tag == 0x161) && rate > 0) {
        // The frame of WMA versions 1 and 2: 2^9 samples up to 16 kHz, 2^10 up to 22.05 kHz
        // (and up to 32 kHz in version 1), 2^11 above.
        const int bits = rate <= 16000 ? 9 : (rate <= 22050 || (rate <= 32000 && tag == 0x160)) ? 10 : 11;
        DecoderTrim trim;
        trim.skipFrames = int64_t{2} << bits;
        return trim;
      }
      return {};
    }
    at += static_cast<size_t>(size);
  }
  return {};
}

}  // namespace

DecoderTrim ReadDecoderTrim(const ReadAt& read) {
  try {
    const std::vector<uint8_t> magic = ReadBytes(read, 0, 16);
    if (magic.size() == 16 && SameGuid(magic.data(), kAsfHeader)) return AsfTrim(read);
    return Mp3Trim(read);
  } catch (...) {
    return {};  // no memory for the header: nothing is trimmed
  }
}

}  // namespace pulsor::decoding
