// Ctrl-C or SIGTERM while a long analysis runs: the analyses are aborted, the tool exits with
// 130 or 143 (as a shell reports a death by either signal) and leaves neither its output
// nor a cache file behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

constexpr std::chrono::milliseconds kSignalAfter{500};
// Far beyond any real ending, even on a loaded machine under the sanitizers: the time is
// printed, not held to a bound of its own.
constexpr std::chrono::seconds kHangGuard{30};

TEST(InterruptTest, CtrlCAbortsAndLeavesNothingBehind) {
  TempFolder folder;
  const fs::path music = folder / "long.wav";
  // Throttled (a 1 ms pause every other block), four minutes take over five seconds to
  // decode: the interrupt lands in the decoding.
  WriteWav(music, DrumLoop(120.0, 240.0, 11));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;
    int status;
  };
  const Case cases[] = {
      {"analyze", {"analyze", "--throttle", "--jobs", "2", "--cache-dir", "cache", "-o", "out/result.json", "long.wav",
                   "long.wav"}, SIGINT, 130},
      {"analyze to standard output", {"analyze", "--throttle", "--cache-dir", "cache", "long.wav"}, SIGINT, 130},
      {"analyze, terminated", {"analyze", "--throttle", "--cache-dir", "cache", "-o", "out/result.json", "long.wav"},
       SIGTERM, 143},
      {"analyze to standard output, terminated", {"analyze", "--throttle", "--cache-dir", "cache", "long.wav"}, SIGTERM,
       143},
      {"plot", {"plot", "--throttle", "--cache-dir", "cache", "long.wav", "-o", "out/picture.svg"}, SIGINT, 130},
      {"plot, terminated", {"plot", "--throttle", "--cache-dir", "cache", "long.wav", "-o", "out/picture.svg"}, SIGTERM,
       143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "cache");
    fs::remove_all(folder / "out");
    fs::create_directories(folder / "out");
    RunSettings settings;
    settings.workingFolder = folder.Path();
    settings.interruptAfter = kSignalAfter;
    settings.interruptSignal = c.signal;
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = Pulsor(c.args, settings);
    const auto afterSignal = std::chrono::steady_clock::now() - start - kSignalAfter;
    std::printf("  %s: the tool ended %.0f ms after the signal\n", c.name,
                std::chrono::duration<double, std::milli>(afterSignal).count());
    // The exit status and the "aborted" line show that the run was cut short; the bound
    // only catches a tool that never ends.
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("long.wav: aborted"), std::string::npos) << run.err;
    EXPECT_LT(afterSignal, kHangGuard);
    EXPECT_TRUE(FilesUnder(folder / "out").empty());
    EXPECT_TRUE(FilesUnder(folder / "cache").empty());
  }
}

}  // namespace
}  // namespace pulsor::cli_test
