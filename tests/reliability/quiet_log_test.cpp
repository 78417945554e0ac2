// The library prints nothing of its own on standard error, FFmpeg's messages included: a
// text file named .mp3 (a weak guess of the MP3 demuxer, a frame size it cannot read), a
// damaged MP3 and a cut WAV, through libpulsor.so loaded as a host loads it. A message the
// host logs through FFmpeg itself still reaches standard error.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "reliability_support.h"
#include "support/loaded_library.h"

namespace pulsor::testing {
namespace {

// What the process writes on file descriptor 2 while run runs.
template <typename Run>
std::string StandardErrorOf(Run run) {
  std::fflush(stderr);
  char name[] = "/tmp/pulsor-stderr-XXXXXX";
  const int capture = ::mkstemp(name);
  if (capture < 0) return "(no capture file)";
  ::unlink(name);
  const int saved = ::dup(2);
  ::dup2(capture, 2);
  run();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  char buffer[4096];
  ::lseek(capture, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(capture, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(capture);
  return text;
}

TEST(QuietLog, TheLibraryPrintsNothingOnBadFiles) {
  if (!CanUseCompressedFiles()) GTEST_SKIP() << "needs FFmpeg in the library and the ffmpeg command";
  const LoadedLibrary library(PULSOR_LIBRARY_PATH);
  ASSERT_TRUE(library.Loaded()) << library.Error();
  TempFolder folder;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a text that is no music\n";
  test::WriteText(folder / "words.mp3", text);
  const std::filesystem::path wav = folder / "song.wav";
  WriteBytes(wav, WaveBytes(DrumSong(120.0, 4.0, 3)));
  ASSERT_TRUE(Transcode(wav, "-c:a libmp3lame -b:a 128k", folder / "song.mp3"));
  // The MP3 with a stretch of its frames overwritten, and the WAV cut inside a frame.
  std::vector<uint8_t> mp3 = ReadBytes(folder / "song.mp3");
  for (size_t i = mp3.size() / 3; i < mp3.size() / 2; i += 7) mp3[i] = static_cast<uint8_t>(i * 31);
  WriteBytes(folder / "damaged.mp3", mp3);
  std::vector<uint8_t> cut = ReadBytes(wav);
  cut.resize(cut.size() / 2 + 1);
  WriteBytes(folder / "cut.wav", cut);

  IBeatAnalyzer* analyzer = library.Allocate();
  bool words = true;
  const std::string printed = StandardErrorOf([&] {
    words = Analyse(*analyzer, folder / "words.mp3");
    Analyse(*analyzer, folder / "damaged.mp3");
    Analyse(*analyzer, folder / "cut.wav");
  });
  EXPECT_FALSE(words);
  EXPECT_EQ(printed, "");
  // FFmpeg's log itself is still the host's: what the host logs is printed as before.
  const std::string hosts = StandardErrorOf([] { av_log(nullptr, AV_LOG_ERROR, "the host's own message\n"); });
  EXPECT_NE(hosts.find("the host's own message"), std::string::npos) << hosts;
  library.Release(analyzer);
}

}  // namespace
}  // namespace pulsor::testing
