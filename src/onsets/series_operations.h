#ifndef PULSOR_ONSETS_SERIES_OPERATIONS_H
#define PULSOR_ONSETS_SERIES_OPERATIONS_H

#include <array>
#include <span>

namespace pulsor::onsets {

// The operations that turn a per-block series (one float per block of 1024 samples) into
// an onset strength series: SmoothForwardMinimum, then in place PositiveDifference,
// CollapseRuns, NormalizeToPeak and ApplyThreshold. None allocates; source and
// destination have the same length (asserted). Every operation but SmoothForwardMinimum
// and OnsetIntervals may run in place (destination the same array as source).

// Number of source elements one smoothed output looks at: itself and the next 14.
inline constexpr int kSmoothingLength = 15;

// The falling half of a Hann window of period 29: w[j] = 0.5 * (1 - cos(2 pi (j + 15) / 29)),
// computed in double and stored as float. w[0] is about 0.997, w[14] is 0.
const std::array<float, kSmoothingLength>& SmoothingWeights();

// destination[k] = sum_j w[j] * min(source[k..k+j]) / sum_j w[j] for k = 0 .. count-16,
// both sums in float with j ascending; the last 15 elements (all of them when count <= 15)
// are 0. The last source element is never read. Source and destination must not overlap.
void SmoothForwardMinimum(std::span<const float> source, std::span<float> destination);

// destination[i] = source[i+1] - source[i] when that is 0 or more, else 0; the last is 0.
void PositiveDifference(std::span<const float> source, std::span<float> destination);

// Every run of non-zero elements source[a..b] with a >= 1 and b <= count-2 becomes zeros
// with the run's float sum at b. Element 0 of the source is never read; the last element
// of the destination is never written (in place it keeps its own value), and a run that
// reaches it leaves zeros before it.
void CollapseRuns(std::span<const float> source, std::span<float> destination);

// Multiplies every element by 1 / (largest element). A series whose largest element is 0
// is copied unchanged (an all-zero series stays zero). Meant for non-negative series.
void NormalizeToPeak(std::span<const float> source, std::span<float> destination);

// destination[i] = source[i] when source[i] >= threshold, else 0 (NaN becomes 0).
void ApplyThreshold(std::span<const float> source, std::span<float> destination, float threshold);

// For each onset (element > 0) of an impulse series that has a later onset, the time to
// the next one in seconds, (j - i) * blockDuration; 0 everywhere else, the last onset
// included. Source and destination must not overlap.
void OnsetIntervals(std::span<const float> impulse, std::span<float> intervals, float blockDuration);

// The whole impulse chain: SmoothForwardMinimum from source into impulse, then the four
// in-place operations, the last with the given threshold.
void ComputeImpulse(std::span<const float> source, std::span<float> impulse, float threshold);

}  // namespace pulsor::onsets

#endif
