// The per-block cost of decoding: one 1024-point transform, and the whole block callback.
// A block holds 1024 / 44100 s = 23.2 ms of audio; the callback must stay below 1/2000 of
// that, about 11.6 us, on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "features/block_measure.h"
#include "features/fft.h"
#include "features/fft_variants.h"
#include "features/subband_edges.h"
#include "support/literal_block_features.h"

namespace {

using namespace pulsor;
using features::kBlockSamples;

struct Channels {
  Channels() : left(kBlockSamples), right(kBlockSamples) {
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int k = 0; k < kBlockSamples; ++k) {
      left[k] = unit(engine);
      right[k] = unit(engine);
    }
  }
  std::vector<float> left, right;
};

void BM_FftFloat1024(benchmark::State& state) {
  const Channels in;
  std::vector<float> re(kBlockSamples), im(kBlockSamples);
  for (auto _ : state) {
    features::fft_float(kBlockSamples, 0, in.left.data(), in.right.data(), re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(features::BestFftCode() == features::FftCode::kAvx ? "avx" : "portable");
}
BENCHMARK(BM_FftFloat1024);

// Each compiled form of the transform (0: the baseline instruction set, 1: AVX).
void BM_FftFloat1024Code(benchmark::State& state) {
  const auto code = static_cast<features::FftCode>(state.range(0));
  if (!FftCodeAvailable(code)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const Channels in;
  std::vector<float> re(kBlockSamples), im(kBlockSamples);
  for (auto _ : state) {
    FftFloatWith(code, kBlockSamples, 0, in.left.data(), in.right.data(), re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftFloat1024Code)
    ->Arg(static_cast<int>(features::FftCode::kPortable))
    ->Arg(static_cast<int>(features::FftCode::kAvx));

// The textbook loop with the recurrence inside every group, for comparison.
void BM_FftFloat1024Textbook(benchmark::State& state) {
  const Channels in;
  std::vector<float> re(kBlockSamples), im(kBlockSamples);
  for (auto _ : state) {
    literal::Fft(kBlockSamples, false, in.left.data(), in.right.data(), re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftFloat1024Textbook);

void BM_MeasureBlock(benchmark::State& state) {
  const Channels in;
  const features::SubbandEdges edges = features::MakeSubbandEdges(features::kSampleRate);
  features::SpectrumWorkspace work;
  for (auto _ : state) {
    features::BlockFeatures features = MeasureBlock(features::BlockChannel(in.left.data(), kBlockSamples),
                                                    features::BlockChannel(in.right.data(), kBlockSamples), edges,
                                                    work);
    benchmark::DoNotOptimize(features);
  }
}
BENCHMARK(BM_MeasureBlock);

void BM_MeasureBlockTextbook(benchmark::State& state) {
  const Channels in;
  const features::SubbandEdges edges = features::MakeSubbandEdges(features::kSampleRate);
  for (auto _ : state) {
    features::BlockFeatures features = literal::MeasureBlock(in.left.data(), in.right.data(), edges);
    benchmark::DoNotOptimize(features);
  }
}
BENCHMARK(BM_MeasureBlockTextbook);

// The whole callback as the decoder calls it: profiling scope, checks, measurement,
// append and progress. A new measurement begins now and then (with room for its blocks) so
// that the list does not grow without bound.
void BM_AnalyzeBlockSamples(benchmark::State& state) {
  const Channels in;
  analyzer::BeatAnalyzer analyzer;
  int32_t progress = 0;
  analyzer::AnalysisSettings settings;
  settings.progress.out = &progress;
  analyzer.SetSettings(settings);
  analyzer.BeginMeasurement(1 << 14);
  IBlockSink& sink = analyzer;
  for (auto _ : state) {
    if (analyzer.Measured().size() == (1u << 14)) analyzer.BeginMeasurement(1 << 14);
    sink.AnalyzeBlockSamples(in.left.data(), in.right.data(), kBlockSamples);
  }
  benchmark::DoNotOptimize(progress);
}
BENCHMARK(BM_AnalyzeBlockSamples);

}  // namespace
