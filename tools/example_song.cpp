// pulsor generate-example: a drum pattern at 120 BPM written as a 16-bit stereo WAV, so
// that the demonstration needs no music file and works in a build without FFmpeg.
// Every run writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "output_file.h"
#include "text.h"

namespace pulsor::cli {
namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
constexpr double kBeat = 0.5;  // seconds: 120 BPM

// splitmix64, so that the noise is the same on every machine.
class Noise {
 public:
  double Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;  // [-1, 1)
  }

 private:
  uint64_t state_ = 120;
};

enum class Drum { Kick, Snare, HiHat };

void AddHit(std::vector<double>& mix, Drum drum, double at, double gain, Noise& noise) {
  const size_t start = static_cast<size_t>(at * kRate);
  const double length = drum == Drum::Kick ? 0.35 : (drum == Drum::Snare ? 0.22 : 0.06);
  double phase = 0.0;
  double previous = 0.0;
  for (size_t n = 0; n < static_cast<size_t>(length * kRate) && start + n < mix.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    double value = 0.0;
    if (drum == Drum::Kick) {
      phase += 2.0 * kPi * (48.0 + 110.0 * std::exp(-t / 0.03)) / kRate;
      value = std::sin(phase) * std::exp(-t / 0.09);
    } else if (drum == Drum::Snare) {
      phase += 2.0 * kPi * 185.0 / kRate;
      value = (0.7 * noise.Next() + 0.5 * std::sin(phase)) * std::exp(-t / 0.05);
    } else {
      const double white = noise.Next();
      value = 0.5 * (white - previous) * std::exp(-t / 0.015);
      previous = white;
    }
    mix[start + n] += gain * value;
  }
}

// Three parts, so that the analysis has sections to find: kick and hi-hat; then the full
// beat, louder, with the snare on 2 and 4; then kick on every beat under sixteenth hats.
std::vector<double> DrumPattern(double seconds) {
  std::vector<double> mix(static_cast<size_t>(seconds * kRate), 0.0);
  Noise noise;
  const int beats = static_cast<int>(seconds / kBeat);
  for (int b = 0; b < beats; ++b) {
    const double at = b * kBeat;
    const int inBar = b % 4;
    const double part = at / seconds;
    if (part < 0.27) {
      if (inBar == 0 || inBar == 2) AddHit(mix, Drum::Kick, at, 0.45, noise);
      AddHit(mix, Drum::HiHat, at, 0.25, noise);
      AddHit(mix, Drum::HiHat, at + kBeat / 2, 0.15, noise);
    } else if (part < 0.74) {
      if (inBar == 0 || inBar == 2) AddHit(mix, Drum::Kick, at, 0.9, noise);
      if (inBar == 1 || inBar == 3) AddHit(mix, Drum::Snare, at, 0.7, noise);
      AddHit(mix, Drum::HiHat, at, 0.35, noise);
      AddHit(mix, Drum::HiHat, at + kBeat / 2, 0.25, noise);
    } else {
      AddHit(mix, Drum::Kick, at, 0.8, noise);
      for (int k = 0; k < 4; ++k) AddHit(mix, Drum::HiHat, at + k * kBeat / 4, k == 0 ? 0.3 : 0.18, noise);
    }
  }
  return mix;
}

void PutLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// 16-bit stereo PCM, the same signal on both channels, peak at 0.9 of full scale.
std::string WaveFile(const std::vector<double>& mix) {
  double peak = 0.0;
  for (const double v : mix) peak = std::max(peak, std::fabs(v));
  const double scale = peak > 0.0 ? 0.9 * 32767.0 / peak : 0.0;
  const uint32_t dataBytes = static_cast<uint32_t>(mix.size() * 4);
  std::string out = "RIFF";
  PutLittle(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  PutLittle(out, 16, 4);
  PutLittle(out, 1, 2);  // PCM
  PutLittle(out, 2, 2);  // channels
  PutLittle(out, kRate, 4);
  PutLittle(out, kRate * 4, 4);
  PutLittle(out, 4, 2);
  PutLittle(out, 16, 2);
  out += "data";
  PutLittle(out, dataBytes, 4);
  out.reserve(out.size() + dataBytes);
  for (const double v : mix) {
    const auto sample = static_cast<int16_t>(std::lround(std::clamp(v * scale, -32768.0, 32767.0)));
    PutLittle(out, static_cast<uint16_t>(sample), 2);
    PutLittle(out, static_cast<uint16_t>(sample), 2);
  }
  return out;
}

}  // namespace

int RunGenerateExample(const GenerateOptions& options) {
  std::string error;
  const auto waiting = [&] { std::fprintf(stderr, "pulsor: %s\n", WaitingForReaderLine(options.output).c_str()); };
  if (!WriteFileWhole(options.output, WaveFile(DrumPattern(options.seconds)), error, waiting)) {
    if (Interrupted()) return InterruptedStatus();
    std::fprintf(stderr, "pulsor: cannot write %s: %s\n", PrintableName(options.output).c_str(), error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace pulsor::cli
