// pulsor._native: the engine for Python, over the public engine interface only.
//
// The Python layer (pulsor/__init__.py) builds the user-facing API on these pieces: an Engine
// made from checked options, whose analyses run with the GIL released and answer a Result
// that holds the engine's result as it came and turns its parts into Python values (numpy
// arrays, tuples, the JSON object) only when they are asked for.
//
// With progress to report or Ctrl-C to watch for (on the main thread), an analysis runs on
// the engine's worker thread (made once and kept) while the calling thread waits without
// the GIL and wakes every 10 ms to hand progress to Python and to run signal handlers;
// otherwise it runs on the calling thread, without the GIL. When a handler or the progress
// callback raises (Ctrl-C raises KeyboardInterrupt), the engine is cancelled, the analysis
// is waited for (the engine ends it within 100 ms) and the exception goes on to the caller.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pulsor/engine.h>
#include <pulsor/failure.h>
#include <pulsor/no_beat.h>
#include <pulsor/result_json.h>
#include <pulsor/text.h>

namespace py = pybind11;

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// Pushed samples go to the engine in pieces of this many frames, so that a cancellation is
// seen between two of them.
constexpr int64_t kPushFrames = 1 << 16;

using Work = std::function<pulsor::Result(const pulsor::ProgressCallback&, const std::atomic<bool>& cancelled)>;

pulsor::Result Failure(pulsor::Status status, std::string message) {
  pulsor::Result result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// ----------------------------------------------------------------------------------------
// The result

// One analysis's result, as the engine answered it. Immutable once made; every accessor
// builds fresh Python values from it.
class ResultHandle {
 public:
  explicit ResultHandle(pulsor::Result result) : r_(std::move(result)) {
    r_.records.clear();  // IBeatAnalyzer's form of the beats; nothing here reads it
    r_.records.shrink_to_fit();
    r_.steps.clear();
  }

  const pulsor::Result& Get() const { return r_; }

  // (source, method, duration, duration_ms, tempo, tempo_rounded, tempo_before_fold, fold,
  // meter, loudness_block_seconds, loudness_start): everything small, in one call. What no
  // analysis has is None: a tempo when there is no beat (as in the JSON object), a meter
  // when the method does not say.
  py::tuple Scalars() const {
    const bool tempo = pulsor::HasTempo(r_);
    const py::object none = py::none();
    return py::make_tuple(pulsor::SourceName(r_.source), pulsor::MethodName(r_.method),
                          static_cast<double>(r_.duration), r_.durationMs,
                          tempo ? py::object(py::float_(static_cast<double>(r_.tempo))) : none,
                          tempo ? py::object(py::int_(r_.tempoRounded)) : none,
                          tempo ? py::object(py::float_(static_cast<double>(r_.tempoBeforeFold))) : none,
                          r_.foldFactor, r_.meter > 0 ? py::object(py::int_(r_.meter)) : none,
                          r_.loudnessBlockSeconds, r_.loudnessStart);
  }

  // (times, ends, positions, kinds, bars, sections, flags): one read-only array per beat
  // field; kinds as int8 (0 detected, 1 inserted).
  py::tuple BeatColumns() const {
    return py::make_tuple(Column<double>([](const pulsor::Beat& b) { return b.time; }),
                          Column<double>([](const pulsor::Beat& b) { return b.end; }),
                          Column<int32_t>([](const pulsor::Beat& b) { return b.position; }),
                          Column<int8_t>([](const pulsor::Beat& b) { return static_cast<int32_t>(b.kind); }),
                          Column<int32_t>([](const pulsor::Beat& b) { return b.bar; }),
                          Column<int32_t>([](const pulsor::Beat& b) { return b.section; }),
                          Column<int32_t>([](const pulsor::Beat& b) { return b.flags; }));
  }

  py::list Bars() const {
    py::list bars;
    for (const pulsor::Bar& b : r_.bars) {
      bars.append(py::make_tuple(b.start, b.end, b.firstBeat, b.beatCount, b.section,
                                 static_cast<double>(b.meanVolume), b.onsetSum, b.onsetPerBeat));
    }
    return bars;
  }

  py::list Sections() const {
    py::list sections;
    for (const pulsor::Section& s : r_.sections) {
      sections.append(py::make_tuple(s.start, s.end, s.firstBar, s.barCount, s.firstBeat, s.beatCount,
                                     static_cast<double>(s.meanVolume), s.onsetSum, s.onsetPerBeat));
    }
    return sections;
  }

  py::array_t<float> Loudness() const {
    py::array_t<float> out(static_cast<py::ssize_t>(r_.loudness.size()));
    std::copy(r_.loudness.begin(), r_.loudness.end(), out.mutable_data());
    ReadOnly(out);
    return out;
  }

  // The object `pulsor analyze --format json` prints, on one line, naming the file by the
  // bytes it was given.
  std::string Json() const {
    pulsor::JsonStyle style;
    style.layout = pulsor::JsonLayout::kOneLine;
    return pulsor::ResultJson(r_, style);
  }

  // Pickling: every field the accessors read, as plain values.
  py::tuple State() const {
    std::vector<double> beatTimes;
    std::vector<int32_t> beatInts;
    for (const pulsor::Beat& b : r_.beats) {
      beatTimes.insert(beatTimes.end(), {b.time, b.end});
      beatInts.insert(beatInts.end(), {b.startMs, b.endMs, b.index, b.bar, b.section, b.position,
                                       static_cast<int32_t>(b.kind), b.flags});
    }
    return py::make_tuple(
        py::make_tuple(static_cast<int32_t>(r_.status), r_.message, py::bytes(r_.path),
                       static_cast<int32_t>(r_.source), static_cast<int32_t>(r_.method), r_.duration, r_.durationMs,
                       r_.tempo, r_.tempoRounded, r_.tempoBeforeFold, r_.foldFactor, r_.meter,
                       r_.loudnessBlockSeconds, r_.loudnessStart),
        Bytes(beatTimes), Bytes(beatInts), Bars(), Sections(), Bytes(r_.loudness));
  }

  static std::shared_ptr<ResultHandle> FromState(const py::tuple& state) {
    if (state.size() != 6) throw std::runtime_error("not a pickled pulsor result");
    const py::tuple head = state[0].cast<py::tuple>();
    if (head.size() != 14) throw std::runtime_error("not a pickled pulsor result");
    pulsor::Result r;
    r.status = static_cast<pulsor::Status>(head[0].cast<int32_t>());
    r.message = head[1].cast<std::string>();
    r.path = head[2].cast<std::string>();
    r.source = static_cast<pulsor::Source>(head[3].cast<int32_t>());
    r.method = static_cast<pulsor::Method>(head[4].cast<int32_t>());
    r.duration = head[5].cast<float>();
    r.durationMs = head[6].cast<int32_t>();
    r.tempo = head[7].cast<float>();
    r.tempoRounded = head[8].cast<int32_t>();
    r.tempoBeforeFold = head[9].cast<float>();
    r.foldFactor = head[10].cast<int32_t>();
    r.meter = head[11].cast<int32_t>();
    r.loudnessBlockSeconds = head[12].cast<double>();
    r.loudnessStart = head[13].cast<double>();
    const std::vector<double> times = FromBytes<double>(state[1]);
    const std::vector<int32_t> ints = FromBytes<int32_t>(state[2]);
    if (times.size() % 2 != 0 || ints.size() != times.size() / 2 * 8) {
      throw std::runtime_error("not a pickled pulsor result");
    }
    for (size_t i = 0; i < times.size() / 2; ++i) {
      pulsor::Beat b;
      b.time = times[2 * i];
      b.end = times[2 * i + 1];
      const int32_t* v = &ints[8 * i];
      b.startMs = v[0];
      b.endMs = v[1];
      b.index = v[2];
      b.bar = v[3];
      b.section = v[4];
      b.position = v[5];
      b.kind = static_cast<pulsor::BeatKind>(v[6]);
      b.flags = v[7];
      r.beats.push_back(b);
    }
    for (const py::handle item : state[3].cast<py::list>()) {
      const py::tuple t = item.cast<py::tuple>();
      r.bars.push_back(pulsor::Bar{t[0].cast<double>(), t[1].cast<double>(), t[2].cast<int32_t>(),
                                   t[3].cast<int32_t>(), t[4].cast<int32_t>(), t[5].cast<float>(),
                                   t[6].cast<int32_t>(), t[7].cast<int32_t>()});
    }
    for (const py::handle item : state[4].cast<py::list>()) {
      const py::tuple t = item.cast<py::tuple>();
      r.sections.push_back(pulsor::Section{t[0].cast<double>(), t[1].cast<double>(), t[2].cast<int32_t>(),
                                           t[3].cast<int32_t>(), t[4].cast<int32_t>(), t[5].cast<int32_t>(),
                                           t[6].cast<float>(), t[7].cast<int32_t>(), t[8].cast<int32_t>()});
    }
    r.loudness = FromBytes<float>(state[5]);
    return std::make_shared<ResultHandle>(std::move(r));
  }

 private:
  static void ReadOnly(py::array& array) {
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  }

  template <typename T, typename Field>
  py::array_t<T> Column(Field field) const {
    py::array_t<T> out(static_cast<py::ssize_t>(r_.beats.size()));
    T* data = out.mutable_data();
    for (size_t i = 0; i < r_.beats.size(); ++i) data[i] = static_cast<T>(field(r_.beats[i]));
    ReadOnly(out);
    return out;
  }

  template <typename T>
  static py::bytes Bytes(const std::vector<T>& values) {
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  }

  template <typename T>
  static std::vector<T> FromBytes(const py::handle& object) {
    const std::string bytes = object.cast<std::string>();
    if (bytes.size() % sizeof(T) != 0) throw std::runtime_error("not a pickled pulsor result");
    std::vector<T> out(bytes.size() / sizeof(T));
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out.data()));
    return out;
  }

  pulsor::Result r_;
};

// ----------------------------------------------------------------------------------------
// The engine

// A thread that runs one piece of work at a time for an engine, so that a watched analysis
// costs a hand-over rather than a new thread. A hand-over to a sleeping thread waits for the
// system to wake it (tens of microseconds on a busy machine, more than a kept result takes to
// read), so each side first yields for a short while before it sleeps: the worker after a
// piece of work, for the next one of a loop of calls, and the caller for the end of a short
// piece. The worker belongs to the process that made it: after a fork the child makes its
// own (the parent's is left alone, its thread does not exist there).
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Start(std::function<pulsor::Result()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      done_.store(false);
      posted_.store(true);
    }
    wake_.notify_all();
  }

  // True once the work has ended (then result holds its result); waits at most interval.
  bool WaitFor(std::chrono::milliseconds interval, pulsor::Result& result) {
    YieldUntil(done_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!finished_.wait_for(lock, interval, [this] { return done_.load(); })) return false;
    result = std::move(result_);
    return true;
  }

 private:
  static constexpr auto kYieldTime = std::chrono::microseconds(200);

  static void YieldUntil(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + kYieldTime;
    while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }

  void Loop() {
    for (;;) {
      YieldUntil(posted_);
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || posted_.load(); });
      if (stop_) return;
      std::function<pulsor::Result()> job = std::move(job_);
      job_ = nullptr;
      posted_.store(false);
      lock.unlock();
      pulsor::Result result = job();
      lock.lock();
      result_ = std::move(result);
      done_.store(true);
      lock.unlock();
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::function<pulsor::Result()> job_;  // guarded by mutex_, as result_ and stop_
  pulsor::Result result_;
  std::atomic<bool> posted_{false};  // a job waits in job_
  std::atomic<bool> done_{false};    // result_ holds the last job's result
  bool stop_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

// One engine with its options. Cancel() may come from any thread; a cancelled engine is
// replaced before its next analysis, because a cancellation that arrives between two
// analyses would otherwise end the next one.
class EngineHandle {
 public:
  explicit EngineHandle(const pulsor::Options& options) : options_(options) {
    std::string problem;
    engine_ = pulsor::Engine::Create(options_, &problem);
    if (!engine_) throw py::value_error(problem.empty() ? std::string("the engine could not be created") : problem);
  }

  ~EngineHandle() {
    if (worker_ && workerPid_ != getpid()) worker_.release();  // a fork's copy: not ours to stop
  }

  pulsor::Result AnalyzeFile(const std::string& path, const py::object& progress, bool watchSignals) {
    Busy busy(busy_, owner_);
    pulsor::Engine& engine = Fresh();
    return Run(progress, watchSignals,
               [&engine, path](const pulsor::ProgressCallback& report, const std::atomic<bool>&) {
                 return engine.AnalyzeFile(path, report);
               });
  }

  // samples: C-contiguous, frames x channels (or frames for mono), of the given format.
  pulsor::Result AnalyzeSamples(const py::array& samples, int32_t rate, int32_t channels, pulsor::SampleFormat format,
                                const py::object& progress, bool watchSignals) {
    pulsor::SampleSpec audio;
    audio.sampleRate = rate;
    audio.channels = channels;
    audio.format = format;
    audio.planar = false;
    Busy busy(busy_, owner_);
    pulsor::Engine& engine = Fresh();
    std::string problem;
    std::unique_ptr<pulsor::SampleFeed> feed;
    {
      py::gil_scoped_release nogil;
      feed = engine.BeginSamples(audio, &problem);
    }
    if (!feed) throw py::value_error(problem.empty() ? std::string("the samples cannot be analysed") : problem);
    const auto* bytes = static_cast<const uint8_t*>(samples.data());
    const int64_t frames = channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
    const int64_t frameBytes = static_cast<int64_t>(samples.itemsize()) * channels;
    // The array stays referenced by the caller's frame for the whole call.
    return Run(progress, watchSignals,
               [&feed, bytes, frames, frameBytes](const pulsor::ProgressCallback& report,
                                                  const std::atomic<bool>& cancelled) {
                 for (int64_t done = 0; done < frames && !cancelled.load();) {
                   const int64_t count = std::min(kPushFrames, frames - done);
                   const void* piece = bytes + done * frameBytes;
                   if (!feed->Push(&piece, count)) break;
                   done += count;
                   report(static_cast<double>(done) / static_cast<double>(frames));
                 }
                 if (cancelled.load()) {
                   feed.reset();  // nothing more to analyse: the caller is gone
                   return Failure(pulsor::Status::kAborted, "cancelled");
                 }
                 pulsor::Result result = feed->Finish();
                 feed.reset();
                 return result;
               });
  }

  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    stale_ = true;
    cancelRequested_.store(true);
    if (engine_) engine_->Cancel();
  }

 private:
  // One analysis at a time per engine: a second one is refused rather than left to race,
  // saying whether it came from another thread or from the progress callback of the
  // analysis under way (which runs on the thread that called it).
  class Busy {
   public:
    Busy(std::atomic<bool>& flag, std::atomic<std::thread::id>& owner) : flag_(flag), owner_(owner) {
      if (flag_.exchange(true)) {
        if (owner_.load() == std::this_thread::get_id()) {
          throw std::runtime_error(
              "this engine was called from inside its own callback: an analysis cannot start while the "
              "progress callback of another runs");
        }
        throw std::runtime_error("this engine is already analysing on another thread");
      }
      owner_.store(std::this_thread::get_id());
    }
    ~Busy() {
      owner_.store(std::thread::id());
      flag_.store(false);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    std::atomic<bool>& flag_;
    std::atomic<std::thread::id>& owner_;
  };

  pulsor::Engine& Fresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stale_ || !engine_) {
      std::unique_ptr<pulsor::Engine> replacement = pulsor::Engine::Create(options_);
      if (!replacement) throw std::bad_alloc();
      engine_ = std::move(replacement);
      stale_ = false;
      cancelRequested_.store(false);
    }
    return *engine_;
  }

  Worker& TheWorker() {
    if (worker_ && workerPid_ != getpid()) worker_.release();
    if (!worker_) {
      worker_ = std::make_unique<Worker>();
      workerPid_ = getpid();
    }
    return *worker_;
  }

  // Runs work without the GIL. With neither progress nor signals to watch, on this thread;
  // else on the worker while this one watches (see the top of the file).
  pulsor::Result Run(const py::object& progress, bool watchSignals, const Work& work) {
    if (progress.is_none() && !watchSignals) {
      py::gil_scoped_release nogil;
      return Guarded(work, [](double) {});
    }
    std::atomic<double> fraction{-1.0};
    Worker& worker = TheWorker();
    worker.Start([this, &work, &fraction] {
      return Guarded(work, [&fraction](double f) { fraction.store(f); });
    });

    const bool reportProgress = !progress.is_none();
    double reported = -1.0;
    std::optional<py::error_already_set> pending;
    pulsor::Result result;
    bool done = false;
    while (!done) {
      {
        py::gil_scoped_release nogil;
        done = worker.WaitFor(kWatchInterval, result);
      }
      if (pending) continue;
      try {
        const double now = fraction.load();
        if (reportProgress && now >= 0.0 && now != reported) {
          reported = now;
          progress(now);
        }
        if (!done && watchSignals && PyErr_CheckSignals() != 0) throw py::error_already_set();
      } catch (py::error_already_set& error) {
        pending = std::move(error);
        Cancel();
      }
    }
    if (pending) throw std::move(*pending);
    return result;
  }

  pulsor::Result Guarded(const Work& work, const pulsor::ProgressCallback& report) {
    try {
      return work(report, cancelRequested_);
    } catch (const std::bad_alloc&) {
      return Failure(pulsor::Status::kOutOfMemory, "out of memory");
    } catch (...) {
      return Failure(pulsor::Status::kInternalError, "the analysis failed inside the binding");
    }
  }

  const pulsor::Options options_;
  std::mutex mutex_;  // guards engine_ and stale_ against Cancel() from other threads
  std::unique_ptr<pulsor::Engine> engine_;
  bool stale_ = false;
  std::atomic<bool> cancelRequested_{false};  // seen by a feed of samples between two pieces
  std::atomic<bool> busy_{false};
  std::atomic<std::thread::id> owner_{};  // the thread that holds busy_
  std::unique_ptr<Worker> worker_;        // made at the first watched analysis
  pid_t workerPid_ = 0;
};

pulsor::Options MakeOptions(int32_t method, bool fold, double rangeStart, double rangeEnd, bool throttle,
                            const std::string& cacheFolder) {
  pulsor::Options options;
  options.method = static_cast<pulsor::Method>(method);
  options.fold = fold;
  options.rangeStart = rangeStart;
  options.rangeEnd = rangeEnd;
  options.throttle = throttle;
  options.cacheFolder = cacheFolder;
  return options;
}

std::shared_ptr<ResultHandle> Wrap(pulsor::Result result) { return std::make_shared<ResultHandle>(std::move(result)); }

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The Pulsor engine; use the functions of the pulsor package rather than these.";
  m.attr("engine_version") = pulsor::EngineVersion();
  // The rules the pulsor tool writes names and statuses by, so that both read the same.
  m.def("printable_name", [](const py::bytes& name) { return pulsor::PrintableName(std::string(name)); },
        py::arg("name"));
  m.def("status_name", [](int32_t status) { return std::string(pulsor::StatusName(static_cast<pulsor::Status>(status))); },
        py::arg("status"));

  py::class_<ResultHandle, std::shared_ptr<ResultHandle>>(m, "Result")
      .def_property_readonly("status", [](const ResultHandle& r) { return static_cast<int32_t>(r.Get().status); })
      .def_property_readonly("message", [](const ResultHandle& r) { return r.Get().message; })
      .def_property_readonly("path", [](const ResultHandle& r) { return py::bytes(r.Get().path); })
      .def_property_readonly("no_beat_reason", [](const ResultHandle& r) { return std::string(pulsor::NoBeatReason(r.Get())); })
      .def_property_readonly("failure_reason", [](const ResultHandle& r) { return pulsor::FailureReason(r.Get()); })
      .def("scalars", &ResultHandle::Scalars)
      .def("beat_columns", &ResultHandle::BeatColumns)
      .def("bars", &ResultHandle::Bars)
      .def("sections", &ResultHandle::Sections)
      .def("loudness", &ResultHandle::Loudness)
      .def("json", &ResultHandle::Json)
      .def(py::pickle([](const ResultHandle& r) { return r.State(); },
                      [](const py::tuple& state) { return ResultHandle::FromState(state); }));

  py::class_<EngineHandle>(m, "Engine")
      .def(py::init([](int32_t method, bool fold, double rangeStart, double rangeEnd, bool throttle,
                       const std::string& cacheFolder) {
             return std::make_unique<EngineHandle>(
                 MakeOptions(method, fold, rangeStart, rangeEnd, throttle, cacheFolder));
           }),
           py::arg("method"), py::arg("fold"), py::arg("range_start"), py::arg("range_end"), py::arg("throttle"),
           py::arg("cache_folder"))
      .def(
          "analyze_file",
          [](EngineHandle& self, const py::bytes& path, const py::object& progress, bool watchSignals) {
            return Wrap(self.AnalyzeFile(std::string(path), progress, watchSignals));
          },
          py::arg("path"), py::arg("progress"), py::arg("watch_signals"))
      .def(
          "analyze_samples",
          [](EngineHandle& self, const py::array& samples, int32_t rate, int32_t channels, int32_t format,
             const py::object& progress, bool watchSignals) {
            return Wrap(self.AnalyzeSamples(samples, rate, channels, static_cast<pulsor::SampleFormat>(format),
                                            progress, watchSignals));
          },
          py::arg("samples"), py::arg("rate"), py::arg("channels"), py::arg("format"), py::arg("progress"),
          py::arg("watch_signals"))
      .def("cancel", [](EngineHandle& self) {
        py::gil_scoped_release nogil;
        self.Cancel();
      });
}
