/*
 * Decodes one file through a DirectShow graph: a source chosen by extension is connected to the
 * block renderer, the graph runs, and the calling thread waits for the end. DecodeFile takes the
 * steps in order and records each in the result before trying it, so an early return names the
 * step that failed. The wait watches the end-of-stream flag, the abort flag and the graph's own
 * events, and Wake makes it look again at once. The building lock is held throughout except while
 * the samples stream.
 */
#include "decoding/windows/dshow_session.h"

#include <control.h>
#include <evcode.h>
#include <uuids.h>


#include "decoding/block_assembler.h"
#include "decoding/sample_convert.h"
#include "decoding/windows/renderer_filter.h"

namespace pulsor::decoding {

const CLSID CLSID_M4aSource = {0xb98d13e7, 0x55db, 0x4385, {0xa3, 0x3d, 0x09, 0xfd, 0x1b, 0xa2, 0x63, 0x38}};

namespace {

// COM for a decoding on a thread that is not the analyzer's own (balanced on every exit).
class ThreadCom {
 public:
  ThreadCom() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ThreadCom() {
    // Only a successful CoInitializeEx, S_FALSE included, added to the thread's count and may be
    // balanced here.
    if (initialised_) ::CoUninitialize();
  }
  ThreadCom(const ThreadCom&) = delete;
  ThreadCom& operator=(const ThreadCom&) = delete;

 private:
  bool initialised_;
};

HRESULT LoadInto(IBaseFilter* filter, const std::wstring& path) {
  ComPtr<IFileSourceFilter> source;
  const HRESULT result = filter->QueryInterface(IID_IFileSourceFilter, source.PutVoid());
  if (FAILED(result)) return result;
  return source->Load(path.c_str(), nullptr);
}

// Adds a source of class id and loads path; on any failure the source leaves the graph.
bool TryPreferredSource(IGraphBuilder* graph, REFCLSID id, const std::wstring& path) {
  ComPtr<IBaseFilter> source;
  if (FAILED(AddFilterByClass(graph, id, kSourceFilterName, source.Put()))) return false;
  if (SUCCEEDED(LoadInto(source.Get(), path))) return true;
  // Removal also frees kSourceFilterName. With the failed source still in the graph, the file
  // reader added next would be renamed, and connecting by name would pick the source that has no
  // file.
  graph->RemoveFilter(source.Get());
  return false;
}

bool AddFileReader(IGraphBuilder* graph, REFCLSID id, const std::wstring& path) {
  ComPtr<IBaseFilter> reader;
  if (FAILED(AddFilterByClass(graph, id, kSourceFilterName, reader.Put()))) return false;
  LoadInto(reader.Get(), path);
  return true;
}

bool IsCompletion(long code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_ERRORABORTEX ||
         code == EC_STREAM_ERROR_STOPPED;
}

}  // namespace

SourceClasses StandardSourceClasses() {
  return SourceClasses{CLSID_AsyncReader, CLSID_WMAsfReader, CLSID_M4aSource, CLSID_ACMWrapper};
}

bool AddSourceForFile(IGraphBuilder* graph, const std::wstring& path, const SourceClasses& classes) {
  switch (ChooseSourceBranch(path)) {
    case SourceBranch::kWave:
      return AddFileReader(graph, classes.fileReader, path);
    case SourceBranch::kM4a:
      return TryPreferredSource(graph, classes.m4aSource, path) || AddFileReader(graph, classes.fileReader, path);
    case SourceBranch::kOther:
      if (!TryPreferredSource(graph, classes.mediaReader, path) && !AddFileReader(graph, classes.fileReader, path)) {
        return false;
      }
      // The result is not looked at: without the wrapper, the connection is still tried with the
      // filters that are there.
      AddFilterByClass(graph, classes.wrapper, kWrapperFilterName);
      return true;
  }
  return false;
}

bool AddBlockRenderer(IGraphBuilder* graph, IBlockSink* sink, const std::atomic<bool>* endOfStream,
                      const DecoderTrim& trim, ComPtr<IBlockSinkHost>* hostOut) {
  // The renderer's class is known to COM for this apartment while the registration lives;
  // the graph keeps the filter, so it may end right after.
  RendererClassRegistration registration;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(AddFilterByClass(graph, CLSID_PulsorRenderer, kRendererFilterName, renderer.Put()))) return false;
  ComPtr<IBlockSinkHost> host = renderer.As<IBlockSinkHost>(IID_IBlockSinkHost);
  // The renderer stays in the graph here; the next ClearGraph removes it.
  if (!host) return false;
  // Sink, flag and trim are handed over before DecodeFile connects the pins, so they are in place
  // before any sample flows.
  host->SetBlockSink(sink);
  host->WatchEndOfStream(endOfStream);
  host->SetTrim(trim.skipFrames, trim.keepFrames);
  if (hostOut != nullptr) *hostOut = std::move(host);
  return true;
}

DecoderTrim FileDecoderTrim(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  // Each call seeks to an absolute offset and answers the bytes read, which may be fewer than
  // asked and are 0 at the end of the file, or -1 when the seek or read fails.
  const DecoderTrim trim = ReadDecoderTrim([file](int64_t offset, uint8_t* buffer, int64_t size) -> int64_t {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    // ReadFile takes a 32-bit count. A size of 0x100000000 cast directly would become 0; capped,
    // it reads at most 0x10000000 bytes and the caller sees a short read.
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::ReadFile(file, buffer, want, &got, nullptr)) return -1;
    return got;
  });
  ::CloseHandle(file);
  return trim;
}

bool IsRegularFile(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return false;
  }
  // Named pipes and devices under file names: only a disk file is a music file.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The handle was opened with no access rights, which is enough to ask its type; pipes and
  // character devices answer something else.
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  return disk;
}

long WaitForDecodingEnd(const Graph& graph, const std::atomic<bool>& endOfStream, const std::atomic<bool>* abort) {
  ComPtr<IMediaEvent> events;
  if (FAILED(graph.Builder()->QueryInterface(IID_IMediaEvent, events.PutVoid()))) return 0;
  OAEVENT graphEvent = 0;
  if (FAILED(events->GetEventHandle(&graphEvent))) return 0;
  // Both handles are borrowed from the graph, so neither is closed here.
  const HANDLE handles[2] = {reinterpret_cast<HANDLE>(graphEvent), graph.WakeEvent()};
  for (;;) {
    // The flags are tested before the events in each pass, so a set flag answers 0 even when a
    // completion event is already queued.
    if (endOfStream.load() || (abort != nullptr && abort->load())) return 0;
    // Every event queued so far; the graph's handle stays set while any is queued.
    long code = 0;
    LONG_PTR first = 0;
    LONG_PTR second = 0;
    while (events->GetEvent(&code, &first, &second, 0) == S_OK) {
      // Parameters are freed for each event taken, completion or not, as they may hold strings or
      // references; only the code is used afterwards.
      events->FreeEventParams(code, first, second);
      if (IsCompletion(code)) return code;
    }
    ::WaitForMultipleObjects(2, handles, FALSE, abort != nullptr ? 20 : 1000);
  }
}

// beforeRun is called unchecked and with the building lock held, so it must hold a function.
// endOfStream is not cleared here: one still set when the wait begins ends it at once.
DecodeResult DecodeFile(Graph& graph, const SystemPath& path, IBlockSink* sink, std::atomic<bool>& endOfStream,
                        const std::atomic<bool>& abort, const std::function<void(int32_t expectedBlocks)>& beforeRun) {
  // Built one thread at a time (LockGraphBuilding); run and waited for side by side.
  std::unique_lock<std::recursive_mutex> building = LockGraphBuilding();
  // Declared after the lock and before the renderer pointer, so on return the renderer is released
  // first, then COM ends, then the lock goes.
  const ThreadCom com;
  DecodeResult result;
  IGraphBuilder* g = graph.Builder();
  // Filters left from an earlier decoding would still occupy the fixed names.
  ClearGraph(g);
  if (!IsRegularFile(path)) return result;
  result.step = DecodeStep::kNoSource;
  if (!AddSourceForFile(g, path, StandardSourceClasses())) return result;
  result.step = DecodeStep::kNoRenderer;
  ComPtr<IBlockSinkHost> renderer;
  if (!AddBlockRenderer(g, sink, &endOfStream, FileDecoderTrim(path), &renderer)) return result;
  // Works after ClearGraph too, because this function's own reference keeps the renderer alive
  // once the graph has let it go.
  const auto refusal = [&renderer] {
    std::string why;
    renderer->GetRefusal(&why);
    return why;
  };
  result.step = DecodeStep::kNotConnected;
  if (FAILED(ConnectFiltersByName(g, kSourceFilterName, kRendererFilterName))) {
    result.refusal = refusal();
    return result;
  }
  // Seconds per block, divided as floats: integer division would give 0 for a block shorter than a
  // second.
  beforeRun(ExpectedBlockCount(GraphDuration(g), static_cast<float>(kBlockFrames) / static_cast<float>(kOutputSampleRate)));
  // A wake left over from an earlier decoding must not end this one early; one that comes
  // from now on is seen.
  ::ResetEvent(graph.WakeEvent());
  result.step = DecodeStep::kNotRun;
  const HRESULT run = RunGraph(g);
  if (FAILED(run)) {
    result.outOfMemory = run == E_OUTOFMEMORY;
    return result;
  }
  // The mutex is recursive, so this gives up one level only; a caller that holds the lock itself
  // would keep other threads from building for the whole stream.
  building.unlock();
  result.step = DecodeStep::kStreamed;
  const long event = WaitForDecodingEnd(graph, endOfStream, &abort);
  // Code 0 means a flag ended the wait or the events could not be read. An abort therefore leaves
  // endedByError false with the step at kStreamed, and the caller has its own flag to tell it from
  // a normal end.
  result.endedByError = event != 0 && event != EC_COMPLETE;
  building.lock();
  ClearGraph(g);
  if (result.endedByError) result.refusal = refusal();
  return result;
}

// Set the flag first, then wake: a wait woken with no flag set and no completion queued simply
// goes round again.
void WakeDecoding(Graph& graph) { graph.Wake(); }

}  // namespace pulsor::decoding
