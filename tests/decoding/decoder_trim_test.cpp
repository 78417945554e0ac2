// What a file says of its decoder's delay and padding: MP3 files with a LAME tag made by the
// ffmpeg command (at each MPEG version, behind ID3v2 tags of any size) keep, once trimmed,
// as many samples as FFmpeg's own decode of them (the source's, but for a few samples where
// LAME's padding is off at MPEG-2 rates); WMA files at each frame size drop two frames;
// files that say nothing, or are cut, need no trim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoding/decoder_trim.h"
#include "support/bytes.h"
#include "support/ffmpeg_tool.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

namespace pulsor::testing {
namespace {

using decoding::DecoderTrim;

DecoderTrim TrimOf(const std::vector<uint8_t>& bytes) {
  return decoding::ReadDecoderTrim([&bytes](int64_t offset, uint8_t* buffer, int64_t size) -> int64_t {
    if (offset >= static_cast<int64_t>(bytes.size())) return 0;
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(bytes.size()) - offset);
    std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(n));
    return n;
  });
}

TEST(DecoderTrim, FilesOfTheFfmpegCommand) {
  if (!test::HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  test::TempFolder folder;
  const std::string bigTag = std::string(" -metadata comment=") + std::string(90000, 'x');
  const struct {
    const char* name;
    int32_t rate;
    int64_t frames;  // of the source
    const char* options;
    DecoderTrim expected;  // keepFrames -1: the source's length
  } cases[] = {
      // LAME's own delay of 576 samples, and the decoder's 529.
      {"Mp3Stereo", 44100, 123457, "-c:a libmp3lame -b:a 192k", {1105, -1}},
      {"Mp3Mono", 44100, 100000, "-ac 1 -c:a libmp3lame -b:a 96k", {1105, -1}},
      {"Mp3Vbr", 44100, 200000, "-c:a libmp3lame -q:a 4", {1105, -1}},
      {"Mp3Mpeg2", 22050, 77777, "-c:a libmp3lame -b:a 64k", {1105, -1}},
      {"Mp3Mpeg25", 8000, 30000, "-ac 1 -c:a libmp3lame -b:a 16k", {1105, -1}},
      {"Mp3BehindABigTag", 44100, 50000, "-c:a libmp3lame -b:a 128k", {1105, -1}},
      {"Mp3WithoutXing", 44100, 50000, "-c:a libmp3lame -b:a 128k -write_xing 0", {0, -1}},
      {"WmaV2", 44100, 100000, "-c:a wmav2 -b:a 128k", {4096, -1}},
      {"WmaV2At22050", 22050, 100000, "-c:a wmav2 -b:a 64k", {2048, -1}},
      {"WmaV2At16000", 16000, 100000, "-c:a wmav2 -b:a 32k", {1024, -1}},
      {"WmaV1At32000", 32000, 100000, "-c:a wmav1 -b:a 64k", {2048, -1}},
      {"Flac", 44100, 50000, "-c:a flac", {0, -1}},
      {"OggVorbis", 44100, 50000, "-c:a libvorbis", {0, -1}},
      {"M4aAac", 44100, 50000, "-c:a aac", {0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = folder.File(std::string(c.name) + ".wav");
    ASSERT_TRUE(test::RunFfmpeg("-f lavfi -i 'sine=f=440:r=" + std::to_string(c.rate) + "' -af atrim=end_sample=" +
                                    std::to_string(c.frames) + " -c:a pcm_s16le",
                                source));
    const std::string extension = std::string(c.name).rfind("Wma", 0) == 0 ? ".wma"
                                  : std::string(c.name) == "Flac"          ? ".flac"
                                  : std::string(c.name) == "OggVorbis"     ? ".ogg"
                                  : std::string(c.name) == "M4aAac"        ? ".m4a"
                                                                           : ".mp3";
    const std::string file = folder.File(std::string(c.name) + extension);
    const std::string tag = std::string(c.name) == "Mp3BehindABigTag" ? bigTag : "";
    ASSERT_TRUE(test::RunFfmpeg("-i '" + source + "' " + c.options + tag, file));
    const DecoderTrim trim = TrimOf(test::ReadBytes(file));
    EXPECT_EQ(trim.skipFrames, c.expected.skipFrames);
    if (c.expected.skipFrames == 1105) {
      ASSERT_TRUE(test::RunFfmpeg("-i '" + file + "' -f s16le -ac 1", file + ".raw"));
      const int64_t decoded = static_cast<int64_t>(test::ReadBytes(file + ".raw").size() / 2);
      EXPECT_EQ(trim.keepFrames, decoded);
      EXPECT_NEAR(static_cast<double>(decoded), static_cast<double>(c.frames), 32.0);
    } else {
      EXPECT_EQ(trim.keepFrames, -1);
    }
  }
}

TEST(DecoderTrim, WhatSaysNothingOrIsCutNeedsNone) {
  std::vector<uint8_t> mp3Header = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 128 kb/s, stereo
  mp3Header.resize(417, 0);
  std::vector<uint8_t> xing = mp3Header;
  std::memcpy(&xing[4 + 32], "Xing", 4);
  xing[4 + 32 + 7] = 1;  // frame count follows
  xing.resize(4 + 32 + 12);  // cut inside the tag
  std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};  // claims 256 MB
  std::vector<uint8_t> asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  std::vector<uint8_t> asfHuge = asf;
  asfHuge.resize(30, 0xFF);  // a header size of 2^64 - 1
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Empty", {}},
      {"AWave", test::MakeWave(test::WaveFile{})},
      {"AnMp3FrameWithoutATag", mp3Header},
      {"AXingTagCutShort", xing},
      {"AnId3TagPastTheEnd", id3},
      {"AnAsfHeaderCutShort", asf},
      {"AnAsfHeaderOfNoSize", asfHuge},
      {"Text", std::vector<uint8_t>(5000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimOf(c.bytes), DecoderTrim{});
  }
  // A read that fails.
  EXPECT_EQ(decoding::ReadDecoderTrim([](int64_t, uint8_t*, int64_t) -> int64_t { return -1; }), DecoderTrim{});
}

}  // namespace
}  // namespace pulsor::testing
