#include "decoding/sample_bound.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace pulsor::decoding {

void BoundSamples(std::span<float> samples) {
  // Magnitudes compared as the bits of the float without its sign: for finite values they
  // order as the values do, and NaN and infinities lie above every finite one. kBound -
  // magnitude has its top bit set exactly when the magnitude lies beyond the bound, so one
  // pass ORs those together (a loop the compiler vectorizes, with nothing but the OR carried
  // from one step to the next); only a block holding something beyond the bound is walked
  // again.
  constexpr uint32_t kMagnitude = 0x7FFFFFFFu;
  constexpr uint32_t kBound = std::bit_cast<uint32_t>(kSampleBound);
  uint32_t beyond = 0;
  for (const float x : samples) beyond |= kBound - (std::bit_cast<uint32_t>(x) & kMagnitude);
  if ((beyond >> 31) == 0) return;
  for (float& x : samples) {
    if ((std::bit_cast<uint32_t>(x) & kMagnitude) <= kBound) continue;
    x = std::isfinite(x) ? std::copysign(kSampleBound, x) : 0.0f;
  }
}

namespace {

// The samples of chunk's planes: how many planes, and samples in each.
size_t PlaneCount(const SampleChunk& chunk) { return chunk.layout.planar ? static_cast<size_t>(chunk.layout.channels) : 1; }
size_t SamplesPerPlane(const SampleChunk& chunk) {
  return static_cast<size_t>(chunk.frames) * (chunk.layout.planar ? 1 : static_cast<size_t>(chunk.layout.channels));
}

// Magnitude bits beyond the bound's, for floats of Bits wide (uint32_t, uint64_t): the same
// order as the values for finite ones, NaN and infinities above them all.
template <class Bits, class Float>
bool AnyBeyond(const uint8_t* plane, size_t count) {
  constexpr Bits kMagnitude = ~Bits{0} >> 1;
  constexpr Bits kBound = std::bit_cast<Bits>(static_cast<Float>(kSampleBound));
  Bits beyond = 0;
  for (size_t i = 0; i < count; ++i) {
    Bits bits;
    std::memcpy(&bits, plane + i * sizeof bits, sizeof bits);
    beyond |= kBound - (bits & kMagnitude);
  }
  return (beyond >> (8 * sizeof(Bits) - 1)) != 0;
}

template <class Float>
void BoundInPlace(uint8_t* plane, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Float x;
    std::memcpy(&x, plane + i * sizeof x, sizeof x);
    if (std::fabs(x) <= static_cast<Float>(kSampleBound)) continue;
    x = std::isfinite(x) ? std::copysign(static_cast<Float>(kSampleBound), x) : Float{0};
    std::memcpy(plane + i * sizeof x, &x, sizeof x);
  }
}

}  // namespace

bool NeedsBound(const SampleChunk& chunk) {
  const SampleFormat format = chunk.layout.format;
  if (format != SampleFormat::kF32 && format != SampleFormat::kF64) return false;
  for (size_t p = 0; p < PlaneCount(chunk); ++p) {
    const bool beyond = format == SampleFormat::kF32 ? AnyBeyond<uint32_t, float>(chunk.planes[p], SamplesPerPlane(chunk))
                                                     : AnyBeyond<uint64_t, double>(chunk.planes[p], SamplesPerPlane(chunk));
    if (beyond) return true;
  }
  return false;
}

SampleChunk BoundedCopy(const SampleChunk& chunk, std::vector<uint8_t>& storage, std::vector<const uint8_t*>& planes) {
  const size_t bytes = static_cast<size_t>(BytesPerSample(chunk.layout.format));
  const size_t planeBytes = SamplesPerPlane(chunk) * bytes;
  const size_t count = PlaneCount(chunk);
  storage.resize(planeBytes * count);
  planes.resize(count);
  for (size_t p = 0; p < count; ++p) {
    uint8_t* copy = storage.data() + p * planeBytes;
    if (planeBytes > 0) std::memcpy(copy, chunk.planes[p], planeBytes);
    if (chunk.layout.format == SampleFormat::kF32) BoundInPlace<float>(copy, SamplesPerPlane(chunk));
    if (chunk.layout.format == SampleFormat::kF64) BoundInPlace<double>(copy, SamplesPerPlane(chunk));
    planes[p] = copy;
  }
  SampleChunk bounded = chunk;
  bounded.planes = planes.data();
  return bounded;
}

}  // namespace pulsor::decoding
