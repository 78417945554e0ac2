// The tempo of a beat list as played, to a fraction of the onset frame: each beat's onset
// peak placed between frames, then a least-squares line through the beats of the longest
// steady stretch (its slope is the beat period). A loop at 128 BPM reads 128.00, not the
// 127.66 of a median of whole-frame intervals.
#ifndef PULSOR_PRECISE_TEMPO_FIT_H
#define PULSOR_PRECISE_TEMPO_FIT_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

// The onset peak of every beat frame b to a fraction of a frame: b plus the vertex offset of
// the parabola through odf[b - 1], odf[b], odf[b + 1], when odf[b] is a strict peak of those
// three (else b itself: an edge of the series, a plateau, a beat bridged without an onset).
// The offset is (odf[b-1] - odf[b+1]) / (2 (odf[b-1] - 2 odf[b] + odf[b+1])), within
// (-0.5, 0.5).
std::vector<double> PeakPositions(std::span<const int32_t> beats, std::span<const double> odf);

struct TempoFitParams {
  // A beat interval is steady within this share of the median interval.
  double steadyTolerance = 0.08;
  // The line is fitted when the longest run of steady intervals has at least this many
  // intervals and this share of all of them; else the median interval gives the tempo.
  int32_t minSteadyIntervals = 8;
  double minSteadyShare = 0.25;
  // ... and when the fitted period lies within this share of the median interval: a piece
  // that speeds up or slows down has no one steady tempo, and the median of its intervals
  // says best what it mostly plays.
  double agreeTolerance = 0.02;
};

// Beat period in frames of positions (ascending, fractional frames): the slope of the
// least-squares line of position against beat number over the longest run of consecutive
// steady intervals (the first such run on ties), or the median interval when that run is too
// short or its slope is further from the median than agreeTolerance. 0 with fewer than two
// positions. All in double, sums in beat order.
double FitBeatPeriod(std::span<const double> positions, const TempoFitParams& params = {});

}  // namespace pulsor::precise

#endif
