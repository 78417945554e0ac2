// Audio the caller holds, pushed through the decoding's own block assembly into the analysis.
#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "decoding/block_assembler.h"
#include "engine/engine_impl.h"
#include "engine/options_check.h"
#include "engine/sample_layout.h"

namespace pulsor::engine {
namespace {

// Frames handed to the assembler at a time (its chunks count frames in 32 bits).
constexpr int64_t kPieceFrames = 1 << 16;

// Opens a measurement when built, takes samples through Push, and analyses them in a single
// Finish. Pieces go to assembler_, whose finished blocks reach the analyzer through the lambda
// given to it. That lambda captures this, so a Feed has to stay at one address. EngineGone
// detaches the feed when the engine dies first; the object itself lives on until its owner drops
// it.
class Feed final : public LiveFeed {
 public:
  Feed(EngineImpl& engine, const decoding::SampleLayout& layout)
      : engine_(&engine),
        runner_(&engine.GetRunner()),
        layout_(layout),
        planes_(layout.planar ? static_cast<size_t>(layout.channels) : 1u),
        assembler_([this](const float* left, const float* right, int32_t count) {
          runner_->Sink().AnalyzeBlockSamples(left, right, count);
          return true;
        }),
        mostFrames_(kMostPushedSeconds * layout.sampleRate) {
    hold_.emplace(runner_->MutableState().Profile());
    runner_->BeginBlocks();
  }
  ~Feed() override {
    if (engine_ != nullptr) engine_->FeedClosed();
  }

  void EngineGone() override {
    // The hold was made on the profile of the engine's analyzer, so it is released before the
    // pointers to the engine are cleared.
    hold_.reset();
    engine_ = nullptr;
    runner_ = nullptr;
    // With failure_ set, Push returns before it reaches engine_, which is null from here on.
    Fail(Status::kInvalidArgument, "the engine of this feed was destroyed");
  }

  bool Push(const void* const* data, int64_t frames) override {
    if (finished_ || failure_) return false;
    const EngineImpl::Turn turn(*engine_);
    // Being refused a turn fails the feed for good: Fail stores the status, and later pushes stop
    // at the test above.
    if (!turn.Held()) return Fail(Status::kInvalidArgument, EngineImpl::kBusyMessage);
    if (data == nullptr || frames < 0) return Fail(Status::kInvalidArgument, "samples pushed without data");
    for (size_t c = 0; c < planes_.size(); ++c) {
      if (data[c] == nullptr) return Fail(Status::kInvalidArgument, "samples pushed without data");
    }
    // Comparing with what is left avoids a sum that a huge frames could overflow. At 44100 Hz the
    // limit is 3810240000 frames, and a push that would pass it is refused whole.
    if (frames > mostFrames_ - pushedFrames_) {
      return Fail(Status::kInvalidArgument, "more than 24 hours of samples were pushed, the most a feed takes");
    }
    pushedFrames_ += frames;
    // Interleaved stereo with 2-byte samples takes 4 bytes per frame in its one plane; planar
    // stereo takes 2 in each of its two.
    const size_t frameBytes = static_cast<size_t>(decoding::BytesPerSample(layout_.format)) *
                              (layout_.planar ? 1u : static_cast<size_t>(layout_.channels));
    try {
      // A push of 150000 frames goes in as pieces of 65536, 65536 and 18928, with the abort flag
      // and the end of the range looked at before each.
      for (int64_t done = 0; done < frames;) {
        if (runner_->Aborted()) return Fail(Status::kAborted, "aborted");
        // Past the end of the range: the rest is not needed.
        if (runner_->StreamEnded()) return true;
        const int64_t piece = std::min(kPieceFrames, frames - done);
        for (size_t c = 0; c < planes_.size(); ++c) {
          planes_[c] = static_cast<const uint8_t*>(data[c]) + static_cast<size_t>(done) * frameBytes;
        }
        decoding::SampleChunk chunk;
        chunk.layout = layout_;
        chunk.frames = static_cast<int32_t>(piece);
        chunk.planes = planes_.data();
        if (!assembler_.Add(chunk)) return Fail(Status::kDecodeError, "the samples could not be converted");
        done += piece;
      }
    } catch (const std::bad_alloc&) {
      return Fail(Status::kOutOfMemory, "out of memory");
    }
    // Catches an abort that came during the last piece, which no further turn of the loop would
    // see.
    if (runner_->Aborted()) return Fail(Status::kAborted, "aborted");
    return true;
  }

  Result Finish() override {
    try {
      // This test comes first because the answers below go through engine_.
      if (engine_ == nullptr) return Detached();
      if (finished_) return engine_->Failure(std::string(), Status::kInvalidArgument, "the feed was finished before");
      const EngineImpl::Turn turn(*engine_);
      if (!turn.Held()) return engine_->Failure(std::string(), Status::kInvalidArgument, EngineImpl::kBusyMessage);
      // Set only once the turn is held, so a Finish refused because the engine is busy can be
      // called again.
      finished_ = true;
      // The assembler is closed only while its output is still wanted, not after a failure or past
      // the end of the range.
      if (!failure_ && !runner_->StreamEnded() && !assembler_.Finish()) {
        Fail(Status::kDecodeError, "the samples could not be converted");
      }
      // This runs after a failed push too, since the constructor began a measurement that still
      // has to be finished.
      const analyzer::MeasureOutcome outcome = runner_->FinishBlocks();
      // An abort is reported ahead of any other stored failure, whether the analyzer or an earlier
      // push noticed it.
      if (outcome == analyzer::MeasureOutcome::kAborted || (failure_ && failure_->status == Status::kAborted)) {
        engine_->TakeCancel();
        return engine_->Failure(std::string(), Status::kAborted, "aborted");
      }
      if (failure_) return engine_->Failure(std::string(), failure_->status, failure_->message);
      if (outcome != analyzer::MeasureOutcome::kMeasured) {
        return engine_->Failure(std::string(), StatusOf(outcome),
                               outcome == analyzer::MeasureOutcome::kNoBlocks
                                   ? "the samples hold no audio to analyse (not one block of 1024 samples)"
                                   : MessageOf(outcome, std::string(), false));
      }
      runner_->Analyse(BandSeries::kReleased);  // pushed blocks are never kept
      // A cancel noticed only after the analysis still discards the finished grid.
      if (engine_->TakeCancel()) return engine_->Failure(std::string(), Status::kAborted, "aborted");
      Result result;
      result.status = Status::kOk;
      result.source = Source::kDecoded;
      runner_->FillResult(result);
      return result;
    } catch (const std::bad_alloc&) {
      // Failure takes strings and may run out of memory itself; a default Result is then returned,
      // so that no exception leaves Finish.
      try {
        return engine_->Failure(std::string(), Status::kOutOfMemory, "out of memory");
      } catch (...) {
        return Result();
      }
    } catch (...) {
      try {
        return engine_->Failure(std::string(), Status::kInternalError, "internal error");
      } catch (...) {
        return Result();
      }
    }
  }

  // The most audio a feed takes: a day, counted in frames at the feed's own rate.
  static constexpr int64_t kMostPushedSeconds = 24 * 60 * 60;

 private:
  struct Failed {
    Status status;
    const char* message;
  };
  // Keeps the first failure, so a later one cannot hide the cause, and returns false so that Push
  // can return the call directly. It stores the message pointer without copying the text: nothing
  // is allocated, which suits the out of memory case, but the text must outlive the feed.
  bool Fail(Status status, const char* message) {
    if (!failure_) failure_ = Failed{status, message};
    return false;
  }
  Result Detached() const {
    Result result;
    result.status = Status::kInvalidArgument;
    result.message = "the engine of this feed was destroyed";
    return result;
  }

  EngineImpl* engine_;  // null once the engine is gone
  Runner* runner_;
  // The per-block timings of pushed samples reach the profiling table when the feed goes.
  std::optional<analyzer::ProfileHold> hold_;
  decoding::SampleLayout layout_;
  std::vector<const uint8_t*> planes_;
  decoding::BlockAssembler assembler_;
  const int64_t mostFrames_;  // 24 hours at the feed's rate
  int64_t pushedFrames_ = 0;
  bool finished_ = false;
  std::optional<Failed> failure_;
};

}  // namespace

std::unique_ptr<SampleFeed> EngineImpl::BeginSamples(const SampleSpec& audio, std::string* problem) {
  std::unique_ptr<SampleFeed> feed;
  OpenFeed(audio, &feed, problem);
  return feed;
}

Status EngineImpl::OpenFeed(const SampleSpec& audio, std::unique_ptr<SampleFeed>* feed, std::string* problem) {
  // A feed still held by this pointer is destroyed first, so its destructor has told its engine
  // before feed_ is tested below.
  feed->reset();
  try {
    const Turn turn(*this);
    std::optional<std::string> wrong = SampleSpecProblem(audio);
    if (!wrong && !turn.Held()) wrong = kBusyMessage;
    if (!wrong && feed_ != nullptr) wrong = "a sample feed of this engine is still open";
    if (wrong) {
      if (problem != nullptr) *problem = *wrong;
      return Status::kInvalidArgument;
    }
    // SampleSpecProblem has already found that LayoutOf gives a layout for this audio, so the
    // result can be dereferenced.
    auto made = std::make_unique<Feed>(*this, *LayoutOf(audio));
    // The engine keeps a plain pointer to the feed, while ownership passes to the caller.
    feed_ = made.get();
    *feed = std::move(made);
    if (problem != nullptr) problem->clear();
    return Status::kOk;
  } catch (...) {
    try {
      if (problem != nullptr) *problem = "out of memory";
    } catch (...) {
    }
    return Status::kOutOfMemory;
  }
}

}  // namespace pulsor::engine
