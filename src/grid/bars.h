#ifndef PULSOR_GRID_BARS_H
#define PULSOR_GRID_BARS_H

#include <cstdint>
#include <span>
#include <vector>

#include "grid/records.h"

namespace pulsor::grid {

// Cuts beats into bars: beat 0 and every later beat with barStart open a bar. Each bar
// holds copies of its beats, is named "bar <index>" and carries the changeKind of the beat
// that opens the next bar (0 for the last bar). No beat gives no bar.
std::vector<BarEntry> BuildBars(std::span<const BeatEntry> beats);

// Fills meanVolume, and with two bars or more onsetSum and onsetPerBeat, from the master
// beats of each bar's range; startTime, endTime and their fractions of duration from the
// bar's own beats. Answers the largest bar onsetSum (0 with fewer than two bars). A bar
// whose range does not lie inside beats is left as it is.
int32_t ComputeBarAttribute(std::span<const BeatEntry> beats, std::span<BarEntry> bars, float duration);

}  // namespace pulsor::grid

#endif
