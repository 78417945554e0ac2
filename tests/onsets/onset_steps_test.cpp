// The analyzer's onset and beat steps on series set directly in its fields: the volume
// impulse, the band impulses, intervals and onset counts, and the beats of a periodic
// drum-like signal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "onsets/beat_distribution.h"

namespace pulsor {
namespace {

// Piecewise constant levels: levels[0] from block 0, levels[n] from steps[n-1] on.
std::vector<float> Staircase(int count, const std::vector<float>& levels, const std::vector<int>& steps) {
  std::vector<float> series(static_cast<size_t>(count), levels[0]);
  for (size_t s = 0; s < steps.size(); ++s) {
    for (int i = steps[s]; i < count; ++i) series[static_cast<size_t>(i)] = levels[s + 1];
  }
  return series;
}

// Drum-like hits: at every hit the level jumps to base + amplitude and decays by 15 % a block.
std::vector<float> Hits(int count, const std::vector<int>& hits, float base, float amplitude) {
  std::vector<float> series(static_cast<size_t>(count), base);
  for (const int h : hits) {
    float level = amplitude;
    for (int i = h; i < count; ++i, level *= 0.85f) series[static_cast<size_t>(i)] = base + level;
  }
  return series;
}

void SetBlockSeries(BeatAnalyzer& analyzer, std::vector<float> volume, const std::map<int, std::vector<float>>& bands,
                    float otherBands) {
  analyzer.blockCount = static_cast<int32_t>(volume.size());
  for (int b = 0; b < kBandCount; ++b) {
    const auto it = bands.find(b);
    analyzer.subbandSeries[b] = it != bands.end() ? it->second : std::vector<float>(volume.size(), otherBands);
  }
  analyzer.volumeSeries = std::move(volume);
}

std::vector<int> NonZeroBlocks(const std::vector<float>& series) {
  std::vector<int> blocks;
  for (size_t i = 0; i < series.size(); ++i) {
    if (series[i] != 0.0f) blocks.push_back(static_cast<int>(i));
  }
  return blocks;
}

TEST(ComputeVolumeImpulse, OneStepOneOnsetAndEachRunReplacesTheArray) {
  BeatAnalyzer analyzer;
  SetBlockSeries(analyzer, Staircase(200, {0.1f, 0.3f}, {60}), {}, 0.0f);
  analyzer.ComputeVolumeImpulse();
  ASSERT_EQ(analyzer.volumeImpulse.size(), 200u);
  EXPECT_EQ(NonZeroBlocks(analyzer.volumeImpulse), std::vector<int>{59});
  EXPECT_EQ(analyzer.volumeImpulse[59], 1.0f);
  EXPECT_EQ(analyzer.volumeImpulsePeak, 1.0f);

  for (const int count : {30, 1}) {
    SCOPED_TRACE(count);
    SetBlockSeries(analyzer, std::vector<float>(static_cast<size_t>(count), 0.25f), {}, 0.0f);
    analyzer.ComputeVolumeImpulse();
    EXPECT_EQ(analyzer.volumeImpulse, std::vector<float>(static_cast<size_t>(count), 0.0f));
    EXPECT_EQ(analyzer.volumeImpulsePeak, 0.0f);
  }
}

TEST(ComputeSubbandFFTImpulse, IntervalsAndOnsetCountsOfBandsWithAndWithoutSuccessors) {
  BeatAnalyzer analyzer;
  const int count = 200;
  SetBlockSeries(analyzer, std::vector<float>(count, 0.1f),
                 {{3, Staircase(count, {0.1f, 0.2f, 0.3f, 0.4f}, {101, 123, 144})},
                  {9, Staircase(count, {0.5f, 0.9f}, {80})},
                  {20, std::vector<float>(count, 0.0f)}},
                 0.3f);
  analyzer.ComputeSubbandFFTImpulse();
  const float bd = analyzer.blockDuration;
  EXPECT_EQ(NonZeroBlocks(analyzer.subbandImpulse[3]), (std::vector<int>{100, 122, 143}));
  EXPECT_EQ(NonZeroBlocks(analyzer.subbandImpulse[9]), std::vector<int>{79});
  std::vector<float> expected(count, 0.0f);
  expected[100] = 22.0f * bd;
  expected[122] = 21.0f * bd;
  EXPECT_EQ(analyzer.subbandInterval[3], expected);
  expected[100] = expected[122] = 1.0f;
  EXPECT_EQ(analyzer.subbandOnsetCount, expected);
  for (const int b : {0, 9, 20, 31}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(analyzer.subbandInterval[b], std::vector<float>(count, 0.0f));
    EXPECT_EQ(analyzer.subbandImpulse[b].size(), static_cast<size_t>(count));
  }
}

TEST(OnsetSteps, EmptyPieceLeavesEmptySeriesNoBeatsAndTempoZero) {
  BeatAnalyzer analyzer;
  SetBlockSeries(analyzer, Staircase(100, {0.1f, 0.5f}, {40}), {{0, Staircase(100, {0.1f, 0.5f}, {40})}}, 0.2f);
  analyzer.ComputeVolumeImpulse();
  analyzer.ComputeSubbandFFTImpulse();
  analyzer.tempo = 120.0f;
  analyzer.beatEntries.resize(3);
  SetBlockSeries(analyzer, {}, {}, 0.0f);
  analyzer.ComputeVolumeImpulse();
  analyzer.ComputeSubbandFFTImpulse();
  analyzer.GenerateBeatDistribution_zelk();
  EXPECT_TRUE(analyzer.volumeImpulse.empty());
  EXPECT_EQ(analyzer.volumeImpulsePeak, 0.0f);
  EXPECT_TRUE(analyzer.subbandOnsetCount.empty());
  for (int b = 0; b < kBandCount; ++b) {
    EXPECT_TRUE(analyzer.subbandImpulse[b].empty());
    EXPECT_TRUE(analyzer.subbandInterval[b].empty());
  }
  EXPECT_TRUE(analyzer.beatEntries.empty());
  EXPECT_EQ(analyzer.tempo, 0.0f);
}

TEST(OnsetSteps, NoSteadyIntervalMeansNoBeats) {
  BeatAnalyzer analyzer;
  // Onsets 30, 20 and 40 blocks apart: no two consecutive intervals agree.
  const std::vector<float> hits = Hits(300, {40, 70, 90, 130}, 0.1f, 1.0f);
  SetBlockSeries(analyzer, hits, {{0, hits}, {1, hits}}, 0.2f);
  analyzer.ComputeVolumeImpulse();
  analyzer.ComputeSubbandFFTImpulse();
  analyzer.tempo = 99.0f;
  analyzer.GenerateBeatDistribution_zelk();
  EXPECT_TRUE(analyzer.beatEntries.empty());
  EXPECT_EQ(analyzer.tempo, 0.0f);
}

struct PeriodicCase {
  const char* name;
  bool irregularEnd;  // one more hit 40 blocks after the last regular one closes every run
};

TEST(OnsetSteps, PeriodicDrumSignalGivesItsPeriodBeatsAndTempo) {
  const std::vector<PeriodicCase> cases = {{"a run closed before the end", true},
                                           {"steady to the end of every band", false}};
  for (const PeriodicCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 21 hits from block 30, alternately 22 and 23 blocks apart: a period of 22.5 blocks.
    std::vector<int> hits{30};
    for (int m = 1; m < 21; ++m) hits.push_back(hits.back() + (m % 2 == 1 ? 22 : 23));
    const int lastRegular = hits.back();
    if (c.irregularEnd) hits.push_back(lastRegular + 40);
    const int count = hits.back() + 60;
    std::map<int, std::vector<float>> bands;
    for (int b = 0; b < 8; ++b) bands[b] = Hits(count, hits, 0.1f, 1.0f + 0.1f * static_cast<float>(b));
    BeatAnalyzer analyzer;
    SetBlockSeries(analyzer, Hits(count, hits, 0.05f, 0.5f), bands, 0.2f);

    ProfileTable& table = ProfileTable::Process();
    analyzer.ComputeVolumeImpulse();
    analyzer.ComputeSubbandFFTImpulse();

    // Every hit is an onset in the block before it; all but the last have a successor.
    std::vector<int> onsets;
    for (const int h : hits) onsets.push_back(h - 1);
    EXPECT_EQ(NonZeroBlocks(analyzer.volumeImpulse), onsets);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(NonZeroBlocks(analyzer.subbandImpulse[b]), onsets) << "band " << b;
    std::vector<int> withSuccessor(onsets.begin(), onsets.end() - 1);
    EXPECT_EQ(NonZeroBlocks(analyzer.subbandOnsetCount), withSuccessor);
    for (const int i : withSuccessor) EXPECT_EQ(analyzer.subbandOnsetCount[static_cast<size_t>(i)], 8.0f);

    const BeatPeriod period = FindBeatPeriod(analyzer.subbandInterval, analyzer.blockCount, analyzer.blockDuration);
    ASSERT_TRUE(period.found);
    EXPECT_EQ(period.run.band, 0);
    EXPECT_EQ(period.run.length, 20);
    EXPECT_EQ(period.blocks, 22);
    EXPECT_NEAR(period.seconds, 22.5f * analyzer.blockDuration, 1e-5f);

    analyzer.GenerateBeatDistribution_zelk();
    // The first audible block, every regular onset, and with the irregular end an on-grid
    // beat in its 40-block gap and the last onset.
    std::map<int, int32_t> expected{{0, Detected}};
    for (int m = 0; m < 21; ++m) expected[onsets[static_cast<size_t>(m)]] = Detected;
    if (c.irregularEnd) {
      expected[lastRegular - 1 + 20] = InsertedOnGrid;
      expected[lastRegular - 1 + 40] = Detected;
    }
    std::map<int, int32_t> actual;
    for (const BeatEntry& e : analyzer.beatEntries) actual[e.block] = e.kind;
    EXPECT_EQ(actual, expected);
    ASSERT_EQ(analyzer.beatEntries.size(), expected.size());
    for (size_t e = 0; e + 1 < analyzer.beatEntries.size(); ++e) {
      EXPECT_EQ(analyzer.beatEntries[e].endTime, analyzer.beatEntries[e + 1].time);
    }
    const BeatEntry& last = analyzer.beatEntries.back();
    EXPECT_NEAR(last.endTime - last.time, static_cast<float>(count - 1 - last.block) * analyzer.blockDuration, 1e-5f);
    const double spacing = last.block * (1024.0 / 44100.0) / static_cast<double>(expected.size() - 1);
    EXPECT_NEAR(analyzer.tempo, 60.0 / spacing, 1e-3);

    // The intervals have served: the band series hold the support classes now.
    EXPECT_EQ(analyzer.subbandInterval[0][static_cast<size_t>(onsets[5])], kSupportedOnset);
    EXPECT_EQ(analyzer.subbandInterval[0][static_cast<size_t>(onsets[5] + 1)], 0.0f);
    if (c.irregularEnd) {
      EXPECT_EQ(analyzer.subbandInterval[0][static_cast<size_t>(onsets.back())], kUnsupportedOnset);
    }

    const auto times = table.Snapshot();
    for (const wchar_t* name : {L"ComputeVolumeImpulse", L"ComputeSubbandFFTImpulse", L"GenerateBeatDistribution_zelk"}) {
      EXPECT_EQ(times.count(name), 1u);
    }
  }
}

}  // namespace
}  // namespace pulsor
