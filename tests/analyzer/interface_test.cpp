// The analyzer as a host sees it through IBeatAnalyzer, in process: defaults, the two-call
// GetBeats protocol, rounding of the getters, bad arguments, and the fixed tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "analyzer/wide_path.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/file_stamp.h"
#include "engine/library_analyzer.h"
#include "support/bytes.h"
#include "support/temp_folder.h"

namespace pulsor::analyzer {

using features::SubbandEdges;

namespace {

// Drives a LibraryAnalyzer through the IBeatAnalyzer reference a host would hold, and looks at its
// settings and state directly to see what the calls did. Tests that need results write a beat
// cache file with chosen values and let AnalyzeMusicFile answer from it, so no audio is decoded.
// The getters are then checked against those values. The remaining tests cover a new analyzer's
// defaults and what each setter stores.
class Interface : public ::testing::Test {
 protected:
  // What the analyzer reports once it has answered from a beat cache file holding these
  // values (the way a host's analyzer gets any duration and tempo a file can hold).
  void AnswerFromCache(float duration, float tempo, const std::vector<BeatRecord>& records) {
    const std::string music = folder.File("song.wav");
    // These bytes are no audio. The file only has to exist, so that it can be stamped and named in
    // the cache path.
    test::WriteBytes(music, std::vector<uint8_t>(100, 1));
    // Taken after the file is written, since the cache entry has to carry the stamp of the file as
    // the analyzer will find it.
    const std::optional<cache::FileStamp> stamp = cache::TakeFileStamp(music);
    ASSERT_TRUE(stamp);
    const std::wstring wide = folder.WideFile("song.wav");
    test::WriteBytes(ToFileSystemPath(cache::CachePath(folder.Path().wstring(), wide, cache::kBeatCacheExtension)),
                     EncodeBeatCache(*stamp, duration, tempo, records));
    host.SetCacheFolder(folder.Path().wstring().c_str());
    host.SetUseBeatCache(true);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(host.AnalyzeMusicFile(wide.c_str()));
  }

  test::TempFolder folder;
  engine::LibraryAnalyzer analyzer;
  IBeatAnalyzer& host = analyzer;
  // A reference to the analyzer's own settings, so a test sees each setter's effect without
  // fetching them again.
  const engine::LibraryAnalyzer::Settings& settings = analyzer.GetSettings();
};

TEST_F(Interface, ResultsBeforeAnyAnalysisAreEmpty) {
  // Starts at -1 so that the 0 is known to have been written by the call.
  int32_t count = -1;
  EXPECT_TRUE(host.GetBeats(nullptr, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(host.GetDurationMs(), 0);
  EXPECT_EQ(host.GetTempo(), 0);
  EXPECT_TRUE(host.GetBeats(nullptr, nullptr));  // no count to write: nothing happens
}

TEST_F(Interface, GetBeatsCopiesExactlyTheRecordsAndLeavesTheCountAlone) {
  std::vector<BeatRecord> records;
  // The records differ from one another, so a wrong order or a repeated record would fail the byte
  // comparison.
  for (int32_t i = 0; i < 3; ++i) records.push_back({i * 500, i * 500 + 499, 0, i / 2, i, i == 2 ? 0x81 : 3});
  AnswerFromCache(1.5f, 120.0f, records);
  int32_t count = 0;
  ASSERT_TRUE(host.GetBeats(nullptr, &count));
  ASSERT_EQ(count, 3);

  // Room for five records where three are expected: the last two keep the fill byte only if
  // nothing is written past the third.
  std::vector<unsigned char> buffer(5 * sizeof(BeatRecord), 0xA5);
  // With a destination the count is neither read as a capacity nor written: 77 stays and three
  // records are copied. The caller has to size the buffer from the first call's count.
  count = 77;
  EXPECT_TRUE(host.GetBeats(reinterpret_cast<BeatRecord*>(buffer.data()), &count));
  EXPECT_EQ(count, 77);
  EXPECT_EQ(std::memcmp(buffer.data(), records.data(), 3 * sizeof(BeatRecord)), 0);
  for (size_t i = 3 * sizeof(BeatRecord); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;

  // With a destination, even a null count pointer is fine.
  EXPECT_TRUE(host.GetBeats(reinterpret_cast<BeatRecord*>(buffer.data()), nullptr));
}

// Durations lose their fraction of a millisecond: 2.9999 s is 2999.9 ms and gives 2999. Tempi go
// to the nearest whole number with halves upwards: 119.5 gives 120, 119.49 gives 119.
TEST_F(Interface, DurationIsTruncatedAndTempoRoundedHalfUp) {
  const struct {
    float duration;
    int32_t ms;
  } durations[] = {{2.9999f, 2999}, {0.0009f, 0}, {1024.0f, 1024000}, {0.0232199546f, 23}};
  for (const auto& c : durations) {
    // Each case overwrites the same song and cache file. An empty record list is still a valid
    // answer.
    AnswerFromCache(c.duration, 0.0f, {});
    EXPECT_EQ(host.GetDurationMs(), c.ms) << c.duration;
  }
  const struct {
    float tempo;
    int32_t bpm;
  } tempi[] = {{119.5f, 120}, {119.49f, 119}, {0.0f, 0}, {0.49f, 0}, {174.999f, 175}};
  for (const auto& c : tempi) {
    AnswerFromCache(1.0f, c.tempo, {});
    EXPECT_EQ(host.GetTempo(), c.bpm) << c.tempo;
  }
}

TEST_F(Interface, SettersStoreTheirValues) {
  host.SetCacheFolder(L"beats");
  EXPECT_EQ(settings.cacheFolder, L"beats");
  // A null folder is stored as an empty string.
  host.SetCacheFolder(nullptr);
  EXPECT_TRUE(settings.cacheFolder.empty());

  EXPECT_FALSE(settings.throttleEnabled);
  EXPECT_EQ(settings.throttleInterval, 2u);
  EXPECT_EQ(settings.throttleSleepMs, 1u);
  // Any call switches throttling on, and an interval of 0 is stored as 1.
  host.SetThrottle(0, 9);
  EXPECT_TRUE(settings.throttleEnabled);
  EXPECT_EQ(settings.throttleInterval, 1u);
  EXPECT_EQ(settings.throttleSleepMs, 9u);
  host.SetThrottle(5, 0);
  EXPECT_TRUE(settings.throttleEnabled) << "throttling cannot be switched off";
  EXPECT_EQ(settings.throttleInterval, 5u);

  int32_t progress = 0;
  host.SetProgress(-3, 40, &progress);
  EXPECT_EQ(settings.progressStart, -3);
  EXPECT_EQ(settings.progressEnd, 40);
  EXPECT_EQ(settings.progressOut, &progress);

  host.SetAnalysisRange(1.5f, 9.25f);
  EXPECT_EQ(settings.rangeStart, 1.5f);
  EXPECT_EQ(settings.rangeEnd, 9.25f);

  EXPECT_FALSE(analyzer.AbortPending());
  // The request is kept even though no analysis is running.
  host.Abort();
  EXPECT_TRUE(analyzer.AbortPending());
}

TEST_F(Interface, FixedValuesOfANewAnalyzer) {
  EXPECT_EQ(analyzer.State().Blocks().sampleRate, 44100);
  EXPECT_EQ(analyzer.State().Blocks().blockDuration, 0.023219954f);
  EXPECT_EQ(settings.progressStart, 0);
  EXPECT_EQ(settings.progressEnd, 100);
  EXPECT_EQ(settings.progressOut, nullptr);
  EXPECT_TRUE(settings.foldFastTempo);
  EXPECT_FALSE(settings.useBeatCache);
  EXPECT_FALSE(settings.useFeatureCache);
  // 33 edges bound 32 bands, each band running from its edge to the next. The widths are 11 or 12,
  // for example 11 - 0 = 11 and 23 - 11 = 12, so the table cannot be replaced by a fixed step.
  const SubbandEdges expected = {0,   11,  23,  34,  46,  58,  69,  81,  92,  104, 116, 127, 139, 150, 162, 174, 185,
                                 197, 208, 220, 232, 243, 255, 267, 278, 290, 301, 313, 325, 336, 348, 359, 371};
  const SubbandEdges& edges = analyzer.State().Edges();
  EXPECT_EQ(edges, expected);
  EXPECT_EQ(edges[1] - edges[0], 11);
  EXPECT_EQ(edges[32] - edges[31], 12);
}

}  // namespace
}  // namespace pulsor::analyzer
