// The analyzer's onset and beat steps on block series made in the test: the volume
// impulse, the band impulses, intervals and onset counts, and the beats of a periodic
// drum-like signal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "analyzer/analysis_stages.h"
#include "analyzer/grid_stage.h"
#include "analyzer/onset_stage.h"
#include "analyzer/profiling.h"
#include "onsets/beat_distribution.h"

namespace pulsor::onsets {

using analyzer::BlockSeries;
using analyzer::OnsetSeries;
using analyzer::ProfileSheet;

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

BlockSeries MakeBlockSeries(std::vector<float> volume, const std::map<int, std::vector<float>>& bands,
                            float otherBands) {
  BlockSeries series;
  series.blockCount = static_cast<int32_t>(volume.size());
  for (int b = 0; b < features::kBandCount; ++b) {
    const auto it = bands.find(b);
    series.subbands[b] = it != bands.end() ? it->second : std::vector<float>(volume.size(), otherBands);
  }
  series.volume = std::move(volume);
  return series;
}

std::vector<int> NonZeroBlocks(const std::vector<float>& series) {
  std::vector<int> blocks;
  for (size_t i = 0; i < series.size(); ++i) {
    if (series[i] != 0.0f) blocks.push_back(static_cast<int>(i));
  }
  return blocks;
}

TEST(ComputeVolumeImpulse, OneStepOneOnsetAndEachRunReplacesTheArray) {
  ProfileSheet profile;
  OnsetSeries onsets;
  ComputeVolumeImpulse(MakeBlockSeries(Staircase(200, {0.1f, 0.3f}, {60}), {}, 0.0f), onsets, profile);
  ASSERT_EQ(onsets.volumeImpulse.size(), 200u);
  EXPECT_EQ(NonZeroBlocks(onsets.volumeImpulse), std::vector<int>{59});
  EXPECT_EQ(onsets.volumeImpulse[59], 1.0f);
  EXPECT_EQ(onsets.volumeImpulsePeak, 1.0f);

  for (const int count : {30, 1}) {
    SCOPED_TRACE(count);
    ComputeVolumeImpulse(MakeBlockSeries(std::vector<float>(static_cast<size_t>(count), 0.25f), {}, 0.0f), onsets,
                         profile);
    EXPECT_EQ(onsets.volumeImpulse, std::vector<float>(static_cast<size_t>(count), 0.0f));
    EXPECT_EQ(onsets.volumeImpulsePeak, 0.0f);
  }
}

TEST(ComputeSubbandFFTImpulse, IntervalsAndOnsetCountsOfBandsWithAndWithoutSuccessors) {
  ProfileSheet profile;
  const int count = 200;
  const BlockSeries blocks = MakeBlockSeries(std::vector<float>(count, 0.1f),
                                             {{3, Staircase(count, {0.1f, 0.2f, 0.3f, 0.4f}, {101, 123, 144})},
                                              {9, Staircase(count, {0.5f, 0.9f}, {80})},
                                              {20, std::vector<float>(count, 0.0f)}},
                                             0.3f);
  OnsetSeries onsets;
  ComputeSubbandFFTImpulse(blocks, onsets, profile);
  const float bd = blocks.blockDuration;
  EXPECT_EQ(NonZeroBlocks(onsets.subbandImpulse[3]), (std::vector<int>{100, 122, 143}));
  EXPECT_EQ(NonZeroBlocks(onsets.subbandImpulse[9]), std::vector<int>{79});
  std::vector<float> expected(count, 0.0f);
  expected[100] = 22.0f * bd;
  expected[122] = 21.0f * bd;
  EXPECT_EQ(onsets.subbandInterval[3], expected);
  expected[100] = expected[122] = 1.0f;
  EXPECT_EQ(onsets.subbandOnsetCount, expected);
  for (const int b : {0, 9, 20, 31}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(onsets.subbandInterval[b], std::vector<float>(count, 0.0f));
    EXPECT_EQ(onsets.subbandImpulse[b].size(), static_cast<size_t>(count));
  }
}

// The counts of bands handed over block by block (as a method with bands of its own hands
// them) are the onset series' counts of the same bands; blocks the bands do not reach count as
// bands of 0, and no band gives no count.
TEST(CountBandOnsets, BandsGivenBlockByBlockCountAsTheBlockSeriesBands) {
  const int count = 200;
  BlockSeries blocks = MakeBlockSeries(std::vector<float>(count, 0.1f),
                                       {{3, Staircase(count, {0.1f, 0.2f, 0.3f, 0.4f}, {101, 123, 144})},
                                        {9, Staircase(count, {0.5f, 0.9f}, {80})},
                                        {17, Hits(count, {20, 60, 100, 140, 180}, 0.05f, 1.0f)},
                                        {31, Hits(count, {30, 90}, 0.0f, 0.5f)}},
                                       0.3f);
  blocks.blockDuration = 1024.0f / 44100.0f;
  ProfileSheet profile;
  OnsetSeries onsets;
  ComputeSubbandFFTImpulse(blocks, onsets, profile);
  ASSERT_FALSE(NonZeroBlocks(onsets.subbandOnsetCount).empty());
  std::vector<float> byBlock;
  for (int k = 0; k < count; ++k) {
    for (int b = 0; b < features::kBandCount; ++b) byBlock.push_back(blocks.subbands[b][static_cast<size_t>(k)]);
  }
  EXPECT_EQ(analyzer::CountBandOnsets(byBlock, features::kBandCount, count, blocks.blockDuration),
            onsets.subbandOnsetCount);
  EXPECT_EQ(analyzer::CountBandOnsets(blocks), onsets.subbandOnsetCount);

  // Bands for the first 120 blocks only: the same as bands that stay 0 after them.
  BlockSeries cut = blocks;
  for (int b = 0; b < features::kBandCount; ++b) {
    for (int k = 120; k < count; ++k) cut.subbands[b][static_cast<size_t>(k)] = 0.0f;
  }
  OnsetSeries cutOnsets;
  ComputeSubbandFFTImpulse(cut, cutOnsets, profile);
  const std::vector<float> first(byBlock.begin(), byBlock.begin() + 120 * features::kBandCount);
  EXPECT_EQ(analyzer::CountBandOnsets(first, features::kBandCount, count, blocks.blockDuration),
            cutOnsets.subbandOnsetCount);
  EXPECT_EQ(analyzer::CountBandOnsets(byBlock, 0, count, blocks.blockDuration), std::vector<float>(count, 0.0f));
}

TEST(OnsetSteps, EmptyPieceLeavesEmptySeriesNoBeatsAndTempoZero) {
  ProfileSheet profile;
  OnsetSeries onsets =
      ComputeOnsetSeries(MakeBlockSeries(Staircase(100, {0.1f, 0.5f}, {40}), {{0, Staircase(100, {0.1f, 0.5f}, {40})}},
                                         0.2f),
                         profile);
  analyzer::BeatGrid grid;
  grid.tempo = 120.0f;
  grid.beats.resize(3);
  grid.supportedBands.resize(7);
  const BlockSeries empty = MakeBlockSeries({}, {}, 0.0f);
  ComputeVolumeImpulse(empty, onsets, profile);
  ComputeSubbandFFTImpulse(empty, onsets, profile);
  GenerateBeatDistribution(empty, onsets, grid, profile);
  EXPECT_TRUE(onsets.volumeImpulse.empty());
  EXPECT_EQ(onsets.volumeImpulsePeak, 0.0f);
  EXPECT_TRUE(onsets.subbandOnsetCount.empty());
  for (int b = 0; b < features::kBandCount; ++b) {
    EXPECT_TRUE(onsets.subbandImpulse[b].empty());
    EXPECT_TRUE(onsets.subbandInterval[b].empty());
  }
  EXPECT_TRUE(grid.supportedBands.empty());
  EXPECT_TRUE(grid.beats.empty());
  EXPECT_EQ(grid.tempo, 0.0f);
  EXPECT_EQ(grid.tempoBeforeFold, 0.0f);
}

TEST(OnsetSteps, NoSteadyIntervalMeansNoBeats) {
  ProfileSheet profile;
  // Onsets 30, 20 and 40 blocks apart: no two consecutive intervals agree.
  const std::vector<float> hits = Hits(300, {40, 70, 90, 130}, 0.1f, 1.0f);
  const BlockSeries blocks = MakeBlockSeries(hits, {{0, hits}, {1, hits}}, 0.2f);
  const OnsetSeries onsets = ComputeOnsetSeries(blocks, profile);
  analyzer::BeatGrid grid;
  grid.tempo = 99.0f;
  GenerateBeatDistribution(blocks, onsets, grid, profile);
  EXPECT_TRUE(grid.beats.empty());
  EXPECT_EQ(grid.tempo, 0.0f);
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
    const BlockSeries blocks = MakeBlockSeries(Hits(count, hits, 0.05f, 0.5f), bands, 0.2f);

    analyzer::ProfileTable& table = analyzer::ProfileTable::Process();
    ProfileSheet profile;
    OnsetSeries series;
    ComputeVolumeImpulse(blocks, series, profile);
    ComputeSubbandFFTImpulse(blocks, series, profile);

    // Every hit is an onset in the block before it; all but the last have a successor.
    std::vector<int> onsetBlocks;
    for (const int h : hits) onsetBlocks.push_back(h - 1);
    EXPECT_EQ(NonZeroBlocks(series.volumeImpulse), onsetBlocks);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(NonZeroBlocks(series.subbandImpulse[b]), onsetBlocks) << "band " << b;
    std::vector<int> withSuccessor(onsetBlocks.begin(), onsetBlocks.end() - 1);
    EXPECT_EQ(NonZeroBlocks(series.subbandOnsetCount), withSuccessor);
    for (const int i : withSuccessor) EXPECT_EQ(series.subbandOnsetCount[static_cast<size_t>(i)], 8.0f);

    const BeatPeriod period = FindBeatPeriod(series.subbandInterval, blocks.blockCount, blocks.blockDuration);
    ASSERT_TRUE(period.found);
    EXPECT_EQ(period.run.band, 0);
    EXPECT_EQ(period.run.length, 20);
    EXPECT_EQ(period.blocks, 22);
    EXPECT_NEAR(period.seconds, 22.5f * blocks.blockDuration, 1e-5f);

    analyzer::BeatGrid grid;
    GenerateBeatDistribution(blocks, series, grid, profile);
    // The first audible block, every regular onset, and with the irregular end an on-grid
    // beat in its 40-block gap and the last onset.
    std::map<int, int32_t> expected{{0, Detected}};
    for (int m = 0; m < 21; ++m) expected[onsetBlocks[static_cast<size_t>(m)]] = Detected;
    if (c.irregularEnd) {
      expected[lastRegular - 1 + 20] = InsertedOnGrid;
      expected[lastRegular - 1 + 40] = Detected;
    }
    std::map<int, int32_t> actual;
    for (const grid::BeatEntry& e : grid.beats) actual[e.block] = e.kind;
    EXPECT_EQ(actual, expected);
    ASSERT_EQ(grid.beats.size(), expected.size());
    for (size_t e = 0; e + 1 < grid.beats.size(); ++e) {
      EXPECT_EQ(grid.beats[e].endTime, grid.beats[e + 1].time);
    }
    const grid::BeatEntry& last = grid.beats.back();
    EXPECT_NEAR(last.endTime - last.time, static_cast<float>(count - 1 - last.block) * blocks.blockDuration, 1e-5f);
    const double spacing = last.block * (1024.0 / 44100.0) / static_cast<double>(expected.size() - 1);
    EXPECT_NEAR(grid.tempo, 60.0 / spacing, 1e-3);
    EXPECT_EQ(grid.tempoBeforeFold, grid.tempo);

    // The band onsets classed by their support, kept as the supported bands of each block
    // beside the intervals, which stay as they were: the eight bands with hits are all
    // supported at a regular onset, none between onsets, and the irregular last onset is
    // an onset of each of them without support.
    ASSERT_EQ(grid.supportedBands.size(), static_cast<size_t>(count));
    EXPECT_EQ(grid.supportedBands[static_cast<size_t>(onsetBlocks[5])], 0xFFu);
    EXPECT_EQ(grid.supportedBands[static_cast<size_t>(onsetBlocks[5] + 1)], 0u);
    if (c.irregularEnd) {
      EXPECT_EQ(grid.supportedBands[static_cast<size_t>(onsetBlocks.back())], 0u);
      EXPECT_NE(series.subbandImpulse[0][static_cast<size_t>(onsetBlocks.back())], 0.0f);
    }
    EXPECT_EQ(series.subbandInterval[0][static_cast<size_t>(onsetBlocks[5])], 23.0f * blocks.blockDuration);

    const auto times = table.Snapshot();
    for (const wchar_t* name : {L"ComputeVolumeImpulse", L"ComputeSubbandFFTImpulse", L"GenerateBeatDistribution_zelk"}) {
      EXPECT_EQ(times.count(name), 1u);
    }
  }
}

}  // namespace
}  // namespace pulsor::onsets
