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

  // In slices, the flag looked at between them: a host may ask for sleeps of 49 days.
  void SleepMs(uint32_t milliseconds, const std::atomic<bool>& cancelled) override {
    SleepInSlices(milliseconds, cancelled, [](std::chrono::nanoseconds slice) {
      const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(slice).count();
      ::Sleep(static_cast<DWORD>(std::max<int64_t>(ms, 1)));
    });
  }
};

}  // namespace

ThreadControl& SystemThreadControl() {
  static SystemControl control;
  return control;
}

}  // namespace pulsor::analyzer
