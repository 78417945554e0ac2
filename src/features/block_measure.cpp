/*
 * Measures one stereo block: its mean volume and the mean spectral magnitude of each subband.
 * MeasureBlock drives the steps: the transform fills the caller's workspace, magnitudes overwrite
 * its real part in place, and the subband means are read from there. The workspace carries the
 * spectrum between these steps, so concurrent calls must not share one.
 */
#include "features/block_measure.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "features/fft.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pulsor::features {

float MeanVolume(BlockChannel left, BlockChannel right) {
  float sum = 0.0f;
  // Another summation order or a wider accumulator could change the last bits of the result.
  for (int32_t k = 0; k < kBlockSamples; ++k) sum = sum + (std::fabs(left[k]) + std::fabs(right[k])) * 0.5f;
  return sum * 0.0009765625f;
}

void BlockMagnitudes(BlockChannel left, BlockChannel right, int32_t binCount, SpectrumWorkspace& work) {
  // The channels go in as real and imaginary parts, so one transform covers both and each bin
  // mixes left with right.
  fft_float(kBlockSamples, 0, left.data(), right.data(), work.real, work.imag);
  // Only the bins the subbands read are turned into magnitudes.
  const int32_t bins = std::clamp(binCount, int32_t{0}, kBlockSamples);
  int32_t b = 0;
#if defined(__SSE2__)
  // Two bins at a time; each lane computes what the scalar loop below computes.
  for (; b + 2 <= bins; b += 2) {
    // Both parts are loaded before the store below overwrites these two entries of work.real.
    const __m128d re = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(work.real + b))));
    const __m128d im = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(work.imag + b))));
    const __m128d magnitude = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(work.real + b), _mm_castps_si128(_mm_cvtpd_ps(magnitude)));
  }
#endif
  // Takes the odd last bin, or every bin without SSE2: of 371 bins, the vector loop leaves bin
  // 370.
  for (; b < bins; ++b) {
    const double re = work.real[b];
    const double im = work.imag[b];
    work.real[b] = static_cast<float>(std::sqrt(re * re + im * im));
  }
}

void SubbandMeans(std::span<const float> magnitudes, const SubbandEdges& edges,
                  std::span<float, kBandCount> bands) {
  assert(edges[0] >= 0 && static_cast<size_t>(edges[kBandCount]) <= magnitudes.size());
  for (int i = 0; i < kBandCount; ++i) {
    const int32_t lo = edges[i];
    const int32_t hi = edges[i + 1];
    assert(lo <= hi);
    double sum = 0.0;
    for (int32_t b = lo; b < hi; ++b) sum += magnitudes[b];
    bands[i] = static_cast<float>(sum / static_cast<double>(hi - lo));
  }
}

BlockFeatures MeasureBlock(BlockChannel left, BlockChannel right, const SubbandEdges& edges, SpectrumWorkspace& work) {
  BlockFeatures features;
  features.volume = MeanVolume(left, right);
  BlockMagnitudes(left, right, edges[kBandCount], work);
  // Must follow BlockMagnitudes with the same edges: entries from edges[kBandCount] up still hold
  // raw transform output.
  SubbandMeans(std::span<const float>(work.real, kBlockSamples), edges, features.bands);
  return features;
}

}  // namespace pulsor::features
