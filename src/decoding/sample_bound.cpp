#include "decoding/sample_bound.h"

#include <bit>
#include <cmath>
#include <cstdint>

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

}  // namespace pulsor::decoding
