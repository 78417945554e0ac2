// Decoding and analysing a music file, and how soon an analysis returns once its range
// end is reached or it is aborted. The file comes from the environment variable
// PULSOR_BENCH_FILE (bench/decode_speed.sh makes one); without it the benchmarks are skipped.
//
//   BM_AnalyzeMusicFile  the whole analysis of the file; max_rss_mb is the process's peak
//   BM_DecodeOnly        the decoding graph delivering every block to a sink that does nothing
//   BM_RangeEndReturn    an analysis whose range ends after one second of the file
//   BM_AbortReturn       manual time: from Abort() to the return of AnalyzeMusicFile
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "analyzer/beat_analyzer.h"
#include "engine/library_analyzer.h"
#include "analyzer/thread_control.h"
#include "decoding/decode_session.h"
#include "decoding/graph.h"

namespace {

std::string BenchFile() {
  const char* path = std::getenv("PULSOR_BENCH_FILE");
  return path == nullptr ? std::string() : std::string(path);
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

double MaxRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_AnalyzeMusicFile(benchmark::State& state) {
  const std::string file = BenchFile();
  if (file.empty()) return state.SkipWithError("PULSOR_BENCH_FILE is not set");
  pulsor::engine::LibraryAnalyzer analyzer;
  for (auto _ : state) {
    if (!analyzer.AnalyzeMusicFile(Wide(file).c_str())) return state.SkipWithError("the analysis failed");
  }
  state.counters["blocks"] = analyzer.State().Blocks().blockCount;
  state.counters["max_rss_mb"] = MaxRssMegabytes();
}
BENCHMARK(BM_AnalyzeMusicFile)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullSink final : public IBlockSink {
 public:
  void AnalyzeBlockSamples(const float*, const float*, int32_t) override { ++blocks; }
  void OnEndOfStream() override { endOfStream = true; }
  int64_t blocks = 0;
  std::atomic<bool> endOfStream{false};
};

void BM_DecodeOnly(benchmark::State& state) {
  namespace d = pulsor::decoding;
  const std::string file = BenchFile();
  if (file.empty()) return state.SkipWithError("PULSOR_BENCH_FILE is not set");
  d::Graph graph;
  int64_t blocks = 0;
  for (auto _ : state) {
    NullSink sink;
    d::ClearGraph(&graph);
    if (!d::AddSourceForFile(graph, file) || !d::AddBlockRenderer(graph, &sink, &sink.endOfStream) ||
        !d::Succeeded(d::ConnectFiltersByName(&graph, d::kSourceFilterName, d::kRendererFilterName)) ||
        !d::Succeeded(d::RunGraph(&graph))) {
      return state.SkipWithError("the file did not decode");
    }
    d::WaitForDecodingEnd(graph, sink.endOfStream);
    d::ClearGraph(&graph);
    blocks = sink.blocks;
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RangeEndReturn(benchmark::State& state) {
  const std::string file = BenchFile();
  if (file.empty()) return state.SkipWithError("PULSOR_BENCH_FILE is not set");
  pulsor::engine::LibraryAnalyzer analyzer;
  analyzer.SetAnalysisRange(0.0f, 1.0f);
  for (auto _ : state) {
    if (!analyzer.AnalyzeMusicFile(Wide(file).c_str())) return state.SkipWithError("the analysis failed");
  }
  state.counters["blocks"] = analyzer.State().Blocks().blockCount;
}
BENCHMARK(BM_RangeEndReturn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts blocks through the throttle seam without slowing them down.
class CountingControl final : public pulsor::analyzer::ThreadControl {
 public:
  void LowerPriority() override {}
  void SleepMs(uint32_t, const std::atomic<bool>&) override { ++blocks; }
  std::atomic<int64_t> blocks{0};
};

void BM_AbortReturn(benchmark::State& state) {
  const std::string file = BenchFile();
  if (file.empty()) return state.SkipWithError("PULSOR_BENCH_FILE is not set");
  CountingControl control;
  pulsor::analyzer::AnalyzerSeams seams;
  seams.threadControl = &control;
  pulsor::engine::LibraryAnalyzer analyzer(seams);
  analyzer.SetThrottle(1, 0);
  for (auto _ : state) {
    control.blocks = 0;
    std::atomic<bool> done{false};
    std::chrono::steady_clock::time_point aborted;
    std::thread host([&] {
      while (control.blocks.load() < 200 && !done.load()) std::this_thread::yield();
      aborted = std::chrono::steady_clock::now();
      analyzer.Abort();
    });
    const bool ok = analyzer.AnalyzeMusicFile(Wide(file).c_str());
    const auto returned = std::chrono::steady_clock::now();
    done = true;
    host.join();
    if (ok) return state.SkipWithError("the file ended before the abort");
    state.SetIterationTime(std::chrono::duration<double>(returned - aborted).count());
  }
}
BENCHMARK(BM_AbortReturn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
