// The front end's loops over samples, each in a plain form and an AVX2 form that give the
// same bits (the kernel path chooses, cpu/kernel_path.h). Free functions on plain arrays;
// none allocates.
#ifndef PULSOR_PRECISE_SAMPLE_KERNELS_H
#define PULSOR_PRECISE_SAMPLE_KERNELS_H

#include <cstdint>

#include "cpu/kernel_path.h"

namespace pulsor::precise {

// out[i] = (left[i] + right[i]) * 0.5 in double (exact), i = 0 .. count - 1.
void MonoMix(cpu::KernelPath path, const float* left, const float* right, double* out, int32_t count);

// sums[l] = x_l[0]^2 + x_l[1]^2 + ... + x_l[count-1]^2 for the four series x_0 .. x_3, each
// summed from 0.0 in order (one product and one sum rounded per value).
void SumsOfSquares4(cpu::KernelPath path, const double* const series[4], int32_t count, double sums[4]);

// A filter that keeps every 4th output: out[m] = sum over i = 0 .. tapCount - 1 of
// taps[i] * x[4m + i], summed from 0.0 in tap order, for m = 0 .. count - 1, where x comes as
// its four phases, x[4q + r] = phase[r][q]; each phase holds at least count + (tapCount - 1) / 4
// values.
void DecimateBy4(cpu::KernelPath path, const double* taps, int32_t tapCount, const double* const phase[4],
                 int32_t count, double* out);

// The four phases of x: phase[r][q] = x[4q + r] for q = 0 .. count - 1 (x holds 4 count values).
void SplitPhases4(cpu::KernelPath path, const double* x, int32_t count, double* const phase[4]);

// out[i] = w[i] * x[i], i = 0 .. count - 1 (out may be x).
void Multiply(cpu::KernelPath path, const double* w, const double* x, double* out, int32_t count);

}  // namespace pulsor::precise

#endif
