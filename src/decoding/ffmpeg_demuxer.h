#ifndef PULSOR_DECODING_FFMPEG_DEMUXER_H
#define PULSOR_DECODING_FFMPEG_DEMUXER_H

// FFmpeg's demuxers behind our own byte streams. Only FFmpeg builds compile this.

#include <memory>
#include <string>

#include "decoding/ffmpeg_support.h"
#include "decoding/interrupt.h"
#include "decoding/media.h"

namespace pulsor::decoding {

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
// few more: kAudioContainers, with the endings of AudioFileExtensions), no protocol is ever opened, and nested resources (playlists,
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

}  // namespace pulsor::decoding

#endif
