// The music file's stamp for the result store, on Windows: the full path, the size and the
// last-write time to its 100 ns, from the file's attributes.
#include <windows.h>

#include <optional>
#include <string>

#include "cache/windows_path.h"
#include "engine/result_store.h"

namespace pulsor::engine {

std::optional<MusicStamp> TakeMusicStamp(const std::string& path) {
  const std::optional<std::wstring> wide = cache::Utf16FromWtf8(path);
  if (!wide || wide->empty()) return std::nullopt;
  // GetFileAttributesExW follows no link; a handle does, as statx does.
  HANDLE file = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information);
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
  // FILETIME counts 100 ns from 1601-01-01 UTC.
  const uint64_t ticks =
      (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) | information.ftLastWriteTime.dwLowDateTime;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  stamp.modifiedSeconds = static_cast<int64_t>(ticks / 10000000u) - kSecondsFrom1601To1970;
  stamp.modifiedNanoseconds = static_cast<int64_t>(ticks % 10000000u) * 100;
  return stamp;
}

}  // namespace pulsor::engine
