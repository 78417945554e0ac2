#ifndef PULSOR_DECODING_WINDOWS_DSHOW_GRAPH_H
#define PULSOR_DECODING_WINDOWS_DSHOW_GRAPH_H

#include <windows.h>
#include <strmif.h>

#include <memory>
#include <mutex>

#include "decoding/windows/com_ptr.h"

namespace pulsor::decoding {

// The names the analyzer's decoding gives its filters.
inline constexpr wchar_t kSourceFilterName[] = L"AudioSourceFilter";
inline constexpr wchar_t kWrapperFilterName[] = L"ACMWrapper";
inline constexpr wchar_t kRendererFilterName[] = L"Pulsor Renderer";

// The analyzer's decoding graph: DirectShow's filter graph manager, made once and reused by
// every decoding, and an event that wakes the wait for the stream's end from any thread.
class Graph {
 public:
  // Initialises COM for the calling thread (an apartment of its own, as DirectShow wants)
  // and creates the manager. Null when it cannot be created (no DirectShow) or memory runs
  // out. The destructor empties the graph and ends COM for the thread it runs on.
  // Null when the filter graph manager cannot be created (COM not initialised, no
  // DirectShow) or memory runs out.
  static std::unique_ptr<Graph> Create();
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  IGraphBuilder* Builder() const { return builder_.Get(); }
  // From any thread: a wait for the stream's end in progress (or the next one) looks at its
  // end-of-stream flag at once.
  void Wake() const { ::SetEvent(wake_); }
  HANDLE WakeEvent() const { return wake_; }

 private:
  Graph(ComPtr<IGraphBuilder> builder, HANDLE wake, bool comInitialised)
      : builder_(std::move(builder)), wake_(wake), comInitialised_(comInitialised) {}
  ComPtr<IGraphBuilder> builder_;
  HANDLE wake_;
  bool comInitialised_;
};

// Held while a thread builds, empties or ends a graph, for the whole process. Under Wine,
// two threads that set up their first graphs at once deadlock in the system (one loads
// quartz.dll for its filter graph manager and holds the loader's lock, the other, creating
// its COM apartment, waits for that lock, and neither returns): one thread at a time builds;
// the streaming itself still runs side by side. Recursive: the steps nest.
std::unique_lock<std::recursive_mutex> LockGraphBuilding();

// The analyzer's form of the two calls above (the names the Linux graph has).
inline std::unique_ptr<Graph> CreateGraph() { return Graph::Create(); }
void ClearGraph(Graph* graph);

// Asks the graph to stop; once it reports the stopped state within 100 ms, removes and
// releases its filters (at most 100 are collected). Does nothing for a null graph.
void ClearGraph(IGraphBuilder* graph);
// Creates the component in process asking for IBaseFilter and adds it under name (at most
// 255 characters); hands the filter to *filter when asked. E_INVALIDARG for a null graph or
// name; a creation or add failure passes through.
HRESULT AddFilterByClass(IGraphBuilder* graph, REFCLSID id, const wchar_t* name, IBaseFilter** filter = nullptr);
// The first pin of the direction (of at most 64 looked at), or null.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);
// Connects the first output pin of sourceName to the first input pin of sinkName with the
// graph's intelligent connection, which inserts parsers and decoders. VFW_E_NOT_FOUND when
// a filter or pin is missing.
HRESULT ConnectFiltersByName(IGraphBuilder* graph, const wchar_t* sourceName, const wchar_t* sinkName);
// Asks the graph to run, then waits at most 500 ms for it to reach the running state.
HRESULT RunGraph(IGraphBuilder* graph);
// The graph's duration in 100-ns units; 0 when it cannot tell.
int64_t GraphDuration(IGraphBuilder* graph);

}  // namespace pulsor::decoding

#endif
