#include "precise/real_fft.h"

#include <cassert>
#include <cmath>

#include "precise/det_math.h"

// The real transform of N points is one complex transform of N/2 points of
// z[n] = x[2n] + i x[2n+1], followed by the split
//   X[k] = (Z[k] + conj Z[N/2-k]) / 2 - i e^(-2 pi i k/N) (Z[k] - conj Z[N/2-k]) / 2.
// The complex transform is iterative radix-2 decimation in time: the input is stored in
// bit-reversed order, then stages of span 1, 2, 4, ... combine pairs (a, b = a + span) as
// t = w * x[b]; x[b] = x[a] - t; x[a] = x[a] + t, with w = e^(-i pi j / span) for the
// j-th pair of a group. Each product is (wr*br - wi*bi, wr*bi + wi*br), in that order.

namespace pulsor::precise {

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

void RealFft::Magnitudes(std::span<const double> input, double scale, std::span<double> magnitudes) {
  assert(static_cast<int32_t>(input.size()) == size_);
  assert(static_cast<int32_t>(magnitudes.size()) == half_ + 1);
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
  magnitudes[static_cast<size_t>(half_)] = std::fabs(re[0] - im[0]) * scale;
  for (int32_t k = 1; k < half_; ++k) {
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
    magnitudes[static_cast<size_t>(k)] = std::sqrt(xr * xr + xi * xi) * scale;
  }
}

}  // namespace pulsor::precise
