#ifndef PULSOR_CACHE_FILE_SYSTEM_H
#define PULSOR_CACHE_FILE_SYSTEM_H

// The few file operations that differ between systems, under the one policy of the cache
// writers (cache_file_io.cpp): file_system_posix.cpp and file_system_windows.cpp. Paths are
// UTF-8 (WTF-8 on Windows, see windows_path.h). Where an operation fails, problem is set to
// the system's one-line reason ("No space left on device").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pulsor::cache::system {

// The length of a path's folder part with its last separator ('/'; on Windows '\\' or
// '/'), 0 when the path has none.
size_t FolderPartLength(std::string_view path);

// name in folder: folder, a separator unless folder ends in one, name; name alone for "".
std::string Join(const std::string& folder, std::string_view name);

uint64_t ProcessNumber();
int64_t NowSeconds();  // since 1970

// A file this process creates, writes and closes.
class NewFile {
 public:
  enum class Created { kYes, kNameTaken, kFailed };

  NewFile() = default;
  ~NewFile();  // closes a file still open
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates path only where no entry has that name, with the usual permissions (0666 less
  // the umask on POSIX). Its writer holds it until it is closed, so that no sweep takes it
  // for a dead writer's: a lock (flock) on POSIX, no sharing on Windows.
  Created Create(const std::string& path, std::string& problem);
  bool Write(std::span<const uint8_t> bytes, std::string& problem);
  // Puts the bytes on the disk (fsync, FlushFileBuffers), then closes; false when either fails.
  bool SyncAndClose(std::string& problem);

 private:
  intptr_t handle_ = -1;  // a descriptor, or a HANDLE (-1 is INVALID_HANDLE_VALUE)
};

// Puts the file from in to's place in one step, replacing what is there.
bool ReplaceWith(const std::string& from, const std::string& to, std::string& problem);
void RemoveFile(const std::string& path);

// One folder, opened to list it and to remove entries by name. On POSIX every operation is
// on the folder as it was opened, even when it is renamed or replaced meanwhile; on Windows
// on its path.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& path);  // "" is the current folder
  // The entry name of parent, opened when it is a folder itself: never a link, wherever it
  // leads (Missing() when there is no such entry, a problem when it is no folder).
  OpenFolder(const OpenFolder& parent, const std::string& name);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  bool IsOpen() const;
  bool Missing() const { return missing_; }        // no such folder
  bool NotAFolder() const { return notAFolder_; }  // the entry is a file, a link, ...
  const std::string& Problem() const { return problem_; }  // why it did not open

  // Every name in it but "." and ".."; false, with those read so far, when the listing
  // failed partway.
  bool List(std::vector<std::string>& names, std::string& problem);
  // The size of the entry when it is a regular file; nullopt for a link (wherever it
  // leads), a folder, a device or a pipe, or when it has gone.
  std::optional<uint64_t> RegularFileSize(const std::string& name);
  // Removes the entry itself (a link, never what it leads to; never a folder). False with
  // gone set when it had gone already, else with problem.
  bool Remove(const std::string& name, bool& gone, std::string& problem);
  // Removes a regular file of this user, last written at cutoff or before, that no live
  // writer holds (see NewFile::Create). Nothing else.
  bool RemoveIfUnheldSince(const std::string& name, int64_t cutoff);

 private:
  void* listing_ = nullptr;  // POSIX: the DIR*; Windows: unused
  std::string path_;         // Windows: the folder's path with a separator at its end
  bool missing_ = false;
  bool notAFolder_ = false;
  std::string problem_;
};

}  // namespace pulsor::cache::system

#endif
