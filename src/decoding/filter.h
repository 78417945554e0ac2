#ifndef PULSOR_DECODING_FILTER_H
#define PULSOR_DECODING_FILTER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "decoding/interrupt.h"
#include "decoding/media.h"
#include "pulsor/pulsor.h"

namespace pulsor::decoding {

class Filter;
class Graph;

// Identifies a kind of component; the graph's registry creates components by it.
enum class ClassId : uint32_t {
  kFileReader = 1,          // any file as a byte stream; parsers make sense of it
  kMediaReader = 2,         // opens a music file of any container FFmpeg knows
  kM4aSource = 3,           // opens MPEG-4 audio files (.m4a, .mp4) only
  kCompressionWrapper = 4,  // decodes compressed packets into samples
  kBlockRenderer = 5,       // delivers 44 100 Hz stereo blocks to an IBlockSink
  kWaveParser = 6,          // RIFF/WAVE with integer or float samples, our own
  kMediaParser = 7,         // any container FFmpeg knows, read from a byte stream
};

enum class PinDirection { kInput, kOutput };

// A connection point of a filter. The graph keeps peer() in step with the connection.
class Pin {
 public:
  explicit Pin(Filter& owner) : owner_(owner) {}
  virtual ~Pin() = default;
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  virtual PinDirection Direction() const = 0;
  Filter& Owner() const { return owner_; }
  Pin* Peer() const { return peer_; }

 private:
  friend class Graph;
  Filter& owner_;
  Pin* peer_ = nullptr;
};

class OutputPin : public Pin {
 public:
  using Pin::Pin;
  PinDirection Direction() const final { return PinDirection::kOutput; }
  // What the pin offers; kNone until its filter has something to give.
  virtual MediaType Type() const = 0;
  // The pull interface matching Type().kind; null for the other kinds.
  virtual ByteStream* Bytes() { return nullptr; }
  virtual PacketStream* Packets() { return nullptr; }
  virtual SampleStream* Samples() { return nullptr; }
};

class InputPin : public Pin {
 public:
  using Pin::Pin;
  PinDirection Direction() const final { return PinDirection::kInput; }
  // Takes upstream as this pin's source if it can read what upstream offers (a parser
  // reads the header here); kTypeRefused when it cannot. Called with the graph stopped.
  virtual Result Attach(OutputPin& upstream) = 0;
  // Forgets the source again; the filter returns to what it was before Attach.
  virtual void Detach() = 0;
};

// Where filters post events; the graph implements it.
class EventSink {
 public:
  virtual void PostEvent(int32_t code) = 0;

 protected:
  ~EventSink() = default;
};

// A component of the graph. Filters are made on the host's thread and driven from it;
// only Run may start threads, and Stop returns once they have ended.
class Filter {
 public:
  virtual ~Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  virtual ClassId Class() const = 0;
  virtual int32_t PinCount() const = 0;
  virtual Pin* PinAt(int32_t index) = 0;
  // Length of what the filter reads or produces, in 100-ns units; 0 when unknown.
  virtual int64_t Duration() const { return 0; }
  virtual Result Run() { return kOk; }
  virtual void Stop() {}

  // Set by the graph while the filter is in it; null otherwise.
  void SetEventSink(EventSink* sink) { eventSink_ = sink; }
  // The graph's interrupt, set by the graph while the filter is in it (a default one
  // otherwise). A filter hands it to whatever it makes that may wait (demuxers, streams);
  // those keep the copy they were given.
  void SetInterrupt(const Interrupt& interrupt) { interrupt_ = interrupt; }
  const Interrupt& GetInterrupt() const { return interrupt_; }

 protected:
  Filter() = default;
  void Post(int32_t code) const {
    if (eventSink_ != nullptr) eventSink_->PostEvent(code);
  }
  bool Interrupted() const { return interrupt_.Requested(); }

 private:
  EventSink* eventSink_ = nullptr;
  Interrupt interrupt_;
};

// Optional interfaces of filters, reached with dynamic_cast.

// A source that reads a file by path (UTF-8).
class FileSource {
 public:
  // kOk, or kFileRefused when the file cannot be opened or is not something it reads.
  virtual Result Load(const std::string& path) = 0;

 protected:
  ~FileSource() = default;
};

// The renderer's private interface.
class BlockSinkHost {
 public:
  // sink receives the blocks (not owned; null stops delivery). endOfStream, when not null,
  // is watched: once it is set the renderer stops pulling data and reports completion.
  // Both must outlive the streaming.
  virtual void SetBlockSink(IBlockSink* sink, const std::atomic<bool>* endOfStream) = 0;
  // Why the renderer last refused a file's audio (BlockAssembler::Refusal): offered at a
  // connection that then failed, or met midway in the stream. Empty when it refused none,
  // and again once a connection succeeds.
  virtual std::string Refusal() const = 0;

 protected:
  ~BlockSinkHost() = default;
};

// The first pin of a direction, or null.
InputPin* FirstInputPin(Filter& filter);
OutputPin* FirstOutputPin(Filter& filter);

}  // namespace pulsor::decoding

#endif
