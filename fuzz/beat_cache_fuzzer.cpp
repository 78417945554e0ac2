// The beat cache on arbitrary bytes: the decoder of its format, the validity test and the
// reader on a file of those bytes, and an analysis answered from that file or, when it is
// not valid, started afresh.
//
// The sixteenth byte of the header is never examined, so it steers the run: when its low
// bit is set the bytes 16 to 27 are replaced by the music file's stamp, so that the stamp
// comparison passes and the reader and the analyzer's cache branch are reached.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/wide_path.h"
#include "cache/beat_cache.h"
#include "cache/file_stamp.h"
#include "cache_target.h"

namespace {

using namespace pulsor;

struct Setup : fuzz::CacheTarget {
  Setup() : CacheTarget("beat-cache", "song.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0}) {
    analyzer.SetUseBeatCache(true);
    cacheFile = CacheFile(cache::kBeatCacheExtension);
  }
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameContents(const cache::BeatCacheContents& a, const cache::BeatCacheContents& b) {
  return a.stamp == b.stamp && SameBits(a.duration, b.duration) && SameBits(a.tempo, b.tempo) &&
         a.records.size() == b.records.size() &&
         (a.records.empty() || std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(BeatRecord)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = TheSetup();
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() >= cache::kBeatCacheHeadSize && (bytes[15] & 1) != 0) s.PatchStamp(bytes);
  const std::span<const uint8_t> view(bytes);

  const std::optional<cache::FileStamp> head = cache::CheckBeatCacheHead(view, bytes.size());
  const std::optional<cache::BeatCacheContents> decoded = cache::DecodeBeatCache(view);
  if (head) PULSOR_FUZZ_CHECK(decoded && decoded->stamp == *head);
  if (decoded) {
    // Decoding and encoding again gives the same bytes, up to the end of the declared records.
    const std::vector<uint8_t> again = EncodeBeatCache(decoded->stamp, decoded->duration, decoded->tempo, decoded->records);
    PULSOR_FUZZ_CHECK(again.size() == cache::BeatCacheFileSize(static_cast<int32_t>(decoded->records.size())));
    PULSOR_FUZZ_CHECK(again.size() <= bytes.size());
    PULSOR_FUZZ_CHECK(std::memcmp(again.data() + 16, bytes.data() + 16, again.size() - 16) == 0);
  }

  fuzz::WriteBytes(s.cacheFile, bytes.data(), bytes.size());
  const bool valid = cache::IsBeatCacheFileValid(s.cacheFile, s.musicFile);
  PULSOR_FUZZ_CHECK(valid == (head && *head == s.stamp));
  const std::optional<cache::BeatCacheContents> read = cache::ReadBeatCacheFile(s.cacheFile);
  PULSOR_FUZZ_CHECK(read.has_value() == decoded.has_value());
  if (read) PULSOR_FUZZ_CHECK(SameContents(*read, *decoded));
  const std::optional<cache::BeatCacheContents> checked = cache::ReadValidBeatCacheFile(s.cacheFile, s.musicFile);
  PULSOR_FUZZ_CHECK(checked.has_value() == (valid && decoded.has_value()));
  if (checked) PULSOR_FUZZ_CHECK(SameContents(*checked, *decoded));

  // A valid file answers the analysis with what it holds; anything else is analysed afresh,
  // which fails here because nothing decodes, and leaves the previous result.
  IBeatAnalyzer& analyzer = s.analyzer;
  PULSOR_FUZZ_CHECK(analyzer.IsBeatCacheValid(s.musicPath.c_str()) == valid);
  int32_t countBefore = -1;
  analyzer.GetBeats(nullptr, &countBefore);
  const int32_t durationBefore = analyzer.GetDurationMs();
  const int32_t tempoBefore = analyzer.GetTempo();
  const bool answered = analyzer.AnalyzeMusicFile(s.musicPath.c_str());
  PULSOR_FUZZ_CHECK(answered == valid);
  int32_t count = -1;
  analyzer.GetBeats(nullptr, &count);
  if (answered) {
    PULSOR_FUZZ_CHECK(static_cast<size_t>(count) == read->records.size());
    std::vector<BeatRecord> records(static_cast<size_t>(count));
    analyzer.GetBeats(records.data(), &count);
    PULSOR_FUZZ_CHECK(records.empty() ||
                      std::memcmp(records.data(), read->records.data(), records.size() * sizeof(BeatRecord)) == 0);
    analyzer.GetDurationMs();  // any stored float, NaN and infinities included, converts
    analyzer.GetTempo();
  } else {
    PULSOR_FUZZ_CHECK(count == countBefore && analyzer.GetDurationMs() == durationBefore &&
                      analyzer.GetTempo() == tempoBefore);
  }
  return 0;
}
