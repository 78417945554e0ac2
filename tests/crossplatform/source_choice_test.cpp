// The source's choice by extension and the expected block count, one rule for both systems:
// the name starts after the system's separators ('/' everywhere; on Windows '\' and a
// drive's ':' too), case is ignored, and paths come as each system holds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "decoding/source_choice.h"

namespace pulsor {
namespace {

using decoding::SourceBranch;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct Row {
  const char* path;
  const char* extension;  // the extension on Linux
  const char* windowsExtension;
  SourceBranch branch;  // on Linux
  SourceBranch windowsBranch;
};

const Row kRows[] = {
    {"song.wav", ".wav", ".wav", SourceBranch::kWave, SourceBranch::kWave},
    {"/music/Song.MP3", ".MP3", ".MP3", SourceBranch::kOther, SourceBranch::kOther},
    {"a.WAV", ".WAV", ".WAV", SourceBranch::kWave, SourceBranch::kWave},
    {"a.wAv", ".wAv", ".wAv", SourceBranch::kWave, SourceBranch::kWave},
    {"song.M4a", ".M4a", ".M4a", SourceBranch::kM4a, SourceBranch::kM4a},
    {"/a/b.tar.gz", ".gz", ".gz", SourceBranch::kOther, SourceBranch::kOther},
    {"/a/b.tar.wav", ".wav", ".wav", SourceBranch::kWave, SourceBranch::kWave},
    {"/music.d/song", "", "", SourceBranch::kOther, SourceBranch::kOther},
    {"noextension", "", "", SourceBranch::kOther, SourceBranch::kOther},
    {"/music/.hidden", ".hidden", ".hidden", SourceBranch::kOther, SourceBranch::kOther},
    {"/music/.wav", ".wav", ".wav", SourceBranch::kWave, SourceBranch::kWave},
    {"trailing.", ".", ".", SourceBranch::kOther, SourceBranch::kOther},
    {"", "", "", SourceBranch::kOther, SourceBranch::kOther},
    {"a.wave", ".wave", ".wave", SourceBranch::kOther, SourceBranch::kOther},
    {"wav", "", "", SourceBranch::kOther, SourceBranch::kOther},
    {"x.wav/a", "", "", SourceBranch::kOther, SourceBranch::kOther},
    {"/music/caf\xC3\xA9.flac", ".flac", ".flac", SourceBranch::kOther, SourceBranch::kOther},
    // A backslash and a colon are characters of a Linux name, separators of a Windows path.
    {"C:\\dotted.folder\\file", ".folder\\file", "", SourceBranch::kOther, SourceBranch::kOther},
    {"C:\\Music\\a.wav", ".wav", ".wav", SourceBranch::kWave, SourceBranch::kWave},
    {"dotted.wav\\file", ".wav\\file", "", SourceBranch::kOther, SourceBranch::kOther},
    {"C:/dotted.folder/file.flac", ".flac", ".flac", SourceBranch::kOther, SourceBranch::kOther},
    {"C:.wav", ".wav", ".wav", SourceBranch::kWave, SourceBranch::kWave},
    {"a.m4a:stream", ".m4a:stream", "", SourceBranch::kOther, SourceBranch::kOther},
};

TEST(SourceChoice, ExtensionAndBranchOfTheSystemsPath) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.path);
    const std::string extension = kWindows ? row.windowsExtension : row.extension;
    const SourceBranch branch = kWindows ? row.windowsBranch : row.branch;
    EXPECT_EQ(decoding::FileExtension(std::string(row.path)), extension);
    EXPECT_EQ(decoding::ChooseSourceBranch(std::string(row.path)), branch);
    // The same rule on UTF-16 code units, as a Windows host hands its paths over.
    std::wstring wide;
    std::wstring wideExtension;
    for (const char* p = row.path; *p != '\0'; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    for (const char c : extension) wideExtension += static_cast<wchar_t>(static_cast<unsigned char>(c));
    EXPECT_EQ(decoding::FileExtension(wide), wideExtension);
    EXPECT_EQ(decoding::ChooseSourceBranch(wide), branch);
  }
  // Only ASCII letters fold: a letter beyond ASCII is no A of ".wav".
  EXPECT_EQ(decoding::ChooseSourceBranch(std::wstring(L"a.w\u0100v")), SourceBranch::kOther);
}

TEST(SourceChoice, ExpectedBlockCount) {
  const float block = 1024.0f / 44100.0f;
  const std::pair<int64_t, int32_t> rows[] = {
      {100000000, 430},  // ten seconds
      {0, 0},
      {-5, 0},
      {232199, 0},  // just under one block
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max()},
  };
  for (const auto& [duration, expected] : rows) {
    SCOPED_TRACE(duration);
    EXPECT_EQ(decoding::ExpectedBlockCount(duration, block), expected);
  }
  EXPECT_EQ(decoding::ExpectedBlockCount(100000000, 0.0f), std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace pulsor
