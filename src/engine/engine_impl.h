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

// The Engine behind Engine::Create: checked options, the runner, the sticky cancel request.
class EngineImpl final : public Engine {
 public:
  // seams: for the engine's tests (none for Engine::Create).
  explicit EngineImpl(const Options& options, const analyzer::AnalyzerSeams& seams = {});
  ~EngineImpl() override;

  const Options& GetOptions() const override { return options_; }
  Result AnalyzeFile(const std::string& path, const ProgressCallback& progress) override;
  std::unique_ptr<SampleFeed> BeginSamples(const SampleSpec& audio, std::string* problem) override;
  void Cancel() override;

  // For the feed.
  Runner& GetRunner() { return runner_; }
  // Result with the options' method and path; status and message as given.
  Result Failure(const std::string& path, Status status, std::string message) const;
  // True once and clears the request: the call in progress ends because of it.
  bool TakeCancel() { return cancel_.exchange(false); }
  void FeedClosed() { feedOpen_ = false; }

 private:
  Result Analyse(const std::string& path, const ProgressCallback& progress);
  // Keeps what the analysis just made, when the music file still is as it was before it.
  void Keep(const std::string& path, const MusicStamp& before, bool decoded, const Result& result) const;
  bool WholeFile() const { return runner_.Settings().range.WholeFile(); }
  // Kept block measurements serve a method that reads nothing else (AnalysisMethod).
  bool BlocksServe() const { return options_.featureCache && !runner_.Method().ReadsSamples(); }

  Options options_;
  std::atomic<bool> cancel_{false};
  Runner runner_;
  std::optional<ResultStore> store_;  // none without a cache folder
  bool feedOpen_ = false;
};

}  // namespace pulsor::engine

#endif
