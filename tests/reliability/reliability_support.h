// Helpers of the reliability tests: generated songs written as WAV files, compressed
// fixtures, what an analyzer reports, and the process's resident memory; temporary folders
// and whole-file helpers come from the shared test support.
#ifndef PULSOR_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H
#define PULSOR_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"
#include "support/analyzer_report.h"
#include "support/bytes.h"
#include "support/ffmpeg_tool.h"
#include "support/signals.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

namespace pulsor::testing {

using test::HaveFfmpegTool;
using test::MakeWave;
using test::ReadBytes;
using test::Report;
using test::ReportOf;
using test::TempFolder;
using test::WaveFile;
using test::WriteBytes;

// 44.1 kHz 16-bit stereo WAV of signal, clipped to full scale; dataSizeField, when not
// negative, replaces the data chunk's size.
inline std::vector<uint8_t> WaveBytes(const signals::StereoSignal& signal, int64_t dataSizeField = -1) {
  WaveFile wave;
  wave.formatTag = 1;  // PCM
  wave.channels = 2;
  wave.sampleRate = signals::kRate;
  wave.bitsPerSample = 16;
  wave.dataSizeField = dataSizeField;
  wave.data = test::Pcm16Samples({signal.left, signal.right}, [](float x) {
    const float clipped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    return static_cast<int16_t>(clipped * 32767.0f);
  });
  return MakeWave(wave);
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

// Compressed fixtures need the ffmpeg command to make them and FFmpeg in the library to
// decode them.
inline bool CanUseCompressedFiles() { return kLibraryDecodesCompressed && HaveFfmpegTool(); }

// ffmpeg -i input arguments output; true when output exists afterwards.
inline bool Transcode(const std::filesystem::path& input, const std::string& arguments,
                      const std::filesystem::path& output) {
  return test::RunFfmpeg("-i '" + input.string() + "' " + arguments, output.string());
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
