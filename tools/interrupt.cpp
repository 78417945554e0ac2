/*
 * Keeps the number of the first SIGINT or SIGTERM in one atomic, which the query functions read
 * from any thread.
 */
#include "interrupt.h"

#include <signal.h>

#include <atomic>

namespace pulsor::cli {
namespace {

std::atomic<int> signalSeen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal is noted from a handler");

extern "C" void OnSignal(int number) {
  int none = 0;
  // Succeeds only while the value is 0, so a later signal cannot replace the first number.
  signalSeen.compare_exchange_strong(none, number, std::memory_order_relaxed);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Reads and writes cut short by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return signalSeen.load(std::memory_order_relaxed) != 0; }

int InterruptedStatus() { return 128 + signalSeen.load(std::memory_order_relaxed); }

}  // namespace pulsor::cli
