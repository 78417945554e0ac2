#include <windows.h>

#include <algorithm>
#include <chrono>

#include "analyzer/thread_control.h"

namespace pulsor::analyzer {
namespace {

class SystemControl final : public ThreadControl {
 public:
  // THREAD_PRIORITY_IDLE is -15.
  void LowerPriority() override { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE); }

  // In slices of at most kCancelledSleepEndsWithinMs, looking at the flag between them.
  void SleepMs(uint32_t milliseconds, const std::atomic<bool>& cancelled) override {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!cancelled.load()) {
      const Clock::duration left = end - Clock::now();
      if (left <= Clock::duration::zero()) return;
      const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min<Clock::duration>(left, std::chrono::milliseconds(kCancelledSleepEndsWithinMs)));
      ::Sleep(static_cast<DWORD>(std::max<int64_t>(slice.count(), 1)));
    }
  }
};

}  // namespace

ThreadControl& SystemThreadControl() {
  static SystemControl control;
  return control;
}

}  // namespace pulsor::analyzer
