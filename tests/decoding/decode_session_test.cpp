// The analyzer's decoding steps on the graph: the source each branch picks, the fallbacks,
// and WAV decoded through either reader. (Extensions, branches and the expected block count:
// tests/crossplatform/source_choice_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>

#include "decoding/decode_session.h"
#include "decoding_fixtures.h"

namespace pulsor::testing {
namespace {

using namespace decoding;

// The WAV fixtures every build can make, and the compressed ones ffmpeg makes.
class DecodeSessionFiles : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so every test shares these files. madeM4a_ stays
  // false when the ffmpeg command is missing and also when it runs but fails, so a test must check
  // it before it touches real.m4a.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    WaveFile s;
    // One second of stereo: 44100 frames x 2 channels x 2 bytes = 176400 bytes of samples.
    s.data = SineS16(44100, 2, 1250.0, 0.5);
    WriteBytes(folder_->File("tone.wav"), MakeWave(s));
    if (HaveFfmpegTool()) {
      madeM4a_ = RunFfmpeg("-f lavfi -i sine=f=1250:d=2 -ac 2 -c:a aac", folder_->File("real.m4a"));
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  // Overwriting lets a name be used again. This overload of copy_file throws on failure, so a
  // missing fixture fails the test here instead of showing up later as a wrong source.
  static std::string Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(folder_->File(from), folder_->File(to), std::filesystem::copy_options::overwrite_existing);
    return folder_->File(to);
  }

  static std::unique_ptr<TempFolder> folder_;
  static bool madeM4a_;
};

std::unique_ptr<TempFolder> DecodeSessionFiles::folder_;
bool DecodeSessionFiles::madeM4a_ = false;

TEST_F(DecodeSessionFiles, EachBranchPicksItsSource) {
  // Whether this build decodes compressed formats is a separate question from whether the ffmpeg
  // command exists. The first picks the expected column, the second (through madeM4a_) decides if
  // the real.m4a row runs at all.
  const bool ffmpeg = CompressedFormatsAvailable();
  struct Row {
    const char* name;
    const char* content;  // the fixture copied under name
    ClassId withFfmpeg;
    ClassId withoutFfmpeg;
    bool wrapper;  // the compression wrapper is added (when the build has one)
  };
  const Row rows[] = {
      {"a.wav", "tone.wav", ClassId::kFileReader, ClassId::kFileReader, false},
      {"b.WAV", "tone.wav", ClassId::kFileReader, ClassId::kFileReader, false},
      {"c.tar.Wav", "tone.wav", ClassId::kFileReader, ClassId::kFileReader, false},
      // The ".m4a" source refuses what is no MPEG-4 file: the file reader takes over.
      {"wave inside.m4a", "tone.wav", ClassId::kFileReader, ClassId::kFileReader, false},
      {"d.mp3", "tone.wav", ClassId::kMediaReader, ClassId::kFileReader, true},
      {"no extension", "tone.wav", ClassId::kMediaReader, ClassId::kFileReader, true},
      {"e.M4A", "real.m4a", ClassId::kM4aSource, ClassId::kFileReader, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string(row.content) == "real.m4a" && !madeM4a_) continue;
    const std::string path = Copy(row.content, row.name);
    // A new graph for each row, so that the filter count below holds nothing from the row before.
    Graph graph;
    ASSERT_TRUE(AddSourceForFile(graph, path));
    // Whichever class was chosen is registered under this one name, so the lookup works for every
    // branch.
    const std::shared_ptr<Filter> source = graph.FindFilterByName(kSourceFilterName);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Class(), ffmpeg ? row.withFfmpeg : row.withoutFfmpeg);
    EXPECT_EQ(graph.FindFilterByName(kWrapperFilterName) != nullptr, ffmpeg && row.wrapper);
    // With FFmpeg, "d.mp3" gives 2 (source and wrapper), while "wave inside.m4a" gives 1: had the
    // refused source stayed beside the file reader, the count would be 2.
    EXPECT_EQ(graph.FilterCount(), ffmpeg && row.wrapper ? 2u : 1u) << "a refused source leaves the graph";
  }
}

TEST_F(DecodeSessionFiles, M4aIsDecodedWhenItsSourceIsMissing) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "the ffmpeg command is not installed";
  // With the command installed, a fixture that could not be made is a failure, not a reason to
  // skip.
  ASSERT_TRUE(madeM4a_);
  ComponentRegistry registry = StandardComponents();
  registry.Unregister(ClassId::kM4aSource);
  // The registry is declared before the graph and so outlives it.
  Graph withoutSource(registry);
  const Decoded fallback = DecodeFile(folder_->File("real.m4a"), withoutSource);
  if (!CompressedFormatsAvailable()) {
    EXPECT_FALSE(fallback.connected);
    return;
  }
  ASSERT_TRUE(fallback.connected) << "the file reader and the parser FFmpeg offers";
  const Decoded normal = DecodeFile(folder_->File("real.m4a"));
  ASSERT_TRUE(normal.connected);
  // Two seconds are 88200 samples, so more than 88136 must arrive. Without this bound the
  // equalities below would also pass on two empty or equally truncated results.
  EXPECT_GT(fallback.Samples(), 2 * 44100 - 64);
  // Vector equality covers length and every value, so both routes must also start at the same
  // sample.
  EXPECT_EQ(fallback.Channel(true), normal.Channel(true));
  EXPECT_EQ(fallback.Channel(false), normal.Channel(false));
}

// A WAV file read by our parser (".wav") and by FFmpeg (no extension: the media reader)
// gives the same blocks, bit for bit, whatever its sample format.
TEST_F(DecodeSessionFiles, WavGivesTheSameBlocksThroughEitherReader) {
  struct Row {
    const char* name;
    uint16_t tag, bits, channels;
    uint32_t rate;
    // 64 bits wide so that -1 and 0xFFFFFFFF stay two different values.
    int64_t dataSizeField;  // -1: the true size
  };
  const Row rows[] = {
      {"Unsigned8Mono", 1, 8, 1, 44100, -1},      {"Signed16", 1, 16, 2, 44100, -1},
      {"Signed24", 1, 24, 2, 44100, -1},          {"Signed32", 1, 32, 2, 44100, -1},
      {"Float32", 3, 32, 2, 44100, -1},           {"Float64", 3, 64, 1, 44100, -1},
      {"Signed16At48000", 1, 16, 2, 48000, -1},   {"SizeClaimsMore", 1, 16, 2, 44100, 10000000},
      {"SizeZero", 1, 16, 2, 44100, 0},           {"SizeOfAStreamingWriter", 1, 16, 2, 44100, 0xFFFFFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Random bytes are valid samples of every integer format; floats get a sine instead.
    WaveFile s;
    s.formatTag = row.tag;
    s.bitsPerSample = row.bits;
    s.channels = row.channels;
    s.sampleRate = row.rate;
    s.dataSizeField = row.dataSizeField;
    // 29 x 1024 + 304 frames: no whole number of 1024-sample blocks, so the samples at the end
    // count too.
    const size_t frames = 30000;
    // The seed depends only on the format, e.g. 16 x 31 + 2 = 498 for 16-bit stereo, so each run
    // writes the same bytes.
    std::mt19937 random(row.bits * 31u + row.channels);
    // i counts interleaved samples, not frames, so left and right get different values and swapped
    // channels would be noticed.
    for (size_t i = 0; i < frames * row.channels; ++i) {
      if (row.tag == 3) {
        const double v = 0.8 * std::sin(0.01 * static_cast<double>(i));
        uint8_t bytes[8];
        if (row.bits == 32) {
          const float f = static_cast<float>(v);
          std::memcpy(bytes, &f, 4);
        } else {
          std::memcpy(bytes, &v, 8);
        }
        s.data.insert(s.data.end(), bytes, bytes + row.bits / 8);
      } else {
        for (int b = 0; b < row.bits / 8; ++b) s.data.push_back(static_cast<uint8_t>(random()));
      }
    }
    const std::string wav = folder_->File(std::string(row.name) + ".wav");
    // The row names contain no dot, so this path has no extension.
    const std::string bare = folder_->File(row.name);
    WriteBytes(wav, MakeWave(s));
    WriteBytes(bare, MakeWave(s));
    const Decoded ours = DecodeFile(wav);
    const Decoded other = DecodeFile(bare);
    // Without FFmpeg the 48000 Hz row must fail to connect for both files, and it leaves the loop
    // before the assertions that need a connection.
    if (!CompressedFormatsAvailable() && row.rate != 44100) {
      EXPECT_FALSE(ours.connected) << "no resampler in this build";
      EXPECT_FALSE(other.connected);
      continue;
    }
    ASSERT_TRUE(ours.connected);
    ASSERT_TRUE(other.connected);
    EXPECT_EQ(ours.sourceClass, ClassId::kFileReader);
    EXPECT_EQ(other.sourceClass, CompressedFormatsAvailable() ? ClassId::kMediaReader : ClassId::kFileReader);
    // The true frame count is used, whatever the size field claims. At 48000 Hz this is 30000 x
    // 44100 / 48000 = 27562.5, so the tolerance of 1 admits 27562 or 27563.
    const double expected = static_cast<double>(frames) * 44100.0 / static_cast<double>(row.rate);
    EXPECT_NEAR(static_cast<double>(ours.Samples()), expected, 1.0);
    ASSERT_EQ(ours.Samples(), other.Samples());
    size_t differing = 0;
    for (size_t b = 0; b < ours.blocks.size(); ++b) {
      // Compares the bytes of the floats (4 each), which is stricter than ==: 0.0 and -0.0 would
      // count as different.
      if (std::memcmp(ours.blocks[b].left.data(), other.blocks[b].left.data(), 4 * ours.blocks[b].left.size()) != 0 ||
          std::memcmp(ours.blocks[b].right.data(), other.blocks[b].right.data(), 4 * ours.blocks[b].right.size()) != 0) {
        ++differing;
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace pulsor::testing
