// Stretches that slipped half a beat: at a steady tempo the search may leave the beat for the
// off-beat for a while (a few intervals half a beat longer or shorter in all) and come back
// later, or never. The beats are cut where they slip; the stretches on the phase that holds
// fewer beats go back half a beat (onto the onset peaks there) when they keep enough of the
// search's evidence there. A piece that changes tempo is left alone: every stretch moved must
// have the list's median interval.
#ifndef PULSOR_PRECISE_PHASE_SLIPS_H
#define PULSOR_PRECISE_PHASE_SLIPS_H

#include <cstdint>
#include <span>
#include <vector>

namespace pulsor::precise {

struct PhaseSlipParams {
  int32_t minBeats = 16;          // shorter lists are left alone
  int32_t medianSpan = 8;         // the local interval: median of this many intervals before one
  int32_t maxSlipIntervals = 6;   // a slip spans at most this many consecutive intervals
  double slipLow = 0.35, slipHigh = 0.65;  // ... whose sum is w + or - this many local intervals off w
  double stepTolerance = 0.2;     // ... each within this share of the local interval (w >= 2)
  // The tempo after a slip is within this share of the tempo before it, and a stretch moved
  // has its median interval within this share of the list's.
  double steadyTolerance = 0.04;
  int32_t minStretch = 4;         // beats (2 at least); shorter stretches stay
  double minGain = 0.5;           // moved, the stretch keeps this share of its search evidence
  int32_t refineRadius = 2;
};

// The slips of a list: indices i of the intervals (beats[i], beats[i + 1]) that end one, found
// from the first interval on. With the local interval L at interval i (the median of the
// medianSpan intervals before it, mean of the two middle values for an even count; of the
// medianSpan from it at the start of the list), the smallest w (1 .. maxSlipIntervals) whose
// intervals i .. i + w - 1 sum to S intervals L with slipLow <= |S - w| <= slipHigh, each of
// them within stepTolerance of L (for w >= 2), and the median of the medianSpan intervals
// after them within steadyTolerance of L (the tempo is the same on both sides: a change of
// tempo is no slip), ends a slip at i + w - 1; the scan goes on after it.
std::vector<int32_t> PhaseSlips(std::span<const int32_t> beats, const PhaseSlipParams& params = {});

// The list with its slipped stretches moved back. The slips cut the list into stretches that
// alternate between two phases; when one phase holds fewer beats than the other (a tie moves
// nothing), each of its stretches of at least minStretch beats whose median interval is within
// steadyTolerance of the list's is replaced by the midpoints of its beats, the first with a beat
// one interval before it (MidpointFrame, each refined to the odf peak within refineRadius and
// kept within the series), when those keep at least minGain of its evidence (the sum of
// beatLog - restLog over the beats). Ascending, without duplicates.
std::vector<int32_t> UndoPhaseSlips(std::span<const int32_t> beats, std::span<const double> odf,
                                    std::span<const double> beatLog, std::span<const double> restLog,
                                    const PhaseSlipParams& params = {});

}  // namespace pulsor::precise

#endif
