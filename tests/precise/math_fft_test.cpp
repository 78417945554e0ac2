// The deterministic elementary functions against the C library, and the real transform
// against a direct DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "precise/det_math.h"
#include "precise/real_fft.h"

namespace pulsor::precise {
namespace {

// Relative error allowed against the C library: a few units in the last place.
constexpr double kUlps = 4.0 * 2.220446049250313e-16;

// Drawing the exponent uniformly gives every decade from 1e-300 to 1e300 the same weight; drawing
// x itself would leave the small values almost untested.
TEST(DetMath, LogMatchesTheLibraryOverManyDecades) {
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> exponent(-300.0, 300.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::pow(10.0, exponent(engine));
    SCOPED_TRACE(x);
    const double want = std::log(x);
    EXPECT_NEAR(DetLog(x), want, std::fabs(want) * kUlps + 1e-300);
  }
  // Near 1 the logarithm almost vanishes: for 1 + 1e-12 it is about 1e-12, so the relative part
  // allows only about 9e-28. The 1e-27 floor keeps the bound above zero at x = 1. The last two
  // values are the smallest subnormal and the largest finite double.
  for (const double x : {1.0, 2.0, 0.5, 1.0 + 1e-12, 1.0 - 1e-12, 4.9e-324, 1.7976931348623157e308}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(DetLog(x), std::log(x), std::fabs(std::log(x)) * kUlps + 1e-27);
  }
  EXPECT_EQ(DetLog(1.0), 0.0);
  EXPECT_EQ(DetLog(0.0), -INFINITY);
  // Differs from std::log, which returns NaN for negative input.
  EXPECT_EQ(DetLog(-1.0), -INFINITY);
  EXPECT_EQ(DetLog(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(DetLog(NAN)));
}

TEST(DetMath, ExpMatchesTheLibrary) {
  std::mt19937_64 engine(8);
  std::uniform_real_distribution<double> arg(-700.0, 700.0);
  for (int i = 0; i < 20000; ++i) {
    // The first half covers the wide range, the second only -0.7 to 0.7, where results lie near 1.
    // Within ±700 the result stays a normal double, so a purely relative tolerance holds.
    const double x = i < 10000 ? arg(engine) : arg(engine) / 1000.0;
    SCOPED_TRACE(x);
    const double want = std::exp(x);
    EXPECT_NEAR(DetExp(x), want, want * kUlps);
  }
  EXPECT_EQ(DetExp(0.0), 1.0);
  EXPECT_EQ(DetExp(-800.0), 0.0);
  EXPECT_EQ(DetExp(800.0), INFINITY);
}

TEST(DetMath, CosSinOfTurnsMatchesTheLibraryInEveryOctant) {
  for (const int64_t den : {1, 2, 3, 7, 8, 16, 1000, 1024, 4096, 44100}) {
    // Two turns either way cover negative and repeated angles. Small denominators step by 1; 44100
    // steps by 454.
    for (int64_t num = -2 * den; num <= 2 * den; num += std::max<int64_t>(1, den / 97)) {
      SCOPED_TRACE(testing::Message() << num << "/" << den);
      double c = 0.0, s = 0.0;
      DetCosSinTurn(num, den, c, s);
      const long double angle = 2.0L * 3.141592653589793238462643383279L * num / den;
      EXPECT_NEAR(c, static_cast<double>(std::cos(angle)), 3e-16);
      EXPECT_NEAR(s, static_cast<double>(std::sin(angle)), 3e-16);
    }
  }
  double c = 0.0, s = 0.0;
  DetCosSinTurn(0, 5, c, s);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(s, 0.0);
  DetCosSinTurn(1, 4, c, s);  // a quarter turn: exactly (0, 1)
  EXPECT_EQ(c, 0.0);
  EXPECT_EQ(s, 1.0);
  // Exact equality is stricter than the loop above: the library's sine of a rounded pi is about
  // 1.2e-16, not 0.
  DetCosSinTurn(-1, 2, c, s);
  EXPECT_EQ(c, -1.0);
  EXPECT_EQ(s, 0.0);
}

TEST(DetMath, RoundHalfAwayFromZero) {
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 to it rounds to 1.0, so
  // floor(x + 0.5) would fail that row.
  const struct {
    double in, out;
  } rows[] = {{0.5, 1.0}, {1.5, 2.0}, {2.5, 3.0}, {-0.5, -1.0}, {-2.5, -3.0}, {0.49999999999999994, 0.0},
              {2.4999999, 2.0}, {-7.0, -7.0}, {0.0, 0.0}, {1e15 + 0.5, 1e15 + 1.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(RoundHalfAway(row.in), row.out);
  }
}

std::vector<double> DirectMagnitudes(const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> out(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      // Whole turns are dropped before the multiplication, keeping the angle small and accurate: n
      // = 8, k = 3, i = 5 gives 15 % 8 = 7, so -7/8 of a turn.
      const long double a = -2.0L * 3.141592653589793238462643383279L * static_cast<long double>((k * i) % n) / n;
      re += x[i] * std::cos(a);
      im += x[i] * std::sin(a);
    }
    out[k] = static_cast<double>(std::sqrt(re * re + im * im));
  }
  return out;
}

TEST(RealFft, MatchesTheDirectTransformForEverySize) {
  std::mt19937_64 engine(9);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int32_t size = 4; size <= 1024; size *= 2) {
    SCOPED_TRACE(size);
    std::vector<double> x(static_cast<size_t>(size));
    for (double& v : x) v = unit(engine);
    RealFft fft(size);
    std::vector<double> got(static_cast<size_t>(size / 2 + 2), 999.0);  // one sentinel past the end
    fft.Magnitudes(x, 1.0, std::span<double>(got.data(), static_cast<size_t>(size / 2 + 1)));
    EXPECT_EQ(got.back(), 999.0);
    const std::vector<double> want = DirectMagnitudes(x);
    // The sums are unscaled, so the allowance grows with the size, from 4e-12 at 4 to about 1e-9
    // at 1024.
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * size) << "bin " << k;
  }
}

TEST(RealFft, ASineReadsItsAmplitudeInItsBinAndTheInputStays) {
  const int32_t n = 1024;
  std::vector<double> x(n);
  for (int32_t i = 0; i < n; ++i) {
    double c = 0.0, s = 0.0;
    // Exactly 37 whole cycles fit in the n samples, so nothing leaks into other bins.
    DetCosSinTurn(static_cast<int64_t>(37) * i, n, c, s);
    x[static_cast<size_t>(i)] = 0.25 * c;
  }
  const std::vector<double> copy = x;
  RealFft fft(n);
  std::vector<double> mag(n / 2 + 1);
  // The raw peak is 0.25 * 1024 / 2 = 128, and 128 * 2 / 1024 = 0.25.
  fft.Magnitudes(x, 2.0 / n, mag);  // scaled so that an amplitude A reads A
  EXPECT_EQ(x, copy);
  EXPECT_NEAR(mag[37], 0.25, 1e-14);
  for (int32_t k = 0; k <= n / 2; ++k) {
    if (k != 37) {
      EXPECT_LT(mag[static_cast<size_t>(k)], 1e-13) << k;
    }
  }
  // Four ones: only the constant bin.
  RealFft small(4);
  std::vector<double> ones(4, 1.0), m4(3);
  small.Magnitudes(ones, 1.0, m4);
  EXPECT_EQ(m4, (std::vector<double>{4.0, 0.0, 0.0}));
}

}  // namespace
}  // namespace pulsor::precise
