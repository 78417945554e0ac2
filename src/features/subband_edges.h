#ifndef PULSOR_FEATURES_SUBBAND_EDGES_H
#define PULSOR_FEATURES_SUBBAND_EDGES_H

#include <cstdint>

#include "features/block_features.h"

namespace pulsor::features {

// Entry 0 is 0; entry k is the FFT bin of k x 500 Hz in a 1024-point transform at
// sampleRate, computed in double and truncated. At 44 100 Hz every band has 11 or 12
// bins, bin 0 belongs to band 0 and bins 371 and up to no band.
SubbandEdges MakeSubbandEdges(int32_t sampleRate);

}  // namespace pulsor::features

#endif
