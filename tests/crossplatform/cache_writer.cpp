// Analyses one music file with both cache files on and writes them to a folder: the test
// script runs the Linux and the Windows build of it on the same file and compares the files
// byte for byte.
//
//   pulsor_cache_writer MUSIC_FILE CACHE_FOLDER
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "engine/library_analyzer.h"

namespace {

int Run(const std::wstring& music, const std::wstring& folder) {
  // The analyzer of libpulsor.so / pulsor.dll, with its internal feature cache on.
  pulsor::engine::LibraryAnalyzer analyzer;
  analyzer.SetCacheFolder(folder.c_str());
  analyzer.SetUseBeatCache(true);
  analyzer.SetUseFeatureCache(true);
  if (!analyzer.AnalyzeMusicFile(music.c_str())) {
    std::fprintf(stderr, "pulsor_cache_writer: the file cannot be analysed\n");
    return 1;
  }
  int32_t beats = 0;
  analyzer.GetBeats(nullptr, &beats);
  std::printf("%d ms, %d BPM, %d beats\n", static_cast<int>(analyzer.GetDurationMs()),
              static_cast<int>(analyzer.GetTempo()), static_cast<int>(beats));
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pulsor_cache_writer MUSIC_FILE CACHE_FOLDER\n");
    return 2;
  }
  return Run(argv[1], argv[2]);
}
#else
namespace {

// The code points of a UTF-8 name, whatever the locale (the C locale knows no byte above
// 127): the library takes wide paths and gives the file system their UTF-8 again. nullopt
// for bytes that are no UTF-8, which no wide path can name.
std::optional<std::wstring> FromUtf8(std::string_view bytes) {
  std::wstring out;
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    uint32_t c = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      c = (c << 6) | (next & 0x3Fu);
    }
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pulsor_cache_writer MUSIC_FILE CACHE_FOLDER\n");
    return 2;
  }
  const std::optional<std::wstring> music = FromUtf8(argv[1]);
  const std::optional<std::wstring> folder = FromUtf8(argv[2]);
  if (!music || !folder) {
    std::fprintf(stderr, "pulsor_cache_writer: %s is no UTF-8 name, which the library's wide paths cannot name\n",
                 music ? "the cache folder" : "the music file");
    return 2;
  }
  return Run(*music, *folder);
}
#endif
