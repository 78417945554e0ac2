#ifndef PULSOR_DECODING_FFMPEG_SUPPORT_H
#define PULSOR_DECODING_FFMPEG_SUPPORT_H

// What every part of the decoding that uses FFmpeg shares: its headers, the owners of its
// objects, and the sample formats. Only FFmpeg builds compile this.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "decoding/media.h"

namespace pulsor::decoding {

// unique_ptr deleters with FFmpeg's own free functions.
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

// Added to the level of what a codec or resampler context logs: errors become trace messages.
inline constexpr int kQuietLogOffset = AV_LOG_TRACE - AV_LOG_ERROR;

// FFmpeg's log is process-wide, and some of what it prints on our behalf comes from
// contexts that have no level of their own (the demuxer's probe: "Format mp3 detected only
// with low score of 1"). A library prints nothing unless its host asks, so every call into
// FFmpeg that may log runs inside a FfmpegLogScope: the first one installs, once for the
// process, a log callback that drops what is logged on a thread inside a scope (unless
// SetDecoderLog(true) asked for it) and hands everything else to FFmpeg's own callback,
// which keeps honouring the global level the host sets.
class FfmpegLogScope {
 public:
  FfmpegLogScope();
  ~FfmpegLogScope();
  FfmpegLogScope(const FfmpegLogScope&) = delete;
  FfmpegLogScope& operator=(const FfmpegLogScope&) = delete;
};

// Our sample format for an FFmpeg one; false for formats we do not carry.
bool FromAvSampleFormat(int format, SampleFormat* ours, bool* planar);
AVSampleFormat ToAvSampleFormat(SampleFormat format, bool planar);

}  // namespace pulsor::decoding

#endif
