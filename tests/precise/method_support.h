// Running the whole precise method on generated audio, and a digest of its answer.
#ifndef PULSOR_TESTS_PRECISE_METHOD_SUPPORT_H
#define PULSOR_TESTS_PRECISE_METHOD_SUPPORT_H

#include <algorithm>
#include <bit>
#include <cstdint>

#include "precise/frame_processor.h"
#include "precise/precise_analysis.h"
#include "support/signals.h"

namespace pulsor::precise {

// Fed in blocks of 1024 samples, as the decoding delivers them.
inline PreciseResult Analyze(const signals::StereoSignal& audio, const PreciseParams& params = {}) {
  FrameProcessor processor;
  for (size_t at = 0; at < audio.Frames(); at += 1024) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(1024, audio.Frames() - at));
    processor.Push(audio.left.data() + at, audio.right.data() + at, n);
  }
  return AnalyzePrecise(processor.Finish(), params);
}

// A digest of everything the method answers, bit for bit.
inline uint64_t Digest(const PreciseResult& r) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  mix(std::bit_cast<uint64_t>(r.seconds));
  mix(std::bit_cast<uint64_t>(r.tempo));
  mix(static_cast<uint64_t>(r.meter));
  mix(r.hasBars ? 1 : 0);
  for (const PreciseBeat& b : r.beats) {
    mix(static_cast<uint64_t>(b.frame));
    mix(std::bit_cast<uint64_t>(b.time));
    mix(static_cast<uint64_t>(b.position));
    mix(static_cast<uint64_t>(b.meter));
    mix(b.detected ? 1 : 0);
  }
  return h;
}

}  // namespace pulsor::precise

#endif
