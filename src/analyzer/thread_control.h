#ifndef PULSOR_ANALYZER_THREAD_CONTROL_H
#define PULSOR_ANALYZER_THREAD_CONTROL_H

#include <atomic>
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

// The real thing, shared by every analyzer (it has no state).
ThreadControl& SystemThreadControl();

}  // namespace pulsor::analyzer

#endif
