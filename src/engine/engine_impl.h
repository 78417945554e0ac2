#ifndef PULSOR_ENGINE_ENGINE_IMPL_H
#define PULSOR_ENGINE_ENGINE_IMPL_H

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/result_store.h"
#include "engine/runner.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// A feed of pushed samples (sample_feed.cpp), told when its engine goes before it.
class LiveFeed : public SampleFeed {
 public:
  // The engine is being destroyed: the feed lets go of it and answers every later call
  // with a failure.
  virtual void EngineGone() = 0;
};

// The Engine behind Engine::Create: checked options, the runner, the sticky cancel request.
class EngineImpl final : public Engine {
 public:
  // seams: for the engine's tests (none for Engine::Create).
  explicit EngineImpl(const Options& options, const analyzer::AnalyzerSeams& seams = {});
  ~EngineImpl() override;

  const Options& GetOptions() const override { return options_; }
  Result AnalyzeFile(const std::string& path, const ProgressCallback& progress) override;
  std::unique_ptr<SampleFeed> BeginSamples(const SampleSpec& audio, std::string* problem) override;
  // BeginSamples with the reason as a status: kOk (*feed set), kInvalidArgument (a spec out
  // of range, a feed still open, the engine busy) or kOutOfMemory; problem says why.
  Status OpenFeed(const SampleSpec& audio, std::unique_ptr<SampleFeed>* feed, std::string* problem);
  void Cancel() override;

  // One call of the engine (or of its feed) at a time: a turn is held for the length of a
  // call, and a call that finds one held (on another thread, or from inside a progress
  // callback) is refused with kBusyMessage instead of running beside it.
  class Turn {
   public:
    explicit Turn(EngineImpl& engine) : busy_(engine.busy_), held_(!engine.busy_.exchange(true)) {}
    ~Turn() {
      if (held_) busy_.store(false);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool Held() const { return held_; }

   private:
    std::atomic<bool>& busy_;
    bool held_;
  };
  static constexpr const char* kBusyMessage = "this engine is running another call (from another thread, or "
                                              "from inside its own progress callback)";

  // For the feed.
  Runner& GetRunner() { return runner_; }
  // Result with the options' method and path; status and message as given.
  Result Failure(const std::string& path, Status status, std::string message) const;
  // True once and clears the request: the call in progress ends because of it.
  bool TakeCancel() { return cancel_.exchange(false); }
  void FeedClosed() { feed_ = nullptr; }

 private:
  Result Analyse(const std::string& path, const ProgressCallback& progress);
  // Keeps what the analysis just made, when the music file still is as it was before it;
  // says in result.cacheProblem when it could not.
  void Keep(const std::string& path, const MusicStamp& before, bool decoded, Result& result) const;
  bool WholeFile() const { return runner_.Settings().range.WholeFile(); }
  // Kept block measurements (loudness and bands) serve a method that reads nothing else
  // (AnalysisMethod).
  bool BlocksServe() const {
    return options_.featureCache && !runner_.Method().ReadsSamples() && runner_.Method().ReadsBandSeries();
  }

  Options options_;
  std::atomic<bool> cancel_{false};
  Runner runner_;
  std::optional<ResultStore> store_;  // none without a cache folder
  std::atomic<bool> busy_{false};
  // The feed BeginSamples made, until it is destroyed; an engine destroyed first tells it.
  std::atomic<LiveFeed*> feed_{nullptr};  // atomic: a feed may be destroyed on another thread
};

// Engine::Create with the reason as a status: kOk (*engine set), kInvalidArgument (problem
// says which option) or kOutOfMemory.
Status CreateEngine(const Options& options, std::unique_ptr<Engine>* engine, std::string* problem);

}  // namespace pulsor::engine

#endif
