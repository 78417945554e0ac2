/*
 * Runs one background thread that wakes about every 20 ms until the destructor sets the stop flag
 * and joins it. On waking it looks for an interrupt first: that cancels the engines once and ends
 * the drawing for good. Otherwise it redraws the bar, from counters the workers update.
 */
#include "monitor.h"

#include <chrono>

#include "interrupt.h"

namespace pulsor::cli {

// The thread starts last, as Run uses the other members at once; what is passed by reference must
// outlive the monitor.
Monitor::Monitor(std::vector<std::unique_ptr<Worker>>& workers, const std::vector<std::string>& names,
                 const std::atomic<size_t>& finished, size_t total, Console& console,
                 std::function<void()> onInterrupt)
    : workers_(workers),
      names_(names),
      finished_(finished),
      total_(total),
      console_(console),
      onInterrupt_(std::move(onInterrupt)),
      thread_([this] { Run(); }) {}

Monitor::~Monitor() {
  {
    // Set under the mutex, so Run cannot miss the wake between testing the flag and going to
    // sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Monitor::Run() {
  using namespace std::chrono_literals;
  bool told = false;
  auto nextDraw = std::chrono::steady_clock::now() + 200ms;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, 20ms, [this] { return stop_; })) {
    if (Interrupted()) {
      if (told) continue;
      // A cancellation ends the analysis in progress, or the next one at once.
      for (const std::unique_ptr<Worker>& worker : workers_) worker->engine->Cancel();
      if (onInterrupt_) onInterrupt_();
      told = true;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (console_.ShowsProgress() && now >= nextDraw) {
      Draw();
      nextDraw = now + 100ms;
    }
  }
}

void Monitor::Draw() {
  // Files under analysis count by their fraction: 2 of 4 finished and one half done give 2.5 / 4 =
  // 0.625.
  double done = static_cast<double>(finished_.load());
  std::string caption;
  for (const std::unique_ptr<Worker>& worker : workers_) {
    const int64_t file = worker->file.load();
    if (file < 0) continue;
    done += worker->progress.load(std::memory_order_relaxed);
    if (caption.empty()) caption = names_[static_cast<size_t>(file)];
  }
  if (total_ > 1) caption = std::to_string(finished_.load()) + "/" + std::to_string(total_) + "  " + caption;
  console_.Progress(ProgressLine(total_ > 0 ? done / static_cast<double>(total_) : 0.0, caption));
}

}  // namespace pulsor::cli
