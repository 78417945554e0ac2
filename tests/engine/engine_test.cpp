// The engine as a front end uses it (pulsor/engine.h): options checked by Create, the
// result of the default method field by field, ranges, why a file failed, and the names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine_support.h"
#include "golden_cases.h"
#include "pulsor/engine.h"
#include "support/bytes.h"
#include "support/ffmpeg_tool.h"
#include "support/flac_file.h"
#include "support/loaded_library.h"
#include "support/not_audio_files.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

namespace fs = std::filesystem;
using test::MakeEngine;
using test::TempFolder;

// Each row starts from fresh classic options, lets one lambda change them and hands them to
// Create. Refusals are compared word for word, so the wording of each message, down to how its
// numbers print ("3.5 s", "4 s"), is part of what this test fixes.
TEST(EngineCreate, ChecksEveryOptionOnce) {
  struct Row {
    const char* name;
    // Plain function pointer: the lambdas in the table must stay without captures, or they no
    // longer convert to it.
    void (*change)(Options&);
    const char* problem;  // null: accepted
  };
  // Limits are met from both sides: a sleep of 10000 ms passes and 10001 fails, an interval of 1
  // passes and 0 fails. An end of 0 means "to the end", which is why a start of 5 with the end
  // left alone is accepted, while an end equal to a start of 4 is refused as an empty range. The
  // string with the zero byte is built with its length of 3, since without it the constructor
  // would stop at the zero and keep only "a".
  const Row rows[] = {
      {"the defaults", [](Options&) {}, nullptr},
      {"fold off", [](Options& o) { o.fold = false; }, nullptr},
      {"a range", [](Options& o) { o.rangeStart = 2.5; o.rangeEnd = 10.0; }, nullptr},
      {"a start to the end", [](Options& o) { o.rangeStart = 5.0; }, nullptr},
      {"throttled", [](Options& o) { o.throttle = true; o.throttleInterval = 1; o.throttleSleepMs = 10000; }, nullptr},
      {"a cache folder", [](Options& o) { o.cacheFolder = "no/such/folder/yet"; }, nullptr},
      {"the classic method", [](Options& o) { o.method = Method::kClassic; }, nullptr},
      {"no method", [](Options& o) { o.method = static_cast<Method>(7); }, "method 7 is no method of this engine"},
      {"a negative start", [](Options& o) { o.rangeStart = -1.0; }, "rangeStart is -1 s; it must not be negative"},
      {"an end before the start", [](Options& o) { o.rangeStart = 4.0; o.rangeEnd = 3.5; },
       "rangeEnd is 3.5 s; it must be 0 (to the end) or above rangeStart (4 s)"},
      {"an end at the start", [](Options& o) { o.rangeStart = 4.0; o.rangeEnd = 4.0; },
       "rangeEnd is 4 s; it must be 0 (to the end) or above rangeStart (4 s)"},
      {"a negative end", [](Options& o) { o.rangeEnd = -2.0; },
       "rangeEnd is -2 s; it must be 0 (to the end) or above rangeStart (0 s)"},
      {"a start that is no number", [](Options& o) { o.rangeStart = std::numeric_limits<double>::quiet_NaN(); },
       "rangeStart and rangeEnd must be finite numbers of seconds"},
      {"an infinite end", [](Options& o) { o.rangeEnd = std::numeric_limits<double>::infinity(); },
       "rangeStart and rangeEnd must be finite numbers of seconds"},
      {"a throttle interval of 0", [](Options& o) { o.throttleInterval = 0; },
       "throttleInterval must be at least 1 block"},
      {"a throttle sleep of 10001 ms", [](Options& o) { o.throttleSleepMs = 10001; },
       "throttleSleepMs is 10001; it must be at most 10000 ms"},
      {"a folder with a zero byte", [](Options& o) { o.cacheFolder = std::string("a\0b", 3); },
       "cacheFolder holds a zero byte, which no path can"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Options options = test::Classic();
    row.change(options);
    // Text put in beforehand shows that a successful Create clears the string: the accepted rows
    // expect it to be empty, not merely untouched.
    std::string problem = "left over";
    const std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
    if (row.problem == nullptr) {
      // An ASSERT, because the lines after it dereference the engine.
      ASSERT_TRUE(engine) << problem;
      EXPECT_EQ(problem, "");
      EXPECT_EQ(engine->GetOptions().fold, options.fold);
      EXPECT_EQ(engine->GetOptions().rangeEnd, options.rangeEnd);
      EXPECT_EQ(engine->GetOptions().cacheFolder, options.cacheFolder);
    } else {
      EXPECT_FALSE(engine);
      EXPECT_EQ(problem, row.problem);
    }
  }
  // A refusal with no place to write the reason: the problem argument is left out here, and Create
  // must still answer a null engine without writing through the missing pointer.
  Options bad;
  bad.rangeStart = -3.0;
  EXPECT_FALSE(Engine::Create(bad)) << "a null problem pointer is fine";
}

// Besides the named values, numbers cast into each enum check the fallback. The -1 matters on its
// own: a lookup that tested only the upper bound would read before its table.
TEST(EngineNames, EveryValueHasItsNameAndOthersAreUnknown) {
  const std::pair<Status, const char*> statuses[] = {
      {Status::kOk, "ok"},
      {Status::kCannotOpen, "cannot-open"},
      {Status::kNotAudio, "not-audio"},
      {Status::kNoAudio, "no-audio"},
      {Status::kAborted, "aborted"},
      {Status::kOutOfMemory, "out-of-memory"},
      {Status::kInvalidArgument, "invalid-argument"},
      {Status::kDecodeError, "decode-error"},
      {Status::kInternalError, "internal-error"},
      {static_cast<Status>(9), "unknown"},
      {static_cast<Status>(-1), "unknown"},
  };
  for (const auto& [status, name] : statuses) EXPECT_STREQ(StatusName(status), name);
  EXPECT_STREQ(MethodName(Method::kClassic), "classic");
  EXPECT_STREQ(MethodName(Method::kPrecise), "precise");
  EXPECT_STREQ(MethodName(static_cast<Method>(2)), "unknown");
  EXPECT_STREQ(SourceName(Source::kDecoded), "decoded");
  EXPECT_STREQ(SourceName(Source::kBeatCache), "beat-cache");
  EXPECT_STREQ(SourceName(Source::kFeatureCache), "feature-cache");
  EXPECT_STREQ(SourceName(static_cast<Source>(3)), "unknown");
  // regex_match has to cover the whole string, so "1.2" or "1.2.3-rc" would fail; the next check
  // ties the version to the one the build passes in.
  EXPECT_TRUE(std::regex_match(EngineVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  EXPECT_EQ(std::string(EngineVersion()), PULSOR_TEST_PROJECT_VERSION);
}

// The beats, bars and sections of a result describe one grid: every beat in exactly one bar,
// every bar in one section, in order, with the times and marks of the records.
void ExpectOneGrid(const Result& r) {
  // Records are indexed below with the counter that walks the beats, so the sizes must agree
  // first. A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(r.beats.size(), r.records.size());
  // Runs on through all bars and sections and is not reset. A beat skipped or counted twice
  // therefore shows up as a wrong firstBeat in the next bar, or as a wrong total after the loops.
  size_t beat = 0;
  for (size_t s = 0; s < r.sections.size(); ++s) {
    const Section& section = r.sections[s];
    SCOPED_TRACE("section " + std::to_string(s));
    // An empty section would make the look-up of its last bar below, firstBar + barCount - 1,
    // point at the bar before it.
    ASSERT_GT(section.barCount, 0);
    int32_t beatsInSection = 0;
    for (int32_t b = section.firstBar; b < section.firstBar + section.barCount; ++b) {
      const Bar& bar = r.bars[static_cast<size_t>(b)];
      EXPECT_EQ(bar.section, static_cast<int32_t>(s));
      EXPECT_EQ(bar.firstBeat, static_cast<int32_t>(beat));
      // At least one beat is needed before going on: the index of the bar's last beat subtracts 1
      // from the count, and onsetPerBeat divides by it.
      ASSERT_GE(bar.beatCount, 1);
      EXPECT_LE(bar.beatCount, 4) << "bars hold one to four beats";
      EXPECT_EQ(bar.start, r.beats[beat].time);
      // The bar ends with its last beat: a bar of 4 beats starting at beat 8 takes its end from
      // beat 8 + 4 - 1 = 11.
      EXPECT_EQ(bar.end, r.beats[beat + static_cast<size_t>(bar.beatCount) - 1].end);
      EXPECT_EQ(bar.onsetPerBeat, bar.onsetSum / bar.beatCount);
      for (int32_t j = 0; j < bar.beatCount; ++j, ++beat) {
        const Beat& x = r.beats[beat];
        const BeatRecord& record = r.records[beat];
        EXPECT_EQ(x.index, static_cast<int32_t>(beat));
        EXPECT_EQ(x.bar, b);
        EXPECT_EQ(x.section, static_cast<int32_t>(s));
        // Positions count from 1 within the bar, unlike the indexes of beats, bars and sections,
        // which count from 0.
        EXPECT_EQ(x.position, j + 1);
        // Milliseconds are cut off, not rounded: 1.2349 s gives 1234. The product is taken in
        // double, and the records must hold the same whole numbers.
        EXPECT_EQ(x.startMs, static_cast<int32_t>(x.time * 1000.0));
        EXPECT_EQ(x.endMs, static_cast<int32_t>(x.end * 1000.0));
        EXPECT_EQ(x.startMs, record.startMs);
        EXPECT_EQ(x.endMs, record.endMs);
        EXPECT_EQ(x.flags, record.flags);
        EXPECT_EQ(record.beatIndex, x.index);
        EXPECT_EQ(record.barIndex, x.bar);
        EXPECT_EQ(record.sectionIndex, x.section);
        // The bar mark sits on the first beat of each bar and also on the very last beat of the
        // result, whatever its position. With bars of 4, 4 and 2 beats, the marked beats are 0, 4,
        // 8 and 9.
        EXPECT_EQ((x.flags & PULSOR_BEAT_BAR_START) != 0, j == 0 || beat + 1 == r.beats.size());
        // The section mark has no such exception for the last beat: it needs the first beat of the
        // section's first bar.
        EXPECT_EQ((x.flags & PULSOR_BEAT_SECTION_START) != 0, j == 0 && b == section.firstBar);
        if (beat > 0) {
          // Exact equality, so neighbouring beats leave neither a gap nor an overlap, not even one
          // of rounding.
          EXPECT_EQ(r.beats[beat - 1].end, x.time) << "a beat ends where the next begins";
        }
      }
      beatsInSection += bar.beatCount;
    }
    EXPECT_EQ(section.beatCount, beatsInSection);
    EXPECT_EQ(section.start, r.bars[static_cast<size_t>(section.firstBar)].start);
    EXPECT_EQ(section.end, r.bars[static_cast<size_t>(section.firstBar + section.barCount - 1)].end);
    // Sections follow each other without a hole in the bars; together with the check of the last
    // section after the loop, no bar is left over behind them.
    if (s + 1 < r.sections.size()) {
      EXPECT_EQ(r.sections[s + 1].firstBar, section.firstBar + section.barCount);
    }
  }
  EXPECT_EQ(beat, r.beats.size()) << "no beat outside the sections";
  // A result without sections must have no bars either, hence the 0; back() may be asked only when
  // there is a section.
  EXPECT_EQ(r.sections.empty() ? 0u : static_cast<size_t>(r.sections.back().firstBar + r.sections.back().barCount),
            r.bars.size());
}

// Holds no state of its own; it exists so that the golden pieces can be passed in as the
// parameter.
class EngineResult : public ::testing::TestWithParam<golden::Piece> {};

// Analyses each golden piece with the fold on and off. Float results are compared exactly, so the
// expected values repeat the arithmetic in the same precision and order; rewriting a formula here
// into an equal one on paper can break the test.
TEST_P(EngineResult, FillsEveryFieldOfTheDefaultMethod) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, GetParam());
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold ? "fold on" : "fold off");
    const std::unique_ptr<Engine> engine = MakeEngine(test::WithFold(fold));
    const Result r = engine->AnalyzeFile(path);
    ASSERT_EQ(r.status, Status::kOk) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.source, Source::kDecoded);
    EXPECT_EQ(r.method, Method::kClassic);
    EXPECT_EQ(r.meter, 0);
    // The factor is a float here, whereas the beats use a double 1000.0; in the other precision
    // the cut-off value could differ by one millisecond.
    EXPECT_EQ(r.durationMs, static_cast<int32_t>(r.duration * 1000.0f));
    // Rounds to the nearest whole by adding a half and cutting: 119.6 becomes 120.1 and then 120,
    // and a tempo of 0 stays 0.
    EXPECT_EQ(r.tempoRounded, static_cast<int32_t>(r.tempo + 0.5f));
    ExpectOneGrid(r);

    // The loudness is one value per analysed block, from the first.
    EXPECT_EQ(r.loudnessStart, 0.0);
    // The division is done in float and only then widened. 1024.0 / 44100.0 in double differs in
    // its low digits and would fail this exact comparison.
    EXPECT_EQ(r.loudnessBlockSeconds, static_cast<double>(1024.0f / 44100.0f));
    // The duration counts whole blocks only; samples after the last full block do not add to it.
    // 100 blocks give 102400 / 44100, about 2.322 s.
    EXPECT_EQ(static_cast<float>(r.loudness.size()) * 1024.0f / 44100.0f, r.duration);
    const golden::Piece& piece = GetParam();
    const signals::StereoSignal audio = golden::Delivered(piece);
    // First, middle and last block stand for the rest. size() - 1 relies on at least one block, or
    // it would wrap around.
    for (size_t block : {size_t{0}, r.loudness.size() / 2, r.loudness.size() - 1}) {
      float sum = 0.0f;
      for (size_t k = block * 1024; k < (block + 1) * 1024; ++k) {
        // Adds sample by sample in float, since another order of additions may round differently
        // and the result is compared exactly.
        sum = sum + (std::fabs(audio.left[k]) + std::fabs(audio.right[k])) * 0.5f;
      }
      // The factor is 1/1024, so the loudness is the block's mean absolute level over both
      // channels. A steady 0.5 on the left and 0.25 on the right give 0.375 a sample, a sum of 384
      // and a loudness of 0.375.
      EXPECT_EQ(r.loudness[block], sum * 0.0009765625f) << "block " << block;
    }

    // The fold: a factor of 1, 2 or 4 between the tempo found and the tempo reported.
    if (!fold) {
      EXPECT_EQ(r.foldFactor, 1);
    }
    EXPECT_TRUE(r.foldFactor == 1 || r.foldFactor == 2 || r.foldFactor == 4) << r.foldFactor;
    // Exact in float because the factor is a power of two: 120 with a factor of 2 is reported as
    // 60, and 60 * 2 is 120 again.
    EXPECT_EQ(r.tempo * static_cast<float>(r.foldFactor), r.tempoBeforeFold);
    // Without beats the tempo is 0, and by the product just checked the tempo before the fold is 0
    // too.
    if (r.beats.empty()) {
      EXPECT_EQ(r.tempo, 0.0f);
      EXPECT_TRUE(r.bars.empty() && r.sections.empty());
    }
  }
}

// The prefix "Pieces/" keeps this suite apart from the plain TESTs that also use the name
// EngineResult. The piece names become test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pieces, EngineResult, ::testing::ValuesIn(golden::Pieces()),
                         [](const ::testing::TestParamInfo<golden::Piece>& row) { return std::string(row.param.name); });

TEST(EngineResult, FastPiecesFoldAndInsertedBeatsAreMarked) {
  TempFolder folder;
  // drums120 with 3 s of its hits left out in the middle: the grid fills the gap.
  signals::StereoSignal song = golden::Drums(120.0, 30.0, 1);
  signals::StereoSignal gap = signals::Silence(30.0);
  // Copies the song into silence except for the span from 12.05 s to 15.05 s. At 120 beats a
  // minute a beat lasts 0.5 s, so the gap is six beats long.
  for (size_t i = 0; i < song.Frames(); ++i) {
    const double t = static_cast<double>(i) / signals::kRate;
    if (t >= 12.05 && t < 15.05) continue;
    gap.left[i] = song.left[i];
    gap.right[i] = song.right[i];
  }
  test::WaveFile wave;
  // Format tag 3 is IEEE float in a WAV file, so the samples are stored without being rounded to
  // integers.
  wave.formatTag = 3;
  wave.bitsPerSample = 32;
  wave.data = test::Float32Samples({gap.left, gap.right});
  const std::string path = folder.File("gap.wav");
  test::WriteBytes(path, test::MakeWave(wave));

  const Result folded = MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(folded.status, Status::kOk) << folded.message;
  // The piece is found at about 120 and folded by 2, so the reported tempo is about 60.
  EXPECT_EQ(folded.foldFactor, 2);
  EXPECT_NEAR(folded.tempoBeforeFold, 120.0f, 2.0f);
  const Result asFound = MakeEngine(test::WithFold(false))->AnalyzeFile(path);
  ASSERT_EQ(asFound.status, Status::kOk);
  EXPECT_EQ(asFound.foldFactor, 1);
  // The fold works on the tempo after it is found: switching it off must leave the found tempo
  // exactly the same.
  EXPECT_EQ(asFound.tempoBeforeFold, folded.tempoBeforeFold);
  int inserted = 0;
  for (const Beat& beat : asFound.beats) {
    // Counted in the result without the fold, whose beats still lie about 0.5 s apart.
    if (beat.kind != BeatKind::kInserted) continue;
    ++inserted;
    // The bounds leave about one beat of room on each side of the silent span, 0.55 s before it
    // and 0.45 s after it.
    EXPECT_GT(beat.time, 11.5) << "only the gap lacks onsets";
    EXPECT_LT(beat.time, 15.5);
  }
  EXPECT_GE(inserted, 3) << "the beats of the gap are inserted";
}

// The records of the shared library for the same options, as a host gets them.
std::vector<BeatRecord> LibraryRecords(const std::string& path, float rangeStart, float rangeEnd, bool fold,
                                       int32_t* durationMs) {
  testing::LoadedLibrary library(PULSOR_LIBRARY_PATH);
  EXPECT_TRUE(library.Loaded()) << library.Error();
  // This function returns a value, so it cannot use ASSERT, and EXPECT alone would run on into a
  // library that is not there. On this path *durationMs is left as the caller set it.
  if (!library.Loaded()) return {};
  IBeatAnalyzer* analyzer = library.Allocate();
  // Range and fold are set before the analysis, which is what they are meant to shape.
  analyzer->SetAnalysisRange(rangeStart, rangeEnd);
  analyzer->SetFoldFastTempo(fold);
  const fs::path file(path);
  EXPECT_TRUE(analyzer->AnalyzeMusicFile(file.wstring().c_str()));
  int32_t count = 0;
  // Asked twice: with a null buffer GetBeats only reports the count, then it fills a vector of
  // that size. With a count of 0 the second call is left out, as data() of an empty vector may be
  // null.
  analyzer->GetBeats(nullptr, &count);
  std::vector<BeatRecord> records(static_cast<size_t>(count));
  if (count > 0) analyzer->GetBeats(records.data(), &count);
  *durationMs = analyzer->GetDurationMs();
  // Comes after the beats and the duration have been read out; the returned vector holds its own
  // copy of the records.
  library.Release(analyzer);
  return records;
}

// The engine and the shared library analyse the same file with the same end and fold, and their
// records must agree byte for byte. Ends that fall inside a block show that both round the range
// to blocks alike.
TEST(EngineRange, FromTheStartIsTheLibrarysRange) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  for (const float end : {10.0f, 7.25f, 29.0f, 45.0f}) {
    for (const bool fold : {true, false}) {
      SCOPED_TRACE("to " + std::to_string(end) + (fold ? ", fold on" : ", fold off"));
      Options options = test::WithFold(fold);
      options.rangeEnd = end;
      const Result r = MakeEngine(options)->AnalyzeFile(path);
      ASSERT_EQ(r.status, Status::kOk) << r.message;
      int32_t libraryMs = 0;
      EXPECT_TRUE(test::SameRecords(r.records, LibraryRecords(path, 0.0f, end, fold, &libraryMs)));
      EXPECT_EQ(r.durationMs, libraryMs);
      // A range that ends inside a block keeps that whole block, so the duration may pass the end
      // by less than one block. An end of 10 s lies in the 431st block, and 431 blocks last 10.008
      // s.
      EXPECT_LE(r.duration, end + 1024.0f / 44100.0f);
    }
  }
}

// Analyses a range of the whole file, then a second file that holds only those samples, and
// expects the same tempo, beats and loudness. This catches audio from before the start leaking
// into the result.
TEST(EngineRange, ALaterStartIsAsIfTheFileHadBeenCutThere) {
  TempFolder folder;
  const golden::Piece& piece = test::PieceNamed("drums120");
  const std::string path = test::WritePiece(folder, piece);
  const signals::StereoSignal audio = piece.make();
  const float blockSeconds = 1024.0f / 44100.0f;
  struct Row {
    int32_t firstBlock;
    double rangeEnd;  // 0: to the end
  };
  // One range open to the end, one closed at both sides, and one that starts a single block in,
  // the smallest shift of a whole block.
  for (const Row row : {Row{215, 0.0}, Row{431, 25.0}, Row{1, 12.0}}) {
    SCOPED_TRACE("from block " + std::to_string(row.firstBlock) + " to " + std::to_string(row.rangeEnd));
    // Built from the float block length widened to double, so that the start falls on the block
    // boundary as the engine reckons it. Block 215 starts at about 4.992 s.
    const double start = static_cast<double>(row.firstBlock) * static_cast<double>(blockSeconds);
    // The cut: the samples from the first block on (and up to the last block the range holds).
    const size_t from = static_cast<size_t>(row.firstBlock) * 1024;
    // Without an end the cut runs to the last sample, including any part of a block left over.
    size_t to = audio.Frames();
    if (row.rangeEnd > 0.0) {
      size_t lastBlock = 0;
      while (static_cast<double>(lastBlock) * static_cast<double>(blockSeconds) < row.rangeEnd) ++lastBlock;
      // The loop counts the blocks that start before the end: for 25 s that is 1077 blocks, or
      // 1102848 samples, and with a first block of 431 the cut holds 646 blocks. The minimum keeps
      // the cut inside the audio when the range reaches past it.
      to = std::min(to, lastBlock * 1024);
    }
    test::WaveFile wave;
    wave.formatTag = 3;
    wave.bitsPerSample = 32;
    wave.data = test::Float32Samples({std::span<const float>(audio.left).subspan(from, to - from),
                                      std::span<const float>(audio.right).subspan(from, to - from)});
    // The name is the same for each row, so the cut has to be analysed before the next pass writes
    // over it.
    const std::string cutPath = folder.File("cut.wav");
    test::WriteBytes(cutPath, test::MakeWave(wave));

    Options options = test::Classic();
    options.rangeStart = start;
    options.rangeEnd = row.rangeEnd;
    const Result ranged = MakeEngine(options)->AnalyzeFile(path);
    const Result cut = MakeEngine()->AnalyzeFile(cutPath);
    ASSERT_EQ(ranged.status, Status::kOk) << ranged.message;
    ASSERT_EQ(cut.status, Status::kOk) << cut.message;
    // Only the ranged result needs this check of its own: its beat times are shifted by the start,
    // and bars, sections and records must have been shifted with them.
    ExpectOneGrid(ranged);
    EXPECT_EQ(test::Bits(ranged.duration), test::Bits(cut.duration)) << "the duration is the range's";
    EXPECT_EQ(test::Bits(ranged.tempo), test::Bits(cut.tempo));
    EXPECT_EQ(ranged.foldFactor, cut.foldFactor);
    EXPECT_EQ(ranged.loudnessStart, start);
    EXPECT_TRUE(ranged.loudness == cut.loudness);
    ASSERT_EQ(ranged.beats.size(), cut.beats.size());
    // Without beats the loop below would compare nothing and the row would pass without proof.
    ASSERT_FALSE(ranged.beats.empty());
    for (size_t i = 0; i < cut.beats.size(); ++i) {
      // Times stay those of the whole file.
      EXPECT_NEAR(ranged.beats[i].time - start, cut.beats[i].time, 1e-9) << "beat " << i;
      EXPECT_EQ(ranged.beats[i].kind, cut.beats[i].kind);
      EXPECT_EQ(ranged.beats[i].position, cut.beats[i].position);
      EXPECT_EQ(ranged.beats[i].flags, cut.beats[i].flags);
      EXPECT_GE(ranged.beats[i].time, start);
    }
    EXPECT_EQ(ranged.bars.size(), cut.bars.size());
    EXPECT_EQ(ranged.sections.size(), cut.sections.size());
  }
}

TEST(EngineRange, ARangeAfterTheEndHoldsNoAudio) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("short"));
  Options options = test::Classic();
  // Create takes this start, since it knows no file yet; that the range lies behind the audio
  // shows only in AnalyzeFile, which answers with a status of its own rather than one for a bad
  // file.
  options.rangeStart = 5.0;
  const Result r = MakeEngine(options)->AnalyzeFile(path);
  EXPECT_EQ(r.status, Status::kNoAudio);
  EXPECT_EQ(r.message, "the range holds no audio to analyse (not one block of 1024 samples)");
}

// One engine goes through all the bad inputs. After each it analyses a good file again, and that
// result must match, bit for bit, one from an engine that saw no failure, so state left behind by
// any failed call is noticed at that row.
TEST(EngineStatus, EveryKindOfBadInputSaysWhy) {
  TempFolder folder;
  const std::string good = test::WritePiece(folder, test::PieceNamed("drums92"));
  const std::vector<uint8_t> goodBytes = test::ReadBytes(good);
  // The fixed seed makes the noise the same on each run; with changing noise, bytes that happen to
  // look like a frame header could make the test fail now and then.
  std::mt19937 random(11);
  std::vector<uint8_t> noise(64 * 1024);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const std::string text = "These are notes, not audio.\n";

  fs::create_directories(folder.File("folder.wav"));
  test::WriteBytes(folder.File("empty.wav"), {});
  test::WriteBytes(folder.File("empty.mp3"), {});
  test::WriteBytes(folder.File("noise.mp3"), noise);
  test::WriteBytes(folder.File("noise.wav"), noise);
  test::WriteText(folder.File("notes.wav"), text);
  // The cuts follow the layout of a plain WAV file: 12 bytes of RIFF header, 24 of format chunk, 8
  // of data chunk header. 30 bytes end inside the format chunk, 36 just before the data chunk, and
  // 44 leave a complete header without a sample. The last is valid audio of no length, so it
  // counts as no audio, not as a damaged file.
  test::WriteBytes(folder.File("cut in the header.wav"), std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 30));
  test::WriteBytes(folder.File("no data chunk.wav"), std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 36));
  test::WriteBytes(folder.File("no samples.wav"), std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 44));
  // With 4 bytes for a stereo frame, 2048 bytes are 512 frames, half of the 1024 a block needs.
  test::WriteBytes(folder.File("half a block.wav"), std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + 44 + 2048));
  // Opening a FIFO for reading normally waits for a writer, and none comes here. An engine that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(folder.File("fifo.wav").c_str(), 0600), 0);
  // A device that delivers zeros without end: reading it up to its end would not finish.
  fs::create_symlink("/dev/zero", folder.File("device.wav"));
  // Each link names the other, so resolving either fails. The first is made while its target does
  // not exist yet, which a symbolic link allows.
  fs::create_symlink(folder.File("loop b.wav"), folder.File("loop a.wav"));
  fs::create_symlink(folder.File("loop a.wav"), folder.File("loop b.wav"));
  // Texts that point elsewhere (a stream to receive over RTP, playlists), named as music.
  test::WriteSessionDescription(folder.File("song.mp3"));
  test::WriteText(folder.File("playlist.mp3"), test::M3uPlaylistText());
  test::WriteText(folder.File("playlist pls.mp3"), test::PlsPlaylistText());
  test::WriteBytes(folder.File("claims 1 Hz.wav"), test::OneHertzWave());
  // Audio a decoder reads and the analysis does not take: it says what and why.
  const auto wave = [&](const char* name, uint16_t channels, uint32_t rate) {
    test::WaveFile w;
    w.channels = channels;
    w.sampleRate = rate;
    // 4096 frames of silence at 2 bytes a sample, four whole blocks, so these files are not
    // refused for being too short but for their channels or rate.
    w.data.assign(size_t{4096} * 2 * channels, 0);
    test::WriteBytes(folder.File(name), test::MakeWave(w));
  };
  wave("65 channels.wav", 65, 44100);
  wave("48 kHz.wav", 2, 48000);
  const bool compressed = test::HaveFfmpegTool() && PULSOR_TEST_WITH_FFMPEG;
  // FLAC frames carry their own rate: 512 samples at 44.1 kHz, then the stream goes on at
  // 500 Hz, which no real audio has and the decoding does not take. It starts to decode and
  // cannot go on before its first whole block.
  const test::FlacFrame steady{512, 0};
  const test::FlacFrame slow{512, 500};
  test::WriteBytes(folder.File("500 Hz after 512 samples.flac"), test::MakeFlac(44100, {steady, slow, slow, slow}));

  struct Row {
    std::string path;
    Status status;
    std::string message = std::string();  // empty: any one line
  };
  const std::string noResampler = "this build converts only 44 100 Hz audio of one or two channels (it has no resampler)";
  // Not const, because the last row depends on the build. The order of the rows is free, as the
  // good file is analysed between them.
  std::vector<Row> rows = {
      {folder.File("missing.mp3"), Status::kCannotOpen},
      {folder.File("no/such/folder/song.wav"), Status::kCannotOpen},
      {folder.File("folder.wav"), Status::kCannotOpen},
      {folder.File("fifo.wav"), Status::kCannotOpen},
      {folder.File("device.wav"), Status::kCannotOpen},
      {folder.File("loop a.wav"), Status::kCannotOpen},
      {folder.File(std::string(5000, 'x') + ".wav"), Status::kCannotOpen},
      {"", Status::kInvalidArgument},
      {std::string("a\0b.wav", 7), Status::kInvalidArgument},
      {folder.File("empty.wav"), Status::kNotAudio},
      {folder.File("empty.mp3"), Status::kNotAudio},
      {folder.File("noise.mp3"), Status::kNotAudio},
      {folder.File("noise.wav"), Status::kNotAudio},
      {folder.File("notes.wav"), Status::kNotAudio},
      {folder.File("cut in the header.wav"), Status::kNotAudio},
      {folder.File("no data chunk.wav"), Status::kNotAudio},
      {folder.File("song.mp3"), Status::kNotAudio},
      {folder.File("playlist.mp3"), Status::kNotAudio},
      {folder.File("playlist pls.mp3"), Status::kNotAudio},
      {folder.File("claims 1 Hz.wav"), Status::kNotAudio,  // a rate no real audio has
       "the file's sample rate is 1 Hz; the analysis takes 1000 to 6144000 Hz"},
      {folder.File("65 channels.wav"), Status::kNotAudio, "the file has 65 channels; the analysis mixes down at most 64"},
      {folder.File("no samples.wav"), Status::kNoAudio},
      {folder.File("half a block.wav"), Status::kNoAudio},
  };
  // An ordinary if on the macro rather than #if: both branches are compiled in either build. The
  // FLAC file opens at 44.1 kHz and fails later, hence a decode error, while the WAV file that
  // claims 1 Hz is refused from its header as not audio.
  if (PULSOR_TEST_WITH_FFMPEG) {
    rows.push_back({folder.File("500 Hz after 512 samples.flac"), Status::kDecodeError,
                    "the audio could not be decoded: the file's sample rate is 500 Hz; the analysis takes 1000 to "
                    "6144000 Hz"});
  } else {
    rows.push_back({folder.File("48 kHz.wav"), Status::kNotAudio, "the file has 2 channels at 48000 Hz; " + noResampler});
  }
  const std::unique_ptr<Engine> engine = MakeEngine();
  const Result reference = MakeEngine()->AnalyzeFile(good);
  ASSERT_EQ(reference.status, Status::kOk);
  for (const Row& row : rows) {
    // Shortens the path in the trace, since one row has a file name of 5000 letters.
    SCOPED_TRACE(row.path.substr(0, 160));
    const Result r = engine->AnalyzeFile(row.path);
    EXPECT_EQ(r.status, row.status) << StatusName(r.status) << ": " << r.message;
    EXPECT_FALSE(r.message.empty());
    if (!row.message.empty()) {
      EXPECT_EQ(r.message, row.message);
    }
    EXPECT_EQ(r.message.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(r.path, row.path);
    // A failed result carries no leftovers, neither of its own attempt nor of the good file
    // analysed just before by the same engine.
    EXPECT_TRUE(r.beats.empty() && r.bars.empty() && r.sections.empty() && r.records.empty() && r.loudness.empty());
    EXPECT_EQ(r.duration, 0.0f);
    EXPECT_EQ(r.tempo, 0.0f);
    // The engine goes on as a fresh one would.
    test::ExpectSameAnalysis(engine->AnalyzeFile(good), reference);
  }
  if (!compressed) {
    const Result r = engine->AnalyzeFile(folder.File("noise.mp3"));
    EXPECT_EQ(r.message, "no decoder reads this file as audio (this build decodes WAV files only)");
  }
}

// A decoding that fails on the way is a decode error only when not one block came before
// the failure; otherwise what came before is analysed. The same frames at one rate decode.
TEST(EngineStatus, ADecodingThatCannotGoOnFailsOnlyBeforeItsFirstBlock) {
  if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "FLAC needs FFmpeg in the build";
  TempFolder folder;
  struct Row {
    const char* name;
    std::vector<test::FlacFrame> frames;
    Status status;
    int32_t blocks;  // of loudness, when analysed
  };
  const test::FlacFrame slow{4096, 500};
  // The blocks follow from the frames in front of the change of rate: 2 * 4096 samples make 8
  // blocks of 1024, and the slow frames add none. The last row names 44100 outright in one frame,
  // which shows that a stated rate is no obstacle as long as it is the same.
  const Row rows[] = {
      {"at 500 Hz from its first frame", {slow, slow}, Status::kDecodeError, 0},
      {"500 Hz after 8192 samples", {{4096, 0}, {4096, 0}, slow, slow}, Status::kOk, 8},
      {"44.1 kHz throughout", {{4096, 0}, {4096, 0}, {4096, 44100}, {4096, 0}}, Status::kOk, 16},
  };
  // Shared by the rows, so the two that succeed also run after one that failed.
  const std::unique_ptr<Engine> engine = MakeEngine();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.File(std::string(row.name) + ".flac");
    test::WriteBytes(path, test::MakeFlac(44100, row.frames));
    const Result r = engine->AnalyzeFile(path);
    EXPECT_EQ(r.status, row.status) << StatusName(r.status) << ": " << r.message;
    if (row.status == Status::kDecodeError) {
      EXPECT_EQ(r.message, "the audio could not be decoded: the file's sample rate is 500 Hz; the analysis takes 1000 "
                           "to 6144000 Hz");
    } else {
      EXPECT_EQ(r.loudness.size(), static_cast<size_t>(row.blocks));
      // Whole-number arithmetic that cuts off like the engine's own milliseconds: 8 blocks give
      // 185 (from 185.76) and 16 give 371 (from 371.52).
      EXPECT_EQ(r.durationMs, row.blocks * 1024 * 1000 / 44100);
    }
  }
}

TEST(EngineStatus, UnreadableFilesCannotBeOpened) {
  // Permission bits do not stop the superuser from reading, so the file would open and the test
  // would fail for no fault of the engine.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("short"));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const Result r = MakeEngine()->AnalyzeFile(path);
  EXPECT_EQ(r.status, Status::kCannotOpen);
  // The end of the message is the system's own text for the error, in its English wording.
  EXPECT_EQ(r.message, "cannot open the file: Permission denied");
}

TEST(EngineStatus, CompressedFilesWithoutAudio) {
  if (!test::HaveFfmpegTool() || !PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "needs FFmpeg in the build and its tool";
  TempFolder folder;
  ASSERT_TRUE(test::RunFfmpeg("-f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4", folder.File("video only.mp4")));
  ASSERT_TRUE(test::RunFfmpeg("-f lavfi -i color=c=red:s=32x32 -frames:v 1", folder.File("image.png")));
  // Copies under music names show that the content decides and not the extension. The PNG serves
  // only as the source of its copy and is not analysed itself.
  fs::copy_file(folder.File("image.png"), folder.File("image.mp3"));
  fs::copy_file(folder.File("video only.mp4"), folder.File("video only.m4a"));
  const std::unique_ptr<Engine> engine = MakeEngine();
  // Containers and images that FFmpeg can open but that have no audio stream: being able to open a
  // file must not be enough to call it audio.
  for (const char* name : {"video only.mp4", "video only.m4a", "image.mp3"}) {
    SCOPED_TRACE(name);
    const Result r = engine->AnalyzeFile(folder.File(name));
    EXPECT_EQ(r.status, Status::kNotAudio) << StatusName(r.status) << ": " << r.message;
    EXPECT_EQ(r.message, "no decoder reads this file as audio");
  }
}

TEST(EngineProgress, RunsUpToOneOverTheFileOrTheRange) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  for (const double end : {0.0, 10.0}) {
    SCOPED_TRACE(end);
    Options options = test::Classic();
    options.rangeEnd = end;
    std::vector<double> seen;
    // The callback writes into a local vector by reference, and the vector is read only after
    // AnalyzeFile has returned.
    const Result r = MakeEngine(options)->AnalyzeFile(path, [&](double fraction) { seen.push_back(fraction); });
    ASSERT_EQ(r.status, Status::kOk);
    // Calls must come during the work, not just once at its end: for a range of 10 s with 431
    // blocks, at least 216 are expected. It also makes sure that front() and back() below have
    // something to answer.
    ASSERT_GT(seen.size(), r.loudness.size() / 2) << "heard while decoding";
    // Equal neighbours are allowed; only a step back fails.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_GT(seen.front(), 0.0);
    // Exactly 1.0 also with an end of 10 s, so the fraction is measured against the range and not
    // against the longer file.
    EXPECT_EQ(seen.back(), 1.0);
    // Halfway through the blocks, about half the file (or the range).
    EXPECT_NEAR(seen[seen.size() / 2], 0.5, 0.05);
  }
}

}  // namespace
}  // namespace pulsor
