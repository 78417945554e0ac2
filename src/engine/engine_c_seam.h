// The calls of the C interface (pulsor/engine_c.h) in C++ form, for the library's own layers
// that reach the engine through its C handles without naming the types of pulsor/engine.h
// (the first release's C++ interface, compat/first_engine.cpp). Paths and folders are whole
// strings: one holding a zero byte is refused as the C++ interface refuses it, where the C
// calls end it there. Reasons go to a std::string (may be null), never cut, and are written
// exactly as the C++ interface writes them. No call throws.
#ifndef PULSOR_ENGINE_ENGINE_C_SEAM_H
#define PULSOR_ENGINE_ENGINE_C_SEAM_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pulsor/engine_c.h"

namespace pulsor::engine::c_seam {

// pulsor_engine_create from a whole struct (as pulsor_options_init leaves it), with the cache
// folder given apart (options.cache_folder is not read).
pulsor_status CreateEngine(const pulsor_options& options, const std::string& cacheFolder, pulsor_engine** engine,
                           std::string* problem);

// pulsor_analyze_file; null only when memory runs out.
pulsor_result* AnalyzeFile(pulsor_engine& engine, const std::string& path,
                           const std::function<void(double fraction)>& progress);

// pulsor_feed_open.
pulsor_status OpenFeed(pulsor_engine& engine, int32_t sampleRate, int32_t channels, int32_t format, bool planar,
                       pulsor_feed** feed, std::string* problem);

// Analyses what was pushed, leaving the feed to pulsor_feed_free (where pulsor_feed_finish
// frees it): a second call answers as a finished feed does. Null only when memory runs out.
pulsor_result* FinishFeed(pulsor_feed& feed);

// What a result holds beyond the C accessors, or what they would cut at a zero byte.
struct ResultParts {
  std::string message;
  std::string path;
  std::vector<std::pair<std::string, double>> steps;  // each step's name and milliseconds
};
// False when memory runs out.
bool PartsOf(const pulsor_result& result, ResultParts* parts);

// pulsor_cache_measure and pulsor_cache_clear; usage (may be null for the clear) is filled
// up to its struct_size.
pulsor_status MeasureCacheFolder(const std::string& folder, pulsor_cache_usage* usage, std::string* problem);
pulsor_status ClearCacheFolder(const std::string& folder, pulsor_cache_usage* removed, std::string* problem);

// The name of a pulsor_source value, as pulsor::SourceName.
const char* SourceName(int32_t source);

}  // namespace pulsor::engine::c_seam

#endif
