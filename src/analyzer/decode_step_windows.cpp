// Decoding a music file into blocks, on DirectShow (the Windows build).
#include <windows.h>
#include <evcode.h>

#include <optional>

#include "analyzer/beat_analyzer.h"
#include "cache/windows_path.h"
#include "decoding/windows/dshow_graph.h"
#include "decoding/windows/dshow_session.h"

namespace pulsor::analyzer {
namespace {

// COM for a decoding on a thread that is not the analyzer's own (balanced on every exit).
class ThreadCom {
 public:
  ThreadCom() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ThreadCom() {
    if (initialised_) ::CoUninitialize();
  }
  ThreadCom(const ThreadCom&) = delete;
  ThreadCom& operator=(const ThreadCom&) = delete;

 private:
  bool initialised_;
};

}  // namespace

void BeatAnalyzer::InterruptMeasurement() {
  abortRequested_ = true;
  endOfStream_ = true;
  if (graph_) graph_->Wake();
}

MeasureOutcome BeatAnalyzer::DecodeOnGraph(const std::string& path) {
  if (!graph_) return MeasureOutcome::kNoDecoder;
  // The host's UTF-16 path, exactly as it was given (its WTF-8 form comes back whole).
  const std::optional<std::wstring> wide = cache::Utf16FromWtf8(path);
  if (!wide) return MeasureOutcome::kNotAudio;
  const ThreadCom com;
  // The flags are cleared before the source opens the file (an Abort that came earlier is
  // lost); one that comes while the graph connects is seen before it runs.
  BeginMeasurement();
  const float blockDuration = static_cast<float>(features::kBlockSamples) / static_cast<float>(features::kSampleRate);
  const decoding::GraphDecodeResult result = decoding::DecodeThroughGraph(
      *graph_, *wide, this, endOfStream_, blockDuration,
      [this](int32_t expected) {
        // Only the expected count and the room for it change: an abort since the reset stays.
        MakeRoom(expected);
        if (abortRequested_) endOfStream_ = true;
      },
      &abortRequested_);
  switch (result.step) {
    case decoding::GraphDecodeStep::kNotAFile:
    case decoding::GraphDecodeStep::kNotConnected:
      return FailedUnlessAborted(MeasureOutcome::kNotAudio);  // the filters stay until the next ClearGraph
    case decoding::GraphDecodeStep::kNoSource:
    case decoding::GraphDecodeStep::kNoRenderer:
      return FailedUnlessAborted(MeasureOutcome::kNoDecoder);
    case decoding::GraphDecodeStep::kNotRun:
      return FailedUnlessAborted(result.runResult == E_OUTOFMEMORY ? MeasureOutcome::kOutOfMemory : MeasureOutcome::kDecodeError);
    case decoding::GraphDecodeStep::kStreamed:
      break;
  }
  const MeasureOutcome outcome = FinishMeasurement();
  if (outcome == MeasureOutcome::kNoBlocks && result.event != 0 && result.event != EC_COMPLETE) {
    return MeasureOutcome::kDecodeError;
  }
  return outcome;
}

}  // namespace pulsor::analyzer
