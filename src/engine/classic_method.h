// The classic method: the analysis of libpulsor.so, byte for byte. It reads the block series
// only; its onset series and grid are the analyzer's own stages (analysis_stages.h), where
// the library's caches read and restore them.
#ifndef PULSOR_ENGINE_CLASSIC_METHOD_H
#define PULSOR_ENGINE_CLASSIC_METHOD_H

#include "engine/analysis_method.h"

namespace pulsor::engine {

class ClassicMethod final : public AnalysisMethod {
 public:
  Method Id() const override { return Method::kClassic; }
  bool ReadsSamples() const override { return false; }
  analyzer::BlockObserver* SampleReader() override { return nullptr; }
  bool ReadsBandSeries() const override { return true; }
  void Begin() override {}
  // The onset series of every band, then the beat distribution, the fold (with the
  // settings' fold on), bars, sections and records.
  void FindOnsets(analyzer::BeatAnalyzer& measured, BandSeries bands) override {
    measured.ComputeOnsetSeries(bands == BandSeries::kReleased);
  }
  void BuildGrid(analyzer::BeatAnalyzer& measured) override { measured.BuildBeatGrid(); }
  MethodGrid Grid(const analyzer::BeatAnalyzer& measured) const override;
};

}  // namespace pulsor::engine

#endif
