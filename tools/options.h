// The command line of each subcommand, parsed into plain settings. Parsing prints nothing:
// a usage error comes back as its message, and the caller exits with status 2.
#ifndef PULSOR_TOOLS_OPTIONS_H
#define PULSOR_TOOLS_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace pulsor::cli {

enum class Format { Table, Json, Jsonl, Csv, Audacity, Beats };

// What changes the results of an analysis, and how the decoding runs.
struct AnalysisChoices {
  bool fold = true;
  bool haveRange = false;
  float rangeStart = 0.0f;  // seconds
  float rangeEnd = 0.0f;    // seconds, above rangeStart
  bool throttle = false;
  bool progress = true;  // on a terminal only
  bool profile = false;
};

struct AnalyzeOptions {
  AnalysisChoices choices;
  Format format = Format::Table;
  std::optional<std::string> output;  // -o; standard output when absent
  bool recursive = false;
  std::optional<std::string> cacheDir;
  bool useCache = true;
  bool featureCache = false;
  int jobs = 0;  // 0: one per core
  std::vector<std::string> paths;
};

struct PlotOptions {
  AnalysisChoices choices;
  std::string file;
  std::string output;  // ends in .svg, or .html / .htm
  bool html = false;
};

struct GenerateOptions {
  std::string output;
  double seconds = 30.0;
};

// The outcome of parsing one subcommand's arguments (those after its name).
enum class ParseStatus { Run, Help, UsageError };
struct ParseResult {
  ParseStatus status = ParseStatus::Run;
  std::string message;  // the usage error, for UsageError
};

ParseResult ParseAnalyze(const std::vector<std::string>& args, AnalyzeOptions& options);
ParseResult ParsePlot(const std::vector<std::string>& args, PlotOptions& options);
ParseResult ParseGenerate(const std::vector<std::string>& args, GenerateOptions& options);

extern const char kMainUsage[];
extern const char kAnalyzeUsage[];
extern const char kPlotUsage[];
extern const char kGenerateUsage[];

}  // namespace pulsor::cli

#endif
