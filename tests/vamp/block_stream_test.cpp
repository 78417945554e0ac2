// The host's blocks turned back into the stream: every frame once, in order, for any step
// and block, without the host's padding at the end.
#include "vamp/block_stream.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace pulsor::vamp {
namespace {

// Keeps what is pushed, one array per channel.
class RecordingFeed final : public SampleFeed {
 public:
  explicit RecordingFeed(size_t channels) : channels(channels) {}
  bool Push(const void* const* data, int64_t frames) override {
    ++pushes;
    for (size_t c = 0; c < channels.size(); ++c) {
      const float* in = static_cast<const float*>(data[c]);
      channels[c].insert(channels[c].end(), in, in + frames);
    }
    return !refuse;
  }
  Result Finish() override { return {}; }

  std::vector<std::vector<float>> channels;
  int pushes = 0;
  bool refuse = false;
};

struct Case {
  const char* name;
  size_t channels;
  size_t step;
  size_t block;
  size_t frames;         // of the file
  size_t trailingZeros;  // of them, exact zeros at its end
  size_t extraBlocks;    // all-zero blocks a host sends after the file's last
  size_t expected;       // frames pushed
};

// Audio that is nowhere exactly zero, then its trailing zeros; channel c differs from the
// others so that a mix-up of channels shows.
std::vector<std::vector<float>> Audio(const Case& c) {
  std::vector<std::vector<float>> audio(c.channels, std::vector<float>(c.frames, 0.0f));
  for (size_t ch = 0; ch < c.channels; ++ch) {
    for (size_t i = 0; i + c.trailingZeros < c.frames; ++i) {
      audio[ch][i] = 0.25f + static_cast<float>((i * 7 + ch * 3) % 11) * 0.01f;
    }
  }
  return audio;
}

// Hands audio over as a host does: blocks starting every step frames while they start
// inside the file, zero-padded past its end, then the extra all-zero blocks.
void PlayLikeAHost(const std::vector<std::vector<float>>& audio, const Case& c, BlockStream& stream, SampleFeed& feed) {
  std::vector<std::vector<float>> block(c.channels, std::vector<float>(c.block));
  std::vector<const float*> pointers;
  for (const std::vector<float>& b : block) pointers.push_back(b.data());
  const size_t starts = c.frames == 0 ? 1 : (c.frames + c.step - 1) / c.step;
  for (size_t k = 0; k < starts + c.extraBlocks; ++k) {
    for (size_t ch = 0; ch < c.channels; ++ch) {
      for (size_t i = 0; i < c.block; ++i) {
        const size_t at = k * c.step + i;
        block[ch][i] = at < c.frames ? audio[ch][at] : 0.0f;
      }
    }
    ASSERT_TRUE(stream.Add(pointers.data(), feed));
  }
  ASSERT_TRUE(stream.Finish(feed));
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class BlockStreamTest : public testing::TestWithParam<Case> {};

TEST_P(BlockStreamTest, GivesTheFileBackWithoutThePadding) {
  const Case& c = GetParam();
  const std::vector<std::vector<float>> audio = Audio(c);
  BlockStream stream(c.channels, c.step, c.block);
  RecordingFeed feed(c.channels);
  PlayLikeAHost(audio, c, stream, feed);
  EXPECT_EQ(stream.Pushed(), static_cast<int64_t>(c.expected));
  for (size_t ch = 0; ch < c.channels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    ASSERT_EQ(feed.channels[ch].size(), c.expected);
    for (size_t i = 0; i < c.expected; ++i) {
      const float want = i < c.frames ? audio[ch][i] : 0.0f;
      ASSERT_EQ(feed.channels[ch][i], want) << "frame " << i;
    }
  }
}

// expected: the file less its trailing zeros inside the last block the host sent (the last
// two blocks when they overlap), and never more than the file.
const Case kCases[] = {
    {"WholeBlocksThenAPartOne", 2, 1024, 1024, 2500, 0, 0, 2500},
    {"ExactBlocksAndTheHostsExtraZeroBlock", 2, 1024, 1024, 3072, 0, 1, 3072},
    {"ZerosEndingTheLastPartBlockAreLost", 2, 1024, 1024, 2500, 100, 0, 2400},
    {"ZerosBeforeTheLastBlockStay", 2, 1024, 1024, 2500, 1000, 0, 2048},
    {"ZerosOfAWholeLastBlockAreLost", 2, 1024, 1024, 3072, 1000, 0, 2072},
    {"OneSample", 1, 1024, 1024, 1, 0, 0, 1},
    {"Empty", 2, 1024, 1024, 0, 0, 0, 0},
    {"SilenceKeepsAllButItsLastBlock", 2, 1024, 1024, 5000, 5000, 0, 4096},
    {"OverlappingBlocks", 2, 256, 1024, 2500, 0, 0, 2500},
    {"OverlappingBlocksAndZeros", 3, 512, 2048, 6000, 700, 0, 5300},
    {"OddSizes", 8, 333, 1000, 4321, 0, 2, 4321},
    {"BlockOfOne", 2, 1, 1, 50, 5, 0, 49},
};

INSTANTIATE_TEST_SUITE_P(Hosts, BlockStreamTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(BlockStream, ClearStartsANewStream) {
  const Case c{"", 2, 1024, 1024, 3000, 0, 0, 3000};
  const std::vector<std::vector<float>> audio = Audio(c);
  BlockStream stream(c.channels, c.step, c.block);
  RecordingFeed first(c.channels);
  std::vector<const float*> pointers{audio[0].data(), audio[1].data()};
  ASSERT_TRUE(stream.Add(pointers.data(), first));
  stream.Clear();
  RecordingFeed second(c.channels);
  PlayLikeAHost(audio, c, stream, second);
  EXPECT_EQ(second.channels[0], audio[0]);
  EXPECT_EQ(second.channels[1], audio[1]);
}

TEST(BlockStream, AnswersTheFeedsRefusal) {
  const Case c{"", 1, 4, 4, 12, 0, 0, 12};
  const std::vector<std::vector<float>> audio = Audio(c);
  BlockStream stream(1, 4, 4);
  RecordingFeed feed(1);
  feed.refuse = true;
  const float* block = audio[0].data();
  EXPECT_TRUE(stream.Add(&block, feed));  // kept, nothing pushed yet
  EXPECT_FALSE(stream.Add(&block, feed));
  EXPECT_FALSE(stream.Finish(feed));
}

}  // namespace
}  // namespace pulsor::vamp
