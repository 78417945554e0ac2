// Cache paths and the two cache files: the analyzer's fields handed to src/cache and back.
#include "analyzer/beat_analyzer.h"
#include "analyzer/wide_path.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/feature_cache.h"
#include "cache/file_stamp.h"

namespace pulsor {

// The copy loop in WriteFeatureCache runs to kBandCount over the cache's per-band fields, so a
// differing band count must stop the build.
static_assert(kFeatureCacheBands == kBandCount);

// Builds a path even when cacheFolder is empty; RunAnalysis tests the folder before it reads or
// writes through the result.
std::wstring BeatAnalyzer::BeatCachePath(const std::wstring& musicPath) const {
  return CachePath(cacheFolder, musicPath, kBeatCacheExtension);
}

std::wstring BeatAnalyzer::FeatureCachePath(const std::wstring& musicPath) const {
  return CachePath(cacheFolder, musicPath, kFeatureCacheExtension);
}

// Tests neither useBeatCache nor whether the folder is set.
bool BeatAnalyzer::IsBeatCacheValid(const std::wstring& musicPath) const {
  return IsBeatCacheFileValid(ToFileSystemPath(BeatCachePath(musicPath)), ToFileSystemPath(musicPath));
}

// musicPath is not used: the driver has tested the stamp. On false nothing has changed.
bool BeatAnalyzer::ReadBeatCache(const std::wstring&, const std::wstring& cachePath) {
  // The whole file is read into a local first, so a failed read returns before a member is
  // touched.
  std::optional<BeatCacheContents> contents = ReadBeatCacheFile(ToFileSystemPath(cachePath));
  if (!contents) return false;
  duration = contents->duration;
  tempo = contents->tempo;
  // Only the finished result comes back: duration, tempo and records. The series and the beat, bar
  // and section lists keep what they held before.
  beatRecords.swap(contents->records);
  return true;
}

void BeatAnalyzer::WriteBeatCache(const std::wstring& musicPath, const std::wstring& cachePath) const {
  WriteBeatCacheFile(ToFileSystemPath(cachePath), ToFileSystemPath(musicPath), duration, tempo, beatRecords);
}

// Takes the stamp from the caller. RunAnalysis passes the one it took before the audio was read,
// so a music file that changed meanwhile can be told from the one analysed.
void BeatAnalyzer::WriteBeatCache(const std::wstring& musicPath, const std::wstring& cachePath,
                                  const FileStamp& stampBefore) const {
  WriteBeatCacheFile(ToFileSystemPath(cachePath), ToFileSystemPath(musicPath), stampBefore, duration, tempo,
                     beatRecords);
}

bool BeatAnalyzer::IsFeatureCacheValid(const std::wstring& musicPath) const {
  return IsFeatureCacheFileValid(ToFileSystemPath(FeatureCachePath(musicPath)), ToFileSystemPath(musicPath));
}

// On false nothing has changed.
bool BeatAnalyzer::ReadFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath) {
  // This reader is also given the music file's path, unlike the beat cache's reader.
  std::optional<FeatureCacheContents> contents =
      ReadFeatureCacheFile(ToFileSystemPath(cachePath), ToFileSystemPath(musicPath));
  if (!contents) return false;
  sampleRate = contents->sampleRate;
  // Block duration is derived, not stored: 1024 samples at 44100 Hz last about 0.0232 s. It must
  // follow the restored rate, since the beat steps turn block counts into seconds with it. The
  // casts keep the division from being done in integers, which would give 0.
  blockDuration = static_cast<float>(kBlockSamples) / static_cast<float>(sampleRate);
  blockCount = contents->blockCount;
  duration = contents->duration;
  maxVolume = contents->maxVolume;
  volumeSeries.swap(contents->volumeSeries);
  volumeImpulsePeak = contents->volumeImpulsePeak;
  volumeImpulse.swap(contents->volumeImpulse);
  subbandOnsetCount.swap(contents->subbandOnsetCount);
  subbandSeries.swap(contents->subbandSeries);
  subbandImpulse.swap(contents->subbandImpulse);
  subbandInterval.swap(contents->subbandInterval);
  return true;
}

void BeatAnalyzer::WriteFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath) const {
  // The stamp is taken at the time of writing here, not before decoding; when none can be taken,
  // nothing is written.
  const std::optional<FileStamp> stamp = TakeFileStamp(ToFileSystemPath(musicPath));
  if (stamp) WriteFeatureCache(musicPath, cachePath, *stamp);
}

void BeatAnalyzer::WriteFeatureCache(const std::wstring& musicPath, const std::wstring& cachePath,
                                     const FileStamp& stampBefore) const {
  // Must carry the same fields that ReadFeatureCache restores, apart from blockDuration, which is
  // worked out again from the rate. A series added to one side has to be added to the other.
  FeatureCacheView view;
  view.sampleRate = sampleRate;
  view.blockCount = blockCount;
  view.duration = duration;
  view.maxVolume = maxVolume;
  view.volumeSeries = volumeSeries;
  view.volumeImpulsePeak = volumeImpulsePeak;
  view.volumeImpulse = volumeImpulse;
  view.subbandOnsetCount = subbandOnsetCount;
  for (int band = 0; band < kBandCount; ++band) {
    view.subbandSeries[band] = subbandSeries[band];
    view.subbandImpulse[band] = subbandImpulse[band];
    view.subbandInterval[band] = subbandInterval[band];
  }
  WriteFeatureCacheFile(ToFileSystemPath(cachePath), ToFileSystemPath(musicPath), stampBefore, view);
}

}  // namespace pulsor
