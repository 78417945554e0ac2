/* A host built against the first release's C header (v1/pulsor/engine_c.h), run on today's
 * library: what it reads through the first forms of the copying calls. Plain types only, so
 * that the C++ tests, built against today's header, can call it. */
#ifndef PULSOR_TESTS_ENGINE_C_HOST_V1_H
#define PULSOR_TESTS_ENGINE_C_HOST_V1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_host_v1_outcome {
  int32_t status;
  int32_t summary_method, summary_meter, summary_beat_count, summary_bar_count, summary_section_count;
  float summary_tempo;
  double summary_loudness_start;
  int32_t beat_count, bar_count, section_count;
  /* The last item of each list, as the host's struct holds it. */
  double last_beat_time;
  int32_t last_beat_end_ms, last_beat_position, last_beat_inserted, last_beat_flags;
  double last_bar_end;
  int32_t last_bar_first_beat, last_bar_onset_per_beat;
  double last_section_start;
  int32_t last_section_first_bar, last_section_onset_per_beat;
  /* 1 when no call wrote past the host's arrays and structs. */
  int32_t guards_intact;
} c_host_v1_outcome;

/* 0 when the engine and a result could be made. method: a pulsor_method value. */
int c_host_v1_analyze(const char* path, int32_t method, c_host_v1_outcome* outcome);

#ifdef __cplusplus
}
#endif

#endif
