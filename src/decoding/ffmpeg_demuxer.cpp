#include "decoding/ffmpeg_demuxer.h"

#include <limits>
#include <string>

#include "decoding/audio_formats.h"

namespace pulsor::decoding {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The demuxers that may open a file: containers of recorded music, and no others, each with
// the endings its files carry. FFmpeg picks a demuxer by content, whatever the name, and some
// take a text file for a network stream to receive (SDP binds UDP ports and waits for RTP) or
// a list of other resources (HLS, concat, playlists). A file a demuxer off this list claims
// is refused.
struct Container {
  const char* demuxer;
  const char* extensions;  // lower case, space-separated
};
constexpr Container kAudioContainers[] = {
    {"wav", ".wav .wave"},             // RIFF WAVE, RF64 and BW64 too
    {"w64", ".w64"},                   // Sony Wave64
    {"aiff", ".aif .aiff .aifc"},      // AIFF and AIFF-C
    {"mp3", ".mp3 .mp2 .mp1"},         // MPEG audio layers I to III
    {"aac", ".aac"},                   // ADTS
    {"mov", ".m4a .m4b .mp4"},         // MP4 and M4A (QuickTime's family)
    {"flac", ".flac"},
    {"ogg", ".ogg .oga .opus .spx"},   // Vorbis, Opus, FLAC and Speex in Ogg
    {"asf", ".wma"},                   // WMA
    {"matroska", ".mka .webm"},        // MKA and WebM audio
    {"wv", ".wv"},                     // WavPack
    {"ape", ".ape"},                   // Monkey's Audio
};

// The demuxer names, as FFmpeg's format_whitelist takes them: "wav,w64,...".
const std::string& AllowedDemuxers() {
  static const std::string names = [] {
    std::string joined;
    for (const Container& c : kAudioContainers) joined.append(joined.empty() ? "" : ",").append(c.demuxer);
    return joined;
  }();
  return names;
}
// Our own AVIO reads the file; no demuxer may reach anything through a protocol.
constexpr const char* kNoProtocols = "";

// Demuxers that would open further files or URLs named inside a music file get nothing.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

int64_t To100ns(int64_t value, AVRational timeBase) {
  if (value == AV_NOPTS_VALUE || value <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return 0;
  const int64_t result = av_rescale_q(value, timeBase, AVRational{1, 10000000});
  return result > 0 ? result : 0;
}

}  // namespace

const char* AudioFileExtensions() {
  static const std::string extensions = [] {
    std::string joined;
    for (const Container& c : kAudioContainers) joined.append(joined.empty() ? "" : " ").append(c.extensions);
    return joined;
  }();
  return extensions.c_str();
}

int Demuxer::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  Demuxer& d = *static_cast<Demuxer*>(opaque);
  if (d.interrupt_.Requested()) return AVERROR_EXIT;
  const int64_t got = d.bytes_.ReadAt(d.position_, buffer, size);
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  d.position_ += got;
  return static_cast<int>(got);
}

int64_t Demuxer::Seek(void* opaque, int64_t offset, int whence) {
  Demuxer& d = *static_cast<Demuxer*>(opaque);
  const int64_t size = d.bytes_.Size();
  if (whence & AVSEEK_SIZE) return size;
  int64_t base;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = d.position_; break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
  }
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) return AVERROR(EINVAL);
  d.position_ = base + offset;
  return d.position_;
}

int Demuxer::CheckInterrupt(void* opaque) { return static_cast<Demuxer*>(opaque)->interrupt_.Requested() ? 1 : 0; }

std::unique_ptr<Demuxer> Demuxer::Open(ByteStream& bytes, const std::string& nameHint, const char* forcedFormat,
                                       const Interrupt& interrupt) {
  if (interrupt.Requested()) return nullptr;
  const FfmpegLogScope quiet;
  std::unique_ptr<Demuxer> d(new Demuxer(bytes, interrupt));
  const AVInputFormat* format = nullptr;
  if (forcedFormat != nullptr) {
    format = av_find_input_format(forcedFormat);
    if (format == nullptr) return nullptr;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, d.get(), &Demuxer::ReadPacket, nullptr, &Demuxer::Seek);
  if (io == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  d->io_.reset(io);
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return nullptr;
  context->pb = io;
  context->io_open = &RefuseNestedOpen;
  context->interrupt_callback = AVIOInterruptCB{&Demuxer::CheckInterrupt, d.get()};
  context->format_whitelist = av_strdup(AllowedDemuxers().c_str());
  context->protocol_whitelist = av_strdup(kNoProtocols);
  if (context->format_whitelist == nullptr || context->protocol_whitelist == nullptr) {
    avformat_free_context(context);
    return nullptr;
  }
  // On failure avformat_open_input frees the context and nulls the pointer.
  if (avformat_open_input(&context, nameHint.c_str(), format, nullptr) < 0) return nullptr;
  d->format_.reset(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  d->streamIndex_ = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (d->streamIndex_ < 0) return nullptr;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (static_cast<int>(i) != d->streamIndex_) context->streams[i]->discard = AVDISCARD_ALL;
  }
  return d;
}

Demuxer::~Demuxer() {
  const FfmpegLogScope quiet;
  format_.reset();  // closes the demuxer before its input goes
  io_.reset();
}

const AVCodecParameters* Demuxer::Parameters() const { return format_->streams[streamIndex_]->codecpar; }

AVRational Demuxer::TimeBase() const { return format_->streams[streamIndex_]->time_base; }

PullStatus Demuxer::Pull(AVPacket* packet) {
  const FfmpegLogScope quiet;
  for (;;) {
    av_packet_unref(packet);
    if (av_read_frame(format_.get(), packet) < 0) return interrupt_.Requested() ? PullStatus::kError : PullStatus::kEnd;
    if (packet->stream_index == streamIndex_) return PullStatus::kData;
  }
}

int64_t Demuxer::Duration() const {
  const AVStream* stream = format_->streams[streamIndex_];
  const int64_t own = To100ns(stream->duration, stream->time_base);
  if (own > 0) return own;
  return To100ns(format_->duration, AVRational{1, AV_TIME_BASE});
}

}  // namespace pulsor::decoding
