// The C interface over the engine: defaults, the struct that may be shorter, problems cut to
// their capacity, arrays copied up to a capacity and with the caller's item size, feeds that
// say why they were refused, null handles, the same results as the C++ interface, and a
// host built against the first release's header.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "c_host.h"
#include "c_host_v1.h"
#include "engine_support.h"
#include "pulsor/engine.h"
#include "pulsor/engine_c.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

using test::TempFolder;

// Owns one engine handle, so a fatal ASSERT that leaves a test early still destroys it. Creation
// writes straight into the field through &made.engine; a holder that was never filled passes null
// to pulsor_engine_destroy, which accepts it. Don't copy a filled holder: both copies would
// destroy the same handle.
struct CEngine {
  pulsor_engine* engine = nullptr;
  ~CEngine() { pulsor_engine_destroy(engine); }
};
// The same ownership for a result. Tests that analyse with an engine declare the CResult after its
// CEngine, and C++ destroys locals in reverse order, so the result is freed while its engine still
// exists. Keep that order when adding tests.
struct CResult {
  pulsor_result* result = nullptr;
  ~CResult() { pulsor_result_free(result); }
};

TEST(EngineC, OptionsStartAtTheDefaultsOfTheCppOptions) {
  pulsor_options options;
  // Filling with a pattern first makes a field that the initialiser forgets visible: a skipped
  // int32_t would read 1515870810 (0x5A5A5A5A), where zeroed memory could pass for a proper 0 or
  // null.
  std::memset(&options, 0x5A, sizeof options);
  pulsor_options_init(&options);
  const Options defaults;
  EXPECT_EQ(options.struct_size, sizeof(pulsor_options));
  EXPECT_EQ(options.method, PULSOR_METHOD_PRECISE);
  // The C constant and the C++ enum are separate definitions, and values are cast between them
  // elsewhere in these tests, so their numbers have to agree as well as their meaning.
  EXPECT_EQ(options.method, static_cast<int32_t>(defaults.method));
  EXPECT_EQ(options.fold, 1);
  EXPECT_EQ(options.range_start, defaults.rangeStart);
  EXPECT_EQ(options.range_end, defaults.rangeEnd);
  EXPECT_EQ(options.throttle, 0);
  EXPECT_EQ(options.throttle_interval, defaults.throttleInterval);
  EXPECT_EQ(options.throttle_sleep_ms, defaults.throttleSleepMs);
  EXPECT_EQ(options.cache_folder, nullptr);
  EXPECT_EQ(options.read_cache, 1);
  EXPECT_EQ(options.write_cache, 1);
  EXPECT_EQ(options.feature_cache, 0);
  pulsor_options_init(nullptr);  // ignored

  // The function itself, which hosts built against the first release's header call: the
  // classic method, their default then; the rest as today's.
  pulsor_options first;
  // In the next call the parentheses around the name keep a function-like macro from expanding, so
  // it reaches the exported function. The plain spelling above gives precise and this one classic;
  // dropping the parentheses would test the first form twice.
  std::memset(&first, 0x5A, sizeof first);
  (pulsor_options_init)(&first);
  EXPECT_EQ(first.method, PULSOR_METHOD_CLASSIC);
  // A host compiled with the first header must end up with the same default as the direct call
  // above.
  EXPECT_EQ(c_host_v1_default_method(), PULSOR_METHOD_CLASSIC);
  EXPECT_EQ(first.struct_size, options.struct_size);
  EXPECT_EQ(first.fold, options.fold);
  EXPECT_EQ(first.range_start, options.range_start);
  EXPECT_EQ(first.range_end, options.range_end);
  EXPECT_EQ(first.throttle, options.throttle);
  EXPECT_EQ(first.throttle_interval, options.throttle_interval);
  EXPECT_EQ(first.throttle_sleep_ms, options.throttle_sleep_ms);
  EXPECT_EQ(first.cache_folder, nullptr);
  EXPECT_EQ(first.read_cache, options.read_cache);
  EXPECT_EQ(first.write_cache, options.write_cache);
  EXPECT_EQ(first.feature_cache, options.feature_cache);
  (pulsor_options_init)(nullptr);  // ignored
}

// Each call breaks one thing and the options are repaired before the next, because an earlier
// mistake left in place could be the one that gets reported.
TEST(EngineC, CreateSaysWhatIsWrongWithinTheCapacity) {
  pulsor_options options;
  pulsor_options_init(&options);
  options.range_start = -1.0;
  CEngine made;
  char problem[10];
  // With no zero byte in the buffer beforehand, the terminator that EXPECT_STREQ finds at index 9
  // can only have been written by the call.
  std::memset(problem, 'x', sizeof problem);
  EXPECT_EQ(pulsor_engine_create(&options, &made.engine, problem, sizeof problem), PULSOR_INVALID_ARGUMENT);
  EXPECT_EQ(made.engine, nullptr);
  EXPECT_STREQ(problem, "rangeStar") << "cut to 9 bytes and a zero";
  // A caller that doesn't want the text passes null with capacity 0 and still gets the status.
  EXPECT_EQ(pulsor_engine_create(&options, &made.engine, nullptr, 0), PULSOR_INVALID_ARGUMENT);

  // The range is made valid again so that the unknown method is the only thing left to refuse.
  options.range_start = 0.0;
  options.method = 7;
  char full[128];
  EXPECT_EQ(pulsor_engine_create(&options, &made.engine, full, sizeof full), PULSOR_INVALID_ARGUMENT);
  EXPECT_STREQ(full, "method 7 is no method of this engine");

  EXPECT_EQ(pulsor_engine_create(nullptr, &made.engine, full, sizeof full), PULSOR_INVALID_ARGUMENT);
  EXPECT_STREQ(full, "no options");
  pulsor_options_init(&options);
  EXPECT_EQ(pulsor_engine_create(&options, nullptr, full, sizeof full), PULSOR_INVALID_ARGUMENT);
  // The size tells the engine which fields the caller has. Zero is refused as an unset struct; it
  // isn't taken to mean a struct with no fields and defaults for all of them.
  options.struct_size = 0;
  EXPECT_EQ(pulsor_engine_create(&options, &made.engine, full, sizeof full), PULSOR_INVALID_ARGUMENT);
  EXPECT_STREQ(full, "options.struct_size is not set");

  // The buffer still holds the last refusal here, so the empty string expected below shows that a
  // successful create clears old text and doesn't merely leave the buffer alone.
  pulsor_options_init(&options);
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, full, sizeof full), PULSOR_OK);
  EXPECT_NE(made.engine, nullptr);
  EXPECT_STREQ(full, "");
}

TEST(EngineC, AShorterStructGetsTheDefaultsForTheRest) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  pulsor_options options;
  pulsor_options_init(&options);
  // A caller that knew only the fields up to the range: what follows is garbage it never set.
  options.struct_size = static_cast<uint32_t>(offsetof(pulsor_options, throttle));
  // These two fields lie inside the declared size and must still be honoured, while the two set
  // after them lie outside it and must be ignored. The analysis below checks both halves at once.
  options.fold = 0;
  options.range_end = 12.0;
  options.throttle_interval = 0;           // would be refused if it were read
  options.cache_folder = "/no/such/folder";  // would be used if it were read
  CEngine made;
  char problem[128];
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, problem, sizeof problem), PULSOR_OK) << problem;
  CResult c;
  c.result = pulsor_analyze_file(made.engine, path.c_str(), nullptr, nullptr);
  ASSERT_EQ(pulsor_result_status(c.result), PULSOR_OK);
  // The method is set on neither side: pulsor_options_init and a fresh Options both choose
  // precise, so the two analyses stay comparable.
  Options expected;
  expected.fold = false;
  expected.rangeEnd = 12.0;
  const Result cpp = test::MakeEngine(expected)->AnalyzeFile(path);
  pulsor_summary summary;
  ASSERT_EQ(pulsor_result_summary(c.result, &summary), PULSOR_OK);
  EXPECT_EQ(summary.duration, cpp.duration);
  EXPECT_EQ(summary.tempo, cpp.tempo);
  EXPECT_EQ(summary.fold_factor, 1);
}

TEST(EngineC, ResultsAreTheCppResultsCopiedUpToACapacity) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("louder_second_half"));
  const Result cpp = test::MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(cpp.status, Status::kOk);
  // More than 8 beats guarantees that a capacity of 3 really is too small, and that index 3 is a
  // beat the engine has but must not write.
  ASSERT_GT(cpp.beats.size(), 8u);

  pulsor_options options;
  pulsor_options_init(&options);
  // The initialiser picks precise, while the C++ result above comes from MakeEngine() without
  // options. The comparisons below are exact, so both sides have to run the same method.
  options.method = PULSOR_METHOD_CLASSIC;
  CEngine made;
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, nullptr, 0), PULSOR_OK);
  int calls = 0;
  CResult c;
  // A lambda without captures converts to the plain function pointer that C expects. The counter
  // therefore travels through the user pointer, which the engine hands back on each progress call.
  c.result = pulsor_analyze_file(
      made.engine, path.c_str(), [](double, void* user) { ++*static_cast<int*>(user); }, &calls);
  ASSERT_EQ(pulsor_result_status(c.result), PULSOR_OK);
  EXPECT_GT(calls, 0);
  EXPECT_STREQ(pulsor_result_message(c.result), "");

  pulsor_summary s;
  ASSERT_EQ(pulsor_result_summary(c.result, &s), PULSOR_OK);
  EXPECT_EQ(s.status, PULSOR_OK);
  EXPECT_EQ(s.source, PULSOR_SOURCE_DECODED);
  EXPECT_EQ(s.method, PULSOR_METHOD_CLASSIC);
  // Floating-point fields are compared without a tolerance. The C layer is expected to pass on the
  // engine's own values, so any rounding or narrowing on the way is an error.
  EXPECT_EQ(s.duration, cpp.duration);
  EXPECT_EQ(s.duration_ms, cpp.durationMs);
  EXPECT_EQ(s.tempo, cpp.tempo);
  EXPECT_EQ(s.tempo_rounded, cpp.tempoRounded);
  EXPECT_EQ(s.tempo_before_fold, cpp.tempoBeforeFold);
  EXPECT_EQ(s.fold_factor, cpp.foldFactor);
  EXPECT_EQ(s.meter, cpp.meter);
  EXPECT_EQ(s.beat_count, static_cast<int32_t>(cpp.beats.size()));
  EXPECT_EQ(s.bar_count, static_cast<int32_t>(cpp.bars.size()));
  EXPECT_EQ(s.section_count, static_cast<int32_t>(cpp.sections.size()));
  EXPECT_EQ(s.loudness_count, static_cast<int32_t>(cpp.loudness.size()));
  EXPECT_EQ(s.loudness_block_seconds, cpp.loudnessBlockSeconds);
  EXPECT_EQ(s.loudness_start, cpp.loudnessStart);

  // Capacity 0 tells the count; a smaller capacity writes that many and nothing past them.
  const int32_t n = static_cast<int32_t>(cpp.beats.size());
  EXPECT_EQ(pulsor_result_beats(c.result, nullptr, 0), n);
  // One element more than there are beats: the last one is a guard for the copy at full capacity.
  std::vector<pulsor_beat> beats(static_cast<size_t>(n) + 1);
  std::memset(beats.data(), 0xA5, beats.size() * sizeof(pulsor_beat));
  EXPECT_EQ(pulsor_result_beats(c.result, beats.data(), 3), n);
  // One beat's worth of the fill pattern. Comparing whole elements as bytes also covers padding,
  // which a comparison field by field would miss.
  const std::vector<uint8_t> untouched(sizeof(pulsor_beat), 0xA5);
  // With capacity 3, elements 0 to 2 are written and element 3 is the first that must keep its
  // pattern. The return value is still the full count, so a caller can tell that its array was too
  // small.
  EXPECT_EQ(std::memcmp(&beats[3], untouched.data(), sizeof(pulsor_beat)), 0);
  EXPECT_EQ(pulsor_result_beats(c.result, beats.data(), n), n);
  EXPECT_EQ(std::memcmp(&beats[static_cast<size_t>(n)], untouched.data(), sizeof(pulsor_beat)), 0);
  for (size_t i = 0; i < cpp.beats.size(); ++i) {
    const Beat& b = cpp.beats[i];
    EXPECT_EQ(beats[i].time, b.time);
    EXPECT_EQ(beats[i].end, b.end);
    EXPECT_EQ(beats[i].start_ms, b.startMs);
    EXPECT_EQ(beats[i].end_ms, b.endMs);
    EXPECT_EQ(beats[i].index, b.index);
    EXPECT_EQ(beats[i].bar, b.bar);
    EXPECT_EQ(beats[i].section, b.section);
    EXPECT_EQ(beats[i].position, b.position);
    // The C struct has no enum for the kind of beat, only a number: 1 for an inserted beat, 0 for
    // any other.
    EXPECT_EQ(beats[i].inserted, b.kind == BeatKind::kInserted ? 1 : 0);
    EXPECT_EQ(beats[i].flags, b.flags);
  }

  std::vector<pulsor_bar> bars(cpp.bars.size());
  EXPECT_EQ(pulsor_result_bars(c.result, bars.data(), static_cast<int32_t>(bars.size())),
            static_cast<int32_t>(cpp.bars.size()));
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].start, cpp.bars[i].start);
    EXPECT_EQ(bars[i].first_beat, cpp.bars[i].firstBeat);
    EXPECT_EQ(bars[i].beat_count, cpp.bars[i].beatCount);
    EXPECT_EQ(bars[i].mean_volume, cpp.bars[i].meanVolume);
    EXPECT_EQ(bars[i].onset_sum, cpp.bars[i].onsetSum);
  }
  std::vector<pulsor_section> sections(cpp.sections.size());
  EXPECT_EQ(pulsor_result_sections(c.result, sections.data(), static_cast<int32_t>(sections.size())),
            static_cast<int32_t>(cpp.sections.size()));
  for (size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].first_bar, cpp.sections[i].firstBar);
    EXPECT_EQ(sections[i].bar_count, cpp.sections[i].barCount);
    EXPECT_EQ(sections[i].beat_count, cpp.sections[i].beatCount);
    EXPECT_EQ(sections[i].mean_volume, cpp.sections[i].meanVolume);
  }

  // Records go to any memory, aligned or not, 24 bytes each.
  std::vector<uint8_t> raw(cpp.records.size() * sizeof(BeatRecord) + 1);
  // The vector's memory is aligned for ordinary types, so one byte further on is misaligned for a
  // record. The check uses memcmp because reading through a BeatRecord pointer there would be
  // undefined. The capacity is the beat count and the same count is expected back: there is one
  // record for each beat.
  EXPECT_EQ(pulsor_result_records(c.result, raw.data() + 1, n), n);
  EXPECT_EQ(std::memcmp(raw.data() + 1, cpp.records.data(), cpp.records.size() * sizeof(BeatRecord)), 0);
  std::vector<float> loudness(cpp.loudness.size());
  EXPECT_EQ(pulsor_result_loudness(c.result, loudness.data(), static_cast<int32_t>(loudness.size())),
            static_cast<int32_t>(cpp.loudness.size()));
  EXPECT_TRUE(loudness == cpp.loudness);
}

TEST(EngineC, AHostWrittenInC) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums174"));
  const Result cpp = test::MakeEngine(test::WithFold(false))->AnalyzeFile(path);
  c_host_outcome outcome;
  // The host is called with 0 where the C++ side uses WithFold(false); the two must stay matched,
  // or the tempo and beats compared below could differ.
  ASSERT_EQ(c_host_analyze(path.c_str(), 0, &outcome), 0);
  EXPECT_EQ(outcome.status, PULSOR_OK);
  EXPECT_EQ(outcome.beat_count, static_cast<int32_t>(cpp.beats.size()));
  EXPECT_EQ(outcome.first_beat_ms, cpp.beats.front().startMs);
  EXPECT_EQ(outcome.summary.tempo, cpp.tempo);
  EXPECT_GT(outcome.progress_calls, 0);
  // The last progress report has to be exactly 1.0, so a host can use it to complete a progress
  // bar.
  EXPECT_EQ(outcome.last_fraction, 1.0);
  // The return value 0 says only that the host ran through. The failure of the analysis itself
  // arrives in outcome.status.
  ASSERT_EQ(c_host_analyze(folder.File("missing.wav").c_str(), 1, &outcome), 0);
  EXPECT_EQ(outcome.status, PULSOR_CANNOT_OPEN);
}

TEST(EngineC, PushedSamplesAndFailuresThroughC) {
  TempFolder folder;
  const golden::Piece& piece = test::PieceNamed("drums92");
  const std::string path = test::WritePiece(folder, piece);
  const Result cpp = test::MakeEngine()->AnalyzeFile(path);
  const signals::StereoSignal samples = golden::Delivered(piece);

  pulsor_options options;
  pulsor_options_init(&options);
  options.method = PULSOR_METHOD_CLASSIC;
  CEngine made;
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, nullptr, 0), PULSOR_OK);
  // This form answers a refusal with null and gives no reason. Neither refusal may leave the
  // engine occupied, since the valid feed just after them has to open.
  EXPECT_EQ(pulsor_feed_begin(made.engine, 44100, 2, 9, 0), nullptr) << "no such format";
  EXPECT_EQ(pulsor_feed_begin(made.engine, 10, 2, PULSOR_SAMPLES_FLOAT32, 0), nullptr);
  pulsor_feed* feed = pulsor_feed_begin(made.engine, 44100, 2, PULSOR_SAMPLES_FLOAT32, 1);
  ASSERT_NE(feed, nullptr);
  // Pushes 10000 frames at a time and whatever is left at the end: 25000 frames would go as 10000,
  // 10000 and 5000, from offsets 0, 10000 and 20000. The count is in frames per channel, and both
  // plane pointers advance by the same offset.
  for (size_t at = 0; at < samples.Frames(); at += 10000) {
    const void* planes[2] = {samples.left.data() + at, samples.right.data() + at};
    ASSERT_EQ(pulsor_feed_push(feed, planes, static_cast<int64_t>(std::min<size_t>(10000, samples.Frames() - at))), 1);
  }
  CResult fed;
  // Finishing also ends the feed. The handle is not freed afterwards, and the same engine opens
  // another feed further down, which it would refuse while one was open.
  fed.result = pulsor_feed_finish(feed);
  ASSERT_EQ(pulsor_result_status(fed.result), PULSOR_OK);
  std::vector<BeatRecord> records(cpp.records.size());
  EXPECT_EQ(pulsor_result_records(fed.result, records.data(), static_cast<int32_t>(records.size())),
            static_cast<int32_t>(records.size()));
  EXPECT_TRUE(test::SameRecords(records, cpp.records));

  // A feed dropped without analysing frees the engine for the next call.
  feed = pulsor_feed_begin(made.engine, 44100, 1, PULSOR_SAMPLES_INT16, 0);
  ASSERT_NE(feed, nullptr);
  pulsor_feed_free(feed);
  CResult missing;
  missing.result = pulsor_analyze_file(made.engine, folder.File("missing.wav").c_str(), nullptr, nullptr);
  EXPECT_EQ(pulsor_result_status(missing.result), PULSOR_CANNOT_OPEN);
  // The part after the colon is the system's own text for a missing file, so this expectation
  // depends on the C library's wording as well as on the engine's.
  EXPECT_STREQ(pulsor_result_message(missing.result), "cannot open the file: No such file or directory");
  // Nothing is running at this point. The cancel is remembered and stops the next analysis, of a
  // file that this test has already analysed successfully, so the abort can only come from here.
  pulsor_engine_cancel(made.engine);
  CResult cancelled;
  cancelled.result = pulsor_analyze_file(made.engine, path.c_str(), nullptr, nullptr);
  EXPECT_EQ(pulsor_result_status(cancelled.result), PULSOR_ABORTED);
  EXPECT_STREQ(pulsor_status_name(PULSOR_ABORTED), "aborted");
  EXPECT_STREQ(pulsor_status_name(42), "unknown");
  EXPECT_STREQ(pulsor_engine_version(), EngineVersion());
}

// A host built against the first header reads today's results through the first forms, for
// either method: every field where its structs have it, nothing written past them.
TEST(EngineC, AHostBuiltAgainstTheFirstHeaderReadsTodaysResults) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("louder_second_half"));
  for (const Method method : {Method::kClassic, Method::kPrecise}) {
    SCOPED_TRACE(MethodName(method));
    Options options;
    options.method = method;
    const Result cpp = test::MakeEngine(options)->AnalyzeFile(path);
    ASSERT_EQ(cpp.status, Status::kOk);
    ASSERT_FALSE(cpp.beats.empty());
    ASSERT_FALSE(cpp.sections.empty());
    c_host_v1_outcome v1;
    // The method crosses into the host as a bare number, so this relies on the enum values having
    // kept their meaning since the first header.
    ASSERT_EQ(c_host_v1_analyze(path.c_str(), static_cast<int32_t>(method), &v1), 0);
    EXPECT_EQ(v1.status, PULSOR_OK);
    EXPECT_EQ(v1.guards_intact, 1);
    EXPECT_EQ(v1.summary_method, static_cast<int32_t>(method));
    EXPECT_EQ(v1.summary_meter, cpp.meter);
    EXPECT_EQ(v1.summary_tempo, cpp.tempo);
    EXPECT_EQ(v1.summary_loudness_start, cpp.loudnessStart);
    EXPECT_EQ(v1.summary_beat_count, static_cast<int32_t>(cpp.beats.size()));
    EXPECT_EQ(v1.summary_bar_count, static_cast<int32_t>(cpp.bars.size()));
    EXPECT_EQ(v1.summary_section_count, static_cast<int32_t>(cpp.sections.size()));
    EXPECT_EQ(v1.beat_count, static_cast<int32_t>(cpp.beats.size()));
    EXPECT_EQ(v1.bar_count, static_cast<int32_t>(cpp.bars.size()));
    EXPECT_EQ(v1.section_count, static_cast<int32_t>(cpp.sections.size()));
    // The last item is the telling one. If the copy used a wrong item size, the first item would
    // still be right, but the error grows with the index: 8 bytes too many per item puts item 99
    // off by 792 bytes.
    const Beat& beat = cpp.beats.back();
    EXPECT_EQ(v1.last_beat_time, beat.time);
    EXPECT_EQ(v1.last_beat_end_ms, beat.endMs);
    EXPECT_EQ(v1.last_beat_position, beat.position);
    EXPECT_EQ(v1.last_beat_inserted, beat.kind == BeatKind::kInserted ? 1 : 0);
    EXPECT_EQ(v1.last_beat_flags, beat.flags);
    EXPECT_EQ(v1.last_bar_end, cpp.bars.back().end);
    EXPECT_EQ(v1.last_bar_first_beat, cpp.bars.back().firstBeat);
    EXPECT_EQ(v1.last_bar_onset_per_beat, cpp.bars.back().onsetPerBeat);
    EXPECT_EQ(v1.last_section_start, cpp.sections.back().start);
    EXPECT_EQ(v1.last_section_first_bar, cpp.sections.back().firstBar);
    EXPECT_EQ(v1.last_section_onset_per_beat, cpp.sections.back().onsetPerBeat);
  }
}

// The 64-bit FNV-1a hash: xor in a byte, then multiply, letting the unsigned product wrap. Bytes
// are read as unsigned char so that values from 0x80 up are not sign-extended. Zero bytes of input
// return the starting value. The host must compute the same hash, since the tests compare its
// numbers with these.
uint64_t Fnv1a(const void* data, size_t bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  return hash;
}

// The same host through every other call of the first header: what it gets is what the C++
// interface gives for the same file, samples and options.
TEST(EngineC, AHostBuiltAgainstTheFirstHeaderGetsTodaysResultsFromEveryCall) {
  TempFolder folder;
  const golden::Piece& piece = test::PieceNamed("louder_second_half");
  const std::string path = test::WritePiece(folder, piece);
  const std::string cache = folder.File("cache");
  // One channel is enough, because the feed that this is compared with below is opened as mono.
  const std::vector<float> samples = golden::Delivered(piece).left;
  c_host_v1_calls v1;
  ASSERT_EQ(c_host_v1_other_calls(path.c_str(), folder.File("missing.wav").c_str(), cache.c_str(), samples.data(),
                                  static_cast<int64_t>(samples.size()), &v1),
            0);
  EXPECT_EQ(v1.guards_intact, 1);

  EXPECT_EQ(v1.refused_status, PULSOR_INVALID_ARGUMENT);
  // A range that ends before it starts, from 5.0 to 2.0. The expected text is taken from today's
  // C++ interface, not spelled out here, so rewording the message needs no change in this test.
  Options backwards = test::Classic();
  backwards.rangeStart = 5.0;
  backwards.rangeEnd = 2.0;
  std::string problem;
  EXPECT_FALSE(Engine::Create(backwards, &problem));
  EXPECT_EQ(v1.refused_problem, problem);

  const Result cpp = test::MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(cpp.status, Status::kOk);
  EXPECT_EQ(v1.status, PULSOR_OK);
  EXPECT_GT(v1.progress_calls, 0);
  EXPECT_EQ(v1.progress_in_order, 1);
  // Count and hash together stand in for comparing the arrays, whose length varies and which the
  // outcome therefore doesn't carry.
  EXPECT_EQ(v1.record_count, static_cast<int32_t>(cpp.records.size()));
  EXPECT_EQ(v1.records_fnv, Fnv1a(cpp.records.data(), cpp.records.size() * sizeof(BeatRecord)));
  EXPECT_EQ(v1.loudness_count, static_cast<int32_t>(cpp.loudness.size()));
  EXPECT_EQ(v1.loudness_fnv, Fnv1a(cpp.loudness.data(), cpp.loudness.size() * sizeof(float)));
  const Result missing = test::MakeEngine()->AnalyzeFile(folder.File("missing.wav"));
  EXPECT_EQ(v1.missing_status, static_cast<int32_t>(missing.status));
  EXPECT_EQ(v1.missing_message, missing.message);
  EXPECT_EQ(v1.cancelled_status, PULSOR_ABORTED);

  // The kept result (no block measurements: featureCache is off), then nothing.
  EXPECT_EQ(v1.measure_status, PULSOR_OK);
  // The three steps depend on each other: measuring finds 1 file, clearing reports that 1 removed,
  // and measuring again finds 0.
  EXPECT_EQ(v1.measured_files, 1);
  EXPECT_EQ(v1.clear_status, PULSOR_OK);
  EXPECT_EQ(v1.removed_files, 1);
  EXPECT_EQ(v1.remeasure_status, PULSOR_OK);
  EXPECT_EQ(v1.remeasured_files, 0);

  EXPECT_EQ(v1.refused_feed_is_null, 1);
  EXPECT_EQ(v1.reopened_after_free, 1);
  EXPECT_EQ(v1.pushes_taken, 1);
  const auto engine = test::MakeEngine();
  auto feed = engine->BeginSamples(SampleSpec{44100, 1, SampleFormat::kFloat32, false});
  ASSERT_TRUE(feed);
  // Push takes an array of plane pointers. With a single channel that array has one element, so
  // the address of one pointer will do.
  const void* data = samples.data();
  ASSERT_TRUE(feed->Push(&data, static_cast<int64_t>(samples.size())));
  const Result pushed = feed->Finish();
  ASSERT_EQ(pushed.status, Status::kOk);
  // Without this check two empty results would agree on count 0 and on the hash's starting value,
  // and the comparison would prove nothing.
  ASSERT_FALSE(pushed.records.empty());
  EXPECT_EQ(v1.feed_status, PULSOR_OK);
  EXPECT_EQ(v1.feed_record_count, static_cast<int32_t>(pushed.records.size()));
  EXPECT_EQ(v1.feed_records_fnv, Fnv1a(pushed.records.data(), pushed.records.size() * sizeof(BeatRecord)));

  EXPECT_STREQ(v1.aborted_name, "aborted");
  EXPECT_STREQ(v1.version, EngineVersion());
}

// A caller's struct may be larger (built against a later header) or smaller (an earlier
// one): each item goes item_size bytes apart with as much of it as fits, and nothing else
// of the caller's memory changes.
TEST(EngineC, SizedCopiesWriteAsMuchOfEachItemAsTheCallersSizeHolds) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  const Result cpp = test::MakeEngine()->AnalyzeFile(path);
  ASSERT_GE(cpp.beats.size(), 4u);
  pulsor_options options;
  pulsor_options_init(&options);
  options.method = PULSOR_METHOD_CLASSIC;
  CEngine made;
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, nullptr, 0), PULSOR_OK);
  CResult c;
  c.result = pulsor_analyze_file(made.engine, path.c_str(), nullptr, nullptr);
  ASSERT_EQ(pulsor_result_status(c.result), PULSOR_OK);

  // Item sizes larger than today's struct, equal to it, ending just before flags, and a single
  // byte, which holds no complete field.
  const size_t sizes[] = {sizeof(pulsor_beat) + 16, sizeof(pulsor_beat), offsetof(pulsor_beat, flags), 1};
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    // Room for three items, then a fourth slot and 8 bytes that must stay untouched. At size 1
    // that is 12 bytes, of which 3 are written and 9 are guards.
    std::vector<uint8_t> memory(4 * size + 8, 0xA5);
    EXPECT_EQ(pulsor_result_copy_beats(c.result, reinterpret_cast<pulsor_beat*>(memory.data()), 3, size),
              static_cast<int32_t>(cpp.beats.size()));
    for (size_t i = 0; i < 3; ++i) {
      // Rebuilds an aligned struct from what arrived. Fields the caller's size didn't cover keep
      // the 0xA5 fill, and min() stops a larger item from overrunning the local struct.
      pulsor_beat full;
      std::memset(&full, 0xA5, sizeof full);
      std::memcpy(&full, memory.data() + i * size, std::min(size, sizeof full));
      // The time is complete only once the item reaches the start of the next field; at size 1
      // there is just a fragment of it.
      if (size >= offsetof(pulsor_beat, end)) {
        EXPECT_EQ(full.time, cpp.beats[i].time);
      }
      if (size >= sizeof(pulsor_beat)) {
        EXPECT_EQ(full.flags, cpp.beats[i].flags);
      } else {
        EXPECT_EQ(full.flags, static_cast<int32_t>(0xA5A5A5A5u)) << "not the caller's field";
      }
      // For items larger than the struct, the tail of each slot belongs to the caller. With 16
      // extra bytes, those 16 are checked in each item; for the other sizes the loop doesn't run.
      for (size_t b = sizeof(pulsor_beat); b < size; ++b) ASSERT_EQ(memory[i * size + b], 0xA5) << "byte " << b;
    }
    for (size_t b = 3 * size; b < memory.size(); ++b) ASSERT_EQ(memory[b], 0xA5) << "byte " << b;
  }
  EXPECT_EQ(pulsor_result_copy_beats(c.result, nullptr, 0, sizeof(pulsor_beat)), static_cast<int32_t>(cpp.beats.size()));

  std::vector<uint8_t> bars(sizeof(pulsor_bar) + 8, 0xA5);
  EXPECT_EQ(pulsor_result_copy_bars(c.result, reinterpret_cast<pulsor_bar*>(bars.data()), 1, offsetof(pulsor_bar, section)),
            static_cast<int32_t>(cpp.bars.size()));
  pulsor_bar bar;
  std::memcpy(&bar, bars.data(), sizeof bar);
  EXPECT_EQ(bar.start, cpp.bars[0].start);
  EXPECT_EQ(bar.beat_count, cpp.bars[0].beatCount);
  // Everything from section on must be unchanged, both the rest of this bar's own fields and the 8
  // bytes behind it.
  for (size_t b = offsetof(pulsor_bar, section); b < bars.size(); ++b) ASSERT_EQ(bars[b], 0xA5) << "byte " << b;
  // Exactly two slots of sizeof(pulsor_section) + 16 bytes, since 2 * (size + 16) is 2 * size +
  // 32.
  std::vector<uint8_t> sections(2 * sizeof(pulsor_section) + 32, 0xA5);
  EXPECT_EQ(pulsor_result_copy_sections(c.result, reinterpret_cast<pulsor_section*>(sections.data()), 2,
                                        sizeof(pulsor_section) + 16),
            static_cast<int32_t>(cpp.sections.size()));
  pulsor_section section;
  std::memcpy(&section, sections.data(), sizeof section);
  EXPECT_EQ(section.bar_count, cpp.sections[0].barCount);

  std::vector<uint8_t> summary(sizeof(pulsor_summary) + 8, 0xA5);
  // The summary is a single struct, so the size alone decides how much is written. Tempo and fold
  // factor lie before meter and arrive; from meter on, the pattern must survive.
  const size_t part = offsetof(pulsor_summary, meter);
  EXPECT_EQ(pulsor_result_get_summary(c.result, reinterpret_cast<pulsor_summary*>(summary.data()), part), PULSOR_OK);
  pulsor_summary s;
  std::memcpy(&s, summary.data(), sizeof s);
  EXPECT_EQ(s.tempo, cpp.tempo);
  EXPECT_EQ(s.fold_factor, cpp.foldFactor);
  for (size_t b = part; b < summary.size(); ++b) ASSERT_EQ(summary[b], 0xA5) << "byte " << b;
  EXPECT_EQ(pulsor_result_get_summary(c.result, nullptr, sizeof(pulsor_summary)), PULSOR_INVALID_ARGUMENT);
  EXPECT_EQ(pulsor_result_get_summary(nullptr, &s, sizeof s), PULSOR_INVALID_ARGUMENT);
}

TEST(EngineC, AFeedThatCannotOpenSaysWhy) {
  pulsor_options options;
  pulsor_options_init(&options);
  CEngine made;
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, nullptr, 0), PULSOR_OK);
  const struct {
    const char* name;
    int32_t rate, channels, format;
    const char* problem;
  } rows[] = {
      {"a rate", 10, 2, PULSOR_SAMPLES_FLOAT32, "sampleRate is 10 Hz; it must lie from 1000 to 768000 Hz"},
      {"a channel count", 44100, 65, PULSOR_SAMPLES_INT16, "channels is 65; it must lie from 1 to 64"},
      {"a format", 44100, 2, 9, "format 9 is no sample format"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The bogus address is only compared, never followed. Starting from null would hide a refusal
    // that forgets to write the output.
    pulsor_feed* feed = reinterpret_cast<pulsor_feed*>(&made);  // must be set to null
    char problem[128] = "left over";
    EXPECT_EQ(pulsor_feed_open(made.engine, row.rate, row.channels, row.format, 0, &feed, problem, sizeof problem),
              PULSOR_INVALID_ARGUMENT);
    EXPECT_EQ(feed, nullptr);
    EXPECT_STREQ(problem, row.problem);
  }
  pulsor_feed* feed = nullptr;
  char problem[128] = "left over";
  ASSERT_EQ(pulsor_feed_open(made.engine, 44100, 2, PULSOR_SAMPLES_FLOAT32, 0, &feed, problem, sizeof problem), PULSOR_OK);
  EXPECT_STREQ(problem, "");
  // An engine has at most one open feed. The second attempt has to fail without disturbing the
  // first, which is still freed normally below.
  pulsor_feed* second = nullptr;
  EXPECT_EQ(pulsor_feed_open(made.engine, 44100, 2, PULSOR_SAMPLES_FLOAT32, 0, &second, problem, sizeof problem),
            PULSOR_INVALID_ARGUMENT);
  EXPECT_STREQ(problem, "a sample feed of this engine is still open");
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(pulsor_feed_begin(made.engine, 44100, 2, PULSOR_SAMPLES_FLOAT32, 0), nullptr) << "the first form too";
  // Freed before the next checks; with the feed still open, the call with nowhere to put a feed
  // could be refused for that reason instead.
  pulsor_feed_free(feed);
  EXPECT_EQ(pulsor_feed_open(nullptr, 44100, 2, PULSOR_SAMPLES_FLOAT32, 0, &second, problem, sizeof problem),
            PULSOR_INVALID_ARGUMENT);
  EXPECT_STREQ(problem, "no engine");
  EXPECT_EQ(pulsor_feed_open(made.engine, 44100, 2, PULSOR_SAMPLES_FLOAT32, 0, nullptr, problem, sizeof problem),
            PULSOR_INVALID_ARGUMENT);
  EXPECT_STREQ(problem, "nowhere to put the feed");
  // Opens without a buffer for the reason. Success also shows that the refusal just before left no
  // feed open in the engine.
  ASSERT_EQ(pulsor_feed_open(made.engine, 44100, 1, PULSOR_SAMPLES_INT16, 1, &feed, nullptr, 0), PULSOR_OK);
  pulsor_feed_free(feed);
}

TEST(EngineC, NullHandlesAreAnsweredNotFollowed) {
  // The holders at the top of the file depend on destroy and free accepting null, as theirs stays
  // null when a test stops before filling them.
  pulsor_engine_destroy(nullptr);
  pulsor_engine_cancel(nullptr);
  pulsor_result_free(nullptr);
  pulsor_feed_free(nullptr);
  CResult noEngine;
  noEngine.result = pulsor_analyze_file(nullptr, "x.wav", nullptr, nullptr);
  EXPECT_EQ(pulsor_result_status(noEngine.result), PULSOR_INVALID_ARGUMENT);
  pulsor_options options;
  pulsor_options_init(&options);
  CEngine made;
  ASSERT_EQ(pulsor_engine_create(&options, &made.engine, nullptr, 0), PULSOR_OK);
  CResult noPath;
  noPath.result = pulsor_analyze_file(made.engine, nullptr, nullptr, nullptr);
  EXPECT_EQ(pulsor_result_status(noPath.result), PULSOR_INVALID_ARGUMENT);
  EXPECT_EQ(pulsor_feed_begin(nullptr, 44100, 2, 0, 0), nullptr);
  // Push answers 1 when it takes the samples and 0 when it doesn't; the frame count of 10 must not
  // make it read the null planes.
  EXPECT_EQ(pulsor_feed_push(nullptr, nullptr, 10), 0);
  CResult noFeed;
  noFeed.result = pulsor_feed_finish(nullptr);
  EXPECT_EQ(pulsor_result_status(noFeed.result), PULSOR_INVALID_ARGUMENT);
  // A null result has a status too, so a host can ask for the status before testing the handle.
  EXPECT_EQ(pulsor_result_status(nullptr), PULSOR_INVALID_ARGUMENT);
  // The message is null here, unlike the empty string of a successful result, so a host must check
  // it before printing.
  EXPECT_EQ(pulsor_result_message(nullptr), nullptr);
  pulsor_summary summary;
  EXPECT_EQ(pulsor_result_summary(nullptr, &summary), PULSOR_INVALID_ARGUMENT);
  EXPECT_EQ(pulsor_result_summary(noPath.result, nullptr), PULSOR_INVALID_ARGUMENT);
  EXPECT_EQ(pulsor_result_beats(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pulsor_result_bars(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pulsor_result_sections(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pulsor_result_records(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pulsor_result_loudness(nullptr, nullptr, 0), 0);
  EXPECT_EQ(pulsor_result_beats(noPath.result, nullptr, 5), 0) << "a failed result holds nothing";
}

}  // namespace
}  // namespace pulsor
