#include "features/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "features/fftmisc.h"

namespace pulsor {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Stages of span up to 2^kTableBits take their twiddles from a table; longer stages (and
// sizes above 2^kTableBits) run the recurrence group by group.
constexpr uint32_t kTableBits = 10;
constexpr uint32_t kTableSpan = uint32_t{1} << kTableBits;

// Every group of a stage restarts the twiddle recurrence from the same four seeds, so the
// recurrence run once per stage gives each group's twiddles to the bit. Entries of the
// stage with half-span h sit at [h - 1, 2h - 1); [0] is the forward direction, [1] the inverse.
struct TwiddleTable {
  double real[2][kTableSpan - 1];
  double imag[2][kTableSpan - 1];
  // Bit reversal of the lowest kTableBits bits; for fewer bits b, shift right by kTableBits - b.
  uint16_t reversed[kTableSpan];

  TwiddleTable() {
    for (int direction = 0; direction < 2; ++direction) {
      const double numerator = direction == 0 ? kTwoPi : -kTwoPi;
      for (uint32_t span = 2; span <= kTableSpan; span <<= 1) {
        const uint32_t half = span / 2;
        const double delta = numerator / static_cast<double>(span);
        const double s2 = std::sin(-2.0 * delta);
        const double s1 = std::sin(-delta);
        const double c2 = std::cos(-2.0 * delta);
        const double c1 = std::cos(-delta);
        const double w = 2.0 * c1;
        double cPrev = c2, cCur = c1, sPrev = s2, sCur = s1;
        for (uint32_t m = 0; m < half; ++m) {
          const double wr = w * cCur - cPrev;
          cPrev = cCur;
          cCur = wr;
          const double wi = w * sCur - sPrev;
          sPrev = sCur;
          sCur = wi;
          real[direction][half - 1 + m] = wr;
          imag[direction][half - 1 + m] = wi;
        }
      }
    }
    for (uint32_t i = 0; i < kTableSpan; ++i) reversed[i] = static_cast<uint16_t>(BitReversedIndex(i, kTableBits));
  }
};

const TwiddleTable& Twiddles() {
  static const TwiddleTable table;
  return table;
}

void RequireArray(const void* array, const char* name) {
  if (array == nullptr) {
    std::fprintf(stderr, "Error in fft_float():  %s == NULL\n", name);
    std::exit(1);
  }
}

// The butterflies of one group: j = m, k = m + half, twiddle m.
inline void Butterflies(float* __restrict realJ, float* __restrict imagJ, float* __restrict realK,
                        float* __restrict imagK, const double* __restrict twiddleReal,
                        const double* __restrict twiddleImag, uint64_t half) {
  for (uint64_t m = 0; m < half; ++m) {
    const double wr = twiddleReal[m];
    const double wi = twiddleImag[m];
    const double kr = realK[m];
    const double ki = imagK[m];
    const double xr = wr * kr - wi * ki;
    const double xi = wr * ki + wi * kr;
    const double jr = realJ[m];
    const double ji = imagJ[m];
    realK[m] = static_cast<float>(jr - xr);
    imagK[m] = static_cast<float>(ji - xi);
    realJ[m] = static_cast<float>(jr + xr);
    imagJ[m] = static_cast<float>(ji + xi);
  }
}

// A stage longer than the table: the recurrence runs inside every group.
void RecurrenceStage(float* RealOut, float* ImagOut, uint64_t n, uint64_t span, double numerator) {
  const uint64_t half = span / 2;
  const double delta = numerator / static_cast<double>(span);
  const double s2 = std::sin(-2.0 * delta);
  const double s1 = std::sin(-delta);
  const double c2 = std::cos(-2.0 * delta);
  const double c1 = std::cos(-delta);
  const double w = 2.0 * c1;
  for (uint64_t g = 0; g < n; g += span) {
    double cPrev = c2, cCur = c1, sPrev = s2, sCur = s1;
    for (uint64_t m = 0; m < half; ++m) {
      const uint64_t j = g + m;
      const uint64_t k = j + half;
      const double wr = w * cCur - cPrev;
      cPrev = cCur;
      cCur = wr;
      const double wi = w * sCur - sPrev;
      sPrev = sCur;
      sCur = wi;
      const double xr = wr * RealOut[k] - wi * ImagOut[k];
      const double xi = wr * ImagOut[k] + wi * RealOut[k];
      const double jr = RealOut[j];
      const double ji = ImagOut[j];
      RealOut[k] = static_cast<float>(jr - xr);
      ImagOut[k] = static_cast<float>(ji - xi);
      RealOut[j] = static_cast<float>(jr + xr);
      ImagOut[j] = static_cast<float>(ji + xi);
    }
  }
}

}  // namespace

void fft_float(uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn, float* RealOut,
               float* ImagOut) {
  if (!IsTransformSize(NumSamples)) {
    std::fprintf(stderr, "Error in fft():  NumSamples=%u is not power of two\n", NumSamples);
    std::exit(1);
  }
  const double numerator = Inverse != 0 ? -kTwoPi : kTwoPi;
  RequireArray(RealIn, "RealIn");
  RequireArray(RealOut, "RealOut");
  RequireArray(ImagOut, "ImagOut");

  const TwiddleTable& table = Twiddles();
  const uint64_t n = NumSamples;
  const uint32_t bits = NumberOfBitsNeeded(NumSamples);
  if (bits <= kTableBits) {
    const uint32_t shift = kTableBits - bits;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t j = static_cast<uint32_t>(table.reversed[i]) >> shift;
      RealOut[j] = RealIn[i];
      ImagOut[j] = ImagIn != nullptr ? ImagIn[i] : 0.0f;
    }
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t j = BitReversedIndex(static_cast<uint32_t>(i), bits);
      RealOut[j] = RealIn[i];
      ImagOut[j] = ImagIn != nullptr ? ImagIn[i] : 0.0f;
    }
  }

  const int direction = Inverse != 0 ? 1 : 0;
  // 64-bit spans: a 2^31-point transform must not wrap the loop counter.
  for (uint64_t span = 2; span <= n; span <<= 1) {
    const uint64_t half = span / 2;
    if (span > kTableSpan) {
      RecurrenceStage(RealOut, ImagOut, n, span, numerator);
      continue;
    }
    const double* twiddleReal = table.real[direction] + (half - 1);
    const double* twiddleImag = table.imag[direction] + (half - 1);
    for (uint64_t g = 0; g < n; g += span) {
      Butterflies(RealOut + g, ImagOut + g, RealOut + g + half, ImagOut + g + half, twiddleReal, twiddleImag, half);
    }
  }

  if (Inverse != 0) {
    const double scale = 1.0 / static_cast<double>(n);
    for (uint64_t i = 0; i < n; ++i) {
      RealOut[i] = static_cast<float>(RealOut[i] * scale);
      ImagOut[i] = static_cast<float>(ImagOut[i] * scale);
    }
  }
}

}  // namespace pulsor
