/*
 * Pulsor: beat, bar and section analysis of recorded music.
 *
 * This is the one header a host includes. The library hands out one kind of
 * object, the analyzer, through AllocatePulsor; the host sets options on it,
 * analyses one music file at a time, reads the beat records, the duration and
 * the tempo, and frees it with ReleasePulsor (never with delete).
 *
 * Threads: call the operations of one analyzer one at a time. Abort() is the
 * exception: it may come from any thread while AnalyzeMusicFile runs. Several
 * analyzers may run on several threads at once.
 *
 * A C++ header: the interfaces are abstract classes whose operations are
 * called through their virtual tables; the two functions have C linkage.
 *
 * Strings are zero-terminated wide strings (wchar_t, UTF-32 on Linux, UTF-16 on
 * Windows); on Linux paths reach the file system as UTF-8, on Windows the wide
 * Windows calls get them exactly as given.
 *
 * No operation throws. Failures are answered with false and leave the result
 * of the previous successful analysis in place.
 */
#ifndef PULSOR_PULSOR_H
#define PULSOR_PULSOR_H

#include <stdint.h>
#include <wchar.h>

/* Windows: pulsor.dll exports the two functions under their plain names with the C calling
 * convention (__cdecl: the caller removes the arguments), for hosts built by any compiler,
 * loaded with LoadLibraryW/GetProcAddress or linked with the import library. The
 * operations of the two interfaces use the compiler's convention for member functions,
 * __thiscall on 32-bit x86 (this in ECX, the callee removes the arguments), as MSVC and
 * mingw-w64 GCC both do; slots are in declaration order, with no destructor among them. */
#if defined(_WIN32)
#if defined(PULSOR_BUILDING_LIBRARY)
#define PULSOR_EXPORT __declspec(dllexport)
#else
#define PULSOR_EXPORT __declspec(dllimport)
#endif
#define PULSOR_CALL __cdecl
#elif defined(__GNUC__)
#define PULSOR_EXPORT __attribute__((visibility("default")))
#define PULSOR_CALL
#else
#define PULSOR_EXPORT
#define PULSOR_CALL
#endif

/* One beat of the result: 24 bytes, six signed 32-bit integers, no padding.
 * The same layout is stored in the beat cache files. */
struct BeatRecord {
  int32_t startMs;      /* beat start, milliseconds, fraction discarded */
  int32_t endMs;        /* beat end, milliseconds, fraction discarded */
  int32_t sectionIndex; /* section holding the beat, from 0 */
  int32_t barIndex;     /* bar over the whole piece, from 0 */
  int32_t beatIndex;    /* beat over the whole piece, from 0 */
  int32_t flags;        /* PULSOR_BEAT_* bits */
};

static_assert(sizeof(BeatRecord) == 24, "BeatRecord is six int32 without padding");

/* Bits of BeatRecord::flags. */
enum {
  PULSOR_BEAT_BAR_START = 0x001,        /* first beat of a bar; also set on the last record */
  PULSOR_BEAT_SECTION_START = 0x002,    /* first beat of a section (always with BAR_START) */
  PULSOR_BEAT_LAST = 0x080,             /* last record of the list */
  PULSOR_BEAT_ONSET_AT_BEAT = 0x100,    /* an onset lies at the beat */
  PULSOR_BEAT_ONSET_AT_HALF_BEAT = 0x200 /* an onset lies halfway to the next beat */
};

/* Receives decoded audio: blocks of 1024 samples per channel, 44 100 Hz
 * stereo, single precision, on the decoder's streaming thread. */
class IBlockSink {
 public:
  /* left, right: count samples each, valid only during the call. Blocks of any
   * other count than 1024 are ignored. */
  virtual void AnalyzeBlockSamples(const float* left, const float* right, int32_t count) = 0;
  /* Called once when the stream has ended. */
  virtual void OnEndOfStream() = 0;

 protected:
  ~IBlockSink() = default;
};

/* The host's interface of an analyzer. */
class IBeatAnalyzer {
 public:
  /* Folder of the cache files; null means none. Used exactly as given.
   * Each music path has a cache file of its own, named after the path as
   * given: distinct paths never share a cache file (on Windows, '/' and '\\'
   * count as one separator), and two spellings of one file's path (relative
   * and absolute, through a link, another letter case) are two entries. */
  virtual void SetCacheFolder(const wchar_t* folder) = 0;
  /* Read and write a beat cache file per music file (default off). The file
   * describes the analysis of the whole file with the fold on, and is used
   * only for that: with an analysis range set (end above 0 and above start)
   * or SetFoldFastTempo(false), the file is analysed afresh and no cache file
   * is read or written. A file is written only when the music file did not
   * change while its audio was read. */
  virtual void SetUseBeatCache(bool on) = 0;
  /* True when the cache folder holds a beat cache file for this path that
   * matches the music file's current size, creation and last-write time
   * (whole seconds). */
  virtual bool IsBeatCacheValid(const wchar_t* musicPath) = 0;
  /* Allow folding a fast beat grid to half or quarter tempo (default on). */
  virtual void SetFoldFastTempo(bool on) = 0;
  /* Runs the whole analysis; true when the results below belong to this file. */
  virtual bool AnalyzeMusicFile(const wchar_t* musicPath) = 0;
  /* Two calls: with destination null, writes the number of records to *count;
   * otherwise copies every record (24 bytes each) to destination and leaves
   * *count alone. Always true. */
  virtual bool GetBeats(BeatRecord* destination, int32_t* count) = 0;
  /* Analysed duration in milliseconds, fraction discarded. */
  virtual int32_t GetDurationMs() = 0;
  /* Tempo in beats per minute, rounded to the nearest whole number. */
  virtual int32_t GetTempo() = 0;
  /* Ends a running analysis (which then answers false); any thread. The
   * request is reset when an analysis starts to decode, before the music file
   * is opened: an Abort that comes earlier (between analyses, or before the
   * decoding of this call starts) is lost, and one during an answer from the
   * beat cache has no effect. */
  virtual void Abort() = 0;
  /* Analyse only up to end seconds (0, or end <= start: the whole file). */
  virtual void SetAnalysisRange(float start, float end) = 0;
  /* Turns throttling on for good: the decoding thread runs at idle priority
   * and sleeps sleepMs before every interval-th block (interval 0 acts as 1). */
  virtual void SetThrottle(uint32_t interval, uint32_t sleepMs) = 0;
  /* While a file decodes, *out runs from start to end (out may be null). */
  virtual void SetProgress(int32_t start, int32_t end, int32_t* out) = 0;

 protected:
  ~IBeatAnalyzer() = default;
};

extern "C" {
/* Creates an analyzer; null when memory cannot be obtained. */
PULSOR_EXPORT IBeatAnalyzer* PULSOR_CALL AllocatePulsor(void);
/* Destroys an analyzer made by AllocatePulsor; null is ignored. */
PULSOR_EXPORT void PULSOR_CALL ReleasePulsor(IBeatAnalyzer* analyzer);
}

#endif /* PULSOR_PULSOR_H */
