// The default analysis stays byte-identical: each generated piece analysed through the
// shared library as a host loads it (beat cache on, fold on and off), through the library's
// analyzer in process with its internal feature cache on, and through the engine (from the file, and from its
// samples pushed as a host holds them), must give the digests the analysis gave when it was
// frozen (golden_cases.h), and the cache files it wrote then.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/library_analyzer.h"
#include "engine/method_revisions.h"
#include "golden_cases.h"
#include "pulsor/engine.h"
#include "support/analyzer_report.h"
#include "support/bytes.h"
#include "support/loaded_library.h"
#include "support/temp_folder.h"

namespace pulsor::golden {
namespace {

namespace fs = std::filesystem;

using test::Report;
using test::ReportOf;

uint64_t Digest(const Report& report) { return ReportDigest(report.records, report.durationMs, report.tempo); }

// The one file of folder whose name ends in extension; empty when there is none or more.
fs::path OnlyFileEndingIn(const fs::path& folder, const std::string& extension) {
  fs::path found;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
      found = entry.path();
      ++count;
    }
  }
  return count == 1 ? found : fs::path();
}

// The stamp a cache file holds is the music file's: its size and last-write second.
void ExpectStampOf(const std::vector<uint8_t>& cache, const fs::path& music) {
  ASSERT_GE(cache.size(), 28u);
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(::GetFileAttributesExW(music.c_str(), GetFileExInfoStandard, &data));
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  const uint64_t size = data.nFileSizeLow;
  const int64_t modified = static_cast<int64_t>(ticks / 10000000u) - 11644473600;  // FILETIME counts from 1601
#else
  struct stat status {};
  ASSERT_EQ(::stat(music.c_str(), &status), 0);
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  const int64_t modified = status.st_mtim.tv_sec;
#endif
  const auto at = [&](size_t offset) {
    return static_cast<uint32_t>(cache[offset]) | (static_cast<uint32_t>(cache[offset + 1]) << 8) |
           (static_cast<uint32_t>(cache[offset + 2]) << 16) | (static_cast<uint32_t>(cache[offset + 3]) << 24);
  };
  EXPECT_EQ(at(16), static_cast<uint32_t>(size));
  EXPECT_EQ(at(24), static_cast<uint32_t>(modified));
}

class Golden : public ::testing::TestWithParam<Piece> {
 protected:
  void SetUp() override {
    expected_ = ExpectedFor(GetParam().name);
    ASSERT_NE(expected_, nullptr);
    music_ = folder_ / (std::string(GetParam().name) + ".wav");
    test::WriteBytes(music_, WaveBytes(GetParam()));
  }
  fs::path NewFolder(const std::string& name) {
    const fs::path path = folder_ / name;
    fs::create_directory(path);
    return path;
  }
  const FoldDigests& For(bool fold) const { return fold ? expected_->foldOn : expected_->foldOff; }

  test::TempFolder folder_;
  fs::path music_;
  const Expected* expected_ = nullptr;
};

TEST_P(Golden, SharedLibraryWithTheBeatCache) {
  testing::LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold ? "fold on" : "fold off");
    const fs::path cache = NewFolder(fold ? "bt-fold" : "bt-nofold");
    Report fresh;
    {
      IBeatAnalyzer* analyzer = library.Allocate();
      ASSERT_NE(analyzer, nullptr);
      analyzer->SetCacheFolder(cache.wstring().c_str());
      analyzer->SetUseBeatCache(true);
      analyzer->SetFoldFastTempo(fold);
      ASSERT_TRUE(analyzer->AnalyzeMusicFile(music_.wstring().c_str()));
      fresh = ReportOf(*analyzer);
      library.Release(analyzer);
    }
    EXPECT_EQ(Hex(Digest(fresh)), Hex(For(fold).report)) << fresh.records.size() << " beats";

    if (!fold) continue;  // the beat cache file describes the analysis with the fold on
    const fs::path file = OnlyFileEndingIn(cache, ".bt");
    ASSERT_FALSE(file.empty()) << "one beat cache file";
    const std::vector<uint8_t> bytes = test::ReadBytes(file);
    EXPECT_EQ(Hex(CacheFileDigest(bytes)), Hex(expected_->beatCacheFile));
    ExpectStampOf(bytes, music_);

    // A new analyzer on the same folder answers from the file, with the same report.
    IBeatAnalyzer* again = library.Allocate();
    ASSERT_NE(again, nullptr);
    again->SetCacheFolder(cache.wstring().c_str());
    again->SetUseBeatCache(true);
    EXPECT_TRUE(again->IsBeatCacheValid(music_.wstring().c_str()));
    ASSERT_TRUE(again->AnalyzeMusicFile(music_.wstring().c_str()));
    EXPECT_EQ(Hex(Digest(ReportOf(*again))), Hex(expected_->foldOn.report));
    library.Release(again);
  }
}

TEST_P(Golden, LibraryAnalyzerWithTheFeatureCache) {
  const fs::path cache = NewFolder("features");
  // Fold on decodes and writes the feature cache; fold off on the same analyzer and a new
  // analyzer with the fold on are answered from it.
  struct Run {
    bool newAnalyzer;
    bool fold;
  };
  engine::LibraryAnalyzer first;
  for (const Run run : {Run{false, true}, Run{false, false}, Run{true, true}}) {
    SCOPED_TRACE(std::string(run.newAnalyzer ? "new analyzer, " : "") + (run.fold ? "fold on" : "fold off"));
    engine::LibraryAnalyzer second;
    engine::LibraryAnalyzer& analyzer = run.newAnalyzer ? second : first;
    analyzer.SetCacheFolder(cache.wstring().c_str());
    analyzer.SetUseFeatureCache(true);
    analyzer.SetFoldFastTempo(run.fold);
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(music_.wstring().c_str()));
    const Report report = ReportOf(analyzer);
    EXPECT_EQ(Hex(Digest(report)), Hex(For(run.fold).report));
    EXPECT_EQ(Hex32(std::bit_cast<uint32_t>(analyzer.State().Blocks().duration)), Hex32(For(run.fold).durationBits));
    EXPECT_EQ(Hex32(std::bit_cast<uint32_t>(analyzer.State().Grid().tempo)), Hex32(For(run.fold).tempoBits));

    const fs::path file = OnlyFileEndingIn(cache, ".pulsr");
    ASSERT_FALSE(file.empty()) << "one feature cache file";
    const std::vector<uint8_t> bytes = test::ReadBytes(file);
    EXPECT_EQ(Hex(CacheFileDigest(bytes)), Hex(expected_->featureCacheFile));
    ExpectStampOf(bytes, music_);
  }
}

void ExpectFrozen(const Result& result, const FoldDigests& expected) {
  ASSERT_EQ(result.status, Status::kOk) << result.message;
  EXPECT_EQ(Hex(ReportDigest(result.records, result.durationMs, result.tempoRounded)), Hex(expected.report));
  EXPECT_EQ(Hex32(std::bit_cast<uint32_t>(result.duration)), Hex32(expected.durationBits));
  EXPECT_EQ(Hex32(std::bit_cast<uint32_t>(result.tempo)), Hex32(expected.tempoBits));
}

TEST_P(Golden, EngineFromTheFileAndFromPushedSamples) {
  const signals::StereoSignal samples = Delivered(GetParam());
  for (const bool fold : {true, false}) {
    SCOPED_TRACE(fold ? "fold on" : "fold off");
    Options options;
    options.method = Method::kClassic;
    options.fold = fold;
    std::string problem;
    const std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
    ASSERT_TRUE(engine) << problem;
    ExpectFrozen(engine->AnalyzeFile(music_.string()), For(fold));

    // 44 100 Hz stereo float, interleaved, in pieces of an odd size.
    std::vector<float> interleaved(samples.Frames() * 2);
    for (size_t i = 0; i < samples.Frames(); ++i) {
      interleaved[2 * i] = samples.left[i];
      interleaved[2 * i + 1] = samples.right[i];
    }
    std::unique_ptr<SampleFeed> feed = engine->BeginSamples(SampleSpec{}, &problem);
    ASSERT_TRUE(feed) << problem;
    for (size_t at = 0; at < samples.Frames(); at += 3001) {
      const void* data[1] = {interleaved.data() + 2 * at};
      ASSERT_TRUE(feed->Push(data, static_cast<int64_t>(std::min<size_t>(3001, samples.Frames() - at))));
    }
    ExpectFrozen(feed->Finish(), For(fold));
  }
}

// The table above is what the classic method's current revision recorded: a digest changed
// in golden_cases.h without a new revision would let kept results of the old analysis answer.
TEST(GoldenTable, IsTheClassicMethodsCurrentRevision) {
  const engine::MethodRevision current = engine::CurrentRevision(Method::kClassic);
  EXPECT_EQ(Hex(TableDigest()), Hex(current.digest))
      << "The golden digests changed. The classic method is frozen: change them only where an issue mends a fault "
         "of it, and then add {"
      << current.number + 1 << ", " << Hex(TableDigest())
      << "} at the end of kClassicMethodRevisions in src/engine/method_revisions.h.";
}

INSTANTIATE_TEST_SUITE_P(Pieces, Golden, ::testing::ValuesIn(Pieces()),
                         [](const ::testing::TestParamInfo<Piece>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pulsor::golden
