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
  std::vector<BeatRecord> records;
  int32_t durationMs = 0;
  int32_t tempo = 0;
  float tempoBpm = 0.0f;
  int32_t fold = 1;
  float tempoBeforeFold = 0.0f;
  size_t detected = 0;         // beats that were detected, not inserted
  std::vector<double> times;   // seconds, one per record
  std::vector<bool> inserted;  // one per record
};

inline Reference AnalyseInProcess(const fs::path& path, bool fold, double rangeStart = 0.0, double rangeEnd = 0.0) {
  Options options;
  options.method = Method::kClassic;  // the tool's method when none is asked for
  options.fold = fold;
  options.rangeStart = rangeStart;
  options.rangeEnd = rangeEnd;
  std::string problem;
  const std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  Reference reference;
  EXPECT_TRUE(engine) << problem;
  if (!engine) return reference;
  const Result result = engine->AnalyzeFile(path.native());
  EXPECT_EQ(result.status, Status::kOk) << result.message;
  reference.records = result.records;
  reference.durationMs = result.durationMs;
  reference.tempo = result.tempoRounded;
  reference.tempoBpm = result.tempo;
  reference.fold = result.foldFactor;
  reference.tempoBeforeFold = result.tempoBeforeFold;
  EXPECT_EQ(result.beats.size(), result.records.size());
  for (const Beat& beat : result.beats) {
    reference.detected += beat.kind == BeatKind::kDetected ? 1 : 0;
    reference.times.push_back(beat.time);
    reference.inserted.push_back(beat.kind == BeatKind::kInserted);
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

// The position of each record in its bar, from 1.
inline std::vector<int32_t> PositionsInBar(const std::vector<BeatRecord>& records) {
  std::vector<int32_t> positions;
  for (size_t i = 0; i < records.size(); ++i) {
    const bool opens = i == 0 || records[i].barIndex != records[i - 1].barIndex;
    positions.push_back(opens ? 1 : positions.back() + 1);
  }
  return positions;
}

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
  EXPECT_EQ(object.Find("method")->text, "classic");
  const std::vector<testing_json::Value>& beats = object.Find("beats")->items;
  ASSERT_EQ(beats.size(), reference.records.size());
  const std::vector<int32_t> positions = PositionsInBar(reference.records);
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
    EXPECT_EQ(beat.Find("position")->Integer(), positions[i]);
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

// A generated drum loop written once for the whole suite, with its in-process analyses.
class MusicFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    music_ = *folder_ / "loop.wav";
    WriteWav(music_, DrumLoop(120.0, 16.0, 7));
    folded_ = new Reference(AnalyseInProcess(music_, true));
    unfolded_ = new Reference(AnalyseInProcess(music_, false));
  }
  static void TearDownTestSuite() {
    delete folded_;
    delete unfolded_;
    delete folder_;
  }

  static inline TempFolder* folder_ = nullptr;
  static inline fs::path music_;
  static inline Reference* folded_ = nullptr;
  static inline Reference* unfolded_ = nullptr;
};

}  // namespace pulsor::cli_test

#endif
