// pulsor cache: where results are kept, how many and how large; --clear removes them. Only
// what the engine keeps there (and what the tool kept there before it) is counted and
// removed, so that a --cache-dir naming some other folder loses nothing else.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "analysis.h"
#include "commands.h"
#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

// What the engine keeps in its cache folder: a file per result, "r-" and 16 hex digits of
// its key's hash, ".pulsor", and "b-" files of block measurements beside them.
bool IsKeptResult(const std::string& name) {
  if (name.size() != 2 + 16 + 7 || (name[0] != 'r' && name[0] != 'b') || name[1] != '-') return false;
  for (size_t i = 2; i < 18; ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  }
  return name.compare(18, 7, ".pulsor") == 0;
}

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

bool IsOurs(const fs::directory_entry& entry) {
  std::error_code error;
  if (entry.is_symlink(error)) return false;
  const std::string name = entry.path().filename().native();
  return entry.is_regular_file(error) ? IsKeptResult(name) : entry.is_directory(error) && IsFormerFolder(name);
}

struct Usage {
  uintmax_t files = 0;
  uintmax_t bytes = 0;
};

// A kept file, or a former folder and every file in it.
Usage Measure(const fs::path& path) {
  Usage usage;
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    const uintmax_t size = fs::file_size(path, error);
    return {1, error ? 0 : size};
  }
  for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::recursive_directory_iterator();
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
  Usage total;
  std::vector<fs::path> kept;
  std::error_code error;
  for (auto it = fs::directory_iterator(*root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!IsOurs(*it)) continue;
    kept.push_back(it->path());
    const Usage usage = Measure(it->path());
    total.files += usage.files;
    total.bytes += usage.bytes;
  }
  const std::string where = PrintableName(root->native());
  if (!options.clear) {
    std::printf("%s\n  %ju files, %s\n", where.c_str(), total.files, Size(total.bytes).c_str());
    return 0;
  }
  bool failed = false;
  for (const fs::path& path : kept) {
    std::error_code removeError;
    fs::remove_all(path, removeError);
    if (removeError) {
      std::fprintf(stderr, "pulsor: cannot remove %s: %s\n", PrintableName(path.native()).c_str(),
                   removeError.message().c_str());
      failed = true;
    }
  }
  std::printf("%s\n  removed %ju files, %s\n", where.c_str(), total.files, Size(total.bytes).c_str());
  return failed ? 1 : 0;
}

}  // namespace pulsor::cli
