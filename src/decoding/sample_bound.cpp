#include "decoding/sample_bound.h"

#include <cmath>

namespace pulsor::decoding {

void BoundSamples(std::span<float> samples) {
  for (float& x : samples) {
    if (std::fabs(x) <= kSampleBound) continue;  // false for NaN too
    x = std::isfinite(x) ? std::copysign(kSampleBound, x) : 0.0f;
  }
}

}  // namespace pulsor::decoding
