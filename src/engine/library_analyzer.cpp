#include "engine/library_analyzer.h"

#include <cstring>
#include <optional>

#include "analyzer/profiling.h"
#include "analyzer/wide_path.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/feature_cache.h"
#include "cache/file_stamp.h"
#include "engine/classic_method.h"
#include "engine/host_settings.h"
#include "grid/grid_numbers.h"

namespace pulsor::engine {

using analyzer::ToFileSystemPath;

namespace {

// A cache write that fails, even for want of memory, changes nothing about the result.
template <typename Write>
void WriteCacheQuietly(Write write) {
  try {
    write();
  } catch (...) {
  }
}

}  // namespace

LibraryAnalyzer::LibraryAnalyzer(const analyzer::AnalyzerSeams& seams)
    : runner_(LibrarySettings(), std::make_unique<ClassicMethod>(), nullptr, seams), settings_(LibrarySettings()) {}

LibraryAnalyzer::~LibraryAnalyzer() = default;

void LibraryAnalyzer::SetCacheFolder(const wchar_t* folder) {
  try {
    cacheFolder_ = folder == nullptr ? std::wstring() : std::wstring(folder);
  } catch (...) {
    cacheFolder_.clear();
  }
}

void LibraryAnalyzer::SetUseBeatCache(bool on) { useBeatCache_ = on; }

// Tests neither useBeatCache nor whether the folder is set: the file at the cache path.
bool LibraryAnalyzer::IsBeatCacheValid(const wchar_t* musicPath) {
  if (musicPath == nullptr) return false;
  try {
    const std::wstring music(musicPath);
    return cache::IsBeatCacheFileValid(
        ToFileSystemPath(cache::CachePath(cacheFolder_, music, cache::kBeatCacheExtension)),
        ToFileSystemPath(music));
  } catch (...) {
    return false;
  }
}

void LibraryAnalyzer::SetFoldFastTempo(bool on) { settings_.fold = on; }

bool LibraryAnalyzer::GetBeats(BeatRecord* destination, int32_t* count) {
  if (destination == nullptr) {
    if (count != nullptr) *count = static_cast<int32_t>(records_.size());
    return true;
  }
  if (!records_.empty()) std::memcpy(destination, records_.data(), records_.size() * sizeof(BeatRecord));
  return true;
}

// Both in float; a value a damaged cache file could hold (NaN, huge) saturates.
int32_t LibraryAnalyzer::GetDurationMs() { return grid::TruncateToInt32(duration_ * 1000.0f); }

int32_t LibraryAnalyzer::GetTempo() { return grid::TruncateToInt32(tempo_ + 0.5f); }

// Seen by the decoding under way; the flag is reset when a decoding starts, so an Abort
// between analyses is lost.
void LibraryAnalyzer::Abort() { runner_.MutableState().Abort(); }

void LibraryAnalyzer::SetAnalysisRange(float start, float end) {
  settings_.range.start = start;
  settings_.range.end = end;
}

void LibraryAnalyzer::SetThrottle(uint32_t interval, uint32_t sleepMs) {
  settings_.throttle = {true, interval == 0 ? 1 : interval, sleepMs};  // an interval of 0 would reach a modulo
}

void LibraryAnalyzer::SetProgress(int32_t start, int32_t end, int32_t* out) {
  settings_.progress = {start, end, out};
}

bool LibraryAnalyzer::AnalyzeMusicFile(const wchar_t* musicPath) {
  if (musicPath == nullptr) return false;
  // A failure never changes what the host reads: the three values are replaced together.
  try {
    return Run(musicPath);
  } catch (...) {
    return false;
  }
}

bool LibraryAnalyzer::Run(const std::wstring& musicPath) {
  analyzer::BeatAnalyzer& state = runner_.MutableState();
  analyzer::ProfileScope scope(analyzer::ProfileStep::kAnalyzeMusicFile, state.Profile());
  const std::string music = ToFileSystemPath(musicPath);
  const std::string beatCachePath =
      ToFileSystemPath(cache::CachePath(cacheFolder_, musicPath, cache::kBeatCacheExtension));
  const std::string featureCachePath =
      ToFileSystemPath(cache::CachePath(cacheFolder_, musicPath, cache::kFeatureCacheExtension));
  const bool haveFolder = !cacheFolder_.empty();
  // The beat cache describes the whole file with the fold on; the feature cache the whole
  // file's measurements, which come before the fold.
  const bool wholeFile = settings_.range.WholeFile();
  const bool beatCacheApplies = useBeatCache_ && haveFolder && wholeFile && settings_.fold;
  const bool featureCacheApplies = useFeatureCache_ && haveFolder && wholeFile;
  // One open of the cache file: its head checked with the music file's stamp, then its
  // records. A file that fails any of it has changed nothing, and the analysis runs afresh.
  if (beatCacheApplies) {
    if (std::optional<cache::BeatCacheContents> contents = cache::ReadValidBeatCacheFile(beatCachePath, music)) {
      records_.swap(contents->records);
      duration_ = contents->duration;
      tempo_ = contents->tempo;
      return true;
    }
  }

  // Caches are written only when the music file still has this stamp after its audio was read.
  const std::optional<cache::FileStamp> stampBefore = cache::TakeFileStamp(music);

  runner_.Configure(settings_);

  bool featuresRestored = false;
  if (featureCacheApplies) {
    if (std::optional<cache::FeatureCacheContents> contents = cache::ReadFeatureCacheFile(featureCachePath, music)) {
      state.RestoreFeatureSeries(std::move(*contents));
      featuresRestored = true;
    }
  }
  if (!featuresRestored) {
    if (runner_.MeasureFile(music, ProgressCallback()) != analyzer::MeasureOutcome::kMeasured) return false;
    runner_.AnalyseOnsets(BandSeries::kKept);  // the feature cache holds them
    if (featureCacheApplies && stampBefore) {
      WriteCacheQuietly(
          [&] { cache::WriteFeatureCacheFile(featureCachePath, music, *stampBefore, state.FeatureSeries()); });
    }
  }
  runner_.AnalyseGrid();

  std::vector<BeatRecord> records = state.Grid().records;
  records_.swap(records);
  duration_ = state.Blocks().duration;
  tempo_ = state.Grid().tempo;

  if (beatCacheApplies && stampBefore) {
    WriteCacheQuietly(
        [&] { cache::WriteBeatCacheFile(beatCachePath, music, *stampBefore, duration_, tempo_, records_); });
  }
  return true;
}

}  // namespace pulsor::engine
