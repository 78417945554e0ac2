// AnalyzeMusicFile end to end on generated signals, fed through the block-producer seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/profiling.h"
#include "support/signal_producer.h"
#include "support/signals.h"

namespace pulsor {
namespace {

using signals::Drum;
using signals::Prng;
using signals::SignalProducer;
using signals::StereoSignal;

constexpr double kBlockSeconds = 1024.0 / 44100.0;

std::vector<BeatRecord> Records(BeatAnalyzer& analyzer) {
  int32_t count = -1;
  analyzer.GetBeats(nullptr, &count);
  std::vector<BeatRecord> records(static_cast<size_t>(count));
  if (count > 0) analyzer.GetBeats(records.data(), &count);
  return records;
}

bool SameRecords(const std::vector<BeatRecord>& a, const std::vector<BeatRecord>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BeatRecord& x, const BeatRecord& y) {
    return x.startMs == y.startMs && x.endMs == y.endMs && x.sectionIndex == y.sectionIndex &&
           x.barIndex == y.barIndex && x.beatIndex == y.beatIndex && x.flags == y.flags;
  });
}

// What every result list must satisfy, whatever the music.
void ExpectWellFormed(const BeatAnalyzer& analyzer) {
  const std::vector<BeatRecord>& records = analyzer.beatRecords;
  int32_t beatsInBar = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "record " << i);
    const BeatRecord& r = records[i];
    const bool last = i + 1 == records.size();
    EXPECT_EQ(r.beatIndex, static_cast<int32_t>(i));
    EXPECT_EQ(r.flags & ~0x383, 0);
    EXPECT_EQ((r.flags & 0x80) != 0, last);
    const bool opensBar = i == 0 || r.barIndex != records[i - 1].barIndex;
    const bool opensSection = i == 0 || r.sectionIndex != records[i - 1].sectionIndex;
    EXPECT_EQ((r.flags & 0x1) != 0, opensBar || last);
    EXPECT_EQ((r.flags & 0x2) != 0, opensSection);
    if (i > 0) {
      EXPECT_EQ(r.barIndex - records[i - 1].barIndex, opensBar ? 1 : 0);
      EXPECT_EQ(r.sectionIndex - records[i - 1].sectionIndex, opensSection ? 1 : 0);
      EXPECT_TRUE(opensBar || !opensSection);
      EXPECT_EQ(r.startMs, records[i - 1].endMs);
      EXPECT_GT(r.startMs, records[i - 1].startMs);
    }
    beatsInBar = opensBar ? 1 : beatsInBar + 1;
    EXPECT_LE(beatsInBar, 4);
  }
  int32_t largestBarOnsetSum = 0;
  for (const BarEntry& bar : analyzer.barEntries) {
    EXPECT_GE(bar.beats.size(), 1u);
    EXPECT_LE(bar.beats.size(), 4u);
    largestBarOnsetSum = std::max(largestBarOnsetSum, bar.onsetSum);
  }
  EXPECT_EQ(analyzer.largestBarOnsetSum, largestBarOnsetSum);
  EXPECT_EQ(records.size(), analyzer.beatEntries.size());
}

// Each detected beat lies within two blocks of a hit. An onset is credited to the last
// block before the rise it starts, so a beat sits one to two blocks before a sharp hit's
// exact time; a kick's slower rise can move its onset a block or two later. An inserted
// beat is placed between its neighbours by truncating division: one block more.
void ExpectOnBeats(const BeatAnalyzer& analyzer, const std::vector<double>& hitTimes) {
  for (const BeatEntry& beat : analyzer.beatEntries) {
    double nearest = std::numeric_limits<double>::max();
    for (double t : hitTimes) nearest = std::min(nearest, std::fabs(beat.block * kBlockSeconds - t));
    const double blocks = beat.kind == Detected ? 2.0 : 3.0;
    EXPECT_LE(nearest, blocks * kBlockSeconds) << "beat of kind " << beat.kind << " at block " << beat.block;
  }
}

// A steady pattern from 0.5 s to 2 s before the end of the piece: a lead-in and a tail of
// silence, so that neither end adds a beat of its own.
constexpr double kPatternStart = 0.5;
constexpr double kTail = 2.0;

StereoSignal Pattern(double bpm, double seconds, bool kick, bool snare, bool hats, bool clicks) {
  Prng prng(0x5eed + static_cast<uint64_t>(bpm));
  StereoSignal signal = signals::Silence(seconds);
  const double from = kPatternStart, to = seconds - kTail;
  if (clicks) signals::AddEvery(signal, Drum::Click, bpm, 1.0, 0.0, from, to, 0.8f, prng);
  if (kick) signals::AddEvery(signal, Drum::Kick, bpm, 1.0, 0.0, from, to, 0.6f, prng);
  if (snare) signals::AddEvery(signal, Drum::Snare, bpm, 2.0, 1.0, from, to, 0.4f, prng);
  if (hats) signals::AddEvery(signal, Drum::HiHat, bpm, 1.0, 0.0, from, to, 0.15f, prng);
  return signal;
}

struct TempoCase {
  const char* name;
  double bpm;
  bool kick, snare, hats, clicks;
  bool fold;
  int32_t tempo;       // expected GetTempo
  int32_t foldFactor;  // expected foldFactorApplied
};

class KnownTempo : public testing::TestWithParam<TempoCase> {};

TEST_P(KnownTempo, GivesTheTempoAndBeatsOnTheHits) {
  const TempoCase& c = GetParam();
  const double seconds = 30.0;
  SignalProducer producer(Pattern(c.bpm, seconds, c.kick, c.snare, c.hats, c.clicks));
  BeatAnalyzer analyzer;
  analyzer.blockProducer = &producer;
  analyzer.foldFastTempo = c.fold;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"generated"));
  EXPECT_EQ(analyzer.GetTempo(), c.tempo);
  EXPECT_EQ(analyzer.GetDurationMs(), static_cast<int32_t>(std::floor(seconds * 44100 / 1024) * 1024 / 44.1));
  ExpectWellFormed(analyzer);
  const std::vector<BeatRecord> records = Records(analyzer);
  ASSERT_FALSE(records.empty());
  ExpectOnBeats(analyzer, signals::BeatTimes(c.bpm, kPatternStart, seconds - kTail));
  EXPECT_EQ(analyzer.foldFactorApplied, c.foldFactor);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, KnownTempo,
    testing::Values(TempoCase{"clicks_80", 80, false, false, false, true, true, 80, 1},
                    TempoCase{"clicks_120_unfolded", 120, false, false, false, true, false, 120, 1},
                    TempoCase{"kicks_140_folded", 140, true, false, false, false, true, 70, 2},
                    TempoCase{"kicks_140_unfolded", 140, true, false, false, false, false, 140, 1},
                    TempoCase{"kick_snare_hats_72", 72, true, true, true, false, true, 72, 1}),
    [](const testing::TestParamInfo<TempoCase>& param) { return std::string(param.param.name); });

TEST(AnalyzeMusicFile, ALouderBusierSecondHalfOpensASection) {
  const double bpm = 80.0, half = 24.0;
  Prng prng(7);
  StereoSignal signal = signals::Silence(2 * half);
  signals::AddEvery(signal, Drum::Kick, bpm, 1.0, 0.0, 0.0, half, 0.1f, prng);
  signals::AddEvery(signal, Drum::Kick, bpm, 1.0, 0.0, half, 2 * half, 0.7f, prng);
  signals::AddEvery(signal, Drum::Snare, bpm, 2.0, 1.0, half, 2 * half, 0.5f, prng);
  signals::AddEvery(signal, Drum::HiHat, bpm, 0.5, 0.0, half, 2 * half, 0.3f, prng);
  SignalProducer producer(signal);
  BeatAnalyzer analyzer;
  analyzer.blockProducer = &producer;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"generated"));
  ExpectWellFormed(analyzer);
  ASSERT_GE(analyzer.sectionEntries.size(), 2u);
  // The steady quiet half is one section; a section opens within one bar of the change.
  const double bar = 4 * 60.0 / bpm;
  bool opensAtChange = false;
  for (size_t i = 0; i < analyzer.beatRecords.size(); ++i) {
    const BeatRecord& record = analyzer.beatRecords[i];
    if ((record.flags & 0x2) == 0) continue;
    const double at = record.startMs / 1000.0;
    if (std::fabs(at - half) <= bar) opensAtChange = true;
    if (i > 0) {
      EXPECT_GT(at, half - bar) << "a section opens in the quiet half at " << record.startMs << " ms";
    }
  }
  EXPECT_TRUE(opensAtChange);
}

TEST(AnalyzeMusicFile, SilenceGivesNoBeatsAndNoTempo) {
  SignalProducer producer(signals::Silence(10.0));
  BeatAnalyzer analyzer;
  analyzer.blockProducer = &producer;
  analyzer.tempo = 123.0f;
  analyzer.beatRecords.resize(3);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"generated"));
  EXPECT_TRUE(Records(analyzer).empty());
  EXPECT_EQ(analyzer.GetTempo(), 0);
  EXPECT_GT(analyzer.GetDurationMs(), 9900);
  EXPECT_TRUE(analyzer.barEntries.empty());
  EXPECT_TRUE(analyzer.sectionEntries.empty());
}

// The driver against the steps run by hand: with folding off the descriptor and
// classification steps run once and FoldFastTempo not at all; with folding on they run
// again on the folded grid.
TEST(AnalyzeMusicFile, RunsTheStepsInTheirOrder) {
  for (bool fold : {false, true}) {
    SCOPED_TRACE(fold ? "fold on" : "fold off");
    SignalProducer producer(Pattern(140, 20.0, true, false, false, false));
    BeatAnalyzer driven;
    driven.blockProducer = &producer;
    driven.foldFastTempo = fold;
    ASSERT_TRUE(driven.AnalyzeMusicFile(L"generated"));

    BeatAnalyzer byHand;
    byHand.blockProducer = &producer;
    ASSERT_TRUE(byHand.ComputeVolumeAndSubbandFilter(L"generated"));
    byHand.ComputeVolumeImpulse();
    byHand.ComputeSubbandFFTImpulse();
    byHand.GenerateBeatDistribution_zelk();
    byHand.ComputeBeatDescriptors();
    byHand.ClassifyBeatChanges();
    const float unfolded = byHand.tempo;
    if (fold && byHand.FoldFastTempo()) {
      byHand.ComputeBeatDescriptors();
      byHand.ClassifyBeatChanges();
    }
    byHand.MarkPeriodicBarStarts(4);
    byHand.MarkBeatOnsets();
    byHand.BuildBars();
    byHand.ComputeBarAttribute();
    byHand.MarkSectionStarts();
    byHand.BuildSections();
    byHand.ComputeSectionAttributes();
    byHand.BuildBeatRecords();

    EXPECT_EQ(driven.tempo, byHand.tempo);
    EXPECT_EQ(driven.tempoBeforeFold, unfolded);
    EXPECT_EQ(driven.foldFactorApplied, fold ? 2 : 1);
    EXPECT_EQ(driven.beatEntries, byHand.beatEntries);
    EXPECT_EQ(driven.sectionEntries, byHand.sectionEntries);
    EXPECT_TRUE(SameRecords(driven.beatRecords, byHand.beatRecords));
  }
}

// Only the bar attribute step opens this scope, so the entry exists once it has run.
TEST(ComputeBarAttribute, IsTimedUnderItsOwnName) {
  BeatAnalyzer analyzer;
  analyzer.ComputeBarAttribute();
  EXPECT_EQ(ProfileTable::Process().Snapshot().count(L"ComputeBarAttribute"), 1u);
}

// Producers that fail in each way the measurement can fail.
class FailingProducer : public BlockProducer {
 public:
  explicit FailingProducer(std::function<bool(IBlockSink&)> produce) : produce_(std::move(produce)) {}
  bool Produce(const std::string&, IBlockSink& sink) override { return produce_(sink); }

 private:
  std::function<bool(IBlockSink&)> produce_;
};

TEST(AnalyzeMusicFile, AFailedMeasurementLeavesThePreviousResult) {
  BeatAnalyzer analyzer;
  const std::vector<float> samples(1024, 0.25f);
  struct Case {
    const char* name;
    std::function<bool(IBlockSink&)> produce;
  };
  const Case cases[] = {
      {"cannot deliver", [](IBlockSink&) { return false; }},
      {"no block", [](IBlockSink& sink) { sink.OnEndOfStream(); return true; }},
      {"only a short block",
       [&](IBlockSink& sink) {
         sink.AnalyzeBlockSamples(samples.data(), samples.data(), 1000);
         sink.OnEndOfStream();
         return true;
       }},
      {"aborted",
       [&](IBlockSink& sink) {
         for (int i = 0; i < 50; ++i) sink.AnalyzeBlockSamples(samples.data(), samples.data(), 1024);
         analyzer.Abort();
         sink.OnEndOfStream();
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analyzer.beatRecords = {{0, 500, 0, 0, 0, 3}, {500, 1000, 0, 0, 1, 0x81}};
    analyzer.duration = 12.5f;
    analyzer.tempo = 119.5f;
    const std::vector<BeatRecord> before = analyzer.beatRecords;
    FailingProducer producer(c.produce);
    analyzer.blockProducer = &producer;
    EXPECT_FALSE(analyzer.AnalyzeMusicFile(L"failing"));
    EXPECT_TRUE(SameRecords(Records(analyzer), before));
    EXPECT_EQ(analyzer.GetDurationMs(), 12500);
    EXPECT_EQ(analyzer.GetTempo(), 120);
  }
}

TEST(AnalyzeMusicFile, AFailureAfterASuccessKeepsTheSuccess) {
  SignalProducer good(Pattern(80, 20.0, false, false, false, true));
  FailingProducer bad([](IBlockSink&) { return false; });
  BeatAnalyzer analyzer;
  analyzer.blockProducer = &good;
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"good"));
  const std::vector<BeatRecord> before = Records(analyzer);
  const int32_t duration = analyzer.GetDurationMs();
  const int32_t tempo = analyzer.GetTempo();
  ASSERT_FALSE(before.empty());
  analyzer.blockProducer = &bad;
  EXPECT_FALSE(analyzer.AnalyzeMusicFile(L"bad"));
  EXPECT_TRUE(SameRecords(Records(analyzer), before));
  EXPECT_EQ(analyzer.GetDurationMs(), duration);
  EXPECT_EQ(analyzer.GetTempo(), tempo);
}

}  // namespace
}  // namespace pulsor
