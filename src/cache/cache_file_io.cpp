// How the cache writers put a file in place, once for every system: a temporary of a name
// of their own, written whole, put on the disk and renamed over the target; and how the
// temporaries of writers that died are found and removed. The operations on files that
// differ between systems are in file_system.h.
#include "cache/cache_file_io.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "cache/file_system.h"

namespace pulsor::cache {
namespace {

// The temporaries' names: kTemporaryPrefix, six ASCII letters or digits, kTemporarySuffix.
constexpr std::string_view kTemporaryPrefix = ".pulsor-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryLetters = 6;

// A temporary older than this whose writer no longer holds it was left by a process that
// died between creating and renaming it. Writing one takes well under a second; the age
// only guards the moment between creating a file and locking it (and file systems without
// locks).
constexpr int64_t kStaleTemporarySeconds = 10 * 60;

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryLetters + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryLetters)) {
    if (!IsLetterOrDigit(c)) return false;
  }
  return true;
}

// A name unlikely to be taken; creating it only where nothing has the name settles the rest.
std::string TemporaryName() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= system::ProcessNumber() << 32;
  x += counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(kTemporaryPrefix);
  for (size_t i = 0; i < kTemporaryLetters; ++i) {
    name.push_back(kLetters[x % 62]);
    x /= 62;
  }
  name.append(kTemporarySuffix);
  return name;
}

// Each folder of temporaries is swept by the first write into it: temporaries are left only
// by processes that died, so one sweep per process and folder finds them without listing
// the folder on every write. The set of swept folders is the one state shared by every
// writer of the process, hence the lock.
void SweepFolderOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder);
}

int RemoveStaleIn(system::OpenFolder& folder, const std::vector<std::string>& names) {
  const int64_t cutoff = system::NowSeconds() - kStaleTemporarySeconds;
  int removed = 0;
  for (const std::string& name : names) {
    if (IsTemporaryName(name) && folder.RemoveIfUnheldSince(name, cutoff)) ++removed;
  }
  return removed;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, std::string* problem) {
  // A short name of its own in the target's folder: the target's name may already be as
  // long as the file system allows.
  return ReplaceFileContentsThrough(path, bytes, path.substr(0, system::FolderPartLength(path)), problem);
}

bool ReplaceFileContentsThrough(const std::string& path, std::span<const uint8_t> bytes,
                                const std::string& temporaryFolder, std::string* problem) {
  std::string why;
  const auto failed = [&] {
    if (problem != nullptr) *problem = why.empty() ? std::string("the file cannot be written") : why;
    return false;
  };
  if (path.empty()) return failed();
  SweepFolderOnce(temporaryFolder);
  system::NewFile file;
  std::string temporary;
  system::NewFile::Created created = system::NewFile::Created::kNameTaken;
  for (int attempt = 0; attempt < 100 && created == system::NewFile::Created::kNameTaken; ++attempt) {
    temporary = system::Join(temporaryFolder, TemporaryName());
    created = file.Create(temporary, why);
  }
  if (created != system::NewFile::Created::kYes) return failed();
  // Synced before the rename: a crash after it finds the whole file, never a renamed empty one.
  if (!file.Write(bytes, why) || !file.SyncAndClose(why) || !system::ReplaceWith(temporary, path, why)) {
    system::RemoveFile(temporary);
    return failed();
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
  system::OpenFolder opened(folder);
  if (!opened.IsOpen()) return 0;
  std::vector<std::string> names;
  std::string problem;
  opened.List(names, problem);  // what was listed before a failure is still looked at
  return RemoveStaleIn(opened, names);
}

namespace {

// Lists (and with remove, removes) the wanted files of one opened folder into scan; names
// the subfolders to descend into. False when the folder could not be listed.
bool ScanOne(system::OpenFolder& opened, const std::string& subfolder,
             const std::function<bool(std::string_view name)>& wanted, bool remove,
             const std::function<bool(std::string_view name)>& descend, FolderScan& scan,
             std::vector<std::string>* subfolders) {
  // The names first, then each looked at (and removed): a folder is not changed while it
  // is being listed.
  std::vector<std::string> names;
  std::string problem;
  if (!opened.List(names, problem)) {
    if (scan.problem.empty()) scan.problem = subfolder.empty() ? problem : subfolder + ": " + problem;
    return false;
  }
  std::vector<std::string> temporaries;
  for (const std::string& name : names) {
    if (!wanted(name)) {
      if (remove && IsTemporaryName(name)) temporaries.push_back(name);
      if (subfolders != nullptr && descend && descend(name)) subfolders->push_back(name);
      continue;
    }
    const std::optional<uint64_t> bytes = opened.RegularFileSize(name);
    if (!bytes) continue;
    if (remove) {
      bool gone = false;
      std::string why;
      if (!opened.Remove(name, gone, why)) {
        if (!gone && scan.failedName.empty()) {
          scan.failedName = subfolder.empty() ? name : system::Join(subfolder, name);
          scan.failure = why;
        }
        continue;
      }
    }
    scan.files.push_back({subfolder, name, *bytes});
  }
  if (remove) RemoveStaleIn(opened, temporaries);
  return true;
}

}  // namespace

FolderScan ScanFolder(const std::string& folder, const std::function<bool(std::string_view name)>& wanted,
                      bool remove, const std::function<bool(std::string_view name)>& descend) {
  FolderScan scan;
  system::OpenFolder opened(folder);
  if (!opened.IsOpen()) {
    if (opened.Missing()) {
      scan.missing = true;
    } else {
      scan.problem = opened.Problem();
    }
    return scan;
  }
  std::vector<std::string> subfolders;
  if (!ScanOne(opened, "", wanted, remove, descend, scan, &subfolders)) return scan;
  for (const std::string& name : subfolders) {
    system::OpenFolder below(opened, name);
    if (!below.IsOpen()) {
      // Gone meanwhile, or no folder (a link, a file of that name) and so nothing of ours.
      if (!below.Missing() && !below.NotAFolder() && scan.problem.empty()) scan.problem = name + ": " + below.Problem();
      continue;
    }
    ScanOne(below, name, wanted, remove, descend, scan, nullptr);
  }
  return scan;
}

}  // namespace pulsor::cache
