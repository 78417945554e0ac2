#ifndef PULSOR_DECODING_BLOCK_ASSEMBLER_H
#define PULSOR_DECODING_BLOCK_ASSEMBLER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoding/media.h"
#include "decoding/resampler.h"

namespace pulsor::decoding {

// Samples per channel of one delivered block.
inline constexpr int32_t kBlockFrames = 1024;

// Turns decoded audio of any layout into consecutive blocks of 1024 samples per channel at
// 44 100 Hz, stereo float, left and right in two arrays: the conversion every way into the
// analysis shares (the renderer, and audio a host pushes).
//
// Audio at 44 100 Hz with one or two channels is converted directly, to the bit as
// libswresample would (sample_convert.h); any other rate or channel count goes through the
// resampler, rebuilt whenever the layout changes, after flushing what the old one held
// back. A mono sample goes unchanged to both sides. Finish flushes the resampler and hands
// out the last, shorter block with its true count. Float audio is bounded before it is
// resampled or mixed, and every block before it is handed out (sample_bound.h): NaN and
// infinities become 0, and values far beyond full scale the bound; valid audio passes
// unchanged, bit for bit.
//
// Synchronous: the callback runs inside Add and Finish, on the caller's thread. One
// assembler serves one stream at a time; it allocates when the resampler is (re)built,
// never per block.
class BlockAssembler final : private FrameWriter {
 public:
  // left and right hold count floats (1024, or fewer for the last block), valid only during
  // the call. Answer false to stop: the Add or Finish in progress then answers false.
  using BlockCallback = std::function<bool(const float* left, const float* right, int32_t count)>;

  // Where the next block is assembled: two arrays of 1024 floats, left and right, that stay
  // valid until the callback has been given that block (a renderer hands out slots of its
  // queue, so that no block is copied). Answer false to stop, as the callback does.
  using BlockStorage = std::function<bool(float** left, float** right)>;

  // storage: null for arrays of the assembler's own.
  explicit BlockAssembler(BlockCallback callback, BlockStorage storage = nullptr);
  ~BlockAssembler();
  BlockAssembler(const BlockAssembler&) = delete;
  BlockAssembler& operator=(const BlockAssembler&) = delete;

  // True when audio of this layout can be assembled; in builds with a resampler also when
  // the layout is not known in full yet (sampleRate or channels 0), which is then decided
  // chunk by chunk.
  static bool Accepts(const SampleLayout& layout);
  // Why a file's audio of this layout cannot be assembled, in one line naming what and why
  // ("the file has 65 channels; the analysis mixes down at most 64"); empty when Accepts.
  static std::string Refusal(const SampleLayout& layout);

  // Adds frames [0, chunk.frames) of chunk. A chunk without frames adds nothing. False when
  // the chunk is malformed (no planes, no channels, negative frames), its layout cannot be
  // converted (no resampler in this build, or one that refuses it), the resampler fails,
  // or the callback asked to stop; the stream is then broken and should not be continued.
  bool Add(const SampleChunk& chunk);
  // Ends the stream: flushes the resampler and hands out what is left as a shorter block.
  // False when the resampler fails or the callback asks to stop; the short block is then
  // not handed out. Afterwards the assembler is as new either way.
  bool Finish();
  // Forgets the stream without handing anything out.
  void Reset();

  // Frames per channel handed to the callback since the stream began.
  int64_t DeliveredFrames() const { return delivered_; }

 private:
  bool Write(const SampleChunk& chunk) override;
  bool Begin();
  bool Emit(int32_t count);

  BlockCallback callback_;
  BlockStorage storage_;
  std::array<float, kBlockFrames> ownLeft_{};
  std::array<float, kBlockFrames> ownRight_{};
  float* left_ = nullptr;  // the block being assembled; null between blocks
  float* right_ = nullptr;
  int32_t fill_ = 0;
  int64_t delivered_ = 0;
  bool haveLayout_ = false;
  SampleLayout layout_;
  std::unique_ptr<Resampler> resampler_;
  // A bounded copy of a chunk that held what no audio holds (sample_bound.h).
  std::vector<uint8_t> boundedBytes_;
  std::vector<const uint8_t*> boundedPlanes_;
};

}  // namespace pulsor::decoding

#endif
