#ifndef PULSOR_CACHE_BEAT_CACHE_H
#define PULSOR_CACHE_BEAT_CACHE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cache/file_stamp.h"
#include "cache/result_bounds.h"
#include "pulsor/pulsor.h"

namespace pulsor::cache {

// The beat cache file, little-endian, no padding:
//   0  16 bytes  "PulsorBeat 1.4", two zero bytes (the last one is ignored on reading)
//  16  3 x int32 stamp: size, created, modified
//  28  float     duration, seconds
//  32  float     tempo, beats per minute, unrounded
//  36  int32     m, the record count
//  40  m x 24    the records, six int32 each in BeatRecord's order
inline constexpr size_t kBeatCacheHeadSize = 40;
inline constexpr size_t kBeatCacheRecordSize = 24;

// What a beat cache file holds.
struct BeatCacheContents {
  FileStamp stamp;
  float duration = 0.0f;
  float tempo = 0.0f;
  std::vector<BeatRecord> records;
};

// A BeatRecord as both cache files of results store it: its six int32 in their order.
// Io is a ByteWriter (Record const) or a ByteReader (byte_order.h).
template <class Io, class Record>
void RecordFields(Io& io, Record& record) {
  io.I32(record.startMs);
  io.I32(record.endMs);
  io.I32(record.sectionIndex);
  io.I32(record.barIndex);
  io.I32(record.beatIndex);
  io.I32(record.flags);
}

// 40 + 24 * m bytes.
uint64_t BeatCacheFileSize(int32_t recordCount);

std::vector<uint8_t> EncodeBeatCache(const FileStamp& stamp, float duration, float tempo,
                                     std::span<const BeatRecord> records);

// The first 15 bytes are "PulsorBeat 1.4" and a zero; false for fewer than 16 bytes.
bool BeatCacheHeaderMatches(std::span<const uint8_t> bytes);

// The stamp stored in a file's first 40 bytes, when the header matches, the duration is a
// result's (IsResultDuration), and the declared record count is not negative, is no more
// than the duration can hold (kMostBeatsPerSecond) and fits a file of fileSize bytes.
std::optional<FileStamp> CheckBeatCacheHead(std::span<const uint8_t> head, uint64_t fileSize);

// The contents of a whole file. The header is not examined; nullopt when the bytes are
// shorter than the head or the declared records, or the duration and count are not those
// of a result (as CheckBeatCacheHead). Bytes past the declared records are ignored.
std::optional<BeatCacheContents> DecodeBeatCache(std::span<const uint8_t> file);

// --- Files (UTF-8 paths). ---

// True when the cache file opens, passes CheckBeatCacheHead and its stamp equals the music
// file's current one. False when the music file cannot be examined.
bool IsBeatCacheFileValid(const std::string& cachePath, const std::string& musicPath);

// The contents of the cache file when it belongs to the music file as it is now, read
// through one open: the head passes CheckBeatCacheHead, its stamp equals the music file's
// current one, and the records come from the same open file, so that a file replaced
// meanwhile is never read in part or unchecked. nullopt when IsBeatCacheFileValid would
// answer false, or the records cannot be read (as ReadBeatCacheFile).
std::optional<BeatCacheContents> ReadValidBeatCacheFile(const std::string& cachePath, const std::string& musicPath);

// The same with the music file's current stamp from currentStamp (nullopt: it cannot be
// examined), asked once, after the head has passed its checks and before the records are
// read. The form above asks TakeFileStamp(musicPath).
std::optional<BeatCacheContents> ReadValidBeatCacheFile(const std::string& cachePath,
                                                        const std::function<std::optional<FileStamp>()>& currentStamp);

// The contents of the cache file, read whole; the header and stamp are not examined.
// nullopt when it cannot be opened, holds fewer bytes than it declares, declares a count
// or duration no result has (nothing is allocated for those), or memory for the records
// cannot be had.
std::optional<BeatCacheContents> ReadBeatCacheFile(const std::string& cachePath);

// Writes the result of an analysis: the cache file stamped with stampBefore, the music
// file's stamp taken before its audio was read, whole or not at all, and only when the music
// file still has that stamp, so that a file that changed while it was analysed (a copy or
// download still under way) is never cached under a stamp its result does not belong to.
// False, with nothing written, when the music file cannot be examined, its stamp is no
// longer stampBefore, or the file cannot be written.
bool WriteBeatCacheFile(const std::string& cachePath, const std::string& musicPath, const FileStamp& stampBefore,
                        float duration, float tempo, std::span<const BeatRecord> records);

// The same stamped with the music file's stamp of now: only for contents known to belong to
// the file as it is now (tests, and results just read back).
bool WriteBeatCacheFile(const std::string& cachePath, const std::string& musicPath, float duration, float tempo,
                        std::span<const BeatRecord> records);

}  // namespace pulsor::cache

#endif
