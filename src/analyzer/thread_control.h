#ifndef PULSOR_ANALYZER_THREAD_CONTROL_H
#define PULSOR_ANALYZER_THREAD_CONTROL_H

#include <cstdint>

namespace pulsor {

// What throttling does to the calling (decoding) thread. A seam: tests count the calls
// instead of timing them.
class ThreadControl {
 public:
  virtual ~ThreadControl() = default;
  // Lowers the calling thread to idle priority (SCHED_IDLE; where that is refused, the
  // weakest nice value). Never undone.
  virtual void LowerPriority() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The real thing, shared by every analyzer (it has no state).
ThreadControl& SystemThreadControl();

}  // namespace pulsor

#endif
