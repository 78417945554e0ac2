// pulsor analyze over several files: failures reported one line each while the others are
// analysed, folder searches, usage errors, and parallel jobs giving the serial output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

using testing_json::Value;

class BatchTest : public MusicFileTest {};

// Empty when a pseudo-terminal can be opened here, both of its sides; else why not (a
// container without /dev/pts has none).
std::string WhyNoPseudoTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("posix_openpt: ") + std::strerror(errno);
  std::string problem;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    problem = std::string("grantpt/unlockpt: ") + std::strerror(errno);
  } else if (const char* name = ::ptsname(master); name == nullptr) {
    problem = std::string("ptsname: ") + std::strerror(errno);
  } else if (const int slave = ::open(name, O_RDWR | O_NOCTTY); slave < 0) {
    problem = std::string("open ") + name + ": " + std::strerror(errno);
  } else {
    ::close(slave);
  }
  ::close(master);
  return problem;
}

TEST_F(BatchTest, FailedFilesGetOneLineEachAndTheOthersAreStillReported) {
  TempFolder folder;
  fs::copy_file(music_, folder / "a.wav");
  fs::copy_file(music_, folder / "b.wav");
  fs::create_directory(folder / "albums");
  WriteText(folder / "notes.wav", "these are words, not audio");
  struct Failure {
    std::string path;
    std::string reason;
  };
  std::vector<Failure> failures = {
      {"missing.wav", "not found"},
      {"albums", "is a directory"},
      {"notes.wav", "no decodable audio"},
      {"a.wav/inside.wav", "not found"},
  };
  // Permissions do not hold back root.
  if (::geteuid() != 0) {
    fs::copy_file(music_, folder / "locked.wav");
    fs::permissions(folder / "locked.wav", fs::perms::none);
    failures.push_back({"locked.wav", "not readable (permission denied)"});
  }
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "json", "a.wav"};
  for (const Failure& f : failures) args.push_back(f.path);
  args.push_back("b.wav");
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor(args, settings);
  EXPECT_EQ(run.status, 1);

  const std::optional<Value> document = testing_json::Parse(run.out);
  ASSERT_TRUE(document) << run.out.substr(0, 300);
  ASSERT_EQ(document->items.size(), 2u);
  ExpectMatches(document->items[0], "a.wav", *folded_);
  ExpectMatches(document->items[1], "b.wav", *folded_);

  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), failures.size()) << run.err;
  for (size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(failures[i].path);
    EXPECT_EQ(lines[i].rfind("pulsor: " + failures[i].path + ": " + failures[i].reason, 0), 0u) << lines[i];
  }
}

TEST_F(BatchTest, FoldersAreSearchedForAudioFilesInSortedOrder) {
  TempFolder folder;
  const fs::path root = folder / "music";
  fs::create_directories(root / "b side");
  fs::create_directories(root / "A side" / "deeper");
  fs::create_directories(root / "empty");
  for (const char* name : {"b side/2.wav", "b side/1.WAV", "A side/deeper/x.Wav", "top.wav", ".hidden.wav"}) {
    fs::copy_file(music_, root / name);
  }
  WriteText(root / "cover.jpg", "not audio");
  WriteText(root / "b side" / "notes.txt", "not audio");

  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"analyze", "--no-cache", "-r", "--format", "jsonl", "music"}, settings);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected = {"music/A side/deeper/x.Wav", "music/b side/1.WAV", "music/b side/2.wav",
                                             "music/top.wav"};
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), expected.size()) << run.out.substr(0, 300);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<Value> object = testing_json::Parse(lines[i]);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Find("file")->text, expected[i]);
  }

  // A folder with nothing to analyse is a failure of that path.
  const RunResult empty = Pulsor({"analyze", "--no-cache", "--recursive", "music/empty"}, settings);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err.rfind("pulsor: music/empty: holds no audio files", 0), 0u) << empty.err;
}

TEST_F(BatchTest, UsageErrorsExitWithTwoAndAnalyseNothing) {
  const std::string f = music_.native();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"analyze"},
      {"analyze", "--bogus", f},
      {"analyze", f, "-o"},
      {"analyze", "--format", "xml", f},
      {"analyze", "--format"},
      {"analyze", "--range", "5", f},
      {"analyze", "--range", "a:b", f},
      {"analyze", "--range", "10:5", f},
      {"analyze", "--range", "-1:5", f},
      {"analyze", "--range", "0:inf", f},
      {"analyze", "--range", ":5", f},
      {"analyze", "--jobs", "0", f},
      {"analyze", "--jobs", "four", f},
      {"analyze", "-j", "-3", f},
      {"analyze", "--jobs=99999", f},
      {"analyze", "--no-fold=yes", f},
      {"analyze", "--format", "beats", f, f},
      {"analyze", "--no-cache", "--feature-cache", f},
      {"plot", f},
      {"plot", f, "-o", "picture.png"},
      {"plot", "-o", "picture.svg"},
      {"plot", f, f, "-o", "picture.svg"},
      {"generate-example"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& arg : args) line += "[" + arg + "] ";
    SCOPED_TRACE(line);
    const RunResult run = Pulsor(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("pulsor", 0), 0u) << run.err;
  }
}

TEST_F(BatchTest, HelpOnEveryCommandAndTheVersion) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"analyze", "--help"}, {"analyze", music_.native(), "-h"}, {"plot", "--help"},
      {"generate-example", "--help"}};
  for (const std::vector<std::string>& args : helps) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const RunResult run = Pulsor(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: pulsor", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const RunResult version = Pulsor({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("pulsor ") + PULSOR_VERSION + "\n");
}

TEST_F(BatchTest, ProgressBarOnATerminalOnly) {
  if (const std::string why = WhyNoPseudoTerminal(); !why.empty()) {
    GTEST_SKIP() << "needs a pseudo-terminal for standard error, and none can be opened here (" << why << ")";
  }
  TempFolder folder;
  const fs::path music = folder / "half a minute.wav";
  WriteWav(music, DrumLoop(120.0, 30.0, 5));  // throttled, its decoding takes over half a second
  struct Case {
    const char* name;
    bool terminal;
    bool noProgress;
    bool bar;
  };
  const Case cases[] = {
      {"terminal", true, false, true},
      {"terminal, --no-progress", true, true, false},
      {"file", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings settings;
    settings.errorToTerminal = c.terminal;
    settings.workingFolder = folder.Path();
    std::vector<std::string> args{"analyze", "--no-cache", "--throttle", "--format", "json", "half a minute.wav"};
    if (c.noProgress) args.insert(args.begin() + 1, "--no-progress");
    const RunResult run = Pulsor(args, settings);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(testing_json::Parse(run.out));  // the bar never reaches standard output
    if (c.bar) {
      EXPECT_NE(run.err.find("%  half a minute.wav"), std::string::npos) << run.err;
      // Wiped at the end: nothing of it stays on the screen.
      ASSERT_GE(run.err.size(), 4u);
      EXPECT_EQ(run.err.substr(run.err.size() - 4), "\r\033[K");
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(JobsTest, FourJobsGiveTheSerialOutput) {
  TempFolder folder;
  std::vector<std::string> args{"analyze", "--no-cache", "--format", "jsonl"};
  const double tempos[] = {96.0, 104.0, 112.0, 124.0, 132.0, 144.0, 150.0};
  for (size_t i = 0; i < std::size(tempos); ++i) {
    const fs::path path = folder / ("piece" + std::to_string(i) + ".wav");
    WriteWav(path, DrumLoop(tempos[i], 8.0, 100 + i));
    args.push_back(path.native());
  }
  args.push_back((folder / "missing.wav").native());
  std::vector<std::string> serial = args;
  serial.insert(serial.begin() + 1, {"--jobs", "1"});
  std::vector<std::string> parallel = args;
  parallel.insert(parallel.begin() + 1, {"--jobs", "4"});

  const RunResult one = Pulsor(serial);
  const RunResult four = Pulsor(parallel);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, 1);
  EXPECT_EQ(Lines(one.out).size(), std::size(tempos));
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
  // Input order, whatever order the workers finished in.
  const std::vector<std::string> lines = Lines(four.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::optional<Value> object = testing_json::Parse(lines[i]);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Find("file")->text, args[4 + i]);
  }
}

TEST(ExampleTest, GeneratedExampleIsTheSameDrumPatternEveryTime) {
  TempFolder folder;
  const fs::path first = folder / "first.wav";
  const fs::path second = folder / "second.wav";
  ASSERT_EQ(Pulsor({"generate-example", first.native()}).status, 0);
  ASSERT_EQ(Pulsor({"generate-example", "--seconds", "30", second.native()}).status, 0);
  const std::string bytes = ReadText(first);
  EXPECT_EQ(bytes.size(), 44u + 30u * 44100u * 4u);
  EXPECT_TRUE(bytes == ReadText(second));
  EXPECT_EQ(FilesUnder(folder.Path()), (std::vector<std::string>{"first.wav", "second.wav"}));

  // 120 BPM as the analysis sees it: beats are whole blocks of 1024 samples apart, so the
  // unfolded tempo lands within a few BPM of it.
  const Reference reference = AnalyseInProcess(first, false);
  EXPECT_NEAR(reference.tempoBpm, 120.0f, 4.0f);
  EXPECT_GE(Distinct(reference.records, &BeatRecord::sectionIndex), 2u);
}

}  // namespace
}  // namespace pulsor::cli_test
