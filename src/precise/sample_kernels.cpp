/*
 * Mixes, sums, filters, splits and multiplies sample arrays, with one public function for each
 * kind of loop. The kernel path passed to a call picks between a plain loop in the public function
 * and an AVX2 twin in the anonymous namespace, which exists just in builds with AVX2 kernels.
 * SplitPhases4 lays samples out in the four-phase form that DecimateBy4 reads, so a caller splits
 * first and then filters. No state is kept between calls. A change to the arithmetic of one form
 * has to be made in the other too, or their results stop matching bit for bit.
 */
#include "precise/sample_kernels.h"

#include "cpu/vector_target.h"

#if PULSOR_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

// Each AVX2 form puts independent values in the lanes (four samples, four series, four
// filter outputs) and does for each lane the plain form's operations in the plain form's order.

namespace pulsor::precise {
namespace {

#if PULSOR_HAS_AVX2_KERNELS

PULSOR_AVX2_FUNCTION void MonoMixAvx2(const float* left, const float* right, double* out, int32_t count) {
  const __m256d half = _mm256_set1_pd(0.5);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Both channels are widened before they are added, as in the plain form. A sum taken in float
    // would already be rounded to 24 bits.
    const __m256d l = _mm256_cvtps_pd(_mm_loadu_ps(left + i));
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(right + i));
    _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_add_pd(l, r), half));
  }
  // Takes the last count % 4 samples: for count 10 the vectors cover 0 to 7 and this loop 8 and 9.
  for (; i < count; ++i) out[i] = (static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5;
}

// Lane l carries the running sum of series l. Spreading one series over the lanes would add its
// squares in another order and round differently. Each step takes one value from each series, so
// no tail loop is needed.
PULSOR_AVX2_FUNCTION void SumsOfSquares4Avx2(const double* const series[4], int32_t count, double sums[4]) {
  const double* x0 = series[0];
  const double* x1 = series[1];
  const double* x2 = series[2];
  const double* x3 = series[3];
  __m256d sum = _mm256_setzero_pd();
  for (int32_t i = 0; i < count; ++i) {
    // The arguments run from the highest lane to the lowest, so x0 lands in lane 0 and its sum is
    // stored in sums[0].
    const __m256d x = _mm256_set_pd(x3[i], x2[i], x1[i], x0[i]);
    sum = _mm256_add_pd(sum, _mm256_mul_pd(x, x));
  }
  _mm256_storeu_pd(sums, sum);
}

// Four vectors of four outputs at once (16 outputs), so that four chains of sums run side by
// side; then single vectors; then single outputs.
PULSOR_AVX2_FUNCTION void DecimateBy4Avx2(const double* taps, int32_t tapCount, const double* const phase[4],
                                          int32_t count, double* out) {
  // All three loops advance the same m, so each takes over where the one before stopped: 23
  // outputs are made as 16, then 4, then 3.
  int32_t m = 0;
  for (; m + 16 <= count; m += 16) {
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
    for (int32_t i = 0; i < tapCount; ++i) {
      const __m256d h = _mm256_set1_pd(taps[i]);
      // Sample 4m + i lies in phase i & 3 at index m + (i >> 2): for m = 10 and i = 6, sample 46
      // is phase[2][11]. Neighbouring outputs need neighbouring values of that phase, so one plain
      // load serves four outputs.
      const double* p = phase[i & 3] + m + (i >> 2);
      // Product and sum stay two separate operations. A fused multiply-add would round once
      // instead of twice and give other bits than the plain form.
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(h, _mm256_loadu_pd(p)));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(h, _mm256_loadu_pd(p + 4)));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(h, _mm256_loadu_pd(p + 8)));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(h, _mm256_loadu_pd(p + 12)));
    }
    _mm256_storeu_pd(out + m, s0);
    _mm256_storeu_pd(out + m + 4, s1);
    _mm256_storeu_pd(out + m + 8, s2);
    _mm256_storeu_pd(out + m + 12, s3);
  }
  for (; m + 4 <= count; m += 4) {
    __m256d s = _mm256_setzero_pd();
    for (int32_t i = 0; i < tapCount; ++i) {
      // The last lane reads index m + 3 + (i >> 2), at most count - 1 + (tapCount - 1) / 4, which
      // is the last value each phase must hold.
      s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(taps[i]), _mm256_loadu_pd(phase[i & 3] + m + (i >> 2))));
    }
    _mm256_storeu_pd(out + m, s);
  }
  for (; m < count; ++m) {
    double s = 0.0;
    for (int32_t i = 0; i < tapCount; ++i) s += taps[i] * phase[i & 3][m + (i >> 2)];
    out[m] = s;
  }
}

PULSOR_AVX2_FUNCTION void SplitPhases4Avx2(const double* x, int32_t count, double* const phase[4]) {
  int32_t q = 0;
  for (; q + 4 <= count; q += 4) {
    // Four rows of four samples; their transpose holds each phase's four values.
    const __m256d a = _mm256_loadu_pd(x + 4 * q);
    const __m256d b = _mm256_loadu_pd(x + 4 * q + 4);
    const __m256d c = _mm256_loadu_pd(x + 4 * q + 8);
    const __m256d d = _mm256_loadu_pd(x + 4 * q + 12);
    const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
    const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
    const __m256d t2 = _mm256_unpacklo_pd(c, d);  // c0 d0 c2 d2
    const __m256d t3 = _mm256_unpackhi_pd(c, d);  // c1 d1 c3 d3
    // The unpacks work inside each 128-bit half, so the halves still have to be joined: 0x20 takes
    // the two low ones, giving a0 b0 c0 d0, which are samples 4q, 4q + 4, 4q + 8 and 4q + 12.
    _mm256_storeu_pd(phase[0] + q, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(phase[1] + q, _mm256_permute2f128_pd(t1, t3, 0x20));
    // 0x31 joins the high halves instead, giving a2 b2 c2 d2 for phase 2, and likewise the odd
    // columns for phase 3.
    _mm256_storeu_pd(phase[2] + q, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(phase[3] + q, _mm256_permute2f128_pd(t1, t3, 0x31));
  }
  // count is the length of each phase, not of x: with count 6 the vectors use x[0] to x[15] and
  // this loop x[16] to x[23].
  for (; q < count; ++q) {
    for (int32_t r = 0; r < 4; ++r) phase[r][q] = x[4 * q + r];
  }
}

PULSOR_AVX2_FUNCTION void MultiplyAvx2(const double* w, const double* x, double* out, int32_t count) {
  int32_t i = 0;
  // Both loads come before the store, so the product may overwrite x in place.
  for (; i + 4 <= count; i += 4) _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_loadu_pd(w + i), _mm256_loadu_pd(x + i)));
  for (; i < count; ++i) out[i] = w[i] * x[i];
}

#endif

}  // namespace

void MonoMix(cpu::KernelPath path, const float* left, const float* right, double* out, int32_t count) {
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    MonoMixAvx2(left, right, out, count);
    return;
  }
#endif
  (void)path;
  for (int32_t i = 0; i < count; ++i) out[i] = (static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5;
}

void SumsOfSquares4(cpu::KernelPath path, const double* const series[4], int32_t count, double sums[4]) {
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    SumsOfSquares4Avx2(series, count, sums);
    return;
  }
#endif
  (void)path;
  // Goes through one series after the other, where the AVX2 form advances all four together. The
  // order of additions within a series is the same, and a count of 0 gives four zeros in both.
  for (int32_t l = 0; l < 4; ++l) {
    double sum = 0.0;
    for (int32_t i = 0; i < count; ++i) sum += series[l][i] * series[l][i];
    sums[l] = sum;
  }
}

void DecimateBy4(cpu::KernelPath path, const double* taps, int32_t tapCount, const double* const phase[4],
                 int32_t count, double* out) {
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    DecimateBy4Avx2(taps, tapCount, phase, count, out);
    return;
  }
#endif
  (void)path;
  for (int32_t m = 0; m < count; ++m) {
    double s = 0.0;
    for (int32_t i = 0; i < tapCount; ++i) s += taps[i] * phase[i & 3][m + (i >> 2)];
    out[m] = s;
  }
}

void SplitPhases4(cpu::KernelPath path, const double* x, int32_t count, double* const phase[4]) {
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    SplitPhases4Avx2(x, count, phase);
    return;
  }
#endif
  (void)path;
  for (int32_t q = 0; q < count; ++q) {
    for (int32_t r = 0; r < 4; ++r) phase[r][q] = x[4 * q + r];
  }
}

void Multiply(cpu::KernelPath path, const double* w, const double* x, double* out, int32_t count) {
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    MultiplyAvx2(w, x, out, count);
    return;
  }
#endif
  (void)path;
  for (int32_t i = 0; i < count; ++i) out[i] = w[i] * x[i];
}

}  // namespace pulsor::precise
