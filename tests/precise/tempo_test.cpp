// The tempo as played: onset peaks between frames, the line through the steady stretch, and
// the whole method on loops at exact tempi and on clips played faster or slower.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "method_support.h"
#include "piece.h"
#include "precise/tempo_fit.h"

namespace pulsor::precise {
namespace {

using testing_piece::Kind;
using testing_piece::MakePiece;

TEST(TempoFit, PeakPositionsAreTheParabolaVertexOfStrictPeaks) {
  // A parabola with its vertex at 10.3 sampled at 9, 10, 11; a plateau; a series edge; a beat
  // on no peak (a bridged beat).
  std::vector<double> odf(20, 0.0);
  for (int32_t t = 9; t <= 11; ++t) odf[static_cast<size_t>(t)] = 5.0 - (t - 10.3) * (t - 10.3);
  odf[14] = odf[15] = 2.0;
  odf[0] = 3.0;
  const std::vector<double> p = PeakPositions(std::vector<int32_t>{10, 14, 0, 17}, odf);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_NEAR(p[0], 10.3, 1e-12);
  EXPECT_EQ(p[1], 14.0);
  EXPECT_EQ(p[2], 0.0);
  EXPECT_EQ(p[3], 17.0);
}

TEST(TempoFit, TheLineThroughTheLongestSteadyStretchGivesThePeriod) {
  // 46.875 frames a beat (128 BPM) rounded to whole frames: the median interval is 47 frames
  // (127.66 BPM), the line's slope the true period.
  std::vector<double> rounded;
  for (int32_t k = 0; k < 64; ++k) rounded.push_back(std::round(13.0 + 46.875 * k));
  EXPECT_NEAR(FitBeatPeriod(rounded), 46.875, 0.005);
  const struct {
    const char* name;
    std::vector<double> positions;
    double period;
  } rows[] = {
      // A gap (a missed beat) and a jump of phase split the list; the longest run decides.
      {"longest of three runs", [] {
         std::vector<double> v;
         for (int32_t k = 0; k < 6; ++k) v.push_back(10.0 + 50.0 * k);
         for (int32_t k = 0; k < 20; ++k) v.push_back(400.0 + 50.5 * k);
         for (int32_t k = 0; k < 5; ++k) v.push_back(1500.0 + 50.0 * k);
         return v;
       }(), 50.5},
      // 12 beats at 60 frames, then speeding up to 40: the steady stretch (the first 20
      // intervals, 59.0 frames) is not what the piece mostly plays; the median interval is.
      {"accelerando", [] {
         std::vector<double> v = {0.0};
         for (int32_t k = 0; k < 12; ++k) v.push_back(v.back() + 60.0);
         for (int32_t k = 0; k < 20; ++k) v.push_back(v.back() + 60.0 - 20.0 * k / 19.0);
         return v;
       }(), 60.0 - 70.0 / 19.0},
      {"too few steady intervals", {0.0, 50.0, 100.0, 152.0, 200.0}, 50.0},
      {"two beats", {3.0, 40.0}, 37.0},
      {"one beat", {3.0}, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(FitBeatPeriod(row.positions), row.period, 1e-9);
  }
}

// Plays a signal faster by factor (as a turntable or a player's tempo control does without
// keeping the pitch): sample n of the result is the original at n * factor, by linear
// interpolation.
signals::StereoSignal PlayedFaster(const signals::StereoSignal& s, double factor) {
  const size_t frames = static_cast<size_t>(static_cast<double>(s.Frames() - 1) / factor);
  signals::StereoSignal out = signals::Silence(static_cast<double>(frames) / signals::kRate);
  for (size_t n = 0; n < out.Frames(); ++n) {
    const double at = static_cast<double>(n) * factor;
    const size_t i = static_cast<size_t>(at);
    const float w = static_cast<float>(at - static_cast<double>(i));
    const size_t j = std::min(i + 1, s.Frames() - 1);
    out.left[n] = s.left[i] + w * (s.left[j] - s.left[i]);
    out.right[n] = s.right[i] + w * (s.right[j] - s.right[i]);
  }
  return out;
}

// Loops at the tempi DJs mix at read within 0.02 BPM, and a clip played 3 to 8 % faster or
// slower within 0.1 % of its new tempo (a DJ matches tempi to 0.1 BPM).
TEST(PreciseTempo, LoopsAndClipsPlayedFasterReadTheirExactTempo) {
  const struct {
    double bpm, factor;
    Kind kind;
  } rows[] = {{120.0, 1.0, Kind::Drums}, {124.0, 1.0, Kind::Drums}, {126.0, 1.0, Kind::Drums},
              {128.0, 1.0, Kind::Drums}, {174.0, 1.0, Kind::Drums}, {128.0, 1.0, Kind::Clicks},
              {120.0, 1.04, Kind::Drums}, {120.0, 0.95, Kind::Drums}, {126.0, 1.08, Kind::Drums},
              {174.0, 0.97, Kind::Drums}};
  uint64_t seed = 500;
  for (const auto& row : rows) {
    const double truth = row.bpm * row.factor;
    SCOPED_TRACE(std::to_string(row.bpm) + " BPM played at " + std::to_string(row.factor));
    const testing_piece::Piece piece = MakePiece(row.kind, row.bpm, 4, 30.0 * row.factor, ++seed);
    const PreciseResult r = Analyze(row.factor == 1.0 ? piece.audio : PlayedFaster(piece.audio, row.factor));
    EXPECT_NEAR(r.tempo, truth, row.factor == 1.0 ? 0.02 : 0.001 * truth);
  }
}

}  // namespace
}  // namespace pulsor::precise
