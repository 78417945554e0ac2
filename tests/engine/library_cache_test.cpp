// The library's cache files answer only for the options they describe: the beat cache for
// whole-file analyses with the fold on, the feature cache for whole-file analyses. Through
// the shared library as a host loads it, and in process for the internal feature cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/library_analyzer.h"
#include "engine_support.h"
#include "golden_cases.h"
#include "support/analyzer_report.h"
#include "support/loaded_library.h"
#include "support/signal_producer.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

namespace fs = std::filesystem;
using test::Report;
using test::ReportOf;
using test::TempFolder;

// One row of options and whether an analysis under them is expected to leave a .bt file. A row
// expects one only when it covers the whole file with the fold on, and a range of 0 to 0 stands
// for the whole file.
struct Setting {
  const char* name;
  float rangeStart, rangeEnd;
  bool fold;
  bool describedByTheBeatCache;
};

// The tests pick rows by index ([1] and [2] below), so new rows belong at the end. In the last row
// the end, 4 s, lies before the start, 12 s, so it must give the same result and cache file as a
// whole-file row.
const Setting kSettings[] = {
    {"whole file, fold on", 0.0f, 0.0f, true, true},
    {"whole file, fold off", 0.0f, 0.0f, false, false},
    {"0 to 10 s, fold on", 0.0f, 10.0f, true, false},
    {"0 to 10 s, fold off", 0.0f, 10.0f, false, false},
    {"an end before the start: the whole file", 12.0f, 4.0f, true, true},
};

class LibraryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.Loaded()) << library_.Error();
    music_ = fs::path(test::WritePiece(folder_, test::PieceNamed("drums120")));
  }
  // The caller owns the analyzer and hands it back through library_.Release, after taking its
  // report.
  IBeatAnalyzer* Make(const fs::path& cache, const Setting& setting) {
    IBeatAnalyzer* analyzer = library_.Allocate();
    analyzer->SetCacheFolder(cache.wstring().c_str());
    analyzer->SetUseBeatCache(true);
    analyzer->SetAnalysisRange(setting.rangeStart, setting.rangeEnd);
    analyzer->SetFoldFastTempo(setting.fold);
    return analyzer;
  }
  // The reference report: the beat cache that Make switched on is switched off again before the
  // analysis, so no file can answer. A failed analysis is only an EXPECT, which lets the analyzer
  // still be released.
  Report Fresh(const Setting& setting) {
    IBeatAnalyzer* analyzer = Make(fs::path(), setting);
    analyzer->SetUseBeatCache(false);
    EXPECT_TRUE(analyzer->AnalyzeMusicFile(music_.wstring().c_str()));
    const Report report = ReportOf(*analyzer);
    library_.Release(analyzer);
    return report;
  }
  // A folder that cannot be opened counts as 0 files, because the error code overload yields an
  // empty iteration instead of throwing.
  size_t BeatCacheFiles(const fs::path& cache) {
    size_t n = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache, error)) n += entry.path().extension() == ".bt" ? 1 : 0;
    return n;
  }

  testing::LoadedLibrary library_{PULSOR_LIBRARY_PATH};
  TempFolder folder_;
  fs::path music_;
};

// The case that once answered 11 beats, 10 007 ms and 60 BPM for a whole 30 s file: a range
// written into the cache, then the whole file with the fold off in a new analyzer.
TEST_F(LibraryCache, ARangeCachedEarlierNeverAnswersForTheWholeFile) {
  const fs::path cache = folder_.Path() / "cache";
  fs::create_directory(cache);
  IBeatAnalyzer* first = Make(cache, kSettings[2]);
  ASSERT_TRUE(first->AnalyzeMusicFile(music_.wstring().c_str()));
  EXPECT_EQ(ReportOf(*first), Fresh(kSettings[2]));
  library_.Release(first);

  IBeatAnalyzer* second = Make(cache, kSettings[1]);
  ASSERT_TRUE(second->AnalyzeMusicFile(music_.wstring().c_str()));
  const Report whole = ReportOf(*second);
  library_.Release(second);
  EXPECT_EQ(whole, Fresh(kSettings[1]));
  // Fixed numbers as well as the fresh report, since two equally wrong analyses would still match.
  // They are those of drums120 with the fold off; with the fold on the tempo would be 60.
  EXPECT_EQ(whole.durationMs, 29976);
  EXPECT_EQ(whole.tempo, 120);
}

TEST_F(LibraryCache, EachOptionReadsOnlyWhatItsOwnOptionsWrote) {
  std::vector<Report> fresh;
  for (const Setting& s : kSettings) fresh.push_back(Fresh(s));
  // Each writer gets its own folder, so a file left by an earlier row cannot answer here.
  for (size_t w = 0; w < std::size(kSettings); ++w) {
    const fs::path cache = folder_.Path() / ("cache-" + std::to_string(w));
    fs::create_directory(cache);
    IBeatAnalyzer* writer = Make(cache, kSettings[w]);
    ASSERT_TRUE(writer->AnalyzeMusicFile(music_.wstring().c_str()));
    library_.Release(writer);
    EXPECT_EQ(BeatCacheFiles(cache), kSettings[w].describedByTheBeatCache ? 1u : 0u)
        << kSettings[w].name << ": a beat cache file only for what it describes";
    for (size_t r = 0; r < std::size(kSettings); ++r) {
      SCOPED_TRACE(std::string("written with ") + kSettings[w].name + ", read with " + kSettings[r].name);
      IBeatAnalyzer* reader = Make(cache, kSettings[r]);
      // Counted anew for each reader, before it analyses, because readers write too: after writer
      // 1 the folder is empty, reader 0 then adds a .bt, and readers 1 to 4 find a valid file that
      // rows 1 to 3 must not take their answer from.
      EXPECT_EQ(reader->IsBeatCacheValid(music_.wstring().c_str()), BeatCacheFiles(cache) == 1)
          << "the validity test looks at the file at the cache path, whatever the options";
      ASSERT_TRUE(reader->AnalyzeMusicFile(music_.wstring().c_str()));
      EXPECT_EQ(ReportOf(*reader), fresh[r]);
      library_.Release(reader);
    }
  }
}

// In process, the internal feature cache: written and read for whole files only, with
// either fold, and a ranged analysis decodes for itself.
TEST(LibraryFeatureCache, OnlyWholeFileAnalysesUseIt) {
  TempFolder folder;
  const fs::path cache = folder.Path() / "cache";
  fs::create_directory(cache);
  signals::SignalProducer producer(golden::Drums(120.0, 20.0, 3));
  analyzer::AnalyzerSeams seams;
  seams.blockProducer = &producer;
  const std::wstring music = folder.WideFile("song.wav");
  // The samples come from the producer, so these bytes need not be a WAV.
  test::WriteBytes(folder.File("song.wav"), std::vector<uint8_t>(4096, 1));  // a stamp to keep
  // A new analyzer for every call, so only the cache folder can carry anything from one analysis
  // to the next.
  const auto analyse = [&](bool fold, float rangeEnd) {
    engine::LibraryAnalyzer analyzer(seams);
    analyzer.SetCacheFolder(cache.wstring().c_str());
    analyzer.SetUseFeatureCache(true);
    analyzer.SetFoldFastTempo(fold);
    analyzer.SetAnalysisRange(0.0f, rangeEnd);
    EXPECT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
    return ReportOf(analyzer);
  };
  // No cache folder and no feature cache, so each call adds exactly one to producer.calls.
  const auto fresh = [&](bool fold, float rangeEnd) {
    engine::LibraryAnalyzer analyzer(seams);
    analyzer.SetFoldFastTempo(fold);
    analyzer.SetAnalysisRange(0.0f, rangeEnd);
    EXPECT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
    return ReportOf(analyzer);
  };
  const auto pulsrFiles = [&] {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(cache)) n += entry.path().extension() == ".pulsr" ? 1 : 0;
    return n;
  };

  // The order of the steps matters: the range goes first, while the folder is empty, then fold off
  // writes the file that fold on reads.
  producer.calls = 0;
  EXPECT_EQ(analyse(true, 8.0f), fresh(true, 8.0f));
  EXPECT_EQ(pulsrFiles(), 0u) << "a range writes no feature cache";
  producer.calls = 0;
  EXPECT_EQ(analyse(false, 0.0f), fresh(false, 0.0f));
  EXPECT_EQ(producer.calls, 2) << "decoded (and the fresh reference)";
  EXPECT_EQ(pulsrFiles(), 1u);
  producer.calls = 0;
  EXPECT_EQ(analyse(true, 0.0f), fresh(true, 0.0f));
  EXPECT_EQ(producer.calls, 1) << "only the fresh reference decoded: the other fold read the features";
  producer.calls = 0;
  // The feature file exists by now, so a range that used it would leave the count at 1.
  EXPECT_EQ(analyse(true, 8.0f), fresh(true, 8.0f));
  EXPECT_EQ(producer.calls, 2) << "a range never reads them";
}

}  // namespace
}  // namespace pulsor
