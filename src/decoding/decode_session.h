#ifndef PULSOR_DECODING_DECODE_SESSION_H
#define PULSOR_DECODING_DECODE_SESSION_H

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoding/decode_file.h"
#include "decoding/graph.h"
#include "decoding/source_choice.h"
#include "pulsor/pulsor.h"

namespace pulsor::decoding {

// The steps of DecodeFile (decode_file.h) on our graph, each on its own for tests.

// The names the analyzer's decoding gives its filters.
inline constexpr std::string_view kSourceFilterName = "AudioSourceFilter";
inline constexpr std::string_view kWrapperFilterName = "ACMWrapper";
inline constexpr std::string_view kRendererFilterName = "Pulsor Renderer";

// Adds the source for path's extension under kSourceFilterName and loads path into it; the
// kOther branch adds the compression wrapper under kWrapperFilterName too (when the build
// has one). A source that cannot be created or refuses the file is removed and the file
// reader takes its place; the file reader's own load result is not looked at (a file it
// cannot open simply cannot be connected). False when not even the file reader could be
// created, or when the graph's interrupt was requested (the probe gave up).
bool AddSourceForFile(Graph& graph, const std::string& path);

// Adds the renderer under kRendererFilterName and hands it sink and endOfStream (both must
// outlive the streaming), and to *renderer when renderer is not null. False when it cannot
// be created or is not a renderer.
bool AddBlockRenderer(Graph& graph, IBlockSink* sink, const std::atomic<bool>* endOfStream,
                      std::shared_ptr<Filter>* renderer = nullptr);

// Waits on the host's thread until endOfStream is set, the graph reports completion, an
// error or an interruption, or the graph's interrupt is requested (seen within 20 ms);
// never longer than the streaming itself (a graph that is not running ends it). Answers
// the event that ended the wait (kEventComplete, kEventErrorAbort or kEventInterrupted),
// or kEventNone when the flag or the interrupt did, or the graph stopped without one.
int32_t WaitForDecodingEnd(Graph& graph, const std::atomic<bool>& endOfStream);

}  // namespace pulsor::decoding

#endif
