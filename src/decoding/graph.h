#ifndef PULSOR_DECODING_GRAPH_H
#define PULSOR_DECODING_GRAPH_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/filter.h"

namespace pulsor::decoding {

// One kind of component the graph can create.
struct ComponentClass {
  ClassId id{};
  std::string friendlyName;  // the name a filter gets when the graph inserts it
  // Above 0: the graph may insert the component on its own while connecting two pins,
  // trying the highest merit first. 0: only created on request.
  int32_t merit = 0;
  std::function<std::shared_ptr<Filter>()> create;  // null result: creation failed
};

class ComponentRegistry {
 public:
  void Register(ComponentClass component);  // replaces an entry of the same id
  void Unregister(ClassId id);
  const ComponentClass* Find(ClassId id) const;
  // The components with merit above 0, highest merit first.
  std::vector<const ComponentClass*> Insertable() const;

 private:
  std::vector<ComponentClass> classes_;
};

// Every component this build has: the file reader, the wave parser and the renderer
// always; the FFmpeg readers, parser and compression wrapper when built with FFmpeg.
ComponentRegistry StandardComponents();
// The same, their sources opening files with open instead of OpenFileBytes (tests).
ComponentRegistry StandardComponents(ByteStreamOpener open);
// True when this build decodes compressed formats (it was built with FFmpeg).
bool CompressedFormatsAvailable();

// The decoding graph: named filters, their connections, running and stopping, and the
// events of the streaming. Driven from one thread (the host's); filters post events from
// their own threads.
class Graph final : public EventSink {
 public:
  explicit Graph(ComponentRegistry registry = StandardComponents());
  ~Graph();  // stops and removes every filter
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // The interrupt every filter gets when it is added (interrupt.h); set it before adding
  // the filters of a decoding. Filters already in the graph get the new one too, but what
  // they made from the old one (a demuxer, a stream) keeps the old one.
  void SetInterrupt(const Interrupt& interrupt);
  const Interrupt& GetInterrupt() const { return interrupt_; }

  // Creates a component; kClassNotRegistered, or kFailed when its factory gives nothing.
  Result CreateComponent(ClassId id, std::shared_ptr<Filter>* filter) const;

  // name: not empty, at most 255 bytes, not in use by another filter.
  Result AddFilter(std::shared_ptr<Filter> filter, std::string_view name);
  // Disconnects the filter's pins and lets go of the filter.
  Result RemoveFilter(Filter* filter);
  std::shared_ptr<Filter> FindFilterByName(std::string_view name) const;
  // The name under which the filter was added; empty when it is not in the graph.
  std::string NameOf(const Filter* filter) const;
  // The filters in the order they were added, at most maxCount of them.
  std::vector<std::shared_ptr<Filter>> EnumFilters(size_t maxCount) const;
  size_t FilterCount() const { return filters_.size(); }

  // Joins two pins as they are; kTypeRefused when the input cannot take the output.
  Result ConnectDirect(OutputPin& output, InputPin& input);
  // Joins two pins, inserting the parsers and decoders the stream needs: the filters
  // already in the graph with a free input are tried first, then new components by merit.
  // On failure nothing that was inserted stays in the graph. kInterrupted once the
  // interrupt is requested.
  Result Connect(OutputPin& output, InputPin& input);
  Result Disconnect(Pin& pin);

  // Starts every filter; kWrongState when already running. If one refuses, the others are
  // stopped again and its result is answered. Pending events are dropped first.
  Result Run();
  // Stops every filter, those that pull before those they pull from; returns once no
  // filter's thread runs any more.
  Result Stop();
  // State changes complete inside Run and Stop, so this never waits for timeoutMs.
  Result GetState(int32_t timeoutMs, GraphState* state) const;
  // Waits up to timeoutMs for a completion event (kEventComplete or kEventErrorAbort) and
  // takes it from the queue. kOk with *eventCode set; kTimeout with *eventCode =
  // kEventNone; kWrongState at once when the graph is stopped and no event is pending.
  Result WaitForCompletion(int32_t timeoutMs, int32_t* eventCode);
  // The longest duration any filter knows, in 100-ns units; kNotFound (and 0) when none does.
  Result GetDuration(int64_t* duration) const;

  void PostEvent(int32_t code) override;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Filter> filter;
  };
  std::vector<Filter*> RunOrder() const;
  Result ConnectVia(OutputPin& output, InputPin& input, int32_t depth);
  Result TryThrough(Filter& middle, OutputPin& output, InputPin& input, int32_t depth);
  std::string UniqueName(const std::string& base) const;
  bool Contains(const Filter* filter) const;
  void DisconnectPair(OutputPin& output, InputPin& input);

  ComponentRegistry registry_;
  Interrupt interrupt_;
  std::vector<Entry> filters_;
  GraphState state_ = GraphState::kStopped;
  mutable std::mutex eventMutex_;
  std::condition_variable eventPosted_;
  std::deque<int32_t> events_;
};

std::unique_ptr<Graph> CreateGraph();
std::unique_ptr<Graph> CreateGraph(ComponentRegistry registry);

// The helpers the analyzer's decoding step uses.

// Stops the graph; once it reports stopped within 100 ms, removes its filters (at most 100
// are collected). Does nothing for a null graph.
void ClearGraph(Graph* graph);
// Creates a component and adds it under name; hands it to *filter when filter is not null.
// kInvalidArgument for a null graph or an empty name; creation and add failures pass through.
Result AddFilterByClass(Graph* graph, ClassId id, std::string_view name, std::shared_ptr<Filter>* filter = nullptr);
// Connects the first output pin of sourceName to the first input pin of sinkName through
// whatever parsers and decoders the stream needs. kNotFound when a filter or pin is missing.
Result ConnectFiltersByName(Graph* graph, std::string_view sourceName, std::string_view sinkName);
Result RunGraph(Graph* graph);

}  // namespace pulsor::decoding

#endif
