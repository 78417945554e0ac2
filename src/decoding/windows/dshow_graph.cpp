/*
 * Makes the DirectShow graph manager and adds, connects, runs and removes the filters in it.
 * Graph::Create and the destructor take the building lock themselves; the free functions that work
 * on an IGraphBuilder do not, so their caller holds it while it builds or empties. A decoding adds
 * filters under fixed names, connects them by those names, runs the graph and clears it, which
 * leaves the same manager ready for the next file.
 */
#include "decoding/windows/dshow_graph.h"

#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cwchar>
#include <new>
#include <vector>

namespace pulsor::decoding {
namespace {

constexpr size_t kMaxFilters = 100;
constexpr int kMaxPins = 64;
constexpr size_t kMaxNameLength = 255;

}  // namespace

std::unique_lock<std::recursive_mutex> LockGraphBuilding() {
  // Made on the first call, which the language lets only one thread do, so threads that arrive
  // together still share one mutex.
  static std::recursive_mutex building;
  return std::unique_lock<std::recursive_mutex>(building);
}

std::unique_ptr<Graph> Graph::Create() {
  const std::unique_lock<std::recursive_mutex> building = LockGraphBuilding();
  // S_FALSE: the thread had COM already; it is balanced all the same. A thread in the
  // multithreaded apartment keeps it (RPC_E_CHANGED_MODE) and is not ended by us.
  const bool initialised = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  ComPtr<IGraphBuilder> builder;
  HANDLE wake = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   builder.PutVoid()))) {
    // Auto-reset and initially unset: one Wake releases one wait, and a Wake that comes while
    // nobody waits stays set for the next.
    wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  Graph* graph = wake != nullptr ? new (std::nothrow) Graph(std::move(builder), wake, initialised) : nullptr;
  if (graph == nullptr) {
    if (wake != nullptr) ::CloseHandle(wake);
    // Released before CoUninitialize, which may unload the library the manager's code lives in;
    // left to its destructor, builder would go after it.
    builder.Reset();
    if (initialised) ::CoUninitialize();
  }
  return std::unique_ptr<Graph>(graph);
}

Graph::~Graph() {
  const std::unique_lock<std::recursive_mutex> building = LockGraphBuilding();
  ClearGraph(builder_.Get());
  // The member would otherwise be released after this body, when COM may already have ended.
  builder_.Reset();
  ::CloseHandle(wake_);
  // COM counts per thread, so this balances Create only on the thread that called it.
  if (comInitialised_) ::CoUninitialize();
}

void ClearGraph(Graph* graph) {
  if (graph != nullptr) ClearGraph(graph->Builder());
}

void ClearGraph(IGraphBuilder* graph) {
  if (graph == nullptr) return;
  ComPtr<IMediaControl> control;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, control.PutVoid()))) {
    control->Stop();
    OAFilterState state = State_Running;
    // A graph that does not report the stopped state keeps its filters.
    if (FAILED(control->GetState(100, &state)) || state != State_Stopped) return;
  }
  // Collected first, removed afterwards: removing a filter puts an open enumerator out of step
  // with the graph.
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> list;
  if (FAILED(graph->EnumFilters(list.Put())) || !list) return;
  list->Reset();
  while (filters.size() < kMaxFilters) {
    ComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    if (list->Next(1, filter.Put(), &fetched) != S_OK || fetched < 1) break;
    filters.push_back(std::move(filter));
  }
  list.Reset();
  for (const ComPtr<IBaseFilter>& filter : filters) graph->RemoveFilter(filter.Get());
}

HRESULT AddFilterByClass(IGraphBuilder* graph, REFCLSID id, const wchar_t* name, IBaseFilter** filter) {
  if (filter != nullptr) *filter = nullptr;
  if (graph == nullptr || name == nullptr || std::wcslen(name) > kMaxNameLength) return E_INVALIDARG;
  ComPtr<IBaseFilter> created;
  HRESULT result = ::CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, created.PutVoid());
  if (FAILED(result)) return result;
  // A name already in use still succeeds, but the filter gets a changed name and a search by name
  // finds the earlier one. Names are therefore freed before they are used again.
  result = graph->AddFilter(created.Get(), name);
  if (FAILED(result)) return result;
  if (filter != nullptr) {
    *filter = created.Get();
    (*filter)->AddRef();
  }
  return S_OK;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (filter == nullptr || FAILED(filter->EnumPins(pins.Put())) || !pins) return ComPtr<IPin>();
  pins->Reset();
  for (int i = 0; i < kMaxPins; ++i) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.Put(), &fetched) != S_OK || fetched < 1) break;
    PIN_DIRECTION d;
    // A pin is taken by direction alone, connected or not.
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
  }
  return ComPtr<IPin>();
}

HRESULT ConnectFiltersByName(IGraphBuilder* graph, const wchar_t* sourceName, const wchar_t* sinkName) {
  if (graph == nullptr || sourceName == nullptr || sinkName == nullptr) return E_INVALIDARG;
  ComPtr<IBaseFilter> source;
  ComPtr<IBaseFilter> sink;
  if (FAILED(graph->FindFilterByName(sourceName, source.Put())) || !source) return VFW_E_NOT_FOUND;
  if (FAILED(graph->FindFilterByName(sinkName, sink.Put())) || !sink) return VFW_E_NOT_FOUND;
  const ComPtr<IPin> output = FirstPin(source.Get(), PINDIR_OUTPUT);
  const ComPtr<IPin> input = FirstPin(sink.Get(), PINDIR_INPUT);
  if (!output || !input) return VFW_E_NOT_FOUND;
  return graph->Connect(output.Get(), input.Get());
}

HRESULT RunGraph(IGraphBuilder* graph) {
  if (graph == nullptr) return E_INVALIDARG;
  ComPtr<IMediaControl> control;
  HRESULT result = graph->QueryInterface(IID_IMediaControl, control.PutVoid());
  if (FAILED(result)) return result;
  result = control->Run();
  // Run may answer while filters still change state (S_FALSE): give them 500 ms to reach
  // the running state before the wait for the end begins; what GetState says is not needed.
  if (SUCCEEDED(result)) {
    OAFilterState state;
    control->GetState(500, &state);
  }
  // S_FALSE from Run passes through, so callers test with FAILED, not against S_OK.
  return result;
}

int64_t GraphDuration(IGraphBuilder* graph) {
  if (graph == nullptr) return 0;
  ComPtr<IMediaSeeking> seeking;
  LONGLONG duration = 0;
  if (FAILED(graph->QueryInterface(IID_IMediaSeeking, seeking.PutVoid())) || FAILED(seeking->GetDuration(&duration))) {
    return 0;
  }
  // In the graph's default time format three seconds are 30000000; a negative duration becomes 0.
  return duration > 0 ? duration : 0;
}

}  // namespace pulsor::decoding
