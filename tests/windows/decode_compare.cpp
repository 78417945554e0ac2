// Decodes a music file through the Windows build's graph and compares the delivered samples
// with a reference decode (raw 32-bit float stereo at 44 100 Hz, as the Linux build's FFmpeg
// gives): the lag between the two (the Windows decode's samples start that many later) and
// the largest difference once aligned. A measurement for the README, not a test.
//
//   pulsor_windows_decode_compare MUSIC_FILE REFERENCE.f32 [DECODED.f32]
//
// DECODED.f32, when given, receives the Windows decode in the reference's form.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "decoding/windows/dshow_graph.h"
#include "decoding/windows/dshow_session.h"

namespace {

class Collect final : public IBlockSink {
 public:
  void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      samples.push_back(left[i]);
      samples.push_back(right[i]);
    }
  }
  void OnEndOfStream() override { ++ends; }
  std::vector<float> samples;  // interleaved
  int ends = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: pulsor_windows_decode_compare MUSIC_FILE REFERENCE.f32 [DECODED.f32]\n");
    return 2;
  }
  std::unique_ptr<pulsor::decoding::Graph> graph = pulsor::decoding::Graph::Create();
  if (!graph) return 1;
  Collect sink;
  std::atomic<bool> end{false};
  const std::atomic<bool> abort{false};
  const pulsor::decoding::DecodeResult result =
      pulsor::decoding::DecodeFile(*graph, argv[1], &sink, end, abort, [](int32_t) {});
  if (argc == 4) {
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(sink.samples.data()),
              static_cast<std::streamsize>(sink.samples.size() * sizeof(float)));
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<float> reference;
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) reference.push_back(value);
  const long windowsFrames = static_cast<long>(sink.samples.size() / 2);
  const long linuxFrames = static_cast<long>(reference.size() / 2);
  if (result.step != pulsor::decoding::DecodeStep::kStreamed || windowsFrames == 0 || linuxFrames == 0) {
    std::printf("no samples (Windows %ld frames, reference %ld)\n", windowsFrames, linuxFrames);
    return 1;
  }
  // The lag with the smallest sum of squared differences over the first 4 s, within 0.1 s.
  const long window = std::min({windowsFrames, linuxFrames, 4L * 44100L});
  const long maxLag = 4410;
  long bestLag = 0;
  double best = INFINITY;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0.0;
    for (long i = maxLag; i < window - maxLag; ++i) {
      const long j = i + lag;
      const double d = static_cast<double>(sink.samples[2 * j]) - reference[2 * i];
      sum += d * d;
    }
    if (sum < best) {
      best = sum;
      bestLag = lag;
    }
  }
  double largest = 0.0;
  long where = 0;
  double inner = 0.0;  // away from the first and last 32 frames, where filters meet the edges
  long compared = 0;
  for (long i = 0; i < linuxFrames; ++i) {
    const long j = i + bestLag;
    if (j < 0 || j >= windowsFrames) continue;
    for (int c = 0; c < 2; ++c) {
      const double d = std::fabs(static_cast<double>(sink.samples[2 * j + c]) - reference[2 * i + c]);
      if (d > largest) {
        largest = d;
        where = i;
      }
      if (i >= 32 && i < linuxFrames - 32) inner = std::max(inner, d);
    }
    ++compared;
  }
  std::printf("lag %ld samples; largest difference %.3g (%.2f 16-bit steps) at frame %ld, %.3g (%.2f) away from "
              "the edges; %ld frames compared; frames %ld vs %ld\n",
              bestLag, largest, largest * 32768.0, where, inner, inner * 32768.0, compared, windowsFrames, linuxFrames);
  return 0;
}
