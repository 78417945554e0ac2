// Helpers of the reliability tests: temporary folders, generated songs written as WAV files,
// what an analyzer reports, and the process's resident memory.
#ifndef PULSOR_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H
#define PULSOR_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"
#include "support/signals.h"

namespace pulsor::testing {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("pulsor-reliability-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(stamp));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // Folders a test made read-only must be writable again to be emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// 44.1 kHz 16-bit stereo WAV of signal; dataSizeField, when not negative, replaces the
// data chunk's size.
inline std::vector<uint8_t> WaveBytes(const signals::StereoSignal& signal, int64_t dataSizeField = -1) {
  std::vector<uint8_t> data;
  data.reserve(signal.Frames() * 4);
  for (size_t i = 0; i < signal.Frames(); ++i) {
    for (const float x : {signal.left[i], signal.right[i]}) {
      const float clipped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
      PutLe(data, static_cast<uint16_t>(static_cast<int16_t>(clipped * 32767.0f)), 2);
    }
  }
  std::vector<uint8_t> file;
  const auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  PutLe(file, static_cast<uint32_t>(36 + data.size()), 4);
  tag("WAVE");
  tag("fmt ");
  PutLe(file, 16, 4);
  PutLe(file, 1, 2);           // PCM
  PutLe(file, 2, 2);           // channels
  PutLe(file, 44100, 4);       // rate
  PutLe(file, 44100 * 4, 4);   // bytes per second
  PutLe(file, 4, 2);           // block align
  PutLe(file, 16, 2);          // bits
  tag("data");
  PutLe(file, static_cast<uint32_t>(dataSizeField >= 0 ? dataSizeField : static_cast<int64_t>(data.size())), 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Kick on every beat, hi-hat on the eighths, snare on two and four: a song the analysis
// finds beats, bars and a tempo in. Every seed gives other noise.
inline signals::StereoSignal DrumSong(double bpm, double seconds, uint64_t seed) {
  using signals::Drum;
  signals::StereoSignal song = signals::Silence(seconds);
  signals::Prng prng(seed);
  signals::AddEvery(song, Drum::Kick, bpm, 1.0, 0.0, 0.1, seconds, 0.6f, prng);
  signals::AddEvery(song, Drum::Snare, bpm, 2.0, 1.0, 0.1, seconds, 0.4f, prng);
  signals::AddEvery(song, Drum::HiHat, bpm, 0.5, 0.0, 0.1, seconds, 0.2f, prng);
  return song;
}

// Whether the library decodes compressed formats (it was built with FFmpeg).
inline constexpr bool kLibraryDecodesCompressed = PULSOR_TEST_WITH_FFMPEG;

inline bool HaveFfmpegTool() {
  static const bool have = std::system("ffmpeg -hide_banner -loglevel quiet -version > /dev/null 2>&1") == 0;
  return have;
}

// Compressed fixtures need the ffmpeg command to make them and FFmpeg in the library to
// decode them.
inline bool CanUseCompressedFiles() { return kLibraryDecodesCompressed && HaveFfmpegTool(); }

// ffmpeg -i input arguments output; true when output exists afterwards.
inline bool Transcode(const std::filesystem::path& input, const std::string& arguments,
                      const std::filesystem::path& output) {
  const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + input.string() + "' " +
                              arguments + " '" + output.string() + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

// What an analyzer reports: the records, the duration and the tempo.
struct Report {
  std::vector<BeatRecord> records;
  int32_t durationMs = 0;
  int32_t tempo = 0;

  bool operator==(const Report& other) const {
    return durationMs == other.durationMs && tempo == other.tempo && records.size() == other.records.size() &&
           (records.empty() || std::memcmp(records.data(), other.records.data(), records.size() * sizeof(BeatRecord)) == 0);
  }
};

inline Report CurrentReport(IBeatAnalyzer& analyzer) {
  Report report;
  int32_t count = 0;
  analyzer.GetBeats(nullptr, &count);
  report.records.resize(static_cast<size_t>(count));
  if (count > 0) analyzer.GetBeats(report.records.data(), &count);
  report.durationMs = analyzer.GetDurationMs();
  report.tempo = analyzer.GetTempo();
  return report;
}

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << report.records.size() << " beats, " << report.durationMs << " ms, " << report.tempo << " BPM";
}

inline bool Analyse(IBeatAnalyzer& analyzer, const std::filesystem::path& file) {
  return analyzer.AnalyzeMusicFile(file.wstring().c_str());
}

// Resident memory of this process, bytes.
inline int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace pulsor::testing

#endif
