/*
 * Tests a path by really opening it, then asks fstat about the open descriptor instead of the
 * name, so the kind of file judged is that of the file that was opened. The first test that fails
 * decides the answer.
 */
#include "engine/music_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace pulsor::engine {

std::optional<FileProblem> CheckMusicFile(const std::string& path) {
  if (path.empty()) return FileProblem{Status::kInvalidArgument, "no file was named"};
  if (std::string_view(path).find('\0') != std::string_view::npos) {
    return FileProblem{Status::kInvalidArgument, "the file name holds a zero byte"};
  }
  // O_NOCTTY keeps a terminal behind the name from becoming the controlling terminal of this
  // process.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    return FileProblem{Status::kCannotOpen, "cannot open the file: " + std::generic_category().message(errno)};
  }
  struct stat status {};
  const bool examined = ::fstat(descriptor, &status) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(descriptor);
  if (!examined) return FileProblem{Status::kCannotOpen, "cannot examine the file: " + std::generic_category().message(error)};
  if (S_ISDIR(status.st_mode)) return FileProblem{Status::kCannotOpen, "it is a folder, not a file"};
  if (!S_ISREG(status.st_mode)) {
    return FileProblem{Status::kCannotOpen, "it is no regular file (a device, a pipe or a socket)"};
  }
  return std::nullopt;
}

}  // namespace pulsor::engine
