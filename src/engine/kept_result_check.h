#ifndef PULSOR_ENGINE_KEPT_RESULT_CHECK_H
#define PULSOR_ENGINE_KEPT_RESULT_CHECK_H

#include "pulsor/engine.h"

namespace pulsor::engine {

// Why result is nothing an analysis makes, or null when it may be one. A cache folder may be
// shared by many processes and machines, so a kept result is input like any file: whatever
// its checksum, one that holds what no analysis gives (a time that is not finite or runs
// backwards, a duration that disagrees with its milliseconds, more beats than its duration
// holds, an index outside its list, a position past the largest bar, a meter above 12, ...)
// is read as no result at all. Only the analysed fields are looked at (not status, message,
// path, source or steps).
const char* WhyNoAnalysisResult(const Result& result);

// The most beats a bar holds in any result: the classic method's bars hold one to four, the
// precise method's three to six.
inline constexpr int32_t kMostBeatsPerBar = 12;

}  // namespace pulsor::engine

#endif
