#ifndef PULSOR_ONSETS_BEAT_DISTRIBUTION_H
#define PULSOR_ONSETS_BEAT_DISTRIBUTION_H

#include <cstdint>
#include <span>
#include <vector>

#include "onsets/placed_beat.h"

namespace pulsor::onsets {

// The stages that find the beat period from the band onsets, place the beats and give the
// tempo. Positions are block indices; durations are float seconds. Band series are passed
// as a span of vectors (index = band) and a block count: every vector must hold at least
// count elements. The stages accept any period of one block or more, one longer than the
// piece included, and never reach outside their arrays.

// The class of a band onset in the series ClassifyBandSupport writes: 0 no onset.
inline constexpr float kSupportedOnset = 20.0f;
inline constexpr float kUnsupportedOnset = 100.0f;
// Raw block volume above which a block counts as audible (strictly).
inline constexpr float kAudibleVolume = 0.003f;

// Consecutive onsets of one band whose intervals stay within 10 % of the first interval,
// every interval after the first longer than 0.3 s.
struct IntervalRun {
  int32_t band = -1;
  int32_t start = -1;  // block of the first onset
  int32_t end = -1;    // last block added by extension; -1 while the run has one onset
  int32_t length = 0;  // number of onsets
  float sum = 0.0f;    // the run's intervals summed in float, block order
};

// The longest run over all bands (ties keep the lowest band, then the earliest start).
// Only blocks with a positive interval are looked at. A run still open when its band's series
// ends is dropped, unless countOpenRuns is set: then it competes like a closed one. With
// no run at all the result has length 0.
IntervalRun LongestIntervalRun(std::span<const std::vector<float>> intervals, int32_t count, bool countOpenRuns);

struct BeatPeriod {
  bool found = false;        // false: no run of two or more onsets, or a period under one block
  IntervalRun run;           // the run the period comes from
  float seconds = 0.0f;      // mean interval of the run
  int32_t blocks = 0;        // seconds / blockDuration, truncated
  int32_t tolerance = 0;     // PeriodTolerance(blocks)
};

// The beat period from the longest closed run of two or more onsets; when no band holds
// one, from the longest run with the runs that reach the end of their band counted too.
BeatPeriod FindBeatPeriod(std::span<const std::vector<float>> intervals, int32_t count, float blockDuration);

// periodBlocks * 0.1 + 0.5 in float, truncated: a tenth of the period, halves rounded up.
int32_t PeriodTolerance(int32_t periodBlocks);

// True when at least 3 of the windows block + m * periodBlocks +- tolerance (m = -3, -2,
// -1, 1, 2, 3; clipped to the series, skipped when wholly outside) hold a non-zero element.
bool HasPeriodicSupport(std::span<const float> series, int64_t block, int32_t periodBlocks, int32_t tolerance);

// Per block of one band: 0 without an onset, kSupportedOnset when the onset has periodic
// support in its own band, else kUnsupportedOnset. supportClass must not overlap impulse.
void ClassifyBandSupport(std::span<const float> impulse, int32_t periodBlocks, int32_t tolerance,
                         std::span<float> supportClass);

// candidate[i] = number of bands whose class at block i is kSupportedOnset; then
// CollapseRuns in place, so that adjacent candidates merge at the last block of the group.
void BuildBeatCandidates(std::span<const std::vector<float>> supportClasses, std::span<float> candidate);

// The supported bands of each block in one word, bit b for band b (32 bands at most): bit
// band of supportedBands[i] set where supportClass[i] is kSupportedOnset, cleared elsewhere;
// the other bands' bits stay. Both spans of one length.
void MarkSupportedBand(std::span<const float> supportClass, int32_t band, std::span<uint32_t> supportedBands);

// The same candidates from the words MarkSupportedBand made of the bands' class series:
// candidate[i] = number of bits set in supportedBands[i]; then CollapseRuns in place.
void BuildBeatCandidates(std::span<const uint32_t> supportedBands, std::span<float> candidate);

// Thinning, the four passes in their order. Each works in place on the candidate series.
// 1. In every whole window [s, s + periodBlocks) with s a multiple of periodBlocks below
//    count - periodBlocks, only the first largest value survives when it is positive;
//    blocks behind the last window are left alone.
void KeepWindowMaxima(std::span<float> candidate, int32_t periodBlocks);
// 2. A candidate survives when it has periodic support among the candidates as they were
//    before the pass (snapshot: scratch of the same length, overwritten).
void KeepPeriodicCandidates(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance,
                            std::span<float> snapshot);
// 3. A candidate survives when a live candidate lies one period (+- tolerance) before or
//    after it; blocks ascending.
void KeepCandidatesWithNeighbours(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance);
// 4. Two candidates closer than periodBlocks - 2 * tolerance both go; blocks ascending.
void DropClosePairs(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance);
// All four in order.
void ThinBeatCandidates(std::span<float> candidate, int32_t periodBlocks, int32_t tolerance,
                        std::span<float> snapshot);

// First block with volume > kAudibleVolume (count - 1 without any) and the last (0 without any).
int32_t FirstAudibleBlock(std::span<const float> volume);
int32_t LastAudibleBlock(std::span<const float> volume);

// marks (overwritten, BeatMark per block, NotMarked elsewhere): every surviving candidate is
// Detected, and so are the first audible block when it comes before the lowest candidate
// and the last volume onset when it comes after the highest. All spans of one length.
void MarkBeats(std::span<const float> candidate, std::span<const float> volume,
               std::span<const float> volumeImpulse, std::span<int32_t> marks);

// Between consecutive marks further apart than 1.2 beat periods, k - 1 beats go at
// p + floor(t * d / k), k the gap in periods rounded; InsertedOnGrid when the gap is within
// 0.3 of k periods, else InsertedOffGrid. Inserted marks are never gap ends themselves.
// Requires beatPeriod >= blockDuration > 0, as FindBeatPeriod guarantees.
void FillGaps(std::span<int32_t> marks, float beatPeriod, float blockDuration);

// Replaces entries by one PlacedBeat per mark, ascending, with times and end times; the last
// ends min(3 s, time to lastAudibleBlock) after its start, earlier than its start when it
// lies after that block. Returns the tempo, 60 / the mean spacing of the whole list, in
// float; 0 with fewer than two entries.
float BuildBeatList(std::span<const int32_t> marks, float blockDuration, int32_t lastAudibleBlock,
                    std::vector<PlacedBeat>& entries);

}  // namespace pulsor::onsets

#endif
