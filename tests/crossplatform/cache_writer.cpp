// Analyses one music file with both cache files on and writes them to a folder: the test
// script runs the Linux and the Windows build of it on the same file and compares the files
// byte for byte.
//
//   pulsor_cache_writer MUSIC_FILE CACHE_FOLDER
#include <cstdio>
#include <filesystem>
#include <string>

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
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pulsor_cache_writer MUSIC_FILE CACHE_FOLDER\n");
    return 2;
  }
  return Run(std::filesystem::path(argv[1]).wstring(), std::filesystem::path(argv[2]).wstring());
}
#endif
