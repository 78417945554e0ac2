// The library's only two exports (see the linker version script, and library_exports.def on
// Windows): the analyzer a host gets is the engine's adapter of IBeatAnalyzer.
#include <new>

#include "engine/library_analyzer.h"

extern "C" PULSOR_EXPORT IBeatAnalyzer* PULSOR_CALL AllocatePulsor(void) {
  try {
    return static_cast<IBeatAnalyzer*>(new pulsor::engine::LibraryAnalyzer());
  } catch (...) {
    return nullptr;
  }
}

extern "C" PULSOR_EXPORT void PULSOR_CALL ReleasePulsor(IBeatAnalyzer* analyzer) {
  if (analyzer == nullptr) return;
  // Every interface pointer we hand out is the IBeatAnalyzer base of a LibraryAnalyzer.
  delete static_cast<pulsor::engine::LibraryAnalyzer*>(analyzer);
}
