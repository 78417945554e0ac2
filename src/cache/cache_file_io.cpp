#include "cache/cache_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

namespace pulsor::cache {
namespace {

// Closes a descriptor on every exit.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return descriptor_; }
  // Closes now and tells whether the close succeeded.
  bool Close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0;
  }

 private:
  int descriptor_;
};

// The temporaries' names: kTemporaryPrefix, six letters or digits, kTemporarySuffix.
constexpr std::string_view kTemporaryPrefix = ".pulsor-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryLetters = 6;

// A temporary older than this whose writer no longer holds its lock was left by a process
// that died between creating and renaming it. Writing one takes well under a second; the
// age only guards the moment between creating a file and locking it.
constexpr int64_t kStaleTemporarySeconds = 10 * 60;

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryLetters + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryLetters)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Whether an entry of the folder is a temporary a dead writer left: a regular file of this
// user, last written long enough ago.
bool LooksStale(const struct stat& status, int64_t now) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
         now - static_cast<int64_t>(status.st_mtim.tv_sec) >= kStaleTemporarySeconds;
}

// Removes one temporary when it is stale and no live writer holds it (a writer locks its
// temporary from creating to closing it, and the lock goes with a killed process).
bool RemoveIfStale(int folder, const char* name, int64_t now) {
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !LooksStale(status, now)) return false;
  // Non-blocking: should a pipe have taken the name in between, opening it must not wait.
  const int descriptor = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  Descriptor file(descriptor);
  struct stat opened {};
  if (::fstat(file.Get(), &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino ||
      !LooksStale(opened, now)) {
    return false;
  }
  return ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0 && ::unlinkat(folder, name, 0) == 0;
}

// Six letters that make a temporary name unlikely to be taken; O_EXCL settles the rest.
std::string TemporarySuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= static_cast<uint64_t>(::getpid()) << 32;
  x += counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(6, 'a');
  for (char& c : suffix) {
    c = kLetters[x % 62];
    x /= 62;
  }
  return suffix;
}

// Each folder is swept by the first write into it: temporaries are left only by processes
// that died, so one sweep per process and folder finds them without listing a large
// folder on every write. The set of swept folders is the one state shared by every writer
// of the process, hence the lock.
void SweepFolderOnce(const std::string& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  RemoveStaleTemporaries(folder);
}

bool WriteAll(int descriptor, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

CacheFileReader::CacheFileReader(const std::string& path) {
  // Non-blocking only so that opening a pipe cannot hang; a regular file ignores it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    ::close(descriptor);
    return;
  }
  descriptor_ = descriptor;
  size_ = static_cast<uint64_t>(status.st_size);
}

CacheFileReader::~CacheFileReader() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool CacheFileReader::ReadExact(std::span<uint8_t> destination) {
  if (descriptor_ < 0) return false;
  while (!destination.empty()) {
    const ssize_t got = ::read(descriptor_, destination.data(), destination.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    destination = destination.subspan(static_cast<size_t>(got));
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    ::close(descriptor);
    return 0;
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The names first, then the removals: a folder is not changed while it is being listed.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    if (IsTemporaryName(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  int removed = 0;
  for (const std::string& name : candidates) {
    if (RemoveIfStale(::dirfd(listing), name.c_str(), now)) ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes) {
  // A short name of its own in the target's folder: the target's name may already be as
  // long as the file system allows.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  SweepFolderOnce(folder);
  std::string temporary;
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporary = folder + std::string(kTemporaryPrefix) + TemporarySuffix() + std::string(kTemporarySuffix);
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) return false;
  }
  if (descriptor < 0) return false;
  Descriptor file(descriptor);
  // Held until the file is closed, so that no sweep takes it for a dead writer's; where the
  // file system has no locks, the age alone protects it.
  ::flock(file.Get(), LOCK_EX | LOCK_NB);
  const bool complete = WriteAll(file.Get(), bytes) && file.Close();
  if (!complete || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

FolderScan ScanFolder(const std::string& folder, const std::function<bool(std::string_view name)>& wanted,
                      bool remove) {
  FolderScan scan;
  const auto reason = [](int error) { return std::generic_category().message(error); };
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT) {
      scan.missing = true;
    } else {
      scan.problem = reason(errno);
    }
    return scan;
  }
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    scan.problem = reason(errno);
    ::close(descriptor);
    return scan;
  }
  // The names first, then each looked at (and removed): a folder is not changed while it
  // is being listed.
  std::vector<std::string> names;
  std::vector<std::string> temporaries;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (wanted(entry->d_name)) {
      names.emplace_back(entry->d_name);
    } else if (remove && IsTemporaryName(entry->d_name)) {
      temporaries.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  if (errno != 0) {
    scan.problem = reason(errno);
    ::closedir(listing);
    return scan;
  }
  const int at = ::dirfd(listing);
  for (const std::string& name : names) {
    struct stat status {};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
    // unlinkat removes the name itself: were it replaced by a link or a folder since, the
    // link would go and not what it leads to, and a folder not at all.
    if (remove && ::unlinkat(at, name.c_str(), 0) != 0) {
      if (errno != ENOENT && scan.failedName.empty()) {
        scan.failedName = name;
        scan.failure = reason(errno);
      }
      continue;
    }
    scan.files.push_back({name, static_cast<uint64_t>(status.st_size)});
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& name : temporaries) RemoveIfStale(at, name.c_str(), now);
  ::closedir(listing);
  return scan;
}

}  // namespace pulsor::cache
