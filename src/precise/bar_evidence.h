// How clearly a beat list carries bars: the downbeat scores of its beats are decoded into
// (meter, position) and the mean score of the decoded downbeats is the evidence. At the
// music's beat level every decoded downbeat lands on a chord or bass change or a low hit; at
// twice that rate only every other one does, and on the off-beats none does.
#ifndef PULSOR_PRECISE_BAR_EVIDENCE_H
#define PULSOR_PRECISE_BAR_EVIDENCE_H

#include <cstdint>
#include <span>

#include "precise/downbeats.h"
#include "precise/frame_features.h"

namespace pulsor::precise {

// Mean of DownbeatScores over the beats DecodeMeter (with params) puts at position 0; 0 for an
// empty list. Double throughout, in beat order.
double BarEvidence(std::span<const int32_t> beatFrames, const FrameFeatures& features, const DownbeatParams& params);

}  // namespace pulsor::precise

#endif
