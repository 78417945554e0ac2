#ifndef PULSOR_DECODING_FFMPEG_DECODER_H
#define PULSOR_DECODING_FFMPEG_DECODER_H

// The compression wrapper: FFmpeg's decoders between packets and samples. Only FFmpeg builds
// compile this.

#include <memory>

#include "decoding/ffmpeg_demuxer.h"
#include "decoding/ffmpeg_support.h"
#include "decoding/filter.h"

namespace pulsor::decoding {

// The compression wrapper: decodes packets into samples with FFmpeg's decoder for the
// stream. Damaged packets are skipped; the decoder is drained at the end.
class CompressionWrapper final : public Filter {
 public:
  CompressionWrapper();
  ClassId Class() const override { return ClassId::kCompressionWrapper; }
  int32_t PinCount() const override { return 2; }
  Pin* PinAt(int32_t index) override;

 private:
  class Input final : public InputPin {
   public:
    explicit Input(CompressionWrapper& owner) : InputPin(owner), owner_(owner) {}
    Result Attach(OutputPin& upstream) override;
    void Detach() override;

   private:
    CompressionWrapper& owner_;
  };
  class Output final : public OutputPin, public SampleStream {
   public:
    explicit Output(CompressionWrapper& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override;
    SampleStream* Samples() override { return owner_.codec_ ? this : nullptr; }
    PullStatus Pull(SampleChunk& chunk) override;

   private:
    CompressionWrapper& owner_;
  };
  Input input_;
  Output output_;
  PacketStream* source_ = nullptr;
  std::unique_ptr<AVCodecContext, CodecContextFreer> codec_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  bool packetPending_ = false;
  bool drained_ = false;
  bool trimToPacketDuration_ = false;  // AAC with durations in samples: the last frame's padding goes
};

}  // namespace pulsor::decoding

#endif
