/*
 * Computes the bin limits of 500 Hz wide bands.
 */
#include "features/subband_edges.h"

namespace pulsor::features {

SubbandEdges MakeSubbandEdges(int32_t sampleRate) {
  SubbandEdges edges{};
  const double binPerHertz = 1.0 / static_cast<double>(sampleRate);
  for (int k = 1; k <= kBandCount; ++k) {
    // At 44100 Hz, k = 1 gives 11.6, stored as 11.
    edges[k] = static_cast<int32_t>(static_cast<double>(k) * 500.0 * binPerHertz * 1024.0);
  }
  return edges;
}

}  // namespace pulsor::features
