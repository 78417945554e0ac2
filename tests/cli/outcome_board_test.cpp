// The board the writer of a batch takes outcomes from: in input order whatever order they
// come in, and a stop (an interrupt) wakes a writer that waits, whenever it comes.
#include "outcome_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pulsor::cli {
namespace {

using namespace std::chrono_literals;

Outcome Named(const std::string& name) {
  Outcome outcome;
  outcome.display = name;
  return outcome;
}

TEST(OutcomeBoardTest, TakesInInputOrderAndEndsWhenTheWorkersAreDone) {
  OutcomeBoard board(3, [] { return false; });
  std::thread worker([&] {
    board.Put(2, Named("c"));
    board.Put(0, Named("a"));
    board.WorkerDone();  // without the second file
  });
  const std::optional<Outcome> first = board.Take(0, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->display, "a");
  EXPECT_FALSE(board.Take(1, 1));
  const std::optional<Outcome> third = board.Take(2, 1);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->display, "c");
  worker.join();
}

// The stop comes, with its wake, between the writer's look at it and the start of its wait:
// the wake must not be lost. Without the board's lock around the wake, it lands while the
// writer is not yet waiting, and the writer sleeps on until the rescue below.
TEST(OutcomeBoardTest, AStopRightAfterTheWritersLookStillWakesIt) {
  std::atomic<bool> stop{false};
  std::atomic<bool> rescued{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool wakeCalled = false;
  bool wakeReturned = false;
  std::thread waker;
  int looks = 0;
  OutcomeBoard board(1, [&] {
    if (looks++ > 0) return stop.load();
    // The first look finds no stop; the stop and its wake come now, and this look ends
    // once the wake has returned (or has clearly waited for the lock).
    waker = std::thread([&] {
      stop = true;
      {
        std::lock_guard<std::mutex> lock(mutex);
        wakeCalled = true;
      }
      changed.notify_all();
      board.Wake();
      {
        std::lock_guard<std::mutex> lock(mutex);
        wakeReturned = true;
      }
      changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return wakeCalled; });
    changed.wait_for(lock, 200ms, [&] { return wakeReturned; });
    return false;
  });
  bool taken = false;
  std::thread rescue([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, 3s, [&] { return taken; })) return;
    rescued = true;
    lock.unlock();
    board.WorkerDone();
  });
  EXPECT_FALSE(board.Take(0, 1));
  EXPECT_FALSE(rescued) << "the stop's wake was lost; the wait ended only at the rescue";
  {
    std::lock_guard<std::mutex> lock(mutex);
    taken = true;
  }
  changed.notify_all();
  EXPECT_GE(looks, 2);
  waker.join();
  rescue.join();
}

}  // namespace
}  // namespace pulsor::cli
