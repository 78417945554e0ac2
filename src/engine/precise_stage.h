// The precise method inside the engine: it reads every block the analyzer keeps, and after
// the measurement puts its beats, bars (at its downbeats) and sections (the library's
// section step, on the default analysis's block series) in the analyzer's grid fields.
#ifndef PULSOR_ENGINE_PRECISE_STAGE_H
#define PULSOR_ENGINE_PRECISE_STAGE_H

#include <cstdint>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "precise/frame_processor.h"

namespace pulsor::engine {

class PreciseStage final : public analyzer::BlockObserver {
 public:
  PreciseStage() = default;
  virtual ~PreciseStage() = default;

  // Before a measurement: forgets the previous audio.
  void Reset() { processor_.Reset(); }
  void OnBlockKept(const float* left, const float* right, int32_t count) override {
    processor_.Push(left, right, count);
  }

  // After the measurement and the analyzer's onset series: runs the method and fills the
  // analyzer's beatEntries, barEntries, sectionEntries, beatRecords and tempo (as played:
  // no fold).
  void BuildGrid(analyzer::BeatAnalyzer& analyzer);

  int32_t Meter() const { return meter_; }
  // Position in the bar of every beat, in time order (1 = downbeat).
  const std::vector<int32_t>& Positions() const { return positions_; }

 private:
  precise::FrameProcessor processor_;
  int32_t meter_ = 0;
  std::vector<int32_t> positions_;
};

}  // namespace pulsor::engine

#endif
