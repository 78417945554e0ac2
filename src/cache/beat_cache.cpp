/*
 * Stores an analysis result in a little-endian file: a fixed head with the music file's stamp,
 * duration, tempo and record count, then the beat records. Writing replaces the cache only while
 * the music file still bears the given stamp; validating compares the stored stamp with the
 * current one. Reading checks the count against duration and file size before allocating, and
 * reports failure as an empty optional. Encoder and decoder must keep the same field order, as
 * nothing in the file names its fields.
 */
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

// Fourteen characters and two zeros; the fifteen compared bytes include the first zero, so a
// header reading 1.41 in place of 1.4 does not match.
constexpr std::array<uint8_t, 16> kHeader = {'P', 'u', 'l', 's', 'o', 'r', 'B', 'e',
                                             'a', 't', ' ', '1', '.', '4', 0, 0};
// The sixteenth byte is not compared.
constexpr size_t kHeaderComparedBytes = 15;
// The header takes bytes 0 to 15 and the three stamp fields 16 to 27, so duration sits at 28,
// tempo at 32 and the count at 36.
constexpr size_t kDurationOffset = 28;
constexpr size_t kRecordCountOffset = 36;

FileStamp ReadStamp(LittleEndianReader& reader) {
  FileStamp stamp;
  stamp.size = reader.Int32();
  stamp.created = reader.Int32();
  stamp.modified = reader.Int32();
  return stamp;
}

void WriteStamp(LittleEndianWriter& writer, const FileStamp& stamp) {
  writer.Int32(stamp.size);
  writer.Int32(stamp.created);
  writer.Int32(stamp.modified);
}

int32_t DeclaredRecordCount(std::span<const uint8_t> head) {
  LittleEndianReader reader(head);
  reader.Skip(kRecordCountOffset);
  return reader.Int32();
}

float DeclaredDuration(std::span<const uint8_t> head) {
  LittleEndianReader reader(head);
  reader.Skip(kDurationOffset);
  return reader.Float();
}

// Whether a head's count and duration are those of a result, and its records fit the file.
// The file's size alone bounds nothing: a sparse file holds any count without using disk.
bool RecordsFit(std::span<const uint8_t> head, uint64_t fileSize) {
  const int32_t recordCount = DeclaredRecordCount(head);
  const float duration = DeclaredDuration(head);
  if (!IsResultDuration(duration) || recordCount < 0) return false;
  // In double every 32-bit count is exact, and the limit cannot overflow as an integer product
  // could.
  if (static_cast<double>(recordCount) > static_cast<double>(duration) * kMostBeatsPerSecond + kBeatCountSlack) {
    return false;
  }
  // A longer file passes; bytes after the last record are ignored.
  return BeatCacheFileSize(recordCount) <= fileSize;
}

// Reads as many records as the span has room for, so the caller sizes it from a count already
// checked against the bytes.
void DecodeRecords(std::span<const uint8_t> bytes, std::span<BeatRecord> records) {
  LittleEndianReader reader(bytes);
  for (BeatRecord& record : records) {
    record.startMs = reader.Int32();
    record.endMs = reader.Int32();
    record.sectionIndex = reader.Int32();
    record.barIndex = reader.Int32();
    record.beatIndex = reader.Int32();
    record.flags = reader.Int32();
  }
}

}  // namespace

// Takes a count of zero or more: with a 40-byte head and 24-byte records, -1 would wrap around to
// 16 bytes and seem to fit.
uint64_t BeatCacheFileSize(int32_t recordCount) {
  return kBeatCacheHeadSize + kBeatCacheRecordSize * static_cast<uint64_t>(recordCount);
}

std::vector<uint8_t> EncodeBeatCache(const FileStamp& stamp, float duration, float tempo,
                                     std::span<const BeatRecord> records) {
  std::vector<uint8_t> bytes(kBeatCacheHeadSize + kBeatCacheRecordSize * records.size());
  LittleEndianWriter writer(bytes);
  writer.Bytes(kHeader);
  WriteStamp(writer, stamp);
  writer.Float(duration);
  writer.Float(tempo);
  writer.Int32(static_cast<int32_t>(records.size()));
  for (const BeatRecord& record : records) {
    writer.Int32(record.startMs);
    writer.Int32(record.endMs);
    writer.Int32(record.sectionIndex);
    writer.Int32(record.barIndex);
    writer.Int32(record.beatIndex);
    writer.Int32(record.flags);
  }
  return bytes;
}

bool BeatCacheHeaderMatches(std::span<const uint8_t> bytes) {
  return bytes.size() >= kHeader.size() && std::memcmp(bytes.data(), kHeader.data(), kHeaderComparedBytes) == 0;
}

std::optional<FileStamp> CheckBeatCacheHead(std::span<const uint8_t> head, uint64_t fileSize) {
  if (head.size() < kBeatCacheHeadSize || !BeatCacheHeaderMatches(head)) return std::nullopt;
  if (!RecordsFit(head, fileSize)) return std::nullopt;
  LittleEndianReader reader(head);
  reader.Skip(kHeader.size());
  return ReadStamp(reader);
}

// Leaves the header text uncompared; IsBeatCacheFileValid is the call that tests it, along with
// the stamp.
std::optional<BeatCacheContents> DecodeBeatCache(std::span<const uint8_t> file) {
  if (file.size() < kBeatCacheHeadSize || !RecordsFit(file, file.size())) return std::nullopt;
  const int32_t recordCount = DeclaredRecordCount(file);
  BeatCacheContents contents;
  LittleEndianReader reader(file);
  reader.Skip(kHeader.size());
  contents.stamp = ReadStamp(reader);
  contents.duration = reader.Float();
  contents.tempo = reader.Float();
  contents.records.resize(static_cast<size_t>(recordCount));
  DecodeRecords(file.subspan(kBeatCacheHeadSize), contents.records);
  return contents;
}

bool IsBeatCacheFileValid(const std::string& cachePath, const std::string& musicPath) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kBeatCacheHeadSize> head{};
  if (!file.IsOpen() || !file.ReadExact(head)) return false;
  const std::optional<FileStamp> stored = CheckBeatCacheHead(head, file.Size());
  if (!stored) return false;
  const std::optional<FileStamp> current = TakeFileStamp(musicPath);
  return current && *current == *stored;
}

std::optional<BeatCacheContents> ReadBeatCacheFile(const std::string& cachePath) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kBeatCacheHeadSize> head{};
  if (!file.IsOpen() || !file.ReadExact(head)) return std::nullopt;
  // Checked before anything is allocated for the records.
  if (!RecordsFit(head, file.Size())) return std::nullopt;
  try {
    std::vector<uint8_t> bytes(BeatCacheFileSize(DeclaredRecordCount(head)));
    // The head is already consumed from the file, so it is copied in and only the bytes after it
    // are read.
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
