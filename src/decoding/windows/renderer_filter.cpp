// The renderer component: filter, input pin, enumerators, seeking passed upstream and the
// class factory, written against the DirectShow interfaces alone (there is no base-class
// library in mingw-w64).
#include "decoding/windows/renderer_filter.h"

#include <control.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "decoding/block_assembler.h"
#include "decoding/windows/com_object.h"
#include "decoding/windows/com_ptr.h"
#include "decoding/decoder_trim.h"
#include "decoding/windows/wave_media_type.h"

// COM objects are destroyed by their own Release, never through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace pulsor::decoding {

const CLSID CLSID_PulsorRenderer = {0xf8d3b94b, 0xffdd, 0x4be2, {0xa9, 0x57, 0x76, 0xc2, 0xd0, 0xfa, 0x5a, 0x27}};
// The header repeats this value in __CRT_UUID_DECL for __uuidof. The two must stay equal, or a
// caller and the filter would name different interfaces.
const IID IID_IBlockSinkHost = {0x938136db, 0x7ba7, 0x4edb, {0xa7, 0x53, 0xc2, 0xae, 0xb2, 0x3f, 0xe6, 0x57}};

namespace {

// Serves both as the pin's display name and as its id: QueryId hands it out and FindPin compares
// against it, so an id from one leads back through the other.
constexpr wchar_t kPinName[] = L"In";

// Holds a critical section for the length of a scope, so that the many early returns below cannot
// leave it locked.
class Lock {
 public:
  explicit Lock(CRITICAL_SECTION& section) : section_(section) { ::EnterCriticalSection(&section_); }
  ~Lock() { ::LeaveCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

// Capacity counts characters, not bytes, and must be at least 1. Longer text is cut so that the
// terminator fits: 200 characters into a capacity of 128 become 127 and a terminator.
HRESULT CopyOut(const wchar_t* text, wchar_t* destination, size_t capacity) {
  size_t n = std::wcslen(text);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(destination, text, n * sizeof(wchar_t));
  destination[n] = L'\0';
  return S_OK;
}

class Renderer;

// The pin lives and dies with its filter: its references are the filter's.
class InputPin final : public ComObject<InputPin, OwnerLifetime, IPin, IMemInputPin> {
 public:
  // Runs while the Renderer is still being constructed, so it may store the reference but must not
  // call through it.
  explicit InputPin(Renderer& owner) : owner_(owner) {}
  IUnknown& Owner();

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  // Segment times and rate are not used: Receive places samples by counting frames, not by time
  // stamps.
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin: the upstream pin brings its own allocator.
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  // The allocator is not kept and the read-only flag can be ignored, because Receive never writes
  // into a sample's buffer; 24-bit audio is widened into a buffer of the renderer's own.
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL) override {
    return allocator == nullptr ? E_POINTER : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  // S_OK says that Receive may block: it waits for the stream lock and runs the sink on the
  // caller's thread.
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

  // Borrowed, without a reference: hold the filter lock while using the pointer, as
  // UpstreamSeeking does, or a Disconnect could release the pin meanwhile.
  IPin* Connected() const { return connected_.Get(); }

 private:
  Renderer& owner_;
  ComPtr<IPin> connected_;
  AM_MEDIA_TYPE type_{};
  // True while type_ owns a format block, so that the block is freed once and an empty type_ is
  // left alone.
  bool haveType_ = false;
};

class Renderer final
    : public ComObject<Renderer, HeapLifetime, IBaseFilter, IBlockSinkHost, IAMFilterMiscFlags, IMediaSeeking> {
 public:
  Renderer() : pin_(*this), blocks_([this](const float* l, const float* r, int32_t n) { return Deliver(l, r, n); }) {
    ::InitializeCriticalSection(&filterLock_);
    ::InitializeCriticalSection(&streamLock_);
    ::InitializeCriticalSection(&refusalLock_);
  }
  ~Renderer() {
    ::DeleteCriticalSection(&refusalLock_);
    ::DeleteCriticalSection(&streamLock_);
    ::DeleteCriticalSection(&filterLock_);
  }

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = CLSID_PulsorRenderer;
    return S_OK;
  }

  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override {
    // The filter lock comes before the stream lock here, in Pause, in Run and around
    // ConnectionChanged. A streaming call that holds the stream lock must therefore never ask for
    // the filter lock, or it and Stop would wait for each other.
    Lock filter(filterLock_);
    {
      // Waits for a delivery in progress; afterwards every sample is refused.
      Lock stream(streamLock_);
      state_ = State_Stopped;
      blocks_.Reset();
      ended_ = false;
      completePending_ = false;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    Lock filter(filterLock_);
    Lock stream(streamLock_);
    // Only a start from the stopped state begins a new run and restarts the frame count that
    // trimming depends on. Pausing a running stream keeps its count, its partial block and its
    // end.
    if (state_ == State_Stopped) {
      ended_ = false;
      completePending_ = false;
      flushing_ = false;
      framesSeen_ = 0;
      blocks_.Reset();
    }
    state_ = State_Paused;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
    Lock filter(filterLock_);
    Lock stream(streamLock_);
    // Covers a Run that comes straight from stopped. After a Pause the run has already begun, and
    // resetting here would lose what was delivered while paused.
    if (state_ == State_Stopped) {
      ended_ = false;
      completePending_ = false;
      flushing_ = false;
      framesSeen_ = 0;
      blocks_.Reset();
    }
    state_ = State_Running;
    // A stream that ended while paused completes now; the graph counts it only when running.
    if (completePending_) {
      // Cleared before the event goes out, so that a later pause and run does not report the same
      // end again.
      completePending_ = false;
      Notify(EC_COMPLETE, S_OK);
    }
    return S_OK;
  }
  // State changes finish inside Stop, Pause and Run, so there is no intermediate state to wait for
  // and the timeout goes unused.
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    Lock filter(filterLock_);
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }  // never paced
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    if (clock == nullptr) return E_POINTER;
    *clock = nullptr;
    return S_OK;
  }

  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    *pin = nullptr;
    if (std::wcscmp(id, kPinName) != 0) return VFW_E_NOT_FOUND;
    *pin = &pin_;
    pin_.AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    if (info == nullptr) return E_POINTER;
    Lock filter(filterLock_);
    CopyOut(name_, info->achName, MAX_FILTER_NAME);
    // The graph pointer goes out with a reference that the caller must release; it is null when
    // the filter is in no graph.
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    Lock filter(filterLock_);
    // The graph holds us, so we hold no reference back (as every filter does).
    graph_ = graph;
    // The event sink is the graph itself: kept without a reference too.
    eventSink_ = nullptr;
    IMediaEventSink* events = nullptr;
    // A null graph means the filter is leaving: both pointers then stay null and Notify sends
    // nothing.
    if (graph != nullptr && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)))) {
      eventSink_ = events;
      events->Release();
    }
    CopyOut(name != nullptr ? name : L"", name_, MAX_FILTER_NAME);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }

  // IBlockSinkHost
  HRESULT STDMETHODCALLTYPE SetBlockSink(IBlockSink* sink) override {
    Lock filter(filterLock_);
    // Receive and EndOfStream use the sink without the filter lock. That works because it changes
    // only while stopped, when both turn back before touching it; the watched flag and the trim
    // follow the same rule.
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    sink_ = sink;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WatchEndOfStream(const std::atomic<bool>* flag) override {
    Lock filter(filterLock_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    endFlag_ = flag;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTrim(int64_t skipFrames, int64_t keepFrames) override {
    // For keepFrames, -1 is the one negative value allowed and means no upper limit; 0 is valid
    // and delivers nothing.
    if (skipFrames < 0 || keepFrames < -1) return E_INVALIDARG;
    Lock filter(filterLock_);
    if (state_ != State_Stopped) return VFW_E_WRONG_STATE;
    trim_ = DecoderTrim{skipFrames, keepFrames};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRefusal(std::string* reason) override {
    if (reason == nullptr) return E_POINTER;
    Lock refusal(refusalLock_);
    // Copying the string can throw, and an exception must not cross a COM method, so it becomes a
    // result code.
    try {
      *reason = refusal_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // IAMFilterMiscFlags
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // IMediaSeeking: everything is asked of the pin upstream.
#define PULSOR_FORWARD(call)                       \
  ComPtr<IMediaSeeking> seeking = UpstreamSeeking(); \
  if (!seeking) return E_NOTIMPL;                  \
  return seeking->call
  // The macro stands for the whole method body: it finds the upstream interface, returns E_NOTIMPL
  // if the pin is unconnected or its peer offers no seeking, and otherwise returns the peer's own
  // result.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override { PULSOR_FORWARD(GetCapabilities(c)); }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* c) override { PULSOR_FORWARD(CheckCapabilities(c)); }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* f) override { PULSOR_FORWARD(IsFormatSupported(f)); }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* f) override { PULSOR_FORWARD(QueryPreferredFormat(f)); }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* f) override { PULSOR_FORWARD(GetTimeFormat(f)); }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* f) override { PULSOR_FORWARD(IsUsingTimeFormat(f)); }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* f) override { PULSOR_FORWARD(SetTimeFormat(f)); }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override { PULSOR_FORWARD(GetDuration(d)); }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* s) override { PULSOR_FORWARD(GetStopPosition(s)); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* c) override { PULSOR_FORWARD(GetCurrentPosition(c)); }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
    PULSOR_FORWARD(ConvertTimeFormat(t, tf, s, sf));
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
    PULSOR_FORWARD(SetPositions(c, cf, s, sf));
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* c, LONGLONG* s) override { PULSOR_FORWARD(GetPositions(c, s)); }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* e, LONGLONG* l) override { PULSOR_FORWARD(GetAvailable(e, l)); }
  HRESULT STDMETHODCALLTYPE SetRate(double r) override { PULSOR_FORWARD(SetRate(r)); }
  HRESULT STDMETHODCALLTYPE GetRate(double* r) override { PULSOR_FORWARD(GetRate(r)); }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* p) override { PULSOR_FORWARD(GetPreroll(p)); }
#undef PULSOR_FORWARD

  // --- For the pin. ---
  CRITICAL_SECTION& FilterLock() { return filterLock_; }
  // Remembers why type was refused, when it is uncompressed audio refused for its layout.
  void Refused(const AM_MEDIA_TYPE& type) {
    try {
      // The text is built before the lock is taken. An empty text, for a type with no reason to
      // report, leaves the earlier reason in place.
      std::string why = WaveTypeRefusal(type);
      if (why.empty()) return;
      Lock refusal(refusalLock_);
      // The swap cannot throw, and the old text is freed with why, after the lock has been
      // released.
      refusal_.swap(why);
    } catch (...) {  // without memory for the words, the refusal goes unexplained
    }
  }
  void Accepted() {
    Lock refusal(refusalLock_);
    refusal_.clear();
  }
  bool Stopped() {
    Lock filter(filterLock_);
    return state_ == State_Stopped;
  }
  IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }

  // Takes one sample through the checks, the trim and the block assembler, all under the stream
  // lock, so Stop and SetFlushing wait until the sink has returned. S_OK asks for more, S_FALSE
  // tells upstream to stop sending, and a failure code reports an error.
  HRESULT Receive(const std::optional<WaveStreamFormat>& newFormat, const BYTE* data, long bytes) {
    Lock stream(streamLock_);
    if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_ || ended_) return S_FALSE;
    if (EndRequested()) return EndNow();
    // A new format replaces the old one before the bytes are measured, since they are already in
    // that format.
    if (newFormat) format_ = *newFormat;
    if (!format_ || bytes < 0 || (bytes > 0 && data == nullptr)) return Fail();
    // Whole frames only: with frameBytes of 4, 1003 bytes give 250 frames and the last 3 bytes are
    // ignored.
    int32_t frames = static_cast<int32_t>(bytes / format_->frameBytes);
    if (frames == 0) return S_OK;
    // Only the music: the frames before it and after it are dropped here, at the stream's rate.
    const int64_t first = framesSeen_;
    // Counts dropped frames too, because the trim limits are positions in the upstream stream.
    framesSeen_ += frames;
    // The kept range, relative to this sample. With skipFrames 1105, keepFrames 10000 and samples
    // of 1024 frames, the first sample gives begin 1105 and end 1024 and is dropped; the second
    // starts at 1024 and keeps frames 81 to 1023; the one starting at 10240 keeps its first 865.
    // That makes 10000 in all.
    const int64_t begin = std::max<int64_t>(0, trim_.skipFrames - first);
    int64_t end = frames;
    if (trim_.keepFrames >= 0) end = std::min<int64_t>(end, trim_.skipFrames + trim_.keepFrames - first);
    // Also catches a negative end, which occurs once the stream has passed the kept range.
    if (end <= begin) return S_OK;
    data += begin * format_->frameBytes;
    frames = static_cast<int32_t>(end - begin);
    // One plane, since the channels are interleaved. It points into the sample's buffer or into
    // unpacked_, so it is good for this call only.
    const uint8_t* planes[1] = {data};
    if (format_->streamBytes == 3) {
      // Packed 24-bit samples to the upper three bytes of an int32.
      const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(format_->layout.channels);
      try {
        unpacked_.resize(count * 4);
      } catch (...) {
        return Fail();
      }
      for (size_t i = 0; i < count; ++i) {
        // The low byte is zero and the three sample bytes go above it: 56 34 12 becomes 00 56 34
        // 12, which is 0x12345600 in little-endian order. The sign bit lands at the top, so
        // negative samples need no extra step.
        unpacked_[4 * i] = 0;
        std::memcpy(&unpacked_[4 * i + 1], data + 3 * i, 3);
      }
      planes[0] = unpacked_.data();
    }
    SampleChunk chunk;
    chunk.layout = format_->layout;
    chunk.frames = frames;
    chunk.planes = planes;
    bool added;
    try {
      added = blocks_.Add(chunk);
    } catch (...) {
      added = false;
    }
    // Deliver also returns false when the watched flag is set, so the flag tells a requested end
    // from a real failure.
    if (!added) return EndRequested() ? EndNow() : Fail();
    return S_OK;
  }

  // Ends the stream once: the assembler hands out its remainder, then the sink is told, then the
  // graph. A repeated call, or one during a flush, does nothing.
  HRESULT EndOfStream() {
    Lock stream(streamLock_);
    if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (flushing_ || ended_) return S_OK;
    ended_ = true;
    // With the flag already set, the remainder is not delivered and the sink gets no
    // OnEndOfStream; only the graph hears of the end.
    if (EndRequested()) {
      SignalComplete();
      return S_OK;
    }
    bool finished;
    try {
      finished = blocks_.Finish();
    } catch (...) {
      finished = false;
    }
    // A failed last block aborts the graph instead of completing it, and the sink is not told of a
    // normal end.
    if (!finished && !EndRequested()) {
      Notify(EC_ERRORABORT, E_FAIL);
      return S_OK;
    }
    // The flag is read again because it may have been set while the last block was being
    // delivered.
    if (!EndRequested() && sink_ != nullptr) sink_->OnEndOfStream();
    SignalComplete();
    return S_OK;
  }

  // Starting a flush drops the partial block, and Receive then answers S_FALSE. Ending it clears
  // ended_, so that a stream that had finished can deliver again, for example after a seek back.
  void SetFlushing(bool flushing) {
    Lock stream(streamLock_);
    flushing_ = flushing;
    if (flushing) blocks_.Reset();
    if (!flushing) ended_ = false;
  }

  // Called with the filter lock held. The partial block belongs to the old connection and is
  // dropped; without a format, Receive fails rather than reading bytes it cannot interpret.
  void ConnectionChanged(const std::optional<WaveStreamFormat>& format) {
    Lock stream(streamLock_);
    format_ = format;
    blocks_.Reset();
  }

 private:
  // The acquire load pairs with a release store by whoever sets the flag, making what that thread
  // wrote earlier visible here.
  bool EndRequested() const { return endFlag_ != nullptr && endFlag_->load(std::memory_order_acquire); }

  // Called by blocks_ for each finished block, with the stream lock held. The flag is checked on
  // both sides of the sink call, so a sink that sets it gets no further block. Without a sink,
  // blocks are discarded and still count as delivered.
  bool Deliver(const float* left, const float* right, int32_t count) {
    if (EndRequested()) return false;
    if (sink_ != nullptr) sink_->AnalyzeBlockSamples(left, right, count);
    return !EndRequested();
  }

  // The watched flag is set: no more samples, and the graph is told the stream is over.
  HRESULT EndNow() {
    if (!ended_) {
      ended_ = true;
      blocks_.Reset();
      SignalComplete();
    }
    return S_FALSE;
  }

  // Setting ended_ makes later samples get S_FALSE and keeps EndOfStream from sending EC_COMPLETE
  // after the abort.
  HRESULT Fail() {
    ended_ = true;
    blocks_.Reset();
    Notify(EC_ERRORABORT, VFW_E_INVALIDMEDIATYPE);
    return E_FAIL;
  }

  // EC_COMPLETE counts only while running; a stream that ends while paused sends it on Run.
  void SignalComplete() {
    if (state_ == State_Running) {
      Notify(EC_COMPLETE, S_OK);
    } else {
      completePending_ = true;
    }
  }

  void Notify(long code, HRESULT result) {
    if (eventSink_ != nullptr) {
      // The event must carry the IBaseFilter pointer. This class inherits several COM interfaces,
      // and a plain this could be a different address.
      eventSink_->Notify(code, static_cast<LONG_PTR>(result), reinterpret_cast<LONG_PTR>(AsFilter()));
    }
  }

  // The filter lock covers only the lookup; the returned reference keeps the interface alive after
  // it. The seeking call itself runs unlocked, so a seek that waits for other threads does not
  // block Stop or GetState here.
  ComPtr<IMediaSeeking> UpstreamSeeking() {
    Lock filter(filterLock_);
    ComPtr<IMediaSeeking> seeking;
    if (IPin* upstream = pin_.Connected()) upstream->QueryInterface(IID_IMediaSeeking, seeking.PutVoid());
    return seeking;
  }

  CRITICAL_SECTION filterLock_;  // state, graph, sink: taken first
  CRITICAL_SECTION streamLock_;  // the streaming calls: taken second
  CRITICAL_SECTION refusalLock_;  // refusal_ alone: taken last, held for no call
  std::string refusal_;
  // Written with both the filter lock and the stream lock held, so holding either one is enough to
  // read it.
  FILTER_STATE state_ = State_Stopped;
  IFilterGraph* graph_ = nullptr;       // not held: the graph holds us
  IMediaEventSink* eventSink_ = nullptr;  // the graph's, likewise
  wchar_t name_[MAX_FILTER_NAME] = {};
  InputPin pin_;
  IBlockSink* sink_ = nullptr;
  const std::atomic<bool>* endFlag_ = nullptr;
  DecoderTrim trim_;

  // Streaming state, under streamLock_.
  std::optional<WaveStreamFormat> format_;
  BlockAssembler blocks_;
  // Kept between samples so that its memory is reused.
  std::vector<uint8_t> unpacked_;
  int64_t framesSeen_ = 0;  // frames upstream delivered since the run began
  bool flushing_ = false;
  // Set by the end of the stream, the watched flag or a failure; cleared by Stop, by a start from
  // stopped and by the end of a flush.
  bool ended_ = false;
  bool completePending_ = false;
};

// --- Enumerators ---

// A media type handed out by an enumerator: a copy the caller frees (DeleteMediaType).
AM_MEDIA_TYPE* HandMediaType(const AM_MEDIA_TYPE* const& type) {
  auto* copy = static_cast<AM_MEDIA_TYPE*>(::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (copy == nullptr) return nullptr;
  // The struct and its format block are separate allocations, so a failed copy must still give the
  // struct back.
  if (!CopyMediaType(*type, copy)) {
    ::CoTaskMemFree(copy);
    return nullptr;
  }
  return copy;
}
// Over types of static storage.
using MediaTypeEnumerator = ComEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*, &HandMediaType>;

HRESULT Renderer::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = PinEnumerator::Create({ComPtr<IPin>::Share(&pin_)});
  return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

// --- The pin ---

IUnknown& InputPin::Owner() { return *owner_.Identity(); }

HRESULT InputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  // A null type is simply not acceptable, the same answer as for an unsupported one.
  if (type == nullptr) return S_FALSE;
  if (WaveFormatFromMediaType(*type)) return S_OK;
  owner_.Refused(*type);
  return S_FALSE;
}

// Whatever can fail is done before the first member changes, so a refused connection leaves the
// pin as it was. The filter lock is held throughout, which keeps two connectors from both finding
// the pin free.
HRESULT InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  Lock filter(owner_.FilterLock());
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  const std::optional<WaveStreamFormat> format = WaveFormatFromMediaType(*type);
  if (!format) {
    owner_.Refused(*type);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  PIN_DIRECTION direction;
  if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  AM_MEDIA_TYPE copy{};
  if (!CopyMediaType(*type, &copy)) return E_OUTOFMEMORY;
  if (haveType_) FreeMediaTypeContents(type_);
  // A plain struct assignment that hands the format block over to type_; copy must not be freed
  // afterwards.
  type_ = copy;
  haveType_ = true;
  connected_ = ComPtr<IPin>::Share(connector);
  owner_.ConnectionChanged(format);
  owner_.Accepted();
  return S_OK;
}

HRESULT InputPin::Disconnect() {
  Lock filter(owner_.FilterLock());
  if (!connected_) return S_FALSE;
  // The peer, the stored type and the stream's format go together, all under the filter lock, so
  // other calls never see half a connection.
  connected_.Reset();
  if (haveType_) FreeMediaTypeContents(type_);
  haveType_ = false;
  owner_.ConnectionChanged(std::nullopt);
  return S_OK;
}

HRESULT InputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  // Held until the reference is added, so that a Disconnect cannot release the pin between the
  // read and the AddRef.
  Lock filter(owner_.FilterLock());
  *pin = connected_.Get();
  if (*pin == nullptr) return VFW_E_NOT_CONNECTED;
  (*pin)->AddRef();
  return S_OK;
}

HRESULT InputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  Lock filter(owner_.FilterLock());
  if (!connected_) {
    // Zeroed so that a caller who frees the type regardless finds no format block in it.
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type_, type) ? S_OK : E_OUTOFMEMORY;
}

HRESULT InputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  info->pFilter = owner_.AsFilter();
  // The caller owns this reference and must release pFilter.
  info->pFilter->AddRef();
  info->dir = PINDIR_INPUT;
  CopyOut(kPinName, info->achName, MAX_PIN_NAME);
  return S_OK;
}

HRESULT InputPin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = static_cast<LPWSTR>(::CoTaskMemAlloc(sizeof kPinName));
  if (*id == nullptr) return E_OUTOFMEMORY;
  // The size of the array includes the terminator: three wchar_t, 6 bytes on Windows. This holds
  // only while kPinName is an array and not a pointer.
  std::memcpy(*id, kPinName, sizeof kPinName);
  return S_OK;
}

// The renderer names no type of its own: the connection takes the type the upstream pin
// offers (the file's own rate, channels and sample format), and the renderer converts it.
// A type proposed here would be tried first, and a parser that cannot change the rate
// (the WAVE parser) accepts 44 100 Hz float during the connection and then fails when the
// graph runs.
HRESULT InputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types == nullptr) return E_POINTER;
  *types = MediaTypeEnumerator::Create({});
  return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT InputPin::EndOfStream() { return owner_.EndOfStream(); }

HRESULT InputPin::BeginFlush() {
  owner_.SetFlushing(true);
  return S_OK;
}

HRESULT InputPin::EndFlush() {
  owner_.SetFlushing(false);
  return S_OK;
}

// Runs on the upstream streaming thread and takes no filter lock, because Stop holds that lock
// while it waits for the sample in progress to finish.
HRESULT InputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  std::optional<WaveStreamFormat> newFormat;
  AM_MEDIA_TYPE* changed = nullptr;
  // GetMediaType answers S_OK only when the type changed; S_FALSE, the usual case, leaves
  // newFormat empty and the current format in force.
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    // A format change midway: the sample carries the new type.
    newFormat = WaveFormatFromMediaType(*changed);
    if (!newFormat) owner_.Refused(*changed);
    // The type is the caller's to free, contents first and then the struct, whether or not the
    // format was accepted.
    FreeMediaTypeContents(*changed);
    ::CoTaskMemFree(changed);
    if (!newFormat) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  return owner_.Receive(newFormat, data, sample->GetActualDataLength());
}

HRESULT InputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  *processed = 0;
  HRESULT result = S_OK;
  // Stops at the first result other than S_OK, S_FALSE included, and does not count that sample:
  // if the third of five gets S_FALSE, processed is 2 and S_FALSE is returned.
  while (*processed < count) {
    result = Receive(samples[*processed]);
    if (result != S_OK) break;
    ++*processed;
  }
  return result;
}

// --- Class factory and its registration ---

// A static object: its lifetime is the module's.
class RendererFactory final : public ComObject<RendererFactory, FixedLifetime, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateRendererInstance(iid, object);
  }
  // There is nothing to count, since the factory is a static object that no Release destroys.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

RendererFactory rendererFactory;

}  // namespace

HRESULT CreateRendererInstance(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Renderer* renderer = new (std::nothrow) Renderer();
  if (renderer == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = renderer->QueryInterface(iid, object);
  // Gives up the creation reference. After a successful query the caller's reference keeps the
  // renderer alive; after a failed one this call destroys it.
  renderer->Release();
  return result;
}

RendererClassRegistration::RendererClassRegistration() {
  // REGCLS_MULTIPLEUSE lets one registration serve any number of creations. A failure, for
  // instance when COM is not initialised on this thread, is only recorded in registered_.
  registered_ = SUCCEEDED(::CoRegisterClassObject(CLSID_PulsorRenderer, &rendererFactory, CLSCTX_INPROC_SERVER,
                                                   REGCLS_MULTIPLEUSE, &cookie_));
}

RendererClassRegistration::~RendererClassRegistration() {
  // The cookie means something only after a successful registration, so without one nothing is
  // revoked.
  if (registered_) ::CoRevokeClassObject(cookie_);
}

}  // namespace pulsor::decoding
