#ifndef PULSOR_DECODING_DECODE_FILE_H
#define PULSOR_DECODING_DECODE_FILE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "pulsor/pulsor.h"

namespace pulsor::decoding {

// Each system's decoding graph: ours (graph.h) on Linux, DirectShow's (windows/dshow_graph.h).
class Graph;

// A music file's path as the system opens it: UTF-8 bytes on Linux, the host's UTF-16 code
// units on Windows.
#ifdef _WIN32
using SystemPath = std::wstring;
#else
using SystemPath = std::string;
#endif

// How far a decoding through the graph got.
enum class DecodeStep {
  kNotAFile,      // the path names no regular file
  kNoSource,      // not even the file reader could be created
  kNoRenderer,    // the renderer could not be created or set up
  kNotConnected,  // no chain of parsers and decoders joins the source to the renderer
  kNotRun,        // the graph refused to run
  kStreamed,      // the graph ran until the stream ended, an event or a flag stopped it
};

struct DecodeResult {
  DecodeStep step = DecodeStep::kNotAFile;
  bool outOfMemory = false;   // kNotRun: the graph could not start for want of memory
  bool endedByError = false;  // kStreamed: the graph reported an error or an abort of its own
  // kNotConnected, or kStreamed ended by an error: why the renderer refused the file's audio
  // (its channels, its rate; BlockAssembler::Refusal), when it did; else empty.
  std::string refusal;
};

// The decoding of one file, the same steps on both systems: empties the graph; adds the
// source for the file's extension (source_choice.h, with its fallbacks) and the renderer,
// which hands sink the blocks on the streaming thread and watches endOfStream; connects them
// through whatever parsers and decoders the stream needs; calls beforeRun(the blocks the
// graph's duration promises) on this thread; runs the graph and waits until endOfStream is
// set, the graph reports the end, an error or an abort, or abort is set (every wait of the
// decoding, the probe of the file included, gives up once it is); then empties the graph.
// After a failed connection or run the filters stay until the next decoding or the graph's
// end. On Windows COM is initialised for the calling thread for the call's length.
DecodeResult DecodeFile(Graph& graph, const SystemPath& path, IBlockSink* sink, std::atomic<bool>& endOfStream,
                        const std::atomic<bool>& abort, const std::function<void(int32_t expectedBlocks)>& beforeRun);

// From any thread: a DecodeFile waiting on graph looks at its flags at once.
void WakeDecoding(Graph& graph);

}  // namespace pulsor::decoding

#endif
