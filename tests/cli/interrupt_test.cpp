// Ctrl-C or SIGTERM while a long analysis runs: the analyses are aborted, the tool exits with
// 130 or 143 (as a shell reports a death by either signal), says in one line how far it got,
// and leaves neither its output nor a cache file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

// Far beyond any real start or ending, even on a loaded machine under the sanitizers: the
// time is printed, not held to a bound of its own.
constexpr std::chrono::seconds kHangGuard{30};

// Where no pseudo-terminal can be opened (a container without /dev/pts), the signal goes this
// long after the start instead: four throttled minutes are still decoding then.
constexpr std::chrono::milliseconds kSignalWithoutTerminal{500};

// The progress bar on a terminal has passed 0%: the decoding is under way.
bool AnalysisUnderWay(const std::string& err) {
  static const std::regex percent(R"(\] +([0-9]+)%  )");
  for (auto m = std::sregex_iterator(err.begin(), err.end(), percent); m != std::sregex_iterator(); ++m) {
    if (std::stoi((*m)[1].str()) > 0) return true;
  }
  return false;
}

// The lines of standard error as they stand once the terminal has drawn them (it ends each
// with CR LF): each line's text after its last carriage return, without the bar's
// erase-to-end; empty lines and the bar itself dropped.
std::vector<std::string> MessageLines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::string line : Lines(err)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (const size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    for (size_t at; (at = line.find("\033[K")) != std::string::npos;) line.erase(at, 3);
    if (!line.empty() && line[0] != '[') lines.push_back(line);
  }
  return lines;
}

TEST(InterruptTest, CtrlCAbortsSaysHowFarItGotAndLeavesNothingBehind) {
  TempFolder folder;
  // Throttled (a 1 ms pause every other block), four minutes take over five seconds to
  // decode: the interrupt, sent once the progress bar moved, lands in the decoding.
  WriteWav(folder / "long.wav", DrumLoop(120.0, 240.0, 11));
  WriteWav(folder / "short.wav", DrumLoop(120.0, 4.0, 12));
  const std::string missing = "pulsor: missing.wav: " + EngineMessage(folder / "missing.wav");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;
    int status;
    std::vector<std::string> messages;  // standard error, the progress bar aside
    bool afterTheFailure;               // the signal waits for the failure's line too
  };
  const std::string nothingDone = "pulsor: interrupted after 0 of 1 file (0 analysed, 0 from cache, 0 failed)";
  const Case cases[] = {
      {"analyze", {"analyze", "--throttle", "--jobs", "2", "--cache-dir", "cache", "-o", "out/result.json", "long.wav",
                   "long.wav"}, SIGINT, 130,
       {"pulsor: interrupted after 0 of 2 files (0 analysed, 0 from cache, 0 failed)"}, false},
      // Two files are done and reported before the signal: one analysed, one failed.
      {"analyze a batch", {"analyze", "--throttle", "--jobs", "2", "--no-cache", "-o", "out/result.json", "short.wav",
                           "missing.wav", "long.wav", "long.wav"}, SIGINT, 130,
       {missing, "pulsor: interrupted after 2 of 4 files (1 analysed, 0 from cache, 1 failed)"}, true},
      {"analyze to standard output", {"analyze", "--throttle", "--cache-dir", "cache", "long.wav"}, SIGINT, 130,
       {nothingDone}, false},
      {"analyze, terminated", {"analyze", "--throttle", "--cache-dir", "cache", "-o", "out/result.json", "long.wav"},
       SIGTERM, 143, {nothingDone}, false},
      {"analyze to standard output, terminated", {"analyze", "--throttle", "--cache-dir", "cache", "long.wav"}, SIGTERM,
       143, {nothingDone}, false},
      {"plot", {"plot", "--throttle", "--cache-dir", "cache", "long.wav", "-o", "out/picture.svg"}, SIGINT, 130,
       {"pulsor: long.wav: aborted"}, false},
      {"plot, terminated", {"plot", "--throttle", "--cache-dir", "cache", "long.wav", "-o", "out/picture.svg"}, SIGTERM,
       143, {"pulsor: long.wav: aborted"}, false},
  };
  const std::string noTerminal = WhyNoPseudoTerminal();
  if (!noTerminal.empty()) {
    std::printf("  no pseudo-terminal (%s): the signal goes %lld ms after the start\n", noTerminal.c_str(),
                static_cast<long long>(kSignalWithoutTerminal.count()));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "cache");
    fs::remove_all(folder / "out");
    fs::create_directories(folder / "out");
    RunSettings settings;
    settings.workingFolder = folder.Path();
    if (noTerminal.empty()) {
      settings.errorToTerminal = true;  // where the progress bar is drawn
      settings.interruptWhen = [&c, &missing](const std::string& err) {
        return AnalysisUnderWay(err) && (!c.afterTheFailure || err.find(missing) != std::string::npos);
      };
      settings.interruptAfter = kHangGuard;  // sent then at the latest, and the test fails
    } else if (c.afterTheFailure) {
      // The failure's line goes to standard error wherever that is.
      settings.interruptWhen = [&missing](const std::string& err) { return err.find(missing) != std::string::npos; };
      settings.interruptAfter = kHangGuard;
    } else {
      settings.interruptAfter = kSignalWithoutTerminal;
    }
    settings.interruptSignal = c.signal;
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = Pulsor(c.args, settings);
    const auto end = std::chrono::steady_clock::now();
    const std::string errTail = run.err.substr(run.err.size() - std::min<size_t>(run.err.size(), 300));
    if (noTerminal.empty() || c.afterTheFailure) {
      EXPECT_TRUE(run.cueSeen) << "the cue never came: ..." << errTail;
    }
    ASSERT_TRUE(run.signalledAt) << "the tool ended before the signal: ..." << errTail;
    const auto afterSignal = end - *run.signalledAt;
    std::printf("  %s: the signal went %.0f ms after the start, the tool ended %.0f ms after it\n", c.name,
                std::chrono::duration<double, std::milli>(*run.signalledAt - start).count(),
                std::chrono::duration<double, std::milli>(afterSignal).count());
    // The exit status and the last line show that the run was cut short; the bound only
    // catches a tool that never ends.
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(MessageLines(run.err), c.messages) << run.err;
    EXPECT_LT(afterSignal, kHangGuard);
    EXPECT_TRUE(FilesUnder(folder / "out").empty());
    EXPECT_TRUE(FilesUnder(folder / "cache").empty());
  }
}

}  // namespace
}  // namespace pulsor::cli_test
