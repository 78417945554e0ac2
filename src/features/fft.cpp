#include "features/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/kernel_path.h"
#include "cpu/vector_target.h"
#include "features/fft_variants.h"
#include "features/fftmisc.h"
#include "features/trig.h"

// The AVX form is compiled where the precise method's vector forms are (cpu/vector_target.h):
// not for 64-bit Windows with GCC, which does not align the stack for 32-byte values, so that
// a spill of one there would fault. That build runs the portable code, which gives the same
// bits.
#if PULSOR_HAS_AVX2_KERNELS
#define PULSOR_FFT_HAS_AVX 1
#include <immintrin.h>
#else
#define PULSOR_FFT_HAS_AVX 0
#endif

// The textbook form copies the input in bit-reversed order and then runs log2 N stages of
// butterflies in place, the twiddles of each group coming from a recurrence restarted from
// the same four seeds. This file computes exactly the same butterflies on the same values
// with the same roundings, in an order that vectorises:
//
// - Every group of a stage runs the same recurrence, so a table filled once per process by
//   running it gives every group's twiddles to the bit.
// - Butterfly (j, k = j + half) of stage s acts on the values that came from input indices
//   rev(j) and rev(j) + N / 2^s. The first stages are therefore run before the bit-reversed
//   permutation, on the input order, where a butterfly pairs i with i + N / 2^s and the
//   twiddle is constant over runs of N / 2^s indices; the permutation follows, then the
//   remaining stages in their usual order, where the twiddle changes from j to j + 1.
//   Long runs in both halves give long vector loops.
// - A permutation only moves floats, and each butterfly rounds its four results to float as
//   the textbook loop stores them, so the order of the passes cannot change a bit.

namespace pulsor::features {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The twiddles of one stage of span `span`: four seeds, and a three-term recurrence with
// multiplier 2 cos(delta) run from them. Every group of a stage restarts it from the same
// seeds; pass m gives (cos m delta, sin m delta) up to rounding (pass 0 gives 1 and 0 only up
// to rounding, and that is what every transform uses).
class TwiddleRecurrence {
 public:
  TwiddleRecurrence(bool inverse, uint64_t span) {
    const double delta = (inverse ? -kTwoPi : kTwoPi) / static_cast<double>(span);
    // TableSin/TableCos: glibc's values on Windows too (features/trig.h).
    s2_ = TableSin(-2.0 * delta);
    s1_ = TableSin(-delta);
    c2_ = TableCos(-2.0 * delta);
    c1_ = TableCos(-delta);
    w_ = 2.0 * c1_;
    Restart();
  }

  void Restart() {
    cPrev_ = c2_;
    cCur_ = c1_;
    sPrev_ = s2_;
    sCur_ = s1_;
  }

  void Next(double& wr, double& wi) {
    wr = w_ * cCur_ - cPrev_;
    cPrev_ = cCur_;
    cCur_ = wr;
    wi = w_ * sCur_ - sPrev_;
    sPrev_ = sCur_;
    sCur_ = wi;
  }

 private:
  double s2_, s1_, c2_, c1_, w_;
  double cPrev_ = 0.0, cCur_ = 0.0, sPrev_ = 0.0, sCur_ = 0.0;
};

// Stages of span up to 2^kTableBits take their twiddles from the table; longer stages run
// the recurrence group by group, as the textbook loop does.
constexpr uint32_t kTableBits = 10;
constexpr uint32_t kTableSpan = uint32_t{1} << kTableBits;

// Built once per process, never changed.
struct TwiddleTable {
  // Twiddles of the stage with half-span h at [h - 1, 2h - 1); [0] forward, [1] inverse.
  double real[2][kTableSpan - 1];
  double imag[2][kTableSpan - 1];
  // Bit reversal of the lowest kTableBits bits; for b fewer bits, shift right by kTableBits - b.
  uint16_t reversed[kTableSpan];
  // The bit-reversed permutation of 2^b points as swaps (first[p] < second[p]), for
  // p in [swapOffset[b], swapOffset[b + 1]).
  uint32_t swapOffset[kTableBits + 2];
  uint16_t swapFirst[kTableSpan];
  uint16_t swapSecond[kTableSpan];

  TwiddleTable() {
    for (int direction = 0; direction < 2; ++direction) {
      for (uint32_t span = 2; span <= kTableSpan; span <<= 1) {
        const uint32_t half = span / 2;
        TwiddleRecurrence twiddle(direction != 0, span);
        for (uint32_t m = 0; m < half; ++m) twiddle.Next(real[direction][half - 1 + m], imag[direction][half - 1 + m]);
      }
    }
    for (uint32_t i = 0; i < kTableSpan; ++i) reversed[i] = static_cast<uint16_t>(BitReversedIndex(i, kTableBits));
    uint32_t pairs = 0;
    swapOffset[0] = 0;
    for (uint32_t bits = 0; bits <= kTableBits; ++bits) {
      swapOffset[bits] = pairs;
      for (uint32_t i = 0; i < (uint32_t{1} << bits); ++i) {
        const uint32_t j = BitReversedIndex(i, bits);
        if (i < j) {
          swapFirst[pairs] = static_cast<uint16_t>(i);
          swapSecond[pairs] = static_cast<uint16_t>(j);
          ++pairs;
        }
      }
    }
    swapOffset[kTableBits + 1] = pairs;
  }
};

const TwiddleTable& Twiddles() {
  static const TwiddleTable table;
  return table;
}

// How many stages run before the permutation: about half, so that both the runs of the
// early stages (N / 2^s) and the groups of the late ones (2^(s-1)) are long.
uint32_t EarlyStages(uint32_t bits) {
  uint32_t early = bits / 2;
  if (early < 1) early = 1;
  if (early > kTableBits) early = kTableBits;
  return early;
}

// One transform whose arguments have passed the checks.
struct Transform {
  uint64_t n;
  uint32_t bits;
  bool inverse;
  const float* realIn;
  const float* imagIn;  // may be null
  float* realOut;
  float* imagOut;
  const TwiddleTable* table;
};

// Transforms of more than 2^kTableBits points only.

void PermuteLong(float* realOut, float* imagOut, uint64_t n, uint32_t bits) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t j = BitReversedIndex(static_cast<uint32_t>(i), bits);
    if (i < j) {
      const float r = realOut[i];
      realOut[i] = realOut[j];
      realOut[j] = r;
      const float m = imagOut[i];
      imagOut[i] = imagOut[j];
      imagOut[j] = m;
    }
  }
}

// A stage longer than the table: the recurrence runs inside every group.
void RecurrenceStage(float* realOut, float* imagOut, uint64_t n, uint64_t span, bool inverse) {
  const uint64_t half = span / 2;
  TwiddleRecurrence twiddle(inverse, span);
  for (uint64_t g = 0; g < n; g += span) {
    twiddle.Restart();
    for (uint64_t m = 0; m < half; ++m) {
      double wr = 0.0;
      double wi = 0.0;
      twiddle.Next(wr, wi);
      const uint64_t j = g + m;
      const uint64_t k = j + half;
      const double xr = wr * realOut[k] - wi * imagOut[k];
      const double xi = wr * imagOut[k] + wi * realOut[k];
      const double jr = realOut[j];
      const double ji = imagOut[j];
      realOut[k] = static_cast<float>(jr - xr);
      imagOut[k] = static_cast<float>(ji - xi);
      realOut[j] = static_cast<float>(jr + xr);
      imagOut[j] = static_cast<float>(ji + xi);
    }
  }
}

using std::memset;

// The baseline instruction set of the target, through the compiler's generic vectors.
// These never cross a function boundary outside this file: the warning that returning a
// 32-byte vector without AVX changes the ABI is moot. (GCC's note about passing one by
// value ignores the pragma; such parameters are references instead.)
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#endif
#pragma GCC diagnostic ignored "-Wpsabi"
namespace portable {
using Wide = double __attribute__((vector_size(32)));
using Narrow = float __attribute__((vector_size(16)));
inline Wide LoadWide(const float* p) {
  Narrow v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, Wide);
}
inline void StoreNarrow(float* p, const Wide& v) {
  const Narrow f = __builtin_convertvector(v, Narrow);
  std::memcpy(p, &f, sizeof f);
}
inline Wide LoadDoubles(const double* p) {
  Wide v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline Wide Splat(double x) { return Wide{x, x, x, x}; }
#include "features/fft_stages.inc"
}  // namespace portable

#if PULSOR_FFT_HAS_AVX
// 256-bit registers. Only AVX is enabled, not FMA: every product and sum is rounded on its
// own, as in the portable code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace avx {
using Wide = __m256d;
inline Wide LoadWide(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
inline void StoreNarrow(float* p, const Wide& v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
inline Wide LoadDoubles(const double* p) { return _mm256_loadu_pd(p); }
inline Wide Splat(double x) { return _mm256_set1_pd(x); }
#include "features/fft_stages.inc"
}  // namespace avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void RequireArray(const void* array, const char* name) {
  if (array == nullptr) {
    std::fprintf(stderr, "Error in fft_float():  %s == NULL\n", name);
    std::exit(1);
  }
}

}  // namespace

bool FftCodeAvailable(FftCode code) {
  switch (code) {
    case FftCode::kPortable:
      return true;
    case FftCode::kAvx:
#if PULSOR_FFT_HAS_AVX
      __builtin_cpu_init();  // harmless when done already; needed if called before main
      return __builtin_cpu_supports("avx") != 0;
#else
      return false;
#endif
  }
  return false;
}

FftCode BestFftCode() {
  static const FftCode best = FftCodeAvailable(FftCode::kAvx) ? FftCode::kAvx : FftCode::kPortable;
  return best;
}

void FftFloatWith(FftCode code, uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn,
                  float* RealOut, float* ImagOut) {
  if (!IsTransformSize(NumSamples)) {
    std::fprintf(stderr, "Error in fft():  NumSamples=%u is not power of two\n", NumSamples);
    std::exit(1);
  }
  RequireArray(RealIn, "RealIn");
  RequireArray(RealOut, "RealOut");
  RequireArray(ImagOut, "ImagOut");
  const Transform t{NumSamples, NumberOfBitsNeeded(NumSamples), Inverse != 0, RealIn, ImagIn, RealOut, ImagOut,
                    &Twiddles()};
#if PULSOR_FFT_HAS_AVX
  if (code == FftCode::kAvx) {
    avx::RunTransform(t);
    return;
  }
#endif
  (void)code;
  portable::RunTransform(t);
}

void fft_float(uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn, float* RealOut,
               float* ImagOut) {
  // The plain kernel path (PULSOR_KERNELS=plain, or a test's choice) takes the portable code.
  const FftCode code = cpu::ActiveKernelPath() == cpu::KernelPath::kPlain ? FftCode::kPortable : BestFftCode();
  FftFloatWith(code, NumSamples, Inverse, RealIn, ImagIn, RealOut, ImagOut);
}

}  // namespace pulsor::features
