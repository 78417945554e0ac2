// Our own conversion of 44.1 kHz audio to float, against fixed values, and (in FFmpeg
// builds) against libswresample's conversion of the same samples, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decoding/graph.h"
#include "decoding/resampler.h"
#include "decoding/sample_convert.h"

namespace pulsor::decoding {
namespace {

// Holds ConvertToStereoFloat to exact bit patterns instead of tolerances, because a rounding
// difference too small to hear would still be a change in the output. In FFmpeg builds,
// SampleBytes makes repeatable input, MakeBuffer wraps it as a chunk, and the same chunk goes
// through our conversion and through a Resampler whose output Collect gathers for comparison. The
// remaining tests need no FFmpeg: one checks single samples against values worked out by hand, the
// other checks that a partial range lands in the right output slots. Comparing bytes also tells
// -0.0 from 0.0, which == would not.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Writes the value in the machine's own byte order, as the conversion will read it. The width
// comes from T, so callers with a wider expression name the type: Append<int16_t> adds two bytes
// even if the argument was computed as int.
template <class T>
void Append(std::vector<uint8_t>& bytes, T value) {
  const size_t at = bytes.size();
  bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

#if PULSOR_TEST_WITH_FFMPEG
// Samples of one format: the extremes, values near them, and random ones.
std::vector<uint8_t> SampleBytes(SampleFormat format, size_t count) {
  // A fixed seed for each format, so a mismatch comes back with the same samples on the next run.
  std::mt19937_64 random(static_cast<uint64_t>(format) * 7919u + 1);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t r = random();
    const bool edge = i < 8;
    switch (format) {
      // The eight edge samples alternate between the two ends of the range: 0, 254, 2, 252, 4,
      // 250, 6, 248.
      case SampleFormat::kU8: Append<uint8_t>(bytes, static_cast<uint8_t>(edge ? (i & 1 ? 255 - i : i) : r)); break;
      case SampleFormat::kS16: {
        static const int16_t kEdges[] = {-32768, -32767, -1, 0, 1, 16384, 32766, 32767};
        Append<int16_t>(bytes, edge ? kEdges[i] : static_cast<int16_t>(r));
        break;
      }
      case SampleFormat::kS32: {
        // Random 24-bit samples shifted up (as 24-bit audio travels) as well as full 32-bit ones.
        static const int32_t kEdges[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 16777217, 0x7FFFFF00, 2147483520,
                                         std::numeric_limits<int32_t>::max()};
        // Odd positions have their low byte cleared. In interleaved stereo that makes the right
        // channel the 24-bit one and the left the full 32-bit one; in planar buffers each plane
        // mixes both kinds.
        const int32_t value = (i % 2) ? static_cast<int32_t>(static_cast<uint32_t>(r) & 0xFFFFFF00u) : static_cast<int32_t>(r);
        Append<int32_t>(bytes, edge ? kEdges[i] : value);
        break;
      }
      case SampleFormat::kS64: {
        // 12345678901234567 lies above 2^53 and is odd, so even a double cannot hold it: a route
        // through double rounds twice.
        static const int64_t kEdges[] = {std::numeric_limits<int64_t>::min(), -1, 0, 1, int64_t{1} << 40, 12345678901234567,
                                         std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max()};
        Append<int64_t>(bytes, edge ? kEdges[i] : static_cast<int64_t>(r));
        break;
      }
      case SampleFormat::kF32: {
        // The values beyond 1 would expose clamping, -0.0f a lost sign, and 1e-40f, which is
        // subnormal, a flush to zero.
        static const float kEdges[] = {-1.0f, -0.0f, 0.0f, 1e-40f, 1.0f, 1.5f, -3.0e38f, 0.333333f};
        std::uniform_real_distribution<float> any(-1.5f, 1.5f);
        Append<float>(bytes, edge ? kEdges[i] : any(random));
        break;
      }
      case SampleFormat::kF64: {
        // Narrowing to float turns 1e-300 into zero, 1e-40 into a subnormal and 1.0 + 1e-12 into
        // exactly 1.
        static const double kEdges[] = {-1.0, -0.0, 1e-300, 1e-40, 0.1, 1.0 + 1e-12, -3.0e38, 0.3333333333333333};
        std::uniform_real_distribution<double> any(-1.5, 1.5);
        Append<double>(bytes, edge ? kEdges[i] : any(random));
        break;
      }
    }
  }
  return bytes;
}

// Planes of an interleaved or planar buffer of frames x channels samples.
struct Buffer {
  std::vector<uint8_t> bytes;
  std::vector<const uint8_t*> planes;
  SampleChunk chunk;
};

// The chunk points into b.planes, whose entries point into b.bytes. Returning b keeps both heap
// blocks where they are, but a copy of a Buffer would still point into the one it was copied from,
// so the Buffer has to outlive any use of its chunk.
Buffer MakeBuffer(SampleFormat format, bool planar, int32_t channels, int32_t frames) {
  Buffer b;
  b.bytes = SampleBytes(format, static_cast<size_t>(frames) * static_cast<size_t>(channels));
  const size_t planeBytes = static_cast<size_t>(frames) * static_cast<size_t>(BytesPerSample(format));
  // Planar data is laid out one whole channel after another: for 3000 frames of 16-bit stereo the
  // second plane starts at byte 6000. Interleaved data is a single plane whatever the channel
  // count. The chunk takes the address of this list further down, after the last push_back could
  // have moved it.
  for (int32_t c = 0; c < (planar ? channels : 1); ++c) b.planes.push_back(b.bytes.data() + c * planeBytes);
  b.chunk.layout = SampleLayout{format, planar, kOutputSampleRate, channels, 0};
  b.chunk.frames = frames;
  b.chunk.planes = b.planes.data();
  return b;
}

struct ConvertCase {
  const char* name;
  SampleFormat format;
  bool planar;
  int32_t channels;
};

const ConvertCase kCases[] = {
    {"U8", SampleFormat::kU8, false, 2},     {"U8Planar", SampleFormat::kU8, true, 2},
    {"S16", SampleFormat::kS16, false, 2},   {"S16Planar", SampleFormat::kS16, true, 2},
    {"S16Mono", SampleFormat::kS16, false, 1}, {"S32", SampleFormat::kS32, false, 2},
    {"S32Planar", SampleFormat::kS32, true, 2}, {"S64", SampleFormat::kS64, false, 2},
    {"F32", SampleFormat::kF32, false, 2},   {"F32Planar", SampleFormat::kF32, true, 2},
    {"F32Mono", SampleFormat::kF32, true, 1}, {"F64", SampleFormat::kF64, false, 2},
    {"F64Planar", SampleFormat::kF64, true, 2}, {"U8Mono", SampleFormat::kU8, false, 1},
};

// Collects what the resampler writes.
class Collect final : public FrameWriter {
 public:
  // Reads the chunk as planar floats. With one channel the index channels - 1 is 0, so a mono
  // plane goes to both sides, just as ConvertToStereoFloat is expected to deliver it. Samples are
  // appended, so the output may arrive over several calls.
  bool Write(const SampleChunk& chunk) override {
    for (int32_t i = 0; i < chunk.frames; ++i) {
      float l, r;
      std::memcpy(&l, chunk.planes[0] + 4 * i, 4);
      std::memcpy(&r, chunk.planes[chunk.layout.channels - 1] + 4 * i, 4);
      left.push_back(l);
      right.push_back(r);
    }
    return true;
  }
  std::vector<float> left, right;
};

TEST(SampleConvertTest, MatchesLibswresampleBitForBit) {
  constexpr int32_t kFrames = 3000;
  for (const ConvertCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Buffer b = MakeBuffer(c.format, c.planar, c.channels, kFrames);
    std::vector<float> left(kFrames), right(kFrames);
    ConvertToStereoFloat(b.chunk, 0, kFrames, left.data(), right.data());

    // At 44.1 kHz with the same channels the resampler only converts the sample format.
    std::unique_ptr<Resampler> swr = CreateResampler(b.chunk.layout);
    ASSERT_TRUE(swr);
    Collect out;
    ASSERT_TRUE(swr->Convert(b.chunk, out));
    // Flushed into the same collector before the length is checked, so frames the resampler still
    // held are counted too.
    ASSERT_TRUE(swr->Flush(out));
    ASSERT_EQ(out.left.size(), static_cast<size_t>(kFrames));
    // Counted instead of asserted inside the loop: a wrong scale factor then gives one failure for
    // the case, not thousands.
    size_t differing = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
      if (!SameBits(left[i], out.left[i]) || !SameBits(right[i], out.right[i])) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
}
#endif

TEST(SampleConvertTest, FixedValues) {
  struct Row {
    const char* name;
    SampleFormat format;
    std::vector<uint8_t> sample;  // one mono sample
    float expected;
  };
  auto bytesOf = [](auto v) {
    std::vector<uint8_t> b;
    Append(b, v);
    return b;
  };
  // The scales follow from the rows: 8-bit is (v - 128) / 128, so 255 gives 127 / 128 = 0.9921875,
  // and 16-bit is v / 32768. 0x7FFFFF00 is 2^31 - 256, which a float holds exactly, so dividing by
  // 2^31 gives 1 - 2^-23 with no rounding.
  const Row rows[] = {
      {"U8Zero", SampleFormat::kU8, {0}, -1.0f},
      {"U8Middle", SampleFormat::kU8, {128}, 0.0f},
      {"U8Top", SampleFormat::kU8, {255}, 0.9921875f},
      {"S16Min", SampleFormat::kS16, bytesOf(int16_t{-32768}), -1.0f},
      {"S16Half", SampleFormat::kS16, bytesOf(int16_t{16384}), 0.5f},
      {"S16Max", SampleFormat::kS16, bytesOf(int16_t{32767}), 32767.0f / 32768.0f},
      {"S32Min", SampleFormat::kS32, bytesOf(std::numeric_limits<int32_t>::min()), -1.0f},
      // float(2^31 - 1) rounds up to 2^31 before the scaling: exactly 1.
      {"S32Max", SampleFormat::kS32, bytesOf(std::numeric_limits<int32_t>::max()), 1.0f},
      {"S24MaxShifted", SampleFormat::kS32, bytesOf(int32_t{0x7FFFFF00}), 1.0f - 1.0f / 8388608.0f},
      {"S64Min", SampleFormat::kS64, bytesOf(std::numeric_limits<int64_t>::min()), -1.0f},
      {"F64Rounded", SampleFormat::kF64, bytesOf(0.1), 0.1f},
      {"F32Copied", SampleFormat::kF32, bytesOf(-0.25f), -0.25f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint8_t* plane = row.sample.data();
    SampleChunk chunk;
    chunk.layout = SampleLayout{row.format, false, kOutputSampleRate, 1, 0};
    chunk.frames = 1;
    chunk.planes = &plane;
    // Starts far from any expected value, so a side that is never written fails.
    float left = 999.0f, right = 999.0f;
    ConvertToStereoFloat(chunk, 0, 1, &left, &right);
    EXPECT_TRUE(SameBits(left, row.expected)) << left;
    EXPECT_TRUE(SameBits(right, row.expected)) << "a mono sample goes unchanged to both sides";
  }
}

TEST(SampleConvertTest, ConvertsOnlyTheRangeAsked) {
  // Frames 2..4 of an interleaved stereo ramp; the outputs around them stay untouched.
  std::vector<uint8_t> bytes;
  for (int16_t i = 0; i < 8; ++i) {
    // Left rises and right falls by 1024 a frame, so a swapped channel shows as a wrong sign and a
    // wrong start frame as a wrong size: frame 2 is 2048 / 32768 = 0.0625.
    Append<int16_t>(bytes, static_cast<int16_t>(i * 1024));
    Append<int16_t>(bytes, static_cast<int16_t>(-i * 1024));
  }
  const uint8_t* plane = bytes.data();
  SampleChunk chunk;
  chunk.layout = SampleLayout{SampleFormat::kS16, false, kOutputSampleRate, 2, 0};
  chunk.frames = 8;
  chunk.planes = &plane;
  std::vector<float> left(5, 999.0f), right(5, 999.0f);
  // The arguments are a first frame and a count, not an end. The start applies to the input alone:
  // frame 2 is written to the first slot of the pointer passed in, here index 1 of the vector.
  ConvertToStereoFloat(chunk, 2, 3, left.data() + 1, right.data() + 1);
  EXPECT_EQ(left, (std::vector<float>{999.0f, 0.0625f, 0.09375f, 0.125f, 999.0f}));
  EXPECT_EQ(right, (std::vector<float>{999.0f, -0.0625f, -0.09375f, -0.125f, 999.0f}));
}

}  // namespace
}  // namespace pulsor::decoding
