/*
 * Drives one analyzer and one analysis method from audio to a filled Result. The block series
 * comes from MeasureFile, from RestoreBlocks, or from BeginBlocks with pushed blocks and
 * FinishBlocks; after that AnalyseOnsets and AnalyseGrid run in this order before FillResult
 * copies the outcome. Each of these ways in makes the method forget the previous audio and clears
 * steps_, to which the timed steps then append.
 */
#include "engine/runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <type_traits>

#ifndef _WIN32  // on Windows the system's decoders decide what is audio
#include "decoding/decode_session.h"
#include "decoding/graph.h"
#endif
#include "engine/result_grid.h"
#include "grid/grid_numbers.h"

namespace pulsor::engine {

using analyzer::MeasureOutcome;

namespace {

// Runs step and appends its wall-clock time under name (left out when memory runs out).
template <typename Step>
auto Timed(std::vector<StepTime>& steps, const char* name, Step step) {
  const auto start = std::chrono::steady_clock::now();
  const auto keep = [&] {
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    try {
      steps.push_back({name, took.count()});
    } catch (const std::bad_alloc&) {
    }
  };
  // A void step has no value to hold while its time is stored, hence the two branches. A step that
  // throws leaves no entry.
  if constexpr (std::is_void_v<decltype(step())>) {
    step();
    keep();
  } else {
    auto outcome = step();
    keep();
    return outcome;
  }
}

// The duration of a decoded block: decoded audio is always 44 100 Hz.
constexpr float kDeliveredBlockSeconds =
    static_cast<float>(features::kBlockSamples) / static_cast<float>(features::kSampleRate);

}  // namespace

// Turns the analyzer's block count into the fraction of the file, or of the range, decoded.
class Runner::Progress final : public analyzer::BlockProgress {
 public:
  Progress(const ProgressCallback& callback, const analyzer::AnalysisRange& range, float blockDuration)
      : callback_(callback) {
    // With blocks of 0.02322 s, a range ending at 10 s gives 430.66 and so 431 blocks: the block
    // that holds the end still counts.
    if (range.HasEnd()) rangeBlocks_ = std::ceil(range.end / static_cast<double>(blockDuration));
  }
  void OnBlockMeasured(int64_t, int64_t position, int32_t expected) override {
    double total = expected > 0 ? static_cast<double>(expected) : 0.0;
    // The smaller known total wins. With 8000 blocks expected and 431 in the range, position 215
    // reports 0.499. When neither is known there is nothing to divide by, and the callback is not
    // called.
    if (rangeBlocks_ > 0.0 && (total == 0.0 || rangeBlocks_ < total)) total = rangeBlocks_;
    if (total <= 0.0) return;
    // The expected count is an estimate that position can pass, so the fraction is capped at 1.
    callback_(std::min(1.0, static_cast<double>(position) / total));
  }

 private:
  const ProgressCallback& callback_;
  double rangeBlocks_ = 0.0;
};

Runner::Runner(const analyzer::AnalysisSettings& settings, std::unique_ptr<AnalysisMethod> method,
               const std::atomic<bool>* cancel, const analyzer::AnalyzerSeams& seams)
    : analyzer_(seams), method_(std::move(method)) {
  // Configure asks method_ whether it reads the band series, so the method must be in place before
  // this call.
  Configure(settings);
  analyzer_.SetStickyAbort(cancel);
  analyzer_.SetBlockObserver(method_->SampleReader());
}

void Runner::Configure(const analyzer::AnalysisSettings& settings) {
  analyzer::AnalysisSettings mine = settings;
  // The caller's own measureBands is overruled, so bands are measured just when the method reads
  // them.
  mine.measureBands = method_->ReadsBandSeries();
  analyzer_.SetSettings(mine);
}

MeasureOutcome Runner::MeasureFile(const std::string& path, const ProgressCallback& progress) {
  method_->Begin();
  // The listener lives in this call's stack frame, so it is taken off the analyzer on both ways
  // out, the exception included; otherwise later blocks would call a dead object.
  Progress listener(progress, analyzer_.Settings().range, kDeliveredBlockSeconds);
  analyzer_.SetBlockProgress(progress ? &listener : nullptr);
  MeasureOutcome outcome = MeasureOutcome::kOutOfMemory;
  steps_.clear();
  try {
    outcome = Timed(steps_, "decoding", [&] { return analyzer_.DecodeMusicFile(path); });
  } catch (...) {
    analyzer_.SetBlockProgress(nullptr);
    throw;
  }
  analyzer_.SetBlockProgress(nullptr);
  // The last block may have stopped short of the estimated total, so a successful decoding reports
  // an explicit 1.
  if (outcome == MeasureOutcome::kMeasured && progress) progress(1.0);
  return outcome;
}

MeasureOutcome Runner::RestoreBlocks(std::span<const features::BlockFeatures> whole) {
  method_->Begin();
  // Nothing is decoded here and no time is recorded, so the steps will list only what the analysis
  // adds.
  steps_.clear();
  return analyzer_.RestoreMeasuredBlocks(whole);
}

void Runner::BeginBlocks() {
  method_->Begin();
  steps_.clear();
  analyzer_.BeginMeasurement();
}

MeasureOutcome Runner::FinishBlocks() {
  analyzer_.OnEndOfStream();
  return analyzer_.FinishMeasurement();
}

void Runner::Analyse(BandSeries bands) {
  AnalyseOnsets(bands);
  AnalyseGrid();
}

void Runner::AnalyseOnsets(BandSeries bands) {
  Timed(steps_, "onsets", [&] { method_->FindOnsets(analyzer_, bands); });
}

void Runner::AnalyseGrid() {
  Timed(steps_, "grid", [&] { method_->BuildGrid(analyzer_); });
}

void Runner::FillResult(Result& result) const {
  const analyzer::BlockSeries& blocks = analyzer_.Blocks();
  const MethodGrid grid = method_->Grid(analyzer_);
  // With 100 skipped blocks of 0.02322 s, the times in the result move 2.322 s later, to where
  // they lie in the file.
  const double offset = static_cast<double>(blocks.skippedBlocks) * static_cast<double>(blocks.blockDuration);
  result.method = method_->Id();
  result.duration = blocks.duration;
  // Cut, not rounded: 12.3456 s gives 12345 ms.
  result.durationMs = grid::TruncateToInt32(blocks.duration * 1000.0f);
  result.tempo = grid.tempo;
  // Adding a half before cutting rounds to the nearest: 127.4 becomes 127 and 127.5 becomes 128.
  result.tempoRounded = grid::TruncateToInt32(grid.tempo + 0.5f);
  result.tempoBeforeFold = grid.tempoBeforeFold;
  result.foldFactor = grid.foldFactor;
  result.meter = grid.meter;
  // This replaces the beats whole, so the positions below can only be set afterwards. A shorter or
  // empty positions list leaves the remaining beats as filled here.
  FillGrid(grid.sections, grid.records, offset, result);
  // Positions the method counts from its own downbeats (a first bar that starts with a
  // pickup holds the last beats of a bar).
  for (size_t i = 0; i < result.beats.size() && i < grid.positions.size(); ++i) {
    result.beats[i].position = grid.positions[i];
  }
  result.loudness = blocks.volume;
  result.loudnessBlockSeconds = static_cast<double>(blocks.blockDuration);
  result.loudnessStart = offset;
  result.steps = steps_;
}

Status StatusOf(MeasureOutcome outcome) {
  switch (outcome) {
    case MeasureOutcome::kMeasured: return Status::kOk;
    case MeasureOutcome::kNoDecoder: return Status::kInternalError;
    case MeasureOutcome::kNotAudio: return Status::kNotAudio;
    case MeasureOutcome::kNoBlocks: return Status::kNoAudio;
    case MeasureOutcome::kAborted: return Status::kAborted;
    case MeasureOutcome::kOutOfMemory: return Status::kOutOfMemory;
    case MeasureOutcome::kDecodeError: return Status::kDecodeError;
  }
  // Reached only by a value outside the cases above. Without a default case, a compiler can warn
  // about a new outcome that has no status yet.
  return Status::kInternalError;
}

std::string MessageOf(MeasureOutcome outcome, const std::string& path, bool ranged, const std::string& refusal) {
  switch (outcome) {
    case MeasureOutcome::kMeasured: return std::string();
    case MeasureOutcome::kNoDecoder: return "the decoder could not be set up";
    case MeasureOutcome::kNotAudio: {
      // A decoder read it, and the analysis refused what came out.
      if (!refusal.empty()) return refusal;
      std::string message = "no decoder reads this file as audio";
#ifndef _WIN32
      // The note about WAV files is added only when the file took another branch and the build
      // lacks the compressed formats; a broken WAV file gets the plain message.
      const bool wave = decoding::ChooseSourceBranch(path) == decoding::SourceBranch::kWave;
      if (!decoding::CompressedFormatsAvailable() && !wave) message += " (this build decodes WAV files only)";
#else
      (void)path;
#endif
      return message;
    }
    case MeasureOutcome::kNoBlocks:
      return ranged ? "the range holds no audio to analyse (not one block of 1024 samples)"
                    : "the file holds no audio to analyse (not one block of 1024 samples)";
    case MeasureOutcome::kAborted: return "aborted";
    case MeasureOutcome::kOutOfMemory: return "out of memory";
    case MeasureOutcome::kDecodeError:
      return refusal.empty() ? "the audio could not be decoded" : "the audio could not be decoded: " + refusal;
  }
  return "internal error";
}

}  // namespace pulsor::engine
