#include "engine/result_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "cache/cache_file_io.h"

namespace pulsor::engine {

std::optional<MusicStamp> TakeMusicStamp(const std::string& path) {
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME, &status) != 0) return std::nullopt;
  constexpr unsigned kNeeded = STATX_TYPE | STATX_SIZE | STATX_MTIME;
  if ((status.stx_mask & kNeeded) != kNeeded || !S_ISREG(status.stx_mode)) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  MusicStamp stamp;
  stamp.path = absolute.native();
  stamp.size = status.stx_size;
  stamp.modifiedSeconds = status.stx_mtime.tv_sec;
  stamp.modifiedNanoseconds = status.stx_mtime.tv_nsec;
  return stamp;
}

namespace {

StoreKey KeyOf(StoreKind kind, const std::string& version, Method method, const MusicStamp& stamp) {
  StoreKey key;
  key.kind = kind;
  key.version = version;
  key.method = static_cast<int32_t>(method);
  key.path = stamp.path;
  key.size = stamp.size;
  key.modifiedSeconds = stamp.modifiedSeconds;
  key.modifiedNanoseconds = stamp.modifiedNanoseconds;
  return key;
}

}  // namespace

StoreKey ResultKey(const std::string& version, const Options& options, const MusicStamp& stamp) {
  StoreKey key = KeyOf(StoreKind::kResult, version, options.method, stamp);
  key.fold = options.fold;
  key.rangeStart = options.rangeStart;
  key.rangeEnd = options.rangeEnd;
  return key;
}

StoreKey BlocksKey(const std::string& version, Method method, const MusicStamp& stamp) {
  StoreKey key = KeyOf(StoreKind::kBlocks, version, method, stamp);
  key.fold = false;
  return key;
}

std::string ResultStore::PathOf(const StoreKey& key) const {
  return (std::filesystem::path(folder_) / StoreFileName(key)).native();
}

std::optional<std::vector<uint8_t>> ResultStore::ReadWhole(const StoreKey& key) const {
  CacheFileReader reader(PathOf(key));
  if (!reader.IsOpen() || reader.Size() > kLargestStoreFile) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(reader.Size()));
  if (!reader.ReadExact(bytes)) return std::nullopt;
  return bytes;
}

bool ResultStore::Write(const StoreKey& key, std::span<const uint8_t> payload) const {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  const std::vector<uint8_t> file = EncodeStoreFile(key, payload);
  return ReplaceFileContents(PathOf(key), file);
}

std::optional<Result> ResultStore::ReadResult(const StoreKey& key) const {
  try {
    const std::optional<std::vector<uint8_t>> file = ReadWhole(key);
    if (!file) return std::nullopt;
    const std::optional<std::span<const uint8_t>> payload = StorePayload(*file, key);
    if (!payload) return std::nullopt;
    std::optional<Result> result = DecodeResult(*payload);
    if (result && result->method != static_cast<Method>(key.method)) return std::nullopt;
    return result;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

bool ResultStore::WriteResult(const StoreKey& key, const Result& result) const {
  try {
    return Write(key, EncodeResult(result));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

std::optional<std::vector<BlockFeatures>> ResultStore::ReadBlocks(const StoreKey& key) const {
  try {
    const std::optional<std::vector<uint8_t>> file = ReadWhole(key);
    if (!file) return std::nullopt;
    const std::optional<std::span<const uint8_t>> payload = StorePayload(*file, key);
    if (!payload) return std::nullopt;
    return DecodeBlocks(*payload);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

bool ResultStore::WriteBlocks(const StoreKey& key, std::span<const float> volume,
                              std::span<const std::vector<float>> bands) const {
  try {
    return Write(key, EncodeBlocks(volume, bands));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace pulsor::engine
