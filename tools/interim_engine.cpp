// Stands in for the engine library while it is being built: the public engine interface
// (pulsor/engine.h) over the analyzer (interim_analyzer.cpp), with the tool's former cache
// (the analyzer's beat cache file plus a sidecar holding the fold, in a folder per version
// and options). Only what the tool uses: files, no pushed samples, the default method, the
// range's end. This file goes when the tool links the engine library.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <thread>

#include "analysis.h"
#include "inputs.h"
#include "interim_analyzer.h"
#include "pulsor/engine.h"
#include "text.h"

namespace pulsor {
namespace {

// Carries only the path, the status and the words for it; the other fields stay as a fresh Result
// has them.
Result Failed(const std::string& path, Status status, std::string message) {
  Result failed;
  failed.path = path;
  failed.status = status;
  failed.message = std::move(message);
  return failed;
}

// Beats, bars and sections from the records, in the order the records list them.
void Fill(const interim::Answer& a, Result& result) {
  result.duration = a.duration;
  result.durationMs = a.durationMs;
  result.tempo = a.tempo;
  result.tempoRounded = a.tempoRounded;
  result.tempoBeforeFold = a.tempoBeforeFold;
  result.foldFactor = a.fold;
  result.records = a.records;
  result.loudness = a.loudness;
  result.source = a.fromCache ? Source::kBeatCache : Source::kDecoded;
  const std::vector<BeatRecord>& records = a.records;
  // Fresh analyses carry a time, an end and an inserted mark per record. A cache answer has none,
  // so its times come from the records' whole milliseconds (1500 becomes 1.5) and its beats all
  // count as detected.
  const bool detail = a.times.size() == records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    const BeatRecord& r = records[i];
    const bool opensBar = i == 0 || r.barIndex != records[i - 1].barIndex;
    // The section opens before the bar, because the bar stores the index of the last section.
    // firstBar is the index the next bar will get, which counts on a new section also starting a
    // new bar.
    if (i == 0 || r.sectionIndex != records[i - 1].sectionIndex) {
      Section section;
      section.firstBar = static_cast<int32_t>(result.bars.size());
      section.firstBeat = static_cast<int32_t>(i);
      result.sections.push_back(section);
    }
    if (opensBar) {
      Bar bar;
      bar.firstBeat = static_cast<int32_t>(i);
      bar.section = static_cast<int32_t>(result.sections.size() - 1);
      result.bars.push_back(bar);
      ++result.sections.back().barCount;
    }
    // Record 0 has opened both a section and a bar, so back() has something to refer to. barIndex
    // 0, 0, 0, 0, 1, 1 gives a bar of 4 from beat 0, a bar of 2 from beat 4, and positions 1, 2,
    // 3, 4, 1, 2.
    ++result.bars.back().beatCount;
    ++result.sections.back().beatCount;
    Beat beat;
    beat.time = detail ? a.times[i] : r.startMs / 1000.0;
    beat.end = detail ? a.ends[i] : r.endMs / 1000.0;
    beat.startMs = r.startMs;
    beat.endMs = r.endMs;
    beat.index = r.beatIndex;
    beat.bar = static_cast<int32_t>(result.bars.size() - 1);
    beat.section = static_cast<int32_t>(result.sections.size() - 1);
    beat.position = opensBar ? 1 : result.beats.back().position + 1;
    beat.kind = detail && a.inserted[i] ? BeatKind::kInserted : BeatKind::kDetected;
    beat.flags = r.flags;
    result.beats.push_back(beat);
  }
  for (size_t b = 0; b < result.bars.size(); ++b) {
    Bar& bar = result.bars[b];
    bar.start = result.beats[static_cast<size_t>(bar.firstBeat)].time;
    // A bar holds at least the beat that opened it, so the last index is valid: firstBeat 4 and
    // beatCount 2 end with beat 5.
    bar.end = result.beats[static_cast<size_t>(bar.firstBeat + bar.beatCount - 1)].end;
    // The measurements match by position, so they are copied only when the analyzer counted the
    // same number of bars; a cache answer brings none.
    if (a.bars.size() == result.bars.size()) {
      bar.meanVolume = a.bars[b].meanVolume;
      bar.onsetSum = a.bars[b].onsetSum;
      bar.onsetPerBeat = a.bars[b].onsetPerBeat;
    }
  }
  for (size_t s = 0; s < result.sections.size(); ++s) {
    Section& section = result.sections[s];
    // Comes after the bar loop, since a section borrows the start of its first bar and the end of
    // its last.
    section.start = result.bars[static_cast<size_t>(section.firstBar)].start;
    section.end = result.bars[static_cast<size_t>(section.firstBar + section.barCount - 1)].end;
    if (a.sections.size() == result.sections.size()) {
      section.meanVolume = a.sections[s].meanVolume;
      section.onsetSum = a.sections[s].onsetSum;
      section.onsetPerBeat = a.sections[s].onsetPerBeat;
    }
  }
}

class InterimEngine final : public Engine {
 public:
  explicit InterimEngine(const Options& options) : options_(options), analyzer_(SettingsFor(options)) {}

  const Options& GetOptions() const override { return options_; }

  Result AnalyzeFile(const std::string& path, const ProgressCallback& progress) override {
    // Takes a cancellation that arrived while nothing was running; exchange clears it, so it ends
    // one call and not the ones after.
    if (cancelled_.exchange(false)) return Failed(path, Status::kAborted, "aborted");
    if (std::optional<std::string> problem = cli::ReadProblem(path)) return Failed(path, Status::kCannotOpen, *problem);
    if (!cli::WideFromUtf8(path)) return Failed(path, Status::kCannotOpen, "its name is not valid UTF-8");
    int32_t counter = 0;
    std::atomic<bool> done{false};
    // Passes on a pending cancellation and reports progress about every 20 ms, so the callback
    // runs on this thread and not the caller's. The counter is a plain int32_t shared with the
    // decoding thread, hence atomic_ref; 250 is reported as 0.25.
    std::thread watcher([&] {
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (cancelled_.load()) analyzer_.Abort();  // the analyzer clears its flag when decoding starts
        if (progress) progress(std::atomic_ref<int32_t>(counter).load(std::memory_order_relaxed) / 1000.0);
      }
    });
    stop_ = false;
    const interim::Answer answer = analyzer_.Analyze(path, &counter, stop_);
    done = true;
    // Joined before the function returns, because the thread refers to counter, done and progress;
    // this can wait for one more sleep.
    watcher.join();
    // A cancellation wins even over a finished answer, which is dropped.
    if (cancelled_.exchange(false)) return Failed(path, Status::kAborted, "aborted");
    if (!answer.ok) {
      // Asks again, as the file may have become unreadable during the analysis; that is then
      // reported instead of its content.
      if (std::optional<std::string> problem = cli::ReadProblem(path)) return Failed(path, Status::kCannotOpen, *problem);
      std::string reason = "no decodable audio";
      if (!interim::CompressedFormatsAvailable() &&
          cli::AsciiLower(std::filesystem::path(path).extension().native()) != ".wav") {
        reason += " (this build decodes WAV files only)";
      }
      return Failed(path, Status::kNotAudio, reason);
    }
    Result result;
    result.status = Status::kOk;
    result.path = path;
    Fill(answer, result);
    return result;
  }

  std::unique_ptr<SampleFeed> BeginSamples(const SampleSpec&, std::string* problem) override {
    if (problem != nullptr) *problem = "not available";
    return nullptr;
  }

  void Cancel() override {
    // AnalyzeFile reads this flag to report the abort, and its watcher repeats Abort while it
    // stays up. With no analysis running, it waits for the next AnalyzeFile.
    cancelled_ = true;
    stop_ = true;
    analyzer_.Abort();
  }

 private:
  // Static, as the constructor calls it while the members are still being set up. The method has
  // no counterpart here: Create has already refused all but the default.
  static interim::Settings SettingsFor(const Options& o) {
    interim::Settings s;
    s.fold = o.fold;
    s.rangeStart = static_cast<float>(o.rangeStart);
    s.rangeEnd = static_cast<float>(o.rangeEnd);
    s.throttle = o.throttle;
    s.throttleInterval = o.throttleInterval;
    s.throttleSleepMs = o.throttleSleepMs;
    s.cacheFolder = o.cacheFolder;
    s.featureCache = o.featureCache;
    return s;
  }

  Options options_;
  interim::Analyzer analyzer_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> stop_{false};  // read by the analysis between its steps: keep nothing after a cancellation
};

}  // namespace

std::unique_ptr<Engine> Engine::Create(const Options& options, std::string* problem) {
  const auto refuse = [&](const char* why) -> std::unique_ptr<Engine> {
    if (problem != nullptr) *problem = why;
    return nullptr;
  };
  if (options.method != Method::kDefault) return refuse("the precise method is not available in this build");
  if (options.rangeStart != 0.0) return refuse("a range that starts after 0 is not available in this build");
  try {
    return std::make_unique<InterimEngine>(options);
  } catch (const std::bad_alloc&) {
    return refuse("out of memory");
  }
}

Engine::~Engine() = default;
SampleFeed::~SampleFeed() = default;

// The names are string literals, so the pointer stays valid; a value outside the enumeration falls
// through to the last line.
const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kCannotOpen: return "cannot-open";
    case Status::kNotAudio: return "not-audio";
    case Status::kNoAudio: return "no-audio";
    case Status::kAborted: return "aborted";
    case Status::kOutOfMemory: return "out-of-memory";
    case Status::kInvalidArgument: return "invalid-argument";
    case Status::kDecodeError: return "decode-error";
    case Status::kInternalError: return "internal-error";
  }
  return "unknown";
}

}  // namespace pulsor

namespace pulsor::cli {

std::string ProfileReport() { return interim::ProcessProfile(); }

}  // namespace pulsor::cli
