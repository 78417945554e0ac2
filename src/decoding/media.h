#ifndef PULSOR_DECODING_MEDIA_H
#define PULSOR_DECODING_MEDIA_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pulsor::decoding {

// Result codes of the graph layer: 0 is success, every failure is negative.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFailed = -1;             // anything not listed below
inline constexpr Result kInvalidArgument = -2;    // a null graph, filter or name; an empty name
inline constexpr Result kClassNotRegistered = -3; // no component of that class identifier
inline constexpr Result kNotFound = -4;           // no filter of that name, no pin of that direction
inline constexpr Result kFileRefused = -5;        // a source cannot read the file
inline constexpr Result kTypeRefused = -6;        // an input pin cannot take what the output offers
inline constexpr Result kNoDecodingChain = -7;    // no chain of parsers and decoders joins two pins
inline constexpr Result kAlreadyConnected = -8;
inline constexpr Result kWrongState = -9;         // not allowed while running, not connected, ...
inline constexpr Result kTimeout = -10;
inline constexpr Result kNameInUse = -11;
inline constexpr Result kOutOfMemory = -12;
inline constexpr Result kInterrupted = -13;       // the graph's interrupt was requested (interrupt.h)

inline bool Succeeded(Result result) { return result >= 0; }

// Event codes posted by the filters and read through Graph::WaitForCompletion.
inline constexpr int32_t kEventNone = 0;
inline constexpr int32_t kEventComplete = 1;    // the renderer has delivered its stream to the end
inline constexpr int32_t kEventErrorAbort = 3;  // streaming stopped on an error
inline constexpr int32_t kEventInterrupted = 4; // streaming stopped because the interrupt was requested

enum class GraphState { kStopped, kRunning };

// Sample formats of decoded audio, in the machine's byte order. 24-bit audio travels as
// kS32 with the sample in the upper three bytes.
enum class SampleFormat : uint8_t { kU8, kS16, kS32, kS64, kF32, kF64 };

int32_t BytesPerSample(SampleFormat format);

// What a piece of decoded audio is. channelMask holds the speaker positions in the usual
// WAVE order (bit 0 front left, bit 1 front right, bit 2 front centre, ...); 0 means unknown.
struct SampleLayout {
  SampleFormat format = SampleFormat::kS16;
  bool planar = false;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  uint64_t channelMask = 0;

  bool operator==(const SampleLayout&) const = default;
};

// One piece of decoded audio: frames samples per channel. Planar audio has one plane per
// channel, interleaved audio a single plane. The planes stay valid until the next pull from
// the stream that produced the chunk; they need not be aligned.
struct SampleChunk {
  SampleLayout layout;
  int32_t frames = 0;
  const uint8_t* const* planes = nullptr;
};

enum class MediaKind {
  kNone,        // nothing to offer (yet): a source that has not loaded a file
  kByteStream,  // the raw bytes of a file, read at any offset
  kPackets,     // compressed packets of one audio stream (FFmpeg builds only)
  kSamples,     // decoded audio
};

struct MediaType {
  MediaKind kind = MediaKind::kNone;
  SampleLayout samples;              // kSamples: the layout announced; it may change midway
  const void* codecDetails = nullptr;  // kPackets: the producing filter's codec description
};

// Random-access reading of a file's bytes.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual int64_t Size() const = 0;
  // Reads up to count bytes at offset into destination; answers the number read, 0 past
  // the end, negative on a read error. May be called from any one thread at a time.
  virtual int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) = 0;
};

// How the sources open a file's bytes (path in UTF-8): null when the file cannot be read.
// The standard one is OpenFileBytes (file_reader.h); tests give others (bytes that stall).
using ByteStreamOpener = std::function<std::unique_ptr<ByteStream>(const std::string& path)>;

enum class PullStatus { kData, kEnd, kError };

// Decoded audio, pulled piece by piece by the filter downstream.
class SampleStream {
 public:
  virtual ~SampleStream() = default;
  // kData fills chunk (frames > 0); kEnd once the stream is over; kError when it cannot go on.
  virtual PullStatus Pull(SampleChunk& chunk) = 0;
};

class PacketStream;  // FFmpeg builds only: see ffmpeg_demuxer.h

}  // namespace pulsor::decoding

#endif
