// What the engine keeps in a cache folder, counted and cleared by the names it gives its
// files and their subfolders (store_format.h), so that front ends need not know them.
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_file_io.h"
#include "cache/file_system.h"
#include "engine/store_format.h"
#include "pulsor/engine.h"

namespace pulsor {
namespace {

// StoreKindOfName gives an empty optional for a name that fits no kind, so foreign files in the
// same folder fail this filter.
bool IsKeptFile(std::string_view name) { return engine::StoreKindOfName(name).has_value(); }

// The subfolders of kept files and of the writers' temporaries. Kept files of the flat
// layout of earlier versions, directly in the folder, are counted and cleared as well.
bool IsStoreFolder(std::string_view name) {
  return engine::IsStoreSubfolderName(name) || name == engine::kStoreTemporaryFolder;
}

CacheUsage UsageOf(const cache::FolderScan& scan) {
  CacheUsage usage;
  for (const cache::FolderFile& file : scan.files) {
    const auto bytes = static_cast<int64_t>(file.bytes);
    // Whatever is not a result lands in the block counts, so a further StoreKind would be added
    // there silently until it gets its own branch.
    if (engine::StoreKindOfName(file.name) == engine::StoreKind::kResult) {
      ++usage.resultFiles;
      usage.resultBytes += bytes;
    } else {
      ++usage.blockFiles;
      usage.blockBytes += bytes;
    }
  }
  return usage;
}

// Lists (and with remove, removes) the engine's files in folder.
Status Scan(const std::string& folder, bool remove, CacheUsage* usage, std::string* problem) {
  if (usage != nullptr) *usage = CacheUsage();
  std::string why;
  Status status = Status::kOk;
  try {
    if (folder.empty()) {
      why = "no cache folder was named";
      status = Status::kInvalidArgument;
    } else if (std::string_view(folder).find('\0') != std::string_view::npos) {
      why = "the cache folder's name holds a zero byte";
      status = Status::kInvalidArgument;
    } else {
      const cache::FolderScan scan = cache::ScanFolder(folder, IsKeptFile, remove, IsStoreFolder);
      if (usage != nullptr) *usage = UsageOf(scan);
      if (!scan.problem.empty()) {
        why = "cannot read the cache folder " + folder + ": " + scan.problem;
        status = Status::kCannotOpen;
      } else if (!scan.failedName.empty()) {
        why = "cannot remove " + cache::system::Join(folder, scan.failedName) + ": " + scan.failure;
        status = Status::kCannotOpen;
      }
    }
    if (problem != nullptr) *problem = why;
    return status;
  } catch (const std::bad_alloc&) {
    try {
      if (problem != nullptr) *problem = "out of memory";
    } catch (...) {
    }
    return Status::kOutOfMemory;
  }
}

}  // namespace

inline namespace v1 {  // the public interface's namespace (engine.h)

Status MeasureCacheFolder(const std::string& folder, CacheUsage* usage, std::string* problem) {
  return Scan(folder, false, usage, problem);
}

Status ClearCacheFolder(const std::string& folder, CacheUsage* removed, std::string* problem) {
  return Scan(folder, true, removed, problem);
}

}  // namespace v1
}  // namespace pulsor
