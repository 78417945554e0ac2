// Whether the audio has a beat at all, from the onset function's own contrast: silence, a DC
// offset and a steady tone have next to no onset strength at the beats the search still
// finds, and noise has onsets everywhere alike (its onset function barely varies about its
// mean), while music and a metronome rise clearly above their level. Loudness alone cannot
// tell: a loud tone is loud, and a metronome is silent between its clicks.
#ifndef PULSOR_PRECISE_BEAT_PRESENCE_H
#define PULSOR_PRECISE_BEAT_PRESENCE_H

#include <cstdint>
#include <span>

namespace pulsor::precise {

struct PresenceParams {
  // The median onset strength at the beats must reach this (the flux of log band energies:
  // a drum hit gives several units, the frame-to-frame wobble of a steady tone thousandths).
  double minBeatStrength = 0.05;
  // The onset function's standard deviation over its mean must reach this. Stationary noise
  // gives 0.67 to 0.76 whatever its colour (each band's log energy wobbles by the same
  // amount at any level), the least varied music measured about 1.1 and up.
  double minContrast = 0.78;
};

// The onset function's standard deviation over its mean (population deviation, sums in frame
// order); 0 for an empty or all-zero series.
double OnsetContrast(std::span<const double> odf);

// The median of odf at the beat frames (the upper middle value for an even count); 0 for no
// beat.
double MedianBeatStrength(std::span<const int32_t> beats, std::span<const double> odf);

// Both tests above.
bool HasBeat(std::span<const int32_t> beats, std::span<const double> odf, const PresenceParams& params);

}  // namespace pulsor::precise

#endif
