#ifndef PULSOR_CACHE_FILE_STAMP_H
#define PULSOR_CACHE_FILE_STAMP_H

#include <cstdint>
#include <optional>
#include <string>

namespace pulsor::cache {

// Ties a cache file to one state of its music file.
struct FileStamp {
  int32_t size = 0;      // bytes, low 32 bits
  int32_t created = 0;   // seconds since 1970 (birth time, else last-write time)
  int32_t modified = 0;  // seconds since 1970, last write

  bool operator==(const FileStamp&) const = default;
};

// The stamp as the beat and feature cache files store it: size, created, modified, int32
// each. Io is a cache::ByteWriter (Stamp const) or a cache::ByteReader (byte_order.h).
template <class Io, class Stamp>
void StampFields(Io& io, Stamp& stamp) {
  io.I32(stamp.size);
  io.I32(stamp.created);
  io.I32(stamp.modified);
}

// The stamp of the file at path (UTF-8, symbolic links followed); nullopt when it cannot
// be examined: it does not exist, is out of reach, or is not a regular file. The creation
// time is the file system's birth time where it records one, else the last-write time.
// Times are whole seconds (rounded down) kept to their low 32 bits, as the size is.
std::optional<FileStamp> TakeFileStamp(const std::string& path);

}  // namespace pulsor::cache

#endif
