#ifndef PULSOR_ENGINE_RUNNER_H
#define PULSOR_ENGINE_RUNNER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "analyzer/beat_analyzer.h"
#include "engine/precise_stage.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// What an analysis runs with: the options that change how blocks are taken and what the
// grid becomes.
struct RunSettings {
  Method method = Method::kClassic;
  bool fold = true;
  double rangeStart = 0.0;  // seconds; with skipBeforeRangeStart, earlier blocks are passed over
  double rangeEnd = 0.0;    // seconds; 0: to the end
  bool skipBeforeRangeStart = true;
  bool throttle = false;
  uint32_t throttleInterval = 2;
  uint32_t throttleSleepMs = 1;
};

// The engine's core: one analyzer, the decoding or the pushed blocks it measures, the
// pipeline after them, and the Result made from what it holds. One analysis at a time;
// Interrupt may come from any thread.
class Runner {
 public:
  // cancel: stays set until the caller clears it; every measurement begins aborted while
  // it is. Not owned; may be null.
  // seams: for the library's tests (none by default).
  Runner(const RunSettings& settings, const std::atomic<bool>* cancel, const analyzer::AnalyzerSeams& seams = {});
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // New settings for the next analyses (the method stays the one the runner was made with).
  void Configure(const RunSettings& settings);
  // The library's progress integer: *out runs from start to end while a file decodes.
  void SetProgressValue(int32_t start, int32_t end, int32_t* out);

  // Decodes path (UTF-8) into the block series; progress (may be empty) hears the fraction
  // of the file, or of the range, decoded so far.
  analyzer::MeasureOutcome MeasureFile(const std::string& path, const ProgressCallback& progress);

  // The block measurements of a whole file, kept from an earlier decoding, in place of the
  // decoding: the range applies to them as it would have.
  analyzer::MeasureOutcome RestoreBlocks(std::span<const features::BlockFeatures> whole);

  // Blocks pushed by hand: Begin, then the sink (44 100 Hz stereo blocks), then Finish.
  void BeginBlocks();
  IBlockSink& Sink() { return analyzer_; }
  bool StreamEnded() const { return analyzer_.EndOfStream(); }
  bool Aborted() const { return analyzer_.AbortRequested(); }
  analyzer::MeasureOutcome FinishBlocks();

  // The onset series, the grid and the result, once the block series exist. The result's
  // status, message, path and source are left to the caller. Analyse is AnalyseOnsets, then
  // AnalyseGrid (between them the onset series hold the band intervals).
  void Analyse();
  void AnalyseOnsets();
  void AnalyseGrid();
  // Also copies the steps' times of the last measurement and analysis (Result::steps).
  void FillResult(Result& result) const;

  // From any thread: ends a measurement under way (see BeatAnalyzer::InterruptMeasurement).
  void Interrupt() { analyzer_.InterruptMeasurement(); }

  const analyzer::BeatAnalyzer& State() const { return analyzer_; }
  analyzer::BeatAnalyzer& MutableState() { return analyzer_; }

 private:
  class Progress;
  analyzer::BeatAnalyzer analyzer_;
  Method method_ = Method::kClassic;
  // The precise method's stage, reading the kept blocks; null for the default method.
  std::unique_ptr<PreciseStage> precise_;
  std::vector<StepTime> steps_;  // of the measurement and analysis under way or last done
};

// The status and one-line message of a measurement that gave no block series.
Status StatusOf(analyzer::MeasureOutcome outcome);
std::string MessageOf(analyzer::MeasureOutcome outcome, const std::string& path, bool ranged);

}  // namespace pulsor::engine

#endif
