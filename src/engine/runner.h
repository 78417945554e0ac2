#ifndef PULSOR_ENGINE_RUNNER_H
#define PULSOR_ENGINE_RUNNER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "analyzer/beat_analyzer.h"
#include "engine/analysis_method.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// The engine's core: one analyzer, the decoding or the pushed blocks it measures, the
// method that analyses them, and the Result made from what they hold. One analysis at a
// time; Interrupt may come from any thread.
class Runner {
 public:
  // method: the analysis run on every measurement (not null). cancel: stays set until the
  // caller clears it; every measurement begins aborted while it is. Not owned; may be null.
  // seams: for the library's tests (none by default).
  Runner(const analyzer::AnalysisSettings& settings, std::unique_ptr<AnalysisMethod> method,
         const std::atomic<bool>* cancel, const analyzer::AnalyzerSeams& seams = {});
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // The settings of the next analyses (the band measurement as the method needs it).
  void Configure(const analyzer::AnalysisSettings& settings);
  const analyzer::AnalysisSettings& Settings() const { return analyzer_.Settings(); }
  const AnalysisMethod& Method() const { return *method_; }

  // Decodes path (UTF-8) into the block series; progress (may be empty) hears the fraction
  // of the file, or of the range, decoded so far.
  analyzer::MeasureOutcome MeasureFile(const std::string& path, const ProgressCallback& progress);

  // The block measurements of a whole file, kept from an earlier decoding, in place of the
  // decoding: the range applies to them as it would have. Only for a method that reads the
  // block series alone.
  analyzer::MeasureOutcome RestoreBlocks(std::span<const features::BlockFeatures> whole);

  // Blocks pushed by hand: Begin, then the sink (44 100 Hz stereo blocks), then Finish.
  void BeginBlocks();
  IBlockSink& Sink() { return analyzer_; }
  bool StreamEnded() const { return analyzer_.EndOfStream(); }
  bool Aborted() const { return analyzer_.AbortRequested(); }
  analyzer::MeasureOutcome FinishBlocks();

  // The method's steps once the block series exist: Analyse is AnalyseOnsets ("onsets"),
  // then AnalyseGrid ("grid"), each timed. bands: whether the block series' band energies are
  // wanted afterwards. The result's status, message, path and source are left to the caller.
  void Analyse(BandSeries bands);
  void AnalyseOnsets(BandSeries bands);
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
  std::unique_ptr<AnalysisMethod> method_;
  std::vector<StepTime> steps_;  // of the measurement and analysis under way or last done
};

// The status and one-line message of a measurement that gave no block series. refusal: why
// the decoding refused the file's audio (BeatAnalyzer::DecodingRefusal), which then says
// what and why for kNotAudio and kDecodeError.
Status StatusOf(analyzer::MeasureOutcome outcome);
std::string MessageOf(analyzer::MeasureOutcome outcome, const std::string& path, bool ranged,
                      const std::string& refusal = std::string());

}  // namespace pulsor::engine

#endif
