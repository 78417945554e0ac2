#include "analyzer/thread_control.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace pulsor {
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

  void SleepMs(uint32_t milliseconds) override {
    timespec request{static_cast<time_t>(milliseconds / 1000u), static_cast<long>(milliseconds % 1000u) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

ThreadControl& SystemThreadControl() {
  static SystemControl control;
  return control;
}

}  // namespace pulsor
