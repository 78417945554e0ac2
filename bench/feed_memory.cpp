// Memory of pushed audio: pushes MINUTES of a generated piece (drums at 120 BPM over a chord
// and some noise, 44 100 Hz stereo float, in pieces of one second) through one feed of the
// public engine, finishes it and prints the process's peak resident memory, the time, and
// what the analysis found.
//
//   feed_memory METHOD MINUTES      METHOD: classic or precise
//
// Run it for two lengths: the difference of the peaks over the difference of the lengths is
// the memory an hour of pushed audio takes.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pulsor/engine.h"

namespace {

// One second of the piece from second s on, interleaved stereo.
void Second(int64_t s, std::vector<float>& out, uint32_t& noise) {
  constexpr int kRate = 44100;
  constexpr double kPi = 3.14159265358979323846;
  out.resize(2 * kRate);
  for (int i = 0; i < kRate; ++i) {
    const double t = static_cast<double>(s) + static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.5);
    const double kick = 0.5 * std::sin(2.0 * kPi * 55.0 * t) * std::exp(-12.0 * beat);
    const double hat = std::fmod(t + 0.25, 0.5) < 0.02 ? 0.1 : 0.0;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * (0.05 + hat);
    const double chord = 0.1 * std::sin(2.0 * kPi * 220.0 * t) + 0.08 * std::sin(2.0 * kPi * 277.0 * t);
    const float v = static_cast<float>(kick + chord + hiss);
    out[2 * static_cast<size_t>(i)] = v;
    out[2 * static_cast<size_t>(i) + 1] = v;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "classic") != 0 && std::strcmp(argv[1], "precise") != 0)) {
    std::fprintf(stderr, "usage: feed_memory classic|precise MINUTES\n");
    return 2;
  }
  const int64_t minutes = std::atoll(argv[2]);
  pulsor::Options options;
  options.method = std::strcmp(argv[1], "classic") == 0 ? pulsor::Method::kClassic : pulsor::Method::kPrecise;
  std::string problem;
  const std::unique_ptr<pulsor::Engine> engine = pulsor::Engine::Create(options, &problem);
  if (!engine) return std::fprintf(stderr, "%s\n", problem.c_str()), 1;
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<pulsor::SampleFeed> feed = engine->BeginSamples(pulsor::SampleSpec{}, &problem);
  if (!feed) return std::fprintf(stderr, "%s\n", problem.c_str()), 1;
  std::vector<float> second;
  uint32_t noise = 1;
  for (int64_t s = 0; s < minutes * 60; ++s) {
    Second(s, second, noise);
    const void* data[1] = {second.data()};
    if (!feed->Push(data, 44100)) break;
  }
  const pulsor::Result result = feed->Finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s %lld min: status %s, %zu beats, tempo %.2f; %.1f s; peak resident memory %.1f MB\n", argv[1],
              static_cast<long long>(minutes), pulsor::StatusName(result.status), result.beats.size(), result.tempo,
              seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return result.status == pulsor::Status::kOk ? 0 : 1;
}
