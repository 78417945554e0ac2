#include "precise/frame_processor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <span>
#include <utility>

#include "precise/det_math.h"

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
      bands_(MakeOnsetBands(kOnsetFftSize, kSampleRate, 30.0, 16000.0, 200.0)) {
  assert(params.harmonyDecimation == 1 || params.harmonyDecimation == 4);
  harmonySize_ = harmonyFft_.Size();
  harmonyHop_ = kHarmonyHop / params.harmonyDecimation;
  chromaBins_ = MakeChromaBins(harmonySize_, kSampleRate / params.harmonyDecimation, 60.0, 2000.0, 30.0, 250.0);
  onsetWindow_ = HannWindow(kOnsetFftSize);
  harmonyWindow_ = HannWindow(harmonySize_);
  lowPass_ = LowPassTaps();
  ring_.assign(kRingSize, 0.0);
  reducedRing_.assign(kRingSize, 0.0);
  frame_.assign(static_cast<size_t>(std::max(kOnsetFftSize, harmonySize_)), 0.0);
  magnitudes_.assign(kOnsetFftSize / 2 + 1, 0.0);
  harmonyMagnitudes_.assign(static_cast<size_t>(harmonySize_ / 2 + 1), 0.0);
  logEnergy_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  previousLogEnergy_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  olderLogEnergy_.assign(static_cast<size_t>(bands_.Count()), 0.0);
  reference_.assign(static_cast<size_t>(bands_.Count()), 0.0);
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

void FrameProcessor::ComputeReadyFrames(bool ending) {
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
  for (int32_t i = 0; i < kOnsetFftSize; ++i) {
    frame_[static_cast<size_t>(i)] = onsetWindow_[static_cast<size_t>(i)] * Sample(first + i);
  }
  // Scaled so that a full-scale sine reads 1: 2 / sum(w) = 2 / 512.
  onsetFft_.Magnitudes(std::span<const double>(frame_.data(), kOnsetFftSize), 2.0 / 512.0, magnitudes_);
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
  for (int32_t i = 0; i < harmonySize_; ++i) {
    const double x = reduced ? Reduced(first + i) : Sample(first + i);
    frame_[static_cast<size_t>(i)] = harmonyWindow_[static_cast<size_t>(i)] * x;
  }
  harmonyFft_.Magnitudes(std::span<const double>(frame_.data(), static_cast<size_t>(harmonySize_)),
                         2.0 / (0.5 * harmonySize_), harmonyMagnitudes_);
  std::array<float, kPitchClasses> chroma{};
  std::array<float, kPitchClasses> bass{};
  ChromaOfFrame(harmonyMagnitudes_, chromaBins_, chroma, bass);
  out_.harmony.insert(out_.harmony.end(), chroma.begin(), chroma.end());
  out_.harmony.insert(out_.harmony.end(), bass.begin(), bass.end());
}

FrameFeatures FrameProcessor::Finish() {
  ending_ = true;
  ComputeReadyFrames(true);
  out_.sampleCount = pushed_;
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
}

}  // namespace pulsor::precise
