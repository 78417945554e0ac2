// The command line of each subcommand, parsed into plain settings. Parsing prints nothing:
// a usage error comes back as its message, and the caller exits with status 2.
#ifndef PULSOR_TOOLS_OPTIONS_H
#define PULSOR_TOOLS_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "pulsor/engine.h"

namespace pulsor::cli {

enum class Format { Table, Json, Jsonl, Csv, Audacity, Svl, Beats, Tempo, Times };

// What changes the results of an analysis, and how the decoding runs.
struct AnalysisChoices {
  bool fold = false;  // the tempo as played; --fold (classic only) asks for the library's grid
  Method method = Method::kPrecise;  // --method classic: the analysis of libpulsor.so
  double rangeStart = 0.0;  // seconds
  double rangeEnd = 0.0;    // seconds; 0: to the end
  bool throttle = false;
  bool progress = true;  // on a terminal only
  bool profile = false;
  bool verbose = false;  // the decoders' own messages on standard error
  std::optional<std::string> cacheDir;  // --cache-dir
  bool useCache = true;
};

struct AnalyzeOptions {
  AnalysisChoices choices;
  Format format = Format::Table;      // --format, else from -o's extension, else the table
  std::optional<std::string> output;  // -o FILE; none: standard output (so is "-o -")
  bool recursive = false;
  bool featureCache = false;
  int jobs = 0;  // 0: one per core
  std::vector<std::string> paths;
};

struct PlotOptions {
  AnalysisChoices choices;
  std::string file;
  std::string output;  // ends in .svg, or .html / .htm; "-": the SVG on standard output
  bool html = false;
};

struct CacheOptions {
  std::optional<std::string> cacheDir;
  bool clear = false;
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
ParseResult ParseCache(const std::vector<std::string>& args, CacheOptions& options);
ParseResult ParseGenerate(const std::vector<std::string>& args, GenerateOptions& options);

// Formats that describe one piece (a label track, a beat list) and take one file.
bool TakesOneFile(Format format);
const char* FormatName(Format format);

extern const char kMainUsage[];
// With the endings of the audio files a folder search picks, as this build decodes them.
std::string AnalyzeUsage();
extern const char kPlotUsage[];
extern const char kCacheUsage[];
extern const char kGenerateUsage[];

}  // namespace pulsor::cli

#endif
