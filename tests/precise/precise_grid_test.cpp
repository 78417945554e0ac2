// The precise beats as the library's beat grid: entries, bars at the downbeats, and the
// section step on those bars.
#include <gtest/gtest.h>

#include <vector>

#include "precise/precise_grid.h"

namespace pulsor::precise {

using grid::BarEntry;

namespace {

constexpr float kBlock = 1024.0f / 44100.0f;

struct Series {
  std::vector<float> volume, volumeImpulse, onsetCount;
  std::vector<std::vector<float>> bands;
  grid::BeatSeries View() const {
    grid::BeatSeries s{volume, volumeImpulse, onsetCount, {}};
    for (int b = 0; b < features::kBandCount; ++b) {
      s.bandImpulse[static_cast<size_t>(b)] = bands[static_cast<size_t>(b)];
    }
    return s;
  }
};

enum class Loudness { kQuiet, kLoud, kStopped };

// Beats every 0.5 s from 0.5 s in bars of 4 at 120 BPM, over 1500 blocks (34.8 s), beat k
// as loud as loudness(k) says: quiet ones with an onset on every other beat, loud ones on
// every beat, and none once the music has stopped (almost silent).
struct FourFour {
  static constexpr int32_t kBlocks = 1500;
  Series series;
  PreciseResult result;
  PreciseGrid Grid() const {
    return BuildPreciseGrid(result, series.View(), kBlocks, kBlock, static_cast<float>(result.seconds));
  }
};
FourFour MakeFourFour(int32_t beats, Loudness (*loudness)(int32_t), int32_t undetected = -1) {
  const int32_t blocks = FourFour::kBlocks;
  FourFour piece;
  Series& s = piece.series;
  s.volume.assign(blocks, 0.0f);
  s.volumeImpulse.assign(blocks, 0.0f);
  s.onsetCount.assign(blocks, 0.0f);
  s.bands.assign(features::kBandCount, std::vector<float>(blocks, 0.0f));
  PreciseResult& r = piece.result;
  r.hasBars = true;
  r.meter = 4;
  r.tempo = 120.0;
  for (int32_t k = 0; k < beats; ++k) {
    PreciseBeat b;
    b.frame = 50 + 50 * k;
    b.time = b.frame / 100.0;
    b.position = k % 4 + 1;
    b.meter = 4;
    b.detected = k != undetected;
    r.beats.push_back(b);
    const int32_t block = static_cast<int32_t>(b.time / kBlock);
    const Loudness level = loudness(k);
    const bool loud = level == Loudness::kLoud;
    for (int32_t j = block; j < block + 21 && j < blocks; ++j) {
      s.volume[static_cast<size_t>(j)] = level == Loudness::kStopped ? 0.005f : loud ? 0.5f : 0.1f;
    }
    if (level != Loudness::kStopped && (loud || k % 2 == 0)) {
      s.onsetCount[static_cast<size_t>(block)] = loud ? 6.0f : 2.0f;
      s.volumeImpulse[static_cast<size_t>(block)] = 1.0f;
    }
  }
  r.seconds = blocks * kBlock;
  return piece;
}

// 16 bars: quiet for 8 bars, then loud; beat 5 bridged by the search.
TEST(PreciseGrid, BeatsBarsAndSectionsFromTheMethodsDownbeats) {
  const FourFour piece =
      MakeFourFour(64, [](int32_t k) { return k >= 32 ? Loudness::kLoud : Loudness::kQuiet; }, 5);
  const PreciseResult& r = piece.result;
  const PreciseGrid g = piece.Grid();
  ASSERT_EQ(g.beats.size(), 64u);
  for (size_t i = 0; i < g.beats.size(); ++i) {
    SCOPED_TRACE(i);
    const grid::BeatEntry& e = g.beats[i];
    EXPECT_FLOAT_EQ(e.time, static_cast<float>(r.beats[i].time));
    EXPECT_EQ(e.block, static_cast<int32_t>(r.beats[i].time / static_cast<double>(kBlock)));
    EXPECT_EQ(e.barStart, i % 4 == 0);
    EXPECT_EQ(e.kind, i == 5 ? onsets::InsertedOnGrid : onsets::Detected);
    if (i + 1 < g.beats.size()) {
      EXPECT_FLOAT_EQ(e.endTime, g.beats[i + 1].time);
    }
  }
  EXPECT_FLOAT_EQ(g.beats.back().endTime, g.beats.back().time + 0.5f);
  EXPECT_NE(g.beats[0].flags & grid::OnsetAtBeat, 0);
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
  for (const grid::SectionEntry& sec : g.sections) opensAt8 = opensAt8 || sec.firstBar == 8;
  EXPECT_TRUE(opensAt8);
}

BarEntry Bar(int32_t beats, int32_t onsets, float volume) {
  BarEntry b;
  b.firstBeat = 0;
  b.lastBeat = beats - 1;
  b.onsetSum = onsets;
  b.meanVolume = volume;
  return b;
}

std::vector<int32_t> Onsets(const std::vector<BarEntry>& bars) {
  std::vector<int32_t> v;
  for (const BarEntry& b : bars) v.push_back(b.onsetSum);
  return v;
}

// The engine hands the grid no band impulses: they reach only the beats' band masks, which
// nothing of the precise method reads, so every other field is the same with or without them.
TEST(PreciseGrid, BandImpulsesChangeNothingButTheBandMasks) {
  FourFour piece = MakeFourFour(64, [](int32_t k) { return k >= 32 ? Loudness::kLoud : Loudness::kQuiet; });
  for (int b = 0; b < features::kBandCount; ++b) {
    for (int32_t j = b; j < FourFour::kBlocks; j += 7 + b) piece.series.bands[static_cast<size_t>(b)][static_cast<size_t>(j)] = 0.5f;
  }
  grid::BeatSeries withoutBands = piece.series.View();
  withoutBands.bandImpulse = {};
  const PreciseGrid with = piece.Grid();
  PreciseGrid without = BuildPreciseGrid(piece.result, withoutBands, FourFour::kBlocks, kBlock,
                                         static_cast<float>(piece.result.seconds));
  bool someMask = false;
  for (const grid::BeatEntry& beat : with.beats) someMask = someMask || beat.bandMask != 0;
  ASSERT_TRUE(someMask) << "the bands reach the masks";
  const auto masksOf = [](PreciseGrid grid) {
    const auto clear = [](grid::BeatEntry& beat) {
      beat.bandMask = 0;
      beat.bandChange = 0;
    };
    for (grid::BeatEntry& beat : grid.beats) clear(beat);
    for (grid::BarEntry& bar : grid.bars) {
      for (grid::BeatEntry& beat : bar.beats) clear(beat);
    }
    for (grid::SectionEntry& section : grid.sections) {
      for (grid::BarEntry& bar : section.bars) {
        for (grid::BeatEntry& beat : bar.beats) clear(beat);
      }
    }
    return grid;
  };
  const PreciseGrid a = masksOf(with);
  const PreciseGrid b = masksOf(without);
  EXPECT_TRUE(a.beats == b.beats);
  EXPECT_TRUE(a.bars == b.bars);
  EXPECT_TRUE(a.sections == b.sections);
  EXPECT_GE(a.sections.size(), 2u);
}

TEST(PreciseGridBars, OnsetSumsScaledToTheMeter) {
  // 3 of 4 beats: 30 * 4 / 3 = 40; 2 beats: 7 * 2 = 14; 6 beats: 9 * 4 / 6 = 6; 3 beats of 10:
  // 13.33 -> 13; 3 beats of 11: 14.67 -> 15; halves round up: 5 beats of 5 -> 4.
  std::vector<BarEntry> bars = {Bar(4, 20, 0.1f), Bar(3, 30, 0.1f), Bar(2, 7, 0.1f), Bar(6, 9, 0.1f),
                                Bar(3, 10, 0.1f), Bar(3, 11, 0.1f), Bar(5, 5, 0.1f)};
  EXPECT_EQ(ScaleBarOnsets(bars, 4), 40);
  EXPECT_EQ(Onsets(bars), (std::vector<int32_t>{20, 40, 14, 6, 13, 15, 4}));
  std::vector<BarEntry> same = {Bar(3, 30, 0.1f), Bar(2, 7, 0.1f)};
  EXPECT_EQ(ScaleBarOnsets(same, 0), 30);  // no meter: nothing scaled
  EXPECT_EQ(Onsets(same), (std::vector<int32_t>{30, 7}));
}

TEST(PreciseGridBars, MediansOfThreeDropOneOddBarAndKeepAStep) {
  std::vector<BarEntry> bars = {Bar(4, 10, 0.1f), Bar(4, 12, 0.1f), Bar(4, 90, 0.9f), Bar(4, 11, 0.1f),
                                Bar(4, 50, 0.5f), Bar(4, 52, 0.5f), Bar(4, 51, 0.5f)};
  SmoothBarAttributes(bars);
  EXPECT_EQ(Onsets(bars), (std::vector<int32_t>{10, 12, 12, 50, 50, 51, 51}));
  const float volumes[] = {0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (size_t i = 0; i < bars.size(); ++i) EXPECT_FLOAT_EQ(bars[i].meanVolume, volumes[i]);
  std::vector<BarEntry> two = {Bar(4, 10, 0.1f), Bar(4, 90, 0.9f)};
  SmoothBarAttributes(two);
  EXPECT_EQ(Onsets(two), (std::vector<int32_t>{10, 90}));
}

TEST(PreciseGridBars, ShortEndBarsBorrowFromTheirNeighbour) {
  std::vector<BarEntry> bars = {Bar(1, 3, 0.05f), Bar(4, 40, 0.4f), Bar(4, 44, 0.4f), Bar(2, 0, 0.01f)};
  BorrowForShortEnds(bars, 4);
  EXPECT_EQ(Onsets(bars), (std::vector<int32_t>{40, 40, 44, 44}));
  EXPECT_FLOAT_EQ(bars[0].meanVolume, 0.4f);
  EXPECT_FLOAT_EQ(bars[3].meanVolume, 0.4f);
  std::vector<BarEntry> full = {Bar(3, 3, 0.05f), Bar(3, 40, 0.4f)};
  BorrowForShortEnds(full, 3);
  EXPECT_EQ(Onsets(full), (std::vector<int32_t>{3, 40}));
}

// 16 bars as above with one loud bar (a fill) at bar 3 and the music stopping after two beats
// of a last, seventeenth bar: sections open at bar 0 and 8 only.
TEST(PreciseGrid, AFillBarOrTheBarTheMusicStopsInOpensNoSection) {
  const PreciseGrid g = MakeFourFour(66, [](int32_t k) {
                          if (k >= 64) return Loudness::kStopped;
                          return k >= 32 || (k >= 12 && k < 16) ? Loudness::kLoud : Loudness::kQuiet;
                        }).Grid();
  ASSERT_EQ(g.bars.size(), 17u);
  std::vector<int32_t> opening;
  for (const grid::SectionEntry& sec : g.sections) opening.push_back(sec.firstBar);
  EXPECT_EQ(opening, (std::vector<int32_t>{0, 8}));
}

TEST(PreciseGrid, NoBeatNoGridAndOneBeatOneBar) {
  Series s;
  s.volume.assign(10, 0.1f);
  s.volumeImpulse.assign(10, 0.0f);
  s.onsetCount.assign(10, 0.0f);
  s.bands.assign(features::kBandCount, std::vector<float>(10, 0.0f));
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
