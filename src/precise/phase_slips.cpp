/*
 * Finds places where a beat list jumps to another phase while its tempo holds, and moves the
 * stretches in the less common phase back by about half a beat. PhaseSlips only reports interval
 * indices; UndoPhaseSlips cuts the list there, treats alternate stretches as sharing a phase, and
 * replaces a minority stretch when its midpoints keep enough evidence. The input list is never
 * modified, and each early exit returns a plain copy of it.
 */
#include "precise/phase_slips.h"

#include <algorithm>
#include <cmath>

#include "precise/beat_refine.h"

namespace pulsor::precise {
namespace {

// Median of values (mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<int32_t> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t m = values.size() / 2;
  if (values.size() % 2 == 1) return static_cast<double>(values[m]);
  return 0.5 * (static_cast<double>(values[m - 1]) + static_cast<double>(values[m]));
}

double Evidence(std::span<const int32_t> beats, std::span<const double> beatLog, std::span<const double> restLog) {
  double sum = 0.0;
  for (const int32_t b : beats) sum += beatLog[static_cast<size_t>(b)] - restLog[static_cast<size_t>(b)];
  return sum;
}

}  // namespace

// Each returned index is the last interval of a slip, in rising order. From every start i, windows
// of growing length w are compared with w intervals of the local tempo. Beats 0, 50, 100, 175, 225
// have intervals 50, 50, 75, 50; at i = 2 the sum is 1.5 local intervals, 0.5 off, so index 2 is
// reported if the parameters admit that offset.
std::vector<int32_t> PhaseSlips(std::span<const int32_t> beats, const PhaseSlipParams& params) {
  std::vector<int32_t> slips;
  if (beats.size() < 2) return slips;
  const int32_t count = static_cast<int32_t>(beats.size()) - 1;  // intervals
  std::vector<int32_t> d(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) d[static_cast<size_t>(i)] = beats[static_cast<size_t>(i) + 1] - beats[static_cast<size_t>(i)];
  auto median = [&](int32_t lo, int32_t hi) {  // of intervals lo .. hi - 1, clipped
    lo = std::max(0, lo);
    hi = std::min(count, hi);
    return lo < hi ? Median(std::vector<int32_t>(d.begin() + lo, d.begin() + hi)) : 0.0;
  };
  int32_t i = 0;
  while (i < count) {
    // The tempo before the interval (after it, at the start of the list).
    double local = median(i - params.medianSpan, i);
    // A median of 0 means that the range held no interval; if both are 0, the loop below does not
    // run.
    if (local <= 0.0) local = median(i, i + params.medianSpan);
    int32_t end = -1;
    double sum = 0.0;
    bool steps = true;
    for (int32_t w = 1; w <= params.maxSlipIntervals && i + w <= count && local > 0.0; ++w) {
      const double step = static_cast<double>(d[static_cast<size_t>(i + w - 1)]);
      sum += step;
      if (std::fabs(step / local - 1.0) > params.stepTolerance) steps = false;
      const double off = std::fabs(sum / local - static_cast<double>(w));
      // One interval may jump by itself, but a slip spread over several needs each step within
      // stepTolerance. With local 50, intervals 58, 58, 59 are off by 0.16, 0.32 and 0.5 as w
      // grows.
      if (off < params.slipLow || off > params.slipHigh || (w > 1 && !steps)) continue;
      // A slip, not a change of tempo: the tempo after it is the tempo before it.
      const double after = median(i + w, i + w + params.medianSpan);
      // At the end of the list there is nothing after the slip to compare, so it is accepted.
      if (after > 0.0 && std::fabs(after / local - 1.0) > params.steadyTolerance) continue;
      end = i + w - 1;
      break;
    }
    if (end >= 0) {
      slips.push_back(end);
      // Resuming after the slip keeps an interval from belonging to two slips.
      i = end + 1;
    } else {
      ++i;
    }
  }
  return slips;
}

std::vector<int32_t> UndoPhaseSlips(std::span<const int32_t> beats, std::span<const double> odf,
                                    std::span<const double> beatLog, std::span<const double> restLog,
                                    const PhaseSlipParams& params) {
  std::vector<int32_t> out(beats.begin(), beats.end());
  if (static_cast<int32_t>(beats.size()) < params.minBeats || odf.empty()) return out;
  const std::vector<int32_t> slips = PhaseSlips(beats, params);
  if (slips.empty()) return out;
  // Stretches [first, last) of beat indices; the phase alternates from one to the next.
  std::vector<std::pair<size_t, size_t>> stretches;
  size_t first = 0;
  for (const int32_t s : slips) {
    // Interval s runs from beat s to beat s + 1, so beat s closes this stretch and the next one
    // opens at s + 1.
    stretches.emplace_back(first, static_cast<size_t>(s) + 1);
    first = static_cast<size_t>(s) + 1;
  }
  stretches.emplace_back(first, beats.size());
  size_t held[2] = {0, 0};
  for (size_t k = 0; k < stretches.size(); ++k) held[k % 2] += stretches[k].second - stretches[k].first;
  // With no majority, neither phase can be preferred. Stretches of 40, 12 and 30 beats hold 70
  // against 12, so the middle one is the minority.
  if (held[0] == held[1]) return out;
  const size_t minority = held[1] < held[0] ? 1 : 0;
  const double listMedian = MedianInterval(beats);
  const int32_t last = static_cast<int32_t>(odf.size()) - 1;
  std::vector<uint8_t> dropped(beats.size(), 0);
  std::vector<int32_t> added;
  for (size_t k = minority; k < stretches.size(); k += 2) {
    const auto [a, b] = stretches[k];
    // At least two beats are needed, because stretch[1] is read below.
    if (static_cast<int32_t>(b - a) < std::max(params.minStretch, 2)) continue;
    const std::span<const int32_t> stretch = beats.subspan(a, b - a);
    if (std::fabs(MedianInterval(stretch) / listMedian - 1.0) > params.steadyTolerance) continue;
    std::vector<int32_t> mids;
    // An extrapolated beat supplies the half-beat ahead of the first one, so the count is kept:
    // 100, 150, 200 become 75, 125, 175 before refinement. If it would fall before frame 0, the
    // stretch loses one beat.
    const int32_t before = stretch[0] - (stretch[1] - stretch[0]);
    if (before >= 0) mids.push_back(MidpointFrame(before, stretch[0]));
    for (size_t j = 0; j + 1 < stretch.size(); ++j) mids.push_back(MidpointFrame(stretch[j], stretch[j + 1]));
    for (int32_t& m : mids) m = std::min(m, last);
    mids = RefineBeats(mids, odf, params.refineRadius);
    if (Evidence(mids, beatLog, restLog) < params.minGain * Evidence(stretch, beatLog, restLog)) continue;
    // Beats are flagged rather than erased, so the indices of later stretches stay valid.
    std::fill(dropped.begin() + static_cast<std::ptrdiff_t>(a), dropped.begin() + static_cast<std::ptrdiff_t>(b), uint8_t{1});
    added.insert(added.end(), mids.begin(), mids.end());
  }
  if (added.empty()) return out;
  out.clear();
  for (size_t i = 0; i < beats.size(); ++i) {
    if (dropped[i] == 0) out.push_back(beats[i]);
  }
  out.insert(out.end(), added.begin(), added.end());
  // The new beats were appended after the kept ones and may land on the same frame, so sorting and
  // then removing duplicates restores a strictly rising list.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace pulsor::precise
