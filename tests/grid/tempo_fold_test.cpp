#include "grid/tempo_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pulsor::grid {
namespace {

// Beats every spacing seconds from start, each ending at the next; the last lasts one spacing.
std::vector<BeatEntry> Grid(size_t n, float start, float spacing) {
  std::vector<BeatEntry> beats(n);
  for (size_t i = 0; i < n; ++i) {
    beats[i].block = static_cast<int32_t>(i) * 20;
    beats[i].time = start + static_cast<float>(i) * spacing;
  }
  for (size_t i = 0; i < n; ++i) beats[i].endTime = i + 1 < n ? beats[i + 1].time : beats[i].time + spacing;
  return beats;
}

std::vector<size_t> BarStarts(const std::vector<BeatEntry>& beats) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < beats.size(); ++i) {
    if (beats[i].barStart) starts.push_back(i);
  }
  return starts;
}

TEST(MarkPeriodicBarStarts, CountsFromTheLastBarStart) {
  struct Case {
    const char* name;
    int period;
    std::vector<size_t> classified;  // bar starts before the count
    std::vector<size_t> expected;
  };
  const Case cases[] = {
      {"no bar start", 4, {}, {3, 7, 11}},
      {"bar start on beat 0", 4, {0}, {0, 4, 8}},
      {"a change restarts the count", 4, {0, 6}, {0, 4, 6, 10}},
      {"period 1", 1, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"period 0 marks nothing", 0, {2}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BeatEntry> beats = Grid(12, 0.0f, 0.5f);
    for (size_t i : c.classified) {
      beats[i].barStart = true;
      beats[i].changeKind = LoudRise;
    }
    MarkPeriodicBarStarts(beats, c.period);
    EXPECT_EQ(BarStarts(beats), c.expected);
    for (size_t i = 0; i < beats.size(); ++i) {
      const bool classified = std::find(c.classified.begin(), c.classified.end(), i) != c.classified.end();
      EXPECT_EQ(beats[i].changeKind, classified ? LoudRise : beats[i].barStart ? CountedBarStart : NoChange) << i;
    }
  }
}

TEST(FoldFastTempo, FactorFromTheTempoAppliedOnce) {
  struct Case {
    float tempo;
    int32_t factor;
    float tempoAfter;
  };
  const Case cases[] = {
      {89.9f, 1, 89.9f}, {90.0f, 2, 45.0f}, {179.0f, 2, 89.5f},
      {180.0f, 4, 45.0f}, {360.0f, 4, 90.0f}, {std::numeric_limits<float>::quiet_NaN(), 1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    std::vector<BeatEntry> beats = Grid(16, 0.0f, 0.25f);
    const std::vector<BeatEntry> before = beats;
    float tempo = c.tempo;
    EXPECT_EQ(FoldFastTempo(beats, tempo), c.factor);
    if (c.factor == 1) {
      EXPECT_EQ(beats, before);  // nothing changed, tempo included
      EXPECT_TRUE(tempo == c.tempo || (std::isnan(tempo) && std::isnan(c.tempo)));
    } else {
      EXPECT_EQ(tempo, c.tempoAfter);
      EXPECT_LT(beats.size(), before.size());
    }
  }
}

// The survivors, as times of the old grid, and the span each one covers after the fold.
struct Survivor {
  float time;
  float endTime;
};

void ExpectSurvivors(const std::vector<BeatEntry>& beats, const std::vector<Survivor>& expected) {
  ASSERT_EQ(beats.size(), expected.size());
  for (size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "survivor " << i);
    EXPECT_EQ(beats[i].time, expected[i].time);
    EXPECT_EQ(beats[i].endTime, expected[i].endTime);
    EXPECT_FALSE(beats[i].barStart);
  }
}

TEST(FoldFastTempo, EverySecondBeatFromABarStartAtTheStart) {
  std::vector<BeatEntry> beats = Grid(10, 0.0f, 0.5f);  // 0 .. 4.5 s at 120 BPM
  beats[0].barStart = true;
  float tempo = 120.0f;
  ASSERT_EQ(FoldFastTempo(beats, tempo), 2);
  EXPECT_EQ(tempo, 60.0f);
  // Beats 0, 2, 4, 6, 8 and the last beat 9; each extends to the next survivor.
  ExpectSurvivors(beats, {{0.0f, 1.0f}, {1.0f, 2.0f}, {2.0f, 3.0f}, {3.0f, 4.0f}, {4.0f, 4.5f}, {4.5f, 5.0f}});
  EXPECT_EQ(beats[1].block, 40);  // block and time of the survivors are kept
}

TEST(FoldFastTempo, WithoutAnAnchorTheGridStartsAtBeatFactorMinusOne) {
  struct Case {
    float tempo;
    std::vector<Survivor> expected;
  };
  // Beats every 0.5 s from 2.0 s: no bar start in the first 1.5 s, so every old bar start is
  // cleared and the count starts before beat 0.
  const Case cases[] = {
      {120.0f, {{2.5f, 3.5f}, {3.5f, 4.5f}, {4.5f, 5.5f}, {5.5f, 6.0f}, {6.0f, 6.5f}}},
      {240.0f, {{3.5f, 5.5f}, {5.5f, 6.0f}, {6.0f, 6.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempo);
    std::vector<BeatEntry> beats = Grid(9, 2.0f, 0.5f);
    beats[0].barStart = true;
    beats[4].barStart = true;
    float tempo = c.tempo;
    FoldFastTempo(beats, tempo);
    EXPECT_EQ(tempo, 60.0f);
    ExpectSurvivors(beats, c.expected);
  }
}

TEST(FoldFastTempo, ABarStartBefore1_5SecondsRestartsTheCount) {
  std::vector<BeatEntry> beats = Grid(8, 0.0f, 0.4f);  // 0, 0.4, .. 2.8 s
  beats[0].barStart = true;
  beats[3].barStart = true;  // 1.2 s: kept with its kind
  beats[3].changeKind = LoudRise;
  beats[4].barStart = true;  // 1.6 s: cleared
  beats[4].changeKind = VolumeRise;
  float tempo = 150.0f;
  ASSERT_EQ(FoldFastTempo(beats, tempo), 2);
  // Old beats 0, 2, 3, 5 and the last, 7.
  ExpectSurvivors(beats, {{0.0f, 0.8f}, {0.8f, 1.2f}, {1.2f, 2.0f}, {2.0f, 2.8f}, {2.8f, 3.2f}});
  EXPECT_EQ(beats[2].changeKind, LoudRise);
  EXPECT_EQ(beats[3].changeKind, CountedBarStart);
}

TEST(FoldFastTempo, AShortFirstBeatIsDropped) {
  struct Case {
    const char* name;
    float firstLength;  // of the merged first beat, at a folded beat period of 1 s
    size_t survivors;
    float firstTime;
  };
  const Case cases[] = {{"0.8 of a period stays", 0.8f, 4, 0.0f}, {"just below 0.8 goes", 0.79f, 3, 0.79f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Beat 0 (a bar start) at 0 s, beat 1 at 0.3 s, then beats every 0.5 s from firstLength:
    // the fold merges beat 1 into beat 0 and keeps old beats 0, 2, 4 and 6.
    std::vector<BeatEntry> beats = Grid(7, 0.0f, 0.5f);
    beats[0].barStart = true;
    beats[0].endTime = 0.3f;
    beats[1].time = 0.3f;
    for (size_t i = 2; i < beats.size(); ++i) beats[i].time = c.firstLength + static_cast<float>(i - 2) * 0.5f;
    for (size_t i = 1; i + 1 < beats.size(); ++i) beats[i].endTime = beats[i + 1].time;
    beats.back().endTime = beats.back().time + 0.5f;
    float tempo = 120.0f;
    ASSERT_EQ(FoldFastTempo(beats, tempo), 2);
    EXPECT_EQ(tempo, 60.0f);
    ASSERT_EQ(beats.size(), c.survivors);
    EXPECT_EQ(beats[0].time, c.firstTime);
  }
}

TEST(FoldFastTempo, NothingLeftMeansNoTempo) {
  struct Case {
    const char* name;
    std::vector<BeatEntry> beats;
  };
  BeatEntry shortBeat;
  shortBeat.time = 1.0f;
  shortBeat.endTime = 1.1f;
  const Case cases[] = {{"empty list", {}}, {"one short beat", {shortBeat}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BeatEntry> beats = c.beats;
    float tempo = 120.0f;
    EXPECT_EQ(FoldFastTempo(beats, tempo), 2);
    EXPECT_TRUE(beats.empty());
    EXPECT_EQ(tempo, 0.0f);
  }
}

}  // namespace
}  // namespace pulsor::grid
