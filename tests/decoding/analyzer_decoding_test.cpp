// Decoding through the library's analyzer: block counts, repeated analyses, abort, bad
// input, and paths with spaces and non-ASCII characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "analyzer/beat_analyzer.h"
#include "analyzer/thread_control.h"
#include "decoding/graph.h"
#include "decoding_fixtures.h"
#include "engine/library_analyzer.h"

namespace pulsor::testing {
namespace {

using engine::LibraryAnalyzer;

// Each byte becomes one wide character, which is right for ASCII only: the two UTF-8 bytes of an é
// would come out as two characters. Names beyond ASCII are therefore written as wide literals
// further down.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// 120 BPM clicks over a quiet 1250 Hz tone, 44.1 kHz 16-bit stereo.
std::vector<uint8_t> ClickTrack(double seconds) {
  WaveFile s;
  // Ten seconds are 441000 frames, or 430 blocks of 1024 with 680 frames left over; five seconds
  // are 220500 frames, or 215 blocks with 340 left over. The block counts in the tests rest on
  // these numbers.
  const int64_t frames = static_cast<int64_t>(seconds * 44100.0);
  for (int64_t i = 0; i < frames; ++i) {
    double v = 0.2 * std::sin(2.0 * 3.14159265358979323846 * 1250.0 * static_cast<double>(i) / 44100.0);
    // A click starts every 22050 frames, which is half a second, and lasts 441 frames, or 10 ms.
    // Its phase starts from zero each time, so all clicks are alike. Tone and click together reach
    // at most 0.9, so the conversion to 16 bits below cannot overflow.
    if (i % 22050 < 441) v += 0.7 * std::sin(2.0 * 3.14159265358979323846 * 180.0 * static_cast<double>(i % 22050) / 44100.0);
    const auto sample = static_cast<int16_t>(std::lround(v * 32767.0));
    PutU16(s.data, static_cast<uint16_t>(sample));
    PutU16(s.data, static_cast<uint16_t>(sample));
  }
  return MakeWave(s);
}

// The recordings are made once and shared by all tests of the suite. Tests put further files into
// the same folder, so a new test must choose names that no other test uses.
class AnalyzerDecodingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    WriteBytes(folder_->File("ten.wav"), ClickTrack(10.0));
    WriteBytes(folder_->File("five.wav"), ClickTrack(5.0));
    if (HaveFfmpegTool()) {
      std::string input = "-i '";
      input += folder_->File("ten.wav");
      input += "' ";
      // This is true only if both encodings worked, the AAC one included: the second command does
      // not run when the first has failed.
      madeMp3_ = RunFfmpeg(input + "-c:a libmp3lame -b:a 192k", folder_->File("ten.mp3")) &&
                 RunFfmpeg(input + "-c:a aac -b:a 160k", folder_->File("ten.m4a"));
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string File(const std::string& name) { return folder_->File(name); }

  static std::unique_ptr<TempFolder> folder_;
  static bool madeMp3_;
};

std::unique_ptr<TempFolder> AnalyzerDecodingTest::folder_;
bool AnalyzerDecodingTest::madeMp3_ = false;

TEST_F(AnalyzerDecodingTest, TenSecondsGiveFourHundredThirtyBlocks) {
  LibraryAnalyzer analyzer;
  // The reference is taken once and read after each analysis, so it shows the state the latest
  // call left behind.
  const analyzer::BeatAnalyzer& state = analyzer.State();
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("ten.wav")).c_str()));
  EXPECT_EQ(state.ExpectedBlockCount(), 430);
  EXPECT_EQ(state.Blocks().blockCount, 430) << "the short last block is not analysed";
  // The duration is that of the analysed blocks, not of the file: 430 * 1024 / 44100 s is 9984.58
  // ms, cut to 9984, where the file lasts 10000 ms.
  EXPECT_EQ(analyzer.GetDurationMs(), 9984);
  EXPECT_TRUE(state.Measured().empty());
  EXPECT_EQ(state.DecodingGraph()->FilterCount(), 0u);
  // The tone lies in the 1000-1500 Hz band: away from the clicks it outweighs every other band.
  const int32_t quiet = 100;  // a block between two clicks
  // Block 100 holds frames 102400 to 103423. The last click before it started at frame 88200 and
  // was over 441 frames later, and the next one starts at 110250, so only the tone sounds here.
  const auto& bands = state.Blocks().subbands;
  for (int b = 0; b < features::kBandCount; ++b) {
    if (b == 2) continue;
    EXPECT_GT(bands[2][quiet], 5.0f * bands[b][quiet]) << "band " << b;
  }
  // The volume is the mean magnitude of the samples, which for a sine is 2/pi of its amplitude:
  // 0.2 gives 0.127. A block holds about 29 periods of the tone, so a cut period at its end hardly
  // shifts the mean.
  EXPECT_NEAR(state.Blocks().volume[quiet], 0.2 * 2.0 / 3.14159265358979323846, 0.002);
}

TEST_F(AnalyzerDecodingTest, CompressedTenSecondsGiveAboutFourHundredThirtyBlocks) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  // With the tool installed, a failed encoding is a failure of the test and no reason to skip it.
  ASSERT_TRUE(madeMp3_);
  for (const char* name : {"ten.mp3", "ten.m4a"}) {
    SCOPED_TRACE(name);
    LibraryAnalyzer analyzer;
    const bool ok = analyzer.AnalyzeMusicFile(Wide(File(name)).c_str());
    // A build that decodes no compressed formats has to refuse these files, so the refusal is
    // checked before going on to the next name.
    if (!decoding::CompressedFormatsAvailable()) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_NEAR(analyzer.State().ExpectedBlockCount(), 430, 3);
    EXPECT_NEAR(analyzer.State().Blocks().blockCount, 430, 1);
  }
}

TEST_F(AnalyzerDecodingTest, TwoAnalysesInARowStartAfresh) {
  LibraryAnalyzer analyzer;
  const analyzer::BeatAnalyzer& state = analyzer.State();
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("ten.wav")).c_str()));
  // This has to be a copy: the analyses below replace the volumes in the analyzer's state, and a
  // reference would end up being compared with itself.
  const std::vector<float> first = state.Blocks().volume;
  // The second file is the shorter one, so that blocks left over from the first would show as a
  // count above 215.
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("five.wav")).c_str()));
  EXPECT_EQ(state.Blocks().blockCount, 215);
  EXPECT_EQ(state.ExpectedBlockCount(), 215);
  EXPECT_EQ(state.DecodingGraph()->FilterCount(), 0u);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("ten.wav")).c_str()));
  EXPECT_EQ(state.Blocks().volume, first) << "nothing of the earlier decoding carried over";
}

// Counts the throttle's sleeps so that a test knows decoding is under way; sleeps only
// while asked to.
class CountingThreadControl final : public analyzer::ThreadControl {
 public:
  void LowerPriority() override { lowered.store(true); }
  // The count goes up before the sleep, so the waiting thread sees a sleep as soon as it begins.
  // The flag in the second argument is not looked at: a sleep lasts its full time even when an
  // abort comes meanwhile.
  void SleepMs(uint32_t ms, const std::atomic<bool>&) override {
    ++sleeps;
    if (sleep.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  // These are atomic because the streaming thread writes them while the test's own threads read
  // them.
  std::atomic<int32_t> sleeps{0};
  std::atomic<bool> lowered{false};
  std::atomic<bool> sleep{true};
};

TEST_F(AnalyzerDecodingTest, AbortDuringDecodingAnswersFalseAndEmptiesEverything) {
  // Declared before the analyzer, which is given a pointer to it, so that it is destroyed after
  // the analyzer.
  CountingThreadControl control;
  analyzer::AnalyzerSeams seams;
  seams.threadControl = &control;
  LibraryAnalyzer analyzer(seams);
  const analyzer::BeatAnalyzer& state = analyzer.State();
  // A complete analysis comes first, so that there is a duration and a beat count which the
  // aborted one must leave alone.
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("five.wav")).c_str()));
  const int32_t previousDuration = analyzer.GetDurationMs();
  int32_t previousBeats = 0;
  analyzer.GetBeats(nullptr, &previousBeats);

  analyzer.SetThrottle(1, 5);  // 430 blocks x 5 ms: seconds of decoding to abort into
  // AnalyzeMusicFile keeps its caller until it is done, so the abort has to come from a second
  // thread. Waiting for ten sleeps puts it in the middle of decoding. The throttle must sleep at
  // least that often, or this thread never ends and join() waits for it.
  std::thread aborter([&] {
    while (control.sleeps.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    analyzer.Abort();
  });
  const bool ok = analyzer.AnalyzeMusicFile(Wide(File("ten.wav")).c_str());
  // The thread is joined before anything is checked: leaving the test with it still joinable would
  // end the whole program.
  aborter.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(control.lowered.load()) << "throttling ran on the streaming thread";
  // The abort comes after about ten sleeps and a complete run would take about 430, so 100 leaves
  // room for a slow machine and still tells the two apart.
  EXPECT_LT(control.sleeps.load(), 100) << "decoding went on after the abort";
  EXPECT_TRUE(state.Measured().empty());
  EXPECT_EQ(state.DecodingGraph()->FilterCount(), 0u);
  EXPECT_EQ(analyzer.GetDurationMs(), previousDuration);
  // It starts at -1, which is no possible count, so a call that wrote nothing would be noticed.
  int32_t beats = -1;
  analyzer.GetBeats(nullptr, &beats);
  EXPECT_EQ(beats, previousBeats);

  // And the analyzer is ready for the next file.
  control.sleep = false;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("ten.wav")).c_str()));
  EXPECT_EQ(state.Blocks().blockCount, 430);
}

TEST_F(AnalyzerDecodingTest, BadInputAnswersFalseAndKeepsThePreviousResult) {
  // Two separate conditions: the command decides which files can be made here, the build whether
  // the library can decode them.
  const bool ffmpeg = decoding::CompressedFormatsAvailable();
  const bool tool = HaveFfmpegTool();
  std::filesystem::create_directories(File("folder.wav"));
  std::filesystem::create_directories(File("folder"));
  WriteBytes(File("empty.mp3"), {});
  WriteBytes(File("empty.wav"), {});
  // The fixed seed gives the same noise and the same damage in every run.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(64 * 1024);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  WriteBytes(File("noise.mp3"), noise);
  WriteBytes(File("noise.m4a"), noise);
  WriteBytes(File("noise"), noise);
  WriteText(File("notes.wav"), "These are notes, not audio.\n");
  WriteText(File("notes.mp3"), "These are notes, not audio.\n");
  // A WAV header that claims ten seconds over one second of samples.
  {
    WaveFile s;
    s.data = SineS16(44100, 2, 1250.0, 0.5);
    // The size field claims 441000 frames of 4 bytes, but only 44100 follow. The analysis must go
    // by what is there: 44100 / 1024 gives the 43 blocks expected in the table.
    s.dataSizeField = 441000 * 4;
    WriteBytes(File("claims more.wav"), MakeWave(s));
  }
  bool madeOthers = false;
  if (tool) {
    madeOthers = RunFfmpeg("-f lavfi -i color=c=red:s=32x32 -frames:v 1", File("image.png")) &&
                 RunFfmpeg("-f lavfi -i testsrc=d=2:s=64x64 -an -c:v mpeg4", File("video only.mp4"));
    // A picture and a silent video under audio names: the extension alone must not make a file
    // pass as music.
    std::filesystem::copy_file(File("image.png"), File("image.mp3"));
    std::filesystem::copy_file(File("video only.mp4"), File("video only.m4a"));
    // The first half of an MP3, and one with garbage over a stretch in the middle.
    std::vector<uint8_t> mp3 = ReadBytes(File("ten.mp3"));
    WriteBytes(File("truncated.mp3"), std::vector<uint8_t>(mp3.begin(), mp3.begin() + mp3.size() / 2));
    // At 192 kb/s 4000 bytes are about a sixth of a second, or some seven blocks, so the table
    // asks for at least 400 of the 430.
    for (size_t i = mp3.size() / 2; i < mp3.size() / 2 + 4000; ++i) mp3[i] = static_cast<uint8_t>(random());
    WriteBytes(File("damaged.mp3"), mp3);
  }

  struct Row {
    const char* name;
    bool needsTool;
    bool analyses;        // true: a result for what the file holds
    int32_t blocksAtLeast;  // when it analyses
    int32_t blocksAtMost;
  };
  const Row rows[] = {
      {"missing.mp3", false, false, 0, 0},
      {"missing.wav", false, false, 0, 0},
      {"folder.wav", false, false, 0, 0},
      {"folder", false, false, 0, 0},
      {"empty.mp3", false, false, 0, 0},
      {"empty.wav", false, false, 0, 0},
      {"noise.mp3", false, false, 0, 0},
      {"noise.m4a", false, false, 0, 0},
      {"noise", false, false, 0, 0},
      {"notes.wav", false, false, 0, 0},
      {"notes.mp3", false, false, 0, 0},
      {"claims more.wav", false, true, 43, 43},
      {"image.png", true, false, 0, 0},
      {"image.mp3", true, false, 0, 0},
      {"video only.mp4", true, false, 0, 0},
      {"video only.m4a", true, false, 0, 0},
      {"truncated.mp3", true, ffmpeg, 200, 220},
      {"damaged.mp3", true, ffmpeg, 400, 431},
  };

  // One analyzer serves all rows, so the good file at the start of each row also shows that the
  // bad file before it did no lasting harm.
  LibraryAnalyzer analyzer;
  const analyzer::BeatAnalyzer& state = analyzer.State();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsTool && !tool) continue;
    if (row.needsTool) {
      ASSERT_TRUE(madeOthers);
    }
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(Wide(File("five.wav")).c_str()));
    EXPECT_EQ(state.DecodingGraph()->FilterCount(), 0u) << "what a failed connection left is gone";
    const int32_t duration = analyzer.GetDurationMs();
    int32_t beats = 0;
    analyzer.GetBeats(nullptr, &beats);

    const bool ok = analyzer.AnalyzeMusicFile(Wide(File(row.name)).c_str());
    EXPECT_EQ(ok, row.analyses);
    if (ok) {
      EXPECT_GE(state.Blocks().blockCount, row.blocksAtLeast);
      EXPECT_LE(state.Blocks().blockCount, row.blocksAtMost);
    } else {
      // A refused file leaves the duration and beat count of five.wav, analysed just before, as
      // they were.
      EXPECT_EQ(analyzer.GetDurationMs(), duration);
      int32_t after = -1;
      analyzer.GetBeats(nullptr, &after);
      EXPECT_EQ(after, beats);
    }
  }
}

TEST_F(AnalyzerDecodingTest, PathsWithSpacesAndNonAsciiCharacters) {
  // The same name as UTF-8 for the file system and as the host's wide string.
  const std::string utf8Name = reinterpret_cast<const char*>(u8"Caf\u00e9 d\u00e9j\u00e0 vu \u266b \u00fcber");
  const std::wstring wideName = L"Caf\u00e9 d\u00e9j\u00e0 vu \u266b \u00fcber";
  // A u8 literal consists of char8_t in C++20, hence the cast to plain char; the bytes stay the
  // same.
  const std::string folder = File(reinterpret_cast<const char*>(u8"M\u00fcsik mit Leerzeichen"));
  std::filesystem::create_directories(folder);
  // Only the temporary folder's own path goes through Wide, so that path has to be ASCII. File("")
  // must end in a separator for the name to be appended directly.
  const std::wstring wideFolder = Wide(File("")) + L"M\u00fcsik mit Leerzeichen";

  std::vector<std::pair<std::string, std::string>> files = {{"ten.wav", ".wav"}};
  if (HaveFfmpegTool() && decoding::CompressedFormatsAvailable()) {
    files.push_back({"ten.mp3", ".mp3"});
    files.push_back({"ten.m4a", ".m4a"});
  }
  for (const auto& [from, extension] : files) {
    SCOPED_TRACE(extension);
    std::filesystem::copy_file(File(from), folder + "/" + utf8Name + extension);
    LibraryAnalyzer analyzer;
    const std::wstring path = wideFolder + L"/" + wideName + Wide(extension);
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(path.c_str()));
    EXPECT_NEAR(analyzer.State().Blocks().blockCount, 430, 1);
  }
}

}  // namespace
}  // namespace pulsor::testing
