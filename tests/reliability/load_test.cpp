// Load: hundreds of analyses in a row on one analyzer keep the process's memory flat.
#include <gtest/gtest.h>

#include <iostream>

#include "reliability_support.h"
#include "support/loaded_library.h"

#if defined(__SANITIZE_ADDRESS__)
#define PULSOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PULSOR_UNDER_ASAN 1
#endif
#endif

namespace pulsor::testing {
namespace {

namespace fs = std::filesystem;

TEST(Load, FiveHundredAnalysesInARowKeepMemoryFlat) {
  LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  TempFolder folder;
  const fs::path song = folder / "song.wav";
  WriteBytes(song, WaveBytes(DrumSong(110.0, 3.0, 4)));
  const fs::path noise = folder / "noise.mp3";
  WriteBytes(noise, std::vector<uint8_t>(4096, 0x5A));
  TempFolder cache;

  IBeatAnalyzer* analyzer = library.Allocate();
  ASSERT_NE(analyzer, nullptr);
  analyzer->SetCacheFolder(cache.Path().wstring().c_str());
  ASSERT_TRUE(Analyse(*analyzer, song));
  const Report reference = ReportOf(*analyzer);

  // Every kind of call a host makes: decoding, a failure, a cache write and a cache hit.
  const auto analyseOnce = [&](int i) {
    switch (i % 5) {
      case 0:
        EXPECT_FALSE(Analyse(*analyzer, noise));
        break;
      case 1:
        analyzer->SetUseBeatCache(true);
        EXPECT_TRUE(Analyse(*analyzer, song));  // decodes when no cache is there yet
        EXPECT_TRUE(Analyse(*analyzer, song));  // answered from it
        analyzer->SetUseBeatCache(false);
        fs::remove_all(cache.Path());
        fs::create_directory(cache.Path());
        break;
      default:
        EXPECT_TRUE(Analyse(*analyzer, song));
    }
    EXPECT_EQ(ReportOf(*analyzer), reference) << "analysis " << i;
  };

  const int warmUp = 50;
  const int count = 500;
  for (int i = 0; i < warmUp; ++i) analyseOnce(i);
  const int64_t before = ResidentBytes();
  for (int i = 0; i < count; ++i) analyseOnce(i);
  const int64_t after = ResidentBytes();
  library.Release(analyzer);

  std::cout << "[ NOTE     ] resident " << before / 1024 << " KiB after " << warmUp << " analyses, " << after / 1024
            << " KiB after " << count << " more (" << (after - before) / 1024 << " KiB)\n";
#if !defined(PULSOR_UNDER_ASAN)
  // (AddressSanitizer holds freed memory back in its quarantine, so there the resident size
  // grows by design; LeakSanitizer checks for leaks at exit instead.)
  // One analysis of this song holds about 70 KiB of series and lists; if that leaked on
  // every call, 500 calls would add some 35 MiB.
  EXPECT_LT(after - before, 8 * 1024 * 1024);
#endif
}

}  // namespace
}  // namespace pulsor::testing
