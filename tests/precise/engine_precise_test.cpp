// The precise method through the public engine: a file and the same samples pushed, a range,
// silence; beats, bars at the method's downbeats, meter, sections and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis_method.h"
#include "engine/runner.h"
#include "piece.h"
#include "pulsor/engine.h"
#include "support/bytes.h"
#include "support/ffmpeg_tool.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

namespace pulsor::precise {
namespace {

using testing_piece::Kind;
using testing_piece::MakePiece;
using testing_piece::Piece;

// Both bounds at 0.0 stand for the whole piece: tests that leave them out expect beats up to 27 s.
// The creation check is an EXPECT because gtest's ASSERT macros need a function that returns void.
std::unique_ptr<Engine> PreciseEngine(double rangeStart = 0.0, double rangeEnd = 0.0) {
  Options options;
  options.method = Method::kPrecise;
  options.rangeStart = rangeStart;
  options.rangeEnd = rangeEnd;
  std::string problem;
  std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  EXPECT_TRUE(engine) << problem;
  return engine;
}

// Format tag 3 is IEEE float in a WAVE header, so 32-bit samples reach the disk without rounding
// to integers; the exact comparison of file and pushed samples relies on this. The path lies
// inside the folder, which callers keep alive until the analysis is over.
std::string WriteFloatWave(const test::TempFolder& folder, const std::string& name, const signals::StereoSignal& s) {
  test::WaveFile wave;
  wave.formatTag = 3;
  wave.bitsPerSample = 32;
  wave.data = test::Float32Samples({s.left, s.right});
  const std::string path = folder.File(name);
  test::WriteBytes(path, test::MakeWave(wave));
  return path;
}

// A piece at 120 BPM in 4/4 whose first half is 14 dB quieter.
Piece QuietThenLoud() {
  Piece piece = MakePiece(Kind::Drums, 120.0, 4, 30.0, 41);
  // A factor of 0.2 is 20 * log10(0.2) = -13.98 dB. Half of the 30 s puts the step at 15 s, where
  // a section is expected to open.
  for (size_t i = 0; i < piece.audio.Frames() / 2; ++i) {
    piece.audio.left[i] *= 0.2f;
    piece.audio.right[i] *= 0.2f;
  }
  return piece;
}

// Every true beat from `from` to `to` seconds has a beat within 20 ms, with its position.
void ExpectBeatsOfPiece(const Result& r, const Piece& piece, double from, double to) {
  // Counts the true beats inside the window, so that a window holding hardly any of them can't
  // pass unnoticed.
  int32_t checked = 0;
  for (size_t i = 0; i < piece.beats.size(); ++i) {
    const double t = piece.beats[i];
    if (t < from || t > to) continue;
    ++checked;
    const Beat* found = nullptr;
    for (const Beat& b : r.beats) {
      if (std::fabs(b.time - t) <= 0.020) found = &b;
    }
    // The position is read through this pointer next, so a miss has to end the helper here. ASSERT
    // leaves only the helper; the calling test goes on.
    ASSERT_NE(found, nullptr) << "no beat near " << t;
    EXPECT_EQ(found->position, piece.position[i]) << "at " << t;
  }
  EXPECT_GT(checked, 10);
}

// The precise method reads no band series: its measurement takes each block's loudness alone
// (the same loudness as the classic method's, which keeps the band series beside it), and its
// sections count band onsets of its own block bands: a change of what plays and how loud still
// opens a section.
TEST(EnginePrecise, TheMeasurementTakesTheLoudnessAloneAndTheSectionsTheMethodsBands) {
  const Piece piece = QuietThenLoud();
  const size_t blocks = piece.audio.Frames() / 1024;
  std::vector<float> classicVolume;
  for (const Method method : {Method::kClassic, Method::kPrecise}) {
    SCOPED_TRACE(method == Method::kPrecise ? "precise" : "classic");
    engine::Runner runner(analyzer::AnalysisSettings{}, engine::MakeMethod(method), nullptr);
    EXPECT_EQ(runner.Settings().measureBands, method == Method::kClassic);
    runner.Configure(analyzer::AnalysisSettings{});  // whatever a host asks for
    EXPECT_EQ(runner.Settings().measureBands, method == Method::kClassic);
    runner.BeginBlocks();
    for (size_t b = 0; b < blocks; ++b) {
      runner.Sink().AnalyzeBlockSamples(piece.audio.left.data() + b * 1024, piece.audio.right.data() + b * 1024, 1024);
    }
    ASSERT_EQ(runner.FinishBlocks(), analyzer::MeasureOutcome::kMeasured);
    const analyzer::BlockSeries& series = runner.State().Blocks();
    ASSERT_EQ(series.volume.size(), blocks);
    for (const std::vector<float>& band : series.subbands) {
      EXPECT_EQ(band.size(), method == Method::kClassic ? blocks : 0u);
    }
    if (method == Method::kClassic) {
      classicVolume = series.volume;
    } else {
      EXPECT_EQ(series.volume, classicVolume);
    }
    runner.Analyse(engine::BandSeries::kReleased);
    Result result;
    runner.FillResult(result);
    ASSERT_GE(result.sections.size(), 2u);
    EXPECT_NEAR(result.sections[1].start, 15.0, 1.0) << "the loud half opens a section";
  }
}

TEST(EnginePrecise, AFileGivesBeatsBarsMeterSectionsAndRecords) {
  const test::TempFolder folder;
  const Piece piece = QuietThenLoud();
  const std::string path = WriteFloatWave(folder, "piece.wav", piece.audio);
  const Result r = PreciseEngine()->AnalyzeFile(path);
  ASSERT_EQ(r.status, Status::kOk) << r.message;
  EXPECT_EQ(r.method, Method::kPrecise);
  EXPECT_EQ(r.meter, 4);
  EXPECT_NEAR(r.tempo, 120.0f, 2.0f);
  EXPECT_EQ(r.foldFactor, 1);
  EXPECT_EQ(r.tempoBeforeFold, r.tempo);
  // The window leaves 3 s free at either end and spans the step at 15 s, so the quiet half has to
  // yield its beats too.
  ExpectBeatsOfPiece(r, piece, 3.0, 27.0);

  // Bars open at the downbeats; records mirror the beats.
  ASSERT_EQ(r.records.size(), r.beats.size());
  ASSERT_FALSE(r.bars.empty());
  // Starts at bar 1, since the first bar may open at a beat other than a downbeat. firstBeat
  // indexes the beats and, as both lists are equally long, the records.
  for (size_t b = 1; b < r.bars.size(); ++b) {
    const Beat& first = r.beats[static_cast<size_t>(r.bars[b].firstBeat)];
    EXPECT_EQ(first.position, 1) << "bar " << b;
    EXPECT_NE(r.records[static_cast<size_t>(r.bars[b].firstBeat)].flags & PULSOR_BEAT_BAR_START, 0);
  }
  for (size_t i = 0; i < r.beats.size(); ++i) {
    EXPECT_EQ(r.records[i].startMs, r.beats[i].startMs);
    // Milliseconds are cut, not rounded: a beat at 0.5279 s has startMs 527.
    EXPECT_EQ(r.beats[i].startMs, static_cast<int32_t>(r.beats[i].time * 1000.0));
    EXPECT_EQ(r.beats[i].index, static_cast<int32_t>(i));
  }
  EXPECT_NE(r.records.back().flags & PULSOR_BEAT_LAST, 0);
  // The loud half opens a section of its own.
  ASSERT_GE(r.sections.size(), 2u);
  bool opensNearTheMiddle = false;
  // A bar of four beats at 120 BPM lasts 2 s, so the tolerance of 2.1 s accepts a section that
  // opens one bar early or late.
  for (const Section& s : r.sections) opensNearTheMiddle = opensNearTheMiddle || std::fabs(s.start - 15.0) < 2.1;
  EXPECT_TRUE(opensNearTheMiddle);
  EXPECT_EQ(r.sections.front().firstBeat, 0);
}

// One swung piece (stabs on the late eighth, which the phase check moves the beats off) and
// a groove with loud off-beats, as a lossy file of every codec, in mono and at 22.05 kHz:
// every copy gets the tempo of the WAV at the same level and the same beats.
TEST(EnginePrecise, EveryFormatOfAPieceGivesOneLevel) {
#if !PULSOR_TEST_WITH_FFMPEG
  GTEST_SKIP() << "built without FFmpeg";
#else
  if (!test::HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  const test::TempFolder folder;
  const struct {
    const char* name;
    Piece piece;
    double bpm;
  } pieces[] = {{"swing", MakePiece(Kind::Swing, 104.0, 4, 25.0, 90), 104.0},
                {"offbeat", MakePiece(Kind::Offbeat, 116.0, 4, 25.0, 91), 116.0}};
  const struct {
    const char* file;
    const char* flags;
  } copies[] = {{"mp3", "-c:a libmp3lame -b:a 128k"}, {"m4a", "-c:a aac -b:a 128k"},
                {"ogg", "-c:a libvorbis -q:a 3"},     {"wma", "-c:a wmav2 -b:a 128k"},
                {"mono.wav", "-ac 1 -c:a pcm_s16le"}, {"22k.wav", "-ar 22050 -c:a pcm_s16le"}};
  for (const auto& p : pieces) {
    const std::string wav = WriteFloatWave(folder, std::string(p.name) + ".wav", p.piece.audio);
    const Result original = PreciseEngine()->AnalyzeFile(wav);
    ASSERT_EQ(original.status, Status::kOk) << original.message;
    EXPECT_NEAR(original.tempo, p.bpm, 0.01 * p.bpm) << p.name;
    for (const auto& c : copies) {
      SCOPED_TRACE(std::string(p.name) + "." + c.file);
      const std::string path = folder.File(std::string(p.name) + "." + c.file);
      ASSERT_TRUE(test::RunFfmpeg("-i '" + wav + "' " + c.flags, path));
      const Result r = PreciseEngine()->AnalyzeFile(path);
      ASSERT_EQ(r.status, Status::kOk) << r.message;
      EXPECT_NEAR(r.tempo, original.tempo, 0.005 * p.bpm);
      // The original's beats after the first 3 s, each with a beat of the copy within 20 ms
      // once the copy's own shift is taken out (the median distance to the nearest beat: the
      // WMA round trip of ffmpeg itself starts 2048 samples early), and as many beats.
      std::vector<double> nearest;
      for (const Beat& b : original.beats) {
        if (b.time < 3.0) continue;
        double best = 1e9;
        for (const Beat& o : r.beats) best = std::fabs(o.time - b.time) < std::fabs(best) ? o.time - b.time : best;
        nearest.push_back(best);
      }
      std::vector<double> sorted = nearest;
      std::sort(sorted.begin(), sorted.end());
      const double shift = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
      EXPECT_LE(std::fabs(shift), 0.050);
      const int32_t counted = static_cast<int32_t>(nearest.size());
      const int32_t matched =
          static_cast<int32_t>(std::count_if(nearest.begin(), nearest.end(), [&](double d) { return std::fabs(d - shift) <= 0.020; }));
      EXPECT_GT(counted, 30);
      EXPECT_EQ(matched, counted);
      EXPECT_NEAR(static_cast<double>(r.beats.size()), static_cast<double>(original.beats.size()), 1.0);
    }
  }
#endif
}

TEST(EnginePrecise, PushedSamplesGiveWhatTheFileGives) {
  const test::TempFolder folder;
  const Piece piece = MakePiece(Kind::Drums, 104.0, 3, 20.0, 42);
  const std::string path = WriteFloatWave(folder, "waltz.wav", piece.audio);
  const Result fromFile = PreciseEngine()->AnalyzeFile(path);
  ASSERT_EQ(fromFile.status, Status::kOk) << fromFile.message;

  std::unique_ptr<Engine> engine = PreciseEngine();
  SampleSpec audio;
  audio.planar = true;
  std::unique_ptr<SampleFeed> feed = engine->BeginSamples(audio);
  ASSERT_TRUE(feed);
  for (size_t at = 0; at < piece.audio.Frames(); at += 777) {
    const size_t n = std::min<size_t>(777, piece.audio.Frames() - at);
    const void* planes[2] = {piece.audio.left.data() + at, piece.audio.right.data() + at};
    ASSERT_TRUE(feed->Push(planes, static_cast<int64_t>(n)));
  }
  const Result pushed = feed->Finish();
  ASSERT_EQ(pushed.status, Status::kOk) << pushed.message;
  EXPECT_EQ(pushed.meter, 3);
  ASSERT_EQ(pushed.beats.size(), fromFile.beats.size());
  for (size_t i = 0; i < pushed.beats.size(); ++i) {
    // Times are compared exactly: both routes carry the same float samples, so chunking must not
    // alter even the last bit.
    EXPECT_EQ(pushed.beats[i].time, fromFile.beats[i].time);
    EXPECT_EQ(pushed.beats[i].position, fromFile.beats[i].position);
  }
  EXPECT_EQ(pushed.tempo, fromFile.tempo);
  EXPECT_EQ(pushed.sections.size(), fromFile.sections.size());
}

TEST(EnginePrecise, OneEngineAfterAnotherFileGivesWhatAFreshOneGives) {
  const test::TempFolder folder;
  // The two pieces differ in sound, tempo and meter (90 BPM in 3, then 150 BPM in 4), so that
  // anything the engine kept from the first would show in the second.
  const std::string first = WriteFloatWave(folder, "first.wav", MakePiece(Kind::Clicks, 90.0, 3, 12.0, 45).audio);
  const std::string second = WriteFloatWave(folder, "second.wav", MakePiece(Kind::Drums, 150.0, 4, 15.0, 46).audio);
  std::unique_ptr<Engine> engine = PreciseEngine();
  ASSERT_EQ(engine->AnalyzeFile(first).status, Status::kOk);
  const Result again = engine->AnalyzeFile(second);
  const Result fresh = PreciseEngine()->AnalyzeFile(second);
  ASSERT_EQ(again.status, Status::kOk);
  ASSERT_EQ(again.beats.size(), fresh.beats.size());
  for (size_t i = 0; i < again.beats.size(); ++i) {
    EXPECT_EQ(again.beats[i].time, fresh.beats[i].time);
    EXPECT_EQ(again.beats[i].position, fresh.beats[i].position);
  }
  EXPECT_EQ(again.tempo, fresh.tempo);
  EXPECT_EQ(again.meter, 4);
}

TEST(EnginePrecise, ARangeKeepsFileTimes) {
  const test::TempFolder folder;
  const Piece piece = MakePiece(Kind::Drums, 132.0, 4, 30.0, 43);
  const std::string path = WriteFloatWave(folder, "range.wav", piece.audio);
  const Result r = PreciseEngine(6.0, 24.0)->AnalyzeFile(path);
  ASSERT_EQ(r.status, Status::kOk) << r.message;
  ASSERT_FALSE(r.beats.empty());
  EXPECT_GE(r.beats.front().time, 6.0);
  EXPECT_LT(r.beats.back().time, 24.0);
  // The true beats count from the start of the file. Times counted from the range start would be 6
  // s too small, which is 13.2 beats at 132 BPM: 0.2 beat or about 0.09 s off the grid, well
  // outside the 20 ms allowed.
  ExpectBeatsOfPiece(r, piece, 9.0, 22.0);
}

// One piece in 3/4 with a pickup, as 16-bit WAV, FLAC, MP3, AAC, Vorbis, Opus and WMA, in mono
// and at 22 050 Hz: the coding noise moves no bar line and changes no meter. (A bar line is
// where the WAV has one within 70 ms: the WMA decoding delivers the audio about 45 ms early;
// a bar line on another beat would be 536 ms away.)
TEST(EnginePrecise, EveryFormatOfOnePieceGivesOneMeterAndOneBarPhase) {
  if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "a build without FFmpeg decodes WAV only";
  if (!test::HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  const test::TempFolder folder;
  const Piece piece = MakePiece(Kind::Drums, 112.0, 3, 30.0, 47, 0.5, 2);
  const std::string source = WriteFloatWave(folder, "source.wav", piece.audio);
  const Result reference = PreciseEngine()->AnalyzeFile(source);
  ASSERT_EQ(reference.status, Status::kOk) << reference.message;
  ASSERT_EQ(reference.meter, 3);
  ExpectBeatsOfPiece(reference, piece, 3.0, 27.0);
  std::vector<double> downbeats;
  for (const Beat& b : reference.beats) {
    if (b.position == 1 && b.time > 3.0 && b.time < 27.0) downbeats.push_back(b.time);
  }
  const struct {
    const char* file;
    const char* options;
  } formats[] = {{"pcm16.wav", "-c:a pcm_s16le"},          {"flac.flac", "-c:a flac"},
                 {"mp3.mp3", "-c:a libmp3lame -b:a 128k"}, {"aac.m4a", "-c:a aac -b:a 128k"},
                 {"vorbis.ogg", "-c:a libvorbis -q:a 3"},  {"opus.opus", "-c:a libopus -b:a 96k"},
                 {"wma.wma", "-c:a wmav2 -b:a 128k"},      {"mono.wav", "-ac 1 -c:a pcm_s16le"},
                 {"22k.wav", "-ar 22050 -c:a pcm_s16le"}};
  for (const auto& format : formats) {
    SCOPED_TRACE(format.file);
    const std::string path = folder.File(format.file);
    ASSERT_TRUE(test::RunFfmpeg("-i '" + source + "' " + format.options, path));
    const Result r = PreciseEngine()->AnalyzeFile(path);
    ASSERT_EQ(r.status, Status::kOk) << r.message;
    EXPECT_EQ(r.meter, reference.meter);
    size_t matched = 0;
    for (const Beat& b : r.beats) {
      if (b.position != 1 || b.time <= 3.0 || b.time >= 27.0) continue;
      bool near = false;
      for (const double t : downbeats) near = near || std::fabs(b.time - t) <= 0.07;
      EXPECT_TRUE(near) << "a bar line at " << b.time << " s that the WAV does not have";
      matched += near ? 1 : 0;
    }
    EXPECT_EQ(matched, downbeats.size());
  }
}

TEST(EnginePrecise, SilenceAndAHalfSecondGiveNoBeat) {
  const test::TempFolder folder;
  const struct {
    const char* name;
    signals::StereoSignal audio;
  } rows[] = {{"silence.wav", signals::Silence(8.0)}, {"short.wav", MakePiece(Kind::Drums, 120.0, 4, 0.5, 44, 0.0).audio}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result r = PreciseEngine()->AnalyzeFile(WriteFloatWave(folder, row.name, row.audio));
    // Finding no beat is a valid outcome, not an error: the status stays kOk, tempo and meter are
    // 0, and the duration is still that of the audio.
    ASSERT_EQ(r.status, Status::kOk) << r.message;
    EXPECT_TRUE(r.beats.empty());
    EXPECT_TRUE(r.bars.empty());
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.tempo, 0.0f);
    EXPECT_EQ(r.meter, 0);
    EXPECT_NEAR(r.duration, row.audio.Seconds(), 0.03);
  }
}

}  // namespace
}  // namespace pulsor::precise
