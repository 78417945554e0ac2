#ifndef PULSOR_DECODING_SAMPLE_BOUND_H
#define PULSOR_DECODING_SAMPLE_BOUND_H

#include <span>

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

}  // namespace pulsor::decoding

#endif
