// Decoding a music file into blocks, on our graph (Linux; decode_step_windows.cpp on Windows).
#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/profiling.h"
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

MeasureOutcome BeatAnalyzer::DecodeMusicFile(const std::string& path) {
  ProfileScope scope(ProfileStep::kComputeVolumeAndSubbandFilter, profile_);
  // A request that stays set aborts before anything is built.
  if (stickyAbort_ != nullptr && stickyAbort_->load()) return MeasureOutcome::kAborted;
  // What fails once an abort was requested is reported as aborted.
  const auto failed = [this](MeasureOutcome otherwise) {
    return abortRequested_ ? MeasureOutcome::kAborted : otherwise;
  };
  if (blockProducer_ != nullptr) {
    // A stand-in for the graph: the same hand-over of flags and blocks around it.
    BeginMeasurement();
    if (!blockProducer_->Produce(path, *this)) return failed(MeasureOutcome::kNotAudio);
    return FinishMeasurement();
  }
  if (!graph_) return MeasureOutcome::kNoDecoder;
  decoding::Graph* g = graph_.get();

  decoding::ClearGraph(g);
  // Abort reaches every wait of the decoding, the probe of the file included: the flags are
  // cleared before the source opens the file (an Abort that came earlier is lost), and the
  // graph's interrupt watches the abort.
  BeginMeasurement();
  g->SetInterrupt(decoding::Interrupt(&abortRequested_));
  if (!decoding::AddSourceForFile(*g, path)) return failed(MeasureOutcome::kNoDecoder);
  if (!decoding::AddBlockRenderer(*g, this, &endOfStream_)) return failed(MeasureOutcome::kNoDecoder);
  if (!decoding::Succeeded(
          decoding::ConnectFiltersByName(g, decoding::kSourceFilterName, decoding::kRendererFilterName))) {
    return failed(MeasureOutcome::kNotAudio);  // the filters stay until the next ClearGraph
  }
  int64_t duration = 0;
  if (!decoding::Succeeded(g->GetDuration(&duration))) duration = 0;
  const int32_t expected =
      decoding::ExpectedBlockCount(duration, static_cast<float>(kBlockSamples) / static_cast<float>(kSampleRate));
  // Only the expected count and the room for it change: an abort since the reset stays.
  MakeRoom(expected);

  const decoding::Result run = decoding::RunGraph(g);
  if (!decoding::Succeeded(run)) {
    return failed(run == decoding::kOutOfMemory ? MeasureOutcome::kOutOfMemory : MeasureOutcome::kDecodeError);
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
