/*
 * Moves beat frames onto nearby onset peaks and measures beat lists by spacing, midpoint and
 * agreement, in independent functions that leave their inputs unchanged.
 */
#include "precise/beat_refine.h"

#include <algorithm>

namespace pulsor::precise {

std::vector<int32_t> RefineBeats(std::span<const int32_t> beats, std::span<const double> odf, int32_t radius) {
  std::vector<int32_t> out(beats.begin(), beats.end());
  const int32_t n = static_cast<int32_t>(odf.size());
  // Each beat moves on its own, so two beats closer than twice the radius can land on the same
  // frame.
  for (int32_t& b : out) {
    const int32_t lo = std::max(0, b - radius);
    const int32_t hi = std::min(n - 1, b + radius);
    int32_t arg = -1;
    double best = 0.0;
    for (int32_t i = lo; i <= hi; ++i) {
      // The strict test keeps the earliest of equal values; arg < 0 takes the first frame whatever
      // its value.
      if (arg < 0 || odf[static_cast<size_t>(i)] > best) {
        best = odf[static_cast<size_t>(i)];
        arg = i;
      }
    }
    if (arg >= 0 && best > 0.0) b = arg;
  }
  return out;
}

double MedianInterval(std::span<const int32_t> beats) {
  if (beats.size() < 2) return 0.0;
  std::vector<int32_t> d;
  d.reserve(beats.size() - 1);
  for (size_t i = 1; i < beats.size(); ++i) d.push_back(beats[i] - beats[i - 1]);
  std::sort(d.begin(), d.end());
  const size_t m = d.size() / 2;
  if (d.size() % 2 == 1) return static_cast<double>(d[m]);
  return 0.5 * (static_cast<double>(d[m - 1]) + static_cast<double>(d[m]));
}

int32_t MidpointFrame(int32_t a, int32_t b) {
  // Summed in 64 bits, as two large frames can overflow int32_t.
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum % 2 == 0) return static_cast<int32_t>(sum / 2);
  // A half: floor(sum / 2) or that + 1, whichever is even (frames are never negative).
  const int64_t lower = sum / 2;
  // Frames 3 and 4 give 3.5, so 4; frames 4 and 5 give 4.5, also 4.
  return static_cast<int32_t>(lower % 2 == 0 ? lower : lower + 1);
}

double WindowMax(std::span<const double> series, int32_t centre, int32_t radius) {
  const int32_t n = static_cast<int32_t>(series.size());
  const int32_t lo = std::max(0, centre - radius);
  const int32_t hi = std::min(n - 1, centre + radius);
  if (lo > hi) return 0.0;
  double best = series[static_cast<size_t>(lo)];
  for (int32_t i = lo + 1; i <= hi; ++i) best = std::max(best, series[static_cast<size_t>(i)]);
  return best;
}

double BeatAgreement(std::span<const int32_t> a, std::span<const int32_t> b, int32_t radius) {
  if (a.empty()) return 0.0;
  int64_t near = 0;
  for (const int32_t x : a) {
    // The first beat of b at or after x - radius decides: if it lies beyond x + radius, none is
    // inside. One beat of b can match several of a.
    const auto it = std::lower_bound(b.begin(), b.end(), x - radius);
    if (it != b.end() && *it <= x + radius) ++near;
  }
  return static_cast<double>(near) / static_cast<double>(a.size());
}

}  // namespace pulsor::precise
