// The built plug-in library in Debian's vamp-simple-host, as a user runs it, against the
// pulsor tool's JSON on the same WAV files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/json_reader.h"
#include "support/ffmpeg_tool.h"
#include "support/temp_folder.h"
#include "vamp_fixtures.h"

namespace pulsor::vamp_test {
namespace {

namespace fs = std::filesystem;
using cli_test::RunProgram;
using cli_test::RunResult;
using testing_json::Value;

// One feature line of vamp-simple-host: "TIME: [VALUES] LABEL" or "TIME, DURATION: ...",
// times as seconds with nine decimals.
struct HostFeature {
  int64_t ns = 0;
  std::optional<int64_t> durationNs;
  std::string rest;  // the values and the label, after ": "
};

int64_t Nanoseconds(const std::string& seconds, const std::string& fraction) {
  return std::stoll(seconds) * 1000000000 + std::stoll(fraction);
}

struct HostRun {
  RunResult run;
  std::vector<HostFeature> features;
};

HostRun RunHost(const fs::path& wav, const std::string& output) {
  HostRun host;
  cli_test::RunSettings settings;
  settings.environment["VAMP_PATH"] = std::string(PULSOR_VAMP_PLUGIN_DIR);
  host.run = RunProgram(VAMP_SIMPLE_HOST, {"pulsor:beatgrid:" + output, wav.native()}, settings);
  static const std::regex line(R"(^ *(\d+)\.(\d{9})(, *(\d+)\.(\d{9}))?: ?(.*)$)");
  for (const std::string& text : cli_test::Lines(host.run.out)) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    HostFeature f;
    f.ns = Nanoseconds(m[1], m[2]);
    if (m[3].matched) f.durationNs = Nanoseconds(m[4], m[5]);
    f.rest = m[6];
    host.features.push_back(f);
  }
  return host;
}

// The tool's analysis of the same file with the plug-in's default, the precise method (named,
// so that a change of the tool's default cannot hide a difference).
std::optional<Value> RunCli(const fs::path& wav) {
  const RunResult run = RunProgram(PULSOR_CLI_PATH, {"analyze", "--method", "precise", "--no-cache", "--format",
                                                     "json", "--no-progress", wav.native()});
  EXPECT_EQ(run.status, 0) << run.err;
  return testing_json::Parse(run.out);
}

struct Beat {
  int64_t startMs, endMs, bar, section;
  bool barStart, sectionStart;
  int64_t position;  // in its bar, from 1
};

// Bars and sections from the records' indices (the flag of a bar start is also set on the
// last record, which opens no bar); the place in the bar as the tool gives it (a first bar
// may start part-way through).
std::vector<Beat> CliBeats(const Value& object) {
  std::vector<Beat> beats;
  for (const Value& b : object.Find("beats")->items) {
    Beat beat{b.Find("startMs")->Integer(), b.Find("endMs")->Integer(), b.Find("bar")->Integer(),
              b.Find("section")->Integer(), true, true, b.Find("position")->Integer()};
    if (!beats.empty()) {
      beat.barStart = beat.bar != beats.back().bar;
      beat.sectionStart = beat.section != beats.back().section;
    }
    beats.push_back(beat);
  }
  return beats;
}

// The instant lies inside the millisecond the tool's record carries; a nanosecond of
// slack either side for the host's rounding of the time to whole nanoseconds.
void ExpectInMillisecond(int64_t ns, int64_t ms, const std::string& what) {
  EXPECT_GE(ns, ms * 1000000 - 1) << what;
  EXPECT_LT(ns, (ms + 1) * 1000000 + 1) << what;
}

// Exact: every beat, bar start and section of the plug-in in the millisecond of the tool's,
// with the same labels, and the tempo to the bit. Otherwise close: as many beats, give or
// take one, each within tolerance milliseconds of one of the tool's, and the tempo within 1 %.
// rate: the file's. The host pads the last block of 1024 frames with zeros, which the plug-in
// cannot tell from zeros of the file: a file ending in exact zeros may end up to one such
// block early for the plug-in, and the last section with it (below 44.1 kHz that block is
// longer than the analysis's own, which drops a part-filled block anyway).
void ExpectLikeCli(const fs::path& wav, std::optional<int64_t> toleranceMs, int32_t rate) {
  const std::optional<Value> cli = RunCli(wav);
  ASSERT_TRUE(cli.has_value());
  const std::vector<Beat> beats = CliBeats(*cli);
  ASSERT_GT(beats.size(), 8u) << "the fixture has a beat";

  const HostRun host = RunHost(wav, "beats");
  ASSERT_EQ(host.run.status, 0) << host.run.err;
  if (toleranceMs) {
    // Each of the plug-in's beats near one of the tool's.
    ASSERT_LE(std::abs(static_cast<long>(host.features.size()) - static_cast<long>(beats.size())), 1);
    for (size_t i = 0; i < host.features.size(); ++i) {
      long long nearest = LLONG_MAX;
      for (const Beat& b : beats) nearest = std::min(nearest, std::llabs(host.features[i].ns - b.startMs * 1000000));
      EXPECT_LE(nearest, *toleranceMs * 1000000) << "beat " << i;
    }
  } else {
    ASSERT_EQ(host.features.size(), beats.size());
    for (size_t i = 0; i < beats.size(); ++i) {
      ExpectInMillisecond(host.features[i].ns, beats[i].startMs, "beat " + std::to_string(i));
      const std::string label = std::to_string(beats[i].bar + 1) + "." + std::to_string(beats[i].position);
      EXPECT_EQ(host.features[i].rest.rfind(label, 0), 0u)
          << "beat " << i << ": " << host.features[i].rest << ", the tool's " << label;
    }
  }

  const HostRun bars = RunHost(wav, "bars");
  std::vector<int64_t> barStarts;
  for (const Beat& b : beats) {
    if (b.barStart) barStarts.push_back(b.startMs);
  }
  if (!toleranceMs) {
    ASSERT_EQ(bars.features.size(), barStarts.size());
    for (size_t i = 0; i < barStarts.size(); ++i) ExpectInMillisecond(bars.features[i].ns, barStarts[i], "bar " + std::to_string(i));
  }

  const HostRun sections = RunHost(wav, "sections");
  std::vector<std::pair<int64_t, int64_t>> spans;  // start and end, ms
  for (const Beat& b : beats) {
    if (b.sectionStart) spans.push_back({b.startMs, b.endMs});
    spans.back().second = b.endMs;
  }
  if (!toleranceMs) {
    ASSERT_EQ(sections.features.size(), spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      const HostFeature& f = sections.features[i];
      ASSERT_TRUE(f.durationNs.has_value());
      ExpectInMillisecond(f.ns, spans[i].first, "section start " + std::to_string(i));
      if (i + 1 < spans.size()) {
        ExpectInMillisecond(f.ns + *f.durationNs, spans[i].second, "section end " + std::to_string(i));
      } else {
        const int64_t padNs = 1024 * INT64_C(1000000000) / rate;
        EXPECT_GE(f.ns + *f.durationNs, spans[i].second * 1000000 - padNs - 1) << "the last section's end";
        EXPECT_LT(f.ns + *f.durationNs, (spans[i].second + 1) * 1000000 + 1) << "the last section's end";
      }
      EXPECT_EQ(f.rest.rfind(std::to_string(i + 1) + " S" + std::to_string(i + 1) + " (bars ", 0), 0u) << f.rest;
    }
  }

  const HostRun tempo = RunHost(wav, "tempo");
  ASSERT_EQ(tempo.features.size(), 1u);
  // "VALUE LABEL": the label's number is the exact tempo.
  const std::string rest = tempo.features[0].rest;
  const float bpm = std::strtof(rest.c_str() + rest.find(' ') + 1, nullptr);
  const float cliBpm = cli->Find("tempoBpm")->Float();
  if (!toleranceMs) {
    EXPECT_EQ(bpm, cliBpm) << rest;
  } else {
    EXPECT_NEAR(bpm, cliBpm, cliBpm * 0.01f) << rest;
  }
}

const Audio& Loop120() {
  static const Audio loop = DrumLoop(120.0, 30.0, 3);
  return loop;
}

struct Case {
  const char* name;
  Audio (*make)();
  bool asFloat;
  const char* encode;  // ffmpeg's arguments to make a compressed file of the WAV, or null
  const char* extension;
  std::optional<int64_t> toleranceMs;  // none: exact
  bool converted;  // needs resampling or mixing down, which the tool does only with FFmpeg
};

// WAV files: the host (libsndfile) and the tool's decoding turn a 16-bit sample into the
// same float (x / 32768) and read float samples as they are. Other rates and channel counts
// the tool converts with libswresample, the plug-in with its engine's own resampler and
// mixer (built as libswresample's default filter and matrix, so as to load no FFmpeg
// library into the host): their samples differ in the last bits, yet on these pieces every
// beat, bar and section falls in the same millisecond, so those rows are held exactly too.
// Compressed files are decoded by the host's own decoders (libsndfile's mpg123 and
// libvorbis), the tool's by FFmpeg: their floats may differ in the last bits, which can
// move an onset by one block of 1024 frames (23.2 ms) and the tempo a little. Tolerance:
// one beat more or less, every beat and the tempo within 24 ms and 1 %.
const Case kCases[] = {
    {"Stereo44k", [] { return Loop120(); }, false, nullptr, nullptr, std::nullopt, false},
    {"Stereo44kFloat97Bpm", [] { return DrumLoop(97.0, 25.0, 5); }, true, nullptr, nullptr, std::nullopt, false},
    {"Mono44k", [] { return Mono(Loop120()); }, false, nullptr, nullptr, std::nullopt, false},
    {"Stereo48k", [] { return Resampled(Loop120(), 48000); }, false, nullptr, nullptr, std::nullopt, true},
    {"Mono48k", [] { return Mono(Resampled(Loop120(), 48000)); }, false, nullptr, nullptr, std::nullopt, true},
    {"EightChannels", [] { return Surround(Loop120(), 8); }, false, nullptr, nullptr, std::nullopt, true},
    {"Stereo8k", [] { return Resampled(Loop120(), 8000); }, false, nullptr, nullptr, std::nullopt, true},
    {"Stereo192k", [] { return Resampled(Loop120(), 192000); }, false, nullptr, nullptr, std::nullopt, true},
    {"Mp3", [] { return Loop120(); }, false, "-c:a libmp3lame -b:a 192k", ".mp3", 24, false},
    {"OggVorbis48k", [] { return Resampled(Loop120(), 48000); }, false, "-c:a libvorbis -q:a 5", ".ogg", 24, true},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HostLikeCli : public testing::TestWithParam<Case> {};

TEST_P(HostLikeCli, FindsWhatTheToolFinds) {
  const Case& c = GetParam();
  test::TempFolder folder;
  const fs::path wav = folder / "music.wav";
  const Audio audio = c.make();
  WriteWav(wav, audio, c.asFloat);
  if (c.converted && !PULSOR_TEST_WITH_FFMPEG) {
    // The tool of this build cannot convert this audio and says so; the plug-in's engine can.
    EXPECT_EQ(RunProgram(PULSOR_CLI_PATH, {"analyze", "--no-cache", wav.native()}).status, 1);
    const HostRun host = RunHost(wav, "beats");
    EXPECT_EQ(host.run.status, 0) << host.run.err;
    EXPECT_GT(host.features.size(), 8u) << host.run.err;
    return;
  }
  if (!c.encode) return ExpectLikeCli(wav, c.toleranceMs, audio.rate);
  if (!PULSOR_TEST_WITH_FFMPEG) GTEST_SKIP() << "the tool of this build decodes WAV files only";
  const fs::path compressed = folder / (std::string("music") + c.extension);
  ASSERT_TRUE(test::RunFfmpeg("-i '" + wav.native() + "' " + c.encode, compressed.native()));
  ExpectLikeCli(compressed, c.toleranceMs, audio.rate);
}

INSTANTIATE_TEST_SUITE_P(Files, HostLikeCli, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

struct OddCase {
  const char* name;
  Audio audio;
  const char* label;  // the tempo feature's; one ending in ": " is followed by the engine's reason
};

// The host survives, and the plug-in says why it found nothing: on the tempo output, and in
// one line on standard error; the other outputs stay empty.
TEST(HostOddInput, SaysWhyOnTheTempoOutput) {
  const OddCase cases[] = {
      {"empty", Audio{44100, {{}, {}}}, "no tempo: "},
      {"one sample", Audio{44100, {{0.5f}, {0.5f}}}, "no tempo: "},
      {"silence", Audio{44100, {std::vector<float>(441000), std::vector<float>(441000)}}, "silence"},
      {"silence, 8 channels at 8 kHz", Audio{8000, std::vector<std::vector<float>>(8, std::vector<float>(80000))},
       "silence"},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const fs::path wav = folder / "odd.wav";
    WriteWav(wav, c.audio, false);
    for (const char* output : {"beats", "sections", "tempo"}) {
      SCOPED_TRACE(output);
      const HostRun host = RunHost(wav, output);
      EXPECT_EQ(host.run.status, 0) << host.run.err;
      const std::string expected = c.label;
      const bool reason = expected.back() == ' ';
      EXPECT_NE(host.run.err.find("Pulsor: no tempo: " + (reason ? std::string() : expected + "\n")), std::string::npos)
          << host.run.err;
      if (std::string(output) != "tempo") {
        EXPECT_TRUE(host.features.empty()) << host.run.out;
        continue;
      }
      ASSERT_EQ(host.features.size(), 1u) << host.run.out;
      const std::string& rest = host.features[0].rest;  // "0 LABEL"
      if (reason) {
        EXPECT_EQ(rest.rfind("0 " + expected, 0), 0u) << rest;
        EXPECT_GT(rest.size(), expected.size() + 2) << rest;
      } else {
        EXPECT_EQ(rest, "0 " + expected);
      }
    }
  }
}

TEST(Host, ListsThePluginWithItsCategory) {
  cli_test::RunSettings settings;
  settings.environment["VAMP_PATH"] = std::string(PULSOR_VAMP_PLUGIN_DIR);
  const RunResult ids = RunProgram(VAMP_SIMPLE_HOST, {"--list-outputs"}, settings);
  EXPECT_EQ(ids.status, 0);
  for (const char* output : {"beats", "inserted", "bars", "sections", "tempo", "fold"}) {
    EXPECT_NE(ids.out.find(std::string("vamp:pulsor:beatgrid:") + output), std::string::npos) << ids.out;
  }
  const RunResult categories = RunProgram(VAMP_SIMPLE_HOST, {"--list-by-category"}, settings);
  EXPECT_NE(categories.out.find("Time|Tempo|pulsor:beatgrid:"), std::string::npos) << categories.out;
}

}  // namespace
}  // namespace pulsor::vamp_test
