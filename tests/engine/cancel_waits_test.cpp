// Cancel reaches the places where an analysis waits without a block coming: the throttle's
// sleep and a read of the file that stalls. Each is held until the test lets it go, so that
// what is checked is where the call was when it returned, not how long it took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "decoding/file_reader.h"
#include "decoding/graph.h"
#include "engine/engine_impl.h"
#include "engine_support.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

using test::TempFolder;

// Something the analysis waits in, which tells when it has begun waiting and whether it was
// still waiting when the call returned; let go by the test (or, so that a broken test fails
// instead of hanging, after a minute).
class Hold {
 public:
  // Waits until Release, or until stop holds true.
  void Wait(const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!released_ && !(stop != nullptr && stop->load()) && std::chrono::steady_clock::now() < deadline) {
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    endedByStop_ = stop != nullptr && stop->load() && !released_;
    waiting_ = false;
  }
  void WaitUntilWaiting() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return waiting_; });
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  bool EndedByStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endedByStop_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
  bool endedByStop_ = false;
};

// The throttle's sleep: held until the cancellation flag it is handed is set.
class HoldingThreadControl final : public analyzer::ThreadControl {
 public:
  explicit HoldingThreadControl(Hold& hold) : hold_(hold) {}
  void LowerPriority() override {}
  void SleepMs(uint32_t, const std::atomic<bool>& cancelled) override { hold_.Wait(&cancelled); }

 private:
  Hold& hold_;
};

// A file's bytes of which one read is held (a share that stops answering): the first, or
// the first in the middle third of the file (the samples, read while the graph runs). It
// ends only when the test lets it go.
class StallingBytes final : public decoding::ByteStream {
 public:
  StallingBytes(std::unique_ptr<decoding::ByteStream> inner, std::shared_ptr<Hold> hold, bool middle)
      : inner_(std::move(inner)), hold_(std::move(hold)), middle_(middle) {}
  int64_t Size() const override { return inner_->Size(); }
  int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) override {
    const int64_t size = inner_->Size();
    const bool here = !middle_ || (offset >= size / 3 && offset < 2 * size / 3);
    if (here && !stalled_) {
      stalled_ = true;
      hold_->Wait(nullptr);
    }
    return inner_->ReadAt(offset, destination, count);
  }

 private:
  std::unique_ptr<decoding::ByteStream> inner_;
  std::shared_ptr<Hold> hold_;
  bool middle_;
  bool stalled_ = false;
};

TEST(CancelWaits, TheThrottleSleepEndsWhenCancelled) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  Hold hold;
  HoldingThreadControl control(hold);
  analyzer::AnalyzerSeams seams;
  seams.threadControl = &control;
  Options options = test::Classic();
  options.throttle = true;
  options.throttleInterval = 1;
  options.throttleSleepMs = 10000;
  engine::EngineImpl impl(options, seams);
  Engine& engine = impl;

  Result result;
  bool sleptOnAtReturn = true;
  std::thread host([&] {
    result = engine.AnalyzeFile(path);
    sleptOnAtReturn = hold.Waiting();
  });
  hold.WaitUntilWaiting();
  engine.Cancel();
  host.join();
  hold.Release();
  EXPECT_EQ(result.status, Status::kAborted) << result.message;
  EXPECT_TRUE(hold.EndedByStop()) << "the sleep was ended by the cancellation";
  EXPECT_FALSE(sleptOnAtReturn);
}

TEST(CancelWaits, AStalledReadDoesNotHoldTheCall) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums92"));
  const Result reference = test::MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(reference.status, Status::kOk);

  for (const char* name : {"the file's first read", "a read of the samples"}) {
    SCOPED_TRACE(name);
    const bool first = std::string(name) == "the file's first read";
    auto hold = std::make_shared<Hold>();
    auto opened = std::make_shared<std::atomic<int>>(0);
    analyzer::AnalyzerSeams seams;
    seams.makeGraph = [hold, opened, first] {
      return decoding::CreateGraph(decoding::StandardComponents(
          [hold, opened, first](const std::string& file) -> std::unique_ptr<decoding::ByteStream> {
            std::unique_ptr<decoding::ByteStream> bytes = decoding::OpenFileBytes(file);
            // Only the first opening of the file stalls.
            if (!bytes || (*opened)++ > 0) return bytes;
            return std::make_unique<StallingBytes>(std::move(bytes), hold, !first);
          }));
    };
    engine::EngineImpl impl(test::Classic(), seams);
    Engine& engine = impl;
    Result result;
    bool stalledAtReturn = false;
    std::thread host([&] {
      result = engine.AnalyzeFile(path);
      stalledAtReturn = hold->Waiting();
    });
    hold->WaitUntilWaiting();
    engine.Cancel();
    host.join();
    hold->Release();
    EXPECT_EQ(result.status, Status::kAborted) << result.message;
    EXPECT_TRUE(stalledAtReturn) << "the call returned while the read was still stalled";
    // The stalled read's thread gives up once the read returns; the engine works on.
    test::ExpectSameAnalysis(engine.AnalyzeFile(path), reference);
  }
}

}  // namespace
}  // namespace pulsor
