// A file whose reads start to fail partway (a disk or a share that answers with an error):
// before the first whole block the analysis is a decode error, after it what was read is
// analysed. No real WAV file fails so, and a build without FFmpeg reads nothing else: the
// failing reads come from the byte source the decoding takes in its tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "decoding/file_reader.h"
#include "decoding/graph.h"
#include "engine/engine_impl.h"
#include "engine_support.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

using test::TempFolder;

// A file's bytes, of which every read that reaches failFrom or beyond fails.
class FailingBytes final : public decoding::ByteStream {
 public:
  FailingBytes(std::unique_ptr<decoding::ByteStream> inner, int64_t failFrom)
      : inner_(std::move(inner)), failFrom_(failFrom) {}
  int64_t Size() const override { return inner_->Size(); }
  int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) override {
    if (offset + count > failFrom_ && offset < inner_->Size()) return -1;
    return inner_->ReadAt(offset, destination, count);
  }

 private:
  std::unique_ptr<decoding::ByteStream> inner_;
  int64_t failFrom_;
};

TEST(FailingReads, BeforeTheFirstBlockADecodeErrorAfterItWhatWasRead) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums92"));
  const Result reference = test::MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(reference.status, Status::kOk);
  ASSERT_GT(reference.loudness.size(), 40u);

  // The samples start after the 44 bytes of the header; the WAV reader reads 64 KiB at a
  // time, 16 blocks of 16-bit stereo.
  constexpr int64_t kHeader = 44;
  constexpr int64_t kPull = 64 * 1024;
  struct Row {
    const char* name;
    int64_t failFrom;
    Status status;
    size_t blocks;
  };
  const Row rows[] = {
      {"from the first sample", kHeader, Status::kDecodeError, 0},
      {"from the third read of the samples", kHeader + 2 * kPull, Status::kOk, 32},
      {"never", INT64_MAX, Status::kOk, reference.loudness.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    analyzer::AnalyzerSeams seams;
    const int64_t failFrom = row.failFrom;
    seams.makeGraph = [failFrom] {
      return decoding::CreateGraph(decoding::StandardComponents(
          [failFrom](const std::string& file) -> std::unique_ptr<decoding::ByteStream> {
            std::unique_ptr<decoding::ByteStream> bytes = decoding::OpenFileBytes(file);
            if (!bytes) return bytes;
            return std::make_unique<FailingBytes>(std::move(bytes), failFrom);
          }));
    };
    engine::EngineImpl engine(test::Classic(), seams);
    const Result r = engine.AnalyzeFile(path, {});
    EXPECT_EQ(r.status, row.status) << StatusName(r.status) << ": " << r.message;
    if (row.status == Status::kDecodeError) {
      EXPECT_EQ(r.message, "the audio could not be decoded");
      EXPECT_TRUE(r.loudness.empty() && r.beats.empty());
    } else {
      ASSERT_EQ(r.loudness.size(), row.blocks);
      // What was read is measured as in the whole file.
      for (size_t i = 0; i < row.blocks; ++i) {
        EXPECT_EQ(test::Bits(r.loudness[i]), test::Bits(reference.loudness[i])) << "block " << i;
      }
    }
    if (row.failFrom == INT64_MAX) test::ExpectSameAnalysis(r, reference);
  }
}

}  // namespace
}  // namespace pulsor
