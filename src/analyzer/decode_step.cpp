// Decoding a music file into blocks.
#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/profiling.h"
#include "analyzer/wide_path.h"
#include "decoding/decode_session.h"
#include "decoding/graph.h"

namespace pulsor {

bool BeatAnalyzer::ComputeVolumeAndSubbandFilter(const std::wstring& musicPath) {
  ProfileScope scope("ComputeVolumeAndSubbandFilter", false);
  if (blockProducer != nullptr) {
    // A stand-in for the graph: the same hand-over of flags and blocks around it.
    expectedBlockCount = 0;
    abortRequested = false;
    endOfStream = false;
    blocks.clear();
    blocks.shrink_to_fit();
    if (!blockProducer->Produce(musicPath, *this)) return false;
    if (abortRequested) {
      blocks.clear();
      blocks.shrink_to_fit();
      return false;
    }
    return PostProcessAllBlocks();
  }
  if (!graph) return false;
  decoding::Graph* g = graph.get();
  const std::string path = ToFileSystemPath(musicPath);

  decoding::ClearGraph(g);
  // Abort reaches every wait of the decoding, the probe of the file included: the flags are
  // cleared before the source opens the file, and the graph's interrupt watches the abort.
  abortRequested = false;
  endOfStream = false;
  g->SetInterrupt(decoding::Interrupt(&abortRequested));
  if (!decoding::AddSourceForFile(*g, path)) return false;
  if (!decoding::AddBlockRenderer(*g, this, &endOfStream)) return false;
  if (!decoding::Succeeded(
          decoding::ConnectFiltersByName(g, decoding::kSourceFilterName, decoding::kRendererFilterName))) {
    return false;  // the filters stay until the next ClearGraph
  }
  int64_t duration = 0;
  if (!decoding::Succeeded(g->GetDuration(&duration))) duration = 0;
  expectedBlockCount = decoding::ExpectedBlockCount(duration, blockDuration);

  blocks.clear();
  blocks.shrink_to_fit();
  if (!decoding::Succeeded(decoding::RunGraph(g))) return false;
  decoding::GraphState state;
  g->GetState(500, &state);
  decoding::WaitForDecodingEnd(*g, endOfStream);
  decoding::ClearGraph(g);

  if (abortRequested) {
    blocks.clear();
    blocks.shrink_to_fit();
    return false;
  }
  return PostProcessAllBlocks();
}

}  // namespace pulsor
