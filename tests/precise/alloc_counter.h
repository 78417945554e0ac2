// Counts the allocations of the test program (operator new is replaced in alloc_counter.cpp).
#ifndef PULSOR_TESTS_PRECISE_ALLOC_COUNTER_H
#define PULSOR_TESTS_PRECISE_ALLOC_COUNTER_H

#include <cstdint>

namespace pulsor::precise::testing_alloc {
int64_t Allocations();
}

#endif
