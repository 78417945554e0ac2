#ifndef PULSOR_DECODING_SOURCE_CHOICE_H
#define PULSOR_DECODING_SOURCE_CHOICE_H

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace pulsor::decoding {

// What both systems' decodings choose alike. The rules are written once, for the path as
// each system holds it (UTF-8 bytes on Linux, UTF-16 code units on Windows).

// Where a file name begins: after the last '/' on every system; on Windows also after the
// last '\\' and after a drive's ':' ("C:song.mp3"), as the system's own path splitter
// (_wsplitpath) has it. On Linux '\\' and ':' are characters of a name like any other, so a
// file called "a\\b.wav" there is a WAV.
template <class Char>
constexpr bool IsNameSeparator(Char c) {
#ifdef _WIN32
  return c == Char('/') || c == Char('\\') || c == Char(':');
#else
  return c == Char('/');
#endif
}

// The extension of the file name in path: the text from the name's last dot on, dot
// included; empty when the name has no dot.
template <class Char>
std::basic_string<Char> FileExtension(std::basic_string_view<Char> path) {
  size_t nameStart = path.size();
  while (nameStart > 0 && !IsNameSeparator(path[nameStart - 1])) --nameStart;
  const size_t dot = path.rfind(Char('.'));
  if (dot == std::basic_string_view<Char>::npos || dot < nameStart) return {};
  return std::basic_string<Char>(path.substr(dot));
}
inline std::string FileExtension(const std::string& path) { return FileExtension(std::string_view(path)); }
inline std::wstring FileExtension(const std::wstring& path) { return FileExtension(std::wstring_view(path)); }

enum class SourceBranch {
  kWave,   // ".wav": the file reader; no fallback
  kM4a,    // ".m4a": the ".m4a" source, else the file reader
  kOther,  // anything else, no extension included: the media reader, else the file reader;
           // then the compression wrapper
};

// By the extension, ignoring ASCII case (the two extensions that choose are ASCII).
template <class Char>
SourceBranch ChooseSourceBranch(std::basic_string_view<Char> path) {
  const std::basic_string<Char> extension = FileExtension(path);
  const auto is = [&extension](const char* wanted) {
    size_t i = 0;
    for (; i < extension.size() && wanted[i] != '\0'; ++i) {
      Char c = extension[i];
      if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
      if (c != Char(wanted[i])) return false;
    }
    return i == extension.size() && wanted[i] == '\0';
  };
  if (is(".wav")) return SourceBranch::kWave;
  if (is(".m4a")) return SourceBranch::kM4a;
  return SourceBranch::kOther;
}
inline SourceBranch ChooseSourceBranch(const std::string& path) { return ChooseSourceBranch(std::string_view(path)); }
inline SourceBranch ChooseSourceBranch(const std::wstring& path) { return ChooseSourceBranch(std::wstring_view(path)); }

// Blocks a stream of duration (100-ns units) should deliver: duration x 1e-7f / blockDuration
// in double, truncated; 0 for durations of 0 or less, saturated at INT32_MAX.
inline int32_t ExpectedBlockCount(int64_t duration, float blockDuration) {
  const double blocks = static_cast<double>(duration) * static_cast<double>(1e-7f) / static_cast<double>(blockDuration);
  if (!(blocks > 0.0)) return 0;
  if (blocks >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(blocks);
}

}  // namespace pulsor::decoding

#endif
