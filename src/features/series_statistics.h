#ifndef PULSOR_FEATURES_SERIES_STATISTICS_H
#define PULSOR_FEATURES_SERIES_STATISTICS_H

#include <cstdint>

namespace pulsor::features {

// Largest and smallest value of values[0..count) with the first index of each, and their
// sum accumulated in float in index order. Ties keep the first index; NaN is never the
// maximum or the minimum. With count <= 0 the outputs are the starting values: indices -1,
// maxValue the most negative finite float, minValue the largest finite float, sum 0.
// values may be null only when count <= 0; every output pointer must be valid.
void SeriesStatistics(const float* values, int32_t count, int32_t* maxIndex, float* maxValue, float* sum,
                      int32_t* minIndex, float* minValue);

}  // namespace pulsor::features

#endif
