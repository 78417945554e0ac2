// pulsor analyze: each output format against the library's own analysis of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

using testing_json::Value;

class FormatTest : public MusicFileTest {};

TEST_F(FormatTest, JsonMatchesTheLibrarysRecordsAndFields) {
  // The piece is at 120 BPM: the tool reports it as played unless --fold asks for the
  // library's default grid, which halves it.
  ASSERT_GT(folded_->fold, 1);
  ASSERT_EQ(unfolded_->fold, 1);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const Reference* reference;
    bool oneLine;
  };
  const Case cases[] = {
      {"json", {"--format", "json"}, unfolded_, false},
      {"json with the fold", {"--format=json", "--fold"}, folded_, false},
      {"--no-fold, kept for scripts, changes nothing", {"-fjson", "--no-fold"}, unfolded_, false},
      {"jsonl", {"-f", "jsonl"}, unfolded_, true},
      {"jsonl with the fold", {"-fjsonl", "--fold"}, folded_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"analyze", "--no-cache"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(music_.native());
    const RunResult run = Pulsor(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.oneLine) {
      EXPECT_EQ(Lines(run.out).size(), 1u);
    }
    const std::optional<Value> document = testing_json::Parse(run.out);
    ASSERT_TRUE(document) << run.out.substr(0, 400);
    ExpectMatches(*document, music_.native(), *c.reference);
  }
}

TEST_F(FormatTest, LineFormatsHoldOneLinePerBeat) {
  const std::vector<BeatRecord>& records = unfolded_->records;
  const std::vector<int32_t> positions = PositionsInBar(records);
  ASSERT_GT(records.size(), 8u);
  struct Case {
    const char* format;
    size_t headerLines;
    std::function<void(const std::vector<std::string>& fields, size_t i, const BeatRecord& r, int32_t position)> check;
    char separator;
  };
  const Case cases[] = {
      {"csv", 1,
       [&](const std::vector<std::string>& f, size_t i, const BeatRecord& r, int32_t position) {
         ASSERT_EQ(f.size(), 14u);
         EXPECT_EQ(f[0], music_.native());
         const int32_t numbers[] = {r.startMs, r.endMs, r.sectionIndex, r.barIndex, r.beatIndex, r.flags};
         for (int k = 0; k < 6; ++k) EXPECT_EQ(f[1 + k], std::to_string(numbers[k])) << "column " << 1 + k;
         const int32_t bits[] = {0x001, 0x002, 0x080, 0x100, 0x200};
         for (int k = 0; k < 5; ++k) EXPECT_EQ(f[7 + k], (r.flags & bits[k]) != 0 ? "1" : "0") << "column " << 7 + k;
         EXPECT_EQ(f[12], std::to_string(position));
         EXPECT_EQ(f[13], unfolded_->inserted[i] ? "inserted" : "detected");
       },
       ','},
      {"audacity", 0,
       [&](const std::vector<std::string>& f, size_t, const BeatRecord& r, int32_t position) {
         ASSERT_EQ(f.size(), 3u);
         EXPECT_EQ(Milliseconds(f[0]), r.startMs);
         EXPECT_EQ(Milliseconds(f[1]), r.endMs);
         std::string label = std::to_string(r.barIndex + 1) + "." + std::to_string(position);
         if ((r.flags & 0x002) != 0) label = std::string("S") + std::to_string(r.sectionIndex + 1) + " " + label;
         EXPECT_EQ(f[2], label);
       },
       '\t'},
      {"beats", 0,
       [&](const std::vector<std::string>& f, size_t, const BeatRecord& r, int32_t position) {
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(Milliseconds(f[0]), r.startMs);
         EXPECT_EQ(f[1], std::to_string(position));
       },
       '\t'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const RunResult run = Pulsor({"analyze", "--no-cache", "--format", c.format, music_.native()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), c.headerLines + records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "beat " << i);
      c.check(Split(lines[c.headerLines + i], c.separator), i, records[i], positions[i]);
    }
  }
}

TEST_F(FormatTest, TableSummarisesThenListsEveryBeat) {
  const auto g9 = [](float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return std::string(text);
  };
  // With the fold the tempo line also says by how much and from what.
  ASSERT_GT(folded_->fold, 1);
  const RunResult folded = Pulsor({"analyze", "--no-cache", "--fold", music_.native()});
  ASSERT_EQ(folded.status, 0) << folded.err;
  const std::vector<std::string> foldedLines = Lines(folded.out);
  EXPECT_NE(std::find(foldedLines.begin(), foldedLines.end(),
                      "  tempo     " + std::to_string(folded_->tempo) + " BPM (" + g9(folded_->tempoBpm) +
                          "; folded by " + std::to_string(folded_->fold) + " from " + g9(folded_->tempoBeforeFold) + ")"),
            foldedLines.end())
      << folded.out.substr(0, 300);

  const Reference& r = *unfolded_;
  const RunResult run = Pulsor({"analyze", "--no-cache", music_.native()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  const auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(has("  tempo     " + std::to_string(r.tempo) + " BPM (" + g9(r.tempoBpm) + ")")) << run.out.substr(0, 300);
  EXPECT_TRUE(has("  beats     " + std::to_string(r.records.size())));
  EXPECT_TRUE(has("  bars      " + std::to_string(Distinct(r.records, &BeatRecord::barIndex))));
  EXPECT_TRUE(has("  sections  " + std::to_string(Distinct(r.records, &BeatRecord::sectionIndex))));
  // After the column heads, one line per beat: index, start, end, section, bar, position.
  const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("beat") == 3; });
  ASSERT_NE(head, lines.end());
  const std::vector<std::string> beatLines(head + 1, lines.end());
  ASSERT_EQ(beatLines.size(), r.records.size());
  const std::vector<int32_t> positions = PositionsInBar(r.records);
  for (size_t i = 0; i < beatLines.size(); ++i) {
    std::istringstream in(beatLines[i]);
    int64_t index = -1, section = -1, bar = -1, position = -1;
    std::string start, end;
    in >> index >> start >> end >> section >> bar >> position;
    EXPECT_EQ(index, r.records[i].beatIndex);
    EXPECT_EQ(Milliseconds(start), r.records[i].startMs);
    EXPECT_EQ(Milliseconds(end), r.records[i].endMs);
    EXPECT_EQ(section, r.records[i].sectionIndex);
    EXPECT_EQ(bar, r.records[i].barIndex);
    EXPECT_EQ(position, positions[i]);
  }
}

TEST_F(FormatTest, OutputFileIsWrittenWholeInPlaceOfAnOldOne) {
  for (const char* format : {"json", "csv", "table"}) {
    SCOPED_TRACE(format);
    TempFolder out;
    const fs::path target = out / "result.txt";
    WriteText(target, "an older result");
    const RunResult toStdout = Pulsor({"analyze", "--no-cache", "--format", format, music_.native()});
    const RunResult toFile = Pulsor({"analyze", "--no-cache", "--format", format, "-o", target.native(), music_.native()});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(ReadText(target), toStdout.out);
    EXPECT_EQ(FilesUnder(out.Path()), std::vector<std::string>{"result.txt"});  // no temporary left
  }
}

TEST_F(FormatTest, JsonKeepsAwkwardFileNamesIntact) {
  TempFolder folder;
  const std::vector<std::string> names = {"quote\"d.wav", "back\\slash.wav", "tab\tand\nnewline.wav",
                                          "control\x01\x1f.wav", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.wav"};
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "json"};
  for (const std::string& name : names) {
    fs::copy_file(music_, folder / name);
    args.push_back(name);
  }
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor(args, settings);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<Value> document = testing_json::Parse(run.out);
  ASSERT_TRUE(document) << run.out.substr(0, 400);
  ASSERT_EQ(document->kind, Value::Kind::Array);
  ASSERT_EQ(document->items.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "file " << i);
    ExpectMatches(document->items[i], names[i], *unfolded_);
  }
}

}  // namespace
}  // namespace pulsor::cli_test
