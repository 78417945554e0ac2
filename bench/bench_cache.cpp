// The cost of the caches: a whole AnalyzeMusicFile answered from the beat cache (a 4-minute
// track of about 500 beats), and restoring a 4-minute track's series from the feature cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "analyzer/beat_analyzer.h"

namespace pulsor {
namespace {

// A folder with one music file in it, removed afterwards.
struct Scratch {
  Scratch() {
    folder = std::filesystem::temp_directory_path() / ("pulsor-bench-cache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    music = (folder / "track.mp3").wstring();
    std::ofstream(folder / "track.mp3", std::ios::binary) << std::string(4 << 20, 'x');
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::wstring music;
};

constexpr int32_t kFourMinuteBlocks = 240 * 44100 / 1024;

void BM_AnalyzeMusicFileBeatCacheHit(benchmark::State& state) {
  Scratch scratch;
  BeatAnalyzer analyzer;
  analyzer.SetCacheFolder(scratch.folder.wstring().c_str());
  analyzer.SetUseBeatCache(true);
  analyzer.duration = 240.0f;
  analyzer.tempo = 124.6f;
  for (int32_t i = 0; i < 498; ++i) {
    analyzer.beatRecords.push_back({i * 482, i * 482 + 481, i / 64, i / 4, i, i % 4 == 0 ? 1 : 0});
  }
  analyzer.WriteBeatCache(scratch.music, analyzer.BeatCachePath(scratch.music));
  analyzer.beatRecords.clear();
  for (auto _ : state) {
    if (!analyzer.AnalyzeMusicFile(scratch.music.c_str()) || analyzer.beatRecords.size() != 498) {
      state.SkipWithError("not answered from the beat cache");
      break;
    }
  }
}
BENCHMARK(BM_AnalyzeMusicFileBeatCacheHit)->Unit(benchmark::kMicrosecond);

void BM_ReadFeatureCacheFourMinutes(benchmark::State& state) {
  Scratch scratch;
  BeatAnalyzer analyzer;
  analyzer.SetCacheFolder(scratch.folder.wstring().c_str());
  analyzer.blockCount = kFourMinuteBlocks;
  const size_t n = static_cast<size_t>(kFourMinuteBlocks);
  analyzer.volumeSeries.assign(n, 0.5f);
  analyzer.volumeImpulse.assign(n, 0.25f);
  analyzer.subbandOnsetCount.assign(n, 1.0f);
  for (int b = 0; b < kBandCount; ++b) {
    analyzer.subbandSeries[b].assign(n, 0.1f);
    analyzer.subbandImpulse[b].assign(n, 0.2f);
    analyzer.subbandInterval[b].assign(n, 0.3f);
  }
  const std::wstring cachePath = analyzer.FeatureCachePath(scratch.music);
  analyzer.WriteFeatureCache(scratch.music, cachePath);
  for (auto _ : state) {
    if (!analyzer.ReadFeatureCache(scratch.music, cachePath)) {
      state.SkipWithError("feature cache not read");
      break;
    }
  }
}
BENCHMARK(BM_ReadFeatureCacheFourMinutes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pulsor
