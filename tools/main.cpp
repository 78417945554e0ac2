// pulsor: the command-line tool on top of the engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "options.h"
#include "output_file.h"
#include "text.h"

namespace {

using namespace pulsor::cli;

// One line saying what is wrong, and one saying where help is.
int UsageError(const std::string& command, const std::string& message) {
  // With an empty command the two %s fields vanish and the line starts "pulsor: "; with "plot" it
  // starts "pulsor plot: ". The format puts no newline after the hint.
  std::fprintf(stderr, "pulsor%s%s: %s\n%s", command.empty() ? "" : " ", command.c_str(), message.c_str(),
               UsageHint(command).c_str());
  return kUsageStatus;
}

// Options starts from its own defaults and parse overwrites the fields the arguments name. After a
// usage error it may be half filled, so run is reached only when parsing ended in neither help nor
// an error. Help goes to standard output with status 0, errors to standard error.
template <typename Options, typename Parse, typename Run>
int Command(const char* name, const std::vector<std::string>& args, const std::string& usage, Parse parse, Run run) {
  Options options;
  const ParseResult parsed = parse(args, options);
  if (parsed.status == ParseStatus::Help) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  if (parsed.status == ParseStatus::UsageError) return UsageError(name, parsed.message);
  return run(options);
}

}  // namespace

int main(int argc, char** argv) {
  RememberUmask();
  // This has to stay ahead of the commands, since the handlers must be in place before a thread
  // starts.
  InstallInterruptHandler();
  if (argc < 2) return UsageError("", "no command (analyze, plot, cache)");
  const std::string command = argv[1];
  // The test of argc above makes argv + 2 a valid start; with argc == 2 the list is empty. The
  // command's name is left out, and Getopt puts a program name of its own in front.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("pulsor %s\n", PULSOR_VERSION);
    return 0;
  }
  if (command == "analyze") {
    // The usage text is built on each analyze run, whether or not it is printed.
    return Command<AnalyzeOptions>("analyze", args, AnalyzeUsage(), ParseAnalyze, RunAnalyze);
  }
  if (command == "plot") return Command<PlotOptions>("plot", args, kPlotUsage, ParsePlot, RunPlot);
  if (command == "cache") return Command<CacheOptions>("cache", args, kCacheUsage, ParseCache, RunCache);
  // Not in the help: it exists for the demonstration and the tests.
  if (command == "generate-example") {
    return Command<GenerateOptions>("generate-example", args, kGenerateUsage, ParseGenerate, RunGenerateExample);
  }
  return UsageError("", "unknown command '" + pulsor::PrintableName(command) + "' (analyze, plot, cache)");
}
