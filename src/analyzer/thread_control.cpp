#include "analyzer/thread_control.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace pulsor::analyzer {
namespace {

class SystemControl final : public ThreadControl {
 public:
  void LowerPriority() override {
    sched_param param{};
    param.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0) return;
    // Refused: the weakest nice value, for this thread only (Linux nice is per thread).
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, 19);
  }

  // In slices, the flag looked at between them: a host may ask for sleeps of 49 days.
  void SleepMs(uint32_t milliseconds, const std::atomic<bool>& cancelled) override {
    SleepInSlices(milliseconds, cancelled, [](std::chrono::nanoseconds slice) {
      timespec request{0, static_cast<long>(slice.count())};
      while (nanosleep(&request, &request) != 0 && errno == EINTR) {
      }
    });
  }
};

}  // namespace

ThreadControl& SystemThreadControl() {
  static SystemControl control;
  return control;
}

}  // namespace pulsor::analyzer
