// One engine used as its header forbids: from eight threads at once, from inside its own
// progress callback, destroyed while its feed is open, fed more than a day of samples. Each
// is answered with a status and a reason, and the engine goes on working.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine_support.h"
#include "pulsor/engine.h"
#include "pulsor/engine_c.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

using test::MakeEngine;
using test::TempFolder;

constexpr const char* kBusy =
    "this engine is running another call (from another thread, or from inside its own progress callback)";

TEST(Misuse, EightThreadsOnOneEngineEachGetTheResultOrAreToldItIsBusy) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  const Result reference = MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(reference.status, Status::kOk);
  const std::unique_ptr<Engine> engine = MakeEngine();
  constexpr int kThreads = 8;
  constexpr int kCalls = 4;
  std::vector<std::vector<Result>> results(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int c = 0; c < kCalls; ++c) results[static_cast<size_t>(t)].push_back(engine->AnalyzeFile(path));
    });
  }
  for (std::thread& thread : threads) thread.join();
  int analysed = 0;
  for (const std::vector<Result>& calls : results) {
    for (const Result& r : calls) {
      if (r.status == Status::kOk) {
        ++analysed;
        test::ExpectSameAnalysis(r, reference);
      } else {
        EXPECT_EQ(r.status, Status::kInvalidArgument);
        EXPECT_EQ(r.message, kBusy);
        EXPECT_EQ(r.path, path);
      }
    }
  }
  EXPECT_GE(analysed, 1);
  test::ExpectSameAnalysis(engine->AnalyzeFile(path), reference);
}

TEST(Misuse, ACallFromInsideTheProgressCallbackIsToldItIsBusy) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("short"));
  const std::unique_ptr<Engine> engine = MakeEngine();
  std::vector<Result> inner;
  std::string feedProblem;
  const Result outer = engine->AnalyzeFile(path, [&](double) {
    if (!inner.empty()) return;
    inner.push_back(engine->AnalyzeFile(path));
    EXPECT_FALSE(engine->BeginSamples(SampleSpec{}, &feedProblem));
  });
  EXPECT_EQ(outer.status, Status::kOk) << outer.message;
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].status, Status::kInvalidArgument);
  EXPECT_EQ(inner[0].message, kBusy);
  EXPECT_EQ(feedProblem, kBusy);
}

// Garbage-collected bindings free in any order: a feed whose engine went first refuses every
// call and is freed harmlessly (the sanitizer build reads no freed memory).
TEST(Misuse, AFeedOutlivingItsEngineRefusesAndIsFreedHarmlessly) {
  const std::vector<float> samples(2 * 4096, 0.25f);
  const void* data[1] = {samples.data()};
  {
    std::unique_ptr<Engine> engine = MakeEngine();
    std::unique_ptr<SampleFeed> feed = engine->BeginSamples(SampleSpec{});
    ASSERT_TRUE(feed);
    EXPECT_TRUE(feed->Push(data, 4096));
    engine.reset();
    EXPECT_FALSE(feed->Push(data, 4096));
    const Result r = feed->Finish();
    EXPECT_EQ(r.status, Status::kInvalidArgument);
    EXPECT_EQ(r.message, "the engine of this feed was destroyed");
  }
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "freed");
    pulsor_options options;
    pulsor_options_init(&options);
    pulsor_engine* engine = nullptr;
    ASSERT_EQ(pulsor_engine_create(&options, &engine, nullptr, 0), PULSOR_OK);
    pulsor_feed* feed = pulsor_feed_begin(engine, 44100, 2, PULSOR_SAMPLES_FLOAT32, 0);
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(pulsor_feed_push(feed, data, 4096), 1);
    pulsor_engine_destroy(engine);
    EXPECT_EQ(pulsor_feed_push(feed, data, 4096), 0);
    if (finish) {
      pulsor_result* result = pulsor_feed_finish(feed);
      EXPECT_EQ(pulsor_result_status(result), PULSOR_INVALID_ARGUMENT);
      EXPECT_STREQ(pulsor_result_message(result), "the engine of this feed was destroyed");
      pulsor_result_free(result);
    } else {
      pulsor_feed_free(feed);
    }
  }
}

// The check comes before a sample is read: a count past the day is refused however little
// the buffer holds.
TEST(Misuse, MoreThanADayOfPushedSamplesIsRefused) {
  const std::unique_ptr<Engine> engine = MakeEngine();
  const std::vector<float> samples(2 * 1000, 0.25f);
  const void* data[1] = {samples.data()};
  std::unique_ptr<SampleFeed> feed = engine->BeginSamples(SampleSpec{});
  ASSERT_TRUE(feed);
  constexpr int64_t kDay = int64_t{24} * 3600 * 44100;
  EXPECT_TRUE(feed->Push(data, 1000));
  EXPECT_FALSE(feed->Push(data, kDay - 1000 + 1));
  EXPECT_FALSE(feed->Push(data, 1000)) << "failed for good";
  const Result r = feed->Finish();
  EXPECT_EQ(r.status, Status::kInvalidArgument);
  EXPECT_EQ(r.message, "more than 24 hours of samples were pushed, the most a feed takes");
  feed.reset();
  EXPECT_TRUE(engine->BeginSamples(SampleSpec{})) << "a new feed starts a new day";
}

}  // namespace
}  // namespace pulsor
