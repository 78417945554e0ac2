#include "precise/frame_processor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "precise/det_math.h"
#include "precise/sample_kernels.h"

namespace pulsor::precise {
namespace {

constexpr int32_t kLowPassTaps = 33;  // odd: centred on its middle tap
constexpr int32_t kLowPassCentre = kLowPassTaps / 2;

// Periodic Hann window of size points: 0.5 - 0.5 cos(2 pi i / size).
std::vector<double> HannWindow(int32_t size) {
  std::vector<double> w(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) {
    double c = 0.0, s = 0.0;
    DetCosSinTurn(i, size, c, s);
    w[static_cast<size_t>(i)] = 0.5 - 0.5 * c;
  }
  return w;
}

// Low-pass before keeping every 4th sample: a Hann-windowed sinc with its cut-off at 1/16 of
// the rate (2756 Hz), taps normalised to a sum of 1. The chroma reads up to 2 kHz; what folds
// onto 0 .. 2 kHz comes from above 9 kHz, where the filter is far down.
std::vector<double> LowPassTaps() {
  std::vector<double> h(kLowPassTaps);
  const double pi = 3.14159265358979323846;
  double sum = 0.0;
  for (int32_t i = 0; i < kLowPassTaps; ++i) {
    const int32_t d = i - kLowPassCentre;
    double sinc = 1.0;
    if (d != 0) {
      double c = 0.0, s = 0.0;
      DetCosSinTurn(d, 16, c, s);  // sin(pi d / 8)
      sinc = s / (pi * static_cast<double>(d) / 8.0);
    }
    double wc = 0.0, ws = 0.0;
    DetCosSinTurn(i + 1, kLowPassTaps + 1, wc, ws);  // Hann with zero ends outside the taps
    const double window = 0.5 - 0.5 * wc;
    h[static_cast<size_t>(i)] = sinc * window;
    sum += h[static_cast<size_t>(i)];
  }
  for (double& v : h) v /= sum;
  return h;
}

}  // namespace

FrameProcessor::FrameProcessor(const FrontEndParams& params)
    : params_(params),
      onsetFft_(kOnsetFftSize),
      harmonyFft_(params.harmonyDecimation == 4 ? 1024 : 4096),
      bands_(MakeOnsetBands(kOnsetFftSize, kSampleRate, 30.0, 16000.0, 200.0)),
      blockEdges_(MakeEvenBands(kOnsetFftSize, kSampleRate, kBlockBandHz, kBlockBandCount)) {
  assert(params.harmonyDecimation == 1 || params.harmonyDecimation == 4);
  harmonySize_ = harmonyFft_.Size();
  harmonyHop_ = kHarmonyHop / params.harmonyDecimation;
  chromaBins_ = MakeChromaBins(harmonySize_, kSampleRate / params.harmonyDecimation, 60.0, 2000.0, 30.0, 250.0);
  onsetWindow_ = HannWindow(kOnsetFftSize);
  harmonyWindow_ = HannWindow(harmonySize_);
  lowPass_ = LowPassTaps();
  ring_.assign(kRingSize + kMirror, 0.0);
  reducedRing_.assign(kRingSize + kMirror, 0.0);
  frame_.assign(static_cast<size_t>(std::max(kOnsetFftSize, harmonySize_)), 0.0);
  // Only the bins the bands, the block bands and the chroma read are computed.
  magnitudes_.assign(static_cast<size_t>(std::max(bands_.edges.back(), blockEdges_.back())), 0.0);
  int32_t harmonyBins = 1;
  for (const ChromaBins::Bin& bin : chromaBins_.bins) harmonyBins = std::max(harmonyBins, bin.index + 1);
  harmonyMagnitudes_.assign(static_cast<size_t>(harmonyBins), 0.0);
  logEnergy_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  previousLogEnergy_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  olderLogEnergy_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  reference_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  batchSamples_.assign(4 * static_cast<size_t>(kReducedBatch) + kLowPassTaps + 3, 0.0);
  batchPhases_.assign(4 * (static_cast<size_t>(kReducedBatch) + kLowPassTaps / 4 + 1), 0.0);
  batchReduced_.assign(static_cast<size_t>(kReducedBatch), 0.0);
  hopCopies_.assign(4 * static_cast<size_t>(kOnsetHop), 0.0);
  path_ = cpu::ActiveKernelPath();
}

double FrameProcessor::Sample(int64_t n) const {
  if (n < 0 || n >= pushed_) return 0.0;
  assert(n > pushed_ - kRingSize);
  return ring_[static_cast<size_t>(n & (kRingSize - 1))];
}

double FrameProcessor::Reduced(int64_t m) const {
  if (m < 0) return 0.0;
  assert(m < nextReduced_ && m > nextReduced_ - kRingSize);
  return reducedRing_[static_cast<size_t>(m & (kRingSize - 1))];
}

void FrameProcessor::Push(const float* left, const float* right, int32_t count) {
  if (path_ != cpu::KernelPath::kPlain) {
    PushRuns(left, right, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    // The mono mix, exact in double.
    const double x = (static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5;
    ring_[static_cast<size_t>(pushed_ & (kRingSize - 1))] = x;
    ++pushed_;
    loudSum_ += x * x;
    if (++loudFill_ == kOnsetHop) {
      out_.loud.push_back(std::sqrt(loudSum_ / kOnsetHop) > params_.silenceRms ? 1 : 0);
      loudSum_ = 0.0;
      loudFill_ = 0;
    }
    // Keep the frames close behind the newest sample, so that the ring never overruns.
    if ((pushed_ & 1023) == 0) ComputeReadyFrames(false);
  }
  ComputeReadyFrames(false);
}

void FrameProcessor::PushRuns(const float* left, const float* right, int32_t count) {
  // Runs that end where the plain form computes frames (each 1024th sample), so that a run
  // never wraps around the ring (whose size is a multiple of 1024).
  while (count > 0) {
    const int32_t n = std::min(count, 1024 - static_cast<int32_t>(pushed_ & 1023));
    const int64_t at = pushed_ & (kRingSize - 1);
    MonoMix(path_, left, right, ring_.data() + at, n);
    // A run lies within one stretch of 1024, so within the mirrored start or outside it.
    if (at < kMirror) std::memcpy(ring_.data() + kRingSize + at, ring_.data() + at, static_cast<size_t>(n) * sizeof(double));
    pushed_ += n;
    left += n;
    right += n;
    count -= n;
    if ((pushed_ & 1023) == 0) ComputeReadyFrames(false);
  }
  ComputeReadyFrames(false);
}

void FrameProcessor::ComputeLoudness(bool ending) {
  // Loudness frame i: samples 441 i .. 441 i + 440, once they are all pushed; four at a time,
  // and at the end the last ones one by one (each sum in sample order, as the plain form).
  auto series = [this](int64_t frame, int32_t copy) -> const double* {
    const size_t at = static_cast<size_t>((frame * kOnsetHop) & (kRingSize - 1));
    if (at + kOnsetHop <= static_cast<size_t>(kRingSize)) return ring_.data() + at;
    double* out = hopCopies_.data() + static_cast<size_t>(copy) * kOnsetHop;
    CopySamples(frame * kOnsetHop, kOnsetHop, out);
    return out;
  };
  auto flag = [this](double sum) -> uint8_t { return std::sqrt(sum / kOnsetHop) > params_.silenceRms ? 1 : 0; };
  while ((nextLoud_ + 4) * kOnsetHop <= pushed_) {
    const double* four[4] = {series(nextLoud_, 0), series(nextLoud_ + 1, 1), series(nextLoud_ + 2, 2),
                             series(nextLoud_ + 3, 3)};
    double sums[4];
    SumsOfSquares4(path_, four, kOnsetHop, sums);
    for (const double sum : sums) out_.loud.push_back(flag(sum));
    nextLoud_ += 4;
  }
  if (!ending) return;
  while ((nextLoud_ + 1) * kOnsetHop <= pushed_) {
    const double* one = series(nextLoud_, 0);
    const double* four[4] = {one, one, one, one};
    double sums[4];
    SumsOfSquares4(path_, four, kOnsetHop, sums);
    out_.loud.push_back(flag(sums[0]));
    ++nextLoud_;
  }
}

void FrameProcessor::CopySamples(int64_t first, int32_t count, double* out) const {
  int32_t i = 0;
  for (; i < count && first + i < 0; ++i) out[i] = 0.0;
  const int64_t end = std::min<int64_t>(first + count, pushed_);
  while (first + i < end) {
    const int64_t n = first + i;
    assert(n > pushed_ - kRingSize);
    const int64_t at = n & (kRingSize - 1);
    const int32_t run = static_cast<int32_t>(std::min<int64_t>(end - n, kRingSize - at));
    std::memcpy(out + i, ring_.data() + at, static_cast<size_t>(run) * sizeof(double));
    i += run;
  }
  for (; i < count; ++i) out[i] = 0.0;
}

void FrameProcessor::WindowSamples(int64_t first, int32_t count, const double* w, double* out) const {
  // Outside the pushed samples the plain form multiplies by 0.0 too.
  int32_t i = 0;
  for (; i < count && first + i < 0; ++i) out[i] = w[i] * 0.0;
  const int64_t end = std::min<int64_t>(first + count, pushed_);
  while (first + i < end) {
    const int64_t n = first + i;
    assert(n > pushed_ - kRingSize);
    const int64_t at = n & (kRingSize - 1);
    const int32_t run = static_cast<int32_t>(std::min<int64_t>(end - n, kRingSize - at));
    Multiply(path_, w + i, ring_.data() + at, out + i, run);
    i += run;
  }
  for (; i < count; ++i) out[i] = w[i] * 0.0;
}

void FrameProcessor::WindowReduced(int64_t first, int32_t count, const double* w, double* out) const {
  int32_t i = 0;
  for (; i < count && first + i < 0; ++i) out[i] = w[i] * 0.0;
  while (i < count) {
    const int64_t m = first + i;
    assert(m + (count - i) <= nextReduced_ && m > nextReduced_ - kRingSize);
    const int64_t at = m & (kRingSize - 1);
    const int32_t run = static_cast<int32_t>(std::min<int64_t>(count - i, kRingSize - at));
    Multiply(path_, w + i, reducedRing_.data() + at, out + i, run);
    i += run;
  }
}

void FrameProcessor::ComputeReducedSamples(int64_t end) {
  // Batches of decimated samples m0 .. m0 + n - 1: the mono samples 4 m0 - 16 .. 4 (m0 + n - 1) + 16
  // in their four phases, then the filter.
  const size_t phaseSize = batchPhases_.size() / 4;
  while (nextReduced_ < end) {
    const int64_t m0 = nextReduced_;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kReducedBatch, end - m0));
    const int32_t perPhase = n + (kLowPassTaps - 1) / 4;
    const int64_t first = 4 * m0 - kLowPassCentre;
    const double* samples = batchSamples_.data();
    if (first >= 0 && first + 4 * perPhase <= pushed_) {
      // Within the pushed samples, the stretch lies in one piece of the ring (it is shorter
      // than the mirrored start).
      samples = ring_.data() + (first & (kRingSize - 1));
    } else {
      CopySamples(first, 4 * perPhase, batchSamples_.data());
    }
    double* phases = batchPhases_.data();
    double* const split[4] = {phases, phases + phaseSize, phases + 2 * phaseSize, phases + 3 * phaseSize};
    SplitPhases4(path_, samples, perPhase, split);
    const double* const phase[4] = {split[0], split[1], split[2], split[3]};
    DecimateBy4(path_, lowPass_.data(), kLowPassTaps, phase, n, batchReduced_.data());
    for (int32_t i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>((m0 + i) & (kRingSize - 1));
      reducedRing_[at] = batchReduced_[static_cast<size_t>(i)];
      if (at < static_cast<size_t>(kMirror)) reducedRing_[static_cast<size_t>(kRingSize) + at] = batchReduced_[static_cast<size_t>(i)];
    }
    nextReduced_ += n;
  }
}

void FrameProcessor::ComputeReadyFrames(bool ending) {
  const bool runs = path_ != cpu::KernelPath::kPlain;
  if (runs) ComputeLoudness(ending);
  // Onset frame t reads samples t*441 - 512 .. t*441 + 511.
  const int64_t lastOnsetFrame = ending ? pushed_ / kOnsetHop : -1;
  while (ending ? nextOnsetFrame_ <= lastOnsetFrame
                : nextOnsetFrame_ * kOnsetHop + kOnsetFftSize / 2 <= pushed_) {
    ComputeOnsetFrame(nextOnsetFrame_++);
  }
  const int64_t lastHarmonyFrame = ending ? pushed_ / kHarmonyHop : -1;
  if (params_.harmonyDecimation == 4) {
    // Decimated sample m reads mono samples 4m - 16 .. 4m + 16; harmony frame c reads decimated
    // samples 256c - 512 .. 256c + 511.
    const int64_t lastReduced = ending ? (lastHarmonyFrame * harmonyHop_ + harmonySize_ / 2) : -1;
    if (runs) {
      int64_t end = nextReduced_;
      while (ending ? end <= lastReduced : end * 4 + kLowPassCentre < pushed_) ++end;
      ComputeReducedSamples(end);
    }
    while (ending ? nextReduced_ <= lastReduced : nextReduced_ * 4 + kLowPassCentre < pushed_) {
      ComputeReducedSample(nextReduced_++);
    }
    while (ending ? nextHarmonyFrame_ <= lastHarmonyFrame
                  : nextHarmonyFrame_ * harmonyHop_ + harmonySize_ / 2 <= nextReduced_) {
      ComputeHarmonyFrame(nextHarmonyFrame_++);
    }
  } else {
    while (ending ? nextHarmonyFrame_ <= lastHarmonyFrame
                  : nextHarmonyFrame_ * harmonyHop_ + harmonySize_ / 2 <= pushed_) {
      ComputeHarmonyFrame(nextHarmonyFrame_++);
    }
  }
}

void FrameProcessor::ComputeReducedSample(int64_t m) {
  // y[m] = sum_i h[i] x[4m - 16 + i], in tap order.
  double sum = 0.0;
  const int64_t first = 4 * m - kLowPassCentre;
  for (int32_t i = 0; i < kLowPassTaps; ++i) sum += lowPass_[static_cast<size_t>(i)] * Sample(first + i);
  reducedRing_[static_cast<size_t>(m & (kRingSize - 1))] = sum;
}

void FrameProcessor::ComputeOnsetFrame(int64_t t) {
  const int64_t first = t * kOnsetHop - kOnsetFftSize / 2;
  // Scaled so that a full-scale sine reads 1: 2 / sum(w) = 2 / 512.
  constexpr double kOnsetScale = 2.0 / 512.0;
  if (path_ == cpu::KernelPath::kPlain) {
    for (int32_t i = 0; i < kOnsetFftSize; ++i) {
      frame_[static_cast<size_t>(i)] = onsetWindow_[static_cast<size_t>(i)] * Sample(first + i);
    }
    onsetFft_.MagnitudesWith(path_, std::span<const double>(frame_.data(), kOnsetFftSize), kOnsetScale, magnitudes_);
  } else if (first >= 0 && first + kOnsetFftSize <= pushed_) {
    // Within the pushed samples: the transform reads the window's stretch of the ring itself.
    onsetFft_.WindowedMagnitudesWith(path_, ring_.data() + (first & (kRingSize - 1)), onsetWindow_.data(), kOnsetScale,
                                     magnitudes_);
  } else {
    WindowSamples(first, kOnsetFftSize, onsetWindow_.data(), frame_.data());
    onsetFft_.MagnitudesWith(path_, std::span<const double>(frame_.data(), kOnsetFftSize), kOnsetScale, magnitudes_);
  }
  // The frame's bands go to the block its centre lies in (frames come in order, two or three
  // to a block).
  if (t * kOnsetHop / kBlockSamples != nextBandBlock_) FinishBlockBands();
  BandMeans(magnitudes_, blockEdges_, frameBands_);
  for (size_t i = 0; i < frameBands_.size(); ++i) blockBandSums_[i] += frameBands_[i];
  ++blockBandFrames_;
  BandLogEnergies(magnitudes_, bands_, params_.logScale, logEnergy_);
  // Frame 0 is compared with itself (no rise); frame 1 with frame 0 alone.
  const std::vector<double>* reference = &previousLogEnergy_;
  if (t == 0) {
    reference = &logEnergy_;
  } else if (params_.fluxReference == 2 && t >= 2) {
    for (size_t q = 0; q < reference_.size(); ++q) reference_[q] = std::max(previousLogEnergy_[q], olderLogEnergy_[q]);
    reference = &reference_;
  }
  FluxValue flux = SpectralFlux(*reference, logEnergy_, bands_.lowCount, bands_.octaveWeights);
  // A window that reaches past the last sample sees the audio stop dead: the cut splatters
  // over every band like a hit. The last frames (at most the last 12 ms) rise by nothing.
  if (ending_ && first + kOnsetFftSize > pushed_) flux = FluxValue{};
  out_.odf.push_back(flux.all);
  out_.odfBalanced.push_back(flux.balanced);
  out_.odfLow.push_back(flux.low);
  std::swap(olderLogEnergy_, previousLogEnergy_);
  std::swap(logEnergy_, previousLogEnergy_);
}

void FrameProcessor::ComputeHarmonyFrame(int64_t c) {
  const int64_t first = c * harmonyHop_ - harmonySize_ / 2;
  const bool reduced = params_.harmonyDecimation == 4;
  const double scale = 2.0 / (0.5 * harmonySize_);
  const std::span<const double> frame(frame_.data(), static_cast<size_t>(harmonySize_));
  if (path_ == cpu::KernelPath::kPlain) {
    for (int32_t i = 0; i < harmonySize_; ++i) {
      const double x = reduced ? Reduced(first + i) : Sample(first + i);
      frame_[static_cast<size_t>(i)] = harmonyWindow_[static_cast<size_t>(i)] * x;
    }
    harmonyFft_.MagnitudesWith(path_, frame, scale, harmonyMagnitudes_);
  } else if (first >= 0 && (reduced || first + harmonySize_ <= pushed_)) {
    // The window's stretch of its ring, read by the transform itself (the decimated samples a
    // frame reads are all computed before it).
    const double* x = reduced ? reducedRing_.data() : ring_.data();
    harmonyFft_.WindowedMagnitudesWith(path_, x + (first & (kRingSize - 1)), harmonyWindow_.data(), scale,
                                       harmonyMagnitudes_);
  } else {
    if (reduced) {
      WindowReduced(first, harmonySize_, harmonyWindow_.data(), frame_.data());
    } else {
      WindowSamples(first, harmonySize_, harmonyWindow_.data(), frame_.data());
    }
    harmonyFft_.MagnitudesWith(path_, frame, scale, harmonyMagnitudes_);
  }
  std::array<float, kPitchClasses> chroma{};
  std::array<float, kPitchClasses> bass{};
  ChromaOfFrame(harmonyMagnitudes_, chromaBins_, chroma, bass);
  out_.harmony.insert(out_.harmony.end(), chroma.begin(), chroma.end());
  out_.harmony.insert(out_.harmony.end(), bass.begin(), bass.end());
}

void FrameProcessor::FinishBlockBands() {
  const size_t at = out_.blockBands.size();
  out_.blockBands.resize(at + kBlockBandCount);
  for (size_t i = 0; i < blockBandSums_.size(); ++i) {
    out_.blockBands[at + i] = blockBandFrames_ > 0 ? static_cast<float>(blockBandSums_[i] / blockBandFrames_) : 0.0f;
    blockBandSums_[i] = 0.0;
  }
  blockBandFrames_ = 0;
  ++nextBandBlock_;
}

FrameFeatures FrameProcessor::Finish() {
  ending_ = true;
  ComputeReadyFrames(true);
  out_.sampleCount = pushed_;
  // Whole blocks only (the frames reach past the last sample, so each has its frames): the
  // frames of a last part block are dropped with it.
  if (blockBandFrames_ > 0) FinishBlockBands();
  out_.blockBands.resize(static_cast<size_t>(pushed_ / kBlockSamples) * kBlockBandCount, 0.0f);
  FrameFeatures done = std::move(out_);
  Reset();
  return done;
}

void FrameProcessor::Reset() {
  out_ = FrameFeatures{};
  pushed_ = 0;
  ending_ = false;
  nextOnsetFrame_ = 0;
  nextHarmonyFrame_ = 0;
  nextReduced_ = 0;
  loudSum_ = 0.0;
  loudFill_ = 0;
  nextLoud_ = 0;
  nextBandBlock_ = 0;
  blockBandFrames_ = 0;
  blockBandSums_.fill(0.0);
  path_ = cpu::ActiveKernelPath();
}

}  // namespace pulsor::precise
