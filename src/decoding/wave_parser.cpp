#include "decoding/wave_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace pulsor::decoding {
namespace {

constexpr uint16_t kFormatPcm = 0x0001;
constexpr uint16_t kFormatFloat = 0x0003;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its leading format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Real files have a handful of chunks before the samples; a file of thousands of tiny
// chunks is not worth scanning to the end.
constexpr int32_t kMaxChunks = 1024;
// Bytes read per pull.
constexpr int64_t kPullBytes = 64 * 1024;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool ReadExactly(ByteStream& stream, int64_t offset, uint8_t* destination, int64_t count) {
  return stream.ReadAt(offset, destination, count) == count;
}

// How much the bytes at offset look like a chunk header: 2 for the identifier of a chunk
// WAV files hold, 1 for any four printable ASCII characters, 0 for anything else.
int ChunkHeaderLikeness(ByteStream& stream, int64_t offset, int64_t size) {
  static constexpr const char* kKnown[] = {"data", "fmt ", "LIST", "JUNK", "junk", "PAD ", "fact", "bext", "cue ",
                                           "smpl", "inst", "id3 ", "ID3 ", "iXML", "acid", "cart", "plst", "DISP",
                                           "ds64", "levl", "umid", "axml", "FLLR", "regn", "minf", "elm1"};
  uint8_t id[4];
  if (offset + 8 > size || !ReadExactly(stream, offset, id, 4)) return 0;
  for (const char* known : kKnown) {
    if (Tag(id, known)) return 2;
  }
  return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; }) ? 1 : 0;
}

// Where the chunk after one of chunkSize bytes whose body starts at body begins. An odd
// size is followed by a pad byte (0); some writers leave it out, and then the next header
// starts one byte earlier. As tolerant readers do, the unpadded position is taken when what
// starts there looks more like a chunk header than what starts at the padded one (a pad
// byte of 0 never starts a header).
int64_t NextChunk(ByteStream& stream, int64_t body, uint32_t chunkSize, int64_t size) {
  const int64_t unpadded = body + static_cast<int64_t>(chunkSize);
  if ((chunkSize & 1u) == 0) return unpadded;
  if (ChunkHeaderLikeness(stream, unpadded, size) > ChunkHeaderLikeness(stream, unpadded + 1, size)) return unpadded;
  return unpadded + 1;
}

// Fills format from a "fmt " chunk body; false for formats this parser does not read.
bool ParseFormatChunk(const uint8_t* body, uint32_t bodySize, WaveFormat& format) {
  if (bodySize < 16) return false;
  uint16_t tag = U16(body);
  const uint16_t channels = U16(body + 2);
  const uint32_t rate = U32(body + 4);
  const uint16_t blockAlign = U16(body + 12);
  const uint16_t bits = U16(body + 14);
  uint64_t mask = 0;
  if (tag == kFormatExtensible) {
    if (bodySize < 40 || U16(body + 16) < 22) return false;
    mask = U32(body + 20);
    tag = U16(body + 24);
    if (std::memcmp(body + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) return false;
  }
  // Rates and channel counts the analysis does not take are refused by the renderer, which
  // says why; a rate of 0 or beyond int32 is no format at all.
  if (channels == 0 || rate == 0 || rate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;

  SampleFormat sampleFormat;
  int32_t container;
  if (tag == kFormatPcm) {
    if (bits == 0 || bits > 32) return false;
    container = (bits + 7) / 8;
    static constexpr SampleFormat kByContainer[] = {SampleFormat::kU8, SampleFormat::kS16, SampleFormat::kS32,
                                                    SampleFormat::kS32};
    sampleFormat = kByContainer[container - 1];
  } else if (tag == kFormatFloat) {
    if (bits != 32 && bits != 64) return false;
    container = bits / 8;
    sampleFormat = bits == 32 ? SampleFormat::kF32 : SampleFormat::kF64;
  } else {
    return false;
  }
  if (static_cast<int32_t>(blockAlign) != static_cast<int32_t>(channels) * container) return false;

  format.layout = SampleLayout{sampleFormat, false, static_cast<int32_t>(rate), channels, mask};
  format.containerBytes = container;
  format.blockAlign = blockAlign;
  return true;
}

}  // namespace

std::optional<WaveFormat> ParseWaveHeader(ByteStream& stream, const Interrupt& interrupt) {
  const int64_t size = stream.Size();
  uint8_t head[12];
  if (size < 12 || !ReadExactly(stream, 0, head, 12)) return std::nullopt;
  if (!Tag(head, "RIFF") || !Tag(head + 8, "WAVE")) return std::nullopt;

  WaveFormat format;
  bool haveFormat = false;
  bool haveData = false;
  int64_t position = 12;
  for (int32_t chunk = 0; chunk < kMaxChunks && position + 8 <= size; ++chunk) {
    if (interrupt.Requested()) return std::nullopt;
    uint8_t header[8];
    if (!ReadExactly(stream, position, header, 8)) break;
    const uint32_t chunkSize = U32(header + 4);
    const int64_t body = position + 8;
    if (Tag(header, "fmt ") && !haveFormat) {
      uint8_t fmt[40] = {};
      const int64_t wanted = std::min<int64_t>(chunkSize, 40);
      if (body + wanted > size || !ReadExactly(stream, body, fmt, wanted)) return std::nullopt;
      if (!ParseFormatChunk(fmt, static_cast<uint32_t>(wanted), format)) return std::nullopt;
      haveFormat = true;
      if (haveData) break;
    } else if (Tag(header, "data") && !haveData) {
      format.dataOffset = body;
      const int64_t available = size - body;
      // 0 and 0xFFFFFFFF are what writers that cannot seek back leave: the samples run to the end.
      const bool cut = chunkSize == 0 || chunkSize == 0xFFFFFFFFu || static_cast<int64_t>(chunkSize) > available;
      format.dataBytes = cut ? available : static_cast<int64_t>(chunkSize);
      haveData = true;
      if (haveFormat || cut) break;  // nothing can follow samples that run to the end
    }
    position = NextChunk(stream, body, chunkSize, size);
  }
  if (!haveFormat || !haveData) return std::nullopt;
  format.dataBytes -= format.dataBytes % format.blockAlign;
  return format;
}

WaveParser::WaveParser() : input_(*this), output_(*this) {}

Pin* WaveParser::PinAt(int32_t index) {
  if (index == 0) return &input_;
  if (index == 1) return &output_;
  return nullptr;
}

int64_t WaveParser::Duration() const {
  if (!format_) return 0;
  constexpr int64_t kUnitsPerSecond = 10000000;
  const int64_t frames = format_->Frames();
  const int64_t rate = format_->layout.sampleRate;
  const int64_t seconds = frames / rate;
  if (seconds >= std::numeric_limits<int64_t>::max() / kUnitsPerSecond - 1) return std::numeric_limits<int64_t>::max();
  return seconds * kUnitsPerSecond + (frames % rate) * kUnitsPerSecond / rate;
}

Result WaveParser::Input::Attach(OutputPin& upstream) {
  ByteStream* bytes = upstream.Type().kind == MediaKind::kByteStream ? upstream.Bytes() : nullptr;
  if (bytes == nullptr) return kTypeRefused;
  std::optional<WaveFormat> format = ParseWaveHeader(*bytes, owner_.GetInterrupt());
  if (!format) return kTypeRefused;
  owner_.source_ = bytes;
  owner_.format_ = format;
  owner_.nextFrame_ = 0;
  return kOk;
}

void WaveParser::Input::Detach() {
  owner_.source_ = nullptr;
  owner_.format_.reset();
  owner_.nextFrame_ = 0;
}

MediaType WaveParser::Output::Type() const {
  MediaType type;
  if (owner_.format_) {
    type.kind = MediaKind::kSamples;
    type.samples = owner_.format_->layout;
  }
  return type;
}

PullStatus WaveParser::Output::Pull(SampleChunk& chunk) {
  WaveParser& p = owner_;
  if (!p.format_ || p.source_ == nullptr || p.Interrupted()) return PullStatus::kError;
  const WaveFormat& f = *p.format_;
  const int64_t remaining = f.Frames() - p.nextFrame_;
  if (remaining <= 0) return PullStatus::kEnd;
  const int64_t frames = std::min<int64_t>(remaining, std::max<int64_t>(1, kPullBytes / f.blockAlign));
  const int64_t bytes = frames * f.blockAlign;
  try {
    if (p.raw_.size() < static_cast<size_t>(bytes)) p.raw_.resize(static_cast<size_t>(bytes));
  } catch (...) {
    return PullStatus::kError;
  }
  const int64_t got = p.source_->ReadAt(f.dataOffset + p.nextFrame_ * f.blockAlign, p.raw_.data(), bytes);
  if (got < 0) return PullStatus::kError;
  const int64_t whole = got / f.blockAlign;  // the file may have shrunk since the header was read
  if (whole == 0) return PullStatus::kEnd;
  p.nextFrame_ += whole;

  const int64_t samples = whole * f.layout.channels;
  if (f.containerBytes == 3) {
    try {
      if (p.widened_.size() < static_cast<size_t>(samples)) p.widened_.resize(static_cast<size_t>(samples));
    } catch (...) {
      return PullStatus::kError;
    }
    const uint8_t* s = p.raw_.data();
    for (int64_t i = 0; i < samples; ++i, s += 3) {
      const uint32_t word = (static_cast<uint32_t>(s[0]) << 8) | (static_cast<uint32_t>(s[1]) << 16) |
                            (static_cast<uint32_t>(s[2]) << 24);
      p.widened_[static_cast<size_t>(i)] = static_cast<int32_t>(word);
    }
    p.plane_ = reinterpret_cast<const uint8_t*>(p.widened_.data());
  } else {
    if constexpr (std::endian::native == std::endian::big) {
      const size_t width = static_cast<size_t>(f.containerBytes);
      for (size_t i = 0; i < static_cast<size_t>(samples); ++i) {
        std::reverse(p.raw_.begin() + static_cast<std::ptrdiff_t>(i * width),
                     p.raw_.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
      }
    }
    p.plane_ = p.raw_.data();
  }
  chunk.layout = f.layout;
  chunk.frames = static_cast<int32_t>(whole);
  chunk.planes = &p.plane_;
  return PullStatus::kData;
}

}  // namespace pulsor::decoding
