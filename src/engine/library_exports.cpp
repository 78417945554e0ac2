// The library's only two exports (see the linker version script): the analyzer a host gets
// is the engine's adapter of IBeatAnalyzer.
#include <new>

#include "engine/library_analyzer.h"

extern "C" PULSOR_EXPORT IBeatAnalyzer* AllocatePulsor(void) {
  try {
    return static_cast<IBeatAnalyzer*>(new pulsor::engine::LibraryAnalyzer());
  } catch (...) {
    return nullptr;
  }
}

extern "C" PULSOR_EXPORT void ReleasePulsor(IBeatAnalyzer* analyzer) {
  if (analyzer == nullptr) return;
  // Every interface pointer we hand out is the IBeatAnalyzer base of a LibraryAnalyzer.
  delete static_cast<pulsor::engine::LibraryAnalyzer*>(analyzer);
}
