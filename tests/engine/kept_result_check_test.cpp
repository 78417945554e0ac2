// A kept result is input: one that holds what no analysis makes reads as no result, however
// right its checksum, while every result the methods do make is read back as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/kept_result_check.h"
#include "engine/store_format.h"
#include "engine_support.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

using test::MakeEngine;

// EXPECT rather than ASSERT, because a GoogleTest ASSERT returns from the function without a value
// and this one must return a Result. A failed analysis is therefore reported here, yet its result
// still reaches the caller, which goes on with it.
Result Analysed(const std::string& path, Options options) {
  const Result result = MakeEngine(options)->AnalyzeFile(path);
  EXPECT_EQ(result.status, Status::kOk) << result.message;
  return result;
}

// Guards against a check that is too strict: each row makes a real result, which must pass the
// check and then survive encoding and decoding.
TEST(KeptResultCheck, EveryKindOfResultTheMethodsMakeIsReadBack) {
  test::TempFolder folder;
  struct Row {
    const char* piece;
    Method method;
    bool fold;
    // The analysed range in seconds. An end of 0.0 sets no end, so 30.0 with 0.0 is a valid range,
    // from 30 s on.
    double start, end;
  };
  // The rows cover whole files and ranges, both methods, and the classic one with and without the
  // fold. The silent and the very short piece give the classic method no beat, so empty lists must
  // pass too. The range from 12.5 to 31 s spans the change in loudness near 19.8 s.
  const Row rows[] = {
      {"drums120", Method::kClassic, true, 0.0, 0.0},         {"drums92", Method::kClassic, false, 0.0, 0.0},
      {"drums174", Method::kClassic, true, 0.0, 0.0},         {"louder_second_half", Method::kClassic, true, 5.0, 20.0},
      {"louder_second_half", Method::kClassic, false, 30.0, 0.0}, {"silence", Method::kClassic, true, 0.0, 0.0},
      {"short", Method::kClassic, true, 0.0, 0.0},            {"drums120", Method::kPrecise, false, 0.0, 0.0},
      {"drums92", Method::kPrecise, false, 0.0, 0.0},         {"louder_second_half", Method::kPrecise, false, 12.5, 31.0},
      {"silence", Method::kPrecise, false, 0.0, 0.0},         {"short", Method::kPrecise, false, 0.0, 0.0},
  };
  for (const Row& row : rows) {
    // The trace carries the method, fold and range as well, because the same piece stands in
    // several rows.
    SCOPED_TRACE(std::string(row.piece) + ", " + MethodName(row.method) + (row.fold ? ", fold" : "") + ", from " +
                 std::to_string(row.start) + " to " + std::to_string(row.end));
    Options options;
    options.method = row.method;
    options.fold = row.fold;
    options.rangeStart = row.start;
    options.rangeEnd = row.end;
    const Result result = Analysed(test::WritePiece(folder, test::PieceNamed(row.piece)), options);
    const char* why = engine::WhyNoAnalysisResult(result);
    // A null reason means the result is accepted. The reason is streamed only when the expectation
    // fails, and then it is not null.
    EXPECT_EQ(why, nullptr) << why;
    const std::optional<Result> back = engine::DecodeResult(engine::EncodeResult(result));
    ASSERT_TRUE(back);
    // Encoding the decoded result again and comparing the bytes checks all that the format stores
    // at once, with no list of fields to keep up to date here.
    EXPECT_EQ(engine::EncodeResult(*back), engine::EncodeResult(result));
  }
}

TEST(KeptResultCheck, WhatNoAnalysisMakesIsNoResult) {
  test::TempFolder folder;
  const Result classic = Analysed(test::WritePiece(folder, test::PieceNamed("drums120")), test::WithFold(false));
  Options preciseOptions;
  preciseOptions.method = Method::kPrecise;
  const Result precise = Analysed(test::WritePiece(folder, test::PieceNamed("drums92")), preciseOptions);
  // The forgeries below index beats and records directly, up to element 5, so a result with too
  // few would be read out of bounds.
  ASSERT_GT(classic.beats.size(), 10u);
  ASSERT_GT(precise.beats.size(), 10u);
  // The meter rows must spoil a result that really has a meter.
  ASSERT_GT(precise.meter, 0);

  struct Row {
    const char* name;
    bool onPrecise;
    // Edits a copy of a valid result in place. Values that must agree are mostly changed together,
    // as a duration of -30 s with -30000 ms, so that the refusal is due to the value named and not
    // to a mismatch between the two.
    std::function<void(Result&)> forge;
  };
  const std::vector<Row> rows = {
      {"a tempo of 3e38", false, [](Result& r) { r.tempo = 3e38f; r.tempoRounded = std::numeric_limits<int32_t>::max(); }},
      {"a tempo that is NaN", false, [](Result& r) { r.tempo = std::nanf(""); r.tempoRounded = 0; }},
      {"a rounded tempo apart from the tempo", false, [](Result& r) { r.tempoRounded += 1; }},
      {"a negative duration", false, [](Result& r) { r.duration = -30.0f; r.durationMs = -30000; }},
      {"a duration apart from its milliseconds", false, [](Result& r) { r.durationMs += 1000; }},
      {"an infinite duration", false, [](Result& r) { r.duration = std::numeric_limits<float>::infinity(); }},
      {"a beat time that is NaN", false, [](Result& r) { r.beats[4].time = std::nan(""); }},
      {"an infinite beat end", false, [](Result& r) { r.beats[4].end = std::numeric_limits<double>::infinity(); }},
      {"a negative beat time", false, [](Result& r) { r.beats[0].time = -1.0; }},
      {"beat times that run backwards", false, [](Result& r) { std::swap(r.beats[3].time, r.beats[4].time); }},
      {"a beat far past the duration", false, [](Result& r) { r.beats.back().time = r.beats.back().end = 1e6; }},
      {"a position of 2 147 483 647", false, [](Result& r) { r.beats[2].position = 2147483647; }},
      {"a position of 0", false, [](Result& r) { r.beats[2].position = 0; }},
      {"a position past the largest bar", true, [](Result& r) { r.beats[2].position = 13; }},
      {"a meter of 1 325 400 064", true, [](Result& r) { r.meter = 1325400064; }},
      {"a meter of 13", true, [](Result& r) { r.meter = 13; }},
      {"a negative meter", true, [](Result& r) { r.meter = -4; }},
      {"a fold of 3", false, [](Result& r) { r.foldFactor = 3; }},
      {"an unknown method", false, [](Result& r) { r.method = static_cast<Method>(7); }},
      {"an unknown kind of beat", false, [](Result& r) { r.beats[1].kind = static_cast<BeatKind>(5); }},
      {"unknown flags", false, [](Result& r) { r.beats[1].flags = r.records[1].flags = 0x40000; }},
      {"a record apart from its beat", false, [](Result& r) { r.records[5].startMs += 1; }},
      {"a record index outside the beats", false, [](Result& r) { r.records[5].barIndex = 1 << 30; }},
      {"a beat in no bar", false, [](Result& r) { r.beats[3].bar = 100000; }},
      {"a beat outside its bar's run", false, [](Result& r) { std::swap(r.beats[0].bar, r.beats.back().bar); }},
      {"a bar past the beats", false, [](Result& r) { r.bars.back().beatCount = 1000000; }},
      {"a bar that ends before it starts", false, [](Result& r) { r.bars[1].end = r.bars[1].start - 1.0; }},
      {"a section past the bars", false, [](Result& r) { r.sections.back().barCount = 1000000; }},
      {"a section time that is NaN", false, [](Result& r) { r.sections.front().start = std::nan(""); }},
      {"records and beats of different counts", false, [](Result& r) { r.records.pop_back(); }},
      {"more beats than 30 s hold", false, [](Result& r) {
         // 64 beats a second and 64 over is the most any duration holds.
         const Beat last = r.beats.back();
         // Stops at 30 * 64 + 65 = 1985 beats, one more than the 30 * 64 + 64 = 1984 that 30 s may
         // hold.
         while (r.beats.size() < 30 * 64 + 65) {
           Beat b = last;
           // Each copy keeps the last beat's time, so times never run backwards, but its index
           // must follow its place in the list.
           b.index = static_cast<int32_t>(r.beats.size());
           r.beats.push_back(b);
           // Records, bar and section grow along with the beats. Otherwise the result could be
           // refused for unequal counts or for a beat outside its bar, and the limit itself would
           // go untested.
           r.records.push_back(r.records.back());
           r.bars.back().beatCount += 1;
           r.sections.back().beatCount += 1;
         }
       }},
      {"a block length of 0", false, [](Result& r) { r.loudnessBlockSeconds = 0.0; }},
      {"a loudness start that is NaN", false, [](Result& r) { r.loudnessStart = std::nan(""); }},
      {"a loudness that is infinite", false, [](Result& r) { r.loudness[10] = std::numeric_limits<float>::infinity(); }},
      {"more loudness values than the duration holds", false, [](Result& r) { r.loudness.resize(r.loudness.size() * 2); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so that forgeries do not add up.
    Result forged = row.onPrecise ? precise : classic;
    row.forge(forged);
    EXPECT_NE(engine::WhyNoAnalysisResult(forged), nullptr);
    // The bytes are encoded from the forged values themselves, so the refusal has to come from
    // what they say and not from damage to the file.
    EXPECT_FALSE(engine::DecodeResult(engine::EncodeResult(forged))) << "a kept file of it is no result";
  }
}

}  // namespace
}  // namespace pulsor
