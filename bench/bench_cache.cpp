// The cost of the caches: a whole AnalyzeMusicFile answered from the beat cache (a 4-minute
// track of about 500 beats), and restoring a 4-minute track's series from the feature cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "analyzer/beat_analyzer.h"
#include "analyzer/wide_path.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/feature_cache.h"
#include "engine/library_analyzer.h"

namespace pulsor {
namespace {

// A folder with one music file in it, removed afterwards.
struct Scratch {
  // The process id in the folder name keeps two runs at the same time apart. The music file is 4
  // MiB of the letter x, which holds no MPEG frame, so an analysis of it has to be answered from a
  // cache. The temporary stream closes at the end of its statement, so the file is complete before
  // a cache is written for it.
  Scratch() {
    folder = std::filesystem::temp_directory_path() / ("pulsor-bench-cache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    music = (folder / "track.mp3").wstring();
    std::ofstream(folder / "track.mp3", std::ios::binary) << std::string(4 << 20, 'x');
  }
  ~Scratch() {
    // The overload taking an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::wstring music;
};

// Integer division drops the last partial block: 10584000 / 1024 = 10335.9 gives 10335.
constexpr int32_t kFourMinuteBlocks = 240 * 44100 / 1024;

// Through the library's analyzer, as a host of libpulsor.so calls it.
void BM_AnalyzeMusicFileBeatCacheHit(benchmark::State& state) {
  Scratch scratch;
  engine::LibraryAnalyzer analyzer;
  // This must be the folder given to CachePath below, or the analyzer would look for the cache
  // elsewhere.
  analyzer.SetCacheFolder(scratch.folder.wstring().c_str());
  analyzer.SetUseBeatCache(true);
  std::vector<BeatRecord> records;
  // Beats 482 ms apart, without gaps, fill the four minutes: record 5 is {2410, 2891, 0, 1, 5, 0},
  // and record 497 ends at 240035.
  for (int32_t i = 0; i < 498; ++i) records.push_back({i * 482, i * 482 + 481, i / 64, i / 4, i, i % 4 == 0 ? 1 : 0});
  const std::string music = analyzer::ToFileSystemPath(scratch.music);
  const std::string cachePath = analyzer::ToFileSystemPath(cache::CachePath(scratch.folder.wstring(), scratch.music, cache::kBeatCacheExtension));
  if (!cache::WriteBeatCacheFile(cachePath, music, 240.0f, 124.6f, records)) {
    state.SkipWithError("the beat cache could not be written");
    return;
  }
  for (auto _ : state) {
    int32_t count = 0;
    // The count is checked as well as the success, so that an answer with other beats than the 498
    // written above is not timed as a hit.
    if (!analyzer.AnalyzeMusicFile(scratch.music.c_str()) || !analyzer.GetBeats(nullptr, &count) || count != 498) {
      state.SkipWithError("not answered from the beat cache");
      break;
    }
  }
}
BENCHMARK(BM_AnalyzeMusicFileBeatCacheHit)->Unit(benchmark::kMicrosecond);

void BM_ReadFeatureCacheFourMinutes(benchmark::State& state) {
  Scratch scratch;
  const size_t n = static_cast<size_t>(kFourMinuteBlocks);
  const std::vector<float> volume(n, 0.5f), impulse(n, 0.25f), count(n, 1.0f), band(n, 0.1f), bandImpulse(n, 0.2f),
      interval(n, 0.3f);
  cache::FeatureCacheView view;
  view.sampleRate = 44100;
  view.blockCount = kFourMinuteBlocks;
  view.duration = 240.0f;
  view.maxVolume = 0.5f;
  view.volumeSeries = volume;
  view.volumeImpulse = impulse;
  view.subbandOnsetCount = count;
  // Every band gets the same three series, which gives the file its full number of values without
  // building separate data for each band.
  for (int b = 0; b < features::kBandCount; ++b) {
    view.subbandSeries[b] = band;
    view.subbandImpulse[b] = bandImpulse;
    view.subbandInterval[b] = interval;
  }
  const std::string music = analyzer::ToFileSystemPath(scratch.music);
  const std::string cachePath = analyzer::ToFileSystemPath(cache::CachePath(scratch.folder.wstring(), scratch.music, cache::kFeatureCacheExtension));
  if (!WriteFeatureCacheFile(cachePath, music, view)) {
    state.SkipWithError("the feature cache could not be written");
    return;
  }
  analyzer::BeatAnalyzer analyzer;
  for (auto _ : state) {
    // The contents are read again in each iteration because the restore below moves them away, so
    // the time covers both the reading and the restoring.
    std::optional<cache::FeatureCacheContents> contents = cache::ReadFeatureCacheFile(cachePath, music);
    if (!contents) {
      state.SkipWithError("feature cache not read");
      break;
    }
    analyzer.RestoreFeatureSeries(std::move(*contents));
  }
}
BENCHMARK(BM_ReadFeatureCacheFourMinutes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulsor
