// The library as a host loads it: dlopen, the two exported functions, and the interface only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "pulsor/pulsor.h"

namespace {

// Loads the shared library afresh for each test and reaches it through two function pointers
// looked up by name. SetUp must succeed before a test body runs, since the bodies call both
// pointers unchecked. Analyzers come from allocate_ and go back through release_ before TearDown
// unloads the code they run on.
class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions here, so a missing dependency fails the load instead
    // of a later call.
    handle_ = dlopen(PULSOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    allocate_ = reinterpret_cast<IBeatAnalyzer* (*)()>(dlsym(handle_, "AllocatePulsor"));
    release_ = reinterpret_cast<void (*)(IBeatAnalyzer*)>(dlsym(handle_, "ReleasePulsor"));
    ASSERT_NE(allocate_, nullptr);
    ASSERT_NE(release_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the handle can still be null.
    if (handle_ != nullptr) dlclose(handle_);
  }

  void* handle_ = nullptr;
  IBeatAnalyzer* (*allocate_)() = nullptr;
  void (*release_)(IBeatAnalyzer*) = nullptr;
};

TEST_F(LoadedLibrary, InternalSymbolsAreNotVisible) {
  // Lookup uses the mangled name of the constructor, because dlsym knows nothing of C++ names.
  EXPECT_EQ(dlsym(handle_, "_ZN6pulsor12BeatAnalyzerC1Ev"), nullptr);
  EXPECT_EQ(dlsym(handle_, "fft_float"), nullptr);
}

TEST_F(LoadedLibrary, AllocateAndReleaseWithEmptyResults) {
  release_(nullptr);  // ignored
  IBeatAnalyzer* analyzer = allocate_();
  ASSERT_NE(analyzer, nullptr);
  // Starting at -1 shows that GetBeats itself wrote the 0.
  int32_t count = -1;
  EXPECT_TRUE(analyzer->GetBeats(nullptr, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(analyzer->GetDurationMs(), 0);
  EXPECT_EQ(analyzer->GetTempo(), 0);
  release_(analyzer);
}

TEST_F(LoadedLibrary, EveryOperationAnswersWithoutCrashingOnBadArguments) {
  IBeatAnalyzer* analyzer = allocate_();
  ASSERT_NE(analyzer, nullptr);
  analyzer->SetCacheFolder(nullptr);
  analyzer->SetUseBeatCache(true);
  EXPECT_FALSE(analyzer->IsBeatCacheValid(nullptr));
  EXPECT_FALSE(analyzer->IsBeatCacheValid(L"missing.mp3"));
  analyzer->SetFoldFastTempo(false);
  // The start lies after the end here; the call only has to return.
  analyzer->SetAnalysisRange(5.0f, 1.0f);
  analyzer->SetThrottle(0, 0);
  int32_t progress = -7;
  analyzer->SetProgress(0, 100, &progress);
  analyzer->Abort();
  EXPECT_FALSE(analyzer->AnalyzeMusicFile(nullptr));
  EXPECT_FALSE(analyzer->AnalyzeMusicFile(L""));
  EXPECT_FALSE(analyzer->AnalyzeMusicFile(L"/nonexistent/folder/song.mp3"));
  EXPECT_TRUE(analyzer->GetBeats(nullptr, nullptr));
  std::vector<BeatRecord> none(1);
  EXPECT_TRUE(analyzer->GetBeats(none.data(), nullptr));
  EXPECT_EQ(analyzer->GetTempo(), 0);
  EXPECT_EQ(progress, -7);  // nothing was decoded, so nothing was reported
  release_(analyzer);
}

TEST_F(LoadedLibrary, SeveralAnalyzersLiveSideBySide) {
  std::vector<IBeatAnalyzer*> analyzers;
  for (int i = 0; i < 8; ++i) {
    analyzers.push_back(allocate_());
    ASSERT_NE(analyzers.back(), nullptr);
  }
  for (IBeatAnalyzer* a : analyzers) release_(a);
}

}  // namespace
