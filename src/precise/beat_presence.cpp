/*
 * Judges whether there is a beat by two tests that must both pass, one on the onset strength at
 * the beats and one on the spread of the whole onset function.
 */
#include "precise/beat_presence.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pulsor::precise {

double OnsetContrast(std::span<const double> odf) {
  if (odf.empty()) return 0.0;
  double sum = 0.0;
  for (const double v : odf) sum += v;
  const double mean = sum / static_cast<double>(odf.size());
  // An all-zero series would otherwise divide 0 by 0.
  if (mean <= 0.0) return 0.0;
  double squares = 0.0;
  for (const double v : odf) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(odf.size())) / mean;
}

double MedianBeatStrength(std::span<const int32_t> beats, std::span<const double> odf) {
  std::vector<double> v;
  v.reserve(beats.size());
  for (const int32_t b : beats) {
    // Beats outside the series are left out, and the median is taken over the rest.
    if (b >= 0 && static_cast<size_t>(b) < odf.size()) v.push_back(odf[static_cast<size_t>(b)]);
  }
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool HasBeat(std::span<const int32_t> beats, std::span<const double> odf, const PresenceParams& params) {
  return MedianBeatStrength(beats, odf) >= params.minBeatStrength && OnsetContrast(odf) >= params.minContrast;
}

}  // namespace pulsor::precise
