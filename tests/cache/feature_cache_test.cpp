/*
 * Pins the byte layout of the feature cache file and the conditions under which such a file is
 * accepted. The layout tests encode generated series in memory, look at fixed offsets, and patch
 * single fields to see which heads the decoder refuses. The file tests write a cache beside a
 * small music file and change either of them, since a cache counts only while its stored stamp
 * matches the music file. Most expectations come in pairs, so that the cheap check of the head or
 * file and the full read give the same answer.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>

#include "cache/feature_cache.h"
#include "cache_test_support.h"

namespace pulsor::cache {
namespace {

using test::TempFolder;

// Series 0 volumeSeries, 1 volumeImpulse, 2 subbandOnsetCount, 3 + b subbandSeries[b],
// 35 + b subbandImpulse[b], 67 + b subbandInterval[b]; value i of series s is s * 100000 + i.
float Value(int series, size_t i) { return static_cast<float>(series * 100000 + static_cast<int>(i)); }

// Source data for the tests: 3 single series and 3 groups of 32 subbands make the 99 vectors. The
// numbers stay below 2^24, where a float holds every integer exactly, so a value tells which
// series and index it came from: 3500999 is value 999 of series 35.
struct Series {
  explicit Series(int32_t n) : blockCount(n) {
    for (int s = 0; s < 99; ++s) {
      data[static_cast<size_t>(s)].resize(static_cast<size_t>(n));
      for (size_t i = 0; i < data[static_cast<size_t>(s)].size(); ++i) data[static_cast<size_t>(s)][i] = Value(s, i);
    }
  }
  // The scalars are exact in binary, so they can be compared with EXPECT_EQ after a round trip.
  // The duration also has to fit the block count: 23.25 s at 44100 Hz is about 1001 blocks of 1024
  // samples, enough for the largest series used here.
  FeatureCacheView View() const {
    FeatureCacheView view;
    view.sampleRate = 44100;
    view.blockCount = blockCount;
    view.duration = 23.25f;
    view.maxVolume = 0.75f;
    view.volumeSeries = data[0];
    view.volumeImpulsePeak = -3.5f;
    view.volumeImpulse = data[1];
    view.subbandOnsetCount = data[2];
    for (size_t b = 0; b < 32; ++b) {
      view.subbandSeries[b] = data[3 + b];
      view.subbandImpulse[b] = data[35 + b];
      view.subbandInterval[b] = data[67 + b];
    }
    return view;
  }
  int32_t blockCount;
  std::array<std::vector<float>, 99> data;
};

// Builds the number from its highest byte down, so the file is read as little-endian whatever the
// machine's own order: 00 00 80 3F gives 0x3F800000, which is 1.0f. The caller must keep offset +
// 4 within the vector, as the index is not checked.
float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[offset + static_cast<size_t>(i)];
  return std::bit_cast<float>(bits);
}

// The float only carries the 32 bits here; no numeric conversion takes place, so bytes 07 00 00 00
// come back as 7.
int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return std::bit_cast<int32_t>(std::bit_cast<uint32_t>(FloatAt(bytes, offset)));
}

// The fixed part takes 48 bytes: 16 of header, 12 of stamp, then rate, block count, duration,
// maximum volume and, after the first series, the impulse peak. The 99 series add 4 bytes per
// block each, so 1000 blocks give 48 + 396 * 1000 = 396048 bytes.
TEST(FeatureCacheLayout, OffsetsForAThousandBlocks) {
  const size_t n = 1000;
  const Series series(static_cast<int32_t>(n));
  const std::optional<std::vector<uint8_t>> encoded = EncodeFeatureCache({7, 8, 9}, series.View());
  ASSERT_TRUE(encoded.has_value());
  const std::vector<uint8_t>& bytes = *encoded;

  ASSERT_EQ(bytes.size(), 396048u);
  const uint8_t header[16] = {'P', 'u', 'l', 's', 'o', 'r', ' ', '1', '.', '2', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, 16), 0);
  EXPECT_EQ(Int32At(bytes, 16), 7);
  EXPECT_EQ(Int32At(bytes, 20), 8);
  EXPECT_EQ(Int32At(bytes, 24), 9);
  EXPECT_EQ(Int32At(bytes, 28), 44100);
  EXPECT_EQ(Int32At(bytes, 32), 1000);
  EXPECT_EQ(FloatAt(bytes, 36), 23.25f);
  EXPECT_EQ(FloatAt(bytes, 40), 0.75f);
  EXPECT_EQ(FloatAt(bytes, 4044), -3.5f);  // volumeImpulsePeak between the first two series

  struct Start {
    const char* name;
    int series;
    size_t offset;
  };
  std::vector<Start> starts = {{"volumeSeries", 0, 44}, {"volumeImpulse", 1, 4048}, {"subbandOnsetCount", 2, 8048}};
  for (int b = 0; b < 32; ++b) {
    starts.push_back({"subbandSeries", 3 + b, 12048 + 4000 * static_cast<size_t>(b)});
    // Three single series and 32 subband series lie before this group, 35 * 4 = 140 bytes per
    // block. The next group starts 32 * 4 = 128 bytes per block later, hence 268. Band 1 of this
    // group begins at 48 + 140000 + 4000 = 144048.
    starts.push_back({"subbandImpulse", 35 + b, 48 + 140 * n + 4 * n * static_cast<size_t>(b)});
    starts.push_back({"subbandInterval", 67 + b, 48 + 268 * n + 4 * n * static_cast<size_t>(b)});
  }
  for (const Start& s : starts) {
    SCOPED_TRACE(std::string(s.name) + " of series " + std::to_string(s.series));
    EXPECT_EQ(FloatAt(bytes, s.offset), Value(s.series, 0));
    // Checking the last value as well as the first shows that the series is one unbroken run of n
    // floats.
    EXPECT_EQ(FloatAt(bytes, s.offset + 4 * (n - 1)), Value(s.series, n - 1));
  }
}

// No blocks leaves just the 48 fixed bytes, and 37 blocks give 48 + 396 * 37 = 14700.
TEST(FeatureCacheLayout, RoundTrips) {
  for (const int32_t n : {0, 1, 37}) {
    SCOPED_TRACE(n);
    const Series series(n);
    const std::optional<std::vector<uint8_t>> bytes = EncodeFeatureCache({1, 2, 3}, series.View());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 48u + 396u * static_cast<size_t>(n));
    const std::optional<FeatureCacheContents> decoded = DecodeFeatureCache(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->stamp, (FileStamp{1, 2, 3}));
    EXPECT_EQ(decoded->sampleRate, 44100);
    EXPECT_EQ(decoded->blockCount, n);
    EXPECT_EQ(decoded->duration, 23.25f);
    EXPECT_EQ(decoded->maxVolume, 0.75f);
    EXPECT_EQ(decoded->volumeImpulsePeak, -3.5f);
    EXPECT_EQ(decoded->volumeSeries, series.data[0]);
    EXPECT_EQ(decoded->volumeImpulse, series.data[1]);
    EXPECT_EQ(decoded->subbandOnsetCount, series.data[2]);
    for (size_t b = 0; b < 32; ++b) {
      EXPECT_EQ(decoded->subbandSeries[b], series.data[3 + b]);
      EXPECT_EQ(decoded->subbandImpulse[b], series.data[35 + b]);
      EXPECT_EQ(decoded->subbandInterval[b], series.data[67 + b]);
    }
  }
}

TEST(FeatureCacheLayout, OnlyConsistentSeriesAreEncoded) {
  const Series series(4);
  const Series shorter(3);
  FeatureCacheView view = series.View();
  EXPECT_TRUE(EncodeFeatureCache({}, view).has_value());
  // The very last subband is the one made too short, so a check that stopped at the earlier series
  // would not pass.
  view.subbandInterval[31] = shorter.data[0];
  EXPECT_FALSE(EncodeFeatureCache({}, view).has_value());
  view = series.View();
  view.volumeImpulse = {};
  EXPECT_FALSE(EncodeFeatureCache({}, view).has_value());
  view = Series(0).View();
  // The negative count is set on the view afterwards because Series(-1) would ask its vectors for
  // an impossible size and throw.
  view.blockCount = -1;
  EXPECT_FALSE(EncodeFeatureCache({}, view).has_value());
}

// Each case changes one field of a good file of 5 blocks, 2028 bytes long. Declaring 2 blocks
// needs only 840 of them and is accepted, so surplus bytes at the end do no harm; declaring 6
// needs 2424 and is refused. Of the header, bytes 11 to 15 are free, while byte 10 must be the
// zero that ends the version text.
TEST(FeatureCacheLayout, HeadRules) {
  const struct {
    const char* name;
    size_t offset;
    int32_t value;  // put as int32 at offset, or as one byte when byte is set
    bool byte;
    bool accepted;
  } cases[] = {
      {"as written", 0, 'P', true, true},
      {"any twelfth byte", 11, 0x41, true, true},
      {"any last byte", 15, 0xFF, true, true},
      {"eleventh byte not zero", 10, ' ', true, false},
      {"another version", 9, '3', true, false},
      {"letter case", 1, 'U', true, false},
      {"sample rate 22050", 28, 22050, false, true},
      {"sample rate 1", 28, 1, false, true},
      {"sample rate 0", 28, 0, false, false},
      {"sample rate negative", 28, -44100, false, false},
      {"fewer blocks declared", 32, 2, false, true},
      {"one block more than held", 32, 6, false, false},
      {"largest block count", 32, INT32_MAX, false, false},
      {"negative block count", 32, -1, false, false},
  };
  const Series series(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = *EncodeFeatureCache({1, 2, 3}, series.View());
    if (c.byte) {
      bytes[c.offset] = static_cast<uint8_t>(c.value);
    } else {
      test::PutInt32At(bytes, c.offset, c.value);
    }
    EXPECT_EQ(CheckFeatureCacheHead(bytes, bytes.size()).has_value(), c.accepted);
    EXPECT_EQ(DecodeFeatureCache(bytes).has_value(), c.accepted);
  }
  // Without blocks a file still needs all 48 bytes. Length 43 cuts into the maximum volume, 44
  // leaves out the impulse peak and 47 lacks the peak's last byte.
  for (const size_t size : {size_t{0}, size_t{16}, size_t{43}, size_t{44}, size_t{47}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = *EncodeFeatureCache({1, 2, 3}, Series(0).View());
    bytes.resize(size);
    EXPECT_FALSE(DecodeFeatureCache(bytes).has_value());
  }
}

// A real file holds duration * rate / 1024 blocks, the duration having been computed from
// them: a count far past that, whatever the file's size, a duration that is no number of
// seconds an analysis can give, or a rate no audio has, is no cache of anything.
TEST(FeatureCacheLayout, BlockCountsBoundedByTheStoredDurationAndRate) {
  // The limit follows duration * rate / 1024: 4 s at 44100 Hz is 172.3 blocks, and a day is
  // 3720937.5. Some slack is allowed, as 3 blocks pass with no duration at all. 2073600 s allow
  // about 89 million blocks, far below 2^31 - 1, and 2.2e6 s are 2.2e9 milliseconds, more than an
  // int32 holds.
  const struct {
    const char* name;
    float duration;
    int32_t rate;
    int32_t declared;
    bool accepted;
  } cases[] = {
      {"4 s at 44.1 kHz", 4.0f, 44100, 172, true},
      {"4 s at 22.05 kHz", 4.0f, 22050, 86, true},
      {"4 s at 768 kHz", 4.0f, 768000, 3000, true},
      {"no blocks, no duration", 0.0f, 44100, 0, true},
      {"a few blocks, no duration", 0.0f, 44100, 3, true},
      {"a day at 44.1 kHz", 86400.0f, 44100, 3720937, true},
      {"a million blocks in 4 s", 4.0f, 44100, 1000000, false},
      {"2^31 - 1 blocks in 4 s", 4.0f, 44100, INT32_MAX, false},
      {"2^31 - 1 blocks in 24 days", 2073600.0f, 44100, INT32_MAX, false},
      {"a rate no audio has", 4.0f, INT32_MAX, 172, false},
      {"a NaN duration", std::numeric_limits<float>::quiet_NaN(), 44100, 3, false},
      {"an infinite duration", std::numeric_limits<float>::infinity(), 44100, 3, false},
      {"a negative duration", -1.0f, 44100, 0, false},
      {"longer than int32 milliseconds", 2.2e6f, 44100, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureCacheView view = Series(0).View();
    view.duration = c.duration;
    view.sampleRate = c.rate;
    std::vector<uint8_t> head = *EncodeFeatureCache({1, 2, 3}, view);
    // The count is patched in afterwards, since the encoder refuses a view whose block count does
    // not match its series.
    test::PutInt32At(head, 32, c.declared);
    // As long as the declared series need, so that only the count, the duration and the rate decide.
    EXPECT_EQ(CheckFeatureCacheHead(head, FeatureCacheFileSize(c.declared)).has_value(), c.accepted);
    // A full decode needs the whole file in memory. 3000 blocks take about 1.2 MB, but the
    // day-long case would take about 1.5 GB, so larger counts are tested through the head alone.
    if (c.declared <= 3000) {
      std::vector<uint8_t> whole = head;
      whole.resize(FeatureCacheFileSize(c.declared));
      EXPECT_EQ(DecodeFeatureCache(whole).has_value(), c.accepted);
    }
  }
}

// --- Files ---

class FeatureCacheFile : public ::testing::Test {
 protected:
  // The fixed write time makes the stamp's time predictable, so a test can change it by known
  // seconds or put it back after rewriting the file.
  void SetUp() override {
    test::WriteBytes(music, std::vector<uint8_t>(700, 1));
    ASSERT_TRUE(test::SetFileTimes(music, 1500000000));
  }

  // Must stay the first member: music and cache are initialised from it, and members are
  // initialised in the order they are declared.
  TempFolder folder;
  std::string music = folder.File("a.flac");
  std::string cache = folder.File("a.flac.pulsr");
  Series series{6};
};

TEST_F(FeatureCacheFile, WrittenFileIsValidAndReadsBack) {
  ASSERT_TRUE(WriteFeatureCacheFile(cache, music, series.View()));
  EXPECT_EQ(std::filesystem::file_size(cache), 48u + 396u * 6u);
  // Just the music file and its cache, so the write leaves no temporary file behind.
  EXPECT_EQ(folder.Entries().size(), 2u);
  EXPECT_TRUE(IsFeatureCacheFileValid(cache, music));
  const std::optional<FeatureCacheContents> read = ReadFeatureCacheFile(cache, music);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->stamp, TakeFileStamp(music));
  // Subband interval 31 is series 67 + 31 = 98, the last in the file, so the read got to the end
  // in step.
  EXPECT_EQ(read->subbandInterval[31], series.data[98]);
}

TEST_F(FeatureCacheFile, ReaderChecksHeaderStampAndSizes) {
  const struct {
    const char* name;
    // Gets the cache's bytes and the music file's path, because a cache can be spoiled from either
    // side. The lambdas capture nothing, which is what lets them convert to this plain function
    // pointer.
    void (*damage)(std::vector<uint8_t>& bytes, const std::string& music);
  } cases[] = {
      {"intact", [](std::vector<uint8_t>&, const std::string&) {}},
      {"other header", [](std::vector<uint8_t>& b, const std::string&) { b[0] = 'X'; }},
      {"stamp differs", [](std::vector<uint8_t>& b, const std::string&) { b[24] ^= 1; }},
      {"music file touched", [](std::vector<uint8_t>&, const std::string& m) { test::SetFileTimes(m, 1500000009); }},
      {"music file gone", [](std::vector<uint8_t>&, const std::string& m) { std::filesystem::remove(m); }},
      {"last series cut short", [](std::vector<uint8_t>& b, const std::string&) { b.pop_back(); }},
      {"cut inside the stamp", [](std::vector<uint8_t>& b, const std::string&) { b.resize(20); }},
      {"sample rate 0", [](std::vector<uint8_t>& b, const std::string&) { test::PutInt32At(b, 28, 0); }},
      {"block count beyond the file",
       [](std::vector<uint8_t>& b, const std::string&) { test::PutInt32At(b, 32, INT32_MAX); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each case, because an earlier one may have changed the music file's time or
    // removed the file.
    SetUp();
    ASSERT_TRUE(WriteFeatureCacheFile(cache, music, series.View()));
    std::vector<uint8_t> bytes = test::ReadBytes(cache);
    c.damage(bytes, music);
    test::WriteBytes(cache, bytes);
    const bool intact = std::string(c.name) == "intact";
    // The check without reading must agree with the reader even when only the last byte of the
    // last series is gone, so it has to compare the file's length with the declared count.
    EXPECT_EQ(IsFeatureCacheFileValid(cache, music), intact);
    EXPECT_EQ(ReadFeatureCacheFile(cache, music).has_value(), intact);
  }
}

// Valid heads with their music file's stamp and block counts no analysis gives, in files as
// long as the counts declare that use no disk: neither valid nor read, and nothing
// allocated for them.
TEST_F(FeatureCacheFile, SparseFilesWithHugeCountsAreNoCache) {
  const struct {
    const char* name;
    int32_t declared;
  } cases[] = {
      {"a million blocks", 1000000},
      {"10^7 blocks (4 GB)", 10000000},
      {"2^31 - 1 blocks (850 GB)", INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureCacheView view = Series(0).View();
    view.duration = 4.0f;
    // The stamp is the music file's real one and the file is made as long as the count demands,
    // which leaves the count against 4 s of audio, about 172 blocks, as the reason to refuse.
    std::vector<uint8_t> head = *EncodeFeatureCache(*TakeFileStamp(music), view);
    test::PutInt32At(head, 32, c.declared);
    ASSERT_TRUE(test::WriteSparseFile(cache, head, FeatureCacheFileSize(c.declared)));
    EXPECT_FALSE(IsFeatureCacheFileValid(cache, music));
    EXPECT_FALSE(ReadFeatureCacheFile(cache, music).has_value());
  }
}

// 10^7 blocks in 23 days is a count a file can hold; when memory for them cannot be had,
// the reader answers nothing instead of throwing.
TEST_F(FeatureCacheFile, ReaderAnswersNothingWhenMemoryRunsOut) {
  if (!test::AddressSpaceLimit::kAvailable) GTEST_SKIP() << "the sanitizers need their address space";
  constexpr int32_t kBlocks = 10000000;  // 4 GB
  FeatureCacheView view = Series(0).View();
  // 2000000 s at 44100 Hz allow about 86 million blocks, and 2e9 milliseconds still fit an int32,
  // so the head passes with 10^7 blocks.
  view.duration = 2000000.0f;
  std::vector<uint8_t> head = *EncodeFeatureCache(*TakeFileStamp(music), view);
  test::PutInt32At(head, 32, kBlocks);
  ASSERT_TRUE(test::WriteSparseFile(cache, head, FeatureCacheFileSize(kBlocks)));
  // Checked before memory is limited, so that the empty answer below cannot come from a file that
  // was refused anyway.
  EXPECT_TRUE(IsFeatureCacheFileValid(cache, music));
  std::optional<FeatureCacheContents> read;
  {
    // 512 MiB of headroom: one series takes 40 MB, but all 99 need 3.96 GB, so they cannot all be
    // held. The block ends the limit before the result is checked, which is why read is declared
    // outside it.
    test::AddressSpaceLimit limit(512u << 20);
    ASSERT_TRUE(limit.Active());
    read = ReadFeatureCacheFile(cache, music);
  }
  EXPECT_FALSE(read.has_value());
}

// The write of an analysis's series goes ahead only while the music file has the stamp it
// had before its audio was read, and the file is stamped with it.
TEST_F(FeatureCacheFile, AnalysisWriteOnlyWhileTheStampIsTheOneFromBefore) {
  const FileStamp before = *TakeFileStamp(music);
  ASSERT_TRUE(WriteFeatureCacheFile(cache, music, before, series.View()));
  const std::optional<FeatureCacheContents> read = ReadFeatureCacheFile(cache, music);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->stamp, before);
  // Removed so that the listing at the end shows whether the refused write left anything.
  std::filesystem::remove(cache);

  test::WriteBytes(music, std::vector<uint8_t>(800, 1));  // grew while it was decoded
  // The time is put back to what it was, so the write time cannot be what reveals the change from
  // 700 to 800 bytes.
  ASSERT_TRUE(test::SetFileTimes(music, 1500000000));
  EXPECT_FALSE(WriteFeatureCacheFile(cache, music, before, series.View()));
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"a.flac"});
}

// Three separate obstacles: a folder that does not exist, a music file that cannot be stamped, and
// a view that declares 7 blocks while its series hold 6. The final listing shows that none of them
// leaves a partial file or creates the absent folder.
TEST_F(FeatureCacheFile, NothingWrittenWhereItCannotBe) {
  EXPECT_FALSE(WriteFeatureCacheFile(folder.File("absent/a.flac.pulsr"), music, series.View()));
  EXPECT_FALSE(WriteFeatureCacheFile(cache, folder.File("missing.flac"), series.View()));
  FeatureCacheView inconsistent = series.View();
  inconsistent.blockCount = 7;
  EXPECT_FALSE(WriteFeatureCacheFile(cache, music, inconsistent));
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"a.flac"});
}

}  // namespace
}  // namespace pulsor::cache
