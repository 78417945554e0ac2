// The precise beats as the library's beat grid: entries, bars at the downbeats, and the
// section step on those bars.
#include <gtest/gtest.h>

#include <vector>

#include "precise/precise_grid.h"

namespace pulsor::precise {
namespace {

constexpr float kBlock = 1024.0f / 44100.0f;

struct Series {
  std::vector<float> volume, volumeImpulse, onsetCount;
  std::vector<std::vector<float>> bands;
  BeatSeries View() const {
    BeatSeries s{volume, volumeImpulse, onsetCount, {}};
    for (int b = 0; b < kBandCount; ++b) s.bandImpulse[static_cast<size_t>(b)] = bands[static_cast<size_t>(b)];
    return s;
  }
};

// 16 bars of 4 beats at 120 BPM from 0.5 s: quiet with sparse onsets for 8 bars, then loud
// with an onset at every beat.
TEST(PreciseGrid, BeatsBarsAndSectionsFromTheMethodsDownbeats) {
  const int32_t blocks = 1500;  // 34.8 s
  Series s;
  s.volume.assign(blocks, 0.0f);
  s.volumeImpulse.assign(blocks, 0.0f);
  s.onsetCount.assign(blocks, 0.0f);
  s.bands.assign(kBandCount, std::vector<float>(blocks, 0.0f));
  PreciseResult r;
  r.hasBars = true;
  r.meter = 4;
  r.tempo = 120.0;
  for (int32_t k = 0; k < 64; ++k) {
    PreciseBeat b;
    b.frame = 50 + 50 * k;
    b.time = b.frame / 100.0;
    b.position = k % 4 + 1;
    b.meter = 4;
    b.detected = k != 5;
    r.beats.push_back(b);
    const int32_t block = static_cast<int32_t>(b.time / kBlock);
    const bool loud = k >= 32;
    for (int32_t j = block; j < block + 21 && j < blocks; ++j) s.volume[static_cast<size_t>(j)] = loud ? 0.5f : 0.1f;
    if (loud || k % 2 == 0) {
      s.onsetCount[static_cast<size_t>(block)] = loud ? 6.0f : 2.0f;
      s.volumeImpulse[static_cast<size_t>(block)] = 1.0f;
    }
  }
  r.seconds = blocks * kBlock;
  const PreciseGrid g = BuildPreciseGrid(r, s.View(), blocks, kBlock, static_cast<float>(r.seconds));
  ASSERT_EQ(g.beats.size(), 64u);
  for (size_t i = 0; i < g.beats.size(); ++i) {
    SCOPED_TRACE(i);
    const BeatEntry& e = g.beats[i];
    EXPECT_FLOAT_EQ(e.time, static_cast<float>(r.beats[i].time));
    EXPECT_EQ(e.block, static_cast<int32_t>(r.beats[i].time / static_cast<double>(kBlock)));
    EXPECT_EQ(e.barStart, i % 4 == 0);
    EXPECT_EQ(e.kind, i == 5 ? InsertedOnGrid : Detected);
    if (i + 1 < g.beats.size()) {
      EXPECT_FLOAT_EQ(e.endTime, g.beats[i + 1].time);
    }
  }
  EXPECT_FLOAT_EQ(g.beats.back().endTime, g.beats.back().time + 0.5f);
  EXPECT_NE(g.beats[0].flags & OnsetAtBeat, 0);
  // Sixteen bars of four beats.
  ASSERT_EQ(g.bars.size(), 16u);
  for (size_t b = 0; b < g.bars.size(); ++b) {
    EXPECT_EQ(g.bars[b].firstBeat, static_cast<int32_t>(4 * b));
    EXPECT_EQ(g.bars[b].lastBeat, static_cast<int32_t>(4 * b + 3));
  }
  EXPECT_GT(g.bars[8].meanVolume, 3.0f * g.bars[7].meanVolume);
  // A section opens at bar 0 and where loudness and onsets jump, bar 8.
  ASSERT_GE(g.sections.size(), 2u);
  EXPECT_EQ(g.sections[0].firstBar, 0);
  bool opensAt8 = false;
  for (const SectionEntry& sec : g.sections) opensAt8 = opensAt8 || sec.firstBar == 8;
  EXPECT_TRUE(opensAt8);
}

TEST(PreciseGrid, NoBeatNoGridAndOneBeatOneBar) {
  Series s;
  s.volume.assign(10, 0.1f);
  s.volumeImpulse.assign(10, 0.0f);
  s.onsetCount.assign(10, 0.0f);
  s.bands.assign(kBandCount, std::vector<float>(10, 0.0f));
  PreciseResult r;
  PreciseGrid g = BuildPreciseGrid(r, s.View(), 10, kBlock, 0.23f);
  EXPECT_TRUE(g.beats.empty());
  EXPECT_TRUE(g.bars.empty());
  EXPECT_TRUE(g.sections.empty());
  PreciseBeat b;
  b.frame = 10;
  b.time = 0.1;
  r.beats.push_back(b);
  g = BuildPreciseGrid(r, s.View(), 10, kBlock, 0.23f);
  ASSERT_EQ(g.beats.size(), 1u);
  EXPECT_EQ(g.bars.size(), 1u);
  EXPECT_EQ(g.sections.size(), 1u);
  EXPECT_FLOAT_EQ(g.beats[0].endTime, 0.1f);  // no interval to extend it by
}

}  // namespace
}  // namespace pulsor::precise
