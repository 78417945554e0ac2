// The caches in the analysis: when a call is answered from a cache, when it decodes, and
// what it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "cache/beat_cache.h"
#include "cache/cache_names.h"
#include "cache/feature_cache.h"
#include "cache_test_support.h"
#include "support/signal_producer.h"

namespace pulsor {
namespace {

using test::TempFolder;

using test::SameRecords;

std::vector<BeatRecord> Beats(BeatAnalyzer& analyzer) {
  int32_t count = -1;
  analyzer.GetBeats(nullptr, &count);
  std::vector<BeatRecord> records(static_cast<size_t>(count));
  analyzer.GetBeats(records.data(), &count);
  return records;
}

class CacheAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(cacheFolder);
    test::WriteBytes(folder.File("song.wav"), std::vector<uint8_t>(4096, 3));
    ASSERT_TRUE(test::SetFileTimes(folder.File("song.wav"), 1700000000));
  }
  // An analyzer fed by producer, caching into cacheFolder.
  void Prepare(BeatAnalyzer& analyzer, signals::SignalProducer& source, bool beatCache, bool featureCache) {
    analyzer.blockProducer = &source;
    analyzer.SetCacheFolder(cacheFolder.wstring().c_str());
    analyzer.SetUseBeatCache(beatCache);
    analyzer.useFeatureCache = featureCache;
  }
  std::string BeatFile(const BeatAnalyzer& analyzer) const {
    return std::filesystem::path(analyzer.BeatCachePath(music)).string();
  }
  std::string FeatureFile(const BeatAnalyzer& analyzer) const {
    return std::filesystem::path(analyzer.FeatureCachePath(music)).string();
  }

  TempFolder folder;
  std::filesystem::path cacheFolder = folder.Path() / "cache";
  std::wstring music = folder.WideFile("song.wav");
  std::string musicUtf8 = folder.File("song.wav");
  signals::SignalProducer producer{test::DrumLoop(20.0)};
};

TEST_F(CacheAnalysis, PathsComeFromTheFolderAndTheMusicPath) {
  BeatAnalyzer analyzer;
  analyzer.SetCacheFolder(L"/x/cache");
  EXPECT_EQ(analyzer.BeatCachePath(L"/m/a:b\\c_d.mp3"), L"/x/cache/_m_a%3Ab%5Cc%5Fd.mp3.bt");
  EXPECT_EQ(analyzer.FeatureCachePath(L"/m/a:b\\c_d.mp3"), L"/x/cache/_m_a%3Ab%5Cc%5Fd.mp3.pulsr");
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
      std::filesystem::create_directories(std::filesystem::path(folder.File(name)).parent_path());
      test::WriteBytes(folder.File(name), std::vector<uint8_t>(4096, 3));
      ASSERT_TRUE(test::SetFileTimes(folder.File(name), 1700000000));
      paths.push_back(folder.WideFile(name));
    }
    signals::SignalProducer longer(test::DrumLoop(20.0));
    signals::SignalProducer shorter(test::DrumLoop(6.0));
    BeatAnalyzer first;
    Prepare(first, longer, true, false);
    ASSERT_TRUE(first.AnalyzeMusicFile(paths[0].c_str()));
    BeatAnalyzer second;
    Prepare(second, shorter, true, false);
    EXPECT_FALSE(second.IsBeatCacheValid(paths[1].c_str()));
    ASSERT_TRUE(second.AnalyzeMusicFile(paths[1].c_str()));
    EXPECT_EQ(shorter.calls, 1) << "answered from the other file's cache";
    EXPECT_NE(second.GetDurationMs(), first.GetDurationMs());
    EXPECT_NE(second.BeatCachePath(paths[1]), first.BeatCachePath(paths[0]));
  }
}

// Delivers the 16-bit stereo WAV file at the music path as it is when the analysis starts,
// as a decoder that has read it whole would; in the first analysis, once half the blocks
// are delivered, the rest of the file arrives (a copy or download still under way).
class GrowingWaveProducer : public BlockProducer {
 public:
  GrowingWaveProducer(std::string path, std::vector<uint8_t> rest) : path_(std::move(path)), rest_(std::move(rest)) {}

  bool Produce(const std::string&, IBlockSink& sink) override {
    ++calls;
    const std::vector<uint8_t> bytes = test::ReadBytes(path_);
    const size_t data = DataOffset(bytes);
    const size_t frames = (bytes.size() - data) / 4;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
      left[i] = static_cast<float>(Sample(bytes, data + 4 * i)) / 32768.0f;
      right[i] = static_cast<float>(Sample(bytes, data + 4 * i + 2)) / 32768.0f;
    }
    const size_t blocks = frames / kBlockSamples;
    for (size_t b = 0; b < blocks; ++b) {
      if (b == blocks / 2 && !rest_.empty()) {
        std::ofstream(path_, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(rest_.data()), static_cast<std::streamsize>(rest_.size()));
        rest_.clear();
      }
      sink.AnalyzeBlockSamples(left.data() + b * kBlockSamples, right.data() + b * kBlockSamples, kBlockSamples);
    }
    sink.OnEndOfStream();
    return true;
  }

  int calls = 0;

 private:
  static size_t DataOffset(const std::vector<uint8_t>& bytes) {
    for (size_t at = 12; at + 8 <= bytes.size(); ++at) {
      if (std::memcmp(bytes.data() + at, "data", 4) == 0) return at + 8;
    }
    return bytes.size();
  }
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
    const std::string path = folder.File(std::string("growing ") + c.name + ".wav");
    const std::wstring wide = folder.WideFile(std::string("growing ") + c.name + ".wav");
    test::WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(present)));
    GrowingWaveProducer growing(path, std::vector<uint8_t>(whole.begin() + static_cast<long>(present), whole.end()));
    BeatAnalyzer analyzer;
    analyzer.blockProducer = &growing;
    analyzer.SetCacheFolder(cacheFolder.wstring().c_str());
    analyzer.SetUseBeatCache(c.beatCache);
    analyzer.useFeatureCache = !c.beatCache;

    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wide.c_str()));
    ASSERT_EQ(test::ReadBytes(path), whole);
    const int32_t partMs = analyzer.GetDurationMs();
    EXPECT_NEAR(partMs, 22660, 30);
    EXPECT_FALSE(analyzer.IsBeatCacheValid(wide));
    EXPECT_FALSE(analyzer.IsFeatureCacheValid(wide));

    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wide.c_str()));
    EXPECT_EQ(growing.calls, 2) << "answered from a cache of the part";
    const int32_t wholeMs = analyzer.GetDurationMs();
    EXPECT_NEAR(wholeMs, 29976, 30);
    const std::vector<BeatRecord> beats = Beats(analyzer);
    EXPECT_TRUE(c.beatCache ? analyzer.IsBeatCacheValid(wide) : analyzer.IsFeatureCacheValid(wide));

    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wide.c_str()));
    EXPECT_EQ(growing.calls, 2) << "the whole file's result is cached";
    EXPECT_EQ(analyzer.GetDurationMs(), wholeMs);
    EXPECT_TRUE(SameRecords(Beats(analyzer), beats));
  }
}

TEST_F(CacheAnalysis, SecondAnalysisIsAnsweredFromTheBeatCache) {
  BeatAnalyzer first;
  Prepare(first, producer, true, false);
  ASSERT_TRUE(first.AnalyzeMusicFile(music.c_str()));
  ASSERT_EQ(producer.calls, 1);
  const std::vector<BeatRecord> beats = Beats(first);
  EXPECT_FALSE(beats.empty());
  EXPECT_TRUE(first.IsBeatCacheValid(music.c_str()));
  EXPECT_EQ(std::filesystem::file_size(BeatFile(first)), BeatCacheFileSize(static_cast<int32_t>(beats.size())));

  // The same analyzer, and a fresh one that has analysed nothing.
  BeatAnalyzer second;
  Prepare(second, producer, true, false);
  for (BeatAnalyzer* analyzer : {&first, &second}) {
    SCOPED_TRACE(analyzer == &first ? "same analyzer" : "fresh analyzer");
    ASSERT_TRUE(analyzer->AnalyzeMusicFile(music.c_str()));
    EXPECT_EQ(producer.calls, 1);
    EXPECT_TRUE(SameRecords(Beats(*analyzer), beats));
    EXPECT_EQ(analyzer->GetDurationMs(), first.GetDurationMs());
    EXPECT_EQ(analyzer->GetTempo(), first.GetTempo());
    EXPECT_EQ(analyzer->tempo, first.tempo);
  }
  // Nothing but the result is restored.
  EXPECT_EQ(second.blockCount, 0);
  EXPECT_TRUE(second.volumeSeries.empty());
  EXPECT_TRUE(second.beatEntries.empty());
}

TEST_F(CacheAnalysis, HitRestoresStoredValuesEvenAfterAnAbort) {
  {
    BeatAnalyzer writer;
    writer.SetCacheFolder(cacheFolder.wstring().c_str());
    writer.duration = 2.9999f;
    writer.tempo = 119.6f;
    writer.beatRecords = {{0, 500, 0, 0, 0, 3}, {500, 1001, 0, 0, 1, 0x181}};
    writer.WriteBeatCache(music, writer.BeatCachePath(music));
  }
  BeatAnalyzer analyzer;
  Prepare(analyzer, producer, true, false);
  analyzer.Abort();
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 0);
  EXPECT_EQ(analyzer.tempo, 119.6f);
  EXPECT_EQ(analyzer.GetTempo(), 120);
  EXPECT_EQ(analyzer.GetDurationMs(), 2999);
  EXPECT_TRUE(SameRecords(Beats(analyzer), {{0, 500, 0, 0, 0, 3}, {500, 1001, 0, 0, 1, 0x181}}));
}

TEST_F(CacheAnalysis, ChangedMusicFileIsAnalysedAfreshAndRecached) {
  BeatAnalyzer analyzer;
  Prepare(analyzer, producer, true, false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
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
    BeatAnalyzer analyzer;
    Prepare(analyzer, producer, true, false);
    const FileStamp stamp = *TakeFileStamp(musicUtf8);
    std::vector<uint8_t> bytes = EncodeBeatCache(stamp, 1.0f, 60.0f, {});
    test::PutInt32At(bytes, 36, c.declared);
    bytes.resize(c.keep, 0);
    test::WriteBytes(BeatFile(analyzer), bytes);
    EXPECT_FALSE(analyzer.IsBeatCacheValid(music.c_str()));

    const int callsBefore = producer.calls;
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
    EXPECT_EQ(producer.calls, callsBefore + 1);
    EXPECT_NE(analyzer.tempo, 60.0f);
    EXPECT_TRUE(analyzer.IsBeatCacheValid(music.c_str()));  // written anew
  }
}

// Cache files with valid heads and the music file's stamp, declaring counts that no analysis
// of a 20 s file gives, in sparse files as long as they declare: the file is analysed as if
// there were no cache, and the cache is written anew.
TEST_F(CacheAnalysis, CachesWithHugeCountsAreAnalysedAfresh) {
  BeatAnalyzer reference;
  Prepare(reference, producer, false, false);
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
    BeatAnalyzer analyzer;
    Prepare(analyzer, producer, c.beatCache, !c.beatCache);
    const FileStamp stamp = *TakeFileStamp(musicUtf8);
    std::string file;
    if (c.beatCache) {
      std::vector<uint8_t> head = EncodeBeatCache(stamp, 20.0f, 60.0f, {});
      test::PutInt32At(head, 36, c.declared);
      file = BeatFile(analyzer);
      ASSERT_TRUE(test::WriteSparseFile(file, head, BeatCacheFileSize(c.declared)));
    } else {
      FeatureCacheView view;
      view.sampleRate = 44100;
      view.duration = 20.0f;
      std::vector<uint8_t> head = *EncodeFeatureCache(stamp, view);
      test::PutInt32At(head, 32, c.declared);
      file = FeatureFile(analyzer);
      ASSERT_TRUE(test::WriteSparseFile(file, head, FeatureCacheFileSize(c.declared)));
    }
    const int callsBefore = producer.calls;
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
    EXPECT_EQ(producer.calls, callsBefore + 1);
    EXPECT_TRUE(SameRecords(Beats(analyzer), beats));
    EXPECT_EQ(analyzer.tempo, reference.tempo);
    EXPECT_EQ(std::filesystem::file_size(file), c.beatCache ? BeatCacheFileSize(static_cast<int32_t>(beats.size()))
                                                             : FeatureCacheFileSize(reference.blockCount))
        << "written anew";
    std::filesystem::remove(file);
  }
}

TEST_F(CacheAnalysis, FailedReadsChangeNothing) {
  BeatAnalyzer analyzer;
  analyzer.SetCacheFolder(cacheFolder.wstring().c_str());
  analyzer.duration = 5.0f;
  analyzer.tempo = 90.0f;
  analyzer.beatRecords = {{1, 2, 3, 4, 5, 6}};
  analyzer.sampleRate = 44100;
  analyzer.blockCount = 2;
  analyzer.volumeSeries = {0.5f, 0.25f};

  // Beat cache: missing, then cut inside its records.
  EXPECT_FALSE(analyzer.ReadBeatCache(music, analyzer.BeatCachePath(music)));
  const std::vector<BeatRecord> nines = {{9, 9, 9, 9, 9, 9}};
  std::vector<uint8_t> beat = EncodeBeatCache(*TakeFileStamp(musicUtf8), 1.0f, 2.0f, nines);
  beat.pop_back();
  test::WriteBytes(BeatFile(analyzer), beat);
  EXPECT_FALSE(analyzer.ReadBeatCache(music, analyzer.BeatCachePath(music)));

  // Feature cache: well formed but stamped for another state of the music file.
  FeatureCacheView view;
  view.sampleRate = 22050;
  test::WriteBytes(FeatureFile(analyzer), *EncodeFeatureCache({1, 2, 3}, view));
  EXPECT_FALSE(analyzer.ReadFeatureCache(music, analyzer.FeatureCachePath(music)));

  EXPECT_EQ(analyzer.duration, 5.0f);
  EXPECT_EQ(analyzer.tempo, 90.0f);
  EXPECT_TRUE(SameRecords(analyzer.beatRecords, {{1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(analyzer.sampleRate, 44100);
  EXPECT_EQ(analyzer.blockCount, 2);
  EXPECT_EQ(analyzer.volumeSeries, (std::vector<float>{0.5f, 0.25f}));
}

TEST_F(CacheAnalysis, NoFolderMeansNoCacheFilesAtAll) {
  // A name no file in the root of the file system has.
  const std::wstring unique = folder.WideFile("unique-" + std::to_string(::getpid()) + ".wav");
  std::filesystem::copy_file(musicUtf8, std::filesystem::path(unique));
  BeatAnalyzer analyzer;
  Prepare(analyzer, producer, true, true);
  analyzer.SetCacheFolder(nullptr);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(unique.c_str()));
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(unique.c_str()));
  EXPECT_EQ(producer.calls, 2);
  for (const std::wstring& path : {analyzer.BeatCachePath(unique), analyzer.FeatureCachePath(unique)}) {
    std::error_code ignored;
    EXPECT_FALSE(std::filesystem::remove(std::filesystem::path(path), ignored));  // did not exist
  }
  EXPECT_FALSE(analyzer.IsBeatCacheValid(unique.c_str()));
}

TEST_F(CacheAnalysis, OptionsOffNeitherReadNorWrite) {
  {
    // Valid files of both kinds for the music file, with results no analysis gives.
    BeatAnalyzer writer;
    Prepare(writer, producer, false, false);
    ASSERT_TRUE(writer.AnalyzeMusicFile(music.c_str()));
    writer.tempo = 1.0f;
    writer.WriteBeatCache(music, writer.BeatCachePath(music));
    writer.WriteFeatureCache(music, writer.FeatureCachePath(music));
    ASSERT_TRUE(writer.IsBeatCacheValid(music) && writer.IsFeatureCacheValid(music));
  }
  const auto untouched = std::filesystem::last_write_time(cacheFolder);
  BeatAnalyzer analyzer;
  Prepare(analyzer, producer, false, false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 2);
  EXPECT_NE(analyzer.tempo, 1.0f);
  EXPECT_EQ(std::filesystem::last_write_time(cacheFolder), untouched);

  // With the beat cache off an empty folder stays empty.
  std::filesystem::remove_all(cacheFolder);
  std::filesystem::create_directory(cacheFolder);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_TRUE(std::filesystem::is_empty(cacheFolder));
}

TEST_F(CacheAnalysis, FeatureCacheReplacesDecodingWithTheSameBeats) {
  BeatAnalyzer decoded;
  Prepare(decoded, producer, false, true);
  ASSERT_TRUE(decoded.AnalyzeMusicFile(music.c_str()));
  ASSERT_EQ(producer.calls, 1);
  ASSERT_TRUE(decoded.IsFeatureCacheValid(music));
  EXPECT_FALSE(Beats(decoded).empty());
  EXPECT_EQ(std::filesystem::file_size(FeatureFile(decoded)), FeatureCacheFileSize(decoded.blockCount));

  BeatAnalyzer restored;
  Prepare(restored, producer, false, true);
  ASSERT_TRUE(restored.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 1);
  EXPECT_TRUE(SameRecords(Beats(restored), Beats(decoded)));
  EXPECT_EQ(restored.tempo, decoded.tempo);
  EXPECT_EQ(restored.duration, decoded.duration);
  EXPECT_EQ(restored.blockCount, decoded.blockCount);
  EXPECT_EQ(restored.volumeSeries, decoded.volumeSeries);
  EXPECT_EQ(restored.volumeImpulse, decoded.volumeImpulse);
  EXPECT_EQ(restored.subbandOnsetCount, decoded.subbandOnsetCount);
  for (int b = 0; b < kBandCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(restored.subbandSeries[b], decoded.subbandSeries[b]);
    EXPECT_EQ(restored.subbandImpulse[b], decoded.subbandImpulse[b]);
    EXPECT_EQ(restored.subbandInterval[b], decoded.subbandInterval[b]);
  }

  // The file holds the onset intervals as the impulse step leaves them, before the beat
  // distribution works on them.
  BeatAnalyzer steps;
  steps.blockProducer = &producer;
  ASSERT_TRUE(steps.ComputeVolumeAndSubbandFilter(music));
  steps.ComputeVolumeImpulse();
  steps.ComputeSubbandFFTImpulse();
  const std::optional<FeatureCacheContents> file = ReadFeatureCacheFile(FeatureFile(decoded), musicUtf8);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->volumeImpulsePeak, steps.volumeImpulsePeak);
  EXPECT_EQ(file->maxVolume, steps.maxVolume);
  for (int b = 0; b < kBandCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(file->subbandInterval[b], steps.subbandInterval[b]);
  }
}

TEST_F(CacheAnalysis, StoredSampleRateSetsTheBlockDurationForThatAnalysisOnly) {
  {
    BeatAnalyzer writer;
    Prepare(writer, producer, false, true);
    ASSERT_TRUE(writer.AnalyzeMusicFile(music.c_str()));
    writer.sampleRate = 22050;
    writer.WriteFeatureCache(music, writer.FeatureCachePath(music));
  }
  BeatAnalyzer analyzer;
  Prepare(analyzer, producer, false, true);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 1);
  EXPECT_EQ(analyzer.sampleRate, 22050);
  EXPECT_EQ(analyzer.blockDuration, 1024.0f / 22050.0f);

  // Decoding again measures 44 100 Hz blocks.
  analyzer.useFeatureCache = false;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(producer.calls, 2);
  EXPECT_EQ(analyzer.sampleRate, 44100);
  EXPECT_EQ(analyzer.blockDuration, 1024.0f / 44100.0f);
}

TEST_F(CacheAnalysis, FeatureCacheOfAnotherLengthReplacesEverySeries) {
  {
    BeatAnalyzer writer;
    Prepare(writer, producer, false, true);
    ASSERT_TRUE(writer.AnalyzeMusicFile(music.c_str()));
  }
  signals::SignalProducer shorter(test::DrumLoop(6.0));
  BeatAnalyzer analyzer;
  Prepare(analyzer, shorter, false, false);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  const int32_t shortCount = analyzer.blockCount;
  analyzer.useFeatureCache = true;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(music.c_str()));
  EXPECT_EQ(shorter.calls, 1);
  EXPECT_GT(analyzer.blockCount, shortCount);
  const size_t n = static_cast<size_t>(analyzer.blockCount);
  EXPECT_EQ(analyzer.volumeSeries.size(), n);
  EXPECT_EQ(analyzer.volumeImpulse.size(), n);
  EXPECT_EQ(analyzer.subbandOnsetCount.size(), n);
  for (int b = 0; b < kBandCount; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(analyzer.subbandSeries[b].size(), n);
    EXPECT_EQ(analyzer.subbandImpulse[b].size(), n);
    EXPECT_EQ(analyzer.subbandInterval[b].size(), n);
  }
}

// The same through the real decoder: a WAV file decoded once, then answered from each cache.
TEST_F(CacheAnalysis, DecodedWaveIsAnsweredFromEitherCache) {
  const std::wstring wave = folder.WideFile("loop.wav");
  test::WriteFloatWave(folder.File("loop.wav"), test::DrumLoop(12.0));
  BeatAnalyzer decoder;
  decoder.SetCacheFolder(cacheFolder.wstring().c_str());
  decoder.SetUseBeatCache(true);
  decoder.useFeatureCache = true;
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
    BeatAnalyzer analyzer;
    Prepare(analyzer, producer, c.beatCache, c.featureCache);  // the producer would stand in for decoding
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(wave.c_str()));
    EXPECT_EQ(producer.calls, 0);
    EXPECT_TRUE(SameRecords(Beats(analyzer), beats));
    EXPECT_EQ(analyzer.tempo, decoder.tempo);
    EXPECT_EQ(analyzer.GetDurationMs(), decoder.GetDurationMs());
  }
}

}  // namespace
}  // namespace pulsor
