// Stand-in filters for component-level tests of the graph and the renderer.
#ifndef PULSOR_TESTS_DECODING_FAKE_FILTERS_H
#define PULSOR_TESTS_DECODING_FAKE_FILTERS_H

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoding/file_reader.h"
#include "decoding/filter.h"
#include "decoding/graph.h"

namespace pulsor::testing {

using decoding::ClassId;
using decoding::MediaKind;
using decoding::MediaType;
using decoding::Result;

// Small filters from which a test can build a graph with known behaviour: a byte source, a parser
// from bytes to samples, a sample source and a sample sink. Each holds its pins as members and
// hands out pointers to them, so a pin lives as long as its filter. An input decides in Attach by
// the kind of the upstream type; the sample outputs produce something only when Pull is called.
// The byte source and the sink can share one CallLog, which then shows the order of their calls.
inline constexpr ClassId kFakeClass = static_cast<ClassId>(1000);
// FakeParser takes its id as an argument, so two parsers can be told apart; the other fakes report
// kFakeClass.
inline constexpr ClassId kFakeParserClass = static_cast<ClassId>(1001);
inline constexpr ClassId kOtherParserClass = static_cast<ClassId>(1002);

// Where fakes note their Run and Stop calls, in order.
using CallLog = std::vector<std::string>;

// A filter whose only pin is an output offering a byte stream.
class FakeByteSource final : public decoding::Filter {
 public:
  explicit FakeByteSource(int64_t duration = 0, CallLog* log = nullptr)
      : output_(*this), bytes_(std::vector<uint8_t>(16, 0)), duration_(duration), log_(log) {}
  ClassId Class() const override { return kFakeClass; }
  int32_t PinCount() const override { return 1; }
  decoding::Pin* PinAt(int32_t i) override { return i == 0 ? &output_ : nullptr; }
  int64_t Duration() const override { return duration_; }
  Result Run() override {
    if (log_) log_->push_back("run source");
    return decoding::kOk;
  }
  void Stop() override {
    if (log_) log_->push_back("stop source");
  }

 private:
  class Output final : public decoding::OutputPin {
   public:
    explicit Output(FakeByteSource& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override { return MediaType{MediaKind::kByteStream, {}, nullptr}; }
    decoding::ByteStream* Bytes() override { return &owner_.bytes_; }

   private:
    FakeByteSource& owner_;
  };
  Output output_;
  decoding::MemoryByteStream bytes_;
  int64_t duration_;
  // Not owned, and null turns the noting off; a log that is given must outlive the last Run or
  // Stop.
  CallLog* log_;
};

// Bytes in, 44.1 kHz stereo float out (an empty stream); accepts only when told to.
class FakeParser final : public decoding::Filter {
 public:
  explicit FakeParser(bool accepts, ClassId id = kFakeParserClass) : input_(*this, accepts), output_(*this), id_(id) {}
  ClassId Class() const override { return id_; }
  int32_t PinCount() const override { return 2; }
  // The cast gives the branches a common type: pointers to Input and Output both convert to Pin,
  // but not to each other.
  decoding::Pin* PinAt(int32_t i) override { return i == 0 ? static_cast<decoding::Pin*>(&input_) : i == 1 ? &output_ : nullptr; }

 private:
  class Input final : public decoding::InputPin {
   public:
    Input(FakeParser& owner, bool accepts) : InputPin(owner), accepts_(accepts) {}
    // Refuses other kinds even when told to accept, and keeps nothing of the upstream pin, so
    // Detach has nothing to undo.
    Result Attach(decoding::OutputPin& upstream) override {
      return accepts_ && upstream.Type().kind == MediaKind::kByteStream ? decoding::kOk : decoding::kTypeRefused;
    }
    void Detach() override {}

   private:
    bool accepts_;
  };
  class Output final : public decoding::OutputPin, public decoding::SampleStream {
   public:
    explicit Output(FakeParser& owner) : OutputPin(owner) {}
    MediaType Type() const override {
      return MediaType{MediaKind::kSamples, decoding::SampleLayout{decoding::SampleFormat::kF32, false, 44100, 2, 0}, nullptr};
    }
    decoding::SampleStream* Samples() override { return this; }
    decoding::PullStatus Pull(decoding::SampleChunk&) override { return decoding::PullStatus::kEnd; }
  };
  Input input_;
  Output output_;
  ClassId id_;
};

// A filter whose only pin is an input taking decoded samples.
class FakeSampleSink final : public decoding::Filter {
 public:
  explicit FakeSampleSink(CallLog* log = nullptr, Result runResult = decoding::kOk)
      : input_(*this), log_(log), runResult_(runResult) {}
  ClassId Class() const override { return kFakeClass; }
  int32_t PinCount() const override { return 1; }
  decoding::Pin* PinAt(int32_t i) override { return i == 0 ? &input_ : nullptr; }
  // Notes the call before returning the chosen result, so a start that fails is in the log too.
  Result Run() override {
    if (log_) log_->push_back("run sink");
    return runResult_;
  }
  void Stop() override {
    if (log_) log_->push_back("stop sink");
  }

 private:
  class Input final : public decoding::InputPin {
   public:
    explicit Input(FakeSampleSink& owner) : InputPin(owner) {}
    Result Attach(decoding::OutputPin& upstream) override {
      return upstream.Type().kind == MediaKind::kSamples ? decoding::kOk : decoding::kTypeRefused;
    }
    void Detach() override {}
  };
  Input input_;
  CallLog* log_;
  Result runResult_;
};

// One piece of what FakeSampleSource produces.
struct Piece {
  decoding::SampleLayout layout;
  int32_t frames;
};

inline decoding::SampleLayout FloatLayout(int32_t rate, int32_t channels) {
  return decoding::SampleLayout{decoding::SampleFormat::kF32, false, rate, channels, 0};
}

// The value FakeSampleSource gives frame n (counted over the whole stream) on a channel:
// a ramp, exact in float, negated on the second channel.
inline float RampValue(int64_t frame, int32_t channel) {
  // Exact because the remainder is below 2^20, which fits a float's 24-bit significand, and the
  // factor is a power of two. Frame 524288 gives 0.5, and frame 1048576 starts again at 0.
  const float v = static_cast<float>(frame % 1048576) * (1.0f / 1048576.0f);
  return channel == 0 ? v : -v;
}

// Decoded interleaved float audio in the given pieces; then the end, an error, or (endless)
// the last piece again and again.
class FakeSampleSource final : public decoding::Filter {
 public:
  enum class After { kEnd, kError, kRepeat };
  FakeSampleSource(std::vector<Piece> pieces, After after = After::kEnd)
      : output_(*this), pieces_(std::move(pieces)), after_(after) {}
  ClassId Class() const override { return kFakeClass; }
  int32_t PinCount() const override { return 1; }
  decoding::Pin* PinAt(int32_t i) override { return i == 0 ? &output_ : nullptr; }
  int32_t Pulls() const { return pulls_.load(); }

 private:
  class Output final : public decoding::OutputPin, public decoding::SampleStream {
   public:
    explicit Output(FakeSampleSource& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override {
      // Announces the layout of the first piece only; a later piece may differ, and its layout
      // then arrives with its chunk.
      return MediaType{MediaKind::kSamples, owner_.pieces_.empty() ? FloatLayout(44100, 2) : owner_.pieces_[0].layout, nullptr};
    }
    decoding::SampleStream* Samples() override { return this; }
    decoding::PullStatus Pull(decoding::SampleChunk& chunk) override {
      FakeSampleSource& s = owner_;
      ++s.pulls_;
      // With three pieces and kRepeat, next_ is 3 here, goes back to 2, serves the third piece and
      // returns to 3. An empty list ends whatever after_ says, since size() - 1 would wrap around.
      if (s.next_ >= s.pieces_.size()) {
        if (s.after_ == After::kEnd || s.pieces_.empty()) return decoding::PullStatus::kEnd;
        if (s.after_ == After::kError) return decoding::PullStatus::kError;
        s.next_ = s.pieces_.size() - 1;
      }
      const Piece& piece = s.pieces_[s.next_++];
      const int32_t channels = piece.layout.channels;
      s.samples_.resize(static_cast<size_t>(piece.frames) * static_cast<size_t>(channels));
      for (int32_t f = 0; f < piece.frames; ++f) {
        // The ramp runs on across pieces, repeated ones too, because frame_ is never reset. In
        // stereo, frame 3 of a piece has its second channel at index 7.
        for (int32_t c = 0; c < channels; ++c) s.samples_[static_cast<size_t>(f * channels + c)] = RampValue(s.frame_ + f, c);
      }
      s.frame_ += piece.frames;
      // Taken after the resize, which may move the buffer. plane_ is a member because chunk.planes
      // still points at it after the return; the next Pull reuses both, so a chunk must be
      // consumed before then.
      s.plane_ = reinterpret_cast<const uint8_t*>(s.samples_.data());
      chunk.layout = piece.layout;
      chunk.frames = piece.frames;
      chunk.planes = &s.plane_;
      return decoding::PullStatus::kData;
    }

   private:
    FakeSampleSource& owner_;
  };
  Output output_;
  std::vector<Piece> pieces_;
  After after_;
  size_t next_ = 0;
  int64_t frame_ = 0;
  std::vector<float> samples_;
  const uint8_t* plane_ = nullptr;
  // Counts pulls answered with the end or an error as well; atomic, so a test can read it while
  // another thread pulls.
  std::atomic<int32_t> pulls_{0};
};

}  // namespace pulsor::testing

#endif
