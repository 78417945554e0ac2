// The subcommands; each answers the process's exit status.
#ifndef PULSOR_TOOLS_COMMANDS_H
#define PULSOR_TOOLS_COMMANDS_H

#include <string>

#include "options.h"

namespace pulsor::cli {

inline constexpr int kUsageStatus = 2;

// The line under a usage error.
inline std::string UsageHint(const std::string& command) {
  return "Try 'pulsor" + (command.empty() ? "" : " " + command) + " --help' for more information.\n";
}

int RunAnalyze(const AnalyzeOptions& options);
int RunPlot(const PlotOptions& options);
int RunCache(const CacheOptions& options);
int RunGenerateExample(const GenerateOptions& options);

}  // namespace pulsor::cli

#endif
