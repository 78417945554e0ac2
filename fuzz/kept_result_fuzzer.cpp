// The engine's kept results on arbitrary bytes: the payload decoder, the check of what an
// analysis makes, the file's frame (magic, key, lengths, checksum) and the store's reader,
// and an engine answering from the file.
//
// The first byte steers the run. With its low bit clear the rest is a payload, which the
// target frames with the music file's key and a right checksum, so that every mutation
// reaches the decoder; with it set the rest is a whole kept file as it lies in the folder
// (its frame is fuzzed, and its checksum mostly keeps it out).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/kept_result_check.h"
#include "engine/result_store.h"
#include "engine/store_format.h"
#include "fuzz_support.h"
#include "pulsor/engine.h"

namespace {

using namespace pulsor;

struct Setup {
  Setup() : folder("kept-result") {
    music = (folder.Path() / "song.wav").string();
    const uint8_t bytes[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};  // no audio: a miss never decodes for long
    fuzz::WriteBytes(music, bytes, sizeof bytes);
    options.method = Method::kClassic;
    options.cacheFolder = (folder.Path() / "cache").string();
    options.writeCache = false;  // the file under test stays as the input made it
    engine = Engine::Create(options);
    PULSOR_FUZZ_CHECK(engine != nullptr);
    key = engine::ResultKey(EngineVersion(), options, engine::TakeMusicStamp(music).value());
  }
  fuzz::ScratchFolder folder;
  std::string music;
  Options options;
  std::unique_ptr<Engine> engine;
  engine::StoreKey key;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Setup& s = TheSetup();
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const bool wholeFile = (data[0] & 1) != 0;

  // The payload alone: whatever decodes is a result an analysis may make, and encodes to
  // the same bytes again.
  std::optional<Result> decoded;
  if (!wholeFile) {
    decoded = engine::DecodeResult(rest);
    if (decoded) {
      PULSOR_FUZZ_CHECK(engine::WhyNoAnalysisResult(*decoded) == nullptr);
      const std::vector<uint8_t> again = engine::EncodeResult(*decoded);
      PULSOR_FUZZ_CHECK(again.size() == rest.size() && std::memcmp(again.data(), rest.data(), rest.size()) == 0);
    }
    // The same bytes as kept block measurements: each block is 33 floats.
    if (const auto blocks = engine::DecodeBlocks(rest)) {
      PULSOR_FUZZ_CHECK(rest.size() == 4 + blocks->size() * 4 * (1 + static_cast<size_t>(features::kBandCount)));
    }
  }

  // As a file in the folder, under the music file's key.
  const std::vector<uint8_t> file =
      wholeFile ? std::vector<uint8_t>(rest.begin(), rest.end()) : engine::EncodeStoreFile(s.key, rest);
  const engine::ResultStore store(s.options.cacheFolder);
  std::filesystem::create_directories(std::filesystem::path(store.PathOf(s.key)).parent_path());
  fuzz::WriteBytes(store.PathOf(s.key), file.data(), file.size());
  const std::optional<std::span<const uint8_t>> payload = engine::StorePayload(file, s.key);
  if (!wholeFile) PULSOR_FUZZ_CHECK(payload && payload->size() == rest.size());
  const std::optional<Result> read = store.ReadResult(s.key);
  // The store answers only for the key's method.
  if (!wholeFile) PULSOR_FUZZ_CHECK(read.has_value() == (decoded && decoded->method == Method::kClassic));
  if (read) {
    PULSOR_FUZZ_CHECK(payload.has_value());
    PULSOR_FUZZ_CHECK(engine::WhyNoAnalysisResult(*read) == nullptr);
    // The engine answers from it, and nothing else.
    const Result answered = s.engine->AnalyzeFile(s.music);
    PULSOR_FUZZ_CHECK(answered.status == Status::kOk && answered.source == Source::kBeatCache);
    PULSOR_FUZZ_CHECK(engine::EncodeResult(answered) == engine::EncodeResult(*read));
  }
  return 0;
}
