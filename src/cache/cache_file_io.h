#ifndef PULSOR_CACHE_CACHE_FILE_IO_H
#define PULSOR_CACHE_CACHE_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pulsor::cache {

// One cache file opened for reading (UTF-8 path), closed when the reader goes. Only a
// regular file opens; a directory, a device or a pipe does not (and never blocks).
class CacheFileReader {
 public:
  explicit CacheFileReader(const std::string& path);
  ~CacheFileReader();
  CacheFileReader(const CacheFileReader&) = delete;
  CacheFileReader& operator=(const CacheFileReader&) = delete;

  bool IsOpen() const { return descriptor_ >= 0; }
  // Bytes the file held when it was opened.
  uint64_t Size() const { return size_; }
  // Fills destination with the next bytes of the file; false when the file ends first or
  // cannot be read (what was read so far is then in destination).
  bool ReadExact(std::span<uint8_t> destination);

 private:
  int descriptor_ = -1;
  uint64_t size_ = 0;
};

// Puts bytes at path whole or not at all: they go to a new file in the same folder, which
// is put on the disk (fsync) and then replaces path, so that neither a failure nor a crash
// leaves a torn or empty file at path. On failure nothing is left behind, an earlier file at
// path is untouched, and problem (when not null) says why in one line ("No space left on
// device"). New files get the usual permissions (0666 less the process's umask). The
// temporary is named ".pulsor-" + six letters or digits + ".tmp" and held by its writer
// (flock; on Windows, opened unshared) until it is closed. The first write of a process
// through a folder of temporaries first removes that folder's stale ones
// (RemoveStaleTemporaries).
bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes, std::string* problem = nullptr);

// The same with the temporary made in temporaryFolder (which must lie on the file system of
// path, so that the rename is one step), for writers whose target folders are many and
// large: only temporaryFolder is ever swept.
bool ReplaceFileContentsThrough(const std::string& path, std::span<const uint8_t> bytes,
                                const std::string& temporaryFolder, std::string* problem = nullptr);

// Removes the temporaries of ReplaceFileContents that processes killed between creating and
// renaming them left in folder (UTF-8, ending in '/' or not; empty: the current folder):
// entries named exactly as those temporaries are, that are regular files of this user, were
// last written ten minutes ago or more and are locked by no live writer. Nothing else is
// touched: no other name, no link, folder or pipe, no other user's file. Answers how many
// were removed.
int RemoveStaleTemporaries(const std::string& folder);

// A regular file directly in a folder, or in one of its subfolders.
struct FolderFile {
  std::string folder;  // the subfolder's name; empty: the folder itself
  std::string name;
  uint64_t bytes = 0;
};

// What ScanFolder found.
struct FolderScan {
  bool missing = false;           // no such folder: nothing listed, and no problem
  std::string problem;            // why the folder (or a subfolder) could not be listed; empty when it was
  std::vector<FolderFile> files;  // the files listed (with remove: those removed)
  std::string failedName;         // with remove: the first file that stayed (in a subfolder:
                                  // its name and the file's joined); empty: none
  std::string failure;            // and why it stayed
};

// The regular files directly in folder (UTF-8; a link naming the folder itself is
// followed) whose names pass wanted: never an entry that is a link (wherever it leads), a
// folder, a device or a pipe. With descend, the same in each entry whose name passes
// descend and that is a folder itself (never a link to one), one level down; nothing in
// other folders. With remove, each file is removed as well, by its name in the folder as it
// was opened, so that the listing and the removals stay in that one folder even when it is
// moved or replaced meanwhile; what has gone or turned into something else by then is left
// alone and out of the answer. With remove, the stale temporaries of every folder scanned go
// too, as RemoveStaleTemporaries removes them (they are not in the answer). Folders are never
// removed.
FolderScan ScanFolder(const std::string& folder, const std::function<bool(std::string_view name)>& wanted,
                      bool remove, const std::function<bool(std::string_view name)>& descend = {});

}  // namespace pulsor::cache

#endif
