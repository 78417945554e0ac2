// A Windows host of pulsor.dll: loads the library with LoadLibraryW, analyses one music file
// and prints its beat records.
//
//   windows_host.exe [--dll PATH] MUSIC_FILE
//
// Only the public header is used, and only for its types: the two functions are taken from
// the loaded library with GetProcAddress, as a host that ships the DLL beside itself does.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include <pulsor/pulsor.h>

namespace {

using AllocateFunction = IBeatAnalyzer*(PULSOR_CALL*)(void);
using ReleaseFunction = void(PULSOR_CALL*)(IBeatAnalyzer*);

// GetProcAddress answers a generic function pointer; its bits are the export's address.
template <class Function>
Function Export(HMODULE library, const char* name) {
  const FARPROC address = ::GetProcAddress(library, name);
  Function function;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

int Usage() {
  std::fwprintf(stderr, L"usage: windows_host [--dll PATH] MUSIC_FILE\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* dllPath = L"pulsor.dll";
  const wchar_t* musicPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--dll") == 0 && i + 1 < argc) {
      dllPath = argv[++i];
    } else if (musicPath == nullptr) {
      musicPath = argv[i];
    } else {
      return Usage();
    }
  }
  if (musicPath == nullptr) return Usage();

  HMODULE library = ::LoadLibraryW(dllPath);
  if (library == nullptr) {
    std::fwprintf(stderr, L"windows_host: cannot load %ls (error %lu)\n", dllPath, ::GetLastError());
    return 1;
  }
  const auto allocate = Export<AllocateFunction>(library, "AllocatePulsor");
  const auto release = Export<ReleaseFunction>(library, "ReleasePulsor");
  if (allocate == nullptr || release == nullptr) {
    std::fwprintf(stderr, L"windows_host: %ls does not export AllocatePulsor and ReleasePulsor\n", dllPath);
    ::FreeLibrary(library);
    return 1;
  }

  int status = 0;
  IBeatAnalyzer* analyzer = allocate();
  if (analyzer == nullptr) {
    std::fwprintf(stderr, L"windows_host: out of memory\n");
    status = 1;
  } else if (!analyzer->AnalyzeMusicFile(musicPath)) {
    std::fwprintf(stderr, L"windows_host: %ls: cannot be analysed\n", musicPath);
    status = 1;
  } else {
    int32_t count = 0;
    analyzer->GetBeats(nullptr, &count);
    std::vector<BeatRecord> beats(static_cast<size_t>(count));
    if (count > 0) analyzer->GetBeats(beats.data(), &count);
    std::wprintf(L"%ls\n  duration  %d ms\n  tempo     %d BPM\n  beats     %d\n\n", musicPath,
                 static_cast<int>(analyzer->GetDurationMs()), static_cast<int>(analyzer->GetTempo()),
                 static_cast<int>(count));
    std::wprintf(L"   beat  startMs    endMs  section    bar  flags\n");
    for (const BeatRecord& b : beats) {
      std::wprintf(L"  %5d  %7d  %7d  %7d  %5d  0x%03x\n", static_cast<int>(b.beatIndex), static_cast<int>(b.startMs),
                   static_cast<int>(b.endMs), static_cast<int>(b.sectionIndex), static_cast<int>(b.barIndex),
                   static_cast<unsigned>(b.flags));
    }
  }
  release(analyzer);
  ::FreeLibrary(library);
  return status;
}
