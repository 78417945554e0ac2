// The resampler of FFmpeg builds, on libswresample.
#include <bit>
#include <vector>

#include "decoding/channel_pairs.h"
#include "decoding/ffmpeg_support.h"
#include "decoding/resampler.h"
#include "decoding/sample_convert.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace pulsor::decoding {
namespace {

// Input is fed in pieces whose output stays below this many frames, so that a very low
// source rate cannot ask for a huge buffer.
constexpr int kMaxOutputFrames = 1 << 16;
constexpr int kFlushFrames = 4096;

class SwrResampler final : public Resampler {
 public:
  SwrResampler(std::unique_ptr<SwrContext, SwrFreer> context, const SampleLayout& layout, int32_t outputChannels)
      : context_(std::move(context)), layout_(layout), outputChannels_(outputChannels), inputPlanes_(layout.channels) {}

  bool Convert(const SampleChunk& chunk, FrameWriter& writer) override {
    const size_t bytes = static_cast<size_t>(BytesPerSample(layout_.format));
    const size_t frameBytes = layout_.planar ? bytes : bytes * static_cast<size_t>(layout_.channels);
    int32_t offset = 0;
    while (offset < chunk.frames) {
      int piece = chunk.frames - offset;
      while (piece > 1 && swr_get_out_samples(context_.get(), piece) > kMaxOutputFrames) piece = (piece + 1) / 2;
      const int capacity = swr_get_out_samples(context_.get(), piece);
      if (capacity < 0 || !Reserve(capacity)) return false;
      const size_t skip = static_cast<size_t>(offset) * frameBytes;
      const size_t planes = layout_.planar ? inputPlanes_.size() : 1;
      for (size_t c = 0; c < planes; ++c) inputPlanes_[c] = chunk.planes[c] + skip;
      const int produced = swr_convert(context_.get(), outputPlanes_, capacity, inputPlanes_.data(), piece);
      if (produced < 0 || !Emit(produced, writer)) return false;
      offset += piece;
    }
    return true;
  }

  bool Flush(FrameWriter& writer) override {
    if (!Reserve(kFlushFrames)) return false;
    for (;;) {
      const int produced = swr_convert(context_.get(), outputPlanes_, kFlushFrames, nullptr, 0);
      if (produced < 0) return false;
      if (produced == 0) return true;
      if (!Emit(produced, writer)) return false;
    }
  }

 private:
  bool Reserve(int frames) {
    const size_t need = static_cast<size_t>(frames > 0 ? frames : 1);
    try {
      for (int32_t c = 0; c < outputChannels_; ++c) {
        if (output_[c].size() < need) output_[c].resize(need);
        outputPlanes_[c] = reinterpret_cast<uint8_t*>(output_[c].data());
      }
    } catch (...) {
      return false;
    }
    return true;
  }

  bool Emit(int frames, FrameWriter& writer) {
    if (frames == 0) return true;
    const uint8_t* planes[2] = {outputPlanes_[0], outputPlanes_[outputChannels_ - 1]};
    SampleChunk out;
    out.layout = SampleLayout{SampleFormat::kF32, true, kOutputSampleRate, outputChannels_, 0};
    out.frames = frames;
    out.planes = planes;
    return writer.Write(out);
  }

  std::unique_ptr<SwrContext, SwrFreer> context_;
  SampleLayout layout_;
  int32_t outputChannels_;
  std::vector<const uint8_t*> inputPlanes_;
  std::vector<float> output_[2];
  uint8_t* outputPlanes_[2] = {nullptr, nullptr};
};

// The layout swr is told the input has. One and two channels are mono and stereo whatever
// the file claims; more use the file's speaker mask when it names every channel (and
// fromMask is set), else the default layout of the channel count. False for more than 8
// channels without a mask for them: those have no layout (channel_pairs.h).
bool InputChannelLayout(const SampleLayout& layout, bool fromMask, AVChannelLayout* out) {
  const bool maskNamesAll = layout.channels > 2 && std::popcount(layout.channelMask) == layout.channels;
  if (fromMask && maskNamesAll && av_channel_layout_from_mask(out, layout.channelMask) == 0) return true;
  if (layout.channels > kMostChannelsOfAUsualLayout) return false;
  av_channel_layout_default(out, layout.channels);  // 1: mono, 2: stereo
  return true;
}

// How the layout swr is told the input has is chosen; kPairs gives no layout at all but the
// matrix of channel pairs (channel_pairs.h).
enum class Mixing { kFromMask, kDefaultLayout, kPairs };

// swr's matrix is one row per output channel: the left weights, then the right ones.
bool SetPairMatrix(SwrContext* context, int32_t channels) {
  const std::vector<double> weights = PairWeights(channels);
  std::vector<double> matrix(2 * static_cast<size_t>(channels), 0.0);
  for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
    matrix[c] = weights[2 * c];
    matrix[static_cast<size_t>(channels) + c] = weights[2 * c + 1];
  }
  return swr_set_matrix(context, matrix.data(), channels) >= 0;
}

std::unique_ptr<SwrContext, SwrFreer> CreateContext(const SampleLayout& layout, AVSampleFormat format,
                                                    int32_t outputChannels, Mixing mixing) {
  AVChannelLayout in{};
  if (mixing == Mixing::kPairs) {
    av_channel_layout_uninit(&in);
    in.order = AV_CHANNEL_ORDER_UNSPEC;
    in.nb_channels = layout.channels;
  } else if (!InputChannelLayout(layout, mixing == Mixing::kFromMask, &in)) {
    return nullptr;
  }
  AVChannelLayout out{};
  av_channel_layout_default(&out, outputChannels);
  SwrContext* raw = nullptr;
  const int allocated = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLTP, kOutputSampleRate, &in, format,
                                            layout.sampleRate, kQuietLogOffset, nullptr);
  av_channel_layout_uninit(&in);
  std::unique_ptr<SwrContext, SwrFreer> context(raw);
  if (allocated < 0 || !context) return nullptr;
  if (mixing == Mixing::kPairs && !SetPairMatrix(context.get(), layout.channels)) return nullptr;
  if (swr_init(context.get()) < 0) return nullptr;
  return context;
}

}  // namespace

std::unique_ptr<Resampler> CreateResampler(const SampleLayout& layout) {
  if (!PlausibleSourceRate(layout.sampleRate) || layout.channels <= 0 || layout.channels > kMaxChannels) {
    return nullptr;
  }
  const AVSampleFormat format = ToAvSampleFormat(layout.format, layout.planar);
  if (format == AV_SAMPLE_FMT_NONE) return nullptr;
  const int32_t outputChannels = layout.channels == 1 ? 1 : 2;
  std::unique_ptr<SwrContext, SwrFreer> context;
  if (!MixesInPairs(layout)) context = CreateContext(layout, format, outputChannels, Mixing::kFromMask);
  // Masks such as 3 channels 0x13 (front pair and back left) or 7 channels 0x7F name every
  // channel, yet swr builds no mixing matrix for them: such files are mixed as the usual
  // layout of their channel count instead of being refused, and counts without a usual
  // layout in pairs, as channels without a layout are.
  if (!context && layout.channels <= kMostChannelsOfAUsualLayout) {
    context = CreateContext(layout, format, outputChannels, Mixing::kDefaultLayout);
  }
  if (!context && layout.channels > 2) context = CreateContext(layout, format, outputChannels, Mixing::kPairs);
  if (!context) return nullptr;
  try {
    return std::make_unique<SwrResampler>(std::move(context), layout, outputChannels);
  } catch (...) {
    return nullptr;
  }
}

bool HasResampler() { return true; }

bool ResamplerAccepts(const SampleLayout& layout) {
  if (layout.sampleRate <= 0 || layout.channels <= 0) return true;
  return CreateResampler(layout) != nullptr;
}

}  // namespace pulsor::decoding
