// The stages of the beat distribution, each driven alone on small fixtures, and the whole
// chain of stages under every kind of period.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "onsets/beat_distribution.h"

namespace pulsor::onsets {
namespace {

// Feeds hand-made block series to the beat stages and compares what comes out, mostly as sparse
// maps from block to value. The interval runs yield a period in blocks and a tolerance; these
// steer band support and thinning, whose surviving candidates become marks, then filled gaps, then
// a timed list with a tempo. Most tests walk a table of named cases and build new buffers for
// each, so no case depends on the one before. The last two tests chain the stages, once between
// guard values and once on an empty piece.
constexpr float kBlockDuration = 1024.0f / 44100.0f;
constexpr int kBands = 32;

using Bands = std::vector<std::vector<float>>;
using Values = std::map<int, float>;  // block -> value; every other block 0

// Keys must lie in 0 to count - 1, because the write is not range-checked.
std::vector<float> Series(int count, const Values& values) {
  std::vector<float> series(static_cast<size_t>(count), 0.0f);
  for (const auto& [block, value] : values) series[static_cast<size_t>(block)] = value;
  return series;
}

// The reverse of Series. Negative fill values count as non-zero, so a block that a stage failed to
// write appears in the map and breaks the comparison.
Values NonZero(const std::vector<float>& series) {
  Values values;
  for (size_t i = 0; i < series.size(); ++i) {
    if (series[i] != 0.0f) values[static_cast<int>(i)] = series[i];
  }
  return values;
}

// Gives failed comparisons a readable text, in ascending block order because the map is sorted.
std::string Describe(const Values& values) {
  std::string text = "{";
  for (const auto& [block, value] : values) {
    text += ' ';
    text += std::to_string(block);
    text += ':';
    text += std::to_string(value);
  }
  return text + " }";
}

// ---- Stage 1: interval runs and the beat period ----

struct Interval {
  // The value in seconds is stored at this block of this band; a zero in the grid means no
  // interval there.
  int band;
  int block;
  float seconds;
};

// Intervals placed one after another, 25 blocks apart from block 10 on, in one band.
std::vector<Interval> InBand(int band, std::vector<float> seconds, int firstBlock = 10) {
  // With the default start the values land on blocks 10, 35, 60 and so on, which is where the
  // expected run starts and ends come from. The spacing is fixed and does not follow the seconds:
  // 0.5 s is about 21.5 blocks, yet its neighbours are still 25 apart.
  std::vector<Interval> placed;
  for (size_t n = 0; n < seconds.size(); ++n) placed.push_back({band, firstBlock + 25 * static_cast<int>(n), seconds[n]});
  return placed;
}

// The order of the two lists has no effect on a result, since each interval is written to its own
// band and block.
std::vector<Interval> Join(std::vector<Interval> a, const std::vector<Interval>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// When found is false the remaining fields are placeholders and are not compared.
struct PeriodCase {
  const char* name;
  std::vector<Interval> intervals;
  bool found;
  int band, start, end, length;
  float seconds;  // to 1e-6: a float mean
  int periodBlocks, tolerance;
};

TEST(FindBeatPeriod, LongestRunOfSteadyIntervals) {
  const int count = 400;
  const std::vector<PeriodCase> cases = {
      {"within 10 % of the first interval", InBand(0, {0.50f, 0.52f, 0.48f, 0.60f, 0.50f}), true, 0, 10, 60, 3,
       0.50f, 21, 2},
      {"measured against the run's first interval", InBand(0, {0.5f, 0.551f, 0.5f, 0.5f, 0.9f}), true, 0, 35, 85, 3,
       (0.551f + 0.5f + 0.5f) / 3.0f, 22, 2},
      {"members after the first must exceed 0.3 s", InBand(0, {0.31f, 0.305f, 0.31f, 0.30f, 0.9f}), true, 0, 10, 60,
       3, (0.31f + 0.305f + 0.31f) / 3.0f, 13, 1},
      {"0.3 s or shorter never grows", InBand(0, {0.28f, 0.28f, 0.28f, 0.28f, 0.9f}), false, -1, -1, -1, 0, 0.0f, 0,
       0},
      {"run to the end dropped while a closed run exists",
       Join(InBand(0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}), InBand(4, {0.4f, 0.4f, 0.9f})), true, 4, 10, 35, 2, 0.4f,
       17, 2},
      {"no closed run: the longest run to the end counts",
       Join(InBand(2, {0.45f, 0.45f, 0.45f, 0.45f}), InBand(5, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f})), true, 5, 10, 110, 5,
       0.6f, 25, 3},
      {"only runs of one onset closed: the run to the end counts", InBand(3, {0.5f, 0.9f, 0.4f, 0.7f, 0.7f}), true, 3, 85, 110, 2, 0.7f,
       30, 3},
      {"tie keeps the lowest band", Join(InBand(6, {0.5f, 0.5f, 0.5f, 0.9f}), InBand(1, {0.6f, 0.6f, 0.6f, 0.2f})),
       true, 1, 10, 60, 3, 0.6f, 25, 3},
      {"tie keeps the earliest run", InBand(2, {0.5f, 0.5f, 0.9f, 0.7f, 0.7f, 0.2f}), true, 2, 10, 35, 2, 0.5f, 21, 2},
      {"tie among runs to the end keeps the lowest band",
       Join(InBand(9, {0.5f, 0.5f, 0.5f}), InBand(7, {0.6f, 0.6f, 0.6f})), true, 7, 10, 60, 3, 0.6f, 25, 3},
      {"a single interval gives no period", InBand(0, {0.5f}), false, -1, -1, -1, 0, 0.0f, 0, 0},
      {"nothing", {}, false, -1, -1, -1, 0, 0.0f, 0, 0},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The grid is rebuilt for each case, so intervals of an earlier case cannot extend a run.
    Bands intervals(kBands, std::vector<float>(count, 0.0f));
    for (const Interval& i : c.intervals) intervals[static_cast<size_t>(i.band)][static_cast<size_t>(i.block)] = i.seconds;
    const BeatPeriod period = FindBeatPeriod(intervals, count, kBlockDuration);
    EXPECT_EQ(period.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(period.run.band, c.band);
    EXPECT_EQ(period.run.start, c.start);
    EXPECT_EQ(period.run.end, c.end);
    EXPECT_EQ(period.run.length, c.length);
    EXPECT_NEAR(period.seconds, c.seconds, 1e-6f);
    EXPECT_EQ(period.blocks, c.periodBlocks);
    EXPECT_EQ(period.tolerance, c.tolerance);
  }
}

// The period in blocks is cut to a whole number and must be at least 1: 0.5 s over 0.6 s blocks
// gives 0.83, hence 0 and no period, while 0.5 s blocks give exactly 1.
TEST(FindBeatPeriod, EmptyPieceAndPeriodsUnderOneBlock) {
  EXPECT_FALSE(FindBeatPeriod(Bands(kBands), 0, kBlockDuration).found);
  Bands intervals(kBands, std::vector<float>(100, 0.0f));
  intervals[0][10] = intervals[0][30] = 0.5f;
  // The differing interval closes the run of two, so the run itself is valid and only the block
  // duration decides the outcome.
  intervals[0][50] = 0.9f;
  // Intervals measured with another block duration: 0.5 s is less than one 0.6 s block.
  EXPECT_FALSE(FindBeatPeriod(intervals, 100, 0.6f).found);
  EXPECT_TRUE(FindBeatPeriod(intervals, 100, 0.5f).found);
  EXPECT_EQ(FindBeatPeriod(intervals, 100, 0.5f).blocks, 1);
}

// The cases 25 and 45 tell halves-up from halves-to-even: 2.5 must become 3 and 4.5 must become 5.
// Very short periods may have no tolerance at all, as 1 block gives 0.
TEST(PeriodTolerance, ATenthOfThePeriodHalvesUp) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {{11, 1}, {14, 1}, {15, 2}, {21, 2}, {24, 2},
                                                          {25, 3}, {35, 4}, {45, 5}, {1, 0}, {5, 1}};
  for (const auto& [blocks, tolerance] : cases) EXPECT_EQ(PeriodTolerance(blocks), tolerance) << blocks;
}

// ---- Stage 2: band support ----

struct SupportCase {
  // Only the class at onset is compared with expected; the classes of the other onsets are left
  // unchecked.
  const char* name;
  int onset;
  std::vector<int> others;  // further onsets of the band
  float expected;           // class at the onset
};

// The windows lie one, two and three periods to either side of the onset, each widened by the
// tolerance. For block 150 they are centred on 87, 108, 129, 171, 192 and 213. Onsets at 170 and
// 172 both fall in 169 to 173 and score once, so adding 192 makes two hits, one too few. For block
// 20 the first earlier window is -3 to 1; its part inside the array still counts, so an onset at
// block 0 is a hit.
TEST(ClassifyBandSupport, ThreeOfSixPeriodicWindowsMustHoldAnOnset) {
  const int count = 300;
  const int p = 21;
  const int tol = 2;
  const std::vector<SupportCase> cases = {
      {"one before, one and two after", 150, {150 - p, 150 + p, 150 + 2 * p}, kSupportedOnset},
      {"two hits", 150, {150 - p, 150 + p}, kUnsupportedOnset},
      {"edges of the tolerance count", 150, {150 - p - tol, 150 + p + tol, 150 + 3 * p - tol}, kSupportedOnset},
      {"just outside the tolerance", 150, {150 - p - tol - 1, 150 + p + tol + 1, 150 + 2 * p + tol + 1},
       kUnsupportedOnset},
      {"two onsets in one window are one hit", 150, {150 + p - 1, 150 + p + 1, 150 + 2 * p}, kUnsupportedOnset},
      {"near the start all three later windows", 10, {10 + p, 10 + 2 * p, 10 + 3 * p}, kSupportedOnset},
      {"near the start earlier windows score nothing", 10, {10 + p, 10 + 2 * p, 0}, kUnsupportedOnset},
      {"window clipped at block 0 still counts", 20, {0, 20 + p, 20 + 2 * p}, kSupportedOnset},
      {"near the end all three earlier windows", 295, {295 - p, 295 - 2 * p, 295 - 3 * p}, kSupportedOnset},
  };
  for (const SupportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The tested onset is weaker than the others, which shows that support depends on where onsets
    // are and not on their strength.
    Values onsets{{c.onset, 0.4f}};
    for (const int block : c.others) onsets[block] = 1.0f;
    const std::vector<float> impulse = Series(count, onsets);
    // The -1 fill makes the zero check below fail for any block without an onset that the stage
    // leaves unwritten.
    std::vector<float> classes(count, -1.0f);
    ClassifyBandSupport(impulse, p, tol, classes);
    EXPECT_EQ(classes[static_cast<size_t>(c.onset)], c.expected);
    for (int i = 0; i < count; ++i) {
      if (impulse[static_cast<size_t>(i)] == 0.0f) {
        ASSERT_EQ(classes[static_cast<size_t>(i)], 0.0f) << "at " << i;
      }
    }
  }
}

// ---- Stage 3: candidates ----

TEST(BuildBeatCandidates, SupportedBandsPerBlockMergedAtTheLastBlockOfAGroup) {
  const int count = 30;
  Bands classes(kBands, std::vector<float>(count, 0.0f));
  classes[0][0] = kSupportedOnset;  // block 0 is never read by the merge
  // Blocks 5 and 6 are adjacent and form one group: two supported bands plus one give 3, placed on
  // block 6. The unsupported onset in band 3 adds nothing.
  classes[0][5] = classes[1][5] = kSupportedOnset;
  classes[2][6] = kSupportedOnset;
  classes[3][6] = kUnsupportedOnset;
  // Block 20 stands alone and keeps its count of 1; the unsupported onset at 22 produces no
  // candidate.
  classes[0][20] = kSupportedOnset;
  classes[4][22] = kUnsupportedOnset;
  classes[0][29] = classes[31][29] = kSupportedOnset;  // the last block keeps its own count
  std::vector<float> candidate(count, -1.0f);
  BuildBeatCandidates(classes, candidate);
  EXPECT_EQ(NonZero(candidate), (Values{{6, 3.0f}, {20, 1.0f}, {29, 2.0f}})) << Describe(NonZero(candidate));
}

// Each block has one word and each band one bit in it. Band 3 owns the value 8, so a full word
// becomes 0xFFFFFFF7 where the band is unsupported and stays full where it is supported. The other
// 31 bits must survive, because the bands are marked one after another into the same words.
TEST(MarkSupportedBand, SetsItsOwnBitWhereSupportedAndClearsItElsewhere) {
  const std::vector<float> classes = {kSupportedOnset, 0.0f, kUnsupportedOnset, kSupportedOnset, 0.0f};
  struct Case {
    int32_t band;
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
  };
  const std::vector<Case> cases = {
      {0, {0u, 0u, 0u, 0u, 0u}, {1u, 0u, 0u, 1u, 0u}},
      {31, {0u, 0u, 0u, 0u, 0u}, {1u << 31, 0u, 0u, 1u << 31, 0u}},
      {3, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 8u}, {0xFFFFFFFFu, 0xFFFFFFF7u, 0xFFFFFFF7u, 8u, 0u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.band);
    std::vector<uint32_t> words = c.before;
    MarkSupportedBand(classes, c.band, words);
    EXPECT_EQ(words, c.after);
  }
}

// Both overloads must agree bit for bit, for lengths that include the empty series and ones too
// short to hold a group.
TEST(BuildBeatCandidates, FromTheBandWordsTheSameFloatsAsFromTheClassSeries) {
  for (const int count : {0, 1, 2, 57, 400}) {
    SCOPED_TRACE(count);
    Bands classes(kBands, std::vector<float>(static_cast<size_t>(count), 0.0f));
    uint32_t state = static_cast<uint32_t>(count) + 11u;
    for (int b = 0; b < kBands; ++b) {
      for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps, so the sequence is the same on every run and a failure can be
        // repeated.
        state = state * 1664525u + 1013904223u;
        // The top two bits choose the class: 0 gives no onset, 1 an unsupported one, 2 and 3 a
        // supported one.
        const uint32_t pick = state >> 30;  // every band: dense runs of supported onsets
        classes[b][static_cast<size_t>(i)] = pick == 0 ? 0.0f : pick == 1 ? kUnsupportedOnset : kSupportedOnset;
      }
    }
    // The words start with arbitrary bits on purpose. Marking all 32 bands sets or clears every
    // bit, so nothing of the fill may remain.
    std::vector<uint32_t> words(static_cast<size_t>(count), 0xA5A5A5A5u);
    for (int b = 0; b < kBands; ++b) MarkSupportedBand(classes[b], b, words);
    // The two outputs start with different fills, so a block that neither overload writes shows up
    // as a mismatch.
    std::vector<float> fromClasses(static_cast<size_t>(count), -1.0f);
    std::vector<float> fromWords(static_cast<size_t>(count), -2.0f);
    BuildBeatCandidates(classes, fromClasses);
    BuildBeatCandidates(std::span<const uint32_t>(words), fromWords);
    ASSERT_EQ(fromWords.size(), fromClasses.size());
    for (size_t i = 0; i < fromWords.size(); ++i) {
      // Comparing bit patterns also tells 0.0 from -0.0, which == treats as equal.
      ASSERT_EQ(std::bit_cast<uint32_t>(fromWords[i]), std::bit_cast<uint32_t>(fromClasses[i])) << "block " << i;
    }
    // Guards against the two results agreeing only because both are empty. Shorter series are
    // exempt, as block 0 is not read and few blocks are left to hold a candidate.
    if (count > 2) {
      EXPECT_FALSE(NonZero(fromWords).empty());
    }
  }
}

// ---- Stage 4: thinning, pass by pass ----

enum class Pass { WindowMaxima, PeriodicSupport, Neighbours, ClosePairs };

// The period and tolerance are the same for all cases; count matters where windows meet the end of
// the series.
struct ThinningCase {
  const char* name;
  Pass pass;
  int count;
  Values input;
  Values expected;
};

// Periodic support needs three hits, counted before anything is removed. Among 100, 121, 142 and
// 184, block 121 is backed by 100, 142 and 184, while 100 has only two backers and goes. Counting
// on the live series would lose 100 first and then 121 too.
TEST(ThinBeatCandidates, EachPassOnItsOwn) {
  const int p = 21;  // a 0.5 s period
  const int tol = 2;
  // The window maxima use the blocks 0 to 20, 21 to 41 and so on, so 20 and 21 never compete. In a
  // series of 63 blocks the window 42 to 62 is left alone, and both 43 and 47 stay. Close pairs
  // are judged against what is still there: once 100 and 110 are gone, 125 has no near
  // predecessor.
  const std::vector<ThinningCase> cases = {
      {"largest of a window wins", Pass::WindowMaxima, 100, {{3, 5}, {10, 7}}, {{10, 7}}},
      {"equal values keep the first", Pass::WindowMaxima, 100, {{3, 7}, {10, 7}}, {{3, 7}}},
      {"windows are aligned to multiples of the period", Pass::WindowMaxima, 100, {{20, 2}, {21, 1}, {41, 3}},
       {{20, 2}, {41, 3}}},
      {"blocks behind the last window are not thinned", Pass::WindowMaxima, 63, {{30, 1}, {40, 2}, {43, 4}, {47, 6}},
       {{40, 2}, {43, 4}, {47, 6}}},
      {"support counted on the snapshot", Pass::PeriodicSupport, 300, {{100, 1}, {121, 1}, {142, 1}, {184, 1}},
       {{121, 1}, {142, 1}}},
      {"an isolated candidate goes", Pass::PeriodicSupport, 300, {{100, 1}, {121, 1}, {142, 1}, {163, 1}, {250, 4}},
       {{100, 1}, {121, 1}, {142, 1}, {163, 1}}},
      {"neighbours one period away", Pass::Neighbours, 300, {{100, 1}, {121, 1}, {200, 5}}, {{100, 1}, {121, 1}}},
      {"neighbour at the edge of the tolerance", Pass::Neighbours, 300, {{100, 1}, {123, 1}, {200, 1}, {224, 1}},
       {{100, 1}, {123, 1}}},
      {"neighbour windows clipped at the ends", Pass::Neighbours, 30, {{2, 1}, {23, 1}, {29, 1}}, {{2, 1}, {23, 1}}},
      {"18 blocks apart survive", Pass::ClosePairs, 300, {{100, 1}, {118, 1}}, {{100, 1}, {118, 1}}},
      {"17 blocks apart survive", Pass::ClosePairs, 300, {{100, 1}, {117, 1}}, {{100, 1}, {117, 1}}},
      {"16 blocks apart both go", Pass::ClosePairs, 300, {{100, 1}, {116, 1}}, {}},
      {"after a removed pair the next starts afresh", Pass::ClosePairs, 300, {{100, 1}, {110, 1}, {120, 1}, {130, 1}},
       {}},
      {"a removed pair frees the next", Pass::ClosePairs, 300, {{100, 1}, {110, 1}, {125, 1}, {150, 1}},
       {{125, 1}, {150, 1}}},
  };
  for (const ThinningCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> candidate = Series(c.count, c.input);
    // Working space for the periodic pass alone. Its old content must not influence the result, so
    // it starts with a value no candidate has.
    std::vector<float> snapshot(static_cast<size_t>(c.count), -1.0f);
    switch (c.pass) {
      case Pass::WindowMaxima: KeepWindowMaxima(candidate, p); break;
      case Pass::PeriodicSupport: KeepPeriodicCandidates(candidate, p, tol, snapshot); break;
      case Pass::Neighbours: KeepCandidatesWithNeighbours(candidate, p, tol); break;
      case Pass::ClosePairs: DropClosePairs(candidate, p, tol); break;
    }
    EXPECT_EQ(NonZero(candidate), c.expected) << Describe(NonZero(candidate));
  }
}

// ---- Stage 5: marks ----

struct MarksCase {
  // The three inputs are given sparsely and expanded with Series; expected lists just the marked
  // blocks.
  const char* name;
  Values candidate;
  Values volume;  // every other block silent
  Values volumeOnsets;
  std::map<int, int32_t> expected;
};

// An end beat is added only outside the span of the candidates. With sound from block 5 and
// candidates at 20 and 41, block 5 is marked, while the last volume onset at 41 adds nothing. With
// a single candidate at 20 and onsets at 12 and 45, only the last onset counts and 45 is marked.
TEST(MarkBeats, CandidatesAndTheTwoEndBeats) {
  const int count = 60;
  Values loud;
  for (int i = 5; i < 55; ++i) loud[i] = 0.2f;
  const std::vector<MarksCase> cases = {
      {"first audible block before the first candidate", {{20, 3}, {41, 2}}, loud, {{41, 1}},
       {{5, Detected}, {20, Detected}, {41, Detected}}},
      {"0.003 is not audible", {{20, 3}}, {{3, 0.003f}, {7, 0.0031f}}, {}, {{7, Detected}, {20, Detected}}},
      {"audible at the first candidate adds nothing", {{5, 3}, {30, 1}}, loud, {}, {{5, Detected}, {30, Detected}}},
      {"last volume onset after the last candidate", {{20, 3}}, {{20, 0.2f}}, {{12, 1}, {45, 0.3f}},
       {{20, Detected}, {45, Detected}}},
      {"no candidate: both end beats", {}, loud, {{30, 1}, {45, 1}}, {{5, Detected}, {45, Detected}}},
      {"silence and no onset: nothing", {{20, 3}}, {}, {}, {{20, Detected}}},
      {"nothing at all", {}, {}, {}, {}},
  };
  for (const MarksCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> marks(count, -1);
    MarkBeats(Series(count, c.candidate), Series(count, c.volume), Series(count, c.volumeOnsets), marks);
    std::map<int, int32_t> actual;
    for (int i = 0; i < count; ++i) {
      if (marks[static_cast<size_t>(i)] != NotMarked) actual[i] = marks[static_cast<size_t>(i)];
    }
    EXPECT_EQ(actual, c.expected);
  }
}

// The threshold itself is not audible. In a silent series the first search ends on the last block
// and the last search on block 0, so first is greater than last and callers cannot read either
// result as proof of sound.
TEST(AudibleBlocks, FirstAndLastAboveTheThreshold) {
  EXPECT_EQ(FirstAudibleBlock(Series(10, {{3, 0.01f}, {6, 0.01f}})), 3);
  EXPECT_EQ(LastAudibleBlock(Series(10, {{3, 0.01f}, {6, 0.01f}})), 6);
  EXPECT_EQ(FirstAudibleBlock(Series(10, {{3, 0.003f}})), 9);
  EXPECT_EQ(LastAudibleBlock(Series(10, {{3, 0.003f}})), 0);
}

// ---- Stage 6: gap filling ----

struct GapCase {
  // Both maps go from block to kind of mark, so the given marks are also checked to be unchanged.
  const char* name;
  std::map<int, int32_t> marks;
  std::map<int, int32_t> expected;
};

TEST(FillGaps, EvenlySpacedBeatsInLongGaps) {
  const float period = 0.5f;  // 21.5 blocks
  const std::vector<GapCase> cases = {
      {"4.64 periods: off the grid", {{100, Detected}, {200, Detected}},
       {{100, Detected}, {120, InsertedOffGrid}, {140, InsertedOffGrid}, {160, InsertedOffGrid},
        {180, InsertedOffGrid}, {200, Detected}}},
      {"two periods: on the grid", {{100, Detected}, {143, Detected}},
       {{100, Detected}, {121, InsertedOnGrid}, {143, Detected}}},
      {"three periods: positions rounded down", {{100, Detected}, {165, Detected}},
       {{100, Detected}, {121, InsertedOnGrid}, {143, InsertedOnGrid}, {165, Detected}}},
      {"0.28 from two periods is still on the grid", {{100, Detected}, {137, Detected}},
       {{100, Detected}, {118, InsertedOnGrid}, {137, Detected}}},
      {"not longer than 1.2 periods", {{100, Detected}, {125, Detected}}, {{100, Detected}, {125, Detected}}},
      {"1.3 periods round to one", {{100, Detected}, {128, Detected}}, {{100, Detected}, {128, Detected}}},
      {"every gap on its own", {{0, Detected}, {43, Detected}, {143, Detected}},
       {{0, Detected}, {21, InsertedOnGrid}, {43, Detected}, {63, InsertedOffGrid}, {83, InsertedOffGrid},
        {103, InsertedOffGrid}, {123, InsertedOffGrid}, {143, Detected}}},
      {"a single mark", {{50, Detected}}, {{50, Detected}}},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> marks(300, NotMarked);
    for (const auto& [block, kind] : c.marks) marks[static_cast<size_t>(block)] = kind;
    // The period is passed in seconds to keep its fraction. With 21 whole blocks a gap of 100
    // would be 4.76 periods, only 0.24 from 5, and would no longer serve as the off-grid case.
    FillGaps(marks, period, kBlockDuration);
    std::map<int, int32_t> actual;
    for (int i = 0; i < 300; ++i) {
      if (marks[static_cast<size_t>(i)] != NotMarked) actual[i] = marks[static_cast<size_t>(i)];
    }
    EXPECT_EQ(actual, c.expected);
  }
}

// ---- Stage 7: beat list and tempo ----

TEST(BuildBeatList, TimesEndTimesAndTheTempoOfTheWholeList) {
  // The end of the last beat is given relative to its start, and can be negative.
  struct Case {
    const char* name;
    std::vector<int> blocks;
    int lastAudible;
    float lastEndAfterStart;  // seconds, to 1e-5
    float tempo;              // to 1e-3
  };
  const float bd = kBlockDuration;
  // Beats at 0 and 43 are 0.99846 s apart, which gives 60.0926 beats per minute. With the last
  // audible block at 100 the final beat lasts 57 blocks. In the second case 950 blocks would be
  // about 22 s, so the cap of 3 s applies.
  const std::vector<Case> cases = {
      {"two beats one second apart", {0, 43}, 100, 57 * bd, 60.0926f},
      {"tail capped at 3 s", {10, 30, 50}, 1000, 3.0f, 60.0f / (20 * bd)},
      {"last beat after the last audible block ends before it starts", {10, 30, 50}, 40, -10 * bd,
       60.0f / (20 * bd)},
      {"one beat has no tempo", {25}, 30, 5 * bd, 0.0f},
      {"no beat", {}, 30, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> marks(200, NotMarked);
    for (const int block : c.blocks) marks[static_cast<size_t>(block)] = Detected;
    std::vector<PlacedBeat> entries(3);  // replaced, not appended to
    const float tempo = BuildBeatList(marks, bd, c.lastAudible, entries);
    EXPECT_NEAR(tempo, c.tempo, 1e-3f);
    ASSERT_EQ(entries.size(), c.blocks.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      PlacedBeat expected;
      expected.kind = Detected;
      expected.block = c.blocks[e];
      expected.time = static_cast<float>(c.blocks[e]) * bd;
      // Each beat ends where the next one starts. The last entry borrows its own end time here so
      // that the equality check passes on it; that value is tested with a tolerance after the
      // loop.
      expected.endTime = e + 1 < entries.size() ? static_cast<float>(c.blocks[e + 1]) * bd : entries[e].endTime;
      EXPECT_EQ(entries[e], expected) << "entry " << e;
    }
    if (!entries.empty()) {
      EXPECT_NEAR(entries.back().endTime - entries.back().time, c.lastEndAfterStart, 1e-5f);
    }
  }
}

// The first mark is block 0 and the final one is last, so the mean spacing is last blocks divided
// by n - 1.
TEST(BuildBeatList, TempoIsComputedInFloat) {
  // Lists where 60 / mean spacing differs in the last bit between float and double: a stored
  // cache must hold the float value.
  const float bd = kBlockDuration;
  int checked = 0;
  for (int last = 40; last < 400 && checked < 20; ++last) {
    for (int n = 2; n < 12 && checked < 20; ++n) {
      const float expected = 60.0f / (static_cast<float>(last) * bd / static_cast<float>(n - 1));
      const float viaDouble = static_cast<float>(60.0 / (static_cast<double>(last) * bd / (n - 1)));
      // Where both computations agree the case could not reveal which one was used, so it is
      // skipped and not counted.
      if (expected == viaDouble) continue;
      std::vector<int32_t> marks(static_cast<size_t>(last) + 1, NotMarked);
      // last is at least 40 and n - 1 at most 10, so the divided positions are all different and
      // exactly n beats are marked.
      for (int t = 0; t < n; ++t) marks[static_cast<size_t>(last * t / (n - 1))] = Detected;
      std::vector<PlacedBeat> entries;
      EXPECT_EQ(BuildBeatList(marks, bd, last, entries), expected) << "last " << last << ", n " << n;
      ++checked;
    }
  }
  // Makes sure the search found enough telling cases; otherwise the test could pass without
  // comparing anything.
  EXPECT_EQ(checked, 20);
}

// ---- Stages 2 to 7 together under any period ----

TEST(BeatStages, NoPeriodReachesOutsideTheArrays) {
  // A short series makes the windows of nearly every period cross an end of the array.
  const int count = 40;
  const int pad = 8;
  constexpr float kGuard = 999.0f;
  // The largest periods test the position arithmetic as well: three times 1 << 30 no longer fits
  // in 32 bits, so a stage must not wrap round to a valid index.
  for (const int32_t p : {1, 2, 3, 11, 21, count - 1, count, count + 5, 10 * count, 1 << 30,
                          std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE("periodBlocks " + std::to_string(p));
    const int32_t tol = PeriodTolerance(p);
    // Guarded buffers: the stages see the middle, the pads must stay as they were.
    Bands impulse(kBands, std::vector<float>(count + 2 * pad, kGuard));
    // The guard value is non-zero, so a stage that read the padding of the impulse series would
    // take it for an onset.
    Bands classes(kBands, std::vector<float>(count + 2 * pad, kGuard));
    uint32_t state = 7;
    for (int b = 0; b < kBands; ++b) {
      for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        // An onset is set when the top three bits are zero, one of their eight possible values.
        impulse[b][static_cast<size_t>(pad + i)] = (state >> 29) == 0 ? 1.0f : 0.0f;
      }
    }
    Bands classView(kBands);
    for (int b = 0; b < kBands; ++b) {
      ClassifyBandSupport(std::span<const float>(impulse[b]).subspan(pad, count), p, tol,
                          std::span<float>(classes[b]).subspan(pad, count));
      // The candidate stage takes whole vectors per band, so the middle part is copied out without
      // its padding.
      classView[b].assign(classes[b].begin() + pad, classes[b].begin() + pad + count);
    }
    std::vector<float> candidate(count + 2 * pad, kGuard);
    std::vector<float> snapshot(count + 2 * pad, kGuard);
    const std::span<float> live = std::span<float>(candidate).subspan(pad, count);
    BuildBeatCandidates(classView, live);
    ThinBeatCandidates(live, p, tol, std::span<float>(snapshot).subspan(pad, count));
    // Every block is audible, which makes block 0 the first audible one and 39 the last.
    std::vector<float> volume(count, 0.1f);
    std::vector<float> volumeOnsets(count, 0.0f);
    volumeOnsets[30] = 1.0f;
    std::vector<int32_t> marks(count + 2 * pad, -7);
    const std::span<int32_t> markView = std::span<int32_t>(marks).subspan(pad, count);
    MarkBeats(live, volume, volumeOnsets, markView);
    // The period is turned back into seconds from whole blocks. At 1 block the gaps are filled
    // densely; at the largest values no gap is long enough to fill.
    FillGaps(markView, static_cast<float>(p) * kBlockDuration, kBlockDuration);
    std::vector<PlacedBeat> entries;
    const float tempo = BuildBeatList(markView, kBlockDuration, LastAudibleBlock(volume), entries);
    // Block 0 is never a candidate, so it is always added as the first audible block. Either the
    // onset at 30 is added as well or a candidate already lies at or after it, so two different
    // blocks are marked under any period.
    EXPECT_GE(entries.size(), 2u);  // the first audible block and the last onset at least
    EXPECT_GT(tempo, 0.0f);
    // Checks eight blocks on both sides of each output buffer, so a write further out than that
    // would go unnoticed here.
    for (int x = 0; x < pad; ++x) {
      for (int b = 0; b < kBands; ++b) {
        ASSERT_EQ(classes[b][static_cast<size_t>(x)], kGuard);
        ASSERT_EQ(classes[b][static_cast<size_t>(pad + count + x)], kGuard);
      }
      ASSERT_EQ(candidate[static_cast<size_t>(x)], kGuard);
      ASSERT_EQ(candidate[static_cast<size_t>(pad + count + x)], kGuard);
      ASSERT_EQ(snapshot[static_cast<size_t>(x)], kGuard);
      ASSERT_EQ(snapshot[static_cast<size_t>(pad + count + x)], kGuard);
      ASSERT_EQ(marks[static_cast<size_t>(x)], -7);
      ASSERT_EQ(marks[static_cast<size_t>(pad + count + x)], -7);
    }
  }
}

// With no blocks each stage must return without touching an element, which is also why one empty
// vector can serve as input, output and working space at once.
TEST(BeatStages, EmptyPiece) {
  const Bands none(kBands);
  std::vector<float> empty;
  std::vector<int32_t> marks;
  ClassifyBandSupport(empty, 21, 2, empty);
  BuildBeatCandidates(none, empty);
  ThinBeatCandidates(empty, 21, 2, empty);
  MarkBeats(empty, empty, empty, marks);
  FillGaps(marks, 0.5f, kBlockDuration);
  // Starts with two stale entries to show that an empty piece clears the list instead of leaving
  // it as it was.
  std::vector<PlacedBeat> entries(2);
  EXPECT_EQ(BuildBeatList(marks, kBlockDuration, LastAudibleBlock(empty), entries), 0.0f);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace pulsor::onsets
