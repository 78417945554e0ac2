// The first release's C++ interface (first_engine.h: its names in namespace pulsor itself),
// for hosts built against it: each call goes to today's engine through its C handles
// (engine_c_seam.h) and answers in the first release's layouts. A host's Options carry the
// defaults it was compiled with (the classic method, fold on), so it keeps the results it
// had. This file never sees pulsor/engine.h, whose names would clash with these.
#include "engine/compat/first_engine.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_c_seam.h"
#include "pulsor/engine_c.h"

namespace pulsor {
namespace {

namespace seam = engine::c_seam;

static_assert(sizeof(BeatRecord) == 24, "records are copied as the C interface gives them");

pulsor_options COptions(const Options& options) {
  pulsor_options c;
  pulsor_options_init(&c);
  c.method = static_cast<int32_t>(options.method);
  c.fold = options.fold ? 1 : 0;
  c.range_start = options.rangeStart;
  c.range_end = options.rangeEnd;
  c.throttle = options.throttle ? 1 : 0;
  c.throttle_interval = options.throttleInterval;
  c.throttle_sleep_ms = options.throttleSleepMs;
  c.cache_folder = nullptr;  // given whole to the seam
  c.read_cache = options.readCache ? 1 : 0;
  c.write_cache = options.writeCache ? 1 : 0;
  c.feature_cache = options.featureCache ? 1 : 0;
  return c;
}

void WriteProblem(std::string* problem, const char* text) {
  try {
    if (problem != nullptr) *problem = text;
  } catch (...) {
  }
}

Result OutOfMemory() {
  Result result;  // a short text, kept in the string itself: nothing to allocate
  result.status = Status::kOutOfMemory;
  result.message = "out of memory";
  return result;
}

struct FreeResult {
  void operator()(pulsor_result* result) const { pulsor_result_free(result); }
};
using OwnedResult = std::unique_ptr<pulsor_result, FreeResult>;

// The items of one list of a C result, copied with the size of the C struct.
template <typename CItem, typename Copy>
std::vector<CItem> Items(const pulsor_result* result, Copy copy) {
  std::vector<CItem> items(static_cast<size_t>(copy(result, nullptr, 0, sizeof(CItem))));
  if (!items.empty()) copy(result, items.data(), static_cast<int32_t>(items.size()), sizeof(CItem));
  return items;
}

// A C result in the first release's layout; frees it.
Result Converted(pulsor_result* answered) {
  const OwnedResult c(answered);
  if (!c) return OutOfMemory();
  try {
    pulsor_summary summary{};
    pulsor_result_get_summary(c.get(), &summary, sizeof summary);
    seam::ResultParts parts;
    if (!seam::PartsOf(*c, &parts)) return OutOfMemory();

    Result result;
    result.status = static_cast<Status>(summary.status);
    result.message = std::move(parts.message);
    result.path = std::move(parts.path);
    result.source = static_cast<Source>(summary.source);
    result.method = static_cast<Method>(summary.method);
    result.duration = summary.duration;
    result.durationMs = summary.duration_ms;
    result.tempo = summary.tempo;
    result.tempoRounded = summary.tempo_rounded;
    result.tempoBeforeFold = summary.tempo_before_fold;
    result.foldFactor = summary.fold_factor;
    result.meter = summary.meter;
    for (const pulsor_beat& b : Items<pulsor_beat>(c.get(), pulsor_result_copy_beats)) {
      result.beats.push_back(Beat{b.time, b.end, b.start_ms, b.end_ms, b.index, b.bar, b.section, b.position,
                                  b.inserted != 0 ? BeatKind::kInserted : BeatKind::kDetected, b.flags});
    }
    for (const pulsor_bar& b : Items<pulsor_bar>(c.get(), pulsor_result_copy_bars)) {
      result.bars.push_back(
          Bar{b.start, b.end, b.first_beat, b.beat_count, b.section, b.mean_volume, b.onset_sum, b.onset_per_beat});
    }
    for (const pulsor_section& s : Items<pulsor_section>(c.get(), pulsor_result_copy_sections)) {
      result.sections.push_back(Section{s.start, s.end, s.first_bar, s.bar_count, s.first_beat, s.beat_count,
                                        s.mean_volume, s.onset_sum, s.onset_per_beat});
    }
    result.records.resize(static_cast<size_t>(pulsor_result_records(c.get(), nullptr, 0)));
    pulsor_result_records(c.get(), result.records.data(), static_cast<int32_t>(result.records.size()));
    result.loudness.resize(static_cast<size_t>(pulsor_result_loudness(c.get(), nullptr, 0)));
    pulsor_result_loudness(c.get(), result.loudness.data(), static_cast<int32_t>(result.loudness.size()));
    result.loudnessBlockSeconds = summary.loudness_block_seconds;
    result.loudnessStart = summary.loudness_start;
    for (auto& [step, milliseconds] : parts.steps) result.steps.push_back(StepTime{std::move(step), milliseconds});
    return result;
  } catch (...) {
    return OutOfMemory();
  }
}

class FirstFeed final : public SampleFeed {
 public:
  explicit FirstFeed(pulsor_feed* feed) : feed_(feed) {}
  ~FirstFeed() override { pulsor_feed_free(feed_); }

  bool Push(const void* const* data, int64_t frames) override { return pulsor_feed_push(feed_, data, frames) != 0; }
  Result Finish() override { return Converted(seam::FinishFeed(*feed_)); }

 private:
  pulsor_feed* feed_;
};

struct DestroyEngine {
  void operator()(pulsor_engine* engine) const { pulsor_engine_destroy(engine); }
};

class FirstEngine final : public Engine {
 public:
  FirstEngine(const Options& options, pulsor_engine* engine) : options_(options), engine_(engine) {}

  const Options& GetOptions() const override { return options_; }

  Result AnalyzeFile(const std::string& path, const ProgressCallback& progress) override {
    return Converted(seam::AnalyzeFile(*engine_, path, progress));
  }

  std::unique_ptr<SampleFeed> BeginSamples(const SampleSpec& audio, std::string* problem) override {
    pulsor_feed* opened = nullptr;
    if (seam::OpenFeed(*engine_, audio.sampleRate, audio.channels, static_cast<int32_t>(audio.format), audio.planar,
                       &opened, problem) != PULSOR_OK) {
      return nullptr;
    }
    FirstFeed* feed = new (std::nothrow) FirstFeed(opened);
    if (feed == nullptr) {
      pulsor_feed_free(opened);
      WriteProblem(problem, "out of memory");
    }
    return std::unique_ptr<SampleFeed>(feed);
  }

  void Cancel() override { pulsor_engine_cancel(engine_.get()); }

 private:
  const Options options_;
  const std::unique_ptr<pulsor_engine, DestroyEngine> engine_;
};

// A cache folder measured or cleared by call, the usage (may be null) in the first layout.
template <typename SeamCall>
Status CacheCall(const std::string& folder, CacheUsage* usage, std::string* problem, SeamCall call) {
  pulsor_cache_usage counted{};
  counted.struct_size = sizeof counted;
  const pulsor_status status = call(folder, usage != nullptr ? &counted : nullptr, problem);
  if (usage != nullptr) {
    usage->resultFiles = counted.result_files;
    usage->resultBytes = counted.result_bytes;
    usage->blockFiles = counted.block_files;
    usage->blockBytes = counted.block_bytes;
  }
  return static_cast<Status>(status);
}

}  // namespace

const char* StatusName(Status status) { return pulsor_status_name(static_cast<int32_t>(status)); }

// The first release's words: its method 0 was named "default".
const char* MethodName(Method method) {
  switch (method) {
    case Method::kDefault: return "default";
    case Method::kPrecise: return "precise";
  }
  return "unknown";
}

const char* SourceName(Source source) { return seam::SourceName(static_cast<int32_t>(source)); }

const char* EngineVersion() { return pulsor_engine_version(); }

Engine::~Engine() = default;
SampleFeed::~SampleFeed() = default;

std::unique_ptr<Engine> Engine::Create(const Options& options, std::string* problem) {
  pulsor_engine* made = nullptr;
  try {
    if (seam::CreateEngine(COptions(options), options.cacheFolder, &made, problem) != PULSOR_OK) return nullptr;
    return std::make_unique<FirstEngine>(options, made);
  } catch (...) {
    // Memory ran out for the engine of this interface (before it owned the one made).
    pulsor_engine_destroy(made);
    WriteProblem(problem, "out of memory");
    return nullptr;
  }
}

Status MeasureCacheFolder(const std::string& folder, CacheUsage* usage, std::string* problem) {
  return CacheCall(folder, usage, problem, seam::MeasureCacheFolder);
}

Status ClearCacheFolder(const std::string& folder, CacheUsage* removed, std::string* problem) {
  return CacheCall(folder, removed, problem, seam::ClearCacheFolder);
}

}  // namespace pulsor
