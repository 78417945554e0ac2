/*
 * Asks the system for a file's type, size and times and reduces them to the three 32-bit fields of
 * a stamp. It uses statx for the birth time it can give, and falls back to stat only when the
 * statx call itself is refused.
 */
#include "cache/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace pulsor::cache {
namespace {

// Larger values wrap: a file of 5 GiB is stored as 1073741824, the same as one of 1 GiB.
int32_t Low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Where statx itself is unavailable (an old kernel or a filter that refuses it): no birth time.
std::optional<FileStamp> TakeFileStampWithStat(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.size = Low32(static_cast<uint64_t>(status.st_size));
  stamp.modified = Low32(static_cast<int64_t>(status.st_mtim.tv_sec));
  stamp.created = stamp.modified;
  return stamp;
}

}  // namespace

std::optional<FileStamp> TakeFileStamp(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &status) != 0) {
    // Other errors, such as a missing file, end here without a second attempt through stat.
    if (errno == ENOSYS || errno == EPERM) return TakeFileStampWithStat(path);
    return std::nullopt;
  }
  // The birth time is requested but not required, because the last-write time can take its place
  // below.
  constexpr unsigned kNeeded = STATX_TYPE | STATX_SIZE | STATX_MTIME;
  if ((status.stx_mask & kNeeded) != kNeeded || !S_ISREG(status.stx_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.size = Low32(static_cast<uint64_t>(status.stx_size));
  stamp.modified = Low32(static_cast<int64_t>(status.stx_mtime.tv_sec));
  const bool hasBirthTime = (status.stx_mask & STATX_BTIME) != 0;
  stamp.created = hasBirthTime ? Low32(static_cast<int64_t>(status.stx_btime.tv_sec)) : stamp.modified;
  return stamp;
}

}  // namespace pulsor::cache
