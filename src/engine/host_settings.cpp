/*
 * Both functions begin with default settings and overwrite only where their host differs, so a
 * default changed in AnalysisSettings reaches both hosts unless set here.
 */
#include "engine/host_settings.h"

namespace pulsor::engine {

analyzer::AnalysisSettings EngineSettings(const Options& options) {
  analyzer::AnalysisSettings settings;
  settings.fold = options.fold;
  settings.range = {options.rangeStart, options.rangeEnd, true};
  settings.throttle = {options.throttle, options.throttleInterval, options.throttleSleepMs};
  return settings;
}

analyzer::AnalysisSettings LibrarySettings() {
  analyzer::AnalysisSettings settings;
  settings.range.skipBeforeStart = false;
  return settings;
}

}  // namespace pulsor::engine
