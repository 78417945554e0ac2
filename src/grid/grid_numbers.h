#ifndef PULSOR_GRID_GRID_NUMBERS_H
#define PULSOR_GRID_GRID_NUMBERS_H

#include <cstdint>
#include <limits>

namespace pulsor::grid {

// Truncates toward zero. Values beyond int32 saturate and NaN gives 0, so that no input,
// however damaged, makes a conversion undefined; every value the grid meets in a sound
// analysis lies well inside the range and converts exactly as a plain cast would.
inline int32_t TruncateToInt32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Clamps a wide integer sum into int32.
inline int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace pulsor::grid

#endif
