#ifndef PULSOR_FEATURES_FFT_VARIANTS_H
#define PULSOR_FEATURES_FFT_VARIANTS_H

#include <cstdint>

namespace pulsor::features {

// The transform's code is compiled for more than one instruction set; fft_float runs the
// fastest one the processor has (the portable one on the plain kernel path, cpu/kernel_path.h).
// All give the same bits. Tests and benchmarks pick one.
enum class FftCode {
  kPortable,  // the target's baseline (SSE2 on x86-64)
  kAvx,       // 256-bit vectors, x86 processors with AVX
};

bool FftCodeAvailable(FftCode code);
FftCode BestFftCode();

// fft_float (same arguments and failures) with the given code, which must be available.
void FftFloatWith(FftCode code, uint32_t NumSamples, int Inverse, const float* RealIn, const float* ImagIn,
                  float* RealOut, float* ImagOut);

}  // namespace pulsor::features

#endif
