#ifndef PULSOR_DECODING_WAVE_PARSER_H
#define PULSOR_DECODING_WAVE_PARSER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "decoding/filter.h"

namespace pulsor::decoding {

// What the header of a RIFF/WAVE file says about its samples.
struct WaveFormat {
  SampleLayout layout;         // as delivered: interleaved; 24-bit samples as kS32 << 8
  int32_t containerBytes = 0;  // bytes of one sample in the file: 1, 2, 3, 4 or 8
  int32_t blockAlign = 0;      // bytes of one frame in the file
  int64_t dataOffset = 0;      // first byte of the samples
  int64_t dataBytes = 0;       // whole frames only, and never past the end of the file

  int64_t Frames() const { return blockAlign > 0 ? dataBytes / blockAlign : 0; }
};

// Reads the header of a RIFF/WAVE file with integer PCM samples (1 to 32 bits, in 1 to 4
// bytes; 8-bit unsigned) or IEEE float samples (32 or 64 bits), plain or
// WAVE_FORMAT_EXTENSIBLE, at any rate from 1 Hz to 2^31 - 1 Hz and with any channel count
// from 1 (the renderer refuses what the analysis does not take, and says why). Chunks it does not
// know are skipped (odd sizes padded to even, or not padded when the writer left the pad
// byte out: the next chunk header is looked for at both places);
// a data chunk that claims more than the file holds, or gives the size 0 or 0xFFFFFFFF of a
// writer that could not seek back, runs to the end of the file. Empty when the stream is
// anything else, or when interrupt is requested before the header is read through.
std::optional<WaveFormat> ParseWaveHeader(ByteStream& stream, const Interrupt& interrupt = Interrupt());

// Parser filter: byte stream in, the samples of the data chunk out. Once the filter's
// interrupt is requested, a pull answers kError without reading.
class WaveParser final : public Filter {
 public:
  WaveParser();
  ClassId Class() const override { return ClassId::kWaveParser; }
  int32_t PinCount() const override { return 2; }
  Pin* PinAt(int32_t index) override;
  int64_t Duration() const override;

 private:
  class Input final : public InputPin {
   public:
    explicit Input(WaveParser& owner) : InputPin(owner), owner_(owner) {}
    Result Attach(OutputPin& upstream) override;
    void Detach() override;

   private:
    WaveParser& owner_;
  };
  class Output final : public OutputPin, public SampleStream {
   public:
    explicit Output(WaveParser& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override;
    SampleStream* Samples() override { return owner_.format_ ? this : nullptr; }
    PullStatus Pull(SampleChunk& chunk) override;

   private:
    WaveParser& owner_;
  };

  Input input_;
  Output output_;
  ByteStream* source_ = nullptr;
  std::optional<WaveFormat> format_;
  int64_t nextFrame_ = 0;
  std::vector<uint8_t> raw_;
  std::vector<int32_t> widened_;  // 24-bit samples as s32
  const uint8_t* plane_ = nullptr;
};

}  // namespace pulsor::decoding

#endif
