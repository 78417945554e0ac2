#ifndef PULSOR_CACHE_CACHE_FILE_IO_H
#define PULSOR_CACHE_CACHE_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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
// replaces path only once everything is written. On failure nothing is left behind and an
// earlier file at path is untouched. New files get the usual permissions (0666 less the
// process's umask). The temporary is named ".pulsor-" + six letters or digits + ".tmp" and
// locked (flock) by its writer until it is closed. The first write of a process into a
// folder first removes that folder's stale temporaries (RemoveStaleTemporaries).
bool ReplaceFileContents(const std::string& path, std::span<const uint8_t> bytes);

// Removes the temporaries of ReplaceFileContents that processes killed between creating and
// renaming them left in folder (UTF-8, ending in '/' or not; empty: the current folder):
// entries named exactly as those temporaries are, that are regular files of this user, were
// last written ten minutes ago or more and are locked by no live writer. Nothing else is
// touched: no other name, no link, folder or pipe, no other user's file. Answers how many
// were removed.
int RemoveStaleTemporaries(const std::string& folder);

}  // namespace pulsor::cache

#endif
