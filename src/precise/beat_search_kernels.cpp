#include "precise/beat_search_kernels.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <limits>

#include "cpu/vector_target.h"

#if PULSOR_HAS_AVX2_KERNELS
#include <immintrin.h>
#endif

// Why the AVX2 form gives the plain form's bits. For each j the plain form keeps the largest
// sum and the lowest k that reaches it (k ascending, replaced only by a strictly larger sum).
// With no NaN among the sums, that pair depends only on the set of sums, not on the order in
// which they are visited, as long as a group of lower k wins a tie against one of higher k.
// The AVX2 form
// - computes the very same sums (one rounded addition each), for four j at a time;
// - combines four k as a tree (k0 with k1, k2 with k3, then the pairs; the lower side wins a
//   tie), then with what the blocks of lower k gave;
// - skips a block of four k for four j when no sum in it can reach, in any of the four
//   columns, the sum of staying (k = j). That sum is one of the candidates, so the skipped
//   ones are strictly below the maximum. The test is exact: fl(largest last of the block +
//   largest logA of the block in column j) is at least every sum of the block in that column,
//   because rounding is monotone. Groups of four blocks are tested first in the same way: a
//   group whose bound fails holds no block whose bound passes.
// It needs every last and every logA value finite (then no sum is NaN); where one is not, the
// plain form runs.

namespace pulsor::precise {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

#if PULSOR_HAS_AVX2_KERNELS

struct Avx2Tables {
  int32_t count;
  int32_t padded;            // count rounded up to a multiple of 4
  const double* paddedA;     // padded * padded
  const double* diagonal;    // padded
  const double* blockMax;    // (padded / 4) * padded
  const double* groupMax;    // ((padded + 15) / 16) * padded: the same over blocks of 16 k
  double* lastPadded;        // padded scratch, -infinity past count
  double* stay;              // padded scratch
  double* blockLast;         // padded / 4 scratch
  double* groupLast;         // (padded + 15) / 16 scratch
};

// False (nothing written) when a last value is not finite.
PULSOR_AVX2_FUNCTION bool TransitionAvx2(const Avx2Tables& t, const double* last, double* best, uint8_t* from) {
  const int32_t count = t.count;
  const int32_t padded = t.padded;
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
  const __m256d largest = _mm256_set1_pd(DBL_MAX);
  __m256d notFinite = _mm256_setzero_pd();
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d v = _mm256_loadu_pd(last + k);
    notFinite = _mm256_or_pd(notFinite, _mm256_cmp_pd(_mm256_and_pd(v, magnitude), largest, _CMP_NLE_UQ));
    _mm256_storeu_pd(t.lastPadded + k, v);
  }
  for (; k < count; ++k) {
    if (!(std::fabs(last[k]) <= DBL_MAX)) return false;
    t.lastPadded[k] = last[k];
  }
  if (_mm256_movemask_pd(notFinite) != 0) return false;

  for (int32_t j = 0; j < padded; j += 4) {
    _mm256_storeu_pd(t.stay + j, _mm256_add_pd(_mm256_loadu_pd(t.lastPadded + j), _mm256_loadu_pd(t.diagonal + j)));
  }
  for (int32_t j = count; j < padded; ++j) t.stay[j] = kInfinity;  // a padded column needs no block
  const int32_t blocks = padded / 4;
  for (int32_t b = 0; b < blocks; ++b) {
    const double* l = t.lastPadded + 4 * b;
    t.blockLast[b] = std::max(std::max(l[0], l[1]), std::max(l[2], l[3]));
  }
  const int32_t groups = (blocks + 3) / 4;
  for (int32_t g = 0; g < groups; ++g) {
    double m = t.blockLast[4 * g];
    for (int32_t b = 4 * g + 1; b < std::min(blocks, 4 * g + 4); ++b) m = std::max(m, t.blockLast[b]);
    t.groupLast[g] = m;
  }

  for (int32_t j = 0; j < padded; j += 4) {
    const __m256d stay = _mm256_loadu_pd(t.stay + j);
    __m256d bestJ = _mm256_set1_pd(-kInfinity);
    __m256d fromJ = _mm256_setzero_pd();
    for (int32_t b = 0; b < blocks; ++b) {
      if ((b & 3) == 0) {
        // A group of four blocks whose bound fails holds no block that passes: skip them all.
        const __m256d groupBound =
            _mm256_add_pd(_mm256_set1_pd(t.groupLast[b / 4]), _mm256_loadu_pd(t.groupMax + (b / 4) * padded + j));
        if (_mm256_movemask_pd(_mm256_cmp_pd(groupBound, stay, _CMP_GE_OQ)) == 0) {
          b += 3;
          continue;
        }
      }
      const __m256d bound = _mm256_add_pd(_mm256_set1_pd(t.blockLast[b]), _mm256_loadu_pd(t.blockMax + b * padded + j));
      if (_mm256_movemask_pd(_mm256_cmp_pd(bound, stay, _CMP_GE_OQ)) == 0) continue;
      const int32_t k0 = 4 * b;
      const double* row = t.paddedA + static_cast<ptrdiff_t>(k0) * padded + j;
      const __m256d v0 = _mm256_add_pd(_mm256_set1_pd(t.lastPadded[k0]), _mm256_loadu_pd(row));
      const __m256d v1 = _mm256_add_pd(_mm256_set1_pd(t.lastPadded[k0 + 1]), _mm256_loadu_pd(row + padded));
      const __m256d v2 = _mm256_add_pd(_mm256_set1_pd(t.lastPadded[k0 + 2]), _mm256_loadu_pd(row + 2 * padded));
      const __m256d v3 = _mm256_add_pd(_mm256_set1_pd(t.lastPadded[k0 + 3]), _mm256_loadu_pd(row + 3 * padded));
      const __m256d up01 = _mm256_cmp_pd(v1, v0, _CMP_GT_OQ);
      const __m256d up23 = _mm256_cmp_pd(v3, v2, _CMP_GT_OQ);
      const double base = static_cast<double>(k0);
      const __m256d v01 = _mm256_blendv_pd(v0, v1, up01);
      const __m256d k01 = _mm256_blendv_pd(_mm256_set1_pd(base), _mm256_set1_pd(base + 1.0), up01);
      const __m256d v23 = _mm256_blendv_pd(v2, v3, up23);
      const __m256d k23 = _mm256_blendv_pd(_mm256_set1_pd(base + 2.0), _mm256_set1_pd(base + 3.0), up23);
      const __m256d up = _mm256_cmp_pd(v23, v01, _CMP_GT_OQ);
      const __m256d block = _mm256_blendv_pd(v01, v23, up);
      const __m256d blockK = _mm256_blendv_pd(k01, k23, up);
      const __m256d better = _mm256_cmp_pd(block, bestJ, _CMP_GT_OQ);
      bestJ = _mm256_blendv_pd(bestJ, block, better);
      fromJ = _mm256_blendv_pd(fromJ, blockK, better);
    }
    alignas(32) double bestOut[4];
    alignas(32) double fromOut[4];
    _mm256_store_pd(bestOut, bestJ);
    _mm256_store_pd(fromOut, fromJ);
    for (int32_t i = 0; i < 4 && j + i < count; ++i) {
      best[j + i] = bestOut[i];
      from[j + i] = static_cast<uint8_t>(fromOut[i]);
    }
  }
  return true;
}

PULSOR_AVX2_FUNCTION void AddToRingsAvx2(double* ring, const int32_t* slot, const double* add, int32_t count,
                                         int32_t frames) {
  for (int32_t k = 0; k < count; ++k) {
    double* const end = ring + slot[k + 1];
    if (frames == 4) {
      // The common case, its four additions held in registers.
      const __m256d a0 = _mm256_set1_pd(add[k]);
      const __m256d a1 = _mm256_set1_pd(add[count + k]);
      const __m256d a2 = _mm256_set1_pd(add[2 * count + k]);
      const __m256d a3 = _mm256_set1_pd(add[3 * count + k]);
      for (double* r = ring + slot[k]; r < end; r += 4) {
        __m256d x = _mm256_loadu_pd(r);
        x = _mm256_add_pd(x, a0);
        x = _mm256_add_pd(x, a1);
        x = _mm256_add_pd(x, a2);
        x = _mm256_add_pd(x, a3);
        _mm256_storeu_pd(r, x);
      }
      continue;
    }
    for (double* r = ring + slot[k]; r < end; r += 4) {
      __m256d x = _mm256_loadu_pd(r);
      for (int32_t f = 0; f < frames; ++f) x = _mm256_add_pd(x, _mm256_set1_pd(add[f * count + k]));
      _mm256_storeu_pd(r, x);
    }
  }
}

#endif

}  // namespace

TransitionStep::TransitionStep(std::span<const double> logA, int32_t count)
    : count_(count), logA_(logA.begin(), logA.end()) {
  assert(count >= 1 && count <= 256);
  assert(logA.size() == static_cast<size_t>(count) * static_cast<size_t>(count));
  finiteTable_ = std::all_of(logA_.begin(), logA_.end(), [](double v) { return std::isfinite(v); });
  padded_ = (count + 3) / 4 * 4;
  const size_t n = static_cast<size_t>(count);
  const size_t p = static_cast<size_t>(padded_);
  paddedA_.assign(p * p, -kInfinity);
  diagonal_.assign(p, -kInfinity);
  blockMax_.assign(p / 4 * p, -kInfinity);
  groupMax_.assign((p + 15) / 16 * p, -kInfinity);
  for (size_t k = 0; k < n; ++k) {
    for (size_t j = 0; j < n; ++j) {
      const double a = logA_[k * n + j];
      paddedA_[k * p + j] = a;
      double& m = blockMax_[(k / 4) * p + j];
      m = std::max(m, a);
      double& g = groupMax_[(k / 16) * p + j];
      g = std::max(g, a);
    }
    diagonal_[k] = logA_[k * n + k];
  }
  lastPadded_.assign(p, -kInfinity);
  stay_.assign(p, kInfinity);
  blockLast_.assign(p / 4, -kInfinity);
  groupLast_.assign((p + 15) / 16, -kInfinity);
}

void TransitionStep::RunWith(cpu::KernelPath path, std::span<const double> last, std::span<double> best,
                             std::span<uint8_t> from) {
  assert(static_cast<int32_t>(last.size()) == count_);
  assert(static_cast<int32_t>(best.size()) == count_ && static_cast<int32_t>(from.size()) == count_);
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2 && finiteTable_) {
    const Avx2Tables tables{count_,          padded_,           paddedA_.data(), diagonal_.data(),
                            blockMax_.data(), groupMax_.data(), lastPadded_.data(), stay_.data(),
                            blockLast_.data(), groupLast_.data()};
    if (TransitionAvx2(tables, last.data(), best.data(), from.data())) return;
  }
#endif
  (void)path;
  RunPlain(last.data(), best.data(), from.data());
}

void TransitionStep::RunPlain(const double* last, double* best, uint8_t* from) const {
  const size_t n = static_cast<size_t>(count_);
  // k ascending with a strict test keeps the lowest k.
  for (size_t j = 0; j < n; ++j) {
    best[j] = last[0] + logA_[j];
    from[j] = 0;
  }
  for (size_t k = 1; k < n; ++k) {
    const double lk = last[k];
    const double* row = logA_.data() + k * n;
    for (size_t j = 0; j < n; ++j) {
      const double v = lk + row[j];
      if (v > best[j]) {
        best[j] = v;
        from[j] = static_cast<uint8_t>(k);
      }
    }
  }
}

void AddToRings(cpu::KernelPath path, double* ring, const int32_t* slot, const int32_t* length, const double* add,
                int32_t count, int32_t frames) {
#if PULSOR_HAS_AVX2_KERNELS
  if (path == cpu::KernelPath::kAvx2) {
    AddToRingsAvx2(ring, slot, add, count, frames);
    return;
  }
#endif
  (void)path;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t k = 0; k < count; ++k) {
      double* r = ring + slot[k];
      const double a = add[f * count + k];
      for (int32_t i = 0; i < length[k]; ++i) r[i] += a;
    }
  }
}

}  // namespace pulsor::precise
