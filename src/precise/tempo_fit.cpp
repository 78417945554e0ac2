#include "precise/tempo_fit.h"

#include <algorithm>

namespace pulsor::precise {

std::vector<double> PeakPositions(std::span<const int32_t> beats, std::span<const double> odf) {
  std::vector<double> out;
  out.reserve(beats.size());
  const int64_t n = static_cast<int64_t>(odf.size());
  for (const int32_t b : beats) {
    double at = static_cast<double>(b);
    if (b >= 1 && b + 1 < n) {
      const double l = odf[static_cast<size_t>(b) - 1];
      const double c = odf[static_cast<size_t>(b)];
      const double r = odf[static_cast<size_t>(b) + 1];
      if (c > l && c > r) {
        // A strict peak: the curvature is negative and the vertex lies within half a frame.
        at += (l - r) / (2.0 * (l - 2.0 * c + r));
      }
    }
    out.push_back(at);
  }
  return out;
}

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace

double FitBeatPeriod(std::span<const double> positions, const TempoFitParams& params) {
  if (positions.size() < 2) return 0.0;
  std::vector<double> d;
  d.reserve(positions.size() - 1);
  for (size_t i = 1; i < positions.size(); ++i) d.push_back(positions[i] - positions[i - 1]);
  const double median = Median(d);
  if (median <= 0.0) return 0.0;
  // The longest run of steady intervals: intervals [bestStart, bestStart + bestLength).
  size_t bestStart = 0, bestLength = 0, start = 0;
  for (size_t i = 0; i <= d.size(); ++i) {
    const bool steady = i < d.size() && d[i] >= median * (1.0 - params.steadyTolerance) &&
                        d[i] <= median * (1.0 + params.steadyTolerance);
    if (steady) continue;
    if (i - start > bestLength) {
      bestLength = i - start;
      bestStart = start;
    }
    start = i + 1;
  }
  if (static_cast<int64_t>(bestLength) < params.minSteadyIntervals ||
      static_cast<double>(bestLength) < params.minSteadyShare * static_cast<double>(d.size())) {
    return median;
  }
  // Beats bestStart .. bestStart + bestLength: y = position, x = beat number from the run's
  // middle, so that the sum of x is 0 and the slope is sum(x y) / sum(x x).
  const size_t count = bestLength + 1;
  const double middle = 0.5 * static_cast<double>(bestLength);
  double sxy = 0.0, sxx = 0.0;
  for (size_t k = 0; k < count; ++k) {
    const double x = static_cast<double>(k) - middle;
    sxy += x * positions[bestStart + k];
    sxx += x * x;
  }
  const double slope = sxy / sxx;
  if (slope < median * (1.0 - params.agreeTolerance) || slope > median * (1.0 + params.agreeTolerance)) return median;
  return slope;
}

}  // namespace pulsor::precise
