// RIFF/WAVE files written byte by byte, and the sample bytes that go in them.
#ifndef PULSOR_TESTS_SUPPORT_WAVE_FILE_H
#define PULSOR_TESTS_SUPPORT_WAVE_FILE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "support/bytes.h"

namespace pulsor::test {

// A RIFF/WAVE file. formatTag 1 (PCM), 3 (float) or 0xFFFE (extensible, with subFormat);
// extraChunks go between "fmt " and "data"; dataSizeField overrides the data chunk's size.
struct WaveFile {
  uint16_t formatTag = 1;
  uint16_t subFormat = 1;
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint16_t bitsPerSample = 16;
  uint32_t channelMask = 0;
  std::vector<uint8_t> extraChunks;
  std::vector<uint8_t> data;  // raw sample bytes
  int64_t dataSizeField = -1;
};

// The file's bytes: "RIFF", "WAVE", "fmt ", the extra chunks, "data". The RIFF size counts
// the bytes that follow it, whatever dataSizeField claims.
inline std::vector<uint8_t> MakeWave(const WaveFile& s) {
  std::vector<uint8_t> fmt;
  const uint16_t blockAlign = static_cast<uint16_t>(s.channels * ((s.bitsPerSample + 7) / 8));
  PutU16(fmt, s.formatTag);
  PutU16(fmt, s.channels);
  PutU32(fmt, s.sampleRate);
  PutU32(fmt, s.sampleRate * blockAlign);
  PutU16(fmt, blockAlign);
  PutU16(fmt, s.bitsPerSample);
  if (s.formatTag == 0xFFFE) {
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutU16(fmt, 22);
    PutU16(fmt, s.bitsPerSample);
    PutU32(fmt, s.channelMask);
    PutU16(fmt, s.subFormat);
    fmt.insert(fmt.end(), kTail, kTail + 14);
  }
  std::vector<uint8_t> body;
  PutTag(body, "WAVE");
  PutTag(body, "fmt ");
  PutU32(body, static_cast<uint32_t>(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  body.insert(body.end(), s.extraChunks.begin(), s.extraChunks.end());
  PutTag(body, "data");
  PutU32(body, s.dataSizeField >= 0 ? static_cast<uint32_t>(s.dataSizeField) : static_cast<uint32_t>(s.data.size()));
  body.insert(body.end(), s.data.begin(), s.data.end());
  std::vector<uint8_t> file;
  PutTag(file, "RIFF");
  PutU32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// 16-bit samples of channels (all of the first one's length), interleaved frame by frame.
// toSample turns a float into its int16_t sample with the caller's scaling, clipping and
// rounding.
template <typename ToSample>
std::vector<uint8_t> Pcm16Samples(std::initializer_list<std::span<const float>> channels, ToSample toSample) {
  const size_t frames = channels.size() == 0 ? 0 : channels.begin()->size();
  std::vector<uint8_t> out;
  out.reserve(frames * channels.size() * 2);
  for (size_t i = 0; i < frames; ++i) {
    for (const std::span<const float> channel : channels) {
      const int16_t sample = toSample(channel[i]);
      PutU16(out, static_cast<uint16_t>(sample));
    }
  }
  return out;
}

// 32-bit float samples of channels (all of the first one's length), interleaved frame by
// frame, bit for bit.
inline std::vector<uint8_t> Float32Samples(std::initializer_list<std::span<const float>> channels) {
  const size_t frames = channels.size() == 0 ? 0 : channels.begin()->size();
  std::vector<uint8_t> out;
  out.reserve(frames * channels.size() * 4);
  for (size_t i = 0; i < frames; ++i) {
    for (const std::span<const float> channel : channels) PutU32(out, std::bit_cast<uint32_t>(channel[i]));
  }
  return out;
}

}  // namespace pulsor::test

#endif
