// The analyzer as a host sees it through IBeatAnalyzer, in process: defaults, the two-call
// GetBeats protocol, rounding of the getters, bad arguments, and the fixed tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "analyzer/beat_analyzer.h"

namespace pulsor {
namespace {

class Interface : public ::testing::Test {
 protected:
  BeatAnalyzer analyzer;
  IBeatAnalyzer& host = analyzer;
};

TEST_F(Interface, ResultsBeforeAnyAnalysisAreEmpty) {
  int32_t count = -1;
  EXPECT_TRUE(host.GetBeats(nullptr, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(host.GetDurationMs(), 0);
  EXPECT_EQ(host.GetTempo(), 0);
  EXPECT_TRUE(host.GetBeats(nullptr, nullptr));  // no count to write: nothing happens
}

TEST_F(Interface, GetBeatsCopiesExactlyTheRecordsAndLeavesTheCountAlone) {
  for (int32_t i = 0; i < 3; ++i) {
    analyzer.beatRecords.push_back({i * 500, i * 500 + 499, 0, i / 2, i, i == 2 ? 0x81 : 3});
  }
  int32_t count = 0;
  ASSERT_TRUE(host.GetBeats(nullptr, &count));
  ASSERT_EQ(count, 3);

  std::vector<unsigned char> buffer(5 * sizeof(BeatRecord), 0xA5);
  count = 77;
  EXPECT_TRUE(host.GetBeats(reinterpret_cast<BeatRecord*>(buffer.data()), &count));
  EXPECT_EQ(count, 77);
  EXPECT_EQ(std::memcmp(buffer.data(), analyzer.beatRecords.data(), 3 * sizeof(BeatRecord)), 0);
  for (size_t i = 3 * sizeof(BeatRecord); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;

  // With a destination, even a null count pointer is fine.
  EXPECT_TRUE(host.GetBeats(reinterpret_cast<BeatRecord*>(buffer.data()), nullptr));
}

TEST_F(Interface, DurationIsTruncatedAndTempoRoundedHalfUp) {
  const struct {
    float duration;
    int32_t ms;
  } durations[] = {{2.9999f, 2999}, {0.0009f, 0}, {1024.0f, 1024000}, {0.0232199546f, 23}};
  for (const auto& c : durations) {
    analyzer.duration = c.duration;
    EXPECT_EQ(host.GetDurationMs(), c.ms) << c.duration;
  }
  const struct {
    float tempo;
    int32_t bpm;
  } tempi[] = {{119.5f, 120}, {119.49f, 119}, {0.0f, 0}, {0.49f, 0}, {174.999f, 175}};
  for (const auto& c : tempi) {
    analyzer.tempo = c.tempo;
    EXPECT_EQ(host.GetTempo(), c.bpm) << c.tempo;
  }
}

TEST_F(Interface, SettersStoreTheirValues) {
  host.SetCacheFolder(L"beats");
  EXPECT_EQ(analyzer.cacheFolder, L"beats");
  host.SetCacheFolder(nullptr);
  EXPECT_TRUE(analyzer.cacheFolder.empty());

  EXPECT_FALSE(analyzer.throttleEnabled);
  EXPECT_EQ(analyzer.throttleInterval, 2u);
  EXPECT_EQ(analyzer.throttleSleepMs, 1u);
  host.SetThrottle(0, 9);
  EXPECT_TRUE(analyzer.throttleEnabled);
  EXPECT_EQ(analyzer.throttleInterval, 1u);
  EXPECT_EQ(analyzer.throttleSleepMs, 9u);
  host.SetThrottle(5, 0);
  EXPECT_TRUE(analyzer.throttleEnabled) << "throttling cannot be switched off";
  EXPECT_EQ(analyzer.throttleInterval, 5u);

  int32_t progress = 0;
  host.SetProgress(-3, 40, &progress);
  EXPECT_EQ(analyzer.progressStart, -3);
  EXPECT_EQ(analyzer.progressEnd, 40);
  EXPECT_EQ(analyzer.progressOut, &progress);

  host.SetAnalysisRange(1.5f, 9.25f);
  EXPECT_EQ(analyzer.rangeStart, 1.5f);
  EXPECT_EQ(analyzer.rangeEnd, 9.25f);

  EXPECT_FALSE(analyzer.abortRequested);
  host.Abort();
  EXPECT_TRUE(analyzer.abortRequested);
}

TEST_F(Interface, FixedValuesOfANewAnalyzer) {
  EXPECT_EQ(analyzer.sampleRate, 44100);
  EXPECT_EQ(analyzer.blockDuration, 0.023219954f);
  EXPECT_EQ(analyzer.progressStart, 0);
  EXPECT_EQ(analyzer.progressEnd, 100);
  EXPECT_EQ(analyzer.progressOut, nullptr);
  EXPECT_TRUE(analyzer.foldFastTempo);
  EXPECT_FALSE(analyzer.useBeatCache);
  EXPECT_FALSE(analyzer.useFeatureCache);
  const SubbandEdges expected = {0,   11,  23,  34,  46,  58,  69,  81,  92,  104, 116, 127, 139, 150, 162, 174, 185,
                                 197, 208, 220, 232, 243, 255, 267, 278, 290, 301, 313, 325, 336, 348, 359, 371};
  EXPECT_EQ(analyzer.subbandEdges, expected);
  EXPECT_EQ(analyzer.subbandEdges[1] - analyzer.subbandEdges[0], 11);
  EXPECT_EQ(analyzer.subbandEdges[32] - analyzer.subbandEdges[31], 12);
}

}  // namespace
}  // namespace pulsor
