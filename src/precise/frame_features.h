// What the precise method keeps of the audio: a few values per frame, never the samples.
#ifndef PULSOR_PRECISE_FRAME_FEATURES_H
#define PULSOR_PRECISE_FRAME_FEATURES_H

#include <cstdint>
#include <vector>

#include "precise/chroma.h"

namespace pulsor::precise {

inline constexpr double kSampleRate = 44100.0;
inline constexpr int32_t kOnsetHop = 441;          // samples: 100 onset frames per second
inline constexpr double kOnsetFrameRate = 100.0;   // frames per second
inline constexpr int32_t kOnsetFftSize = 1024;
inline constexpr int32_t kHarmonyHop = 1024;       // samples at 44 100 Hz between harmony frames
inline constexpr double kHarmonyFrameRate = kSampleRate / kHarmonyHop;  // 43.066 frames per second
// The blocks of the library's block series: 1024 samples each, from the stream's start; the
// block bands are 32 bands of 500 Hz (bins 0 .. 370 of a 1024-point transform at 44 100 Hz).
inline constexpr int32_t kBlockSamples = 1024;
inline constexpr int32_t kBlockBandCount = 32;
inline constexpr double kBlockBandHz = 500.0;

struct FrameFeatures {
  int64_t sampleCount = 0;  // samples per channel pushed
  // Onset frame t is centred on sample t * 441 (t = 0 .. sampleCount / 441); its time is
  // t / 100 s.
  std::vector<double> odf;     // spectral flux over all bands
  std::vector<double> odfLow;  // the same over the bands below 200 Hz
  std::vector<double> odfBalanced;  // the same with every octave weighted alike
  // Loudness frame i covers samples 441 i .. 441 i + 440 (whole frames only): 1 when the RMS of
  // the mono mix is above the silence level.
  std::vector<uint8_t> loud;
  // Harmony frame c is centred on sample 1024 c (c = 0 .. sampleCount / 1024): 12 chroma
  // values then 12 bass chroma values per frame.
  std::vector<float> harmony;
  // Block k (samples 1024 k .. 1024 k + 1023, k = 0 .. sampleCount / 1024 - 1: whole blocks
  // only): kBlockBandCount values at k * kBlockBandCount, each 500 Hz band's mean magnitude in
  // the onset frames centred in the block (two or three), averaged over them. What the section
  // step reads of the spectrum, in place of a transform of its own per block.
  std::vector<float> blockBands;

  int32_t OnsetFrames() const { return static_cast<int32_t>(odf.size()); }
  int32_t Blocks() const { return static_cast<int32_t>(blockBands.size() / kBlockBandCount); }
  int32_t HarmonyFrames() const { return static_cast<int32_t>(harmony.size() / (2 * kPitchClasses)); }
  double Seconds() const { return static_cast<double>(sampleCount) / kSampleRate; }
};

}  // namespace pulsor::precise

#endif
