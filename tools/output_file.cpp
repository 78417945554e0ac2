#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "interrupt.h"

namespace pulsor::cli {
namespace {

mode_t processUmask = 022;

bool WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void RememberUmask() {
  processUmask = ::umask(0);
  ::umask(processUmask);
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = target.filename().native();
  if (name.empty()) {
    error = "names no file";
    return false;
  }
  std::string pattern = (folder / ("." + name + ".tmp-XXXXXX")).native();
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(descriptor, 0666 & ~processUmask) == 0 && WriteAll(descriptor, text.data(), text.size()) &&
            ::fsync(descriptor) == 0;
  int failure = ok ? 0 : errno;
  if (::close(descriptor) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && Interrupted()) {
    ok = false;
    failure = EINTR;
  }
  if (ok && ::rename(temporary.data(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temporary.data());
    error = failure == EINTR ? "interrupted" : std::strerror(failure);
  }
  return ok;
}

bool WriteStandardOutput(const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

}  // namespace pulsor::cli
