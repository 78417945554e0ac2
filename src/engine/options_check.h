#ifndef PULSOR_ENGINE_OPTIONS_CHECK_H
#define PULSOR_ENGINE_OPTIONS_CHECK_H

#include <optional>
#include <string>

#include "pulsor/engine.h"

namespace pulsor::engine {

// What is wrong with options, in one line naming the option; nullopt when an engine can
// run with them.
std::optional<std::string> OptionsProblem(const Options& options);

// What is wrong with the rate, channels or format of pushed samples; nullopt when a feed can take it.
std::optional<std::string> SampleSpecProblem(const SampleSpec& audio);

}  // namespace pulsor::engine

#endif
