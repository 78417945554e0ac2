// The feature cache on arbitrary bytes: the decoder of its format, the validity test and the
// reader on a file of those bytes, and an analysis that, when the file is valid, runs every
// step after decoding on the series it holds (any floats, any block count and sample rate a
// valid file can declare).
//
// Bytes 11 to 15 of the header are never examined; the low bit of byte 15 steers the run:
// when it is set, bytes 16 to 27 are replaced by the music file's stamp so that the stamp
// comparison passes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/wide_path.h"
#include "cache/feature_cache.h"
#include "cache/file_stamp.h"
#include "cache_target.h"

namespace {

using namespace pulsor;

struct Setup : fuzz::CacheTarget {
  Setup() : CacheTarget("feature-cache", "song.mp3", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}) {
    analyzer.SetUseFeatureCache(true);
    cacheFile = CacheFile(cache::kFeatureCacheExtension);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

cache::FeatureCacheView ViewOf(const cache::FeatureCacheContents& c) {
  cache::FeatureCacheView view;
  view.sampleRate = c.sampleRate;
  view.blockCount = c.blockCount;
  view.duration = c.duration;
  view.maxVolume = c.maxVolume;
  view.volumeSeries = c.volumeSeries;
  view.volumeImpulsePeak = c.volumeImpulsePeak;
  view.volumeImpulse = c.volumeImpulse;
  view.subbandOnsetCount = c.subbandOnsetCount;
  for (int band = 0; band < cache::kFeatureCacheBands; ++band) {
    view.subbandSeries[band] = c.subbandSeries[band];
    view.subbandImpulse[band] = c.subbandImpulse[band];
    view.subbandInterval[band] = c.subbandInterval[band];
  }
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = TheSetup();
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() >= cache::kFeatureCacheHeadSize && (bytes[15] & 1) != 0) s.PatchStamp(bytes);
  const std::span<const uint8_t> view(bytes);

  const std::optional<cache::FileStamp> head = cache::CheckFeatureCacheHead(view, bytes.size());
  const std::optional<cache::FeatureCacheContents> decoded = cache::DecodeFeatureCache(view);
  PULSOR_FUZZ_CHECK(head.has_value() == decoded.has_value());
  if (decoded) {
    // Decoding and encoding again gives the same bytes, up to the end of the declared series.
    const std::optional<std::vector<uint8_t>> again = EncodeFeatureCache(decoded->stamp, ViewOf(*decoded));
    PULSOR_FUZZ_CHECK(again.has_value());
    PULSOR_FUZZ_CHECK(again->size() == cache::FeatureCacheFileSize(decoded->blockCount) &&
                      again->size() <= bytes.size());
    PULSOR_FUZZ_CHECK(std::memcmp(again->data() + 16, bytes.data() + 16, again->size() - 16) == 0);
  }

  fuzz::WriteBytes(s.cacheFile, bytes.data(), bytes.size());
  const bool valid = cache::IsFeatureCacheFileValid(s.cacheFile, s.musicFile);
  PULSOR_FUZZ_CHECK(valid == (head && *head == s.stamp));
  const std::optional<cache::FeatureCacheContents> read = cache::ReadFeatureCacheFile(s.cacheFile, s.musicFile);
  PULSOR_FUZZ_CHECK(read.has_value() == valid);

  // A valid file replaces decoding and every later step runs on what it holds; anything else
  // is decoded afresh, which fails here because nothing decodes.
  engine::LibraryAnalyzer& analyzer = s.analyzer;
  int32_t countBefore = -1;
  analyzer.GetBeats(nullptr, &countBefore);
  const bool analysed = analyzer.AnalyzeMusicFile(s.musicPath.c_str());
  PULSOR_FUZZ_CHECK(analysed == valid);
  int32_t count = -1;
  analyzer.GetBeats(nullptr, &count);
  if (analysed) {
    const analyzer::BlockSeries& blocks = analyzer.State().Blocks();
    PULSOR_FUZZ_CHECK(blocks.blockCount == read->blockCount && blocks.sampleRate == read->sampleRate);
    std::vector<BeatRecord> records(static_cast<size_t>(count));
    analyzer.GetBeats(records.data(), &count);
    for (size_t i = 0; i < records.size(); ++i) PULSOR_FUZZ_CHECK(records[i].beatIndex == static_cast<int32_t>(i));
    if (!records.empty()) PULSOR_FUZZ_CHECK((records.back().flags & 0x81) == 0x81);
    analyzer.GetDurationMs();
    analyzer.GetTempo();
  } else {
    PULSOR_FUZZ_CHECK(count == countBefore);
  }
  return 0;
}
