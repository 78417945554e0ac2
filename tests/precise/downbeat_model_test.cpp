// The downbeat measures (novelty, bar unity, onset sums, the floors, the periodic margin) on
// small exact cases, and the bars they give on beat lists built by hand: every meter with a
// pickup and a backbeat louder than the downbeat, and no evidence at all.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "precise/downbeat_features.h"
#include "precise/downbeat_model.h"
#include "precise/downbeats.h"

namespace pulsor::precise {
namespace {

// Beat-synchronous harmony rows (12 chroma then 12 bass values) from one pitch class per beat
// for each part: value 4 there, 0.5 elsewhere.
std::vector<double> Rows(const std::vector<int32_t>& chroma, const std::vector<int32_t>& bass) {
  std::vector<double> rows;
  for (size_t k = 0; k < chroma.size(); ++k) {
    for (int32_t p = 0; p < 12; ++p) rows.push_back(p == chroma[k] ? 4.0 : 0.5);
    for (int32_t p = 0; p < 12; ++p) rows.push_back(p == bass[k] ? 4.0 : 0.5);
  }
  return rows;
}

TEST(DownbeatFeatures, HarmonyNoveltyPeaksWhereTheChordChangesAndSeesOnlyItsPart) {
  // Sixteen beats, the chord (and not the bass) changes at beat 8.
  std::vector<int32_t> chroma(16, 0), bass(16, 5);
  for (size_t k = 8; k < 16; ++k) chroma[k] = 7;
  const std::vector<double> rows = Rows(chroma, bass);
  const double change = CosineDistance(rows.data(), rows.data() + 8 * 24);  // one chord against the other
  for (const int32_t width : {1, 2, 4}) {
    SCOPED_TRACE(width);
    const std::vector<double> v = HarmonyNovelty(rows, HarmonyPart::kChroma, width);
    ASSERT_EQ(v.size(), 16u);
    EXPECT_NEAR(v[8], change, 1e-12);  // all of one chord before, all of the other from the beat
    for (int32_t k = 0; k < 16; ++k) {
      if (k == 8) continue;
      if (k <= 8 - width || k >= 8 + width) {
        EXPECT_NEAR(v[static_cast<size_t>(k)], 0.0, 1e-12) << k;
      } else {
        EXPECT_GT(v[static_cast<size_t>(k)], 0.0) << k;
        EXPECT_LT(v[static_cast<size_t>(k)], v[8]) << k;
      }
    }
    for (const double x : HarmonyNovelty(rows, HarmonyPart::kBass, width)) EXPECT_NEAR(x, 0.0, 1e-12);
  }
  // Two orthogonal chords give the largest distance, 1; no rows, no values.
  double a[12] = {1.0}, z[12] = {0.0, 1.0};
  EXPECT_DOUBLE_EQ(CosineDistance(a, z), 1.0);
  EXPECT_TRUE(HarmonyNovelty({}, HarmonyPart::kChroma, 2).empty());
}

TEST(DownbeatFeatures, BarUnityIsOneAtTheStartOfABarOfOneChord) {
  // A chord every four beats, chords 0, 4, 7, 0, ...
  std::vector<int32_t> chroma, bass;
  for (int32_t k = 0; k < 20; ++k) {
    chroma.push_back((k / 4 % 3) * 4 - (k / 4 % 3 == 2 ? 1 : 0));
    bass.push_back(0);
  }
  const std::vector<double> rows = Rows(chroma, bass);
  const std::vector<double> four = BarUnity(rows, 4);
  const std::vector<double> three = BarUnity(rows, 3);
  for (int32_t k = 0; k < 16; ++k) {  // away from the padded end
    if (k % 4 == 0) {
      EXPECT_NEAR(four[static_cast<size_t>(k)], 1.0, 1e-12) << k;
    } else {
      EXPECT_LT(four[static_cast<size_t>(k)], 1.0 - 1e-3) << k;
    }
  }
  // A bar of three from a bar line of four spans two chords only where it crosses one.
  EXPECT_NEAR(three[0], 1.0, 1e-12);
  EXPECT_LT(three[2], 1.0 - 1e-3);
  // The ChromaAccent of a beat that stands apart from both neighbours.
  std::vector<int32_t> lone(9, 2);
  lone[4] = 9;
  const std::vector<double> accent = ChromaAccent(Rows(lone, std::vector<int32_t>(9, 0)));
  for (size_t k = 0; k < accent.size(); ++k) {
    if (k == 4) continue;
    EXPECT_LT(accent[k], accent[4]) << k;
  }
}

TEST(DownbeatFeatures, OnsetSumsAreClippedAndAlikeWhereverAnOnsetFalls) {
  std::vector<double> whole(40, 0.0), split(40, 0.0);
  whole[20] = 1.0;
  split[20] = 0.6;
  split[21] = 0.4;
  const std::vector<int32_t> beats = {0, 20, 38, 60};
  const std::vector<double> a = OnsetSums(beats, whole, 3), b = OnsetSums(beats, split, 3);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_DOUBLE_EQ(a[1], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 1.0);
  std::vector<double> ramp(40);
  for (size_t t = 0; t < ramp.size(); ++t) ramp[t] = static_cast<double>(t);
  const std::vector<double> r = OnsetSums(beats, ramp, 3);
  EXPECT_DOUBLE_EQ(r[0], 0 + 1 + 2 + 3);      // clipped at the start
  EXPECT_DOUBLE_EQ(r[2], 35 + 36 + 37 + 38 + 39);  // and at the end
  EXPECT_DOUBLE_EQ(r[3], 0.0);                 // the window misses the series
}

TEST(DownbeatFeatures, FloorsKeepVariationsFarBelowTheMusicsSmall) {
  // A deviation of 1e-5 against a floor of 1e-3: z stays within 0.03; 0.05 is untouched.
  for (const double size : {1e-5, 0.05}) {
    std::vector<double> v;
    for (int32_t k = 0; k < 12; ++k) v.push_back(0.3 + (k % 3 == 0 ? 2.0 * size : -size));
    std::vector<double> plain = v, floored = v;
    ZScore(plain);
    ZScore(floored, 1e-3);
    for (size_t k = 0; k < v.size(); ++k) {
      if (size < 1e-3) {
        EXPECT_LT(std::fabs(floored[k]), 0.03) << k;
        EXPECT_GT(std::fabs(plain[k]), 0.5) << k;
      } else {
        EXPECT_DOUBLE_EQ(floored[k], plain[k]) << k;
      }
    }
  }
  // Onset sums varying by 5 % of their size (identical clicks on the frame grid) weigh
  // (0.05 / 0.2)^2 of their z-score; by 50 %, all of it.
  std::vector<double> clicks, music;
  for (int32_t k = 0; k < 12; ++k) {
    clicks.push_back(10.0 * (1.0 + (k % 2 == 0 ? 0.05 : -0.05)));
    music.push_back(10.0 * (1.0 + (k % 2 == 0 ? 0.5 : -0.5)));
  }
  std::vector<double> zc = clicks, zm = music;
  ZScore(zc);
  ZScore(zm);
  const std::vector<double> wc = SpreadWeightedZ(clicks, 0.2), wm = SpreadWeightedZ(music, 0.2);
  for (size_t k = 0; k < clicks.size(); ++k) {
    EXPECT_NEAR(wc[k], zc[k] * (0.25 * 0.25), 1e-12);
    EXPECT_DOUBLE_EQ(wm[k], zm[k]);
  }
}

// A silent beat (the beat after a click track's last click) is left out of the harmony
// measures: its cosine distances are 1 whatever the music, and with it in the z-score a clear
// accent on every fourth beat shrank to a tenth of its size.
TEST(DownbeatFeatures, SilentBeatsAreLeftOutOfTheHarmonyMeasures) {
  // Chroma sums 12, 12, 1.2, 12, 12, 12 (and the bass 12 everywhere): the lower middle of the
  // sorted sums is 12, so with a share of 0.2 only beat 2 is silent, and only in the chroma.
  std::vector<double> rows;
  for (int32_t k = 0; k < 6; ++k) {
    for (int32_t p = 0; p < 12; ++p) rows.push_back(k == 2 ? 0.1 : 1.0);
    for (int32_t p = 0; p < 12; ++p) rows.push_back(1.0);
  }
  const std::vector<uint8_t> chroma = HeardBeats(rows, HarmonyPart::kChroma, 0.2);
  EXPECT_EQ(chroma, (std::vector<uint8_t>{1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(HeardBeats(rows, HarmonyPart::kBass, 0.2), std::vector<uint8_t>(6, 1));
  EXPECT_EQ(HeardBeats(rows, HarmonyPart::kChroma, 0.0), std::vector<uint8_t>(6, 1));
  // The beats a measure reads: one before (a novelty over one beat), one each side, and the
  // list's padding (beat 0 reads itself before it).
  EXPECT_EQ(WindowHeard(chroma, 1, 0), (std::vector<uint8_t>{1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(WindowHeard(chroma, 1, 1), (std::vector<uint8_t>{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(WindowHeard(std::vector<uint8_t>{0, 1, 1}, 1, 0), (std::vector<uint8_t>{0, 0, 1}));

  // The z-score of the heard beats alone; the silent one 0. With every beat heard: ZScore.
  std::vector<double> v = {1.0, 2.0, 100.0, 3.0};
  ZScoreMasked(v, std::vector<uint8_t>{1, 1, 0, 1}, 0.0);
  EXPECT_NEAR(v[0], -std::sqrt(1.5), 1e-12);
  EXPECT_DOUBLE_EQ(v[1], 0.0);
  EXPECT_DOUBLE_EQ(v[2], 0.0);
  EXPECT_NEAR(v[3], std::sqrt(1.5), 1e-12);
  std::vector<double> all = {1.0, 2.0, 100.0, 3.0}, plain = all;
  ZScoreMasked(all, std::vector<uint8_t>(4, 1), 1e-3);
  ZScore(plain, 1e-3);
  EXPECT_EQ(all, plain);

  // An accent on every fourth beat and a last beat without sound: the accent keeps its size
  // (with every beat counted, the silent one takes it below the decisive margin).
  std::vector<double> clicks;
  for (int32_t k = 0; k < 41; ++k) {
    for (int32_t p = 0; p < 12; ++p) clicks.push_back(k == 40 ? 0.0 : (k % 4 == 0 ? 1.0 : (p == 6 ? 2.0 : 1.0)));
    for (int32_t p = 0; p < 12; ++p) clicks.push_back(0.0);
  }
  std::vector<int32_t> frames;
  for (int32_t k = 0; k < 41; ++k) frames.push_back(20 + 50 * k);
  const std::vector<double> odf(2100, 0.0);
  const DownbeatMeasures m = MeasureDownbeats(frames, clicks, odf, odf, BarParams{});
  EXPECT_DOUBLE_EQ(m.accent[40], 0.0);
  EXPECT_GT(m.accent[4] - m.accent[5], 1.5);
  EXPECT_GT(m.accentMargin, BarParams{}.decisiveMargin);
  BarParams everyBeat;
  everyBeat.heardShare = 0.0;
  const DownbeatMeasures squashed = MeasureDownbeats(frames, clicks, odf, odf, everyBeat);
  EXPECT_LT(squashed.accent[4] - squashed.accent[5], 0.5);
  EXPECT_LT(squashed.accentMargin, everyBeat.decisiveMargin);
}

TEST(DownbeatFeatures, PeriodicMarginSinglesOutOneBeatOfACycle) {
  const std::vector<int32_t> cycles = {3, 4, 5};
  const struct {
    const char* name;
    std::vector<double> z;
    std::vector<int32_t> periods;
    double margin;
  } rows[] = {
      // One beat in four: its mean 3 over the others' -1.
      {"first of four", {3, -1, -1, -1, 3, -1, -1, -1, 3, -1, -1, -1}, cycles, 4.0},
      // Two beats of four alike (a snare on 2 and 4): in 4 they tie; in 3 (7 beats against 7,
      // of 20) the best phase leads by 1/7; in 5 nothing stands out.
      {"second and fourth", {-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1}, cycles, 1.0 / 7.0},
      {"a cycle of three only", {2, -1, -1, 2, -1, -1}, {4}, 1.5},
      {"fewer beats than two phases", {1.0}, cycles, 0.0},
      {"nothing", {}, cycles, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(PeriodicMargin(row.z, row.periods), row.margin, 1e-12);
  }
}

struct BarCase {
  int32_t meter;
  int32_t pickup;  // beats before the first bar line
};

// A piece as the bar search sees it: n beats 50 frames apart; the chord and the bass change at
// every bar line (four chords in turn), a low hit on the first beat (and, in 4, a softer one on
// the third), and a snare on every other beat, louder above the low band than anything on the
// downbeat.
struct HandPiece {
  std::vector<int32_t> beats;
  std::vector<double> rows, odf, odfLow;
  std::vector<int32_t> position;
};

HandPiece MakeHandPiece(const BarCase& c, int32_t n) {
  HandPiece p;
  p.odf.assign(static_cast<size_t>(50 * n + 100), 0.05);
  p.odfLow.assign(p.odf.size(), 0.01);
  std::vector<int32_t> chroma, bass;
  static constexpr int32_t kChords[4] = {0, 5, 7, 9};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t inBar = (k - c.pickup + 8 * c.meter) % c.meter;
    const int32_t bar = (k - c.pickup + 8 * c.meter) / c.meter;
    const int32_t frame = 20 + 50 * k;
    p.beats.push_back(frame);
    p.position.push_back(inBar + 1);
    chroma.push_back(kChords[bar % 4]);
    bass.push_back(kChords[bar % 4]);
    const size_t f = static_cast<size_t>(frame);
    if (inBar == 0 || (c.meter == 4 && inBar == 2)) {
      p.odfLow[f] = inBar == 0 ? 1.0 : 0.6;
      p.odf[f] = p.odfLow[f] + 0.3;
    } else {
      p.odf[f] = 3.0;  // the snare: loud, above the low band
      p.odfLow[f] = 0.2;
    }
  }
  p.rows = Rows(chroma, bass);
  return p;
}

TEST(DownbeatModel, EveryMeterWithAPickupGetsItsBarsDespiteALouderBackbeat) {
  const BarCase cases[] = {{3, 0}, {3, 2}, {4, 0}, {4, 1}, {4, 3}, {5, 2}, {6, 0}, {6, 4}};
  for (const BarCase& c : cases) {
    SCOPED_TRACE("meter " + std::to_string(c.meter) + ", pickup " + std::to_string(c.pickup));
    const HandPiece p = MakeHandPiece(c, 60);
    const MeterPath path = DecodeBars(p.beats, p.rows, p.odf, p.odfLow, BarParams{});
    ASSERT_EQ(path.position.size(), p.beats.size());
    for (size_t k = 0; k < p.beats.size(); ++k) {
      EXPECT_EQ(path.position[k] + 1, p.position[k]) << k;
      EXPECT_EQ(path.meter[k], c.meter) << k;
    }
  }
}

// Identical beats: the same harmony and onsets everywhere, or variations far below the music's
// with a period of 3 or 5 (the frame grids against a click track). A bar of 4 it is.
TEST(DownbeatModel, NoEvidenceGivesBarsOfFour) {
  for (const int32_t period : {0, 3, 5}) {
    SCOPED_TRACE(period);
    std::vector<int32_t> beats;
    std::vector<double> rows, odf(3200, 0.0), odfLow(3200, 0.0);
    for (int32_t k = 0; k < 60; ++k) {
      beats.push_back(20 + 50 * k);
      const double wiggle = period > 0 && k % period == 0 ? 1.0 : 0.0;
      for (int32_t p = 0; p < 24; ++p) rows.push_back((p % 12 == 9 ? 3.0 : 0.2) + 1e-6 * wiggle * (p % 5));
      for (int32_t t = -3; t <= 3; ++t) {
        odf[static_cast<size_t>(20 + 50 * k + t)] = (t == 0 ? 4.0 : 0.3) * (1.0 + 0.05 * wiggle);
        odfLow[static_cast<size_t>(20 + 50 * k + t)] = (t == 0 ? 1.0 : 0.1) * (1.0 + 0.05 * wiggle);
      }
    }
    const MeterPath path = DecodeBars(beats, rows, odf, odfLow, BarParams{});
    for (size_t k = 0; k < beats.size(); ++k) EXPECT_EQ(path.meter[k], 4) << k;
  }
}

}  // namespace
}  // namespace pulsor::precise
