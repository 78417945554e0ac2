#include "cache/feature_cache.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "cache/byte_order.h"
#include "cache/cache_file_io.h"
#include "cache/result_bounds.h"

namespace pulsor::cache {
namespace {

// The zero at index 10 is among the compared bytes, so a header that starts with "Pulsor 1.25"
// does not pass for "Pulsor 1.2".
constexpr std::array<uint8_t, 16> kHeader = {'P', 'u', 'l', 's', 'o', 'r', ' ', '1', '.', '2', 0, 0, 0, 0, 0, 0};
// Bytes 11 to 15 are not compared.
constexpr size_t kHeaderComparedBytes = 11;
// Per block: volumeSeries, volumeImpulse, subbandOnsetCount and 3 x 32 band series.
constexpr uint64_t kFloatsPerBlock = 3 + 3 * kFeatureCacheBands;
// The head, the two scalars between the series.
constexpr uint64_t kFixedBytes = 48;

// The head's fields as read, with no promise about their values until HeadFits has passed them.
struct Head {
  FileStamp stamp;
  int32_t sampleRate = 0;
  int32_t blockCount = 0;
  float duration = 0.0f;
  float maxVolume = 0.0f;
};

// The head's fields after the header, for both directions (byte_order.h).
template <class Io, class H>
void HeadFields(Io& io, H& head) {
  StampFields(io, head.stamp);
  io.I32(head.sampleRate);
  io.I32(head.blockCount);
  io.F32(head.duration);
  io.F32(head.maxVolume);
}

// The series after the head, n floats each, for both directions: a FeatureCacheView to
// write, FeatureCacheContents to fill.
template <class Io, class Series>
void SeriesFields(Io& io, Series& series, size_t n) {
  io.Series(series.volumeSeries, n);
  io.F32(series.volumeImpulsePeak);
  io.Series(series.volumeImpulse, n);
  io.Series(series.subbandOnsetCount, n);
  for (auto& band : series.subbandSeries) io.Series(band, n);
  for (auto& band : series.subbandImpulse) io.Series(band, n);
  for (auto& band : series.subbandInterval) io.Series(band, n);
}

// The fields of a head of at least 44 bytes; its header is not examined.
Head ParseHead(std::span<const uint8_t> bytes) {
  Head head;
  ByteReader reader(bytes);
  reader.Skip(kHeader.size());
  HeadFields(reader, head);
  return head;
}

// Whether a head's rate, duration and count are those of a real file, and its series fit
// the file. The file's size alone bounds nothing: a sparse file holds any count.
bool HeadFits(const Head& head, uint64_t fileSize) {
  if (head.sampleRate <= 0 || head.sampleRate > kHighestSampleRate) return false;
  // NaN fails here too, so the block estimate below is computed from an ordinary number.
  if (!IsResultDuration(head.duration) || head.blockCount < 0) return false;
  const double blocksOfDuration = static_cast<double>(head.duration) * head.sampleRate / 1024.0;
  // For 10 s at 44100 Hz the duration holds 430.66 blocks, so the limit is 925.3: a count of 925
  // passes and 926 is refused.
  if (static_cast<double>(head.blockCount) > blocksOfDuration * kBlockCountMargin + kBlockCountSlack) {
    return false;
  }
  // The count is known not to be negative here, which FeatureCacheFileSize relies on. A file
  // longer than its series need still passes.
  return FeatureCacheFileSize(head.blockCount) <= fileSize;
}

// The encoder sizes its buffer from blockCount alone and stores no length per series, so a single
// series of another length would shift every field after it.
bool ViewConsistent(const FeatureCacheView& view) {
  if (view.blockCount < 0) return false;
  const size_t n = static_cast<size_t>(view.blockCount);
  if (view.volumeSeries.size() != n || view.volumeImpulse.size() != n || view.subbandOnsetCount.size() != n) {
    return false;
  }
  for (int band = 0; band < kFeatureCacheBands; ++band) {
    if (view.subbandSeries[band].size() != n || view.subbandImpulse[band].size() != n ||
        view.subbandInterval[band].size() != n) {
      return false;
    }
  }
  return true;
}

}  // namespace

// An empty result takes 48 bytes and 100 blocks take 39648. The arithmetic is 64-bit, so no count
// from 0 up overflows it, but a negative one would wrap to a huge size.
uint64_t FeatureCacheFileSize(int32_t blockCount) {
  return kFixedBytes + 4 * kFloatsPerBlock * static_cast<uint64_t>(blockCount);
}

std::optional<std::vector<uint8_t>> EncodeFeatureCache(const FileStamp& stamp, const FeatureCacheView& view) {
  if (!ViewConsistent(view)) return std::nullopt;
  ByteWriter writer;
  writer.Reserve(FeatureCacheFileSize(view.blockCount));
  writer.Raw(kHeader);
  const Head head{stamp, view.sampleRate, view.blockCount, view.duration, view.maxVolume};
  HeadFields(writer, head);
  SeriesFields(writer, view, static_cast<size_t>(view.blockCount));
  return std::move(writer.Bytes());
}

bool FeatureCacheHeaderMatches(std::span<const uint8_t> bytes) {
  // The length is tested first so that the comparison never reads past a short span.
  return bytes.size() >= kHeader.size() && std::memcmp(bytes.data(), kHeader.data(), kHeaderComparedBytes) == 0;
}

// Looks only at the first 44 bytes, so it takes a head read alone as well as a whole file; the
// size of the file therefore comes as its own argument.
std::optional<FileStamp> CheckFeatureCacheHead(std::span<const uint8_t> head, uint64_t fileSize) {
  if (head.size() < kFeatureCacheHeadSize || !FeatureCacheHeaderMatches(head)) return std::nullopt;
  const Head parsed = ParseHead(head);
  if (!HeadFits(parsed, fileSize)) return std::nullopt;
  return parsed.stamp;
}

std::optional<FeatureCacheContents> DecodeFeatureCache(std::span<const uint8_t> file) {
  if (!CheckFeatureCacheHead(file, file.size())) return std::nullopt;
  const Head head = ParseHead(file);
  FeatureCacheContents contents;
  contents.stamp = head.stamp;
  contents.sampleRate = head.sampleRate;
  contents.blockCount = head.blockCount;
  contents.duration = head.duration;
  contents.maxVolume = head.maxVolume;
  ByteReader reader(file.subspan(kFeatureCacheHeadSize));
  SeriesFields(reader, contents, static_cast<size_t>(head.blockCount));
  if (!reader.Ok()) return std::nullopt;
  return contents;
}

// Reads no more than the head, so the answer is cheap but says nothing about the values in the
// series.
bool IsFeatureCacheFileValid(const std::string& cachePath, const std::string& musicPath) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kFeatureCacheHeadSize> head{};
  if (!file.IsOpen() || !file.ReadExact(head)) return false;
  const std::optional<FileStamp> stored = CheckFeatureCacheHead(head, file.Size());
  if (!stored) return false;
  const std::optional<FileStamp> current = TakeFileStamp(musicPath);
  return current && *current == *stored;
}

std::optional<FeatureCacheContents> ReadFeatureCacheFile(const std::string& cachePath, const std::string& musicPath) {
  CacheFileReader file(cachePath);
  std::array<uint8_t, kFeatureCacheHeadSize> head{};
  if (!file.IsOpen() || !file.ReadExact(head)) return std::nullopt;
  // Checked against the size before anything is allocated for the series.
  const std::optional<FileStamp> stored = CheckFeatureCacheHead(head, file.Size());
  if (!stored) return std::nullopt;
  // The stamp is compared before the series are read, so a stale cache costs only its head.
  const std::optional<FileStamp> current = TakeFileStamp(musicPath);
  if (!current || *current != *stored) return std::nullopt;
  try {
    // Sized from the declared count, not from the file, so bytes after the last series are never
    // read.
    std::vector<uint8_t> bytes(FeatureCacheFileSize(ParseHead(head).blockCount));
    std::memcpy(bytes.data(), head.data(), head.size());
    // The head was already read from this file and copied in above; this call fills the rest, from
    // byte 44 on.
    if (!file.ReadExact(std::span<uint8_t>(bytes).subspan(head.size()))) return std::nullopt;
    // Decoding allocates each series a second time beside the raw bytes, so it has to stay inside
    // the try block as well.
    return DecodeFeatureCache(bytes);
  } catch (const std::bad_alloc&) {
    // A count a file can hold, but not this process now: as if there were no file.
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;  // the same where a size_t cannot count the bytes
  }
}

bool WriteFeatureCacheFile(const std::string& cachePath, const std::string& musicPath, const FileStamp& stampBefore,
                           const FeatureCacheView& view) {
  const std::optional<FileStamp> now = TakeFileStamp(musicPath);
  // An analysis of the old audio must not be stored under the new file's stamp, where it would
  // later pass as valid.
  if (!now || *now != stampBefore) return false;
  const std::optional<std::vector<uint8_t>> bytes = EncodeFeatureCache(stampBefore, view);
  return bytes && ReplaceFileContents(cachePath, *bytes);
}

bool WriteFeatureCacheFile(const std::string& cachePath, const std::string& musicPath, const FeatureCacheView& view) {
  const std::optional<FileStamp> stamp = TakeFileStamp(musicPath);
  // The other overload takes the stamp again, so a file that changes between the two looks gives
  // false.
  return stamp && WriteFeatureCacheFile(cachePath, musicPath, *stamp, view);
}

}  // namespace pulsor::cache
