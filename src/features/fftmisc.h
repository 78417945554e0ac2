#ifndef PULSOR_FEATURES_FFTMISC_H
#define PULSOR_FEATURES_FFTMISC_H

#include <cstdint>

namespace pulsor::features {

// True when n is a power of two and at least 2 (0 and 1 are not transform sizes).
bool IsTransformSize(uint32_t n);

// log2(n) for a power of two n >= 2: the position of the lowest set bit. For n < 2 it
// writes a message to standard error and ends the process with status 1.
uint32_t NumberOfBitsNeeded(uint32_t n);

// index with its lowest `bits` bits in reverse order; the higher bits are dropped.
uint32_t BitReversedIndex(uint32_t index, uint32_t bits);

}  // namespace pulsor::features

#endif
