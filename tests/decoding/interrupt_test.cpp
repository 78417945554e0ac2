// Cancellation that reaches every wait of the decoding: a byte read that stalls, the probe,
// the WAV header, the renderer and the host's wait, through the analyzer's Abort.
//
// Each time is printed; the bound on it only catches a wait that never ends (far beyond any
// real figure, even on a loaded machine under the sanitizers).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "analyzer/beat_analyzer.h"
#include "engine/library_analyzer.h"
#include "decoding/block_renderer.h"
#include "decoding/file_reader.h"
#include "decoding/guarded_byte_stream.h"
#include "decoding_fixtures.h"
#include "fake_filters.h"

namespace pulsor::testing {
namespace {

using namespace decoding;
using Clock = std::chrono::steady_clock;

constexpr auto kHangGuard = std::chrono::seconds(30);

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What a stalling stream reports, and the switch that lets its stalled read go on.
class StallControl {
 public:
  // The first read of all (a header, a probe), or the first in the middle third of the file
  // (the samples or packets, read while the graph runs: probes read the start, and the
  // end for tags, but not the middle).
  enum class Where { kFirstRead, kMiddle };
  explicit StallControl(Where where = Where::kFirstRead) : where_(where) {}

  Where Placement() const { return where_; }
  // Called by the stream inside the read that stalls.
  void Stall() {
    std::unique_lock<std::mutex> lock(mutex_);
    stalled_ = true;
    changed_.notify_all();
    // Released by the test, or by itself after longer than the hang guard, so that a read
    // nothing can end makes the test fail instead of hang.
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
  }
  void Destroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    destroyed_ = true;
    changed_.notify_all();
  }
  bool WaitUntilStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return stalled_; });
  }
  bool WaitUntilDestroyed() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return destroyed_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool IsDestroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }

 private:
  Where where_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  bool released_ = false;
  bool destroyed_ = false;
};

// The bytes of another stream, one of whose reads sleeps until the control releases it: a
// file on a share that stops answering. Only one read ever stalls.
class StallingByteStream final : public ByteStream {
 public:
  StallingByteStream(std::unique_ptr<ByteStream> inner, std::shared_ptr<StallControl> control)
      : inner_(std::move(inner)), control_(std::move(control)) {}
  ~StallingByteStream() override { control_->Destroyed(); }
  int64_t Size() const override { return inner_->Size(); }
  int64_t ReadAt(int64_t offset, uint8_t* destination, int64_t count) override {
    const int64_t size = inner_->Size();
    const bool here = control_->Placement() == StallControl::Where::kFirstRead ||
                      (offset >= size / 3 && offset < 2 * size / 3);
    if (here && !stalledOnce_) {
      stalledOnce_ = true;
      control_->Stall();
    }
    return inner_->ReadAt(offset, destination, count);
  }

 private:
  std::unique_ptr<ByteStream> inner_;
  std::shared_ptr<StallControl> control_;
  bool stalledOnce_ = false;
};

// ---- The guarded stream on its own ----

std::vector<uint8_t> RandomBytes(size_t n) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(GuardedByteStreamTest, ReadsWhatTheInnerStreamHolds) {
  const std::vector<uint8_t> bytes = RandomBytes(3 * 1024 * 1024 + 17);
  std::atomic<bool> never{false};
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "with an interrupt: through the helper" : "no interrupt: straight through");
    GuardedByteStream stream(std::make_unique<MemoryByteStream>(bytes), guarded ? Interrupt(&never) : Interrupt());
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(bytes.size()));
    struct Read {
      int64_t offset, count, expected;
    };
    const int64_t size = static_cast<int64_t>(bytes.size());
    const Read reads[] = {{0, 12, 12}, {5, 65536, 65536}, {1000, 2500000, 2500000}, {size - 10, 100, 10},
                          {size, 5, 0}, {size + 5, 5, 0}, {0, 0, 0}, {0, size, size}};
    for (const Read& r : reads) {
      SCOPED_TRACE(r.offset);
      std::vector<uint8_t> out(static_cast<size_t>(r.count) + 1, 0xAB);
      ASSERT_EQ(stream.ReadAt(r.offset, out.data(), r.count), r.expected);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.expected, bytes.begin() + std::min(r.offset, size)));
      EXPECT_EQ(out[static_cast<size_t>(r.expected)], 0xAB) << "nothing written past what was read";
    }
    EXPECT_EQ(stream.ReadAt(-1, nullptr, 1), -1);
    EXPECT_FALSE(stream.Broken());
  }
}

TEST(GuardedByteStreamTest, AnInterruptEndsAReadThatStalls) {
  auto control = std::make_shared<StallControl>();
  std::atomic<bool> interrupt{false};
  auto stream = std::make_unique<GuardedByteStream>(
      std::make_unique<StallingByteStream>(std::make_unique<MemoryByteStream>(RandomBytes(1000)), control),
      Interrupt(&interrupt));
  std::vector<uint8_t> out(100);
  Clock::time_point requested;
  bool stalled = false;
  // Interrupts whether or not the read was seen to stall, so that the read below ends
  // either way; the check is the main thread's.
  std::thread canceller([&] {
    stalled = control->WaitUntilStalled();
    requested = Clock::now();
    interrupt = true;
  });
  const int64_t got = stream->ReadAt(0, out.data(), 100);
  const Clock::duration took = Clock::now() - requested;
  canceller.join();
  ASSERT_TRUE(stalled);
  std::printf("  a stalled read answered %.1f ms after the interrupt\n", Milliseconds(took));
  EXPECT_EQ(got, -1);
  EXPECT_LT(took, kHangGuard);
  EXPECT_TRUE(stream->Broken());
  interrupt = false;
  EXPECT_EQ(stream->ReadAt(0, out.data(), 100), -1) << "a broken stream stays broken";

  const Clock::time_point before = Clock::now();
  stream.reset();
  EXPECT_LT(Clock::now() - before, kHangGuard) << "destroying it does not wait for the stalled read";
  EXPECT_FALSE(control->IsDestroyed()) << "the inner stream lives while its read runs";
  control->Release();
  EXPECT_TRUE(control->WaitUntilDestroyed()) << "and goes once the read has returned";
}

TEST(GuardedByteStreamTest, AnInterruptBetweenReadsFailsTheNextOneOnly) {
  std::atomic<bool> interrupt{false};
  GuardedByteStream stream(std::make_unique<MemoryByteStream>(RandomBytes(100)), Interrupt(&interrupt));
  uint8_t out[10];
  EXPECT_EQ(stream.ReadAt(0, out, 10), 10);
  interrupt = true;
  EXPECT_EQ(stream.ReadAt(0, out, 10), -1);
  EXPECT_FALSE(stream.Broken());
  interrupt = false;
  EXPECT_EQ(stream.ReadAt(0, out, 10), 10);
}

// ---- The graph's steps ----

TEST(InterruptTest, EveryStepOfTheGraphGivesUpOnceRequested) {
  TempFolder folder;
  const std::string wav = folder.File("tone.wav");
  WaveFile w;
  w.data = SineS16(44100, 2, 440.0, 0.5);
  WriteBytes(wav, MakeWave(w));
  std::atomic<bool> interrupt{true};
  Graph graph;
  graph.SetInterrupt(Interrupt(&interrupt));
  EXPECT_FALSE(AddSourceForFile(graph, wav));
  EXPECT_EQ(graph.FilterCount(), 0u);

  interrupt = false;
  RecordingSink sink;
  ASSERT_TRUE(AddSourceForFile(graph, wav));
  ASSERT_TRUE(AddBlockRenderer(graph, &sink, &sink.endOfStream));
  interrupt = true;
  EXPECT_EQ(ConnectFiltersByName(&graph, kSourceFilterName, kRendererFilterName), kInterrupted);
  ClearGraph(&graph);
  EXPECT_EQ(graph.FilterCount(), 0u);
  EXPECT_TRUE(sink.Blocks().empty());
}

TEST(InterruptTest, TheRendererStopsDeliveringAtOnce) {
  // An endless source and a slow sink: only the interrupt ends this.
  RecordingSink sink;
  sink.DelayEachBlock(1);
  std::atomic<bool> interrupt{false};
  Graph graph;
  graph.SetInterrupt(Interrupt(&interrupt));
  auto source = std::make_shared<FakeSampleSource>(std::vector<Piece>{{FloatLayout(44100, 2), 3000}},
                                                   FakeSampleSource::After::kRepeat);
  auto renderer = std::make_shared<BlockRenderer>(4);
  renderer->SetBlockSink(&sink, &sink.endOfStream);
  ASSERT_EQ(graph.AddFilter(source, "Source"), kOk);
  ASSERT_EQ(graph.AddFilter(renderer, "Renderer"), kOk);
  ASSERT_EQ(ConnectFiltersByName(&graph, "Source", "Renderer"), kOk);
  ASSERT_EQ(RunGraph(&graph), kOk);
  while (sink.Blocks().size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Clock::time_point requested = Clock::now();
  interrupt = true;
  WaitForDecodingEnd(graph, sink.endOfStream);
  const size_t delivered = sink.Blocks().size();
  ClearGraph(&graph);
  const Clock::duration took = Clock::now() - requested;
  sink.Seal();
  std::printf("  the renderer stopped %.1f ms after the interrupt\n", Milliseconds(took));
  EXPECT_LT(took, kHangGuard);
  EXPECT_LE(sink.Blocks().size(), delivered + 1) << "at most the block being delivered";
  EXPECT_EQ(sink.EndCalls(), 0);
  EXPECT_EQ(sink.LateCalls(), 0);
}

// ---- Abort through the analyzer ----

class AbortStallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    WaveFile w;
    w.data = SineS16(20 * 44100, 2, 220.0, 0.5);
    WriteBytes(folder_->File("tone.wav"), MakeWave(w));
    if (HaveFfmpegTool() && CompressedFormatsAvailable()) {
      std::string input = "-i '";
      input += folder_->File("tone.wav");
      input += "' ";
      compressed_ = RunFfmpeg(input + "-c:a libmp3lame -b:a 128k", folder_->File("tone.mp3")) &&
                    RunFfmpeg(input + "-c:a aac -b:a 128k", folder_->File("tone.m4a"));
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::unique_ptr<TempFolder> folder_;
  static bool compressed_;
};
std::unique_ptr<TempFolder> AbortStallTest::folder_;
bool AbortStallTest::compressed_ = false;

TEST_F(AbortStallTest, AbortEndsAStalledReadWherever) {
  struct Row {
    const char* name;
    const char* file;
    StallControl::Where where;
    // Blocks reached the sink before the stall: the graph ran (streaming thread), rather
    // than the read being part of opening and probing the file (host's thread).
    bool streaming;
  };
  const Row rows[] = {
      {"WAV header", "tone.wav", StallControl::Where::kFirstRead, false},
      {"WAV samples", "tone.wav", StallControl::Where::kMiddle, true},
      {"MP3 probe", "tone.mp3", StallControl::Where::kFirstRead, false},
      {"MP3 packets", "tone.mp3", StallControl::Where::kMiddle, true},
      {"M4A probe", "tone.m4a", StallControl::Where::kFirstRead, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string(row.file) != "tone.wav" && !compressed_) continue;  // no ffmpeg command or no FFmpeg build
    const std::wstring path = folder_->WideFile(row.file);
    engine::LibraryAnalyzer reference;
    ASSERT_TRUE(reference.AnalyzeMusicFile(path.c_str()));

    // The first file this analyzer opens stalls; the ones after it do not.
    auto control = std::make_shared<StallControl>(row.where);
    auto opened = std::make_shared<std::atomic<int>>(0);
    analyzer::AnalyzerSeams seams;
    seams.makeGraph = [control, opened] {
      return CreateGraph(StandardComponents([control, opened](const std::string& file) -> std::unique_ptr<ByteStream> {
        std::unique_ptr<ByteStream> bytes = OpenFileBytes(file);
        if (!bytes || (*opened)++ > 0) return bytes;
        return std::make_unique<StallingByteStream>(std::move(bytes), control);
      }));
    };
    engine::LibraryAnalyzer analyzer(seams);
    ASSERT_TRUE(analyzer.State().DecodingGraph());
    int32_t progress = -1;
    analyzer.SetProgress(0, 1000, &progress);
    const auto delivered = [&progress] { return std::atomic_ref<int32_t>(progress).load() >= 0; };

    Clock::time_point returned;
    bool ok = true;
    std::thread host([&] {
      ok = analyzer.AnalyzeMusicFile(path.c_str());
      returned = Clock::now();
    });
    const bool stalled = control->WaitUntilStalled();
    if (row.streaming) {
      for (int i = 0; i < 20000 && !delivered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point aborted = Clock::now();
    analyzer.Abort();
    host.join();
    const Clock::duration took = returned - aborted;
    std::printf("  %s: AnalyzeMusicFile returned %.1f ms after Abort\n", row.name, Milliseconds(took));
    ASSERT_TRUE(stalled);
    EXPECT_EQ(delivered(), row.streaming);
    EXPECT_FALSE(ok);
    EXPECT_LT(took, kHangGuard);
    // A graph that ran is emptied; one that could not be connected keeps its filters until
    // the next decoding.
    if (row.streaming) {
      EXPECT_EQ(analyzer.State().DecodingGraph()->FilterCount(), 0u);
    }
    EXPECT_FALSE(control->IsDestroyed()) << "the stalled read still holds its stream";
    control->Release();

    // The analyzer is as good as new, and the stalled stream is gone once its read returned.
    ASSERT_TRUE(analyzer.AnalyzeMusicFile(path.c_str()));
    EXPECT_EQ(analyzer.GetDurationMs(), reference.GetDurationMs());
    EXPECT_EQ(analyzer.State().Grid().records.size(), reference.State().Grid().records.size());
    EXPECT_EQ(analyzer.GetTempo(), reference.GetTempo());
    EXPECT_TRUE(control->WaitUntilDestroyed());
  }
}

TEST_F(AbortStallTest, AnAbortBeforeTheAnalysisHasNoEffect) {
  engine::LibraryAnalyzer analyzer;
  analyzer.Abort();
  EXPECT_TRUE(analyzer.AnalyzeMusicFile(folder_->WideFile("tone.wav").c_str()));
}

}  // namespace
}  // namespace pulsor::testing
