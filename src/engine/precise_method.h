// The precise method: it reads the samples of every kept block (its own onset frames and
// harmony, and the bands of each block from its onset transform), and after the measurement
// takes from the block series only each block's loudness, for its sections and its volume
// onsets; its band onset counts come from its own block bands. Its beats, downbeats,
// meter and tempo (as played: it never folds) are its own (precise/precise_analysis.h); the
// bars open at its downbeats, and the sections come from the library's section step on them
// (precise/precise_grid.h).
#ifndef PULSOR_ENGINE_PRECISE_METHOD_H
#define PULSOR_ENGINE_PRECISE_METHOD_H

#include <cstdint>
#include <vector>

#include "engine/analysis_method.h"
#include "precise/frame_processor.h"
#include "precise/precise_grid.h"

namespace pulsor::engine {

class PreciseMethod final : public AnalysisMethod, private analyzer::BlockObserver {
 public:
  Method Id() const override { return Method::kPrecise; }
  bool ReadsSamples() const override { return true; }
  analyzer::BlockObserver* SampleReader() override { return this; }
  // Its sections read band onsets of its own onset transform (FrameFeatures::blockBands).
  bool ReadsBandSeries() const override { return false; }
  void Begin() override;
  // Ends its frames; the volume onsets of the block series' loudness and the band onset
  // counts of its block bands (made as the classic onset series makes them, band by band).
  void FindOnsets(analyzer::BeatAnalyzer& measured, BandSeries bands) override;
  // The method on its frames, then its beats as a grid over the block series.
  void BuildGrid(analyzer::BeatAnalyzer& measured) override;
  MethodGrid Grid(const analyzer::BeatAnalyzer& measured) const override;

 private:
  void OnBlockKept(const float* left, const float* right, int32_t count) override {
    processor_.Push(left, right, count);
  }

  precise::FrameProcessor processor_;
  precise::FrameFeatures features_;  // from FindOnsets to BuildGrid
  // Of the block series, for the section step: one value per block.
  std::vector<float> volumeImpulse_;
  std::vector<float> onsetCount_;
  // What BuildGrid made.
  precise::PreciseGrid grid_;
  std::vector<BeatRecord> records_;
  float tempo_ = 0.0f;
  int32_t meter_ = 0;
  std::vector<int32_t> positions_;
};

}  // namespace pulsor::engine

#endif
