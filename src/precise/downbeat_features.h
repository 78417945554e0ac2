// Measures of each beat that tell a bar's first beat from the others: how the harmony changes
// there, how alike the harmony of a bar is, the onsets at the beat; and how to bring them to
// one scale. Pure functions of plain arrays; double throughout, sums in beat (or frame) order.
#ifndef PULSOR_PRECISE_DOWNBEAT_FEATURES_H
#define PULSOR_PRECISE_DOWNBEAT_FEATURES_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

// Which half of a beat's harmony row (BeatSynchronousHarmony: 12 chroma, then 12 bass values).
enum class HarmonyPart : int32_t { kChroma = 0, kBass = 1 };

// 1 - cos(a, z) of 12 values; 1 when either has no length (the norms' product is taken as at
// least 1e-12).
double CosineDistance(const double* a, const double* z);

// For every beat k: the cosine distance of the mean of beats k - width .. k - 1 and the mean
// of beats k .. k + width - 1 (the list padded by repeating its first and last beat): how much
// the harmony changes at the beat. Means summed in beat order, then divided by width.
std::vector<double> HarmonyNovelty(std::span<const double> syncHarmony, HarmonyPart part, int32_t width);

// For every beat: the cosine distance of its chroma and the mean of its two neighbours' (padded
// as above): a beat that stands apart from both sides.
std::vector<double> ChromaAccent(std::span<const double> syncHarmony);

// For every beat k and a bar of `beats` beats starting there: the mean cosine similarity of
// the chroma of beats k .. k + beats - 1 (padded) to their mean. One chord a bar gives 1.
std::vector<double> BarUnity(std::span<const double> syncHarmony, int32_t beats);

// For every beat frame: the sum of series over [frame - radius, frame + radius] clipped to the
// series (0 when the window misses it). A sum, unlike the largest value, hardly depends on
// where an onset falls between two frames.
std::vector<double> OnsetSums(std::span<const int32_t> beatFrames, std::span<const double> series, int32_t radius);

// Which beats carry harmony: the sum of a beat's values of one part is at least share times
// the median beat's (the lower middle of an even count). A silent beat (the end of a click
// track, a break) has no chord to change from or to: its cosine distances are 1 whatever the
// music, far outside the others, and would squash every other beat's z-score.
std::vector<uint8_t> HeardBeats(std::span<const double> syncHarmony, HarmonyPart part, double share);

// For every beat k: whether all beats k - before .. k + after (clamped to the list, as the
// padding) are heard: the beats a measure at k reads.
std::vector<uint8_t> WindowHeard(std::span<const uint8_t> heard, int32_t before, int32_t after);

// ZScore over the beats with mask[k] != 0 only (their mean and deviation, in beat order); the
// others get 0. With every beat in the mask, ZScore itself.
void ZScoreMasked(std::vector<double>& v, std::span<const uint8_t> mask, double floor);

// (v - mean) / max(deviation, floor), population deviation; all zeros when the deviation is
// at most 1e-12 or the list is empty. The floor keeps variations far below any the music
// makes (the rounding of frame grids against identical clicks) from being blown up to the
// scale of real ones.
void ZScore(std::vector<double>& v, double floor = 0.0);

// For a series of positive magnitudes (onset sums): its z-score times min(1, deviation /
// (spread * mean))^2, so that a series that hardly varies against its own size (identical
// clicks, whose onsets differ only by where they fall on the frame grid) weighs little.
std::vector<double> SpreadWeightedZ(std::span<const double> v, double spread);

// How clearly a z-scored series singles out one beat of a cycle: for every period m (each >= 2)
// the mean of z over the beats k with k mod m = p, for p = 0 .. m - 1, and the largest of
// these means less the second largest; the largest such margin over the periods, 0 when
// there is none (fewer beats than two phases of any period). A series that marks two beats of
// a bar alike (a snare on 2 and 4, a kick on 1 and 3) has a small margin.
double PeriodicMargin(std::span<const double> z, std::span<const int32_t> periods);

}  // namespace pulsor::precise

#endif
