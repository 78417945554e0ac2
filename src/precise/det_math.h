// Elementary functions computed with + - * / and exact scalings only, so that they give the
// same double on every machine, compiler and C library (the C library's log, exp and cos
// differ in the last bit between implementations). Accuracy: within a few units in the last
// place of the true value over the ranges stated; every result is a pure function of the
// argument bits.
#ifndef PULSOR_PRECISE_DET_MATH_H
#define PULSOR_PRECISE_DET_MATH_H

#include <cstdint>
#include <span>

#include "cpu/kernel_path.h"

namespace pulsor::precise {

// Natural logarithm of x > 0 (finite, normal or subnormal). x <= 0 gives -infinity (the
// limit; callers clamp before), +infinity and NaN are returned as they are.
double DetLog(double x);

// out[i] = DetLog(x[i]) to the bit, for every i (out may be x itself), with the given kernel
// path (which must be available): the AVX2 form takes four at a time.
void DetLogs(cpu::KernelPath path, std::span<const double> x, std::span<double> out);
inline void DetLogs(std::span<const double> x, std::span<double> out) { DetLogs(cpu::ActiveKernelPath(), x, out); }

// e^x. Below -745 gives 0, above 709.78 gives +infinity; NaN is returned as it is.
double DetExp(double x);

// cos and sin of the angle 2 pi * numerator / denominator (denominator > 0; any numerator):
// reduced to the first octant in integers, so that the angle itself is never rounded.
void DetCosSinTurn(int64_t numerator, int64_t denominator, double& cosine, double& sine);

// Rounds to the nearest integer, halves away from zero (as std::round, written out so that
// no library call is involved). |x| must be below 2^52.
double RoundHalfAway(double x);

}  // namespace pulsor::precise

#endif
