// The block callback and the block post-processing of the analyzer: what is stored, when
// decoding is cut short, progress, throttling (seen through a fake ThreadControl) and the
// series made from the records.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "support/literal_block_features.h"

namespace pulsor::analyzer {

using features::BlockFeatures;
using features::kBandCount;
using features::kBlockSamples;

namespace {

// One stereo block. Both channels have full length and hold zeros until they are filled.
struct Block {
  std::vector<float> left = std::vector<float>(kBlockSamples);
  std::vector<float> right = std::vector<float>(kBlockSamples);
};

// The engine is seeded on each call, so the same seed gives the same block again. The right
// channel has half the range of the left, so the two differ in level as well as in values.
Block Noise(uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  Block block;
  for (int k = 0; k < kBlockSamples; ++k) {
    block.left[k] = unit(engine);
    block.right[k] = 0.5f * unit(engine);
  }
  return block;
}

// Records every throttling call with the number of blocks stored when it came.
class FakeThreadControl final : public ThreadControl {
 public:
  struct Event {
    bool lower;  // false: a sleep
    size_t storedBlocks;
    uint32_t milliseconds;
    // Lets a test compare the whole event list at once, order included.
    bool operator==(const Event&) const = default;
  };
  // Reads the stored count through the analyzer pointer, which therefore has to be set before the
  // first throttled block arrives.
  void LowerPriority() override { events.push_back({true, analyzer->Measured().size(), 0}); }
  // Returns at once, so tests that ask for sleeps take no extra time.
  void SleepMs(uint32_t milliseconds, const std::atomic<bool>&) override {
    events.push_back({false, analyzer->Measured().size(), milliseconds});
  }
  std::vector<Event> events;
  // Filled in after construction, because the analyzer is itself built with a pointer to this
  // object.
  const BeatAnalyzer* analyzer = nullptr;  // whose stored blocks are counted
};

// The seams carry a pointer to control, so control has to outlive the analyzer built from them.
AnalyzerSeams ThrottledBy(FakeThreadControl& control) {
  AnalyzerSeams seams;
  seams.threadControl = &control;
  return seams;
}

class BlockSink : public ::testing::Test {
 protected:
  BlockSink() { fake.analyzer = &analyzer; }

  // Changes the analyzer's options as change says.
  template <typename Change>
  void With(Change change) {
    // Starts from the current settings and writes them back whole, so that Progress, Throttle and
    // Range can be combined in one test without undoing each other.
    AnalysisSettings settings = analyzer.Settings();
    change(settings);
    analyzer.SetSettings(settings);
  }
  // The settings keep the pointer, so out has to stay valid for as long as blocks are fed with it.
  void Progress(int32_t start, int32_t end, int32_t* out) {
    With([&](AnalysisSettings& o) { o.progress = {start, end, out}; });
  }
  void Throttle(uint32_t interval, uint32_t sleepMs) {
    With([&](AnalysisSettings& o) { o.throttle = {true, interval, sleepMs}; });
  }
  void Range(float start, float end) {
    With([&](AnalysisSettings& o) {
      o.range.start = start;
      o.range.end = end;
    });
  }

  // Delivers the same noise block again and again through the interface. samples is just the count
  // that is announced: the buffers always hold kBlockSamples values, so a larger count has to be
  // refused before any sample is read. A blockCount of zero or less delivers nothing.
  void Feed(int blockCount, int32_t samples = kBlockSamples) {
    for (int i = 0; i < blockCount; ++i) {
      IBlockSink& sink = analyzer;
      sink.AnalyzeBlockSamples(block.left.data(), block.right.data(), samples);
    }
  }

  // Declared before the analyzer, so that it is destroyed after the analyzer that points to it.
  FakeThreadControl fake;
  BeatAnalyzer analyzer{ThrottledBy(fake)};
  Block block = Noise(1);
};

TEST_F(BlockSink, StoresTheMeasurementOfLeftPlusIRight) {
  std::vector<Block> delivered;
  // Four different blocks, so that a record stored in the wrong place would not match.
  for (uint32_t seed = 1; seed <= 4; ++seed) delivered.push_back(Noise(seed));
  for (const Block& b : delivered) analyzer.AnalyzeBlockSamples(b.left.data(), b.right.data(), kBlockSamples);

  // Stops the test here on a mismatch, since the loop below indexes the stored blocks by
  // delivered.size().
  ASSERT_EQ(analyzer.Measured().size(), delivered.size());
  EXPECT_FALSE(analyzer.EndOfStream());
  EXPECT_TRUE(fake.events.empty()) << "throttling is off by default";
  for (size_t j = 0; j < delivered.size(); ++j) {
    SCOPED_TRACE(j);
    const BlockFeatures expected =
        literal::MeasureBlock(delivered[j].left.data(), delivered[j].right.data(), analyzer.Edges());
    // Compares bit patterns, with no tolerance; even 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::bit_cast<uint32_t>(analyzer.Measured()[j].volume), std::bit_cast<uint32_t>(expected.volume));
    for (int i = 0; i < kBandCount; ++i) {
      EXPECT_EQ(std::bit_cast<uint32_t>(analyzer.Measured()[j].bands[i]), std::bit_cast<uint32_t>(expected.bands[i]))
          << "band " << i;
    }
  }
}

TEST_F(BlockSink, BlocksOfAnyOtherSizeOrWithoutAChannelChangeNothing) {
  // A value that progress from 0 to 100 cannot produce, so any write to it shows.
  int32_t progress = -7;
  Progress(0, 100, &progress);
  Throttle(1, 1);
  Range(0.0f, 0.01f);  // the range would end at the second block
  analyzer.BeginMeasurement(4);
  for (int32_t count : {1023, 1025, 0, -1, 2048}) {
    SCOPED_TRACE(count);
    Feed(3, count);
    EXPECT_TRUE(analyzer.Measured().empty());
    EXPECT_FALSE(analyzer.EndOfStream());
    EXPECT_EQ(progress, -7);
    EXPECT_TRUE(fake.events.empty());
  }
  analyzer.AnalyzeBlockSamples(nullptr, block.right.data(), kBlockSamples);
  analyzer.AnalyzeBlockSamples(block.left.data(), nullptr, kBlockSamples);
  EXPECT_TRUE(analyzer.Measured().empty()) << "a missing channel is dropped like a short block";
  EXPECT_TRUE(fake.events.empty());
  Feed(1);
  EXPECT_EQ(analyzer.Measured().size(), 1u);
  // One of the four expected blocks is 25 percent. Had the refused blocks been counted, the value
  // would be higher.
  EXPECT_EQ(progress, 25);
  const auto before = fake.events.size();
  // This would be the second block, where the range ends. The stream staying open shows that the
  // range is not tested for a refused block.
  Feed(1, 1023);
  EXPECT_EQ(analyzer.Measured().size(), 1u);
  EXPECT_FALSE(analyzer.EndOfStream());
  EXPECT_EQ(fake.events.size(), before);
}

// A block lasts 1024 / 44100 s, about 23.2 ms. 430 blocks make 9.985 s and 431 make 10.008 s, so a
// range ending at 10 s stops after block 431. The block that reaches the end is still stored.
TEST_F(BlockSink, AnalysisRangeEndsTheStream) {
  const struct {
    const char* name;
    float start, end;
    size_t stored;
  } cases[] = {
      {"10 s: 430 blocks are below it, 431 are not", 0.0f, 10.0f, 431},
      {"the start only takes part in the test", 5.0f, 10.0f, 431},
      {"shorter than one block: the first block is still analysed", 0.0f, 0.01f, 1},
      {"end 0: the whole file", 0.0f, 0.0f, 500},
      {"end equal to start: the whole file", 10.0f, 10.0f, 500},
      {"end before start: the whole file", 12.0f, 10.0f, 500},
      {"negative end: the whole file", -12.0f, -10.0f, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Range(c.start, c.end);
    // Clears the blocks and the end-of-stream state left by the case before.
    analyzer.BeginMeasurement();
    // Goes on delivering after the range has ended, so the stored count also shows that later
    // blocks are dropped.
    Feed(500);
    EXPECT_EQ(analyzer.Measured().size(), c.stored);
    EXPECT_EQ(analyzer.EndOfStream(), c.stored < 500);
  }
}

// Progress is start plus (end - start) * stored / expected with the fraction of the advance
// dropped, then held to at most end. From 10 to 20 over 3 blocks the first gives 13.33, shown as
// 13, and the second 16.67, shown as 16. Over the whole int32 range the advance after 100 of 200
// blocks is 2147483647, which brings the lowest value to -1.
TEST_F(BlockSink, ProgressRunsFromStartToEndAndStopsThere) {
  const int32_t low = std::numeric_limits<int32_t>::min();
  const int32_t high = std::numeric_limits<int32_t>::max();
  const struct {
    const char* name;
    int32_t start, end, expectedBlocks;
    std::vector<std::pair<int, int32_t>> afterBlock;  // (blocks stored, progress)
  } cases[] = {
      {"0..100 over 200 blocks", 0, 100, 200, {{1, 0}, {2, 1}, {3, 1}, {199, 99}, {200, 100}, {201, 100}, {260, 100}}},
      {"10..20 over 3 blocks", 10, 20, 3, {{1, 13}, {2, 16}, {3, 20}, {4, 20}}},
      // The difference of the two ends does not fit in 32 bits.
      {"the whole int32 range", low, high, 200, {{1, low + 21474836}, {100, -1}, {200, high}, {201, high}}},
      // The cap only bounds from above: a falling range shows its end, then falls past it.
      {"a range that counts down", 100, 0, 4, {{1, 0}, {4, 0}, {8, -100}}},
      {"past the expected count a falling value stays within int32", high, low, 1, {{1, low}, {2, low}, {3, low}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t progress = 12345;
    Progress(c.start, c.end, &progress);
    analyzer.BeginMeasurement(c.expectedBlocks);
    for (const auto& [stored, expected] : c.afterBlock) {
      // Feeds just the blocks still lacking, so the rows of a case must be in ascending order:
      // going from row 3 to row 199 delivers 196 blocks.
      Feed(stored - static_cast<int>(analyzer.Measured().size()));
      EXPECT_EQ(progress, expected) << "after block " << stored;
    }
  }
}

TEST_F(BlockSink, NoProgressWithoutAnExpectedBlockCountOrADestination) {
  int32_t progress = -7;
  Progress(0, 100, &progress);
  // With an expected count of 0 there is nothing to divide by, so the destination stays untouched.
  analyzer.BeginMeasurement(0);
  Feed(3);
  EXPECT_EQ(progress, -7);
  // Now the count is known but there is nowhere to write; the blocks must be stored all the same.
  Progress(0, 100, nullptr);
  analyzer.BeginMeasurement(10);
  Feed(3);
  EXPECT_EQ(analyzer.Measured().size(), 3u);
}

// Each expected event gives the number of blocks stored when it came. A sleep before block 3
// therefore shows 3, which also proves that it comes before the block is stored.
TEST_F(BlockSink, ThrottleLowersPriorityOnceAndSleepsBeforeEveryIntervalthBlock) {
  using Event = FakeThreadControl::Event;
  const struct {
    const char* name;
    bool set;
    uint32_t interval, sleepMs;
    std::vector<Event> events;
  } cases[] = {
      {"off by default", false, 0, 0, {}},
      {"interval 3: before blocks 0, 3, 6", true, 3, 7, {{true, 0, 0}, {false, 0, 7}, {false, 3, 7}, {false, 6, 7}}},
      {"interval 0 acts as 1", true, 0, 2,
       {{true, 0, 0}, {false, 0, 2}, {false, 1, 2}, {false, 2, 2}, {false, 3, 2}, {false, 4, 2}, {false, 5, 2},
        {false, 6, 2}, {false, 7, 2}}},
      {"sleeps of 0 ms are still asked for", true, 4, 0, {{true, 0, 0}, {false, 0, 0}, {false, 4, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeThreadControl control;
    // A new analyzer for each case, because lowering the priority happens once per decoding and
    // would otherwise carry over. The control is declared first and so outlives it.
    BeatAnalyzer fresh(ThrottledBy(control));
    control.analyzer = &fresh;
    // The first case leaves the settings untouched, to show what the analyzer does by default.
    if (c.set) {
      AnalysisSettings settings;
      settings.throttle = {true, c.interval, c.sleepMs};
      fresh.SetSettings(settings);
    }
    for (int i = 0; i < 8; ++i) fresh.AnalyzeBlockSamples(block.left.data(), block.right.data(), kBlockSamples);
    EXPECT_EQ(fresh.Measured().size(), 8u);
    EXPECT_EQ(control.events, c.events);
  }
}

TEST_F(BlockSink, ThrottleLowersPriorityAgainInTheNextDecoding) {
  // An interval of 100 is longer than either run of two blocks, so each run sleeps just before its
  // first block.
  Throttle(100, 1);
  Feed(2);
  analyzer.BeginMeasurement();  // what the decoding step does before it starts
  Feed(2);
  using Event = FakeThreadControl::Event;
  // The second pair shows 0 stored blocks again: the new measurement restarts the block count as
  // well as the lowering of the priority.
  const std::vector<Event> expected = {{true, 0, 0}, {false, 0, 1}, {true, 0, 0}, {false, 0, 1}};
  EXPECT_EQ(fake.events, expected);
}

TEST_F(BlockSink, ZeroIntervalInTheOptionsNeverReachesTheModulo) {
  Throttle(0, 1);
  // The zero is already raised to 1 when the settings are stored, so reading them back shows the
  // value in use.
  EXPECT_EQ(analyzer.Settings().throttle.interval, 1u);
  Feed(2);
  EXPECT_EQ(fake.events.size(), 3u);  // lowered once, slept before each block
}

TEST_F(BlockSink, AbortEndsTheStreamWithoutStoringOrReporting) {
  int32_t progress = -7;
  Progress(0, 100, &progress);
  Throttle(1, 1);
  analyzer.BeginMeasurement(10);
  Feed(3);
  // Three of ten blocks, and the value that has to stand still after the abort.
  ASSERT_EQ(progress, 30);
  const auto eventsBefore = fake.events.size();
  analyzer.Abort();
  // One block at a time, so that the state is checked after each delivery and not just after the
  // last.
  for (int i = 0; i < 3; ++i) {
    Feed(1);
    EXPECT_TRUE(analyzer.EndOfStream());
    EXPECT_EQ(analyzer.Measured().size(), 3u);
    EXPECT_EQ(progress, 30);
    EXPECT_EQ(fake.events.size(), eventsBefore) << "no throttling after an abort";
  }
}

TEST_F(BlockSink, EveryCallIsTimedRejectedBlocksIncluded) {
  // Five samples do not make a block, so nothing is stored, yet the call must leave an entry in
  // the profile.
  Feed(1, 5);
  EXPECT_EQ(ProfileTable::Process().Snapshot().count(L"AnalyzeBlockSamples"), 1u);
}

// --- PostProcessAllBlocks ---

BlockFeatures Record(int j) {
  BlockFeatures features;
  // The volume climbs from 0 to 0.999 and starts again every 1000 blocks, so its maximum first
  // comes at block 999.
  features.volume = static_cast<float>(j % 1000) * 0.001f;
  // Band and block can both be read from the value, as long as j stays below 100000: band 3 of
  // block 12345 holds 312345.
  for (int i = 0; i < kBandCount; ++i) features.bands[i] = static_cast<float>(i * 100000 + j);
  return features;
}

TEST_F(BlockSink, PostProcessingWithoutBlocksFailsAndKeepsTheEarlierSeries) {
  BlockSeries earlier;
  earlier.blockCount = 2;
  earlier.duration = 5.0f;
  earlier.volume = {1.0f, 2.0f};
  earlier.subbands[3] = {4.0f, 5.0f};
  earlier.maxVolume = 2.0f;
  analyzer.SetBlockSeries(earlier);
  // Empties the list of measured blocks but leaves the series set above in place, so the call
  // below has no input.
  analyzer.BeginMeasurement();
  EXPECT_FALSE(analyzer.PostProcessAllBlocks());
  const BlockSeries& kept = analyzer.Blocks();
  EXPECT_EQ(kept.blockCount, 2) << "the stage is replaced whole or not at all";
  EXPECT_EQ(kept.duration, 5.0f);
  EXPECT_EQ(kept.volume, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(kept.subbands[3], (std::vector<float>{4.0f, 5.0f}));
  EXPECT_EQ(kept.maxVolume, 2.0f);
}

TEST_F(BlockSink, PostProcessingOfOneDeliveredBlock) {
  BlockSeries earlier;
  earlier.volume.assign(7, 9.0f);  // an earlier analysis's longer series
  analyzer.SetBlockSeries(earlier);
  Feed(1);
  // A copy, since post-processing empties the list that this record is read from.
  const BlockFeatures record = analyzer.Measured()[0];
  ASSERT_TRUE(analyzer.PostProcessAllBlocks());
  const BlockSeries& series = analyzer.Blocks();
  EXPECT_EQ(series.blockCount, 1);
  // The length of one block in seconds, 1024 / 44100.
  EXPECT_FLOAT_EQ(series.duration, 0.0232199546f);
  ASSERT_EQ(series.volume.size(), 1u);
  EXPECT_EQ(std::bit_cast<uint32_t>(series.volume[0]), std::bit_cast<uint32_t>(record.volume));
  EXPECT_EQ(series.maxVolume, record.volume);
  for (int i = 0; i < kBandCount; ++i) {
    ASSERT_EQ(series.subbands[i].size(), 1u) << "band " << i;
    EXPECT_EQ(std::bit_cast<uint32_t>(series.subbands[i][0]), std::bit_cast<uint32_t>(record.bands[i]));
  }
  EXPECT_TRUE(analyzer.Measured().empty());
  EXPECT_EQ(analyzer.MeasuredBlockRoom(), 0u) << "the block list's memory is given back";
  EXPECT_EQ(ProfileTable::Process().Snapshot().count(L"PostProcessAllBlocks"), 1u);
}

TEST_F(BlockSink, PostProcessingOf44100BlocksCovers1024Seconds) {
  const int n = 44100;
  std::vector<BlockFeatures> records;
  for (int j = 0; j < n; ++j) records.push_back(Record(j));
  // Restoring also runs the post-processing: the series can be read right after it, with no
  // separate call.
  ASSERT_EQ(analyzer.RestoreMeasuredBlocks(records), MeasureOutcome::kMeasured);
  const BlockSeries& series = analyzer.Blocks();
  EXPECT_EQ(series.blockCount, n);
  // 44100 blocks of 1024 samples at 44100 Hz last exactly 1024 s, so the test compares without a
  // tolerance.
  EXPECT_EQ(series.duration, 1024.0f);
  EXPECT_EQ(series.maxVolume, Record(999).volume);
  ASSERT_EQ(series.volume.size(), static_cast<size_t>(n));
  for (int i = 0; i < kBandCount; ++i) ASSERT_EQ(series.subbands[i].size(), static_cast<size_t>(n));
  // Samples both ends, the first volume peak and a block in the middle, where a shifted or swapped
  // band would give another value.
  for (int j : {0, 1, 999, 12345, n - 1}) {
    SCOPED_TRACE(j);
    EXPECT_EQ(series.volume[j], Record(j).volume);
    for (int i = 0; i < kBandCount; ++i) EXPECT_EQ(series.subbands[i][j], Record(j).bands[i]) << "band " << i;
  }
  EXPECT_TRUE(analyzer.Measured().empty());
}

}  // namespace
}  // namespace pulsor::analyzer
