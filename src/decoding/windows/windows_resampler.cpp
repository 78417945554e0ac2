// The resampler of the Windows build (decoding/resampler.h): channels mixed down with the
// standard matrix (channels without a layout in pairs, channel_pairs.h), then SincResampler
// per channel.
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "decoding/channel_pairs.h"
#include "decoding/resampler.h"
#include "decoding/sample_convert.h"
#include "decoding/windows/sinc_resampler.h"

namespace pulsor::decoding {
namespace {

// Speaker bits of the WAVE channel mask.
enum : uint64_t {
  kFrontLeft = 1u << 0, kFrontRight = 1u << 1, kFrontCentre = 1u << 2, kLowFrequency = 1u << 3,
  kBackLeft = 1u << 4, kBackRight = 1u << 5, kFrontLeftOfCentre = 1u << 6, kFrontRightOfCentre = 1u << 7,
  kBackCentre = 1u << 8, kSideLeft = 1u << 9, kSideRight = 1u << 10,
};

// The mask a file without one means, by channel count (the WAVE defaults); none for more
// than 8 channels, which are mixed in pairs (channel_pairs.h).
uint64_t DefaultMask(int32_t channels) {
  // Asked only for more than two channels. Counts above 8 give 0, which turns every channel into
  // an unnamed speaker.
  switch (channels) {
    case 3: return kFrontLeft | kFrontRight | kFrontCentre;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kFrontCentre | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCentre | kLowFrequency | kBackLeft | kBackRight;
    case 7: return kFrontLeft | kFrontRight | kFrontCentre | kLowFrequency | kBackLeft | kBackRight | kBackCentre;
    case 8:
      return kFrontLeft | kFrontRight | kFrontCentre | kLowFrequency | kBackLeft | kBackRight | kSideLeft | kSideRight;
    default: return 0;
  }
}

// Weights of one speaker in the left and right output: centre speakers at -3 dB on both
// sides, surround speakers at -3 dB on their side, the low-frequency channel left out, as
// libswresample's default matrix does (and, for float output, without normalising); top
// speakers at -6 dB on both sides.
void SpeakerWeights(uint64_t speaker, double* left, double* right) {
  constexpr double kMinus3dB = 0.70710678118654752440;
  *left = *right = 0.0;
  switch (speaker) {
    case kFrontLeft: *left = 1.0; break;
    case kFrontRight: *right = 1.0; break;
    case kFrontCentre: *left = *right = kMinus3dB; break;
    case kLowFrequency: break;
    case kBackLeft: case kSideLeft: case kFrontLeftOfCentre: *left = kMinus3dB; break;
    case kBackRight: case kSideRight: case kFrontRightOfCentre: *right = kMinus3dB; break;
    case kBackCentre: *left = *right = kMinus3dB * kMinus3dB; break;
    default: *left = *right = kMinus3dB * kMinus3dB; break;  // top speakers
  }
}

template <class T>
T Load(const uint8_t* p) {
  T value;
  // Copied rather than dereferenced, so p need not be aligned for T.
  std::memcpy(&value, p, sizeof value);
  return value;
}

// One sample as float, scaled as sample_convert.h does.
float LoadSample(SampleFormat format, const uint8_t* p) {
  // Integer formats are divided by their negative full scale, so the lowest value gives exactly -1
  // and the highest stays at or just below 1: for kU8, 0 gives -1, 0x80 gives 0 and 255 gives
  // 127/128.
  switch (format) {
    case SampleFormat::kU8: return static_cast<float>(static_cast<int32_t>(*p) - 0x80) * (1.0f / 128.0f);
    case SampleFormat::kS16: return static_cast<float>(Load<int16_t>(p)) * (1.0f / 32768.0f);
    case SampleFormat::kS32: return static_cast<float>(Load<int32_t>(p)) * (1.0f / 2147483648.0f);
    case SampleFormat::kS64: return static_cast<float>(Load<int64_t>(p)) * (1.0f / 9223372036854775808.0f);
    case SampleFormat::kF32: return Load<float>(p);
    case SampleFormat::kF64: return static_cast<float>(Load<double>(p));
  }
  return 0.0f;
}

class WindowsResampler final : public Resampler {
 public:
  explicit WindowsResampler(const SampleLayout& layout) : layout_(layout) {
    outputChannels_ = layout.channels == 1 ? 1 : 2;
    if (MixesInPairs(layout)) {
      weights_ = PairWeights(layout.channels);
    } else if (layout.channels > 2) {
      // Every channel named by the file's mask, else by the usual layout of its count.
      uint64_t mask = std::popcount(layout.channelMask) == layout.channels ? layout.channelMask : DefaultMask(layout.channels);
      weights_.resize(static_cast<size_t>(layout.channels) * 2);
      for (int32_t c = 0; c < layout.channels; ++c) {
        // The c-th set bit of the mask.
        uint64_t speaker = mask & (~mask + 1);
        mask &= mask - 1;
        SpeakerWeights(speaker, &weights_[2 * static_cast<size_t>(c)], &weights_[2 * static_cast<size_t>(c) + 1]);
      }
    }
    for (int32_t c = 0; c < outputChannels_; ++c) resamplers_.emplace_back(layout.sampleRate);
  }

  bool Convert(const SampleChunk& chunk, FrameWriter& writer) override {
    const size_t bytes = static_cast<size_t>(BytesPerSample(layout_.format));
    const size_t channels = static_cast<size_t>(layout_.channels);
    const size_t frames = static_cast<size_t>(chunk.frames);
    for (int32_t c = 0; c < outputChannels_; ++c) mixed_[c].assign(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
      double left = 0.0;
      double right = 0.0;
      for (size_t c = 0; c < channels; ++c) {
        // Planar data has one plane per channel; interleaved data lies in plane 0 alone. In 16-bit
        // stereo, channel 1 of frame 10 starts at byte (10 * 2 + 1) * 2 = 42.
        const uint8_t* p = layout_.planar ? chunk.planes[c] + i * bytes : chunk.planes[0] + (i * channels + c) * bytes;
        const float x = LoadSample(layout_.format, p);
        // One or two channels pass straight through, and weights_ is empty for them. With mono,
        // right stays 0 and is not stored.
        if (channels <= 2) {
          (c == 0 ? left : right) = x;
        } else {
          // The sums are not limited to 1: full scale on front left, centre and back left together
          // gives about 2.41.
          left += weights_[2 * c] * x;
          right += weights_[2 * c + 1] * x;
        }
      }
      mixed_[0][i] = static_cast<float>(left);
      if (outputChannels_ == 2) mixed_[1][i] = static_cast<float>(right);
    }
    for (int32_t c = 0; c < outputChannels_; ++c) {
      // Add appends, so without this the previous chunk's output would be written again.
      output_[c].clear();
      resamplers_[static_cast<size_t>(c)].Add(mixed_[c], output_[c]);
    }
    return Emit(writer);
  }

  // Finish also resets each resampler, so a later Convert begins a new stream.
  bool Flush(FrameWriter& writer) override {
    for (int32_t c = 0; c < outputChannels_; ++c) {
      output_[c].clear();
      resamplers_[static_cast<size_t>(c)].Finish(output_[c]);
    }
    return Emit(writer);
  }

 private:
  bool Emit(FrameWriter& writer) {
    // The first channel's length holds for both: the resamplers share one rate and have been given
    // the same number of samples.
    const size_t frames = output_[0].size();
    // Nothing to write is no failure: a short first chunk may not reach far enough for the filter
    // to give any output.
    if (frames == 0) return true;
    // With mono both entries point to the same plane, which keeps the second one valid.
    const uint8_t* planes[2] = {reinterpret_cast<const uint8_t*>(output_[0].data()),
                                reinterpret_cast<const uint8_t*>(output_[outputChannels_ - 1].data())};
    SampleChunk out;
    out.layout = SampleLayout{SampleFormat::kF32, true, kOutputSampleRate, outputChannels_, 0};
    out.frames = static_cast<int32_t>(frames);
    // The planes point into output_, which the next Convert or Flush overwrites.
    out.planes = planes;
    return writer.Write(out);
  }

  SampleLayout layout_;
  int32_t outputChannels_ = 2;
  std::vector<double> weights_;  // left, right per input channel (more than two only)
  std::vector<SincResampler> resamplers_;
  std::vector<float> mixed_[2];
  std::vector<float> output_[2];
};

}  // namespace

std::unique_ptr<Resampler> CreateResampler(const SampleLayout& layout) {
  if (!PlausibleSourceRate(layout.sampleRate) || layout.channels <= 0 || layout.channels > kMaxChannels ||
      BytesPerSample(layout.format) == 0) {
    return nullptr;
  }
  // Building the weights and filter tables allocates memory; an exception from that becomes
  // nullptr, the same answer as for a refused layout.
  try {
    return std::make_unique<WindowsResampler>(layout);
  } catch (...) {
    return nullptr;
  }
}

bool HasResampler() { return true; }

bool ResamplerAccepts(const SampleLayout& layout) {
  // A rate or channel count of 0 or less passes here, although CreateResampler refuses it, and the
  // sample format is not looked at. True is therefore no promise that a resampler can be created.
  if (layout.sampleRate <= 0 || layout.channels <= 0) return true;
  return PlausibleSourceRate(layout.sampleRate) && layout.channels <= kMaxChannels;
}

}  // namespace pulsor::decoding
