// WAV files at rates other than 44 100 Hz, in every sample format and with more than two
// channels, decode on Linux and on Windows (where the system's WAVE parser hands the file's
// own type to our renderer) to exactly the analysis of their samples fed to the engine
// directly: the same conversion to 44 100 Hz stereo on both roads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pulsor/engine.h"
#include "support/bytes.h"
#include "support/wave_file.h"

namespace pulsor {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 6 s of drums at 120 BPM made at rate: a kick on every beat, a noise snare on every second
// one, a tick on every half beat; channel c gets the mix at gain 1 - 0.1 c.
std::vector<std::vector<double>> Drums(int32_t rate, int32_t channels) {
  const int64_t frames = static_cast<int64_t>(6.0 * rate);
  std::vector<double> mono(static_cast<size_t>(frames), 0.0);
  uint32_t noise = 12345;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double beat = std::fmod(t, 0.5);
    const double bar = std::fmod(t, 1.0);
    const double half = std::fmod(t, 0.25);
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
    double v = 0.6 * std::sin(2.0 * kPi * 60.0 * beat) * std::exp(-25.0 * beat);
    if (bar >= 0.5) v += 0.3 * white * std::exp(-40.0 * (bar - 0.5));
    v += 0.1 * std::sin(2.0 * kPi * 5000.0 * half) * std::exp(-200.0 * half);
    mono[static_cast<size_t>(i)] = v;
  }
  std::vector<std::vector<double>> out;
  for (int32_t c = 0; c < channels; ++c) {
    std::vector<double> channel(mono);
    for (double& x : channel) x *= 1.0 - 0.1 * c;
    out.push_back(std::move(channel));
  }
  return out;
}

enum class Encoding { kS16, kS24, kF32 };

struct RateCase {
  const char* name;
  int32_t rate;
  Encoding encoding;
  int32_t channels;
  uint32_t channelMask;  // 0: a plain WAV header, else WAVE_FORMAT_EXTENSIBLE with this mask
};

const RateCase kCases[] = {
    {"S16At48000", 48000, Encoding::kS16, 2, 0},
    {"S16At22050", 22050, Encoding::kS16, 2, 0},
    {"S16At96000", 96000, Encoding::kS16, 2, 0},
    {"S24At48000", 48000, Encoding::kS24, 2, 0},
    {"FloatAt48000", 48000, Encoding::kF32, 2, 0},
    {"FloatAt22050Mono", 22050, Encoding::kF32, 1, 0},
    {"S16At32000", 32000, Encoding::kS16, 2, 0},
    {"S24Surround51At48000", 48000, Encoding::kS24, 6, 0x3F},
};

// The file's sample bytes, and what the feed is given for them: the same integers (24-bit
// ones in the top three bytes of an int32, as the decoding reads them) or floats.
struct Samples {
  std::vector<uint8_t> fileBytes;
  std::vector<uint8_t> feedBytes;
  SampleFormat feedFormat = SampleFormat::kInt16;
};

Samples Encode(const std::vector<std::vector<double>>& channels, Encoding encoding) {
  Samples s;
  const size_t frames = channels[0].size();
  for (size_t i = 0; i < frames; ++i) {
    for (const std::vector<double>& channel : channels) {
      const double x = channel[i];
      if (encoding == Encoding::kS16) {
        const auto v = static_cast<int16_t>(std::lround(x * 32767.0));
        test::PutU16(s.fileBytes, static_cast<uint16_t>(v));
        test::PutU16(s.feedBytes, static_cast<uint16_t>(v));
      } else if (encoding == Encoding::kS24) {
        const auto v = static_cast<int32_t>(std::lround(x * 8388607.0));
        for (int k = 0; k < 3; ++k) s.fileBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
        test::PutU32(s.feedBytes, static_cast<uint32_t>(v) << 8);
      } else {
        const auto v = static_cast<float>(x);
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        test::PutU32(s.fileBytes, bits);
        test::PutU32(s.feedBytes, bits);
      }
    }
  }
  s.feedFormat = encoding == Encoding::kS16   ? SampleFormat::kInt16
                 : encoding == Encoding::kS24 ? SampleFormat::kInt32
                                              : SampleFormat::kFloat32;
  return s;
}

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class WaveRateTest : public ::testing::TestWithParam<RateCase> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pulsor-rates-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" + GetParam().name);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path folder_;
};

TEST_P(WaveRateTest, DecodesToTheAnalysisOfItsSamples) {
  const RateCase& c = GetParam();
  if (!PULSOR_TEST_CONVERTS_RATES) GTEST_SKIP() << "this build converts no other rate (it has no resampler)";
  const Samples samples = Encode(Drums(c.rate, c.channels), c.encoding);

  test::WaveFile wave;
  wave.formatTag = c.encoding == Encoding::kF32 ? 3 : 1;
  wave.subFormat = wave.formatTag;
  if (c.channelMask != 0) {
    wave.formatTag = 0xFFFE;
    wave.channelMask = c.channelMask;
  }
  wave.channels = static_cast<uint16_t>(c.channels);
  wave.sampleRate = static_cast<uint32_t>(c.rate);
  wave.bitsPerSample = c.encoding == Encoding::kS16 ? 16 : c.encoding == Encoding::kS24 ? 24 : 32;
  wave.data = samples.fileBytes;
  const std::filesystem::path file = folder_ / "drums.wav";
  {
    const std::vector<uint8_t> bytes = test::MakeWave(wave);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }

  Options options;
  options.method = Method::kClassic;  // the analysis of libpulsor.so and pulsor.dll
  std::string problem;
  const std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  ASSERT_TRUE(engine) << problem;
  const Result decoded = engine->AnalyzeFile(Utf8(file));
  ASSERT_EQ(decoded.status, Status::kOk) << decoded.message;

  SampleSpec spec;
  spec.sampleRate = c.rate;
  spec.channels = c.channels;
  spec.format = samples.feedFormat;
  const std::unique_ptr<SampleFeed> feed = engine->BeginSamples(spec, &problem);
  ASSERT_TRUE(feed) << problem;
  // In uneven pieces, as a decoder hands them over.
  const size_t frameBytes = samples.feedBytes.size() / static_cast<size_t>(c.rate * 6);
  for (size_t at = 0, piece = 1000; at < samples.feedBytes.size(); at += piece * frameBytes, piece += 777) {
    const uint8_t* data = samples.feedBytes.data() + at;
    const int64_t frames = static_cast<int64_t>(std::min(piece, (samples.feedBytes.size() - at) / frameBytes));
    const void* planes[1] = {data};
    ASSERT_TRUE(feed->Push(planes, frames));
  }
  const Result fed = feed->Finish();
  ASSERT_EQ(fed.status, Status::kOk) << fed.message;

  // 6 s at 44 100 Hz are 258 whole blocks.
  EXPECT_EQ(decoded.loudness.size(), 258u);
  EXPECT_EQ(decoded.loudness.size(), fed.loudness.size());
  EXPECT_EQ(decoded.durationMs, fed.durationMs);
  EXPECT_EQ(decoded.tempo, fed.tempo);
  ASSERT_EQ(decoded.records.size(), fed.records.size());
  EXPECT_GT(decoded.records.size(), 4u);
  EXPECT_EQ(std::memcmp(decoded.records.data(), fed.records.data(), decoded.records.size() * sizeof(BeatRecord)), 0);
  EXPECT_EQ(decoded.loudness, fed.loudness);  // every block's loudness, to the bit
}

INSTANTIATE_TEST_SUITE_P(Rates, WaveRateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RateCase>& param) { return std::string(param.param.name); });

// WAV files a decoder reads whose audio the analysis does not take: the result says what
// and why, in the same words on both systems.
TEST(WaveRefusals, AudioTheAnalysisDoesNotTakeSaysWhatAndWhy) {
  struct Row {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    std::string message;
  };
  std::vector<Row> rows = {
      {"999 Hz", 2, 999, "the file's sample rate is 999 Hz; the analysis takes 1000 to 6144000 Hz"},
      {"6144001 Hz", 1, 6144001, "the file's sample rate is 6144001 Hz; the analysis takes 1000 to 6144000 Hz"},
  };
#ifndef _WIN32
  // Wine's WAVE parser decodes no WAV of 3, 7 or more than 8 channels: under Wine such a file
  // never reaches the renderer, which refuses the type as it does here (the Windows renderer's
  // own tests).
  rows.push_back({"65 channels", 65, 44100, "the file has 65 channels; the analysis mixes down at most 64"});
#endif
  if (!PULSOR_TEST_CONVERTS_RATES) {
    rows.push_back({"48 kHz", 2, 48000,
                    "the file has 2 channels at 48000 Hz; this build converts only 44 100 Hz audio of one or two "
                    "channels (it has no resampler)"});
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                      ("pulsor-refusals-" + std::to_string(reinterpret_cast<uintptr_t>(&rows)));
  std::filesystem::create_directories(folder);
  Options options;
  options.method = Method::kClassic;
  std::string problem;
  const std::unique_ptr<Engine> engine = Engine::Create(options, &problem);
  ASSERT_TRUE(engine) << problem;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::WaveFile wave;
    wave.channels = row.channels;
    wave.sampleRate = row.rate;
    wave.data.assign(size_t{8192} * 2 * row.channels, 0);
    const std::filesystem::path file = folder / (std::string(row.name) + ".wav");
    {
      const std::vector<uint8_t> bytes = test::MakeWave(wave);
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      ASSERT_TRUE(out.good());
    }
    const Result r = engine->AnalyzeFile(Utf8(file));
    EXPECT_EQ(r.status, Status::kNotAudio) << StatusName(r.status);
    EXPECT_EQ(r.message, row.message);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace pulsor
