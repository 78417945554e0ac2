#ifndef PULSOR_ANALYZER_BEAT_ANALYZER_H
#define PULSOR_ANALYZER_BEAT_ANALYZER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analyzer/analysis_stages.h"
#include "analyzer/measured_blocks.h"
#include "analyzer/profiling.h"
#include "analyzer/thread_control.h"
#include "features/block_features.h"
#include "features/block_measure.h"
#include "pulsor/pulsor.h"

namespace pulsor::cache {
struct FeatureCacheContents;
struct FeatureCacheView;
}  // namespace pulsor::cache
namespace pulsor::decoding {
class Graph;
}  // namespace pulsor::decoding

namespace pulsor::analyzer {

class BlockProducer;

// How the measurement step ended: with block series, or why not.
enum class MeasureOutcome {
  kMeasured,     // the block series hold the file's (or the range's) blocks
  kNoDecoder,    // the graph or its source and renderer could not be built at all
  kNotAudio,     // no chain of parsers and decoders reads the file
  kNoBlocks,     // the stream ended before one whole block reached the analysis
  kAborted,      // an abort ended the decoding
  kOutOfMemory,  // a block could not be kept, or the graph could not start for want of memory
  kDecodeError,  // the decoding failed before the first whole block
};

// Told of every block measured during the decoding, on the decoding thread.
class BlockProgress {
 public:
  // measured: blocks kept so far; position: blocks of the stream passed so far, skipped
  // ones included; expected: the blocks the whole file should deliver (0: unknown).
  virtual void OnBlockMeasured(int64_t measured, int64_t position, int32_t expected) = 0;

 protected:
  ~BlockProgress() = default;
};

// Handed the samples of every block the measurement keeps (1024 per channel, 44 100 Hz), on
// the decoding thread, right after the block is measured: a second analysis method reads the
// same audio. May throw only when memory runs out.
class BlockObserver {
 public:
  virtual void OnBlockKept(const float* left, const float* right, int32_t count) = 0;

 protected:
  ~BlockObserver() = default;
};

// What an analyzer is given at construction in place of the real thing (tests, benchmarks).
// Null members: the real thing.
struct AnalyzerSeams {
  ThreadControl* threadControl = nullptr;  // what throttling does to the decoding thread
  BlockProducer* blockProducer = nullptr;  // blocks delivered in place of decoding a file
  ProfileClock clock = nullptr;            // the millisecond clock of the profiling scopes
  // Makes the decoding graph (a null graph: nothing can be decoded).
  std::function<std::unique_ptr<decoding::Graph>()> makeGraph;
};

// The analysis of one piece at a time, in stages: the measurement of the blocks a decoding
// (or a caller) delivers through IBlockSink, then the block series, the onset series and the
// beat grid. Each stage is replaced whole by its step (analysis_stages.h); the steps
// themselves are free functions of features/, onsets/, grid/ and this folder.
//
// The analyzer owns its decoding graph. One analysis at a time; the block callback runs on
// the decoding thread while the host's thread waits, and Abort and InterruptMeasurement may
// come from any thread.
class BeatAnalyzer final : public IBlockSink {
 public:
  explicit BeatAnalyzer(const AnalyzerSeams& seams = {});
  ~BeatAnalyzer();
  BeatAnalyzer(const BeatAnalyzer&) = delete;
  BeatAnalyzer& operator=(const BeatAnalyzer&) = delete;

  // IBlockSink: called on the decoding thread. A block of any other count than 1024, or
  // without a channel, is dropped; an abort or the end of the range ends the stream.
  void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) override;
  void OnEndOfStream() override;

  // --- Settings. ---
  const AnalysisSettings& Settings() const { return settings_; }
  void SetSettings(const AnalysisSettings& settings);
  // A request that stays set (not owned; null: none): every measurement begins aborted while
  // it is. The plain abort below is reset when a measurement begins.
  void SetStickyAbort(const std::atomic<bool>* request) { stickyAbort_ = request; }
  void SetBlockProgress(BlockProgress* progress) { blockProgress_ = progress; }
  void SetBlockObserver(BlockObserver* observer) { blockObserver_ = observer; }

  // From any thread: the measurement under way ends as aborted (lost when none runs: a
  // measurement resets it when it begins).
  void Abort() { abortRequested_ = true; }
  // From any thread: the same, and a decoding, however stalled, is woken at once.
  void InterruptMeasurement();

  // --- Measurement. ---
  // Decodes the file (UTF-8 path) into the block series, or tells why not.
  MeasureOutcome DecodeMusicFile(const std::string& path);
  // Why the last DecodeMusicFile's decoding refused the file's audio (a kNotAudio or
  // kDecodeError outcome): its channels or rate, in one line; empty when it refused none.
  const std::string& DecodingRefusal() const { return decodingRefusal_; }
  // The same for a host's wide path, true when measured.
  bool ComputeVolumeAndSubbandFilter(const std::wstring& musicPath);
  // Blocks pushed through the sink by hand: Begin clears the flags and the blocks as a
  // decoding does when it starts and makes room for expectedBlocks; Finish turns what was
  // kept into the block series, or tells why there are none.
  void BeginMeasurement(int32_t expectedBlocks = 0);
  MeasureOutcome FinishMeasurement();
  // The blocks of a whole file measured before, from its first: kept or passed over by the
  // range exactly as the block callback would, then the block series.
  MeasureOutcome RestoreMeasuredBlocks(std::span<const features::BlockFeatures> whole);
  // Turns the kept blocks into the block series; false (the series as they were) when there
  // is none.
  bool PostProcessAllBlocks();
  // The block callback's range rules for the block at this index of the stream.
  bool PastRangeEnd(int64_t block) const;
  bool BeforeRangeStart(int64_t block) const;

  // The measurement under way or just ended.
  const MeasuredBlocks& Measured() const { return measured_; }
  size_t MeasuredBlockRoom() const { return measured_.Room(); }  // the lists' room, for tests
  int32_t ExpectedBlockCount() const { return expectedBlockCount_; }
  bool EndOfStream() const { return endOfStream_.load(); }
  bool AbortRequested() const { return abortRequested_.load(); }
  const features::SubbandEdges& Edges() const { return subbandEdges_; }
  const decoding::Graph* DecodingGraph() const { return graph_.get(); }

  // --- The stages after the measurement. ---
  // releaseBandSeries: each band's series of the block series is let go once its onsets are
  // made (what the grid and the result read of the block series stays).
  void ComputeOnsetSeries(bool releaseBandSeries = false);
  void BuildBeatGrid();
  const BlockSeries& Blocks() const { return blockSeries_; }
  const OnsetSeries& Onsets() const { return onsetSeries_; }
  const BeatGrid& Grid() const { return grid_; }
  // Lets go of the block series' band energies (a method that has read all it needs of
  // them); the rest of the block series stays.
  void ReleaseBandSeries();
  // Each stage put in place whole, from elsewhere (a cache, a test).
  void SetBlockSeries(BlockSeries series) { blockSeries_ = std::move(series); }
  void SetOnsetSeries(OnsetSeries series) { onsetSeries_ = std::move(series); }
  void SetGrid(BeatGrid grid) { grid_ = std::move(grid); }
  // The block and onset series as the feature cache holds them (views of this analyzer's
  // series), and the same put back in place of a measurement and the onset series.
  cache::FeatureCacheView FeatureSeries() const;
  void RestoreFeatureSeries(cache::FeatureCacheContents&& contents);

  // This analyzer's timings, handed to the process's profiling table once per analysis.
  ProfileSheet& Profile() { return profile_; }

 private:
  void MeasureDeliveredBlock(const float* left, const float* right, int32_t count);
  // Sets the expected block count and reserves the kept blocks' room for it.
  void MakeRoom(int32_t expectedBlocks);
  // DecodeMusicFile's work on the system's decoding graph (decode_step.cpp, one form for
  // both systems), once no stand-in producer and no standing abort answered.
  MeasureOutcome DecodeOnGraph(const std::string& path);
  // What a failed step of the decoding answers: aborted once an abort was requested.
  MeasureOutcome FailedUnlessAborted(MeasureOutcome otherwise) const {
    return abortRequested_ ? MeasureOutcome::kAborted : otherwise;
  }

  // Seams.
  ThreadControl* threadControl_;
  BlockProducer* blockProducer_;
  ProfileSheet profile_;

  AnalysisSettings settings_;
  const std::atomic<bool>* stickyAbort_ = nullptr;
  BlockProgress* blockProgress_ = nullptr;
  BlockObserver* blockObserver_ = nullptr;

  // The measurement: written on the decoding thread while it runs, read by the host's
  // thread after the graph has stopped; the two flags are polled across threads.
  std::unique_ptr<decoding::Graph> graph_;  // null when it could not be created
  features::SubbandEdges subbandEdges_{};
  int32_t expectedBlockCount_ = 0;
  std::string decodingRefusal_;
  std::atomic<bool> endOfStream_{false};
  std::atomic<bool> abortRequested_{false};
  MeasuredBlocks measured_;
  int64_t skippedBlocks_ = 0;
  bool blockLost_ = false;  // a block could not be kept for want of memory
  features::SpectrumWorkspace workspace_{};

  // The stages.
  BlockSeries blockSeries_;
  OnsetSeries onsetSeries_;
  BeatGrid grid_;
};

}  // namespace pulsor::analyzer

#endif
