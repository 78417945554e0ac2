// Downbeats: beat-synchronous harmony, the downbeat score, and the (meter, position) search
// against an exhaustive search.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "precise/det_math.h"
#include "precise/downbeats.h"

namespace pulsor::precise {
namespace {

struct MeterState {
  int32_t meter, pos;
};

// Every path, scored with the model's own sums; best total, ties to the path whose states,
// read from the last beat backwards, have the lowest indices.
MeterPath ExhaustiveMeter(const std::vector<double>& scores, const DownbeatParams& p) {
  std::vector<MeterState> states;
  for (const int32_t m : p.meters) {
    for (int32_t q = 0; q < m; ++q) states.push_back({m, q});
  }
  const int32_t s = static_cast<int32_t>(states.size());
  auto trans = [&](int32_t from, int32_t to) {
    const MeterState a = states[static_cast<size_t>(from)], b = states[static_cast<size_t>(to)];
    if (a.meter == b.meter) {
      return b.pos == (a.pos + 1) % a.meter ? DetLog(1.0 - p.phaseJump - p.meterChange)
                                            : DetLog(p.phaseJump / (a.meter - 1));
    }
    if (a.pos == a.meter - 1 && b.pos == 0) return DetLog(p.meterChange);
    return -std::numeric_limits<double>::infinity();
  };
  double best = -std::numeric_limits<double>::infinity();
  std::vector<int32_t> bestPath, path;
  std::function<void(size_t, double)> walk = [&](size_t k, double value) {
    if (k == scores.size()) {
      bool better = value > best;
      if (value == best) {
        for (size_t i = path.size(); i-- > 0;) {
          if (path[i] != bestPath[i]) {
            better = path[i] < bestPath[i];
            break;
          }
        }
      }
      if (better) {
        best = value;
        bestPath = path;
      }
      return;
    }
    for (int32_t to = 0; to < s; ++to) {
      const double emit = states[static_cast<size_t>(to)].pos == 0 ? scores[k] : 0.0;
      const double v = k == 0 ? emit : (value + trans(path.back(), to)) + emit;
      if (v == -std::numeric_limits<double>::infinity()) continue;
      path.push_back(to);
      walk(k + 1, v);
      path.pop_back();
    }
  };
  walk(0, 0.0);
  MeterPath out;
  for (const int32_t st : bestPath) {
    out.position.push_back(states[static_cast<size_t>(st)].pos);
    out.meter.push_back(states[static_cast<size_t>(st)].meter);
  }
  return out;
}

TEST(MeterSearch, MatchesTheExhaustiveSearch) {
  std::mt19937_64 engine(31);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int trial = 0; trial < 60; ++trial) {
    DownbeatParams p;
    if (trial % 3 == 1) p.meters = {3, 4, 5};
    if (trial % 3 == 2) {
      p.phaseJump = 0.2;
      p.meterChange = 0.1;
    }
    std::vector<double> scores(static_cast<size_t>(1 + trial % 6));
    for (double& v : scores) v = normal(engine) * (trial % 2 == 0 ? 1.0 : 4.0);
    SCOPED_TRACE(trial);
    const MeterPath got = DecodeMeter(scores, p);
    const MeterPath want = ExhaustiveMeter(scores, p);
    EXPECT_EQ(got.position, want.position);
    EXPECT_EQ(got.meter, want.meter);
  }
}

TEST(MeterSearch, ClearAccentsGiveTheirBarsAndTiesTheLowestState) {
  // Accents every 3 beats, the first bar a pickup of one beat.
  std::vector<double> scores;
  for (int32_t k = 0; k < 13; ++k) scores.push_back(k % 3 == 1 ? 2.0 : -1.0);
  const MeterPath path = DecodeMeter(scores, {});
  for (int32_t k = 0; k < 13; ++k) {
    EXPECT_EQ(path.meter[static_cast<size_t>(k)], 3) << k;
    EXPECT_EQ(path.position[static_cast<size_t>(k)], (k + 2) % 3) << k;
  }
  // No evidence at all: every state ties; the lowest, (3, 0), ends the path, so the last beat
  // is a downbeat of a bar of three.
  const MeterPath flat = DecodeMeter(std::vector<double>(7, 0.0), {});
  EXPECT_EQ(flat.meter.back(), 3);
  EXPECT_EQ(flat.position.back(), 0);
  EXPECT_EQ(ExhaustiveMeter(std::vector<double>(7, 0.0), {}).position, flat.position);
  EXPECT_TRUE(DecodeMeter({}, {}).position.empty());
}

TEST(MeterSearch, MostFrequentMeterKeepsTheSmallerOnTies) {
  EXPECT_EQ(MostFrequentMeter(std::vector<int32_t>{4, 4, 3}), 4);
  EXPECT_EQ(MostFrequentMeter(std::vector<int32_t>{4, 3, 4, 3}), 3);
  EXPECT_EQ(MostFrequentMeter(std::vector<int32_t>{}), 0);
}

TEST(BeatHarmony, MeansOverTheBeatsHarmonyFrames) {
  // Three harmony frames; value = frame index + 1 in every one of the 24 slots.
  std::vector<float> harmony;
  for (int c = 0; c < 3; ++c) harmony.insert(harmony.end(), 24, static_cast<float>(c + 1));
  // Onset frames 0 and 5 and 10 -> harmony frames 0, round(2.15) = 2, round(4.3) = 4.
  const std::vector<double> sync = BeatSynchronousHarmony(std::vector<int32_t>{0, 5, 10}, harmony);
  ASSERT_EQ(sync.size(), 3u * 24u);
  EXPECT_DOUBLE_EQ(sync[0], 1.5);    // frames 0 and 1
  EXPECT_DOUBLE_EQ(sync[24], 3.0);   // frame 2 (3 and 4 are past the end)
  EXPECT_DOUBLE_EQ(sync[48], 0.0);   // frames 4 and 5: none exist
}

TEST(DownbeatScore, ChangesOfChordAndBassAndLowOnsetsScoreHigh) {
  // Eight beats; the chord and the bass change at beats 0 and 4, low onsets at 0 and 4.
  std::vector<int32_t> beats;
  std::vector<double> sync;
  for (int32_t k = 0; k < 8; ++k) {
    beats.push_back(10 + 50 * k);
    for (int32_t p = 0; p < 24; ++p) sync.push_back(((p % 12) == (k < 4 ? 0 : 7)) ? 5.0 : 0.5);
  }
  std::vector<double> odf(500, 0.1), odfLow(500, 0.0);
  odfLow[10] = odfLow[210] = 1.0;
  const std::vector<double> s = DownbeatScores(beats, sync, odf, odfLow, {});
  ASSERT_EQ(s.size(), 8u);
  for (int32_t k = 0; k < 8; ++k) {
    if (k != 4) {
      EXPECT_LT(s[static_cast<size_t>(k)], s[4]) << k;
    }
  }
  EXPECT_GT(s[0], s[1]);  // the low onset, though no chord change (the list starts there)
}

TEST(DownbeatScore, PeriodicContrastIsTheBestMeanOverOneBarPosition) {
  const std::vector<int32_t> threeFour = {3, 4};
  // Period 4: the beats at 0, 4 average 2; period 3 gives at most 1/3.
  EXPECT_DOUBLE_EQ(PeriodicContrast(std::vector<double>{2, -1, -1, 0, 2, -1, -1, 0}, threeFour), 2.0);
  // Period 3 wins: beats 0, 3 and 6 average 1.5.
  EXPECT_DOUBLE_EQ(PeriodicContrast(std::vector<double>{1, 0, -1, 2, -1, 0, 1.5, 0, -0.5}, threeFour), 1.5);
  // Period 5 only when asked for: beats 0 and 5 average 3, beats 3 and 7 of period 4 average 1.
  const std::vector<double> five = {3, -1, -1, 1, -1, 3, -1, 1, -1, -1};
  EXPECT_DOUBLE_EQ(PeriodicContrast(five, threeFour), 1.0);
  EXPECT_DOUBLE_EQ(PeriodicContrast(five, std::vector<int32_t>{3, 4, 5}), 3.0);
  // No positive mean: 0 (also for nothing at all).
  EXPECT_EQ(PeriodicContrast(std::vector<double>(6, 0.0), threeFour), 0.0);
  EXPECT_EQ(PeriodicContrast(std::vector<double>{}, threeFour), 0.0);
}

// Sixteen beats of one chord, every fourth beat's chroma set apart (an accented click whose
// pitch lies elsewhere); no onsets, no bass. The two-beat chord novelty rises on both sides of
// such a beat; the accent marks the beat itself.
TEST(DownbeatScore, TheChromaAccentMarksTheBeatThatStandsApart) {
  std::vector<int32_t> beats;
  std::vector<double> sync;
  for (int32_t k = 0; k < 16; ++k) {
    beats.push_back(10 + 50 * k);
    for (int32_t p = 0; p < 24; ++p) sync.push_back(p == (k % 4 == 1 ? 9 : 6) ? 4.0 : 0.2);
  }
  const std::vector<double> odf(900, 0.1), odfLow(900, 0.0);
  DownbeatParams plain;
  DownbeatParams accent;
  accent.accentWeight = 1.0;
  const std::vector<double> without = DownbeatScores(beats, sync, odf, odfLow, plain);
  const std::vector<double> with = DownbeatScores(beats, sync, odf, odfLow, accent);
  int32_t plainBest = 0, accentBest = 0;
  for (int32_t k = 1; k < 12; ++k) {  // away from the padded end
    if (without[static_cast<size_t>(k)] > without[static_cast<size_t>(plainBest)]) plainBest = k;
    if (with[static_cast<size_t>(k)] > with[static_cast<size_t>(accentBest)]) accentBest = k;
  }
  EXPECT_NE(plainBest % 4, 1);
  EXPECT_EQ(accentBest % 4, 1);
  for (int32_t k = 4; k < 12; ++k) {
    if (k % 4 != 1) {
      EXPECT_LT(with[static_cast<size_t>(k)], with[static_cast<size_t>(k - k % 4 + 1)]) << k;
    }
  }
  const MeterPath path = DecodeMeter(with, accent);
  for (int32_t k = 4; k < 12; ++k) EXPECT_EQ(path.position[static_cast<size_t>(k)] == 0, k % 4 == 1) << k;
}

// Chords change every four beats from beat 2; the low-band onsets are noise of no period and
// weigh eight times the chords. With plain weights the noise decides the bars; weighted by
// their periodic contrast, the chords do.
TEST(DownbeatScore, FeaturesThatMarkNoBarWeighNothing) {
  std::vector<int32_t> beats;
  std::vector<double> sync;
  std::vector<double> odf(2000, 0.1), odfLow(2000, 0.0);
  uint32_t state = 12345;
  for (int32_t k = 0; k < 36; ++k) {
    beats.push_back(20 + 50 * k);
    const int32_t chord = ((k + 2) / 4) % 3;
    for (int32_t p = 0; p < 24; ++p) sync.push_back(p % 12 == 4 * chord ? 4.0 : 0.3);
    state = state * 1664525u + 1013904223u;
    odfLow[static_cast<size_t>(20 + 50 * k)] = static_cast<double>(state >> 8) / 16777216.0;
  }
  DownbeatParams plain;
  plain.lowOnsetWeight = 8.0;
  plain.meters = {4};
  DownbeatParams weighted = plain;
  weighted.contrastPower = 1.5;
  auto rightDownbeats = [&](const DownbeatParams& p) {
    const MeterPath path = DecodeMeter(DownbeatScores(beats, sync, odf, odfLow, p), p);
    int32_t right = 0;
    for (size_t k = 0; k < beats.size(); ++k) right += (path.position[k] == 0) == (k % 4 == 2) ? 1 : 0;
    return right;
  };
  EXPECT_LT(rightDownbeats(plain), 30);
  EXPECT_EQ(rightDownbeats(weighted), 36);
}

}  // namespace
}  // namespace pulsor::precise
