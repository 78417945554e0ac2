#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "text.h"

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

std::string ErrnoReason(int error) { return std::string("cannot read the folder: ") + std::strerror(error); }

std::string DirectoryReason() { return "it is a folder (use --recursive to analyse the audio files in it)"; }

std::string JoinDisplay(const std::string& folder, const fs::path& relative) {
  std::string display = folder;
  if (relative.empty()) return display;
  if (!display.empty() && display.back() != '/') display.push_back('/');
  return display + relative.native();
}

// Collects the audio files under a folder (and an entry per folder that cannot be listed).
// Symbolic links are followed, to files and to folders, and each folder is walked once:
// first the folders themselves, then, in the order they were met, the folders that links
// lead to and that were not walked yet. A link back up the tree (a loop), or to a folder
// already walked, adds nothing, so every walk ends and no file comes twice.
class FolderWalk {
 public:
  explicit FolderWalk(std::vector<InputFile>& found) : found_(found) {}

  void Run(const std::string& display, const fs::path& root) {
    Walk(display, root);
    for (size_t i = 0; i < links_.size(); ++i) {
      const auto [linkDisplay, target] = links_[i];
      Walk(linkDisplay, target);
    }
  }

 private:
  struct Entry {
    fs::path name;
    bool folder = false;
    bool link = false;
    bool operator<(const Entry& other) const { return name < other.name; }
  };

  void Walk(const std::string& display, const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
      found_.push_back({display, folder, ErrnoReason(errno), true});
      return;
    }
    if (!visited_.insert({status.st_dev, status.st_ino}).second) return;
    // The folder's entries first, so that no folder stays open while its subfolders are walked.
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      const fs::path name = it->path().filename();
      if (name.native().empty() || name.native()[0] == '.') continue;
      std::error_code statusError;
      entries.push_back({name, it->is_directory(statusError), it->is_symlink(statusError)});
    }
    if (error) found_.push_back({display, folder, ErrnoReason(error.value()), true});
    std::sort(entries.begin(), entries.end());
    for (const Entry& entry : entries) {
      const std::string inner = JoinDisplay(display, entry.name);
      if (entry.folder && entry.link) {
        links_.emplace_back(inner, folder / entry.name);
      } else if (entry.folder) {
        Walk(inner, folder / entry.name);
      } else if (IsAudioFileName(entry.name)) {
        found_.push_back({inner, folder / entry.name, std::nullopt, true});
      }
    }
  }

  std::vector<InputFile>& found_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<std::pair<std::string, fs::path>> links_;
};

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
    // Anything but a folder goes to the engine, which says why it cannot be analysed.
    struct stat status {};
    if (::stat(absolute.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      inputs.push_back({given, absolute, std::nullopt});
      continue;
    }
    if (!recursive) {
      inputs.push_back({given, absolute, DirectoryReason()});
      continue;
    }
    std::vector<InputFile> found;
    FolderWalk(found).Run(given, absolute);
    if (found.empty()) {
      inputs.push_back({given, absolute, "the folder holds no audio files (.wav .mp3 .m4a .aac .flac .ogg .oga .opus .wma)", true});
      continue;
    }
    std::sort(found.begin(), found.end(),
              [](const InputFile& a, const InputFile& b) { return a.path.native() < b.path.native(); });
    inputs.insert(inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return inputs;
}

}  // namespace pulsor::cli
