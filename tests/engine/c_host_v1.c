/* See c_host_v1.h. Every array and struct is followed by guard bytes the calls must leave. */
#include "c_host_v1.h"

#include <stdlib.h>
#include <string.h>

#include "pulsor/engine_c.h"

enum { kGuard = 64, kGuardByte = 0xA5 };

static void* WithGuard(size_t bytes) {
  unsigned char* p = (unsigned char*)malloc(bytes + kGuard);
  if (p != NULL) memset(p, kGuardByte, bytes + kGuard);
  return p;
}

static int GuardIntact(const void* block, size_t bytes) {
  const unsigned char* p = (const unsigned char*)block + bytes;
  size_t i;
  for (i = 0; i < kGuard; ++i) {
    if (p[i] != kGuardByte) return 0;
  }
  return 1;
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
  pulsor_engine_destroy(engine);
  if (result == NULL) return 2;
  outcome->status = pulsor_result_status(result);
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
