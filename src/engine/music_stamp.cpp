// The music file's stamp for the result store, on POSIX (music_stamp_windows.cpp on Windows).
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "engine/result_store.h"

namespace pulsor::engine {

std::optional<MusicStamp> TakeMusicStamp(const std::string& path) {
  struct statx status {};
  constexpr unsigned kNeeded = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO | STATX_CTIME;
  // Flags of 0 follow a symbolic link, so the stamp is that of the file it leads to.
  if (::statx(AT_FDCWD, path.c_str(), 0, kNeeded, &status) != 0) return std::nullopt;
  // statx can succeed without filling every field asked for, so the mask is checked before the
  // fields are used.
  if ((status.stx_mask & kNeeded) != kNeeded || !S_ISREG(status.stx_mode)) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  MusicStamp stamp;
  stamp.path = absolute.native();
  stamp.size = status.stx_size;
  stamp.modifiedSeconds = status.stx_mtime.tv_sec;
  stamp.modifiedNanoseconds = status.stx_mtime.tv_nsec;
  // The major number fills the high half and the minor the low: 8 and 1 give 0x800000001.
  stamp.volume = (static_cast<uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
  stamp.fileIndex = status.stx_ino;
  stamp.changedSeconds = status.stx_ctime.tv_sec;
  stamp.changedNanoseconds = status.stx_ctime.tv_nsec;
  return stamp;
}

}  // namespace pulsor::engine
