// Helpers of the decoding tests: a sine as 16-bit samples, a sink that records what the
// renderer delivers, and a file decoded the way the analyzer does; temporary folders, WAV
// files and the ffmpeg command come from the shared test support.
#ifndef PULSOR_TESTS_DECODING_FIXTURES_H
#define PULSOR_TESTS_DECODING_FIXTURES_H

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "decoding/decode_session.h"
#include "decoding/graph.h"
#include "pulsor/pulsor.h"
#include "support/bytes.h"
#include "support/ffmpeg_tool.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

namespace pulsor::testing {

using test::HaveFfmpegTool;
using test::MakeWave;
using test::PutU16;
using test::ReadBytes;
using test::RunFfmpeg;
using test::TempFolder;
using test::WaveFile;
using test::WriteBytes;
using test::WriteText;

// 16-bit samples of a sine, the same on every channel.
inline std::vector<uint8_t> SineS16(int64_t frames, int channels, double frequency, double amplitude, int rate = 44100) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(frames * channels * 2));
  for (int64_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * 3.14159265358979323846 * frequency * static_cast<double>(i) / rate);
    const auto s = static_cast<int16_t>(std::lround(v * 32767.0));
    for (int c = 0; c < channels; ++c) PutU16(out, static_cast<uint16_t>(s));
  }
  return out;
}

// One delivered block as the sink saw it.
struct RecordedBlock {
  int32_t count = 0;
  std::vector<float> left, right;
};

// Records every block and end-of-stream call; what happened after Seal() counts as late.
class RecordingSink final : public IBlockSink {
 public:
  void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sealed_) ++late_;
    RecordedBlock block;
    block.count = count;
    if (count > 0) {
      block.left.assign(left, left + count);
      block.right.assign(right, right + count);
    }
    blocks_.push_back(std::move(block));
    delivered_.notify_all();
    if (endAfter_ > 0 && static_cast<int32_t>(blocks_.size()) >= endAfter_) endOfStream.store(true);
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
  }
  void OnEndOfStream() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sealed_) ++late_;
    ++endCalls_;
    endOfStream.store(true);
  }

  // The sink sets endOfStream itself once it holds this many blocks (0: never).
  void EndAfter(int32_t blocks) { endAfter_ = blocks; }
  void DelayEachBlock(int32_t ms) { delayMs_ = ms; }
  void Seal() {
    std::lock_guard<std::mutex> lock(mutex_);
    sealed_ = true;
  }

  // Waits until the sink holds at least count blocks; false when timeout passed first.
  bool WaitForBlocks(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return delivered_.wait_for(lock, timeout, [&] { return blocks_.size() >= count; });
  }

  std::vector<RecordedBlock> Blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  int32_t EndCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endCalls_;
  }
  int32_t LateCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return late_;
  }

  std::atomic<bool> endOfStream{false};

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable delivered_;
  std::vector<RecordedBlock> blocks_;
  int32_t endCalls_ = 0;
  int32_t late_ = 0;
  int32_t endAfter_ = 0;
  int32_t delayMs_ = 0;
  bool sealed_ = false;
};

// The result of decoding a file the way the analyzer does, into a RecordingSink.
struct Decoded {
  bool connected = false;
  decoding::ClassId sourceClass{};  // what served as "AudioSourceFilter"
  int32_t expectedBlocks = 0;
  std::vector<RecordedBlock> blocks;
  int32_t endCalls = 0;
  int32_t lateCalls = 0;
  size_t filtersAfter = 0;

  int64_t Samples() const {
    int64_t n = 0;
    for (const RecordedBlock& b : blocks) n += b.count;
    return n;
  }
  // Left, then right, of every block in order.
  std::vector<float> Channel(bool left) const {
    std::vector<float> all;
    for (const RecordedBlock& b : blocks) all.insert(all.end(), (left ? b.left : b.right).begin(), (left ? b.left : b.right).end());
    return all;
  }
};

inline Decoded DecodeFile(const std::string& path, decoding::Graph& graph) {
  namespace d = decoding;
  Decoded result;
  RecordingSink sink;
  d::ClearGraph(&graph);
  if (!d::AddSourceForFile(graph, path) || !d::AddBlockRenderer(graph, &sink, &sink.endOfStream)) return result;
  if (!d::Succeeded(d::ConnectFiltersByName(&graph, d::kSourceFilterName, d::kRendererFilterName))) {
    d::ClearGraph(&graph);
    return result;
  }
  result.connected = true;
  result.sourceClass = graph.FindFilterByName(d::kSourceFilterName)->Class();
  int64_t duration = 0;
  graph.GetDuration(&duration);
  result.expectedBlocks = d::ExpectedBlockCount(duration, 1024.0f / 44100.0f);
  if (d::Succeeded(d::RunGraph(&graph))) d::WaitForDecodingEnd(graph, sink.endOfStream);
  d::ClearGraph(&graph);
  sink.Seal();
  result.blocks = sink.Blocks();
  result.endCalls = sink.EndCalls();
  result.lateCalls = sink.LateCalls();
  result.filtersAfter = graph.FilterCount();
  return result;
}

inline Decoded DecodeFile(const std::string& path) {
  decoding::Graph graph;
  return DecodeFile(path, graph);
}

// Upward zero crossings per second of a channel: the frequency of a pure tone.
inline double ToneFrequency(const std::vector<float>& x, double rate = 44100.0) {
  int64_t crossings = 0;
  int64_t first = -1, last = -1;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      ++crossings;
      if (first < 0) first = static_cast<int64_t>(i);
      last = static_cast<int64_t>(i);
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

inline double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

}  // namespace pulsor::testing

#endif
