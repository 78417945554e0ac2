#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "interrupt.h"
#include "text.h"

namespace pulsor::cli {
namespace {

mode_t processUmask = 022;

// How often a write that cannot go on (a pipe nobody reads yet, a full one) looks for Ctrl-C.
constexpr int kWaitMilliseconds = 20;

// A failure that is no errno: the name was given to a file of another kind between looking
// at it and opening it.
constexpr int kKindChanged = -1;

// Closes a descriptor on every exit.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return descriptor_; }
  // Closes now; errno says why when it answers false.
  bool Close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0;
  }

 private:
  int descriptor_;
};

// Writes all of data; a descriptor opened non-blocking waits for room, and gives up with
// EINTR once an interrupt has arrived. errno says why it answers false.
bool WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    if (Interrupted()) {
      errno = EINTR;
      return false;
    }
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd ready{descriptor, POLLOUT, 0};
      ::poll(&ready, 1, kWaitMilliseconds);
      continue;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Where path leads when its links are followed: the file a chain of symbolic links ends at,
// which may not exist yet (a link to a file still to be written). Links inside the folders
// on the way need not be resolved: renaming within the folder of the last name is enough.
std::optional<std::string> FollowLinks(const std::string& path, int& failure) {
  std::filesystem::path current(path);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return current.native();
      failure = errno;
      return std::nullopt;
    }
    if (!S_ISLNK(status.st_mode)) return current.native();
    std::vector<char> target(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 2);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
      failure = length < 0 ? errno : ENAMETOOLONG;  // a link that grew while it was read
      return std::nullopt;
    }
    const std::filesystem::path next(std::string(target.data(), static_cast<size_t>(length)));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  failure = ELOOP;
  return std::nullopt;
}

// A new temporary beside path, renamed over it once all of text is on disk. Its name is short
// and its own: path's name may already be as long as the file system allows.
bool ReplaceWhole(const std::string& path, const std::string& text, int& failure) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ".pulsor-output-XXXXXX").native();
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Get() < 0) {
    failure = errno;
    return false;
  }
  bool ok = ::fchmod(file.Get(), 0666 & ~processUmask) == 0 && WriteAll(file.Get(), text.data(), text.size()) &&
            ::fsync(file.Get()) == 0;
  failure = ok ? 0 : errno;
  if (!file.Close() && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && Interrupted()) {
    ok = false;
    failure = EINTR;
  }
  if (ok && ::rename(temporary.data(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) ::unlink(temporary.data());
  return ok;
}

// Writes text into what is already there: a pipe, a terminal, a character device. Opening a
// pipe that nobody reads yet waits for a reader (until Ctrl-C), as a shell's redirection does.
bool WriteInto(const std::string& path, bool pipe, const std::string& text, int& failure,
               const std::function<void()>& onWait) {
  int descriptor = -1;
  bool told = false;
  for (;;) {
    descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) break;
    if (errno == EINTR) continue;
    if (!pipe || errno != ENXIO || Interrupted()) {  // ENXIO: a pipe with no reader
      failure = Interrupted() ? EINTR : errno;
      return false;
    }
    if (!told && onWait) onWait();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMilliseconds));
  }
  Descriptor file(descriptor);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    failure = errno;
    return false;
  }
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISBLK(status.st_mode)) {
    failure = kKindChanged;
    return false;
  }
  if (!WriteAll(file.Get(), text.data(), text.size())) {
    failure = errno;
    return false;
  }
  if (!file.Close()) {
    failure = errno;
    return false;
  }
  return true;
}

}  // namespace

void RememberUmask() {
  processUmask = ::umask(0);
  ::umask(processUmask);
}

std::string WaitingForReaderLine(const std::string& path) {
  return "waiting for a reader of " + PrintableName(path) + " (Ctrl-C to stop)";
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error,
                    const std::function<void()>& onWait) {
  if (std::filesystem::path(path).filename().empty()) {
    error = "names no file";
    return false;
  }
  // What the name leads to, links followed, decides how it is written.
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) {
    error = std::strerror(errno);
    return false;
  }
  struct stat standardOutput {};
  int failure = 0;
  bool ok = false;
  if (exists && ::fstat(STDOUT_FILENO, &standardOutput) == 0 && standardOutput.st_dev == status.st_dev &&
      standardOutput.st_ino == status.st_ino) {
    // /dev/stdout and its like: where standard output already goes, after what is there.
    ok = WriteStandardOutput(text);
    failure = ok ? 0 : errno;
  } else if (exists && S_ISDIR(status.st_mode)) {
    error = "is a folder";
    return false;
  } else if (exists && S_ISBLK(status.st_mode)) {
    error = "is a block device; give a file, a pipe or a character device";
    return false;
  } else if (exists && S_ISSOCK(status.st_mode)) {
    error = "is a socket";
    return false;
  } else if (exists && !S_ISREG(status.st_mode)) {
    ok = WriteInto(path, S_ISFIFO(status.st_mode), text, failure, onWait);
  } else {
    // A regular file or none yet: replaced whole through the links that lead to it, so a
    // link stays a link.
    const std::optional<std::string> target = FollowLinks(path, failure);
    ok = target && ReplaceWhole(*target, text, failure);
  }
  if (!ok) {
    error = failure == EINTR          ? "interrupted"
            : failure == kKindChanged ? "changed into another kind of file while it was opened"
            : failure == 0            ? "write error"
                                      : std::strerror(failure);
  }
  return ok;
}

bool WriteStandardOutput(const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

}  // namespace pulsor::cli
