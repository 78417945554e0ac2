/* A host of pulsor.dll written in C, without the library's C++ header: it declares the
 * interface as any other compiler's host would (a table of function pointers per object),
 * loads the DLL with LoadLibraryW and checks what the header promises:
 *
 *  - the export table names exactly AllocatePulsor and ReleasePulsor;
 *  - on 32-bit x86 the two functions are __cdecl (the callee leaves its arguments on the
 *    stack) and the interface's operations __thiscall (this in ECX, the callee removes its
 *    arguments), measured by calling them from assembly and looking at the stack pointer;
 *    on x64, the platform's one convention: the object first, as a C function's first
 *    argument (RCX), the floats of SetAnalysisRange in XMM registers;
 *  - the operations sit in the slots the header lists, answering as documented before and
 *    after an analysis of a WAV file that the program writes itself.
 *
 * abi_host PULSOR_DLL WORK_FOLDER. Prints each failed check; exit status 0 when all passed. */
#include <windows.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int failures = 0;
#define CHECK(condition)                                                   \
  do {                                                                     \
    if (!(condition)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* Slots of IBeatAnalyzer, in the header's order. */
enum {
  kSetCacheFolder, kSetUseBeatCache, kIsBeatCacheValid, kSetFoldFastTempo, kAnalyzeMusicFile, kGetBeats,
  kGetDurationMs, kGetTempo, kAbort, kSetAnalysisRange, kSetThrottle, kSetProgress, kSlotCount
};

typedef struct {
  int32_t startMs, endMs, sectionIndex, barIndex, beatIndex, flags;
} BeatRecord;

/* The analyzer as a C host sees it: a pointer to its table of operations. */
typedef struct {
  void* const* table;
} Analyzer;

#if defined(__i386__)
/* Calls function with the given 32-bit arguments pushed right to left and self in ECX;
 * stores EAX in *result and answers how many bytes of arguments the callee removed. */
uint32_t pulsor_call_measured(const void* function, void* self, const uint32_t* args, uint32_t count,
                              uint32_t* result);
__asm__(
    ".text\n"
    ".globl _pulsor_call_measured\n"
    "_pulsor_call_measured:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 16(%ebp), %esi\n"
    "  movl 20(%ebp), %ecx\n"
    "  movl %esp, %edi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 8(%ebp), %eax\n"
    "  call *%eax\n"
    "  movl 24(%ebp), %edx\n"
    "  movl %eax, (%edx)\n"
    "  movl %edi, %eax\n"
    "  subl %esp, %eax\n"
    "  movl %edi, %esp\n"
    "  movl 20(%ebp), %edx\n"
    "  shll $2, %edx\n"
    "  subl %eax, %edx\n"
    "  movl %edx, %eax\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

static uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return bits;
}

static uintptr_t Call(Analyzer* analyzer, int slot, const uintptr_t* args, uint32_t count) {
  uint32_t raw[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count && i < 3; ++i) raw[i] = (uint32_t)args[i];
  uint32_t result = 0;
  const uint32_t removed = pulsor_call_measured(analyzer->table[slot], analyzer, raw, count, &result);
  if (removed != 4 * count) {
    fprintf(stderr, "slot %d: the callee removed %u bytes of %u: not __thiscall\n", slot, removed, 4 * count);
    ++failures;
  }
  return result;
}

static void CallRange(Analyzer* analyzer, float start, float end) {
  const uintptr_t args[2] = {FloatBits(start), FloatBits(end)};
  Call(analyzer, kSetAnalysisRange, args, 2);
}

static Analyzer* Allocate(FARPROC allocate) {
  uint32_t raw = 0;
  CHECK(pulsor_call_measured((const void*)allocate, NULL, NULL, 0, &raw) == 0); /* __cdecl */
  return (Analyzer*)(uintptr_t)raw;
}

static void Release(FARPROC release, Analyzer* analyzer) {
  uint32_t raw = 0;
  const uint32_t args[1] = {(uint32_t)(uintptr_t)analyzer};
  CHECK(pulsor_call_measured((const void*)release, NULL, args, 1, &raw) == 0); /* __cdecl */
}
#elif defined(__x86_64__)
/* One convention: the object is the first argument, integers and pointers in RCX, RDX, R8,
 * R9, floats in the XMM register of their position. */
typedef uintptr_t (*Operation0)(Analyzer*);
typedef uintptr_t (*Operation1)(Analyzer*, uintptr_t);
typedef uintptr_t (*Operation2)(Analyzer*, uintptr_t, uintptr_t);
typedef uintptr_t (*Operation3)(Analyzer*, uintptr_t, uintptr_t, uintptr_t);
typedef void (*RangeOperation)(Analyzer*, float, float);
typedef Analyzer* (*AllocateFunction)(void);
typedef void (*ReleaseFunction)(Analyzer*);

/* GetProcAddress and the table hand out generic pointers; their bits are the functions'. */
#define AS_FUNCTION(pointer, out) memcpy(&(out), &(pointer), sizeof(out))

static uintptr_t Call(Analyzer* analyzer, int slot, const uintptr_t* args, uint32_t count) {
  void* const entry = analyzer->table[slot];
  switch (count) {
    case 0: { Operation0 f; AS_FUNCTION(entry, f); return f(analyzer); }
    case 1: { Operation1 f; AS_FUNCTION(entry, f); return f(analyzer, args[0]); }
    case 2: { Operation2 f; AS_FUNCTION(entry, f); return f(analyzer, args[0], args[1]); }
    default: { Operation3 f; AS_FUNCTION(entry, f); return f(analyzer, args[0], args[1], args[2]); }
  }
}

static void CallRange(Analyzer* analyzer, float start, float end) {
  RangeOperation f;
  void* const entry = analyzer->table[kSetAnalysisRange];
  AS_FUNCTION(entry, f);
  f(analyzer, start, end);
}

static Analyzer* Allocate(FARPROC allocate) {
  AllocateFunction f;
  AS_FUNCTION(allocate, f);
  return f();
}

static void Release(FARPROC release, Analyzer* analyzer) {
  ReleaseFunction f;
  AS_FUNCTION(release, f);
  f(analyzer);
}
#else
#error "abi_host knows 32-bit x86 and x64 only"
#endif

/* The names in the module's export directory, sorted (as the format keeps them). */
static int ExportNames(HMODULE module, const char** names, int capacity) {
  const BYTE* base = (const BYTE*)module;
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY* directory = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory->Size == 0) return 0;
  const IMAGE_EXPORT_DIRECTORY* exports = (const IMAGE_EXPORT_DIRECTORY*)(base + directory->VirtualAddress);
  const DWORD* nameTable = (const DWORD*)(base + exports->AddressOfNames);
  int n = (int)exports->NumberOfNames;
  for (int i = 0; i < n && i < capacity; ++i) names[i] = (const char*)(base + nameTable[i]);
  CHECK(exports->NumberOfFunctions == exports->NumberOfNames); /* nothing exported by ordinal only */
  return n;
}

/* 6 s of a kick drum every 0.5 s, 16-bit stereo at 44 100 Hz. */
static int WriteDrums(const wchar_t* path) {
  const int rate = 44100;
  const int frames = rate * 6;
  FILE* file = _wfopen(path, L"wb");
  if (file == NULL) return 0;
  const uint32_t data = (uint32_t)frames * 4;
  const uint32_t riff = 36 + data;
  const uint16_t format[8] = {1, 2, (uint16_t)rate, (uint16_t)(rate >> 16), (uint16_t)(rate * 4), (uint16_t)((rate * 4) >> 16), 4, 16};
  fwrite("RIFF", 1, 4, file);
  fwrite(&riff, 4, 1, file);
  fwrite("WAVEfmt ", 1, 8, file);
  const uint32_t formatSize = 16;
  fwrite(&formatSize, 4, 1, file);
  fwrite(format, 2, 8, file);
  fwrite("data", 1, 4, file);
  fwrite(&data, 4, 1, file);
  for (int i = 0; i < frames; ++i) {
    const double t = fmod((double)i / rate, 0.5);
    const double v = t < 0.1 ? 0.8 * sin(2 * 3.14159265358979 * 60 * t) * exp(-t * 30) : 0.0;
    const int16_t s = (int16_t)lrint(v * 32767);
    const int16_t pair[2] = {s, s};
    fwrite(pair, 2, 2, file);
  }
  fclose(file);
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: abi_host PULSOR_DLL WORK_FOLDER\n");
    return 2;
  }
  HMODULE library = LoadLibraryW(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "cannot load the library (error %lu)\n", GetLastError());
    return 1;
  }
  const char* names[8] = {0};
  const int count = ExportNames(library, names, 8);
  CHECK(count == 2);
  if (count == 2) {
    CHECK(strcmp(names[0], "AllocatePulsor") == 0);
    CHECK(strcmp(names[1], "ReleasePulsor") == 0);
  }
  FARPROC allocate = GetProcAddress(library, "AllocatePulsor");
  FARPROC release = GetProcAddress(library, "ReleasePulsor");
  CHECK(allocate != NULL && release != NULL);
  if (allocate == NULL || release == NULL) return 1;

  wchar_t music[MAX_PATH];
  swprintf(music, MAX_PATH, L"%ls\\abi drums \xD834\xDD1E.wav", argv[2]);
  CHECK(WriteDrums(music));

  Analyzer* analyzer = Allocate(allocate);
  CHECK(analyzer != NULL);
  if (analyzer == NULL) return 1;

  int32_t records = -1;
  uintptr_t args[3];
  args[0] = 0;
  args[1] = (uintptr_t)&records;
  CHECK((Call(analyzer, kGetBeats, args, 2) & 0xFF) == 1);  /* bool: AL */
  CHECK(records == 0);
  CHECK(Call(analyzer, kGetDurationMs, NULL, 0) == 0);
  CHECK(Call(analyzer, kGetTempo, NULL, 0) == 0);
  int32_t progress = -1;
  args[0] = 0;
  args[1] = 1000;
  args[2] = (uintptr_t)&progress;
  Call(analyzer, kSetProgress, args, 3);
  CallRange(analyzer, 0.0f, 0.0f);
  args[0] = 1;
  Call(analyzer, kSetFoldFastTempo, args, 1);
  args[0] = (uintptr_t)argv[2];
  Call(analyzer, kSetCacheFolder, args, 1);
  args[0] = 1;
  Call(analyzer, kSetUseBeatCache, args, 1);
  args[0] = (uintptr_t)music;
  CHECK((Call(analyzer, kIsBeatCacheValid, args, 1) & 0xFF) == 0);
  CHECK((Call(analyzer, kAnalyzeMusicFile, args, 1) & 0xFF) == 1);
  CHECK((Call(analyzer, kIsBeatCacheValid, args, 1) & 0xFF) == 1);
  CHECK(progress == 1000);
  const int32_t duration = (int32_t)Call(analyzer, kGetDurationMs, NULL, 0);
  CHECK(duration > 5900 && duration <= 6000);
  const int32_t tempo = (int32_t)Call(analyzer, kGetTempo, NULL, 0);
  CHECK(tempo == 60 || tempo == 120);
  args[0] = 0;
  args[1] = (uintptr_t)&records;
  Call(analyzer, kGetBeats, args, 2);
  CHECK(records > 4);
  BeatRecord beats[64];
  if (records > 0 && records <= 64) {
    int32_t unchanged = records;
    args[0] = (uintptr_t)beats;
    Call(analyzer, kGetBeats, args, 2);
    CHECK(unchanged == records);
    CHECK((beats[records - 1].flags & 0x81) == 0x81); /* the last record's marks */
    CHECK(beats[0].beatIndex == 0 && beats[records - 1].beatIndex == records - 1);
  }
  args[0] = 2;
  args[1] = 0;
  Call(analyzer, kSetThrottle, args, 2);
  Call(analyzer, kAbort, NULL, 0);
  printf("analysed: %d ms, %d BPM, %d beats\n", (int)duration, (int)tempo, (int)records);

  Release(release, analyzer);
  Release(release, NULL); /* null is ignored */
  DeleteFileW(music);
  FreeLibrary(library);
  if (failures == 0) printf("every check passed\n");
  return failures == 0 ? 0 : 1;
}
