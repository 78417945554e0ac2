// Feeds a generated signal through the analyzer's block-producer seam as the decoder would:
// blocks of 1024 samples per channel, a shorter last block, then OnEndOfStream.
#ifndef PULSOR_TESTS_SUPPORT_SIGNAL_PRODUCER_H
#define PULSOR_TESTS_SUPPORT_SIGNAL_PRODUCER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "analyzer/block_producer.h"
#include "support/signals.h"

namespace pulsor::signals {

class SignalProducer : public analyzer::BlockProducer {
 public:
  explicit SignalProducer(StereoSignal signal) : signal_(std::move(signal)) {}

  bool Produce(const std::string&, IBlockSink& sink) override {
    ++calls;
    constexpr size_t kBlock = 1024;
    for (size_t at = 0; at < signal_.Frames(); at += kBlock) {
      const size_t count = std::min(kBlock, signal_.Frames() - at);
      sink.AnalyzeBlockSamples(signal_.left.data() + at, signal_.right.data() + at, static_cast<int32_t>(count));
    }
    sink.OnEndOfStream();
    return true;
  }

  int calls = 0;

 private:
  StereoSignal signal_;
};

}  // namespace pulsor::signals

#endif
