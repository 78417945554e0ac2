#include "decoding/ffmpeg_decoder.h"

namespace pulsor::decoding {

CompressionWrapper::CompressionWrapper() : input_(*this), output_(*this) {}

Pin* CompressionWrapper::PinAt(int32_t index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

Result CompressionWrapper::Input::Attach(OutputPin& upstream) {
  PacketStream* packets = upstream.Type().kind == MediaKind::kPackets ? upstream.Packets() : nullptr;
  if (packets == nullptr) return kTypeRefused;
  const AVCodecParameters* parameters = packets->Parameters();
  if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) return kTypeRefused;
  const FfmpegLogScope quiet;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) return kTypeRefused;
  std::unique_ptr<AVCodecContext, CodecContextFreer> codec(avcodec_alloc_context3(decoder));
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!codec || !packet || !frame) return kOutOfMemory;
  if (avcodec_parameters_to_context(codec.get(), parameters) < 0) return kTypeRefused;
  codec->pkt_timebase = packets->TimeBase();
  codec->thread_count = 1;
  // Damaged packets are expected and skipped: the decoder's complaints about them go below
  // any log level but the most verbose, even when the decoder log is shown.
  codec->log_level_offset = kQuietLogOffset;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return kTypeRefused;
  owner_.source_ = packets;
  owner_.codec_ = std::move(codec);
  owner_.packet_ = std::move(packet);
  owner_.frame_ = std::move(frame);
  owner_.packetPending_ = false;
  owner_.drained_ = false;
  // MP4 gives every packet its duration in samples, and the last packet's is the music left
  // in it: the AAC decoder hands over its whole frame, the encoder's padding included.
  owner_.trimToPacketDuration_ = parameters->codec_id == AV_CODEC_ID_AAC && owner_.codec_->pkt_timebase.num == 1;
  return kOk;
}

void CompressionWrapper::Input::Detach() {
  owner_.source_ = nullptr;
  owner_.codec_.reset();
  owner_.packet_.reset();
  owner_.frame_.reset();
}

MediaType CompressionWrapper::Output::Type() const {
  MediaType type;
  if (!owner_.codec_) return type;
  type.kind = MediaKind::kSamples;
  const AVCodecContext& c = *owner_.codec_;
  SampleLayout& layout = type.samples;
  // A decoder that learns its format from the first packet announces an unknown layout
  // (rate and channels 0); the renderer then decides chunk by chunk.
  if (FromAvSampleFormat(c.sample_fmt, &layout.format, &layout.planar) && c.sample_rate > 0) {
    layout.sampleRate = c.sample_rate;
    layout.channels = c.ch_layout.nb_channels;
    if (c.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) layout.channelMask = c.ch_layout.u.mask;
  }
  return type;
}

PullStatus CompressionWrapper::Output::Pull(SampleChunk& chunk) {
  CompressionWrapper& w = owner_;
  if (!w.codec_ || w.source_ == nullptr || w.Interrupted()) return PullStatus::kError;
  const FfmpegLogScope quiet;
  AVCodecContext* codec = w.codec_.get();
  AVFrame* frame = w.frame_.get();
  AVPacket* packet = w.packet_.get();
  for (;;) {
    const int received = avcodec_receive_frame(codec, frame);
    if (received == 0) {
      SampleLayout layout;
      if (!FromAvSampleFormat(frame->format, &layout.format, &layout.planar) || frame->sample_rate <= 0 ||
          frame->ch_layout.nb_channels <= 0 || frame->nb_samples <= 0) {
        continue;  // nothing we can carry: drop the frame
      }
      layout.sampleRate = frame->sample_rate;
      layout.channels = frame->ch_layout.nb_channels;
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) layout.channelMask = frame->ch_layout.u.mask;
      chunk.layout = layout;
      chunk.frames = frame->nb_samples;
      // Durations count samples only where the time base is the frame's own rate (not for
      // HE-AAC's doubled rate, nor a container counting milliseconds).
      if (w.trimToPacketDuration_ && codec->pkt_timebase.den == frame->sample_rate && frame->pkt_duration > 0 &&
          frame->pkt_duration < frame->nb_samples) {
        chunk.frames = static_cast<int32_t>(frame->pkt_duration);
      }
      chunk.planes = frame->extended_data;
      return PullStatus::kData;
    }
    if (received == AVERROR_EOF) return PullStatus::kEnd;
    // After the final flush the decoder has nothing but its end to say.
    if (w.drained_) return PullStatus::kEnd;
    // EAGAIN wants input; any other error was a frame that did not decode: go on with the next packet.
    if (!w.packetPending_) {
      const PullStatus status = w.source_->Pull(packet);
      if (status == PullStatus::kError) return PullStatus::kError;
      if (status == PullStatus::kEnd) {
        avcodec_send_packet(codec, nullptr);
        w.drained_ = true;
        continue;
      }
      w.packetPending_ = true;
    }
    const int sent = avcodec_send_packet(codec, packet);
    if (sent == AVERROR(EAGAIN)) continue;  // take a frame out first; the packet stays pending
    // A packet the decoder refuses (damaged data) is skipped.
    av_packet_unref(packet);
    w.packetPending_ = false;
  }
}

}  // namespace pulsor::decoding
