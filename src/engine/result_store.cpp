/*
 * Keeps analysis results and block measurements as files in a cache folder, found again by a key
 * made of engine version, method revision and file stamp. Reads go through ReadPayload and then a
 * decoder, writes through an encoder and then Write. Both directions are wrapped so that running
 * out of memory becomes a miss or a failed write. The store object holds only the folder name, so
 * its const methods share no changing state in memory.
 */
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

// Fills the fields that both kinds of key share; the callers add what sets their kind apart. Once
// CurrentRevision gives another number or digest for a method, its older entries no longer match.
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

// A result depends on fold and range as well as the file, so ranges of 0 to 30 s and 0 to 60 s of
// one song get separate keys.
StoreKey ResultKey(const std::string& version, const Options& options, const MusicStamp& stamp) {
  StoreKey key = KeyOf(StoreKind::kResult, version, options.method, stamp);
  key.fold = options.fold;
  key.rangeStart = options.rangeStart;
  key.rangeEnd = options.rangeEnd;
  return key;
}

StoreKey BlocksKey(const std::string& version, Method method, const MusicStamp& stamp) {
  StoreKey key = KeyOf(StoreKind::kBlocks, version, method, stamp);
  // Block measurements cover the whole file and come before any folding, so fold is pinned and no
  // range is taken: one key serves all those options.
  key.fold = false;
  return key;
}

namespace {

// Makes folder and the folders above it; false with why when it is no folder after.
bool MakeFolders(const std::string& folder, std::string* problem) {
  std::error_code error;
#ifdef _WIN32
  // A narrow string given to a Windows path would be read in the system's code page, so the name
  // is widened first.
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
  // create_directories also returns false for a folder that already exists, so its return value is
  // ignored; error and is_directory decide.
  if (!error && std::filesystem::is_directory(path, error)) return true;
  if (problem != nullptr) *problem = error ? error.message() : std::string("not a folder");
  return false;
}

}  // namespace

std::string ResultStore::PathOf(const StoreKey& key) const {
  // Paths stay 8-bit strings on Windows too (WTF-8, see cache/windows_path.h).
  return cache::system::Join(cache::system::Join(folder_, StoreSubfolder(key)), StoreFileName(key));
}

std::optional<std::span<const uint8_t>> ResultStore::ReadPayload(const StoreKey& key,
                                                                 std::vector<uint8_t>& file) const {
  cache::CacheFileReader reader(PathOf(key));
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (!reader.IsOpen() || reader.Size() > kLargestStoreFile) return std::nullopt;
  file.resize(static_cast<size_t>(reader.Size()));
  if (!reader.ReadExact(file)) return std::nullopt;
  // The payload is a view into file, so the caller's buffer must outlive its use.
  return StorePayload(file, key);
}

bool ResultStore::Write(const StoreKey& key, std::span<const uint8_t> payload, std::string* problem) const {
  const std::string subfolder = cache::system::Join(folder_, StoreSubfolder(key));
  const std::string temporaries = cache::system::Join(folder_, kStoreTemporaryFolder);
  // Both folders must exist before the replacement, which writes in one and renames into the
  // other.
  if (!MakeFolders(subfolder, problem) || !MakeFolders(temporaries, problem)) return false;
  const std::vector<uint8_t> file = EncodeStoreFile(key, payload);
  return cache::ReplaceFileContentsThrough(PathOf(key), file, temporaries, problem);
}

namespace {

// A read that runs out of memory is a miss.
template <class Body>
auto MissWithoutMemory(const Body& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::nullopt;
}

// A write that runs out of memory writes nothing and says so.
template <class Body>
bool NothingWithoutMemory(const Body& write, std::string* problem) {
  try {
    return write();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Assigning the text may itself need memory. If that fails, only the explanation is lost and the
  // call still returns false.
  try {
    if (problem != nullptr) *problem = "out of memory";
  } catch (...) {
  }
  return false;
}

}  // namespace

std::optional<Result> ResultStore::ReadResult(const StoreKey& key) const {
  return MissWithoutMemory([&]() -> std::optional<Result> {
    std::vector<uint8_t> file;
    const std::optional<std::span<const uint8_t>> payload = ReadPayload(key, file);
    if (!payload) return std::nullopt;
    std::optional<Result> result = DecodeResult(*payload);
    // The payload names its method too; one that disagrees with the key counts as absent.
    if (result && result->method != static_cast<Method>(key.method)) return std::nullopt;
    return result;
  });
}

bool ResultStore::WriteResult(const StoreKey& key, const Result& result, std::string* problem) const {
  // The encoding is an argument of Write, so it is complete, or has run out of memory inside the
  // guard, before any folder is touched.
  return NothingWithoutMemory([&] { return Write(key, EncodeResult(result), problem); }, problem);
}

std::optional<std::vector<features::BlockFeatures>> ResultStore::ReadBlocks(const StoreKey& key) const {
  return MissWithoutMemory([&]() -> std::optional<std::vector<features::BlockFeatures>> {
    std::vector<uint8_t> file;
    const std::optional<std::span<const uint8_t>> payload = ReadPayload(key, file);
    if (!payload) return std::nullopt;
    return DecodeBlocks(*payload);
  });
}

bool ResultStore::WriteBlocks(const StoreKey& key, std::span<const float> volume,
                              std::span<const std::vector<float>> bands, std::string* problem) const {
  return NothingWithoutMemory([&] { return Write(key, EncodeBlocks(volume, bands), problem); }, problem);
}

}  // namespace pulsor::engine
