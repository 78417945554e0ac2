#ifndef PULSOR_ENGINE_RESULT_STORE_H
#define PULSOR_ENGINE_RESULT_STORE_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/method_revisions.h"
#include "engine/store_format.h"
#include "features/block_features.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// One state of a music file: where it is (absolute, symbolic links not resolved), which
// file is there, its size, and when it was last written and last changed, to the
// nanosecond. A file replaced by another of the same size and times (a link retargeted, a
// copy renamed over it) is another file; a file rewritten in place with its old times put
// back has another change time.
struct MusicStamp {
  std::string path;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  uint64_t volume = 0;     // POSIX: the device; Windows: the volume's serial number
  uint64_t fileIndex = 0;  // POSIX: the inode; Windows: the file index (0 where there is none)
  int64_t changedSeconds = 0;  // POSIX: the status change time; Windows: the change time,
  int64_t changedNanoseconds = 0;  // else the creation time where the system gives no change time

  bool operator==(const MusicStamp&) const = default;
};

// nullopt when the file cannot be examined or is no regular file.
std::optional<MusicStamp> TakeMusicStamp(const std::string& path);

// The key of a result of options for the file, with the engine's version and the method's
// current revision (method_revisions.h).
StoreKey ResultKey(const std::string& version, const Options& options, const MusicStamp& stamp);
StoreKey BlocksKey(const std::string& version, Method method, const MusicStamp& stamp);

// The engine's cache folder: one file per key (store_format.h), in the subfolder of its
// name's first two hex digits ("00" to "ff", made when missing), written whole through a
// temporary in the folder "tmp" beside them and a rename, so that a reader, whatever other
// processes write at the same time, sees a whole file of one writer or none. Only "tmp" is
// ever swept for the temporaries of writers that died (once per process), never the
// subfolders, so that the first write into a folder of millions of results reads none of
// them. Anything it cannot use (missing, damaged, kept under another key, larger than any
// real result, holding what no analysis makes) reads as absent; a write that fails leaves
// nothing behind. Never throws out of memory: that too is a miss.
class ResultStore {
 public:
  explicit ResultStore(std::string folder) : folder_(std::move(folder)) {}

  std::optional<Result> ReadResult(const StoreKey& key) const;
  // Creates the folders when they are missing. False when nothing was written, with
  // problem (when not null) saying why in one line.
  bool WriteResult(const StoreKey& key, const Result& result, std::string* problem = nullptr) const;

  std::optional<std::vector<features::BlockFeatures>> ReadBlocks(const StoreKey& key) const;
  bool WriteBlocks(const StoreKey& key, std::span<const float> volume, std::span<const std::vector<float>> bands,
                   std::string* problem = nullptr) const;

  // Where key's file is.
  std::string PathOf(const StoreKey& key) const;

 private:
  // The payload of key's file, read whole into file; nullopt when it is missing, too large,
  // or no file of key (store_format.h).
  std::optional<std::span<const uint8_t>> ReadPayload(const StoreKey& key, std::vector<uint8_t>& file) const;
  bool Write(const StoreKey& key, std::span<const uint8_t> payload, std::string* problem) const;

  std::string folder_;
};

}  // namespace pulsor::engine

#endif
