// The throttle's sleep and cancellation: the system's sleep ends soon after its flag is set,
// however long it was asked to be, and the block callback hands the sleep the flag that
// Abort sets. Durations are printed; the bounds are far above them, only what a sleep that
// is not cut short would exceed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/thread_control.h"

namespace pulsor::analyzer {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(SystemThreadControl, SleepEndsSoonAfterItIsCancelled) {
  const struct {
    const char* name;
    uint32_t milliseconds;
    bool cancelledBeforehand;
  } cases[] = {{"30 s", 30000, false}, {"49 days", 0xFFFFFFFFu, false}, {"49 days, cancelled beforehand", 0xFFFFFFFFu, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancelled{c.cancelledBeforehand};
    Clock::time_point set = Clock::now();
    auto sleep = std::async(std::launch::async, [&] { SystemThreadControl().SleepMs(c.milliseconds, cancelled); });
    if (!c.cancelledBeforehand) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      set = Clock::now();
      cancelled = true;
    }
    const bool ended = sleep.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::cout << "[ FIGURE   ] a sleep of " << c.name << " ended " << MsSince(set) << " ms after it was cancelled\n";
    if (!ended) {
      ADD_FAILURE() << "the sleep went on for 5 s after it was cancelled";
      std::_Exit(1);  // the sleeping thread cannot be waited for
    }
  }
}

TEST(SystemThreadControl, UncancelledSleepLastsItsTime) {
  const std::atomic<bool> cancelled{false};
  for (const uint32_t ms : {0u, 1u, 25u}) {
    SCOPED_TRACE(ms);
    const Clock::time_point start = Clock::now();
    SystemThreadControl().SleepMs(ms, cancelled);
    EXPECT_GE(MsSince(start), static_cast<double>(ms));
  }
}

// Sleeps until its flag is set (or 10 s have gone), telling when it starts and how it ended.
class WaitingThreadControl final : public ThreadControl {
 public:
  void LowerPriority() override {}
  void SleepMs(uint32_t, const std::atomic<bool>& cancelled) override {
    sleeping = true;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while (!cancelled.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    endedByCancel = cancelled.load();
  }
  std::atomic<bool> sleeping{false};
  std::atomic<bool> endedByCancel{false};
};

TEST(ThrottleSleep, AbortEndsTheSleepOfTheBlockCallback) {
  WaitingThreadControl control;
  AnalyzerSeams seams;
  seams.threadControl = &control;
  BeatAnalyzer analyzer(seams);
  AnalysisSettings settings;
  settings.throttle = {true, 1, 0xFFFFFFFFu};
  analyzer.SetSettings(settings);
  const std::vector<float> silence(features::kBlockSamples, 0.0f);
  IBlockSink& sink = analyzer;

  std::thread decoder([&] { sink.AnalyzeBlockSamples(silence.data(), silence.data(), features::kBlockSamples); });
  while (!control.sleeping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  analyzer.Abort();
  decoder.join();
  EXPECT_TRUE(control.endedByCancel.load()) << "the sleep was not handed the abort flag";

  sink.AnalyzeBlockSamples(silence.data(), silence.data(), features::kBlockSamples);
  EXPECT_TRUE(analyzer.EndOfStream()) << "the block after the abort ends the stream";
}

}  // namespace
}  // namespace pulsor::analyzer
