// Whether a music file can be read, on Windows (music_file.cpp on POSIX).
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "cache/windows_error.h"
#include "cache/windows_path.h"
#include "engine/music_file.h"

namespace pulsor::engine {
std::optional<FileProblem> CheckMusicFile(const std::string& path) {
  if (path.empty()) return FileProblem{Status::kInvalidArgument, "no file was named"};
  // c_str() is read up to its first zero, so a name with one inside would test a shorter path than
  // the caller gave.
  if (std::string_view(path).find('\0') != std::string_view::npos) {
    return FileProblem{Status::kInvalidArgument, "the file name holds a zero byte"};
  }
  const std::optional<std::wstring> wide = cache::Utf16FromWtf8(path);
  if (!wide) return FileProblem{Status::kInvalidArgument, "the file name is no UTF-8"};
  // Folders are ruled out first because CreateFileW without FILE_FLAG_BACKUP_SEMANTICS refuses
  // them with a mere access error. When the attributes cannot be read, the open below finds the
  // error to report.
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FileProblem{Status::kCannotOpen, "it is a folder, not a file"};
  }
  // Sharing reading, writing and deletion lets this open succeed beside programs that already hold
  // the file with such access.
  HANDLE file = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FileProblem{Status::kCannotOpen, "cannot open the file: " + cache::WindowsErrorText(::GetLastError())};
  }
  // A device name or a pipe can open as well, so the handle's type has the last word.
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  if (type != FILE_TYPE_DISK) return FileProblem{Status::kCannotOpen, "it is no regular file (a device or a pipe)"};
  return std::nullopt;
}

}  // namespace pulsor::engine
