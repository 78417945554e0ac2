// The straightforward form of the block measurement, kept apart from the library so that
// its faster code can be compared against it bit for bit: the textbook transform with the
// twiddle recurrence run inside every group, and every bin turned into a magnitude.
#ifndef PULSOR_TESTS_SUPPORT_LITERAL_BLOCK_FEATURES_H
#define PULSOR_TESTS_SUPPORT_LITERAL_BLOCK_FEATURES_H

#include <cmath>
#include <cstdint>

#include "features/block_features.h"

namespace pulsor::literal {

inline uint32_t ReverseBits(uint32_t index, uint32_t bits) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    reversed = (reversed << 1) | (index & 1u);
    index >>= 1;
  }
  return reversed;
}

// n a power of two >= 2, every pointer but imagIn valid.
inline void Fft(uint32_t n, bool inverse, const float* realIn, const float* imagIn, float* realOut, float* imagOut) {
  const double numerator = inverse ? -6.283185307179586 : 6.283185307179586;
  uint32_t bits = 0;
  while ((n & (1u << bits)) == 0) ++bits;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = ReverseBits(i, bits);
    realOut[j] = realIn[i];
    imagOut[j] = imagIn == nullptr ? 0.0f : imagIn[i];
  }
  uint32_t blockEnd = 1;
  for (uint64_t blockSize = 2; blockSize <= n; blockSize <<= 1) {
    const double delta = numerator / static_cast<double>(blockSize);
    const double sm2 = std::sin(-2 * delta);
    const double sm1 = std::sin(-delta);
    const double cm2 = std::cos(-2 * delta);
    const double cm1 = std::cos(-delta);
    const double w = 2 * cm1;
    for (uint64_t i = 0; i < n; i += blockSize) {
      double ar[3] = {0.0, cm1, cm2};
      double ai[3] = {0.0, sm1, sm2};
      for (uint64_t j = i, m = 0; m < blockEnd; ++j, ++m) {
        ar[0] = w * ar[1] - ar[2];
        ar[2] = ar[1];
        ar[1] = ar[0];
        ai[0] = w * ai[1] - ai[2];
        ai[2] = ai[1];
        ai[1] = ai[0];
        const uint64_t k = j + blockEnd;
        const double tr = ar[0] * realOut[k] - ai[0] * imagOut[k];
        const double ti = ar[0] * imagOut[k] + ai[0] * realOut[k];
        realOut[k] = static_cast<float>(realOut[j] - tr);
        imagOut[k] = static_cast<float>(imagOut[j] - ti);
        realOut[j] = static_cast<float>(realOut[j] + tr);
        imagOut[j] = static_cast<float>(imagOut[j] + ti);
      }
    }
    blockEnd = static_cast<uint32_t>(blockSize);
  }
  if (inverse) {
    for (uint32_t i = 0; i < n; ++i) {
      realOut[i] = static_cast<float>(realOut[i] / static_cast<double>(n));
      imagOut[i] = static_cast<float>(imagOut[i] / static_cast<double>(n));
    }
  }
}

// One block of 1024 samples per channel, measured with the subband table edges.
inline features::BlockFeatures MeasureBlock(const float* left, const float* right,
                                            const features::SubbandEdges& edges) {
  features::BlockFeatures features;
  float sum = 0.0f;
  for (int k = 0; k < features::kBlockSamples; ++k) sum = sum + (std::fabs(left[k]) + std::fabs(right[k])) * 0.5f;
  features.volume = sum * 0.0009765625f;
  float re[features::kBlockSamples];
  float im[features::kBlockSamples];
  Fft(features::kBlockSamples, false, left, right, re, im);
  for (int b = 0; b < features::kBlockSamples; ++b) {
    re[b] = static_cast<float>(std::sqrt(static_cast<double>(re[b]) * re[b] + static_cast<double>(im[b]) * im[b]));
  }
  for (int i = 0; i < features::kBandCount; ++i) {
    double bandSum = 0.0;
    for (int b = edges[i]; b < edges[i + 1]; ++b) bandSum += re[b];
    features.bands[i] = static_cast<float>(bandSum / (edges[i + 1] - edges[i]));
  }
  return features;
}

}  // namespace pulsor::literal

#endif
