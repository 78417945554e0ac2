#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "cache/beat_cache.h"
#include "cache_test_support.h"

namespace pulsor::cache {
namespace {

using test::TempFolder;

using test::SameRecords;

const std::vector<BeatRecord> kRecords = {
    {0, 499, 0, 0, 0, 3},
    {499, 1012, 0, 0, 1, 0x100},
    {1012, 1533, 1, -7, 2, 0x281},
};

uint32_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

TEST(BeatCacheLayout, BytesAtTheirOffsets) {
  const FileStamp stamp{0x01020304, -2, 0x7FFFFFFF};
  const std::vector<uint8_t> bytes = EncodeBeatCache(stamp, 2.5f, 119.6f, kRecords);

  ASSERT_EQ(bytes.size(), 40u + 24u * 3u);
  const uint8_t header[16] = {'P', 'u', 'l', 's', 'o', 'r', 'B', 'e', 'a', 't', ' ', '1', '.', '4', 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), header, 16), 0);
  EXPECT_EQ(bytes[16], 0x04);  // little-endian
  EXPECT_EQ(bytes[19], 0x01);
  EXPECT_EQ(LittleEndianAt(bytes, 20), 0xFFFFFFFEu);
  EXPECT_EQ(LittleEndianAt(bytes, 24), 0x7FFFFFFFu);
  EXPECT_EQ(LittleEndianAt(bytes, 28), 0x40200000u);                       // 2.5f
  EXPECT_EQ(LittleEndianAt(bytes, 32), std::bit_cast<uint32_t>(119.6f));  // unrounded
  EXPECT_EQ(LittleEndianAt(bytes, 36), 3u);
  for (size_t r = 0; r < kRecords.size(); ++r) {
    SCOPED_TRACE(r);
    const int32_t fields[6] = {kRecords[r].startMs,  kRecords[r].endMs,     kRecords[r].sectionIndex,
                               kRecords[r].barIndex, kRecords[r].beatIndex, kRecords[r].flags};
    for (size_t f = 0; f < 6; ++f) {
      EXPECT_EQ(LittleEndianAt(bytes, 40 + 24 * r + 4 * f), static_cast<uint32_t>(fields[f]));
    }
  }
}

TEST(BeatCacheLayout, RoundTripsAndEmptyList) {
  const FileStamp stamp{10, 20, 30};
  for (const size_t count : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(count);
    const std::span<const BeatRecord> records(kRecords.data(), count);
    const std::vector<uint8_t> bytes = EncodeBeatCache(stamp, 181.25f, 97.3f, records);
    EXPECT_EQ(bytes.size(), BeatCacheFileSize(static_cast<int32_t>(count)));
    const std::optional<BeatCacheContents> decoded = DecodeBeatCache(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->stamp, stamp);
    EXPECT_EQ(decoded->duration, 181.25f);
    EXPECT_EQ(decoded->tempo, 97.3f);
    EXPECT_TRUE(SameRecords(decoded->records, {records.begin(), records.end()}));
  }
  EXPECT_EQ(EncodeBeatCache(stamp, 0.0f, 0.0f, {}).size(), 40u);
}

TEST(BeatCacheLayout, HeaderRules) {
  const struct {
    const char* name;
    size_t offset;
    uint8_t value;
    bool accepted;
  } cases[] = {
      {"as written", 0, 'P', true},
      {"any sixteenth byte", 15, 0xFF, true},
      {"fifteenth byte not zero", 14, ' ', false},
      {"another version", 13, '5', false},
      {"first byte", 0, 'p', false},
      {"space missing", 10, '_', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = EncodeBeatCache({1, 2, 3}, 1.0f, 2.0f, kRecords);
    bytes[c.offset] = c.value;
    EXPECT_EQ(BeatCacheHeaderMatches(bytes), c.accepted);
    EXPECT_EQ(CheckBeatCacheHead(bytes, bytes.size()).has_value(), c.accepted);
  }
  EXPECT_FALSE(BeatCacheHeaderMatches(std::span<const uint8_t>()));
}

// A file whose count does not fit its size is no cache: checking its head fails, and so does
// decoding it, before anything is allocated for the records.
TEST(BeatCacheLayout, CountsThatDoNotFitTheSize) {
  const struct {
    const char* name;
    int32_t declared;
    size_t size;  // bytes kept of a three-record file, or added zeros past its end
    bool fits;
  } cases[] = {
      {"exact", 3, 112, true},
      {"longer than declared", 3, 130, true},
      {"fewer records declared", 1, 112, true},
      {"none declared", 0, 112, true},
      {"last record cut short", 3, 111, false},
      {"records missing", 3, 64, false},
      {"head only", 3, 40, false},
      {"negative", -1, 112, false},
      {"most negative", INT32_MIN, 112, false},
      {"largest count", INT32_MAX, 112, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = EncodeBeatCache({1, 2, 3}, 1.0f, 2.0f, kRecords);
    test::PutInt32At(bytes, 36, c.declared);
    bytes.resize(c.size);
    EXPECT_EQ(CheckBeatCacheHead(bytes, bytes.size()).has_value(), c.fits);
    const std::optional<BeatCacheContents> decoded = DecodeBeatCache(bytes);
    ASSERT_EQ(decoded.has_value(), c.fits);
    if (c.fits) {
      EXPECT_EQ(decoded->records.size(), static_cast<size_t>(c.declared));
    }
  }
  // Shorter than the head: not even the count can be read.
  for (const size_t size : {size_t{0}, size_t{16}, size_t{28}, size_t{39}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = EncodeBeatCache({1, 2, 3}, 1.0f, 2.0f, {});
    bytes.resize(size);
    EXPECT_FALSE(CheckBeatCacheHead(bytes, bytes.size()).has_value());
    EXPECT_FALSE(DecodeBeatCache(bytes).has_value());
  }
}

// A result holds at most one beat per block of 1024 samples (43.07 per second of 44.1 kHz
// audio): a count past that, whatever the file's size, is no result of an analysis, and
// neither is a duration that is no number of seconds an analysis can give.
TEST(BeatCacheLayout, CountsBoundedByTheStoredDuration) {
  const struct {
    const char* name;
    float duration;
    int32_t declared;
    bool accepted;
  } cases[] = {
      {"a 4 s song at 120 bpm", 4.0f, 8, true},
      {"a beat on every block of 4 s", 4.0f, 173, true},
      {"no beats and no duration", 0.0f, 0, true},
      {"a few beats and no duration", 0.0f, 3, true},
      {"a beat on every block of a day", 86400.0f, 3720937, true},
      {"a million beats in 4 s", 4.0f, 1000000, false},
      {"10^8 beats in 4 s", 4.0f, 100000000, false},
      {"2^31 - 1 beats in 4 s", 4.0f, INT32_MAX, false},
      {"2^31 - 1 beats in 24 days", 2073600.0f, INT32_MAX, false},
      {"a NaN duration", std::numeric_limits<float>::quiet_NaN(), 3, false},
      {"an infinite duration", std::numeric_limits<float>::infinity(), 3, false},
      {"a negative duration", -1.0f, 0, false},
      {"longer than int32 milliseconds", 2.2e6f, 0, false},
      {"the largest float", std::numeric_limits<float>::max(), 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> head = EncodeBeatCache({1, 2, 3}, c.duration, 120.0f, {});
    test::PutInt32At(head, 36, c.declared);
    // As long as the declared records need, so that only the count and the duration decide.
    EXPECT_EQ(CheckBeatCacheHead(head, BeatCacheFileSize(c.declared)).has_value(), c.accepted);
    if (c.declared <= 173) {
      std::vector<uint8_t> whole = head;
      whole.resize(BeatCacheFileSize(c.declared));
      EXPECT_EQ(DecodeBeatCache(whole).has_value(), c.accepted);
    }
  }
}

// --- Files ---

class BeatCacheFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteBytes(music, std::vector<uint8_t>(5000, 0x5A));
    ASSERT_TRUE(test::SetFileTimes(music, 1600000000));
  }
  bool Write() { return WriteBeatCacheFile(cache, music, 12.5f, 128.0f, kRecords); }

  TempFolder folder;
  std::string music = folder.File("song.mp3");
  std::string cache = folder.File("song.mp3.bt");
};

TEST_F(BeatCacheFile, WrittenFileIsValidAndReadsBack) {
  ASSERT_TRUE(Write());
  EXPECT_TRUE(IsBeatCacheFileValid(cache, music));
  for (const std::optional<BeatCacheContents>& read : {ReadBeatCacheFile(cache), ReadValidBeatCacheFile(cache, music)}) {
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->stamp, TakeFileStamp(music));
    EXPECT_EQ(read->duration, 12.5f);
    EXPECT_EQ(read->tempo, 128.0f);
    EXPECT_TRUE(SameRecords(read->records, kRecords));
  }
  EXPECT_EQ(std::filesystem::file_size(cache), 40u + 24u * kRecords.size());
  // Only the cache file is left beside the music file: no temporary file.
  EXPECT_EQ(folder.Entries().size(), 2u);
}

TEST_F(BeatCacheFile, NewFilesHaveTheUsualPermissions) {
  const mode_t previous = ::umask(027);
  const bool written = Write();
  ::umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(std::filesystem::status(cache).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST_F(BeatCacheFile, StaleWhenTheMusicFileChanges) {
  const struct {
    const char* name;
    void (*change)(const std::string& music);
  } cases[] = {
      {"touched", [](const std::string& m) { test::SetFileTimes(m, 1600000001); }},
      {"one byte longer, same time",
       [](const std::string& m) {
         test::WriteBytes(m, std::vector<uint8_t>(5001, 0x5A));
         test::SetFileTimes(m, 1600000000);
       }},
      {"removed", [](const std::string& m) { std::filesystem::remove(m); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(Write());
    ASSERT_TRUE(IsBeatCacheFileValid(cache, music));
    c.change(music);
    EXPECT_FALSE(IsBeatCacheFileValid(cache, music));
    EXPECT_FALSE(ReadValidBeatCacheFile(cache, music).has_value());
  }
}

TEST_F(BeatCacheFile, StaleWhenReplacedByACopyOfItself) {
  if (!test::RecordsBirthTime(music)) GTEST_SKIP() << "this file system records no creation time";
  ASSERT_TRUE(Write());
  // A copy born in a later second, with the same bytes and the same last-write time.
  // (The file system's clock may lag the system clock, so the copy itself is the probe.)
  const int64_t born = test::BirthTimeSeconds(music);
  const std::string copy = folder.File("copy.tmp");
  for (;;) {
    std::filesystem::remove(copy);
    std::filesystem::copy_file(music, copy);
    if (test::BirthTimeSeconds(copy) > born) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(test::SetFileTimes(copy, 1600000000));
  std::filesystem::rename(copy, music);

  const std::optional<FileStamp> now = TakeFileStamp(music);
  const std::optional<BeatCacheContents> stored = ReadBeatCacheFile(cache);
  ASSERT_TRUE(now && stored);
  EXPECT_EQ(now->size, stored->stamp.size);
  EXPECT_EQ(now->modified, stored->stamp.modified);
  EXPECT_NE(now->created, stored->stamp.created);
  EXPECT_FALSE(IsBeatCacheFileValid(cache, music));
}

TEST_F(BeatCacheFile, ValidityAndReadingOfDamagedFiles) {
  const struct {
    const char* name;
    size_t keep;       // bytes of the written file kept
    int32_t declared;  // record count put at offset 36
    bool valid;
  } cases[] = {
      {"whole", 112, 3, true},
      {"cut inside the records", 100, 3, false},
      {"cut before the count", 36, 3, false},
      {"cut inside the stamp", 20, 3, false},
      {"empty", 0, 3, false},
      {"count beyond the file", 112, INT32_MAX, false},
      {"negative count", 112, -3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Write());
    std::vector<uint8_t> bytes = test::ReadBytes(cache);
    test::PutInt32At(bytes, 36, c.declared);
    bytes.resize(c.keep);
    test::WriteBytes(cache, bytes);
    EXPECT_EQ(IsBeatCacheFileValid(cache, music), c.valid);
    EXPECT_EQ(ReadBeatCacheFile(cache).has_value(), c.valid);
    EXPECT_EQ(ReadValidBeatCacheFile(cache, music).has_value(), c.valid);
  }
}

// Valid heads with their music file's stamp and counts no analysis gives, in files as long
// as the counts declare that use no disk: neither valid nor read, and nothing allocated
// for them.
TEST_F(BeatCacheFile, SparseFilesWithHugeCountsAreNoCache) {
  const struct {
    const char* name;
    int32_t declared;
  } cases[] = {
      {"a million records", 1000000},
      {"10^8 records", 100000000},
      {"2^31 - 1 records (51.5 GB)", INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> head = EncodeBeatCache(*TakeFileStamp(music), 4.0f, 120.0f, {});
    test::PutInt32At(head, 36, c.declared);
    ASSERT_TRUE(test::WriteSparseFile(cache, head, BeatCacheFileSize(c.declared)));
    EXPECT_FALSE(IsBeatCacheFileValid(cache, music));
    EXPECT_FALSE(ReadBeatCacheFile(cache).has_value());
    EXPECT_FALSE(ReadValidBeatCacheFile(cache, music).has_value());
  }
}

// 10^8 records in 23 days is a count a result can hold; when memory for them cannot be had,
// the reader answers nothing instead of throwing.
TEST_F(BeatCacheFile, ReaderAnswersNothingWhenMemoryRunsOut) {
  if (!test::AddressSpaceLimit::kAvailable) GTEST_SKIP() << "the sanitizers need their address space";
  constexpr int32_t kRecords = 100000000;  // 2.4 GB
  std::vector<uint8_t> head = EncodeBeatCache(*TakeFileStamp(music), 2000000.0f, 120.0f, {});
  test::PutInt32At(head, 36, kRecords);
  ASSERT_TRUE(test::WriteSparseFile(cache, head, BeatCacheFileSize(kRecords)));
  EXPECT_TRUE(IsBeatCacheFileValid(cache, music));
  std::optional<BeatCacheContents> read;
  std::optional<BeatCacheContents> checked;
  {
    test::AddressSpaceLimit limit(512u << 20);
    ASSERT_TRUE(limit.Active());
    read = ReadBeatCacheFile(cache);
    checked = ReadValidBeatCacheFile(cache, music);
  }
  EXPECT_FALSE(read.has_value());
  EXPECT_FALSE(checked.has_value());
}

TEST_F(BeatCacheFile, ReaderTakesHeaderAndStampAsTheyAreAndTheCheckedReaderNeither) {
  for (const size_t offset : {size_t{13}, size_t{16}}) {  // the header's version, the stamp's size
    SCOPED_TRACE(offset);
    ASSERT_TRUE(Write());
    std::vector<uint8_t> bytes = test::ReadBytes(cache);
    bytes[offset] ^= 0x0F;
    test::WriteBytes(cache, bytes);
    EXPECT_FALSE(IsBeatCacheFileValid(cache, music));
    EXPECT_FALSE(ReadValidBeatCacheFile(cache, music).has_value());
    const std::optional<BeatCacheContents> read = ReadBeatCacheFile(cache);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(SameRecords(read->records, kRecords));
  }
}

// The checked reader opens the file once: a file put in its place after the head and stamp
// were checked (here while the music file's stamp is taken) is not what the records come
// from. (Checked by one call and read by another, the replacement's records were taken
// unchecked, whatever its header and stamp.)
TEST_F(BeatCacheFile, AFileReplacedAfterItsCheckIsNotWhatTheRecordsComeFrom) {
  const std::vector<BeatRecord> others = {{5, 6, 7, 8, 9, 1}};
  const struct {
    const char* name;
    std::vector<uint8_t> replacement;
  } cases[] = {
      {"another valid file", EncodeBeatCache(*TakeFileStamp(music), 99.0f, 60.0f, others)},
      {"another stamp", EncodeBeatCache(FileStamp{1, 2, 3}, 99.0f, 60.0f, others)},
      {"no cache file", std::vector<uint8_t>(112, 0x41)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Write());
    const std::string replacement = folder.File("replacement.bt");
    test::WriteBytes(replacement, c.replacement);
    int asked = 0;
    const std::optional<BeatCacheContents> read = ReadValidBeatCacheFile(cache, [&]() -> std::optional<FileStamp> {
      ++asked;
      std::filesystem::rename(replacement, cache);
      return TakeFileStamp(music);
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(test::ReadBytes(cache), c.replacement) << "replaced";
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->stamp, TakeFileStamp(music));
    EXPECT_EQ(read->duration, 12.5f);
    EXPECT_EQ(read->tempo, 128.0f);
    EXPECT_TRUE(SameRecords(read->records, kRecords));
  }
}

TEST_F(BeatCacheFile, NothingWrittenWhereItCannotBe) {
  std::filesystem::create_directory(folder.Path() / "taken.bt");
  const struct {
    const char* name;
    std::string cachePath;
    std::string musicPath;
  } cases[] = {
      {"missing folder", folder.File("absent/song.mp3.bt"), music},
      {"folder is a regular file", music + "/song.mp3.bt", music},
      {"target is a directory", folder.File("taken.bt"), music},
      {"music file missing", cache, folder.File("missing.mp3")},
      {"music path is a directory", cache, folder.Path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WriteBeatCacheFile(c.cachePath, c.musicPath, 1.0f, 2.0f, kRecords));
    EXPECT_FALSE(IsBeatCacheFileValid(c.cachePath, c.musicPath));
    // Nothing beside the music file and the directory: no cache file and no temporary file.
    EXPECT_EQ(folder.Entries().size(), 2u);
  }
}

// The write of an analysis's result goes ahead only while the music file has the stamp it
// had before its audio was read, and the file is stamped with it.
TEST_F(BeatCacheFile, AnalysisWriteOnlyWhileTheStampIsTheOneFromBefore) {
  const FileStamp before = *TakeFileStamp(music);
  const struct {
    const char* name;
    void (*change)(const std::string& music);
    bool written;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"grew", [](const std::string& m) {
         test::WriteBytes(m, std::vector<uint8_t>(6000, 0x5A));
         test::SetFileTimes(m, 1600000000);
       }, false},
      {"touched", [](const std::string& m) { test::SetFileTimes(m, 1600000001); }, false},
      {"removed", [](const std::string& m) { std::filesystem::remove(m); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(WriteBeatCacheFile(cache, music, 1.0f, 2.0f, {}));
    const std::vector<uint8_t> earlier = test::ReadBytes(cache);
    c.change(music);
    EXPECT_EQ(WriteBeatCacheFile(cache, music, before, 12.5f, 128.0f, kRecords), c.written);
    if (c.written) {
      const std::optional<BeatCacheContents> read = ReadBeatCacheFile(cache);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->stamp, before);
      EXPECT_TRUE(SameRecords(read->records, kRecords));
    } else {
      EXPECT_EQ(test::ReadBytes(cache), earlier) << "nothing written";
    }
    EXPECT_EQ(folder.Entries().size(), std::filesystem::exists(music) ? 2u : 1u);
  }
}

TEST_F(BeatCacheFile, FailedWriteKeepsTheEarlierFile) {
  ASSERT_TRUE(Write());
  const std::vector<uint8_t> before = test::ReadBytes(cache);
  std::filesystem::remove(music);
  EXPECT_FALSE(WriteBeatCacheFile(cache, music, 1.0f, 2.0f, {}));
  EXPECT_EQ(test::ReadBytes(cache), before);
}

// A write that fails part-way (here: the file size limit cuts it off) leaves no file that
// passes the validity test with records missing, and keeps the earlier file whole.
TEST_F(BeatCacheFile, InterruptedWriteLeavesTheEarlierFileWhole) {
  ASSERT_TRUE(WriteBeatCacheFile(cache, music, 1.0f, 2.0f, {}));
  const std::vector<uint8_t> before = test::ReadBytes(cache);
  ASSERT_EQ(before.size(), 40u);

  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 64;
  void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = Write();  // 112 bytes
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(test::ReadBytes(cache), before);
  EXPECT_EQ(folder.Entries().size(), 2u);
}

TEST_F(BeatCacheFile, ReaderRefusesWhatIsNoRegularFile) {
  EXPECT_FALSE(ReadBeatCacheFile(folder.File("missing.bt")).has_value());
  EXPECT_FALSE(ReadBeatCacheFile(folder.Path().string()).has_value());
  const std::string pipe = folder.File("pipe.bt");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(IsBeatCacheFileValid(pipe, music));  // and does not wait for a writer
  EXPECT_FALSE(ReadBeatCacheFile(pipe).has_value());
  EXPECT_FALSE(ReadValidBeatCacheFile(pipe, music).has_value());
}

}  // namespace
}  // namespace pulsor::cache
