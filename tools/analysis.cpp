#include "analysis.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "inputs.h"
#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

std::optional<fs::path> CacheRoot(const std::optional<std::string>& base, std::string& problem) {
  if (base) return AbsolutePath(*base);
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "pulsor";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0') {
    problem = "no home folder for the cache (set XDG_CACHE_HOME or use --cache-dir)";
    return std::nullopt;
  }
  return fs::path(home) / ".cache" / "pulsor";
}

Options EngineOptions(const AnalysisChoices& choices, bool featureCache, std::string& warning) {
  Options options;
  options.method = choices.method;
  options.fold = choices.fold;
  options.rangeStart = choices.rangeStart;
  options.rangeEnd = choices.rangeEnd;
  options.throttle = choices.throttle;
  if (!choices.useCache) return options;
  std::string problem;
  const std::optional<fs::path> root = CacheRoot(choices.cacheDir, problem);
  if (!root) {
    warning = problem + "; analysing without it";
    return options;
  }
  std::error_code error;
  fs::create_directories(*root, error);
  if (error || !fs::is_directory(*root, error)) {
    warning = "cannot use the cache folder " + PrintableName(root->native()) + " (" +
              (error ? error.message() : std::string("not a folder")) + "); analysing without it";
    return options;
  }
  options.cacheFolder = root->native();
  options.featureCache = featureCache;
  return options;
}

std::unique_ptr<Engine> MakeEngine(const Options& options, std::string& problem) {
  std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  if (!engine && problem.empty()) problem = "the analysis cannot start (out of memory)";
  return engine;
}

std::string FailureReason(const Result& result) {
  if (!result.message.empty()) return result.message;
  return StatusName(result.status);
}

}  // namespace pulsor::cli
