/*
 * Tests whether a layout is mixed in pairs and builds the interleaved left and right weights for
 * it.
 */
#include "decoding/channel_pairs.h"

#include <bit>

namespace pulsor::decoding {

bool MixesInPairs(const SampleLayout& layout) {
  return layout.channels > kMostChannelsOfAUsualLayout && std::popcount(layout.channelMask) != layout.channels;
}

std::vector<double> PairWeights(int32_t channels) {
  std::vector<double> weights(2 * static_cast<size_t>(channels), 0.0);
  const int32_t left = (channels + 1) / 2;
  const int32_t right = channels / 2;
  for (int32_t c = 0; c < channels; ++c) {
    const bool toLeft = c % 2 == 0;
    // With 9 channels, 5 go left at 0.2 and 4 right at 0.25; with 1, the zero right count is never
    // divided by.
    weights[2 * static_cast<size_t>(c) + (toLeft ? 0 : 1)] = 1.0 / (toLeft ? left : right);
  }
  return weights;
}

}  // namespace pulsor::decoding
