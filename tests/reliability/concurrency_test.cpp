// Eight analyzers on eight threads at once give exactly the results of the same files
// analysed one at a time.
#include <gtest/gtest.h>

#include <thread>

#include "reliability_support.h"
#include "support/loaded_library.h"

namespace pulsor::testing {
namespace {

namespace fs = std::filesystem;

TEST(Concurrency, EightAnalyzersOnEightThreadsMatchOneAtATime) {
  LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  TempFolder folder;
  constexpr int kThreads = 8;
  std::vector<fs::path> files;
  for (int i = 0; i < kThreads; ++i) {
    files.push_back(folder / ("song " + std::to_string(i) + ".wav"));
    WriteBytes(files.back(), WaveBytes(DrumSong(88.0 + 11.0 * i, 2.0 + 0.25 * i, 100 + static_cast<uint64_t>(i))));
  }
  if (CanUseCompressedFiles()) {
    // Two of them compressed, so that FFmpeg's decoders run side by side too.
    for (int i : {2, 5}) {
      const fs::path mp3 = folder / ("song " + std::to_string(i) + ".mp3");
      ASSERT_TRUE(Transcode(files[static_cast<size_t>(i)], "-c:a libmp3lame -b:a 160k", mp3));
      files[static_cast<size_t>(i)] = mp3;
    }
  }

  // One at a time, on one analyzer.
  std::vector<Report> alone;
  IBeatAnalyzer* single = library.Allocate();
  ASSERT_NE(single, nullptr);
  for (const fs::path& file : files) {
    ASSERT_TRUE(Analyse(*single, file)) << file;
    alone.push_back(ReportOf(*single));
  }
  library.Release(single);
  for (size_t i = 1; i < alone.size(); ++i) ASSERT_FALSE(alone[i] == alone[0]) << "the files must differ";

  // All at once: every thread its own analyzer, every thread through all files, each
  // starting at another one so that different files decode at the same moment.
  constexpr int kPasses = 2;
  std::vector<std::vector<Report>> together(kThreads);
  std::vector<std::vector<bool>> succeeded(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      IBeatAnalyzer* analyzer = library.Allocate();
      if (analyzer == nullptr) return;
      for (int k = 0; k < kThreads * kPasses; ++k) {
        const fs::path& file = files[static_cast<size_t>((t + k) % kThreads)];
        succeeded[t].push_back(Analyse(*analyzer, file));
        together[t].push_back(ReportOf(*analyzer));
      }
      library.Release(analyzer);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(together[t].size(), static_cast<size_t>(kThreads * kPasses)) << "thread " << t;
    for (int k = 0; k < kThreads * kPasses; ++k) {
      const size_t file = static_cast<size_t>((t + k) % kThreads);
      SCOPED_TRACE("thread " + std::to_string(t) + ", " + files[file].filename().string());
      EXPECT_TRUE(succeeded[t][static_cast<size_t>(k)]);
      EXPECT_EQ(together[t][static_cast<size_t>(k)], alone[file]);
    }
  }
}

}  // namespace
}  // namespace pulsor::testing
