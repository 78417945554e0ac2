#include "decoding/decode_session.h"

#include <limits>

namespace pulsor::decoding {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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

std::string FileExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

SourceBranch ChooseSourceBranch(std::string_view path) {
  const std::string extension = FileExtension(path);
  if (SameIgnoringCase(extension, ".wav")) return SourceBranch::kWave;
  if (SameIgnoringCase(extension, ".m4a")) return SourceBranch::kM4a;
  return SourceBranch::kOther;
}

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

bool AddBlockRenderer(Graph& graph, IBlockSink* sink, const std::atomic<bool>* endOfStream) {
  std::shared_ptr<Filter> renderer;
  if (!Succeeded(AddFilterByClass(&graph, ClassId::kBlockRenderer, kRendererFilterName, &renderer))) return false;
  auto* host = dynamic_cast<BlockSinkHost*>(renderer.get());
  if (host == nullptr) return false;
  host->SetBlockSink(sink, endOfStream);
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

int32_t ExpectedBlockCount(int64_t duration, float blockDuration) {
  const double blocks = static_cast<double>(duration) * static_cast<double>(1e-7f) / static_cast<double>(blockDuration);
  if (!(blocks > 0.0)) return 0;
  if (blocks >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(blocks);
}

}  // namespace pulsor::decoding
