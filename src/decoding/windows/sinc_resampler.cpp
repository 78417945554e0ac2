#include "decoding/windows/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pulsor::decoding {
namespace {

constexpr int64_t kOutputRate = 44100;
constexpr int64_t kMaxExactPhases = 2048;
constexpr double kCutoff = 0.97;
constexpr double kBeta = 9.0;
constexpr int32_t kZeroCrossings = 16;
constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter = x * x / 4.0;
  for (int k = 1; k < 64; ++k) {
    term *= quarter / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

SincResampler::SincResampler(int32_t sourceRate) {
  const int64_t g = std::gcd(kOutputRate, static_cast<int64_t>(sourceRate));
  up_ = kOutputRate / g;
  down_ = sourceRate / g;
  interpolate_ = up_ > kMaxExactPhases;
  phases_ = static_cast<int32_t>(interpolate_ ? kMaxExactPhases : up_);
  // Cut-off in cycles per input sample: 0.97 of the output's Nyquist frequency going down,
  // the input's own Nyquist frequency going up (there is nothing above it to remove). The
  // filter widens as the band narrows: 32 taps at the full band.
  const double band = std::min(1.0, kCutoff * static_cast<double>(kOutputRate) / static_cast<double>(sourceRate));
  const double cutoff = 0.5 * band;
  halfWidth_ = static_cast<int32_t>(std::ceil(std::ceil(2.0 * kZeroCrossings / band) / 2.0));
  const int32_t taps = 2 * halfWidth_;
  const double besselBeta = BesselI0(kBeta);
  table_.assign(static_cast<size_t>(phases_ + 1) * static_cast<size_t>(taps), 0.0f);
  std::vector<double> row(static_cast<size_t>(taps));
  for (int32_t p = 0; p <= phases_; ++p) {
    // Taps k = 0..taps-1 weigh input samples (centre - halfWidth + 1 + k); the output lies
    // p / phases_ of an input sample after the centre.
    const double fraction = static_cast<double>(p) / static_cast<double>(phases_);
    double sum = 0.0;
    for (int32_t k = 0; k < taps; ++k) {
      const double t = static_cast<double>(k - halfWidth_ + 1) - fraction;
      const double x = 2.0 * cutoff * t;
      const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double r = t / static_cast<double>(halfWidth_);
      const double window = std::fabs(r) >= 1.0 ? 0.0 : BesselI0(kBeta * std::sqrt(1.0 - r * r)) / besselBeta;
      row[static_cast<size_t>(k)] = 2.0 * cutoff * sinc * window;
      sum += row[static_cast<size_t>(k)];
    }
    // Unit gain at 0 Hz in every phase.
    for (int32_t k = 0; k < taps; ++k) {
      table_[static_cast<size_t>(p) * static_cast<size_t>(taps) + static_cast<size_t>(k)] =
          static_cast<float>(row[static_cast<size_t>(k)] / sum);
    }
  }
}

float SincResampler::Tap(int64_t n) const {
  // Input position of output n: centre + fraction, in exact integers.
  const int64_t numerator = n * down_;
  const int64_t centre = numerator / up_;
  const int64_t remainder = numerator % up_;
  const int32_t taps = 2 * halfWidth_;
  const int64_t first = centre - halfWidth_ + 1;
  const auto input = [&](int64_t i) -> double {
    if (i < firstInput_ || i >= firstInput_ + static_cast<int64_t>(history_.size())) return 0.0;
    return history_[static_cast<size_t>(i - firstInput_)];
  };
  double acc = 0.0;
  if (!interpolate_) {
    const float* h = &table_[static_cast<size_t>(remainder) * static_cast<size_t>(taps)];
    for (int32_t k = 0; k < taps; ++k) acc += static_cast<double>(h[k]) * input(first + k);
  } else {
    const double position = static_cast<double>(remainder) * static_cast<double>(phases_) / static_cast<double>(up_);
    const int64_t p = static_cast<int64_t>(position);
    const double w = position - static_cast<double>(p);
    const float* h0 = &table_[static_cast<size_t>(p) * static_cast<size_t>(taps)];
    const float* h1 = h0 + taps;
    for (int32_t k = 0; k < taps; ++k) {
      const double h = static_cast<double>(h0[k]) * (1.0 - w) + static_cast<double>(h1[k]) * w;
      acc += h * input(first + k);
    }
  }
  return static_cast<float>(acc);
}

void SincResampler::Produce(std::vector<float>& out, int64_t available) {
  // Output n needs input up to centre + halfWidth; available: inputs known (the rest zeros).
  for (;;) {
    const int64_t centre = nextOutput_ * down_ / up_;
    if (centre + halfWidth_ >= available) break;
    out.push_back(Tap(nextOutput_));
    ++nextOutput_;
  }
  // Keep only what later outputs can still reach.
  const int64_t keepFrom = nextOutput_ * down_ / up_ - halfWidth_ + 1;
  if (keepFrom > firstInput_) {
    const int64_t drop = std::min<int64_t>(keepFrom - firstInput_, static_cast<int64_t>(history_.size()));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    firstInput_ += drop;
  }
}

void SincResampler::Add(std::span<const float> input, std::vector<float>& out) {
  if (up_ == down_) {  // 44 100 Hz already (more than two channels were mixed down): a copy
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  history_.insert(history_.end(), input.begin(), input.end());
  inputCount_ += static_cast<int64_t>(input.size());
  Produce(out, inputCount_);
}

void SincResampler::Finish(std::vector<float>& out) {
  if (up_ == down_) return;
  // Every output whose instant lies before the end of the input.
  const int64_t total = (inputCount_ * up_ + down_ - 1) / down_;
  while (nextOutput_ < total) {
    out.push_back(Tap(nextOutput_));
    ++nextOutput_;
  }
  history_.clear();
  firstInput_ = 0;
  inputCount_ = 0;
  nextOutput_ = 0;
}

}  // namespace pulsor::decoding
