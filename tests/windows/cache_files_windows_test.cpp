// The cache's Windows forms: cache paths with backslashes, the cache files on wide paths
// (characters beyond the BMP included), the file stamp from the file's attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cache/beat_cache.h"
#include "cache/cache_file_io.h"
#include "cache/cache_names.h"
#include "cache/feature_cache.h"
#include "cache/file_stamp.h"
#include "windows_test_support.h"

namespace pulsor {
namespace {

using wintest::WideTempFolder;

// U+1D11E MUSICAL SYMBOL G CLEF and U+1F3B5 MUSICAL NOTE, beyond the BMP.
const std::wstring kNonBmpName = L"\xD834\xDD1E song \xD83C\xDFB5.wav";

// The cache extension is added after the music file's own, so Song.mp3 and Song.wav would get
// different cache files.
TEST(WindowsCacheNames, PathsUseBackslashes) {
  // The Windows flattening ('\\' and '/' are '_', the drive's colon '-', '_' %5F, '%' %25);
  // the folder and the name are joined with a backslash.
  const struct {
    const char* name;
    std::wstring folder;
    std::wstring musicPath;
    std::wstring beatPath;
    std::wstring featurePath;
  } cases[] = {
      {"drive letter", L"D:\\Cache", L"C:\\Music\\Song.mp3", L"D:\\Cache\\C-_Music_Song.mp3.bt",
       L"D:\\Cache\\C-_Music_Song.mp3.pulsr"},
      {"network share", L"D:\\Cache", L"\\\\server\\share\\a_b.wma", L"D:\\Cache\\__server_share_a%5Fb.wma.bt",
       L"D:\\Cache\\__server_share_a%5Fb.wma.pulsr"},
      {"relative", L"D:\\Cache", L"Song.mp3", L"D:\\Cache\\Song.mp3.bt", L"D:\\Cache\\Song.mp3.pulsr"},
      {"trailing backslash doubles", L"D:\\Cache\\", L"Song.mp3", L"D:\\Cache\\\\Song.mp3.bt",
       L"D:\\Cache\\\\Song.mp3.pulsr"},
      {"forward slashes never reach into subfolders", L"D:\\Cache", L"C:/Music/b.mp3", L"D:\\Cache\\C-_Music_b.mp3.bt",
       L"D:\\Cache\\C-_Music_b.mp3.pulsr"},
      {"empty folder: root of the current drive", L"", L"a.mp3", L"\\a.mp3.bt", L"\\a.mp3.pulsr"},
      {"beyond the BMP untouched", L"D:\\c", kNonBmpName, L"D:\\c\\" + kNonBmpName + L".bt",
       L"D:\\c\\" + kNonBmpName + L".pulsr"},
  };
  // Both caches flatten the music path alike and differ only in the extension.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache::CachePath(c.folder, c.musicPath, cache::kBeatCacheExtension), c.beatPath);
    EXPECT_EQ(cache::CachePath(c.folder, c.musicPath, cache::kFeatureCacheExtension), c.featurePath);
  }
}

// A file goes only if its name fits, it is old enough and nobody holds it. Each row that stays
// breaks one of these conditions, so a failure points at the rule that was lost.
TEST(WindowsCacheFiles, StaleTemporariesOnlyAreRemoved) {
  WideTempFolder folder;
  // Seconds since 1970; the ages in the table are subtracted from it.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const struct {
    const wchar_t* name;
    // In seconds. The rows place the age limit above 60 and no higher than 601.
    int64_t age;
    bool held;
    bool removed;
  } cases[] = {
      {L".pulsor-abc123.tmp", 3600, false, true},
      {L".pulsor-Z9z9Z9.tmp", 601, false, true},
      {L".pulsor-fresh0.tmp", 60, false, false},            // a writer may still be at work
      {L".pulsor-held00.tmp", 3600, true, false},           // a live writer holds it
      {L".pulsor-abc12.tmp", 3600, false, false},           // not our name
      {L".pulsor-abc1234.tmp", 3600, false, false},
      {L".pulsor-ab_123.tmp", 3600, false, false},
      {L"song.mp3.bt", 3600, false, false},
  };
  // The handles must stay open until RemoveStaleTemporaries has run, or the held row would be just
  // another stale file.
  std::vector<HANDLE> held;
  for (const auto& c : cases) {
    const std::wstring path = folder.WideFile(c.name);
    ASSERT_TRUE(wintest::WriteWideFile(path, {1, 2, 3}));
    ASSERT_TRUE(wintest::SetWideFileTimes(path, now - c.age, now - c.age));
    if (c.held) {
      // A share mode of 0 refuses other opens for reading, writing or deleting while the handle
      // lives, which is how a writer at work looks to the cleanup.
      held.push_back(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
  }
  // A directory whose name fits the pattern; it must neither be removed nor counted.
  ASSERT_TRUE(::CreateDirectoryW(folder.WideFile(L".pulsor-dir000.tmp").c_str(), nullptr));
  // The cache functions take narrow WTF-8 paths, so the wide folder name is converted. The 2 are
  // the first two rows.
  EXPECT_EQ(cache::RemoveStaleTemporaries(cache::Wtf8FromUtf16(folder.Wide())), 2);
  // Closed before the folder goes out of scope, because a file held without sharing cannot be
  // deleted.
  for (HANDLE h : held) ::CloseHandle(h);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    EXPECT_EQ(::GetFileAttributesW(folder.WideFile(c.name).c_str()) == INVALID_FILE_ATTRIBUTES, c.removed);
  }
  EXPECT_NE(::GetFileAttributesW(folder.WideFile(L".pulsor-dir000.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsCacheFiles, ScanFolderListsAndRemovesTheWantedFilesOnly) {
  WideTempFolder folder;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const struct {
    const wchar_t* name;
    bool wantedFile;  // listed, and removed with remove
    bool removed;
  } cases[] = {
      {L"r-wanted.pulsor", true, true},
      {L"notes.txt", false, false},
      {L".pulsor-abc123.tmp", false, true},  // a dead writer's temporary
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(c.name), {1, 2, 3}));
    // An hour old, so that the temporary counts as stale; the ages of the other files play no part
    // in the expected result.
    ASSERT_TRUE(wintest::SetWideFileTimes(folder.WideFile(c.name), now - 3600, now - 3600));
  }
  // The name passes the filter below, but a directory is neither listed nor removed.
  ASSERT_TRUE(::CreateDirectoryW(folder.WideFile(L"r-folder.pulsor").c_str(), nullptr));
  // A prefix test: rfind from position 0 can match only at the start of the name.
  const auto wanted = [](std::string_view name) { return name.rfind("r-", 0) == 0; };
  // Listing must come first, since both passes use the same files and the second one deletes them.
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "remove" : "list");
    const cache::FolderScan scan = cache::ScanFolder(cache::Wtf8FromUtf16(folder.Wide()), wanted, remove);
    EXPECT_FALSE(scan.missing);
    EXPECT_EQ(scan.problem, "");
    EXPECT_EQ(scan.failedName, "");
    // Both passes report the same single file. The stale temporary is removed by the second one
    // without being listed.
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(scan.files[0].name, "r-wanted.pulsor");
    EXPECT_EQ(scan.files[0].bytes, 3u);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
      // In the listing pass remove is false, so every row must still exist, the stale temporary
      // included.
      EXPECT_EQ(::GetFileAttributesW(folder.WideFile(c.name).c_str()) == INVALID_FILE_ATTRIBUTES, remove && c.removed);
    }
    EXPECT_NE(::GetFileAttributesW(folder.WideFile(L"r-folder.pulsor").c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // A folder that does not exist is reported through missing and is no problem; a path that leads
  // to a file is the reverse, with a problem text and missing false.
  const cache::FolderScan missing = cache::ScanFolder(folder.File(L"missing"), wanted, false);
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.problem, "");
  // Called with remove set, so the check that notes.txt still exists has something to prove.
  const cache::FolderScan file = cache::ScanFolder(folder.File(L"notes.txt"), wanted, true);
  EXPECT_FALSE(file.missing);
  EXPECT_NE(file.problem, "");
  EXPECT_NE(::GetFileAttributesW(folder.WideFile(L"notes.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// One level of subfolders whose names are wanted as folders: their wanted files are listed
// and removed, a file under such a name is no folder, and a folder of another name is left.
TEST(WindowsCacheFiles, ScanFolderDescendsIntoTheSubfoldersItIsToldOf) {
  WideTempFolder folder;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The order matters: CreateDirectoryW makes only the last part of a path, so ab has to exist
  // before ab\cd.
  for (const wchar_t* sub : {L"ab", L"tmp", L"other", L"ab\\cd"}) {
    ASSERT_TRUE(::CreateDirectoryW(folder.WideFile(sub).c_str(), nullptr));
  }
  const struct {
    const wchar_t* name;
    bool removed;  // with remove
  } cases[] = {
      {L"r-top.pulsor", true},           {L"ab\\r-below.pulsor", true},         {L"ab\\notes.txt", false},
      {L"ab\\cd\\r-deeper.pulsor", false}, {L"other\\r-other.pulsor", false}, {L"tmp\\.pulsor-Dead01.tmp", true},
      {L"ef", false},  // a file under a subfolder's name
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(c.name), {1, 2}));
    ASSERT_TRUE(wintest::SetWideFileTimes(folder.WideFile(c.name), now - 3600, now - 3600));
  }
  const auto wanted = [](std::string_view name) { return name.rfind("r-", 0) == 0; };
  // Names ef too, which is a file here: being wanted as a folder must not get it opened, listed or
  // removed.
  const auto descend = [](std::string_view name) { return name == "ab" || name == "tmp" || name == "ef"; };
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "remove" : "list");
    const cache::FolderScan scan = cache::ScanFolder(cache::Wtf8FromUtf16(folder.Wide()), wanted, remove, descend);
    EXPECT_EQ(scan.problem, "");
    std::vector<std::string> listed;
    // The folder part is empty for files at the top, so r-top.pulsor becomes "|r-top.pulsor".
    for (const cache::FolderFile& f : scan.files) listed.push_back(f.folder + "|" + f.name);
    // Sorted so that the test does not depend on the order of the scan. The bar sorts after the
    // letters, which puts the ab entry first.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"ab|r-below.pulsor", "|r-top.pulsor"}));
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
      // r-deeper.pulsor stays although its name is wanted, because it lies two levels down and the
      // scan goes one.
      EXPECT_EQ(::GetFileAttributesW(folder.WideFile(c.name).c_str()) == INVALID_FILE_ATTRIBUTES, remove && c.removed);
    }
  }
  EXPECT_NE(::GetFileAttributesW(folder.WideFile(L"ab").c_str()), INVALID_FILE_ATTRIBUTES) << "folders stay";
}

TEST(WindowsFileStamp, SizeAndTimesFromTheAttributes) {
  WideTempFolder folder;
  const struct {
    const char* name;
    std::wstring file;
    size_t size;
    // Both times are in seconds since 1970, negative before it; the two differ in every row, so a
    // stamp that swapped them would fail on written.
    int64_t created;
    int64_t written;
  } cases[] = {
      {"plain name", L"a.mp3", 1234, 1500000000, 1600000007},
      {"beyond the BMP", kNonBmpName, 99, 1000000000, 1000000001},
      {"before 1970", L"old.wav", 1, -86400 * 10 - 1, -5},
      {"after 2038 keeps the low 32 bits", L"new.wav", 2, 4102444800, 4102444801},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = folder.WideFile(c.file);
    ASSERT_TRUE(wintest::WriteWideFile(path, std::vector<uint8_t>(c.size, 7)));
    ASSERT_TRUE(wintest::SetWideFileTimes(path, c.created, c.written));
    const std::optional<cache::FileStamp> stamp = cache::TakeFileStamp(folder.File(c.file));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, static_cast<int32_t>(c.size));
    // The stamp keeps 32 bits of a time: 4102444800 is 0xF4865700, beyond the largest signed
    // 32-bit value, and is compared by these bits alone.
    EXPECT_EQ(stamp->modified, wintest::Low32(c.written));
    // Wine keeps no creation time of its own (it reports the last-write time); Windows
    // keeps the one set. Either way the stamp holds what the directory listing says.
    const std::optional<int64_t> listed = wintest::ListedCreationTime(path);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(stamp->created, wintest::Low32(*listed));
    if (!wintest::RunningOnWine()) {
      EXPECT_EQ(stamp->created, wintest::Low32(c.created));
    }
  }
}

// The answer is an empty optional and not a stamp of zeros, so a caller can tell a missing file
// from one with odd values.
TEST(WindowsFileStamp, NothingButRegularFiles) {
  WideTempFolder folder;
  ASSERT_TRUE(::CreateDirectoryW(folder.WideFile(L"dir").c_str(), nullptr));
  EXPECT_FALSE(cache::TakeFileStamp(folder.File(L"dir")).has_value());
  EXPECT_FALSE(cache::TakeFileStamp(folder.File(L"missing.mp3")).has_value());
  EXPECT_FALSE(cache::TakeFileStamp("").has_value());
  // C0 AF is an overlong two-byte form of the slash; a lenient decoder would turn it into a path
  // separator.
  EXPECT_FALSE(cache::TakeFileStamp("\xC0\xAF").has_value());  // no WTF-8: names no file
}

TEST(WindowsCacheFiles, ReaderOpensRegularFilesOnly) {
  WideTempFolder folder;
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(kNonBmpName), {1, 2, 3, 4, 5}));
  ASSERT_TRUE(::CreateDirectoryW(folder.WideFile(L"dir").c_str(), nullptr));
  {
    cache::CacheFileReader reader(folder.File(kNonBmpName));
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Size(), 5u);
    uint8_t bytes[3] = {};
    EXPECT_TRUE(reader.ReadExact(bytes));
    EXPECT_EQ(bytes[2], 3);
    // Three bytes are asked for and two remain, so the read fails, yet the 4 and 5 it did get are
    // in the buffer. A caller must go by the return value and not by the contents.
    EXPECT_FALSE(reader.ReadExact(bytes));  // two bytes left
    EXPECT_EQ(bytes[1], 5);
  }
  const struct {
    const char* name;
    std::string path;
  } refused[] = {
      {"folder", folder.File(L"dir")},
      {"missing", folder.File(L"none")},
      {"device", "NUL"},
      {"no WTF-8", "\xFF"},
  };
  // Windows opens NUL like a file, so that row needs a check of the file type; a failing open
  // would not be enough to refuse it.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(cache::CacheFileReader(c.path).IsOpen());
  }
}

TEST(WindowsCacheFiles, ReplaceWritesWholeFilesAndLeavesNothingElse) {
  WideTempFolder folder;
  const std::string target = folder.File(kNonBmpName + L".bt");
  // The lengths differ, 100 and 7 bytes, so a rewrite in place that left the old tail behind would
  // be noticed.
  const std::vector<uint8_t> first(100, 1);
  const std::vector<uint8_t> second(7, 2);
  ASSERT_TRUE(cache::ReplaceFileContents(target, first));
  EXPECT_EQ(wintest::ReadWideFile(folder.WideFile(kNonBmpName + L".bt")), first);
  {
    // While a reader holds the old file, Windows may refuse to rename over it: then the old
    // file stays whole. Either way the reader keeps reading what it opened.
    cache::CacheFileReader reader(target);
    ASSERT_TRUE(reader.IsOpen());
    // Either result is accepted, but the contents must agree with it: the whole new file after
    // true, the whole old one after false.
    const bool replaced = cache::ReplaceFileContents(target, second);
    EXPECT_EQ(wintest::ReadWideFile(folder.WideFile(kNonBmpName + L".bt")), replaced ? second : first);
    // Read after the attempt to replace, through the handle opened before it, so these must be the
    // 100 old bytes in both cases.
    std::vector<uint8_t> old(100);
    EXPECT_TRUE(reader.ReadExact(old));
    EXPECT_EQ(old, first);
    // Only the target may be in the folder; a refused rename has to clean up its temporary file
    // too.
    EXPECT_EQ(folder.Entries().size(), 1u);  // no temporary file left
  }
  // The reader was closed at the end of the block, so now the replacement has to succeed.
  ASSERT_TRUE(cache::ReplaceFileContents(target, second));
  EXPECT_EQ(wintest::ReadWideFile(folder.WideFile(kNonBmpName + L".bt")), second);
  EXPECT_EQ(folder.Entries().size(), 1u);

  // Forward slashes separate folders too: the temporary file goes beside the target.
  std::string forward = cache::Wtf8FromUtf16(folder.Wide()) + "/fwd.bt";
  ASSERT_TRUE(cache::ReplaceFileContents(forward, first));
  // The two are the first target and fwd.bt; a temporary left behind would make three.
  EXPECT_EQ(folder.Entries().size(), 2u);

  // A missing folder: false, and nothing written anywhere.
  EXPECT_FALSE(cache::ReplaceFileContents(folder.File(L"missing\\x.bt"), first));
  EXPECT_FALSE(cache::ReplaceFileContents("\xC0\xAF", first));
  EXPECT_EQ(folder.Entries().size(), 2u);
}

TEST(WindowsCacheFiles, BeatAndFeatureCacheFilesOnAWidePath) {
  WideTempFolder folder;
  const std::string music = folder.File(kNonBmpName);
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(kNonBmpName), std::vector<uint8_t>(5000, 0x5A)));
  // Fixed times make the stamp predictable; the written time is moved on by one second further
  // down.
  ASSERT_TRUE(wintest::SetWideFileTimes(folder.WideFile(kNonBmpName), 1500000000, 1600000000));
  const std::vector<BeatRecord> records = {{464, 975, 0, 0, 0, 259}, {975, 1462, 1, 1, 1, 771}};

  const std::optional<cache::FileStamp> stamp = cache::TakeFileStamp(music);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 5000);
  EXPECT_EQ(stamp->modified, 1600000000);

  const std::string beat =
      cache::Wtf8FromUtf16(cache::CachePath(folder.Wide(), folder.WideFile(kNonBmpName), cache::kBeatCacheExtension));
  ASSERT_TRUE(cache::WriteBeatCacheFile(beat, music, 12.5f, 128.0f, records));
  EXPECT_TRUE(cache::IsBeatCacheFileValid(beat, music));
  // The test helper reads by wide path, so the name goes back from WTF-8; the trip must lose
  // nothing for the file to be found.
  const std::optional<std::wstring> beatWide = cache::Utf16FromWtf8(beat);
  ASSERT_TRUE(beatWide.has_value());
  // The file has to be exactly the encoder's output for the stamp taken before writing, which
  // shows that the writer stamps the music file and not the cache file.
  EXPECT_EQ(wintest::ReadWideFile(*beatWide), cache::EncodeBeatCache(*stamp, 12.5f, 128.0f, records));
  const std::optional<cache::BeatCacheContents> read = cache::ReadBeatCacheFile(beat);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->records.size(), 2u);
  EXPECT_EQ(std::memcmp(read->records.data(), records.data(), sizeof(BeatRecord) * 2), 0);

  // Touching the music file makes it stale.
  ASSERT_TRUE(wintest::SetWideFileTimes(folder.WideFile(kNonBmpName), 1500000000, 1600000001));
  // The size is still 5000 and only the written time went from 1600000000 to 1600000001, so one
  // second is enough to make the cache invalid.
  EXPECT_FALSE(cache::IsBeatCacheFileValid(beat, music));

  // One value per block: the length matches the blockCount of 3 set below, and all the series
  // share these values.
  std::vector<float> series(3, 0.25f);
  cache::FeatureCacheView view;
  view.sampleRate = 44100;
  view.blockCount = 3;
  // Three blocks of 1024 samples at 44100 Hz last about 0.07 s.
  view.duration = 0.07f;
  view.maxVolume = 0.5f;
  view.volumeSeries = series;
  view.volumeImpulse = series;
  view.subbandOnsetCount = series;
  for (int b = 0; b < cache::kFeatureCacheBands; ++b) {
    view.subbandSeries[b] = series;
    view.subbandImpulse[b] = series;
    view.subbandInterval[b] = series;
  }
  const std::string feature =
      cache::Wtf8FromUtf16(
          cache::CachePath(folder.Wide(), folder.WideFile(kNonBmpName), cache::kFeatureCacheExtension));
  ASSERT_TRUE(cache::WriteFeatureCacheFile(feature, music, view));
  EXPECT_TRUE(cache::IsFeatureCacheFileValid(feature, music));
  // Taken anew because the written time was changed above; the earlier stamp would give other
  // header bytes than the file has.
  const std::optional<cache::FileStamp> touched = cache::TakeFileStamp(music);
  ASSERT_TRUE(touched.has_value());
  const std::optional<std::vector<uint8_t>> expected = cache::EncodeFeatureCache(*touched, view);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(wintest::ReadWideFile(*cache::Utf16FromWtf8(feature)), *expected);
  // A fixed part of 48 bytes and 396 for each block, here 48 + 1188 = 1236. Changing the layout or
  // the number of bands changes this size.
  EXPECT_EQ(expected->size(), 48u + 396u * 3u);
}

}  // namespace
}  // namespace pulsor
