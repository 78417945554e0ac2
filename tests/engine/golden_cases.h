// The frozen analysis: a handful of generated pieces written as WAV files, and the digests
// of what the default analysis gives for each, fold on and fold off. The digests were taken
// from the analysis as it stood when it was frozen (commit 5f8f21f, before the engine
// existed); every later build must reproduce them exactly. Never update a value here to
// make a change pass: a different digest means the default analysis changed.
#ifndef PULSOR_TESTS_ENGINE_GOLDEN_CASES_H
#define PULSOR_TESTS_ENGINE_GOLDEN_CASES_H

#include <bit>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"
#include "support/signals.h"
#include "support/wave_file.h"

namespace pulsor::golden {

// FNV-1a, 64 bits: small, the same everywhere, enough to tell any change of the bytes.
inline constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
inline uint64_t Fnv1a(std::span<const uint8_t> bytes, uint64_t hash = kFnvBasis) {
  for (const uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}
inline uint64_t FnvInt32(int32_t value, uint64_t hash) {
  const uint32_t bits = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  return Fnv1a(bytes, hash);
}

// The records (each field little-endian, in order), then the duration in ms and the
// rounded tempo: everything a host of IBeatAnalyzer reads.
inline uint64_t ReportDigest(const std::vector<BeatRecord>& records, int32_t durationMs, int32_t tempo) {
  uint64_t hash = kFnvBasis;
  for (const BeatRecord& r : records) {
    for (const int32_t field : {r.startMs, r.endMs, r.sectionIndex, r.barIndex, r.beatIndex, r.flags}) {
      hash = FnvInt32(field, hash);
    }
  }
  hash = FnvInt32(durationMs, hash);
  return FnvInt32(tempo, hash);
}

// A cache file's bytes without its music file stamp (bytes 16 to 27: size and two times
// of the music file, which differ from run to run).
inline uint64_t CacheFileDigest(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 28) return Fnv1a(bytes);
  uint64_t hash = Fnv1a(std::span<const uint8_t>(bytes).first(16));
  return Fnv1a(std::span<const uint8_t>(bytes).subspan(28), hash);
}

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}
inline std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// --- The pieces. ---

enum class Encoding { kFloatStereo, kPcm16Stereo, kFloatMono };

inline signals::StereoSignal Drums(double bpm, double seconds, uint64_t seed, float gain = 1.0f) {
  using signals::Drum;
  signals::StereoSignal song = signals::Silence(seconds);
  signals::Prng prng(seed);
  signals::AddEvery(song, Drum::Kick, bpm, 1.0, 0.0, 0.1, seconds, 0.6f * gain, prng);
  signals::AddEvery(song, Drum::Snare, bpm, 2.0, 1.0, 0.1, seconds, 0.4f * gain, prng);
  signals::AddEvery(song, Drum::HiHat, bpm, 0.5, 0.0, 0.1, seconds, 0.2f * gain, prng);
  return song;
}

// 20 s of quiet drums at 128 BPM, then 20 s four times as loud with sixteenth hi-hats.
inline signals::StereoSignal LouderSecondHalf() {
  using signals::Drum;
  signals::StereoSignal song = signals::Silence(40.0);
  signals::Prng prng(11);
  signals::AddEvery(song, Drum::Kick, 128.0, 1.0, 0.0, 0.1, 20.0, 0.15f, prng);
  signals::AddEvery(song, Drum::Snare, 128.0, 2.0, 1.0, 0.1, 20.0, 0.1f, prng);
  const double half = 0.1 + 60.0 / 128.0 * 42.0;  // on the grid, just after 19.8 s
  signals::AddEvery(song, Drum::Kick, 128.0, 1.0, 0.0, half, 40.0, 0.6f, prng);
  signals::AddEvery(song, Drum::Snare, 128.0, 2.0, 1.0, half, 40.0, 0.4f, prng);
  signals::AddEvery(song, Drum::HiHat, 128.0, 0.25, 0.0, half, 40.0, 0.2f, prng);
  return song;
}

struct Piece {
  const char* name;
  Encoding encoding;
  signals::StereoSignal (*make)();
};

inline const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = {
      {"drums120", Encoding::kFloatStereo, [] { return Drums(120.0, 30.0, 1); }},
      {"drums92", Encoding::kPcm16Stereo, [] { return Drums(92.0, 24.0, 2); }},
      {"drums174", Encoding::kFloatMono, [] { return Drums(174.0, 20.0, 3); }},
      {"louder_second_half", Encoding::kFloatStereo, &LouderSecondHalf},
      {"silence", Encoding::kPcm16Stereo, [] { return signals::Silence(5.0); }},
      {"short", Encoding::kFloatStereo, [] { return Drums(120.0, 0.3, 4); }},
  };
  return pieces;
}

// The samples as the decoding delivers them: 44 100 Hz stereo float (mono on both sides,
// 16-bit as x / 32768 of the stored integer).
inline signals::StereoSignal Delivered(const Piece& piece) {
  signals::StereoSignal signal = piece.make();
  switch (piece.encoding) {
    case Encoding::kFloatStereo: break;
    case Encoding::kFloatMono: signal.right = signal.left; break;
    case Encoding::kPcm16Stereo:
      for (std::vector<float>* channel : {&signal.left, &signal.right}) {
        for (float& x : *channel) {
          const float clipped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
          x = static_cast<float>(static_cast<int16_t>(clipped * 32767.0f)) * (1.0f / 32768.0f);
        }
      }
      break;
  }
  return signal;
}

inline std::vector<uint8_t> WaveBytes(const Piece& piece) {
  const signals::StereoSignal signal = piece.make();
  test::WaveFile wave;
  wave.sampleRate = signals::kRate;
  switch (piece.encoding) {
    case Encoding::kFloatStereo:
      wave.formatTag = 3;
      wave.channels = 2;
      wave.bitsPerSample = 32;
      wave.data = test::Float32Samples({signal.left, signal.right});
      break;
    case Encoding::kFloatMono:
      wave.formatTag = 3;
      wave.channels = 1;
      wave.bitsPerSample = 32;
      wave.data = test::Float32Samples({signal.left});
      break;
    case Encoding::kPcm16Stereo:
      wave.formatTag = 1;
      wave.channels = 2;
      wave.bitsPerSample = 16;
      wave.data = test::Pcm16Samples({signal.left, signal.right}, [](float x) {
        const float clipped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
        return static_cast<int16_t>(clipped * 32767.0f);
      });
      break;
  }
  return test::MakeWave(wave);
}

// --- What the frozen analysis gives. ---

struct FoldDigests {
  uint64_t report;        // ReportDigest of records, duration in ms and rounded tempo
  uint32_t durationBits;  // the float duration, bit for bit
  uint32_t tempoBits;     // the float tempo, bit for bit
};

struct Expected {
  const char* name;
  FoldDigests foldOn;
  FoldDigests foldOff;
  uint64_t beatCacheFile;     // the .bt written with the fold on, without its stamp
  uint64_t featureCacheFile;  // the .pulsr, without its stamp (either fold)
};

inline const std::vector<Expected>& ExpectedDigests() {
  static const std::vector<Expected> expected = {
      // name, {fold on: report, duration bits, tempo bits}, {fold off: ...}, .bt (fold on), .pulsr
      // drums120: 31 beats, 29 976 ms, 60 BPM; fold off 60 beats, 120 BPM
      {"drums120", {0xd4f2865c77f017f0, 0x41efd0d1, 0x426fe5d9}, {0xaed0c549f8e0e5c3, 0x41efd0d1, 0x42efe5d9},
       0x012488ccc8959c78, 0x0a9451652db3c5af},
      // drums92: 21 beats, 23 986 ms, 46 BPM; fold off 73 beats, 184 BPM
      {"drums92", {0x33fee491f127d8fd, 0x41bfe3c4, 0x423805cb}, {0x0057df8f78f3b195, 0x41bfe3c4, 0x433805cb},
       0xeed1af91cb1cb242, 0xce7f5a8c92bb00fa},
      // drums174: 29 beats, 19 992 ms, 87 BPM; fold off 57 beats, 174 BPM
      {"drums174", {0x3241078dc3ba2aca, 0x419ff065, 0x42ae219e}, {0x10425073048a0d53, 0x419ff065, 0x432e219e},
       0x0a2f9bd4d32a3960, 0x86f09ac4079cdbf4},
      // louder_second_half: 44 beats, 39 984 ms, 66 BPM, not folded
      {"louder_second_half", {0x1f4c409e5d34b5c3, 0x421ff065, 0x42831ad5}, {0x1f4c409e5d34b5c3, 0x421ff065, 0x42831ad5},
       0x91f6ad2f9b3b455d, 0x9e2433f816f51f7f},
      // silence: no beat, 4 992 ms, tempo 0
      {"silence", {0x810c51738d06a404, 0x409fc0d7, 0x00000000}, {0x810c51738d06a404, 0x409fc0d7, 0x00000000},
       0x98cad1c0ad8e53a3, 0xfd1d448a8e82767a},
      // short: no beat, 278 ms, tempo 0
      {"short", {0x952c5f266f5c74b8, 0x3e8ea9d5, 0x00000000}, {0x952c5f266f5c74b8, 0x3e8ea9d5, 0x00000000},
       0x2707ba4d6972af69, 0x32e6390c0f3095ef},
  };
  return expected;
}

// One digest of the whole table above (names and values), recorded with the default method's
// revision (src/engine/method_revisions.h).
inline uint64_t TableDigest() {
  uint64_t hash = kFnvBasis;
  const auto mix = [&hash](uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
      hash = Fnv1a(std::span<const uint8_t>(&byte, 1), hash);
    }
  };
  for (const Expected& e : ExpectedDigests()) {
    hash = Fnv1a(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(e.name), std::string(e.name).size() + 1), hash);
    for (const FoldDigests* fold : {&e.foldOn, &e.foldOff}) {
      mix(fold->report);
      mix(fold->durationBits);
      mix(fold->tempoBits);
    }
    mix(e.beatCacheFile);
    mix(e.featureCacheFile);
  }
  return hash;
}

inline const Expected* ExpectedFor(const std::string& name) {
  for (const Expected& e : ExpectedDigests()) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

}  // namespace pulsor::golden

#endif
