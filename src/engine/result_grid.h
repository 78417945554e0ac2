#ifndef PULSOR_ENGINE_RESULT_GRID_H
#define PULSOR_ENGINE_RESULT_GRID_H

#include <span>

#include "grid/records.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// Fills result's beats, bars, sections and records from the analysis's sections (which
// hold copies of their bars, and those of their beats) and the records the analysis built
// from them, walking them in the same order. offsetSeconds is the time of the first analysed
// block in the file: every time, and the records' milliseconds, are shifted by it (with 0
// the records are those of the analysis, bit for bit). Replaces the four lists whole.
void FillGrid(std::span<const grid::SectionEntry> sections, std::span<const BeatRecord> records, double offsetSeconds,
              Result& result);

}  // namespace pulsor::engine

#endif
