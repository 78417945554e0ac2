/*
 * Pulsor: whether a result found a tempo and, when it did not, why, in the words every
 * front end uses: the tool's outputs, the Vamp plug-in's tempo feature, the Python package.
 *
 * Header only (C++17, inline, nothing to link beyond the engine whose Result it reads).
 *
 *   if (!pulsor::HasTempo(result)) std::printf("tempo none: %s\n", pulsor::NoBeatReason(result));
 */
#ifndef PULSOR_NO_BEAT_H
#define PULSOR_NO_BEAT_H

#include <algorithm>
#include <cmath>

#include "pulsor/engine.h"

namespace pulsor {

// True when result has beats and a finite tempo above 0. Without one, a front end shows no
// tempo at all (null, None, "none"), never a tempo of 0.
inline bool HasTempo(const Result& result) {
  return !result.beats.empty() && std::isfinite(result.tempo) && result.tempo > 0.0f;
}

// "" when result has a tempo; else "silence" when every analysed block is silent (all
// loudness exactly 0), and "no steady beat" for anything else (sound without a beat, or no
// loudness at all).
inline const char* NoBeatReason(const Result& result) {
  if (HasTempo(result)) return "";
  const bool silent = !result.loudness.empty() &&
                      std::all_of(result.loudness.begin(), result.loudness.end(), [](float v) { return v == 0.0f; });
  return silent ? "silence" : "no steady beat";
}

}  // namespace pulsor

#endif /* PULSOR_NO_BEAT_H */
