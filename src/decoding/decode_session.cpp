#include "decoding/decode_session.h"

#include "decoding/block_assembler.h"
#include "decoding/sample_convert.h"

namespace pulsor::decoding {
namespace {

Result LoadInto(const std::shared_ptr<Filter>& filter, const std::string& path) {
  auto* source = dynamic_cast<FileSource*>(filter.get());
  return source != nullptr ? source->Load(path) : kNotFound;
}

// Adds a source of class id and loads path; on any failure the source leaves the graph.
bool TryPreferredSource(Graph& graph, ClassId id, const std::string& path) {
  std::shared_ptr<Filter> source;
  if (!Succeeded(AddFilterByClass(&graph, id, kSourceFilterName, &source))) return false;
  if (Succeeded(LoadInto(source, path))) return true;
  graph.RemoveFilter(source.get());
  return false;
}

bool AddFileReader(Graph& graph, const std::string& path) {
  std::shared_ptr<Filter> reader;
  if (!Succeeded(AddFilterByClass(&graph, ClassId::kFileReader, kSourceFilterName, &reader))) return false;
  LoadInto(reader, path);
  return true;
}

}  // namespace

bool AddSourceForFile(Graph& graph, const std::string& path) {
  if (graph.GetInterrupt().Requested()) return false;
  switch (ChooseSourceBranch(path)) {
    case SourceBranch::kWave:
      return AddFileReader(graph, path);
    case SourceBranch::kM4a:
      if (TryPreferredSource(graph, ClassId::kM4aSource, path)) return true;
      return !graph.GetInterrupt().Requested() && AddFileReader(graph, path);
    case SourceBranch::kOther:
      if (!TryPreferredSource(graph, ClassId::kMediaReader, path) &&
          (graph.GetInterrupt().Requested() || !AddFileReader(graph, path))) {
        return false;
      }
      AddFilterByClass(&graph, ClassId::kCompressionWrapper, kWrapperFilterName);
      return true;
  }
  return false;
}

bool AddBlockRenderer(Graph& graph, IBlockSink* sink, const std::atomic<bool>* endOfStream,
                      std::shared_ptr<Filter>* renderer) {
  std::shared_ptr<Filter> added;
  if (!Succeeded(AddFilterByClass(&graph, ClassId::kBlockRenderer, kRendererFilterName, &added))) return false;
  auto* host = dynamic_cast<BlockSinkHost*>(added.get());
  if (host == nullptr) return false;
  host->SetBlockSink(sink, endOfStream);
  if (renderer != nullptr) *renderer = std::move(added);
  return true;
}

int32_t WaitForDecodingEnd(Graph& graph, const std::atomic<bool>& endOfStream) {
  // The renderer signals the graph the moment the stream ends, endOfStream is set or it
  // sees the interrupt (and an interruption from the host posts an event too), so the
  // timeout only paces the loop when nothing happens: it bounds how late an interrupt is
  // seen while the renderer is held up (a stalled read upstream).
  constexpr int32_t kPollMs = 20;
  while (!endOfStream.load() && !graph.GetInterrupt().Requested()) {
    int32_t code = kEventNone;
    const Result result = graph.WaitForCompletion(kPollMs, &code);
    if (code == kEventComplete || code == kEventErrorAbort || code == kEventInterrupted) return code;
    if (!Succeeded(result) && result != kTimeout) return kEventNone;
  }
  return kEventNone;
}

DecodeResult DecodeFile(Graph& graph, const SystemPath& path, IBlockSink* sink, std::atomic<bool>& endOfStream,
                        const std::atomic<bool>& abort, const std::function<void(int32_t expectedBlocks)>& beforeRun) {
  DecodeResult result;
  ClearGraph(&graph);
  // Every wait of the decoding looks at abort, the probe of the file included.
  graph.SetInterrupt(Interrupt(&abort));
  result.step = DecodeStep::kNoSource;
  if (!AddSourceForFile(graph, path)) return result;
  result.step = DecodeStep::kNoRenderer;
  std::shared_ptr<Filter> renderer;
  if (!AddBlockRenderer(graph, sink, &endOfStream, &renderer)) return result;
  const auto refusal = [&renderer] { return dynamic_cast<const BlockSinkHost&>(*renderer).Refusal(); };
  result.step = DecodeStep::kNotConnected;
  if (!Succeeded(ConnectFiltersByName(&graph, kSourceFilterName, kRendererFilterName))) {
    result.refusal = refusal();
    return result;
  }
  int64_t duration = 0;
  if (!Succeeded(graph.GetDuration(&duration))) duration = 0;
  beforeRun(ExpectedBlockCount(duration, static_cast<float>(kBlockFrames) / static_cast<float>(kOutputSampleRate)));
  result.step = DecodeStep::kNotRun;
  const Result run = RunGraph(&graph);
  if (!Succeeded(run)) {
    result.outOfMemory = run == kOutOfMemory;
    return result;
  }
  // Our graph's state changes are done when Run returns: there is no transition to wait for.
  result.step = DecodeStep::kStreamed;
  result.endedByError = WaitForDecodingEnd(graph, endOfStream) == kEventErrorAbort;
  ClearGraph(&graph);
  if (result.endedByError) result.refusal = refusal();
  return result;
}

void WakeDecoding(Graph& graph) { graph.PostEvent(kEventInterrupted); }

}  // namespace pulsor::decoding
