#ifndef PULSOR_DECODING_CHANNEL_PAIRS_H
#define PULSOR_DECODING_CHANNEL_PAIRS_H

#include <cstdint>
#include <vector>

#include "decoding/media.h"

namespace pulsor::decoding {

// How both builds mix down audio whose channels have no layout: more than 8 channels (no
// usual layout has more) of which the file's speaker mask does not name every one. They go
// in pairs, as the first two channels of every layout do: even channels to the left, odd
// ones to the right, each side the mean of its channels, so that the same audio on every
// channel comes out at its own level and no channel is left out. (libswresample's layouts
// of 16 and 24 channels would leave out 8 and 15 of them, its top and wide speakers.)
// Layouts of up to 8 channels, and masks that name every channel, mix by their speakers.
inline constexpr int32_t kMostChannelsOfAUsualLayout = 8;

// True when layout's channels are mixed in pairs (above).
bool MixesInPairs(const SampleLayout& layout);

// The pairs' weights for channels channels (at least 1): left and right of channel c at
// 2c and 2c + 1.
std::vector<double> PairWeights(int32_t channels);

}  // namespace pulsor::decoding

#endif
