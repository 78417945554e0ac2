#include "engine/result_store.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "cache/cache_file_io.h"
#include "cache/file_system.h"
#ifdef _WIN32
#include "cache/windows_path.h"
#endif

namespace pulsor::engine {

namespace {

StoreKey KeyOf(StoreKind kind, const std::string& version, Method method, const MusicStamp& stamp) {
  StoreKey key;
  key.kind = kind;
  key.version = version;
  key.method = static_cast<int32_t>(method);
  const MethodRevision revision = CurrentRevision(method);
  key.revision = revision.number;
  key.revisionDigest = revision.digest;
  key.path = stamp.path;
  key.size = stamp.size;
  key.modifiedSeconds = stamp.modifiedSeconds;
  key.modifiedNanoseconds = stamp.modifiedNanoseconds;
  key.volume = stamp.volume;
  key.fileIndex = stamp.fileIndex;
  key.changedSeconds = stamp.changedSeconds;
  key.changedNanoseconds = stamp.changedNanoseconds;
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

namespace {

// Makes folder and the folders above it; false with why when it is no folder after.
bool MakeFolders(const std::string& folder, std::string* problem) {
  std::error_code error;
#ifdef _WIN32
  const std::optional<std::wstring> wide = cache::Utf16FromWtf8(folder);
  if (!wide) {
    if (problem != nullptr) *problem = "the cache folder's name is no UTF-8";
    return false;
  }
  const std::filesystem::path path(*wide);
#else
  const std::filesystem::path path(folder);
#endif
  std::filesystem::create_directories(path, error);
  if (!error && std::filesystem::is_directory(path, error)) return true;
  if (problem != nullptr) *problem = error ? error.message() : std::string("not a folder");
  return false;
}

}  // namespace

std::string ResultStore::PathOf(const StoreKey& key) const {
  // Paths stay 8-bit strings on Windows too (WTF-8, see cache/windows_path.h).
  return cache::system::Join(cache::system::Join(folder_, StoreSubfolder(key)), StoreFileName(key));
}

std::optional<std::vector<uint8_t>> ResultStore::ReadWhole(const StoreKey& key) const {
  cache::CacheFileReader reader(PathOf(key));
  if (!reader.IsOpen() || reader.Size() > kLargestStoreFile) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(reader.Size()));
  if (!reader.ReadExact(bytes)) return std::nullopt;
  return bytes;
}

bool ResultStore::Write(const StoreKey& key, std::span<const uint8_t> payload, std::string* problem) const {
  const std::string subfolder = cache::system::Join(folder_, StoreSubfolder(key));
  const std::string temporaries = cache::system::Join(folder_, kStoreTemporaryFolder);
  if (!MakeFolders(subfolder, problem) || !MakeFolders(temporaries, problem)) return false;
  const std::vector<uint8_t> file = EncodeStoreFile(key, payload);
  return cache::ReplaceFileContentsThrough(PathOf(key), file, temporaries, problem);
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

bool ResultStore::WriteResult(const StoreKey& key, const Result& result, std::string* problem) const {
  try {
    return Write(key, EncodeResult(result), problem);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  try {
    if (problem != nullptr) *problem = "out of memory";
  } catch (...) {
  }
  return false;
}

std::optional<std::vector<features::BlockFeatures>> ResultStore::ReadBlocks(const StoreKey& key) const {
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
                              std::span<const std::vector<float>> bands, std::string* problem) const {
  try {
    return Write(key, EncodeBlocks(volume, bands), problem);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  try {
    if (problem != nullptr) *problem = "out of memory";
  } catch (...) {
  }
  return false;
}

}  // namespace pulsor::engine
