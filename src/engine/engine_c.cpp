// The C interface: opaque handles over the C++ engine; no exception crosses it.
#include "pulsor/engine_c.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pulsor/engine.h"

// The handle owns the engine, so deleting the handle destroys the engine with it.
struct pulsor_engine {
  std::unique_ptr<pulsor::Engine> engine;
};

// The result is held by value; pointers handed out from it, such as the message, live as long as
// the handle.
struct pulsor_result {
  pulsor::Result result;
};

struct pulsor_feed {
  std::unique_ptr<pulsor::SampleFeed> feed;
};

namespace {

// The number passes through unchanged, so pulsor_status and pulsor::Status must keep equal values
// for equal meanings.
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

pulsor::Options OptionsOf(const pulsor_options& c) {
  pulsor::Options options;
  options.method = static_cast<pulsor::Method>(c.method);
  options.fold = c.fold != 0;
  options.rangeStart = c.range_start;
  options.rangeEnd = c.range_end;
  options.throttle = c.throttle != 0;
  options.throttleInterval = c.throttle_interval;
  options.throttleSleepMs = c.throttle_sleep_ms;
  // A null folder becomes the empty string, with which the engine opens no store and so neither
  // reads nor writes a cache.
  options.cacheFolder = c.cache_folder != nullptr ? c.cache_folder : "";
  options.readCache = c.read_cache != 0;
  options.writeCache = c.write_cache != 0;
  options.featureCache = c.feature_cache != 0;
  return options;
}

void CopyProblem(const std::string& text, char* problem, size_t capacity) {
  if (problem == nullptr || capacity == 0) return;
  // One byte is held back for the terminator: with a capacity of 8, "no options" is cut to the 7
  // characters "no opti" plus the zero.
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(problem, text.data(), n);
  problem[n] = '\0';
}

// Copies min(count, capacity) items; answers count.
template <typename Out, typename In, typename Convert>
int32_t CopyOut(const std::vector<In>& items, Out* destination, int32_t capacity, Convert convert) {
  // The full count comes back even when fewer items fit. With 500 beats and a capacity of 200, 200
  // are copied and 500 is returned; a null destination or zero capacity just asks for the size.
  // Counts past INT32_MAX are capped, not wrapped.
  const int32_t count = static_cast<int32_t>(std::min<size_t>(items.size(), INT32_MAX));
  if (destination != nullptr && capacity > 0) {
    const int32_t n = std::min(count, capacity);
    for (int32_t i = 0; i < n; ++i) destination[i] = convert(items[static_cast<size_t>(i)]);
  }
  return count;
}

// A cache folder measured or cleared by scan; the usage (when not null) gets the fields its
// struct_size holds.
template <typename ScanFolder>
pulsor_status CacheScan(const char* folder, pulsor_cache_usage* usage, char* problem, size_t capacity,
                        ScanFolder scan) {
  try {
    std::string why;
    pulsor::CacheUsage counted;
    // A null folder turns into an empty name, which Scan refuses with kInvalidArgument and a
    // message.
    const pulsor::Status status = scan(folder != nullptr ? folder : "", &counted, &why);
    if (usage != nullptr) {
      pulsor_cache_usage full{};
      // The caller's own size is put back, so the copy below does not alter that field.
      full.struct_size = usage->struct_size;
      full.result_files = counted.resultFiles;
      full.result_bytes = counted.resultBytes;
      full.block_files = counted.blockFiles;
      full.block_bytes = counted.blockBytes;
      // The smaller size wins both ways: a shorter caller struct is not overrun, and in a longer
      // one the bytes past sizeof full stay as they were. The copy happens on failure too, so the
      // counts accompany an error status.
      std::memcpy(usage, &full, std::min<size_t>(usage->struct_size, sizeof full));
    }
    CopyProblem(why, problem, capacity);
    return CStatus(status);
  } catch (...) {
    CopyProblem("out of memory", problem, capacity);
    return PULSOR_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

PULSOR_C_API void pulsor_options_init(pulsor_options* options) {
  if (options == nullptr) return;
  // The defaults are read from a fresh pulsor::Options, so C and C++ callers start from the same
  // values without a second list to maintain.
  const pulsor::Options defaults;
  *options = pulsor_options{};
  // pulsor_engine_create relies on this size to know how many bytes of the struct it may read.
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

PULSOR_C_API pulsor_status pulsor_engine_create(const pulsor_options* options, pulsor_engine** engine, char* problem,
                                                size_t problem_capacity) {
  // Cleared before the checks, so after a failure the caller holds null rather than a stale
  // handle.
  if (engine != nullptr) *engine = nullptr;
  // A size below 4 bytes cannot even cover the uint32_t that states it; a zeroed struct that never
  // went through pulsor_options_init is caught this way.
  if (options == nullptr || engine == nullptr || options->struct_size < sizeof(uint32_t)) {
    CopyProblem(options == nullptr ? "no options" : engine == nullptr ? "nowhere to put the engine"
                                                                      : "options.struct_size is not set",
                problem, problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  // A caller built against a shorter struct: its fields, then today's defaults.
  pulsor_options full;
  pulsor_options_init(&full);
  // If the caller's struct ends before feature_cache, say, that field keeps the default just set.
  // Bytes beyond sizeof full, from a longer struct, are ignored.
  std::memcpy(&full, options, std::min<size_t>(options->struct_size, sizeof full));
  // The copy also brought in the caller's size, which no longer describes full.
  full.struct_size = sizeof full;
  try {
    std::string why;
    std::unique_ptr<pulsor::Engine> made = pulsor::Engine::Create(OptionsOf(full), &why);
    if (!made) {
      CopyProblem(why, problem, problem_capacity);
      // Create returns null for both causes, so its exact text decides the status. A reworded
      // message there would turn a memory failure into PULSOR_INVALID_ARGUMENT.
      return why == "out of memory" ? PULSOR_OUT_OF_MEMORY : PULSOR_INVALID_ARGUMENT;
    }
    *engine = new pulsor_engine{std::move(made)};
    // Leaves an empty string in the buffer, so the caller can read it after success too.
    CopyProblem(std::string(), problem, problem_capacity);
    return PULSOR_OK;
  } catch (...) {
    CopyProblem("out of memory", problem, problem_capacity);
    return PULSOR_OUT_OF_MEMORY;
  }
}

PULSOR_C_API void pulsor_engine_destroy(pulsor_engine* engine) { delete engine; }

// Only requests the stop; the analysis that takes the request reports it through its own result as
// aborted.
PULSOR_C_API void pulsor_engine_cancel(pulsor_engine* engine) {
  if (engine != nullptr) engine->engine->Cancel();
}

PULSOR_C_API pulsor_result* pulsor_analyze_file(pulsor_engine* engine, const char* path, pulsor_progress_fn progress,
                                                void* user) {
  // Failures are reported as a result with a status and message, which the caller frees like a
  // successful one. Null is left for the case where no result could be allocated.
  if (engine == nullptr) return FailedResult(pulsor::Status::kInvalidArgument, "no engine");
  if (path == nullptr) return FailedResult(pulsor::Status::kInvalidArgument, "no file was named");
  try {
    pulsor::ProgressCallback callback;
    // Without a progress function the callback stays empty, which the engine tests before calling.
    // Function and user pointer are captured by value, so user must remain valid until the
    // analysis returns.
    if (progress != nullptr) callback = [progress, user](double fraction) { progress(fraction, user); };
    auto* result = new pulsor_result;
    result->result = engine->engine->AnalyzeFile(path, callback);
    return result;
  } catch (...) {
    return FailedResult(pulsor::Status::kOutOfMemory, "out of memory");
  }
}

PULSOR_C_API pulsor_feed* pulsor_feed_begin(pulsor_engine* engine, int32_t sample_rate, int32_t channels,
                                            int32_t format, int32_t planar) {
  if (engine == nullptr) return nullptr;
  try {
    pulsor::SampleSpec audio;
    audio.sampleRate = sample_rate;
    audio.channels = channels;
    audio.format = static_cast<pulsor::SampleFormat>(format);
    audio.planar = planar != 0;
    // No problem text is asked for, so a refused format and a lack of memory both reach the caller
    // as a plain null.
    std::unique_ptr<pulsor::SampleFeed> feed = engine->engine->BeginSamples(audio, nullptr);
    if (!feed) return nullptr;
    return new pulsor_feed{std::move(feed)};
  } catch (...) {
    return nullptr;
  }
}

PULSOR_C_API int32_t pulsor_feed_push(pulsor_feed* feed, const void* const* data, int64_t frames) {
  if (feed == nullptr) return 0;
  // A 0 stands for a push that was not accepted, and equally for a null feed.
  return feed->feed->Push(data, frames) ? 1 : 0;
}

// Consumes the handle: a feed passed here is deleted whether finishing succeeds or throws, so the
// caller must not push to it or free it afterwards.
PULSOR_C_API pulsor_result* pulsor_feed_finish(pulsor_feed* feed) {
  if (feed == nullptr) return FailedResult(pulsor::Status::kInvalidArgument, "no feed");
  pulsor_result* result = nullptr;
  try {
    result = new pulsor_result;
    result->result = feed->feed->Finish();
  } catch (...) {
    // Harmless when the allocation itself threw, as result is still null then. Otherwise it
    // releases the half-made result before a failed one takes its place.
    delete result;
    result = FailedResult(pulsor::Status::kOutOfMemory, "out of memory");
  }
  delete feed;
  return result;
}

// For a feed given up without pulsor_feed_finish; after finishing, the handle is already gone.
PULSOR_C_API void pulsor_feed_free(pulsor_feed* feed) { delete feed; }

PULSOR_C_API void pulsor_result_free(pulsor_result* result) { delete result; }

PULSOR_C_API pulsor_status pulsor_result_status(const pulsor_result* result) {
  // A null result, which the analysis calls return when memory runs out, reads as an invalid
  // argument here.
  return result == nullptr ? PULSOR_INVALID_ARGUMENT : CStatus(result->result.status);
}

PULSOR_C_API const char* pulsor_result_message(const pulsor_result* result) {
  // The text belongs to the result: it must not be freed by the caller and is gone after
  // pulsor_result_free.
  return result == nullptr ? nullptr : result->result.message.c_str();
}

// Writes the whole struct without consulting a size from the caller, unlike the options and cache
// usage calls, so both sides must be built with the same pulsor_summary layout.
PULSOR_C_API pulsor_status pulsor_result_summary(const pulsor_result* result, pulsor_summary* summary) {
  if (result == nullptr || summary == nullptr) return PULSOR_INVALID_ARGUMENT;
  const pulsor::Result& r = result->result;
  *summary = pulsor_summary{};
  summary->status = static_cast<int32_t>(r.status);
  summary->source = static_cast<int32_t>(r.source);
  summary->method = static_cast<int32_t>(r.method);
  summary->duration = r.duration;
  summary->duration_ms = r.durationMs;
  summary->tempo = r.tempo;
  summary->tempo_rounded = r.tempoRounded;
  summary->tempo_before_fold = r.tempoBeforeFold;
  summary->fold_factor = r.foldFactor;
  summary->meter = r.meter;
  // These counts are the array sizes to allocate before calling the matching copy functions, which
  // saves a first call with a null destination.
  summary->beat_count = static_cast<int32_t>(r.beats.size());
  summary->bar_count = static_cast<int32_t>(r.bars.size());
  summary->section_count = static_cast<int32_t>(r.sections.size());
  summary->loudness_count = static_cast<int32_t>(r.loudness.size());
  summary->loudness_block_seconds = r.loudnessBlockSeconds;
  summary->loudness_start = r.loudnessStart;
  return PULSOR_OK;
}

PULSOR_C_API int32_t pulsor_result_beats(const pulsor_result* result, pulsor_beat* destination, int32_t capacity) {
  if (result == nullptr) return 0;
  return CopyOut(result->result.beats, destination, capacity, [](const pulsor::Beat& b) {
    // Filled by position, so the order must follow the fields of pulsor_beat. Swapping two fields
    // of the same type would still compile and mix up their values.
    return pulsor_beat{b.time, b.end, b.startMs, b.endMs, b.index, b.bar, b.section, b.position,
                       b.kind == pulsor::BeatKind::kInserted ? 1 : 0, b.flags};
  });
}

PULSOR_C_API int32_t pulsor_result_bars(const pulsor_result* result, pulsor_bar* destination, int32_t capacity) {
  if (result == nullptr) return 0;
  return CopyOut(result->result.bars, destination, capacity, [](const pulsor::Bar& b) {
    return pulsor_bar{b.start, b.end, b.firstBeat, b.beatCount, b.section, b.meanVolume, b.onsetSum, b.onsetPerBeat};
  });
}

PULSOR_C_API int32_t pulsor_result_sections(const pulsor_result* result, pulsor_section* destination,
                                            int32_t capacity) {
  if (result == nullptr) return 0;
  return CopyOut(result->result.sections, destination, capacity, [](const pulsor::Section& s) {
    // Positional as well: a field added to pulsor_section in the middle shifts what follows it
    // unless this list changes too.
    return pulsor_section{s.start,     s.end,        s.firstBar, s.barCount,    s.firstBeat,
                          s.beatCount, s.meanVolume, s.onsetSum, s.onsetPerBeat};
  });
}

PULSOR_C_API int32_t pulsor_result_records(const pulsor_result* result, void* destination, int32_t capacity) {
  if (result == nullptr) return 0;
  // The destination need not be aligned for int32: bytes, record by record.
  const std::vector<BeatRecord>& records = result->result.records;
  const int32_t count = static_cast<int32_t>(std::min<size_t>(records.size(), INT32_MAX));
  if (destination != nullptr && capacity > 0) {
    const int32_t n = std::min(count, capacity);
    // The raw copy requires BeatRecord to stay trivially copyable. For three records with room for
    // two, 2 * sizeof(BeatRecord) bytes are written and 3 is returned. The n > 0 test matters
    // because an empty vector's data() may be null, which memcpy does not allow.
    if (n > 0) std::memcpy(destination, records.data(), static_cast<size_t>(n) * sizeof(BeatRecord));
  }
  return count;
}

PULSOR_C_API int32_t pulsor_result_loudness(const pulsor_result* result, float* destination, int32_t capacity) {
  if (result == nullptr) return 0;
  return CopyOut(result->result.loudness, destination, capacity, [](float v) { return v; });
}

PULSOR_C_API const char* pulsor_status_name(int32_t status) {
  // Takes a plain number, so a value outside the enumeration is answered with "unknown" rather
  // than refused.
  return pulsor::StatusName(static_cast<pulsor::Status>(status));
}

PULSOR_C_API const char* pulsor_engine_version(void) { return pulsor::EngineVersion(); }

PULSOR_C_API pulsor_status pulsor_cache_measure(const char* folder, pulsor_cache_usage* usage, char* problem,
                                                size_t problem_capacity) {
  // The usage is the whole point of measuring, so null is refused here, while pulsor_cache_clear
  // accepts it.
  if (usage == nullptr || usage->struct_size < sizeof(uint32_t)) {
    CopyProblem(usage == nullptr ? "nowhere to put the usage" : "usage.struct_size is not set", problem,
                problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  return CacheScan(folder, usage, problem, problem_capacity, pulsor::MeasureCacheFolder);
}

PULSOR_C_API pulsor_status pulsor_cache_clear(const char* folder, pulsor_cache_usage* removed, char* problem,
                                              size_t problem_capacity) {
  // A null removed is allowed and means the caller does not want the counts; the files are cleared
  // all the same. A struct that is given must state its size, or the copy in CacheScan would not
  // know how much it may write.
  if (removed != nullptr && removed->struct_size < sizeof(uint32_t)) {
    CopyProblem("removed.struct_size is not set", problem, problem_capacity);
    return PULSOR_INVALID_ARGUMENT;
  }
  return CacheScan(folder, removed, problem, problem_capacity, pulsor::ClearCacheFolder);
}

}  // extern "C"
