// One piece in every format, on both systems: each decode of the MP3, AAC (M4A), WMA, FLAC
// and Ogg Vorbis file starts with the music's first sample and ends with its last, seen in
// the loudness of every block against the WAV's; FLAC gives the WAV's records exactly. On
// Linux the ffmpeg command makes the files here; under Windows they come from
// PULSOR_WINDOWS_FIXTURES, made by scripts/test-windows.sh with the same command lines. (The
// beats of the lossy files are compared across the two systems by that script: the classic
// analysis of a lossy file may settle on another grid than the WAV's, as Vorbis's does.)
//
// WMA: FFmpeg's encoder primes one frame and every WMA decoder we run drops two (FFmpeg's
// convention, which the Windows build follows), so such a file's music starts one frame,
// 2048 samples, early on both systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pulsor/engine.h"

#ifndef _WIN32
#include "support/ffmpeg_tool.h"
#include "support/temp_folder.h"
#endif

namespace pulsor {
namespace {

struct FormatRow {
  const char* file;
  const char* ffmpegOptions;  // how the file is made from the piece
  double offsetSamples;       // where its music starts against the WAV's
  bool lossless;
  int32_t windowsShortBlocks;  // blocks the Windows decoders under Wine end early
};

// The same rows as scripts/test-windows.sh makes.
const FormatRow kRows[] = {
    {"drums.flac", "-c:a flac -sample_fmt s16", 0.0, true, 0},
    {"drums.mp3", "-c:a libmp3lame -b:a 192k", 0.0, false, 0},
    // GStreamer's AAC path ends 64 samples before the music does.
    {"drums.m4a", "-c:a aac -b:a 192k", 0.0, false, 1},
    {"drums.ogg", "-c:a libvorbis -q:a 5", 0.0, false, 0},
    // GStreamer's WMA path ends two to three blocks early (its last frames).
    {"drums.wma", "-c:a wmav2 -b:a 192k", -2048.0, false, 3},
};

// 8 s of drums at 120 BPM: a kick on every beat, a noise snare on every second one.
// (Commas inside the expression are escaped for the filter graph.)
const char kDrums[] =
    "0.8*sin(2*PI*55*mod(t\\,0.5))*exp(-30*mod(t\\,0.5))+0.3*(random(0)*2-1)*exp(-60*mod(t-0.5\\,1))*"
    "gte(mod(t\\,1)\\,0.5)";

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class FormatTable : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    const char* fixtures = std::getenv("PULSOR_WINDOWS_FIXTURES");
    if (fixtures == nullptr) GTEST_SKIP() << "PULSOR_WINDOWS_FIXTURES not set (scripts/test-windows.sh makes them)";
    folder_ = std::filesystem::path(fixtures);
#else
    if (!test::HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
    if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "a build without FFmpeg decodes WAV only";
    made_ = std::make_unique<test::TempFolder>();
    folder_ = made_->Path();
    const std::string source = std::string("-f lavfi -i 'aevalsrc=") + kDrums + "|" + kDrums + ":s=44100:d=8' ";
    ASSERT_TRUE(test::RunFfmpeg(source + "-c:a pcm_s16le", Utf8(folder_ / "drums-16.wav")));
    for (const FormatRow& row : kRows) {
      ASSERT_TRUE(test::RunFfmpeg(source + row.ffmpegOptions, Utf8(folder_ / row.file))) << row.file;
    }
#endif
  }

  Result Analyze(const std::string& name) const {
    Options options;
    options.method = Method::kClassic;  // the analysis of libpulsor.so and pulsor.dll
    std::unique_ptr<Engine> engine = Engine::Create(options);
    return engine->AnalyzeFile(Utf8(folder_ / name));
  }

  std::filesystem::path folder_;
#ifndef _WIN32
  std::unique_ptr<test::TempFolder> made_;
#endif
};

// Mean difference of the two loudness series with a's block i + lag against b's block i,
// relative to b's mean, over the blocks both hold away from the ends.
double LoudnessMismatch(const std::vector<float>& a, const std::vector<float>& b, int lag) {
  double difference = 0.0;
  double sum = 0.0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 8; i + 8 < n; ++i) {
    difference += std::fabs(static_cast<double>(a[i + lag]) - b[i]);
    sum += b[i];
  }
  return sum > 0.0 ? difference / sum : 1.0;
}

TEST_F(FormatTable, EveryDecodeStartsWithTheMusicsFirstSample) {
  const Result wave = Analyze("drums-16.wav");
  ASSERT_EQ(wave.status, Status::kOk) << wave.message;
  ASSERT_GT(wave.records.size(), 8u);
  for (const FormatRow& row : kRows) {
    SCOPED_TRACE(row.file);
    const Result r = Analyze(row.file);
    ASSERT_EQ(r.status, Status::kOk) << r.message;
    // Block by block the loudness of a decode that starts where the music does is the
    // WAV's within the codec's error (0.2 % for AAC, 3 % for MP3 at 192 kb/s); a start a
    // block off differs by 80 %, and a few hundred samples off by more than 5 %.
    const int lag = static_cast<int>(std::lround(row.offsetSamples / 1024.0));
    EXPECT_LT(LoudnessMismatch(r.loudness, wave.loudness, lag), 0.05);
    for (const int other : {lag - 1, lag + 1}) {
      EXPECT_GT(LoudnessMismatch(r.loudness, wave.loudness, other), 0.5) << "lag " << other;
    }
    // And it ends with the music's last sample: as many whole blocks as the WAV. (WMA's end
    // keeps the encoder's padding, of which the file says nothing; with the early start it
    // comes to the WAV's count too.)
    const int64_t blocks = static_cast<int64_t>(wave.loudness.size());
    const int64_t got = static_cast<int64_t>(r.loudness.size());
#ifdef _WIN32
    EXPECT_LE(got, blocks);
    EXPECT_GE(got, blocks - row.windowsShortBlocks);
#else
    EXPECT_EQ(got, blocks);
#endif
    if (row.lossless) {
      EXPECT_EQ(r.loudness, wave.loudness);
      ASSERT_EQ(r.records.size(), wave.records.size());
      EXPECT_EQ(std::memcmp(r.records.data(), wave.records.data(), r.records.size() * sizeof(BeatRecord)), 0);
    }
  }
}

}  // namespace
}  // namespace pulsor
