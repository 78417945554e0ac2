// What the fuzz targets share: a scratch folder for the run, whole-file writes, and a check
// that stops the run on a broken property (libFuzzer reports the abort as a crash and keeps
// the input that caused it).
#ifndef PULSOR_FUZZ_FUZZ_SUPPORT_H
#define PULSOR_FUZZ_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pulsor::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

#define PULSOR_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::pulsor::fuzz::CheckFailed(#condition, __FILE__, __LINE__))

// A folder of this process under the system's temporary folder, removed at exit.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& target) {
    path_ = std::filesystem::temp_directory_path() / ("pulsor-" + target + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  PULSOR_FUZZ_CHECK(out.good());
}

}  // namespace pulsor::fuzz

#endif
