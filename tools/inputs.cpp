#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

std::string ErrnoReason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "not found";
    case EACCES:
    case EPERM:
      return "not readable (permission denied)";
    case ELOOP:
      return "not found (too many symbolic links)";
    default:
      return std::string("not readable (") + std::strerror(error) + ")";
  }
}

std::string DirectoryReason() { return "is a directory (use --recursive to analyse the audio files in it)"; }

std::string JoinDisplay(const std::string& folder, const fs::path& relative) {
  std::string display = folder;
  if (relative.empty()) return display;
  if (!display.empty() && display.back() != '/') display.push_back('/');
  return display + relative.native();
}

// Adds the audio files under root (and an entry per folder that cannot be listed).
void Walk(const std::string& display, const fs::path& root, std::vector<InputFile>& found) {
  std::vector<fs::path> pending{fs::path()};
  while (!pending.empty()) {
    const fs::path relative = pending.back();
    pending.pop_back();
    const fs::path folder = relative.empty() ? root : root / relative;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
      found.push_back({JoinDisplay(display, relative), folder, ErrnoReason(error.value()), true});
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path name = it->path().filename();
      if (name.native().empty() || name.native()[0] == '.') continue;
      std::error_code statusError;
      // Links to files are followed; links to folders are not, so a loop cannot trap us.
      const bool isFolder = it->is_directory(statusError) && !it->is_symlink(statusError);
      if (isFolder) {
        pending.push_back(relative / name);
      } else if (IsAudioFileName(name) && !it->is_directory(statusError)) {
        found.push_back({JoinDisplay(display, relative / name), folder / name, std::nullopt, true});
      }
    }
    if (error) found.push_back({JoinDisplay(display, relative), folder, ErrnoReason(error.value()), true});
  }
}

}  // namespace

bool IsAudioFileName(const fs::path& name) {
  static const char* const kExtensions[] = {".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg", ".oga", ".opus", ".wma"};
  const std::string extension = AsciiLower(name.extension().native());
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* known) { return extension == known; });
}

fs::path AbsolutePath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal();
}

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& paths, bool recursive) {
  std::vector<InputFile> inputs;
  for (const std::string& given : paths) {
    const fs::path absolute = AbsolutePath(given);
    struct stat status {};
    if (::stat(absolute.c_str(), &status) != 0) {
      inputs.push_back({given, absolute, ErrnoReason(errno)});
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      inputs.push_back({given, absolute, std::nullopt});
      continue;
    }
    if (!recursive) {
      inputs.push_back({given, absolute, DirectoryReason()});
      continue;
    }
    std::vector<InputFile> found;
    Walk(given, absolute, found);
    if (found.empty()) {
      inputs.push_back({given, absolute, "holds no audio files (.wav .mp3 .m4a .aac .flac .ogg .oga .opus .wma)", true});
      continue;
    }
    std::sort(found.begin(), found.end(),
              [](const InputFile& a, const InputFile& b) { return a.path.native() < b.path.native(); });
    inputs.insert(inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return inputs;
}

std::optional<std::string> ReadProblem(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return ErrnoReason(errno);
  if (S_ISDIR(status.st_mode)) return DirectoryReason();
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  // Non-blocking: a file swapped for a pipe meanwhile must not hang the check.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return ErrnoReason(errno);
  ::close(descriptor);
  return std::nullopt;
}

}  // namespace pulsor::cli
