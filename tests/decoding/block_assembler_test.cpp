// The block assembler on its own: the same audio cut into pieces of any size gives the same
// blocks, bit for bit, as in one piece; layouts that change midway; the last short block;
// a callback that stops the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "decoding/block_assembler.h"
#include "decoding/graph.h"
#include "decoding/sample_bound.h"
#include "decoding/sample_convert.h"

namespace pulsor::decoding {
namespace {

// Audio of one layout, held as the decoders hand it over: interleaved in one plane, or one
// plane per channel.
struct Segment {
  SampleLayout layout;
  int32_t frames = 0;
  // One entry for interleaved audio, one for each channel for planar audio. Slice relies on every
  // plane holding all frames of the segment.
  std::vector<std::vector<uint8_t>> planes;

  // Frames [first, first + count) as a chunk; pointers stay valid as long as the segment.
  SampleChunk Slice(int32_t first, int32_t count, std::vector<const uint8_t*>& pointers) const {
    const size_t bytes = static_cast<size_t>(BytesPerSample(layout.format));
    // The distance from one frame to the next within a plane: 2 bytes for planar 16-bit audio with
    // any number of channels, 12 for interleaved 16-bit audio with six.
    const size_t frameBytes = layout.planar ? bytes : bytes * static_cast<size_t>(layout.channels);
    // The chunk refers to this list and does not own it, so the caller keeps the list alive while
    // the chunk is in use. Another Slice with the same list overwrites the pointers of the chunk
    // before.
    pointers.clear();
    for (const std::vector<uint8_t>& plane : planes) pointers.push_back(plane.data() + static_cast<size_t>(first) * frameBytes);
    SampleChunk chunk;
    chunk.layout = layout;
    chunk.frames = count;
    chunk.planes = pointers.data();
    return chunk;
  }
};

// A sine per channel (another frequency on each), in any sample format.
Segment MakeSegment(SampleFormat format, bool planar, int32_t rate, int32_t channels, int32_t frames, uint64_t mask = 0) {
  Segment s;
  s.layout = SampleLayout{format, planar, rate, channels, mask};
  s.frames = frames;
  const size_t bytes = static_cast<size_t>(BytesPerSample(format));
  const int32_t planeCount = planar ? channels : 1;
  const size_t perPlane = static_cast<size_t>(frames) * bytes * static_cast<size_t>(planar ? 1 : channels);
  s.planes.assign(static_cast<size_t>(planeCount), std::vector<uint8_t>(perPlane));
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels; ++c) {
      // Frequency and phase depend on the channel, so swapped or mixed-up channels give different
      // blocks. The amplitude of 0.7 keeps the conversions to integers below within their ranges.
      const double v = 0.7 * std::sin(0.01 * (c + 1) * f + c);
      // Planar audio picks the channel's plane and steps by samples; interleaved audio steps over
      // whole frames first. In 16-bit stereo, channel 1 of frame 3 lies at byte (3 * 2 + 1) * 2 =
      // 14.
      uint8_t* p = planar ? s.planes[static_cast<size_t>(c)].data() + static_cast<size_t>(f) * bytes
                          : s.planes[0].data() + (static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * bytes;
      switch (format) {
        // Unsigned 8-bit audio has its zero at 128, so a value of 0.7 is stored as 128 + 88 = 216.
        case SampleFormat::kU8: *p = static_cast<uint8_t>(128 + static_cast<int>(v * 127)); break;
        case SampleFormat::kS16: { const auto x = static_cast<int16_t>(v * 32767); std::memcpy(p, &x, 2); break; }
        case SampleFormat::kS32: { const auto x = static_cast<int32_t>(v * 2147483647.0); std::memcpy(p, &x, 4); break; }
        // 9.2e18 lies just under the largest 64-bit integer, about 9.22e18.
        case SampleFormat::kS64: { const auto x = static_cast<int64_t>(v * 9.2e18); std::memcpy(p, &x, 8); break; }
        case SampleFormat::kF32: { const auto x = static_cast<float>(v); std::memcpy(p, &x, 4); break; }
        case SampleFormat::kF64: std::memcpy(p, &v, 8); break;
      }
    }
  }
  return s;
}

struct Block {
  int32_t count = 0;
  std::vector<float> left, right;
  // Compares bits, not values: 0 and -0 count as different, and a NaN equals the same NaN. The
  // sizes are compared first because memcmp reads as many bytes from the other block as this one
  // has.
  bool operator==(const Block& o) const {
    return count == o.count && left.size() == o.left.size() && right.size() == o.right.size() &&
           std::memcmp(left.data(), o.left.data(), left.size() * sizeof(float)) == 0 &&
           std::memcmp(right.data(), o.right.data(), right.size() * sizeof(float)) == 0;
  }
};

struct Assembled {
  // The answer of the last Add. It starts as true, since the feeding loop runs only while it
  // holds.
  bool added = true;
  bool finished = false;
  std::vector<Block> blocks;
};

// Feeds every segment in pieces whose sizes come from pieceSize (frames left -> frames to
// take), then finishes.
template <class PieceSize>
Assembled Assemble(const std::vector<Segment>& segments, PieceSize pieceSize) {
  Assembled out;
  // The samples are copied because the assembler lives only as long as this function, while the
  // blocks are returned. The callback never asks to stop, so a false from Add has another cause.
  BlockAssembler assembler([&out](const float* left, const float* right, int32_t count) {
    out.blocks.push_back(Block{count, std::vector<float>(left, left + count), std::vector<float>(right, right + count)});
    return true;
  });
  std::vector<const uint8_t*> pointers;
  for (const Segment& s : segments) {
    for (int32_t first = 0; first < s.frames && out.added;) {
      // The size is cut to what the segment still has: 5000 frames in pieces of 4096 go in as 4096
      // and 904. pieceSize must answer at least 1, or the loop would not move on.
      const int32_t n = std::min(pieceSize(s.frames - first), s.frames - first);
      out.added = assembler.Add(s.Slice(first, n, pointers));
      first += n;
    }
  }
  // Finish is called even when an Add was refused, so its answer alone does not say that the
  // stream went through; the tests look at both flags.
  out.finished = assembler.Finish();
  return out;
}

// One chunk for each segment, since a chunk has a single layout: a stream whose layout changes
// still arrives in several chunks.
Assembled OneShot(const std::vector<Segment>& segments) {
  return Assemble(segments, [](int32_t left) { return left; });
}

struct Stream {
  const char* name;
  std::vector<Segment> segments;
  // True for a stream with a rate other than 44 100 Hz or with more than two channels. A build
  // without compressed formats must refuse it.
  bool needsResampler;
};

// The directly converted streams do not end on a block boundary, so Finish has a short block to
// hand out: 20000 frames are 19 blocks and 544 frames. The last stream goes from direct conversion
// to resampling, on to another rate, and back, so that each kind of change happens within one run.
std::vector<Stream> Streams() {
  return {
      {"S16StereoInterleaved", {MakeSegment(SampleFormat::kS16, false, 44100, 2, 20000)}, false},
      {"F32MonoPlanar", {MakeSegment(SampleFormat::kF32, true, 44100, 1, 9000)}, false},
      {"U8Mono", {MakeSegment(SampleFormat::kU8, false, 44100, 1, 5000)}, false},
      {"F64StereoPlanar", {MakeSegment(SampleFormat::kF64, true, 44100, 2, 7777)}, false},
      {"S32Interleaved48k", {MakeSegment(SampleFormat::kS32, false, 48000, 2, 15000)}, true},
      {"F32Planar22050Mono", {MakeSegment(SampleFormat::kF32, true, 22050, 1, 8000)}, true},
      {"S16SixChannels", {MakeSegment(SampleFormat::kS16, false, 44100, 6, 6000, 0x3F)}, true},
      {"S64Planar96k", {MakeSegment(SampleFormat::kS64, true, 96000, 2, 12000)}, true},
      {"LayoutChangesMidway",
       {MakeSegment(SampleFormat::kS16, false, 44100, 2, 5000), MakeSegment(SampleFormat::kF32, true, 22050, 1, 3000),
        MakeSegment(SampleFormat::kF32, true, 48000, 2, 4000), MakeSegment(SampleFormat::kS16, false, 44100, 2, 2500)},
       true},
  };
}

TEST(BlockAssemblerTest, PiecesOfAnySizeGiveTheBlocksOfOneShot) {
  for (const Stream& stream : Streams()) {
    SCOPED_TRACE(stream.name);
    const Assembled whole = OneShot(stream.segments);
    // Without a resampler the refusal itself is checked. In the stream that changes its layout the
    // first segment is still accepted and the second one refused.
    if (stream.needsResampler && !CompressedFormatsAvailable()) {
      EXPECT_FALSE(whole.added) << "no resampler in this build";
      continue;
    }
    ASSERT_TRUE(whole.added);
    ASSERT_TRUE(whole.finished);
    // Without any blocks the comparisons below would hold for nothing at all.
    ASSERT_FALSE(whole.blocks.empty());
    // Only the last block may be short, even where the layout changes in the middle of a block.
    // Writing i + 1 < size keeps the unsigned size from wrapping at zero.
    for (size_t i = 0; i + 1 < whole.blocks.size(); ++i) ASSERT_EQ(whole.blocks[i].count, kBlockFrames);

    // The sizes lie on and next to the block length of 1024 and its multiples, where a wrong count
    // at a boundary would show. Single frames are the smallest pieces possible, and 4097 frames
    // span several blocks in one Add.
    for (int32_t size : {1, 2, 3, 17, 441, 1023, 1024, 1025, 2048, 4096, 4097}) {
      SCOPED_TRACE(size);
      const Assembled pieces = Assemble(stream.segments, [size](int32_t) { return size; });
      EXPECT_TRUE(pieces.added && pieces.finished);
      EXPECT_TRUE(pieces.blocks == whole.blocks);
    }
    // A constant size repeats the same step all along, while random ones mix small and large
    // pieces within one stream. The seed is fixed so that a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> any(1, 4097);
    const Assembled pieces = Assemble(stream.segments, [&](int32_t) { return any(random); });
    EXPECT_TRUE(pieces.blocks == whole.blocks) << "random pieces of 1 to 4097 frames";
  }
}

TEST(BlockAssemblerTest, DirectAudioIsTheSampleConversionCutIntoBlocks) {
  // 44.1 kHz stereo and mono need no resampler: the blocks are the plain conversion, the
  // last one carrying what is left; mono goes unchanged to both sides.
  for (int32_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    // Three whole blocks and 100 frames, which gives the four blocks and the last count of 100
    // expected below.
    const Segment s = MakeSegment(SampleFormat::kS16, false, 44100, channels, 3 * kBlockFrames + 100);
    std::vector<const uint8_t*> pointers;
    std::vector<float> left(static_cast<size_t>(s.frames)), right(static_cast<size_t>(s.frames));
    // The reference is made by one conversion of the whole segment, without the assembler, so the
    // blocks strung together must equal it exactly.
    ConvertToStereoFloat(s.Slice(0, s.frames, pointers), 0, s.frames, left.data(), right.data());
    const Assembled a = OneShot({s});
    ASSERT_EQ(a.blocks.size(), 4u);
    EXPECT_EQ(a.blocks.back().count, 100);
    std::vector<float> gotLeft, gotRight;
    for (const Block& b : a.blocks) {
      gotLeft.insert(gotLeft.end(), b.left.begin(), b.left.end());
      gotRight.insert(gotRight.end(), b.right.begin(), b.right.end());
    }
    EXPECT_EQ(gotLeft, left);
    EXPECT_EQ(gotRight, right);
    if (channels == 1) {
      EXPECT_EQ(gotLeft, gotRight);
    }
  }
}

TEST(BlockAssemblerTest, AssemblesInTheStorageItIsGiven) {
  // Blocks assembled in slots handed out one after the other are those of the assembler's
  // own arrays, and each arrives in its slot; storage that runs out stops the stream.
  const std::vector<Segment> stream = Streams()[0].segments;
  const Assembled own = OneShot(stream);
  // Each block takes two slots, one for each side, so there is exactly enough for the whole
  // stream. The vector must not grow later, because the assembler writes through pointers into it.
  std::vector<std::array<float, kBlockFrames>> slots(own.blocks.size() * 2);
  // next is the first slot not yet handed out. Lowering limit later makes the storage run out
  // early without touching the slots.
  size_t next = 0, limit = slots.size();
  std::vector<Block> blocks;
  bool inTheirSlot = true;
  BlockAssembler assembler(
      [&](const float* left, const float* right, int32_t count) {
        // The block must lie in the pair handed out last. That also checks the order: had the
        // assembler asked for the next pair before delivering this block, next would have moved on
        // and the pointers would not match.
        inTheirSlot = inTheirSlot && left == slots[next - 2].data() && right == slots[next - 1].data();
        blocks.push_back(Block{count, std::vector<float>(left, left + count), std::vector<float>(right, right + count)});
        return true;
      },
      [&](float** left, float** right) {
        // A pair is handed out whole or not at all; false tells the assembler that there is no
        // more storage.
        if (next + 2 > limit) return false;
        *left = slots[next++].data();
        *right = slots[next++].data();
        return true;
      });
  std::vector<const uint8_t*> pointers;
  for (const Segment& s : stream) ASSERT_TRUE(assembler.Add(s.Slice(0, s.frames, pointers)));
  ASSERT_TRUE(assembler.Finish());
  EXPECT_TRUE(inTheirSlot);
  EXPECT_TRUE(blocks == own.blocks);

  // The same assembler is used again after Finish, now with storage for fewer blocks than the
  // stream fills. The blocks that did get a slot are still delivered before Add answers false.
  next = 0;
  limit = 6;  // three blocks
  blocks.clear();
  for (const Segment& s : stream) EXPECT_FALSE(assembler.Add(s.Slice(0, s.frames, pointers)));
  EXPECT_EQ(blocks.size(), 3u);
}

TEST(BlockAssemblerTest, ACallbackThatStopsEndsTheStream) {
  int32_t calls = 0;
  // Answers true for the first block and false for the second, although the chunk holds five.
  BlockAssembler assembler([&calls](const float*, const float*, int32_t) { return ++calls < 2; });
  const Segment s = MakeSegment(SampleFormat::kF32, false, 44100, 2, 5 * kBlockFrames);
  std::vector<const uint8_t*> pointers;
  EXPECT_FALSE(assembler.Add(s.Slice(0, s.frames, pointers)));
  EXPECT_EQ(calls, 2) << "nothing is handed out after the callback said stop";
  // The block at which the callback said stop counts as delivered, which makes 2048 frames.
  EXPECT_EQ(assembler.DeliveredFrames(), 2 * kBlockFrames);
}

TEST(BlockAssemblerTest, FinishStartsAfreshAndMalformedChunksAreRefused) {
  std::vector<int32_t> counts;
  BlockAssembler assembler([&counts](const float*, const float*, int32_t count) {
    counts.push_back(count);
    return true;
  });
  const Segment s = MakeSegment(SampleFormat::kS16, false, 44100, 2, 1500);
  std::vector<const uint8_t*> pointers;
  // Of these 1500 frames Add hands out a block of 1024, and the other 476 wait for Finish.
  ASSERT_TRUE(assembler.Add(s.Slice(0, 1500, pointers)));
  ASSERT_TRUE(assembler.Finish());
  EXPECT_EQ(assembler.DeliveredFrames(), 0) << "a new stream";
  // Had the 476 frames of the stream before stayed behind, these 700 would have filled a block of
  // 1024. They come out as one short block of 700 instead.
  ASSERT_TRUE(assembler.Add(s.Slice(0, 700, pointers)));
  ASSERT_TRUE(assembler.Finish());
  EXPECT_EQ(counts, (std::vector<int32_t>{1024, 476, 700}));
  // Finishing an empty stream succeeds without calling the callback: a block of zero frames is
  // never handed out.
  EXPECT_TRUE(assembler.Finish()) << "nothing to hand out";
  EXPECT_EQ(counts.size(), 3u);

  // An empty chunk is no error, unlike the two below, which have frames but no planes or no
  // channels.
  SampleChunk empty = s.Slice(0, 0, pointers);
  EXPECT_TRUE(assembler.Add(empty)) << "no frames, nothing to do";
  SampleChunk noPlanes = s.Slice(0, 10, pointers);
  noPlanes.planes = nullptr;
  EXPECT_FALSE(assembler.Add(noPlanes));
  SampleChunk noChannels = s.Slice(0, 10, pointers);
  noChannels.layout.channels = 0;
  EXPECT_FALSE(assembler.Add(noChannels));
  // Neither the empty chunk nor the refused ones reached the callback.
  EXPECT_EQ(counts.size(), 3u);
}

// With == a zero would equal a negative zero and a NaN would not equal itself; the bits settle
// both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SampleBoundTest, OnlyWhatNoAudioHoldsIsReplaced) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  // The nearest floats on either side of the bound show that the bound itself still passes and the
  // very next value does not.
  const float kBelow = std::nextafter(kSampleBound, 0.0f);
  const float kAbove = std::nextafter(kSampleBound, kInf);
  struct Row {
    const char* name;
    float in, out;
  };
  // Two rules apply: a finite value beyond the bound becomes the bound with its sign kept, and a
  // NaN or an infinity becomes 0. Everything else keeps its bits, including the sign of a zero and
  // a subnormal.
  const Row rows[] = {
      {"zero", 0.0f, 0.0f},
      {"negative zero", -0.0f, -0.0f},
      {"subnormal", 1e-40f, 1e-40f},
      {"full scale", -1.0f, -1.0f},
      {"a decoder's overshoot", 2.34f, 2.34f},
      {"just below the bound", -kBelow, -kBelow},
      {"the bound", kSampleBound, kSampleBound},
      {"just above the bound", kAbove, kSampleBound},
      {"a spike", 1000.0f, kSampleBound},
      {"a negative spike", -4.04e6f, -kSampleBound},
      {"the largest float", -std::numeric_limits<float>::max(), -kSampleBound},
      {"infinity", kInf, 0.0f},
      {"negative infinity", -kInf, 0.0f},
      {"NaN", kNan, 0.0f},
      {"negative NaN", -kNan, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the middle sample is passed on; its neighbours show whether anything outside the span
    // is written.
    float samples[3] = {0.25f, row.in, -0.5f};
    BoundSamples(std::span<float>(samples + 1, 1));
    EXPECT_TRUE(SameBits(samples[1], row.out)) << samples[1];
    EXPECT_EQ(samples[0], 0.25f);
    EXPECT_EQ(samples[2], -0.5f);
  }
}

TEST(BlockAssemblerTest, EveryBlockIsBounded) {
  // Float audio with NaN, infinities and a spike, directly and through the resampler: what
  // comes out is the same audio with those samples bounded.
  for (const int32_t rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    if (rate != 44100 && !CompressedFormatsAvailable()) continue;
    // 3000 frames at 44 100 Hz make blocks of 1024, 1024 and 952 frames, so the first three bad
    // samples fall into the first block and the one at frame 1300 into the second.
    Segment s = MakeSegment(SampleFormat::kF32, false, rate, 2, 3000);
    Segment clean = s;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1000.0f,
                         -std::numeric_limits<float>::infinity()};
    for (size_t k = 0; k < std::size(bad); ++k) {
      const size_t frame = 250 + 350 * k;  // 250 left, 600 right, 950 left, 1300 right
      std::memcpy(s.planes[0].data() + (2 * frame + k % 2) * sizeof(float), &bad[k], sizeof(float));
    }
    const Assembled a = OneShot({s});
    ASSERT_TRUE(a.added && a.finished);
    size_t outOfBounds = 0, changed = 0;
    const Assembled reference = OneShot({clean});
    ASSERT_EQ(a.blocks.size(), reference.blocks.size());
    for (size_t b = 0; b < a.blocks.size(); ++b) {
      for (std::vector<float> Block::*side : {&Block::left, &Block::right}) {
        const std::vector<float>& got = a.blocks[b].*side;
        for (size_t i = 0; i < got.size(); ++i) {
          // Written as a negated <= so that a NaN, for which every such comparison is false,
          // counts as out of bounds too.
          if (!(std::fabs(got[i]) <= kSampleBound)) ++outOfBounds;
          if (!SameBits(got[i], (reference.blocks[b].*side)[i])) ++changed;
        }
      }
    }
    EXPECT_EQ(outOfBounds, 0u);
    // The bad samples must have left a trace; otherwise the check of the bounds would have looked
    // at ordinary audio only.
    EXPECT_GT(changed, 0u);
    // Only without the resampler does one frame in give one frame out, so only here can the places
    // be named. The resampler's filter spreads a changed sample over its neighbours.
    if (rate == 44100) {
      EXPECT_EQ(changed, std::size(bad)) << "directly converted audio: only those samples";
      EXPECT_EQ(a.blocks[0].left[250], 0.0f);
      EXPECT_EQ(a.blocks[0].right[600], 0.0f);
      EXPECT_EQ(a.blocks[0].left[950], kSampleBound);
      // Frame 1300 is sample 276 of the second block.
      EXPECT_EQ(a.blocks[1].right[1300 - 1024], 0.0f);
    }
  }
}

// What no audio holds is bounded before it is resampled or mixed: the blocks of audio with
// a spike of 10^6, NaN or an infinity are exactly those of the same audio with the bound, 0
// or 0 in their place, at every rate and in every float layout (a spike resampled first
// was spread over the filter's taps, and one sample of 10^6 in a 48 kHz file halved its
// tempo). Doubles are bounded before they are rounded to float.
TEST(BlockAssemblerTest, FloatAudioIsBoundedBeforeItIsResampledOrMixed) {
  struct Row {
    const char* name;
    SampleFormat format;
    bool planar;
    int32_t rate;
    int32_t channels;
  };
  const Row rows[] = {
      {"f32 stereo 48 kHz", SampleFormat::kF32, false, 48000, 2},
      {"f32 planar mono 22 050 Hz", SampleFormat::kF32, true, 22050, 1},
      {"f32 planar 5.1 at 44 100 Hz (mixed)", SampleFormat::kF32, true, 44100, 6},
      {"f64 stereo 96 kHz", SampleFormat::kF64, false, 96000, 2},
      {"f64 planar stereo 44 100 Hz (direct)", SampleFormat::kF64, true, 44100, 2},
      {"f32 stereo 44 100 Hz (direct)", SampleFormat::kF32, false, 44100, 2},
  };
  const double kInfinity = std::numeric_limits<double>::infinity();
  // Each bad value stands beside the one that must take its place before any conversion. The
  // blocks of the two versions are then compared bit for bit, so no tolerance hides a spike that
  // was bounded too late.
  const struct {
    double bad;
    double bounded;
  } values[] = {{1e6, kSampleBound}, {-1e6, -kSampleBound}, {std::nan(""), 0.0}, {kInfinity, 0.0},
                {-kInfinity, 0.0},  {1e300, kSampleBound}, {17.0, kSampleBound}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same rule as for the streams above: 44 100 Hz with one or two channels is converted
    // directly, anything else needs the resampler.
    const bool direct = row.rate == 44100 && row.channels <= 2;
    if (!direct && !CompressedFormatsAvailable()) continue;
    Segment bad = MakeSegment(row.format, row.planar, row.rate, row.channels, 4000);
    Segment bounded = bad;
    const size_t bytes = static_cast<size_t>(BytesPerSample(row.format));
    for (size_t k = 0; k < std::size(values); ++k) {
      // 1e300 does not fit into a float, so it is tried only in the layouts of doubles. The
      // infinities do exist as floats and stay in.
      if (row.format == SampleFormat::kF32 && std::fabs(values[k].bad) > 1e38 && std::isfinite(values[k].bad)) continue;
      // The places are 450 frames apart, and the last one, 300 + 450 * 6 = 3000, still lies within
      // the 4000 frames.
      const size_t frame = 300 + 450 * k;
      // The values take turns over the channels: in stereo left and right alternate, in 5.1 the
      // seventh value comes back to the first channel.
      const size_t channel = k % static_cast<size_t>(row.channels);
      // Both segments are written at the same place, so they differ in these samples and nowhere
      // else.
      for (auto [segment, value] : {std::pair{&bad, values[k].bad}, std::pair{&bounded, values[k].bounded}}) {
        uint8_t* at = row.planar ? segment->planes[channel].data() + frame * bytes
                                 : segment->planes[0].data() + (frame * static_cast<size_t>(row.channels) + channel) * bytes;
        const float asFloat = static_cast<float>(value);
        // The sample is copied in the layout's own type; bytes is 4 for a float and 8 for a
        // double, which matches the source chosen here.
        std::memcpy(at, row.format == SampleFormat::kF32 ? static_cast<const void*>(&asFloat) : &value, bytes);
      }
    }
    const Assembled got = OneShot({bad});
    const Assembled expected = OneShot({bounded});
    ASSERT_TRUE(got.added && got.finished);
    ASSERT_EQ(got.blocks.size(), expected.blocks.size());
    for (size_t b = 0; b < got.blocks.size(); ++b) EXPECT_TRUE(got.blocks[b] == expected.blocks[b]) << "block " << b;
  }
}

TEST(BlockAssemblerTest, AcceptsWhatItCanConvert) {
  // The first two layouts need no resampler, so every build accepts them.
  EXPECT_TRUE(BlockAssembler::Accepts(SampleLayout{SampleFormat::kS16, false, 44100, 2, 0}));
  EXPECT_TRUE(BlockAssembler::Accepts(SampleLayout{SampleFormat::kF32, true, 44100, 1, 0}));
  EXPECT_EQ(BlockAssembler::Accepts(SampleLayout{SampleFormat::kF32, true, 0, 0, 0}), CompressedFormatsAvailable())
      << "not known yet: decided chunk by chunk where a resampler could take it";
  EXPECT_EQ(BlockAssembler::Accepts(SampleLayout{SampleFormat::kS16, false, 48000, 2, 0}), CompressedFormatsAvailable());
  // A rate of 10^9 Hz is refused in every build, with a resampler or without.
  EXPECT_FALSE(BlockAssembler::Accepts(SampleLayout{SampleFormat::kS16, false, 1000000000, 2, 0}));
}

}  // namespace
}  // namespace pulsor::decoding
