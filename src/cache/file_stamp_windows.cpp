// The file stamp on Windows, from the file's attributes: size, creation time, last write.
#include <windows.h>

#include <optional>

#include "cache/file_stamp.h"
#include "cache/windows_path.h"

namespace pulsor::cache {
namespace {

int32_t Low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// FILETIME counts 100 ns from 1601-01-01 UTC: whole seconds since 1970, rounded down.
int32_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  const int64_t seconds = static_cast<int64_t>(ticks / 10000000u) - kSecondsFrom1601To1970;
  return Low32(static_cast<uint64_t>(seconds));
}

FileStamp StampOf(uint64_t size, const FILETIME& created, const FILETIME& written) {
  FileStamp stamp;
  stamp.size = Low32(size);
  stamp.modified = UnixSeconds(written);
  // A file system without creation times (some network shares) answers 0 for it.
  const bool hasCreation = created.dwHighDateTime != 0 || created.dwLowDateTime != 0;
  stamp.created = hasCreation ? UnixSeconds(created) : stamp.modified;
  return stamp;
}

// Through a handle, which follows symbolic links and junctions as stat does. No access is
// asked for, so a file that another program holds open without sharing is still examined.
std::optional<FileStamp> StampThroughHandle(const std::wstring& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &information);
  ::CloseHandle(handle);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  const uint64_t size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return StampOf(size, information.ftCreationTime, information.ftLastWriteTime);
}

}  // namespace

std::optional<FileStamp> TakeFileStamp(const std::string& path) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(path);
  if (!wide || wide->empty()) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  // A link's own attributes are not the file's: ask the file it leads to.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return StampThroughHandle(*wide);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return std::nullopt;
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return StampOf(size, data.ftCreationTime, data.ftLastWriteTime);
}

}  // namespace pulsor::cache
