// The beat search's work per frame (beat_viterbi.h): the transition step and the rings of
// states, each in a plain form and an AVX2 form that give the same bits.
//
// The transition step: for every interval j,
//   best[j] = max over k of (last[k] + logA[k * count + j]),
//   from[j] = the lowest k of that maximum,
// each sum rounded once in double. The plain form runs k ascending with a strict test; the
// AVX2 form gives the same bits (see beat_search_kernels.cpp for why).
#ifndef PULSOR_PRECISE_BEAT_SEARCH_KERNELS_H
#define PULSOR_PRECISE_BEAT_SEARCH_KERNELS_H

#include <cstdint>
#include <span>
#include <vector>

#include "cpu/kernel_path.h"

namespace pulsor::precise {

class TransitionStep {
 public:
  // logA: count * count values, row k the moves out of interval k (count 1 .. 256). Copied.
  TransitionStep(std::span<const double> logA, int32_t count);

  int32_t Count() const { return count_; }

  // last: count values; best and from: count values each, written whole. Allocates nothing.
  void Run(std::span<const double> last, std::span<double> best, std::span<uint8_t> from) {
    RunWith(cpu::ActiveKernelPath(), last, best, from);
  }
  // The same with the given path, which must be available.
  void RunWith(cpu::KernelPath path, std::span<const double> last, std::span<double> best, std::span<uint8_t> from);

 private:
  void RunPlain(const double* last, double* best, uint8_t* from) const;

  int32_t count_;
  std::vector<double> logA_;  // count_ * count_
  // The AVX2 form's tables: count rounded up to whole vectors of 4 (padded).
  int32_t padded_ = 0;
  bool finiteTable_ = true;         // every logA value finite (else the plain form runs)
  std::vector<double> paddedA_;     // padded * padded, -infinity outside the table
  std::vector<double> diagonal_;    // logA[j][j], padded
  std::vector<double> blockMax_;    // (padded / 4) * padded: max of logA[k][j] over each block of 4 k
  std::vector<double> groupMax_;    // ((padded + 15) / 16) * padded: the same over groups of 16 k
  std::vector<double> lastPadded_, stay_, blockLast_, groupLast_;  // per-frame scratch
};

// The rings of states: interval k's values are ring[slot[k] .. slot[k] + length[k] - 1], and
// the room up to slot[k + 1] (at least length[k] rounded up to a multiple of 4) is padding
// that nobody reads. Adds to each value of interval k, for k = 0 .. count - 1, the values
// add[f * count + k] for f = 0 .. frames - 1 one after the other, each sum rounded once, with
// the given path (which must be available); the AVX2 form adds to the padding too.
void AddToRings(cpu::KernelPath path, double* ring, const int32_t* slot, const int32_t* length, const double* add,
                int32_t count, int32_t frames);

}  // namespace pulsor::precise

#endif
