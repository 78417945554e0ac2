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

TEST_F(OptionsTest, FormatFollowsTheOutputsEnding) {
  struct Case {
    const char* file;
    const char* format;  // what --format would give
  };
  const Case cases[] = {
      {"out.txt", "table"},   {"out.json", "json"}, {"out.jsonl", "jsonl"}, {"out.ndjson", "jsonl"},
      {"out.csv", "csv"},     {"out.tempo", "tempo"}, {"out.lab", "audacity"}, {"out.svl", "svl"},
      {"out.beats", "beats"}, {"OUT.JSON", "json"}, {"no-ending", "table"},   {"a.b/plain", "table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder folder;
    fs::create_directories((folder / c.file).parent_path());
    const RunResult toFile = Analyse({"-o", c.file}, folder.Path());
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    const RunResult reference = Analyse({"--format", c.format});
    ASSERT_EQ(reference.status, 0);
    EXPECT_EQ(ReadText(folder / c.file), reference.out);
  }
  // --format, when given, wins over the ending.
  TempFolder folder;
  ASSERT_EQ(Analyse({"-o", "out.json", "--format", "csv"}, folder.Path()).status, 0);
  EXPECT_EQ(ReadText(folder / "out.json"), Analyse({"--format", "csv"}).out);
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

}  // namespace
}  // namespace pulsor::cli_test
