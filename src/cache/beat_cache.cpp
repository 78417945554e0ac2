#include "cache/beat_cache.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "cache/byte_order.h"
#include "cache/cache_file_io.h"

namespace pulsor::cache {
namespace {

constexpr std::array<uint8_t, 16> kHeader = {'P', 'u', 'l', 's', 'o', 'r', 'B', 'e',
                                             'a', 't', ' ', '1', '.', '4', 0, 0};
// The sixteenth byte is not compared.
constexpr size_t kHeaderComparedBytes = 15;

// The 40-byte head: the header, then these fields.
struct Head {
  FileStamp stamp;
  float duration = 0.0f;
  float tempo = 0.0f;
  int32_t recordCount = 0;
};

// The head's fields after the header, for both directions (byte_order.h).
template <class Io, class H>
void HeadFields(Io& io, H& head) {
  StampFields(io, head.stamp);
  io.F32(head.duration);
  io.F32(head.tempo);
  io.I32(head.recordCount);
}

// The fields of a head of at least 40 bytes; its header is not examined.
Head ParseHead(std::span<const uint8_t> bytes) {
  Head head;
  ByteReader reader(bytes);
  reader.Skip(kHeader.size());
  HeadFields(reader, head);
  return head;
}

// Whether a head's count and duration are those of a result, and its records fit the file.
// The file's size alone bounds nothing: a sparse file holds any count without using disk.
bool RecordsFit(const Head& head, uint64_t fileSize) {
  if (!IsResultDuration(head.duration) || head.recordCount < 0) return false;
  if (static_cast<double>(head.recordCount) > static_cast<double>(head.duration) * kMostBeatsPerSecond + kBeatCountSlack) {
    return false;
  }
  return BeatCacheFileSize(head.recordCount) <= fileSize;
}

}  // namespace

// Takes a count of zero or more: with a 40-byte head and 24-byte records, -1 would wrap around to
// 16 bytes and seem to fit.
uint64_t BeatCacheFileSize(int32_t recordCount) {
  return kBeatCacheHeadSize + kBeatCacheRecordSize * static_cast<uint64_t>(recordCount);
}

std::vector<uint8_t> EncodeBeatCache(const FileStamp& stamp, float duration, float tempo,
                                     std::span<const BeatRecord> records) {
  ByteWriter writer;
  writer.Reserve(kBeatCacheHeadSize + kBeatCacheRecordSize * records.size());
  writer.Raw(kHeader);
  const Head head{stamp, duration, tempo, static_cast<int32_t>(records.size())};
  HeadFields(writer, head);
  for (const BeatRecord& record : records) RecordFields(writer, record);
  return std::move(writer.Bytes());
}

bool BeatCacheHeaderMatches(std::span<const uint8_t> bytes) {
  return bytes.size() >= kHeader.size() && std::memcmp(bytes.data(), kHeader.data(), kHeaderComparedBytes) == 0;
}

std::optional<FileStamp> CheckBeatCacheHead(std::span<const uint8_t> head, uint64_t fileSize) {
  if (head.size() < kBeatCacheHeadSize || !BeatCacheHeaderMatches(head)) return std::nullopt;
  const Head parsed = ParseHead(head);
  if (!RecordsFit(parsed, fileSize)) return std::nullopt;
  return parsed.stamp;
}

std::optional<BeatCacheContents> DecodeBeatCache(std::span<const uint8_t> file) {
  if (file.size() < kBeatCacheHeadSize) return std::nullopt;
  const Head head = ParseHead(file);
  if (!RecordsFit(head, file.size())) return std::nullopt;
  BeatCacheContents contents;
  contents.stamp = head.stamp;
  contents.duration = head.duration;
  contents.tempo = head.tempo;
  contents.records.resize(static_cast<size_t>(head.recordCount));
  ByteReader reader(file.subspan(kBeatCacheHeadSize));
  for (BeatRecord& record : contents.records) RecordFields(reader, record);
  if (!reader.Ok()) return std::nullopt;
  return contents;
}

namespace {

// The records of an open file whose head (its first 40 bytes, already read) declares a
// count and duration of a result; the rest of the file is read from where the head ended.
std::optional<BeatCacheContents> ReadRecordsAfterHead(CacheFileReader& file,
                                                      const std::array<uint8_t, kBeatCacheHeadSize>& head) {
  // Checked before anything is allocated for the records.
  const Head parsed = ParseHead(head);
  if (!RecordsFit(parsed, file.Size())) return std::nullopt;
  try {
    std::vector<uint8_t> bytes(BeatCacheFileSize(parsed.recordCount));
    std::memcpy(bytes.data(), head.data(), head.size());
    if (!file.ReadExact(std::span<uint8_t>(bytes).subspan(head.size()))) return std::nullopt;
    return DecodeBeatCache(bytes);
  } catch (const std::bad_alloc&) {
    // A count a result can hold, but not this process now: as if there were no file.
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;  // the same where a size_t cannot count the bytes
  }
}

// The stored stamp of an open file whose head passes CheckBeatCacheHead; head receives the
// head's bytes.
std::optional<FileStamp> ReadCheckedHead(CacheFileReader& file, std::array<uint8_t, kBeatCacheHeadSize>& head) {
  if (!file.IsOpen() || !file.ReadExact(head)) return std::nullopt;
  return CheckBeatCacheHead(head, file.Size());
}

}  // namespace

bool IsBeatCacheFileValid(const std::string& cachePath, const std::string& musicPath) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kBeatCacheHeadSize> head{};
  const std::optional<FileStamp> stored = ReadCheckedHead(file, head);
  if (!stored) return false;
  const std::optional<FileStamp> current = TakeFileStamp(musicPath);
  return current && *current == *stored;
}

std::optional<BeatCacheContents> ReadValidBeatCacheFile(const std::string& cachePath, const std::string& musicPath) {
  return ReadValidBeatCacheFile(cachePath, [&musicPath] { return TakeFileStamp(musicPath); });
}

std::optional<BeatCacheContents> ReadValidBeatCacheFile(const std::string& cachePath,
                                                        const std::function<std::optional<FileStamp>()>& currentStamp) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kBeatCacheHeadSize> head{};
  const std::optional<FileStamp> stored = ReadCheckedHead(file, head);
  if (!stored) return std::nullopt;
  const std::optional<FileStamp> current = currentStamp();
  if (!current || *current != *stored) return std::nullopt;
  return ReadRecordsAfterHead(file, head);
}

std::optional<BeatCacheContents> ReadBeatCacheFile(const std::string& cachePath) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kBeatCacheHeadSize> head{};
  if (!file.IsOpen() || !file.ReadExact(head)) return std::nullopt;
  return ReadRecordsAfterHead(file, head);
}

bool WriteBeatCacheFile(const std::string& cachePath, const std::string& musicPath, const FileStamp& stampBefore,
                        float duration, float tempo, std::span<const BeatRecord> records) {
  // The count is stored as a signed 32-bit value; a larger one would not survive the cast in
  // EncodeBeatCache.
  if (records.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  // A stamp that differs from stampBefore means the result may describe other contents, so the
  // cache is left as it was.
  const std::optional<FileStamp> now = TakeFileStamp(musicPath);
  if (!now || *now != stampBefore) return false;
  return ReplaceFileContents(cachePath, EncodeBeatCache(stampBefore, duration, tempo, records));
}

// The stamp is taken here, so only a change during this call can make the comparison fail.
bool WriteBeatCacheFile(const std::string& cachePath, const std::string& musicPath, float duration, float tempo,
                        std::span<const BeatRecord> records) {
  const std::optional<FileStamp> stamp = TakeFileStamp(musicPath);
  return stamp && WriteBeatCacheFile(cachePath, musicPath, *stamp, duration, tempo, records);
}

}  // namespace pulsor::cache
