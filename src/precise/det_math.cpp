#include "precise/det_math.h"

#include <cassert>
#include <cmath>
#include <limits>

#include "cpu/vector_target.h"

#if PULSOR_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace pulsor::precise {
namespace {

// ln 2 split so that k * kLn2Hi is exact for |k| < 2^11 (kLn2Hi has 42 significant bits).
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kQuarterPi = 0.78539816339744830962;

#if PULSOR_HAS_AVX2_KERNELS

// DetLog of four values, each computed as DetLog computes it. A lane whose value is not a
// positive normal number (zero, negative, subnormal, infinite, NaN) is done by DetLog itself.
// frexp of a normal x is its significand bits with the exponent of 0.5, and the exponent
// field less 1022, which the lanes build from the bits.
PULSOR_AVX2_FUNCTION void DetLogsAvx2(const double* x, double* out, size_t n) {
  const __m256i significand = _mm256_set1_epi64x(0x000fffffffffffffll);
  const __m256i exponentOfHalf = _mm256_set1_epi64x(0x3fe0000000000000ll);
  const __m256i twoTo52Bits = _mm256_set1_epi64x(0x4330000000000000ll);
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d one = _mm256_set1_pd(1.0);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    alignas(32) double in[4];
    const __m256d v = _mm256_loadu_pd(x + i);
    _mm256_store_pd(in, v);
    const __m256i bits = _mm256_castpd_si256(v);
    const __m256i field = _mm256_srli_epi64(bits, 52);  // the sign bit above the 11 exponent bits
    const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi64(field, _mm256_setzero_si256()),
                                            _mm256_cmpgt_epi64(_mm256_set1_epi64x(2047), field));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, significand), exponentOfHalf));
    // The field as a double (exact): 2^52 + field, less 2^52; the exponent is field - 1022.
    __m256d k = _mm256_sub_pd(_mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(field, twoTo52Bits)), twoTo52),
                              _mm256_set1_pd(1022.0));
    const __m256d small = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrtHalf), _CMP_LT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(2.0)), small);
    k = _mm256_blendv_pd(k, _mm256_sub_pd(k, one), small);
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d s2 = _mm256_mul_pd(s, s);
    __m256d series = _mm256_set1_pd(1.0 / 21.0);
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 19.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 17.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 15.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 13.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 11.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 9.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 7.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 5.0), _mm256_mul_pd(s2, series));
    series = _mm256_add_pd(_mm256_set1_pd(1.0 / 3.0), _mm256_mul_pd(s2, series));
    const __m256d twoS = _mm256_mul_pd(_mm256_set1_pd(2.0), s);
    const __m256d logM = _mm256_add_pd(twoS, _mm256_mul_pd(twoS, _mm256_mul_pd(s2, series)));
    const __m256d result = _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(kLn2Hi)),
                                         _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(kLn2Lo)), logM));
    _mm256_storeu_pd(out + i, result);
    const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(normal));
    if (lanes != 0xf) {
      for (int l = 0; l < 4; ++l) {
        if ((lanes & (1 << l)) == 0) out[i + static_cast<size_t>(l)] = DetLog(in[l]);
      }
    }
  }
  for (; i < n; ++i) out[i] = DetLog(x[i]);
}

#endif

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

void DetLogs(cpu::KernelPath path, std::span<const double> x, std::span<double> out) {
  assert(out.size() == x.size());
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    DetLogsAvx2(x.data(), out.data(), x.size());
    return;
  }
#endif
  (void)path;
  for (size_t i = 0; i < x.size(); ++i) out[i] = DetLog(x[i]);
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
