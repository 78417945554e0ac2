// The caches in the library's analysis: when a call is answered from a cache, when it
// decodes, and what it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/wide_path.h"
#include "engine/library_analyzer.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/feature_cache.h"
#include "cache_test_support.h"
#include "support/signal_producer.h"

namespace pulsor::cache {
namespace {

using test::TempFolder;

using test::SameRecords;
using engine::LibraryAnalyzer;

// The seams hold the producer's address, not a copy, so a producer handed in here has to outlive
// the analyzer built from it. The tests therefore declare the producer before the analyzer.
analyzer::AnalyzerSeams FedBy(analyzer::BlockProducer& producer) {
  analyzer::AnalyzerSeams seams;
  seams.blockProducer = &producer;
  return seams;
}

// Asks twice: the first call passes no buffer and yields just the count, the second fills a buffer
// of that size. The count starts at -1 so that a first call which leaves it alone cannot pass for
// an empty result: as a size_t it is far beyond what a vector can hold, and the constructor
// throws.
std::vector<BeatRecord> Beats(IBeatAnalyzer& analyzer) {
  int32_t count = -1;
  analyzer.GetBeats(nullptr, &count);
  std::vector<BeatRecord> records(static_cast<size_t>(count));
  analyzer.GetBeats(records.data(), &count);
  return records;
}

// Each test gets a fresh folder with a music file and an empty cache folder. The producer stands
// in for the decoder, so its call count tells whether an analysis decoded or was answered from a
// cache: a hit leaves it unchanged.
class CacheAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to exist before a cache is written, since a write into a missing folder fails.
    std::filesystem::create_directory(cacheFolder);
    // These bytes are no audio. The file is there to give a size and times for the stamp, while
    // the samples come from the producer.
    test::WriteBytes(folder.File("song.wav"), std::vector<uint8_t>(4096, 3));
    ASSERT_TRUE(test::SetFileTimes(folder.File("song.wav"), 1700000000));
  }
  // An analyzer (fed by its producer) caching into cacheFolder.
  void Prepare(LibraryAnalyzer& analyzer, bool beatCache, bool featureCache) {
    // The wide string is a temporary that is gone when this statement ends, so the tests rely on
    // the analyzer not holding on to the pointer.
    analyzer.SetCacheFolder(cacheFolder.wstring().c_str());
    analyzer.SetUseBeatCache(beatCache);
    analyzer.SetUseFeatureCache(featureCache);
  }
  // The cache files of a music file in cacheFolder.
  std::string BeatFile(const std::wstring& of) const {
    // Tests use this path both to plant cache files for the analyzer to find and to inspect what
    // it wrote, so it has to be built by the same CachePath rule the analyzer follows.
    return analyzer::ToFileSystemPath(CachePath(cacheFolder.wstring(), of, kBeatCacheExtension));
  }
  std::string FeatureFile(const std::wstring& of) const {
    return analyzer::ToFileSystemPath(CachePath(cacheFolder.wstring(), of, kFeatureCacheExtension));
  }
  std::string BeatFile() const { return BeatFile(music); }
  std::string FeatureFile() const { return FeatureFile(music); }
  // Asks the file functions directly and not through an analyzer, so the answer does not depend on
  // which options an analyzer has set.
  bool FeatureCacheValid(const std::wstring& of) const {
    return IsFeatureCacheFileValid(FeatureFile(of), analyzer::ToFileSystemPath(of));
  }

  // Must stay the first member: members are initialised in order of declaration, and the cache
  // folder and both forms of the music path are built from it.
  TempFolder folder;
  std::filesystem::path cacheFolder = folder.Path() / "cache";
  std::wstring music = folder.WideFile("song.wav");
  // The same file as the wide path above: the analyzer's calls take the wide form, the stamp and
  // cache file functions the narrow one.
  std::string musicUtf8 = folder.File("song.wav");
  signals::SignalProducer producer{test::DrumLoop(20.0)};
};

TEST_F(CacheAnalysis, PathsComeFromTheFolderAndTheMusicPath) {
  // Slashes of the music path become underscores, so a real underscore has to be escaped (%5F) or
  // it would read as a folder boundary. Colon and backslash are escaped by their hex codes too, 3A
  // and 5C. The cache folder itself is left as it is.
  EXPECT_EQ(CachePath(L"/x/cache", L"/m/a:b\\c_d.mp3", kBeatCacheExtension), L"/x/cache/_m_a%3Ab%5Cc%5Fd.mp3.bt");
  EXPECT_EQ(CachePath(L"/x/cache", L"/m/a:b\\c_d.mp3", kFeatureCacheExtension), L"/x/cache/_m_a%3Ab%5Cc%5Fd.mp3.pulsr");
}

// Two music files with the same size and times whose paths differ only where the old
// flattening made them equal: each is analysed for itself, never answered with the other's
// result.
TEST_F(CacheAnalysis, PathsThatOnceSharedANameHaveTheirOwnCaches) {
  const struct {
    const char* name;
    std::string first;
    std::string second;
  } cases[] = {
      {"underscore against folder", "a_b.wav", "a/b.wav"},
      {"colon against hyphen", "c:d.wav", "c-d.wav"},
      {"backslash against folder", "e\\f.wav", "e/f.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> paths;
    for (const std::string& name : {c.first, c.second}) {
      // Names such as a/b.wav need their subfolder first. For a plain name the parent is the test
      // folder, which exists already, and the call does nothing.
      std::filesystem::create_directories(std::filesystem::path(folder.File(name)).parent_path());
      test::WriteBytes(folder.File(name), std::vector<uint8_t>(4096, 3));
      ASSERT_TRUE(test::SetFileTimes(folder.File(name), 1700000000));
      paths.push_back(folder.WideFile(name));
    }
    signals::SignalProducer longer(test::DrumLoop(20.0));
    signals::SignalProducer shorter(test::DrumLoop(6.0));
    // The two producers give 20 s and 6 s of audio, so a result taken from the wrong file's cache
    // would also show in the duration compared below.
    LibraryAnalyzer first(FedBy(longer));
    Prepare(first, true, false);
    ASSERT_TRUE(first.AnalyzeMusicFile(paths[0].c_str()));
    LibraryAnalyzer second(FedBy(shorter));
    Prepare(second, true, false);
    // Asked once the first file's cache is on disk and before the second file has one: under a
    // shared name, the first file's cache would be found here.
    EXPECT_FALSE(second.IsBeatCacheValid(paths[1].c_str()));
    ASSERT_TRUE(second.AnalyzeMusicFile(paths[1].c_str()));
    EXPECT_EQ(shorter.calls, 1) << "answered from the other file's cache";
    EXPECT_NE(second.GetDurationMs(), first.GetDurationMs());
    EXPECT_NE(BeatFile(paths[1]), BeatFile(paths[0]));
  }
}

// Delivers the 16-bit stereo WAV file at the music path as it is when the analysis starts,
// as a decoder that has read it whole would; in the first analysis, once half the blocks
// are delivered, the rest of the file arrives (a copy or download still under way).
class GrowingWaveProducer : public analyzer::BlockProducer {
 public:
  GrowingWaveProducer(std::string path, std::vector<uint8_t> rest) : path_(std::move(path)), rest_(std::move(rest)) {}

  // The whole file is read into memory before the first block goes out, so the bytes appended
  // half-way do not reach this run. They change the file's stamp, but not the samples delivered.
  bool Produce(const std::string&, IBlockSink& sink) override {
    ++calls;
    const std::vector<uint8_t> bytes = test::ReadBytes(path_);
    const size_t data = DataOffset(bytes);
    // A frame is 4 bytes, two channels of 16 bits. The division drops a frame cut in half by the
    // end of the file.
    const size_t frames = (bytes.size() - data) / 4;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
      // Dividing by 32768 maps the 16-bit range onto -1 up to just under 1: -32768 gives exactly
      // -1. The right channel's sample lies 2 bytes after the left one's.
      left[i] = static_cast<float>(Sample(bytes, data + 4 * i)) / 32768.0f;
      right[i] = static_cast<float>(Sample(bytes, data + 4 * i + 2)) / 32768.0f;
    }
    // Only whole blocks are delivered; a remainder shorter than a block is dropped, which is why
    // the durations expected below fall a little short of the audio's length.
    const size_t blocks = frames / features::kBlockSamples;
    for (size_t b = 0; b < blocks; ++b) {
      if (b == blocks / 2 && !rest_.empty()) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the next block is delivered.
        std::ofstream(path_, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(rest_.data()), static_cast<std::streamsize>(rest_.size()));
        // Emptied so that the append happens once: the second analysis finds nothing left to add
        // and reads a file that stays as it is.
        rest_.clear();
      }
      sink.AnalyzeBlockSamples(left.data() + b * features::kBlockSamples, right.data() + b * features::kBlockSamples,
                               features::kBlockSamples);
    }
    sink.OnEndOfStream();
    return true;
  }

  int calls = 0;

 private:
  // Scans from byte 12, past the RIFF tag, the size and the WAVE tag, for the first "data", and
  // returns the offset after that tag and its 4-byte length. The length is not used, since the
  // header may declare more than has arrived; the caller goes by the bytes present. Without a
  // match it returns the size, which makes zero frames.
  static size_t DataOffset(const std::vector<uint8_t>& bytes) {
    for (size_t at = 12; at + 8 <= bytes.size(); ++at) {
      if (std::memcmp(bytes.data() + at, "data", 4) == 0) return at + 8;
    }
    return bytes.size();
  }
  // Joins two little-endian bytes, low byte first, and reinterprets the result as signed: 0x00
  // 0x80 becomes 0x8000, which is -32768. The caller must leave two bytes at the offset.
  static int16_t Sample(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
  }

  std::string path_;
  std::vector<uint8_t> rest_;
};

// A 30 s WAV file (5.3 MB) of which 4 MB are there when the analysis starts and the rest
// arrives while it runs: the result of the part is not cached for the whole file, and the
// next analysis gives the whole file's result and caches that.
TEST_F(CacheAnalysis, FileThatGrowsWhileAnalysedIsNotCachedUnderItsFinalStamp) {
  test::WaveFile wave;
  wave.formatTag = 1;
  wave.channels = 2;
  wave.sampleRate = signals::kRate;
  wave.bitsPerSample = 16;
  const signals::StereoSignal loop = test::DrumLoop(30.0);
  // Clamping comes before scaling because converting a float outside the range of int16_t is
  // undefined; after it the values lie between -32767 and 32767.
  wave.data = test::Pcm16Samples({loop.left, loop.right}, [](float x) {
    return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  });
  const std::vector<uint8_t> whole = test::MakeWave(wave);
  ASSERT_GT(whole.size(), 5000000u);
  const size_t present = 4000000;

  const struct {
    const char* name;
    bool beatCache;
  } cases[] = {{"beat cache", true}, {"feature cache", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a file of its own, so the second one starts with a part file and without
    // caches from the first.
    const std::string path = folder.File(std::string("growing ") + c.name + ".wav");
    const std::wstring wide = folder.WideFile(std::string("growing ") + c.name + ".wav");
    test::WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(present)));
    GrowingWaveProducer growing(path, std::vector<uint8_t>(whole.begin() + static_cast<long>(present), whole.end()));
    LibraryAnalyzer analyzer(FedBy(growing));
    // One kind of cache at a time. With both on, a beat cache hit could hide what the feature
    // cache does.
    Prepare(analyzer, c.beatCache, !c.beatCache);

    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wide.c_str()));
    // Shows that the rest did arrive during the run, without which the checks below would prove
    // nothing.
    ASSERT_EQ(test::ReadBytes(path), whole);
    const int32_t partMs = analyzer.GetDurationMs();
    // 4,000,000 bytes less the header are just under 1,000,000 frames, or 976 whole blocks of
    // 1024: 999,424 samples at 44.1 kHz, about 22,663 ms.
    EXPECT_NEAR(partMs, 22660, 30);
    EXPECT_FALSE(analyzer.IsBeatCacheValid(wide.c_str()));
    EXPECT_FALSE(FeatureCacheValid(wide));

    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wide.c_str()));
    EXPECT_EQ(growing.calls, 2) << "answered from a cache of the part";
    const int32_t wholeMs = analyzer.GetDurationMs();
    // 30 s are 1,323,000 frames, or 1291 whole blocks: 1,321,984 samples, about 29,977 ms.
    EXPECT_NEAR(wholeMs, 29976, 30);
    const std::vector<BeatRecord> beats = Beats(analyzer);
    EXPECT_TRUE(c.beatCache ? analyzer.IsBeatCacheValid(wide.c_str()) : FeatureCacheValid(wide));

    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wide.c_str()));
    EXPECT_EQ(growing.calls, 2) << "the whole file's result is cached";
    EXPECT_EQ(analyzer.GetDurationMs(), wholeMs);
    EXPECT_TRUE(SameRecords(Beats(analyzer), beats));
  }
}

TEST_F(CacheAnalysis, SecondAnalysisIsAnsweredFromTheBeatCache) {
  LibraryAnalyzer first(FedBy(producer));
  Prepare(first, true, false);
  ASSERT_TRUE(first.AnalyzeMusicFile(music.c_str()));
  ASSERT_EQ(producer.calls, 1);
  const std::vector<BeatRecord> beats = Beats(first);
  EXPECT_FALSE(beats.empty());
  EXPECT_TRUE(first.IsBeatCacheValid(music.c_str()));
  // A 40-byte head and 24 bytes for each beat, so the file holds exactly the beats the host was
  // given.
  EXPECT_EQ(std::filesystem::file_size(BeatFile()), BeatCacheFileSize(static_cast<int32_t>(beats.size())));

  // The same analyzer, and a fresh one that has analysed nothing.
  LibraryAnalyzer second(FedBy(producer));
  Prepare(second, true, false);
  for (LibraryAnalyzer* analyzer : {&first, &second}) {
    SCOPED_TRACE(analyzer == &first ? "same analyzer" : "fresh analyzer");
    ASSERT_TRUE(analyzer->AnalyzeMusicFile(music.c_str()));
    EXPECT_EQ(producer.calls, 1);
    EXPECT_TRUE(SameRecords(Beats(*analyzer), beats));
    EXPECT_EQ(analyzer->GetDurationMs(), first.GetDurationMs());
    EXPECT_EQ(analyzer->GetTempo(), first.GetTempo());
    EXPECT_EQ(analyzer->Tempo(), first.Tempo());
  }
  // Nothing but the result is restored.
  EXPECT_EQ(second.State().Blocks().blockCount, 0);
  EXPECT_TRUE(second.State().Blocks().volume.empty());
  EXPECT_TRUE(second.State().Grid().beats.empty());
}

TEST_F(CacheAnalysis, HitRestoresStoredValuesEvenAfterAnAbort) {
  const std::vector<BeatRecord> stored = {{0, 500, 0, 0, 0, 3}, {500, 1001, 0, 0, 1, 0x181}};
  // Values chosen to show the conversions: 2.9999 s reads as 2999 ms, so the duration is
  // truncated, while a tempo of 119.6 reads as 120, so that is rounded.
  ASSERT_TRUE(WriteBeatCacheFile(BeatFile(), musicUtf8, 2.9999f, 119.6f, stored));
  LibraryAnalyzer analyzer(FedBy(producer));
  Prepare(analyzer, true, false);
  // The abort comes before the call and would end a decoding at its first block. A hit delivers no
  // blocks, so the call still succeeds.
  analyzer.Abort();
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 0);
  EXPECT_EQ(analyzer.Tempo(), 119.6f);
  EXPECT_EQ(analyzer.GetTempo(), 120);
  EXPECT_EQ(analyzer.GetDurationMs(), 2999);
  EXPECT_TRUE(SameRecords(Beats(analyzer), {{0, 500, 0, 0, 0, 3}, {500, 1001, 0, 0, 1, 0x181}}));
}

TEST_F(CacheAnalysis, ChangedMusicFileIsAnalysedAfreshAndRecached) {
  LibraryAnalyzer analyzer(FedBy(producer));
  Prepare(analyzer, true, false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  // Moves the last-write time by 100 s and leaves the size alone, which is enough to make the
  // stored stamp stale.
  ASSERT_TRUE(test::SetFileTimes(musicUtf8, 1700000100));
  EXPECT_FALSE(analyzer.IsBeatCacheValid(music.c_str()));
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 2);
  EXPECT_TRUE(analyzer.IsBeatCacheValid(music.c_str()));
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 2);
}

TEST_F(CacheAnalysis, DamagedBeatCacheIsAnalysedAfresh) {
  const struct {
    const char* name;
    size_t keep;
    int32_t declared;
  } cases[] = {
      {"records cut short", 50, 3},
      {"count beyond the file", 40, INT32_MAX},
      {"negative count", 40, -1},
      {"ends before the count", 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryAnalyzer analyzer(FedBy(producer));
    Prepare(analyzer, true, false);
    // The music file's own stamp, so that a refusal can come only from the damage and not from
    // staleness.
    const FileStamp stamp = *TakeFileStamp(musicUtf8);
    std::vector<uint8_t> bytes = EncodeBeatCache(stamp, 1.0f, 60.0f, {});
    // The count goes in before the resize, because a file cut to 30 bytes no longer has offset 36.
    // The resize also lengthens: 50 bytes are the 40-byte head and ten zeros, where three records
    // would need 112.
    test::PutInt32At(bytes, 36, c.declared);
    bytes.resize(c.keep, 0);
    test::WriteBytes(BeatFile(), bytes);
    EXPECT_FALSE(analyzer.IsBeatCacheValid(music.c_str()));

    const int callsBefore = producer.calls;
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
    EXPECT_EQ(producer.calls, callsBefore + 1);
    // 60 is the tempo stored in the damaged file, so seeing it here would mean that file had been
    // used.
    EXPECT_NE(analyzer.Tempo(), 60.0f);
    EXPECT_TRUE(analyzer.IsBeatCacheValid(music.c_str()));  // written anew
  }
}

// Cache files with valid heads and the music file's stamp, declaring counts that no analysis
// of a 20 s file gives, in sparse files as long as they declare: the file is analysed as if
// there were no cache, and the cache is written anew.
TEST_F(CacheAnalysis, CachesWithHugeCountsAreAnalysedAfresh) {
  // Runs with both caches off, to give the beats, tempo and block count that each case must arrive
  // at.
  LibraryAnalyzer reference(FedBy(producer));
  Prepare(reference, false, false);
  ASSERT_TRUE(reference.AnalyzeMusicFile(music.c_str()));
  const std::vector<BeatRecord> beats = Beats(reference);

  const struct {
    const char* name;
    bool beatCache;
    int32_t declared;
  } cases[] = {
      {"beat cache, a million records", true, 1000000},
      {"beat cache, 2^31 - 1 records", true, INT32_MAX},
      {"feature cache, a million blocks", false, 1000000},
      {"feature cache, 2^31 - 1 blocks", false, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryAnalyzer analyzer(FedBy(producer));
    Prepare(analyzer, c.beatCache, !c.beatCache);
    const FileStamp stamp = *TakeFileStamp(musicUtf8);
    std::string file;
    if (c.beatCache) {
      std::vector<uint8_t> head = EncodeBeatCache(stamp, 20.0f, 60.0f, {});
      test::PutInt32At(head, 36, c.declared);
      file = BeatFile();
      // The file is as long as its count calls for, so a test of size alone would accept it. The
      // stored duration rules it out: 20 s hold about 861 blocks, far fewer than a million.
      ASSERT_TRUE(test::WriteSparseFile(file, head, BeatCacheFileSize(c.declared)));
    } else {
      FeatureCacheView view;
      view.sampleRate = 44100;
      view.duration = 20.0f;
      std::vector<uint8_t> head = *EncodeFeatureCache(stamp, view);
      test::PutInt32At(head, 32, c.declared);
      file = FeatureFile();
      ASSERT_TRUE(test::WriteSparseFile(file, head, FeatureCacheFileSize(c.declared)));
    }
    const int callsBefore = producer.calls;
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
    EXPECT_EQ(producer.calls, callsBefore + 1);
    EXPECT_TRUE(SameRecords(Beats(analyzer), beats));
    EXPECT_EQ(analyzer.Tempo(), reference.Tempo());
    // The size shows that the sparse file was replaced and not just passed over: it now fits the
    // real number of beats or blocks.
    EXPECT_EQ(std::filesystem::file_size(file), c.beatCache ? BeatCacheFileSize(static_cast<int32_t>(beats.size()))
                                                             : FeatureCacheFileSize(reference.State().Blocks().blockCount))
        << "written anew";
    std::filesystem::remove(file);
  }
}

// Cache files that cannot be read, and a decoding that fails after them: the call answers
// false and the host reads what the last good analysis gave.
TEST_F(CacheAnalysis, FailedReadsChangeNothing) {
  class NothingDecodes final : public analyzer::BlockProducer {
   public:
    bool Produce(const std::string&, IBlockSink&) override { return false; }
  } nothing;
  LibraryAnalyzer good(FedBy(producer));
  ASSERT_TRUE(good.AnalyzeMusicFile(music.c_str()));

  // A beat cache cut inside its records, and a well formed feature cache stamped for another
  // state of the music file.
  const std::vector<BeatRecord> nines = {{9, 9, 9, 9, 9, 9}};
  std::vector<uint8_t> beat = EncodeBeatCache(*TakeFileStamp(musicUtf8), 1.0f, 2.0f, nines);
  // One byte short of the 64 that a single record needs.
  beat.pop_back();
  test::WriteBytes(BeatFile(), beat);
  FeatureCacheView view;
  view.sampleRate = 22050;
  test::WriteBytes(FeatureFile(), *EncodeFeatureCache({1, 2, 3}, view));

  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "after a good analysis" : "before any");
    LibraryAnalyzer analyzer(FedBy(nothing));
    Prepare(analyzer, true, true);
    std::vector<BeatRecord> before;
    if (second) {
      // The good analysis's result, read from a cache file of another music file.
      const std::wstring other = folder.WideFile("other.wav");
      test::WriteBytes(folder.File("other.wav"), std::vector<uint8_t>(10, 1));
      // The producer here never decodes, so a valid beat cache is the one way to give this
      // analyzer a good result to lose.
      ASSERT_TRUE(WriteBeatCacheFile(BeatFile(other), analyzer::ToFileSystemPath(other), 5.0f, 90.0f, Beats(good)));
      ASSERT_TRUE(analyzer.AnalyzeMusicFile(other.c_str()));
      before = Beats(analyzer);
      ASSERT_FALSE(before.empty());
    }
    const int32_t duration = analyzer.GetDurationMs();
    const int32_t tempo = analyzer.GetTempo();
    EXPECT_FALSE(analyzer.AnalyzeMusicFile(music.c_str()));
    EXPECT_TRUE(SameRecords(Beats(analyzer), before));
    EXPECT_EQ(analyzer.GetDurationMs(), duration);
    EXPECT_EQ(analyzer.GetTempo(), tempo);
    // The comparisons above hold for whatever was there before; this pins the value itself, the 5
    // s from the other file's cache or 0 for an analyzer without a result.
    EXPECT_EQ(analyzer.GetDurationMs(), second ? 5000 : 0);
  }
}

TEST_F(CacheAnalysis, NoFolderMeansNoCacheFilesAtAll) {
  // A name no file in the root of the file system has.
  const std::wstring unique = folder.WideFile("unique-" + std::to_string(::getpid()) + ".wav");
  std::filesystem::copy_file(musicUtf8, std::filesystem::path(unique));
  LibraryAnalyzer analyzer(FedBy(producer));
  Prepare(analyzer, true, true);
  // Comes after Prepare, which sets a folder: null takes it away again while both cache options
  // stay on.
  analyzer.SetCacheFolder(nullptr);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(unique.c_str()));
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(unique.c_str()));
  EXPECT_EQ(producer.calls, 2);
  for (const std::wstring_view extension : {kBeatCacheExtension, kFeatureCacheExtension}) {
    std::error_code ignored;
    // With an empty folder the cache name would land directly under the root. remove answers true
    // only if it deleted something, and the error code keeps it from throwing.
    EXPECT_FALSE(std::filesystem::remove(analyzer::ToFileSystemPath(CachePath(L"", unique, extension)), ignored));  // did not exist
  }
  EXPECT_FALSE(analyzer.IsBeatCacheValid(unique.c_str()));
}

TEST_F(CacheAnalysis, OptionsOffNeitherReadNorWrite) {
  {
    // Valid files of both kinds for the music file, with results no analysis gives.
    LibraryAnalyzer writer(FedBy(producer));
    Prepare(writer, false, false);
    ASSERT_TRUE(writer.AnalyzeMusicFile(music.c_str()));
    // The stored tempo of 1 marks this file, so that an analysis answered from it can be told from
    // a real one.
    ASSERT_TRUE(WriteBeatCacheFile(BeatFile(), musicUtf8, writer.Duration(), 1.0f, Beats(writer)));
    ASSERT_TRUE(WriteFeatureCacheFile(FeatureFile(), musicUtf8, writer.State().FeatureSeries()));
    ASSERT_TRUE(writer.IsBeatCacheValid(music.c_str()) && FeatureCacheValid(music));
  }
  // A directory's last-write time moves when an entry is created, renamed or removed in it, so a
  // cache written under a temporary name and renamed into place would show as well.
  const auto untouched = std::filesystem::last_write_time(cacheFolder);
  LibraryAnalyzer analyzer(FedBy(producer));
  Prepare(analyzer, false, false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 2);
  EXPECT_NE(analyzer.Tempo(), 1.0f);
  EXPECT_EQ(std::filesystem::last_write_time(cacheFolder), untouched);

  // With the beat cache off an empty folder stays empty.
  std::filesystem::remove_all(cacheFolder);
  std::filesystem::create_directory(cacheFolder);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_TRUE(std::filesystem::is_empty(cacheFolder));
}

TEST_F(CacheAnalysis, FeatureCacheReplacesDecodingWithTheSameBeats) {
  LibraryAnalyzer decoded(FedBy(producer));
  Prepare(decoded, false, true);
  ASSERT_TRUE(decoded.AnalyzeMusicFile(music.c_str()));
  ASSERT_EQ(producer.calls, 1);
  ASSERT_TRUE(FeatureCacheValid(music));
  EXPECT_FALSE(Beats(decoded).empty());
  EXPECT_EQ(std::filesystem::file_size(FeatureFile()), FeatureCacheFileSize(decoded.State().Blocks().blockCount));

  LibraryAnalyzer restored(FedBy(producer));
  Prepare(restored, false, true);
  ASSERT_TRUE(restored.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 1);
  EXPECT_TRUE(SameRecords(Beats(restored), Beats(decoded)));
  EXPECT_EQ(restored.Tempo(), decoded.Tempo());
  EXPECT_EQ(restored.Duration(), decoded.Duration());
  const analyzer::BlockSeries& rb = restored.State().Blocks();
  const analyzer::BlockSeries& db = decoded.State().Blocks();
  const analyzer::OnsetSeries& ro = restored.State().Onsets();
  const analyzer::OnsetSeries& dob = decoded.State().Onsets();
  EXPECT_EQ(rb.blockCount, db.blockCount);
  // Compared for exact equality, floats included: the file must give back the decoded values
  // without rounding, or the beats found from them could differ.
  EXPECT_EQ(rb.volume, db.volume);
  EXPECT_EQ(ro.volumeImpulse, dob.volumeImpulse);
  EXPECT_EQ(ro.subbandOnsetCount, dob.subbandOnsetCount);
  for (int b = 0; b < features::kBandCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(rb.subbands[b], db.subbands[b]);
    EXPECT_EQ(ro.subbandImpulse[b], dob.subbandImpulse[b]);
    EXPECT_EQ(ro.subbandInterval[b], dob.subbandInterval[b]);
  }

  // The file holds the onset intervals as the impulse step leaves them.
  analyzer::BeatAnalyzer steps(FedBy(producer));
  // Runs the first two steps and no more, in this order because the onset series are computed from
  // the block series. The values compared below are thus those from before any later step.
  ASSERT_TRUE(steps.ComputeVolumeAndSubbandFilter(music));
  steps.ComputeOnsetSeries();
  const std::optional<FeatureCacheContents> file = ReadFeatureCacheFile(FeatureFile(), musicUtf8);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->volumeImpulsePeak, steps.Onsets().volumeImpulsePeak);
  EXPECT_EQ(file->maxVolume, steps.Blocks().maxVolume);
  for (int b = 0; b < features::kBandCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(file->subbandInterval[b], steps.Onsets().subbandInterval[b]);
  }
}

TEST_F(CacheAnalysis, StoredSampleRateSetsTheBlockDurationForThatAnalysisOnly) {
  {
    LibraryAnalyzer writer(FedBy(producer));
    Prepare(writer, false, true);
    ASSERT_TRUE(writer.AnalyzeMusicFile(music.c_str()));
    FeatureCacheView view = writer.State().FeatureSeries();
    // Half the usual rate doubles the length of a block, from 23.2 to 46.4 ms, so the rate taken
    // from the file is easy to tell from the decoder's. The file is then written over the one the
    // analysis left.
    view.sampleRate = 22050;
    ASSERT_TRUE(WriteFeatureCacheFile(FeatureFile(), musicUtf8, view));
  }
  LibraryAnalyzer analyzer(FedBy(producer));
  Prepare(analyzer, false, true);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 1);
  EXPECT_EQ(analyzer.State().Blocks().sampleRate, 22050);
  EXPECT_EQ(analyzer.State().Blocks().blockDuration, 1024.0f / 22050.0f);

  // Decoding again measures 44 100 Hz blocks.
  analyzer.SetUseFeatureCache(false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 2);
  EXPECT_EQ(analyzer.State().Blocks().sampleRate, 44100);
  EXPECT_EQ(analyzer.State().Blocks().blockDuration, 1024.0f / 44100.0f);
}

TEST_F(CacheAnalysis, FeatureCacheOfAnotherLengthReplacesEverySeries) {
  {
    LibraryAnalyzer writer(FedBy(producer));
    Prepare(writer, false, true);
    ASSERT_TRUE(writer.AnalyzeMusicFile(music.c_str()));
  }
  signals::SignalProducer shorter(test::DrumLoop(6.0));
  LibraryAnalyzer analyzer(FedBy(shorter));
  // Both caches stay off for this run, so that the 6 s analysis neither reads the 20 s feature
  // cache nor overwrites it.
  Prepare(analyzer, false, false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  const int32_t shortCount = analyzer.State().Blocks().blockCount;
  analyzer.SetUseFeatureCache(true);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(shorter.calls, 1);
  const analyzer::BlockSeries& blocks = analyzer.State().Blocks();
  const analyzer::OnsetSeries& onsets = analyzer.State().Onsets();
  EXPECT_GT(blocks.blockCount, shortCount);
  // The first run left about 258 blocks and the restored file has about 861, so a series that was
  // not replaced would have the wrong length here.
  const size_t n = static_cast<size_t>(blocks.blockCount);
  EXPECT_EQ(blocks.volume.size(), n);
  EXPECT_EQ(onsets.volumeImpulse.size(), n);
  EXPECT_EQ(onsets.subbandOnsetCount.size(), n);
  for (int b = 0; b < features::kBandCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(blocks.subbands[b].size(), n);
    EXPECT_EQ(onsets.subbandImpulse[b].size(), n);
    EXPECT_EQ(onsets.subbandInterval[b].size(), n);
  }
}

// The same through the real decoder: a WAV file decoded once, then answered from each cache.
TEST_F(CacheAnalysis, DecodedWaveIsAnsweredFromEitherCache) {
  const std::wstring wave = folder.WideFile("loop.wav");
  test::WriteFloatWave(folder.File("loop.wav"), test::DrumLoop(12.0));
  LibraryAnalyzer decoder;
  // With both caches on, one decoding leaves both files behind, and each case below then reads one
  // of them.
  Prepare(decoder, true, true);
  ASSERT_TRUE(decoder.AnalyzeMusicFile(wave.c_str()));
  const std::vector<BeatRecord> beats = Beats(decoder);
  EXPECT_FALSE(beats.empty());

  const struct {
    const char* name;
    bool beatCache;
    bool featureCache;
  } cases[] = {{"beat cache", true, false}, {"feature cache", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryAnalyzer analyzer(FedBy(producer));  // the producer would stand in for decoding
    Prepare(analyzer, c.beatCache, c.featureCache);
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wave.c_str()));
    EXPECT_EQ(producer.calls, 0);
    EXPECT_TRUE(SameRecords(Beats(analyzer), beats));
    EXPECT_EQ(analyzer.Tempo(), decoder.Tempo());
    EXPECT_EQ(analyzer.GetDurationMs(), decoder.GetDurationMs());
  }
}

}  // namespace
}  // namespace pulsor::cache
