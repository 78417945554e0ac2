// A build without FFmpeg has no resampler: only 44 100 Hz mono or stereo audio can be
// delivered.
#include "decoding/resampler.h"

namespace pulsor::decoding {

std::unique_ptr<Resampler> CreateResampler(const SampleLayout&) { return nullptr; }

bool ResamplerAccepts(const SampleLayout&) { return false; }

bool HasResampler() { return false; }

}  // namespace pulsor::decoding
