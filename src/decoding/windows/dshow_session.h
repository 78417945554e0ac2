#ifndef PULSOR_DECODING_WINDOWS_DSHOW_SESSION_H
#define PULSOR_DECODING_WINDOWS_DSHOW_SESSION_H

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "decoding/decode_file.h"
#include "decoding/decoder_trim.h"
#include "decoding/source_choice.h"
#include "decoding/windows/com_ptr.h"
#include "decoding/windows/dshow_graph.h"
#include "decoding/windows/renderer_filter.h"
#include "pulsor/pulsor.h"

namespace pulsor::decoding {

// The steps of DecodeFile (decode_file.h) on DirectShow, each on its own for tests.

// The ".m4a" source: the LAV Splitter Source, {B98D13E7-55DB-4385-A33D-09FD1BA26338}, where
// it is installed (Windows has no MPEG-4 source filter of its own); elsewhere the branch
// falls back to the file reader, which the graph's parsers then read.
extern const CLSID CLSID_M4aSource;

// The components the source branches use. Tests put fakes in their place.
struct SourceClasses {
  CLSID fileReader;   // CLSID_AsyncReader
  CLSID mediaReader;  // CLSID_WMAsfReader
  CLSID m4aSource;    // CLSID_M4aSource
  CLSID wrapper;      // CLSID_ACMWrapper
};
SourceClasses StandardSourceClasses();

// Adds the source for path's extension under kSourceFilterName and loads path into it; the
// kOther branch adds the compression wrapper under kWrapperFilterName too. A source that
// cannot be created or refuses the file leaves the graph and the file reader takes its
// place; the file reader's own load result is not looked at (a file it cannot open cannot
// be connected). False only when not even the file reader could be created.
bool AddSourceForFile(IGraphBuilder* graph, const std::wstring& path, const SourceClasses& classes);

// Adds the renderer under kRendererFilterName, hands it sink, the flag to watch and the trim
// of what upstream delivers, and its IBlockSinkHost to *host when host is not null. False
// when it cannot be created or offers no IBlockSinkHost.
bool AddBlockRenderer(IGraphBuilder* graph, IBlockSink* sink, const std::atomic<bool>* endOfStream,
                      const DecoderTrim& trim = {}, ComPtr<IBlockSinkHost>* host = nullptr);

// What the file says of its decoder's delay and padding (ReadDecoderTrim), read through
// CreateFileW; no trim when it cannot be read.
DecoderTrim FileDecoderTrim(const std::wstring& path);

// True when path names a regular file: folders, devices, pipes and missing files are
// refused before a graph is built for them.
bool IsRegularFile(const std::wstring& path);

// Waits on the host's thread until endOfStream (or abort, when given) is set or the graph
// reports completion, an error or an abort, and answers that event's code (0 when a flag
// ended the wait, or the graph's events cannot be read). Each pass waits for the graph's
// event or its Wake, at most 1000 ms, or 20 ms when abort is given: a set flag is seen at
// once when the graph is woken, and an abort within 20 ms while no block arrives.
long WaitForDecodingEnd(const Graph& graph, const std::atomic<bool>& endOfStream,
                        const std::atomic<bool>* abort = nullptr);

}  // namespace pulsor::decoding

#endif
