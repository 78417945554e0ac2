// pulsor cache: where results are kept, how many and how large; --clear removes them. Only
// what the engine keeps there (as the engine counts and clears it) and what the tool kept
// there before it is counted and removed, so that a --cache-dir naming some other folder
// loses nothing else.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "analysis.h"
#include "commands.h"
#include "pulsor/engine.h"
#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

// The folders in which the tool kept results before the engine did: one per version and
// options, "1.0.0-fold", "1.0.0-nofold-range-0-30".
bool IsFormerFolder(const std::string& name) {
  size_t dots = 0;
  size_t i = 0;
  for (; i < name.size() && name[i] != '-'; ++i) {
    if (name[i] == '.') {
      ++dots;
    } else if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  return dots == 2 && i < name.size() && (name.compare(i, 5, "-fold") == 0 || name.compare(i, 7, "-nofold") == 0);
}

bool IsFormerEntry(const fs::directory_entry& entry) {
  std::error_code error;
  return !entry.is_symlink(error) && entry.is_directory(error) && IsFormerFolder(entry.path().filename().native());
}

struct Usage {
  uintmax_t files = 0;
  uintmax_t bytes = 0;
};

// Every file in a former folder.
Usage Measure(const fs::path& folder) {
  Usage usage;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code statusError;
    if (!it->is_regular_file(statusError)) continue;
    ++usage.files;
    const uintmax_t size = it->file_size(statusError);
    if (!statusError) usage.bytes += size;
  }
  return usage;
}

std::string Size(uintmax_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%ju bytes", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace

int RunCache(const CacheOptions& options) {
  std::string problem;
  const std::optional<fs::path> root = CacheRoot(options.cacheDir, problem);
  if (!root) {
    std::fprintf(stderr, "pulsor: %s\n", problem.c_str());
    return 1;
  }
  // The tool's former folders first, then what the engine keeps (its own files, which only
  // it knows by name).
  Usage total;
  std::vector<fs::path> former;
  std::error_code error;
  for (auto it = fs::directory_iterator(*root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!IsFormerEntry(*it)) continue;
    former.push_back(it->path());
    const Usage usage = Measure(it->path());
    total.files += usage.files;
    total.bytes += usage.bytes;
  }
  const std::string where = PrintableName(root->native());
  CacheUsage engine;
  std::string why;
  if (!options.clear) {
    if (MeasureCacheFolder(root->native(), &engine, &why) != Status::kOk) {
      std::fprintf(stderr, "pulsor: %s\n", PrintableName(why).c_str());
      return 1;
    }
    total.files += static_cast<uintmax_t>(engine.Files());
    total.bytes += static_cast<uintmax_t>(engine.Bytes());
    std::printf("%s\n  %ju files, %s\n", where.c_str(), total.files, Size(total.bytes).c_str());
    return 0;
  }
  bool failed = false;
  for (const fs::path& path : former) {
    std::error_code removeError;
    fs::remove_all(path, removeError);
    if (removeError) {
      std::fprintf(stderr, "pulsor: cannot remove %s: %s\n", PrintableName(path.native()).c_str(),
                   removeError.message().c_str());
      failed = true;
    }
  }
  if (ClearCacheFolder(root->native(), &engine, &why) != Status::kOk) {
    std::fprintf(stderr, "pulsor: %s\n", PrintableName(why).c_str());
    failed = true;
  }
  total.files += static_cast<uintmax_t>(engine.Files());
  total.bytes += static_cast<uintmax_t>(engine.Bytes());
  std::printf("%s\n  removed %ju files, %s\n", where.c_str(), total.files, Size(total.bytes).c_str());
  return failed ? 1 : 0;
}

}  // namespace pulsor::cli
