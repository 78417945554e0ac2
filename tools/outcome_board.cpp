#include "outcome_board.h"

#include <utility>

namespace pulsor::cli {

OutcomeBoard::OutcomeBoard(size_t count, std::function<bool()> stopped)
    : outcomes_(count), stopped_(std::move(stopped)) {}

void OutcomeBoard::Put(size_t index, Outcome outcome) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_[index] = std::move(outcome);
  }
  changed_.notify_all();
}

void OutcomeBoard::WorkerDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++workersDone_;
  }
  changed_.notify_all();
}

void OutcomeBoard::Wake() {
  // The stop is not guarded by the mutex, so the lock is what orders this wake after a
  // waiter's look at it: taken here, the waiter either has not looked yet (and will see the
  // stop) or is already waiting (and is woken). Notified without it, a waiter that has just
  // looked and not yet started waiting would sleep through the wake.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

std::optional<Outcome> OutcomeBoard::Take(size_t index, size_t workers) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return outcomes_[index].has_value() || workersDone_ == workers || stopped_(); });
  std::optional<Outcome> outcome = std::move(outcomes_[index]);
  outcomes_[index].reset();
  return outcome;
}

}  // namespace pulsor::cli
