// Cancel: a request that stays until the call it ends has used it up, from any thread,
// wherever the analysis is.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.h"
#include "pulsor/engine.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

using test::MakeEngine;
using test::TempFolder;

// Checks that a cancel request ends one call or feed with kAborted and is then spent. The fixture
// analyses a piece once with a fresh engine and keeps that as the reference. The tests cancel
// before a call, inside the decoding or between pushes, and then analyse the same file again to
// see that the engine gives the reference result.
class Cancel : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = test::WritePiece(folder_, test::PieceNamed("drums120"));
    reference_ = MakeEngine()->AnalyzeFile(path_);
    ASSERT_EQ(reference_.status, Status::kOk);
  }
  // The engine still gives what a fresh one gives.
  void ExpectStillWorks(Engine& engine) { test::ExpectSameAnalysis(engine.AnalyzeFile(path_), reference_); }

  TempFolder folder_;
  std::string path_;
  Result reference_;
};

TEST_F(Cancel, BeforeACallEndsTheNextOneAtOnceAndOnlyThatOne) {
  const std::unique_ptr<Engine> engine = MakeEngine();
  engine->Cancel();
  engine->Cancel();  // not counted: one request
  int progressCalls = 0;
  // The request was made before this call began, so it is held by the engine and not lost for want
  // of a running analysis.
  const Result r = engine->AnalyzeFile(path_, [&](double) { ++progressCalls; });
  EXPECT_EQ(r.status, Status::kAborted);
  EXPECT_EQ(r.message, "aborted");
  EXPECT_EQ(r.path, path_);
  EXPECT_TRUE(r.beats.empty() && r.records.empty());
  EXPECT_EQ(progressCalls, 0) << "nothing was decoded";
  ExpectStillWorks(*engine);
}

TEST_F(Cancel, BeforeAFeedEndsIt) {
  const std::unique_ptr<Engine> engine = MakeEngine();
  engine->Cancel();
  // A pending request does not stop a feed from being made; the first push refuses the samples and
  // Finish reports the abort.
  std::unique_ptr<SampleFeed> feed = engine->BeginSamples(SampleSpec{});
  ASSERT_TRUE(feed);
  // Two floats for each of the 4096 frames, all in the single buffer handed to Push.
  const std::vector<float> samples(2 * 4096, 0.1f);
  const void* data[1] = {samples.data()};
  EXPECT_FALSE(feed->Push(data, 4096));
  EXPECT_EQ(feed->Finish().status, Status::kAborted);
  feed.reset();
  ExpectStillWorks(*engine);
}

TEST_F(Cancel, FromAnotherThreadWhileTheFileDecodes) {
  const std::unique_ptr<Engine> engine = MakeEngine();
  std::promise<void> halfway;
  std::promise<void> cancelled;
  std::shared_future<void> cancelledFuture = cancelled.get_future().share();
  // Waits for the callback's signal, cancels, then signals back. The two promises fix the order,
  // so the test does not depend on timing.
  std::thread canceller([&] {
    halfway.get_future().wait();
    engine->Cancel();
    cancelled.set_value();
  });
  bool told = false;
  double lastFraction = 0.0;
  // The decoding waits inside its progress callback until the request has been made, so that
  // it certainly comes while blocks are being decoded.
  const Result r = engine->AnalyzeFile(path_, [&](double fraction) {
    lastFraction = fraction;
    // Skips calls before 0.3 and those after the first signal; a promise can be set only once and
    // a second set_value would throw.
    if (told || fraction < 0.3) return;
    told = true;
    halfway.set_value();
    cancelledFuture.wait();
  });
  canceller.join();
  EXPECT_EQ(r.status, Status::kAborted) << r.message;
  EXPECT_LT(lastFraction, 0.5) << "the decoding stopped soon after";
  // Twice, so that a request left over from the aborted call would show in either run.
  ExpectStillWorks(*engine);
  ExpectStillWorks(*engine);
}

TEST_F(Cancel, FromAnotherThreadBetweenPushes) {
  const std::unique_ptr<Engine> engine = MakeEngine();
  std::unique_ptr<SampleFeed> feed = engine->BeginSamples(SampleSpec{});
  ASSERT_TRUE(feed);
  const std::vector<float> samples(2 * 44100, 0.1f);
  const void* data[1] = {samples.data()};
  EXPECT_TRUE(feed->Push(data, 44100));
  // Joined at once, so the request has certainly been made, by another thread, before the next
  // push.
  std::thread([&] { engine->Cancel(); }).join();
  EXPECT_FALSE(feed->Push(data, 44100));
  EXPECT_EQ(feed->Finish().status, Status::kAborted);
  feed.reset();
  ExpectStillWorks(*engine);
}

TEST_F(Cancel, OneEngineCancelledLeavesTheOthersAlone) {
  constexpr int kEngines = 4;
  std::vector<std::unique_ptr<Engine>> engines;
  for (int i = 0; i < kEngines; ++i) engines.push_back(MakeEngine());
  engines[0]->Cancel();
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<Result> results(kEngines);
  std::vector<std::thread> threads;
  for (int i = 0; i < kEngines; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = engines[static_cast<size_t>(i)]->AnalyzeFile(path_); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0].status, Status::kAborted);
  for (int i = 1; i < kEngines; ++i) {
    SCOPED_TRACE(i);
    test::ExpectSameAnalysis(results[static_cast<size_t>(i)], reference_);
  }
}

}  // namespace
}  // namespace pulsor
