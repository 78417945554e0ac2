// Abort from another thread at random moments of hundreds of analyses: every call returns
// (no hang), and answers either false, leaving the previous result in place, or true with
// exactly the result of an undisturbed analysis; the analyzer goes on working. Some rounds
// release the analyzer right after the call. Leaks show in the AddressSanitizer build.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "reliability_support.h"
#include "support/loaded_library.h"

namespace pulsor::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A call that takes this long counts as hung.
constexpr auto kHung = std::chrono::seconds(60);

struct Song {
  fs::path file;
  Report reference;
  Clock::duration analysisTime{};
};

TEST(AbortStress, AbortAtRandomMomentsNeverHangsAndLeavesTheAnalyzerUsable) {
  LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  TempFolder folder;
  std::vector<Song> songs;
  songs.push_back({folder / "short.wav", {}, {}});
  WriteBytes(songs[0].file, WaveBytes(DrumSong(126.0, 2.5, 3)));
  if (CanUseCompressedFiles() && Transcode(songs[0].file, "-c:a libmp3lame -b:a 128k", folder / "short.mp3")) {
    songs.push_back({folder / "short.mp3", {}, {}});
  }

  IBeatAnalyzer* analyzer = library.Allocate();
  ASSERT_NE(analyzer, nullptr);
  for (Song& song : songs) {
    ASSERT_TRUE(Analyse(*analyzer, song.file));  // warm-up
    const auto start = Clock::now();
    ASSERT_TRUE(Analyse(*analyzer, song.file));
    song.analysisTime = Clock::now() - start;
    song.reference = ReportOf(*analyzer);
    ASSERT_FALSE(song.reference.records.empty());
  }

  const uint32_t seed = 20240611;
  std::mt19937 random(seed);
  const int rounds = 500;
  int aborted = 0;
  int completed = 0;
  Report previous = ReportOf(*analyzer);
  for (int round = 0; round < rounds; ++round) {
    const Song& song = songs[static_cast<size_t>(round) % songs.size()];
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed) + ", " + song.file.filename().string());
    // Anywhere from before the call starts to a little after an undisturbed one would end.
    std::uniform_int_distribution<int64_t> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(song.analysisTime).count() * 6 / 5);
    const auto delay = std::chrono::microseconds(moment(random));

    std::future<bool> call = std::async(std::launch::async, [&] { return Analyse(*analyzer, song.file); });
    std::this_thread::sleep_for(delay);
    analyzer->Abort();
    if (call.wait_for(kHung) != std::future_status::ready) {
      ADD_FAILURE() << "AnalyzeMusicFile did not return after an abort";
      std::abort();  // the call still holds the analyzer; nothing sensible can follow
    }
    const bool ok = call.get();
    const Report report = ReportOf(*analyzer);
    if (ok) {
      ++completed;
      EXPECT_EQ(report, song.reference) << "a completed call gives the undisturbed result";
      previous = report;
    } else {
      ++aborted;
      EXPECT_EQ(report, previous) << "an aborted call leaves the previous result";
    }

    if (round % 10 == 9) {
      // Released at once after the call (aborted or not), then a new analyzer.
      library.Release(analyzer);
      analyzer = library.Allocate();
      ASSERT_NE(analyzer, nullptr);
      previous = Report();
    } else if (round % 25 == 12) {
      // Undisturbed, the analyzer still analyses exactly as before.
      ASSERT_TRUE(Analyse(*analyzer, song.file));
      EXPECT_EQ(ReportOf(*analyzer), song.reference);
      previous = song.reference;
    }
  }
  library.Release(analyzer);
  std::cout << "[ NOTE     ] " << aborted << " of " << rounds << " calls aborted, " << completed << " completed\n";
  // The moments must cover the decoding, or nothing was tested.
  EXPECT_GE(aborted, rounds / 5);
  EXPECT_GE(completed, rounds / 50);
}

}  // namespace
}  // namespace pulsor::testing
