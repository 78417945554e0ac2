#ifndef PULSOR_ENGINE_STORE_FORMAT_H
#define PULSOR_ENGINE_STORE_FORMAT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "features/block_features.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// What a kept file is for.
enum class StoreKind : uint32_t {
  kResult = 1,  // a whole Result of one analysis
  kBlocks = 2,  // the block measurements of one whole file
};

// Everything a kept file depends on. Two keys are equal only when every field is.
struct StoreKey {
  StoreKind kind = StoreKind::kResult;
  std::string version;  // the engine's
  int32_t method = 0;   // the analysis method (blocks: the method whose measurements they are)
  int32_t revision = 0;         // the method's revision (method_revisions.h)
  uint64_t revisionDigest = 0;  // and its digest
  bool fold = true;     // results only
  double rangeStart = 0.0;  // results only, seconds
  double rangeEnd = 0.0;
  std::string path;     // the music file's absolute path, byte for byte
  uint64_t size = 0;    // its size in bytes
  int64_t modifiedSeconds = 0;  // its last-write time
  int64_t modifiedNanoseconds = 0;
  uint64_t volume = 0;          // which file it is (MusicStamp)
  uint64_t fileIndex = 0;
  int64_t changedSeconds = 0;   // its change time
  int64_t changedNanoseconds = 0;

  bool operator==(const StoreKey&) const = default;
};

std::vector<uint8_t> EncodeKey(const StoreKey& key);
// The file name of key in the cache folder: "r-" (results) or "b-" (blocks), 16 hex digits of
// a 64-bit hash of the encoded key, ".pulsor". Different keys may share a name; the key
// stored inside tells them apart.
std::string StoreFileName(const StoreKey& key);
// The kind of a name StoreFileName makes; nullopt for any other name.
std::optional<StoreKind> StoreKindOfName(std::string_view name);
// The subfolder of the cache folder that key's file lies in: the first two hex digits of its
// hash, "00" to "ff", so that no folder holds more than about 1/256 of the kept files.
std::string StoreSubfolder(const StoreKey& key);
// Whether name is one of those subfolders'.
bool IsStoreSubfolderName(std::string_view name);
// The folder of the writers' temporaries, beside the subfolders.
inline constexpr char kStoreTemporaryFolder[] = "tmp";

// A kept file, little-endian:
//    0   8     "PULSORST"
//    8   4     format version, 1
//   12   4     kind (StoreKind)
//   16   4     k, the encoded key's length; then the encoded key
//   20+k 8     p, the payload's length; then the payload
//   28+k+p 4   zlib's crc32 of every byte before it
std::vector<uint8_t> EncodeStoreFile(const StoreKey& key, std::span<const uint8_t> payload);
// The payload of a whole file when it is intact (magic, version, lengths, checksum) and was
// kept under exactly this key; nullopt otherwise.
std::optional<std::span<const uint8_t>> StorePayload(std::span<const uint8_t> file, const StoreKey& key);

// A successful Result: everything but status, message, path, source and steps. Decoding
// answers nullopt for anything that is not such a result: counts beyond what the bytes hold,
// and whatever no analysis makes (WhyNoAnalysisResult, kept_result_check.h).
std::vector<uint8_t> EncodeResult(const Result& result);
std::optional<Result> DecodeResult(std::span<const uint8_t> payload);

// The block measurements of a file, in order.
// volume and every one of the kBandCount bands hold the same number of blocks.
std::vector<uint8_t> EncodeBlocks(std::span<const float> volume, std::span<const std::vector<float>> bands);
std::optional<std::vector<features::BlockFeatures>> DecodeBlocks(std::span<const uint8_t> payload);

// Bounds of what a kept file may hold: a day of audio.
inline constexpr uint32_t kMostStoredBlocks = 3'720'000;       // 24 h of 1024-sample blocks
inline constexpr uint32_t kMostStoredBeats = kMostStoredBlocks; // more than one beat per block is no beat
inline constexpr uint64_t kLargestStoreFile = 600ull << 20;    // bytes

}  // namespace pulsor::engine

#endif
