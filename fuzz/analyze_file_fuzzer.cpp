// Arbitrary bytes as a music file through the whole analysis, decoding included. The first
// byte steers the run: its low four bits pick the file's extension (and so the source the
// decoding starts from), bit 4 turns the fast-tempo fold off, bit 5 ends the analysis range
// at one second (a few bytes can decode to minutes of audio). The rest is the file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/beat_analyzer.h"
#include "decoding/graph.h"
#include "engine/library_analyzer.h"
#include "decoding/graph.h"
#include "fuzz_support.h"

#if PULSOR_FUZZ_WITH_FFMPEG
extern "C" {
#include <libavutil/log.h>
}
#endif

namespace {

using namespace pulsor;

constexpr const char* kExtensions[16] = {".wav", ".mp3", ".m4a", ".flac", ".ogg", ".WAV", "",     ".aac",
                                         ".opus", ".wma", ".mp4", ".M4A",  ".aif", ".mka", ".caf", ".mp2"};

struct Setup {
  Setup() : folder("analyze-file") {}
  fuzz::ScratchFolder folder;
  engine::LibraryAnalyzer analyzer;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if PULSOR_FUZZ_WITH_FFMPEG
  // The host's choice, not the library's: FFmpeg's complaints about damaged input stay quiet.
  av_log_set_level(AV_LOG_QUIET);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& s = TheSetup();
  engine::LibraryAnalyzer& analyzer = s.analyzer;
  const analyzer::BeatAnalyzer& state = analyzer.State();
  const std::filesystem::path file = s.folder.Path() / (std::string("input") + kExtensions[data[0] & 0x0F]);
  fuzz::WriteBytes(file, data + 1, size - 1);
  analyzer.SetFoldFastTempo((data[0] & 0x10) == 0);
  analyzer.SetAnalysisRange(0.0f, (data[0] & 0x20) != 0 ? 1.0f : 0.0f);

  int32_t countBefore = -1;
  analyzer.GetBeats(nullptr, &countBefore);
  const int32_t durationBefore = analyzer.GetDurationMs();
  const int32_t tempoBefore = analyzer.GetTempo();
  const bool analysed = analyzer.AnalyzeMusicFile(file.wstring().c_str());

  // Whatever happened, no block is left over. (A file that could not be connected leaves
  // its filters in the graph until the next decoding empties it.)
  PULSOR_FUZZ_CHECK(state.Measured().empty());
  int32_t count = -1;
  analyzer.GetBeats(nullptr, &count);
  if (analysed) {
    PULSOR_FUZZ_CHECK(state.DecodingGraph() != nullptr && state.DecodingGraph()->FilterCount() == 0);
    PULSOR_FUZZ_CHECK(state.Blocks().blockCount > 0);
    std::vector<BeatRecord> records(static_cast<size_t>(count));
    analyzer.GetBeats(records.data(), &count);
    for (size_t i = 0; i < records.size(); ++i) {
      PULSOR_FUZZ_CHECK(records[i].beatIndex == static_cast<int32_t>(i));
      // (The last beat may end before it starts: its end is cut at the last audible block.)
      PULSOR_FUZZ_CHECK(records[i].startMs >= 0);
    }
  } else {
    PULSOR_FUZZ_CHECK(count == countBefore && analyzer.GetDurationMs() == durationBefore &&
                      analyzer.GetTempo() == tempoBefore);
  }
  std::filesystem::remove(file);
  return 0;
}
