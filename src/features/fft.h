#ifndef PULSOR_FEATURES_FFT_H
#define PULSOR_FEATURES_FFT_H

#include <cstdint>

namespace pulsor::features {

// Radix-2 decimation-in-time complex FFT of NumSamples points (a power of two >= 2).
// The forward transform (Inverse == 0) is X[k] = sum x[n] e^(+2 pi i k n / N), a positive
// exponent, and is not scaled; the inverse uses the negative exponent and scales by 1/N.
// Twiddles and butterfly products are double; every stored value is a float.
//
// RealIn, RealOut and ImagOut must be valid arrays of NumSamples floats; ImagIn may be
// null (all imaginary inputs zero). The outputs must not overlap each other or the inputs,
// which are left unchanged. A size that is not a transform size, or a null RealIn, RealOut
// or ImagOut, writes a message to standard error and ends the process with status 1.
// Allocates nothing; safe to call from several threads at once.
void fft_float(uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn, float* RealOut,
               float* ImagOut);

}  // namespace pulsor::features

#endif
