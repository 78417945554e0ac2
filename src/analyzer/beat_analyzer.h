#ifndef PULSOR_ANALYZER_BEAT_ANALYZER_H
#define PULSOR_ANALYZER_BEAT_ANALYZER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analyzer/thread_control.h"
#include "features/block_features.h"
#include "grid/records.h"
#include "pulsor/pulsor.h"

namespace pulsor {

class BlockProducer;
struct FeatureCacheContents;
struct FeatureCacheView;
struct FileStamp;
namespace decoding {
class Graph;
}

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

// The analyzer: the host's options, the decoding graph, every series and structure of
// the pipeline and the result list. Each pipeline step is a member operation without
// arguments that reads the fields earlier steps wrote and writes its own; the steps
// themselves are free functions in features/, onsets/, grid/ and cache/.
//
// Fields are public: the library's own tests and the command-line tool read them. Hosts
// only ever see IBeatAnalyzer.
class BeatAnalyzer final : public IBlockSink, public IBeatAnalyzer {
 public:
  BeatAnalyzer();
  ~BeatAnalyzer();
  BeatAnalyzer(const BeatAnalyzer&) = delete;
  BeatAnalyzer& operator=(const BeatAnalyzer&) = delete;

  // IBlockSink: called on the decoding thread.
  void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) override;
  void OnEndOfStream() override;

  // IBeatAnalyzer. No exception leaves these.
  void SetCacheFolder(const wchar_t* folder) override;
  void SetUseBeatCache(bool on) override;
  bool IsBeatCacheValid(const wchar_t* musicPath) override;
  void SetFoldFastTempo(bool on) override;
  bool AnalyzeMusicFile(const wchar_t* musicPath) override;
  bool GetBeats(BeatRecord* destination, int32_t* count) override;
  int32_t GetDurationMs() override;
  int32_t GetTempo() override;
  void Abort() override;
  void SetAnalysisRange(float start, float end) override;
  void SetThrottle(uint32_t interval, uint32_t sleepMs) override;
  void SetProgress(int32_t start, int32_t end, int32_t* out) override;

  // --- Pipeline steps, in the order the driver runs them. ---
  // Decoding: fills blocks and then the block series; false when nothing was decoded or
  // the decoding was aborted.
  bool ComputeVolumeAndSubbandFilter(const std::wstring& musicPath);
  // The same for a UTF-8 path, telling why it failed.
  MeasureOutcome DecodeMusicFile(const std::string& path);
  // Before blocks are pushed through the sink by hand (audio a caller holds): clears the
  // flags and the blocks as the decoding does when it starts.
  void BeginMeasurement();
  // After the last block was pushed: the block series, or why there are none.
  MeasureOutcome FinishMeasurement();
  // From any thread: ends a measurement under way at once (a decoding, however stalled, is
  // woken), as Abort does; between measurements it only leaves flags the next one resets.
  void InterruptMeasurement();
  // The blocks of a whole file measured before, from its first: kept or passed over by this
  // analyzer's range exactly as the block callback would, then the block series.
  MeasureOutcome RestoreMeasuredBlocks(std::span<const BlockFeatures> whole);
  // The block callback's range rules for the block at this index of the stream.
  bool PastRangeEnd(int64_t block) const;
  bool BeforeRangeStart(int64_t block) const;
  // Turns blocks into the block series; false when there is no block.
  bool PostProcessAllBlocks();
  // Onset intervals of an impulse series, in seconds of this analyzer's block duration.
  void OnsetIntervals(const float* source, int32_t count, float* destination) const;
  void ComputeVolumeImpulse();
  void ComputeSubbandFFTImpulse();
  void GenerateBeatDistribution_zelk();
  void ComputeBeatDescriptors();
  void ClassifyBeatChanges();
  // True when the grid was thinned and tempo divided.
  bool FoldFastTempo();
  void MarkPeriodicBarStarts(int period);
  void MarkBeatOnsets();
  void BuildBars();
  void ComputeBarAttribute();
  void MarkSectionStarts();
  void BuildSections();
  void ComputeSectionAttributes();
  // Replaces beatRecords by the records of sectionEntries' bars' beats.
  void BuildBeatRecords();
  // The two onset steps, after the block series exist.
  void ComputeOnsetSeries();
  // Every step from the beat distribution to beatRecords, in the driver's order.
  void BuildBeatGrid();

  // --- Caches. Paths are wide strings; the file system sees UTF-8. ---
  std::wstring BeatCachePath(const std::wstring& musicPath) const;
  std::wstring FeatureCachePath(const std::wstring& musicPath) const;
  bool IsBeatCacheValid(const std::wstring& musicPath) const;
  bool ReadBeatCache(const std::wstring& musicPath, const std::wstring& cachePath);
  void WriteBeatCache(const std::wstring& musicPath, const std::wstring& cachePath) const;
  // Only when the music file still has stampBefore, its stamp from before its audio was read.
  void WriteBeatCache(const std::wstring& musicPath, const std::wstring& cachePath, const FileStamp& stampBefore) const;
  bool IsFeatureCacheValid(const std::wstring& musicPath) const;
  bool ReadFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath);
  void WriteFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath) const;
  void WriteFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath,
                         const FileStamp& stampBefore) const;

  // The block and onset series as the feature cache holds them (views of this analyzer's
  // series), and the same put back in place of a decoding and the two onset steps.
  FeatureCacheView FeatureSeries() const;
  void RestoreFeatureSeries(FeatureCacheContents&& contents);

  // The whole analysis behind AnalyzeMusicFile; may throw (bad_alloc), the interface catches.
  bool RunAnalysis(const std::wstring& musicPath);

  // --- Fields, in the order of the analyzer's data model. ---
  float blockDuration = static_cast<float>(kBlockSamples) / static_cast<float>(kSampleRate);
  int32_t expectedBlockCount = 0;
  int32_t progressStart = 0;
  int32_t progressEnd = 100;
  int32_t* progressOut = nullptr;  // not owned
  bool useBeatCache = false;
  std::wstring cacheFolder;
  bool foldFastTempo = true;
  std::unique_ptr<decoding::Graph> graph;  // null when it could not be created
  int32_t sampleRate = kSampleRate;
  std::atomic<bool> endOfStream{false};
  SubbandEdges subbandEdges{};
  std::vector<BlockFeatures> blocks;
  int32_t largestBarOnsetSum = 0;
  std::atomic<bool> abortRequested{false};
  // Seconds. Held in double for the engine's ranges; the library stores its floats exactly.
  double rangeStart = 0.0;
  double rangeEnd = 0.0;
  bool throttleEnabled = false;
  uint32_t throttleInterval = 2;
  uint32_t throttleSleepMs = 1;
  std::vector<BeatRecord> beatRecords;
  int32_t blockCount = 0;
  float duration = 0.0f;
  float tempo = 0.0f;
  std::vector<float> volumeSeries;
  float maxVolume = 0.0f;
  std::vector<float> volumeImpulse;
  float volumeImpulsePeak = 0.0f;
  std::vector<float> subbandOnsetCount;
  std::array<std::vector<float>, kBandCount> subbandSeries;
  std::array<std::vector<float>, kBandCount> subbandImpulse;
  std::array<std::vector<float>, kBandCount> subbandInterval;
  float largestVolumePeak = 0.0f;
  std::vector<BeatEntry> beatEntries;
  std::vector<BarEntry> barEntries;
  std::vector<SectionEntry> sectionEntries;
  // Internal option, not on the exported interface: read and write the feature cache.
  bool useFeatureCache = false;

  // --- Internal seams and diagnostics (not part of the host's interface). ---
  // What throttling does to the decoding thread; tests replace it to observe it.
  ThreadControl* threadControl = &SystemThreadControl();
  // When set, the measurement step takes its blocks from here instead of decoding (tests).
  BlockProducer* blockProducer = nullptr;
  // The fold factor the last analysis applied (1 when it did not fold) and the tempo
  // before the fold; read by the command-line tool.
  int32_t foldFactorApplied = 1;
  float tempoBeforeFold = 0.0f;

  // --- Settings of the engine (their defaults keep the library's behaviour). ---
  // Blocks that start before rangeStart are passed over instead of analysed (the library
  // always analyses from the file's start).
  bool skipBeforeRangeStart = false;
  // Stays set once requested: every measurement begins aborted while it is (the library's
  // Abort is reset when a decoding starts). Not owned; null: none.
  const std::atomic<bool>* stickyAbort = nullptr;
  // Told of every measured block (not owned; null: nobody).
  BlockProgress* blockProgress = nullptr;
  // Given the samples of every kept block (not owned; null: nobody).
  BlockObserver* blockObserver = nullptr;
  // Blocks passed over before rangeStart in this measurement.
  int64_t skippedBlocks = 0;
  // A block could not be kept for want of memory in this measurement.
  bool blockLost = false;
};

}  // namespace pulsor

#endif
