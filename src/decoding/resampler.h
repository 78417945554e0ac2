#ifndef PULSOR_DECODING_RESAMPLER_H
#define PULSOR_DECODING_RESAMPLER_H

#include <cstdint>
#include <memory>

#include "decoding/media.h"

namespace pulsor::decoding {

// Takes converted audio: 44 100 Hz, float, planar, one or two channels.
class FrameWriter {
 public:
  // False when the taker wants nothing more (the stream is stopping).
  virtual bool Write(const SampleChunk& chunk) = 0;

 protected:
  ~FrameWriter() = default;
};

// Converts any rate and channel layout to 44 100 Hz float: mono stays one channel (the
// renderer copies it to both sides), more than two channels are mixed down to stereo with
// FFmpeg's standard matrix where FFmpeg knows a layout of that many channels (1 to 8, 16,
// 24), else in pairs (even channels left, odd right, each side their mean). Up to 64
// channels. Only FFmpeg builds have one.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // chunk must have the layout the resampler was made for. False on a conversion error or
  // when the writer refuses.
  virtual bool Convert(const SampleChunk& chunk, FrameWriter& writer) = 0;
  // Hands over the samples still held back by the filter; call once at the end.
  virtual bool Flush(FrameWriter& writer) = 0;
};

// The source rates real audio has: from 1 kHz (below the 8 kHz of telephony and the 5.5 kHz
// of the oldest sound files) to 6.144 MHz, eight times 768 kHz, the highest PCM rate in use
// (DSD1024 decodes to 5.6448 MHz). Headers claiming others are damaged or made up: 1 Hz
// turns a 20 KB WAV into 5.5 hours to analyse, and the resampler's filter for a source rate
// grows with the rate (a header claiming 1 GHz made it spend 20 s and 1.3 GB before the
// first sample).
inline constexpr int64_t kMinSourceRate = 1000;
inline constexpr int64_t kMaxSourceRate = 6144000;
inline bool PlausibleSourceRate(int64_t rate) { return rate >= kMinSourceRate && rate <= kMaxSourceRate; }

// The most channels the resampler mixes down (libswresample's own limit, and the Windows
// build's as well).
inline constexpr int32_t kMaxChannels = 64;

// Null when this build has no resampler or it cannot convert from layout (a rate that is not
// plausible included). A speaker mask that names every channel but that the resampler cannot
// mix from is taken as the default layout of its channel count.
std::unique_ptr<Resampler> CreateResampler(const SampleLayout& layout);
// True when audio of this layout can be converted, or when the layout is not known in
// full yet (sampleRate or channels 0), which is then decided chunk by chunk.
bool ResamplerAccepts(const SampleLayout& layout);
// Whether this build has a resampler at all.
bool HasResampler();

}  // namespace pulsor::decoding

#endif
