// File times, a generated drum loop and its WAV file for the cache tests, beside the shared
// temporary folder and whole-file helpers.
#ifndef PULSOR_TESTS_CACHE_CACHE_TEST_SUPPORT_H
#define PULSOR_TESTS_CACHE_CACHE_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"
#include "support/bytes.h"
#include "support/signals.h"
#include "support/temp_folder.h"
#include "support/wave_file.h"

namespace pulsor::test {

inline bool SameRecords(const std::vector<BeatRecord>& a, const std::vector<BeatRecord>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(BeatRecord)) == 0);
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
  WaveFile wave;
  wave.formatTag = 3;  // IEEE float
  wave.channels = 2;
  wave.sampleRate = signals::kRate;
  wave.bitsPerSample = 32;
  wave.data = Float32Samples({signal.left, signal.right});
  WriteBytes(path, MakeWave(wave));
}

}  // namespace pulsor::test

#endif
