/*
 * Presents the analyzer's finished grid as a method's result and picks the method object for an
 * engine.
 */
#include "engine/classic_method.h"

#include "engine/precise_method.h"

namespace pulsor::engine {

MethodGrid ClassicMethod::Grid(const analyzer::BeatAnalyzer& measured) const {
  const analyzer::BeatGrid& grid = measured.Grid();
  // Meter stays 0 and positions empty, so beat places come from the bar entries.
  MethodGrid made;
  made.sections = grid.sections;
  made.records = grid.records;
  made.tempo = grid.tempo;
  made.tempoBeforeFold = grid.tempoBeforeFold;
  made.foldFactor = grid.foldFactor;
  return made;
}

std::unique_ptr<AnalysisMethod> MakeMethod(Method method) {
  if (method == Method::kPrecise) return std::make_unique<PreciseMethod>();
  return std::make_unique<ClassicMethod>();
}

}  // namespace pulsor::engine
