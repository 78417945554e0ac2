/*
 * Picks the kernel form at run time in two layers. An override sits in one atomic; beneath it lies
 * a choice made once from PULSOR_KERNELS and the processor's features. ActiveKernelPath asks the
 * override first, so resetting it brings back the cached choice without reading the environment
 * again.
 */
#include "cpu/kernel_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cpu/vector_target.h"

namespace pulsor::cpu {
namespace {

constexpr int kNotForced = -1;
std::atomic<int> forced{kNotForced};

KernelPath EnvironmentPath() {
  const KernelPath best = BestKernelPath();
  const char* value = std::getenv("PULSOR_KERNELS");
  if (value != nullptr && std::strcmp(value, "plain") == 0) return KernelPath::kPlain;
  return best;
}

}  // namespace

bool KernelPathAvailable(KernelPath path) {
  switch (path) {
    case KernelPath::kPlain:
      return true;
    case KernelPath::kAvx2:
#if PULSOR_HAS_AVX2_KERNELS
      __builtin_cpu_init();  // harmless when done already; needed if called before main
      return __builtin_cpu_supports("avx") != 0 && __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

KernelPath BestKernelPath() {
  static const KernelPath best = KernelPathAvailable(KernelPath::kAvx2) ? KernelPath::kAvx2 : KernelPath::kPlain;
  return best;
}

KernelPath ActiveKernelPath() {
  // Relaxed order is enough: the number stands alone, and no other data is handed over with it.
  // The value -1 matches no path that ForceKernelPath is meant to store.
  const int path = forced.load(std::memory_order_relaxed);
  if (path != kNotForced) return static_cast<KernelPath>(path);
  static const KernelPath fromEnvironment = EnvironmentPath();
  return fromEnvironment;
}

void ForceKernelPath(KernelPath path) { forced.store(static_cast<int>(path), std::memory_order_relaxed); }

void ResetKernelPath() { forced.store(kNotForced, std::memory_order_relaxed); }

const char* KernelPathName(KernelPath path) { return path == KernelPath::kAvx2 ? "avx2" : "plain"; }

}  // namespace pulsor::cpu
