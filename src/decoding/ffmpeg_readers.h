#ifndef PULSOR_DECODING_FFMPEG_READERS_H
#define PULSOR_DECODING_FFMPEG_READERS_H

// The sources and the parser that read containers through FFmpeg's demuxers. Only FFmpeg
// builds compile this.

#include <memory>
#include <string>

#include "decoding/ffmpeg_demuxer.h"
#include "decoding/file_reader.h"
#include "decoding/filter.h"

namespace pulsor::decoding {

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

}  // namespace pulsor::decoding

#endif
