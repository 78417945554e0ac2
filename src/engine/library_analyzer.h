#ifndef PULSOR_ENGINE_LIBRARY_ANALYZER_H
#define PULSOR_ENGINE_LIBRARY_ANALYZER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/analysis_settings.h"
#include "engine/runner.h"
#include "pulsor/pulsor.h"

namespace pulsor::engine {

// The analyzer a host of libpulsor.so gets from AllocatePulsor: the twelve operations of
// IBeatAnalyzer over the engine's runner with the classic method (whatever the engine's own
// default), with the library's own cache files.
//
// The beat cache (.bt) describes the analysis of a whole file with the fold on, and is read
// and written only for that; the feature cache (.pulsr, internal option) holds the block
// measurements and onset series from before the fold, and is read and written only for
// whole-file analyses, with the fold on or off. Any other options analyse afresh and write
// no cache file. A cache file is written only when the music file still has the stamp it
// had before its audio was read.
class LibraryAnalyzer final : public IBeatAnalyzer {
 public:
  // The seams, for the library's tests: what throttling does to the decoding thread,
  // something that delivers blocks in place of the decoding, the profiling clock.
  explicit LibraryAnalyzer(const analyzer::AnalyzerSeams& seams = {});
  ~LibraryAnalyzer();
  LibraryAnalyzer(const LibraryAnalyzer&) = delete;
  LibraryAnalyzer& operator=(const LibraryAnalyzer&) = delete;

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

  // The internal option: read and write the feature cache.
  void SetUseFeatureCache(bool on) { useFeatureCache_ = on; }
  // What the getters report, unrounded: the last successful analysis or beat cache read.
  float Duration() const { return duration_; }
  float Tempo() const { return tempo_; }
  // The analysis state behind the last call (the library's tests look at it).
  const analyzer::BeatAnalyzer& State() const { return runner_.State(); }

 private:
  bool Run(const std::wstring& musicPath);

  Runner runner_;  // with the classic method
  // What the host has set: the analysis settings, and the cache's.
  analyzer::AnalysisSettings settings_;
  std::wstring cacheFolder_;
  bool useBeatCache_ = false;
  bool useFeatureCache_ = false;  // the internal option; no exported operation sets it

  // What the getters report: the last successful analysis or beat cache read.
  std::vector<BeatRecord> records_;
  float duration_ = 0.0f;
  float tempo_ = 0.0f;
};

}  // namespace pulsor::engine

#endif
