/*
 * Turns container bytes into packets for a downstream pin: one filter opens a path itself in Load,
 * the other takes its upstream's byte stream in Attach. Both build a Demuxer, and their output
 * pins offer packets only while it exists. Load or Attach must therefore succeed before the output
 * can be connected.
 */
#include "decoding/ffmpeg_readers.h"

namespace pulsor::decoding {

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
  // The demuxer reads through file_ by reference, so it must go first.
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
  // The demuxer keeps a reference to bytes, so upstream's stream must outlive it, until Detach.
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

}  // namespace pulsor::decoding
