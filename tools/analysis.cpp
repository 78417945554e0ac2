#include "analysis.h"

#include <pwd.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "analyzer/profiling.h"
#include "analyzer/wide_path.h"
#include "cache/file_stamp.h"
#include "decoding/graph.h"
#include "inputs.h"
#include "interrupt.h"
#include "sidecar.h"
#include "text.h"

#ifndef PULSOR_VERSION
#error "PULSOR_VERSION must be defined by the build"
#endif

namespace pulsor::cli {
namespace fs = std::filesystem;

namespace {

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

std::string SidecarPath(const BeatAnalyzer& engine, const std::wstring& wide) {
  return ToFileSystemPath(engine.BeatCachePath(wide)) + ".cli";
}

std::string NoAudioReason(const fs::path& path) {
  std::string reason = "no decodable audio";
  if (!decoding::CompressedFormatsAvailable() && AsciiLower(path.extension().native()) != ".wav") {
    reason += " (this build decodes WAV files only)";
  }
  return reason;
}

}  // namespace

std::unique_ptr<FileAnalyzer> FileAnalyzer::Create(const AnalysisSettings& settings) {
  try {
    return std::unique_ptr<FileAnalyzer>(new FileAnalyzer(settings, std::make_unique<BeatAnalyzer>()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

FileAnalyzer::FileAnalyzer(const AnalysisSettings& settings, std::unique_ptr<BeatAnalyzer> engine)
    : settings_(settings), engine_(std::move(engine)), host_(*engine_) {
  const AnalysisChoices& choices = settings_.choices;
  host_.SetFoldFastTempo(choices.fold);
  if (choices.haveRange) host_.SetAnalysisRange(choices.rangeStart, choices.rangeEnd);
  if (choices.throttle) host_.SetThrottle(2, 1);
  if (settings_.cacheFolder) {
    const std::optional<std::wstring> folder = WideFromUtf8(settings_.cacheFolder->native());
    if (folder) {
      host_.SetCacheFolder(folder->c_str());
      host_.SetUseBeatCache(true);
      engine_->useFeatureCache = settings_.featureCache;
    } else {
      settings_.cacheFolder.reset();  // a folder the analyzer cannot name is no folder
    }
  }
}

Outcome FileAnalyzer::Analyze(const fs::path& path, int32_t* progress) {
  Outcome outcome;
  outcome.analysis.musicPath = path.native();
  if (std::optional<std::string> problem = ReadProblem(path)) {
    outcome.reason = *problem;
    return outcome;
  }
  const std::optional<std::wstring> wide = WideFromUtf8(path.native());
  if (!wide) {
    outcome.reason = "its name is not valid UTF-8, which the analysis cannot open";
    return outcome;
  }
  host_.SetProgress(0, kProgressEnd, progress);
  bool ok = false;
  try {
    ok = settings_.cacheFolder ? AnalyzeCached(*wide, path.native(), outcome.analysis)
                               : AnalyzeFresh(*wide, path.native(), false, outcome.analysis);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  host_.SetProgress(0, kProgressEnd, nullptr);
  if (Interrupted()) {
    // Whatever finished after the interrupt is not reported.
    outcome.aborted = true;
    outcome.reason = "aborted";
    return outcome;
  }
  if (!ok) {
    std::optional<std::string> problem = ReadProblem(path);
    outcome.reason = problem ? *problem : NoAudioReason(path);
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

// The beat cache answers only when the sidecar describes this music file as it is now;
// anything else is analysed afresh and both files are written again.
bool FileAnalyzer::AnalyzeCached(const std::wstring& wide, const std::string& utf8, Analysis& analysis) {
  const std::optional<Sidecar> sidecar = ReadSidecar(SidecarPath(*engine_, wide));
  const std::optional<FileStamp> stamp = TakeFileStamp(utf8);
  const bool describes = sidecar && stamp && sidecar->stamp == *stamp && sidecar->musicPath == utf8;
  if (!describes) return AnalyzeFresh(wide, utf8, true, analysis);

  // The driver sets the fold factor on every analysis it runs; a beat cache answer leaves
  // it alone.
  engine_->foldFactorApplied = 0;
  if (!host_.AnalyzeMusicFile(wide.c_str())) return false;
  const bool fromCache = engine_->foldFactorApplied == 0;
  if (!fromCache) {
    // The cache file did not match; the driver has written a new one.
    ReadResults(analysis);
    Keep(wide, utf8, false);
    return true;
  }
  ReadResults(analysis);
  if (SameBits(engine_->duration, sidecar->duration) && SameBits(engine_->tempo, sidecar->tempo) &&
      analysis.records.size() == static_cast<size_t>(sidecar->recordCount)) {
    analysis.fold = sidecar->fold;
    analysis.tempoBeforeFold = sidecar->tempoBeforeFold;
    return true;
  }
  // A beat cache file the sidecar does not describe (written for another file whose
  // cache name is the same, or by another version of it): start again.
  return AnalyzeFresh(wide, utf8, true, analysis);
}

bool FileAnalyzer::AnalyzeFresh(const std::wstring& wide, const std::string& utf8, bool keep, Analysis& analysis) {
  host_.SetUseBeatCache(false);
  const bool ok = host_.AnalyzeMusicFile(wide.c_str());
  host_.SetUseBeatCache(settings_.cacheFolder.has_value());
  if (!ok) return false;
  ReadResults(analysis);
  if (keep) Keep(wide, utf8, true);
  return true;
}

// Writes the beat cache file (when asked: the driver has not) and then the sidecar, each
// whole or not at all. After an interrupt nothing more is written.
// A file that cannot be kept, even for want of memory, changes nothing about the result.
void FileAnalyzer::Keep(const std::wstring& wide, const std::string& utf8, bool writeBeatCache) {
  try {
    KeepFiles(wide, utf8, writeBeatCache);
  } catch (const std::bad_alloc&) {
  }
}

void FileAnalyzer::KeepFiles(const std::wstring& wide, const std::string& utf8, bool writeBeatCache) {
  if (Interrupted()) return;
  if (writeBeatCache) engine_->WriteBeatCache(wide, engine_->BeatCachePath(wide));
  const std::optional<FileStamp> stamp = TakeFileStamp(utf8);
  if (!stamp || Interrupted()) return;
  Sidecar sidecar;
  sidecar.stamp = *stamp;
  sidecar.duration = engine_->duration;
  sidecar.tempo = engine_->tempo;
  sidecar.recordCount = static_cast<int32_t>(engine_->beatRecords.size());
  sidecar.fold = engine_->foldFactorApplied;
  sidecar.tempoBeforeFold = engine_->tempoBeforeFold;
  sidecar.musicPath = utf8;
  WriteSidecar(SidecarPath(*engine_, wide), sidecar);
}

void FileAnalyzer::ReadResults(Analysis& analysis) {
  int32_t count = 0;
  host_.GetBeats(nullptr, &count);
  analysis.records.assign(static_cast<size_t>(count > 0 ? count : 0), BeatRecord{});
  if (count > 0) host_.GetBeats(analysis.records.data(), &count);
  analysis.durationMs = host_.GetDurationMs();
  analysis.tempo = host_.GetTempo();
  analysis.duration = engine_->duration;
  analysis.tempoBpm = engine_->tempo;
  analysis.fold = engine_->foldFactorApplied;
  analysis.tempoBeforeFold = engine_->tempoBeforeFold;
}

std::string CacheFolderName(const AnalysisChoices& choices) {
  std::string name = PULSOR_VERSION;
  name += choices.fold ? "-fold" : "-nofold";
  if (choices.haveRange) {
    name += "-range-" + RoundTripFloat(choices.rangeStart) + "-" + RoundTripFloat(choices.rangeEnd);
  }
  return name;
}

std::optional<fs::path> PrepareCacheFolder(const std::optional<std::string>& base, const AnalysisChoices& choices,
                                           std::string& warning) {
  fs::path root;
  if (base) {
    root = AbsolutePath(*base);
  } else {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      root = fs::path(xdg) / "pulsor";
    } else {
      if (home == nullptr || home[0] == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
      }
      if (home == nullptr || home[0] == '\0') {
        warning = "no home folder for the cache (set XDG_CACHE_HOME or use --cache-dir); analysing without it";
        return std::nullopt;
      }
      root = fs::path(home) / ".cache" / "pulsor";
    }
  }
  const fs::path folder = root / CacheFolderName(choices);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) {
    warning = "cannot use the cache folder " + PrintableName(folder.native()) + " (" +
              (error ? error.message() : std::string("not a folder")) + "); analysing without it";
    return std::nullopt;
  }
  return folder;
}

std::string ProfileReport() {
  std::string report = "profile, accumulated milliseconds per scope:\n";
  for (const auto& [name, milliseconds] : ProfileTable::Process().Snapshot()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-32s %10u\n", ToFileSystemPath(name).c_str(), milliseconds);
    report += line;
  }
  return report;
}

}  // namespace pulsor::cli
