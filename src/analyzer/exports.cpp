// The library's only two exports (see the linker version script).
#include <new>

#include "analyzer/beat_analyzer.h"

extern "C" PULSOR_EXPORT IBeatAnalyzer* AllocatePulsor(void) {
  try {
    return static_cast<IBeatAnalyzer*>(new pulsor::BeatAnalyzer());
  } catch (...) {
    return nullptr;
  }
}

extern "C" PULSOR_EXPORT void ReleasePulsor(IBeatAnalyzer* analyzer) {
  if (analyzer == nullptr) return;
  // Every interface pointer we hand out is the IBeatAnalyzer base of a BeatAnalyzer.
  delete static_cast<pulsor::BeatAnalyzer*>(analyzer);
}
