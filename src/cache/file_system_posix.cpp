// The cache's file operations on POSIX (file_system_windows.cpp on Windows).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "cache/cache_file_io.h"
#include "cache/file_system.h"

namespace pulsor::cache {
namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

// The listing of the folder open as descriptor, which it takes over; null, with the
// descriptor closed and problem saying why, when the folder cannot be listed.
DIR* Listing(int descriptor, std::string& problem) {
  DIR* listing = ::fdopendir(descriptor);
  if (listing == nullptr) {
    problem = Reason(errno);
    ::close(descriptor);
  }
  return listing;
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

namespace system {

size_t FolderPartLength(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string Join(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

uint64_t ProcessNumber() { return static_cast<uint64_t>(::getpid()); }
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

NewFile::Created NewFile::Create(const std::string& path, std::string& problem) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (errno == EEXIST) return Created::kNameTaken;
    problem = Reason(errno);
    return Created::kFailed;
  }
  handle_ = descriptor;
  // Where the file system has no locks, the age alone protects the file from a sweep.
  ::flock(descriptor, LOCK_EX | LOCK_NB);
  return Created::kYes;
}

bool NewFile::Write(std::span<const uint8_t> bytes, std::string& problem) {
  const int descriptor = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      problem = Reason(errno);
      return false;
    }
    if (written == 0) {
      problem = Reason(EIO);
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

bool NewFile::SyncAndClose(std::string& problem) {
  const int descriptor = static_cast<int>(handle_);
  handle_ = -1;
  // A file system that cannot sync (a pipe-like mount) says EINVAL; its data is as safe as
  // it gets there.
  const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
  if (!synced) problem = Reason(errno);
  const bool closed = ::close(descriptor) == 0;
  if (synced && !closed) problem = Reason(errno);
  return synced && closed;
}

bool ReplaceWith(const std::string& from, const std::string& to, std::string& problem) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  problem = Reason(errno);
  return false;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

OpenFolder::OpenFolder(const std::string& path) : path_(path) {
  const int descriptor = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    missing_ = errno == ENOENT;
    problem_ = Reason(errno);
    return;
  }
  listing_ = Listing(descriptor, problem_);
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name) : path_(Join(parent.path_, name)) {
  if (!parent.IsOpen()) return;
  const int descriptor = ::openat(::dirfd(static_cast<DIR*>(parent.listing_)), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    missing_ = errno == ENOENT;
    notAFolder_ = errno == ENOTDIR || errno == ELOOP;
    problem_ = Reason(errno);
    return;
  }
  listing_ = Listing(descriptor, problem_);
}

OpenFolder::~OpenFolder() {
  if (listing_ != nullptr) ::closedir(static_cast<DIR*>(listing_));
}

bool OpenFolder::IsOpen() const { return listing_ != nullptr; }

bool OpenFolder::List(std::vector<std::string>& names, std::string& problem) {
  DIR* listing = static_cast<DIR*>(listing_);
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno == 0) return true;
  problem = Reason(errno);
  return false;
}

std::optional<uint64_t> OpenFolder::RegularFileSize(const std::string& name) {
  struct stat status {};
  const int at = ::dirfd(static_cast<DIR*>(listing_));
  if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

bool OpenFolder::Remove(const std::string& name, bool& gone, std::string& problem) {
  // unlinkat removes the name itself: a link goes, not what it leads to, and a folder not
  // at all.
  if (::unlinkat(::dirfd(static_cast<DIR*>(listing_)), name.c_str(), 0) == 0) return true;
  gone = errno == ENOENT;
  problem = Reason(errno);
  return false;
}

namespace {

// A regular file of this user, last written at cutoff or before.
bool LooksStale(const struct stat& status, int64_t cutoff) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && static_cast<int64_t>(status.st_mtim.tv_sec) <= cutoff;
}

}  // namespace

bool OpenFolder::RemoveIfUnheldSince(const std::string& name, int64_t cutoff) {
  const int folder = ::dirfd(static_cast<DIR*>(listing_));
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !LooksStale(status, cutoff)) return false;
  // Non-blocking: should a pipe have taken the name in between, opening it must not wait.
  const int descriptor = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat opened {};
  // The lock is held by a live writer from creating its file to closing it, and goes with a
  // killed process.
  const bool remove = ::fstat(descriptor, &opened) == 0 && opened.st_dev == status.st_dev &&
                      opened.st_ino == status.st_ino && LooksStale(opened, cutoff) &&
                      ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(folder, name.c_str(), 0) == 0;
  ::close(descriptor);
  return remove;
}

}  // namespace system
}  // namespace pulsor::cache
