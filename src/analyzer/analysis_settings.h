// How one analysis runs: the settings the block callback reads (range, throttle, progress)
// and the classic grid's fold. One type for every host; each host makes it with its own named
// constructor (engine/host_settings.h), which says why its rules differ.
#ifndef PULSOR_ANALYZER_ANALYSIS_SETTINGS_H
#define PULSOR_ANALYZER_ANALYSIS_SETTINGS_H

#include <cstdint>

namespace pulsor::analyzer {

// The part of a file to analyse, in seconds from its start.
struct AnalysisRange {
  double start = 0.0;
  double end = 0.0;  // 0: to the end
  // Blocks that start before `start` are passed over (and the result timed from the file's
  // start); without it, `start` only decides whether `end` counts.
  bool skipBeforeStart = false;

  // The range has an end: the stream's blocks that start at `end` or later end the decoding.
  // An end counts only above 0 and above the start. The block callback and every cache
  // decide "the whole file" by this one test.
  bool HasEnd() const { return end > 0.0 && end > start; }
  // Every block of the file is analysed: no end, and no start that passes blocks over.
  bool WholeFile() const { return !HasEnd() && !(skipBeforeStart && start > 0.0); }
};

// Idle priority for the decoding thread, and a sleep of sleepMs before every interval-th block.
struct Throttle {
  bool enabled = false;
  uint32_t interval = 2;  // at least 1 (the analyzer takes 0 as 1)
  uint32_t sleepMs = 1;
};

// While a file decodes, *out (not owned; null: none) runs from start to end.
struct ProgressValue {
  int32_t start = 0;
  int32_t end = 100;
  int32_t* out = nullptr;
};

struct AnalysisSettings {
  bool fold = true;  // the classic grid folds a fast tempo to half or quarter
  // The block callback measures each block's band energies (its transform) beside its
  // loudness; off for a method that reads no band series, whose block series then hold the
  // loudness alone.
  bool measureBands = true;
  AnalysisRange range;
  Throttle throttle;
  ProgressValue progress;
};

}  // namespace pulsor::analyzer

#endif
