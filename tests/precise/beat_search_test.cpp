// The beat search against an exhaustive search on short inputs, its tie rules, and the small
// operations on beat lists and the metrical-level decision.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "precise/activation.h"
#include "precise/beat_refine.h"
#include "precise/beat_viterbi.h"
#include "precise/det_math.h"
#include "precise/metrical_level.h"

namespace pulsor::precise {
namespace {

struct State {
  int32_t k, phi;
};

// Every path through the (interval, phase) states, scored frame by frame with the model's
// own sums; the best total wins, and among equal totals the path whose states, read from the
// last frame backwards, have the lowest indices.
struct Exhaustive {
  std::span<const double> beatLog, restLog;
  const BeatViterbiSpec& search;
  std::vector<int32_t> tau, index;  // index of (k, 0)
  std::vector<double> logA, prior;
  int32_t count = 0, states = 0;
  double best = -std::numeric_limits<double>::infinity();
  std::vector<int32_t> bestPath, path;

  Exhaustive(std::span<const double> b, std::span<const double> r, const BeatViterbiSpec& s)
      : beatLog(b), restLog(r), search(s) {
    count = search.maxInterval - search.minInterval + 1;
    for (int32_t k = 0; k < count; ++k) {
      tau.push_back(search.minInterval + k);
      index.push_back(states);
      states += tau.back();
    }
    prior = search.framePrior.empty() ? std::vector<double>(static_cast<size_t>(count), 0.0) : search.framePrior;
    for (int32_t k = 0; k < count; ++k) {
      double norm = 0.0;
      for (int32_t j = 0; j < count; ++j) norm += DetExp(-search.lambda * std::fabs(double(tau[k]) / tau[j] - 1.0));
      for (int32_t j = 0; j < count; ++j) {
        logA.push_back(-search.lambda * std::fabs(double(tau[k]) / tau[j] - 1.0) - DetLog(norm));
      }
    }
  }

  bool ReversedLess(const std::vector<int32_t>& a, const std::vector<int32_t>& b) const {
    for (size_t i = a.size(); i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
  }

  void Walk(size_t t, State s, double value) {
    path.push_back(index[static_cast<size_t>(s.k)] + s.phi);
    if (t + 1 == beatLog.size()) {
      if (value > best || (value == best && ReversedLess(path, bestPath))) {
        best = value;
        bestPath = path;
      }
    } else if (s.phi + 1 < tau[static_cast<size_t>(s.k)]) {
      Walk(t + 1, {s.k, s.phi + 1}, value + (restLog[t + 1] + prior[static_cast<size_t>(s.k)]));
    } else {
      for (int32_t j = 0; j < count; ++j) {
        Walk(t + 1, {j, 0},
             (value + logA[static_cast<size_t>(s.k * count + j)]) + (beatLog[t + 1] + prior[static_cast<size_t>(j)]));
      }
    }
    path.pop_back();
  }

  std::vector<int32_t> Beats() {
    const double start = -DetLog(static_cast<double>(states));
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t phi = 0; phi < tau[static_cast<size_t>(k)]; ++phi) {
        Walk(0, {k, phi}, start + (phi == 0 ? beatLog[0] : restLog[0]));
      }
    }
    std::vector<int32_t> beats;
    for (size_t t = 0; t < bestPath.size(); ++t) {
      for (int32_t k = 0; k < count; ++k) {
        if (bestPath[t] == index[static_cast<size_t>(k)]) beats.push_back(static_cast<int32_t>(t));
      }
    }
    return beats;
  }
};

TEST(BeatViterbi, MatchesTheExhaustiveSearchOnRandomShortInputs) {
  std::mt19937_64 engine(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    BeatViterbiSpec search;
    search.minInterval = 1 + trial % 3;
    search.maxInterval = search.minInterval + (trial / 3) % 3;
    search.lambda = trial % 2 == 0 ? 3.0 : 0.5;
    const int32_t count = search.maxInterval - search.minInterval + 1;
    if (trial % 4 == 1) {
      for (int32_t k = 0; k < count; ++k) search.framePrior.push_back(-unit(engine));
    }
    const size_t frames = 1 + static_cast<size_t>(trial % 9);
    std::vector<double> act(frames), beatLog(frames), restLog(frames);
    for (double& a : act) a = unit(engine);
    ObservationLogs(act, 3.0, beatLog, restLog);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": intervals " << search.minInterval << ".."
                                    << search.maxInterval << ", " << frames << " frames");
    Exhaustive exhaustive(beatLog, restLog, search);
    EXPECT_EQ(TrackBeats(beatLog, restLog, search), exhaustive.Beats());
  }
}

TEST(BeatViterbi, TiesGoToTheLowestStateIndex) {
  struct Row {
    const char* name;
    int32_t minInterval, maxInterval;
    double lambda;
    std::vector<double> beatLog, restLog;
    std::vector<int32_t> beats;
  };
  const Row rows[] = {
      // All evidence equal: both phases of the last frame tie and phase 0 wins, so the
      // beats are 1 and 3 rather than 0 and 2.
      {"last frame", 2, 2, 300.0, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 3}},
      // Intervals 2, 3 and 4, every transition -ln 3: the fewest transitions win. Paths
      // without one: interval 3 from phase 0, interval 4 from phase 0 or 1; the lowest
      // final state is (interval 3, phase 2): one beat, at frame 0.
      {"no transition", 2, 4, 0.0, {0, 0, 0}, {0, 0, 0}, {0}},
      // A strong beat at 7 is reached with two transitions along three equal paths: beats
      // 0, 4, 7 (intervals 4, 3), 0, 3, 7 and 3, 7 (interval 4 into 7). At frame 7 the
      // predecessors (interval 3, phase 2) and (interval 4, phase 3) tie; the lower wins.
      {"equal predecessors", 2, 4, 0.0, {0, -9, -9, 0, 0, -9, -9, 5}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 4, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeatViterbiSpec search;
    search.minInterval = row.minInterval;
    search.maxInterval = row.maxInterval;
    search.lambda = row.lambda;
    EXPECT_EQ(TrackBeats(row.beatLog, row.restLog, search), row.beats);
    Exhaustive exhaustive(row.beatLog, row.restLog, search);
    EXPECT_EQ(exhaustive.Beats(), row.beats);
  }
}

TEST(BeatViterbi, FollowsAClickTrackThatSpeedsUp) {
  // Intervals from 50 frames down to 42, one frame shorter every three beats (120 to 143 BPM
  // at 100 frames per second), clicks slightly uneven in strength.
  std::vector<double> act(1200, 0.01);
  std::vector<int32_t> truth;
  int32_t interval = 50;
  for (int32_t t = 10; t < 1200; t += interval) {
    truth.push_back(t);
    if (truth.size() % 3 == 0 && interval > 42) --interval;
  }
  for (size_t i = 0; i < truth.size(); ++i) act[static_cast<size_t>(truth[i])] = 0.8 + 0.02 * static_cast<double>(i % 5);
  std::vector<double> beatLog(act.size()), restLog(act.size());
  ObservationLogs(act, 3.0, beatLog, restLog);
  BeatViterbiSpec search;
  search.framePrior = TempoPriorPerFrame(search.minInterval, search.maxInterval, 100.0, 110.0, 0.5, 3.0);
  EXPECT_EQ(TrackBeats(beatLog, restLog, search), truth);
  EXPECT_TRUE(TrackBeats({}, {}, search).empty());
}

TEST(BeatViterbi, PriorAndObservationTerms) {
  const std::vector<double> prior = TempoPriorPerFrame(50, 60, 100.0, 120.0, 0.5, 3.0);
  ASSERT_EQ(prior.size(), 11u);
  EXPECT_EQ(prior[0], 0.0);  // interval 50 frames is exactly 120 BPM
  EXPECT_NEAR(prior[10], 3.0 * -0.5 * std::pow(std::log(100.0 / 120.0) / 0.5, 2) / 100.0, 1e-15);
  const std::vector<double> act = {0.0, 0.25, 1.0};
  std::vector<double> b(3), r(3);
  ObservationLogs(act, 3.0, b, r);
  EXPECT_NEAR(b[0], std::log(1e-6), 1e-15);
  EXPECT_NEAR(r[0], std::log((1.0 - 1e-6) / 3.0), 1e-15);
  EXPECT_NEAR(b[1], r[1], 1e-15);  // 0.25 = 0.75 / 3
  EXPECT_NEAR(r[2], std::log(1e-6 / 3.0), 1e-9);  // 1 - (1 - 1e-6) is 1e-6 only to 1e-10
}

TEST(BeatLists, RefineMedianMidpointAndWindows) {
  const std::vector<double> odf = {0, 1, 5, 5, 0, 0, 0, 0, 0, 2};
  // Moves to the first largest within 2; stays where the window holds no onset; clipped.
  EXPECT_EQ(RefineBeats(std::vector<int32_t>{0, 4, 6, 9}, odf, 2), (std::vector<int32_t>{2, 2, 6, 9}));
  EXPECT_EQ(RefineBeats(std::vector<int32_t>{7}, odf, 2), (std::vector<int32_t>{9}));
  EXPECT_EQ(MedianInterval(std::vector<int32_t>{0, 10, 30, 31}), 10.0);
  EXPECT_EQ(MedianInterval(std::vector<int32_t>{0, 10, 30}), 15.0);
  EXPECT_EQ(MedianInterval(std::vector<int32_t>{5}), 0.0);
  // Agreement: 10 within 3 of 13 (inclusive), 40 of nothing, 70 of 68; none of an empty list.
  EXPECT_DOUBLE_EQ(BeatAgreement(std::vector<int32_t>{10, 40, 70}, std::vector<int32_t>{13, 45, 68}, 3), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(BeatAgreement(std::vector<int32_t>{10, 40, 70}, std::vector<int32_t>{}, 3), 0.0);
  EXPECT_DOUBLE_EQ(BeatAgreement(std::vector<int32_t>{}, std::vector<int32_t>{10}, 3), 0.0);
  EXPECT_DOUBLE_EQ(BeatAgreement(std::vector<int32_t>{0, 100}, std::vector<int32_t>{4, 96}, 3), 0.0);
  const struct {
    int32_t a, b, mid;
  } mids[] = {{0, 10, 5}, {0, 5, 2}, {0, 7, 4}, {3, 6, 4}, {5, 10, 8}, {1, 2, 2}};
  for (const auto& m : mids) EXPECT_EQ(MidpointFrame(m.a, m.b), m.mid) << m.a << " " << m.b;
  EXPECT_EQ(WindowMax(odf, 3, 1), 5.0);
  EXPECT_EQ(WindowMax(odf, 12, 2), 0.0);
  EXPECT_EQ(WindowMax(odf, 11, 2), 2.0);
  EXPECT_EQ(WindowMax(odf, -3, 2), 0.0);
}

TEST(MetricalLevel, EvidenceAndMidpoints) {
  const std::vector<double> b = {-1, -2, -3, -4};
  const std::vector<double> r = {-2, -2, -2, -2};
  EXPECT_DOUBLE_EQ(BeatEvidence(std::vector<int32_t>{0, 3}, b, r, 2.0), ((-1 + 2) + (-4 + 2)) / 2.0);
  const std::vector<double> act = {0, 0, 0.5, 0, 0, 0, 0, 0, 0.25, 0};
  EXPECT_DOUBLE_EQ(MidpointStrength(std::vector<int32_t>{0, 4, 8}, act, 0), (0.5 + 0.0) / 2.0);
  EXPECT_DOUBLE_EQ(MidpointStrength(std::vector<int32_t>{0, 4, 8}, act, 2), (0.5 + 0.25) / 2.0);
  EXPECT_EQ(MidpointStrength(std::vector<int32_t>{4}, act, 2), 0.0);
}

// Clicks every 60 frames (100 BPM) with others half-way, handed over as the tracker's 200 BPM:
// weak half-way clicks leave 100 BPM, whose half-beats carry them; clicks as strong as the
// others keep 200 BPM.
TEST(MetricalLevel, ChoosesTheOctaveByEvidenceAndHalfBeats) {
  const struct {
    double between;
    int32_t num, den;
    double bpm;
  } rows[] = {{0.05, 1, 2, 100.0}, {1.0, 1, 1, 200.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.between);
    const int32_t frames = 3000;
    std::vector<double> odf(frames, 0.0);
    for (int32_t t = 20; t < frames; t += 60) {
      odf[static_cast<size_t>(t)] = 1.0;
      if (t + 30 < frames) odf[static_cast<size_t>(t + 30)] = row.between;
    }
    std::vector<double> act(odf.size()), beatLog(odf.size()), restLog(odf.size());
    ComputeActivation(odf, {}, act);
    ObservationLogs(act, 3.0, beatLog, restLog);
    std::vector<int32_t> first;
    for (int32_t t = 20; t < frames; t += 30) first.push_back(t);
    const LevelDecision d = ChooseMetricalLevel(first, act, odf, {}, beatLog, restLog, 100.0, {});
    ASSERT_GE(d.chosen, 0);
    const LevelCandidate& c = d.candidates[static_cast<size_t>(d.chosen)];
    EXPECT_EQ(c.num, row.num);
    EXPECT_EQ(c.den, row.den);
    EXPECT_NEAR(c.bpm, row.bpm, 0.01);
    ASSERT_FALSE(d.beats.empty());
    EXPECT_EQ(d.beats.front() % 30, 20);
    EXPECT_EQ(d.beats, c.checked.beats);
  }
}

}  // namespace
}  // namespace pulsor::precise
