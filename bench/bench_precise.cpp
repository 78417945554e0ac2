// The precise method's own work on top of decoding, on one core: the front end fed block by
// block as the decoder delivers it, then the analysis (beat search, metrical level,
// downbeats). The counter xRealTime is seconds of audio per second of work; the target is at
// least 500. Each runs on every kernel path the processor has (argument 0: plain, 1: AVX2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cpu/kernel_path.h"
#include "precise/activation.h"
#include "precise/beat_viterbi.h"
#include "precise/frame_processor.h"
#include "precise/real_fft.h"
#include "precise/precise_analysis.h"
#include "support/signals.h"

namespace {

using namespace pulsor;

constexpr double kSeconds = 120.0;
constexpr int32_t kBlock = 1024;

// Two minutes of drums at 124 BPM (kick on the beat, snare on two and four, hi-hat on
// eighths) with a bass note on every beat, over a quiet noise floor.
const signals::StereoSignal& Piece() {
  static const signals::StereoSignal* const piece = [] {
    auto* audio = new signals::StereoSignal(signals::Silence(kSeconds));
    signals::Prng prng(20240611);
    for (size_t i = 0; i < audio->Frames(); ++i) {
      const float noise = 0.01f * prng.Uniform();
      audio->left[i] = noise;
      audio->right[i] = noise;
    }
    signals::AddEvery(*audio, signals::Drum::Kick, 124.0, 1.0, 0.0, 0.5, kSeconds, 0.5f, prng);
    signals::AddEvery(*audio, signals::Drum::Snare, 124.0, 2.0, 1.0, 0.5, kSeconds, 0.4f, prng);
    signals::AddEvery(*audio, signals::Drum::HiHat, 124.0, 0.5, 0.0, 0.5, kSeconds, 0.2f, prng);
    return audio;
  }();
  return *piece;
}

void Feed(precise::FrameProcessor& processor, const signals::StereoSignal& audio) {
  const size_t frames = audio.Frames();
  for (size_t at = 0; at < frames; at += kBlock) {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(kBlock, frames - at));
    processor.Push(audio.left.data() + at, audio.right.data() + at, count);
  }
}

void SetRate(benchmark::State& state, double seconds) {
  state.counters["xRealTime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Runs the benchmark on the kernel path of its argument; false (the benchmark skipped) when the
// processor lacks it.
bool TakePath(benchmark::State& state) {
  const auto path = static_cast<cpu::KernelPath>(state.range(0));
  if (!cpu::KernelPathAvailable(path)) {
    state.SkipWithError("not available on this processor");
    return false;
  }
  cpu::ForceKernelPath(path);
  state.SetLabel(cpu::KernelPathName(path));
  return true;
}

void EveryPath(benchmark::internal::Benchmark* b) {
  b->Arg(static_cast<int>(cpu::KernelPath::kPlain))->Arg(static_cast<int>(cpu::KernelPath::kAvx2));
  b->Unit(benchmark::kMillisecond);
}

// One 1024-point transform to magnitudes, as each onset frame runs it.
void BM_PreciseFft1024(benchmark::State& state) {
  if (!TakePath(state)) return;
  precise::RealFft fft(1024);
  std::vector<double> frame(1024), magnitudes(513);
  signals::Prng prng(7);
  for (double& v : frame) v = prng.Uniform();
  for (auto _ : state) {
    fft.Magnitudes(frame, 2.0 / 512.0, magnitudes);
    benchmark::DoNotOptimize(magnitudes.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PreciseFft1024)->Apply(EveryPath)->Unit(benchmark::kMicrosecond);

void BM_PreciseFrontEnd(benchmark::State& state) {
  if (!TakePath(state)) return;
  const signals::StereoSignal& audio = Piece();
  precise::FrameProcessor processor;
  for (auto _ : state) {
    Feed(processor, audio);
    precise::FrameFeatures features = processor.Finish();
    benchmark::DoNotOptimize(features.odf.data());
  }
  SetRate(state, audio.Seconds());
}
BENCHMARK(BM_PreciseFrontEnd)->Apply(EveryPath);

void BM_PreciseAnalysis(benchmark::State& state) {
  if (!TakePath(state)) return;
  const signals::StereoSignal& audio = Piece();
  precise::FrameProcessor processor;
  Feed(processor, audio);
  const precise::FrameFeatures features = processor.Finish();
  for (auto _ : state) {
    precise::PreciseResult result = precise::AnalyzePrecise(features);
    benchmark::DoNotOptimize(result.beats.data());
  }
  SetRate(state, audio.Seconds());
}
BENCHMARK(BM_PreciseAnalysis)->Apply(EveryPath);

// The first beat search alone (55 to 215 BPM, 84 intervals), the analysis's largest step.
void BM_PreciseBeatSearch(benchmark::State& state) {
  if (!TakePath(state)) return;
  const signals::StereoSignal& audio = Piece();
  precise::FrameProcessor processor;
  Feed(processor, audio);
  const precise::FrameFeatures features = processor.Finish();
  const size_t frames = features.odf.size();
  std::vector<double> act(frames), beatLog(frames), restLog(frames);
  const precise::PreciseParams params;
  precise::ComputeActivation(features.odf, params.activation, act);
  precise::ObservationLogs(act, params.restStates, beatLog, restLog);
  precise::BeatViterbiSpec search;
  search.minInterval = static_cast<int32_t>(std::floor(6000.0 / params.maxBpm));
  search.maxInterval = static_cast<int32_t>(std::ceil(6000.0 / params.minBpm));
  search.lambda = params.lambda;
  search.framePrior = precise::TempoPriorPerFrame(search.minInterval, search.maxInterval, 100.0, params.priorBpm,
                                                  params.priorSigma, params.priorWeight);
  for (auto _ : state) {
    std::vector<int32_t> beats = precise::TrackBeats(beatLog, restLog, search);
    benchmark::DoNotOptimize(beats.data());
  }
  SetRate(state, audio.Seconds());
}
BENCHMARK(BM_PreciseBeatSearch)->Apply(EveryPath);

// The whole method: what the engine adds to a file's decoding.
void BM_PreciseWhole(benchmark::State& state) {
  if (!TakePath(state)) return;
  const signals::StereoSignal& audio = Piece();
  precise::FrameProcessor processor;
  for (auto _ : state) {
    Feed(processor, audio);
    const precise::FrameFeatures features = processor.Finish();
    precise::PreciseResult result = precise::AnalyzePrecise(features);
    benchmark::DoNotOptimize(result.beats.data());
  }
  SetRate(state, audio.Seconds());
}
BENCHMARK(BM_PreciseWhole)->Apply(EveryPath);

}  // namespace
