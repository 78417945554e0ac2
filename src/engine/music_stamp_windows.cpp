// The music file's stamp for the result store, on Windows: the full path, the size, the
// last-write and change times to their 100 ns, and which file it is (the volume's serial
// number and the file index), from the file's attributes.
#include <windows.h>

#include <optional>
#include <string>

#include "cache/windows_path.h"
#include "engine/result_store.h"

namespace pulsor::engine {
namespace {

// FILETIME and LARGE_INTEGER times count 100 ns from 1601-01-01 UTC.
void SplitTime(uint64_t ticks, int64_t& seconds, int64_t& nanoseconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  seconds = static_cast<int64_t>(ticks / 10000000u) - kSecondsFrom1601To1970;
  nanoseconds = static_cast<int64_t>(ticks % 10000000u) * 100;
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<MusicStamp> TakeMusicStamp(const std::string& path) {
  const std::optional<std::wstring> wide = cache::Utf16FromWtf8(path);
  if (!wide || wide->empty()) return std::nullopt;
  // GetFileAttributesExW follows no link; a handle does, as statx does.
  HANDLE file = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information);
  // The change time (a rewrite with its old write time put back still changes it), where
  // the file system gives one.
  FILE_BASIC_INFO basic{};
  const bool hasChangeTime =
      known && ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart > 0;
  ::CloseHandle(file);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  const DWORD length = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring absolute(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide->c_str(), length, absolute.data(), nullptr);
  if (written == 0 || written >= length) return std::nullopt;
  absolute.resize(written);
  MusicStamp stamp;
  stamp.path = cache::Wtf8FromUtf16(absolute);
  stamp.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  SplitTime(Ticks(information.ftLastWriteTime), stamp.modifiedSeconds, stamp.modifiedNanoseconds);
  stamp.volume = information.dwVolumeSerialNumber;
  stamp.fileIndex = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  const uint64_t changed =
      hasChangeTime ? static_cast<uint64_t>(basic.ChangeTime.QuadPart) : Ticks(information.ftCreationTime);
  SplitTime(changed, stamp.changedSeconds, stamp.changedNanoseconds);
  return stamp;
}

}  // namespace pulsor::engine
