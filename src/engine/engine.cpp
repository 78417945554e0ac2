/*
 * Creates the engine and takes a music file from its path to a Result by the shortest route the
 * caches allow. CreateEngine checks the options before an EngineImpl is built. AnalyzeFile holds a
 * turn on the engine and hands over to Analyse, which looks for a kept result, then for kept block
 * measurements, and decodes only when it has neither. Keep writes back what was found, under keys
 * made from a stamp taken before the file was read. Exceptions stop at CreateEngine and
 * AnalyzeFile, which turn them into statuses.
 */
#include <new>
#include <optional>

#include "decoding/audio_formats.h"
#include "decoding/decoder_log.h"
#include "engine/engine_impl.h"
#include "engine/host_settings.h"
#include "engine/music_file.h"
#include "engine/options_check.h"

#ifndef PULSOR_ENGINE_VERSION
#error "PULSOR_ENGINE_VERSION must be defined by the build"
#endif

namespace pulsor {
// The public interface's names are defined in its versioned namespace (engine.h).
inline namespace v1 {

// There is no default label, so a compiler can warn about an enumerator left out; a number that
// matches none, which the C interface may cast in, reaches the last return.
const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kCannotOpen: return "cannot-open";
    case Status::kNotAudio: return "not-audio";
    case Status::kNoAudio: return "no-audio";
    case Status::kAborted: return "aborted";
    case Status::kOutOfMemory: return "out-of-memory";
    case Status::kInvalidArgument: return "invalid-argument";
    case Status::kDecodeError: return "decode-error";
    case Status::kInternalError: return "internal-error";
  }
  return "unknown";
}

const char* MethodName(Method method) {
  switch (method) {
    case Method::kClassic: return "classic";
    case Method::kPrecise: return "precise";
  }
  return "unknown";
}

const char* SourceName(Source source) {
  switch (source) {
    case Source::kDecoded: return "decoded";
    case Source::kBeatCache: return "beat-cache";
    case Source::kFeatureCache: return "feature-cache";
  }
  return "unknown";
}

const char* EngineVersion() { return PULSOR_ENGINE_VERSION; }

const char* AudioFileExtensions() { return decoding::AudioFileExtensions(); }

void SetDecoderLog(bool shown) { decoding::SetDecoderLog(shown); }

Engine::~Engine() = default;
SampleFeed::~SampleFeed() = default;

// The status is dropped here: a null engine tells the caller of the failure, and problem holds the
// reason.
std::unique_ptr<Engine> Engine::Create(const Options& options, std::string* problem) {
  std::unique_ptr<Engine> engine;
  engine::CreateEngine(options, &engine, problem);
  return engine;
}

}  // namespace v1

namespace engine {

Status CreateEngine(const Options& options, std::unique_ptr<Engine>* engine, std::string* problem) {
  engine->reset();
  try {
    if (const std::optional<std::string> wrong = OptionsProblem(options)) {
      if (problem != nullptr) *problem = *wrong;
      return Status::kInvalidArgument;
    }
    *engine = std::make_unique<EngineImpl>(options);
    // Cleared on success, so text from an earlier failed call does not linger.
    if (problem != nullptr) problem->clear();
    return Status::kOk;
  } catch (...) {
    // Memory ran out (for the engine, or for the problem text).
    try {
      if (problem != nullptr) *problem = "out of memory";
    } catch (...) {
    }
    return Status::kOutOfMemory;
  }
}

EngineImpl::EngineImpl(const Options& options, const analyzer::AnalyzerSeams& seams)
    : options_(options), runner_(EngineSettings(options), MakeMethod(options.method), &cancel_, seams) {
  // Without a cache folder store_ stays empty; Analyse then takes no stamp, and its cache steps
  // all depend on that stamp.
  if (!options_.cacheFolder.empty()) store_.emplace(options_.cacheFolder);
}

EngineImpl::~EngineImpl() {
  // A feed is handed to the caller and may outlive the engine, so it is told while the engine's
  // members still exist.
  if (LiveFeed* feed = feed_.load()) feed->EngineGone();
}

void EngineImpl::Cancel() {
  // The flag goes first, so whatever Interrupt reaches already finds it set.
  cancel_.store(true);
  runner_.Interrupt();
}

Result EngineImpl::Failure(const std::string& path, Status status, std::string message) const {
  Result result;
  result.status = status;
  result.message = std::move(message);
  result.path = path;
  result.method = options_.method;
  return result;
}

Result EngineImpl::AnalyzeFile(const std::string& path, const ProgressCallback& progress) {
  try {
    // Declared before hold and so destroyed after it: the timings are delivered while the turn is
    // still held.
    const Turn turn(*this);
    if (!turn.Held()) return Failure(path, Status::kInvalidArgument, kBusyMessage);
    // The steps' timings reach the process's profiling table once, at the end.
    const analyzer::ProfileHold hold(runner_.MutableState().Profile());
    return Analyse(path, progress);
  } catch (const std::bad_alloc&) {
    try {
      // Building the failure copies strings and can itself run out of memory; the fallback is a
      // bare Result without path or message.
      return Failure(path, Status::kOutOfMemory, "out of memory");
    } catch (...) {
      return Result();
    }
  } catch (...) {
    try {
      return Failure(path, Status::kInternalError, "internal error");
    } catch (...) {
      return Result();
    }
  }
}

Result EngineImpl::Analyse(const std::string& path, const ProgressCallback& progress) {
  if (feed_ != nullptr) return Failure(path, Status::kInvalidArgument, "a sample feed of this engine is still open");
  if (TakeCancel()) return Failure(path, Status::kAborted, "aborted");
  if (const std::optional<FileProblem> problem = CheckMusicFile(path)) {
    return Failure(path, problem->status, problem->message);
  }

  // The stamp comes before the audio is read: what is kept is tied to the file as it was
  // then, and kept only when the file is still so afterwards.
  const std::optional<MusicStamp> before = store_ ? TakeMusicStamp(path) : std::nullopt;
  // before has a value only when store_ does, so testing it also covers the store_ calls below.
  if (before && options_.readCache) {
    if (std::optional<Result> kept = store_->ReadResult(ResultKey(EngineVersion(), options_, *before))) {
      kept->path = path;
      kept->source = Source::kBeatCache;
      if (progress) progress(1.0);
      // kept is an optional, so without the move the Result inside it would be copied.
      return std::move(*kept);
    }
  }

  Source source = Source::kDecoded;
  std::optional<analyzer::MeasureOutcome> outcome;
  // The second chance, when no result was kept for these exact options: it spares the decoding,
  // while the analysis further down still runs.
  if (before && BlocksServe() && options_.readCache) {
    if (const std::optional<std::vector<features::BlockFeatures>> blocks =
            store_->ReadBlocks(BlocksKey(EngineVersion(), options_.method, *before))) {
      outcome = runner_.RestoreBlocks(*blocks);
      source = Source::kFeatureCache;
      if (progress) progress(1.0);
    }
  }
  // Whatever RestoreBlocks answered stands, so the file is measured only when no blocks were read.
  if (!outcome) outcome = runner_.MeasureFile(path, progress);
  if (*outcome != analyzer::MeasureOutcome::kMeasured) {
    if (*outcome == analyzer::MeasureOutcome::kAborted) TakeCancel();
    return Failure(path, StatusOf(*outcome),
                   MessageOf(*outcome, path, !WholeFile(), runner_.State().DecodingRefusal()));
  }
  // The band series are kept only when Keep will write the block measurements.
  const bool keepBlocks = before && options_.writeCache && BlocksServe() && source == Source::kDecoded && WholeFile();
  runner_.Analyse(keepBlocks ? BandSeries::kKept : BandSeries::kReleased);
  // A cancel that arrives during the analysis is honoured here, before anything is written to the
  // cache.
  if (TakeCancel()) return Failure(path, Status::kAborted, "aborted");

  Result result;
  result.status = Status::kOk;
  result.path = path;
  result.source = source;
  runner_.FillResult(result);
  if (before) Keep(path, *before, source == Source::kDecoded, result);
  return result;
}

// A failed write leaves the status at kOk and only fills cacheProblem. The blocks are tried only
// once the result is written, so problem holds the reason of the write that failed. The text is
// set after WriteResult, so the kept copy does not contain it.
void EngineImpl::Keep(const std::string& path, const MusicStamp& before, bool decoded, Result& result) const {
  if (!options_.writeCache) return;
  const std::optional<MusicStamp> after = TakeMusicStamp(path);
  if (!after || !(*after == before)) return;  // changed while it was read: a copy under way
  std::string problem;
  bool kept = store_->WriteResult(ResultKey(EngineVersion(), options_, before), result, &problem);
  // The measurements of the whole file serve every later range and fold.
  if (kept && BlocksServe() && decoded && WholeFile()) {
    const analyzer::BlockSeries& blocks = runner_.State().Blocks();
    kept = store_->WriteBlocks(BlocksKey(EngineVersion(), options_.method, before), blocks.volume, blocks.subbands,
                               &problem);
  }
  if (!kept) result.cacheProblem = "the result could not be kept in the cache folder " + options_.cacheFolder + ": " + problem;
}

}  // namespace engine
}  // namespace pulsor
