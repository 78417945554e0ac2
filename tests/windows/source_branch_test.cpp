// The source branches of the decoding and their fallbacks, with fake sources registered
// under classes of their own in a real filter graph; the graph helpers on that graph.
#include <gtest/gtest.h>

#include <windows.h>
#include <vfwmsgs.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "decoding/windows/dshow_graph.h"
#include "decoding/windows/dshow_session.h"
#include "decoding/windows/com_object.h"
#include "decoding/windows/renderer_filter.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace pulsor {
namespace {

using decoding::ComPtr;

// A source without pins that takes or refuses a file, and records what it was asked to load.
class FakeSource final
    : public decoding::ComObject<FakeSource, decoding::HeapLifetime, IBaseFilter, IFileSourceFilter> {
 public:
  // The id is what GetClassID reports, by which the tests tell the fakes apart. The loads list is
  // borrowed, may be null, and must outlive the source.
  FakeSource(const CLSID& id, HRESULT loadResult, std::vector<std::wstring>* loads)
      : id_(id), loadResult_(loadResult), loads_(loads) {}
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
    *id = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
  // Reports the stopped state whatever was called before, since this fake has no streaming to
  // start or wait for.
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    *state = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    *clock = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return VFW_E_NOT_FOUND; }
  // Cuts the name so that it fits achName with its terminator. The graph pointer is handed out
  // with a reference of its own, which the caller must release, as Contents does.
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    const size_t n = name_.size() < MAX_FILTER_NAME ? name_.size() : MAX_FILTER_NAME - 1;
    name_.copy(info->achName, n);
    info->achName[n] = L'\0';
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    // Kept without a reference: the graph holds its filters, so counting it here would keep both
    // alive in a circle. The graph passes null when the filter leaves.
    graph_ = graph;
    name_ = name != nullptr ? name : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    // The path is recorded before the result is returned, so a load that is refused counts as
    // asked too.
    if (loads_ != nullptr) loads_->push_back(name);
    return loadResult_;
  }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

 private:
  CLSID id_;
  HRESULT loadResult_;
  std::vector<std::wstring>* loads_;
  IFilterGraph* graph_ = nullptr;
  std::wstring name_;
};

// An enumerator over no pins, so a search for a pin to connect ends with nothing found.
HRESULT FakeSource::EnumPins(IEnumPins** pins) {
  *pins = decoding::PinEnumerator::Create({});
  return S_OK;
}

// Makes FakeSources of one class, registered in this apartment while it lives.
class FakeSourceClass final : public decoding::ComObject<FakeSourceClass, decoding::FixedLifetime, IClassFactory> {
 public:
  FakeSourceClass(const CLSID& id, HRESULT loadResult, std::vector<std::wstring>* loads)
      : id_(id), loadResult_(loadResult), loads_(loads) {
    // COM may call the factory from here on, so the registration comes last, once the members that
    // CreateInstance uses are set. The cookie is needed to revoke it.
    registered_ = SUCCEEDED(::CoRegisterClassObject(id, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~FakeSourceClass() {
    if (registered_) ::CoRevokeClassObject(cookie_);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** object) override {
    // The new source starts with one reference of its own. QueryInterface adds the caller's, and
    // Release drops the first; if the interface is not supported, that Release destroys the
    // source.
    FakeSource* source = new FakeSource(id_, loadResult_, loads_);
    const HRESULT result = source->QueryInterface(iid, object);
    source->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  bool Registered() const { return registered_; }

 private:
  CLSID id_;
  HRESULT loadResult_;
  std::vector<std::wstring>* loads_;
  DWORD cookie_ = 0;
  bool registered_ = false;
};

// Classes of the fakes (not registered anywhere else).
const CLSID kFileReader = {0x6a1f0001, 0x1111, 0x4a4a, {0x90, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kMediaReader = {0x6a1f0002, 0x1111, 0x4a4a, {0x90, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kM4a = {0x6a1f0003, 0x1111, 0x4a4a, {0x90, 0, 0, 0, 0, 0, 0, 3}};
const CLSID kWrapper = {0x6a1f0004, 0x1111, 0x4a4a, {0x90, 0, 0, 0, 0, 0, 0, 4}};
// No test registers a class under this identifier, so creating it fails; it stands in wherever a
// source is to be missing.
const CLSID kMissing = {0x6a1f00ff, 0x1111, 0x4a4a, {0x90, 0, 0, 0, 0, 0, 0, 0xff}};

// The graph's filters by name, with their classes.
std::map<std::wstring, CLSID> Contents(IGraphBuilder* graph) {
  std::map<std::wstring, CLSID> contents;
  ComPtr<IEnumFilters> filters;
  graph->EnumFilters(filters.Put());
  for (;;) {
    ComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    // Asks for one filter at a time and stops at the first answer other than S_OK.
    if (filters->Next(1, filter.Put(), &fetched) != S_OK || fetched < 1) break;
    FILTER_INFO info{};
    filter->QueryFilterInfo(&info);
    // QueryFilterInfo added a reference to the graph; without this release each filter visited
    // would leak one and the graph would never go away.
    if (info.pGraph != nullptr) info.pGraph->Release();
    CLSID id{};
    filter->GetClassID(&id);
    contents[info.achName] = id;
  }
  return contents;
}

class SourceBranches : public ::testing::Test {
 protected:
  SourceBranches() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~SourceBranches() override {
    // Members are destroyed only after the destructor's body, so the graph must be let go by hand
    // here, or its COM objects would be released after CoUninitialize.
    graph.reset();
    ::CoUninitialize();
  }
  void SetUp() override {
    // Done in SetUp rather than in the constructor because ASSERT_TRUE returns from the function
    // it is in, which a constructor does not allow.
    graph = decoding::Graph::Create();
    ASSERT_TRUE(graph);
  }
  std::unique_ptr<decoding::Graph> graph;
};

TEST_F(SourceBranches, EachBranchAndItsFallback) {
  const HRESULT kRefused = VFW_E_UNKNOWN_FILE_TYPE;
  const struct {
    const char* name;
    const wchar_t* path;
    HRESULT mediaReaderLoad;  // S_OK, kRefused, or E_FAIL for "not registered"
    HRESULT m4aLoad;
    bool fileReaderRegistered;
    bool added;
    CLSID source;  // the class under "AudioSourceFilter"
    bool wrapper;
    std::vector<std::wstring> loadedBy;  // which fakes were asked to load, in order
  } cases[] = {
      {".wav: the file reader, no fallback", L"a.wav", S_OK, S_OK, true, true, kFileReader, false, {L"file"}},
      {".m4a: its own source", L"a.m4a", S_OK, S_OK, true, true, kM4a, false, {L"m4a"}},
      {".m4a refused: the file reader", L"a.m4a", S_OK, kRefused, true, true, kFileReader, false, {L"m4a", L"file"}},
      {".m4a source missing: the file reader", L"a.m4a", S_OK, E_FAIL, true, true, kFileReader, false, {L"file"}},
      {".mp3: the media reader and the wrapper", L"a.mp3", S_OK, S_OK, true, true, kMediaReader, true, {L"media"}},
      {".mp3 refused: the file reader and the wrapper", L"a.mp3", kRefused, S_OK, true, true, kFileReader, true,
       {L"media", L"file"}},
      {"no extension, media reader missing", L"a", E_FAIL, S_OK, true, true, kFileReader, true, {L"file"}},
      {".wav without a file reader: false", L"a.wav", S_OK, S_OK, false, false, kMissing, false, {}},
      {".mp3 refused, no file reader: false", L"a.mp3", kRefused, S_OK, false, false, kMissing, false, {L"media"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one graph, so the filters of the case before are removed first.
    decoding::ClearGraph(graph.get());
    std::vector<std::wstring> fileLoads, mediaLoads, m4aLoads;
    FakeSourceClass file(kFileReader, S_OK, &fileLoads);  // its load result is never looked at
    FakeSourceClass media(kMediaReader, c.mediaReaderLoad, &mediaLoads);
    FakeSourceClass m4a(kM4a, c.m4aLoad, &m4aLoads);
    FakeSourceClass wrapper(kWrapper, S_OK, nullptr);
    ASSERT_TRUE(file.Registered() && media.Registered() && m4a.Registered() && wrapper.Registered());
    // The fakes are registered in each case; a source counts as missing because its entry here is
    // swapped for kMissing. E_FAIL in a load column is only the mark for that swap and never comes
    // out of a Load call.
    decoding::SourceClasses classes{c.fileReaderRegistered ? kFileReader : kMissing,
                                    c.mediaReaderLoad == E_FAIL ? kMissing : kMediaReader,
                                    c.m4aLoad == E_FAIL ? kMissing : kM4a, kWrapper};
    const std::wstring path = c.path;
    EXPECT_EQ(decoding::AddSourceForFile(graph->Builder(), path, classes), c.added);

    std::vector<std::wstring> loadedBy;
    for (size_t i = 0; i < c.loadedBy.size(); ++i) loadedBy.push_back(c.loadedBy[i]);
    // Each fake has its own list, so this is put together in a fixed order: media, m4a, file. The
    // loadedBy of a new case must follow it.
    std::vector<std::wstring> asked;
    if (!mediaLoads.empty()) asked.push_back(L"media");
    if (!m4aLoads.empty()) asked.push_back(L"m4a");
    if (!fileLoads.empty()) asked.push_back(L"file");
    EXPECT_EQ(asked, loadedBy);
    for (const auto* loads : {&fileLoads, &mediaLoads, &m4aLoads}) {
      for (const std::wstring& loaded : *loads) EXPECT_EQ(loaded, path);  // the path as given
    }

    const std::map<std::wstring, CLSID> contents = Contents(graph->Builder());
    // The exact count shows that a source which refused the file does not stay in the graph. A
    // refused .mp3 with a file reader leaves two filters, the file reader and the wrapper; without
    // a file reader it leaves none.
    EXPECT_EQ(contents.size(), static_cast<size_t>((c.added ? 1 : 0) + (c.wrapper ? 1 : 0)));
    if (c.added) {
      ASSERT_EQ(contents.count(decoding::kSourceFilterName), 1u);
      EXPECT_TRUE(IsEqualCLSID(contents.at(decoding::kSourceFilterName), c.source));
    }
    if (c.wrapper) {
      ASSERT_EQ(contents.count(decoding::kWrapperFilterName), 1u);
      EXPECT_TRUE(IsEqualCLSID(contents.at(decoding::kWrapperFilterName), kWrapper));
    }
  }
  decoding::ClearGraph(graph.get());
  EXPECT_TRUE(Contents(graph->Builder()).empty());
}

TEST_F(SourceBranches, GraphHelpersOnTheGraph) {
  IGraphBuilder* g = graph->Builder();
  EXPECT_EQ(decoding::AddFilterByClass(nullptr, kFileReader, L"x"), E_INVALIDARG);
  EXPECT_EQ(decoding::AddFilterByClass(g, kFileReader, nullptr), E_INVALIDARG);
  // A name of 256 characters is turned down as an argument, like a null graph or a null name,
  // before any filter is added.
  EXPECT_EQ(decoding::AddFilterByClass(g, kFileReader, std::wstring(256, L'n').c_str()), E_INVALIDARG);
  EXPECT_EQ(decoding::AddFilterByClass(g, kMissing, L"x"), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(decoding::ConnectFiltersByName(g, L"nothing", decoding::kRendererFilterName), VFW_E_NOT_FOUND);

  // The renderer, then a source without pins: no pin to connect.
  std::atomic<bool> flag{false};
  // A renderer can be added without a sink. The flag is borrowed, so it is declared first and the
  // graph is cleared before it goes out of scope.
  ASSERT_TRUE(decoding::AddBlockRenderer(g, nullptr, &flag));
  FakeSourceClass file(kFileReader, S_OK, nullptr);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(decoding::AddFilterByClass(g, kFileReader, decoding::kSourceFilterName, source.Put()), S_OK);
  EXPECT_TRUE(source);
  // Both filters exist this time, but the source offers no pin; the result is the same code as for
  // a name that is not in the graph.
  EXPECT_EQ(decoding::ConnectFiltersByName(g, decoding::kSourceFilterName, decoding::kRendererFilterName),
            VFW_E_NOT_FOUND);
  EXPECT_EQ(Contents(g).size(), 2u);
  EXPECT_TRUE(IsEqualCLSID(Contents(g).at(decoding::kRendererFilterName), decoding::CLSID_PulsorRenderer));
  decoding::ClearGraph(g);
  EXPECT_TRUE(Contents(g).empty());
  decoding::ClearGraph(static_cast<IGraphBuilder*>(nullptr));  // does nothing
}

}  // namespace
}  // namespace pulsor
