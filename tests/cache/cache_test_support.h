// File times, a generated drum loop and its WAV file for the cache tests, beside the shared
// temporary folder and whole-file helpers.
#ifndef PULSOR_TESTS_CACHE_CACHE_TEST_SUPPORT_H
#define PULSOR_TESTS_CACHE_CACHE_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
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

// A file of size bytes that begins with head and holds zeros after it, without using the
// disk for them (a sparse file, as a damaged or planted cache file may be).
inline bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& head, uint64_t size) {
  WriteBytes(path, head);
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// While it lives, the process may map only `headroom` bytes more than it has mapped now, so
// that a large allocation fails with bad_alloc. Unavailable under the sanitizers, which map
// terabytes of shadow memory up front.
class AddressSpaceLimit {
 public:
  static constexpr bool kAvailable =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
      false;
#else
      true;
#endif
#else
      true;
#endif

  explicit AddressSpaceLimit(uint64_t headroom) {
    ::getrlimit(RLIMIT_AS, &previous_);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    rlimit limited = previous_;
    limited.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    active_ = ::setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &previous_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
  bool Active() const { return active_; }

 private:
  rlimit previous_{};
  bool active_ = false;
};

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
