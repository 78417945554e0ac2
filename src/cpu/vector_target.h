// For the files that hold a kernel's vector forms: whether this build compiles the AVX2 forms,
// and the mark that compiles one function for AVX2 while the rest of the file stays on the
// target's baseline (a mark on each function, not a flag for the file or a pragma for a
// region, so that no inline function or template instance outside it is built for AVX2).
//
// AVX2 forms are compiled on x86 with GCC or clang, except for 64-bit Windows with GCC, which
// does not align the stack for 32-byte values (a spill of one would fault). The classic FFT's
// AVX form (features/fft.cpp) follows the same rule.
#ifndef PULSOR_CPU_VECTOR_TARGET_H
#define PULSOR_CPU_VECTOR_TARGET_H

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !(defined(_WIN64) && !defined(__clang__))
#define PULSOR_HAS_AVX2_KERNELS 1
// A function compiled for AVX and AVX2 (not FMA: the build never fuses a product and a sum).
// It may only be called when KernelPathAvailable(KernelPath::kAvx2).
#define PULSOR_AVX2_FUNCTION __attribute__((target("avx,avx2")))
#else
#define PULSOR_HAS_AVX2_KERNELS 0
#endif

#endif
