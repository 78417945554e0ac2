// The command line parsed in process: which format an output's name chooses, for every
// ending the tool knows (one run of the tool shows the same end to end, in options_test).
#include "options.h"

#include <gtest/gtest.h>

namespace pulsor::cli {
namespace {

TEST(OptionsParseTest, TheOutputsEndingChoosesTheFormat) {
  struct Row {
    std::vector<std::string> args;  // before the music file
    std::optional<Format> format;   // none: a usage error
  };
  const Row rows[] = {
      {{"-o", "out.txt"}, Format::Table},       {{"-o", "out.json"}, Format::Json},
      {{"-o", "out.jsonl"}, Format::Jsonl},     {{"-o", "out.ndjson"}, Format::Jsonl},
      {{"-o", "out.csv"}, Format::Csv},         {{"-o", "out.tempo"}, Format::Tempo},
      {{"-o", "out.lab"}, Format::Audacity},    {{"-o", "out.svl"}, Format::Svl},
      {{"-o", "out.beats"}, Format::Beats},     {{"-o", "out.times"}, Format::Times},
      {{"-o", "OUT.JSON"}, Format::Json},       {{"-o", "song.beats.txt"}, Format::Table},
      {{"-o", "no-ending"}, Format::Table},     {{"-o", "a.b/plain"}, Format::Table},
      {{"-o", "folder/.json"}, Format::Table},  {{"-o", "-"}, Format::Table},
      {{}, Format::Table},                      {{"-o", "out.json", "--format", "csv"}, Format::Csv},
      {{"--format", "times", "-o", "out.txt"}, Format::Times},
      {{"-o", "result.xml"}, std::nullopt},     {{"-o", "out.JSONX"}, std::nullopt},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& arg : row.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = row.args;
    args.push_back("song.wav");
    AnalyzeOptions options;
    const ParseResult parsed = ParseAnalyze(args, options);
    if (!row.format) {
      EXPECT_EQ(parsed.status, ParseStatus::UsageError);
      EXPECT_NE(parsed.message.find("no format ends in '"), std::string::npos) << parsed.message;
      EXPECT_NE(parsed.message.find(".times"), std::string::npos) << parsed.message;  // the list is whole
      continue;
    }
    ASSERT_EQ(parsed.status, ParseStatus::Run) << parsed.message;
    EXPECT_EQ(FormatName(options.format), std::string(FormatName(*row.format)));
  }
}

}  // namespace
}  // namespace pulsor::cli
