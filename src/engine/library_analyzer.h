#ifndef PULSOR_ENGINE_LIBRARY_ANALYZER_H
#define PULSOR_ENGINE_LIBRARY_ANALYZER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/block_producer.h"
#include "analyzer/thread_control.h"
#include "engine/runner.h"
#include "pulsor/pulsor.h"

namespace pulsor::engine {

// The analyzer a host of libpulsor.so gets from AllocatePulsor: the twelve operations of
// IBeatAnalyzer over the engine's runner, with the library's own cache files.
//
// The beat cache (.bt) describes the analysis of a whole file with the fold on, and is read
// and written only for that; the feature cache (.pulsr, internal option) holds the block
// measurements and onset series from before the fold, and is read and written only for
// whole-file analyses, with the fold on or off. Any other options analyse afresh and write
// no cache file. A cache file is written only when the music file still has the stamp it
// had before its audio was read.
class LibraryAnalyzer final : public IBeatAnalyzer {
 public:
  // The seams, for the library's tests: what throttling does to the decoding thread, and
  // something that delivers blocks in place of the decoding. Null: the real ones.
  explicit LibraryAnalyzer(ThreadControl* threadControl = nullptr, BlockProducer* blockProducer = nullptr);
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

  // The internal option (not on the host's interface): read and write the feature cache.
  void SetUseFeatureCache(bool on) { useFeatureCache_ = on; }
  // The analysis state behind the last call (the library's tests look at it).
  const BeatAnalyzer& State() const { return runner_.State(); }

 private:
  bool Run(const std::wstring& musicPath);
  bool WholeFile() const { return !(rangeEnd_ > 0.0f && rangeEnd_ > rangeStart_); }

  Runner runner_;
  std::wstring cacheFolder_;
  bool useBeatCache_ = false;
  bool useFeatureCache_ = false;
  bool foldFastTempo_ = true;
  float rangeStart_ = 0.0f;
  float rangeEnd_ = 0.0f;
  bool throttleEnabled_ = false;
  uint32_t throttleInterval_ = 2;
  uint32_t throttleSleepMs_ = 1;
  int32_t progressStart_ = 0;
  int32_t progressEnd_ = 100;
  int32_t* progressOut_ = nullptr;  // not owned

  // What the getters report: the last successful analysis or beat cache read.
  std::vector<BeatRecord> records_;
  float duration_ = 0.0f;
  float tempo_ = 0.0f;
};

}  // namespace pulsor::engine

#endif
