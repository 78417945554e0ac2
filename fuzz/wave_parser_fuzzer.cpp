// The RIFF/WAVE parser on arbitrary bytes: the header is read, every sample of the data
// chunk is pulled through the parser filter and assembled into 44 100 Hz stereo float blocks
// the way the renderer does it (directly, or through the resampler for other rates and layouts).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoding/block_assembler.h"
#include "decoding/file_reader.h"
#include "decoding/wave_parser.h"
#include "fuzz_support.h"

namespace {

using namespace pulsor::decoding;

// The input as the file reader offers a file: a filter whose one output is a byte stream.
class BytesSource final : public Filter {
 public:
  explicit BytesSource(std::vector<uint8_t> bytes) : output_(*this), bytes_(std::move(bytes)) {}
  ClassId Class() const override { return ClassId::kFileReader; }
  int32_t PinCount() const override { return 1; }
  Pin* PinAt(int32_t index) override { return index == 0 ? &output_ : nullptr; }
  ByteStream& Stream() { return bytes_; }

 private:
  class Output final : public OutputPin {
   public:
    explicit Output(BytesSource& owner) : OutputPin(owner), owner_(owner) {}
    MediaType Type() const override { return MediaType{MediaKind::kByteStream, {}, nullptr}; }
    ByteStream* Bytes() override { return &owner_.bytes_; }

   private:
    BytesSource& owner_;
  };
  Output output_;
  MemoryByteStream bytes_;
};

// A header may claim a rate of 1 Hz, which turns each frame into 44 100: the blocks are
// refused once this many frames came out.
constexpr int64_t kMaxAssembledFrames = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BytesSource source(std::vector<uint8_t>(data, data + size));
  const std::optional<WaveFormat> format = ParseWaveHeader(source.Stream());

  WaveParser parser;
  InputPin* input = FirstInputPin(parser);
  PULSOR_FUZZ_CHECK(input != nullptr);
  const bool attached = Succeeded(input->Attach(*FirstOutputPin(source)));
  PULSOR_FUZZ_CHECK(attached == format.has_value());
  if (!format) return 0;

  // The samples lie inside the file, in whole frames.
  const WaveFormat& f = *format;
  PULSOR_FUZZ_CHECK(f.blockAlign > 0 && f.containerBytes > 0);
  PULSOR_FUZZ_CHECK(f.dataOffset >= 20 && f.dataBytes >= 0);
  PULSOR_FUZZ_CHECK(static_cast<uint64_t>(f.dataOffset) + static_cast<uint64_t>(f.dataBytes) <= size);
  PULSOR_FUZZ_CHECK(f.dataBytes % f.blockAlign == 0);
  PULSOR_FUZZ_CHECK(f.layout.channels > 0 && f.layout.sampleRate > 0);
  PULSOR_FUZZ_CHECK(parser.Duration() >= 0);

  SampleStream* samples = FirstOutputPin(parser)->Samples();
  PULSOR_FUZZ_CHECK(samples != nullptr);
  int64_t assembled = 0;
  BlockAssembler assembler([&assembled](const float*, const float*, int32_t count) {
    PULSOR_FUZZ_CHECK(count > 0 && count <= kBlockFrames);
    assembled += count;
    return assembled < kMaxAssembledFrames;
  });
  bool assembling = true;
  int64_t frames = 0;
  for (;;) {
    SampleChunk chunk;
    const PullStatus status = samples->Pull(chunk);
    if (status != PullStatus::kData) {
      PULSOR_FUZZ_CHECK(status == PullStatus::kEnd);
      break;
    }
    PULSOR_FUZZ_CHECK(chunk.frames > 0 && chunk.planes != nullptr && chunk.layout == f.layout);
    frames += chunk.frames;
    PULSOR_FUZZ_CHECK(frames <= f.Frames());
    if (assembling) assembling = assembler.Add(chunk);
  }
  PULSOR_FUZZ_CHECK(frames == f.Frames());
  if (assembling) assembler.Finish();
  input->Detach();
  return 0;
}
