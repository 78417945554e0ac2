// Which form of the vectorised kernels runs. A kernel with a vector form keeps its plain form
// (the straightforward loop, compiled for the target's baseline) beside it, and every form
// computes the same bits: the choice is made at run time from the processor's features, never
// by building for one processor.
//
// PULSOR_KERNELS in the environment, read once, caps the choice: "plain" runs the plain form
// of every kernel (as on a processor without AVX), "avx2" or an empty or missing value the
// best the processor has; any other value is ignored.
#ifndef PULSOR_CPU_KERNEL_PATH_H
#define PULSOR_CPU_KERNEL_PATH_H

namespace pulsor::cpu {

enum class KernelPath {
  kPlain,  // every kernel's plain form
  kAvx2,   // 256-bit vectors on x86 processors with AVX and AVX2 (never FMA: each product and
           // sum is rounded on its own, as in the plain form)
};

// Whether this processor, and this build for it, can run path.
bool KernelPathAvailable(KernelPath path);

// The best path this processor has.
KernelPath BestKernelPath();

// The path kernels take now: the one ForceKernelPath set, else the environment's cap on the
// best path. Cheap enough to ask once per call of a kernel; safe from any thread.
KernelPath ActiveKernelPath();

// Tests and benchmarks: every kernel in every thread takes path (which must be available)
// until ResetKernelPath. Not meant to change while an analysis runs.
void ForceKernelPath(KernelPath path);
void ResetKernelPath();

// "plain" or "avx2".
const char* KernelPathName(KernelPath path);

}  // namespace pulsor::cpu

#endif
