#ifndef PULSOR_CACHE_RESULT_BOUNDS_H
#define PULSOR_CACHE_RESULT_BOUNDS_H

namespace pulsor::cache {

// What a real result can hold, so that the readers tell a damaged or planted count from a
// real one without trusting the file's size: a sparse file declares any size without using
// disk. Anything past these bounds is read as no cache at all.

// The beat times are int32 milliseconds: no result is longer than 2^31 - 1 ms (24.8 days).
inline constexpr double kLongestResultSeconds = 2147483.647;

// A number of seconds an analysis can give: from 0 to kLongestResultSeconds (NaN is not).
inline bool IsResultDuration(float duration) {
  return duration >= 0.0f && static_cast<double>(duration) <= kLongestResultSeconds;
}

// Beats lie on distinct blocks of 1024 samples, and decoded audio has 44100 / 1024 = 43.07
// blocks per second, so a result holds at most 43.07 beats per second of its duration.
// 64 per second and 64 beats over leave room for rounding and for block series restored
// from a feature cache at rates up to 65 536 Hz.
inline constexpr double kMostBeatsPerSecond = 64.0;
inline constexpr double kBeatCountSlack = 64.0;

// A feature cache's duration is computed from its blocks, duration = n * 1024 / rate, so a
// real file holds duration * rate / 1024 blocks up to rounding; twice that and 64 blocks
// over is a margin no rounding reaches.
inline constexpr double kBlockCountMargin = 2.0;
inline constexpr double kBlockCountSlack = 64.0;

// No audio is recorded at a higher rate (the library's own files always hold 44 100 Hz
// series); a rate past it would let the duration hold any block count.
inline constexpr int kHighestSampleRate = 768000;

}  // namespace pulsor::cache

#endif
