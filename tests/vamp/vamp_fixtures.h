// Music files for the plug-in's tests: the drum loop of the tool's tests at any rate and
// channel count, written as WAV files of float or 16-bit samples.
#ifndef PULSOR_TESTS_VAMP_VAMP_FIXTURES_H
#define PULSOR_TESTS_VAMP_VAMP_FIXTURES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "cli/cli_support.h"
#include "support/bytes.h"
#include "support/wave_file.h"

namespace pulsor::vamp_test {

// One array per channel, all of one length.
struct Audio {
  int32_t rate = 44100;
  std::vector<std::vector<float>> channels;
  size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// The tool's tests' drum loop (kick, snare, hi-hats; louder from half-way on) at 44.1 kHz
// stereo, scaled to a peak of 0.8.
inline Audio DrumLoop(double bpm, double seconds, uint64_t seed) {
  signals::StereoSignal s = cli_test::DrumLoop(bpm, seconds, seed);
  const float peak = signals::Peak(s);
  const float scale = peak > 0.0f ? 0.8f / peak : 0.0f;
  for (float& v : s.left) v *= scale;
  for (float& v : s.right) v *= scale;
  return Audio{signals::kRate, {std::move(s.left), std::move(s.right)}};
}

// Linear interpolation to another rate: only a way to have the same music at that rate; the
// tests compare analyses of the file this gives, never with the original.
inline Audio Resampled(const Audio& audio, int32_t rate) {
  Audio out{rate, {}};
  const size_t frames = static_cast<size_t>(static_cast<double>(audio.Frames()) * rate / audio.rate);
  for (const std::vector<float>& in : audio.channels) {
    std::vector<float> channel(frames);
    for (size_t i = 0; i < frames; ++i) {
      const double at = static_cast<double>(i) * audio.rate / rate;
      const size_t j = static_cast<size_t>(at);
      const double f = at - static_cast<double>(j);
      const float a = in[std::min(j, in.size() - 1)];
      const float b = in[std::min(j + 1, in.size() - 1)];
      channel[i] = static_cast<float>(a + (b - a) * f);
    }
    out.channels.push_back(std::move(channel));
  }
  return out;
}

// The mean of the channels, as the one channel of a mono file.
inline Audio Mono(const Audio& audio) {
  std::vector<float> mono(audio.Frames(), 0.0f);
  for (const std::vector<float>& c : audio.channels) {
    for (size_t i = 0; i < mono.size(); ++i) mono[i] += c[i] / static_cast<float>(audio.channels.size());
  }
  return Audio{audio.rate, {std::move(mono)}};
}

// count channels: the first two those of audio (stereo), the others quieter copies of them.
inline Audio Surround(const Audio& audio, size_t count) {
  Audio out{audio.rate, {}};
  for (size_t c = 0; c < count; ++c) {
    std::vector<float> channel = audio.channels[c % audio.channels.size()];
    if (c >= 2) {
      for (float& v : channel) v *= 0.25f;
    }
    out.channels.push_back(std::move(channel));
  }
  return out;
}

// float: 32-bit IEEE samples, bit for bit; else 16-bit PCM, rounded and clipped.
inline void WriteWav(const std::filesystem::path& path, const Audio& audio, bool asFloat) {
  test::WaveFile wave;
  wave.formatTag = asFloat ? 3 : 1;
  wave.channels = static_cast<uint16_t>(audio.channels.size());
  wave.sampleRate = static_cast<uint32_t>(audio.rate);
  wave.bitsPerSample = asFloat ? 32 : 16;
  for (size_t i = 0; i < audio.Frames(); ++i) {
    for (const std::vector<float>& c : audio.channels) {
      if (asFloat) {
        test::PutU32(wave.data, std::bit_cast<uint32_t>(c[i]));
      } else {
        const long v = std::lround(std::clamp(c[i], -1.0f, 1.0f) * 32767.0f);
        test::PutU16(wave.data, static_cast<uint16_t>(static_cast<int16_t>(v)));
      }
    }
  }
  test::WriteBytes(path, test::MakeWave(wave));
}

}  // namespace pulsor::vamp_test

#endif
