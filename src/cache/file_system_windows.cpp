// The cache's file operations on Windows: wide paths, a handle of the C runtime for reading,
// and a new file renamed over the old one (file_system_posix.cpp on POSIX).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <ctime>
#include <optional>
#include <string>

#include "cache/cache_file_io.h"
#include "cache/file_system.h"
#include "cache/windows_error.h"
#include "cache/windows_path.h"

namespace pulsor::cache {
namespace {

// A file with even one of these attributes is not treated as a plain file; PlainFileAttributes
// tests them together.
constexpr DWORD kNoPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

// NewFile keeps its handle as an intptr_t, in which -1 stands for INVALID_HANDLE_VALUE, that is,
// no file.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Whole seconds since 1970; the fraction is dropped. For example, 116444736000000000 ticks make
// 11644473600 seconds and so give 0. The cast to a signed type comes before the subtraction, so
// that a time before 1970 turns out negative instead of wrapping around.
int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000u) - 11644473600;  // FILETIME counts 100 ns from 1601
}

// Call it straight after the call that failed: a later Windows call on the same thread may
// overwrite the error code.
std::string LastErrorText() { return WindowsErrorText(::GetLastError()); }

}  // namespace

// Both members are set only at the very end, once every step has succeeded. A failure gives no
// reason; it shows in ReadExact, which refuses a negative descriptor.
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
  // The type is asked first, so that a pipe or a console is turned away before its file
  // information or size is queried. Until the descriptor exists, each failing path has to close
  // the handle itself.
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

// Fills the whole span or answers false, in which case the front of it may already be overwritten.
// The end of the file counts as a failure, since _read then gives 0. An empty span succeeds on an
// open file.
bool CacheFileReader::ReadExact(std::span<uint8_t> destination) {
  if (descriptor_ < 0) return false;
  while (!destination.empty()) {
    // _read returns its count as an int, so one call must not ask for more than an int can hold.
    // Pieces of at most 1 GiB stay below that: a span of 2.5 GiB takes at least three calls.
    const unsigned piece = destination.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(destination.size());
    const int got = ::_read(descriptor_, destination.data(), piece);
    if (got <= 0) return false;
    destination = destination.subspan(static_cast<size_t>(got));
  }
  return true;
}

namespace system {

// The length includes the separator, so the rest of the path is the bare file name: "C:\a/b.bin"
// gives 5, for "C:\a/". A path without a separator gives 0.
size_t FolderPartLength(std::string_view path) {
  // Both separators count on Windows.
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// An empty folder adds no separator, because "\name" would mean the root of the drive rather than
// the current folder. An empty name leaves the folder with a separator at its end, which
// OpenFolder relies on.
std::string Join(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + std::string(name);
  return folder + "\\" + std::string(name);
}

uint64_t ProcessNumber() { return static_cast<uint64_t>(::GetCurrentProcessId()); }
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

NewFile::~NewFile() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

// CREATE_NEW makes the test for an existing file and the creation one step, so two writers cannot
// both get the same name. A taken name has its own answer and leaves problem untouched; the other
// failures fill it.
NewFile::Created NewFile::Create(const std::string& path, std::string& problem) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(path);
  if (!wide || wide->empty()) {
    problem = "the name is no UTF-8";
    return Created::kFailed;
  }
  // Shared with no one: while its writer holds it, nobody can open or remove it (the Windows
  // form of the POSIX writer's lock).
  HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS) return Created::kNameTaken;
    problem = WindowsErrorText(error);
    return Created::kFailed;
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  return Created::kYes;
}

// Needs a file that Create has opened. A failure may leave the first part of bytes in the file.
bool NewFile::Write(std::span<const uint8_t> bytes, std::string& problem) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A call that reports success but writes nothing ends the loop too; otherwise it could repeat
    // forever with the same bytes.
    if (!::WriteFile(AsHandle(handle_), bytes.data(), piece, &written, nullptr) || written == 0) {
      problem = LastErrorText();
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

// The handle is closed even when the flush fails, and the file counts as written only when both
// succeed. The message is that of the first failure: a failed close does not replace the flush's
// error.
bool NewFile::SyncAndClose(std::string& problem) {
  const HANDLE handle = AsHandle(handle_);
  // Given up before anything can fail, so that the destructor does not close the same handle a
  // second time.
  handle_ = -1;
  const bool synced = ::FlushFileBuffers(handle) != 0;
  if (!synced) problem = LastErrorText();
  const bool closed = ::CloseHandle(handle) != 0;
  if (synced && !closed) problem = LastErrorText();
  return synced && closed;
}

// A file written through NewFile has to be closed first: its handle shares nothing, so the rename
// would fail while it is open. Without MOVEFILE_COPY_ALLOWED a move to another volume fails too,
// instead of turning into a slow copy that readers could see half done.
bool ReplaceWith(const std::string& from, const std::string& to, std::string& problem) {
  const std::optional<std::wstring> source = Utf16FromWtf8(from);
  const std::optional<std::wstring> target = Utf16FromWtf8(to);
  if (!source || !target || target->empty()) {
    problem = "the name is no UTF-8";
    return false;
  }
  // Replaces an existing file in one step; readers keep what they opened (they share delete).
  if (::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  problem = LastErrorText();
  return false;
}

// Best effort: a name that does not convert and a deletion that fails are both passed over in
// silence.
void RemoveFile(const std::string& path) {
  if (const std::optional<std::wstring> wide = Utf16FromWtf8(path)) ::DeleteFileW(wide->c_str());
}

// Holds no handle, only the checked path: a non-empty path_ is what IsOpen reports. An empty name
// means the current folder. A link to a folder is accepted here, unlike in the constructor for
// subfolders, which tests for reparse points.
OpenFolder::OpenFolder(const std::string& path) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(path);
  if (!wide) {
    problem_ = "the folder's name is no UTF-8";
    return;
  }
  const std::wstring base = wide->empty() ? std::wstring(L".") : *wide;
  const DWORD attributes = ::GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Lets a folder that does not exist be told from one that cannot be reached, such as one with
    // access denied.
    missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    problem_ = WindowsErrorText(error);
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    problem_ = WindowsErrorText(ERROR_DIRECTORY);
    return;
  }
  path_ = Join(Wtf8FromUtf16(base), "");  // with a separator at its end
}

// With a parent that is not open, this one stays closed as well and sets no problem text of its
// own.
OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) {
  if (!parent.IsOpen()) return;
  const std::string path = parent.path_ + name;
  const std::optional<std::wstring> wide = Utf16FromWtf8(path);
  const DWORD attributes = wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // The thread's last error belongs to this name only if the attributes were really asked for; a
    // name that did not convert gets a fixed code instead.
    const DWORD error = wide ? ::GetLastError() : ERROR_INVALID_NAME;
    missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    problem_ = WindowsErrorText(error);
    return;
  }
  // A junction or a link to a folder is no folder of ours.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    notAFolder_ = true;
    problem_ = WindowsErrorText(ERROR_DIRECTORY);
    return;
  }
  // The separator at the end lets the other methods append a file name directly.
  path_ = path + "\\";
}

OpenFolder::~OpenFolder() = default;

bool OpenFolder::IsOpen() const { return !path_.empty(); }

// Appends to names without clearing it, subfolders included. If the listing breaks off, the names
// found so far stay in it.
bool OpenFolder::List(std::vector<std::string>& names, std::string& problem) {
  const std::optional<std::wstring> base = Utf16FromWtf8(path_);
  WIN32_FIND_DATAW entry{};
  HANDLE listing = ::FindFirstFileW((*base + L"*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder with no entries at all, not even "." and "..", as the root of an empty drive can
    // be, is an empty list and no error.
    if (error == ERROR_FILE_NOT_FOUND) return true;
    problem = WindowsErrorText(error);
    return false;
  }
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Wtf8FromUtf16(entry.cFileName));
  } while (::FindNextFileW(listing, &entry));
  // Read before FindClose, which may change it. The loop ends on any failure, and only this code
  // tells the normal end from a broken listing.
  const DWORD ended = ::GetLastError();
  ::FindClose(listing);
  if (ended == ERROR_NO_MORE_FILES) return true;
  problem = WindowsErrorText(ended);
  return false;
}

namespace {

std::optional<WIN32_FILE_ATTRIBUTE_DATA> PlainFileAttributes(const std::string& path) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!wide || !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if ((data.dwFileAttributes & kNoPlainFile) != 0) return std::nullopt;
  return data;
}

}  // namespace

// The size comes in two 32-bit halves: a high part of 1 and a low part of 5 make 4294967301 bytes.
std::optional<uint64_t> OpenFolder::RegularFileSize(const std::string& name) {
  const std::optional<WIN32_FILE_ATTRIBUTE_DATA> data = PlainFileAttributes(path_ + name);
  if (!data) return std::nullopt;
  return (static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
}

// gone is written only on failure, and is true when the file was already absent; on success both
// gone and problem keep their old values.
bool OpenFolder::Remove(const std::string& name, bool& gone, std::string& problem) {
  const std::optional<std::wstring> wide = Utf16FromWtf8(path_ + name);
  // A link put in its place since goes itself, never what it leads to; a folder never.
  if (wide && ::DeleteFileW(wide->c_str())) return true;
  const DWORD error = wide ? ::GetLastError() : ERROR_INVALID_NAME;
  gone = error == ERROR_FILE_NOT_FOUND;
  problem = WindowsErrorText(error);
  return false;
}

// cutoff is in Unix seconds and is itself included: with a cutoff of 1000, a file last written at
// 1000 may go and one written at 1001 stays.
bool OpenFolder::RemoveIfUnheldSince(const std::string& name, int64_t cutoff) {
  const std::optional<WIN32_FILE_ATTRIBUTE_DATA> data = PlainFileAttributes(path_ + name);
  if (!data || UnixSeconds(data->ftLastWriteTime) > cutoff) return false;
  // A live writer holds its file unshared, so that removing it fails.
  const std::optional<std::wstring> wide = Utf16FromWtf8(path_ + name);
  return wide && ::DeleteFileW(wide->c_str());
}

}  // namespace system
}  // namespace pulsor::cache
