/*
 * Turns raw PCM in six sample formats, planar or interleaved, into separate left and right float
 * arrays. ConvertToStereoFloat looks at the format once per call and hands the frames to a
 * ConvertFrames instance built around one From... converter, so no format test runs inside the
 * sample loops. Nothing is kept between calls.
 */
#include "decoding/sample_convert.h"

#include <cassert>
#include <cstring>

namespace pulsor::decoding {
namespace {

// Loads through memcpy: the planes carry no alignment or type promise.
template <class T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Each conversion knows its sample's size, so that the loops below run at a fixed stride
// (which the compiler turns into vector code; a copy of floats stays a copy).
struct FromU8 {
  static constexpr size_t kBytes = 1;
  // Unsigned bytes have silence at 0x80: 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
  float operator()(const uint8_t* p) const { return static_cast<float>(static_cast<int32_t>(*p) - 0x80) * (1.0f / 128.0f); }
};
struct FromS16 {
  static constexpr size_t kBytes = 2;
  float operator()(const uint8_t* p) const { return static_cast<float>(Load<int16_t>(p)) * (1.0f / 32768.0f); }
};
struct FromS32 {
  static constexpr size_t kBytes = 4;
  float operator()(const uint8_t* p) const {
    // The cast rounds to float's 24 significant bits before scaling, so 2147483647 becomes 2^31
    // and gives exactly 1.0.
    return static_cast<float>(Load<int32_t>(p)) * (1.0f / 2147483648.0f);
  }
};
struct FromS64 {
  static constexpr size_t kBytes = 8;
  float operator()(const uint8_t* p) const {
    return static_cast<float>(Load<int64_t>(p)) * (1.0f / 9223372036854775808.0f);
  }
};
struct FromF32 {
  static constexpr size_t kBytes = 4;
  // No clamping: values beyond +-1 and NaN go through as they are.
  float operator()(const uint8_t* p) const { return Load<float>(p); }
};
struct FromF64 {
  static constexpr size_t kBytes = 8;
  float operator()(const uint8_t* p) const { return static_cast<float>(Load<double>(p)); }
};

// first and count are in frames, so the byte offset depends on the layout: for s16 and first = 10,
// a planar chunk starts 20 bytes into each plane, an interleaved stereo one 40 bytes into the only
// plane. For mono, left and right may be the same array; for stereo they must differ, or right
// samples overwrite left ones.
template <class Convert>
void ConvertFrames(const SampleChunk& chunk, int32_t first, int32_t count, float* left, float* right) {
  const Convert convert;
  constexpr size_t bytes = Convert::kBytes;
  // The stride comes from Convert, not from the chunk, so the two sizes must agree.
  assert(static_cast<size_t>(BytesPerSample(chunk.layout.format)) == bytes);
  const bool stereo = chunk.layout.channels == 2;
  if (chunk.layout.planar) {
    const uint8_t* l = chunk.planes[0] + static_cast<size_t>(first) * bytes;
    for (int32_t i = 0; i < count; ++i) left[i] = convert(l + static_cast<size_t>(i) * bytes);
    if (stereo) {
      const uint8_t* r = chunk.planes[1] + static_cast<size_t>(first) * bytes;
      for (int32_t i = 0; i < count; ++i) right[i] = convert(r + static_cast<size_t>(i) * bytes);
    } else if (right != left) {
      // Mono is converted once and then copied; the copy is skipped for a shared array, since
      // memcpy must not get overlapping ranges.
      std::memcpy(right, left, static_cast<size_t>(count) * sizeof(float));
    }
    return;
  }
  if (stereo) {
    const uint8_t* p = chunk.planes[0] + static_cast<size_t>(first) * 2 * bytes;
    for (int32_t i = 0; i < count; ++i) {
      left[i] = convert(p + static_cast<size_t>(i) * 2 * bytes);
      right[i] = convert(p + static_cast<size_t>(i) * 2 * bytes + bytes);
    }
    return;
  }
  const uint8_t* p = chunk.planes[0] + static_cast<size_t>(first) * bytes;
  for (int32_t i = 0; i < count; ++i) left[i] = convert(p + static_cast<size_t>(i) * bytes);
  if (right != left) std::memcpy(right, left, static_cast<size_t>(count) * sizeof(float));
}

}  // namespace

int32_t BytesPerSample(SampleFormat format) {
  switch (format) {
    case SampleFormat::kU8: return 1;
    case SampleFormat::kS16: return 2;
    case SampleFormat::kS32: return 4;
    case SampleFormat::kF32: return 4;
    case SampleFormat::kS64: return 8;
    case SampleFormat::kF64: return 8;
  }
  // Reached only by a value outside the enumerators above.
  return 0;
}

// The sample format plays no part here.
bool DirectlyConvertible(const SampleLayout& layout) {
  return layout.sampleRate == kOutputSampleRate && (layout.channels == 1 || layout.channels == 2);
}

void ConvertToStereoFloat(const SampleChunk& chunk, int32_t first, int32_t count, float* left, float* right) {
  assert(chunk.layout.channels == 1 || chunk.layout.channels == 2);
  // A negative count would turn into a huge size_t in the mono memcpy.
  if (count <= 0) return;
  switch (chunk.layout.format) {
    case SampleFormat::kU8: return ConvertFrames<FromU8>(chunk, first, count, left, right);
    case SampleFormat::kS16: return ConvertFrames<FromS16>(chunk, first, count, left, right);
    case SampleFormat::kS32: return ConvertFrames<FromS32>(chunk, first, count, left, right);
    case SampleFormat::kS64: return ConvertFrames<FromS64>(chunk, first, count, left, right);
    case SampleFormat::kF32: return ConvertFrames<FromF32>(chunk, first, count, left, right);
    case SampleFormat::kF64: return ConvertFrames<FromF64>(chunk, first, count, left, right);
  }
}

}  // namespace pulsor::decoding
