#ifndef PULSOR_DECODING_COMPONENTS_H
#define PULSOR_DECODING_COMPONENTS_H

#include "decoding/graph.h"

namespace pulsor::decoding {

// Adds the components that decode through FFmpeg, their sources opening files with open;
// adds nothing in a build without it.
void RegisterFfmpegComponents(ComponentRegistry& registry, const ByteStreamOpener& open);

}  // namespace pulsor::decoding

#endif
