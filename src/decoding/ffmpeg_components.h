#ifndef PULSOR_DECODING_FFMPEG_COMPONENTS_H
#define PULSOR_DECODING_FFMPEG_COMPONENTS_H

// The components that decode through FFmpeg. Only FFmpeg builds compile this.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

#include "decoding/file_reader.h"
#include "decoding/filter.h"

namespace pulsor::decoding {

struct FormatContextCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoContextFreer {
  void operator()(AVIOContext* context) const {
    av_freep(&context->buffer);  // avio may have replaced the buffer it was given
    avio_context_free(&context);
  }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwrFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

// Compressed packets of one audio stream.
class PacketStream {
 public:
  virtual ~PacketStream() = default;
  virtual const AVCodecParameters* Parameters() const = 0;
  virtual AVRational TimeBase() const = 0;
  // kData puts the next packet into packet (the caller unreferences it); kEnd at the end.
  // A read error ends the stream too, as it ends the input of the ffmpeg tool: what was
  // read is kept.
  virtual PullStatus Pull(AVPacket* packet) = 0;
};

// FFmpeg's demuxers over a ByteStream: the best audio stream of the container. Only the
// demuxers of audio containers may open it (wav, mp3, mov/mp4, aac, flac, ogg, asf and a
// few more: kAudioContainers), no protocol is ever opened, and nested resources (playlists,
// references to other files or URLs) are never opened.
//
// interrupt ends the probe (FFmpeg's interrupt callback, and every read of ours) and the
// reading: once it is requested, Open answers null and Pull kError.
class Demuxer final : public PacketStream {
 public:
  // nameHint: the file's name, which helps the probe (may be empty). forcedFormat: a
  // demuxer name to use instead of probing, or null. Null when the bytes are not a
  // container FFmpeg reads or hold no audio stream.
  static std::unique_ptr<Demuxer> Open(ByteStream& bytes, const std::string& nameHint, const char* forcedFormat,
                                       const Interrupt& interrupt);
  ~Demuxer() override;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  const AVCodecParameters* Parameters() const override;
  AVRational TimeBase() const override;
  PullStatus Pull(AVPacket* packet) override;
  // The stream's duration in 100-ns units; 0 when the container does not tell.
  int64_t Duration() const;

 private:
  Demuxer(ByteStream& bytes, const Interrupt& interrupt) : bytes_(bytes), interrupt_(interrupt) {}
  static int ReadPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
  static int CheckInterrupt(void* opaque);

  ByteStream& bytes_;
  Interrupt interrupt_;
  int64_t position_ = 0;
  std::unique_ptr<AVIOContext, IoContextFreer> io_;
  std::unique_ptr<AVFormatContext, FormatContextCloser> format_;
  int streamIndex_ = -1;
};

// A source that opens the file itself: the media reader (any container) or the ".m4a"
// source (the MPEG-4 demuxer only, so that other files are refused). Its reads are guarded
// by the filter's interrupt as it was when the file was loaded.
class MediaReader final : public Filter, public FileSource {
 public:
  // open: null for OpenFileBytes.
  explicit MediaReader(ClassId id, ByteStreamOpener open = nullptr);
  ClassId Class() const override { return id_; }
  int32_t PinCount() const override { return 1; }
  Pin* PinAt(int32_t index) override { return index == 0 ? &output_ : nullptr; }
  int64_t Duration() const override { return demuxer_ ? demuxer_->Duration() : 0; }
  Result Load(const std::string& path) override;

 private:
  class Output final : public OutputPin {
   public:
    explicit Output(MediaReader& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override;
    PacketStream* Packets() override { return owner_.demuxer_.get(); }

   private:
    MediaReader& owner_;
  };
  ClassId id_;
  ByteStreamOpener open_;
  Output output_;
  std::unique_ptr<GuardedByteStream> file_;
  std::unique_ptr<Demuxer> demuxer_;
};

// The parser for byte streams the wave parser does not read: any container FFmpeg knows.
class MediaParser final : public Filter {
 public:
  MediaParser();
  ClassId Class() const override { return ClassId::kMediaParser; }
  int32_t PinCount() const override { return 2; }
  Pin* PinAt(int32_t index) override;
  int64_t Duration() const override { return demuxer_ ? demuxer_->Duration() : 0; }

 private:
  class Input final : public InputPin {
   public:
    explicit Input(MediaParser& owner) : InputPin(owner), owner_(owner) {}
    Result Attach(OutputPin& upstream) override;
    void Detach() override { owner_.demuxer_.reset(); }

   private:
    MediaParser& owner_;
  };
  class Output final : public OutputPin {
   public:
    explicit Output(MediaParser& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override;
    PacketStream* Packets() override { return owner_.demuxer_.get(); }

   private:
    MediaParser& owner_;
  };
  Input input_;
  Output output_;
  std::unique_ptr<Demuxer> demuxer_;
};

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
};

// Added to the level of what a codec or resampler context logs: errors become trace messages.
inline constexpr int kQuietLogOffset = AV_LOG_TRACE - AV_LOG_ERROR;

// Our sample format for an FFmpeg one; false for formats we do not carry.
bool FromAvSampleFormat(int format, SampleFormat* ours, bool* planar);
AVSampleFormat ToAvSampleFormat(SampleFormat format, bool planar);

}  // namespace pulsor::decoding

#endif
