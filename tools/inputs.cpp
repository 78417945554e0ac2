#include "inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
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

using FolderId = std::pair<dev_t, ino_t>;

// Adds the audio files under folder (and an entry per folder that cannot be listed).
// Symbolic links are followed, to files and to folders. Each folder is walked once, by the
// first of its names in sorted order: a link back up the tree (a loop) or a second link to
// a folder already walked adds nothing, so every walk ends and no file comes twice.
void Walk(const std::string& display, const fs::path& folder, std::set<FolderId>& visited,
          std::vector<InputFile>& found) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    found.push_back({display, folder, ErrnoReason(errno), true});
    return;
  }
  if (!visited.insert({status.st_dev, status.st_ino}).second) return;
  // The folder's entries first, so that no folder stays open while its subfolders are walked.
  std::vector<std::pair<fs::path, bool>> entries;  // name, is a folder (links followed)
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path name = it->path().filename();
    if (name.native().empty() || name.native()[0] == '.') continue;
    std::error_code statusError;
    entries.emplace_back(name, it->is_directory(statusError));
  }
  if (error) {
    found.push_back({display, folder, ErrnoReason(error.value()), true});
    if (entries.empty()) return;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isFolder] : entries) {
    if (isFolder) {
      Walk(JoinDisplay(display, name), folder / name, visited, found);
    } else if (IsAudioFileName(name)) {
      found.push_back({JoinDisplay(display, name), folder / name, std::nullopt, true});
    }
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
    std::set<FolderId> visited;
    Walk(given, absolute, visited, found);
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
