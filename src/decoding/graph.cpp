/*
 * Implements a decoding graph that owns named filters, joins their pins and runs them, creating
 * further filters from a registry when two pins do not fit directly. Connecting is a depth-first
 * search: ConnectVia tries a direct join, then TryThrough puts one filter in between and calls
 * ConnectVia again for the rest of the path, undoing its own join when that fails. The filter list
 * and its connections change only while the graph is stopped. Starting follows the data from
 * source to sink and stopping goes the other way. The mutex guards only the event queue, which
 * links the filters' threads to the thread waiting for completion.
 */
#include "decoding/graph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <utility>

namespace pulsor::decoding {
namespace {

// Source -> parser -> decoder -> renderer is the longest chain a stream needs.
constexpr int32_t kMaxInsertedFilters = 3;
constexpr size_t kMaxNameBytes = 255;

// The cast is unchecked, so P has to match the direction passed in: InputPin with kInput,
// OutputPin with kOutput.
template <class P>
P* FirstPin(Filter& filter, PinDirection direction) {
  for (int32_t i = 0; i < filter.PinCount(); ++i) {
    Pin* pin = filter.PinAt(i);
    if (pin != nullptr && pin->Direction() == direction) return static_cast<P*>(pin);
  }
  return nullptr;
}

// Skipping connected pins keeps the search from reusing a filter it has already wired into the
// path: that filter's input has a peer by then, so TryThrough finds no free input on it.
template <class P>
P* FirstFreePin(Filter& filter, PinDirection direction) {
  for (int32_t i = 0; i < filter.PinCount(); ++i) {
    Pin* pin = filter.PinAt(i);
    if (pin != nullptr && pin->Direction() == direction && pin->Peer() == nullptr) return static_cast<P*>(pin);
  }
  return nullptr;
}

}  // namespace

InputPin* FirstInputPin(Filter& filter) { return FirstPin<InputPin>(filter, PinDirection::kInput); }
OutputPin* FirstOutputPin(Filter& filter) { return FirstPin<OutputPin>(filter, PinDirection::kOutput); }

void ComponentRegistry::Register(ComponentClass component) {
  // Removing the old entry first keeps ids unique, so Find has one possible answer. A replaced
  // component moves to the end of the list, which also puts it last among components of equal
  // merit.
  Unregister(component.id);
  classes_.push_back(std::move(component));
}

void ComponentRegistry::Unregister(ClassId id) {
  std::erase_if(classes_, [id](const ComponentClass& c) { return c.id == id; });
}

const ComponentClass* ComponentRegistry::Find(ClassId id) const {
  for (const ComponentClass& c : classes_) {
    // The pointer leads into classes_, so it holds only until the next Register or Unregister. The
    // same goes for the pointers Insertable returns.
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::vector<const ComponentClass*> ComponentRegistry::Insertable() const {
  std::vector<const ComponentClass*> result;
  for (const ComponentClass& c : classes_) {
    if (c.merit > 0) result.push_back(&c);
  }
  // The stable sort keeps registration order among equal merits: A with 5, B with 8 and C with 5
  // come out as B, A, C.
  std::stable_sort(result.begin(), result.end(),
                   [](const ComponentClass* a, const ComponentClass* b) { return a->merit > b->merit; });
  return result;
}

Graph::Graph(ComponentRegistry registry) : registry_(std::move(registry)) {}

Graph::~Graph() {
  // RemoveFilter refuses to work on a running graph, so the loop below could not empty the list
  // without this stop.
  Stop();
  while (!filters_.empty()) RemoveFilter(filters_.back().filter.get());
}

void Graph::SetInterrupt(const Interrupt& interrupt) {
  interrupt_ = interrupt;
  for (const Entry& e : filters_) e.filter->SetInterrupt(interrupt);
}

Result Graph::CreateComponent(ClassId id, std::shared_ptr<Filter>* filter) const {
  if (filter == nullptr) return kInvalidArgument;
  filter->reset();
  const ComponentClass* component = registry_.Find(id);
  // An entry registered with an empty factory gets the same answer as an unknown id.
  if (component == nullptr || !component->create) return kClassNotRegistered;
  // Exceptions from a factory become result codes here, so ConnectVia can pass over a component
  // that cannot be created and try the next one.
  try {
    *filter = component->create();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kFailed;
  }
  return *filter ? kOk : kFailed;
}

bool Graph::Contains(const Filter* filter) const {
  return std::any_of(filters_.begin(), filters_.end(), [filter](const Entry& e) { return e.filter.get() == filter; });
}

Result Graph::AddFilter(std::shared_ptr<Filter> filter, std::string_view name) {
  if (!filter || name.empty() || name.size() > kMaxNameBytes) return kInvalidArgument;
  // All checks come before the filter is touched, so a refused filter keeps the event sink and
  // interrupt it had.
  if (state_ != GraphState::kStopped) return kWrongState;
  if (Contains(filter.get())) return kInvalidArgument;
  if (FindFilterByName(name)) return kNameInUse;
  filter->SetEventSink(this);
  filter->SetInterrupt(interrupt_);
  filters_.push_back(Entry{std::string(name), std::move(filter)});
  return kOk;
}

Result Graph::RemoveFilter(Filter* filter) {
  if (filter == nullptr) return kInvalidArgument;
  if (state_ != GraphState::kStopped) return kWrongState;
  auto it = std::find_if(filters_.begin(), filters_.end(), [filter](const Entry& e) { return e.filter.get() == filter; });
  if (it == filters_.end()) return kNotFound;
  // Both ends of each connection are cleared, so no remaining filter keeps a peer pointer to a pin
  // of the removed one.
  for (int32_t i = 0; i < filter->PinCount(); ++i) {
    if (Pin* pin = filter->PinAt(i)) Disconnect(*pin);
  }
  // Others may still share ownership of the filter and keep it alive after the graph is gone, so
  // it must not keep pointers to the graph or to the interrupt's flag.
  filter->SetEventSink(nullptr);
  filter->SetInterrupt(Interrupt());
  std::shared_ptr<Filter> keep = std::move(it->filter);  // released after the list is consistent
  filters_.erase(it);
  return kOk;
}

std::shared_ptr<Filter> Graph::FindFilterByName(std::string_view name) const {
  for (const Entry& e : filters_) {
    if (e.name == name) return e.filter;
  }
  return nullptr;
}

std::string Graph::NameOf(const Filter* filter) const {
  for (const Entry& e : filters_) {
    if (e.filter.get() == filter) return e.name;
  }
  return std::string();
}

std::vector<std::shared_ptr<Filter>> Graph::EnumFilters(size_t maxCount) const {
  std::vector<std::shared_ptr<Filter>> result;
  for (const Entry& e : filters_) {
    if (result.size() >= maxCount) break;
    result.push_back(e.filter);
  }
  return result;
}

Result Graph::ConnectDirect(OutputPin& output, InputPin& input) {
  if (state_ != GraphState::kStopped) return kWrongState;
  if (!Contains(&output.Owner()) || !Contains(&input.Owner())) return kInvalidArgument;
  if (output.Peer() != nullptr || input.Peer() != nullptr) return kAlreadyConnected;
  if (&output.Owner() == &input.Owner()) return kInvalidArgument;
  // The input decides whether it can take the output. The peers are set only after it agrees, so a
  // refusal leaves both pins free for the next attempt.
  const Result result = input.Attach(output);
  if (!Succeeded(result)) return result;
  output.peer_ = &input;
  input.peer_ = &output;
  return kOk;
}

void Graph::DisconnectPair(OutputPin& output, InputPin& input) {
  input.Detach();
  output.peer_ = nullptr;
  input.peer_ = nullptr;
}

Result Graph::Disconnect(Pin& pin) {
  if (state_ != GraphState::kStopped) return kWrongState;
  Pin* peer = pin.Peer();
  if (peer == nullptr) return kOk;
  // The casts rely on ConnectDirect, which always pairs one output with one input: the peer of an
  // output is an input and the other way round.
  if (pin.Direction() == PinDirection::kOutput) {
    DisconnectPair(static_cast<OutputPin&>(pin), static_cast<InputPin&>(*peer));
  } else {
    DisconnectPair(static_cast<OutputPin&>(*peer), static_cast<InputPin&>(pin));
  }
  return kOk;
}

std::string Graph::UniqueName(const std::string& base) const {
  // The plain base name is preferred. If "Parser" is taken, the next tries are "Parser 0001" and
  // "Parser 0002", until one is free.
  if (!FindFilterByName(base)) return base;
  for (int32_t n = 1;; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %04d", static_cast<int>(n));
    std::string name = base + suffix;
    if (!FindFilterByName(name)) return name;
  }
}

// Joins output to the middle filter, then searches onward from the middle's output. Every failure
// is reported as kNoDecodingChain, whatever its cause, because the caller only needs to know that
// this candidate did not work.
Result Graph::TryThrough(Filter& middle, OutputPin& output, InputPin& input, int32_t depth) {
  InputPin* middleInput = FirstFreePin<InputPin>(middle, PinDirection::kInput);
  OutputPin* middleOutput = FirstFreePin<OutputPin>(middle, PinDirection::kOutput);
  if (middleInput == nullptr || middleOutput == nullptr) return kNoDecodingChain;
  if (!Succeeded(ConnectDirect(output, *middleInput))) return kNoDecodingChain;
  if (Succeeded(ConnectVia(*middleOutput, input, depth + 1))) return kOk;
  // Only the upstream join needs undoing: when the nested ConnectVia fails, it has already removed
  // what it inserted and left the middle's output free.
  DisconnectPair(output, *middleInput);
  return kNoDecodingChain;
}

Result Graph::ConnectVia(OutputPin& output, InputPin& input, int32_t depth) {
  if (interrupt_.Requested()) return kInterrupted;
  const Result direct = ConnectDirect(output, input);
  if (Succeeded(direct)) return direct;
  // Only a type mismatch can be cured by a filter in between; other failures end the search. Depth
  // counts the filters already placed on this path, reused ones included: calls at depths 0, 1 and
  // 2 may each place one, while at depth 3 only the direct join is tried.
  if (direct != kTypeRefused || depth >= kMaxInsertedFilters) return kNoDecodingChain;

  // Filters already in the graph first (the compression wrapper a source branch added).
  const std::vector<std::shared_ptr<Filter>> present = EnumFilters(filters_.size());
  // The loop walks a copy because nested calls add and remove filters, which would invalidate
  // iterators into filters_.
  for (const std::shared_ptr<Filter>& filter : present) {
    if (filter.get() == &output.Owner() || filter.get() == &input.Owner()) continue;
    if (Succeeded(TryThrough(*filter, output, input, depth))) return kOk;
  }
  for (const ComponentClass* component : registry_.Insertable()) {
    // TryThrough hides an interrupt behind kNoDecodingChain, so it is checked again before each
    // candidate rather than creating more components for a cancelled search.
    if (interrupt_.Requested()) return kInterrupted;
    std::shared_ptr<Filter> filter;
    if (!Succeeded(CreateComponent(component->id, &filter))) continue;
    // AddFilter takes over the pointer, so the raw one is saved first. It stays valid while the
    // graph holds the filter, that is until RemoveFilter below.
    Filter* raw = filter.get();
    if (!Succeeded(AddFilter(std::move(filter), UniqueName(component->friendlyName)))) continue;
    if (Succeeded(TryThrough(*raw, output, input, depth))) return kOk;
    RemoveFilter(raw);
  }
  return kNoDecodingChain;
}

Result Graph::Connect(OutputPin& output, InputPin& input) {
  // These checks repeat those of ConnectDirect because ConnectVia would turn their codes into
  // kNoDecodingChain, and the caller would lose the real reason.
  if (state_ != GraphState::kStopped) return kWrongState;
  if (!Contains(&output.Owner()) || !Contains(&input.Owner())) return kInvalidArgument;
  if (output.Peer() != nullptr || input.Peer() != nullptr) return kAlreadyConnected;
  const Result result = ConnectVia(output, input, 0);
  // A parser that gave up on an interrupted read looks like one that refused the stream.
  return !Succeeded(result) && interrupt_.Requested() ? kInterrupted : result;
}

std::vector<Filter*> Graph::RunOrder() const {
  // Every filter after the filters it pulls from.
  std::vector<Filter*> order;
  // Visits the filters feeding this one before appending it. With a renderer added first, then a
  // source, and a parser joined between them, the order becomes source, parser, renderer. A filter
  // counts as visited only once appended, so the connections must not form a loop.
  std::function<void(Filter*)> visit = [&](Filter* filter) {
    if (std::find(order.begin(), order.end(), filter) != order.end()) return;
    for (int32_t i = 0; i < filter->PinCount(); ++i) {
      Pin* pin = filter->PinAt(i);
      if (pin != nullptr && pin->Direction() == PinDirection::kInput && pin->Peer() != nullptr) {
        visit(&pin->Peer()->Owner());
      }
    }
    order.push_back(filter);
  };
  for (const Entry& e : filters_) visit(e.filter.get());
  return order;
}

Result Graph::Run() {
  if (state_ != GraphState::kStopped) return kWrongState;
  {
    // Cleared before the first filter starts: a completion left from an earlier run cannot end the
    // next wait, and an event posted during startup is kept.
    std::lock_guard<std::mutex> lock(eventMutex_);
    events_.clear();
  }
  for (Filter* filter : RunOrder()) {
    const Result result = filter->Run();
    if (!Succeeded(result)) {
      // state_ is still kStopped here, yet filters earlier in the order are already running, so
      // they have to be stopped explicitly.
      Stop();
      return result;
    }
  }
  state_ = GraphState::kRunning;
  return kOk;
}

Result Graph::Stop() {
  // Every filter, not only those Run started: one that failed halfway stops cleanly too.
  const std::vector<Filter*> order = RunOrder();
  // Filters that never ran or have already stopped get this call too, so a filter's Stop has to
  // tolerate it. Pending events stay in the queue and can still be collected afterwards.
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->Stop();
  state_ = GraphState::kStopped;
  return kOk;
}

Result Graph::GetState(int32_t, GraphState* state) const {
  if (state == nullptr) return kInvalidArgument;
  *state = state_;
  return kOk;
}

void Graph::PostEvent(int32_t code) {
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    events_.push_back(code);
  }
  // Notifying after the lock is released lets the woken waiter take the mutex without waiting for
  // this thread.
  eventPosted_.notify_all();
}

Result Graph::WaitForCompletion(int32_t timeoutMs, int32_t* eventCode) {
  if (eventCode == nullptr) return kInvalidArgument;
  *eventCode = kEventNone;
  std::unique_lock<std::mutex> lock(eventMutex_);
  // With no filter running, no completion is to be expected, so the call answers at once instead
  // of waiting. An event left from before the stop is still handed out.
  if (events_.empty() && state_ == GraphState::kStopped) return kWrongState;
  // Testing the queue rather than the wake-up itself covers events posted before the wait began as
  // well as spurious wake-ups.
  const auto ready = [this] { return !events_.empty(); };
  // A negative timeout waits without limit; 0 just looks at the queue and answers kTimeout when it
  // is empty.
  if (timeoutMs < 0) {
    eventPosted_.wait(lock, ready);
  } else if (!eventPosted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return kTimeout;
  }
  *eventCode = events_.front();
  // One event is taken per call, oldest first; later ones stay for the next call.
  events_.pop_front();
  return kOk;
}

Result Graph::GetDuration(int64_t* duration) const {
  if (duration == nullptr) return kInvalidArgument;
  // Starting at 0 means that filters reporting 0 or less do not count: durations of 0, -1 and
  // 50000000 give 50000000, which is 5 seconds.
  int64_t longest = 0;
  for (const Entry& e : filters_) longest = std::max(longest, e.filter->Duration());
  *duration = longest;
  return longest > 0 ? kOk : kNotFound;
}

std::unique_ptr<Graph> CreateGraph() { return CreateGraph(StandardComponents()); }

std::unique_ptr<Graph> CreateGraph(ComponentRegistry registry) {
  try {
    return std::make_unique<Graph>(std::move(registry));
  } catch (...) {
    return nullptr;
  }
}

void ClearGraph(Graph* graph) {
  if (graph == nullptr) return;
  graph->Stop();
  // Starting from kRunning means the filters are removed only after GetState has really reported
  // kStopped.
  GraphState state = GraphState::kRunning;
  if (!Succeeded(graph->GetState(100, &state)) || state != GraphState::kStopped) return;
  // The returned list shares ownership of the filters, so the loop stays valid while RemoveFilter
  // shrinks the graph's own list.
  for (const std::shared_ptr<Filter>& filter : graph->EnumFilters(100)) graph->RemoveFilter(filter.get());
}

Result AddFilterByClass(Graph* graph, ClassId id, std::string_view name, std::shared_ptr<Filter>* filter) {
  if (filter != nullptr) filter->reset();
  if (graph == nullptr || name.empty()) return kInvalidArgument;
  std::shared_ptr<Filter> created;
  Result result = graph->CreateComponent(id, &created);
  if (!Succeeded(result)) return result;
  // The graph gets its own reference, and created keeps one to hand out. The caller's pointer is
  // filled only after the add succeeds and stays empty on failure.
  result = graph->AddFilter(created, name);
  if (!Succeeded(result)) return result;
  if (filter != nullptr) *filter = std::move(created);
  return kOk;
}

Result ConnectFiltersByName(Graph* graph, std::string_view sourceName, std::string_view sinkName) {
  if (graph == nullptr) return kInvalidArgument;
  const std::shared_ptr<Filter> source = graph->FindFilterByName(sourceName);
  const std::shared_ptr<Filter> sink = graph->FindFilterByName(sinkName);
  if (!source || !sink) return kNotFound;
  // The first pin is taken whether or not it is free; if it already has a peer, Connect answers
  // kAlreadyConnected instead of moving on to another pin.
  OutputPin* output = FirstOutputPin(*source);
  InputPin* input = FirstInputPin(*sink);
  if (output == nullptr || input == nullptr) return kNotFound;
  return graph->Connect(*output, *input);
}

Result RunGraph(Graph* graph) {
  if (graph == nullptr) return kInvalidArgument;
  return graph->Run();
}

}  // namespace pulsor::decoding
