#ifndef PULSOR_DECODING_SAMPLE_CONVERT_H
#define PULSOR_DECODING_SAMPLE_CONVERT_H

#include <cstdint>

#include "decoding/media.h"

namespace pulsor::decoding {

inline constexpr int32_t kOutputSampleRate = 44100;

// True for audio that needs no resampling and no mixing: 44 100 Hz, one or two channels.
bool DirectlyConvertible(const SampleLayout& layout);

// Converts frames [first, first + count) of chunk into left and right (count floats each),
// to the bit as libswresample converts to float: u8 (x - 128) * (1/128), s16 x * (1/32768),
// s32 float(x) * (1/2^31), s64 float(x) * (1/2^63), f64 rounded to float, f32 copied.
// A mono chunk gives its sample unchanged on both sides. chunk must be DirectlyConvertible
// in channels (its rate is not looked at) and hold at least first + count frames.
void ConvertToStereoFloat(const SampleChunk& chunk, int32_t first, int32_t count, float* left, float* right);

}  // namespace pulsor::decoding

#endif
