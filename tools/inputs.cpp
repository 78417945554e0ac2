#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

#include "pulsor/engine.h"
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
  FolderWalk(std::vector<InputFile>& found, Skipped& skipped) : found_(found), skipped_(skipped) {}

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
      if (name.native().empty()) continue;
      if (name.native()[0] == '.') {
        ++skipped_.hidden;
        continue;
      }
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
      } else {
        ++skipped_.byEnding[AsciiLower(entry.name.extension().native())];
      }
    }
  }

  std::vector<InputFile>& found_;
  Skipped& skipped_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<std::pair<std::string, fs::path>> links_;
};

}  // namespace

bool IsAudioFileName(const fs::path& name) {
  // The engine's list, once: ".wav .wave .mp3 ...".
  static const std::set<std::string> known = [] {
    std::set<std::string> endings;
    for (std::string_view rest = AudioFileExtensions(); !rest.empty();) {
      const size_t space = rest.find(' ');
      endings.emplace(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return endings;
  }();
  return known.count(AsciiLower(name.extension().native())) > 0;
}

size_t Skipped::NotAudio() const {
  size_t count = 0;
  for (const auto& [ending, files] : byEnding) count += files;
  return count;
}

std::string SkippedLine(const Skipped& skipped) {
  // Appended piece by piece: GCC 12 at -O3 misreads a literal joined in front of a string
  // (-Wrestrict).
  const auto count = [](std::string& out, size_t n, const char* one, const char* many) {
    out.append(std::to_string(n)).append(" ").append(n == 1 ? one : many);
  };
  std::string line = "skipped in the folders:";
  if (const size_t notAudio = skipped.NotAudio(); notAudio > 0) {
    // The commonest endings first, at most five of them.
    std::vector<std::pair<std::string, size_t>> endings(skipped.byEnding.begin(), skipped.byEnding.end());
    std::stable_sort(endings.begin(), endings.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    line.append(" ");
    count(line, notAudio, "file", "files");
    line.append(" without an audio file's ending (");
    for (size_t i = 0; i < endings.size() && i < 5; ++i) {
      line.append(i == 0 ? "" : ", ").append(std::to_string(endings[i].second)).append(" ");
      line.append(endings[i].first.empty() ? "without an ending" : PrintableName(endings[i].first));
    }
    line.append(endings.size() > 5 ? ", ...)" : ")");
  }
  if (skipped.hidden > 0) {
    line.append(skipped.NotAudio() > 0 ? ", " : " ");
    count(line, skipped.hidden, "hidden name", "hidden names");
    line.append(" (starting with '.')");
  }
  return line;
}

fs::path AbsolutePath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal();
}

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& paths, bool recursive, Skipped* skipped) {
  std::vector<InputFile> inputs;
  Skipped passedOver;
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
    FolderWalk(found, passedOver).Run(given, absolute);
    if (found.empty()) {
      inputs.push_back({given, absolute, "the folder holds no audio files (pulsor analyze --help lists the endings it looks for)", true});
      continue;
    }
    std::sort(found.begin(), found.end(),
              [](const InputFile& a, const InputFile& b) { return a.path.native() < b.path.native(); });
    inputs.insert(inputs.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (skipped != nullptr) *skipped = std::move(passedOver);
  return inputs;
}

}  // namespace pulsor::cli
