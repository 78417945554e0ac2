// The whole precise method on generated music with known beats and downbeats, on silence and
// very short audio, and its determinism (runs, threads, one digest for every compiler).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "method_support.h"
#include "piece.h"
#include "precise/frame_processor.h"
#include "precise/precise_analysis.h"

namespace pulsor::precise {
namespace {

using testing_piece::Kind;
using testing_piece::MakePiece;
using testing_piece::Piece;

struct Match {
  int32_t truthBeats = 0;    // beats of the truth inside the scored span
  int32_t found = 0;         // of them, found within the tolerance
  int32_t extra = 0;         // found beats inside the span matching no true beat
  int32_t positionRight = 0; // found beats whose position in the bar is the truth's
  std::vector<double> unmatched;  // times of the extra beats
};

// Scores the span from `from` seconds to 2 s before the end; a beat matches a true beat
// within tolerance seconds.
Match Score(const Piece& piece, const PreciseResult& result, double from, double tolerance) {
  Match m;
  const double to = piece.audio.Seconds() - 2.0;
  std::vector<bool> used(result.beats.size(), false);
  for (size_t i = 0; i < piece.beats.size(); ++i) {
    const double t = piece.beats[i];
    if (t < from || t > to) continue;
    ++m.truthBeats;
    for (size_t j = 0; j < result.beats.size(); ++j) {
      if (!used[j] && std::fabs(result.beats[j].time - t) <= tolerance) {
        used[j] = true;
        ++m.found;
        if (result.beats[j].position == piece.position[i]) ++m.positionRight;
        break;
      }
    }
  }
  for (size_t j = 0; j < result.beats.size(); ++j) {
    const double t = result.beats[j].time;
    // A margin inside the span, so that a found beat just inside its edge whose true beat lies
    // just outside is not counted as extra.
    if (!used[j] && t >= from + 0.05 && t <= to - 0.05) {
      ++m.extra;
      m.unmatched.push_back(t);
    }
  }
  return m;
}

struct PieceCase {
  Kind kind;
  double bpm;
  int32_t meter;
};

std::string Name(const PieceCase& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %.0f BPM in %d", c.kind == Kind::Drums ? "drums" : "clicks", c.bpm, c.meter);
  return text;
}

// Beats within 20 ms and positions right, after the first three bars (the bar search needs a
// few bars to settle), for 60 to 200 BPM in 3/4 and 4/4, and a few tempi in 5/4 and 6/4.
TEST(PreciseMethod, GeneratedPiecesGiveTheirBeatsAndDownbeats) {
  std::vector<PieceCase> cases;
  for (const Kind kind : {Kind::Drums, Kind::Clicks}) {
    for (const int32_t meter : {3, 4}) {
      for (const double bpm : {60.0, 75.0, 90.0, 105.0, 120.0, 140.0, 160.0, 180.0, 200.0}) cases.push_back({kind, bpm, meter});
    }
    for (const int32_t meter : {5, 6}) {
      for (const double bpm : {90.0, 120.0, 160.0}) cases.push_back({kind, bpm, meter});
    }
  }
  std::printf("%-24s %6s %6s %6s %6s %8s %6s\n", "piece", "beats", "found", "extra", "pos ok", "tempo", "meter");
  uint64_t seed = 100;
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(Name(c));
    const Piece piece = MakePiece(c.kind, c.bpm, c.meter, 30.0, ++seed);
    const PreciseResult result = Analyze(piece.audio);
    const double from = 0.5 + 3.0 * c.meter * 60.0 / c.bpm;
    const Match m = Score(piece, result, from, 0.020);
    std::printf("%-24s %6d %6d %6d %6d %8.2f %6d\n", Name(c).c_str(), m.truthBeats, m.found, m.extra, m.positionRight,
                result.tempo, result.meter);
    EXPECT_EQ(m.found, m.truthBeats);
    EXPECT_EQ(m.extra, 0) << "first extra beat at " << (m.unmatched.empty() ? -1.0 : m.unmatched[0]) << " s";
    EXPECT_EQ(m.positionRight, m.found);
    EXPECT_EQ(result.meter, c.meter);
    EXPECT_NEAR(result.tempo, c.bpm, c.bpm * 0.02);
    EXPECT_TRUE(result.hasBars);
  }
}

// Bars of six beats with a softer accent on the fourth (6/8 played in eighths) and one chord
// a bar; and pieces that open with a pickup of one to three beats before the first downbeat.
TEST(PreciseMethod, CompoundBarsAndPickupsGiveTheirDownbeats) {
  const struct {
    Kind kind;
    double bpm;
    int32_t meter, pickup;
  } rows[] = {{Kind::Compound, 120.0, 6, 0}, {Kind::Compound, 150.0, 6, 0}, {Kind::Compound, 132.0, 6, 2},
              {Kind::Drums, 100.0, 4, 3},    {Kind::Drums, 126.0, 4, 1},    {Kind::Drums, 90.0, 3, 2},
              {Kind::Clicks, 140.0, 3, 1},   {Kind::Clicks, 118.0, 4, 2}};
  uint64_t seed = 300;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bpm) + " BPM, meter " + std::to_string(row.meter) + ", pickup " +
                 std::to_string(row.pickup));
    const Piece piece = MakePiece(row.kind, row.bpm, row.meter, 30.0, ++seed, 0.5, row.pickup);
    ASSERT_EQ(piece.position.front(), row.pickup == 0 ? 1 : row.meter - row.pickup + 1);
    const PreciseResult result = Analyze(piece.audio);
    const double from = 0.5 + (row.pickup + 2.0 * row.meter) * 60.0 / row.bpm;
    const Match m = Score(piece, result, from, 0.020);
    EXPECT_EQ(m.found, m.truthBeats);
    EXPECT_EQ(m.extra, 0);
    EXPECT_EQ(m.positionRight, m.found);
    EXPECT_EQ(result.meter, row.meter);
  }
}

// Loud hi-hats and chord stabs half-way between the beats draw the beat search onto the
// off-beats; the bars (bass and kick on the downbeats) bring the beats back.
TEST(PreciseMethod, ThePhaseCheckMovesBeatsOffTheOffbeats) {
  for (const double bpm : {112.0, 126.0, 140.0}) {
    SCOPED_TRACE(bpm);
    const Piece piece = MakePiece(Kind::Offbeat, bpm, 4, 30.0, 60);
    // Without the bar evidence and the phase check in the level stage, so that the last
    // phase check alone is at work; then the whole method.
    PreciseParams checkOnly;
    checkOnly.level.barWeight = 0.0;
    checkOnly.level.tripleBarWeight = 0.0;
    checkOnly.levelPhaseCheck = false;
    PreciseParams unchecked = checkOnly;
    unchecked.phaseMargin = 0.0;
    const Match off = Score(piece, Analyze(piece.audio, unchecked), 5.0, 0.020);
    EXPECT_LT(off.found, off.truthBeats / 4) << "the search alone found the beats: the check is not exercised";
    for (const PreciseParams& params : {checkOnly, PreciseParams{}}) {
      const Match on = Score(piece, Analyze(piece.audio, params), 5.0, 0.020);
      EXPECT_EQ(on.found, on.truthBeats);
      EXPECT_EQ(on.extra, 0);
      EXPECT_EQ(on.positionRight, on.found);
    }
  }
}

// The same stabs on the late eighth of a swing (two thirds of the way to the next beat) hold
// the search there; a move of a third of a beat brings it back, half a beat does not.
TEST(PreciseMethod, ThePhaseCheckMovesBeatsOffTheSwungEighth) {
  for (const double bpm : {90.0, 112.0, 140.0}) {
    SCOPED_TRACE(bpm);
    const Piece piece = MakePiece(Kind::Swing, bpm, 4, 30.0, 60);
    PreciseParams halfOnly;
    halfOnly.phaseShares = {2, 0, 0};
    const Match off = Score(piece, Analyze(piece.audio, halfOnly), 5.0, 0.020);
    EXPECT_LT(off.found, off.truthBeats / 4) << "half a beat found the beats: the third is not exercised";
    const Match on = Score(piece, Analyze(piece.audio), 5.0, 0.020);
    EXPECT_EQ(on.found, on.truthBeats);
    EXPECT_EQ(on.extra, 0);
    EXPECT_EQ(on.positionRight, on.found);
  }
}

// Identical clicks carry no bar: what varies from one to the next is only where each falls on
// the frame grids, in cycles of 3 beats at 90 BPM, of 15 at 60, of 8 at 128. Bars of 4.
TEST(PreciseMethod, IdenticalClicksGetBarsOfFour) {
  for (const double bpm : {60.0, 90.0, 100.0, 120.0, 128.0, 140.0, 174.0}) {
    SCOPED_TRACE(bpm);
    signals::StereoSignal audio = signals::Silence(30.0);
    for (double at = 0.5; at < 29.5; at += 60.0 / bpm) testing_piece::AddTone(audio, at, 1000.0, 0.05, 0.5f, 0.02);
    const PreciseResult r = Analyze(audio);
    ASSERT_GT(r.beats.size(), static_cast<size_t>(20.0 * bpm / 60.0));
    EXPECT_EQ(r.meter, 4);
    for (const PreciseBeat& b : r.beats) ASSERT_EQ(b.meter, 4) << "at " << b.time << " s";
  }
}

TEST(PreciseMethod, SilenceAndVeryShortAudioGiveAClearEmptyResult) {
  const struct {
    const char* name;
    signals::StereoSignal audio;
  } rows[] = {
      {"ten seconds of digital silence", signals::Silence(10.0)},
      {"dither only (-70 dBFS)", [] {
         signals::StereoSignal s = signals::Silence(10.0);
         signals::Prng prng(5);
         for (size_t i = 0; i < s.Frames(); ++i) s.left[i] = s.right[i] = 0.0003f * prng.Uniform();
         return s;
       }()},
      {"half a second of drums", MakePiece(Kind::Drums, 120.0, 4, 0.5, 6, 0.0).audio},
      {"no samples at all", signals::Silence(0.0)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PreciseResult r = Analyze(row.audio);
    EXPECT_TRUE(r.beats.empty());
    EXPECT_FALSE(r.hasBars);
    EXPECT_EQ(r.tempo, 0.0);
    EXPECT_EQ(r.meter, 0);
    EXPECT_NEAR(r.seconds, row.audio.Seconds(), 1e-9);
  }
}

TEST(PreciseMethod, MusicAfterSilenceKeepsItsBeatsOnlyWhereItSounds) {
  Piece piece = MakePiece(Kind::Drums, 120.0, 4, 30.0, 7);
  for (size_t i = 0; i < piece.audio.Frames() && i < static_cast<size_t>(12.0 * signals::kRate); ++i) {
    piece.audio.left[i] = piece.audio.right[i] = 0.0f;
  }
  const PreciseResult r = Analyze(piece.audio);
  ASSERT_FALSE(r.beats.empty());
  EXPECT_GT(r.beats.front().time, 11.4);  // nothing long before the music starts
  EXPECT_NEAR(r.tempo, 120.0, 2.0);
}

// The same bits from every compiler and machine: this digest was recorded once, and GCC and
// clang builds (scripts/test.sh builds both) must reproduce it. A deliberate change of the
// method changes it; record the new value then.
TEST(PreciseMethod, DigestOfAGeneratedPieceIsTheRecordedOne) {
  // Drums in 3; and a swing piece, whose beats the phase check moves by a third.
  const struct {
    Kind kind;
    double bpm;
    int32_t meter;
    double seconds;
    uint64_t seed;
    uint64_t digest;
  } rows[] = {{Kind::Drums, 97.0, 3, 25.0, 9, 0xd5a507fc1f7480b1ull}, {Kind::Swing, 104.0, 4, 25.0, 11, 0xaac56d5f49189fffull}};
  for (const auto& row : rows) {
    const Piece piece = MakePiece(row.kind, row.bpm, row.meter, row.seconds, row.seed);
    const PreciseResult r = Analyze(piece.audio);
    std::printf("digest %016llx, %zu beats, tempo %.17g\n", static_cast<unsigned long long>(Digest(r)),
                r.beats.size(), r.tempo);
    EXPECT_EQ(Digest(r), row.digest);
  }
}

}  // namespace
}  // namespace pulsor::precise
