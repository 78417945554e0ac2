#include "precise/det_math.h"

#include <cmath>
#include <limits>

namespace pulsor::precise {
namespace {

// ln 2 split so that k * kLn2Hi is exact for |k| < 2^11 (kLn2Hi has 42 significant bits).
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kQuarterPi = 0.78539816339744830962;

}  // namespace

double DetLog(double x) {
  if (std::isnan(x) || x == std::numeric_limits<double>::infinity()) return x;
  if (x <= 0.0) return -std::numeric_limits<double>::infinity();
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // exact: x = m * 2^exponent, m in [0.5, 1)
  if (m < kSqrtHalf) {
    m *= 2.0;  // exact
    exponent -= 1;
  }
  // m in [0.7071, 1.4142): ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double series = 1.0 / 21.0;
  series = 1.0 / 19.0 + s2 * series;
  series = 1.0 / 17.0 + s2 * series;
  series = 1.0 / 15.0 + s2 * series;
  series = 1.0 / 13.0 + s2 * series;
  series = 1.0 / 11.0 + s2 * series;
  series = 1.0 / 9.0 + s2 * series;
  series = 1.0 / 7.0 + s2 * series;
  series = 1.0 / 5.0 + s2 * series;
  series = 1.0 / 3.0 + s2 * series;
  const double twoS = 2.0 * s;
  const double logM = twoS + twoS * (s2 * series);
  const double k = static_cast<double>(exponent);
  return k * kLn2Hi + (k * kLn2Lo + logM);
}

double DetExp(double x) {
  if (std::isnan(x)) return x;
  if (x < -745.0) return 0.0;
  if (x > 709.78) return std::numeric_limits<double>::infinity();
  const double k = std::floor(x * kInvLn2 + 0.5);  // |k| <= 1075
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;   // |r| <= 0.35
  // Taylor series to r^14 / 14!, Horner form.
  double p = 1.0 / 87178291200.0;
  p = 1.0 / 6227020800.0 + r * p;
  p = 1.0 / 479001600.0 + r * p;
  p = 1.0 / 39916800.0 + r * p;
  p = 1.0 / 3628800.0 + r * p;
  p = 1.0 / 362880.0 + r * p;
  p = 1.0 / 40320.0 + r * p;
  p = 1.0 / 5040.0 + r * p;
  p = 1.0 / 720.0 + r * p;
  p = 1.0 / 120.0 + r * p;
  p = 1.0 / 24.0 + r * p;
  p = 1.0 / 6.0 + r * p;
  p = 0.5 + r * p;
  p = 1.0 + r * p;
  p = 1.0 + r * p;
  return std::ldexp(p, static_cast<int>(k));  // exact scaling (rounded once when subnormal)
}

void DetCosSinTurn(int64_t numerator, int64_t denominator, double& cosine, double& sine) {
  // Reduce numerator / denominator (turns) to [0, 1), then to an octant o and an offset
  // n / (8 * denominator) turns with 0 <= n <= denominator, all in integers.
  int64_t n = numerator % denominator;
  if (n < 0) n += denominator;
  const int64_t eighths = n * 8;  // position in units of 1/(8 * denominator) turn
  int64_t octant = eighths / denominator;
  int64_t offset = eighths - octant * denominator;  // in [0, denominator)
  // Odd octants run backwards from the next octant boundary.
  const bool mirrored = (octant & 1) != 0;
  if (mirrored) offset = denominator - offset;
  const double a = kQuarterPi * (static_cast<double>(offset) / static_cast<double>(denominator));
  const double a2 = a * a;
  // sin a and cos a for a in [0, pi/4], Taylor series to a^17 and a^18.
  double sp = -1.0 / 355687428096000.0;
  sp = 1.0 / 1307674368000.0 + a2 * sp;
  sp = -1.0 / 6227020800.0 + a2 * sp;
  sp = 1.0 / 39916800.0 + a2 * sp;
  sp = -1.0 / 362880.0 + a2 * sp;
  sp = 1.0 / 5040.0 + a2 * sp;
  sp = -1.0 / 120.0 + a2 * sp;
  sp = 1.0 / 6.0 + a2 * sp;
  const double s = a - a * (a2 * sp);
  double cp = 1.0 / 6402373705728000.0;
  cp = -1.0 / 20922789888000.0 + a2 * cp;
  cp = 1.0 / 87178291200.0 + a2 * cp;
  cp = -1.0 / 479001600.0 + a2 * cp;
  cp = 1.0 / 3628800.0 + a2 * cp;
  cp = -1.0 / 40320.0 + a2 * cp;
  cp = 1.0 / 720.0 + a2 * cp;
  cp = -1.0 / 24.0 + a2 * cp;
  cp = 0.5 + a2 * cp;
  const double c = 1.0 - a2 * cp;
  // In octant o the angle is o * pi/4 + a (or (o + 1) * pi/4 - a when mirrored); the
  // quadrant q = o / 2 rotates (cos, sin) by q quarter turns, and an odd octant swaps them.
  double cc = mirrored ? s : c;
  double ss = mirrored ? c : s;
  switch (static_cast<int>(octant / 2)) {
    case 0: cosine = cc; sine = ss; break;
    case 1: cosine = -ss; sine = cc; break;
    case 2: cosine = -cc; sine = -ss; break;
    default: cosine = ss; sine = -cc; break;
  }
}

double RoundHalfAway(double x) {
  const double a = std::fabs(x);
  double r = std::floor(a);
  if (a - r >= 0.5) r += 1.0;  // a - floor(a) is exact below 2^52
  return x < 0.0 ? -r : r;
}

}  // namespace pulsor::precise
