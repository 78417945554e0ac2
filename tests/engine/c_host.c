/* A host in C of <pulsor/engine_c.h>: proves the header is C and drives one analysis the
 * way the header's example does. */
#include "c_host.h"

#include <stdlib.h>
#include <string.h>

#include "pulsor/engine_c.h"

/* Runs one analysis through the C interface and condenses it into a c_host_outcome. The same
   outcome travels as the callback's user pointer, so progress is recorded in it while the file is
   analysed. The status, beats and summary are read afterwards, before the result and then the
   engine are released. */
static void CountProgress(double fraction, void* user) {
  c_host_outcome* outcome = (c_host_outcome*)user;
  outcome->progress_calls += 1;
  outcome->last_fraction = fraction;
}

int c_host_analyze(const char* path, int fold, c_host_outcome* outcome) {
  pulsor_options options;
  pulsor_engine* engine = NULL;
  pulsor_result* result;
  pulsor_beat* beats;
  char problem[128];
  memset(outcome, 0, sizeof *outcome);
  pulsor_options_init(&options);
  options.method = PULSOR_METHOD_CLASSIC;
  options.fold = fold;
  if (pulsor_engine_create(&options, &engine, problem, sizeof problem) != PULSOR_OK) return 1;
  result = pulsor_analyze_file(engine, path, CountProgress, outcome);
  if (result == NULL) {
    pulsor_engine_destroy(engine);
    return 2;
  }
  outcome->status = pulsor_result_status(result);
  if (outcome->status == PULSOR_OK) {
    int32_t n = pulsor_result_beats(result, NULL, 0);
    outcome->beat_count = n;
    /* malloc(0) may return NULL, so with no beats one element is requested and NULL can only mean
       a failed allocation. */
    beats = (pulsor_beat*)malloc((size_t)(n > 0 ? n : 1) * sizeof *beats);
    if (beats != NULL) {
      pulsor_result_beats(result, beats, n);
      if (n > 0) outcome->first_beat_ms = beats[0].start_ms;
      free(beats);
    }
    pulsor_result_summary(result, &outcome->summary);
  }
  pulsor_result_free(result);
  pulsor_engine_destroy(engine);
  return 0;
}
