// The outcomes of a batch by input index: the workers put them in whatever order they
// finish, and the writer takes them in input order, so that the output is the same for any
// number of jobs.
#ifndef PULSOR_TOOLS_OUTCOME_BOARD_H
#define PULSOR_TOOLS_OUTCOME_BOARD_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pulsor/engine.h"

namespace pulsor::cli {

struct Outcome {
  std::string display;
  Result result;
};

class OutcomeBoard {
 public:
  // stopped: true once the run is being cut short (an interrupt); whoever makes it true
  // calls Wake after.
  OutcomeBoard(size_t count, std::function<bool()> stopped);

  void Put(size_t index, Outcome outcome);
  void WorkerDone();
  // Wakes Take to look at stopped again.
  void Wake();
  // The outcome at index once it is there; none when all workers stopped without it, or
  // when stopped.
  std::optional<Outcome> Take(size_t index, size_t workers);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<Outcome>> outcomes_;
  size_t workersDone_ = 0;
  std::function<bool()> stopped_;
};

}  // namespace pulsor::cli

#endif
