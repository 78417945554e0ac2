/* The smallest host of pulsor/engine_c.h, in C. Exits non-zero on surprise. */
#include <pulsor/engine_c.h>

#include <stdio.h>

/* Tries one refused and one accepted engine creation, then an analysis that cannot open its file,
   with a separate exit code for each surprise. */
int main(void) {
  pulsor_options options;
  pulsor_engine* engine = NULL;
  pulsor_result* result;
  char problem[256];
  int status;
  pulsor_options_init(&options);
  options.throttle_interval = 0;
  if (pulsor_engine_create(&options, &engine, problem, sizeof problem) != PULSOR_INVALID_ARGUMENT) return 1;
  /* Initialising again replaces the zero interval that made the first attempt fail. */
  pulsor_options_init(&options);
  if (pulsor_engine_create(&options, &engine, problem, sizeof problem) != PULSOR_OK) return 2;
  result = pulsor_analyze_file(engine, "no such file.wav", NULL, NULL);
  /* The status is copied out because the result is freed before the check. */
  status = pulsor_result_status(result);
  pulsor_result_free(result);
  pulsor_engine_destroy(engine);
  if (status != PULSOR_CANNOT_OPEN) return 3;
  printf("c host ok: %s %s\n", pulsor_engine_version(), pulsor_status_name(status));
  return 0;
}
