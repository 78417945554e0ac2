// The subcommands; each answers the process's exit status.
#ifndef PULSOR_TOOLS_COMMANDS_H
#define PULSOR_TOOLS_COMMANDS_H

#include "options.h"

namespace pulsor::cli {

inline constexpr int kUsageStatus = 2;

int RunAnalyze(const AnalyzeOptions& options);
int RunPlot(const PlotOptions& options);
int RunGenerateExample(const GenerateOptions& options);

}  // namespace pulsor::cli

#endif
