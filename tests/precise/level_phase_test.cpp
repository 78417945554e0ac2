// The bar evidence of a beat list, the phase check, and how the metrical-level decision uses
// both (through its hooks).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "method_support.h"
#include "piece.h"
#include "precise/activation.h"
#include "precise/bar_evidence.h"
#include "precise/beat_refine.h"
#include "precise/beat_viterbi.h"
#include "precise/frame_processor.h"
#include "precise/metrical_level.h"
#include "precise/phase_check.h"
#include "precise/phase_slips.h"

namespace pulsor::precise {
namespace {

using testing_piece::Kind;
using testing_piece::MakePiece;

struct Logs {
  std::vector<double> act, beatLog, restLog;
};

Logs LogsOf(const std::vector<double>& odf) {
  Logs l{std::vector<double>(odf.size()), std::vector<double>(odf.size()), std::vector<double>(odf.size())};
  ComputeActivation(odf, {}, l.act);
  ObservationLogs(l.act, 3.0, l.beatLog, l.restLog);
  return l;
}

std::vector<int32_t> Every(int32_t first, int32_t step, int32_t count) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

// Beats at 10, 30, 50, ... with onsets; half-way onsets one frame late (21, 41, ...), so that
// the midpoints (20, 40, ...) move onto them.
TEST(PhaseCheck, MovesToTheMidpointsOnlyWhenTheirBarsAreClearlyStronger) {
  const struct {
    const char* name;
    double halfWay;     // onset strength half-way
    double margin;
    int32_t beats;
    bool moved;
  } rows[] = {
      {"clearer bars half-way", 0.8, 0.5, 12, true},
      {"bars not clearer by the margin", 0.8, 1.5, 12, false},
      {"check off", 0.8, 0.0, 12, false},
      {"too few beats", 0.8, 0.5, 7, false},
      {"nothing sounds half-way", 0.0, 0.5, 12, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> odf(300, 0.0);
    for (int32_t t = 10; t < 300; t += 20) {
      odf[static_cast<size_t>(t)] = 1.0;
      if (t + 11 < 300) odf[static_cast<size_t>(t + 11)] = row.halfWay;
    }
    const Logs l = LogsOf(odf);
    // Bars are "clear" (1.0) for a list that starts half-way, absent (0.0) otherwise.
    const auto bars = [](std::span<const int32_t> list) { return !list.empty() && list[0] % 20 != 10 ? 1.0 : 0.0; };
    PhaseCheckParams p;
    p.margin = row.margin;
    std::vector<int32_t> beats = Every(10, 20, row.beats);
    const std::vector<int32_t> before = beats;
    EXPECT_EQ(CheckPhase(beats, odf, {}, l.beatLog, l.restLog, 3.0, bars, p), row.moved);
    if (row.moved) {
      EXPECT_EQ(beats, Every(21, 20, row.beats - 1));
      EXPECT_EQ(beats, ShiftedBeats(before, 2, odf, p.refineRadius));
    } else {
      EXPECT_EQ(beats, before);
    }
  }
}

// Beats on loud off-beat hits (1.0) with weaker hits half-way (0.3) that hold the low band
// (kicks): the bars say half-way; the search evidence there is under half the beats', which is
// enough only when the moved beats hold the low-band onsets.
TEST(PhaseCheck, WeakerHitsHalfWayWinWhereTheyHoldTheLowBand) {
  const struct {
    const char* name;
    double lowHalfWay, lowOnBeats;
    bool moved;
  } rows[] = {
      {"kicks half-way", 1.0, 0.0, true},
      {"kicks half-way, a little low on the beats", 1.0, 0.2, true},
      {"low band alike", 1.0, 1.0, false},
      {"no low band", 0.0, 0.0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> odf(300, 0.0), low(300, 0.0);
    for (int32_t t = 10; t < 300; t += 20) {
      odf[static_cast<size_t>(t)] = 1.0;
      low[static_cast<size_t>(t)] = row.lowOnBeats;
      if (t + 10 < 300) {
        odf[static_cast<size_t>(t + 10)] = 0.3;
        low[static_cast<size_t>(t + 10)] = row.lowHalfWay;
      }
    }
    const Logs l = LogsOf(odf);
    const auto bars = [](std::span<const int32_t> list) { return !list.empty() && list[0] % 20 == 0 ? 1.0 : 0.0; };
    PhaseCheckParams p;
    p.lowDominance = 0.8;
    p.lowMinGain = 0.05;
    std::vector<int32_t> beats = Every(10, 20, 12);
    ASSERT_LT(BeatEvidence(ShiftedBeats(beats, 2, odf, p.refineRadius), l.beatLog, l.restLog, 3.0),
              p.minGain * BeatEvidence(beats, l.beatLog, l.restLog, 3.0));
    EXPECT_EQ(CheckPhase(beats, odf, low, l.beatLog, l.restLog, 3.0, bars, p), row.moved);
    EXPECT_EQ(beats.front(), row.moved ? 20 : 10);
  }
}

// Beats on kicks (low band 1.0) with hits half-way as loud but without low band (chords that
// anticipate the bar line): half-way the bars are clearer by barLead. A move off the low band
// needs lowMargin * (0.5 - its share of the low band) more than the margin; a move onto it, or
// a move of a third of a beat, does not.
TEST(PhaseCheck, AMoveOffTheKicksNeedsClearerBars) {
  const struct {
    const char* name;
    double lowOnBeats, lowHalfWay, barLead, lowMargin;
    int32_t share;
    bool moved;
  } rows[] = {
      {"no low margin", 1.0, 0.0, 0.8, 0.0, 2, true},
      {"off the kicks: 0.5 + 4 * 0.5 needed", 1.0, 0.0, 0.8, 4.0, 2, false},
      {"off the kicks, bars clearer than that", 1.0, 0.0, 2.6, 4.0, 2, true},
      {"a quarter of the low band half-way: 0.5 + 4 * 0.25 needed", 0.75, 0.25, 1.4, 4.0, 2, false},
      {"... with bars clearer than that", 0.75, 0.25, 1.6, 4.0, 2, true},
      {"onto the kicks", 0.0, 1.0, 0.8, 4.0, 2, true},
      {"low band alike", 1.0, 1.0, 0.8, 4.0, 2, true},
      {"a third of a beat off the kicks", 1.0, 0.0, 0.8, 4.0, 3, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int32_t offset = row.share == 2 ? 10 : 7;  // where the move lands: 20 / share frames on
    std::vector<double> odf(400, 0.0), low(400, 0.0);
    for (int32_t t = 10; t < 400; t += 20) {
      odf[static_cast<size_t>(t)] = 1.0;
      low[static_cast<size_t>(t)] = row.lowOnBeats;
      if (t + offset < 400) {
        odf[static_cast<size_t>(t + offset)] = 1.0;
        low[static_cast<size_t>(t + offset)] = row.lowHalfWay;
      }
    }
    const Logs l = LogsOf(odf);
    const auto bars = [&](std::span<const int32_t> list) {
      return !list.empty() && list[0] % 20 == (10 + offset) % 20 ? 1.0 + row.barLead : 1.0;
    };
    PhaseCheckParams p;
    p.lowDominance = 0.8;
    p.lowMargin = row.lowMargin;
    p.shares = {row.share};
    std::vector<int32_t> beats = Every(10, 20, 19);
    EXPECT_EQ(CheckPhase(beats, odf, low, l.beatLog, l.restLog, 4.0, bars, p), row.moved);
    EXPECT_EQ(beats.front(), row.moved ? 10 + offset : 10);
  }
}

// Onsets every 50 frames (1.0) with weaker ones half-way (0.4). The beats follow the onsets for
// 30 beats, then slip half a beat onto the weaker ones for 12 (one interval of 75 frames): those
// go back onto the grid. The rows leave the list alone: no slip, the slipped stretch at another
// tempo, nothing on the grid where the stretch slipped, and two phases holding as many beats.
TEST(PhaseSlips, AStretchHalfABeatOffGoesBackToThePhaseOfMostBeats) {
  std::vector<double> odf(2200, 0.0);
  for (int32_t t = 10; t < 2150; t += 50) {
    odf[static_cast<size_t>(t)] = 1.0;
    odf[static_cast<size_t>(t + 25)] = 0.4;
  }
  std::vector<double> silentLate = odf;  // no onset on the grid from frame 1500 on
  for (int32_t t = 1510; t < 2150; t += 50) silentLate[static_cast<size_t>(t)] = 0.0;
  const std::vector<int32_t> grid = Every(10, 50, 42);  // 10 .. 2060
  auto slipped = [](int32_t onGrid, int32_t off, int32_t step) {
    std::vector<int32_t> v = Every(10, 50, onGrid);
    for (int32_t i = 0; i < off; ++i) v.push_back(v[static_cast<size_t>(onGrid) - 1] + 75 + i * step);
    return v;
  };
  const struct {
    const char* name;
    std::vector<int32_t> beats;
    const std::vector<double>* odf;
    bool restored;
  } rows[] = {
      {"slipped for 12 of 42 beats", slipped(30, 12, 50), &odf, true},
      {"no slip", grid, &odf, false},
      {"the slipped stretch at another tempo", slipped(30, 12, 56), &odf, false},
      {"nothing on the grid there", slipped(30, 12, 50), &silentLate, false},
      {"as many beats on either phase", slipped(21, 21, 50), &odf, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Logs l = LogsOf(*row.odf);
    const std::vector<int32_t> out = UndoPhaseSlips(row.beats, *row.odf, l.beatLog, l.restLog);
    EXPECT_EQ(out, row.restored ? grid : row.beats);
  }
  // Where the slips end: one interval of 1.5 beats, or three of 1.12 beats that add up to
  // 3.36 (past 0.35 of a beat off); a tempo change of 6 % a beat is none.
  EXPECT_EQ(PhaseSlips(slipped(30, 12, 50)), (std::vector<int32_t>{29}));
  std::vector<int32_t> gradual = Every(10, 50, 30);
  for (int32_t i = 0; i < 3; ++i) gradual.push_back(gradual.back() + 56);
  for (int32_t i = 0; i < 10; ++i) gradual.push_back(gradual.back() + 50);
  EXPECT_EQ(PhaseSlips(gradual), (std::vector<int32_t>{31}));
  std::vector<int32_t> faster = Every(10, 50, 20);
  for (int32_t i = 0; i < 20; ++i) faster.push_back(faster.back() + 47);
  EXPECT_TRUE(PhaseSlips(faster).empty());
  EXPECT_TRUE(PhaseSlips(grid).empty());
}

TEST(PhaseCheck, ShiftedBeatsAreExactSharesOfEachInterval) {
  const std::vector<double> flat(100, 0.0);  // no onset: refinement leaves every frame alone
  const std::vector<int32_t> beats = {0, 10, 21, 30, 43};
  // 2: the midpoints, halves to even (5, 15.5, 25.5, 36.5); 3: 0 + 3.33, 10 + 3.67, 21 + 3,
  // 30 + 4.33; 4: 2.5 -> 2, 12.75, 23.25, 33.25.
  EXPECT_EQ(ShiftedBeats(beats, 2, flat, 2), (std::vector<int32_t>{5, 16, 26, 36}));
  for (size_t i = 0; i + 1 < beats.size(); ++i) {
    EXPECT_EQ(ShiftedBeats(beats, 2, flat, 2)[i], MidpointFrame(beats[i], beats[i + 1]));
  }
  EXPECT_EQ(ShiftedBeats(beats, 3, flat, 2), (std::vector<int32_t>{3, 14, 24, 34}));
  EXPECT_EQ(ShiftedBeats(beats, 4, flat, 2), (std::vector<int32_t>{2, 13, 23, 33}));
  EXPECT_TRUE(ShiftedBeats(std::vector<int32_t>{7}, 2, flat, 2).empty());
  // With onsets, each moved beat goes to its peak.
  std::vector<double> odf(100, 0.0);
  odf[15] = 1.0;
  EXPECT_EQ(ShiftedBeats(beats, 3, odf, 2)[1], 15);
}

// Beats every 30 frames; onsets on them and a third and a half of the way on. The move with
// the clearest bars wins among those that clear the margin; moves are tried in order.
TEST(PhaseCheck, TheClearestOfSeveralMovesWins) {
  std::vector<double> odf(400, 0.0);
  for (int32_t t = 10; t < 400; t += 30) {
    odf[static_cast<size_t>(t)] = 1.0;
    if (t + 10 < 400) odf[static_cast<size_t>(t + 10)] = 0.9;
    if (t + 15 < 400) odf[static_cast<size_t>(t + 15)] = 0.9;
  }
  const Logs l = LogsOf(odf);
  const struct {
    const char* name;
    double atThird, atHalf;  // bar evidence of the lists a third and a half of the way on
    int32_t firstBeat;       // where the beats start afterwards
  } rows[] = {
      {"the third clearer", 2.0, 1.0, 20},
      {"the half clearer", 1.0, 2.0, 25},
      {"equal: the first tried", 2.0, 2.0, 25},
      {"neither clears the margin", 0.4, 0.4, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto bars = [&](std::span<const int32_t> list) {
      if (list.empty()) return 0.0;
      const int32_t phase = (list[0] - 10) % 30;
      return phase == 10 ? row.atThird : phase == 15 ? row.atHalf : 0.0;
    };
    PhaseCheckParams p;
    p.shares = {2, 3};
    std::vector<int32_t> beats = Every(10, 30, 12);
    const bool moved = CheckPhase(beats, odf, {}, l.beatLog, l.restLog, 4.0, bars, p);
    EXPECT_EQ(moved, row.firstBeat != 10);
    EXPECT_EQ(beats.front(), row.firstBeat);
  }
}

// Clicks every 30 frames, equal in strength and three frames wide (so that the stand-in phase
// check below, one frame later, still sits on them): by the onsets alone the level is 200 BPM
// (the list handed over); bar evidence that only the 100 BPM lists carry turns it to 100 BPM once
// it outweighs the onsets. The phase check is asked for the candidates at the first tempo or
// faster only, and the chosen beats are the checked ones.
TEST(MetricalLevel, BarEvidenceTurnsTheOctaveAndThePhaseCheckSeesOnlyTheFasterLists) {
  const int32_t frames = 3000;
  std::vector<double> odf(frames, 0.0);
  for (int32_t t = 20; t < frames - 1; t += 30) {
    for (int32_t d = -1; d <= 1; ++d) odf[static_cast<size_t>(t + d)] = 1.0;
  }
  const Logs l = LogsOf(odf);
  const std::vector<int32_t> first = Every(20, 30, 99);
  const struct {
    double slowBars;  // bar evidence of a list at 60-frame intervals
    double bpm;
  } rows[] = {{0.0, 200.0}, {0.1, 200.0}, {3.0, 100.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.slowBars);
    std::vector<double> askedFor;  // median interval of every list the phase check saw
    LevelHooks hooks;
    hooks.barEvidence = [&](std::span<const int32_t> list) {
      return std::fabs(MedianInterval(list) - 60.0) < 1.0 ? row.slowBars : 0.0;
    };
    hooks.phaseCheck = [&](std::vector<int32_t>& list) {
      askedFor.push_back(MedianInterval(list));
      for (int32_t& b : list) ++b;  // a stand-in move, to tell the checked list from the found one
      return true;
    };
    const LevelDecision d = ChooseMetricalLevel(first, l.act, odf, {}, l.beatLog, l.restLog, 100.0, {}, hooks);
    ASSERT_GE(d.chosen, 0);
    const LevelCandidate& c = d.candidates[static_cast<size_t>(d.chosen)];
    EXPECT_NEAR(c.bpm, row.bpm, 0.01);
    ASSERT_EQ(askedFor.size(), 1u);  // 1/1 only: 2/1 and 3/2 lie above 250 BPM, the rest are slower
    EXPECT_NEAR(askedFor[0], 30.0, 0.5);
    for (const LevelCandidate& k : d.candidates) {
      EXPECT_EQ(k.moved, k.num == 1 && k.den == 1);
      if (!k.moved) {
        EXPECT_EQ(k.checked.beats, k.found.beats);
      }
    }
    EXPECT_EQ(d.beats, c.checked.beats);
    if (c.moved) {
      EXPECT_EQ(d.beats.front(), c.found.beats.front() + 1);
    }
  }
}

// Fast rock and metal: an onset on every beat over a noisy floor, every other one weaker (kick
// and snare alternating, accents every other beat), handed over at half the tempo. The level of
// the onsets is taken from 158 to 188 BPM (the tempo preference no longer pulls such pieces
// down to 80-95 BPM), and refused at 200 BPM (a piece at 100 stays there) and when the
// in-between onsets barely rise above the floor.
TEST(MetricalLevel, AFastPulseWithWeakerInBetweenBeatsKeepsItsLevel) {
  const struct {
    int32_t interval;  // frames between onsets
    double between;    // strength of every other onset (the handed-over beats' midpoints)
    int32_t chosen;    // frames between the chosen level's beats
  } rows[] = {{38, 0.6, 38}, {35, 0.6, 35}, {35, 0.8, 35}, {32, 0.6, 32}, {30, 0.6, 60}, {35, 0.2, 70}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.interval << " frames, in between " << row.between);
    const int32_t frames = 3000;
    std::vector<double> odf(frames, 0.0);
    uint32_t x = 12345;  // a fixed noise floor in [0, 0.4)
    for (double& v : odf) {
      x = x * 1664525u + 1013904223u;
      v = 0.4 * static_cast<double>(x >> 8) / 16777216.0;
    }
    for (int32_t t = 20, k = 0; t < frames - 1; t += row.interval, ++k) {
      odf[static_cast<size_t>(t)] = k % 2 == 0 ? 1.0 : row.between;
    }
    const Logs l = LogsOf(odf);
    const std::vector<int32_t> first = Every(20, 2 * row.interval, (frames - 21) / (2 * row.interval) + 1);
    const LevelDecision d = ChooseMetricalLevel(first, l.act, odf, {}, l.beatLog, l.restLog, 100.0, {});
    ASSERT_GE(d.chosen, 0);
    EXPECT_NEAR(d.candidates[static_cast<size_t>(d.chosen)].bpm, 6000.0 / row.chosen, 0.01);
  }
}

// Equal pulses every 20 frames (300 BPM), handed over at every other one: the even-pulse rule
// takes the pulse itself, above the octave stage's range. Accents on every other pulse (music's
// beats against what lies between them, in the onsets or only in the bass) or hits that
// vary keep the slower level.
TEST(MetricalLevel, AnEvenPulseIsCountedOneByOne) {
  const struct {
    const char* name;
    double everyOther;     // onset strength of every other pulse
    double lowEveryOther;  // low-band strength of every other pulse (the others have 1)
    double wobble;         // pulse k is 1 + wobble * (k % 3 - 1)
    int32_t chosen;        // frames between the chosen beats
  } rows[] = {
      {"equal clicks", 1.0, 1.0, 0.0, 20},
      {"every other one weaker", 0.7, 1.0, 0.0, 40},
      {"a kick on every other one", 1.0, 0.2, 0.0, 40},
      {"hits that vary", 1.0, 1.0, 0.45, 40},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int32_t frames = 2000;
    std::vector<double> odf(frames, 0.0), low(frames, 0.0);
    for (int32_t t = 10, k = 0; t < frames - 1; t += 20, ++k) {
      const double wobble = 1.0 + row.wobble * (k % 3 - 1);
      odf[static_cast<size_t>(t)] = (k % 2 == 0 ? 1.0 : row.everyOther) * wobble;
      low[static_cast<size_t>(t)] = k % 2 == 0 ? 1.0 : row.lowEveryOther;
    }
    const Logs l = LogsOf(odf);
    const LevelDecision d = ChooseMetricalLevel(Every(10, 40, 50), l.act, odf, low, l.beatLog, l.restLog, 100.0, {});
    ASSERT_GE(d.chosen, 0);
    EXPECT_EQ(MedianInterval(d.beats), row.chosen);
  }
  const std::vector<double> flat(50, 0.0);
  EXPECT_EQ(AlternateLikeness(std::vector<int32_t>{10, 20, 30, 40}, flat, 2), 1.0);
  EXPECT_EQ(HitSpread(std::vector<int32_t>{}, flat, 2), 0.0);
}

// On generated drums (kick and bass on the downbeats, chords changing at every bar), the true
// beats carry clearer bars than twice as many beats or the off-beats.
TEST(BarEvidence, TheTrueBeatsCarryTheClearestBars) {
  for (const int32_t meter : {3, 4}) {
    SCOPED_TRACE(meter);
    const testing_piece::Piece piece = MakePiece(Kind::Drums, 100.0, meter, 30.0, 21);
    FrameProcessor processor;
    for (size_t at = 0; at < piece.audio.Frames(); at += 1024) {
      const int32_t n = static_cast<int32_t>(std::min<size_t>(1024, piece.audio.Frames() - at));
      processor.Push(piece.audio.left.data() + at, piece.audio.right.data() + at, n);
    }
    const FrameFeatures features = processor.Finish();
    std::vector<int32_t> beats, doubled, off;
    for (const double t : piece.beats) beats.push_back(static_cast<int32_t>(std::lround(t * 100.0)));
    for (size_t i = 0; i + 1 < beats.size(); ++i) {
      doubled.push_back(beats[i]);
      doubled.push_back(MidpointFrame(beats[i], beats[i + 1]));
      off.push_back(MidpointFrame(beats[i], beats[i + 1]));
    }
    DownbeatParams p;
    p.meters = {3, 4};
    const double onBeat = BarEvidence(beats, features, p);
    EXPECT_GT(onBeat, 1.0);
    EXPECT_GT(onBeat, BarEvidence(doubled, features, p) + 0.3);
    EXPECT_GT(onBeat, BarEvidence(off, features, p) + 0.3);
    EXPECT_EQ(BarEvidence({}, features, p), 0.0);
  }
}

}  // namespace
}  // namespace pulsor::precise
