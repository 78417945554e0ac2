/*
 * Turns a per-block series into sparse, peak-scaled onset strengths and measures the time between
 * onsets. ComputeImpulse smooths the source into the impulse buffer, and the later steps rewrite
 * that buffer in place, so each one reads an element before overwriting it. Their order matters:
 * collapsing relies on the zeros that the difference step leaves between rises, and the threshold
 * is relative to the peak only after normalising. The weight table and its sum are the only shared
 * state, both built on first use.
 */
#include "onsets/series_operations.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace pulsor::onsets {

namespace {

std::array<float, kSmoothingLength> MakeSmoothingWeights() {
  std::array<float, kSmoothingLength> weights{};
  for (int j = 0; j < kSmoothingLength; ++j) {
    // The full window peaks at 14.5, between two samples, so starting at 15 yields falling weights
    // only.
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(j + 15) / 29.0;
    weights[static_cast<size_t>(j)] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
  }
  return weights;
}

// The divisor of every smoothed value: the weights summed in float, j ascending.
float SumOfWeights(const std::array<float, kSmoothingLength>& weights) {
  float sum = 0.0f;
  for (const float w : weights) sum = sum + w;
  return sum;
}

}  // namespace

const std::array<float, kSmoothingLength>& SmoothingWeights() {
  static const std::array<float, kSmoothingLength> weights = MakeSmoothingWeights();
  return weights;
}

void SmoothForwardMinimum(std::span<const float> source, std::span<float> destination) {
  assert(source.size() == destination.size());
  static const float weightSum = SumOfWeights(SmoothingWeights());
  const std::array<float, kSmoothingLength>& w = SmoothingWeights();
  const size_t count = destination.size();
  // With count = 20, k runs from 0 to 4 and the furthest read is source[4 + 14] = source[18].
  const size_t smoothed = count > static_cast<size_t>(kSmoothingLength) ? count - kSmoothingLength : 0;
  for (size_t k = 0; k < smoothed; ++k) {
    float minimum = source[k];
    float weighted = 0.0f;
    for (size_t j = 0; j < static_cast<size_t>(kSmoothingLength); ++j) {
      const float v = source[k + j];
      // The minimum carries over to later j, so values 5, 1, 5 enter the sum as 5, 1, 1. A level
      // has to be held to score high; a lone spike is damped.
      if (v < minimum) minimum = v;
      weighted = weighted + w[j] * minimum;
    }
    destination[k] = weighted / weightSum;
  }
  for (size_t k = smoothed; k < count; ++k) destination[k] = 0.0f;
}

void PositiveDifference(std::span<const float> source, std::span<float> destination) {
  assert(source.size() == destination.size());
  const size_t count = destination.size();
  if (count == 0) return;
  for (size_t i = 0; i + 1 < count; ++i) {
    const float rise = source[i + 1] - source[i];
    // A NaN difference fails the test and becomes 0.
    destination[i] = rise >= 0.0f ? rise : 0.0f;
  }
  destination[count - 1] = 0.0f;
}

void CollapseRuns(std::span<const float> source, std::span<float> destination) {
  assert(source.size() == destination.size());
  const size_t count = destination.size();
  float sum = 0.0f;
  // Writes trail reads by one element, which is what permits in-place use. Source 0, 2, 3, 0, 0
  // gives 0, 0, 5, 0 and leaves the fifth element alone.
  for (size_t i = 1; i < count; ++i) {
    const float v = source[i];
    if (v != 0.0f) {
      destination[i - 1] = 0.0f;
      sum = sum + v;
    } else {
      destination[i - 1] = sum;
      sum = 0.0f;
    }
  }
}

void NormalizeToPeak(std::span<const float> source, std::span<float> destination) {
  assert(source.size() == destination.size());
  const size_t count = destination.size();
  float peak = std::numeric_limits<float>::lowest();
  for (size_t i = 0; i < count; ++i) {
    if (source[i] > peak) peak = source[i];
  }
  // Avoids dividing by zero. For an empty series the peak stays at lowest() and the loops below do
  // nothing.
  if (peak == 0.0f) {
    for (size_t i = 0; i < count; ++i) destination[i] = source[i];
    return;
  }
  const float scale = 1.0f / peak;
  for (size_t i = 0; i < count; ++i) destination[i] = source[i] * scale;
}

void ApplyThreshold(std::span<const float> source, std::span<float> destination, float threshold) {
  assert(source.size() == destination.size());
  const size_t count = destination.size();
  for (size_t i = 0; i < count; ++i) destination[i] = source[i] >= threshold ? source[i] : 0.0f;
}

void OnsetIntervals(std::span<const float> impulse, std::span<float> intervals, float blockDuration) {
  assert(impulse.size() == intervals.size());
  const size_t count = intervals.size();
  for (size_t i = 0; i < count; ++i) intervals[i] = 0.0f;
  size_t previous = count;  // none yet
  for (size_t i = 0; i < count; ++i) {
    // Written as a negated test so that NaN is skipped along with zero and negative values.
    if (!(impulse[i] > 0.0f)) continue;
    // The interval is stored at the earlier onset: onsets at 3 and 7 with blockDuration 0.5 set
    // intervals[3] to 2.0.
    if (previous != count) intervals[previous] = static_cast<float>(i - previous) * blockDuration;
    previous = i;
  }
}

void ComputeImpulse(std::span<const float> source, std::span<float> impulse, float threshold) {
  SmoothForwardMinimum(source, impulse);
  PositiveDifference(impulse, impulse);
  // The last element, which this step does not write, is already 0 from PositiveDifference.
  CollapseRuns(impulse, impulse);
  NormalizeToPeak(impulse, impulse);
  ApplyThreshold(impulse, impulse, threshold);
}

}  // namespace pulsor::onsets
