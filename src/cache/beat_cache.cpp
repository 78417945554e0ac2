#include "cache/beat_cache.h"

#include <array>
#include <cstring>
#include <limits>

#include "cache/byte_order.h"
#include "cache/cache_file_io.h"

namespace pulsor {
namespace {

constexpr std::array<uint8_t, 16> kHeader = {'P', 'u', 'l', 's', 'o', 'r', 'B', 'e',
                                             'a', 't', ' ', '1', '.', '4', 0, 0};
// The sixteenth byte is not compared.
constexpr size_t kHeaderComparedBytes = 15;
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

bool RecordsFit(int32_t recordCount, uint64_t fileSize) {
  return recordCount >= 0 && BeatCacheFileSize(recordCount) <= fileSize;
}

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
  if (!RecordsFit(DeclaredRecordCount(head), fileSize)) return std::nullopt;
  LittleEndianReader reader(head);
  reader.Skip(kHeader.size());
  return ReadStamp(reader);
}

std::optional<BeatCacheContents> DecodeBeatCache(std::span<const uint8_t> file) {
  if (file.size() < kBeatCacheHeadSize) return std::nullopt;
  const int32_t recordCount = DeclaredRecordCount(file);
  if (!RecordsFit(recordCount, file.size())) return std::nullopt;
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
  const int32_t recordCount = DeclaredRecordCount(head);
  // Checked against the size before anything is allocated for the records.
  if (!RecordsFit(recordCount, file.Size())) return std::nullopt;
  std::vector<uint8_t> bytes(BeatCacheFileSize(recordCount));
  std::memcpy(bytes.data(), head.data(), head.size());
  if (!file.ReadExact(std::span<uint8_t>(bytes).subspan(head.size()))) return std::nullopt;
  return DecodeBeatCache(bytes);
}

bool WriteBeatCacheFile(const std::string& cachePath, const std::string& musicPath, float duration, float tempo,
                        std::span<const BeatRecord> records) {
  if (records.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const std::optional<FileStamp> stamp = TakeFileStamp(musicPath);
  if (!stamp) return false;
  return ReplaceFileContents(cachePath, EncodeBeatCache(*stamp, duration, tempo, records));
}

}  // namespace pulsor
