#ifndef PULSOR_DECODING_SAMPLE_BOUND_H
#define PULSOR_DECODING_SAMPLE_BOUND_H

#include <cstdint>
#include <span>
#include <vector>

#include "decoding/media.h"

namespace pulsor::decoding {

// The largest magnitude a delivered sample keeps: 16, that is 24 dB above full scale.
// Valid audio stays well below it: decoders overshoot full scale on loud, clipped masters
// (full-scale white noise through Vorbis, Opus, WMA, AAC and MP3 at low bit rates peaks at
// 1.3 to 2.4 here), and float files keep a few dB of headroom. Damaged packets decode to
// anything (an M4A with 50 bytes changed peaked at 4 million, +132 dB), and a float file may
// hold NaN and infinities; one such sample would make its block the loudest of the piece
// by far and erase every beat of it.
inline constexpr float kSampleBound = 16.0f;

// Replaces NaN and infinities by 0 and finite values beyond +-kSampleBound by the bound of
// their sign. Every other value stays as it is, bit for bit (-0 and subnormals included).
void BoundSamples(std::span<float> samples);

// Whether chunk holds a float or double sample that no audio holds: NaN, an infinity, or a
// magnitude beyond kSampleBound. Integer samples never do.
bool NeedsBound(const SampleChunk& chunk);

// chunk with its float and double samples bounded as BoundSamples bounds delivered ones (a
// double beyond the bound becomes the bound of its sign), copied into storage: the answer's
// planes point into storage and planes and stay valid as long as they do. Audio is bounded
// so before it is resampled or mixed, where one spike would be spread over the filter's
// taps and into its neighbours. Throws std::bad_alloc when the copy cannot be had.
SampleChunk BoundedCopy(const SampleChunk& chunk, std::vector<uint8_t>& storage, std::vector<const uint8_t*>& planes);

}  // namespace pulsor::decoding

#endif
