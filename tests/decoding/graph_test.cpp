// The graph layer: names, creation by class, connection with inserted filters, running,
// stopping, events, clearing and duration.
#include <gtest/gtest.h>

#include <thread>

#include "fake_filters.h"

namespace pulsor::testing {
namespace {

using namespace decoding;

// Builds the component table the tests hand to their graphs: a sink with merit 0 and a parser with
// merit 10. The flag is captured by value, so the factory stays valid after this function returns,
// and a test decides up front whether an inserted parser will accept the stream.
ComponentRegistry FakeRegistry(bool parserAccepts) {
  ComponentRegistry r;
  r.Register({kFakeClass, "Fake", 0, [] { return std::make_shared<FakeSampleSink>(); }});
  r.Register({kFakeParserClass, "Fake Parser", 10, [parserAccepts] { return std::make_shared<FakeParser>(parserAccepts); }});
  return r;
}

TEST(GraphTest, NamesFiltersAndFindsThem) {
  Graph graph(FakeRegistry(true));
  auto a = std::make_shared<FakeSampleSink>();
  auto b = std::make_shared<FakeSampleSink>();
  EXPECT_EQ(graph.AddFilter(a, "A"), kOk);
  struct Row {
    const char* name;
    std::shared_ptr<Filter> filter;
    std::string filterName;
    Result expected;
  };
  // The rows share one graph that already holds a as "A", so their order matters. Each refusal of
  // b must leave it outside the graph, or the last row would fail as a second adding of the same
  // filter. The pair 256 and 255 marks the length limit from both sides.
  const Row rows[] = {
      {"NullFilter", nullptr, "B", kInvalidArgument},
      {"EmptyName", b, "", kInvalidArgument},
      {"NameTooLong", b, std::string(256, 'x'), kInvalidArgument},
      {"NameInUse", b, "A", kNameInUse},
      {"SameFilterTwice", a, "A2", kInvalidArgument},
      {"LongestName", b, std::string(255, 'x'), kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(graph.AddFilter(row.filter, row.filterName), row.expected);
  }
  EXPECT_EQ(graph.FilterCount(), 2u);
  EXPECT_EQ(graph.FindFilterByName("A"), a);
  EXPECT_EQ(graph.FindFilterByName("a"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(graph.NameOf(b.get()), std::string(255, 'x'));
  // The argument caps the answer: two filters are present, yet one comes back.
  EXPECT_EQ(graph.EnumFilters(1).size(), 1u);
  EXPECT_EQ(graph.EnumFilters(1)[0], a) << "in the order they were added";
  // Removal goes by raw pointer. The local shared_ptr keeps the object alive afterwards, so the
  // second call passes a valid pointer to a filter the graph no longer holds.
  EXPECT_EQ(graph.RemoveFilter(a.get()), kOk);
  EXPECT_EQ(graph.RemoveFilter(a.get()), kNotFound);
  EXPECT_EQ(graph.FindFilterByName("A"), nullptr);
}

TEST(GraphTest, AddFilterByClassAnswersEachFailure) {
  ComponentRegistry registry = FakeRegistry(true);
  // A registered class whose factory yields an empty pointer. It must answer kFailed, distinct
  // from kClassNotRegistered for a class the registry lacks.
  registry.Register({kOtherParserClass, "Broken", 0, [] { return std::shared_ptr<Filter>(); }});
  Graph graph(registry);
  // Starts out non-null so that the null check after the failing call proves the call wrote to it.
  std::shared_ptr<Filter> out = std::make_shared<FakeSampleSink>();
  EXPECT_EQ(AddFilterByClass(nullptr, kFakeClass, "X", &out), kInvalidArgument);
  EXPECT_EQ(out, nullptr) << "the out filter is cleared on failure";
  EXPECT_EQ(AddFilterByClass(&graph, kFakeClass, "", nullptr), kInvalidArgument);
  EXPECT_EQ(AddFilterByClass(&graph, ClassId::kMediaReader, "X", nullptr), kClassNotRegistered);
  EXPECT_EQ(AddFilterByClass(&graph, kOtherParserClass, "X", nullptr), kFailed);
  // None of the failures above may leave a half-added filter or take the name "X", which the next
  // call uses.
  EXPECT_EQ(graph.FilterCount(), 0u);
  EXPECT_EQ(AddFilterByClass(&graph, kFakeClass, "X", nullptr), kOk);
  EXPECT_EQ(AddFilterByClass(&graph, kFakeClass, "Y", &out), kOk);
  EXPECT_EQ(graph.FindFilterByName("Y"), out);
  EXPECT_EQ(AddFilterByClass(&graph, kFakeClass, "Y", nullptr), kNameInUse);
  EXPECT_EQ(graph.FilterCount(), 2u);
}

TEST(GraphTest, ConnectFiltersByNameNeedsBothFiltersAndPins) {
  Graph graph(FakeRegistry(true));
  graph.AddFilter(std::make_shared<FakeByteSource>(), "Source");
  graph.AddFilter(std::make_shared<FakeSampleSink>(), "Sink");
  EXPECT_EQ(ConnectFiltersByName(nullptr, "Source", "Sink"), kInvalidArgument);
  EXPECT_EQ(ConnectFiltersByName(&graph, "Missing", "Sink"), kNotFound);
  EXPECT_EQ(ConnectFiltersByName(&graph, "Source", "Missing"), kNotFound);
  EXPECT_EQ(ConnectFiltersByName(&graph, "Sink", "Sink"), kNotFound) << "the sink has no output pin";
  EXPECT_EQ(ConnectFiltersByName(&graph, "Source", "Source"), kNotFound) << "the source has no input pin";
  // Succeeds only because the registry holds an accepting parser: the byte source and the sample
  // sink do not join without one.
  EXPECT_EQ(ConnectFiltersByName(&graph, "Source", "Sink"), kOk);
  // The repeat is refused even though the source's direct peer is now the inserted parser, not the
  // sink.
  EXPECT_EQ(ConnectFiltersByName(&graph, "Source", "Sink"), kAlreadyConnected);
}

TEST(GraphTest, ConnectInsertsWhatTheStreamNeeds) {
  struct Row {
    const char* name;
    bool registeredParserAccepts;
    bool presentParser;  // a parser added by hand before connecting
    Result expected;
    size_t filtersAfter;
    const char* parserName;  // the filter between source and sink
  };
  // In the second row the registered parser would accept as well, so finding "Mine" in the chain
  // proves that filters in the graph are preferred to new ones. Three filters means source, parser
  // and sink; the last row must fall back to the two it began with.
  const Row rows[] = {
      {"InsertsARegisteredParser", true, false, kOk, 3, "Fake Parser"},
      {"UsesAFilterAlreadyThereFirst", true, true, kOk, 3, "Mine"},
      {"NoChainLeavesNothingInserted", false, false, kNoDecodingChain, 2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Graph graph(FakeRegistry(row.registeredParserAccepts));
    auto source = std::make_shared<FakeByteSource>();
    auto sink = std::make_shared<FakeSampleSink>();
    graph.AddFilter(source, "Source");
    graph.AddFilter(sink, "Sink");
    if (row.presentParser) graph.AddFilter(std::make_shared<FakeParser>(true), "Mine");
    const size_t before = graph.FilterCount();
    EXPECT_EQ(graph.Connect(*FirstOutputPin(*source), *FirstInputPin(*sink)), row.expected);
    // With a parser added by hand the count is already 3 before connecting and must stay there;
    // otherwise it goes from 2 to the row's figure.
    EXPECT_EQ(graph.FilterCount(), row.presentParser ? before : row.filtersAfter);
    Pin* sourcePeer = FirstOutputPin(*source)->Peer();
    // A failed attempt must also undo its partial connections, so both end pins have to be free
    // again.
    if (row.parserName == nullptr) {
      EXPECT_EQ(sourcePeer, nullptr);
      EXPECT_EQ(FirstInputPin(*sink)->Peer(), nullptr);
      continue;
    }
    ASSERT_NE(sourcePeer, nullptr);
    Filter& parser = sourcePeer->Owner();
    EXPECT_EQ(graph.NameOf(&parser), row.parserName);
    EXPECT_EQ(FirstInputPin(*sink)->Peer(), FirstOutputPin(parser));
  }
}

TEST(GraphTest, ConnectTriesTheHighestMeritFirst) {
  ComponentRegistry registry = FakeRegistry(true);
  // Both parsers accept, and this one is registered last, so only its merit of 20 against 10 can
  // put it first. It is given its own class id so that the check below can tell which one was
  // created.
  registry.Register({kOtherParserClass, "Better Parser", 20, [] { return std::make_shared<FakeParser>(true, kOtherParserClass); }});
  Graph graph(registry);
  auto source = std::make_shared<FakeByteSource>();
  auto sink = std::make_shared<FakeSampleSink>();
  graph.AddFilter(source, "Source");
  graph.AddFilter(sink, "Sink");
  ASSERT_EQ(graph.Connect(*FirstOutputPin(*source), *FirstInputPin(*sink)), kOk);
  EXPECT_EQ(FirstOutputPin(*source)->Peer()->Owner().Class(), kOtherParserClass);
  EXPECT_NE(graph.FindFilterByName("Better Parser"), nullptr);
}

TEST(GraphTest, RunsUpstreamFirstAndStopsDownstreamFirst) {
  CallLog log;
  Graph graph(FakeRegistry(true));
  auto sink = std::make_shared<FakeSampleSink>(&log);
  auto source = std::make_shared<FakeByteSource>(0, &log);
  graph.AddFilter(sink, "Sink");  // added first, yet it pulls from the source
  graph.AddFilter(source, "Source");
  ASSERT_EQ(ConnectFiltersByName(&graph, "Source", "Sink"), kOk);
  GraphState state;
  ASSERT_EQ(graph.GetState(0, &state), kOk);
  EXPECT_EQ(state, GraphState::kStopped);
  ASSERT_EQ(RunGraph(&graph), kOk);
  graph.GetState(0, &state);
  EXPECT_EQ(state, GraphState::kRunning);
  // While running, the graph refuses a second Run and changes to its set of filters; the log at
  // the end shows that these calls reached no filter.
  EXPECT_EQ(graph.Run(), kWrongState);
  EXPECT_EQ(graph.AddFilter(std::make_shared<FakeSampleSink>(), "Late"), kWrongState);
  EXPECT_EQ(graph.RemoveFilter(sink.get()), kWrongState);
  ASSERT_EQ(graph.Stop(), kOk);
  graph.GetState(0, &state);
  EXPECT_EQ(state, GraphState::kStopped);
  // The order follows the connections, not the order of adding, which would have run the sink
  // first. The inserted parser has no log and so leaves no entry.
  EXPECT_EQ(log, (CallLog{"run source", "run sink", "stop sink", "stop source"}));
}

TEST(GraphTest, AFilterThatRefusesToRunStopsTheRest) {
  CallLog log;
  Graph graph(FakeRegistry(true));
  graph.AddFilter(std::make_shared<FakeByteSource>(0, &log), "Source");
  graph.AddFilter(std::make_shared<FakeSampleSink>(&log, kWrongState), "Sink");
  ASSERT_EQ(ConnectFiltersByName(&graph, "Source", "Sink"), kOk);
  // The refusing filter's own result comes back to the caller. The sink logs its run before
  // refusing, and it is stopped too, ahead of the source that had already started.
  EXPECT_EQ(RunGraph(&graph), kWrongState);
  GraphState state;
  graph.GetState(0, &state);
  EXPECT_EQ(state, GraphState::kStopped);
  EXPECT_EQ(log, (CallLog{"run source", "run sink", "stop sink", "stop source"}));
}

TEST(GraphTest, WaitForCompletionNeverHangs) {
  Graph graph(FakeRegistry(true));
  // 99 is a marker: reading kEventNone afterwards proves that the code is written even when the
  // wait fails.
  int32_t code = 99;
  EXPECT_EQ(graph.WaitForCompletion(60000, &code), kWrongState) << "a stopped graph has nothing to wait for";
  EXPECT_EQ(code, kEventNone);

  graph.AddFilter(std::make_shared<FakeByteSource>(), "Source");
  // Posted before Run on purpose, to leave a stale event for Run to discard.
  graph.PostEvent(kEventComplete);
  ASSERT_EQ(graph.Run(), kOk);
  EXPECT_EQ(graph.WaitForCompletion(0, &code), kTimeout) << "Run drops events of an earlier run";
  EXPECT_EQ(code, kEventNone);
  EXPECT_EQ(graph.WaitForCompletion(20, &code), kTimeout);

  // An event posted from another thread wakes the wait (it would otherwise last a minute).
  std::thread poster([&graph] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    graph.PostEvent(kEventErrorAbort);
  });
  EXPECT_EQ(graph.WaitForCompletion(60000, &code), kOk);
  EXPECT_EQ(code, kEventErrorAbort);
  // The thread uses the graph by reference, so it must finish before the graph goes; destroying a
  // joinable std::thread would also end the program.
  poster.join();
  graph.Stop();
  graph.PostEvent(kEventComplete);
  // Same stopped state as in the first wait, but with an event queued, so the queue has to be
  // consulted before the state.
  EXPECT_EQ(graph.WaitForCompletion(60000, &code), kOk) << "a pending event is answered after the stop";
  EXPECT_EQ(code, kEventComplete);
}

TEST(GraphTest, ClearGraphRemovesAtMostAHundredFilters) {
  ClearGraph(nullptr);
  for (const size_t count : {size_t{3}, size_t{100}, size_t{101}}) {
    SCOPED_TRACE(count);
    Graph graph(FakeRegistry(true));
    for (size_t i = 0; i < count; ++i) {
      // Names must differ, F0, F1 and so on, because a name in use is refused and the count would
      // fall short.
      std::string name = "F";
      name += std::to_string(i);
      graph.AddFilter(std::make_shared<FakeSampleSink>(), name);
    }
    // A running graph refuses RemoveFilter, so ClearGraph has to stop it before it can empty it.
    graph.Run();
    ClearGraph(&graph);
    // With 101 filters one is left. The condition keeps the unsigned subtraction from wrapping for
    // 3, where 3 - 100 would be a huge number.
    EXPECT_EQ(graph.FilterCount(), count > 100 ? count - 100 : 0u);
    GraphState state;
    graph.GetState(0, &state);
    EXPECT_EQ(state, GraphState::kStopped);
  }
}

TEST(GraphTest, DurationIsTheLongestAnyFilterKnows) {
  Graph graph(FakeRegistry(true));
  // A non-zero start shows that the failing call on an empty graph resets the value to 0.
  int64_t duration = 7;
  EXPECT_EQ(graph.GetDuration(&duration), kNotFound);
  EXPECT_EQ(duration, 0);
  graph.AddFilter(std::make_shared<FakeByteSource>(50), "A");
  // The longest sits between a shorter one and a zero, so taking the first or the last filter's
  // answer would fail.
  graph.AddFilter(std::make_shared<FakeByteSource>(100000000), "B");
  graph.AddFilter(std::make_shared<FakeByteSource>(0), "C");
  EXPECT_EQ(graph.GetDuration(&duration), kOk);
  EXPECT_EQ(duration, 100000000);
}

}  // namespace
}  // namespace pulsor::testing
