// The RIFF/WAVE parser: which headers it reads, what it makes of them, and the samples it
// hands on.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "decoding/file_reader.h"
#include "decoding/sample_convert.h"
#include "decoding/wave_parser.h"
#include "decoding_fixtures.h"

namespace pulsor::decoding {
namespace {

using test::MakeWave;
using test::PutTag;
using test::PutU16;
using test::PutU32;
using test::WaveFile;

// Builds WAVE files in memory and checks what the parser makes of them. The header tests go
// through Parse, which needs no filter: one table of files to accept with the layout expected, one
// of files to refuse. The last two tests attach the parser as a filter to a BytesPin and look at
// the samples or the duration that come out. Chunk supplies filler: an eight-byte header, 0x5A
// bytes and a pad byte when the size is odd.
std::vector<uint8_t> Chunk(const char* tag, size_t size) {
  std::vector<uint8_t> c;
  PutTag(c, tag);
  PutU32(c, static_cast<uint32_t>(size));
  c.resize(c.size() + size + (size & 1), 0x5A);
  return c;
}

std::optional<WaveFormat> Parse(const std::vector<uint8_t>& bytes) {
  MemoryByteStream stream(bytes);
  return ParseWaveHeader(stream);
}

// A stand-in source pin offering bytes held in memory.
class BytesPin final : public OutputPin {
 public:
  BytesPin(Filter& owner, ByteStream& bytes) : OutputPin(owner), bytes_(bytes) {}
  MediaType Type() const override { return MediaType{MediaKind::kByteStream, {}, nullptr}; }
  ByteStream* Bytes() override { return &bytes_; }

 private:
  ByteStream& bytes_;
};

TEST(WaveParserTest, ReadsTheHeadersItShould) {
  struct Row {
    const char* name;
    WaveFile file;
    SampleFormat format;
    int32_t container;
    int64_t frames;
  };
  // Sizes are in bytes, and the expected frames follow from them: 600 bytes of 24-bit stereo are
  // 600 / (3 * 2) = 100 frames. A container is the bits rounded up to whole bytes, so 12 bits take
  // 2. In the partial-frame row 403 / 4 leaves 3 bytes, which count for nothing.
  auto file = [](uint16_t tag, uint16_t bits, uint16_t channels, size_t dataBytes) {
    WaveFile s;
    s.formatTag = tag;
    s.bitsPerSample = bits;
    s.channels = channels;
    s.data.assign(dataBytes, 0);
    return s;
  };
  std::vector<Row> rows = {
      {"Pcm8Mono", file(1, 8, 1, 100), SampleFormat::kU8, 1, 100},
      {"Pcm16Stereo", file(1, 16, 2, 400), SampleFormat::kS16, 2, 100},
      {"Pcm24Stereo", file(1, 24, 2, 600), SampleFormat::kS32, 3, 100},
      {"Pcm32", file(1, 32, 2, 800), SampleFormat::kS32, 4, 100},
      {"Float32", file(3, 32, 2, 800), SampleFormat::kF32, 4, 100},
      {"Float64", file(3, 64, 1, 800), SampleFormat::kF64, 8, 100},
      {"TwelveBitsInTwoBytes", file(1, 12, 2, 400), SampleFormat::kS16, 2, 100},
      {"TrailingPartialFrame", file(1, 16, 2, 403), SampleFormat::kS16, 2, 100},
  };
  Row extensible{"Extensible24", file(0xFFFE, 24, 6, 1800), SampleFormat::kS32, 3, 100};
  extensible.file.channelMask = 0x3F;
  rows.push_back(extensible);
  Row extensibleFloat{"ExtensibleFloat", file(0xFFFE, 32, 2, 800), SampleFormat::kF32, 4, 100};
  // Under the tag 0xFFFE the sub-format decides between integer and float: 3 selects float, as the
  // plain tag 3 does.
  extensibleFloat.file.subFormat = 3;
  rows.push_back(extensibleFloat);
  Row oddChunks{"OddChunksBeforeData", file(1, 16, 2, 400), SampleFormat::kS16, 2, 100};
  // Sizes 27 and 1 carry a pad byte that the size field leaves out, 4 needs none, and 0 is a bare
  // header. A wrong step over one of them starts the next header at the wrong byte.
  for (const auto& c : {Chunk("LIST", 27), Chunk("fact", 4), Chunk("JUNK", 1), Chunk("bext", 0)}) {
    oddChunks.file.extraChunks.insert(oddChunks.file.extraChunks.end(), c.begin(), c.end());
  }
  rows.push_back(oddChunks);
  // A writer that leaves out the pad byte after odd-sized chunks: the next header is found
  // where it is.
  Row unpadded{"OddChunksWithoutTheirPad", file(1, 16, 2, 400), SampleFormat::kS16, 2, 100};
  // Cut to 8 + size, these chunks take 15, 9, 12 and 11 bytes, so the later headers start 15, 24
  // and 36 bytes in and the data chunk 47: odd and even offsets both have to work.
  for (const auto& [tag, size] : {std::pair{"LIST", 7}, std::pair{"JUNK", 1}, std::pair{"fact", 4}, std::pair{"bext", 3}}) {
    std::vector<uint8_t> c = Chunk(tag, static_cast<size_t>(size));
    c.resize(8 + static_cast<size_t>(size));  // no pad
    unpadded.file.extraChunks.insert(unpadded.file.extraChunks.end(), c.begin(), c.end());
  }
  rows.push_back(unpadded);
  // The same right before the samples, whose size (320: "@") makes the bytes one past the
  // missing pad read "ata@", printable too.
  Row beforeData{"OddChunkWithoutItsPadBeforeTheData", file(1, 16, 2, 320), SampleFormat::kS16, 2, 80};
  {
    std::vector<uint8_t> c = Chunk("LIST", 5);
    c.resize(8 + 5);
    beforeData.file.extraChunks = c;
  }
  rows.push_back(beforeData);
  // Rates and channel counts the analysis does not take are read as they are: the renderer
  // refuses them and says why.
  for (const auto& [name, rate] : {std::pair{"Rate1Hz", 1u}, std::pair{"LowestRate", 1000u},
                                   std::pair{"HighestRate", 6144000u}, std::pair{"RateOfInt32", 0x7FFFFFFFu}}) {
    Row edge{name, file(1, 16, 2, 400), SampleFormat::kS16, 2, 100};
    edge.file.sampleRate = rate;
    rows.push_back(edge);
  }
  rows.push_back({"SixtyFiveChannels", file(1, 16, 65, 65 * 2 * 10), SampleFormat::kS16, 2, 10});
  Row claimsMore{"DataClaimsMoreThanTheFile", file(1, 16, 2, 400), SampleFormat::kS16, 2, 100};
  // The size field is wrong in this row and the next two, yet 100 frames are expected: the count
  // has to come from the 400 bytes present, not from 1000000, 0xFFFFFFFF or 0.
  claimsMore.file.dataSizeField = 1000000;
  rows.push_back(claimsMore);
  Row streaming{"StreamingSize", file(1, 16, 2, 400), SampleFormat::kS16, 2, 100};
  streaming.file.dataSizeField = 0xFFFFFFFF;
  rows.push_back(streaming);
  Row zeroSize{"ZeroDataSize", file(1, 16, 2, 400), SampleFormat::kS16, 2, 100};
  zeroSize.file.dataSizeField = 0;
  rows.push_back(zeroSize);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = MakeWave(row.file);
    const std::optional<WaveFormat> f = Parse(bytes);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->layout.format, row.format);
    EXPECT_FALSE(f->layout.planar);
    EXPECT_EQ(f->layout.channels, row.file.channels);
    EXPECT_EQ(f->layout.sampleRate, static_cast<int32_t>(row.file.sampleRate));
    EXPECT_EQ(f->layout.channelMask, row.file.channelMask);
    EXPECT_EQ(f->containerBytes, row.container);
    EXPECT_EQ(f->Frames(), row.frames);
    // The samples end the file, so their offset plus their size must land on its last byte's end.
    // This catches an offset that is out by one pad byte even where the frame count still comes
    // out right.
    EXPECT_EQ(f->dataOffset + static_cast<int64_t>(row.file.data.size()), static_cast<int64_t>(bytes.size()));
  }
}

TEST(WaveParserTest, FindsAFormatChunkAfterTheData) {
  WaveFile s;
  s.data.assign(400, 0);
  std::vector<uint8_t> bytes = MakeWave(s);
  // Move "fmt " (bytes 12..35) behind the data chunk.
  std::vector<uint8_t> moved(bytes.begin(), bytes.begin() + 12);
  // The format chunk takes 8 + 16 = 24 bytes. With it moved, the data chunk's header sits at 12,
  // its samples at 20 and the format at 420, so the parser has to remember the data chunk and go
  // on past it.
  moved.insert(moved.end(), bytes.begin() + 36, bytes.end());
  moved.insert(moved.end(), bytes.begin() + 12, bytes.begin() + 36);
  const std::optional<WaveFormat> f = Parse(moved);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->dataOffset, 20);
  EXPECT_EQ(f->Frames(), 100);
}

TEST(WaveParserTest, RefusesWhatItDoesNotRead) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  auto wave = [](auto change) {
    WaveFile s;
    s.data.assign(64, 0);
    change(s);
    return MakeWave(s);
  };
  std::vector<uint8_t> riffx = wave([](WaveFile&) {});
  // The edits below go to fixed places in a plain file: the RIFF tag at 0, the form type at 8, the
  // format chunk's tag at 12 and, 24 bytes on, the data chunk's tag at 36.
  std::memcpy(riffx.data(), "RIFX", 4);
  std::vector<uint8_t> notWave = wave([](WaveFile&) {});
  std::memcpy(notWave.data() + 8, "AVI ", 4);
  std::vector<uint8_t> noData = wave([](WaveFile&) {});
  std::memcpy(noData.data() + 36, "dat_", 4);
  std::vector<uint8_t> noFormat = wave([](WaveFile&) {});
  std::memcpy(noFormat.data() + 12, "fmx ", 4);
  std::vector<uint8_t> badGuid = wave([](WaveFile& s) { s.formatTag = 0xFFFE; });
  // The format body starts at 12 + 8 = 20 and is 40 bytes long in the extensible form, so its last
  // byte is at 59. XOR with 0xFF changes that byte whatever its value, and the format code at the
  // GUID's start stays intact.
  badGuid[12 + 8 + 39] ^= 0xFF;  // the sub-format GUID's last byte
  std::vector<uint8_t> shortFormat;
  PutTag(shortFormat, "RIFF");
  PutU32(shortFormat, 4 + 8 + 14);
  PutTag(shortFormat, "WAVE");
  PutTag(shortFormat, "fmt ");
  PutU32(shortFormat, 14);
  for (int i = 0; i < 7; ++i) PutU16(shortFormat, 1);
  const std::string text = "Just some notes, not audio at all.\n";

  const Row rows[] = {
      {"Empty", {}},
      {"Text", std::vector<uint8_t>(text.begin(), text.end())},
      {"TruncatedHeader", std::vector<uint8_t>(riffx.begin(), riffx.begin() + 10)},
      {"BigEndianRifx", riffx},
      {"NotWave", notWave},
      {"NoDataChunk", noData},
      {"NoFormatChunk", noFormat},
      {"ShortFormatChunk", shortFormat},
      {"Adpcm", wave([](WaveFile& s) { s.formatTag = 2; s.bitsPerSample = 4; })},
      {"Pcm33Bits", wave([](WaveFile& s) { s.bitsPerSample = 33; })},
      {"PcmZeroBits", wave([](WaveFile& s) { s.bitsPerSample = 0; })},
      {"Float16", wave([](WaveFile& s) { s.formatTag = 3; })},
      {"NoChannels", wave([](WaveFile& s) { s.channels = 0; })},
      {"RateZero", wave([](WaveFile& s) { s.sampleRate = 0; })},
      {"RateBeyondInt32", wave([](WaveFile& s) { s.sampleRate = 0x80000000u; })},
      {"ExtensibleBadGuid", badGuid},
      {"ExtensibleAdpcm", wave([](WaveFile& s) { s.formatTag = 0xFFFE; s.subFormat = 2; })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(Parse(row.bytes).has_value());
  }
  // A block alignment that does not match the channels and sample size.
  std::vector<uint8_t> misaligned = wave([](WaveFile&) {});
  // Offset 12 in the format body is the low byte of the block alignment. 16-bit stereo needs 2 * 2
  // = 4, so 3 contradicts the other fields.
  misaligned[12 + 8 + 12] = 3;
  EXPECT_FALSE(Parse(misaligned).has_value());
}

// The samples the parser hands on, through the conversion to float, for every sample size.
TEST(WaveParserTest, SamplesReachTheRendererAsTheyWereWritten) {
  struct Row {
    const char* name;
    uint16_t tag, bits;
    std::vector<uint8_t> bytes;   // two stereo frames
    std::vector<float> expected;  // left, right, left, right
  };
  auto f32 = [](float a, float b, float c, float d) {
    std::vector<uint8_t> out;
    for (float v : {a, b, c, d}) {
      uint32_t u;
      // Copies the bits instead of converting the value, which keeps the sign of -0.0f.
      std::memcpy(&u, &v, 4);
      PutU32(out, u);
    }
    return out;
  };
  std::vector<uint8_t> f64;
  for (double v : {0.25, -0.5, 1.0 / 3.0, 2.0}) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    PutU32(f64, static_cast<uint32_t>(u));
    PutU32(f64, static_cast<uint32_t>(u >> 32));
  }
  // Integers are divided by half their range: 16-bit 0x4000 is 16384 / 32768 = 0.5. Unsigned 8-bit
  // samples are centred on 128 first, so 192 becomes 64 / 128 = 0.5. Floats pass unscaled, even
  // beyond 1.
  const Row rows[] = {
      {"Unsigned8", 1, 8, {0, 255, 128, 192}, {-1.0f, 127.0f / 128.0f, 0.0f, 0.5f}},
      {"Signed16", 1, 16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0xFF, 0xFF}, {-1.0f, 32767.0f / 32768.0f, 0.5f, -1.0f / 32768.0f}},
      {"Signed24",
       1,
       24,
       {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x56, 0x34, 0x12},
       {-1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f, static_cast<float>(0x123456) / 8388608.0f}},
      {"Signed32", 1, 32, {0, 0, 0, 0x80, 0, 0, 0, 0x40, 1, 0, 0, 0, 0, 0, 0, 0xC0}, {-1.0f, 0.5f, 1.0f / 2147483648.0f, -0.5f}},
      {"Float32", 3, 32, f32(0.125f, -0.75f, 1.5f, -0.0f), {0.125f, -0.75f, 1.5f, -0.0f}},
      {"Float64", 3, 64, f64, {0.25f, -0.5f, static_cast<float>(1.0 / 3.0), 2.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WaveFile s;
    s.formatTag = row.tag;
    s.bitsPerSample = row.bits;
    s.data = row.bytes;
    MemoryByteStream stream(MakeWave(s));
    const std::optional<WaveFormat> f = ParseWaveHeader(stream);
    ASSERT_TRUE(f.has_value());
    ASSERT_EQ(f->Frames(), 2);

    // The parser as a filter behind a stand-in source pin.
    FileReader owner;
    BytesPin pin(owner, stream);
    // Declared after the stream and the pin, so destroyed before them, even when a failed ASSERT
    // returns ahead of Detach.
    WaveParser parser;
    auto* input = static_cast<InputPin*>(parser.PinAt(0));
    ASSERT_EQ(input->Attach(pin), kOk);
    SampleStream* samples = static_cast<OutputPin*>(parser.PinAt(1))->Samples();
    ASSERT_NE(samples, nullptr);
    SampleChunk chunk;
    ASSERT_EQ(samples->Pull(chunk), PullStatus::kData);
    ASSERT_EQ(chunk.frames, 2);
    float left[2], right[2];
    ConvertToStereoFloat(chunk, 0, 2, left, right);
    const float got[4] = {left[0], right[0], left[1], right[1]};
    // Compares the bits, since == takes 0.0f and -0.0f as equal and would miss a lost sign.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&got[i], &row.expected[i], 4), 0) << i << ": " << got[i];
    EXPECT_EQ(samples->Pull(chunk), PullStatus::kEnd);
    input->Detach();
  }
}

// 32003 bytes hold 8000 whole frames of 4 bytes, one second at 8000 Hz, or 10000000 units of 100
// ns. Working from bytes alone would add 937 units for the 3 left over. Until a source is attached
// the duration is 0.
TEST(WaveParserTest, DurationCountsWholeFrames) {
  WaveFile s;
  s.sampleRate = 8000;
  s.data.assign(8000 * 4 + 3, 0);  // one second of 16-bit stereo and a partial frame
  MemoryByteStream stream(MakeWave(s));
  FileReader owner;
  BytesPin pin(owner, stream);
  WaveParser parser;
  EXPECT_EQ(parser.Duration(), 0);
  ASSERT_EQ(static_cast<InputPin*>(parser.PinAt(0))->Attach(pin), kOk);
  EXPECT_EQ(parser.Duration(), 10000000);
}

}  // namespace
}  // namespace pulsor::decoding
