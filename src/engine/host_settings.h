// The analysis settings of each host, made once from what the host was given. The hosts'
// rules differ, and each constructor says why.
#ifndef PULSOR_ENGINE_HOST_SETTINGS_H
#define PULSOR_ENGINE_HOST_SETTINGS_H

#include "analyzer/analysis_settings.h"
#include "pulsor/engine.h"

namespace pulsor::engine {

// The engine's: every option as checked by Engine::Create. The range cuts the file at both
// ends, as if it had been cut there: blocks that start before rangeStart are passed over,
// since a front end asks for a part of the file and nothing else; times stay the file's.
analyzer::AnalysisSettings EngineSettings(const Options& options);

// The library's, before a host's setters change them: fold on, no throttle, progress 0 to
// 100, the whole file. Its range start only decides whether the end counts (the end must lie
// above it) and never passes blocks over: IBeatAnalyzer always decodes and analyses from the
// file's start, and its hosts rely on records that are exactly those of the analysis as it
// was frozen, for any range they set.
analyzer::AnalysisSettings LibrarySettings();

}  // namespace pulsor::engine

#endif
