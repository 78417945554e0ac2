// The engine as the tool drives it: its options from the command line, and the folder where
// results are kept between runs.
#ifndef PULSOR_TOOLS_ANALYSIS_H
#define PULSOR_TOOLS_ANALYSIS_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "options.h"
#include "pulsor/engine.h"

namespace pulsor::cli {

// The folder for kept results: --cache-dir, else $XDG_CACHE_HOME/pulsor (when absolute),
// else ~/.cache/pulsor. None, with the reason in problem, when there is no home folder.
std::optional<std::filesystem::path> CacheRoot(const std::optional<std::string>& base, std::string& problem);

// The engine's options for these choices; the cache folder is CacheRoot, created when
// missing, unless --no-cache. A cache that cannot be used is left out, with a warning.
Options EngineOptions(const AnalysisChoices& choices, bool featureCache, std::string& warning);

// One engine; null with the engine's own reason in problem.
std::unique_ptr<Engine> MakeEngine(const Options& options, std::string& problem);

// What --profile prints for one analysed file: where its result came from, then each step
// in the order it ran with its milliseconds, and their total.
std::string ProfileReport(const std::string& name, const Result& result);

}  // namespace pulsor::cli

#endif
