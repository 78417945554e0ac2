/*
 * Runs one analysis at a time: host blocks go through a BlockStream into the engine's sample feed,
 * and Finish turns the feed into a result. feed_ is the state the methods share: it is set while
 * samples can be taken and null after a failure or the end, with problem_ keeping the reason for a
 * failure. Create and Restart both start through Begin, and the engine is made once and used
 * again.
 */
#include "piece_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "pulsor/failure.h"

namespace pulsor::vamp {

std::unique_ptr<PieceAnalysis> PieceAnalysis::Create(const PieceSettings& settings, std::string* problem) {
  const char* wrong = nullptr;
  if (settings.channels < 1) wrong = "no input channel";
  else if (settings.stepSize < 1 || settings.blockSize < 1) wrong = "a step or block of no samples";
  else if (settings.stepSize > settings.blockSize) wrong = "a step longer than the block (samples would be skipped)";
  if (wrong) {
    if (problem) *problem = wrong;
    return nullptr;
  }
  try {
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<PieceAnalysis> analysis(new PieceAnalysis(settings));
    analysis->Begin();
    // One test covers both failures: without an engine Begin returns before it makes a feed, and
    // problem_ still holds the constructor's reason.
    if (!analysis->feed_) {
      if (problem) *problem = analysis->problem_;
      return nullptr;
    }
    return analysis;
  } catch (const std::bad_alloc&) {
    if (problem) *problem = "out of memory";
    return nullptr;
  }
}

PieceAnalysis::PieceAnalysis(const PieceSettings& settings)
    : settings_(settings), stream_(settings.channels, settings.stepSize, settings.blockSize) {
  Options options;
  options.method = settings.method;
  options.fold = settings.fold;
  engine_ = Engine::Create(options, &problem_);
  if (!engine_ && problem_.empty()) problem_ = "the analysis could not be set up";
}

// The engine takes whole hertz; a host's rate with a fraction is not one it can analyse.
void PieceAnalysis::Begin() {
  stream_.Clear();
  started_ = false;
  finished_ = false;
  feed_.reset();  // the engine runs one feed at a time
  if (!engine_) return;
  const float rate = settings_.sampleRate;
  // Written as a negated range so that NaN is refused as well; 22050.5 fails the second test.
  if (!(rate >= 1.0f && rate <= 2147483647.0f) || std::floor(rate) != rate) {
    problem_ = "the host's sample rate is no whole number of hertz";
    return;
  }
  SampleSpec audio;
  audio.sampleRate = static_cast<int32_t>(rate);
  // Bounded, so that a huge count cannot wrap to a small one that looks valid.
  audio.channels = static_cast<int32_t>(std::min<size_t>(settings_.channels, INT32_MAX));
  audio.format = SampleFormat::kFloat32;
  audio.planar = true;
  problem_.clear();
  feed_ = engine_->BeginSamples(audio, &problem_);
  if (!feed_ && problem_.empty()) problem_ = "the engine refused the host's audio";
}

void PieceAnalysis::Restart() {
  try {
    Begin();
  } catch (const std::bad_alloc&) {
    // Restart returns nothing, so the reason waits in problem_ until Finish hands it out.
    Drop("out of memory");
  }
}

void PieceAnalysis::Add(const float* const* block, ::Vamp::RealTime timestamp) {
  if (!feed_ || finished_ || !block) return;
  // Only the first block sets the origin; later timestamps are not used.
  if (!started_) {
    origin_ = timestamp;
    started_ = true;
  }
  if (!stream_.Add(block, *feed_)) Drop("the engine refused the samples");
}

// Ends the analysis under way; Finish then answers why.
void PieceAnalysis::Drop(const char* why) {
  feed_.reset();
  problem_ = why;
}

std::optional<Result> PieceAnalysis::Finish(std::string* message) {
  const auto fail = [message](const std::string& why) -> std::optional<Result> {
    if (message) *message = why;
    return std::nullopt;
  };
  if (finished_) return fail("the analysis has ended; reset starts a new one");
  finished_ = true;
  if (!feed_) return fail(problem_);
  stream_.Finish(*feed_);  // a refusal here is answered by the feed's Finish
  Result result = feed_->Finish();
  feed_.reset();
  if (result.status != Status::kOk) {
    return fail(FailureReason(result));
  }
  return result;
}

}  // namespace pulsor::vamp
