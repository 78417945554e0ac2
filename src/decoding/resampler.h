#ifndef PULSOR_DECODING_RESAMPLER_H
#define PULSOR_DECODING_RESAMPLER_H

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
// FFmpeg's standard matrix. Only FFmpeg builds have one.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // chunk must have the layout the resampler was made for. False on a conversion error or
  // when the writer refuses.
  virtual bool Convert(const SampleChunk& chunk, FrameWriter& writer) = 0;
  // Hands over the samples still held back by the filter; call once at the end.
  virtual bool Flush(FrameWriter& writer) = 0;
};

// Null when this build has no resampler or it cannot convert from layout.
std::unique_ptr<Resampler> CreateResampler(const SampleLayout& layout);
// True when audio of this layout can be converted, or when the layout is not known in
// full yet (sampleRate or channels 0), which is then decided chunk by chunk.
bool ResamplerAccepts(const SampleLayout& layout);

}  // namespace pulsor::decoding

#endif
