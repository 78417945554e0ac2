// Every format and layout people keep music in, made at test time with the ffmpeg command
// and decoded the way the analyzer decodes. The renderer must deliver 44 100 Hz stereo,
// sliced into blocks, and the samples must be bit for bit what the ffmpeg command itself
// decodes to 44 100 Hz float (for mono, its one channel on both sides).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "decoding_fixtures.h"

namespace pulsor::testing {
namespace {

constexpr double kToneHz = 1250.0;
constexpr int64_t kTenSeconds = 441000;

struct FormatCase {
  const char* name;
  const char* file;
  const char* source;   // the aevalsrc channel expressions and layout
  const char* options;  // rate and codec options of the output
  bool mono;
  bool needsFfmpeg;       // false: a build without FFmpeg delivers it too
  int64_t sampleSlack;    // codec padding or trimming on the length, in 44.1 kHz samples
  int32_t expectedSlack;  // how far the container's duration may put the expected block count from 430
  // The container says where the music ends and the ffmpeg command keeps the encoder's
  // padding after it: our decode is the first samples of its decode, as many as the source had.
  bool endsWithTheMusic = false;
};

const char* const kStereoTone = "0.5*sin(2*PI*1250*t)|0.5*sin(2*PI*1250*t):c=stereo";
const char* const kMonoTone = "0.5*sin(2*PI*1250*t):c=mono";
const char* const kSurroundTone = "0.5*sin(2*PI*1250*t)|0.5*sin(2*PI*1250*t)|0|0|0|0:c=5.1";

const FormatCase kFormats[] = {
    {"Wav16", "tone16.wav", kStereoTone, "-ar 44100 -c:a pcm_s16le", false, false, 0, 0},
    {"Wav24", "tone24.wav", kStereoTone, "-ar 44100 -c:a pcm_s24le", false, false, 0, 0},
    {"WavFloat", "tonef32.wav", kStereoTone, "-ar 44100 -c:a pcm_f32le", false, false, 0, 0},
    {"WavMono", "mono.wav", kMonoTone, "-ar 44100 -c:a pcm_s16le", true, false, 0, 0},
    {"Mp3", "tone.mp3", kStereoTone, "-ar 44100 -c:a libmp3lame -b:a 192k", false, true, 0, 3},
    {"M4aAac", "tone.m4a", kStereoTone, "-ar 44100 -c:a aac -b:a 160k", false, true, 0, 1, true},
    {"Flac", "tone.flac", kStereoTone, "-ar 44100 -c:a flac", false, true, 0, 0},
    {"OggVorbis", "tone.ogg", kStereoTone, "-ar 44100 -c:a libvorbis -q:a 5", false, true, 0, 1},
    {"Opus", "tone.opus", kStereoTone, "-ar 48000 -c:a libopus -b:a 128k", false, true, 0, 1},
    {"Wma", "tone.wma", kStereoTone, "-ar 44100 -c:a wmav2 -b:a 128k", false, true, 2048, 2},
    {"Wav22050", "tone22k.wav", kStereoTone, "-ar 22050 -c:a pcm_s16le", false, true, 0, 0},
    {"Wav48000", "tone48k.wav", kStereoTone, "-ar 48000 -c:a pcm_s16le", false, true, 0, 0},
    {"Mp3Mono22050", "mono22k.mp3", kMonoTone, "-ar 22050 -c:a libmp3lame -b:a 64k", true, true, 0, 4},
    {"Wav51", "surround.wav", kSurroundTone, "-ar 44100 -c:a pcm_s16le", false, true, 0, 0},
    {"Flac51At48000", "surround48k.flac", kSurroundTone, "-ar 48000 -c:a flac", false, true, 0, 0},
    {"Aiff", "tone.aiff", kStereoTone, "-ar 44100 -c:a pcm_s16be", false, true, 0, 0},
    {"Wave64", "tone.w64", kStereoTone, "-ar 44100 -c:a pcm_s24le", false, true, 0, 0},
    {"MatroskaVorbis", "tone.mka", kStereoTone, "-ar 44100 -c:a libvorbis -q:a 5", false, true, 1024, 1},
    {"WavPack", "tone.wv", kStereoTone, "-ar 44100 -c:a wavpack", false, true, 0, 0},
};

std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class FormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  static void SetUpTestSuite() { folder_ = std::make_unique<TempFolder>(); }
  static void TearDownTestSuite() { folder_.reset(); }
  // Makes the fixture of c and the ffmpeg command's own decode of it to 44.1 kHz float.
  static bool Make(const FormatCase& c) {
    const std::string file = folder_->File(c.file);
    const std::string source = std::string("-f lavfi -i aevalsrc='") + c.source + "':s=44100:d=10 ";
    return RunFfmpeg(source + c.options, file) &&
           RunFfmpeg("-i '" + file + "' -f f32le -ar 44100 -ac " + (c.mono ? "1" : "2"), file + ".f32");
  }

  static std::unique_ptr<TempFolder> folder_;
};

std::unique_ptr<TempFolder> FormatTest::folder_;

TEST_P(FormatTest, DeliversWhatFfmpegDecodesInBlocks) {
  const FormatCase& c = GetParam();
  if (!HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  ASSERT_TRUE(Make(c)) << "ffmpeg could not make the fixture";

  const Decoded d = DecodeFile(folder_->File(c.file));
  if (c.needsFfmpeg && !decoding::CompressedFormatsAvailable()) {
    EXPECT_FALSE(d.connected) << "a build without FFmpeg cannot deliver this";
    EXPECT_TRUE(d.blocks.empty());
    return;
  }
  ASSERT_TRUE(d.connected);
  EXPECT_EQ(d.endCalls, 1);
  EXPECT_EQ(d.lateCalls, 0);
  EXPECT_EQ(d.filtersAfter, 0u);
  EXPECT_NEAR(d.expectedBlocks, 430, c.expectedSlack);

  // Consecutive full blocks, then at most one shorter block with its true count.
  ASSERT_FALSE(d.blocks.empty());
  for (size_t i = 0; i + 1 < d.blocks.size(); ++i) ASSERT_EQ(d.blocks[i].count, 1024) << "block " << i;
  EXPECT_GT(d.blocks.back().count, 0);
  EXPECT_NEAR(static_cast<double>(d.Samples()), static_cast<double>(kTenSeconds), static_cast<double>(c.sampleSlack));

  const std::vector<float> reference = ReadFloats(folder_->File(c.file) + ".f32");
  const size_t channels = c.mono ? 1 : 2;
  if (c.endsWithTheMusic) {
    ASSERT_GT(reference.size() / channels, static_cast<size_t>(d.Samples())) << "ffmpeg's decode keeps the padding";
  } else {
    ASSERT_EQ(static_cast<size_t>(d.Samples()), reference.size() / channels) << "length differs from ffmpeg's";
  }
  const std::vector<float> left = d.Channel(true);
  const std::vector<float> right = d.Channel(false);
  size_t differing = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    const float l = reference[i * channels];
    const float r = reference[i * channels + channels - 1];
    if (!SameBits(left[i], l) || !SameBits(right[i], r)) ++differing;
  }
  EXPECT_EQ(differing, 0u) << "samples differ from ffmpeg's decode";

  // And the tone is where it was put, on both sides (a wrong rate moves it).
  const std::vector<float> middleLeft(left.begin() + 44100, left.begin() + 9 * 44100);
  const std::vector<float> middleRight(right.begin() + 44100, right.begin() + 9 * 44100);
  EXPECT_NEAR(ToneFrequency(middleLeft), kToneHz, 1.0);
  EXPECT_NEAR(ToneFrequency(middleRight), kToneHz, 1.0);
}

// Valid multichannel WAVs whose speaker mask names every channel, though not as a layout the
// resampler can mix from, are mixed as the default layout of their channel count: exactly
// what the same samples give with no mask at all.
TEST(MultichannelWaveTest, MasksTheResamplerCannotMixFallBackToTheDefaultLayout) {
  TempFolder folder;
  struct Row {
    const char* name;
    uint16_t channels;
    uint32_t mask;
  };
  const Row rows[] = {
      {"3 channels, front pair and back left", 3, 0x13},
      {"5 channels, 4.1 with the back left", 5, 0x1F},
      {"7 channels, 5.1 and the front left of centre", 7, 0x7F},
      {"8 channels, 0x3CF", 8, 0x3CF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WaveFile w;
    w.formatTag = 0xFFFE;
    w.channels = row.channels;
    w.channelMask = row.mask;
    for (int64_t i = 0; i < 44100; ++i) {
      for (int c = 0; c < row.channels; ++c) {
        const double v = 0.3 * std::sin(2.0 * 3.14159265358979323846 * (300.0 + 100.0 * c) * static_cast<double>(i) / 44100.0);
        PutU16(w.data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
      }
    }
    const std::string masked = folder.File(std::to_string(row.channels) + " masked.wav");
    WriteBytes(masked, MakeWave(w));
    w.channelMask = 0;
    const std::string plain = folder.File(std::to_string(row.channels) + " plain.wav");
    WriteBytes(plain, MakeWave(w));

    const Decoded withMask = DecodeFile(masked);
    const Decoded withoutMask = DecodeFile(plain);
    if (!decoding::CompressedFormatsAvailable()) {
      EXPECT_FALSE(withMask.connected) << "more than two channels need the resampler";
      continue;
    }
    ASSERT_TRUE(withMask.connected);
    ASSERT_TRUE(withoutMask.connected);
    EXPECT_EQ(withMask.endCalls, 1);
    EXPECT_EQ(withMask.Samples(), 44100);
    EXPECT_GT(Rms(withMask.Channel(true), 0, 44100), 0.1);
    EXPECT_GT(Rms(withMask.Channel(false), 0, 44100), 0.1);
    EXPECT_EQ(withMask.Channel(true), withoutMask.Channel(true));
    EXPECT_EQ(withMask.Channel(false), withoutMask.Channel(false));
  }
}

// Only containers of recorded music may open a file: audio in containers off that list is
// not decoded, whatever the file is called.
TEST(ContainerListTest, OtherContainersAreRefused) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  TempFolder folder;
  struct Row {
    const char* name;
    const char* file;
    const char* options;
  };
  const Row rows[] = {
      {"raw AC-3", "tone.ac3", "-c:a ac3"},
      {"Sun AU", "tone.au", "-c:a pcm_s16be"},
      {"Core Audio", "tone.caf", "-c:a pcm_s16le"},
      {"MPEG transport stream", "tone.ts", "-c:a mp2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string made = folder.File(row.file);
    ASSERT_TRUE(RunFfmpeg(std::string("-f lavfi -i aevalsrc='") + kStereoTone + "':s=44100:d=1 " + row.options, made));
    // Under its own name and under a music file's name.
    const std::string renamed = made + ".mp3";
    std::filesystem::copy_file(made, renamed);
    for (const std::string& path : {made, renamed}) {
      SCOPED_TRACE(path);
      const Decoded d = DecodeFile(path);
      EXPECT_FALSE(d.connected);
      EXPECT_TRUE(d.blocks.empty());
      EXPECT_EQ(d.filtersAfter, 0u);
    }
  }
}

// Two MP3 files joined byte for byte: 10 s of 44.1 kHz stereo, then 5 s of 22.05 kHz mono.
// The decoder's output changes rate and layout at the seam (where the second file's header
// frame does not decode as audio); the renderer sets the resampler up again and goes on.
TEST(JoinedStreamTest, RateAndLayoutChangeMidway) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  TempFolder folder;
  const std::string first = folder.File("first.mp3");
  const std::string second = folder.File("second.mp3");
  ASSERT_TRUE(RunFfmpeg(std::string("-f lavfi -i aevalsrc='") + kStereoTone + "':s=44100:d=10 -c:a libmp3lame -b:a 192k", first));
  ASSERT_TRUE(RunFfmpeg("-f lavfi -i aevalsrc='0.5*sin(2*PI*700*t)':s=22050:d=5 -c:a libmp3lame -b:a 64k", second));
  std::vector<char> joined;
  for (const std::string& part : {first, second}) {
    std::ifstream in(part, std::ios::binary);
    joined.insert(joined.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = folder.File("joined.mp3");
  std::ofstream(path, std::ios::binary).write(joined.data(), static_cast<std::streamsize>(joined.size()));

  const Decoded d = DecodeFile(path);
  if (!decoding::CompressedFormatsAvailable()) {
    EXPECT_FALSE(d.connected);
    return;
  }
  ASSERT_TRUE(d.connected);
  EXPECT_EQ(d.endCalls, 1);
  // 15 s at 44.1 kHz, give or take the second file's encoder delay and padding.
  EXPECT_NEAR(static_cast<double>(d.Samples()), 15.0 * 44100.0, 4000.0);
  const std::vector<float> left = d.Channel(true);
  const std::vector<float> right = d.Channel(false);
  ASSERT_GT(left.size(), 14u * 44100u);
  EXPECT_NEAR(ToneFrequency(std::vector<float>(left.begin() + 44100, left.begin() + 9 * 44100)), 1250.0, 1.0);
  const std::vector<float> tail(left.begin() + 11 * 44100, left.begin() + 14 * 44100);
  EXPECT_NEAR(ToneFrequency(tail), 700.0, 1.0);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), right.begin() + 11 * 44100)) << "mono on both sides";
  EXPECT_NEAR(Rms(left, 11 * 44100, 14 * 44100), 0.5 / std::sqrt(2.0), 0.03) << "mono at its own level";
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pulsor::testing
