// One analysis of one music file on one analyzer, with the tool's cache: the analyzer's
// beat cache plus the tool's sidecar file, in a folder named after the version and the
// options that change results.
#ifndef PULSOR_TOOLS_ANALYSIS_H
#define PULSOR_TOOLS_ANALYSIS_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "options.h"
#include "pulsor/pulsor.h"

namespace pulsor::cli {

struct AnalysisSettings {
  AnalysisChoices choices;
  std::optional<std::filesystem::path> cacheFolder;  // none: nothing is read or kept
  bool featureCache = false;
};

// What the output formats print about one file.
struct Analysis {
  std::string display;     // the file as the user named it
  std::string musicPath;   // the absolute path analysed
  float duration = 0.0f;   // seconds, as analysed
  int32_t durationMs = 0;  // GetDurationMs
  int32_t tempo = 0;       // GetTempo: rounded
  float tempoBpm = 0.0f;   // unrounded
  int32_t fold = 1;        // 1, 2 or 4
  float tempoBeforeFold = 0.0f;
  std::vector<BeatRecord> records;
};

struct Outcome {
  bool ok = false;
  bool aborted = false;
  std::string reason;  // why it failed, for the user
  Analysis analysis;
};

// Progress runs from 0 to this while a file decodes.
inline constexpr int32_t kProgressEnd = 1000;

class FileAnalyzer {
 public:
  // nullptr when the analyzer cannot be made.
  static std::unique_ptr<FileAnalyzer> Create(const AnalysisSettings& settings);

  // path: absolute. progress: written by the decoding thread (atomically), may be null.
  Outcome Analyze(const std::filesystem::path& path, int32_t* progress);
  // From any thread: ends the decoding under way (a no-op between analyses).
  void Abort() { host_.Abort(); }
  // The analyzer's own state after the last analysis (for the plot).
  const BeatAnalyzer& Engine() const { return *engine_; }

 private:
  FileAnalyzer(const AnalysisSettings& settings, std::unique_ptr<BeatAnalyzer> engine);
  bool AnalyzeCached(const std::wstring& wide, const std::string& utf8, Analysis& analysis);
  bool AnalyzeFresh(const std::wstring& wide, const std::string& utf8, bool keep, Analysis& analysis);
  void Keep(const std::wstring& wide, const std::string& utf8, bool writeBeatCache);
  void KeepFiles(const std::wstring& wide, const std::string& utf8, bool writeBeatCache);
  void ReadResults(Analysis& analysis);

  AnalysisSettings settings_;
  std::unique_ptr<BeatAnalyzer> engine_;
  IBeatAnalyzer& host_;  // every analysis is driven through the host's interface
};

// The folder, under base, for the results of this version with these choices, e.g.
// "1.0.0-fold" or "1.0.0-nofold-range-0-30".
std::string CacheFolderName(const AnalysisChoices& choices);
// base: --cache-dir, or none for $XDG_CACHE_HOME/pulsor, else $HOME/.cache/pulsor.
// Creates the folder; on failure answers none and says why in warning.
std::optional<std::filesystem::path> PrepareCacheFolder(const std::optional<std::string>& base,
                                                        const AnalysisChoices& choices, std::string& warning);

// The process's profiling table: one line per scope, "name  milliseconds", in name order.
std::string ProfileReport();

}  // namespace pulsor::cli

#endif
