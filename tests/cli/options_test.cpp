// pulsor analyze's command line as getopt users expect it: "-o -" is standard output, the
// format follows from -o's ending, short options take attached values and bundle.
#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

class OptionsTest : public MusicFileTest {
 protected:
  static RunResult Analyse(std::vector<std::string> options, const fs::path& folder = {}) {
    std::vector<std::string> args{"analyze", "--no-cache"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(music_.native());
    RunSettings settings;
    settings.workingFolder = folder;
    return Pulsor(args, settings);
  }
};

TEST_F(OptionsTest, DashIsStandardOutput) {
  for (const char* format : {"table", "json", "csv"}) {
    SCOPED_TRACE(format);
    TempFolder folder;
    const RunResult plain = Analyse({"--format", format});
    const RunResult dash = Analyse({"--format", format, "-o", "-"}, folder.Path());
    ASSERT_EQ(dash.status, 0) << dash.err;
    EXPECT_FALSE(dash.out.empty());
    EXPECT_EQ(dash.out, plain.out);
    EXPECT_TRUE(FilesUnder(folder.Path()).empty());  // no file named "-"
  }
}

// Every ending is checked in process (options_parse_test); this is the same end to end.
TEST_F(OptionsTest, FormatFollowsTheOutputsEnding) {
  TempFolder folder;
  const RunResult toFile = Analyse({"-o", "OUT.JSON"}, folder.Path());
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  const RunResult reference = Analyse({"--format", "json"});
  ASSERT_EQ(reference.status, 0);
  EXPECT_EQ(ReadText(folder / "OUT.JSON"), reference.out);
}

TEST_F(OptionsTest, ShortOptionsTakeAttachedValuesLongOnesTakeEqualsOrPrefixes) {
  const RunResult reference = Analyse({"--format", "json"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::vector<std::vector<std::string>> spellings = {
      {"-fjson"}, {"-f", "json"}, {"--format=json"}, {"--form", "json"}, {"--form=json"}, {"-j1", "-fjson"},
      {"-j", "1", "-f", "json"}, {"-rfjson"},
  };
  for (const std::vector<std::string>& options : spellings) {
    SCOPED_TRACE(options.front());
    const RunResult run = Analyse(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
  }

  // After "--" a name that starts with '-' is a file.
  TempFolder folder;
  fs::copy_file(music_, folder / "-dash.wav");
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult dashed = Pulsor({"analyze", "--no-cache", "-fjson", "--", "-dash.wav"}, settings);
  ASSERT_EQ(dashed.status, 0) << dashed.err;
  const std::optional<testing_json::Value> document = testing_json::Parse(dashed.out);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->Find("file")->text, "-dash.wav");
}

// --range START:END, START: and :END: only what lies between them, as the engine cuts it,
// times those of the whole file.
TEST_F(OptionsTest, RangeMeansWhatItSays) {
  struct Case {
    const char* range;
    double start;
    double end;          // 0: to the end
    const char* sameAs;  // another spelling that must give the same bytes, or null
  };
  const Case cases[] = {
      {"4:", 4.0, 0.0, nullptr},      {":8", 0.0, 8.0, "0:8"}, {"4:8", 4.0, 8.0, nullptr},
      {"4:100", 4.0, 100.0, "4:"},    {"0:", 0.0, 0.0, nullptr}, {"2.5:12.25", 2.5, 12.25, nullptr},
  };
  const RunResult whole = Analyse({"-fjson"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const RunResult run = Analyse({"-fjson", std::string("--range=") + c.range});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<testing_json::Value> document = testing_json::Parse(run.out);
    ASSERT_TRUE(document);
    ExpectMatches(*document, music_.native(), AnalyseInProcess(music_, Method::kPrecise, false, c.start, c.end));
    for (const testing_json::Value& beat : document->Find("beats")->items) {
      EXPECT_GE(beat.Find("startMs")->Integer(), static_cast<long long>(c.start * 1000.0));
      if (c.end > 0.0) {
        EXPECT_LT(beat.Find("startMs")->Integer(), static_cast<long long>(c.end * 1000.0));
      }
    }
    const double length = (c.end > 0.0 ? std::min(c.end, 16.0) : 16.0) - c.start;
    EXPECT_NEAR(document->Find("durationMs")->Integer(), length * 1000.0, 50.0);
    if (c.start > 0.0) {
      EXPECT_NE(run.out, whole.out);
    }
    if (c.sameAs != nullptr) {
      EXPECT_EQ(run.out, Analyse({"-fjson", "--range", c.sameAs}).out);
    }
  }

  // A range beyond the end holds nothing: one line says so, and nothing is printed.
  const RunResult beyond = Analyse({"--range", "20:30"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.out, "");
  Options options;
  options.method = Method::kPrecise;
  options.rangeStart = 20.0;
  options.rangeEnd = 30.0;
  const Result expected = Engine::Create(options)->AnalyzeFile(music_.native());
  EXPECT_EQ(beyond.err, "pulsor: " + music_.native() + ": " + expected.message + "\n");
}

// A file name of any bytes is analysed, and printed escaped where it is not UTF-8.
TEST_F(OptionsTest, NamesThatAreNotUtf8AreAnalysed) {
  TempFolder folder;
  const std::string latin1 = "caf\xE9 \xE0 la cr\xE8me.wav";  // "café à la crème" in Latin-1
  fs::copy_file(music_, folder / latin1);
  fs::create_directories(folder / "albums");
  fs::copy_file(music_, folder / "albums" / ("\xC9t\xE9.wav"));
  RunSettings settings;
  settings.workingFolder = folder.Path();

  const RunResult table = Pulsor({"analyze", "--no-cache", latin1}, settings);
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(Lines(table.out).at(0), "caf\\xE9 \\xE0 la cr\\xE8me.wav");
  EXPECT_NE(table.out.find("  beats     " + std::to_string(precise_->records.size())), std::string::npos);

  const RunResult json = Pulsor({"analyze", "--no-cache", "-fjson", latin1}, settings);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"file\": \"caf\\udce9 \\udce0 la cr\\udce8me.wav\""), std::string::npos) << json.out;
  const std::optional<testing_json::Value> document = testing_json::Parse(json.out);
  ASSERT_TRUE(document);
  ExpectMatches(*document, latin1, *precise_);  // the reader gives the bytes back

  const RunResult found = Pulsor({"analyze", "--no-cache", "-r", "-ftempo", "albums"}, settings);
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out.rfind("albums/\\xC9t\\xE9.wav\t", 0), 0u) << found.out;

  const RunResult missing = Pulsor({"analyze", "--no-cache", "gon\xE9.wav"}, settings);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("pulsor: gon\\xE9.wav: ", 0), 0u) << missing.err;
}

}  // namespace
}  // namespace pulsor::cli_test
