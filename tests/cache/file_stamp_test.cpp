/*
 * Takes file stamps of real files made in a temporary folder and compares them with the sizes and
 * times the tests gave those files. One test pins the plain case, another what is left of values
 * wider than 32 bits. The other two cover paths that give no stamp at all and a symbolic link,
 * whose stamp must equal that of its target.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cache/file_stamp.h"
#include "cache_test_support.h"

namespace pulsor::cache {
namespace {

using test::TempFolder;

TEST(FileStamp, SizeAndTimesOfARegularFile) {
  TempFolder folder;
  const std::string path = folder.File("song.mp3");
  test::WriteBytes(path, std::vector<uint8_t>(1234, 7));
  ASSERT_TRUE(test::SetFileTimes(path, 1000000007));

  const std::optional<FileStamp> stamp = TakeFileStamp(path);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 1234);
  EXPECT_EQ(stamp->modified, 1000000007);
  // Not every file system records a birth time; without one, created must repeat modified.
  if (test::RecordsBirthTime(path)) {
    EXPECT_EQ(stamp->created, static_cast<int32_t>(test::BirthTimeSeconds(path)));
    EXPECT_NE(stamp->created, stamp->modified);  // born now, written "in 2001"
  } else {
    EXPECT_EQ(stamp->created, stamp->modified);
  }
}

TEST(FileStamp, OnlyTheLow32BitsOfSizeAndTimes) {
  TempFolder folder;
  const std::string path = folder.File("big.wav");
  {
    // A sparse file of 4 GiB + 5 bytes takes no space.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, (int64_t{1} << 32) + 5) == 0;
    ::close(fd);
    // Checked only after the close, because a failed ASSERT returns at once and would leave the
    // descriptor open.
    ASSERT_TRUE(sized);
  }
  // 2^31 + 10 is 2147483658, one bit too wide for int32_t; its low 32 bits read as signed give
  // -2147483638.
  const int64_t after2038 = (int64_t{1} << 31) + 10;
  ASSERT_TRUE(test::SetFileTimes(path, after2038));

  const std::optional<FileStamp> stamp = TakeFileStamp(path);
  ASSERT_TRUE(stamp.has_value());
  // 2^32 + 5 loses its upper half and leaves 5.
  EXPECT_EQ(stamp->size, 5);
  EXPECT_EQ(stamp->modified, static_cast<int32_t>(static_cast<uint32_t>(after2038)));
}

TEST(FileStamp, WhatCannotBeExamined) {
  TempFolder folder;
  const std::string file = folder.File("x");
  test::WriteBytes(file, {1});
  std::filesystem::create_directory(folder.Path() / "dir");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", folder.File("missing.mp3")},
      {"directory", folder.File("dir")},
      {"below a regular file", file + "/y"},
      {"empty path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(TakeFileStamp(c.path).has_value());
  }
}

TEST(FileStamp, FollowsSymbolicLinks) {
  TempFolder folder;
  const std::string target = folder.File("t.mp3");
  test::WriteBytes(target, std::vector<uint8_t>(99, 1));
  const std::string link = folder.File("l.mp3");
  std::filesystem::create_symlink(target, link);
  const std::optional<FileStamp> viaLink = TakeFileStamp(link);
  ASSERT_TRUE(viaLink.has_value());
  EXPECT_EQ(viaLink, TakeFileStamp(target));
  EXPECT_EQ(viaLink->size, 99);
}

}  // namespace
}  // namespace pulsor::cache
