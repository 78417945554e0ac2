/* See c_host_v1.h. Every array and struct is followed by guard bytes the calls must leave. */
#include "c_host_v1.h"

#include <stdlib.h>
#include <string.h>

#include "pulsor/engine_c.h"

/* Drives the C interface from plain C and reports what came back, leaving the judgement to the
   caller. One entry point analyses a file and copies out the summary and the last beat, bar and
   section; the other goes through refusals, progress, cancelling, the cache and feeding samples by
   hand. Arrays are fetched in two calls, one for the count and one to fill a block from WithGuard,
   and GuardIntact then looks for writes past the end. Long arrays are reduced to a count and a
   hash. */
enum { kGuard = 64, kGuardByte = 0xA5 };
enum { kRecordBytes = 24 }; /* a record of <pulsor/pulsor.h> */

static void* WithGuard(size_t bytes) {
  /* The payload is filled as well as the guard, so a field the library leaves unwritten reads as
     0xA5 bytes, not as a plausible zero. A request for 0 bytes still yields the 64 guard bytes. */
  unsigned char* p = (unsigned char*)malloc(bytes + kGuard);
  if (p != NULL) memset(p, kGuardByte, bytes + kGuard);
  return p;
}

/* Takes the same byte count as WithGuard, since that is where the guard begins. It sees changes in
   the 64 bytes after the payload, not writes before the block or further out. */
static int GuardIntact(const void* block, size_t bytes) {
  const unsigned char* p = (const unsigned char*)block + bytes;
  size_t i;
  for (i = 0; i < kGuard; ++i) {
    if (p[i] != kGuardByte) return 0;
  }
  return 1;
}

int32_t c_host_v1_default_method(void) {
  pulsor_options options;
  pulsor_options_init(&options);
  return options.method;
}

int c_host_v1_analyze(const char* path, int32_t method, c_host_v1_outcome* outcome) {
  pulsor_options options;
  pulsor_engine* engine = NULL;
  pulsor_result* result;
  pulsor_summary* summary;
  pulsor_beat* beats;
  pulsor_bar* bars;
  pulsor_section* sections;
  int32_t n;
  memset(outcome, 0, sizeof *outcome);
  pulsor_options_init(&options);
  options.method = method;
  if (pulsor_engine_create(&options, &engine, NULL, 0) != PULSOR_OK) return 1;
  result = pulsor_analyze_file(engine, path, NULL, NULL);
  /* The engine goes first on purpose: everything below reads the result without it, so a result
     must outlive its engine. */
  pulsor_engine_destroy(engine);
  if (result == NULL) return 2;
  outcome->status = pulsor_result_status(result);
  /* Starts at 1 and is only ever ANDed, so one damaged guard keeps it at 0 whatever the later
     checks say. */
  outcome->guards_intact = 1;

  summary = (pulsor_summary*)WithGuard(sizeof *summary);
  if (summary != NULL && pulsor_result_summary(result, summary) == PULSOR_OK) {
    outcome->summary_method = summary->method;
    outcome->summary_meter = summary->meter;
    outcome->summary_beat_count = summary->beat_count;
    outcome->summary_bar_count = summary->bar_count;
    outcome->summary_section_count = summary->section_count;
    outcome->summary_tempo = summary->tempo;
    outcome->summary_loudness_start = summary->loudness_start;
    outcome->guards_intact &= GuardIntact(summary, sizeof *summary);
  }
  free(summary);

  n = pulsor_result_beats(result, NULL, 0);
  outcome->beat_count = n;
  beats = (pulsor_beat*)WithGuard((size_t)n * sizeof *beats);
  /* With no beats the block is all guard, and n > 0 keeps beats[n - 1] from indexing before it.
     The last element shows a struct size mismatch best: with 10 beats, a stride 8 bytes off shifts
     it by 72. */
  if (beats != NULL && n > 0) {
    pulsor_result_beats(result, beats, n);
    outcome->last_beat_time = beats[n - 1].time;
    outcome->last_beat_end_ms = beats[n - 1].end_ms;
    outcome->last_beat_position = beats[n - 1].position;
    outcome->last_beat_inserted = beats[n - 1].inserted;
    outcome->last_beat_flags = beats[n - 1].flags;
    outcome->guards_intact &= GuardIntact(beats, (size_t)n * sizeof *beats);
  }
  free(beats);

  n = pulsor_result_bars(result, NULL, 0);
  outcome->bar_count = n;
  bars = (pulsor_bar*)WithGuard((size_t)n * sizeof *bars);
  if (bars != NULL && n > 0) {
    pulsor_result_bars(result, bars, n);
    outcome->last_bar_end = bars[n - 1].end;
    outcome->last_bar_first_beat = bars[n - 1].first_beat;
    outcome->last_bar_onset_per_beat = bars[n - 1].onset_per_beat;
    outcome->guards_intact &= GuardIntact(bars, (size_t)n * sizeof *bars);
  }
  free(bars);

  n = pulsor_result_sections(result, NULL, 0);
  outcome->section_count = n;
  sections = (pulsor_section*)WithGuard((size_t)n * sizeof *sections);
  if (sections != NULL && n > 0) {
    pulsor_result_sections(result, sections, n);
    outcome->last_section_start = sections[n - 1].start;
    outcome->last_section_first_bar = sections[n - 1].first_bar;
    outcome->last_section_onset_per_beat = sections[n - 1].onset_per_beat;
    outcome->guards_intact &= GuardIntact(sections, (size_t)n * sizeof *sections);
  }
  free(sections);

  pulsor_result_free(result);
  return 0;
}

/* 64-bit FNV-1a: XOR the byte in, then multiply, wrapping modulo 2^64. Byte order in the data
   matters, and an empty input gives the starting constant, not 0. */
static uint64_t Fnv1a(const void* data, size_t bytes) {
  const unsigned char* p = (const unsigned char*)data;
  uint64_t hash = 14695981039346656037u;
  size_t i;
  for (i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211u;
  return hash;
}

/* Cuts text to fit and always terminates it; NULL becomes an empty string. With a capacity of 8,
   ten characters are cut to seven. The capacity must be at least 1, or capacity - 1 wraps around. */
static void CopyText(char* destination, size_t capacity, const char* text) {
  size_t n = text == NULL ? 0 : strlen(text);
  if (n >= capacity) n = capacity - 1;
  if (n > 0) memcpy(destination, text, n);
  destination[n] = '\0';
}

typedef struct Progress {
  int32_t calls, in_order;
  double last;
} Progress;

/* Repeated fractions are allowed, steps back are not: 0.2, 0.5, 0.5 is in order, and a 0.4 after
   it clears in_order for good. The first call has no predecessor, so just its range is checked. */
static void OnProgress(double fraction, void* user) {
  Progress* progress = (Progress*)user;
  if (fraction < 0.0 || fraction > 1.0 || (progress->calls > 0 && fraction < progress->last)) progress->in_order = 0;
  progress->last = fraction;
  ++progress->calls;
}

/* The records of a result copied out behind a guard: their count and the hash of their bytes.
 * *intact is cleared when the copy wrote past them. */
static int32_t CopyRecords(const pulsor_result* result, uint64_t* fnv, int32_t* intact) {
  const int32_t n = pulsor_result_records(result, NULL, 0);
  void* records = WithGuard((size_t)n * kRecordBytes);
  *fnv = 0;
  /* -1 tells a failed allocation from a result with no records, whose count is 0. */
  if (records == NULL) return -1;
  pulsor_result_records(result, records, n);
  *fnv = Fnv1a(records, (size_t)n * kRecordBytes);
  *intact &= GuardIntact(records, (size_t)n * kRecordBytes);
  free(records);
  return n;
}

int c_host_v1_other_calls(const char* path, const char* missing_path, const char* cache_folder, const float* samples,
                          int64_t frames, c_host_v1_calls* calls) {
  pulsor_options options;
  pulsor_engine* engine = NULL;
  pulsor_result* result;
  pulsor_feed* feed;
  pulsor_cache_usage usage;
  Progress progress = {0, 1, 0.0};
  float* loudness;
  int32_t n;
  int64_t at;
  memset(calls, 0, sizeof *calls);
  calls->guards_intact = 1;
  pulsor_options_init(&options);
  options.method = PULSOR_METHOD_DEFAULT; /* the classic method: the first release's name */

  /* The range ends before it starts, so creation should be refused with a status and a message.
     Both ends go back to 0 afterwards, as the engines below share these options. */
  options.range_start = 5.0;
  options.range_end = 2.0;
  calls->refused_status = pulsor_engine_create(&options, &engine, calls->refused_problem, sizeof calls->refused_problem);
  options.range_start = 0.0;
  options.range_end = 0.0;

  options.cache_folder = cache_folder;
  if (pulsor_engine_create(&options, &engine, NULL, 0) != PULSOR_OK) return 1;
  result = pulsor_analyze_file(engine, path, OnProgress, &progress);
  calls->status = pulsor_result_status(result);
  calls->progress_calls = progress.calls;
  calls->progress_in_order = progress.in_order;
  calls->record_count = CopyRecords(result, &calls->records_fnv, &calls->guards_intact);
  n = pulsor_result_loudness(result, NULL, 0);
  calls->loudness_count = n;
  loudness = (float*)WithGuard((size_t)n * sizeof *loudness);
  if (loudness != NULL) {
    pulsor_result_loudness(result, loudness, n);
    calls->loudness_fnv = Fnv1a(loudness, (size_t)n * sizeof *loudness);
    calls->guards_intact &= GuardIntact(loudness, (size_t)n * sizeof *loudness);
  }
  free(loudness);
  pulsor_result_free(result);

  result = pulsor_analyze_file(engine, missing_path, NULL, NULL);
  calls->missing_status = pulsor_result_status(result);
  /* The text is copied while the result is alive, since the next line frees it. */
  CopyText(calls->missing_message, sizeof calls->missing_message, pulsor_result_message(result));
  pulsor_result_free(result);

  /* Cancelling before the analysis starts, not during it, keeps the outcome independent of timing. */
  pulsor_engine_cancel(engine);
  result = pulsor_analyze_file(engine, path, NULL, NULL);
  calls->cancelled_status = pulsor_result_status(result);
  pulsor_result_free(result);
  pulsor_engine_destroy(engine);

  /* struct_size has to be set before the first call. The three calls reuse one struct, so each
     total is taken before the next call overwrites it. */
  usage.struct_size = sizeof usage;
  calls->measure_status = pulsor_cache_measure(cache_folder, &usage, NULL, 0);
  calls->measured_files = usage.result_files + usage.block_files;
  calls->clear_status = pulsor_cache_clear(cache_folder, &usage, NULL, 0);
  calls->removed_files = usage.result_files + usage.block_files;
  calls->remeasure_status = pulsor_cache_measure(cache_folder, &usage, NULL, 0);
  calls->remeasured_files = usage.result_files + usage.block_files;

  options.cache_folder = NULL;
  if (pulsor_engine_create(&options, &engine, NULL, 0) != PULSOR_OK) return 1;
  calls->refused_feed_is_null = pulsor_feed_begin(engine, 44100, 0, PULSOR_SAMPLES_FLOAT32, 0) == NULL;
  /* Abandons a feed without finishing it; the begin that follows shows whether the engine is free
     for another. */
  pulsor_feed_free(pulsor_feed_begin(engine, 44100, 1, PULSOR_SAMPLES_FLOAT32, 0));
  feed = pulsor_feed_begin(engine, 44100, 1, PULSOR_SAMPLES_FLOAT32, 0);
  calls->reopened_after_free = feed != NULL;
  calls->pushes_taken = 1;
  /* Pushes at most 30000 frames at a time: 70000 go as 30000, 30000 and 10000. The push takes an
     array of channel pointers, and with one channel the address of piece serves as that array. */
  for (at = 0; feed != NULL && at < frames; at += 30000) {
    const void* piece = samples + at;
    calls->pushes_taken &= pulsor_feed_push(feed, &piece, frames - at < 30000 ? frames - at : 30000);
  }
  result = pulsor_feed_finish(feed);
  calls->feed_status = pulsor_result_status(result);
  calls->feed_record_count = CopyRecords(result, &calls->feed_records_fnv, &calls->guards_intact);
  pulsor_result_free(result);
  pulsor_engine_destroy(engine);

  CopyText(calls->aborted_name, sizeof calls->aborted_name, pulsor_status_name(PULSOR_ABORTED));
  CopyText(calls->version, sizeof calls->version, pulsor_engine_version());
  return 0;
}
