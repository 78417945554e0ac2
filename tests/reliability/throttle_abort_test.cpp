// Abort while the throttle sleeps, through the shared library: the sleep before a block ends
// when the analysis is aborted, however long the host asked it to be, and the call answers
// false at once. The figures are printed; the bound is far above them, only what a
// sleep that is not cut short would exceed.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "reliability_support.h"
#include "support/loaded_library.h"

namespace pulsor::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct ThrottleCase {
  const char* name;
  uint32_t interval;
  uint32_t sleepMs;
};

class ThrottleAbort : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottleAbort, AbortEndsTheSleepAndTheCall) {
  const ThrottleCase& c = GetParam();
  LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  TempFolder folder;
  const std::filesystem::path song = folder / "song.wav";
  WriteBytes(song, WaveBytes(DrumSong(120.0, 4.0, 5)));

  IBeatAnalyzer* analyzer = library.Allocate();
  ASSERT_NE(analyzer, nullptr);
  ASSERT_TRUE(Analyse(*analyzer, song));
  const Report previous = ReportOf(*analyzer);
  analyzer->SetThrottle(c.interval, c.sleepMs);

  // The call runs on a thread of its own, so that a sleep that is not cut short shows as
  // a failure here instead of holding the test for its whole length.
  auto call = std::async(std::launch::async, [&] { return Analyse(*analyzer, song); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Clock::time_point aborted = Clock::now();
  analyzer->Abort();
  const bool returned = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - aborted).count();
  std::cout << "[ FIGURE   ] " << c.name << ": the call returned " << ms << " ms after Abort\n";
  if (!returned) {
    ADD_FAILURE() << "the call did not return within 10 s of Abort";
    // It would sleep on; the process cannot wait for it.
    std::_Exit(1);
  }
  EXPECT_FALSE(call.get());
  EXPECT_EQ(ReportOf(*analyzer), previous);
  library.Release(analyzer);
}

INSTANTIATE_TEST_SUITE_P(Sleeps, ThrottleAbort,
                         ::testing::Values(ThrottleCase{"Every block 30 s", 1, 30000},
                                           ThrottleCase{"Every block 49 days", 0xFFFFFFFFu, 0xFFFFFFFFu}),
                         [](const ::testing::TestParamInfo<ThrottleCase>& row) {
                           std::string name;
                           for (const char* p = row.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace pulsor::testing
