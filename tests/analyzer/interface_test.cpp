// The analyzer as a host sees it through IBeatAnalyzer, in process: defaults, the two-call
// GetBeats protocol, rounding of the getters, what each setter does to the next analysis,
// and the fixed tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

#include "analyzer/wide_path.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/file_stamp.h"
#include "engine/golden_cases.h"
#include "engine/library_analyzer.h"
#include "support/bytes.h"
#include "support/temp_folder.h"

namespace pulsor::analyzer {

using features::SubbandEdges;

namespace {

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

// Records what the throttle asks of the decoding thread instead of doing it; the first
// sleep may call a host operation (an Abort, as a host's other thread would).
class RecordingThreadControl final : public ThreadControl {
 public:
  void LowerPriority() override { ++lowered; }
  void SleepMs(uint32_t milliseconds, const std::atomic<bool>&) override {
    sleeps.push_back(milliseconds);
    if (sleeps.size() == 1 && onFirstSleep) onFirstSleep();
  }
  int lowered = 0;
  std::vector<uint32_t> sleeps;
  std::function<void()> onFirstSleep;
};

// What the setters do, seen in the analyses that follow them: the decoding of a 20 s piece
// at 174 BPM (862 blocks) through the library's analyzer, with the throttle's effect on the
// decoding thread recorded.
class Setters : public ::testing::Test {
 protected:
  Setters() : music_(folder_.WideFile("drums174.wav")), host_(analyzer_) {
    test::WriteBytes(ToFileSystemPath(music_), golden::WaveBytes(golden::Pieces()[2]));
  }
  static AnalyzerSeams Seams(RecordingThreadControl& control) {
    AnalyzerSeams seams;
    seams.threadControl = &control;
    return seams;
  }
  bool Analyse() { return host_.AnalyzeMusicFile(music_.c_str()); }
  static bool Same(const std::vector<BeatRecord>& a, const std::vector<BeatRecord>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BeatRecord)) == 0);
  }
  std::vector<BeatRecord> Records() {
    int32_t count = 0;
    host_.GetBeats(nullptr, &count);
    std::vector<BeatRecord> records(static_cast<size_t>(count));
    host_.GetBeats(records.data(), &count);
    return records;
  }

  test::TempFolder folder_;
  std::wstring music_;
  RecordingThreadControl control_;
  engine::LibraryAnalyzer analyzer_{Seams(control_)};
  IBeatAnalyzer& host_;
};

TEST_F(Setters, TheThrottleSleepsBeforeEveryIntervalthBlock) {
  ASSERT_STREQ(golden::Pieces()[2].name, "drums174");
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(control_.lowered, 0) << "no throttle until one is set";
  EXPECT_TRUE(control_.sleeps.empty());
  const size_t blocks = analyzer_.State().Blocks().volume.size();
  ASSERT_EQ(blocks, 861u);

  const struct {
    uint32_t interval, sleepMs;
    size_t sleeps;  // before blocks 0, interval, 2 x interval, ...
  } rows[] = {{0, 9, blocks}, {1, 3, blocks}, {5, 0, (blocks + 4) / 5}, {1000, 7, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "SetThrottle(" << row.interval << ", " << row.sleepMs << ")");
    control_ = RecordingThreadControl();
    host_.SetThrottle(row.interval, row.sleepMs);
    ASSERT_TRUE(Analyse());
    EXPECT_EQ(control_.lowered, 1);
    EXPECT_EQ(control_.sleeps, std::vector<uint32_t>(row.sleeps, row.sleepMs));
  }
}

TEST_F(Setters, FoldRangeProgressAndAbortChangeTheNextAnalysis) {
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(host_.GetTempo(), 87) << "the fold is on by default: 174 BPM folds to half";
  const std::vector<BeatRecord> folded = Records();
  host_.SetFoldFastTempo(false);
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(host_.GetTempo(), 174);
  EXPECT_GT(Records().size(), folded.size() * 3 / 2);
  host_.SetFoldFastTempo(true);

  // The range's end cuts the analysis; its start only decides whether the end counts.
  host_.SetAnalysisRange(0.0f, 5.0f);
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(host_.GetDurationMs(), 5015) << "216 blocks: the first to start at 5 s ends the decoding";
  const std::vector<BeatRecord> firstFive = Records();
  host_.SetAnalysisRange(3.0f, 5.0f);
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(host_.GetDurationMs(), 5015);
  EXPECT_TRUE(Same(Records(), firstFive)) << "the records of the range from 0";
  host_.SetAnalysisRange(6.0f, 5.0f);
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(host_.GetDurationMs(), 19992) << "an end before the start: the whole file";
  host_.SetAnalysisRange(0.0f, 0.0f);

  int32_t progress = 7;
  host_.SetProgress(-3, 40, &progress);
  ASSERT_TRUE(Analyse());
  EXPECT_EQ(progress, 40);
  host_.SetProgress(0, 100, nullptr);

  // An Abort between analyses is lost; one while the file decodes fails that analysis and
  // leaves the last results.
  host_.Abort();
  ASSERT_TRUE(Analyse());
  host_.SetThrottle(1, 0);
  control_.onFirstSleep = [&] { host_.Abort(); };
  EXPECT_FALSE(Analyse());
  EXPECT_EQ(control_.sleeps.size(), 1u) << "the decoding ended at the next block";
  EXPECT_TRUE(Same(Records(), folded));
  control_.onFirstSleep = nullptr;
  EXPECT_TRUE(Analyse());
}

TEST_F(Interface, FixedValuesOfANewAnalyzer) {
  EXPECT_EQ(analyzer.State().Blocks().sampleRate, 44100);
  EXPECT_EQ(analyzer.State().Blocks().blockDuration, 0.023219954f);
  const SubbandEdges expected = {0,   11,  23,  34,  46,  58,  69,  81,  92,  104, 116, 127, 139, 150, 162, 174, 185,
                                 197, 208, 220, 232, 243, 255, 267, 278, 290, 301, 313, 325, 336, 348, 359, 371};
  const SubbandEdges& edges = analyzer.State().Edges();
  EXPECT_EQ(edges, expected);
  EXPECT_EQ(edges[1] - edges[0], 11);
  EXPECT_EQ(edges[32] - edges[31], 12);
}

}  // namespace
}  // namespace pulsor::analyzer
