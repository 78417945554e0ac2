#ifndef PULSOR_FEATURES_TRIG_H
#define PULSOR_FEATURES_TRIG_H

#include <cmath>

namespace pulsor::features {

// sin and cos for the FFT's twiddle seeds, equal on Windows to what glibc answers.
// mingw-w64's library takes them from the x87 unit, whose pi has 66 bits: near a multiple
// of pi/2 the result keeps only those (sin(pi) gives 1.2246e-16 with 21 of its 53 bits
// right), and the transforms' outputs then differ in their last bit. On Windows an argument
// beyond pi/4 is first brought within pi/4 of 0 by a multiple of pi/2 given in parts (Cody
// and Waite's reduction, as fdlibm does it); the seeds of every span up to 2^16 then equal
// glibc's to the bit (elsewhere mingw-w64's functions can still be an ulp off, which the
// seeds of spans 16 and up happen not to be). Other platforms use their library as it is.
#ifdef _WIN32
namespace trig_detail {

// x - n * pi/2 for the nearest whole n, in double precision, and n modulo 4.
inline double ReduceByHalfPi(double x, int* quadrant) {
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2_1 = 1.57079632673412561417e+00;   // the first 33 bits of pi/2
  constexpr double kPio2_1t = 6.07710050650619224932e-11;  // pi/2 - kPio2_1
  constexpr double kPio2_2 = 6.07710050630396597660e-11;   // the next 33 bits
  constexpr double kPio2_2t = 2.02226624879595063154e-21;
  constexpr double kPio2_3 = 2.02226624871116645580e-21;   // the next 33 bits
  constexpr double kPio2_3t = 8.47842766036889956997e-32;
  const double n = std::nearbyint(x * kTwoOverPi);
  double r = x - n * kPio2_1;
  double w = n * kPio2_1t;
  double y = r - w;
  // Where the remainder cancels much of x, the next parts of pi/2 keep it exact.
  const auto exponent = [](double v) { return std::ilogb(v); };
  if (y != 0.0 && exponent(x) - exponent(y) > 16) {
    const double t = r;
    w = n * kPio2_2;
    r = t - w;
    w = n * kPio2_2t - ((t - r) - w);
    y = r - w;
    if (y != 0.0 && exponent(x) - exponent(y) > 49) {
      const double u = r;
      w = n * kPio2_3;
      r = u - w;
      w = n * kPio2_3t - ((u - r) - w);
      y = r - w;
    }
  }
  *quadrant = static_cast<int>(static_cast<long long>(n) & 3);
  return y;
}

}  // namespace trig_detail

inline double TableSin(double x) {
  if (std::fabs(x) <= 0.78539816339744830962) return std::sin(x);
  int q = 0;
  const double r = trig_detail::ReduceByHalfPi(x, &q);
  switch (q) {
    case 0: return std::sin(r);
    case 1: return std::cos(r);
    case 2: return -std::sin(r);
    default: return -std::cos(r);
  }
}

inline double TableCos(double x) {
  if (std::fabs(x) <= 0.78539816339744830962) return std::cos(x);
  int q = 0;
  const double r = trig_detail::ReduceByHalfPi(x, &q);
  switch (q) {
    case 0: return std::cos(r);
    case 1: return -std::sin(r);
    case 2: return -std::cos(r);
    default: return std::sin(r);
  }
}
#else
inline double TableSin(double x) { return std::sin(x); }
inline double TableCos(double x) { return std::cos(x); }
#endif

}  // namespace pulsor::features

#endif
