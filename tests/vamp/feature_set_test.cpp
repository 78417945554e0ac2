// A result turned into the plug-in's features: what each output holds, on the host's time
// axis, with labels a person reads and values that give the result back exactly.
#include "vamp/feature_set.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <string>

namespace pulsor::vamp {
namespace {

using ::Vamp::RealTime;
using Feature = ::Vamp::Plugin::Feature;

// Two sections of 2 and 1 bars; 6 beats, the third and the sixth inserted.
Result SmallResult() {
  Result r;
  r.status = Status::kOk;
  r.duration = 3.5f;
  // The two tempi agree with the factor: 244.156006 / 2 = 122.078003. Neither is a round number,
  // so a label that printed too few digits would not read back as the same float.
  r.tempo = 122.078003f;
  r.tempoBeforeFold = 244.156006f;
  r.foldFactor = 2;
  // Every time is a multiple of a quarter second, which a double holds exactly, so the tests can
  // compare time stamps for equality. Bars and sections count from 0, positions from 1. The second
  // bar has three beats and so lasts 1.5 s.
  const double times[] = {0.25, 0.75, 1.25, 1.75, 2.25, 2.75};
  const int bars[] = {0, 0, 1, 1, 1, 2};
  const int positions[] = {1, 2, 1, 2, 3, 1};
  for (int i = 0; i < 6; ++i) {
    Beat b;
    b.time = times[i];
    b.end = times[i] + 0.5;
    b.index = i;
    b.bar = bars[i];
    b.section = bars[i] < 2 ? 0 : 1;
    b.position = positions[i];
    b.kind = (i == 2 || i == 5) ? BeatKind::kInserted : BeatKind::kDetected;
    r.beats.push_back(b);
  }
  // Each bar gives start, end, first beat, beat count and section; each section gives start, end,
  // first bar, bar count, first beat and beat count. They must agree with the beats above: the bar
  // at 1.25 holds beats 2 to 4, and the first section holds bars 0 and 1 with beats 0 to 4.
  r.bars = {{0.25, 1.25, 0, 2, 0, 0.5f, 3, 1}, {1.25, 2.75, 2, 3, 0, 0.5f, 3, 1}, {2.75, 3.25, 5, 1, 1, 0.5f, 3, 3}};
  r.sections = {{0.25, 2.75, 0, 2, 0, 5, 0.5f, 6, 1}, {2.75, 3.25, 2, 1, 5, 1, 0.5f, 3, 3}};
  return r;
}

// The origin is not zero, so a feature whose time stamp leaves it out fails the comparisons.
const RealTime kOrigin = RealTime::fromSeconds(10.0);

RealTime At(double seconds) { return kOrigin + RealTime::fromSeconds(seconds); }

TEST(FeatureSet, BeatsAreInstantsLabelledBarDotBeat) {
  const Result r = SmallResult();
  ::Vamp::Plugin::FeatureSet set = MakeFeatures(r, kOrigin, false);
  const std::vector<Feature>& beats = set[kBeatsOutput];
  // The label is the bar counted from 1, a dot and the position: beat 2 has bar 1 and position 1,
  // hence "2.1", with the suffix because its kind is inserted.
  const char* labels[] = {"1.1", "1.2", "2.1 (inserted)", "2.2", "2.3", "3.1 (inserted)"};
  ASSERT_EQ(beats.size(), 6u);
  for (size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(beats[i].hasTimestamp);
    EXPECT_EQ(beats[i].timestamp, At(r.beats[i].time));
    EXPECT_EQ(beats[i].label, labels[i]);
    EXPECT_TRUE(beats[i].values.empty());
    EXPECT_FALSE(beats[i].hasDuration);
  }
  // Inserted beats appear twice, among all the beats and again here, with the same time and label.
  const std::vector<Feature>& inserted = set[kInsertedOutput];
  ASSERT_EQ(inserted.size(), 2u);
  EXPECT_EQ(inserted[0].timestamp, At(1.25));
  EXPECT_EQ(inserted[1].timestamp, At(2.75));
  EXPECT_EQ(inserted[1].label, "3.1 (inserted)");
}

TEST(FeatureSet, BarsAreInstantsAndSectionsRegions) {
  ::Vamp::Plugin::FeatureSet set = MakeFeatures(SmallResult(), kOrigin, false);
  const std::vector<Feature>& bars = set[kBarsOutput];
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].timestamp, At(0.25));
  EXPECT_EQ(bars[2].timestamp, At(2.75));
  EXPECT_EQ(bars[2].label, "3");
  const std::vector<Feature>& sections = set[kSectionsOutput];
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].timestamp, At(0.25));
  EXPECT_TRUE(sections[0].hasDuration);
  // The duration is end minus start, 2.75 - 0.25. The label turns first bar 0 and a count of 2
  // into bars 1-2, and the value is the section's number from 1.
  EXPECT_EQ(sections[0].duration, RealTime::fromSeconds(2.5));
  EXPECT_EQ(sections[0].label, "S1 (bars 1-2)");
  EXPECT_EQ(sections[0].values, std::vector<float>{1.0f});
  EXPECT_EQ(sections[1].timestamp, At(2.75));
  EXPECT_EQ(sections[1].duration, RealTime::fromSeconds(0.5));
  EXPECT_EQ(sections[1].label, "S2 (bars 3-3)");
  EXPECT_EQ(sections[1].values, std::vector<float>{2.0f});
}

// Compares bit patterns, which is stricter than == in that 0.0f and -0.0f differ.
bool SameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

TEST(FeatureSet, TempoIsExactInValueAndLabel) {
  const Result r = SmallResult();
  ::Vamp::Plugin::FeatureSet set = MakeFeatures(r, kOrigin, false);
  ASSERT_EQ(set[kTempoOutput].size(), 1u);
  const Feature& tempo = set[kTempoOutput][0];
  EXPECT_EQ(tempo.timestamp, kOrigin);
  // The tempo covers the whole 3.5 s of audio, not just the stretch up to the last beat's end at
  // 3.25.
  EXPECT_EQ(tempo.duration, RealTime::fromSeconds(3.5));
  ASSERT_EQ(tempo.values.size(), 1u);
  EXPECT_TRUE(SameFloat(tempo.values[0], r.tempo));
  // The label's number reads back as the same float.
  EXPECT_TRUE(SameFloat(std::strtof(tempo.label.c_str(), nullptr), r.tempo)) << tempo.label;
  EXPECT_NE(tempo.label.find(" BPM"), std::string::npos);
  // count() is used because operator[] would itself add the missing output to the map.
  EXPECT_EQ(set.count(kFoldOutput), 0u) << "the fold is off";
}

TEST(FeatureSet, FoldReportsOnlyWithTheFoldOn) {
  Result r = SmallResult();
  ::Vamp::Plugin::FeatureSet set = MakeFeatures(r, kOrigin, true);
  ASSERT_EQ(set[kFoldOutput].size(), 1u);
  const Feature& fold = set[kFoldOutput][0];
  EXPECT_EQ(fold.values, std::vector<float>{2.0f});
  const std::string prefix = "folded by 2 from ";
  // rfind from position 0 matches only at the start of the label. The test has to stop on a
  // mismatch, since the next line reads the number just past the prefix.
  ASSERT_EQ(fold.label.rfind(prefix, 0), 0u) << fold.label;
  EXPECT_TRUE(SameFloat(std::strtof(fold.label.c_str() + prefix.size(), nullptr), r.tempoBeforeFold)) << fold.label;

  // With the fold asked for but nothing folded, the output still gives one feature, with factor 1.
  r.foldFactor = 1;
  r.tempoBeforeFold = r.tempo;
  set = MakeFeatures(r, kOrigin, true);
  ASSERT_EQ(set[kFoldOutput].size(), 1u);
  EXPECT_EQ(set[kFoldOutput][0].values, std::vector<float>{1.0f});
  EXPECT_EQ(set[kFoldOutput][0].label, "not folded");

  // Asked of the precise method, the fold is not silently left out: the output says why.
  r.method = Method::kPrecise;
  set = MakeFeatures(r, kOrigin, true);
  ASSERT_EQ(set[kFoldOutput].size(), 1u);
  EXPECT_EQ(set[kFoldOutput][0].values, std::vector<float>{1.0f});
  EXPECT_EQ(set[kFoldOutput][0].label, "not folded: the precise method does not fold");
}

// Nothing found, or no result at all: one feature, on the tempo output, saying why, where a
// host shows it (a label), and nothing on the other outputs.
TEST(FeatureSet, WithoutBeatsOnlyTheTempoOutputSaysWhy) {
  Result silent = SmallResult();
  silent.beats.clear();
  silent.bars.clear();
  silent.sections.clear();
  silent.tempo = 0.0f;
  silent.loudness.assign(100, 0.0f);
  // Differs from silent in loudness alone, so that is what must separate "no steady beat" from
  // "silence".
  Result noise = silent;
  noise.loudness.assign(100, 0.3f);
  // Keeps its beats, bars and tempo, so the status alone has to hold them back. Its duration of
  // 3.5 s is not reported either: the table expects zero.
  Result failed = SmallResult();
  failed.status = Status::kNoAudio;
  failed.message = "no audio to analyse";
  struct Case {
    const char* name;
    const Result& result;
    const char* label;
    RealTime duration;
  };
  const Case cases[] = {{"silence", silent, "silence", RealTime::fromSeconds(3.5)},
                        {"no steady beat", noise, "no steady beat", RealTime::fromSeconds(3.5)},
                        {"failed", failed, "no tempo: no audio to analyse", RealTime::zeroTime}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::Vamp::Plugin::FeatureSet set = MakeFeatures(c.result, kOrigin, true);
    // Checked before the set is indexed, because operator[] would add an entry. The fold is on
    // here, yet its output must stay absent too.
    ASSERT_EQ(set.size(), 1u);
    ASSERT_EQ(set[kTempoOutput].size(), 1u);
    const Feature& f = set[kTempoOutput][0];
    EXPECT_EQ(f.label, c.label);
    EXPECT_EQ(f.timestamp, kOrigin);
    EXPECT_TRUE(f.hasDuration);
    EXPECT_EQ(f.duration, c.duration);
    EXPECT_EQ(f.values, std::vector<float>{0.0f});
  }
  ::Vamp::Plugin::FeatureSet none = NoResultFeatures("the audio is empty", kOrigin);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[kTempoOutput].at(0).label, "no tempo: the audio is empty");
}

TEST(FeatureSet, OutputsMatchTheirNumbers) {
  const ::Vamp::Plugin::OutputList outputs = Outputs();
  ASSERT_EQ(outputs.size(), static_cast<size_t>(kOutputCount));
  // In the order of the output numbers, since a feature set is keyed by an output's index in this
  // list.
  const char* identifiers[] = {"beats", "inserted", "bars", "sections", "tempo", "fold"};
  for (int i = 0; i < kOutputCount; ++i) {
    SCOPED_TRACE(identifiers[i]);
    EXPECT_EQ(outputs[i].identifier, identifiers[i]);
    EXPECT_EQ(outputs[i].sampleType, ::Vamp::Plugin::OutputDescriptor::VariableSampleRate);
    EXPECT_TRUE(outputs[i].hasFixedBinCount);
  }
  ::Vamp::Plugin::FeatureSet set = MakeFeatures(SmallResult(), kOrigin, true);
  // The fold is on and the result has inserted beats, so all six outputs have features to hold
  // against their descriptors. A beat, for example, carries no values, so its output must declare
  // a bin count of 0.
  for (const auto& [index, features] : set) {
    for (const Feature& f : features) {
      EXPECT_EQ(f.values.size(), outputs[index].binCount) << outputs[index].identifier;
      EXPECT_EQ(f.hasDuration, outputs[index].hasDuration) << outputs[index].identifier;
    }
  }
}

}  // namespace
}  // namespace pulsor::vamp
