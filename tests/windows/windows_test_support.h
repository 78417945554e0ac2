// Helpers of the Windows tests: a temporary folder by wide name, files by wide name, file
// times, and WTF-8 paths for the library's 8-bit path interfaces.
#ifndef PULSOR_TESTS_WINDOWS_WINDOWS_TEST_SUPPORT_H
#define PULSOR_TESTS_WINDOWS_WINDOWS_TEST_SUPPORT_H

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cache/windows_path.h"

namespace pulsor::wintest {

// A folder of its own under the system's temporary folder, removed with its contents.
class WideTempFolder {
 public:
  // The process id separates concurrent test programs and the counter separates folders within
  // one. create_directory returns false when the folder is already there, such as one left by an
  // earlier process with the same id, and the loop then tries the next number. Other failures
  // throw and so end the loop.
  WideTempFolder() {
    static std::atomic<unsigned> made{0};
    do {
      path_ = std::filesystem::temp_directory_path() /
              (L"pulsor-wtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(made++));
    } while (!std::filesystem::create_directory(path_));
  }
  ~WideTempFolder() {
    // The error_code overload keeps a failed removal, for instance of a file still open, from
    // throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, while the other object still uses it.
  WideTempFolder(const WideTempFolder&) = delete;
  WideTempFolder& operator=(const WideTempFolder&) = delete;

  // The folder with backslashes, as Windows programs write it.
  std::wstring Wide() const { return path_.wstring(); }
  std::wstring WideFile(const std::wstring& name) const { return Wide() + L"\\" + name; }
  std::string File(const std::wstring& name) const { return cache::Wtf8FromUtf16(WideFile(name)); }
  std::vector<std::wstring> Entries() const {
    std::vector<std::wstring> names;
    // Names come in the order the file system gives them, subfolders included but not entered, so
    // a comparison has to sort first.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().wstring());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline bool WriteWideFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty vector skips WriteFile, since CREATE_ALWAYS has already made or emptied the file.
  // Comparing written with the full size turns a partial write into false.
  const bool ok = bytes.empty() || (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                    written == bytes.size());
  ::CloseHandle(file);
  return ok;
}

// A file that cannot be opened and an empty file both give an empty vector.
inline std::vector<uint8_t> ReadWideFile(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() && !::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
    // Keeps only what was read; a failed read sets got to 0 and so gives no bytes.
    bytes.resize(got);
  }
  ::CloseHandle(file);
  return bytes;
}

inline FILETIME FileTimeFromUnix(int64_t seconds) {
  // FILETIME counts 100-nanosecond ticks from 1601, so the seconds are shifted to that start
  // before scaling: 0 becomes 116444736000000000 ticks. ListedCreationTime reverses this.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600) * 10000000u;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// Sets creation and last-write time, whole seconds since 1970.
inline bool SetWideFileTimes(const std::wstring& path, int64_t created, int64_t written) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const FILETIME c = FileTimeFromUnix(created);
  const FILETIME w = FileTimeFromUnix(written);
  // The null in the middle leaves the last-access time as it is.
  const bool ok = ::SetFileTime(file, &c, nullptr, &w) != 0;
  ::CloseHandle(file);
  return ok;
}

// Keeps the low 32 bits and reads them as signed: 4294967301 becomes 5, 2147483648 becomes
// -2147483648.
inline int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The creation time the folder's listing gives for the file, whole seconds since 1970.
inline std::optional<int64_t> ListedCreationTime(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  // Reads the directory entry without opening the file. A wildcard in path would give the first
  // match.
  HANDLE find = ::FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  const uint64_t ticks = (static_cast<uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
  // The division drops fractions of a second.
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600;
}

// Wine announces itself through ntdll's wine_get_version.
inline bool RunningOnWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace pulsor::wintest

#endif
