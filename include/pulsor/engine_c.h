/*
 * Pulsor engine, C interface: the same engine as <pulsor/engine.h> for other languages.
 *
 * An opaque engine made by pulsor_engine_create and freed by pulsor_engine_destroy; each
 * analysis answers an opaque result, read through the accessors below and freed by
 * pulsor_result_free. Arrays are copied into caller memory with a capacity: each copying
 * call answers the number of items the result holds and writes at most capacity of them,
 * so a first call with capacity 0 (destination may then be null) tells how much to allocate.
 *
 *   pulsor_options options;
 *   pulsor_options_init(&options);
 *   options.fold = 0;
 *   pulsor_engine* engine = NULL;
 *   if (pulsor_engine_create(&options, &engine, NULL, 0) != PULSOR_OK) { ... }
 *   pulsor_result* result = pulsor_analyze_file(engine, "/music/song.flac", NULL, NULL);
 *   if (pulsor_result_status(result) == PULSOR_OK) {
 *     int32_t n = pulsor_result_copy_beats(result, NULL, 0, sizeof(pulsor_beat));
 *     pulsor_beat* beats = malloc(n * sizeof *beats);
 *     pulsor_result_copy_beats(result, beats, n, sizeof *beats);
 *   }
 *   pulsor_result_free(result);
 *   pulsor_engine_destroy(engine);
 *
 * Threads, paths and cancellation as in <pulsor/engine.h>: a call that finds its engine busy
 * with another call (another thread, or its own progress callback) is refused with
 * PULSOR_INVALID_ARGUMENT and says so. Destroying an engine whose feed is still open is
 * harmless: the feed then refuses every call and is still freed by pulsor_feed_finish or
 * pulsor_feed_free. Strings are UTF-8 (paths: the file
 * system's bytes on Linux). No function keeps a pointer it was given beyond the call, except
 * the progress callback's user pointer during pulsor_analyze_file. Every function accepts
 * null handles and answers PULSOR_INVALID_ARGUMENT, 0 or null.
 *
 * Compatibility: this C interface is the stable binary surface of libpulsor-engine.so (and
 * pulsor-engine.dll): a host built against an earlier version of this header keeps working
 * with a later library of the same SOVERSION, unchanged. Functions are only added; values of
 * the enums are never renumbered; a struct the caller hands in starts with its size
 * (pulsor_options, pulsor_cache_usage), so a caller built against an older, shorter struct
 * gets the defaults of the fields it does not know; a struct the library writes out is
 * copied with the caller's size (pulsor_result_get_summary, pulsor_result_copy_beats, ...),
 * so it gets the fields it knows and nothing beyond. The first forms without a size
 * (pulsor_result_summary, pulsor_result_beats, ...) write the structs as the first release
 * declared them and are kept for the hosts built against it; likewise the function
 * pulsor_options_init keeps the first release's default method (classic) for the hosts that
 * call it, while this header's pulsor_options_init is a macro for pulsor_options_init_2,
 * today's defaults. (The C++ interface of
 * <pulsor/engine.h> is compatible in source only, apart from the first release's C++
 * names, which the library keeps for the hosts built against them: see its note.)
 */
#ifndef PULSOR_ENGINE_C_H
#define PULSOR_ENGINE_C_H

#include <stddef.h>
#include <stdint.h>

#include "pulsor/engine_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The values of pulsor::Status. */
typedef enum pulsor_status {
  PULSOR_OK = 0,
  PULSOR_CANNOT_OPEN = 1,
  PULSOR_NOT_AUDIO = 2,
  PULSOR_NO_AUDIO = 3,
  PULSOR_ABORTED = 4,
  PULSOR_OUT_OF_MEMORY = 5,
  PULSOR_INVALID_ARGUMENT = 6,
  PULSOR_DECODE_ERROR = 7,
  PULSOR_INTERNAL_ERROR = 8
} pulsor_status;

/* PULSOR_METHOD_DEFAULT is the former name of PULSOR_METHOD_CLASSIC, kept for code written
   against it; it is no longer the default (pulsor_options_init chooses PULSOR_METHOD_PRECISE). */
typedef enum pulsor_method {
  PULSOR_METHOD_CLASSIC = 0,
  PULSOR_METHOD_PRECISE = 1,
  PULSOR_METHOD_DEFAULT = PULSOR_METHOD_CLASSIC
} pulsor_method;

typedef enum pulsor_source {
  PULSOR_SOURCE_DECODED = 0,
  PULSOR_SOURCE_BEAT_CACHE = 1,
  PULSOR_SOURCE_FEATURE_CACHE = 2
} pulsor_source;

typedef enum pulsor_sample_format {
  PULSOR_SAMPLES_FLOAT32 = 0,
  PULSOR_SAMPLES_FLOAT64 = 1,
  PULSOR_SAMPLES_INT16 = 2,
  PULSOR_SAMPLES_INT32 = 3
} pulsor_sample_format;

/* pulsor::Options; set it up with pulsor_options_init, then change what you need. */
typedef struct pulsor_options {
  uint32_t struct_size; /* sizeof(pulsor_options), set by pulsor_options_init */
  int32_t method;       /* pulsor_method; PULSOR_METHOD_PRECISE by default (see engine.h) */
  int32_t fold;         /* nonzero: fold fast tempi (default 1); the classic method only */
  double range_start;   /* seconds */
  double range_end;     /* seconds; 0: to the end */
  int32_t throttle;
  uint32_t throttle_interval;
  uint32_t throttle_sleep_ms;
  const char* cache_folder; /* null or empty: no cache; copied by pulsor_engine_create */
  int32_t read_cache;
  int32_t write_cache;
  int32_t feature_cache;
} pulsor_options;

typedef struct pulsor_beat {
  double time; /* seconds */
  double end;
  int32_t start_ms;
  int32_t end_ms;
  int32_t index;
  int32_t bar;
  int32_t section;
  int32_t position; /* in the bar, from 1 */
  int32_t inserted; /* 0: detected, 1: inserted */
  int32_t flags;    /* PULSOR_BEAT_* bits of <pulsor/pulsor.h> */
} pulsor_beat;

typedef struct pulsor_bar {
  double start;
  double end;
  int32_t first_beat;
  int32_t beat_count;
  int32_t section;
  float mean_volume;
  int32_t onset_sum;
  int32_t onset_per_beat;
} pulsor_bar;

typedef struct pulsor_section {
  double start;
  double end;
  int32_t first_bar;
  int32_t bar_count;
  int32_t first_beat;
  int32_t beat_count;
  float mean_volume;
  int32_t onset_sum;
  int32_t onset_per_beat;
} pulsor_section;

/* The scalar part of a result. */
typedef struct pulsor_summary {
  int32_t status; /* pulsor_status */
  int32_t source; /* pulsor_source */
  int32_t method; /* pulsor_method */
  float duration; /* seconds */
  int32_t duration_ms;
  float tempo; /* BPM, unrounded; 0: none */
  int32_t tempo_rounded;
  float tempo_before_fold;
  int32_t fold_factor;
  int32_t meter;
  int32_t beat_count;
  int32_t bar_count;
  int32_t section_count;
  int32_t loudness_count;
  double loudness_block_seconds;
  double loudness_start;
} pulsor_summary;

typedef struct pulsor_engine pulsor_engine;
typedef struct pulsor_result pulsor_result;
typedef struct pulsor_feed pulsor_feed;

/* fraction 0..1, on the decoding thread. */
typedef void (*pulsor_progress_fn)(double fraction, void* user);

/* Sets every field to its default (PULSOR_METHOD_PRECISE, fold on, the whole file, no cache)
 * and struct_size to this header's sizeof(pulsor_options). pulsor_options_init is a macro for
 * pulsor_options_init_2, so that a host built against this header gets today's defaults,
 * while hosts built against the first release's header, which call the function
 * pulsor_options_init itself, keep the defaults they were built with: the classic method,
 * whose results they already rely on. */
PULSOR_C_API void pulsor_options_init_2(pulsor_options* options);
PULSOR_C_API void pulsor_options_init(pulsor_options* options); /* the first release's defaults */
#define pulsor_options_init(options) pulsor_options_init_2(options)

/* On success *engine is set and PULSOR_OK answered; else PULSOR_INVALID_ARGUMENT or
 * PULSOR_OUT_OF_MEMORY, and problem, when not null, receives a zero-terminated reason (empty
 * on success), cut to capacity bytes. */
PULSOR_C_API pulsor_status pulsor_engine_create(const pulsor_options* options, pulsor_engine** engine, char* problem,
                                                size_t problem_capacity);
PULSOR_C_API void pulsor_engine_destroy(pulsor_engine* engine);
/* Any thread; as pulsor::Engine::Cancel. */
PULSOR_C_API void pulsor_engine_cancel(pulsor_engine* engine);

/* Never null except when memory runs out; a failure is a result with its status. */
PULSOR_C_API pulsor_result* pulsor_analyze_file(pulsor_engine* engine, const char* path, pulsor_progress_fn progress,
                                                void* user);

/* Audio the caller holds: open, push any number of times, finish (which frees the feed and
 * answers the result). pulsor_feed_free drops a feed without analysing.
 *
 * On success *feed is set and PULSOR_OK answered; else *feed is null and the status says
 * why: PULSOR_INVALID_ARGUMENT for a rate (1 000 to 768 000 Hz), channel count (1 to 64) or
 * format out of range, a feed of this engine still open, or a call of this engine running on
 * another thread; PULSOR_OUT_OF_MEMORY. problem, when not null, receives a zero-terminated
 * reason (empty on success), cut to capacity bytes.
 *
 * A feed takes at most 24 hours of samples (at its own rate); a push past them fails, and
 * finish answers PULSOR_INVALID_ARGUMENT. A feed whose engine was destroyed first refuses
 * every push, finishes with PULSOR_INVALID_ARGUMENT, and is freed harmlessly. */
PULSOR_C_API pulsor_status pulsor_feed_open(pulsor_engine* engine, int32_t sample_rate, int32_t channels,
                                            int32_t format, int32_t planar, pulsor_feed** feed, char* problem,
                                            size_t problem_capacity);
/* The first form of pulsor_feed_open: the feed, or null without a reason. */
PULSOR_C_API pulsor_feed* pulsor_feed_begin(pulsor_engine* engine, int32_t sample_rate, int32_t channels,
                                            int32_t format, int32_t planar);
/* data: planar, an array of channel pointers; interleaved, a pointer to one pointer.
 * Answers 0 once the feed has failed. */
PULSOR_C_API int32_t pulsor_feed_push(pulsor_feed* feed, const void* const* data, int64_t frames);
PULSOR_C_API pulsor_result* pulsor_feed_finish(pulsor_feed* feed);
PULSOR_C_API void pulsor_feed_free(pulsor_feed* feed);

PULSOR_C_API void pulsor_result_free(pulsor_result* result);
PULSOR_C_API pulsor_status pulsor_result_status(const pulsor_result* result);
/* The one-line message, empty on success; valid until the result is freed. */
PULSOR_C_API const char* pulsor_result_message(const pulsor_result* result);
/* Empty, or why the result could not be kept in the cache folder (Result::cacheProblem in
 * pulsor/engine.h); valid until the result is freed. */
PULSOR_C_API const char* pulsor_result_cache_problem(const pulsor_result* result);
/* The scalar part into *summary, as much of it as summary_size bytes hold (pass
 * sizeof(pulsor_summary)); PULSOR_INVALID_ARGUMENT for a null result or summary. */
PULSOR_C_API pulsor_status pulsor_result_get_summary(const pulsor_result* result, pulsor_summary* summary,
                                                     size_t summary_size);
/* The beats, bars and sections into caller memory: at most capacity items, each item_size
 * bytes apart and given as much of its struct as item_size holds (pass sizeof of the
 * struct). Each answers the number of items the result holds. */
PULSOR_C_API int32_t pulsor_result_copy_beats(const pulsor_result* result, pulsor_beat* destination,
                                              int32_t capacity, size_t item_size);
PULSOR_C_API int32_t pulsor_result_copy_bars(const pulsor_result* result, pulsor_bar* destination,
                                             int32_t capacity, size_t item_size);
PULSOR_C_API int32_t pulsor_result_copy_sections(const pulsor_result* result, pulsor_section* destination,
                                                 int32_t capacity, size_t item_size);
/* The first forms of the four above, for hosts built against the first release: they write
 * the structs exactly as it declared them, whatever this header's structs hold. */
PULSOR_C_API pulsor_status pulsor_result_summary(const pulsor_result* result, pulsor_summary* summary);
PULSOR_C_API int32_t pulsor_result_beats(const pulsor_result* result, pulsor_beat* destination, int32_t capacity);
PULSOR_C_API int32_t pulsor_result_bars(const pulsor_result* result, pulsor_bar* destination, int32_t capacity);
PULSOR_C_API int32_t pulsor_result_sections(const pulsor_result* result, pulsor_section* destination,
                                            int32_t capacity);
/* The records of <pulsor/pulsor.h>, 24 bytes each. */
PULSOR_C_API int32_t pulsor_result_records(const pulsor_result* result, void* destination, int32_t capacity);
PULSOR_C_API int32_t pulsor_result_loudness(const pulsor_result* result, float* destination, int32_t capacity);

PULSOR_C_API const char* pulsor_status_name(int32_t status);
PULSOR_C_API const char* pulsor_engine_version(void);

/* pulsor::CacheUsage: what the engine keeps in a cache folder. Set struct_size to
 * sizeof(pulsor_cache_usage) before a call; a caller built against an older, shorter struct
 * gets the fields it knows. */
typedef struct pulsor_cache_usage {
  uint32_t struct_size;
  int64_t result_files;
  int64_t result_bytes;
  int64_t block_files;
  int64_t block_bytes;
} pulsor_cache_usage;

/* As pulsor::MeasureCacheFolder: counts the engine's own files in folder into *usage.
 * PULSOR_OK, PULSOR_INVALID_ARGUMENT (a null or empty folder, a null usage or one without
 * struct_size) or PULSOR_CANNOT_OPEN; problem, when not null, receives a zero-terminated
 * reason (empty on success), cut to capacity bytes. */
PULSOR_C_API pulsor_status pulsor_cache_measure(const char* folder, pulsor_cache_usage* usage, char* problem,
                                                size_t problem_capacity);
/* As pulsor::ClearCacheFolder: removes the engine's own files from folder; *removed (may be
 * null) counts what was removed. Statuses and problem as pulsor_cache_measure. */
PULSOR_C_API pulsor_status pulsor_cache_clear(const char* folder, pulsor_cache_usage* removed, char* problem,
                                              size_t problem_capacity);

#ifdef __cplusplus
}
#endif

#endif /* PULSOR_ENGINE_C_H */
