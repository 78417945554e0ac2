#include "precise/real_fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "cpu/vector_target.h"
#include "precise/det_math.h"

#if PULSOR_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

// The real transform of N points is one complex transform of N/2 points of
// z[n] = x[2n] + i x[2n+1], followed by the split
//   X[k] = (Z[k] + conj Z[N/2-k]) / 2 - i e^(-2 pi i k/N) (Z[k] - conj Z[N/2-k]) / 2.
// The complex transform is iterative radix-2 decimation in time: the input is stored in
// bit-reversed order, then stages of span 1, 2, 4, ... combine pairs (a, b = a + span) as
// t = w * x[b]; x[b] = x[a] - t; x[a] = x[a] + t, with w = e^(-i pi j / span) for the
// j-th pair of a group. Each product is (wr*br - wi*bi, wr*bi + wi*br), in that order.
//
// The AVX2 form computes the same butterflies on the same values, four at a time. With M = N/2
// complex points, the value at bit-reversed position p started at input point rev(p). A
// butterfly of span 1 pairs the positions p and p + 1 (p even), which started at the input
// points i and i + M/2; one of span 2 pairs p and p + 2, which started at i and i + M/4, with
// the twiddle j = p mod 2, the M/2 bit of i. So these two stages run first, in input order, on
// long runs of neighbouring pairs with one twiddle; the permutation follows, then the stages of
// span 4 and more, whose pairs lie four by four in the usual order. A permutation only moves
// values and every butterfly does the plain form's operations, so each value is rounded as
// there. The split, four k at a time, reads Z[N/2 - k] in reversed vectors.

namespace pulsor::precise {
namespace {

#if PULSOR_HAS_AVX2_KERNELS

struct FftTables {
  int32_t half;  // M complex points, at least 16
  const int32_t* bitReversed;
  const double* stageCos;
  const double* stageSin;
  const double* splitCos;
  const double* splitSin;
  double* re;  // M values each: the transform in bit-reversed order
  double* im;
};

// t = w * b; b = a - t; a = a + t, for four pairs.
PULSOR_AVX2_FUNCTION inline void Butterflies(double* ar, double* ai, double* br, double* bi, __m256d wc, __m256d ws) {
  const __m256d bre = _mm256_loadu_pd(br);
  const __m256d bim = _mm256_loadu_pd(bi);
  const __m256d are = _mm256_loadu_pd(ar);
  const __m256d aim = _mm256_loadu_pd(ai);
  const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(wc, bre), _mm256_mul_pd(ws, bim));
  const __m256d ti = _mm256_add_pd(_mm256_mul_pd(wc, bim), _mm256_mul_pd(ws, bre));
  _mm256_storeu_pd(br, _mm256_sub_pd(are, tr));
  _mm256_storeu_pd(bi, _mm256_sub_pd(aim, ti));
  _mm256_storeu_pd(ar, _mm256_add_pd(are, tr));
  _mm256_storeu_pd(ai, _mm256_add_pd(aim, ti));
}

// Four complex points of interleaved input (re, im, re, im, ...) at p, as their real and
// imaginary parts in order.
PULSOR_AVX2_FUNCTION inline void LoadComplex(const double* p, __m256d& re, __m256d& im) {
  const __m256d lo = _mm256_loadu_pd(p);      // r0 i0 r1 i1
  const __m256d hi = _mm256_loadu_pd(p + 4);  // r2 i2 r3 i3
  re = _mm256_permute4x64_pd(_mm256_unpacklo_pd(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
  im = _mm256_permute4x64_pd(_mm256_unpackhi_pd(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
}

// t = w * y; y = x - t; x = x + t, for four pairs held in registers.
PULSOR_AVX2_FUNCTION inline void Butterfly(__m256d& xr, __m256d& xi, __m256d& yr, __m256d& yi, __m256d wc, __m256d ws) {
  const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(wc, yr), _mm256_mul_pd(ws, yi));
  const __m256d ti = _mm256_add_pd(_mm256_mul_pd(wc, yi), _mm256_mul_pd(ws, yr));
  yr = _mm256_sub_pd(xr, tr);
  yi = _mm256_sub_pd(xi, ti);
  xr = _mm256_add_pd(xr, tr);
  xi = _mm256_add_pd(xi, ti);
}

// The 4x4 transpose of the rows a, b, c, d (a becomes [a0 b0 c0 d0], b [a1 b1 c1 d1], ...).
PULSOR_AVX2_FUNCTION inline void Transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
  const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
  const __m256d t2 = _mm256_unpacklo_pd(c, d);  // c0 d0 c2 d2
  const __m256d t3 = _mm256_unpackhi_pd(c, d);  // c1 d1 c3 d3
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Butterflies of a stage of span s and of the next one (2s) on four points of a group of 4s:
// (a, b) and (c, d) with the twiddle w1, then (a, c) with w2 and (b, d) with w3; each value as
// the two stages one after the other leave it.
PULSOR_AVX2_FUNCTION inline void TwoStages(__m256d& ar, __m256d& ai, __m256d& br, __m256d& bi, __m256d& cr, __m256d& ci,
                                           __m256d& dr, __m256d& di, __m256d w1c, __m256d w1s, __m256d w2c,
                                           __m256d w2s, __m256d w3c, __m256d w3s) {
  Butterfly(ar, ai, br, bi, w1c, w1s);
  Butterfly(cr, ci, dr, di, w1c, w1s);
  Butterfly(ar, ai, cr, ci, w2c, w2s);
  Butterfly(br, bi, dr, di, w3c, w3s);
}

// window: null, or size values to multiply the input by (window[n] * input[n]).
PULSOR_AVX2_FUNCTION void MagnitudesAvx2(const FftTables& t, const double* input, const double* window, double scale,
                                         double* magnitudes, int32_t bins) {
  const int32_t n = t.half;
  const int32_t halfN = n / 2;
  const int32_t quarterN = n / 4;
  double* re = t.re;
  double* im = t.im;
  // Spans 1 and 2, in input order: for each i below M/4 the points a = z[i], b = z[i + M/2],
  // c = z[i + M/4], d = z[i + 3M/4]. Span 1 pairs (a, b) and (c, d) with w = 1 and no product
  // (as the plain form); span 2 pairs (a, c) with its twiddle 0 and (b, d) with its twiddle 1.
  // Each result goes to its bit-reversed position.
  {
    const __m256d w2c = _mm256_set1_pd(t.stageCos[1]);
    const __m256d w2s = _mm256_set1_pd(t.stageSin[1]);
    const __m256d w3c = _mm256_set1_pd(t.stageCos[2]);
    const __m256d w3s = _mm256_set1_pd(t.stageSin[2]);
    const int32_t* rev = t.bitReversed;
    for (int32_t i = 0; i < quarterN; i += 4) {
      __m256d ar, ai, br, bi, cr, ci, dr, di;
      LoadComplex(input + 2 * i, ar, ai);
      LoadComplex(input + 2 * (i + halfN), br, bi);
      LoadComplex(input + 2 * (i + quarterN), cr, ci);
      LoadComplex(input + 2 * (i + halfN + quarterN), dr, di);
      if (window != nullptr) {
        __m256d wr, wi;
        LoadComplex(window + 2 * i, wr, wi);
        ar = _mm256_mul_pd(wr, ar);
        ai = _mm256_mul_pd(wi, ai);
        LoadComplex(window + 2 * (i + halfN), wr, wi);
        br = _mm256_mul_pd(wr, br);
        bi = _mm256_mul_pd(wi, bi);
        LoadComplex(window + 2 * (i + quarterN), wr, wi);
        cr = _mm256_mul_pd(wr, cr);
        ci = _mm256_mul_pd(wi, ci);
        LoadComplex(window + 2 * (i + halfN + quarterN), wr, wi);
        dr = _mm256_mul_pd(wr, dr);
        di = _mm256_mul_pd(wi, di);
      }
      const __m256d sr = _mm256_add_pd(ar, br), si = _mm256_add_pd(ai, bi);
      br = _mm256_sub_pd(ar, br);
      bi = _mm256_sub_pd(ai, bi);
      const __m256d ur = _mm256_add_pd(cr, dr), ui = _mm256_add_pd(ci, di);
      dr = _mm256_sub_pd(cr, dr);
      di = _mm256_sub_pd(ci, di);
      ar = sr;
      ai = si;
      cr = ur;
      ci = ui;
      Butterfly(ar, ai, cr, ci, w2c, w2s);
      Butterfly(br, bi, dr, di, w3c, w3s);
      // The results of four neighbouring i form a 4x4 block whose transpose, row by row, lies
      // at bit-reversed positions: with i = 4m + l (l the two lowest bits) the points a, c, b,
      // d differ in the two top bits, which reversed become the two lowest, so row l of the
      // transpose, [a_l, b_l, c_l, d_l], belongs at rev(4m) + rev2(l) M/4.
      Transpose4(ar, br, cr, dr);
      Transpose4(ai, bi, ci, di);
      const int32_t base = rev[i];
      _mm256_storeu_pd(re + base, ar);
      _mm256_storeu_pd(re + base + halfN, br);
      _mm256_storeu_pd(re + base + quarterN, cr);
      _mm256_storeu_pd(re + base + halfN + quarterN, dr);
      _mm256_storeu_pd(im + base, ai);
      _mm256_storeu_pd(im + base + halfN, bi);
      _mm256_storeu_pd(im + base + quarterN, ci);
      _mm256_storeu_pd(im + base + halfN + quarterN, di);
    }
  }
  // Then two stages at a time (spans s and 2s: w1 of span s at j, w2 and w3 of span 2s at j
  // and s + j), and a last single stage when their count is odd.
  int32_t span = 4;
  for (; 2 * span < n; span *= 4) {
    const double* w1c = t.stageCos + (span - 1);
    const double* w1s = t.stageSin + (span - 1);
    const double* w2c = t.stageCos + (2 * span - 1);
    const double* w2s = t.stageSin + (2 * span - 1);
    for (int32_t group = 0; group < n; group += 4 * span) {
      for (int32_t j = 0; j < span; j += 4) {
        double* pr = re + group + j;
        double* pi = im + group + j;
        __m256d ar = _mm256_loadu_pd(pr), ai = _mm256_loadu_pd(pi);
        __m256d br = _mm256_loadu_pd(pr + span), bi = _mm256_loadu_pd(pi + span);
        __m256d cr = _mm256_loadu_pd(pr + 2 * span), ci = _mm256_loadu_pd(pi + 2 * span);
        __m256d dr = _mm256_loadu_pd(pr + 3 * span), di = _mm256_loadu_pd(pi + 3 * span);
        TwoStages(ar, ai, br, bi, cr, ci, dr, di, _mm256_loadu_pd(w1c + j), _mm256_loadu_pd(w1s + j),
                  _mm256_loadu_pd(w2c + j), _mm256_loadu_pd(w2s + j), _mm256_loadu_pd(w2c + span + j),
                  _mm256_loadu_pd(w2s + span + j));
        _mm256_storeu_pd(pr, ar);
        _mm256_storeu_pd(pi, ai);
        _mm256_storeu_pd(pr + span, br);
        _mm256_storeu_pd(pi + span, bi);
        _mm256_storeu_pd(pr + 2 * span, cr);
        _mm256_storeu_pd(pi + 2 * span, ci);
        _mm256_storeu_pd(pr + 3 * span, dr);
        _mm256_storeu_pd(pi + 3 * span, di);
      }
    }
  }
  if (span < n) {
    const double* wcs = t.stageCos + (span - 1);
    const double* wss = t.stageSin + (span - 1);
    for (int32_t j = 0; j < span; j += 4) {
      Butterflies(re + j, im + j, re + span + j, im + span + j, _mm256_loadu_pd(wcs + j), _mm256_loadu_pd(wss + j));
    }
  }

  magnitudes[0] = std::fabs(re[0] + im[0]) * scale;
  if (bins == n + 1) magnitudes[n] = std::fabs(re[0] - im[0]) * scale;
  const int32_t last = std::min(bins, n);  // bins 1 .. last - 1 from the split
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d scaleV = _mm256_set1_pd(scale);
  int32_t k = 1;
  for (; k + 4 <= last; k += 4) {
    // m = n - k .. n - k - 3, read as one vector from n - k - 3 and reversed.
    const int32_t m = n - k - 3;
    const __m256d rk = _mm256_loadu_pd(re + k);
    const __m256d ik = _mm256_loadu_pd(im + k);
    const __m256d rm = _mm256_permute4x64_pd(_mm256_loadu_pd(re + m), _MM_SHUFFLE(0, 1, 2, 3));
    const __m256d im4 = _mm256_permute4x64_pd(_mm256_loadu_pd(im + m), _MM_SHUFFLE(0, 1, 2, 3));
    const __m256d er = _mm256_mul_pd(half, _mm256_add_pd(rk, rm));
    const __m256d ei = _mm256_mul_pd(half, _mm256_sub_pd(ik, im4));
    const __m256d orr = _mm256_mul_pd(half, _mm256_sub_pd(rk, rm));
    const __m256d oi = _mm256_mul_pd(half, _mm256_add_pd(ik, im4));
    const __m256d wc = _mm256_loadu_pd(t.splitCos + k);
    const __m256d ws = _mm256_loadu_pd(t.splitSin + k);
    const __m256d xr = _mm256_add_pd(er, _mm256_add_pd(_mm256_mul_pd(wc, oi), _mm256_mul_pd(ws, orr)));
    const __m256d xi = _mm256_sub_pd(ei, _mm256_sub_pd(_mm256_mul_pd(wc, orr), _mm256_mul_pd(ws, oi)));
    const __m256d power = _mm256_add_pd(_mm256_mul_pd(xr, xr), _mm256_mul_pd(xi, xi));
    _mm256_storeu_pd(magnitudes + k, _mm256_mul_pd(_mm256_sqrt_pd(power), scaleV));
  }
  for (; k < last; ++k) {
    const int32_t m = n - k;
    const double er = 0.5 * (re[k] + re[m]);
    const double ei = 0.5 * (im[k] - im[m]);
    const double orr = 0.5 * (re[k] - re[m]);
    const double oi = 0.5 * (im[k] + im[m]);
    const double wc = t.splitCos[k];
    const double ws = t.splitSin[k];
    const double xr = er + (wc * oi + ws * orr);
    const double xi = ei - (wc * orr - ws * oi);
    magnitudes[k] = std::sqrt(xr * xr + xi * xi) * scale;
  }
}

#endif

}  // namespace

RealFft::RealFft(int32_t size) : size_(size), half_(size / 2) {
  assert(size >= 4 && size <= 65536 && (size & (size - 1)) == 0);
  int32_t bits = 0;
  while ((1 << bits) < half_) ++bits;
  bitReversed_.resize(static_cast<size_t>(half_));
  for (int32_t i = 0; i < half_; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    bitReversed_[static_cast<size_t>(i)] = r;
  }
  stageCos_.resize(static_cast<size_t>(half_));
  stageSin_.resize(static_cast<size_t>(half_));
  for (int32_t span = 1; span < half_; span <<= 1) {
    for (int32_t j = 0; j < span; ++j) {
      double c = 0.0, s = 0.0;
      DetCosSinTurn(-j, 2 * span, c, s);
      stageCos_[static_cast<size_t>(span - 1 + j)] = c;
      stageSin_[static_cast<size_t>(span - 1 + j)] = s;
    }
  }
  splitCos_.resize(static_cast<size_t>(half_) + 1);
  splitSin_.resize(static_cast<size_t>(half_) + 1);
  for (int32_t k = 0; k <= half_; ++k) {
    DetCosSinTurn(-k, size, splitCos_[static_cast<size_t>(k)], splitSin_[static_cast<size_t>(k)]);
  }
  re_.resize(static_cast<size_t>(half_));
  im_.resize(static_cast<size_t>(half_));
  windowed_.resize(static_cast<size_t>(size_));
}

void RealFft::ComplexInPlace() {
  double* re = re_.data();
  double* im = im_.data();
  const int32_t n = half_;
  // Span 1: w = 1, so t = x[b] exactly; the product is skipped (1*b - 0*c == b exactly for
  // finite values, so the result is the same bits).
  for (int32_t a = 0; a < n; a += 2) {
    const double br = re[a + 1], bi = im[a + 1];
    re[a + 1] = re[a] - br;
    im[a + 1] = im[a] - bi;
    re[a] = re[a] + br;
    im[a] = im[a] + bi;
  }
  for (int32_t span = 2; span < n; span <<= 1) {
    const double* wc = stageCos_.data() + (span - 1);
    const double* ws = stageSin_.data() + (span - 1);
    for (int32_t group = 0; group < n; group += 2 * span) {
      double* ar = re + group;
      double* ai = im + group;
      double* br = re + group + span;
      double* bi = im + group + span;
      for (int32_t j = 0; j < span; ++j) {
        const double tr = wc[j] * br[j] - ws[j] * bi[j];
        const double ti = wc[j] * bi[j] + ws[j] * br[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
      }
    }
  }
}

void RealFft::MagnitudesWith(cpu::KernelPath path, std::span<const double> input, double scale,
                             std::span<double> magnitudes) {
  assert(static_cast<int32_t>(input.size()) == size_);
  assert(!magnitudes.empty() && static_cast<int32_t>(magnitudes.size()) <= half_ + 1);
  const int32_t bins = static_cast<int32_t>(magnitudes.size());
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2 && half_ >= 16) {
    const FftTables tables{half_,           bitReversed_.data(), stageCos_.data(), stageSin_.data(),
                           splitCos_.data(), splitSin_.data(),   re_.data(),       im_.data()};
    MagnitudesAvx2(tables, input.data(), nullptr, scale, magnitudes.data(), bins);
    return;
  }
#endif
  (void)path;
  PlainMagnitudes(input.data(), scale, magnitudes.data(), bins);
}

void RealFft::WindowedMagnitudesWith(cpu::KernelPath path, const double* x, const double* window, double scale,
                                     std::span<double> magnitudes) {
  assert(!magnitudes.empty() && static_cast<int32_t>(magnitudes.size()) <= half_ + 1);
  const int32_t bins = static_cast<int32_t>(magnitudes.size());
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2 && half_ >= 16) {
    const FftTables tables{half_,           bitReversed_.data(), stageCos_.data(), stageSin_.data(),
                           splitCos_.data(), splitSin_.data(),   re_.data(),       im_.data()};
    MagnitudesAvx2(tables, x, window, scale, magnitudes.data(), bins);
    return;
  }
#endif
  (void)path;
  for (int32_t i = 0; i < size_; ++i) windowed_[static_cast<size_t>(i)] = window[i] * x[i];
  PlainMagnitudes(windowed_.data(), scale, magnitudes.data(), bins);
}

void RealFft::PlainMagnitudes(const double* input, double scale, double* magnitudes, int32_t bins) {
  const int32_t* rev = bitReversed_.data();
  for (int32_t i = 0; i < half_; ++i) {
    const size_t r = static_cast<size_t>(rev[i]);
    re_[r] = input[2 * static_cast<size_t>(i)];
    im_[r] = input[2 * static_cast<size_t>(i) + 1];
  }
  ComplexInPlace();
  const double* re = re_.data();
  const double* im = im_.data();
  // k = 0 and k = N/2 from Z[0]: X[0] = Re Z0 + Im Z0, X[N/2] = Re Z0 - Im Z0 (both real).
  magnitudes[0] = std::fabs(re[0] + im[0]) * scale;
  if (bins == half_ + 1) magnitudes[half_] = std::fabs(re[0] - im[0]) * scale;
  for (int32_t k = 1; k < std::min(bins, half_); ++k) {
    const int32_t m = half_ - k;
    // E = (Z[k] + conj Z[m]) / 2, O = (Z[k] - conj Z[m]) / 2; X = E - i w O.
    const double er = 0.5 * (re[k] + re[m]);
    const double ei = 0.5 * (im[k] - im[m]);
    const double orr = 0.5 * (re[k] - re[m]);
    const double oi = 0.5 * (im[k] + im[m]);
    const double wc = splitCos_[static_cast<size_t>(k)];
    const double ws = splitSin_[static_cast<size_t>(k)];
    // w O = (wc*orr - ws*oi) + i (wc*oi + ws*orr); -i w O = (wc*oi + ws*orr) - i (wc*orr - ws*oi).
    const double xr = er + (wc * oi + ws * orr);
    const double xi = ei - (wc * orr - ws * oi);
    magnitudes[k] = std::sqrt(xr * xr + xi * xi) * scale;
  }
}

}  // namespace pulsor::precise
