// The cache files on Windows: wide paths, a handle of the C runtime for reading, and the
// whole-or-nothing write as a new file renamed over the old one.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <cwctype>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/cache_file_io.h"
#include "cache/windows_error.h"
#include "cache/windows_path.h"

namespace pulsor::cache {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// Six letters that make a temporary name unlikely to be taken; CREATE_NEW settles the rest.
std::wstring TemporarySuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= static_cast<uint64_t>(::GetCurrentProcessId()) << 32;
  x += counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::wstring suffix(6, L'a');
  for (wchar_t& c : suffix) {
    c = kLetters[x % 62];
    x /= 62;
  }
  return suffix;
}

constexpr wchar_t kTemporaryPrefix[] = L".pulsor-";
constexpr wchar_t kTemporaryEnding[] = L".tmp";
constexpr int64_t kStaleTemporarySeconds = 10 * 60;

// Exactly ".pulsor-" + six letters or digits + ".tmp".
bool IsTemporaryName(const std::wstring& name) {
  const std::wstring prefix = kTemporaryPrefix;
  const std::wstring ending = kTemporaryEnding;
  if (name.size() != prefix.size() + 6 + ending.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(prefix.size() + 6, ending.size(), ending) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < prefix.size() + 6; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return false;
  }
  return true;
}

int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600;
}

// Each folder is swept by the first write into it, as on POSIX.
void SweepFolderOnce(const std::wstring& folder) {
  static std::mutex mutex;
  static std::set<std::wstring> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(folder).second) return;
  }
  RemoveStaleTemporaries(Wtf8FromUtf16(folder));
}

bool WriteAll(HANDLE file, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

}  // namespace

CacheFileReader::CacheFileReader(const std::string& path) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(path);
  if (!wide) return;
  // Others may read, write, rename and delete the file meanwhile, as on POSIX. A folder does
  // not open without FILE_FLAG_BACKUP_SEMANTICS; devices and pipes are turned away below.
  HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !::GetFileSizeEx(handle, &size) ||
      size.QuadPart < 0) {
    ::CloseHandle(handle);
    return;
  }
  // The C runtime's descriptor owns the handle from here on (_close closes both).
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return;
  }
  descriptor_ = descriptor;
  size_ = static_cast<uint64_t>(size.QuadPart);
}

CacheFileReader::~CacheFileReader() {
  if (descriptor_ >= 0) ::_close(descriptor_);
}

bool CacheFileReader::ReadExact(std::span<uint8_t> destination) {
  if (descriptor_ < 0) return false;
  while (!destination.empty()) {
    const unsigned piece = destination.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(destination.size());
    const int got = ::_read(descriptor_, destination.data(), piece);
    if (got <= 0) return false;
    destination = destination.subspan(static_cast<size_t>(got));
  }
  return true;
}

bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes) {
  const std::optional<std::wstring> target = Utf16FromWtf8(path);
  if (!target || target->empty()) return false;
  // A short name of its own in the target's folder: the target's name may already be as
  // long as the file system allows. Both separators count on Windows.
  const size_t separator = target->find_last_of(L"\\/");
  const std::wstring folder = separator == std::wstring::npos ? std::wstring() : target->substr(0, separator + 1);
  SweepFolderOnce(folder);
  std::wstring temporary;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = folder + kTemporaryPrefix + TemporarySuffix() + kTemporaryEnding;
    // Shared with no one: while its writer holds it, nobody can open or remove it (the
    // Windows form of the POSIX writer's lock).
    handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  Handle file(handle);
  const bool complete = WriteAll(file.Get(), bytes) && file.Close();
  // Replaces an existing file in one step; readers keep what they opened (they share delete).
  if (!complete || !::MoveFileExW(temporary.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(folder);
  if (!wide) return 0;
  std::wstring base = *wide;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
  WIN32_FIND_DATAW entry{};
  HANDLE listing = ::FindFirstFileW((base + kTemporaryPrefix + L"*" + kTemporaryEnding).c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return 0;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The names first, then the removals: a folder is not changed while it is being listed.
  std::vector<std::wstring> candidates;
  do {
    const DWORD attributes = entry.dwFileAttributes;
    const bool plainFile = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (plainFile && IsTemporaryName(entry.cFileName) && now - UnixSeconds(entry.ftLastWriteTime) >= kStaleTemporarySeconds) {
      candidates.emplace_back(entry.cFileName);
    }
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
  int removed = 0;
  // A live writer holds its temporary unshared, so that removing it fails.
  for (const std::wstring& name : candidates) {
    if (::DeleteFileW((base + name).c_str())) ++removed;
  }
  return removed;
}

FolderScan ScanFolder(const std::string& folder, const std::function<bool(std::string_view name)>& wanted,
                      bool remove) {
  FolderScan scan;
  const std::optional<std::wstring> wide = Utf16FromWtf8(folder);
  if (!wide) {
    scan.problem = "the folder's name is no UTF-8";
    return scan;
  }
  std::wstring base = wide->empty() ? std::wstring(L".") : *wide;
  const DWORD attributes = ::GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      scan.missing = true;
    } else {
      scan.problem = WindowsErrorText(error);
    }
    return scan;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    scan.problem = WindowsErrorText(ERROR_DIRECTORY);
    return scan;
  }
  if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
  WIN32_FIND_DATAW entry{};
  HANDLE listing = ::FindFirstFileW((base + L"*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) scan.problem = WindowsErrorText(error);
    return scan;
  }
  // The names first, then each removed: a folder is not changed while it is being listed.
  constexpr DWORD kNoPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  std::vector<std::pair<std::wstring, FolderFile>> found;
  do {
    if ((entry.dwFileAttributes & kNoPlainFile) != 0) continue;
    std::string name = Wtf8FromUtf16(entry.cFileName);
    if (!wanted(name)) continue;
    const uint64_t bytes = (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    found.push_back({entry.cFileName, FolderFile{std::move(name), bytes}});
  } while (::FindNextFileW(listing, &entry));
  const DWORD ended = ::GetLastError();
  ::FindClose(listing);
  if (ended != ERROR_NO_MORE_FILES) {
    scan.problem = WindowsErrorText(ended);
    return scan;
  }
  for (auto& [name, file] : found) {
    if (remove) {
      // A link put in its place since goes itself, never what it leads to.
      const DWORD now = ::GetFileAttributesW((base + name).c_str());
      if (now == INVALID_FILE_ATTRIBUTES || (now & kNoPlainFile) != 0) continue;
      if (!::DeleteFileW((base + name).c_str())) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && scan.failedName.empty()) {
          scan.failedName = file.name;
          scan.failure = WindowsErrorText(error);
        }
        continue;
      }
    }
    scan.files.push_back(std::move(file));
  }
  if (remove) RemoveStaleTemporaries(folder);
  return scan;
}

}  // namespace pulsor::cache
