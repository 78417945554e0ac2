// Small operations on lists of beat frames.
#ifndef PULSOR_PRECISE_BEAT_REFINE_H
#define PULSOR_PRECISE_BEAT_REFINE_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

// Each beat frame b moves to the first largest odf value over [b - radius, b + radius]
// clipped to the series; it stays where it is when that largest value is 0 (or less).
std::vector<int32_t> RefineBeats(std::span<const int32_t> beats, std::span<const double> odf, int32_t radius);

// Median of the differences of consecutive beat frames (mean of the two middle ones for an
// even count), in frames; 0 with fewer than two beats.
double MedianInterval(std::span<const int32_t> beats);

// Round half to even of (a + b) / 2 for frames a, b >= 0 (the midpoint of two frames).
int32_t MidpointFrame(int32_t a, int32_t b);

// Share of the beats of a that have a beat of b within radius frames (both ascending); 0 for an
// empty a.
double BeatAgreement(std::span<const int32_t> a, std::span<const int32_t> b, int32_t radius);

// Largest value of series over [centre - radius, centre + radius] clipped; 0 when the
// window misses the series.
double WindowMax(std::span<const double> series, int32_t centre, int32_t radius);

}  // namespace pulsor::precise

#endif
