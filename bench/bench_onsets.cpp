// The onset and beat steps on the block series of a 10-minute piece (25 840 blocks): the
// volume impulse, the 32 band impulses with their intervals and onset counts, and the beat
// distribution. Together they must stay under 50 ms on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "analyzer/beat_analyzer.h"
#include "support/signals.h"

namespace {

using namespace pulsor;

constexpr int kPieceBlocks = 25840;

// A drum pattern at 124 bpm (kick on every beat, snare on two and four, hi-hat on eighths)
// over a quiet noise floor, measured block by block as the decoder would deliver it.
const BeatAnalyzer& MeasuredPiece() {
  static const BeatAnalyzer* const piece = [] {
    const double seconds = static_cast<double>(kPieceBlocks) * kBlockSamples / signals::kRate;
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
    auto* analyzer = new BeatAnalyzer;
    for (int b = 0; b < kPieceBlocks; ++b) {
      const size_t at = static_cast<size_t>(b) * kBlockSamples;
      analyzer->AnalyzeBlockSamples(audio.left.data() + at, audio.right.data() + at, kBlockSamples);
    }
    analyzer->PostProcessAllBlocks();
    return analyzer;
  }();
  return *piece;
}

// A fresh analyzer holding only the block series of the piece.
void LoadPiece(BeatAnalyzer& analyzer) {
  const BeatAnalyzer& piece = MeasuredPiece();
  analyzer.blockCount = piece.blockCount;
  analyzer.volumeSeries = piece.volumeSeries;
  analyzer.subbandSeries = piece.subbandSeries;
}

void BM_OnsetAndBeatSteps(benchmark::State& state) {
  BeatAnalyzer analyzer;
  LoadPiece(analyzer);
  for (auto _ : state) {
    analyzer.ComputeVolumeImpulse();
    analyzer.ComputeSubbandFFTImpulse();
    analyzer.GenerateBeatDistribution_zelk();
    benchmark::DoNotOptimize(analyzer.beatEntries.data());
  }
  int onsets = 0;
  for (const float v : analyzer.volumeImpulse) onsets += v > 0.0f ? 1 : 0;
  state.counters["blocks"] = analyzer.blockCount;
  state.counters["volumeOnsets"] = onsets;
  state.counters["beats"] = static_cast<double>(analyzer.beatEntries.size());
  state.counters["tempo"] = analyzer.tempo;
}
BENCHMARK(BM_OnsetAndBeatSteps)->Unit(benchmark::kMillisecond);

void BM_ComputeVolumeImpulse(benchmark::State& state) {
  BeatAnalyzer analyzer;
  LoadPiece(analyzer);
  for (auto _ : state) {
    analyzer.ComputeVolumeImpulse();
    benchmark::DoNotOptimize(analyzer.volumeImpulse.data());
  }
}
BENCHMARK(BM_ComputeVolumeImpulse)->Unit(benchmark::kMillisecond);

void BM_ComputeSubbandFFTImpulse(benchmark::State& state) {
  BeatAnalyzer analyzer;
  LoadPiece(analyzer);
  for (auto _ : state) {
    analyzer.ComputeSubbandFFTImpulse();
    benchmark::DoNotOptimize(analyzer.subbandOnsetCount.data());
  }
}
BENCHMARK(BM_ComputeSubbandFFTImpulse)->Unit(benchmark::kMillisecond);

// The beat step alone; the band intervals it overwrites are restored outside the timing.
void BM_GenerateBeatDistribution(benchmark::State& state) {
  BeatAnalyzer analyzer;
  LoadPiece(analyzer);
  analyzer.ComputeVolumeImpulse();
  analyzer.ComputeSubbandFFTImpulse();
  const auto intervals = analyzer.subbandInterval;
  for (auto _ : state) {
    state.PauseTiming();
    analyzer.subbandInterval = intervals;
    state.ResumeTiming();
    analyzer.GenerateBeatDistribution_zelk();
    benchmark::DoNotOptimize(analyzer.beatEntries.data());
  }
}
BENCHMARK(BM_GenerateBeatDistribution)->Unit(benchmark::kMillisecond);

}  // namespace
