/*
 * Pulsor: the one line a front end shows for a result that failed, in the words every front
 * end uses: the tool's messages, the Vamp plug-in's tempo feature and its errors, the Python
 * package's AnalysisError.
 *
 * Header only (C++17, inline, nothing to link beyond the engine whose Result it reads).
 *
 *   if (result.status != pulsor::Status::kOk)
 *     std::fprintf(stderr, "%s: %s\n", name, pulsor::FailureReason(result).c_str());
 */
#ifndef PULSOR_FAILURE_H
#define PULSOR_FAILURE_H

#include <string>

#include "pulsor/engine.h"

namespace pulsor {

// The result's message; when it has none, the name of its status ("not-audio", as StatusName).
inline std::string FailureReason(const Result& result) {
  if (!result.message.empty()) return result.message;
  return StatusName(result.status);
}

}  // namespace pulsor

#endif /* PULSOR_FAILURE_H */
