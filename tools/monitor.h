// The thread that watches running analyses: it turns an interrupt into a cancellation of each
// engine and redraws the progress bar.
#ifndef PULSOR_TOOLS_MONITOR_H
#define PULSOR_TOOLS_MONITOR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "pulsor/engine.h"

namespace pulsor::cli {

// One engine and what the monitor reads about it.
struct Worker {
  std::unique_ptr<Engine> engine;
  std::atomic<double> progress{0.0};  // of the file under analysis, 0 to 1 (decoding thread)
  std::atomic<int64_t> file{-1};      // index of the file under analysis; -1 when idle
};

class Monitor {
 public:
  // names: the files by index; finished: how many of them are done; total: how many
  // there are. onInterrupt runs once, on the monitor's thread, when the interrupt is seen.
  Monitor(std::vector<std::unique_ptr<Worker>>& workers, const std::vector<std::string>& names,
          const std::atomic<size_t>& finished, size_t total, Console& console, std::function<void()> onInterrupt);
  ~Monitor();  // stops the thread; the bar stays until the console is told otherwise
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

 private:
  void Run();
  void Draw();

  std::vector<std::unique_ptr<Worker>>& workers_;
  const std::vector<std::string>& names_;
  const std::atomic<size_t>& finished_;
  size_t total_;
  Console& console_;
  std::function<void()> onInterrupt_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pulsor::cli

#endif
