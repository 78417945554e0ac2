/*
 * Pulsor engine: the in-process interface for every front end.
 *
 * An Engine analyses music files, or audio the caller already holds, and answers a Result
 * that says whether the analysis worked and why not, where it came from, and everything the
 * analysis knows: duration, exact tempo, the fold, every beat with its kind and place in its
 * bar, the bars and sections with their attributes, and the loudness of every block.
 *
 *   pulsor::Options options;            // the precise method, whole file
 *   options.cacheFolder = "/home/me/.cache/myapp/pulsor";
 *   std::string problem;
 *   std::unique_ptr<pulsor::Engine> engine = pulsor::Engine::Create(options, &problem);
 *   if (!engine) { ... problem says which option is wrong ... }
 *   pulsor::Result result = engine->AnalyzeFile("/music/song.flac");
 *   if (result.status == pulsor::Status::kOk) { ... result.beats ... }
 *
 * Threads: one Engine runs one analysis at a time; call its operations (and its feed's) from
 * one thread at a time, except Cancel(), which may come from any thread. A call that finds
 * the engine busy with another (on another thread, or from inside its own progress callback)
 * does not run: it answers kInvalidArgument and says so. Several engines may run on several
 * threads at once. Progress callbacks run on the decoding thread.
 *
 * No operation throws: every failure is a Status in the Result (or null from Create).
 *
 * Paths are byte strings as the file system takes them: on Linux any name the system can
 * open (not necessarily UTF-8), on Windows UTF-8.
 *
 * Link with pkg-config's "pulsor-engine" or CMake's Pulsor::engine (shared) or
 * Pulsor::engine_static. The C interface over this one is in <pulsor/engine_c.h>.
 *
 * Compatibility: this C++ interface is compatible in source: code written against it builds
 * against later versions of the same major version, and a new option always has a default
 * that keeps today's results. Its binary layout is not promised: Options, Result and
 * SampleSpec hold standard-library types and cross the library by value, so a host built
 * against one version must not run on a library of another. Its names live in an inline
 * namespace (pulsor::v1, the library's SOVERSION) that changes whenever the layout breaks,
 * so that such a host fails to load instead of misreading a result. The stable binary
 * surface of libpulsor-engine.so is the C interface of <pulsor/engine_c.h>.
 *
 * A host built against the first release (1.0.0), whose header had these names in namespace
 * pulsor itself, keeps running unchanged on libpulsor-engine.so.1: the library still
 * exports that release's names with its layouts (its Result has no cacheProblem), over
 * today's engine. Such a host gets what this interface gives for the same options: its
 * Options default to the classic method with fold on (its own header's defaults, compiled
 * into it), so its results stay those of libpulsor.so, record for record; and MethodName
 * names the classic method "default", as that release did.
 */
#ifndef PULSOR_ENGINE_H
#define PULSOR_ENGINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pulsor/pulsor.h"

#include "pulsor/engine_export.h"

namespace pulsor {
inline namespace v1 {

// Why an analysis answered what it did. The numbers are stable (the C interface and stored
// results use them); new ones are added at the end.
enum class Status : int32_t {
  kOk = 0,
  kCannotOpen = 1,       // missing, unreadable, a folder, a device, or no regular file
  kNotAudio = 2,         // the file is no container this build reads, holds no audio stream,
                         // or holds audio the analysis does not take (more than 64 channels,
                         // a sample rate no audio has): the message says which
  kNoAudio = 3,          // the audio decodes to nothing the analysis can use (empty, too short)
  kAborted = 4,          // Cancel() ended it
  kOutOfMemory = 5,
  kInvalidArgument = 6,  // a null or empty path, a sample rate or channel count out of range,
                         // samples pushed after Finish, ...
  kDecodeError = 7,      // the file started to decode and then could not go on at all
  kInternalError = 8,    // a fault of the library itself; please report it
};

// "ok", "cannot-open", "not-audio", "no-audio", "aborted", "out-of-memory",
// "invalid-argument", "decode-error", "internal-error"; "unknown" for any other value.
PULSOR_ENGINE_API const char* StatusName(Status status);

// How the beats are found.
enum class Method : int32_t {
  kClassic = 0,  // the analysis of libpulsor.so, byte for byte: the same results as
                 // IBeatAnalyzer
  kPrecise = 1,  // finer onsets and a search over tempo and phase; bars at metrical
                 // downbeats (3 to 6 beats) and Result::meter; the tempo as played (fold
                 // is not applied); sections from the same section step on its bars
  kDefault = kClassic,  // the former name of kClassic, kept for code written against it (no
                        // longer the default: Options::method is kPrecise)
};

// "classic", "precise"; "unknown" for any other value.
PULSOR_ENGINE_API const char* MethodName(Method method);

// Where a result came from.
enum class Source : int32_t {
  kDecoded = 0,       // decoded and analysed by this call (also for pushed samples)
  kBeatCache = 1,     // the whole result read back from the cache folder
  kFeatureCache = 2,  // block measurements read back from the cache folder, the rest analysed
};

// "decoded", "beat-cache", "feature-cache".
PULSOR_ENGINE_API const char* SourceName(Source source);

enum class BeatKind : int32_t {
  kDetected = 0,  // found on an onset
  kInserted = 1,  // filled in where the grid had a gap
};

// How an analysis runs. Checked once, by Engine::Create.
struct Options {
  // Which method: kPrecise (the default) finds the beats, bars and tempo of music most
  // reliably; pick kClassic only to get exactly what libpulsor.so gives.
  Method method = Method::kPrecise;

  // Fold a fast grid (90 BPM and above) to half or quarter tempo; an option of the classic
  // method only (the precise method never folds and ignores it). On by default, as in
  // IBeatAnalyzer; front ends that report the tempo as played turn it off.
  bool fold = true;

  // The part of the file to analyse, in seconds from its start: the result holds only what
  // lies between rangeStart and rangeEnd, as if the file had been cut there (times stay
  // those of the whole file). rangeEnd 0 means to the end. Both finite; 0 <= rangeStart,
  // and rangeEnd 0 or above rangeStart.
  double rangeStart = 0.0;
  double rangeEnd = 0.0;

  // Decode at idle priority, sleeping throttleSleepMs before every throttleIntervalth block
  // (interval at least 1, sleep at most 10 000 ms). Cancel() ends a sleep within 100 ms.
  bool throttle = false;
  uint32_t throttleInterval = 2;
  uint32_t throttleSleepMs = 1;

  // Folder for results kept between runs; empty: nothing is kept or read. It is created
  // when missing. A kept result is used only for the same file (full path, size and
  // modification time to the nanosecond), the same library version and the same options
  // (method, fold, range); see the README for the layout. A cache that cannot be used never
  // fails an analysis.
  std::string cacheFolder;
  bool readCache = true;   // answer from a kept result when one matches
  bool writeCache = true;  // keep each new result
  // Also keep the block measurements of each file, so that a run with other options on the
  // same file skips the decoding.
  bool featureCache = false;
};

// One beat.
struct Beat {
  double time = 0.0;     // seconds from the start of the file
  double end = 0.0;      // seconds: the next beat's time; for the last beat, its own end
  int32_t startMs = 0;   // as BeatRecord: time x 1000, fraction discarded
  int32_t endMs = 0;
  int32_t index = 0;     // from 0 over the whole result
  int32_t bar = 0;       // index of its bar in Result::bars
  int32_t section = 0;   // index of its section in Result::sections
  int32_t position = 1;  // in its bar, from 1 (1 = the bar's first beat, a downbeat)
  BeatKind kind = BeatKind::kDetected;
  int32_t flags = 0;     // PULSOR_BEAT_* bits, exactly as in BeatRecord
};

// One bar: a run of consecutive beats.
struct Bar {
  double start = 0.0;  // seconds: its first beat's time
  double end = 0.0;    // seconds: its last beat's end
  int32_t firstBeat = 0;
  int32_t beatCount = 0;
  int32_t section = 0;
  float meanVolume = 0.0f;   // mean loudness of its beats (the block loudness scale)
  int32_t onsetSum = 0;      // band onsets counted over its beats
  int32_t onsetPerBeat = 0;  // onsetSum / beatCount, fraction discarded
};

// One section: a run of consecutive bars where loudness and onset density hold.
struct Section {
  double start = 0.0;  // seconds: its first bar's start
  double end = 0.0;    // seconds: its last bar's end
  int32_t firstBar = 0;
  int32_t barCount = 0;
  int32_t firstBeat = 0;
  int32_t beatCount = 0;
  float meanVolume = 0.0f;   // mean of its bars' meanVolume
  int32_t onsetSum = 0;      // sum of its bars' onsetSum
  int32_t onsetPerBeat = 0;  // mean of its bars' onsetPerBeat, fraction discarded
};

// One step of an analysis and the wall-clock time it took.
struct StepTime {
  std::string step;  // "decoding", "onsets" or "grid"
  double milliseconds = 0.0;
};

struct Result {
  Status status = Status::kInvalidArgument;
  // One line for a person: empty on success, else what went wrong (the file is in path).
  std::string message;
  std::string path;  // the file as it was given; empty for pushed samples
  Source source = Source::kDecoded;
  Method method = Method::kClassic;

  // Everything below is empty or zero unless status is kOk.
  float duration = 0.0f;      // seconds analysed (of the range, when one was set)
  int32_t durationMs = 0;     // as IBeatAnalyzer::GetDurationMs
  float tempo = 0.0f;         // beats per minute of the grid, unrounded; 0: no tempo
  int32_t tempoRounded = 0;   // as IBeatAnalyzer::GetTempo
  float tempoBeforeFold = 0.0f;
  int32_t foldFactor = 1;     // 1 (not folded), 2 or 4
  int32_t meter = 0;          // beats per bar of the piece; 0 when the method does not say
  std::vector<Beat> beats;    // in time order; empty for silence or music without a beat
  std::vector<Bar> bars;
  std::vector<Section> sections;
  // The records IBeatAnalyzer::GetBeats would give for this analysis.
  std::vector<BeatRecord> records;
  // Mean loudness per block of 1024 samples at 44 100 Hz (loudnessBlockSeconds each), from
  // the first analysed block on; for pictures.
  std::vector<float> loudness;
  double loudnessBlockSeconds = 1024.0 / 44100.0;
  double loudnessStart = 0.0;  // seconds: time of loudness[0]

  // The steps of this analysis in the order they ran, each with its wall-clock time:
  // "decoding" (reading, decoding and measuring the file block by block; not for pushed
  // samples; the precise method reads its frames there too), "onsets" (the onsets the method
  // takes from the block measurements), "grid" (beats, fold, bars, sections, records).
  // Empty for a result read from a cache.
  std::vector<StepTime> steps;

  // With a cache folder: empty when this result was kept there or had nothing to be kept
  // (Options::writeCache off, a file that changed while it was read, a result read back),
  // else one line on why it could not be ("the result could not be kept in the cache folder
  // ...: No space left on device"). The analysis itself succeeded; a front end analysing
  // many files says it once.
  std::string cacheProblem;
};

// fraction: 0 to 1, of the file's expected duration (or of the range). Runs on the decoding
// thread; keep it short and do not call the engine from it.
using ProgressCallback = std::function<void(double fraction)>;

// The layout of samples pushed by the caller.
enum class SampleFormat : int32_t {
  kFloat32 = 0,  // full scale is 1.0
  kFloat64 = 1,
  kInt16 = 2,    // full scale is 32768
  kInt32 = 3,    // full scale is 2^31
};

struct SampleSpec {
  int32_t sampleRate = 44100;  // 1 000 to 768 000 Hz
  int32_t channels = 2;        // 1 to 64; more than two are mixed down as the decoding does
  SampleFormat format = SampleFormat::kFloat32;
  bool planar = false;         // one array per channel, else interleaved frames
};

class SampleFeed;

class PULSOR_ENGINE_API Engine {
 public:
  // Null when an option is out of range (problem, when not null, says which) or memory
  // runs out.
  static std::unique_ptr<Engine> Create(const Options& options, std::string* problem = nullptr);
  virtual ~Engine();

  virtual const Options& GetOptions() const = 0;

  // Decodes and analyses one file, or answers from the cache folder.
  virtual Result AnalyzeFile(const std::string& path, const ProgressCallback& progress = {}) = 0;

  // Starts the analysis of audio the caller holds: push it in pieces of any size (at most
  // 24 hours in all, at its own rate), then Finish. Conversion to 44 100 Hz stereo is the
  // decoding's own. Null with a reason in problem when the rate, channel count or format is
  // out of range, or another feed of this engine is open. The engine runs nothing else until
  // the feed is finished or destroyed. An engine destroyed while its feed is open leaves the
  // feed harmless: every later Push answers false, Finish kInvalidArgument, and the feed may
  // still be destroyed.
  virtual std::unique_ptr<SampleFeed> BeginSamples(const SampleSpec& audio, std::string* problem = nullptr) = 0;

  // Ends the analysis in progress as kAborted within 100 ms, wherever it waits (a stalled
  // read, the throttle's sleep, a slow probe). When no analysis runs, the next one answers
  // kAborted at once; either way the request is used up by the call it ends.
  virtual void Cancel() = 0;

 protected:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

class PULSOR_ENGINE_API SampleFeed {
 public:
  virtual ~SampleFeed();
  // frames: samples per channel. data: planar, one pointer per channel; interleaved, one
  // pointer. False when the feed has failed (Finish then says why: the samples, the engine
  // busy or gone, more than 24 hours pushed) or was finished.
  virtual bool Push(const void* const* data, int64_t frames) = 0;
  // Analyses what was pushed; a second call answers kInvalidArgument.
  virtual Result Finish() = 0;

 protected:
  SampleFeed() = default;
  SampleFeed(const SampleFeed&) = delete;
  SampleFeed& operator=(const SampleFeed&) = delete;
};

// The engine's version, "major.minor.patch"; part of every cache key.
PULSOR_ENGINE_API const char* EngineVersion();

// The file name endings of the audio files this build decodes, lower case, each with its
// dot, separated by single spaces (".wav .wave .mp3 ..."), for a front end that looks for
// audio files by name, as a folder search does. A file is decoded by what it holds, whatever
// its name.
PULSOR_ENGINE_API const char* AudioFileExtensions();

// Whether what the decoders say about the files they read (damaged frames, a format found
// only by a weak guess: FFmpeg's log, at the level the process gave av_log_set_level) goes
// to standard error. Off by default: the engine and libpulsor.so print nothing. For the
// whole process, from any thread; a build without FFmpeg has nothing to say.
PULSOR_ENGINE_API void SetDecoderLog(bool shown);

// What the engine keeps in a cache folder (Options::cacheFolder), by kind: files and bytes.
struct CacheUsage {
  int64_t resultFiles = 0;  // kept results, one per file and options
  int64_t resultBytes = 0;
  int64_t blockFiles = 0;   // kept block measurements, one per file (Options::featureCache)
  int64_t blockBytes = 0;

  int64_t Files() const { return resultFiles + blockFiles; }
  int64_t Bytes() const { return resultBytes + blockBytes; }
};

// Counts the engine's own files in folder: regular files named as the engine names its
// kept results. Anything else there is left out: other files, links (wherever they lead),
// folders and what they hold. A link naming the folder itself is followed. A folder that
// does not exist holds nothing. kOk; kInvalidArgument for an empty name or one holding a
// zero byte; kCannotOpen when the folder cannot be listed (problem, when not null, says why).
// Nothing in the folder changes. The layout of the files is the engine's own and may change
// with its version; this is how a front end learns what they take.
PULSOR_ENGINE_API Status MeasureCacheFolder(const std::string& folder, CacheUsage* usage,
                                            std::string* problem = nullptr);

// Removes what MeasureCacheFolder counts, and the temporaries of writers that died while
// writing (untouched for ten minutes and held by no writer), and nothing else: no other
// file, no link and nothing a link leads to, no folder. Each file is removed by its name in
// the folder as it was first opened. removed (may be null): what was removed. kOk;
// kInvalidArgument as above; kCannotOpen when the folder cannot be listed or a file could
// not be removed (the others still are; problem names the first and says why). Engines
// writing into the folder meanwhile lose nothing but the removed results.
PULSOR_ENGINE_API Status ClearCacheFolder(const std::string& folder, CacheUsage* removed,
                                          std::string* problem = nullptr);

}  // namespace v1
}  // namespace pulsor

#endif /* PULSOR_ENGINE_H */
