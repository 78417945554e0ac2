// Decoding a music file into blocks.
#include "analyzer/beat_analyzer.h"
#include "analyzer/block_producer.h"
#include "analyzer/profiling.h"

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
  // The decoding graph is not built yet: no file can be decoded.
  return false;
}

}  // namespace pulsor
