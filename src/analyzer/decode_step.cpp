// Decoding a music file into blocks, on our graph (Linux; decode_step_windows.cpp on Windows).
#include "analyzer/beat_analyzer.h"
#include "decoding/decode_session.h"
#include "decoding/graph.h"

namespace pulsor::analyzer {

using features::kBlockSamples;
using features::kSampleRate;

void BeatAnalyzer::InterruptMeasurement() {
  abortRequested_ = true;
  endOfStream_ = true;
  if (graph_) graph_->PostEvent(decoding::kEventInterrupted);
}

MeasureOutcome BeatAnalyzer::DecodeOnGraph(const std::string& path) {
  if (!graph_) return MeasureOutcome::kNoDecoder;
  decoding::Graph* g = graph_.get();

  decoding::ClearGraph(g);
  // Abort reaches every wait of the decoding, the probe of the file included: the flags are
  // cleared before the source opens the file (an Abort that came earlier is lost), and the
  // graph's interrupt watches the abort.
  BeginMeasurement();
  g->SetInterrupt(decoding::Interrupt(&abortRequested_));
  if (!decoding::AddSourceForFile(*g, path)) return FailedUnlessAborted(MeasureOutcome::kNoDecoder);
  if (!decoding::AddBlockRenderer(*g, this, &endOfStream_)) return FailedUnlessAborted(MeasureOutcome::kNoDecoder);
  if (!decoding::Succeeded(
          decoding::ConnectFiltersByName(g, decoding::kSourceFilterName, decoding::kRendererFilterName))) {
    return FailedUnlessAborted(MeasureOutcome::kNotAudio);  // the filters stay until the next ClearGraph
  }
  int64_t duration = 0;
  if (!decoding::Succeeded(g->GetDuration(&duration))) duration = 0;
  const int32_t expected =
      decoding::ExpectedBlockCount(duration, static_cast<float>(kBlockSamples) / static_cast<float>(kSampleRate));
  // Only the expected count and the room for it change: an abort since the reset stays.
  MakeRoom(expected);

  const decoding::Result run = decoding::RunGraph(g);
  if (!decoding::Succeeded(run)) {
    return FailedUnlessAborted(run == decoding::kOutOfMemory ? MeasureOutcome::kOutOfMemory : MeasureOutcome::kDecodeError);
  }
  decoding::GraphState state;
  g->GetState(500, &state);
  const int32_t event = decoding::WaitForDecodingEnd(*g, endOfStream_);
  decoding::ClearGraph(g);

  const MeasureOutcome outcome = FinishMeasurement();
  if (outcome == MeasureOutcome::kNoBlocks && event == decoding::kEventErrorAbort) {
    return MeasureOutcome::kDecodeError;
  }
  return outcome;
}

}  // namespace pulsor::analyzer
