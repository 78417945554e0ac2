// Abort from another thread at moments all over hundreds of analyses: every call returns
// (no hang), and answers either false, leaving the previous result in place, or true with
// exactly the result of an undisturbed analysis; an abort sent while blocks were still to
// come always ends the call; the analyzer goes on working. Some rounds release the analyzer
// right after the call. Leaks show in the AddressSanitizer build.
//
// The moments are placed by what the call has done, not by the clock: right after the call
// starts (before or while the file is opened), once the progress integer shows a chosen
// share of the blocks measured, or after the call returned. A loaded machine changes how
// the rounds end, never what the test expects of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "reliability_support.h"
#include "support/loaded_library.h"

namespace pulsor::testing {
namespace {

namespace fs = std::filesystem;

// A call that takes this long counts as hung.
constexpr auto kHung = std::chrono::seconds(60);
// The progress integer runs from 0 to this over the blocks of a call.
constexpr int32_t kProgressEnd = 1 << 20;
// Up to this much of the progress, at least a tenth of the blocks (ten of a 2.5 s song) is
// still to come.
constexpr int32_t kBlocksStillToCome = kProgressEnd / 10 * 9;

struct Song {
  fs::path file;
  Report reference;
};

enum class Moment { kAtStart, kAtBlock, kAfterReturn };

const char* NameOf(Moment moment) {
  switch (moment) {
    case Moment::kAtStart: return "at the start";
    case Moment::kAtBlock: return "at a block";
    case Moment::kAfterReturn: return "after the return";
  }
  return "?";
}

TEST(AbortStress, AbortAtMomentsAllOverTheCallNeverHangsAndLeavesTheAnalyzerUsable) {
  LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  TempFolder folder;
  std::vector<Song> songs;
  songs.push_back({folder / "short.wav", {}});
  WriteBytes(songs[0].file, WaveBytes(DrumSong(126.0, 2.5, 3)));
  if (CanUseCompressedFiles() && Transcode(songs[0].file, "-c:a libmp3lame -b:a 128k", folder / "short.mp3")) {
    songs.push_back({folder / "short.mp3", {}});
  }

  // The library writes the progress on its decoding thread while the test reads it.
  int32_t progress = -1;
  std::atomic_ref<int32_t> shared(progress);
  IBeatAnalyzer* analyzer = library.Allocate();
  ASSERT_NE(analyzer, nullptr);
  analyzer->SetProgress(0, kProgressEnd, &progress);
  for (Song& song : songs) {
    ASSERT_TRUE(Analyse(*analyzer, song.file));
    song.reference = ReportOf(*analyzer);
    ASSERT_FALSE(song.reference.records.empty());
    // So that a progress below kBlocksStillToCome means blocks still to come.
    ASSERT_GT(shared.load(), kBlocksStillToCome) << "an undisturbed call's progress runs to its end";
  }

  const uint32_t seed = 20240611;
  std::mt19937 random(seed);
  std::discrete_distribution<int> moments({15, 70, 15});
  std::uniform_int_distribution<int32_t> share(0, kProgressEnd);
  // At least this many rounds, and then until both ends were seen often enough: a call
  // ended by an abort sent while blocks were still to come, and a call that completed.
  const int minimumRounds = 500;
  const int maximumRounds = 5000;
  const int wantAbortedMidway = 100;
  const int wantCompleted = 50;
  int abortedMidway = 0;
  int aborted = 0;
  int completed = 0;
  int round = 0;
  Report previous = ReportOf(*analyzer);
  for (; round < maximumRounds; ++round) {
    if (round >= minimumRounds && abortedMidway >= wantAbortedMidway && completed >= wantCompleted) break;
    const Song& song = songs[static_cast<size_t>(round) % songs.size()];
    const auto moment = static_cast<Moment>(moments(random));
    const int32_t target = share(random);
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed) + ", " +
                 song.file.filename().string() + ", abort " + NameOf(moment));

    shared.store(-1);
    std::atomic<bool> returned{false};
    std::future<bool> call = std::async(std::launch::async, [&] {
      const bool ok = Analyse(*analyzer, song.file);
      returned = true;
      return ok;
    });
    int32_t before = -1;
    int32_t after = -1;
    if (moment == Moment::kAtBlock) {
      while (!returned && shared.load() < target) std::this_thread::yield();
    } else if (moment == Moment::kAfterReturn) {
      call.wait();
    }
    before = shared.load();
    analyzer->Abort();
    after = shared.load();
    if (call.wait_for(kHung) != std::future_status::ready) {
      ADD_FAILURE() << "AnalyzeMusicFile did not return after an abort";
      std::abort();  // the call still holds the analyzer; nothing sensible can follow
    }
    const bool ok = call.get();
    const Report report = ReportOf(*analyzer);
    // A block of this call was measured before the abort (its decoding had begun, so the
    // abort was not lost), and many were still to come after it.
    const bool midway = moment != Moment::kAfterReturn && before >= 0 && after <= kBlocksStillToCome;
    if (ok) {
      ++completed;
      EXPECT_FALSE(midway) << "an abort while blocks were still to come (progress " << before << " to " << after
                           << " of " << kProgressEnd << ") ended nothing";
      EXPECT_EQ(report, song.reference) << "a completed call gives the undisturbed result";
      previous = report;
    } else {
      ++aborted;
      if (midway) ++abortedMidway;
      EXPECT_NE(moment, Moment::kAfterReturn) << "the call had answered before the abort";
      EXPECT_EQ(report, previous) << "an aborted call leaves the previous result";
    }

    if (round % 10 == 9) {
      // Released at once after the call (aborted or not), then a new analyzer.
      library.Release(analyzer);
      analyzer = library.Allocate();
      ASSERT_NE(analyzer, nullptr);
      analyzer->SetProgress(0, kProgressEnd, &progress);
      previous = Report();
    } else if (round % 25 == 12) {
      // Undisturbed, the analyzer still analyses exactly as before.
      ASSERT_TRUE(Analyse(*analyzer, song.file));
      EXPECT_EQ(ReportOf(*analyzer), song.reference);
      previous = song.reference;
    }
  }
  library.Release(analyzer);
  std::cout << "[ NOTE     ] " << round << " rounds: " << aborted << " calls aborted (" << abortedMidway
            << " while blocks were still to come), " << completed << " completed\n";
  // Both ends were reached, or nothing was tested.
  EXPECT_GE(abortedMidway, wantAbortedMidway);
  EXPECT_GE(completed, wantCompleted);
}

}  // namespace
}  // namespace pulsor::testing
