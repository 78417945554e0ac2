/*
 * Turns the argument list of each subcommand into a filled options struct, or into a request for
 * help or a usage error, and holds the help texts. Each parser builds a Getopt with its option
 * table and runs it with two callbacks, one for options and one for operands; for analyze and plot
 * the option callback first offers the key to ParseChoice, which handles the choices they share.
 * Checks that involve several options wait until the whole list has been read, so the order of
 * options on the command line does not matter to them. Help is answered before errors, and errors
 * before those checks. Nothing here opens or creates a file: paths and names are judged as text.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
    "  cache [--clear]        where results are kept and how much; --clear removes them\n"
    "\n"
    "  pulsor COMMAND --help  options of a command (and: man pulsor)\n"
    "  pulsor --version       the program's version\n";

namespace {

// @ENDINGS@ stands for the endings a folder search picks.
const char kAnalyzeUsageText[] =
    "Usage: pulsor analyze [OPTIONS] PATH...\n"
    "\n"
    "Analyses each music file and prints its duration, tempo, beats, bars and sections.\n"
    "The precise method (the default) finds beats, bars and meter best; --method classic\n"
    "gives the analysis of libpulsor.so byte for byte, for results that must match it.\n"
    "Folders are searched with --recursive, in sorted order, for the audio files this build\n"
    "decodes, by their endings (any letter case; names starting with '.' are skipped):\n"
    "@ENDINGS@"
    "\n"
    "\n"
    "Options:\n"
    "  -f, --format FORMAT   table (default), json, jsonl, csv, tempo (file and tempo),\n"
    "                        audacity (a label track), svl (Sonic Visualiser layer),\n"
    "                        beats (time and position in the bar), times (beat times,\n"
    "                        one per line, as mir_eval reads them); the last four take\n"
    "                        one file. Without it, -o's ending chooses: .txt .json .jsonl\n"
    "                        .csv .tempo .lab .svl .beats .times\n"
    "  -o, --output FILE     write to FILE (a file is replaced whole, never half-written;\n"
    "                        a pipe or device is written into); - is standard output\n"
    "  -r, --recursive       analyse the audio files in folders and their subfolders\n"
    "      --range START:END analyse from START to END seconds; either may be left out\n"
    "                        (10: from 10 s to the end, :30 the first 30 s)\n"
    "      --method METHOD   precise (the default), or classic (the analysis of\n"
    "                        libpulsor.so, byte for byte; 'default' is its former name)\n"
    "      --fold            with --method classic: fold fast tempi to half or quarter\n"
    "                        tempo, the library's default grid (else: as played)\n"
    "      --cache-dir DIR   keep results under DIR (default $XDG_CACHE_HOME/pulsor,\n"
    "                        else ~/.cache/pulsor)\n"
    "      --no-cache        analyse afresh and keep nothing\n"
    "      --feature-cache   also keep the per-block measurements (of the classic method)\n"
    "  -j, --jobs N          analyse N files at once (default: one per core)\n"
    "      --throttle        decode at idle priority with short pauses\n"
    "      --no-progress     no progress bar on a terminal\n"
    "      --profile         time spent in each step of each file, on standard error\n"
    "      --verbose         also what the decoders say about the files they read\n"
    "  -h, --help            this text\n"
    "\n"
    "Exit status: 0 when every file was analysed, 1 when any failed, 2 for a usage error,\n"
    "130 when interrupted (Ctrl-C), 143 when terminated (SIGTERM).\n";

}  // namespace

// Builds the help of analyze by putting the engine's list of endings where the placeholder stands,
// so the help and the folder search draw on the same list.
std::string AnalyzeUsage() {
  // The endings, wrapped at about 76 columns.
  std::string endings;
  // Width of the line being filled, counting the space in front of each ending.
  size_t column = 0;
  for (std::string_view rest = AudioFileExtensions(); !rest.empty();) {
    const size_t space = rest.find(' ');
    const std::string_view ending = rest.substr(0, space);
    // The 1 is the space before the ending. At column 70 a five-character ending gives 76 and
    // stays; at column 71 it gives 77 and moves to a new line. The test column > 0 keeps an
    // overlong ending from leaving an empty line before it.
    if (column > 0 && column + 1 + ending.size() > 76) {
      endings += "\n";
      column = 0;
    }
    endings.append(" ").append(ending);
    column += 1 + ending.size();
    // The last ending has no space after it: substr(0, npos) above took all that was left, and the
    // empty view set here ends the loop.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  std::string text = kAnalyzeUsageText;
  // The placeholder must stay in the text: without it find gives npos and replace throws
  // std::out_of_range.
  text.replace(text.find("@ENDINGS@"), std::string_view("@ENDINGS@").size(), endings);
  return text;
}

// Written by hand beside the option tables, and nothing compares the two: a change to
// kChoiceOptions or to what ParseChoice accepts needs the same change here and in the analyze
// text.
const char kPlotUsage[] =
    "Usage: pulsor plot [OPTIONS] FILE -o OUT.svg|OUT.html\n"
    "\n"
    "Draws the loudness over time, every beat (detected and inserted told apart), the bar\n"
    "lines and the sections of one analysis. The HTML form plays the music beside the\n"
    "picture with a cursor that follows it; it refers to the music file, it does not copy it.\n"
    "The precise method (the default) finds beats, bars and meter best; --method classic\n"
    "draws the analysis of libpulsor.so.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     the picture: FILE.svg, or FILE.html; - writes the SVG to\n"
    "                        standard output\n"
    "      --range START:END analyse from START to END seconds; either may be left out\n"
    "      --method METHOD   precise (the default), or classic (the analysis of\n"
    "                        libpulsor.so, byte for byte; 'default' is its former name)\n"
    "      --fold            with --method classic: fold fast tempi (the library's grid)\n"
    "      --cache-dir DIR   where results are kept (as for analyze)\n"
    "      --no-cache        analyse afresh and keep nothing\n"
    "      --throttle        decode at idle priority with short pauses\n"
    "      --no-progress     no progress bar on a terminal\n"
    "      --profile         time spent in each step, on standard error\n"
    "      --verbose         also what the decoders say about the files they read\n"
    "  -h, --help            this text\n";

const char kCacheUsage[] =
    "Usage: pulsor cache [--cache-dir DIR] [--clear]\n"
    "\n"
    "Shows the folder where analysis results are kept, how many and how large they are.\n"
    "\n"
    "Options:\n"
    "      --cache-dir DIR   the folder (default $XDG_CACHE_HOME/pulsor, else ~/.cache/pulsor)\n"
    "      --clear           remove the kept results\n"
    "  -h, --help            this text\n";

const char kGenerateUsage[] =
    "Usage: pulsor generate-example [--seconds S] OUT.wav\n"
    "\n"
    "Writes a drum pattern at 120 BPM (16-bit stereo WAV, 44 100 Hz), 30 s unless told.\n";

namespace {

// Option keys beyond the single letters.
enum Key : int {
  // Starting at 256 keeps these keys apart from the option letters and from the values 1, ':' and
  // '?', which Getopt::Run treats specially.
  kRange = 256,
  kFold,
  kNoFold,
  kMethod,
  kThrottle,
  kNoProgress,
  kProfile,
  kVerbose,
  kCacheDir,
  kNoCache,
  kFeatureCache,
  kClear,
  kSeconds,
};

// Long names shared by analyze and plot. Where val is a letter, the long and the short spelling
// arrive as the same key. ParseChoice handles these keys except 'h' and 'o', which each parser
// handles itself.
constexpr option kChoiceOptions[] = {
    {"range", required_argument, nullptr, kRange},          {"fold", no_argument, nullptr, kFold},
    {"no-fold", no_argument, nullptr, kNoFold},             {"method", required_argument, nullptr, kMethod},
    {"throttle", no_argument, nullptr, kThrottle},          {"no-progress", no_argument, nullptr, kNoProgress},
    {"profile", no_argument, nullptr, kProfile},            {"cache-dir", required_argument, nullptr, kCacheDir},
    {"no-cache", no_argument, nullptr, kNoCache},           {"help", no_argument, nullptr, 'h'},
    {"output", required_argument, nullptr, 'o'},            {"verbose", no_argument, nullptr, kVerbose},
};

ParseResult Error(std::string message) { return {ParseStatus::UsageError, std::move(message)}; }

// One pass of getopt_long over a subcommand's arguments, with getopt's own conventions:
// "-fjson" and "-f json", "--format=json" and "--format json", "-rj4", unique prefixes of
// long names, "--" before operands that start with '-'. Options and operands may mix;
// operands are handed over in order. Answers a usage error's message, or nothing.
class Getopt {
 public:
  using OnOption = std::function<std::string(int key, const char* value)>;
  using OnOperand = std::function<void(const std::string& operand)>;

  // The leading '-' makes getopt hand over operands in place, as key 1, instead of moving them to
  // the end. The ':' after it makes a missing value come back as ':' rather than '?', so the two
  // mistakes get different messages.
  Getopt(std::string shortOptions, std::vector<option> longOptions)
      : shorts_("-:" + std::move(shortOptions)), longs_(std::move(longOptions)) {
    // getopt_long finds the end of the table by an entry of zeros; without it, it would read past
    // the vector.
    longs_.push_back({nullptr, 0, nullptr, 0});
  }

  // getopt keeps its position and results in global variables, so two runs must not overlap, in
  // nested calls or in different threads. The first problem ends the run; what the callbacks
  // stored before it stays stored.
  std::optional<std::string> Run(const std::vector<std::string>& args, const OnOption& onOption,
                                 const OnOperand& onOperand) {
    // getopt takes pointers to writable characters and begins reading at index 1, hence the copy
    // and the name in slot 0. The copy must be complete before the pointers are taken, because a
    // growing vector would move its strings. The values given to the callbacks point into it, so a
    // callback has to copy what it wants to keep.
    std::vector<std::string> storage{"pulsor"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());
    // Silences getopt's own messages; the wording comes from the branches below.
    opterr = 0;
    optind = 0;  // glibc: start afresh
    for (;;) {
      const int key = getopt_long(argc, argv.data(), shorts_.c_str(), longs_.data(), nullptr);
      if (key == -1) break;
      const char* current = argv[static_cast<size_t>(optind - 1)];
      if (key == 1) {
        // Key 1 is an operand met between the options, with its text in optarg.
        onOperand(optarg);
      } else if (key == ':') {
        // For a missing value getopt leaves the option's val in optopt. Name turns it into the
        // long spelling, so a bare "-o" at the end is reported as "--output".
        return "option " + Name(optopt) + " needs a value";
      } else if (key == '?') {
        return Unknown(current);
      } else if (std::string problem = onOption(key, optarg); !problem.empty()) {
        return problem;
      }
    }
    // Operands before a "--" have already come through as key 1; what follows it is left unread
    // from optind on and is delivered here, even when it starts with '-'.
    for (int i = optind; i < argc; ++i) onOperand(argv[static_cast<size_t>(i)]);
    return std::nullopt;
  }

 private:
  std::string Name(int key) const {
    // The first entry with this val gives the name. The terminating entry has a null name and is
    // passed over. The cast below suits single letters only, so a key from 256 up must have an
    // entry in the table.
    for (const option& o : longs_) {
      if (o.name != nullptr && o.val == key) return std::string("--") + o.name;
    }
    return std::string("-") + static_cast<char>(key);
  }
  // The words for getopt's '?': an unknown or ambiguous name, or a value given to a flag.
  std::string Unknown(const char* current) const {
    const std::string_view arg = current;
    if (arg.rfind("--", 0) != 0) return "unknown option '-" + PrintableName(std::string(1, static_cast<char>(optopt))) + "'";
    // Takes the name between the dashes and any '='. For "--help=1" the '=' is at 6, so four
    // characters from 2 give "help". Without '=' the count is huge and substr stops at the end of
    // the argument.
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    int matches = 0;
    for (const option& o : longs_) {
      if (o.name == nullptr || std::string_view(o.name).rfind(name, 0) != 0) continue;
      // An exact name that getopt still refuses can only be a flag that was given a value: a
      // missing value is reported as ':' and does not come here.
      if (name == o.name) return "option --" + std::string(o.name) + " takes no value";
      ++matches;
    }
    // One name begins this way and a value was attached, as in "--thr=1": the abbreviation was
    // understood, but the flag takes no value. optopt then holds the flag's val, so the message
    // shows the full "--throttle".
    if (matches == 1 && arg.find('=') != std::string_view::npos) return "option " + Name(optopt) + " takes no value";
    const std::string shown = PrintableName(arg.substr(0, arg.find('=')));
    // For analyze, "--no" begins no-fold, no-progress and no-cache, so it is ambiguous;
    // "--nothing" begins none and is unknown.
    return matches > 1 ? "ambiguous option '" + shown + "'" : "unknown option '" + shown + "'";
  }

  std::string shorts_;
  std::vector<option> longs_;
};

// The command's own options follow the shared ones. A new name in either list can make an
// abbreviation ambiguous that worked before.
std::vector<option> With(std::initializer_list<option> extra) {
  std::vector<option> all(std::begin(kChoiceOptions), std::end(kChoiceOptions));
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

// A decimal number, with an exponent or without (5, 2.5, .5, 1e3): no sign but '-', no
// hexadecimal, no infinity or NaN, nothing before or after it. Independent of the locale.
bool ParseNumber(std::string_view text, double& value) {
  const char* const end = text.data() + text.size();
  const std::from_chars_result parsed = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so "5s" reads 5 and is refused because
  // ptr is not at the end. "1e999" fails through ec, and "inf", which from_chars accepts, through
  // isfinite. value may have been written even when the answer is false.
  return parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(value);
}

// START:END, START: or :END, in seconds; 0 <= START < END.
bool ParseRange(const std::string& text, AnalysisChoices& choices) {
  // Splits at the first colon; a second one, as in "1:2:3", lands in the end part and fails there
  // as a number.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string_view start = std::string_view(text).substr(0, colon);
  const std::string_view end = std::string_view(text).substr(colon + 1);
  if (start.empty() && end.empty()) return false;
  double from = 0.0;
  double to = 0.0;
  if (!start.empty() && !ParseNumber(start, from)) return false;
  // An END has to be greater than START, so ":0" and "10:5" are refused. An accepted END is
  // therefore above 0, which leaves a rangeEnd of 0 free to mean that no end was given: "10:"
  // stores 10 and 0, ":30" stores 0 and 30.
  if (!end.empty() && (!ParseNumber(end, to) || !(to > from))) return false;
  // Catches a negative START such as "-5:10", which passes the comparison with END.
  if (from < 0.0) return false;
  // Stored only after the checks, so a refused range leaves choices as they were.
  choices.rangeStart = from;
  choices.rangeEnd = to;
  return true;
}

bool ParseJobs(const std::string& text, int& jobs) {
  // Four digits at most keep atoi far from overflow. Leading zeros count as digits: "0008" is 8,
  // "00008" is refused.
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  jobs = std::atoi(text.c_str());
  // jobs is already set when the bounds are tested: "1025" leaves 1025 in it and answers false.
  return jobs >= 1 && jobs <= 1024;
}

// One row per format. The table serves --format, the ending of -o, FormatName and the lists in the
// error messages, so a new row reaches them all.
struct NamedFormat {
  const char* name;
  Format format;
  const char* extensions;  // the endings of -o that choose it, space-separated
};
// The order of the rows is the order of names in the messages. An ending belongs in one row only,
// since the first match wins.
constexpr NamedFormat kFormats[] = {
    {"table", Format::Table, ".txt"},   {"json", Format::Json, ".json"},       {"jsonl", Format::Jsonl, ".jsonl .ndjson"},
    {"csv", Format::Csv, ".csv"},       {"tempo", Format::Tempo, ".tempo"},   {"audacity", Format::Audacity, ".lab"},
    {"svl", Format::Svl, ".svl"},       {"beats", Format::Beats, ".beats"},   {"times", Format::Times, ".times"},
};

// "table, json, ...": the names, for a message.
std::string FormatNames() {
  std::string names;
  for (const NamedFormat& f : kFormats) names.append(names.empty() ? "" : ", ").append(f.name);
  return names;
}

// ".txt .json ...": the endings that choose a format, for a message.
std::string FormatEndings() {
  std::string endings;
  for (const NamedFormat& f : kFormats) {
    const std::string_view all = f.extensions;
    // Only the first ending of a row is shown: ".ndjson" is accepted but the message names
    // ".jsonl".
    endings.append(endings.empty() ? "" : " ").append(all.substr(0, all.find(' ')));
  }
  return endings;
}

// Expects the ending as Extension returns it, in lower case and with its dot. For ".ndjson" the
// jsonl row is cut at its space: ".jsonl" does not match, the rest ".ndjson" does.
std::optional<Format> FormatFromExtension(const std::string& extension) {
  for (const NamedFormat& f : kFormats) {
    for (std::string_view rest = f.extensions; !rest.empty();) {
      const size_t space = rest.find(' ');
      if (rest.substr(0, space) == extension) return f.format;
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return std::nullopt;
}

// The options every analysing command shares; an empty answer when it was one of them and
// fine, a message when its value is wrong, nullopt when key is none of them.
std::optional<std::string> ParseChoice(int key, const char* value, AnalysisChoices& choices) {
  // An empty string and nullopt mean different things here: the first tells the caller that the
  // key has been dealt with, the second that it must look at the key itself. A repeated option
  // overwrites the earlier value, so the last one counts.
  switch (key) {
    case kRange:
      if (!ParseRange(value, choices)) {
        return "bad range '" + PrintableName(value) + "': give START:END, START: or :END in seconds, 0 <= START < END";
      }
      return "";
    case kFold: choices.fold = true; return "";
    case kNoFold: choices.fold = false; return "";  // the default; kept for scripts written for it
    case kMethod:
      // "default" is the former name of the classic method, kept for scripts written for it.
      if (std::strcmp(value, "classic") == 0 || std::strcmp(value, "default") == 0) {
        choices.method = Method::kClassic;
      } else if (std::strcmp(value, "precise") == 0) {
        choices.method = Method::kPrecise;
      } else {
        return "unknown method '" + PrintableName(value) + "' (classic, precise)";
      }
      return "";
    case kThrottle: choices.throttle = true; return "";
    case kNoProgress: choices.progress = false; return "";
    case kProfile: choices.profile = true; return "";
    case kVerbose: choices.verbose = true; return "";
    case kCacheDir:
      if (value[0] == '\0') return "--cache-dir needs a folder";
      choices.cacheDir = value;
      return "";
    case kNoCache: choices.useCache = false; return "";
    default: return std::nullopt;
  }
}

// The fold is a step of the classic method; the precise method reports the tempo as played.
std::optional<std::string> WhyNotTheseChoices(const AnalysisChoices& choices) {
  // Called after the whole command line has been read, so that "--fold --method classic" and the
  // reverse order are both accepted. --fold alone is refused, as precise is the default method.
  if (choices.fold && choices.method != Method::kClassic) {
    return "--fold belongs to the classic method: give --method classic --fold (the precise method does not fold)";
  }
  return std::nullopt;
}

std::string Extension(const std::string& path) {
  // Only a dot inside the last path component counts, and not as its first character: "a.b/out"
  // and "out/.json" have no ending, "mix.v2.JSON" has ".json". Without a slash, slash + 1 wraps
  // round from npos to 0, so the same test also covers a bare ".json".
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return "";
  return AsciiLower(path.substr(dot));
}

}  // namespace

// ParseAnalyze does not count files against this: how many a folder yields is known only once the
// inputs have been expanded.
bool TakesOneFile(Format format) {
  return format == Format::Audacity || format == Format::Svl || format == Format::Beats || format == Format::Times;
}

// Gives the name --format takes, a literal that the caller must not free, or an empty string for a
// value without a row.
const char* FormatName(Format format) {
  for (const auto& f : kFormats) {
    if (f.format == format) return f.name;
  }
  return "";
}

// The long names added here carry the letters of the short options as val, so "-j 4" and
// "--jobs=4" reach the same case.
ParseResult ParseAnalyze(const std::vector<std::string>& args, AnalyzeOptions& options) {
  Getopt getopt("f:o:rj:h", With({{"format", required_argument, nullptr, 'f'},
                                  {"recursive", no_argument, nullptr, 'r'},
                                  {"jobs", required_argument, nullptr, 'j'},
                                  {"feature-cache", no_argument, nullptr, kFeatureCache}}));
  bool help = false;
  std::optional<Format> format;
  const std::optional<std::string> error = getopt.Run(
      args,
      [&](int key, const char* value) -> std::string {
        // A value here, even an empty string, means the key was a shared one; the empty string
        // lets Getopt go on to the next argument.
        if (std::optional<std::string> problem = ParseChoice(key, value, options.choices)) return *problem;
        switch (key) {
          case 'h': help = true; return "";
          case 'f':
            for (const NamedFormat& f : kFormats) {
              if (std::strcmp(value, f.name) == 0) format = f.format;
            }
            if (format) return "";
            return "unknown format '" + PrintableName(value) + "' (" + FormatNames() + ")";
          case 'o':
            if (value[0] == '\0') return "-o needs a file name";
            options.output = value;
            // Standard output is represented by no output name at all. "-o -" therefore also
            // undoes an earlier -o, and no ending is left to choose a format.
            if (*options.output == "-") options.output.reset();
            return "";
          case 'r': options.recursive = true; return "";
          case 'j':
            if (!ParseJobs(value, options.jobs)) return "bad job count '" + PrintableName(value) + "' (1 to 1024)";
            return "";
          case kFeatureCache: options.featureCache = true; return "";
          default: return "unknown option";
        }
      },
      [&](const std::string& operand) { options.paths.push_back(operand); });
  // Tested before the error, so "--help --bogus" prints the help. In "--bogus --help" the run has
  // stopped before it reaches --help, and the error is reported.
  if (help) return {ParseStatus::Help, {}};
  if (error) return Error(*error);
  if (options.paths.empty()) return Error("no file or folder to analyse");
  if (std::optional<std::string> problem = WhyNotTheseChoices(options.choices)) return Error(*problem);
  if (options.featureCache && !options.choices.useCache) return Error("--feature-cache needs the cache; drop --no-cache");
  // An explicit --format wins over the name: "-f csv -o out.json" writes CSV. Only without it does
  // the ending decide, and an ending that no format has is an error rather than a fall back to the
  // default.
  if (format) {
    options.format = *format;
  } else if (options.output) {
    const std::string extension = Extension(*options.output);
    // A name without an ending, such as "results", leaves options.format at its default.
    if (!extension.empty()) {
      const std::optional<Format> chosen = FormatFromExtension(extension);
      if (!chosen) {
        return Error("no format ends in '" + PrintableName(extension) + "': give --format, or end the name in " +
                     FormatEndings());
      }
      options.format = *chosen;
    }
  }
  return {};
}

ParseResult ParsePlot(const std::vector<std::string>& args, PlotOptions& options) {
  Getopt getopt("o:h", With({}));
  std::vector<std::string> files;
  bool help = false;
  bool haveOutput = false;
  const std::optional<std::string> error = getopt.Run(
      args,
      [&](int key, const char* value) -> std::string {
        if (std::optional<std::string> problem = ParseChoice(key, value, options.choices)) return *problem;
        if (key == 'h') {
          help = true;
        } else if (key == 'o') {
          if (value[0] == '\0') return "-o needs a file name";
          // Unlike in ParseAnalyze, "-" is kept as the name and is recognised below, when the kind
          // of picture is chosen.
          options.output = value;
          haveOutput = true;
        }
        return "";
      },
      [&](const std::string& operand) { files.push_back(operand); });
  if (help) return {ParseStatus::Help, {}};
  if (error) return Error(*error);
  if (files.empty()) return Error("no music file to plot");
  if (files.size() > 1) return Error("plot draws one file");
  if (!haveOutput) return Error("plot needs -o OUT.svg or -o OUT.html");
  if (std::optional<std::string> problem = WhyNotTheseChoices(options.choices)) return Error(*problem);
  options.file = files.front();
  const std::string extension = Extension(options.output);
  // "-" has no ending, so it is tested by itself and means SVG. Extension lowers the case, so
  // "OUT.SVG" is accepted too.
  if (options.output == "-" || extension == ".svg") {
    options.html = false;
  } else if (extension == ".html" || extension == ".htm") {
    options.html = true;
  } else {
    return Error("the picture's name must end in .svg or .html");
  }
  return {};
}

ParseResult ParseCache(const std::vector<std::string>& args, CacheOptions& options) {
  // The table is written out without With, so options of an analysis such as --range are unknown
  // here. Both long names begin with "c": "--c" is ambiguous, while "--cl" is enough for --clear.
  Getopt getopt("h", {{"cache-dir", required_argument, nullptr, kCacheDir},
                      {"clear", no_argument, nullptr, kClear},
                      {"help", no_argument, nullptr, 'h'}});
  bool help = false;
  std::vector<std::string> operands;
  const std::optional<std::string> error = getopt.Run(
      args,
      [&](int key, const char* value) -> std::string {
        if (key == 'h') help = true;
        if (key == kClear) options.clear = true;
        if (key == kCacheDir) {
          if (value[0] == '\0') return "--cache-dir needs a folder";
          options.cacheDir = value;
        }
        return "";
      },
      [&](const std::string& operand) { operands.push_back(operand); });
  if (help) return {ParseStatus::Help, {}};
  if (error) return Error(*error);
  // A stray word is refused, so "cache clear" does not pass for "cache --clear".
  if (!operands.empty()) return Error("cache takes no operand ('" + PrintableName(operands.front()) + "')");
  return {};
}

ParseResult ParseGenerate(const std::vector<std::string>& args, GenerateOptions& options) {
  Getopt getopt("h", {{"seconds", required_argument, nullptr, kSeconds}, {"help", no_argument, nullptr, 'h'}});
  std::vector<std::string> files;
  bool help = false;
  const std::optional<std::string> error = getopt.Run(
      args,
      [&](int key, const char* value) -> std::string {
        if (key == 'h') help = true;
        if (key == kSeconds) {
          double seconds = 0.0;
          // ParseNumber comes first, so the bounds are tested on a number that was read whole.
          // "0.5", "1e3" and "3600" pass; "0", "-1" and "3600.5" are refused.
          if (!ParseNumber(value, seconds) || seconds <= 0.0 || seconds > 3600.0) {
            return "--seconds needs a length from 0 to 3600";
          }
          options.seconds = seconds;
        }
        return "";
      },
      [&](const std::string& operand) { files.push_back(operand); });
  if (help) return {ParseStatus::Help, {}};
  if (error) return Error(*error);
  // Covers both no name and several, so front() below has an element to return.
  if (files.size() != 1) return Error("generate-example writes one file: give its name");
  options.output = files.front();
  return {};
}

}  // namespace pulsor::cli
