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
// read from the last beat backwards, have the lowest indices. perMeter[i]: the downbeat series
// of meter p.meters[i]; empty: scores for every meter.
MeterPath ExhaustiveMeter(const std::vector<double>& scores, const DownbeatParams& p,
                          const std::vector<std::vector<double>>& perMeter = {}) {
  std::vector<MeterState> states;
  std::vector<const std::vector<double>*> series;
  for (size_t i = 0; i < p.meters.size(); ++i) {
    for (int32_t q = 0; q < p.meters[i]; ++q) {
      states.push_back({p.meters[i], q});
      series.push_back(perMeter.empty() ? &scores : &perMeter[i]);
    }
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
      const double emit = states[static_cast<size_t>(to)].pos == 0 ? (*series[static_cast<size_t>(to)])[k] : 0.0;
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

TEST(MeterSearch, PerMeterSeriesMatchTheExhaustiveSearch) {
  std::mt19937_64 engine(37);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    DownbeatParams p;
    p.meters = trial % 2 == 0 ? std::vector<int32_t>{3, 4, 5, 6} : std::vector<int32_t>{4, 3};
    p.phaseJump = trial % 4 < 2 ? 1e-6 : 0.2;
    p.meterChange = trial % 4 < 2 ? 1e-4 : 0.1;
    std::vector<std::vector<double>> perMeter(p.meters.size(), std::vector<double>(static_cast<size_t>(1 + trial % 5)));
    for (auto& series : perMeter) {
      for (double& v : series) v = normal(engine) * 3.0;
    }
    SCOPED_TRACE(trial);
    const std::vector<std::span<const double>> spans(perMeter.begin(), perMeter.end());
    const MeterPath got = DecodeMeterEmissions(spans, p.meters, p.phaseJump, p.meterChange);
    const MeterPath want = ExhaustiveMeter(perMeter[0], p, perMeter);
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

}  // namespace
}  // namespace pulsor::precise
