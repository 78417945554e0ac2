// Temporary folders, whole-file reads and writes, file times and a generated drum loop for
// the cache tests.
#ifndef PULSOR_TESTS_CACHE_CACHE_TEST_SUPPORT_H
#define PULSOR_TESTS_CACHE_CACHE_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"
#include "support/signals.h"

namespace pulsor::test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pulsor-cache-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::wstring WideFile(const std::string& name) const { return (path_ / name).wstring(); }
  std::wstring Wide() const { return path_.wstring(); }
  // Names of everything the folder holds, hidden files included.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline bool SameRecords(const std::vector<BeatRecord>& a, const std::vector<BeatRecord>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BeatRecord)) == 0);
}

// Overwrites four bytes at offset with value, little-endian.
inline void PutInt32At(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the last-access and last-write times, whole seconds since 1970.
inline bool SetFileTimes(const std::string& path, int64_t seconds) {
  const timespec time{static_cast<time_t>(seconds), 0};
  const timespec times[2] = {time, time};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Whether the file system at path records birth times.
inline bool RecordsBirthTime(const std::string& path) {
  struct statx status {};
  return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status) == 0 && (status.stx_mask & STATX_BTIME) != 0;
}

inline int64_t BirthTimeSeconds(const std::string& path) {
  struct statx status {};
  ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status);
  return status.stx_btime.tv_sec;
}

// A 120 bpm drum loop for the analysis to find beats in: kick on every beat, snare on the
// second and fourth, hi-hat on every half beat.
inline signals::StereoSignal DrumLoop(double seconds) {
  signals::StereoSignal signal = signals::Silence(seconds);
  signals::Prng prng(7);
  signals::AddEvery(signal, signals::Drum::Kick, 120.0, 1.0, 0.0, 0.0, seconds, 0.8f, prng);
  signals::AddEvery(signal, signals::Drum::Snare, 120.0, 2.0, 1.0, 0.0, seconds, 0.5f, prng);
  signals::AddEvery(signal, signals::Drum::HiHat, 120.0, 0.5, 0.0, 0.0, seconds, 0.2f, prng);
  return signal;
}

// A 32-bit float stereo WAV file of signal at 44 100 Hz.
inline void WriteFloatWave(const std::string& path, const signals::StereoSignal& signal) {
  std::vector<uint8_t> bytes;
  const auto put32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto put16 = [&bytes](uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto tag = [&bytes](const char* t) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(t[i]));
  };
  const uint32_t dataBytes = static_cast<uint32_t>(signal.Frames() * 8);
  tag("RIFF");
  put32(36 + dataBytes);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(3);  // IEEE float
  put16(2);
  put32(signals::kRate);
  put32(signals::kRate * 8);
  put16(8);
  put16(32);
  tag("data");
  put32(dataBytes);
  for (size_t i = 0; i < signal.Frames(); ++i) {
    put32(std::bit_cast<uint32_t>(signal.left[i]));
    put32(std::bit_cast<uint32_t>(signal.right[i]));
  }
  WriteBytes(path, bytes);
}

}  // namespace pulsor::test

#endif
