/*
 * Runs one music file at a time through the beat analyzer and copies the outcome into an Answer,
 * reusing cached results when a cache folder could be set up. Analyze chooses between
 * AnalyzeCached and AnalyzeFresh. Both copy results out through Read, and Keep stores a sidecar
 * with the fold values and the data needed to check the cache entry later. The steps share the
 * analyzer's state, so Read and Keep must run before the next file is analysed.
 */
#include "interim_analyzer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <new>

#include "analyzer/beat_analyzer.h"
#include "analyzer/profiling.h"
#include "analyzer/wide_path.h"
#include "cache/file_stamp.h"
#include "decoding/graph.h"
#include "grid/records.h"
#include "sidecar.h"
#include "text.h"

#ifndef PULSOR_VERSION
#error "PULSOR_VERSION must be defined by the build"
#endif

namespace pulsor::interim {
namespace {

namespace fs = std::filesystem;
using cli::Sidecar;

// Compares representations, not values: a NaN matches an identical NaN, and 0.0 differs from -0.0.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

std::string CacheFolderName(const Settings& settings) {
  std::string name = PULSOR_VERSION;
  name += settings.fold ? "-fold" : "-nofold";
  // Fold and range are part of the name, so results made under different ones do not share a
  // folder. An end of 0 or less means no range, as in the constructor.
  if (settings.rangeEnd > 0.0f) {
    name += "-range-" + cli::RoundTripFloat(settings.rangeStart) + "-" + cli::RoundTripFloat(settings.rangeEnd);
  }
  return name;
}

}  // namespace

struct Analyzer::State {
  BeatAnalyzer analyzer;
  IBeatAnalyzer& host = analyzer;
  bool cached = false;
  // The caller's flag; Analyze sets it before the calls that lead to Keep, which dereferences it.
  const std::atomic<bool>* stop = nullptr;

  std::string SidecarPath(const std::wstring& wide) const {
    return ToFileSystemPath(analyzer.BeatCachePath(wide)) + ".cli";
  }

  bool AnalyzeCached(const std::wstring& wide, const std::string& utf8, Answer& answer) {
    const std::optional<Sidecar> sidecar = cli::ReadSidecar(SidecarPath(wide));
    const std::optional<FileStamp> stamp = TakeFileStamp(utf8);
    const bool describes = sidecar && stamp && sidecar->stamp == *stamp && sidecar->musicPath == utf8;
    if (!describes) return AnalyzeFresh(wide, utf8, true, answer);
    analyzer.foldFactorApplied = 0;  // the driver sets it; a beat cache answer does not
    if (!host.AnalyzeMusicFile(wide.c_str())) return false;
    // Still 0 means the beat cache answered. Otherwise a full analysis ran, so its details can be
    // read and only the sidecar is written here.
    if (analyzer.foldFactorApplied != 0) {
      Read(answer, false);
      Keep(wide, utf8, false);
      return true;
    }
    // The sidecar may lend its fold values only to the records it was written for: if it notes 480
    // and 479 were loaded, the file is analysed afresh.
    if (SameBits(analyzer.duration, sidecar->duration) && SameBits(analyzer.tempo, sidecar->tempo) &&
        analyzer.beatRecords.size() == static_cast<size_t>(sidecar->recordCount)) {
      analyzer.foldFactorApplied = sidecar->fold;
      analyzer.tempoBeforeFold = sidecar->tempoBeforeFold;
      Read(answer, true);
      return true;
    }
    return AnalyzeFresh(wide, utf8, true, answer);
  }

  bool AnalyzeFresh(const std::wstring& wide, const std::string& utf8, bool keep, Answer& answer) {
    host.SetUseBeatCache(false);
    const bool ok = host.AnalyzeMusicFile(wide.c_str());
    // Restored before ok is tested, so that an analysis returning false does not leave the cache
    // switched off.
    host.SetUseBeatCache(cached);
    if (!ok) return false;
    Read(answer, false);
    if (keep) Keep(wide, utf8, true);
    return true;
  }

  // Callers run Read first, so running out of memory here costs the cache entry and not the
  // answer. Nothing is stored once a stop is requested, as the results may then be incomplete.
  void Keep(const std::wstring& wide, const std::string& utf8, bool writeBeatCache) {
    if (*stop) return;
    try {
      if (writeBeatCache) analyzer.WriteBeatCache(wide, analyzer.BeatCachePath(wide));
      const std::optional<FileStamp> stamp = TakeFileStamp(utf8);
      if (!stamp || *stop) return;
      Sidecar sidecar;
      sidecar.stamp = *stamp;
      sidecar.duration = analyzer.duration;
      sidecar.tempo = analyzer.tempo;
      sidecar.recordCount = static_cast<int32_t>(analyzer.beatRecords.size());
      sidecar.fold = analyzer.foldFactorApplied;
      sidecar.tempoBeforeFold = analyzer.tempoBeforeFold;
      sidecar.musicPath = utf8;
      cli::WriteSidecar(SidecarPath(wide), sidecar);
    } catch (const std::bad_alloc&) {
    }
  }

  void Read(Answer& answer, bool fromCache) {
    answer.fromCache = fromCache;
    answer.duration = analyzer.duration;
    answer.durationMs = host.GetDurationMs();
    answer.tempo = analyzer.tempo;
    answer.tempoRounded = host.GetTempo();
    answer.tempoBeforeFold = analyzer.tempoBeforeFold;
    answer.fold = analyzer.foldFactorApplied;
    answer.records = analyzer.beatRecords;
    // A cached answer carries the totals and the records; the section, bar, beat time and loudness
    // lists are left as they were.
    if (fromCache) return;
    // Flattens the tree in order, so times, ends and inserted stay parallel. It appends, so the
    // answer must come in empty.
    for (const SectionEntry& section : analyzer.sectionEntries) {
      answer.sections.push_back({section.meanVolume, section.onsetSum, section.onsetPerBeat});
      for (const BarEntry& bar : section.bars) {
        answer.bars.push_back({bar.meanVolume, bar.onsetSum, bar.onsetPerBeat});
        for (const BeatEntry& beat : bar.beats) {
          answer.times.push_back(beat.time);
          answer.ends.push_back(beat.endTime);
          answer.inserted.push_back(beat.kind != Detected);
        }
      }
    }
    // A negative count becomes 0 before the unsigned cast, which would otherwise make it huge and
    // let the whole series through. With 100 values and a count of 80, 80 are copied.
    const size_t blocks = std::min(analyzer.volumeSeries.size(), static_cast<size_t>(std::max(analyzer.blockCount, 0)));
    answer.loudness.assign(analyzer.volumeSeries.begin(), analyzer.volumeSeries.begin() + static_cast<std::ptrdiff_t>(blocks));
  }
};

Analyzer::Analyzer(const Settings& settings) : state_(std::make_unique<State>()) {
  IBeatAnalyzer& host = state_->host;
  host.SetFoldFastTempo(settings.fold);
  if (settings.rangeEnd > 0.0f) host.SetAnalysisRange(settings.rangeStart, settings.rangeEnd);
  if (settings.throttle) host.SetThrottle(settings.throttleInterval, settings.throttleSleepMs);
  if (settings.cacheFolder.empty()) return;
  const fs::path folder = fs::path(settings.cacheFolder) / CacheFolderName(settings);
  std::error_code error;
  fs::create_directories(folder, error);
  const std::optional<std::wstring> wide = cli::WideFromUtf8(folder.native());
  // If the folder cannot be created or its name converted, caching stays off and analysis works
  // without it. The error from creating it is tested before is_directory overwrites it.
  if (!error && wide && fs::is_directory(folder, error)) {
    host.SetCacheFolder(wide->c_str());
    host.SetUseBeatCache(true);
    state_->analyzer.useFeatureCache = settings.featureCache;
    state_->cached = true;
  }
}

// Defined here because deleting state_ needs the complete State.
Analyzer::~Analyzer() = default;

Answer Analyzer::Analyze(const std::string& utf8, int32_t* progress, const std::atomic<bool>& stop) {
  Answer answer;
  const std::optional<std::wstring> wide = cli::WideFromUtf8(utf8);
  if (!wide) return answer;
  state_->stop = &stop;
  state_->host.SetProgress(0, 1000, progress);
  try {
    answer.ok = state_->cached ? state_->AnalyzeCached(*wide, utf8, answer) : state_->AnalyzeFresh(*wide, utf8, false, answer);
  } catch (const std::bad_alloc&) {
    // Drops whatever Read had already copied, so that no half-filled answer is returned.
    answer = Answer{};
  }
  // Detaches the caller's counter, which need not outlive this call.
  state_->host.SetProgress(0, 1000, nullptr);
  return answer;
}

// Does not set the stop flag given to Analyze, which is what Keep looks at.
void Analyzer::Abort() { state_->host.Abort(); }

bool CompressedFormatsAvailable() { return decoding::CompressedFormatsAvailable(); }

std::string ProcessProfile() {
  std::string report = "profile, accumulated milliseconds per scope:\n";
  for (const auto& [name, milliseconds] : ProfileTable::Process().Snapshot()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-32s %10u\n", ToFileSystemPath(name).c_str(), milliseconds);
    report += line;
  }
  return report;
}

}  // namespace pulsor::interim
