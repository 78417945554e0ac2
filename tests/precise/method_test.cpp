// The whole precise method on generated music with known beats and downbeats, on silence and
// very short audio, and its determinism (runs, threads, one digest for every compiler).
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/method_revisions.h"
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
  uint64_t seed;
};

std::string Name(const PieceCase& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%s_%.0fBpm_In%d", c.kind == Kind::Drums ? "Drums" : "Clicks", c.bpm, c.meter);
  return text;
}

void PrintTo(const PieceCase& c, std::ostream* os) { *os << Name(c); }

// Drums and clicks at 60 to 200 BPM in 3/4 and 4/4, and a few tempi in 5/4 and 6/4: one row
// each, every row with its own seed.
std::vector<PieceCase> GeneratedPieces() {
  std::vector<PieceCase> cases;
  uint64_t seed = 100;
  for (const Kind kind : {Kind::Drums, Kind::Clicks}) {
    for (const int32_t meter : {3, 4}) {
      for (const double bpm : {60.0, 75.0, 90.0, 105.0, 120.0, 140.0, 160.0, 180.0, 200.0}) {
        cases.push_back({kind, bpm, meter, ++seed});
      }
    }
    for (const int32_t meter : {5, 6}) {
      for (const double bpm : {90.0, 120.0, 160.0}) cases.push_back({kind, bpm, meter, ++seed});
    }
  }
  return cases;
}

class GeneratedPiece : public testing::TestWithParam<PieceCase> {};

// Beats within 20 ms and positions right, after the first three bars (the bar search needs a
// few bars to settle); a failure says what the piece gave.
TEST_P(GeneratedPiece, GivesItsBeatsAndDownbeats) {
  const PieceCase& c = GetParam();
  const Piece piece = MakePiece(c.kind, c.bpm, c.meter, 30.0, c.seed);
  const PreciseResult result = Analyze(piece.audio);
  const double from = 0.5 + 3.0 * c.meter * 60.0 / c.bpm;
  const Match m = Score(piece, result, from, 0.020);
  SCOPED_TRACE(testing::Message() << Name(c) << ": " << m.truthBeats << " beats, " << m.found << " found, " << m.extra
                                  << " extra, " << m.positionRight << " positions right, tempo " << result.tempo
                                  << ", meter " << result.meter);
  EXPECT_EQ(m.found, m.truthBeats);
  EXPECT_EQ(m.extra, 0) << "first extra beat at " << (m.unmatched.empty() ? -1.0 : m.unmatched[0]) << " s";
  EXPECT_EQ(m.positionRight, m.found);
  EXPECT_EQ(result.meter, c.meter);
  EXPECT_NEAR(result.tempo, c.bpm, c.bpm * 0.02);
  EXPECT_TRUE(result.hasBars);
}

INSTANTIATE_TEST_SUITE_P(PreciseMethod, GeneratedPiece, testing::ValuesIn(GeneratedPieces()),
                         [](const testing::TestParamInfo<PieceCase>& row) { return Name(row.param); });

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

// Renders of one piece that differ only in the noise of their drums (another seed) and in a
// faint noise floor: one meter and one bar phase for all.
TEST(PreciseMethod, RendersThatDifferInNoiseGiveOneMeterAndBarPhase) {
  const struct {
    Kind kind;
    double bpm;
    int32_t meter, pickup;
  } rows[] = {{Kind::Drums, 112.0, 3, 2}, {Kind::Drums, 96.0, 4, 1}, {Kind::Compound, 138.0, 6, 0}, {Kind::Clicks, 150.0, 5, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bpm) + " BPM in " + std::to_string(row.meter));
    for (const uint64_t seed : {401u, 402u, 403u, 404u}) {
      Piece piece = MakePiece(row.kind, row.bpm, row.meter, 30.0, seed, 0.5, row.pickup);
      signals::Prng prng(seed * 7);
      for (size_t i = 0; i < piece.audio.Frames(); ++i) {
        const float floor = 0.002f * prng.Uniform();
        piece.audio.left[i] += floor;
        piece.audio.right[i] += floor;
      }
      SCOPED_TRACE(seed);
      const PreciseResult r = Analyze(piece.audio);
      EXPECT_EQ(r.meter, row.meter);
      const Match m = Score(piece, r, 5.0, 0.020);
      EXPECT_EQ(m.found, m.truthBeats);
      EXPECT_EQ(m.positionRight, m.found);
    }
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

// Grooves at 100 to 124 BPM whose off-beats are as loud as their beats (hi-hats and chord
// stabs between soft kicks and snares): the level is the beat's, not twice it, and the beats
// sit on the kicks and snares.
TEST(PreciseMethod, OffbeatGroovesKeepTheirLevelAndPhase) {
  for (const double bpm : {100.0, 108.0, 116.0, 124.0}) {
    SCOPED_TRACE(testing::Message() << bpm << " BPM");
    const Piece piece = MakePiece(Kind::Offbeat, bpm, 4, 30.0, 70);
    const PreciseResult result = Analyze(piece.audio);
    EXPECT_NEAR(result.tempo, bpm, 0.01 * bpm);
    const Match m = Score(piece, result, 5.0, 0.020);
    EXPECT_EQ(m.found, m.truthBeats);
    EXPECT_EQ(m.extra, 0);
  }
}

// Accelerandi and ritardandi of 20 to 30 % over 40 s, and pieces that hold their tempo for
// 30 s and then slow down by a third in their last 12 s (as pieces end): every beat is
// followed, not only those within a few per cent of one tempo.
TEST(PreciseMethod, BeatsFollowAPieceThatSpeedsUpOrSlowsDown) {
  const struct {
    double from, to, seconds, steady;
  } rows[] = {{100.0, 130.0, 40.0, 0.0}, {140.0, 110.0, 40.0, 0.0}, {84.0, 104.0, 40.0, 0.0},
              {150.0, 100.0, 42.0, 30.0}, {120.0, 80.0, 42.0, 30.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.from << " to " << row.to << " BPM after " << row.steady << " s");
    const Piece piece = testing_piece::MakeTempoChange(row.from, row.to, row.seconds, 80, row.steady);
    const Match m = Score(piece, Analyze(piece.audio), 5.0, 0.030);
    EXPECT_EQ(m.found, m.truthBeats);
    EXPECT_EQ(m.extra, 0);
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

// Clicks whose first beat of the bar is a click of another pitch, as loud as the others (a
// metronome's bell), here above the chroma's range: only the chroma accent tells that beat
// from the rest, and it decides. The beat after the last click is silent: left out of the
// harmony measures, it no longer squashes the accent (with it, every row from 100 BPM
// failed). Still weak: in 3 and 4 from about 130 BPM the accent, only the splatter of a tone
// above the chroma's range, varies with where the click falls on the frame grid, and some
// bars start on another beat.
TEST(PreciseMethod, ClicksAccentedByPitchGetTheirBars) {
  const struct {
    double bpm;
    int32_t meter;
  } rows[] = {{65.0, 4}, {90.0, 4}, {84.0, 3}, {60.0, 5}, {100.0, 3}, {120.0, 3}, {120.0, 4}, {180.0, 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.bpm) + " BPM in " + std::to_string(row.meter));
    Piece truth;
    truth.audio = signals::Silence(30.0);
    int32_t k = 0;
    for (double at = 0.5; at < 29.5; at += 60.0 / row.bpm, ++k) {
      testing_piece::AddTone(truth.audio, at, k % row.meter == 0 ? 2400.0 : 1500.0, 0.05, 0.5f, 0.02);
      truth.beats.push_back(at);
      truth.position.push_back(k % row.meter + 1);
    }
    const PreciseResult r = Analyze(truth.audio);
    EXPECT_EQ(r.meter, row.meter);
    const Match m = Score(truth, r, 5.0, 0.020);
    EXPECT_EQ(m.found, m.truthBeats);
    EXPECT_EQ(m.positionRight, m.found);
  }
}

// Nothing with a beat in it: no beat, no bars, no tempo. Silence, dither and audio under a
// second; and loud signals that have no onsets to speak of (a DC offset, steady tones) or
// onsets everywhere alike (noise).
TEST(PreciseMethod, AudioWithoutABeatGivesAClearEmptyResult) {
  const auto steady = [](double seconds, auto value) {
    signals::StereoSignal s = signals::Silence(seconds);
    signals::Prng prng(17);
    for (size_t i = 0; i < s.Frames(); ++i) s.left[i] = s.right[i] = value(i, prng);
    return s;
  };
  const struct {
    const char* name;
    signals::StereoSignal audio;
  } rows[] = {
      {"a DC offset", steady(20.0, [](size_t, signals::Prng&) { return 0.25f; })},
      {"a steady 100 Hz tone", steady(20.0, [](size_t i, signals::Prng&) {
         return static_cast<float>(0.5 * std::sin(2.0 * signals::kPi * 100.0 * static_cast<double>(i) / signals::kRate));
       })},
      {"a steady 440 Hz tone", steady(20.0, [](size_t i, signals::Prng&) {
         return static_cast<float>(0.3 * std::sin(2.0 * signals::kPi * 440.0 * static_cast<double>(i) / signals::kRate));
       })},
      {"white noise", steady(20.0, [](size_t, signals::Prng& prng) { return 0.3f * prng.Uniform(); })},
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

// Unaccented clicks of 20 s from 30 to 300 BPM: every click is a beat, and nothing else is
// (a metronome is loud only a frame or two a click; at 260 and 300 BPM the clicks are
// counted one by one, not every other one).
TEST(PreciseMethod, MetronomesFrom30To300BpmGiveEveryClick) {
  for (const double bpm : {30.0, 45.0, 60.0, 90.0, 120.0, 150.0, 180.0, 220.0, 260.0, 300.0}) {
    SCOPED_TRACE(testing::Message() << bpm << " BPM");
    const Piece piece = testing_piece::Metronome(bpm, 20.0);
    const PreciseResult result = Analyze(piece.audio);
    const Match m = Score(piece, result, 2.5, 0.020);
    EXPECT_GE(m.truthBeats, 6);
    EXPECT_EQ(m.found, m.truthBeats);
    EXPECT_EQ(m.extra, 0) << "first extra beat at " << (m.unmatched.empty() ? -1.0 : m.unmatched[0]) << " s";
    EXPECT_NEAR(result.tempo, bpm, 0.01 * bpm);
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

// The same bits from every compiler and machine: the digest of these pieces is recorded with
// the method's revision (src/engine/method_revisions.h), and GCC and clang builds
// (scripts/test.sh builds both) must reproduce it. A deliberate change of the method's
// results changes it; then record the new digest as a new revision, as the failure says.
TEST(PreciseMethod, DigestOfTheGeneratedPiecesIsTheCurrentRevisions) {
  // Drums in 3; a swing piece, whose beats the phase check moves by a third; a groove with loud
  // off-beats, whose level the octave choice keeps at the beat's.
  const struct {
    Kind kind;
    double bpm;
    int32_t meter;
    double seconds;
    uint64_t seed;
  } rows[] = {{Kind::Drums, 97.0, 3, 25.0, 9}, {Kind::Swing, 104.0, 4, 25.0, 11}, {Kind::Offbeat, 108.0, 4, 25.0, 13}};
  std::vector<signals::StereoSignal> pieces;
  for (const auto& row : rows) pieces.push_back(MakePiece(row.kind, row.bpm, row.meter, row.seconds, row.seed).audio);
  // And identical clicks at 128 BPM, whose bars the costs of the meters decide; clicks at 90
  // BPM whose first of four is a click of another pitch, which the chroma accent decides.
  pieces.push_back(signals::Silence(25.0));
  for (double at = 0.5; at < 24.5; at += 60.0 / 128.0) testing_piece::AddTone(pieces.back(), at, 1000.0, 0.05, 0.5f, 0.02);
  pieces.push_back(signals::Silence(25.0));
  for (int32_t k = 0; 0.5 + k * 60.0 / 90.0 < 24.5; ++k) {
    testing_piece::AddTone(pieces.back(), 0.5 + k * 60.0 / 90.0, k % 4 == 0 ? 2400.0 : 1500.0, 0.05, 0.5f, 0.02);
  }
  // And clicks at 120 BPM accented by pitch in 3, whose silent last beat is left out of the
  // harmony measures.
  pieces.push_back(signals::Silence(25.0));
  for (int32_t k = 0; 0.5 + k * 0.5 < 24.5; ++k) {
    testing_piece::AddTone(pieces.back(), 0.5 + k * 0.5, k % 3 == 0 ? 2400.0 : 1500.0, 0.05, 0.5f, 0.02);
  }
  // And a piece that speeds up, which the last tracking follows.
  pieces.push_back(testing_piece::MakeTempoChange(100.0, 130.0, 25.0, 15).audio);
  // And one that slows down by a third after 18 s.
  pieces.push_back(testing_piece::MakeTempoChange(120.0, 80.0, 28.0, 16, 18.0).audio);
  std::vector<uint64_t> digests;
  std::string listed;
  for (const signals::StereoSignal& audio : pieces) {
    const PreciseResult r = Analyze(audio);
    digests.push_back(Digest(r));
    char line[128];
    std::snprintf(line, sizeof line, "  piece %zu: digest %016llx, %zu beats, tempo %.17g\n", digests.size(),
                  static_cast<unsigned long long>(digests.back()), r.beats.size(), r.tempo);
    listed += line;
  }
  const uint64_t digest = engine::CombinedDigest(digests);
  const engine::MethodRevision current = engine::CurrentRevision(Method::kPrecise);
  char advice[512];
  std::snprintf(advice, sizeof advice,
                "The precise method's results changed: its digest is now 0x%016llx, revision %d recorded 0x%016llx.\n"
                "If the change is meant, add {%d, 0x%016llx} at the end of kPreciseMethodRevisions in "
                "src/engine/method_revisions.h (kept results of revision %d then no longer answer).\n",
                static_cast<unsigned long long>(digest), current.number, static_cast<unsigned long long>(current.digest),
                current.number + 1, static_cast<unsigned long long>(digest), current.number);
  EXPECT_EQ(digest, current.digest) << advice << listed;
}

}  // namespace
}  // namespace pulsor::precise
