/* The C host of c_host.c, callable from the C++ tests. */
#ifndef PULSOR_TESTS_ENGINE_C_HOST_H
#define PULSOR_TESTS_ENGINE_C_HOST_H

#include "pulsor/engine_c.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_host_outcome {
  int32_t status;
  int32_t beat_count;
  int32_t first_beat_ms;
  int32_t progress_calls;
  double last_fraction;
  pulsor_summary summary;
} c_host_outcome;

/* 0 when the engine and a result could be made (outcome says what the analysis gave). */
int c_host_analyze(const char* path, int fold, c_host_outcome* outcome);

#ifdef __cplusplus
}
#endif

#endif
