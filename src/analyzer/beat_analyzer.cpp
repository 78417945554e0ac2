/*
 * Sets up and tears down the analyzer and runs the stages after the measurement: onset series from
 * the block series, then the grid from both. Each step overwrites only its own result, so after a
 * new measurement both must run again, in that order.
 */
#include "analyzer/beat_analyzer.h"

#include "analyzer/grid_stage.h"
#include "analyzer/onset_stage.h"
#ifdef _WIN32
#include "decoding/windows/dshow_graph.h"
#else
#include "decoding/graph.h"
#endif
#include "features/subband_edges.h"

namespace pulsor::analyzer {

// A maker that returns null leaves the graph null; CreateGraph runs only when no maker is given.
BeatAnalyzer::BeatAnalyzer(const AnalyzerSeams& seams)
    : threadControl_(seams.threadControl != nullptr ? seams.threadControl : &SystemThreadControl()),
      blockProducer_(seams.blockProducer),
      profile_(seams.clock != nullptr ? seams.clock : &MonotonicMilliseconds),
      graph_(seams.makeGraph ? seams.makeGraph() : decoding::CreateGraph()),
      subbandEdges_(features::MakeSubbandEdges(features::kSampleRate)) {}

BeatAnalyzer::~BeatAnalyzer() {
  // Members are destroyed in reverse order, the graph after the blocks and series; clearing it
  // here happens while they still exist.
  if (graph_) decoding::ClearGraph(graph_.get());
}

void BeatAnalyzer::SetSettings(const AnalysisSettings& settings) {
  settings_ = settings;
  if (settings_.throttle.interval == 0) settings_.throttle.interval = 1;  // 0 would reach a modulo
}

void BeatAnalyzer::OnEndOfStream() { endOfStream_ = true; }

void BeatAnalyzer::ReleaseBandSeries() {
  // The swap gives the storage back; clear() would keep the capacity.
  for (std::vector<float>& band : blockSeries_.subbands) std::vector<float>().swap(band);
}

// After a releasing call the band energies are gone, so a repeat needs the block series filled
// again.
void BeatAnalyzer::ComputeOnsetSeries(bool releaseBandSeries) {
  onsetSeries_ = releaseBandSeries ? analyzer::ComputeOnsetSeriesReleasingBands(blockSeries_, profile_)
                                   : analyzer::ComputeOnsetSeries(blockSeries_, profile_);
}

// Fold is the only setting passed on, so changing it means repeating just this step.
void BeatAnalyzer::BuildBeatGrid() {
  grid_ = analyzer::BuildBeatGrid(blockSeries_, onsetSeries_, settings_.fold, profile_);
}

}  // namespace pulsor::analyzer
