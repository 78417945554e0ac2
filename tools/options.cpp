#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "text.h"

namespace pulsor::cli {

const char kMainUsage[] =
    "Usage: pulsor COMMAND [OPTIONS] ...\n"
    "\n"
    "Finds the beats, bars and sections of recorded music.\n"
    "\n"
    "Commands:\n"
    "  analyze PATH...        analyse music files (and folders, with --recursive)\n"
    "  plot FILE -o OUT.svg   draw the loudness, beats, bars and sections of one file\n"
    "                         (-o OUT.html: the same picture with the music playable)\n"
    "\n"
    "  pulsor COMMAND --help  options of a command\n"
    "  pulsor --version       the program's version\n";

const char kAnalyzeUsage[] =
    "Usage: pulsor analyze [OPTIONS] PATH...\n"
    "\n"
    "Analyses each music file and prints its duration, tempo, beats, bars and sections.\n"
    "Folders are searched with --recursive for .wav .mp3 .m4a .aac .flac .ogg .oga .opus .wma\n"
    "files (any letter case), in sorted order; names starting with '.' are skipped.\n"
    "\n"
    "Options:\n"
    "  -f, --format FORMAT   table (default), json, jsonl, csv, audacity (a label track),\n"
    "                        beats (time and position in the bar, one line per beat);\n"
    "                        audacity and beats take one file\n"
    "  -o, --output FILE     write to FILE (replaced whole, never half-written)\n"
    "  -r, --recursive       analyse the audio files in folders and their subfolders\n"
    "      --range START:END analyse up to END seconds (decoding always starts at 0;\n"
    "                        START must lie below END)\n"
    "      --no-fold         keep fast tempi as found (no fold to half or quarter tempo)\n"
    "      --cache-dir DIR   keep results under DIR (default $XDG_CACHE_HOME/pulsor,\n"
    "                        else ~/.cache/pulsor), in a folder per version and options\n"
    "      --no-cache        analyse afresh and keep nothing\n"
    "      --feature-cache   also keep the per-block series (a diagnostic)\n"
    "  -j, --jobs N          analyse N files at once (default: one per core)\n"
    "      --throttle        decode at idle priority with short pauses\n"
    "      --no-progress     no progress bar on a terminal\n"
    "      --profile         print the time spent in each step, in ms, to standard error\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 when every file was analysed, 1 when any failed, 2 for a usage error,\n"
    "130 when interrupted.\n";

const char kPlotUsage[] =
    "Usage: pulsor plot [OPTIONS] FILE -o OUT.svg|OUT.html\n"
    "\n"
    "Draws the loudness over time, every beat (detected and inserted told apart), the bar\n"
    "lines and the sections of one analysis. The HTML form plays the music beside the\n"
    "picture with a cursor that follows it; it refers to the music file, it does not copy it.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     the picture: FILE.svg, or FILE.html\n"
    "      --range START:END analyse up to END seconds\n"
    "      --no-fold         keep fast tempi as found\n"
    "      --throttle        decode at idle priority with short pauses\n"
    "      --no-progress     no progress bar on a terminal\n"
    "      --profile         print the time spent in each step, in ms, to standard error\n"
    "  -h, --help            this text\n";

const char kGenerateUsage[] =
    "Usage: pulsor generate-example [--seconds S] OUT.wav\n"
    "\n"
    "Writes a drum pattern at 120 BPM (16-bit stereo WAV, 44 100 Hz), 30 s unless told.\n";

namespace {

// Walks the arguments of one subcommand: options with a value take it from the next
// argument or after '='; "--" ends the options.
class ArgumentWalker {
 public:
  explicit ArgumentWalker(const std::vector<std::string>& args) : args_(args) {}

  bool Done() const { return index_ >= args_.size(); }
  // Whether the next argument is an option. "--" is consumed here: it and everything after
  // it are operands, so the caller checks Done() before taking one.
  bool NextIsOption() {
    const std::string& arg = args_[index_];
    if (onlyOperands_ || arg.size() < 2 || arg[0] != '-') return false;
    if (arg == "--") {
      onlyOperands_ = true;
      ++index_;
      return false;
    }
    return true;
  }
  std::string TakeOperand() { return args_[index_++]; }

  // Splits "--name=value" and takes the option; the value, if any, stays pending.
  std::string TakeOption() {
    std::string arg = args_[index_++];
    pending_.reset();
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        pending_ = arg.substr(equals + 1);
        arg.resize(equals);
      }
    }
    return arg;
  }
  // The option's value; false when there is none.
  bool TakeValue(std::string& value) {
    if (pending_) {
      value = *pending_;
      pending_.reset();
      return true;
    }
    if (Done()) return false;
    value = args_[index_++];
    return true;
  }
  // True when a flag was given a value ("--no-fold=1").
  bool FlagHasValue() const { return pending_.has_value(); }

 private:
  const std::vector<std::string>& args_;
  size_t index_ = 0;
  bool onlyOperands_ = false;
  std::optional<std::string> pending_;
};

ParseResult Error(std::string message) { return {ParseStatus::UsageError, std::move(message)}; }

bool ParseFloat(const std::string& text, float& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

bool ParseRange(const std::string& text, AnalysisChoices& choices) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  float start = 0.0f;
  float end = 0.0f;
  if (!ParseFloat(text.substr(0, colon), start) || !ParseFloat(text.substr(colon + 1), end)) return false;
  if (start < 0.0f || !(end > start)) return false;
  choices.haveRange = true;
  choices.rangeStart = start;
  choices.rangeEnd = end;
  return true;
}

bool ParseJobs(const std::string& text, int& jobs) {
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  jobs = std::atoi(text.c_str());
  return jobs >= 1 && jobs <= 1024;
}

bool ParseFormat(const std::string& text, Format& format) {
  static const std::pair<const char*, Format> kFormats[] = {
      {"table", Format::Table}, {"json", Format::Json},         {"jsonl", Format::Jsonl},
      {"csv", Format::Csv},     {"audacity", Format::Audacity}, {"beats", Format::Beats}};
  for (const auto& [name, value] : kFormats) {
    if (text == name) {
      format = value;
      return true;
    }
  }
  return false;
}

// The options every analysing command shares; false when name is none of them.
// error is set when it is one of them but its value is wrong.
bool ParseChoice(const std::string& name, ArgumentWalker& walker, AnalysisChoices& choices, std::string& error) {
  if (name == "--range") {
    std::string value;
    if (!walker.TakeValue(value)) {
      error = "--range needs START:END";
    } else if (!ParseRange(value, choices)) {
      error = "bad range '" + PrintableName(value) + "': give START:END in seconds, 0 <= START < END";
    }
    return true;
  }
  bool* flag = nullptr;
  bool setting = false;
  if (name == "--no-fold") {
    flag = &choices.fold;
  } else if (name == "--throttle") {
    flag = &choices.throttle;
    setting = true;
  } else if (name == "--no-progress") {
    flag = &choices.progress;
  } else if (name == "--profile") {
    flag = &choices.profile;
    setting = true;
  } else {
    return false;
  }
  if (walker.FlagHasValue()) {
    error = name + " takes no value";
  } else {
    *flag = setting;
  }
  return true;
}

bool IsHelp(const std::string& name) { return name == "-h" || name == "--help"; }

}  // namespace

ParseResult ParseAnalyze(const std::vector<std::string>& args, AnalyzeOptions& options) {
  ArgumentWalker walker(args);
  while (!walker.Done()) {
    if (!walker.NextIsOption()) {
      if (!walker.Done()) options.paths.push_back(walker.TakeOperand());
      continue;
    }
    const std::string name = walker.TakeOption();
    if (IsHelp(name)) return {ParseStatus::Help, {}};
    std::string error;
    std::string value;
    if (ParseChoice(name, walker, options.choices, error)) {
      if (!error.empty()) return Error(error);
    } else if (name == "-f" || name == "--format") {
      if (!walker.TakeValue(value)) return Error(name + " needs a format");
      if (!ParseFormat(value, options.format)) {
        return Error("unknown format '" + PrintableName(value) + "' (table, json, jsonl, csv, audacity, beats)");
      }
    } else if (name == "-o" || name == "--output") {
      if (!walker.TakeValue(value) || value.empty()) return Error(name + " needs a file name");
      options.output = value;
    } else if (name == "--cache-dir") {
      if (!walker.TakeValue(value) || value.empty()) return Error("--cache-dir needs a folder");
      options.cacheDir = value;
    } else if (name == "-j" || name == "--jobs") {
      if (!walker.TakeValue(value)) return Error(name + " needs a number");
      if (!ParseJobs(value, options.jobs)) return Error("bad job count '" + PrintableName(value) + "' (1 to 1024)");
    } else if (name == "-r" || name == "--recursive" || name == "--no-cache" || name == "--feature-cache") {
      if (walker.FlagHasValue()) return Error(name + " takes no value");
      if (name == "--no-cache") {
        options.useCache = false;
      } else if (name == "--feature-cache") {
        options.featureCache = true;
      } else {
        options.recursive = true;
      }
    } else {
      return Error("unknown option '" + PrintableName(name) + "'");
    }
  }
  if (options.paths.empty()) return Error("no file or folder to analyse");
  if (options.featureCache && !options.useCache) return Error("--feature-cache needs the cache; drop --no-cache");
  return {};
}

ParseResult ParsePlot(const std::vector<std::string>& args, PlotOptions& options) {
  ArgumentWalker walker(args);
  std::vector<std::string> files;
  bool haveOutput = false;
  while (!walker.Done()) {
    if (!walker.NextIsOption()) {
      if (!walker.Done()) files.push_back(walker.TakeOperand());
      continue;
    }
    const std::string name = walker.TakeOption();
    if (IsHelp(name)) return {ParseStatus::Help, {}};
    std::string error;
    if (ParseChoice(name, walker, options.choices, error)) {
      if (!error.empty()) return Error(error);
    } else if (name == "-o" || name == "--output") {
      if (!walker.TakeValue(options.output) || options.output.empty()) return Error(name + " needs a file name");
      haveOutput = true;
    } else {
      return Error("unknown option '" + PrintableName(name) + "'");
    }
  }
  if (files.empty()) return Error("no music file to plot");
  if (files.size() > 1) return Error("plot draws one file");
  if (!haveOutput) return Error("plot needs -o OUT.svg or -o OUT.html");
  options.file = files.front();
  const std::string lower = AsciiLower(options.output);
  const auto endsWith = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (endsWith(".svg")) {
    options.html = false;
  } else if (endsWith(".html") || endsWith(".htm")) {
    options.html = true;
  } else {
    return Error("the picture's name must end in .svg or .html");
  }
  return {};
}

ParseResult ParseGenerate(const std::vector<std::string>& args, GenerateOptions& options) {
  ArgumentWalker walker(args);
  std::vector<std::string> files;
  while (!walker.Done()) {
    if (!walker.NextIsOption()) {
      if (!walker.Done()) files.push_back(walker.TakeOperand());
      continue;
    }
    const std::string name = walker.TakeOption();
    if (IsHelp(name)) return {ParseStatus::Help, {}};
    if (name != "--seconds") return Error("unknown option '" + PrintableName(name) + "'");
    std::string value;
    float seconds = 0.0f;
    if (!walker.TakeValue(value) || !ParseFloat(value, seconds) || seconds <= 0.0f || seconds > 3600.0f) {
      return Error("--seconds needs a length from 0 to 3600");
    }
    options.seconds = seconds;
  }
  if (files.size() != 1) return Error("generate-example writes one file: give its name");
  options.output = files.front();
  return {};
}

}  // namespace pulsor::cli
