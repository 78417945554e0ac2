// AnalyzeMusicFile end to end on generated signals, fed through the block-producer seam of
// the library's analyzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/beat_records.h"
#include "analyzer/block_producer.h"
#include "analyzer/grid_stage.h"
#include "analyzer/onset_stage.h"
#include "analyzer/profiling.h"
#include "engine/library_analyzer.h"
#include "grid/bars.h"
#include "grid/beat_descriptors.h"
#include "grid/sections.h"
#include "grid/tempo_fold.h"
#include "support/signal_producer.h"
#include "support/signals.h"

namespace pulsor::grid {
namespace {

using signals::Drum;
using signals::Prng;
using signals::SignalProducer;
using signals::StereoSignal;

constexpr double kBlockSeconds = 1024.0 / 44100.0;

using engine::LibraryAnalyzer;

// A library analyzer whose blocks come from producer.
analyzer::AnalyzerSeams FedBy(analyzer::BlockProducer& producer) {
  analyzer::AnalyzerSeams seams;
  seams.blockProducer = &producer;
  return seams;
}

std::vector<BeatRecord> Records(IBeatAnalyzer& analyzer) {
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
void ExpectWellFormed(const analyzer::BeatGrid& grid) {
  const std::vector<BeatRecord>& records = grid.records;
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
  for (const BarEntry& bar : grid.bars) {
    EXPECT_GE(bar.beats.size(), 1u);
    EXPECT_LE(bar.beats.size(), 4u);
    largestBarOnsetSum = std::max(largestBarOnsetSum, bar.onsetSum);
  }
  EXPECT_EQ(grid.largestBarOnsetSum, largestBarOnsetSum);
  EXPECT_EQ(records.size(), grid.beats.size());
}

// Each detected beat lies within two blocks of a hit. An onset is credited to the last
// block before the rise it starts, so a beat sits one to two blocks before a sharp hit's
// exact time; a kick's slower rise can move its onset a block or two later. An inserted
// beat is placed between its neighbours by truncating division: one block more.
void ExpectOnBeats(const analyzer::BeatGrid& grid, const std::vector<double>& hitTimes) {
  for (const BeatEntry& beat : grid.beats) {
    double nearest = std::numeric_limits<double>::max();
    for (double t : hitTimes) nearest = std::min(nearest, std::fabs(beat.block * kBlockSeconds - t));
    const double blocks = beat.kind == onsets::Detected ? 2.0 : 3.0;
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

// A producer that hands on to another, which can be changed between analyses.
class ReplaceableProducer : public analyzer::BlockProducer {
 public:
  explicit ReplaceableProducer(BlockProducer* to) : to_(to) {}
  void Use(BlockProducer* to) { to_ = to; }
  bool Produce(const std::string& path, IBlockSink& sink) override { return to_->Produce(path, sink); }

 private:
  BlockProducer* to_;
};

// Producers that fail in each way the measurement can fail.
class FailingProducer : public analyzer::BlockProducer {
 public:
  explicit FailingProducer(std::function<bool(IBlockSink&)> produce) : produce_(std::move(produce)) {}
  bool Produce(const std::string&, IBlockSink& sink) override { return produce_(sink); }

 private:
  std::function<bool(IBlockSink&)> produce_;
};

struct TempoCase {
  const char* name;
  double bpm;
  bool kick, snare, hats, clicks;
  bool fold;
  int32_t tempo;       // expected GetTempo
  int32_t foldFactor;  // expected fold factor of the grid
};

class KnownTempo : public testing::TestWithParam<TempoCase> {};

TEST_P(KnownTempo, GivesTheTempoAndBeatsOnTheHits) {
  const TempoCase& c = GetParam();
  const double seconds = 30.0;
  SignalProducer producer(Pattern(c.bpm, seconds, c.kick, c.snare, c.hats, c.clicks));
  LibraryAnalyzer analyzer(FedBy(producer));
  analyzer.SetFoldFastTempo(c.fold);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"generated"));
  EXPECT_EQ(analyzer.GetTempo(), c.tempo);
  EXPECT_EQ(analyzer.GetDurationMs(), static_cast<int32_t>(std::floor(seconds * 44100 / 1024) * 1024 / 44.1));
  const analyzer::BeatGrid& grid = analyzer.State().Grid();
  ExpectWellFormed(grid);
  const std::vector<BeatRecord> records = Records(analyzer);
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(SameRecords(records, grid.records));
  ExpectOnBeats(grid, signals::BeatTimes(c.bpm, kPatternStart, seconds - kTail));
  EXPECT_EQ(grid.foldFactor, c.foldFactor);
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
  LibraryAnalyzer analyzer(FedBy(producer));
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"generated"));
  const analyzer::BeatGrid& grid = analyzer.State().Grid();
  ExpectWellFormed(grid);
  ASSERT_GE(grid.sections.size(), 2u);
  // The steady quiet half is one section; a section opens within one bar of the change.
  const double bar = 4 * 60.0 / bpm;
  bool opensAtChange = false;
  for (size_t i = 0; i < grid.records.size(); ++i) {
    const BeatRecord& record = grid.records[i];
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
  SignalProducer drums(Pattern(80, 20.0, false, false, false, true));
  SignalProducer producer(signals::Silence(10.0));
  ReplaceableProducer source(&drums);
  LibraryAnalyzer analyzer(FedBy(source));
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"drums first"));
  ASSERT_FALSE(Records(analyzer).empty());
  source.Use(&producer);
  ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"generated"));
  EXPECT_TRUE(Records(analyzer).empty());
  EXPECT_EQ(analyzer.GetTempo(), 0);
  EXPECT_GT(analyzer.GetDurationMs(), 9900);
  EXPECT_TRUE(analyzer.State().Grid().bars.empty());
  EXPECT_TRUE(analyzer.State().Grid().sections.empty());
}

// What the order of the grid's steps guarantees, seen in what the driven analyzer holds
// (the golden test fixes the records, durations and tempi these give, fold on and off):
// - the fold takes the beat distribution's grid: its tempo is kept as the tempo before the
//   fold and divided by the factor, and it keeps some of those beats and moves none;
// - the descriptors are those of the beats as they end up, folded or not;
// - bars hold copies of the final beats, sections of the final bars (section starts
//   included), and the records carry the beats' onset marks;
// - nothing after the onset stage touches the onset series: the band intervals, say, stay
//   what that stage made (the grid keeps the supported bands beside them).
void ExpectEachStepSawTheFinishedWorkOfTheOnesBefore(const analyzer::BeatAnalyzer& state) {
  const analyzer::BeatGrid& grid = state.Grid();
  const analyzer::BlockSeries& blocks = state.Blocks();
  ASSERT_FALSE(grid.beats.empty());

  std::vector<BeatEntry> measuredAgain = grid.beats;
  const float largestPeak =
      ComputeBeatDescriptors(measuredAgain, analyzer::SeriesOf(blocks, state.Onsets()), blocks.blockCount);
  EXPECT_EQ(grid.beats, measuredAgain) << "descriptors of other beats than the final ones";
  EXPECT_EQ(grid.largestVolumePeak, largestPeak);

  for (size_t i = 0; i < grid.bars.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "bar " << i);
    const BarEntry& bar = grid.bars[i];
    ASSERT_LE(bar.firstBeat, bar.lastBeat);
    ASSERT_LT(static_cast<size_t>(bar.lastBeat), grid.beats.size());
    const std::vector<BeatEntry> beats(grid.beats.begin() + bar.firstBeat, grid.beats.begin() + bar.lastBeat + 1);
    EXPECT_EQ(bar.beats, beats);
  }
  for (size_t i = 0; i < grid.sections.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "section " << i);
    const SectionEntry& section = grid.sections[i];
    ASSERT_LE(section.firstBar, section.lastBar);
    ASSERT_LT(static_cast<size_t>(section.lastBar), grid.bars.size());
    const std::vector<BarEntry> bars(grid.bars.begin() + section.firstBar, grid.bars.begin() + section.lastBar + 1);
    EXPECT_EQ(section.bars, bars);
  }
  ASSERT_EQ(grid.records.size(), grid.beats.size());
  for (size_t i = 0; i < grid.records.size(); ++i) {
    EXPECT_EQ(grid.records[i].flags & (OnsetAtBeat | OnsetAtHalfBeat), grid.beats[i].flags) << "record " << i;
  }

  analyzer::ProfileTable table;
  analyzer::ProfileSheet sheet(&analyzer::MonotonicMilliseconds, table);
  const analyzer::OnsetSeries onsets = analyzer::ComputeOnsetSeries(blocks, sheet);
  EXPECT_EQ(state.Onsets().subbandInterval, onsets.subbandInterval);
  EXPECT_EQ(state.Onsets().subbandImpulse, onsets.subbandImpulse);
  EXPECT_EQ(state.Onsets().volumeImpulse, onsets.volumeImpulse);
}

TEST(AnalyzeMusicFile, EachStepSeesTheFinishedWorkOfTheStepsBeforeIt) {
  struct Case {
    const char* name;
    double bpm;
    int32_t foldFactor;  // with the fold on
  };
  const Case cases[] = {{"140 BPM: folded by 2", 140.0, 2}, {"184 BPM: folded by 4", 184.0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignalProducer producer(Pattern(c.bpm, 20.0, true, false, false, false));
    LibraryAnalyzer unfolded(FedBy(producer));
    unfolded.SetFoldFastTempo(false);
    ASSERT_TRUE(unfolded.AnalyzeMusicFile(L"generated"));
    LibraryAnalyzer folded(FedBy(producer));
    folded.SetFoldFastTempo(true);
    ASSERT_TRUE(folded.AnalyzeMusicFile(L"generated"));
    const analyzer::BeatGrid& off = unfolded.State().Grid();
    const analyzer::BeatGrid& on = folded.State().Grid();

    EXPECT_EQ(off.foldFactor, 1);
    EXPECT_EQ(off.tempoBeforeFold, off.tempo);
    ASSERT_EQ(on.foldFactor, c.foldFactor);
    EXPECT_EQ(on.tempoBeforeFold, off.tempo);
    EXPECT_EQ(on.tempo, off.tempo / static_cast<float>(c.foldFactor));
    ASSERT_EQ(off.supportedBands.size(), static_cast<size_t>(unfolded.State().Blocks().blockCount));
    EXPECT_TRUE(std::any_of(off.supportedBands.begin(), off.supportedBands.end(), [](uint32_t w) { return w != 0u; }));
    EXPECT_EQ(on.supportedBands, off.supportedBands);  // found before the fold, and kept
    std::set<int32_t> unfoldedBlocks;
    for (const BeatEntry& beat : off.beats) unfoldedBlocks.insert(beat.block);
    EXPECT_LT(on.beats.size(), off.beats.size());
    for (const BeatEntry& beat : on.beats) EXPECT_EQ(unfoldedBlocks.count(beat.block), 1u) << beat.block;

    for (const LibraryAnalyzer* analyzer : {&unfolded, &folded}) {
      SCOPED_TRACE(analyzer == &folded ? "fold on" : "fold off");
      ExpectEachStepSawTheFinishedWorkOfTheOnesBefore(analyzer->State());
    }
  }
}

// Only the bar attribute step opens this scope: run on its own, with a table of its own, it
// leaves its entry and no other.
TEST(ComputeBarAttribute, IsTimedUnderItsOwnName) {
  analyzer::ProfileTable table;
  analyzer::ProfileSheet sheet(&analyzer::MonotonicMilliseconds, table);
  const analyzer::BlockSeries blocks;
  analyzer::BeatGrid grid;
  ComputeBarAttribute(blocks, grid, sheet);
  const std::map<std::wstring, uint32_t> entries = table.Snapshot();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, L"ComputeBarAttribute");
}

TEST(AnalyzeMusicFile, AFailedMeasurementLeavesThePreviousResult) {
  const std::vector<float> samples(1024, 0.25f);
  SignalProducer good(Pattern(80, 20.0, false, false, false, true));
  ReplaceableProducer source(&good);
  LibraryAnalyzer analyzer(FedBy(source));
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
    source.Use(&good);
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(L"good"));
    const std::vector<BeatRecord> before = Records(analyzer);
    const int32_t duration = analyzer.GetDurationMs();
    const int32_t tempo = analyzer.GetTempo();
    ASSERT_FALSE(before.empty());
    FailingProducer producer(c.produce);
    source.Use(&producer);
    EXPECT_FALSE(analyzer.AnalyzeMusicFile(L"failing"));
    EXPECT_TRUE(SameRecords(Records(analyzer), before));
    EXPECT_EQ(analyzer.GetDurationMs(), duration);
    EXPECT_EQ(analyzer.GetTempo(), tempo);
  }
}

}  // namespace
}  // namespace pulsor::grid
