#ifndef PULSOR_ANALYZER_BEAT_ANALYZER_H
#define PULSOR_ANALYZER_BEAT_ANALYZER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/thread_control.h"
#include "features/block_features.h"
#include "grid/records.h"
#include "pulsor/pulsor.h"

namespace pulsor {

class BlockProducer;
namespace decoding {
class Graph;
}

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

  // --- Caches. Paths are wide strings; the file system sees UTF-8. ---
  std::wstring BeatCachePath(const std::wstring& musicPath) const;
  std::wstring FeatureCachePath(const std::wstring& musicPath) const;
  bool IsBeatCacheValid(const std::wstring& musicPath) const;
  bool ReadBeatCache(const std::wstring& musicPath, const std::wstring& cachePath);
  void WriteBeatCache(const std::wstring& musicPath, const std::wstring& cachePath) const;
  bool IsFeatureCacheValid(const std::wstring& musicPath) const;
  bool ReadFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath);
  void WriteFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath) const;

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
  float rangeStart = 0.0f;
  float rangeEnd = 0.0f;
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
};

}  // namespace pulsor

#endif
