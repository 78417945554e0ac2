// Decoding a music file into blocks on the system's graph (decoding/decode_file.h), and what
// each way a decoding can end means for the measurement: written once for both systems.
#include <optional>

#include "analyzer/beat_analyzer.h"
#include "analyzer/wide_path.h"
#include "decoding/decode_file.h"

namespace pulsor::analyzer {

void BeatAnalyzer::InterruptMeasurement() {
  abortRequested_ = true;
  endOfStream_ = true;
  if (graph_) decoding::WakeDecoding(*graph_);
}

MeasureOutcome BeatAnalyzer::DecodeOnGraph(const std::string& path) {
  if (!graph_) return MeasureOutcome::kNoDecoder;
  const std::optional<decoding::SystemPath> systemPath = ToSystemPath(path);
  if (!systemPath) return MeasureOutcome::kNotAudio;
  // The flags are cleared before the source opens the file (an Abort that came earlier is
  // lost); one that comes while the graph connects is seen before it runs.
  BeginMeasurement();
  const decoding::DecodeResult result =
      decoding::DecodeFile(*graph_, *systemPath, this, endOfStream_, abortRequested_, [this](int32_t expected) {
        // Only the expected count and the room for it change: an abort since the reset stays.
        MakeRoom(expected);
        if (abortRequested_) endOfStream_ = true;
      });
  decodingRefusal_ = result.refusal;
  switch (result.step) {
    case decoding::DecodeStep::kNotAFile:
    case decoding::DecodeStep::kNotConnected:
      return FailedUnlessAborted(MeasureOutcome::kNotAudio);  // the filters stay until the next decoding
    case decoding::DecodeStep::kNoSource:
    case decoding::DecodeStep::kNoRenderer:
      return FailedUnlessAborted(MeasureOutcome::kNoDecoder);
    case decoding::DecodeStep::kNotRun:
      return FailedUnlessAborted(result.outOfMemory ? MeasureOutcome::kOutOfMemory : MeasureOutcome::kDecodeError);
    case decoding::DecodeStep::kStreamed:
      break;
  }
  const MeasureOutcome outcome = FinishMeasurement();
  // A stream that failed before its first whole block is an error, not an empty file.
  if (outcome == MeasureOutcome::kNoBlocks && result.endedByError) return MeasureOutcome::kDecodeError;
  return outcome;
}

}  // namespace pulsor::analyzer
