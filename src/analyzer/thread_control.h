#ifndef PULSOR_ANALYZER_THREAD_CONTROL_H
#define PULSOR_ANALYZER_THREAD_CONTROL_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace pulsor::analyzer {

// What throttling does to the calling (decoding) thread. A seam: tests count the calls
// instead of timing them.
class ThreadControl {
 public:
  virtual ~ThreadControl() = default;
  // Lowers the calling thread to idle priority (SCHED_IDLE; where that is refused, the
  // weakest nice value). Never undone.
  virtual void LowerPriority() = 0;
  // Sleeps the given time, or less: the sleep ends within kCancelledSleepEndsWithinMs once
  // cancelled is set (at once when it is set already), however long it was asked to be.
  virtual void SleepMs(uint32_t milliseconds, const std::atomic<bool>& cancelled) = 0;
};

// How long a sleep goes on after it is cancelled, at most, as far as the scheduler lets a
// thread of idle priority run.
inline constexpr uint32_t kCancelledSleepEndsWithinMs = 10;

// A sleep of the given time in slices of at most kCancelledSleepEndsWithinMs, cancelled
// looked at between them; sleepFor(slice) is the system's own sleep of one slice.
template <class SleepFor>
void SleepInSlices(uint32_t milliseconds, const std::atomic<bool>& cancelled, SleepFor sleepFor) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!cancelled.load()) {
    const Clock::duration left = end - Clock::now();
    if (left <= Clock::duration::zero()) return;
    sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::min<Clock::duration>(left, std::chrono::milliseconds(kCancelledSleepEndsWithinMs))));
  }
}

// The real thing, shared by every analyzer (it has no state).
ThreadControl& SystemThreadControl();

}  // namespace pulsor::analyzer

#endif
