// The renderer on its own, behind a stand-in source: how it slices the stream into blocks,
// ends it, stops, and follows a layout that changes midway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "decoding/block_renderer.h"
#include "decoding/decode_session.h"
#include "decoding_fixtures.h"
#include "fake_filters.h"

namespace pulsor::testing {
namespace {

using namespace decoding;

struct Rendered {
  Result connect = kFailed;
  Result run = kFailed;
  int32_t event = kEventNone;
  std::vector<RecordedBlock> blocks;
  int32_t endCalls = 0;
  int32_t lateCalls = 0;
  int32_t pulls = 0;
  std::string refusal;  // the renderer's, after the connection failed or the graph was cleared
};

// Source -> renderer, run until the renderer reports completion, then cleared.
Rendered Render(std::vector<Piece> pieces, FakeSampleSource::After after = FakeSampleSource::After::kEnd,
                int32_t sinkEndsAfter = 0) {
  Rendered r;
  RecordingSink sink;
  sink.EndAfter(sinkEndsAfter);
  Graph graph;
  auto source = std::make_shared<FakeSampleSource>(std::move(pieces), after);
  auto renderer = std::make_shared<BlockRenderer>(4);
  graph.AddFilter(source, "Source");
  graph.AddFilter(renderer, "Renderer");
  renderer->SetBlockSink(&sink, &sink.endOfStream);
  r.connect = ConnectFiltersByName(&graph, "Source", "Renderer");
  if (!Succeeded(r.connect)) {
    r.refusal = renderer->Refusal();
    return r;
  }
  r.run = RunGraph(&graph);
  if (Succeeded(r.run)) {
    // Waits for the event itself: the code tells how the stream ended.
    while (graph.WaitForCompletion(1000, &r.event) == kTimeout) {
    }
  }
  ClearGraph(&graph);
  sink.Seal();
  r.blocks = sink.Blocks();
  r.endCalls = sink.EndCalls();
  r.lateCalls = sink.LateCalls();
  r.pulls = source->Pulls();
  r.refusal = renderer->Refusal();
  return r;
}

std::vector<Piece> Pieces(std::initializer_list<int32_t> frames, SampleLayout layout = FloatLayout(44100, 2)) {
  std::vector<Piece> pieces;
  for (int32_t n : frames) pieces.push_back(Piece{layout, n});
  return pieces;
}

// Every delivered sample is the next value of the source's ramp.
void ExpectRamp(const std::vector<RecordedBlock>& blocks, int64_t firstFrame = 0) {
  int64_t frame = firstFrame;
  size_t wrong = 0;
  for (const RecordedBlock& b : blocks) {
    for (int32_t i = 0; i < b.count; ++i, ++frame) {
      if (b.left[i] != RampValue(frame, 0) || b.right[i] != RampValue(frame, 1)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(RendererTest, SlicesAnyChunkingIntoConsecutiveBlocks) {
  struct Row {
    const char* name;
    std::vector<int32_t> chunks;
  };
  const Row rows[] = {
      {"Nothing", {}},
      {"OneSample", {1}},
      {"ExactlyOneBlock", {1024}},
      {"OneBlockAndOne", {1025}},
      {"OneShort", {1023}},
      {"TinyChunks", std::vector<int32_t>(3000, 1)},
      {"Uneven", {1000, 24, 1025, 3000, 7, 1}},
      {"LargeChunk", {10 * 1024 + 5}},
      {"ManyBlocksExactly", {4096, 4096, 2048}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Piece> pieces;
    int64_t total = 0;
    for (int32_t n : row.chunks) {
      pieces.push_back(Piece{FloatLayout(44100, 2), n});
      total += n;
    }
    const Rendered r = Render(pieces);
    ASSERT_EQ(r.connect, kOk);
    ASSERT_EQ(r.run, kOk);
    EXPECT_EQ(r.event, kEventComplete);
    EXPECT_EQ(r.endCalls, 1);
    EXPECT_EQ(r.lateCalls, 0);
    ASSERT_EQ(static_cast<int64_t>(r.blocks.size()), (total + 1023) / 1024);
    for (size_t i = 0; i + 1 < r.blocks.size(); ++i) EXPECT_EQ(r.blocks[i].count, 1024);
    if (!r.blocks.empty()) {
      EXPECT_EQ(r.blocks.back().count, total % 1024 == 0 ? 1024 : total % 1024);
    }
    ExpectRamp(r.blocks);
  }
}

TEST(RendererTest, MonoGoesUnchangedToBothSides) {
  const Rendered r = Render(Pieces({3000}, FloatLayout(44100, 1)));
  ASSERT_EQ(r.blocks.size(), 3u);
  size_t wrong = 0;
  int64_t frame = 0;
  for (const RecordedBlock& b : r.blocks) {
    for (int32_t i = 0; i < b.count; ++i, ++frame) {
      if (b.left[i] != RampValue(frame, 0) || b.right[i] != RampValue(frame, 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(RendererTest, StopsPullingOnceTheSinkEndsTheStream) {
  // An endless source: only the sink's flag can end this.
  const Rendered r = Render(Pieces({700}), FakeSampleSource::After::kRepeat, 5);
  EXPECT_EQ(r.event, kEventComplete);
  EXPECT_EQ(r.blocks.size(), 5u) << "no block after the flag was set";
  EXPECT_EQ(r.endCalls, 0) << "the sink ended the stream itself";
  EXPECT_EQ(r.lateCalls, 0);
  EXPECT_LT(r.pulls, 100) << "the decoding thread went on pulling";
  ExpectRamp(r.blocks);
}

TEST(RendererTest, AnUpstreamErrorDeliversWhatCameBeforeIt) {
  const Rendered r = Render(Pieces({1500, 1500, 1500}), FakeSampleSource::After::kError);
  EXPECT_EQ(r.event, kEventErrorAbort);
  EXPECT_EQ(r.endCalls, 0);
  ASSERT_EQ(r.blocks.size(), 5u);
  EXPECT_EQ(r.blocks.back().count, 4500 - 4 * 1024);
  ExpectRamp(r.blocks);
}

TEST(RendererTest, NothingReachesTheSinkAfterTheGraphStopped) {
  RecordingSink sink;
  sink.DelayEachBlock(2);
  Graph graph;
  auto source = std::make_shared<FakeSampleSource>(Pieces({4096}), FakeSampleSource::After::kRepeat);
  auto renderer = std::make_shared<BlockRenderer>(4);
  graph.AddFilter(source, "Source");
  graph.AddFilter(renderer, "Renderer");
  renderer->SetBlockSink(&sink, &sink.endOfStream);
  ASSERT_EQ(ConnectFiltersByName(&graph, "Source", "Renderer"), kOk);
  ASSERT_EQ(RunGraph(&graph), kOk);
  // Stopped while it streams: once the first block arrived. The bound only catches a
  // renderer that never delivers, far above any start on a loaded machine.
  constexpr std::chrono::seconds kHangGuard{30};
  const bool started = sink.WaitForBlocks(1, kHangGuard);
  ClearGraph(&graph);
  sink.Seal();
  const size_t delivered = sink.Blocks().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(started) << "no block within " << kHangGuard.count() << " s";
  EXPECT_GT(delivered, 0u);
  EXPECT_EQ(sink.Blocks().size(), delivered);
  EXPECT_EQ(sink.LateCalls(), 0);
  EXPECT_EQ(sink.EndCalls(), 0);
  EXPECT_EQ(graph.FilterCount(), 0u);
}

TEST(RendererTest, RefusesToRunWithoutASinkOrTwice) {
  RecordingSink sink;
  Graph graph;
  auto renderer = std::make_shared<BlockRenderer>();
  graph.AddFilter(std::make_shared<FakeSampleSource>(Pieces({10})), "Source");
  graph.AddFilter(renderer, "Renderer");
  EXPECT_EQ(RunGraph(&graph), kWrongState) << "not connected";
  ASSERT_EQ(ConnectFiltersByName(&graph, "Source", "Renderer"), kOk);
  EXPECT_EQ(RunGraph(&graph), kWrongState) << "no sink";
  renderer->SetBlockSink(&sink, &sink.endOfStream);
  ASSERT_EQ(RunGraph(&graph), kOk);
  WaitForDecodingEnd(graph, sink.endOfStream);
  graph.Stop();
  EXPECT_EQ(RunGraph(&graph), kWrongState) << "a renderer streams once";
  EXPECT_EQ(sink.EndCalls(), 1);
}

// What the host's wait answers, which tells a failed decoding from one that ended: the
// renderer's error event; nothing when the end-of-stream flag or a stopped graph ended it.
TEST(RendererTest, TheWaitAnswersTheEventThatEndedIt) {
  struct Row {
    const char* name;
    FakeSampleSource::After after;
    bool run;
    bool flagSetBefore;
    std::vector<int32_t> answers;  // any of these
  };
  const Row rows[] = {
      {"an upstream error", FakeSampleSource::After::kError, true, false, {kEventErrorAbort}},
      {"the end of the stream", FakeSampleSource::After::kEnd, true, false, {kEventComplete, kEventNone}},
      {"the flag set before", FakeSampleSource::After::kRepeat, true, true, {kEventNone}},
      {"a graph that never ran", FakeSampleSource::After::kEnd, false, false, {kEventNone}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingSink sink;
    Graph graph;
    auto renderer = std::make_shared<BlockRenderer>(4);
    graph.AddFilter(std::make_shared<FakeSampleSource>(Pieces({1500, 1500}), row.after), "Source");
    graph.AddFilter(renderer, "Renderer");
    renderer->SetBlockSink(&sink, &sink.endOfStream);
    ASSERT_EQ(ConnectFiltersByName(&graph, "Source", "Renderer"), kOk);
    if (row.flagSetBefore) sink.endOfStream = true;
    if (row.run) {
      ASSERT_EQ(RunGraph(&graph), kOk);
    }
    const int32_t event = WaitForDecodingEnd(graph, sink.endOfStream);
    ClearGraph(&graph);
    EXPECT_NE(std::find(row.answers.begin(), row.answers.end(), event), row.answers.end()) << "answered " << event;
  }
}

TEST(RendererTest, FollowsALayoutThatChangesMidway) {
  // 44.1 kHz stereo, then 22.05 kHz mono, then 44.1 kHz stereo again.
  std::vector<Piece> pieces = {{FloatLayout(44100, 2), 10000}, {FloatLayout(22050, 1), 5000}, {FloatLayout(44100, 2), 10000}};
  const Rendered r = Render(pieces);
  ASSERT_EQ(r.connect, kOk);
  int64_t total = 0;
  for (const RecordedBlock& b : r.blocks) total += b.count;
  if (!CompressedFormatsAvailable()) {
    // No resampler: the audio before the change, then an error.
    EXPECT_EQ(r.event, kEventErrorAbort);
    EXPECT_EQ(total, 10000);
    ExpectRamp(r.blocks);
    return;
  }
  EXPECT_EQ(r.event, kEventComplete);
  EXPECT_EQ(r.endCalls, 1);
  // The resampler was flushed at the change: none of its samples were lost or moved, so the
  // third piece arrives unchanged right after the doubled second one.
  EXPECT_EQ(total, 10000 + 10000 + 10000);
  std::vector<float> left, right;
  for (const RecordedBlock& b : r.blocks) {
    left.insert(left.end(), b.left.begin(), b.left.end());
    right.insert(right.end(), b.right.begin(), b.right.end());
  }
  ASSERT_EQ(left.size(), 30000u);
  size_t wrong = 0;
  for (int64_t i = 0; i < 10000; ++i) {
    if (left[i] != RampValue(i, 0) || right[i] != RampValue(i, 1)) ++wrong;
    if (left[20000 + i] != RampValue(15000 + i, 0) || right[20000 + i] != RampValue(15000 + i, 1)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  for (int64_t i = 10000; i < 20000; ++i) EXPECT_EQ(left[i], right[i]) << "mono on both sides at " << i;
}

// Audio the analysis does not take is refused, at the connection or where it begins midway,
// and the renderer says what and why; a connection that succeeds says nothing.
TEST(RendererTest, RefusesAudioTheAnalysisDoesNotTakeAndSaysWhy) {
  const bool resampler = CompressedFormatsAvailable();
  const std::string sixtyFive = "the file has 65 channels; the analysis mixes down at most 64";
  const std::string oneHertz = "the file's sample rate is 1 Hz; the analysis takes 1000 to 6144000 Hz";
  const std::string noResampler = resampler ? ""
                                            : "the file has 1 channel at 48000 Hz; this build converts only 44 100 Hz "
                                              "audio of one or two channels (it has no resampler)";
  const std::string noMixer = resampler ? ""
                                        : "the file has 64 channels at 44100 Hz; this build converts only 44 100 Hz "
                                          "audio of one or two channels (it has no resampler)";
  struct Row {
    const char* name;
    std::vector<Piece> pieces;
    bool connects;
    std::string refusal;
  };
  const Row rows[] = {
      {"65 channels", {{FloatLayout(44100, 65), 4096}}, false, sixtyFive},
      {"1 Hz", {{FloatLayout(1, 2), 4096}}, false, oneHertz},
      {"48 kHz mono", {{FloatLayout(48000, 1), 4096}}, resampler, noResampler},
      {"64 channels", {{FloatLayout(44100, 64), 4096}}, resampler, noMixer},
      {"65 channels midway", {{FloatLayout(44100, 2), 4096}, {FloatLayout(44100, 65), 4096}}, true, sixtyFive},
      {"1 Hz midway", {{FloatLayout(44100, 2), 4096}, {FloatLayout(1, 2), 4096}}, true, oneHertz},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Rendered r = Render(row.pieces);
    EXPECT_EQ(Succeeded(r.connect), row.connects);
    EXPECT_EQ(r.refusal, row.refusal);
    if (row.connects) {
      // Refused midway: what came before is delivered, then the error.
      EXPECT_EQ(r.event, row.refusal.empty() ? kEventComplete : kEventErrorAbort);
    }
  }

  // A refusal is forgotten once the renderer is connected to what it takes.
  Graph graph;
  RecordingSink sink;
  auto refused = std::make_shared<FakeSampleSource>(std::vector<Piece>{{FloatLayout(44100, 65), 4096}});
  auto taken = std::make_shared<FakeSampleSource>(std::vector<Piece>{{FloatLayout(44100, 2), 4096}});
  auto renderer = std::make_shared<BlockRenderer>(4);
  graph.AddFilter(refused, "Refused");
  graph.AddFilter(taken, "Taken");
  graph.AddFilter(renderer, "Renderer");
  renderer->SetBlockSink(&sink, &sink.endOfStream);
  EXPECT_FALSE(Succeeded(ConnectFiltersByName(&graph, "Refused", "Renderer")));
  EXPECT_EQ(renderer->Refusal(), sixtyFive);
  EXPECT_EQ(ConnectFiltersByName(&graph, "Taken", "Renderer"), kOk);
  EXPECT_EQ(renderer->Refusal(), "");
}

}  // namespace
}  // namespace pulsor::testing
