// The plug-in driven in process as a Vamp host drives it: its features against the engine's
// own analysis of the same file, and what it does with odd input and odd hosts.
#include "vamp/beat_grid_plugin.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "vamp/feature_set.h"
#include "vamp_fixtures.h"

namespace pulsor::vamp {
namespace {

using ::Vamp::RealTime;
using FeatureSet = ::Vamp::Plugin::FeatureSet;
using vamp_test::Audio;

// How a host slices the audio: step and block are in frames, origin is the timestamp of the first
// block. The defaults give blocks that follow each other without overlap from time zero.
struct Host {
  size_t step = 1024;
  size_t block = 1024;
  RealTime origin = RealTime::zeroTime;
};

// Plays audio through an initialised plugin: blocks every step frames, zero-padded at the
// end; the features of every call, merged.
FeatureSet Play(BeatGridPlugin& plugin, const Audio& audio, const Host& host) {
  // Features are appended per output number, so those of process come before those of
  // getRemainingFeatures. An output number the plugin returns gets an entry here even when its
  // list is empty, so an empty result means the plugin named no output at all.
  FeatureSet all;
  const auto merge = [&all](const FeatureSet& set) {
    for (const auto& [index, features] : set) all[index].insert(all[index].end(), features.begin(), features.end());
  };
  const size_t channels = audio.channels.size();
  std::vector<std::vector<float>> block(channels, std::vector<float>(host.block));
  // Taken once and reused for each call: the buffers in block are rewritten in place but never
  // resized, so these pointers stay valid for the whole loop.
  std::vector<const float*> pointers;
  for (const std::vector<float>& b : block) pointers.push_back(b.data());
  const size_t frames = audio.Frames();
  // The start == 0 test makes one process call even for audio of no frames. With 1000 frames and a
  // step of 256 the blocks start at 0, 256, 512 and 768.
  for (size_t start = 0; start == 0 || start < frames; start += host.step) {
    for (size_t c = 0; c < channels; ++c) {
      for (size_t i = 0; i < host.block; ++i) block[c][i] = start + i < frames ? audio.channels[c][start + i] : 0.0f;
    }
    // Computed from the frame number and not by adding up steps, so rounding to nanoseconds cannot
    // accumulate over a long file.
    const RealTime at = host.origin + RealTime::frame2RealTime(static_cast<long>(start), static_cast<unsigned>(audio.rate));
    merge(plugin.process(pointers.data(), at));
  }
  merge(plugin.getRemainingFeatures());
  return all;
}

// Features stay empty when initialise refuses, which looks the same as an analysis that found
// nothing. Tests therefore assert initialised before they judge the features.
struct Played {
  bool initialised = false;
  FeatureSet features;
};

// The classic method unless told otherwise, so that its results can be held to the file's.
Played PlayFresh(const Audio& audio, bool fold = false, const Host& host = {},
                 BeatGridPlugin::MethodChoice method = BeatGridPlugin::kClassicChoice) {
  BeatGridPlugin plugin(static_cast<float>(audio.rate));
  plugin.setParameter("fold", fold ? 1.0f : 0.0f);
  plugin.setParameter("method", static_cast<float>(method));
  Played run;
  run.initialised = plugin.initialise(audio.channels.size(), host.step, host.block);
  if (run.initialised) run.features = Play(plugin, audio, host);
  return run;
}

Result EngineResult(const Audio& audio, bool fold, Method method = Method::kClassic) {
  test::TempFolder folder;
  const std::filesystem::path path = folder / "music.wav";
  vamp_test::WriteWav(path, audio, true);
  Options options;
  options.method = method;
  options.fold = fold;
  std::unique_ptr<Engine> engine = Engine::Create(options);
  EXPECT_NE(engine, nullptr);
  return engine ? engine->AnalyzeFile(path.native()) : Result{};
}

// Every beat, bar and section at the engine's time, the tempo to the bit.
void ExpectSameAs(const Result& reference, FeatureSet features, RealTime origin, bool fold) {
  // A failed ASSERT leaves only this function, not the test that called it. The features come by
  // value because operator[] adds an entry for an output that is missing, which then fails the
  // size check with zero.
  ASSERT_EQ(reference.status, Status::kOk) << reference.message;
  ASSERT_FALSE(reference.beats.empty());
  // The engine counts seconds from the start of the file, the plugin from the host's origin. An
  // origin of 5 s moves a beat at 0.5 s to 5.5 s.
  const auto at = [origin](double seconds) { return origin + RealTime::fromSeconds(seconds); };
  ASSERT_EQ(features[kBeatsOutput].size(), reference.beats.size());
  size_t inserted = 0;
  for (size_t i = 0; i < reference.beats.size(); ++i) {
    const Beat& beat = reference.beats[i];
    ASSERT_EQ(features[kBeatsOutput][i].timestamp, at(beat.time)) << "beat " << i;
    ASSERT_EQ(features[kBeatsOutput][i].label, BeatLabel(beat)) << "beat " << i;
    // Inserted beats appear in the beats output among the others and once more in an output of
    // their own, for which only the number is compared.
    inserted += beat.kind == BeatKind::kInserted ? 1 : 0;
  }
  EXPECT_EQ(features[kInsertedOutput].size(), inserted);
  ASSERT_EQ(features[kBarsOutput].size(), reference.bars.size());
  for (size_t i = 0; i < reference.bars.size(); ++i) {
    ASSERT_EQ(features[kBarsOutput][i].timestamp, at(reference.bars[i].start)) << "bar " << i;
  }
  ASSERT_EQ(features[kSectionsOutput].size(), reference.sections.size());
  for (size_t i = 0; i < reference.sections.size(); ++i) {
    const Section& s = reference.sections[i];
    ASSERT_EQ(features[kSectionsOutput][i].timestamp, at(s.start)) << "section " << i;
    // The difference is taken in seconds and then rounded once; subtracting two rounded times
    // could be a nanosecond off and fail the exact comparison.
    ASSERT_EQ(features[kSectionsOutput][i].duration, RealTime::fromSeconds(s.end - s.start)) << "section " << i;
  }
  ASSERT_EQ(features[kTempoOutput].size(), 1u);
  EXPECT_EQ(features[kTempoOutput][0].values, std::vector<float>{reference.tempo});
  if (fold) {
    ASSERT_EQ(features[kFoldOutput].size(), 1u);
    EXPECT_EQ(features[kFoldOutput][0].values, std::vector<float>{static_cast<float>(reference.foldFactor)});
  } else {
    // Uses count, since operator[] would create the very entry that must be absent.
    EXPECT_EQ(features.count(kFoldOutput), 0u);
  }
}

// Built on first use and shared by the tests of this process. The case tables' lambdas return it
// by value, so a case may alter its copy.
const Audio& Loop() {
  static const Audio loop = vamp_test::DrumLoop(120.0, 20.0, 7);
  return loop;
}

struct SameCase {
  const char* name;
  Audio (*make)();
  bool fold;
};

// Files the engine decodes to the same floats the host hands over (float samples), at any
// rate and channel count: the plug-in's engine converts a file's samples and pushed ones
// alike (its own resampler, in every build), so the results agree exactly.
const SameCase kSameCases[] = {
    {"Stereo44k", [] { return Loop(); }, false},
    {"Stereo44kFolded", [] { return Loop(); }, true},
    {"Mono44k", [] { return vamp_test::Mono(Loop()); }, false},
    {"Stereo48k", [] { return vamp_test::Resampled(Loop(), 48000); }, false},
    {"EightChannels", [] { return vamp_test::Surround(Loop(), 8); }, false},
    {"Stereo8k", [] { return vamp_test::Resampled(Loop(), 8000); }, false},
    {"Stereo192k", [] { return vamp_test::Resampled(Loop(), 192000); }, true},
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

class SameAsEngine : public testing::TestWithParam<SameCase> {};

TEST_P(SameAsEngine, GivesTheEnginesResultOfTheSameFile) {
  const SameCase& c = GetParam();
  const Audio audio = c.make();
  testing::internal::CaptureStderr();
  const Played run = PlayFresh(audio, c.fold);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run.initialised) << said;
  ExpectSameAs(EngineResult(audio, c.fold), run.features, RealTime::zeroTime, c.fold);
}

// The row's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Files, SameAsEngine, testing::ValuesIn(kSameCases),
                         [](const testing::TestParamInfo<SameCase>& row) { return std::string(row.param.name); });

TEST(BeatGridPlugin, HostLayoutsAndTimeAxisChangeNothing) {
  const Audio& audio = Loop();
  const Result reference = EngineResult(audio, false);
  struct Layout {
    const char* name;
    Host host;
  };
  const Layout layouts[] = {
      {"overlapping blocks", {256, 1024, RealTime::zeroTime}},
      {"large blocks", {4096, 4096, RealTime::zeroTime}},
      {"selection starting at 5 s", {1024, 1024, RealTime::fromSeconds(5.0)}},
  };
  // With a step of 256 and blocks of 1024 most samples arrive four times and must still count
  // once. The selection case plays the whole loop and shifts only the timestamps.
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const Played run = PlayFresh(audio, false, layout.host);
    ASSERT_TRUE(run.initialised);
    ExpectSameAs(reference, run.features, layout.host.origin, false);
  }
}

TEST(BeatGridPlugin, ResetStartsANewAnalysis) {
  const Audio& audio = Loop();
  BeatGridPlugin plugin(static_cast<float>(audio.rate));
  ASSERT_TRUE(plugin.initialise(2, 1024, 1024));
  Audio half{audio.rate, {}};
  for (const std::vector<float>& c : audio.channels) half.channels.emplace_back(c.begin(), c.begin() + c.size() / 2);
  const FeatureSet first = Play(plugin, half, {});
  EXPECT_FALSE(first.empty());
  plugin.reset();
  ExpectSameAs(EngineResult(audio, false, Method::kPrecise), Play(plugin, audio, {}), RealTime::zeroTime, false);
  // Once more without playing anything new: the analysis has ended.
  EXPECT_TRUE(plugin.getRemainingFeatures().empty());
}

// With zero frames the channels still exist but are empty, so the plugin is initialised for two
// channels and gets one block of padding.
Audio Constant(int32_t rate, size_t channels, size_t frames, float value) {
  return Audio{rate, std::vector<std::vector<float>>(channels, std::vector<float>(frames, value))};
}

struct OddCase {
  const char* name;
  Audio (*make)();
  const char* label;  // the tempo feature's; one ending in ": " is followed by the engine's reason
};

// Nothing to find: one feature, on the tempo output, whose label says why (where a host shows
// it), nothing on the other outputs, and the same in one line on standard error.
const OddCase kOddCases[] = {
    {"Empty", [] { return Constant(44100, 2, 0, 0.0f); }, "no tempo: "},
    {"OneSample", [] { return Constant(44100, 2, 1, 0.5f); }, "no tempo: "},
    {"ShorterThanABlock", [] { return Constant(44100, 1, 1000, 0.5f); }, "no tempo: "},
    {"Silence", [] { return Constant(44100, 2, 10 * 44100, 0.0f); }, "silence"},
    {"SilenceEightChannels8k", [] { return Constant(8000, 8, 10 * 8000, 0.0f); }, "silence"},
};

void PrintTo(const OddCase& c, std::ostream* out) { *out << c.name; }

class OddInput : public testing::TestWithParam<OddCase> {};

TEST_P(OddInput, SaysWhyOnTheTempoOutput) {
  const Audio audio = GetParam().make();
  testing::internal::CaptureStderr();
  const Played run = PlayFresh(audio, true);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run.initialised);
  FeatureSet features = run.features;
  ASSERT_EQ(features.size(), 1u);
  ASSERT_EQ(features[kTempoOutput].size(), 1u);
  const std::string& label = features[kTempoOutput][0].label;
  const std::string expected = GetParam().label;
  if (expected.back() == ' ') {
    EXPECT_EQ(label.rfind(expected, 0), 0u) << label;
    EXPECT_GT(label.size(), expected.size()) << label;
    EXPECT_NE(said.find("Pulsor: " + label + "\n"), std::string::npos) << said;
  } else {
    EXPECT_EQ(label, expected);
    EXPECT_NE(said.find("Pulsor: no tempo: " + expected + "\n"), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, OddInput, testing::ValuesIn(kOddCases),
                         [](const testing::TestParamInfo<OddCase>& row) { return std::string(row.param.name); });

// A float file may hold anything: the engine makes NaN and infinities 0 wherever they come
// from, so a few such samples from the host cost only themselves, as in the file.
TEST(BeatGridPlugin, SamplesThatAreNoNumbersAreZeroedAsInAFile) {
  Audio audio = Loop();
  for (size_t i = 1000; i < audio.Frames(); i += 22050) {
    audio.channels[0][i] = std::numeric_limits<float>::quiet_NaN();
    audio.channels[1][i] = std::numeric_limits<float>::infinity();
  }
  audio.channels[1][5] = -std::numeric_limits<float>::infinity();
  const Played classic = PlayFresh(audio);
  ASSERT_TRUE(classic.initialised);
  ExpectSameAs(EngineResult(audio, false), classic.features, RealTime::zeroTime, false);
  const Played precise = PlayFresh(audio, false, {}, BeatGridPlugin::kPreciseChoice);
  ASSERT_TRUE(precise.initialised);
  ExpectSameAs(EngineResult(audio, false, Method::kPrecise), precise.features, RealTime::zeroTime, false);
}

TEST(BeatGridPlugin, RefusesLayoutsThatLoseSamplesAndSurvivesCallsOutOfOrder) {
  BeatGridPlugin plugin(44100.0f);
  const float zeros[1024] = {};
  const float* channels[2] = {zeros, zeros};
  // Before initialise, and after a refused one: nothing happens.
  EXPECT_TRUE(plugin.process(channels, RealTime::zeroTime).empty());
  EXPECT_TRUE(plugin.getRemainingFeatures().empty());
  plugin.reset();
  testing::internal::CaptureStderr();
  // A step of 2048 with blocks of 1024 would skip 1024 frames between calls. The next two layouts
  // have no channels and no frames.
  EXPECT_FALSE(plugin.initialise(2, 2048, 1024));
  EXPECT_FALSE(plugin.initialise(0, 1024, 1024));
  EXPECT_FALSE(plugin.initialise(2, 0, 0));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Pulsor: cannot start"), std::string::npos) << said;
  EXPECT_TRUE(plugin.process(channels, RealTime::zeroTime).empty());
  EXPECT_TRUE(plugin.getRemainingFeatures().empty());
}

// What the engine would refuse once the host had played the whole piece is refused at once.
TEST(BeatGridPlugin, InitialiseRefusesRatesAndChannelCountsTheEngineRefuses) {
  struct Case {
    float rate;
    size_t channels;
  };
  for (const Case c : {Case{0.0f, 2}, Case{999.0f, 2}, Case{44100.5f, 2}, Case{1.0e9f, 2}, Case{44100.0f, 65}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    BeatGridPlugin plugin(c.rate);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(plugin.initialise(c.channels, 1024, 1024));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Pulsor: cannot start: "), std::string::npos) << said;
    const std::vector<float> samples(1024, 0.5f);
    std::vector<const float*> channels(c.channels, samples.data());
    EXPECT_TRUE(plugin.process(channels.data(), RealTime::zeroTime).empty());
    EXPECT_TRUE(plugin.getRemainingFeatures().empty());
  }
  // The lowest rate and the most channels there are: the plug-in's engine converts them in
  // every build, with or without FFmpeg.
  BeatGridPlugin plugin(1000.0f);
  EXPECT_TRUE(plugin.initialise(64, 1024, 1024));
}

// The precise method, the plug-in's default, gives the engine's precise result of the same
// file; asked to fold, it says on the fold output that it does not.
TEST(BeatGridPlugin, PreciseMethodGivesTheEnginesResultAndSaysItDoesNotFold) {
  const Audio& audio = Loop();
  const Result reference = EngineResult(audio, false, Method::kPrecise);
  BeatGridPlugin plugin(static_cast<float>(audio.rate));
  ASSERT_TRUE(plugin.initialise(2, 1024, 1024));
  ExpectSameAs(reference, Play(plugin, audio, {}), RealTime::zeroTime, false);

  const Played folded = PlayFresh(audio, true, {}, BeatGridPlugin::kPreciseChoice);
  ASSERT_TRUE(folded.initialised);
  FeatureSet features = folded.features;
  ASSERT_EQ(features[kFoldOutput].size(), 1u);
  EXPECT_EQ(features[kFoldOutput][0].label, "not folded: the precise method does not fold");
  features.erase(kFoldOutput);
  ExpectSameAs(reference, features, RealTime::zeroTime, false);
}

// "Classic, folded" is the classic method with the fold on, whatever the fold parameter says.
TEST(BeatGridPlugin, ClassicFoldedChoiceFolds) {
  const Audio& audio = Loop();
  const Played run = PlayFresh(audio, false, {}, BeatGridPlugin::kClassicFoldedChoice);
  ASSERT_TRUE(run.initialised);
  ExpectSameAs(EngineResult(audio, true), run.features, RealTime::zeroTime, true);
}

TEST(BeatGridPlugin, ParametersDefaultToThePreciseMethodAndFoldOff) {
  BeatGridPlugin plugin(44100.0f);
  const ::Vamp::Plugin::ParameterList parameters = plugin.getParameterDescriptors();
  ASSERT_EQ(parameters.size(), 2u);
  for (const auto& p : parameters) {
    SCOPED_TRACE(p.identifier);
    EXPECT_EQ(plugin.getParameter(p.identifier), p.defaultValue);
  }
  const auto& method = parameters[0];
  EXPECT_EQ(method.identifier, "method");
  EXPECT_EQ(method.defaultValue, static_cast<float>(BeatGridPlugin::kPreciseChoice));
  EXPECT_EQ(method.valueNames, (std::vector<std::string>{"Classic", "Precise", "Classic, folded"}));
  EXPECT_EQ(parameters[1].identifier, "fold");
  EXPECT_EQ(parameters[1].defaultValue, 0.0f);
  // Whatever a host sends is taken as the nearest value there is.
  const std::pair<float, float> sent[] = {{0.9f, 1.0f}, {2.0f, 2.0f}, {7.0f, 2.0f}, {-3.0f, 0.0f},
                                          {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const auto& [value, taken] : sent) {
    plugin.setParameter("method", value);
    EXPECT_EQ(plugin.getParameter("method"), taken) << value;
  }
  plugin.setParameter("fold", 1.0f);
  EXPECT_EQ(plugin.getParameter("fold"), 1.0f);
}

}  // namespace
}  // namespace pulsor::vamp
