/*
 * Divides each onset value by the average around it, so quiet and loud passages give comparable
 * activations; prefix sums reduce each window mean to two lookups whatever its width.
 */
#include "precise/activation.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace pulsor::precise {

void ComputeActivation(std::span<const double> odf, const ActivationParams& params, std::span<double> act) {
  assert(act.size() == odf.size());
  const int64_t n = static_cast<int64_t>(odf.size());
  if (n == 0) return;
  std::vector<double> prefix(static_cast<size_t>(n) + 1, 0.0);
  for (int64_t t = 0; t < n; ++t) prefix[static_cast<size_t>(t) + 1] = prefix[static_cast<size_t>(t)] + odf[static_cast<size_t>(t)];
  const double floorMean = params.floorShare * (prefix[static_cast<size_t>(n)] / static_cast<double>(n));
  for (int64_t t = 0; t < n; ++t) {
    const int64_t lo = std::max<int64_t>(0, t - params.halfWindow);
    const int64_t hi = std::min<int64_t>(n - 1, t + params.halfWindow);
    // Near the ends the divisor shrinks with the window: in a long series with halfWindow 200,
    // frame 0 averages 201 values, not 401.
    double mean = (prefix[static_cast<size_t>(hi) + 1] - prefix[static_cast<size_t>(lo)]) / static_cast<double>(hi - lo + 1);
    mean = std::max(mean, floorMean);
    // The 1e-12 keeps an all-zero series from computing 0 / 0.
    act[static_cast<size_t>(t)] = std::min(1.0, odf[static_cast<size_t>(t)] / (params.scale * mean + 1e-12));
  }
}

}  // namespace pulsor::precise
