// Generated test audio: clicks and drum-like hits (decaying noise and sines) at a given
// tempo, 44 100 Hz stereo float, from a seeded generator so that every run is identical.
#ifndef PULSOR_TESTS_SUPPORT_SIGNALS_H
#define PULSOR_TESTS_SUPPORT_SIGNALS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pulsor::signals {

inline constexpr int kRate = 44100;
inline constexpr double kPi = 3.14159265358979323846;

// splitmix64: small, seedable and the same on every platform.
class Prng {
 public:
  explicit Prng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  float Uniform() { return static_cast<float>(static_cast<double>(Next() >> 11) * 0x1.0p-52 - 1.0); }

 private:
  uint64_t state_;
};

struct StereoSignal {
  std::vector<float> left, right;
  size_t Frames() const { return left.size(); }
  double Seconds() const { return static_cast<double>(left.size()) / kRate; }
};

inline StereoSignal Silence(double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  return {std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
}

enum class Drum {
  Click,  // 3 ms broadband burst
  Kick,   // sine falling from 150 Hz to 50 Hz, 300 ms
  Snare,  // noise with a 190 Hz body, 200 ms
  HiHat,  // differentiated (high-passed) noise, 60 ms
};

// Adds one hit of drum starting at `at` seconds, its envelope peaking at gain. Hits
// overlapping the end of the signal are cut off there.
inline void AddHit(StereoSignal& signal, Drum drum, double at, float gain, Prng& prng) {
  const size_t start = static_cast<size_t>(at * kRate);
  double lengthSeconds = 0.0;
  switch (drum) {
    case Drum::Click: lengthSeconds = 0.003; break;
    case Drum::Kick: lengthSeconds = 0.3; break;
    case Drum::Snare: lengthSeconds = 0.2; break;
    case Drum::HiHat: lengthSeconds = 0.06; break;
  }
  const size_t length = static_cast<size_t>(lengthSeconds * kRate);
  double phase = 0.0;
  float previousNoise = 0.0f;
  for (size_t n = 0; n < length && start + n < signal.Frames(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    double value = 0.0;
    switch (drum) {
      case Drum::Click:
        value = prng.Uniform() * std::exp(-t / 0.001);
        break;
      case Drum::Kick: {
        const double frequency = 50.0 + 100.0 * std::exp(-t / 0.03);
        phase += 2.0 * kPi * frequency / kRate;
        value = std::sin(phase) * std::exp(-t / 0.08);
        break;
      }
      case Drum::Snare: {
        phase += 2.0 * kPi * 190.0 / kRate;
        value = (0.7 * prng.Uniform() + 0.5 * std::sin(phase)) * std::exp(-t / 0.05);
        break;
      }
      case Drum::HiHat: {
        const float noise = prng.Uniform();
        value = 0.5 * (noise - previousNoise) * std::exp(-t / 0.015);
        previousNoise = noise;
        break;
      }
    }
    const float sample = static_cast<float>(value) * gain;
    signal.left[start + n] += sample;
    signal.right[start + n] += sample;
  }
}

// Hits of drum on a grid of bpm beats per minute: at from + (offset + k * every) beats, for
// every k >= 0 whose time lies before to (seconds). every = 0.5 gives eighth notes.
inline void AddEvery(StereoSignal& signal, Drum drum, double bpm, double every, double offset, double from,
                     double to, float gain, Prng& prng) {
  const double beat = 60.0 / bpm;
  for (int64_t k = 0;; ++k) {
    const double at = from + (offset + static_cast<double>(k) * every) * beat;
    if (at >= to) break;
    AddHit(signal, drum, at, gain, prng);
  }
}

// The beat times of bpm from `from` up to (not including) `to`, in seconds.
inline std::vector<double> BeatTimes(double bpm, double from, double to) {
  std::vector<double> times;
  for (int64_t k = 0;; ++k) {
    const double at = from + static_cast<double>(k) * 60.0 / bpm;
    if (at >= to) break;
    times.push_back(at);
  }
  return times;
}

// Largest absolute sample, for keeping mixes inside [-1, 1].
inline float Peak(const StereoSignal& signal) {
  float peak = 0.0f;
  for (size_t i = 0; i < signal.Frames(); ++i) {
    peak = std::max({peak, std::fabs(signal.left[i]), std::fabs(signal.right[i])});
  }
  return peak;
}

}  // namespace pulsor::signals

#endif
