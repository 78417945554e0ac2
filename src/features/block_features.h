#ifndef PULSOR_FEATURES_BLOCK_FEATURES_H
#define PULSOR_FEATURES_BLOCK_FEATURES_H

#include <array>
#include <cstdint>

namespace pulsor::features {

// A block is 1024 samples per channel of 44 100 Hz stereo audio.
inline constexpr int32_t kBlockSamples = 1024;
inline constexpr int32_t kSampleRate = 44100;
// 32 subbands of 500 Hz each.
inline constexpr int kBandCount = 32;

// The measurements of one delivered block.
struct BlockFeatures {
  float volume = 0.0f;                   // mean of (|left| + |right|) / 2
  std::array<float, kBandCount> bands{};  // mean FFT magnitude per subband, band 0 first
};

// FFT bin indices bounding the subbands: band i covers bins [edges[i], edges[i+1]).
using SubbandEdges = std::array<int32_t, kBandCount + 1>;

}  // namespace pulsor::features

#endif
