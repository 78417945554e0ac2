// What the block callback does on the decoding thread beyond measuring: it allocates nothing
// once the measurement has made room for its blocks, and its timings stay with the analyzer
// until the analysis ends, so that no block takes the process table's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"

namespace {

// Allocations made by this thread while counting is on.
thread_local bool counting = false;
thread_local int64_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Every pointer this operator new gives comes from malloc (sanitizer runtimes check that the
// delete matches), which GCC cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace pulsor::analyzer {
namespace {

class NoThrottleEffect final : public ThreadControl {
 public:
  void LowerPriority() override { ++calls; }
  void SleepMs(uint32_t, const std::atomic<bool>&) override { ++calls; }
  int calls = 0;
};

class CountingProgress final : public BlockProgress {
 public:
  void OnBlockMeasured(int64_t, int64_t position, int32_t) override { last = position; }
  int64_t last = 0;
};

// A clock that moves one millisecond every time it is read.
std::atomic<uint32_t> ticks{0};
uint32_t TickingClock() { return ticks.fetch_add(1) + 1; }

TEST(BlockWork, TheCallbackAllocatesNothingOnceTheRoomIsMade) {
  NoThrottleEffect control;
  AnalyzerSeams seams;
  seams.threadControl = &control;
  BeatAnalyzer analyzer(seams);
  int32_t progress = 0;
  AnalysisSettings settings;
  settings.throttle = {true, 3, 1};
  settings.progress.out = &progress;
  settings.range.end = 60.0;
  analyzer.SetSettings(settings);
  CountingProgress listener;
  analyzer.SetBlockProgress(&listener);
  std::vector<float> left(1024), right(1024);
  for (int i = 0; i < 1024; ++i) {
    left[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 101) / 101.0f - 0.5f;
    right[static_cast<size_t>(i)] = static_cast<float>((i * 53) % 97) / 97.0f - 0.5f;
  }

  constexpr int kBlocks = 2000;
  analyzer.BeginMeasurement(kBlocks);
  // As during a decoding, whose scope stays open while the blocks come.
  const ProfileHold decoding(analyzer.Profile());
  counting = true;
  allocations = 0;
  for (int b = 0; b < kBlocks; ++b) analyzer.AnalyzeBlockSamples(left.data(), right.data(), 1024);
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(analyzer.Measured().size(), static_cast<size_t>(kBlocks));
  EXPECT_EQ(listener.last, kBlocks);
  EXPECT_EQ(progress, 100);
  EXPECT_GT(control.calls, kBlocks / 3);
  analyzer.SetBlockProgress(nullptr);
}

TEST(BlockWork, TimingsReachTheTableOnceTheAnalysisEnds) {
  AnalyzerSeams seams;
  seams.clock = &TickingClock;
  BeatAnalyzer analyzer(seams);
  std::vector<float> samples(1024, 0.25f);
  const auto blockTime = [] {
    const std::map<std::wstring, uint32_t> table = ProfileTable::Process().Snapshot();
    const auto it = table.find(L"AnalyzeBlockSamples");
    return it == table.end() ? 0u : it->second;
  };
  const uint32_t before = blockTime();
  {
    // An analysis under way: the steps' scopes are open, here held by hand.
    ProfileHold analysis(analyzer.Profile());
    for (int b = 0; b < 10; ++b) analyzer.AnalyzeBlockSamples(samples.data(), samples.data(), 1024);
    EXPECT_EQ(blockTime(), before) << "nothing reaches the table block by block";
  }
  // Each block's scope read the clock twice, one millisecond apart.
  EXPECT_EQ(blockTime(), before + 10);
}

}  // namespace
}  // namespace pulsor::analyzer
