#ifndef PULSOR_ANALYZER_BLOCK_PRODUCER_H
#define PULSOR_ANALYZER_BLOCK_PRODUCER_H

#include <string>

#include "pulsor/pulsor.h"

namespace pulsor::analyzer {

// Anything that can stand in for the decoding graph: it delivers the audio of a music file
// to the sink as the renderer does (blocks of 1024 samples per channel, 44 100 Hz stereo
// float, one call at a time, a shorter last block allowed, then OnEndOfStream once), and
// returns only when it is done. Answers false when the file cannot be delivered at all.
// musicPath is the file as the analysis names it (UTF-8).
// The library's tests use it to feed generated signals; it is not exported.
class BlockProducer {
 public:
  virtual ~BlockProducer() = default;
  virtual bool Produce(const std::string& musicPath, IBlockSink& sink) = 0;
};

}  // namespace pulsor::analyzer

#endif
