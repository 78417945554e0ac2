/*
 * Finds the extremes and the sum of a float series in one pass.
 */
#include "features/series_statistics.h"

#include <limits>

namespace pulsor::features {

void SeriesStatistics(const float* values, int32_t count, int32_t* maxIndex, float* maxValue, float* sum,
                      int32_t* minIndex, float* minValue) {
  float largest = -std::numeric_limits<float>::max();
  float smallest = std::numeric_limits<float>::max();
  float total = 0.0f;
  int32_t largestAt = -1;
  int32_t smallestAt = -1;
  for (int32_t i = 0; i < count; ++i) {
    const float v = values[i];
    // One NaN makes the whole sum NaN, though the comparisons below skip it.
    total = total + v;
    if (v > largest) {
      largest = v;
      largestAt = i;
    }
    // Not an else branch: the first value normally sets both extremes.
    if (v < smallest) {
      smallest = v;
      smallestAt = i;
    }
  }
  *maxIndex = largestAt;
  *maxValue = largest;
  *sum = total;
  *minIndex = smallestAt;
  *minValue = smallest;
}

}  // namespace pulsor::features
