#include "analysis.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// Why nothing can be written into folder, or nothing when a file can be made there. The
// access check alone misses what the permissions do not show (a read-only mount is seen,
// but a file system that refuses new files, or root's rights on one that does, is not), so a
// probe file is made and removed at once; it bears the name of the engine's temporaries,
// which a clear of the folder (pulsor cache --clear) removes should this process die first.
std::optional<std::string> WhyNotWritable(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
  std::string name = (folder / ".pulsor-XXXXXX.tmp").native();
  const int probe = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (probe < 0) return std::string(std::strerror(errno));
  ::close(probe);
  ::unlink(name.c_str());
  return std::nullopt;
}

}  // namespace

Options EngineOptions(const AnalysisChoices& choices, bool featureCache, std::string& warning) {
  Options options;
  options.method = choices.method;
  options.fold = choices.fold;
  options.rangeStart = choices.rangeStart;
  options.rangeEnd = choices.rangeEnd;
  options.throttle = choices.throttle;
  SetDecoderLog(choices.verbose);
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
  options.readCache = true;
  options.writeCache = true;
  options.featureCache = featureCache;
  const std::optional<std::string> unwritable = WhyNotWritable(*root);
  if (unwritable) {
    // Results kept there by others still answer; nothing new is kept.
    options.writeCache = false;
    warning = "cannot write to the cache folder " + PrintableName(root->native()) + " (" + *unwritable +
              "); results are not kept";
  }
  return options;
}

std::unique_ptr<Engine> MakeEngine(const Options& options, std::string& problem) {
  std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  if (!engine && problem.empty()) problem = "the analysis cannot start (out of memory)";
  return engine;
}

std::string ProfileReport(const std::string& name, const Result& result) {
  const char* source = result.source == Source::kBeatCache      ? "from the cache"
                       : result.source == Source::kFeatureCache ? "from the feature cache"
                                                                : "decoded";
  std::string report = "profile of " + name + " (" + source + "), milliseconds:\n";
  double total = 0.0;
  const auto line = [&](const std::string& step, double milliseconds) {
    char text[96];
    std::snprintf(text, sizeof text, "  %-10s %10.1f\n", step.c_str(), milliseconds);
    report += text;
  };
  for (const StepTime& step : result.steps) {
    line(step.step, step.milliseconds);
    total += step.milliseconds;
  }
  line("total", total);
  return report;
}

}  // namespace pulsor::cli
