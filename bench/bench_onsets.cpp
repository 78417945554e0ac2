// The onset and beat steps on the block series of a 10-minute piece (25 840 blocks): the
// volume impulse, the 32 band impulses with their intervals and onset counts, and the beat
// distribution. Together they must stay under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "analyzer/beat_analyzer.h"
#include "analyzer/grid_stage.h"
#include "analyzer/onset_stage.h"
#include "support/signals.h"

namespace {

using namespace pulsor;

constexpr int kPieceBlocks = 25840;

// A drum pattern at 124 bpm (kick on every beat, snare on two and four, hi-hat on eighths)
// over a quiet noise floor, measured block by block as the decoder would deliver it.
const analyzer::BlockSeries& MeasuredPiece() {
  static const analyzer::BlockSeries* const piece = [] {
    const double seconds = static_cast<double>(kPieceBlocks) * features::kBlockSamples / signals::kRate;
    signals::StereoSignal audio = signals::Silence(seconds + 0.01);
    signals::Prng prng(20240601);
    for (size_t i = 0; i < audio.Frames(); ++i) {
      const float noise = 0.01f * prng.Uniform();
      audio.left[i] = noise;
      audio.right[i] = noise;
    }
    signals::AddEvery(audio, signals::Drum::Kick, 124.0, 1.0, 0.0, 1.0, seconds, 0.6f, prng);
    signals::AddEvery(audio, signals::Drum::Snare, 124.0, 2.0, 1.0, 1.0, seconds, 0.4f, prng);
    signals::AddEvery(audio, signals::Drum::HiHat, 124.0, 0.5, 0.0, 1.0, seconds, 0.2f, prng);
    analyzer::BeatAnalyzer analyzer;
    analyzer.BeginMeasurement(kPieceBlocks);
    for (int b = 0; b < kPieceBlocks; ++b) {
      const size_t at = static_cast<size_t>(b) * features::kBlockSamples;
      analyzer.AnalyzeBlockSamples(audio.left.data() + at, audio.right.data() + at, features::kBlockSamples);
    }
    analyzer.FinishMeasurement();
    return new analyzer::BlockSeries(analyzer.Blocks());
  }();
  return *piece;
}

void BM_OnsetAndBeatSteps(benchmark::State& state) {
  const analyzer::BlockSeries& blocks = MeasuredPiece();
  analyzer::ProfileSheet profile;
  analyzer::OnsetSeries onsets;
  analyzer::BeatGrid grid;
  for (auto _ : state) {
    onsets = ComputeOnsetSeries(blocks, profile);
    GenerateBeatDistribution(blocks, onsets, grid, profile);
    benchmark::DoNotOptimize(grid.beats.data());
  }
  int count = 0;
  for (const float v : onsets.volumeImpulse) count += v > 0.0f ? 1 : 0;
  state.counters["blocks"] = blocks.blockCount;
  state.counters["volumeOnsets"] = count;
  state.counters["beats"] = static_cast<double>(grid.beats.size());
  state.counters["tempo"] = grid.tempo;
}
BENCHMARK(BM_OnsetAndBeatSteps)->Unit(benchmark::kMillisecond);

void BM_ComputeVolumeImpulse(benchmark::State& state) {
  const analyzer::BlockSeries& blocks = MeasuredPiece();
  analyzer::ProfileSheet profile;
  analyzer::OnsetSeries onsets;
  for (auto _ : state) {
    ComputeVolumeImpulse(blocks, onsets, profile);
    benchmark::DoNotOptimize(onsets.volumeImpulse.data());
  }
}
BENCHMARK(BM_ComputeVolumeImpulse)->Unit(benchmark::kMillisecond);

void BM_ComputeSubbandFFTImpulse(benchmark::State& state) {
  const analyzer::BlockSeries& blocks = MeasuredPiece();
  analyzer::ProfileSheet profile;
  analyzer::OnsetSeries onsets;
  for (auto _ : state) {
    ComputeSubbandFFTImpulse(blocks, onsets, profile);
    benchmark::DoNotOptimize(onsets.subbandOnsetCount.data());
  }
}
BENCHMARK(BM_ComputeSubbandFFTImpulse)->Unit(benchmark::kMillisecond);

// The beat step alone (the band intervals stay as they are: the classes are a series of
// their own).
void BM_GenerateBeatDistribution(benchmark::State& state) {
  const analyzer::BlockSeries& blocks = MeasuredPiece();
  analyzer::ProfileSheet profile;
  const analyzer::OnsetSeries onsets = ComputeOnsetSeries(blocks, profile);
  analyzer::BeatGrid grid;
  for (auto _ : state) {
    GenerateBeatDistribution(blocks, onsets, grid, profile);
    benchmark::DoNotOptimize(grid.beats.data());
  }
}
BENCHMARK(BM_GenerateBeatDistribution)->Unit(benchmark::kMillisecond);

}  // namespace
