// The C interface: opaque handles over the C++ engine; no exception crosses it.
#include "pulsor/engine_c.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <cstddef>

#include "engine/engine_c_seam.h"
#include "engine/engine_impl.h"
#include "pulsor/engine.h"

// Every value of the C enums is the number of its C++ counterpart.
static_assert(PULSOR_OK == static_cast<int32_t>(pulsor::Status::kOk));
// The conversions in this file are plain casts by number, with no table between the two enums, so
// renumbering one side alone has to stop the build here.
static_assert(PULSOR_CANNOT_OPEN == static_cast<int32_t>(pulsor::Status::kCannotOpen));
static_assert(PULSOR_NOT_AUDIO == static_cast<int32_t>(pulsor::Status::kNotAudio));
static_assert(PULSOR_NO_AUDIO == static_cast<int32_t>(pulsor::Status::kNoAudio));
static_assert(PULSOR_ABORTED == static_cast<int32_t>(pulsor::Status::kAborted));
static_assert(PULSOR_OUT_OF_MEMORY == static_cast<int32_t>(pulsor::Status::kOutOfMemory));
static_assert(PULSOR_INVALID_ARGUMENT == static_cast<int32_t>(pulsor::Status::kInvalidArgument));
static_assert(PULSOR_DECODE_ERROR == static_cast<int32_t>(pulsor::Status::kDecodeError));
static_assert(PULSOR_INTERNAL_ERROR == static_cast<int32_t>(pulsor::Status::kInternalError));
static_assert(PULSOR_METHOD_CLASSIC == static_cast<int32_t>(pulsor::Method::kClassic));
static_assert(PULSOR_METHOD_PRECISE == static_cast<int32_t>(pulsor::Method::kPrecise));
static_assert(PULSOR_METHOD_DEFAULT == static_cast<int32_t>(pulsor::Method::kDefault));
static_assert(PULSOR_SOURCE_DECODED == static_cast<int32_t>(pulsor::Source::kDecoded));
static_assert(PULSOR_SOURCE_BEAT_CACHE == static_cast<int32_t>(pulsor::Source::kBeatCache));
static_assert(PULSOR_SOURCE_FEATURE_CACHE == static_cast<int32_t>(pulsor::Source::kFeatureCache));
static_assert(PULSOR_SAMPLES_FLOAT32 == static_cast<int32_t>(pulsor::SampleFormat::kFloat32));
static_assert(PULSOR_SAMPLES_FLOAT64 == static_cast<int32_t>(pulsor::SampleFormat::kFloat64));
static_assert(PULSOR_SAMPLES_INT16 == static_cast<int32_t>(pulsor::SampleFormat::kInt16));
static_assert(PULSOR_SAMPLES_INT32 == static_cast<int32_t>(pulsor::SampleFormat::kInt32));
// BeatOf writes 1 or 0 from a comparison; this keeps those two values equal to the enumerators'
// own numbers.
static_assert(static_cast<int32_t>(pulsor::BeatKind::kDetected) == 0 && static_cast<int32_t>(pulsor::BeatKind::kInserted) == 1,
              "pulsor_beat::inserted is the kind's number");

namespace {

// The output structs as the first release declared them: what the first forms of the
// copying calls write, whatever the header's structs hold today. Their fields stay at the
// front of today's structs.
namespace first {
// With 4-byte int32_t and float and 8-byte double this is 14 * 4 + 2 * 8 = 72 bytes, the size
// pulsor_result_summary writes. It must not grow, because callers of that function may have
// reserved no more than this.
struct Summary {
  int32_t status, source, method;
  float duration;
  int32_t duration_ms;
  float tempo;
  int32_t tempo_rounded;
  float tempo_before_fold;
  int32_t fold_factor, meter, beat_count, bar_count, section_count, loudness_count;
  double loudness_block_seconds, loudness_start;
};
// 2 * 8 + 8 * 4 = 48 bytes, which pulsor_result_beats uses both as the distance between items and
// as the limit of what is written for each.
struct Beat {
  double time, end;
  int32_t start_ms, end_ms, index, bar, section, position, inserted, flags;
};
struct Bar {
  double start, end;
  int32_t first_beat, beat_count, section;
  float mean_volume;
  int32_t onset_sum, onset_per_beat;
};
// The fields take 44 bytes; where double is aligned to 8 the struct is padded to 48, and that
// padded size is the distance between items in a caller's array.
struct Section {
  double start, end;
  int32_t first_bar, bar_count, first_beat, beat_count;
  float mean_volume;
  int32_t onset_sum, onset_per_beat;
};
}  // namespace first

// The offset of the last old field stands for the whole front of the struct: a field inserted
// ahead of it shifts it and stops the build, while fields appended after it pass.
static_assert(offsetof(pulsor_summary, loudness_start) == offsetof(first::Summary, loudness_start));
static_assert(offsetof(pulsor_beat, flags) == offsetof(first::Beat, flags));
static_assert(offsetof(pulsor_bar, onset_per_beat) == offsetof(first::Bar, onset_per_beat));
static_assert(offsetof(pulsor_section, onset_per_beat) == offsetof(first::Section, onset_per_beat));

}  // namespace

// The handle owns the engine, so deleting the handle destroys the engine with it.
struct pulsor_engine {
  std::unique_ptr<pulsor::Engine> engine;
};

// The Result is held by value; the strings that the accessors return point into it and last until
// pulsor_result_free.
struct pulsor_result {
  pulsor::Result result;
};

struct pulsor_feed {
  std::unique_ptr<pulsor::SampleFeed> feed;
};

namespace {

pulsor_status CStatus(pulsor::Status status) { return static_cast<pulsor_status>(static_cast<int32_t>(status)); }

// A result that says only why nothing was analysed; null when even that cannot be made.
pulsor_result* FailedResult(pulsor::Status status, const char* message) {
  try {
    auto* result = new pulsor_result;
    result->result.status = status;
    result->result.message = message;
    return result;
  } catch (...) {
    return nullptr;
  }
}

// Nothing is checked here: CreateEngine puts the converted options through OptionsProblem before
// it builds an engine. The folder comes from the second parameter, and c.cache_folder is not read.
// Any nonzero number counts as true for the switches.
pulsor::Options OptionsOf(const pulsor_options& c, const std::string& cacheFolder) {
  pulsor::Options options;
  options.method = static_cast<pulsor::Method>(c.method);
  options.fold = c.fold != 0;
  options.rangeStart = c.range_start;
  options.rangeEnd = c.range_end;
  options.throttle = c.throttle != 0;
  options.throttleInterval = c.throttle_interval;
  options.throttleSleepMs = c.throttle_sleep_ms;
  options.cacheFolder = cacheFolder;
  options.readCache = c.read_cache != 0;
  options.writeCache = c.write_cache != 0;
  options.featureCache = c.feature_cache != 0;
  return options;
}

// The text is cut to leave room for the terminator, so the buffer always ends up a valid C string:
// "out of memory" with a capacity of 10 becomes the 9 characters "out of me" and a zero. An empty
// text still writes the terminator, which clears what the caller's buffer held.
void CopyProblem(const std::string& text, char* problem, size_t capacity) {
  if (problem == nullptr || capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(problem, text.data(), n);
  problem[n] = '\0';
}

// Copies min(count, capacity) items, itemSize bytes apart, each as much of its struct as
// itemSize holds; answers count.
template <typename Out, typename In, typename Convert>
int32_t CopyOut(const std::vector<In>& items, void* destination, int32_t capacity, size_t itemSize, Convert convert) {
  // The answer is the number of items there are, not the number copied, so a call with a null
  // destination can be used to size the array. With 10 items and a capacity of 4, four are copied
  // and 10 is returned.
  const int32_t count = static_cast<int32_t>(std::min<size_t>(items.size(), INT32_MAX));
  if (destination != nullptr && capacity > 0 && itemSize > 0) {
    const int32_t n = std::min(count, capacity);
    // A caller with a shorter struct gets only the front that it knows; with a longer one, the
    // bytes of each item past sizeof(Out) are left as they were.
    const size_t part = std::min(itemSize, sizeof(Out));
    for (int32_t i = 0; i < n; ++i) {
      const Out item = convert(items[static_cast<size_t>(i)]);
      // The address is worked out in bytes because the caller's items may be spaced differently
      // from Out, and in size_t so that the product is not formed in 32 bits.
      std::memcpy(static_cast<unsigned char*>(destination) + static_cast<size_t>(i) * itemSize, &item, part);
    }
  }
  return count;
}

// The values are matched to the C struct by position, here and in BarOf and SectionOf, so their
// order must follow the field order in the header. A field appended there but not given here
// becomes zero.
pulsor_beat BeatOf(const pulsor::Beat& b) {
  return pulsor_beat{b.time, b.end, b.startMs, b.endMs, b.index, b.bar, b.section, b.position,
                     b.kind == pulsor::BeatKind::kInserted ? 1 : 0, b.flags};
}

pulsor_bar BarOf(const pulsor::Bar& b) {
  return pulsor_bar{b.start, b.end, b.firstBeat, b.beatCount, b.section, b.meanVolume, b.onsetSum, b.onsetPerBeat};
}

pulsor_section SectionOf(const pulsor::Section& s) {
  return pulsor_section{s.start,     s.end,        s.firstBar, s.barCount,    s.firstBeat,
                        s.beatCount, s.meanVolume, s.onsetSum, s.onsetPerBeat};
}

// A cache folder measured or cleared by scan; the usage (when not null) gets the fields its
// struct_size holds.
template <typename ScanFolder>
pulsor_status CacheScan(const std::string& folder, pulsor_cache_usage* usage, std::string* problem, ScanFolder scan) {
  // Counted into a separate C++ struct first, so scan never sees how large the caller's struct is.
  // The numbers are copied out whatever the status, so a failed scan also overwrites the usage.
  pulsor::CacheUsage counted;
  const pulsor::Status status = scan(folder, &counted, problem);
  if (usage != nullptr) {
    pulsor_cache_usage full{};
    // The copy below covers this field too, so the caller's own size is carried over to keep it
    // unchanged.
    full.struct_size = usage->struct_size;
    full.result_files = counted.resultFiles;
    full.result_bytes = counted.resultBytes;
    full.block_files = counted.blockFiles;
    full.block_bytes = counted.blockBytes;
    // The smaller size wins on both sides: a shorter caller's struct is not overrun, and a longer
    // one keeps its extra bytes untouched.
    std::memcpy(usage, &full, std::min<size_t>(usage->struct_size, sizeof full));
  }
  return CStatus(status);
}

// A C call of the cache folder: its reason copied out, cut to capacity.
template <typename SeamCall>
pulsor_status CacheCall(const char* folder, pulsor_cache_usage* usage, char* problem, size_t capacity, SeamCall call) {
  // The try also covers turning folder into a std::string, which can throw before call is entered.
  // A null folder is replaced because a std::string cannot be made from a null pointer.
  try {
    std::string why;
    const pulsor_status status = call(folder != nullptr ? folder : "", usage, &why);
    CopyProblem(why, problem, capacity);
    return status;
  } catch (...) {
    CopyProblem("out of memory", problem, capacity);
    return PULSOR_OUT_OF_MEMORY;
  }
}

// Assigning the text can itself throw when memory is short; that is swallowed, since the caller
// still returns the out-of-memory status.
void WriteOutOfMemory(std::string* problem) {
  try {
    if (problem != nullptr) *problem = "out of memory";
  } catch (...) {
  }
}

}  // namespace

namespace pulsor::engine::c_seam {

pulsor_status CreateEngine(const pulsor_options& options, const std::string& cacheFolder, pulsor_engine** engine,
                           std::string* problem) {
  *engine = nullptr;
  try {
    // made owns the engine until the handle takes it over, so if the handle cannot be allocated
    // the engine is released on the way out.
    std::unique_ptr<Engine> made;
    const Status status = pulsor::engine::CreateEngine(OptionsOf(options, cacheFolder), &made, problem);
    // problem was already written by the inner CreateEngine, so only the status needs converting.
    if (status != Status::kOk) return CStatus(status);
    *engine = new pulsor_engine{std::move(made)};
    return PULSOR_OK;
  } catch (...) {
    WriteOutOfMemory(problem);
    return PULSOR_OUT_OF_MEMORY;
  }
}

pulsor_result* AnalyzeFile(pulsor_engine& engine, const std::string& path, const ProgressCallback& progress) {
  try {
    auto* result = new pulsor_result;
    // EngineImpl::AnalyzeFile turns its own exceptions into statuses, so a failed analysis still
    // arrives as an ordinary result with its reason inside.
    result->result = engine.engine->AnalyzeFile(path, progress);
    return result;
  } catch (...) {
    return FailedResult(Status::kOutOfMemory, "out of memory");
  }
}

pulsor_status OpenFeed(pulsor_engine& engine, int32_t sampleRate, int32_t channels, int32_t format, bool planar,
                       pulsor_feed** feed, std::string* problem) {
  *feed = nullptr;
  try {
    SampleSpec audio;
    audio.sampleRate = sampleRate;
    audio.channels = channels;
    audio.format = static_cast<SampleFormat>(format);
    audio.planar = planar;
    // Owns the feed until the handle below is made, as made does in CreateEngine.
    std::unique_ptr<SampleFeed> opened;
    // Every engine of this interface is made by CreateEngine.
    auto& impl = static_cast<EngineImpl&>(*engine.engine);
    const Status status = impl.OpenFeed(audio, &opened, problem);
    if (status != Status::kOk) return CStatus(status);
    *feed = new pulsor_feed{std::move(opened)};
    return PULSOR_OK;
  } catch (...) {
    WriteOutOfMemory(problem);
    return PULSOR_OUT_OF_MEMORY;
  }
}

pulsor_result* FinishFeed(pulsor_feed& feed) {
  // Declared outside the try so that the handler can delete a half-made result. That gives its
  // memory back before FailedResult allocates another.
  pulsor_result* result = nullptr;
  try {
    result = new pulsor_result;
    result->result = feed.feed->Finish();
    return result;
  } catch (...) {
    delete result;
    return FailedResult(Status::kOutOfMemory, "out of memory");
  }
}

// The strings are copied whole, with their lengths. When this answers false some parts may already
// be filled, so the caller must not use them.
bool PartsOf(const pulsor_result& result, ResultParts* parts) {
  try {
    const Result& r = result.result;
    parts->message = r.message;
    parts->path = r.path;
    // Cleared first, so a caller can pass the same struct for several results without the steps
    // piling up.
    parts->steps.clear();
    for (const StepTime& step : r.steps) parts->steps.emplace_back(step.step, step.milliseconds);
    return true;
  } catch (...) {
    return false;
  }
}

pulsor_status MeasureCacheFolder(const std::string& folder, pulsor_cache_usage* usage, std::string* problem) {
  // The qualified name is needed: unqualified, it would name the function being defined here
  // rather than the C++ interface's.
  return CacheScan(folder, usage, problem, pulsor::MeasureCacheFolder);
}

pulsor_status ClearCacheFolder(const std::string& folder, pulsor_cache_usage* removed, std::string* problem) {
  return CacheScan(folder, removed, problem, pulsor::ClearCacheFolder);
}

// A number that matches no Source gives "unknown" rather than null.
const char* SourceName(int32_t source) { return pulsor::SourceName(static_cast<Source>(source)); }

}  // namespace pulsor::engine::c_seam

extern "C" {

PULSOR_C_API void pulsor_options_init_2(pulsor_options* options) {
  if (options == nullptr) return;
  // The values are read from a default-constructed C++ Options, so both interfaces share one set
  // of defaults and a change there carries over without an edit here.
  const pulsor::Options defaults;
  *options = pulsor_options{};
  // pulsor_engine_create reads this to learn how much of the struct the caller has, so it must
  // survive whatever the caller sets afterwards.
  options->struct_size = sizeof(pulsor_options);
  options->method = static_cast<int32_t>(defaults.method);
  options->fold = defaults.fold ? 1 : 0;
  options->range_start = defaults.rangeStart;
  options->range_end = defaults.rangeEnd;
  options->throttle = defaults.throttle ? 1 : 0;
  options->throttle_interval = defaults.throttleInterval;
  options->throttle_sleep_ms = defaults.throttleSleepMs;
  options->cache_folder = nullptr;
  options->read_cache = defaults.readCache ? 1 : 0;
  options->write_cache = defaults.writeCache ? 1 : 0;
  options->feature_cache = defaults.featureCache ? 1 : 0;
}

// The function hosts built against the first release's header call (today's header makes
// pulsor_options_init a macro for pulsor_options_init_2): their default was the classic
// method, and their results stay what they were.
PULSOR_C_API void(pulsor_options_init)(pulsor_options* options) {
  // Everything but the method follows today's defaults; the method is overwritten afterwards, so
  // the order of these two lines matters.
  pulsor_options_init_2(options);
  if (options != nullptr) options->method = PULSOR_METHOD_CLASSIC;
}

PULSOR_C_API pulsor_status pulsor_engine_create(const pulsor_options* options, pulsor_engine** engine, char* problem,
                                                size_t problem_capacity) {
  // Set to null before any check, so a refused call does not leave an old handle behind for the
  // caller to use.
  if (engine != nullptr) *engine = nullptr;
  // options is tested for null before its struct_size is read. A size below four bytes could not
  // even hold the size field itself, so it is taken as not set.
  if (options == nullptr || engine == nullptr || options->struct_size < sizeof(uint32_t)) {
    CopyProblem(options == nullptr ? "no options" : engine == nullptr ? "nowhere to put the engine"
                                                                      : "options.struct_size is not set",
                problem, problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  // A caller built against a shorter struct: its fields, then today's defaults.
  pulsor_options full;
  // Through the header's macro this call is pulsor_options_init_2, so fields beyond the caller's
  // struct get today's defaults, not the method that the function above sets.
  pulsor_options_init(&full);
  // With a struct_size of 16, the first 16 bytes come from the caller and the rest keep their
  // defaults; a struct_size larger than full copies only what full can hold.
  std::memcpy(&full, options, std::min<size_t>(options->struct_size, sizeof full));
  // The copy brought in the caller's size, while the struct is now complete.
  full.struct_size = sizeof full;
  try {
    std::string why;
    const pulsor_status status =
        pulsor::engine::c_seam::CreateEngine(full, full.cache_folder != nullptr ? full.cache_folder : "", engine, &why);
    CopyProblem(why, problem, problem_capacity);
    return status;
  } catch (...) {
    CopyProblem("out of memory", problem, problem_capacity);
    return PULSOR_OUT_OF_MEMORY;
  }
}

// A null handle does nothing. A feed still open is told by the engine's destructor, but its handle
// remains the caller's to finish or free.
PULSOR_C_API void pulsor_engine_destroy(pulsor_engine* engine) { delete engine; }

// The running analysis answers PULSOR_ABORTED through its own result. With none running the flag
// stays set, so the next pulsor_analyze_file can be the one that is aborted.
PULSOR_C_API void pulsor_engine_cancel(pulsor_engine* engine) {
  if (engine != nullptr) engine->engine->Cancel();
}

PULSOR_C_API pulsor_result* pulsor_analyze_file(pulsor_engine* engine, const char* path, pulsor_progress_fn progress,
                                                void* user) {
  // Even a refused call answers with a result that carries a status and message, and the caller
  // frees it like any other.
  if (engine == nullptr) return FailedResult(pulsor::Status::kInvalidArgument, "no engine");
  if (path == nullptr) return FailedResult(pulsor::Status::kInvalidArgument, "no file was named");
  try {
    pulsor::ProgressCallback callback;
    // Without a progress function callback stays empty, which Analyse tests for before calling it.
    // user is handed back untouched, so what it points to must last until this call returns.
    if (progress != nullptr) callback = [progress, user](double fraction) { progress(fraction, user); };
    return pulsor::engine::c_seam::AnalyzeFile(*engine, path, callback);
  } catch (...) {
    return FailedResult(pulsor::Status::kOutOfMemory, "out of memory");
  }
}

PULSOR_C_API pulsor_status pulsor_feed_open(pulsor_engine* engine, int32_t sample_rate, int32_t channels,
                                            int32_t format, int32_t planar, pulsor_feed** feed, char* problem,
                                            size_t problem_capacity) {
  // Cleared first for the same reason as in pulsor_engine_create; pulsor_feed_begin also relies on
  // null meaning failure.
  if (feed != nullptr) *feed = nullptr;
  if (engine == nullptr || feed == nullptr) {
    CopyProblem(engine == nullptr ? "no engine" : "nowhere to put the feed", problem, problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  try {
    std::string why;
    const pulsor_status status =
        pulsor::engine::c_seam::OpenFeed(*engine, sample_rate, channels, format, planar != 0, feed, &why);
    CopyProblem(why, problem, problem_capacity);
    return status;
  } catch (...) {
    CopyProblem("out of memory", problem, problem_capacity);
    return PULSOR_OUT_OF_MEMORY;
  }
}

PULSOR_C_API pulsor_feed* pulsor_feed_begin(pulsor_engine* engine, int32_t sample_rate, int32_t channels,
                                            int32_t format, int32_t planar) {
  pulsor_feed* feed = nullptr;
  // The status and the reason are both dropped, so null is the only sign of failure; a caller that
  // needs to know why uses pulsor_feed_open.
  pulsor_feed_open(engine, sample_rate, channels, format, planar, &feed, nullptr, 0);
  return feed;
}

PULSOR_C_API int32_t pulsor_feed_push(pulsor_feed* feed, const void* const* data, int64_t frames) {
  // A null feed answers 0, the same as a push that the feed refuses.
  if (feed == nullptr) return 0;
  return feed->feed->Push(data, frames) ? 1 : 0;
}

PULSOR_C_API pulsor_result* pulsor_feed_finish(pulsor_feed* feed) {
  if (feed == nullptr) return FailedResult(pulsor::Status::kInvalidArgument, "no feed");
  pulsor_result* result = pulsor::engine::c_seam::FinishFeed(*feed);
  // The handle is freed whatever the outcome, even when result is null, so the caller must not
  // push to it, finish it or free it afterwards.
  delete feed;
  return result;
}

// For a feed given up without finishing; one passed to pulsor_feed_finish is already gone.
PULSOR_C_API void pulsor_feed_free(pulsor_feed* feed) { delete feed; }

PULSOR_C_API void pulsor_result_free(pulsor_result* result) { delete result; }

PULSOR_C_API pulsor_status pulsor_result_status(const pulsor_result* result) {
  // A null result also comes from an analysis that had no memory left for one, so a caller who
  // wants to tell that apart tests the pointer first.
  return result == nullptr ? PULSOR_INVALID_ARGUMENT : CStatus(result->result.status);
}

// The pointer belongs to the result and must not be freed or used after pulsor_result_free.
PULSOR_C_API const char* pulsor_result_message(const pulsor_result* result) {
  return result == nullptr ? nullptr : result->result.message.c_str();
}

// This can hold text although the status is PULSOR_OK: Keep sets it when the analysis succeeded
// but could not be written to the cache.
PULSOR_C_API const char* pulsor_result_cache_problem(const pulsor_result* result) {
  return result == nullptr ? nullptr : result->result.cacheProblem.c_str();
}

PULSOR_C_API pulsor_status pulsor_result_get_summary(const pulsor_result* result, pulsor_summary* summary,
                                                     size_t summary_size) {
  if (result == nullptr || summary == nullptr) return PULSOR_INVALID_ARGUMENT;
  const pulsor::Result& r = result->result;
  // Filled in full at today's size and then cut by the copy at the end, so the fields need no
  // checks against summary_size one by one.
  pulsor_summary full{};
  full.status = static_cast<int32_t>(r.status);
  full.source = static_cast<int32_t>(r.source);
  full.method = static_cast<int32_t>(r.method);
  full.duration = r.duration;
  full.duration_ms = r.durationMs;
  full.tempo = r.tempo;
  full.tempo_rounded = r.tempoRounded;
  full.tempo_before_fold = r.tempoBeforeFold;
  full.fold_factor = r.foldFactor;
  full.meter = r.meter;
  // These four counts are what a caller needs to size the arrays for the copying calls.
  full.beat_count = static_cast<int32_t>(r.beats.size());
  full.bar_count = static_cast<int32_t>(r.bars.size());
  full.section_count = static_cast<int32_t>(r.sections.size());
  full.loudness_count = static_cast<int32_t>(r.loudness.size());
  full.loudness_block_seconds = r.loudnessBlockSeconds;
  full.loudness_start = r.loudnessStart;
  // A summary_size of 24 receives the fields from status to tempo and nothing more; a size of 0
  // writes nothing and still answers PULSOR_OK.
  std::memcpy(summary, &full, std::min(summary_size, sizeof full));
  return PULSOR_OK;
}

PULSOR_C_API pulsor_status pulsor_result_summary(const pulsor_result* result, pulsor_summary* summary) {
  // The size is the first struct's, not that of pulsor_summary, so fields appended later are not
  // written past the end of an older caller's struct.
  return pulsor_result_get_summary(result, summary, sizeof(first::Summary));
}

// item_size is the caller's own sizeof(pulsor_beat), which sets both the spacing and how much of
// each beat is written.
PULSOR_C_API int32_t pulsor_result_copy_beats(const pulsor_result* result, pulsor_beat* destination,
                                              int32_t capacity, size_t item_size) {
  if (result == nullptr) return 0;
  return CopyOut<pulsor_beat>(result->result.beats, destination, capacity, item_size, BeatOf);
}

PULSOR_C_API int32_t pulsor_result_copy_bars(const pulsor_result* result, pulsor_bar* destination, int32_t capacity,
                                             size_t item_size) {
  if (result == nullptr) return 0;
  return CopyOut<pulsor_bar>(result->result.bars, destination, capacity, item_size, BarOf);
}

PULSOR_C_API int32_t pulsor_result_copy_sections(const pulsor_result* result, pulsor_section* destination,
                                                 int32_t capacity, size_t item_size) {
  if (result == nullptr) return 0;
  return CopyOut<pulsor_section>(result->result.sections, destination, capacity, item_size, SectionOf);
}

PULSOR_C_API int32_t pulsor_result_beats(const pulsor_result* result, pulsor_beat* destination, int32_t capacity) {
  // The spacing stays that of first::Beat even if pulsor_beat grows, so an array of a longer
  // struct has to go through pulsor_result_copy_beats.
  return pulsor_result_copy_beats(result, destination, capacity, sizeof(first::Beat));
}

PULSOR_C_API int32_t pulsor_result_bars(const pulsor_result* result, pulsor_bar* destination, int32_t capacity) {
  return pulsor_result_copy_bars(result, destination, capacity, sizeof(first::Bar));
}

PULSOR_C_API int32_t pulsor_result_sections(const pulsor_result* result, pulsor_section* destination,
                                            int32_t capacity) {
  return pulsor_result_copy_sections(result, destination, capacity, sizeof(first::Section));
}

PULSOR_C_API int32_t pulsor_result_records(const pulsor_result* result, void* destination, int32_t capacity) {
  if (result == nullptr) return 0;
  // The destination need not be aligned for int32: bytes, record by record.
  const std::vector<BeatRecord>& records = result->result.records;
  const int32_t count = static_cast<int32_t>(std::min<size_t>(records.size(), INT32_MAX));
  if (destination != nullptr && capacity > 0) {
    const int32_t n = std::min(count, capacity);
    // Records are copied as they lie in memory, without a conversion, so BeatRecord's layout is
    // what the caller receives. n is tested because data() of an empty vector may be null, which
    // memcpy does not accept even for zero bytes.
    if (n > 0) std::memcpy(destination, records.data(), static_cast<size_t>(n) * sizeof(BeatRecord));
  }
  return count;
}

PULSOR_C_API int32_t pulsor_result_loudness(const pulsor_result* result, float* destination, int32_t capacity) {
  if (result == nullptr) return 0;
  // Plain floats have no struct that could grow, so the item size is fixed and the conversion
  // passes each value through.
  return CopyOut<float>(result->result.loudness, destination, capacity, sizeof(float), [](float v) { return v; });
}

PULSOR_C_API const char* pulsor_status_name(int32_t status) {
  // Any number may be passed; one that matches no status gives "unknown".
  return pulsor::StatusName(static_cast<pulsor::Status>(status));
}

PULSOR_C_API const char* pulsor_engine_version(void) { return pulsor::EngineVersion(); }

PULSOR_C_API pulsor_status pulsor_cache_measure(const char* folder, pulsor_cache_usage* usage, char* problem,
                                                size_t problem_capacity) {
  // The usage is required here, since the numbers are all this call has to give, and it is tested
  // for null before its struct_size is read.
  if (usage == nullptr || usage->struct_size < sizeof(uint32_t)) {
    CopyProblem(usage == nullptr ? "nowhere to put the usage" : "usage.struct_size is not set", problem,
                problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  return CacheCall(folder, usage, problem, problem_capacity, pulsor::engine::c_seam::MeasureCacheFolder);
}

PULSOR_C_API pulsor_status pulsor_cache_clear(const char* folder, pulsor_cache_usage* removed, char* problem,
                                              size_t problem_capacity) {
  // Null is allowed here, unlike in pulsor_cache_measure: the folder is cleared and the counts are
  // simply not reported. A struct that is given must still state its size, and it is refused
  // before anything is removed.
  if (removed != nullptr && removed->struct_size < sizeof(uint32_t)) {
    CopyProblem("removed.struct_size is not set", problem, problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  return CacheCall(folder, removed, problem, problem_capacity, pulsor::engine::c_seam::ClearCacheFolder);
}

}  // extern "C"
