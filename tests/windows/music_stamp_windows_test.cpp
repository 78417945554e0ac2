// The engine's music file stamp on Windows: which file (the volume's serial number and the
// file index) and its change time, beside its size and write time, so that a file replaced
// by another of the same size and times is another file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/result_store.h"
#include "windows_test_support.h"

namespace pulsor {
namespace {

using wintest::WideTempFolder;

TEST(WindowsMusicStamp, AReplacedFileOfTheSameSizeAndTimesIsAnotherStamp) {
  WideTempFolder folder;
  const std::vector<uint8_t> first(4000, 1);
  const std::vector<uint8_t> second(4000, 2);
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(L"song.wav"), first));
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(L"other.wav"), second));
  for (const wchar_t* name : {L"song.wav", L"other.wav"}) {
    ASSERT_TRUE(wintest::SetWideFileTimes(folder.WideFile(name), 1704067200, 1704067200));
  }
  const std::optional<engine::MusicStamp> before = engine::TakeMusicStamp(folder.File(L"song.wav"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 4000u);
  EXPECT_EQ(before->modifiedSeconds, 1704067200);
  EXPECT_EQ(engine::TakeMusicStamp(folder.File(L"song.wav")), before) << "the same file, unchanged";
  EXPECT_NE(before->fileIndex, engine::TakeMusicStamp(folder.File(L"other.wav"))->fileIndex);

  // Renamed over it: another file in its place.
  ASSERT_TRUE(::MoveFileExW(folder.WideFile(L"other.wav").c_str(), folder.WideFile(L"song.wav").c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  const std::optional<engine::MusicStamp> replaced = engine::TakeMusicStamp(folder.File(L"song.wav"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, before->size);
  EXPECT_EQ(replaced->modifiedSeconds, before->modifiedSeconds);
  EXPECT_EQ(replaced->modifiedNanoseconds, before->modifiedNanoseconds);
  EXPECT_NE(replaced, before);

  // Rewritten in place with its times put back: the same file, changed.
  ::Sleep(20);
  ASSERT_TRUE(wintest::WriteWideFile(folder.WideFile(L"song.wav"), first));
  ASSERT_TRUE(wintest::SetWideFileTimes(folder.WideFile(L"song.wav"), 1704067200, 1704067200));
  const std::optional<engine::MusicStamp> rewritten = engine::TakeMusicStamp(folder.File(L"song.wav"));
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->fileIndex, replaced->fileIndex);
  EXPECT_EQ(rewritten->modifiedSeconds, replaced->modifiedSeconds);
  EXPECT_NE(rewritten, replaced);
}

}  // namespace
}  // namespace pulsor
