/* A host built against the first release's C header (v1/pulsor/engine_c.h), run on today's
 * library: what it reads through the first forms of the copying calls, and through every
 * other call of that header. Plain types only, so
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

/* The method pulsor_options_init sets, as a host built against the first header sees it. */
int32_t c_host_v1_default_method(void);

/* What the host gets from the other calls of that header, with the classic method. */
typedef struct c_host_v1_calls {
  int32_t refused_status; /* pulsor_engine_create with a range that ends before it starts */
  char refused_problem[160];
  /* pulsor_analyze_file with a progress callback and a cache folder. */
  int32_t status;
  int32_t progress_calls, progress_in_order;
  int32_t record_count, loudness_count;
  uint64_t records_fnv, loudness_fnv; /* of the bytes copied out */
  int32_t missing_status;             /* a file that does not exist */
  char missing_message[160];
  int32_t cancelled_status; /* after pulsor_engine_cancel */
  /* The cache folder: measured, cleared, measured again. */
  int32_t measure_status, clear_status, remeasure_status;
  int64_t measured_files, removed_files, remeasured_files;
  /* Pushed samples (44 100 Hz mono float). */
  int32_t refused_feed_is_null; /* pulsor_feed_begin with no channels */
  int32_t reopened_after_free;  /* a feed dropped with pulsor_feed_free lets another open */
  int32_t pushes_taken, feed_status, feed_record_count;
  uint64_t feed_records_fnv;
  char aborted_name[32], version[32];
  int32_t guards_intact;
} c_host_v1_calls;

/* 0 when every engine could be made. cache_folder: an empty folder. */
int c_host_v1_other_calls(const char* path, const char* missing_path, const char* cache_folder, const float* samples,
                          int64_t frames, c_host_v1_calls* calls);

#ifdef __cplusplus
}
#endif

#endif
