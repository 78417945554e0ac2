/*
 * Counts calls to the replaced operator new, which hands out malloc memory that the replaced
 * operator delete frees.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> count{0};
}

namespace pulsor::precise::testing_alloc {
int64_t Allocations() { return count.load(std::memory_order_relaxed); }
}  // namespace pulsor::precise::testing_alloc

void* operator new(std::size_t size) {
  count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would read as failure here.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
