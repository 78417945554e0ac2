/*
 * Index arithmetic for power-of-two transforms: size check, logarithm and bit reversal.
 */
#include "features/fftmisc.h"

#include <cstdio>
#include <cstdlib>

namespace pulsor::features {

// n & (n - 1) clears the lowest set bit, so 1024 & 1023 is 0.
bool IsTransformSize(uint32_t n) { return n >= 2 && (n & (n - 1)) == 0; }

uint32_t NumberOfBitsNeeded(uint32_t n) {
  if (n < 2) {
    std::fprintf(stderr, ">>> Error in fftmisc: argument %d to NumberOfBitsNeeded is too small.\n",
                 static_cast<int>(n));
    std::exit(1);
  }
  uint32_t bit = 0;
  while ((n & (uint32_t{1} << bit)) == 0) ++bit;
  return bit;
}

uint32_t BitReversedIndex(uint32_t index, uint32_t bits) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    // With 3 bits, index 6 (110) builds 0, 1, then 3 (011).
    reversed = (reversed << 1) | (index & 1u);
    index >>= 1;
  }
  return reversed;
}

}  // namespace pulsor::features
