#include "grid/beat_descriptors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace pulsor::grid {
namespace {

constexpr float kBlockDuration = 1024.0f / 44100.0f;

// Owns the series a BeatSeries looks at.
struct Series {
  explicit Series(size_t n) : volume(n), volumeImpulse(n), onsetCount(n) {
    for (auto& band : bands) band.assign(n, 0.0f);
  }
  BeatSeries View() const {
    BeatSeries view{volume, volumeImpulse, onsetCount, {}};
    for (int b = 0; b < features::kBandCount; ++b) view.bandImpulse[b] = bands[b];
    return view;
  }
  std::vector<float> volume, volumeImpulse, onsetCount;
  std::array<std::vector<float>, features::kBandCount> bands;
};

BeatEntry BeatAt(int32_t block) {
  BeatEntry beat;
  beat.block = block;
  beat.time = static_cast<float>(block) * kBlockDuration;
  return beat;
}

std::vector<BeatEntry> BeatsAt(std::initializer_list<int32_t> blocks) {
  std::vector<BeatEntry> beats;
  for (int32_t block : blocks) beats.push_back(BeatAt(block));
  for (size_t i = 0; i + 1 < beats.size(); ++i) beats[i].endTime = beats[i + 1].time;
  if (!beats.empty()) beats.back().endTime = beats.back().time + 1.0f;
  return beats;
}

// Every window is read off the sums: onset count 2^k at block k makes a beat's onsetSum the
// bit set of its span window's blocks and its onsetPeak the highest block of its peak window;
// volume k at block k makes the mean volume and the raw peak readable in the same way.
TEST(ComputeBeatDescriptors, WindowsAtTheStartAndTheEndOfThePiece) {
  constexpr int32_t kBlocks = 20;
  Series series(kBlocks);
  for (int32_t k = 0; k < kBlocks; ++k) {
    series.onsetCount[k] = static_cast<float>(1 << k);
    series.volume[k] = static_cast<float>(k);
    series.volumeImpulse[k] = k % 2 == 1 ? 0.5f : 0.0f;
  }
  series.volumeImpulse[2] = -1.0f;  // only positive values are onsets
  series.bands[0][19] = 1.0f;   // the band window reaches the last block
  series.bands[1][14] = 2.0f;   // 4 after block 10
  series.bands[2][15] = 3.0f;   // 5 after block 10
  series.bands[3][5] = 4.0f;
  series.bands[31][6] = 5.0f;   // 4 before block 10

  std::vector<BeatEntry> beats = BeatsAt({0, 3, 10, 17, 19});
  // Sentinels: the last beat and the first beat's bandChange are never measured.
  BeatEntry& last = beats.back();
  last.volumePeak = 9.0f;
  last.meanVolume = 9.0f;
  last.onsetPeak = 999;
  last.onsetSum = 999;
  last.bandChange = 999;
  last.bandMask = 999;
  last.volumeOnsetBlocks = 999;
  beats[0].bandChange = 77;
  const BeatEntry lastBefore = last;

  const float largest = ComputeBeatDescriptors(beats, series.View(), kBlocks);
  EXPECT_EQ(largest, 18.0f);  // block 19 lies in no peak window

  struct Expected {
    int32_t volumeOnsetBlocks, onsetSum, onsetPeak;
    float meanVolume, rawPeak;
    uint32_t bandMask;
    int32_t bandChange;
  };
  const Expected expected[] = {
      // span 0..2, own 0..2, peak 0..3, bands 0..4
      {1, 0b111, 1 << 3, 1.0f, 3.0f, 0u, 77},
      // span 0..9, own 3..9, peak 0..6, bands 0..7
      {5, (1 << 10) - 1, 1 << 6, 6.0f, 6.0f, (1u << 31) | (1u << 3), 2},
      // span 6..16, own 10..16, peak 6..13, bands 6..14
      {5, (1 << 17) - (1 << 6), 1 << 13, 13.0f, 13.0f, (1u << 31) | (1u << 1), 2},
      // span 13..18 (stops before the last block), own 17..18, peak 13..18, bands 13..19
      {3, (1 << 19) - (1 << 13), 1 << 18, 17.5f, 18.0f, 0b111u, 3},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(testing::Message() << "beat " << i);
    const Expected& e = expected[i];
    EXPECT_EQ(beats[i].volumeOnsetBlocks, e.volumeOnsetBlocks);
    EXPECT_EQ(beats[i].onsetSum, e.onsetSum);
    EXPECT_EQ(beats[i].onsetPeak, e.onsetPeak);
    EXPECT_EQ(beats[i].meanVolume, e.meanVolume);
    EXPECT_EQ(beats[i].volumePeak, e.rawPeak / 18.0f);
    EXPECT_EQ(beats[i].bandMask, e.bandMask);
    EXPECT_EQ(beats[i].bandChange, e.bandChange);
  }
  EXPECT_EQ(beats.back(), lastBefore);
}

TEST(ComputeBeatDescriptors, OneBlockBeatAndTheLastBlockOfThePiece) {
  Series series(6);
  series.volume = {0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 8.0f};
  std::vector<BeatEntry> beats = BeatsAt({1, 2, 5});
  ComputeBeatDescriptors(beats, series.View(), 6);
  EXPECT_EQ(beats[0].meanVolume, 0.5f);   // its own block only
  EXPECT_EQ(beats[1].meanVolume, 1.25f);  // blocks 2..4
  EXPECT_EQ(beats[1].volumePeak, 1.0f);   // raw 2.0 of block 4 is the largest: block 5 is never a peak

  // A next beat past the series (a damaged grid) still leaves the last block out of the span.
  for (int32_t k = 0; k < 6; ++k) series.onsetCount[k] = static_cast<float>(1 << k);
  std::vector<BeatEntry> pastTheEnd = BeatsAt({5, 9});
  ComputeBeatDescriptors(pastTheEnd, series.View(), 6);
  EXPECT_EQ(pastTheEnd[0].onsetSum, 0b11110);  // blocks 1..4
}

TEST(ComputeBeatDescriptors, SilenceAndShortLists) {
  Series silent(50);
  std::vector<BeatEntry> beats = BeatsAt({0, 20, 40});
  EXPECT_EQ(ComputeBeatDescriptors(beats, silent.View(), 50), 0.0f);
  for (const BeatEntry& beat : beats) EXPECT_EQ(beat.volumePeak, 0.0f);  // unscaled, not 0/0

  Series loud(50);
  loud.volume.assign(50, 1.0f);
  for (size_t n : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(n);
    std::vector<BeatEntry> few(n, BeatAt(10));
    const std::vector<BeatEntry> before = few;
    EXPECT_EQ(ComputeBeatDescriptors(few, loud.View(), 50), 0.0f);
    EXPECT_EQ(few, before);
  }
}

// No series (no block at all) or series shorter than the block count: nothing is read
// outside them and no block contributes.
TEST(ComputeBeatDescriptors, MissingBlocksAreNeverRead) {
  struct Case {
    const char* name;
    size_t seriesLength;
    int32_t blockCount;
  };
  const Case cases[] = {{"no block", 0, 0}, {"series shorter than the count", 0, 40}, {"negative count", 40, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series series(c.seriesLength);
    std::vector<BeatEntry> beats = BeatsAt({0, 10, 20});
    ComputeBeatDescriptors(beats, series.View(), c.blockCount);
    MarkBeatOnsets(beats, series.View(), c.blockCount, kBlockDuration);
    for (size_t i = 0; i + 1 < beats.size(); ++i) {
      EXPECT_EQ(beats[i].volumeOnsetBlocks, 0);
      EXPECT_EQ(beats[i].onsetSum, 0);
      EXPECT_EQ(beats[i].meanVolume, 0.0f);
      EXPECT_EQ(beats[i].bandMask, 0u);
      EXPECT_EQ(beats[i].flags, 0);
    }
  }
}

TEST(WindowMaximum, EmptyWindowGivesTheMostNegativeFloat) {
  const std::vector<float> series = {3.0f, -1.0f, 7.0f};
  EXPECT_EQ(WindowMaximum(series, 3, 0), 3.0f);  // blocks 0..1: block 2 is the last one
  EXPECT_EQ(WindowMaximum(series, 1, 0), std::numeric_limits<float>::lowest());
  EXPECT_EQ(WindowMaximum(series, 3, 100), std::numeric_limits<float>::lowest());
}

struct Peaks {
  float volumePeak;
  int32_t onsetPeak;
  int32_t bandChange = 0;
  int32_t volumeOnsetBlocks = 0;
};

BeatEntry WithPeaks(const Peaks& peaks) {
  BeatEntry beat;
  beat.volumePeak = peaks.volumePeak;
  beat.onsetPeak = peaks.onsetPeak;
  beat.bandChange = peaks.bandChange;
  beat.volumeOnsetBlocks = peaks.volumeOnsetBlocks;
  beat.changeKind = CountedBarStart;  // rewritten by every classification
  return beat;
}

TEST(ClassifyBeatChanges, EachTestInItsOrderWithStrictBounds) {
  struct Case {
    const char* name;
    Peaks beforePrevious, previous, current;
    int32_t expected;
  };
  const Peaks quiet{0.5f, 1};
  const Case cases[] = {
      {"strong rise", quiet, {0.1f, 1}, {0.35f, 4}, StrongRise},
      {"strong rise wins over a band shift", quiet, {0.1f, 1}, {0.35f, 4, 20}, StrongRise},
      {"volume peak exactly tripled is no strong rise", quiet, {0.25f, 1}, {0.75f, 4}, LoudRise},
      {"band shift rise at 14 bands", quiet, {0.2f, 2}, {0.45f, 3, 14}, BandShiftRise},
      {"13 bands are no band shift", quiet, {0.2f, 2}, {0.45f, 3, 13}, NoChange},
      {"band shift fall", quiet, {0.625f, 2}, {0.0625f, 2, 14}, BandShiftFall},
      {"a fall of exactly 80 percent is none", quiet, {0.625f, 2}, {0.125f, 2, 14}, NoChange},
      {"onset rise", quiet, {0.2f, 1}, {0.55f, 7}, OnsetRise},
      {"volume rise", quiet, {0.1f, 2}, {0.65f, 6}, VolumeRise},
      {"loud rise", quiet, {0.2f, 5}, {0.75f, 5}, LoudRise},
      {"a peak of exactly 0.7 is not loud", quiet, {0.2f, 5}, {0.7f, 5}, NoChange},
      {"onset return", {0.5f, 1, 0, 0}, {0.5f, 1, 0, 0}, {0.5f, 1, 0, 2}, OnsetReturn},
      {"no return after a beat with volume onsets", {0.5f, 1, 0, 3}, {0.5f, 1, 0, 0}, {0.5f, 1, 0, 2}, NoChange},
      {"no return without volume onsets", {0.5f, 1, 0, 0}, {0.5f, 1, 0, 0}, {0.5f, 1, 0, 0}, NoChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BeatEntry> beats = {WithPeaks(c.beforePrevious), WithPeaks(c.previous), WithPeaks(c.current)};
    ClassifyBeatChanges(beats);
    EXPECT_EQ(beats[2].changeKind, c.expected);
    EXPECT_EQ(beats[2].barStart, c.expected != NoChange);
    EXPECT_EQ(beats[0].changeKind, CountedBarStart);  // beat 0 keeps its kind
    EXPECT_TRUE(beats[0].barStart);
  }
}

TEST(ClassifyBeatChanges, KeepsBarStartsAndNeedsTwoQuietBeatsBefore) {
  // Beat 1 has only one beat before it: no onset return however quiet.
  std::vector<BeatEntry> beats = {WithPeaks({0.5f, 1, 0, 0}), WithPeaks({0.5f, 1, 0, 4}), WithPeaks({0.5f, 1, 0, 4})};
  beats[2].barStart = true;
  ClassifyBeatChanges(beats);
  EXPECT_EQ(beats[1].changeKind, NoChange);
  EXPECT_FALSE(beats[1].barStart);
  EXPECT_EQ(beats[2].changeKind, NoChange);
  EXPECT_TRUE(beats[2].barStart);  // never cleared here

  std::vector<BeatEntry> none;
  ClassifyBeatChanges(none);
}

TEST(MarkBeatOnsets, WindowsAroundTheBeatAndItsMiddle) {
  struct Case {
    const char* name;
    int32_t block;         // the beat's block
    int32_t endBlock;      // its end, as a block
    int32_t onsetBlock;    // where the single onset lies
    bool volumeOnset;      // a volume onset instead of a band onset count
    float blockDuration;
    int32_t expected;
  };
  constexpr int32_t kBlocks = 40;
  const Case cases[] = {
      {"3 blocks after", 10, 30, 13, false, kBlockDuration, OnsetAtBeat},
      {"4 blocks after", 10, 30, 14, false, kBlockDuration, 0},
      {"3 blocks before", 10, 30, 7, true, kBlockDuration, OnsetAtBeat},
      {"4 blocks before", 10, 30, 6, true, kBlockDuration, 0},
      {"3 after the middle", 10, 30, 23, false, kBlockDuration, OnsetAtHalfBeat},
      {"4 after the middle", 10, 30, 24, false, kBlockDuration, 0},
      {"at beat and middle", 10, 12, 11, false, kBlockDuration, OnsetAtBeat | OnsetAtHalfBeat},
      {"clamped at the start", 0, 20, 0, true, kBlockDuration, OnsetAtBeat},
      {"last block", 39, 39, 39, false, kBlockDuration, OnsetAtBeat | OnsetAtHalfBeat},
      {"centre past the end, window reaching in", 41, 41, 38, false, kBlockDuration, OnsetAtBeat | OnsetAtHalfBeat},
      {"centre past the end, window outside", 43, 43, 39, false, kBlockDuration, 0},
      {"half-width 6 at 10 ms blocks", 10, 70, 16, false, 0.01f, OnsetAtBeat},
      {"half-width 6 at 10 ms blocks, 7 away", 10, 70, 17, false, 0.01f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series series(kBlocks);
    (c.volumeOnset ? series.volumeImpulse : series.onsetCount)[c.onsetBlock] = 1.0f;
    BeatEntry beat;
    beat.block = c.block;
    beat.time = static_cast<float>(c.block) * c.blockDuration;
    beat.endTime = static_cast<float>(c.endBlock) * c.blockDuration;
    beat.flags = 0x4000;  // other bits are left alone
    std::vector<BeatEntry> beats = {beat};
    MarkBeatOnsets(beats, series.View(), kBlocks, c.blockDuration);
    EXPECT_EQ(beats[0].flags, c.expected | 0x4000);
  }
}

}  // namespace
}  // namespace pulsor::grid
