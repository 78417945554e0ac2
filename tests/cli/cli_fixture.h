// What the tool's tests share: the path of the built binary, a generated music file, and
// the same file analysed in process through the engine's public interface (the shared
// libpulsor-engine), to compare the tool's output with.
#ifndef PULSOR_TESTS_CLI_CLI_FIXTURE_H
#define PULSOR_TESTS_CLI_CLI_FIXTURE_H

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/json_reader.h"
#include "pulsor/engine.h"

namespace pulsor::cli_test {

inline const std::string kPulsor = PULSOR_CLI_PATH;

// Runs the tool; unless the test says otherwise, results are kept in a folder of the test
// program's own, never in the user's cache.
inline RunResult Pulsor(const std::vector<std::string>& args, RunSettings settings = {}) {
  static const TempFolder cacheHome;
  settings.environment.emplace("XDG_CACHE_HOME", cacheHome.Path().native());
  return RunProgram(kPulsor, args, settings);
}

// One analysis through the engine, as a host sees it.
struct Reference {
  Method method = Method::kPrecise;
  std::vector<BeatRecord> records;
  int32_t durationMs = 0;
  int32_t tempo = 0;
  float tempoBpm = 0.0f;
  int32_t fold = 1;
  float tempoBeforeFold = 0.0f;
  int32_t meter = 0;
  size_t detected = 0;            // beats that were detected, not inserted
  std::vector<double> times;      // seconds, one per record
  std::vector<bool> inserted;     // one per record
  std::vector<int32_t> positions;  // in the bar, from 1; one per record
};

// The method is always named: the tool's default (precise) need not be the engine's.
inline Reference AnalyseInProcess(const fs::path& path, Method method, bool fold = false, double rangeStart = 0.0,
                                  double rangeEnd = 0.0) {
  Options options;
  options.method = method;
  options.fold = fold;
  options.rangeStart = rangeStart;
  options.rangeEnd = rangeEnd;
  std::string problem;
  const std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  Reference reference;
  reference.method = method;
  EXPECT_TRUE(engine) << problem;
  if (!engine) return reference;
  const Result result = engine->AnalyzeFile(path.native());
  EXPECT_EQ(result.status, Status::kOk) << result.message;
  EXPECT_EQ(result.method, method);
  reference.records = result.records;
  reference.durationMs = result.durationMs;
  reference.tempo = result.tempoRounded;
  reference.tempoBpm = result.tempo;
  reference.fold = result.foldFactor;
  reference.tempoBeforeFold = result.tempoBeforeFold;
  reference.meter = result.meter;
  EXPECT_EQ(result.beats.size(), result.records.size());
  for (const Beat& beat : result.beats) {
    reference.detected += beat.kind == BeatKind::kDetected ? 1 : 0;
    reference.times.push_back(beat.time);
    reference.inserted.push_back(beat.kind == BeatKind::kInserted);
    reference.positions.push_back(beat.position);
  }
  return reference;
}

// The one line the engine gives for a file it cannot analyse.
inline std::string EngineMessage(const fs::path& path) {
  Options options;
  options.method = Method::kClassic;
  const std::unique_ptr<Engine> engine = Engine::Create(options);
  if (!engine) return "no engine";
  const Result result = engine->AnalyzeFile(path.native());
  EXPECT_NE(result.status, Status::kOk) << path;
  EXPECT_FALSE(result.message.empty()) << path;
  return result.message;
}

inline size_t Distinct(const std::vector<BeatRecord>& records, int32_t BeatRecord::*field) {
  std::set<int32_t> values;
  for (const BeatRecord& r : records) values.insert(r.*field);
  return values.size();
}

inline bool SameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The object the JSON formats print for one file, against the library's own analysis.
inline void ExpectMatches(const testing_json::Value& object, const std::string& file, const Reference& reference) {
  using Kind = testing_json::Value::Kind;
  ASSERT_EQ(object.kind, Kind::Object);
  for (const char* key : {"file", "durationMs", "tempo", "tempoBpm", "fold", "tempoBeforeFoldBpm", "method", "beats",
                          "bars", "sections"}) {
    ASSERT_NE(object.Find(key), nullptr) << key;
  }
  EXPECT_EQ(object.Find("file")->text, file);
  EXPECT_EQ(object.Find("durationMs")->Integer(), reference.durationMs);
  EXPECT_EQ(object.Find("tempo")->Integer(), reference.tempo);
  EXPECT_TRUE(SameFloat(object.Find("tempoBpm")->Float(), reference.tempoBpm)) << object.Find("tempoBpm")->text;
  EXPECT_EQ(object.Find("fold")->Integer(), reference.fold);
  EXPECT_TRUE(SameFloat(object.Find("tempoBeforeFoldBpm")->Float(), reference.tempoBeforeFold));
  EXPECT_EQ(object.Find("method")->text, MethodName(reference.method));
  if (reference.meter > 0) {
    ASSERT_NE(object.Find("meter"), nullptr);
    EXPECT_EQ(object.Find("meter")->Integer(), reference.meter);
  }
  const std::vector<testing_json::Value>& beats = object.Find("beats")->items;
  ASSERT_EQ(beats.size(), reference.records.size());
  for (size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "beat " << i);
    const BeatRecord& r = reference.records[i];
    const testing_json::Value& beat = beats[i];
    const std::pair<const char*, int32_t> numbers[] = {{"startMs", r.startMs}, {"endMs", r.endMs},
                                                       {"section", r.sectionIndex}, {"bar", r.barIndex},
                                                       {"beat", r.beatIndex}, {"flags", r.flags}};
    for (const auto& [key, value] : numbers) {
      ASSERT_NE(beat.Find(key), nullptr) << key;
      EXPECT_EQ(beat.Find(key)->Integer(), value) << key;
    }
    const std::pair<const char*, int32_t> bits[] = {{"barStart", 0x001}, {"sectionStart", 0x002}, {"last", 0x080},
                                                    {"onsetAtBeat", 0x100}, {"onsetAtHalfBeat", 0x200}};
    for (const auto& [key, bit] : bits) {
      ASSERT_NE(beat.Find(key), nullptr) << key;
      EXPECT_EQ(beat.Find(key)->kind, Kind::Bool) << key;
      EXPECT_EQ(beat.Find(key)->boolean, (r.flags & bit) != 0) << key;
    }
    ASSERT_NE(beat.Find("position"), nullptr);
    EXPECT_EQ(beat.Find("position")->Integer(), reference.positions[i]);
    ASSERT_NE(beat.Find("kind"), nullptr);
    EXPECT_EQ(beat.Find("kind")->text, reference.inserted[i] ? "inserted" : "detected");
  }
}

// Seconds with three decimals back to whole milliseconds.
inline int64_t Milliseconds(const std::string& seconds) { return std::llround(std::stod(seconds) * 1000.0); }

// The scope names of a --profile report on standard error.
inline std::set<std::string> ProfiledScopes(const std::string& err) {
  std::set<std::string> names;
  bool inReport = false;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("profile", 0) == 0) {
      inReport = true;
    } else if (inReport && line.rfind("  ", 0) == 0) {
      names.insert(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// A generated drum loop written once for the whole suite, with its in-process analyses: by
// the tool's default method (precise), by the classic method, and by it folded.
class MusicFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    music_ = *folder_ / "loop.wav";
    WriteWav(music_, DrumLoop(120.0, 16.0, 7));
    precise_ = new Reference(AnalyseInProcess(music_, Method::kPrecise));
    classic_ = new Reference(AnalyseInProcess(music_, Method::kClassic));
    folded_ = new Reference(AnalyseInProcess(music_, Method::kClassic, true));
  }
  static void TearDownTestSuite() {
    delete precise_;
    delete classic_;
    delete folded_;
    delete folder_;
  }

  static inline TempFolder* folder_ = nullptr;
  static inline fs::path music_;
  static inline Reference* precise_ = nullptr;  // what the tool gives by default
  static inline Reference* classic_ = nullptr;  // --method classic
  static inline Reference* folded_ = nullptr;   // --method classic --fold
};

}  // namespace pulsor::cli_test

#endif
