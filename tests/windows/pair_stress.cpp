// Two analyzers of pulsor.dll on two threads, each on its own file, over and over, as a host
// that analyses two files at once does: both threads allocate their analyzers at the same
// moment, every pair must end within a bound (a watchdog says which pair hung, with what
// each thread was doing, and ends the process with status 3), and each analysis must give
// what the first one of its file gave.
//
//   pulsor_windows_pair_stress PULSOR_DLL PAIRS FILE_A FILE_B
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pulsor/pulsor.h>

namespace {

using AllocateFunction = IBeatAnalyzer*(PULSOR_CALL*)(void);
using ReleaseFunction = void(PULSOR_CALL*)(IBeatAnalyzer*);

template <class Function>
Function Export(HMODULE library, const char* name) {
  const FARPROC address = ::GetProcAddress(library, name);
  Function function;
  std::memcpy(&function, &address, sizeof function);
  return function;
}

struct Analysis {
  bool ok = false;
  std::vector<BeatRecord> records;
};

// What a thread is doing, for the watchdog's report.
enum Stage : int { kIdle, kAllocating, kAnalysing, kReading, kReleasing };
const char* StageName(int stage) {
  switch (stage) {
    case kAllocating: return "AllocatePulsor";
    case kAnalysing: return "AnalyzeMusicFile";
    case kReading: return "GetBeats";
    case kReleasing: return "ReleasePulsor";
    default: return "between calls";
  }
}

Analysis Analyse(AllocateFunction allocate, ReleaseFunction release, const std::wstring& file, std::atomic<int>& stage) {
  Analysis a;
  stage = kAllocating;
  IBeatAnalyzer* analyzer = allocate();
  stage = kAnalysing;
  a.ok = analyzer->AnalyzeMusicFile(file.c_str());
  stage = kReading;
  int32_t count = 0;
  analyzer->GetBeats(nullptr, &count);
  a.records.resize(static_cast<size_t>(count));
  if (count > 0) analyzer->GetBeats(a.records.data(), &count);
  stage = kReleasing;
  release(analyzer);
  stage = kIdle;
  return a;
}

bool Same(const Analysis& a, const Analysis& b) {
  return a.ok == b.ok && a.records.size() == b.records.size() &&
         (a.records.empty() || std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(BeatRecord)) == 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pulsor_windows_pair_stress PULSOR_DLL PAIRS FILE_A FILE_B\n");
    return 2;
  }
  const HMODULE library = ::LoadLibraryW(argv[1]);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %ls (error %lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  const auto allocate = Export<AllocateFunction>(library, "AllocatePulsor");
  const auto release = Export<ReleaseFunction>(library, "ReleasePulsor");
  const int pairs = std::wcstol(argv[2], nullptr, 10);
  const std::wstring files[2] = {argv[3], argv[4]};
  std::atomic<int> stages[2] = {{kIdle}, {kIdle}};
  std::atomic<int> current{0};
  std::atomic<int64_t> pairStartedMs{0};
  std::atomic<bool> finished{false};
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };

  // A pair takes as long as its longer file decodes (in real time for the formats Wine's
  // Windows Media reader plays); a minute past the start of one is a hang.
  constexpr int64_t kBoundMs = 60000;
  std::thread watchdog([&] {
    while (!finished) {
      ::Sleep(200);
      if (!finished && now() - pairStartedMs.load() > kBoundMs) {
        std::printf("pair %d hung for %lld ms: thread A in %s, thread B in %s\n", current.load(),
                    static_cast<long long>(now() - pairStartedMs.load()), StageName(stages[0]), StageName(stages[1]));
        std::fflush(stdout);
        // Not ExitProcess: a process held in the loader's lock would wait for it there too.
        ::TerminateProcess(::GetCurrentProcess(), 3);
      }
    }
  });

  Analysis first[2];
  int mismatches = 0;
  int64_t longestMs = 0;
  for (int pair = 0; pair < pairs; ++pair) {
    current = pair;
    pairStartedMs = now();
    Analysis got[2];
    std::thread a([&] { got[0] = Analyse(allocate, release, files[0], stages[0]); });
    std::thread b([&] { got[1] = Analyse(allocate, release, files[1], stages[1]); });
    a.join();
    b.join();
    longestMs = std::max<int64_t>(longestMs, now() - pairStartedMs.load());
    for (int i = 0; i < 2; ++i) {
      if (pair == 0) {
        first[i] = got[i];
        if (!got[i].ok) {
          std::printf("pair 0: %ls cannot be analysed\n", files[i].c_str());
          ++mismatches;
        }
      } else if (!Same(got[i], first[i])) {
        std::printf("pair %d: %ls gave other records than at first\n", pair, files[i].c_str());
        ++mismatches;
      }
    }
  }
  finished = true;
  watchdog.join();
  std::printf("%d pairs, %d differing analyses, longest pair %lld ms\n", pairs, mismatches,
              static_cast<long long>(longestMs));
  if (mismatches == 0) std::printf("every check passed\n");
  return mismatches == 0 ? 0 : 1;
}
