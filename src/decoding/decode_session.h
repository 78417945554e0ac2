#ifndef PULSOR_DECODING_DECODE_SESSION_H
#define PULSOR_DECODING_DECODE_SESSION_H

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoding/graph.h"
#include "pulsor/pulsor.h"

namespace pulsor::decoding {

// The names the analyzer's decoding gives its filters.
inline constexpr std::string_view kSourceFilterName = "AudioSourceFilter";
inline constexpr std::string_view kWrapperFilterName = "ACMWrapper";
inline constexpr std::string_view kRendererFilterName = "Pulsor Renderer";

// The extension of the file name in path (UTF-8, '/' separates folders): the text from the
// name's last dot on, dot included; empty when the name has no dot.
std::string FileExtension(std::string_view path);

enum class SourceBranch {
  kWave,   // ".wav": the file reader; no fallback
  kM4a,    // ".m4a": the ".m4a" source, else the file reader
  kOther,  // anything else, no extension included: the media reader, else the file reader;
           // then the compression wrapper
};
// By the extension, ignoring ASCII case.
SourceBranch ChooseSourceBranch(std::string_view path);

// Adds the source for path's extension under kSourceFilterName and loads path into it; the
// kOther branch adds the compression wrapper under kWrapperFilterName too (when the build
// has one). A source that cannot be created or refuses the file is removed and the file
// reader takes its place; the file reader's own load result is not looked at (a file it
// cannot open simply cannot be connected). False when not even the file reader could be
// created, or when the graph's interrupt was requested (the probe gave up).
bool AddSourceForFile(Graph& graph, const std::string& path);

// Adds the renderer under kRendererFilterName and hands it sink and endOfStream (both must
// outlive the streaming). False when it cannot be created or is not a renderer.
bool AddBlockRenderer(Graph& graph, IBlockSink* sink, const std::atomic<bool>* endOfStream);

// Waits on the host's thread until endOfStream is set, the graph reports completion, an
// error or an interruption, or the graph's interrupt is requested (seen within 20 ms);
// never longer than the streaming itself (a graph that is not running ends it). Answers
// the event that ended the wait (kEventComplete, kEventErrorAbort or kEventInterrupted),
// or kEventNone when the flag or the interrupt did, or the graph stopped without one.
int32_t WaitForDecodingEnd(Graph& graph, const std::atomic<bool>& endOfStream);

// Blocks a stream of duration (100-ns units) should deliver: duration x 1e-7f / blockDuration
// in double, truncated; 0 for durations of 0 or less, saturated at INT32_MAX.
int32_t ExpectedBlockCount(int64_t duration, float blockDuration);

}  // namespace pulsor::decoding

#endif
