// A real-input FFT in double precision, written out so that every machine computes the same
// bits: the twiddles come from DetCosSinTurn, each butterfly is the plain radix-2 form, and
// no operation depends on the processor's vector width (the build never contracts a*b+c).
#ifndef PULSOR_PRECISE_REAL_FFT_H
#define PULSOR_PRECISE_REAL_FFT_H

#include <cstdint>
#include <span>
#include <vector>

#include "cpu/kernel_path.h"

namespace pulsor::precise {

class RealFft {
 public:
  // size: a power of two, 4 to 65536 (the constructor asserts it).
  explicit RealFft(int32_t size);

  int32_t Size() const { return size_; }

  // Magnitudes |X[k]| of X[k] = sum_n input[n] e^(-2 pi i k n / size), times scale (applied
  // to each magnitude after the square root), for k = 0 .. magnitudes.size() - 1: input: size
  // values; magnitudes: 1 to size/2 + 1 values (the bins a caller reads; the others are not
  // computed). The input is not changed. Allocates nothing.
  void Magnitudes(std::span<const double> input, double scale, std::span<double> magnitudes) {
    MagnitudesWith(cpu::ActiveKernelPath(), input, scale, magnitudes);
  }
  // The same with the given kernel path (which must be available): the plain form, or the
  // AVX2 form, four butterflies at a time (the same bits; sizes below 32 take the plain form).
  void MagnitudesWith(cpu::KernelPath path, std::span<const double> input, double scale, std::span<double> magnitudes);
  // The same for the input window[n] * x[n] (each product rounded once, as a caller that
  // multiplies first would have it): x and window, size values each.
  void WindowedMagnitudesWith(cpu::KernelPath path, const double* x, const double* window, double scale,
                              std::span<double> magnitudes);

 private:
  // The complex transform of half_ points held in re_/im_ (already in bit-reversed order).
  void ComplexInPlace();
  void PlainMagnitudes(const double* input, double scale, double* magnitudes, int32_t bins);

  int32_t size_;
  int32_t half_;
  std::vector<int32_t> bitReversed_;  // half_ entries
  std::vector<double> stageCos_, stageSin_;  // twiddles of every stage: span h at offset h-1
  std::vector<double> splitCos_, splitSin_;  // e^(-2 pi i k / size), k = 0 .. half_
  std::vector<double> re_, im_;
  std::vector<double> windowed_;  // the plain form's windowed input
};

}  // namespace pulsor::precise

#endif
