#include "decoding/ffmpeg_components.h"

#include <dlfcn.h>

#include <limits>

#include "decoding/components.h"

namespace pulsor::decoding {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The demuxers that may open a file: containers of recorded music, and no others. FFmpeg
// picks a demuxer by content, whatever the name, and some take a text file for a network
// stream to receive (SDP binds UDP ports and waits for RTP) or a list of other resources
// (HLS, concat, playlists). A file a demuxer off this list claims is refused.
//   wav, w64: RIFF WAVE (RF64 and BW64 too) and Sony Wave64;  aiff: AIFF and AIFF-C;
//   mp3: MPEG audio layers I to III;  aac: ADTS;  mov: MP4, M4A, 3GP, QuickTime;  flac;
//   ogg: Vorbis, Opus, FLAC and Speex in Ogg;  asf: WMA;  matroska: MKA and WebM audio;
//   wv: WavPack;  ape: Monkey's Audio.
constexpr const char* kAudioContainers = "wav,w64,aiff,mp3,aac,mov,flac,ogg,asf,matroska,wv,ape";
// Our own AVIO reads the file; no demuxer may reach anything through a protocol.
constexpr const char* kNoProtocols = "";

// Demuxers that would open further files or URLs named inside a music file get nothing.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

int64_t To100ns(int64_t value, AVRational timeBase) {
  if (value == AV_NOPTS_VALUE || value <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return 0;
  const int64_t result = av_rescale_q(value, timeBase, AVRational{1, 10000000});
  return result > 0 ? result : 0;
}

// Debian's FFmpeg pulls in libraries that cannot be unloaded cleanly (the OpenMP runtime
// behind libsoxr and cairo's pixman lose what they allocated when loaded; unloading
// libtheoraenc on its own even crashes). A host that unloads this library would unload them
// too, so once loaded, FFmpeg's libraries stay loaded for the life of the process. The
// handles are kept on purpose.
void KeepLoaded(const void* symbol) {
  Dl_info info{};
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

[[maybe_unused]] const bool kFfmpegKeptLoaded = [] {
  KeepLoaded(reinterpret_cast<const void*>(&avformat_open_input));
  KeepLoaded(reinterpret_cast<const void*>(&avcodec_open2));
  KeepLoaded(reinterpret_cast<const void*>(&swr_init));
  KeepLoaded(reinterpret_cast<const void*>(&av_malloc));
  return true;
}();

}  // namespace

bool FromAvSampleFormat(int format, SampleFormat* ours, bool* planar) {
  switch (format) {
    case AV_SAMPLE_FMT_U8: *ours = SampleFormat::kU8; *planar = false; return true;
    case AV_SAMPLE_FMT_S16: *ours = SampleFormat::kS16; *planar = false; return true;
    case AV_SAMPLE_FMT_S32: *ours = SampleFormat::kS32; *planar = false; return true;
    case AV_SAMPLE_FMT_S64: *ours = SampleFormat::kS64; *planar = false; return true;
    case AV_SAMPLE_FMT_FLT: *ours = SampleFormat::kF32; *planar = false; return true;
    case AV_SAMPLE_FMT_DBL: *ours = SampleFormat::kF64; *planar = false; return true;
    case AV_SAMPLE_FMT_U8P: *ours = SampleFormat::kU8; *planar = true; return true;
    case AV_SAMPLE_FMT_S16P: *ours = SampleFormat::kS16; *planar = true; return true;
    case AV_SAMPLE_FMT_S32P: *ours = SampleFormat::kS32; *planar = true; return true;
    case AV_SAMPLE_FMT_S64P: *ours = SampleFormat::kS64; *planar = true; return true;
    case AV_SAMPLE_FMT_FLTP: *ours = SampleFormat::kF32; *planar = true; return true;
    case AV_SAMPLE_FMT_DBLP: *ours = SampleFormat::kF64; *planar = true; return true;
    default: return false;
  }
}

AVSampleFormat ToAvSampleFormat(SampleFormat format, bool planar) {
  switch (format) {
    case SampleFormat::kU8: return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    case SampleFormat::kS16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case SampleFormat::kS32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case SampleFormat::kS64: return planar ? AV_SAMPLE_FMT_S64P : AV_SAMPLE_FMT_S64;
    case SampleFormat::kF32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    case SampleFormat::kF64: return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
  }
  return AV_SAMPLE_FMT_NONE;
}

// --- Demuxer ---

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
  context->format_whitelist = av_strdup(kAudioContainers);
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
  format_.reset();  // closes the demuxer before its input goes
  io_.reset();
}

const AVCodecParameters* Demuxer::Parameters() const { return format_->streams[streamIndex_]->codecpar; }

AVRational Demuxer::TimeBase() const { return format_->streams[streamIndex_]->time_base; }

PullStatus Demuxer::Pull(AVPacket* packet) {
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

// --- Sources and parser ---

MediaReader::MediaReader(ClassId id, ByteStreamOpener open)
    : id_(id), open_(open ? std::move(open) : ByteStreamOpener(&OpenFileBytes)), output_(*this) {}

MediaType MediaReader::Output::Type() const {
  MediaType type;
  if (owner_.demuxer_) {
    type.kind = MediaKind::kPackets;
    type.codecDetails = owner_.demuxer_->Parameters();
  }
  return type;
}

Result MediaReader::Load(const std::string& path) {
  if (output_.Peer() != nullptr) return kWrongState;
  demuxer_.reset();
  file_.reset();
  std::unique_ptr<ByteStream> bytes = open_(path);
  if (!bytes) return kFileRefused;
  file_ = std::make_unique<GuardedByteStream>(std::move(bytes), GetInterrupt());
  demuxer_ = Demuxer::Open(*file_, path, id_ == ClassId::kM4aSource ? "mp4" : nullptr, GetInterrupt());
  if (!demuxer_) {
    file_.reset();
    return kFileRefused;
  }
  return kOk;
}

MediaParser::MediaParser() : input_(*this), output_(*this) {}

Pin* MediaParser::PinAt(int32_t index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

Result MediaParser::Input::Attach(OutputPin& upstream) {
  ByteStream* bytes = upstream.Type().kind == MediaKind::kByteStream ? upstream.Bytes() : nullptr;
  if (bytes == nullptr) return kTypeRefused;
  owner_.demuxer_ = Demuxer::Open(*bytes, std::string(), nullptr, owner_.GetInterrupt());
  return owner_.demuxer_ ? kOk : kTypeRefused;
}

MediaType MediaParser::Output::Type() const {
  MediaType type;
  if (owner_.demuxer_) {
    type.kind = MediaKind::kPackets;
    type.codecDetails = owner_.demuxer_->Parameters();
  }
  return type;
}

// --- Compression wrapper ---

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
  // any log level but the most verbose. FFmpeg's global log level is the host's to set.
  codec->log_level_offset = kQuietLogOffset;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return kTypeRefused;
  owner_.source_ = packets;
  owner_.codec_ = std::move(codec);
  owner_.packet_ = std::move(packet);
  owner_.frame_ = std::move(frame);
  owner_.packetPending_ = false;
  owner_.drained_ = false;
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

// --- Registration ---

void RegisterFfmpegComponents(ComponentRegistry& registry, const ByteStreamOpener& open) {
  registry.Register(
      {ClassId::kMediaReader, "Media Reader", 0, [open] { return std::make_shared<MediaReader>(ClassId::kMediaReader, open); }});
  registry.Register(
      {ClassId::kM4aSource, "M4A Source", 0, [open] { return std::make_shared<MediaReader>(ClassId::kM4aSource, open); }});
  registry.Register({ClassId::kMediaParser, "Media Parser", 200, [] { return std::make_shared<MediaParser>(); }});
  registry.Register(
      {ClassId::kCompressionWrapper, "Compression Wrapper", 100, [] { return std::make_shared<CompressionWrapper>(); }});
}

bool CompressedFormatsAvailable() { return true; }

}  // namespace pulsor::decoding
