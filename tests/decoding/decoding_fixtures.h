// Helpers of the decoding tests: temporary folders, fixtures made with the ffmpeg command,
// WAV files written byte by byte, and a sink that records what the renderer delivers.
#ifndef PULSOR_TESTS_DECODING_FIXTURES_H
#define PULSOR_TESTS_DECODING_FIXTURES_H

#include <atomic>
#include <chrono>
#include <cmath>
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

namespace pulsor::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::random_device seed;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("pulsor-decoding-" + std::to_string(stamp) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline bool HaveFfmpegTool() {
  static const bool have = std::system("ffmpeg -hide_banner -loglevel quiet -version > /dev/null 2>&1") == 0;
  return have;
}

// Runs ffmpeg with arguments (already quoted as the shell needs) writing output; true when
// the file exists afterwards.
inline bool RunFfmpeg(const std::string& arguments, const std::string& output) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " '" + output + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// A RIFF/WAVE file. formatTag 1 (PCM), 3 (float) or 0xFFFE (extensible, with subFormat);
// extraChunks go between "fmt " and "data"; dataSizeField overrides the data chunk's size.
struct WaveFile {
  uint16_t formatTag = 1;
  uint16_t subFormat = 1;
  uint16_t channels = 2;
  uint32_t sampleRate = 44100;
  uint16_t bitsPerSample = 16;
  uint32_t channelMask = 0;
  std::vector<uint8_t> extraChunks;
  std::vector<uint8_t> data;  // raw sample bytes
  int64_t dataSizeField = -1;
};

inline std::vector<uint8_t> MakeWave(const WaveFile& s) {
  std::vector<uint8_t> fmt;
  const uint16_t blockAlign = static_cast<uint16_t>(s.channels * ((s.bitsPerSample + 7) / 8));
  PutU16(fmt, s.formatTag);
  PutU16(fmt, s.channels);
  PutU32(fmt, s.sampleRate);
  PutU32(fmt, s.sampleRate * blockAlign);
  PutU16(fmt, blockAlign);
  PutU16(fmt, s.bitsPerSample);
  if (s.formatTag == 0xFFFE) {
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    PutU16(fmt, 22);
    PutU16(fmt, s.bitsPerSample);
    PutU32(fmt, s.channelMask);
    PutU16(fmt, s.subFormat);
    fmt.insert(fmt.end(), kTail, kTail + 14);
  }
  std::vector<uint8_t> body;
  PutTag(body, "WAVE");
  PutTag(body, "fmt ");
  PutU32(body, static_cast<uint32_t>(fmt.size()));
  body.insert(body.end(), fmt.begin(), fmt.end());
  body.insert(body.end(), s.extraChunks.begin(), s.extraChunks.end());
  PutTag(body, "data");
  PutU32(body, s.dataSizeField >= 0 ? static_cast<uint32_t>(s.dataSizeField) : static_cast<uint32_t>(s.data.size()));
  body.insert(body.end(), s.data.begin(), s.data.end());
  std::vector<uint8_t> file;
  PutTag(file, "RIFF");
  PutU32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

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
