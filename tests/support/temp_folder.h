// A folder of its own for a test under the system's temporary folder, removed with
// everything in it when the object goes.
#ifndef PULSOR_TESTS_SUPPORT_TEMP_FOLDER_H
#define PULSOR_TESTS_SUPPORT_TEMP_FOLDER_H

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace pulsor::test {

// Named after the process and a count of the folders it made; a name that is taken (left
// behind by an earlier process of the same id) is passed over, so the folder starts empty.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<unsigned> made{0};
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("pulsor-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() {
    namespace fs = std::filesystem;
    // Folders a test made read-only or unreadable get their owner's rights back, so that
    // they can be emptied; symbolic links are not followed.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::wstring WideFile(const std::string& name) const { return (path_ / name).wstring(); }
  // Names of everything the folder holds, hidden files included.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pulsor::test

#endif
