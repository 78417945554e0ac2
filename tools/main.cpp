// pulsor: the command-line tool on top of the analyzer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "options.h"
#include "output_file.h"

#if PULSOR_WITH_FFMPEG
extern "C" {
#include <libavutil/log.h>
}
#endif

namespace {

using namespace pulsor::cli;

int UsageError(const char* command, const std::string& message, const char* usage) {
  std::fprintf(stderr, "pulsor%s%s: %s\n\n%s", command[0] != '\0' ? " " : "", command, message.c_str(), usage);
  return kUsageStatus;
}

template <typename Options, typename Parse, typename Run>
int Command(const char* name, const std::vector<std::string>& args, const char* usage, Parse parse, Run run) {
  Options options;
  const ParseResult parsed = parse(args, options);
  if (parsed.status == ParseStatus::Help) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (parsed.status == ParseStatus::UsageError) return UsageError(name, parsed.message, usage);
  return run(options);
}

}  // namespace

int main(int argc, char** argv) {
  RememberUmask();
  InstallInterruptHandler();
#if PULSOR_WITH_FFMPEG
  // Decoders report damaged input on their own; our one line per file says it better.
  av_log_set_level(AV_LOG_QUIET);
#endif
  if (argc < 2) return UsageError("", "no command", kMainUsage);
  const std::string command = argv[1];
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
    return Command<AnalyzeOptions>("analyze", args, kAnalyzeUsage, ParseAnalyze, RunAnalyze);
  }
  if (command == "plot") return Command<PlotOptions>("plot", args, kPlotUsage, ParsePlot, RunPlot);
  // Not in the help: it exists for the demonstration and the tests.
  if (command == "generate-example") {
    return Command<GenerateOptions>("generate-example", args, kGenerateUsage, ParseGenerate, RunGenerateExample);
  }
  return UsageError("", "unknown command '" + command + "'", kMainUsage);
}
