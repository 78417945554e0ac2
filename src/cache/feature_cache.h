#ifndef PULSOR_CACHE_FEATURE_CACHE_H
#define PULSOR_CACHE_FEATURE_CACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cache/file_stamp.h"

namespace pulsor::cache {

inline constexpr int kFeatureCacheBands = 32;

// The feature cache file, little-endian, no padding, every series n floats:
//   0        16 bytes  "Pulsor 1.2", six zero bytes (the last five are ignored on reading)
//  16        3 x int32 stamp: size, created, modified
//  28        int32     sample rate
//  32        int32     n, the block count
//  36        float     duration
//  40        float     maxVolume
//  44        n floats  volumeSeries
//  44 + 4n   float     volumeImpulsePeak
//  48 + 4n   n floats  volumeImpulse
//  48 + 8n   n floats  subbandOnsetCount
//  48 + 12n  32 x n    subbandSeries, band 0 first
//  48 + 140n 32 x n    subbandImpulse
//  48 + 268n 32 x n    subbandInterval
// 48 + 396n bytes in all.
inline constexpr size_t kFeatureCacheHeadSize = 44;

// The analyzer's series as they are written; each span holds blockCount values.
struct FeatureCacheView {
  int32_t sampleRate = 0;
  int32_t blockCount = 0;
  float duration = 0.0f;
  float maxVolume = 0.0f;
  std::span<const float> volumeSeries;
  float volumeImpulsePeak = 0.0f;
  std::span<const float> volumeImpulse;
  std::span<const float> subbandOnsetCount;
  std::array<std::span<const float>, kFeatureCacheBands> subbandSeries;
  std::array<std::span<const float>, kFeatureCacheBands> subbandImpulse;
  std::array<std::span<const float>, kFeatureCacheBands> subbandInterval;
};

// What a feature cache file holds; every series is blockCount long.
struct FeatureCacheContents {
  FileStamp stamp;
  int32_t sampleRate = 0;
  int32_t blockCount = 0;
  float duration = 0.0f;
  float maxVolume = 0.0f;
  std::vector<float> volumeSeries;
  float volumeImpulsePeak = 0.0f;
  std::vector<float> volumeImpulse;
  std::vector<float> subbandOnsetCount;
  std::array<std::vector<float>, kFeatureCacheBands> subbandSeries;
  std::array<std::vector<float>, kFeatureCacheBands> subbandImpulse;
  std::array<std::vector<float>, kFeatureCacheBands> subbandInterval;
};

// 48 + 396 * n bytes.
uint64_t FeatureCacheFileSize(int32_t blockCount);

// nullopt when blockCount is negative or a series is not blockCount long: such a state is
// no cache of anything.
std::optional<std::vector<uint8_t>> EncodeFeatureCache(const FileStamp& stamp, const FeatureCacheView& view);

// The first 11 bytes are "Pulsor 1.2" and a zero; false for fewer than 16 bytes.
bool FeatureCacheHeaderMatches(std::span<const uint8_t> bytes);

// The stamp stored in a file's first 44 bytes, when the header matches, the sample rate is
// above 0 (1024 / rate is the block duration) and at most kHighestSampleRate, the duration
// is a result's (IsResultDuration), and the declared block count is not negative, is no
// more than the duration holds at that rate (with the margin of result_bounds.h) and fits
// a file of fileSize bytes.
std::optional<FileStamp> CheckFeatureCacheHead(std::span<const uint8_t> head, uint64_t fileSize);

// The contents of a whole file, nullopt unless CheckFeatureCacheHead passes for it. Bytes
// past the declared series are ignored.
std::optional<FeatureCacheContents> DecodeFeatureCache(std::span<const uint8_t> file);

// --- Files (UTF-8 paths). ---

// True when the cache file opens, passes CheckFeatureCacheHead and its stamp equals the
// music file's current one.
bool IsFeatureCacheFileValid(const std::string& cachePath, const std::string& musicPath);

// The contents of the cache file when it is valid for the music file as above, read whole;
// nothing is allocated for a file that is not, and nullopt when memory for the series
// cannot be had.
std::optional<FeatureCacheContents> ReadFeatureCacheFile(const std::string& cachePath, const std::string& musicPath);

// Writes the series of an analysis: the cache file stamped with stampBefore, the music
// file's stamp taken before its audio was read, whole or not at all, and only when the music
// file still has that stamp (a file that changed while it was decoded is never cached).
// False, with nothing written, when the music file cannot be examined, its stamp is no
// longer stampBefore, the view is not consistent or the file cannot be written.
bool WriteFeatureCacheFile(const std::string& cachePath, const std::string& musicPath, const FileStamp& stampBefore,
                           const FeatureCacheView& view);

// The same stamped with the music file's stamp of now: only for series known to belong to
// the file as it is now (tests, and series just read back).
bool WriteFeatureCacheFile(const std::string& cachePath, const std::string& musicPath, const FeatureCacheView& view);

}  // namespace pulsor::cache

#endif
