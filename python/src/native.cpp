// pulsor._native: the engine for Python, over the public engine interface only.
//
// The Python layer (pulsor/__init__.py) builds the user-facing API on these pieces: an Engine
// made from checked options, whose analyses run with the GIL released and answer a dict of
// plain values and numpy arrays.
//
// With progress to report or Ctrl-C to watch for (on the main thread), an analysis runs on a
// thread of its own while the calling thread waits without the GIL and wakes every 10 ms to
// hand progress to Python and to run signal handlers; otherwise it runs on the calling
// thread, without the GIL. When a handler or the progress callback raises (Ctrl-C raises KeyboardInterrupt),
// the engine is cancelled, the analysis is waited for (the engine ends it within 100 ms) and
// the exception goes on to the caller.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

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

// The state the analysis thread and the waiting thread share. Held by a shared_ptr so that
// neither outlives it.
struct Handoff {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  pulsor::Result result;
  std::atomic<double> fraction{-1.0};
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

  pulsor::Result AnalyzeFile(const std::string& path, const py::object& progress, bool watchSignals) {
    Busy busy(busy_);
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
    Busy busy(busy_);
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
  // One analysis at a time per engine: a second thread is refused rather than left to race.
  class Busy {
   public:
    explicit Busy(std::atomic<bool>& flag) : flag_(flag) {
      if (flag_.exchange(true)) throw std::runtime_error("this engine is already analysing on another thread");
    }
    ~Busy() { flag_.store(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    std::atomic<bool>& flag_;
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

  // Runs work without the GIL. With neither progress nor signals to watch, on this thread;
  // else on a thread of its own while this one watches (see the top of the file).
  pulsor::Result Run(const py::object& progress, bool watchSignals, const Work& work) {
    if (progress.is_none() && !watchSignals) {
      py::gil_scoped_release nogil;
      return Guarded(work, [](double) {});
    }
    auto handoff = std::make_shared<Handoff>();
    std::thread analysis([this, handoff, &work] {
      pulsor::Result result = Guarded(work, [&handoff](double fraction) { handoff->fraction.store(fraction); });
      std::lock_guard<std::mutex> lock(handoff->mutex);
      handoff->result = std::move(result);
      handoff->done = true;
      handoff->finished.notify_all();
    });

    const bool reportProgress = !progress.is_none();
    double reported = -1.0;
    std::optional<py::error_already_set> pending;
    bool done = false;
    while (!done) {
      {
        py::gil_scoped_release nogil;
        std::unique_lock<std::mutex> lock(handoff->mutex);
        done = handoff->finished.wait_for(lock, kWatchInterval, [&handoff] { return handoff->done; });
        lock.unlock();
        if (done) analysis.join();
      }
      if (pending) continue;
      try {
        const double fraction = handoff->fraction.load();
        if (reportProgress && fraction >= 0.0 && fraction != reported) {
          reported = fraction;
          progress(fraction);
        }
        if (!done && watchSignals && PyErr_CheckSignals() != 0) throw py::error_already_set();
      } catch (py::error_already_set& error) {
        pending = std::move(error);
        Cancel();
      }
    }
    if (pending) throw std::move(*pending);
    return std::move(handoff->result);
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
};

template <typename T, typename Field>
py::array_t<T> Column(const std::vector<pulsor::Beat>& beats, Field field) {
  py::array_t<T> out(static_cast<py::ssize_t>(beats.size()));
  T* data = out.mutable_data();
  for (size_t i = 0; i < beats.size(); ++i) data[i] = static_cast<T>(field(beats[i]));
  return out;
}

py::bytes Bytes(const std::string& text) { return py::bytes(text.data(), text.size()); }

// The result as plain values: numbers, strings, numpy arrays and tuples of tuples for the
// bars and sections. json is the object `pulsor analyze --format json` prints for it, on one
// line, naming the file by the bytes it was given.
py::dict Convert(const pulsor::Result& r) {
  py::dict d;
  d["status"] = static_cast<int32_t>(r.status);
  d["status_name"] = pulsor::StatusName(r.status);
  d["message"] = r.message;
  d["path"] = Bytes(r.path);
  if (r.status != pulsor::Status::kOk) return d;
  d["source"] = pulsor::SourceName(r.source);
  d["method"] = pulsor::MethodName(r.method);
  d["duration"] = static_cast<double>(r.duration);
  d["duration_ms"] = r.durationMs;
  d["tempo"] = static_cast<double>(r.tempo);
  d["tempo_rounded"] = r.tempoRounded;
  d["tempo_before_fold"] = static_cast<double>(r.tempoBeforeFold);
  d["fold"] = r.foldFactor;
  d["meter"] = r.meter;
  d["beat_times"] = Column<double>(r.beats, [](const pulsor::Beat& b) { return b.time; });
  d["beat_ends"] = Column<double>(r.beats, [](const pulsor::Beat& b) { return b.end; });
  d["positions"] = Column<int32_t>(r.beats, [](const pulsor::Beat& b) { return b.position; });
  d["kinds"] = Column<int8_t>(r.beats, [](const pulsor::Beat& b) { return static_cast<int32_t>(b.kind); });
  d["beat_bars"] = Column<int32_t>(r.beats, [](const pulsor::Beat& b) { return b.bar; });
  d["beat_sections"] = Column<int32_t>(r.beats, [](const pulsor::Beat& b) { return b.section; });
  d["flags"] = Column<int32_t>(r.beats, [](const pulsor::Beat& b) { return b.flags; });
  py::list bars;
  for (const pulsor::Bar& b : r.bars) {
    bars.append(py::make_tuple(b.start, b.end, b.firstBeat, b.beatCount, b.section,
                               static_cast<double>(b.meanVolume), b.onsetSum, b.onsetPerBeat));
  }
  d["bars"] = bars;
  py::list sections;
  for (const pulsor::Section& s : r.sections) {
    sections.append(py::make_tuple(s.start, s.end, s.firstBar, s.barCount, s.firstBeat, s.beatCount,
                                   static_cast<double>(s.meanVolume), s.onsetSum, s.onsetPerBeat));
  }
  d["sections"] = sections;
  py::array_t<float> loudness(static_cast<py::ssize_t>(r.loudness.size()));
  std::copy(r.loudness.begin(), r.loudness.end(), loudness.mutable_data());
  d["loudness"] = loudness;
  d["loudness_block_seconds"] = r.loudnessBlockSeconds;
  d["loudness_start"] = r.loudnessStart;
  pulsor::JsonStyle style;
  style.layout = pulsor::JsonLayout::kOneLine;
  d["json"] = pulsor::ResultJson(r, style);
  return d;
}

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

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The Pulsor engine; use the functions of the pulsor package rather than these.";
  m.attr("engine_version") = pulsor::EngineVersion();
  // The rules the pulsor tool writes names and statuses by, so that both read the same.
  m.def("printable_name", [](const py::bytes& name) { return pulsor::PrintableName(std::string(name)); },
        py::arg("name"));
  m.def("status_name", [](int32_t status) { return std::string(pulsor::StatusName(static_cast<pulsor::Status>(status))); },
        py::arg("status"));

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
            return Convert(self.AnalyzeFile(std::string(path), progress, watchSignals));
          },
          py::arg("path"), py::arg("progress"), py::arg("watch_signals"))
      .def(
          "analyze_samples",
          [](EngineHandle& self, const py::array& samples, int32_t rate, int32_t channels, int32_t format,
             const py::object& progress, bool watchSignals) {
            return Convert(self.AnalyzeSamples(samples, rate, channels, static_cast<pulsor::SampleFormat>(format),
                                               progress, watchSignals));
          },
          py::arg("samples"), py::arg("rate"), py::arg("channels"), py::arg("format"), py::arg("progress"),
          py::arg("watch_signals"))
      .def(
          "cancel",
          [](EngineHandle& self) {
            py::gil_scoped_release nogil;
            self.Cancel();
          });
}
