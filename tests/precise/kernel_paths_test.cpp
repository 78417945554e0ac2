// Every vector form of the precise method's kernels against its plain form, bit for bit, on
// the same inputs: random inputs of many sizes, ties, values that are not finite. The
// method as a whole is compared across paths by the digest tests, which CTest runs again
// with PULSOR_KERNELS=plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cpu/kernel_path.h"
#include "precise/beat_search_kernels.h"
#include "precise/beat_viterbi.h"
#include "precise/det_math.h"
#include "precise/frame_processor.h"
#include "precise/real_fft.h"
#include "precise/sample_kernels.h"
#include "support/signals.h"

namespace pulsor::precise {
namespace {

using cpu::KernelPath;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The vector paths this processor has (each is compared with the plain form).
std::vector<KernelPath> VectorPaths() {
  // Asks the processor at run time. The plain form is never in the list, so an empty list means
  // there is nothing to compare. A new vector path has to be added here, and also in the two loops
  // below that spell out kPlain and kAvx2 themselves.
  std::vector<KernelPath> paths;
  if (cpu::KernelPathAvailable(KernelPath::kAvx2)) paths.push_back(KernelPath::kAvx2);
  return paths;
}

// A macro and not a function, because GTEST_SKIP returns from the function it is written in and
// must therefore stand in the test body. Without it the loops over VectorPaths() would run zero
// times and the test would pass with nothing compared.
#define SKIP_WITHOUT_VECTOR_PATHS()                                                   \
  if (VectorPaths().empty()) GTEST_SKIP() << "this processor has no vector kernel path"

// Runs every kernel of the process on one path while it lives.
class ScopedKernelPath {
 public:
  // The forced path is state of the whole process. The destructor goes back to the default choice
  // and not to a path forced earlier, so these scopes must not be nested: the end of an inner one
  // would also end the outer one's path.
  explicit ScopedKernelPath(KernelPath path) { cpu::ForceKernelPath(path); }
  ~ScopedKernelPath() { cpu::ResetKernelPath(); }
  // A copy would reset the path when it dies, while the original still counts on it.
  ScopedKernelPath(const ScopedKernelPath&) = delete;
  ScopedKernelPath& operator=(const ScopedKernelPath&) = delete;
};

// Bits, so that -0 against +0 and one NaN against another count as differences.
std::vector<uint64_t> Bits(const std::vector<double>& values) {
  // Integers also let a NaN equal itself when its bits are the same, which == on doubles never
  // does; without this, matching results that contain NaN would fail.
  std::vector<uint64_t> bits(values.size());
  for (size_t i = 0; i < values.size(); ++i) bits[i] = std::bit_cast<uint64_t>(values[i]);
  return bits;
}

TEST(KernelPath, TheEnvironmentCapsThePathAndATestCanForceOne) {
  const char* value = std::getenv("PULSOR_KERNELS");
  // The expected path follows the variable, so the test holds both in a normal run and in the run
  // with PULSOR_KERNELS=plain. The null check comes first because a std::string must not be built
  // from a null pointer.
  const bool plain = value != nullptr && std::string(value) == "plain";
  EXPECT_EQ(cpu::ActiveKernelPath(), plain ? KernelPath::kPlain : cpu::BestKernelPath());
  EXPECT_TRUE(cpu::KernelPathAvailable(KernelPath::kPlain));
  // A forced path wins over the environment: kAvx2 must become active here even when the variable
  // says plain, as long as the processor has it.
  for (const KernelPath path : {KernelPath::kPlain, KernelPath::kAvx2}) {
    if (!cpu::KernelPathAvailable(path)) continue;
    cpu::ForceKernelPath(path);
    EXPECT_EQ(cpu::ActiveKernelPath(), path);
  }
  // Later tests in the same process need the default path back; the line below checks that the
  // reset returns to the environment's choice and not to the path forced last.
  cpu::ResetKernelPath();
  EXPECT_EQ(cpu::ActiveKernelPath(), plain ? KernelPath::kPlain : cpu::BestKernelPath());
}

// --- The beat search's transition step -------------------------------------------------

// A table shaped as the beat search builds it (a peak at k = j falling off with the tempo
// ratio, rows shifted by their own normalisation), or any values.
std::vector<double> SearchTable(int32_t count, double lambda, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> shift(0.0, 3.0);
  std::vector<double> logA(static_cast<size_t>(count) * count);
  for (int32_t k = 0; k < count; ++k) {
    // Drawn once per row, so it moves all of row k together. The best k of a column then depends
    // on the shifts as well and is not simply the one on the diagonal.
    const double norm = shift(engine);
    for (int32_t j = 0; j < count; ++j) {
      // Zero on the diagonal and growing away from it. For k = 0, j = 1 it is |27/28 - 1| =
      // 0.0357, which with lambda 300 gives about -10.7 before the shift.
      const double d = std::fabs((27.0 + k) / (27.0 + j) - 1.0);
      logA[static_cast<size_t>(k) * count + j] = -lambda * d - norm;
    }
  }
  return logA;
}

struct TransitionOut {
  std::vector<double> best;
  // The winning k for each j, kept in one byte: indices run from 0 to 255, so 256 intervals is the
  // largest table that fits, and the size test goes up to exactly that.
  std::vector<uint8_t> from;
};

TransitionOut Transition(TransitionStep& step, KernelPath path, const std::vector<double>& last) {
  const size_t n = last.size();
  // Sentinels: every value must be written.
  TransitionOut out{std::vector<double>(n, 999.0), std::vector<uint8_t>(n, 77)};
  // The path is passed in, so the path forced for the process plays no part in these comparisons.
  step.RunWith(path, last, out.best, out.from);
  return out;
}

void ExpectSameTransition(TransitionStep& step, const std::vector<double>& last) {
  // One step object serves the plain form and then each vector form, and callers reuse it from
  // frame to frame. Whatever it keeps between calls must not change a result.
  const TransitionOut want = Transition(step, KernelPath::kPlain, last);
  for (const KernelPath path : VectorPaths()) {
    SCOPED_TRACE(cpu::KernelPathName(path));
    const TransitionOut got = Transition(step, path, last);
    // A failed ASSERT leaves only this helper, which is why it returns void; the caller's loops go
    // on with the next input.
    ASSERT_EQ(Bits(got.best), Bits(want.best));
    ASSERT_EQ(got.from, want.from);
  }
}

TEST(KernelPaths, TransitionStepOnRandomTablesOfEverySize) {
  SKIP_WITHOUT_VECTOR_PATHS();
  // A fixed seed repeats the same inputs on each run. The engine's output is laid down by the C++
  // standard but that of the distributions is not, so another standard library may draw other
  // values.
  std::mt19937_64 engine(25);
  // An AVX2 register holds four doubles. The sizes lie below, on and either side of multiples of
  // four, so that full vectors and each possible remainder occur.
  for (const int32_t count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 84, 100, 255, 256}) {
    SCOPED_TRACE(testing::Message() << count << " intervals");
    // The spread of last decides how much of the table the vector form may skip: from
    // nearly all of it (values far apart) to none (values close together).
    for (const double spread : {1e-3, 1.0, 30.0, 1000.0}) {
      SCOPED_TRACE(testing::Message() << "spread " << spread);
      std::uniform_real_distribution<double> unit(-1.0, 1.0);
      std::vector<double> shaped = SearchTable(count, 300.0, engine);
      std::vector<double> any(shaped.size());
      // No peak on the diagonal here: the best k can be anywhere in the column, so a shortcut that
      // relied on the shape of the search's own table would give a different result.
      for (double& v : any) v = 50.0 * unit(engine);
      for (const std::vector<double>* table : {&shaped, &any}) {
        TransitionStep step(*table, count);
        for (int frame = 0; frame < 6; ++frame) {
          std::vector<double> last(static_cast<size_t>(count));
          // Runs from 0 down to -50000. Near 50000 neighbouring doubles are about 7e-12 apart, so
          // sums round more coarsely than near zero and a different order of additions would show.
          const double level = -1e4 * frame;  // far from zero, as the sums of a long piece are
          for (double& v : last) v = level + spread * unit(engine);
          ExpectSameTransition(step, last);
        }
      }
    }
  }
}

TEST(KernelPaths, TransitionStepBreaksTiesForTheLowestInterval) {
  SKIP_WITHOUT_VECTOR_PATHS();
  // Small integers make equal sums common: the lowest k must win each of them.
  std::mt19937_64 engine(26);
  // Table and last both hold -2, -1 or 0, so each sum is one of the five integers from -4 to 0 and
  // is exact. A column of six or more sums must therefore contain a tie.
  std::uniform_int_distribution<int> small(-2, 0);
  for (const int32_t count : {4, 6, 13, 64, 84}) {
    SCOPED_TRACE(count);
    std::vector<double> logA(static_cast<size_t>(count) * count);
    for (double& v : logA) v = small(engine);
    TransitionStep step(logA, count);
    for (int frame = 0; frame < 20; ++frame) {
      std::vector<double> last(static_cast<size_t>(count));
      for (double& v : last) v = small(engine);
      ExpectSameTransition(step, last);
    }
    ExpectSameTransition(step, std::vector<double>(static_cast<size_t>(count), -3.0));  // every sum of a column equal
  }
}

TEST(KernelPaths, TransitionStepWithValuesThatAreNotFinite) {
  SKIP_WITHOUT_VECTOR_PATHS();
  std::mt19937_64 engine(27);
  const int32_t count = 21;
  const std::vector<double> logA = SearchTable(count, 300.0, engine);
  // The same step runs through all the special values, so a NaN or infinity from one call must
  // leave nothing behind that alters the next.
  TransitionStep step(logA, count);
  // The two largest finite values stay finite: the table's entries are at most a few hundred in
  // size, far too small to change them when added.
  const double specials[] = {kNaN, kInf, -kInf, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
  for (const double special : specials) {
    // In groups of four, 21 values make five groups and one left over. Places 0, 1 and 3 lie in
    // the first group, 4 opens the second, 19 closes the last full one and 20 is the remainder.
    for (const int32_t at : {0, 1, 3, 4, 19, 20}) {
      SCOPED_TRACE(testing::Message() << special << " at " << at);
      std::vector<double> last(static_cast<size_t>(count));
      std::uniform_real_distribution<double> unit(-5.0, 0.0);
      for (double& v : last) v = unit(engine);
      last[static_cast<size_t>(at)] = special;
      ExpectSameTransition(step, last);
    }
  }
  // And in the table itself.
  for (const double special : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(special);
    std::vector<double> table = logA;
    // Row 5, column 6, next to the diagonal, where the large values of the column are. Together
    // with the entry at row 0, column 0 only two columns are touched; the others must come out as
    // usual.
    table[5 * count + 6] = special;
    table[0] = special;
    TransitionStep odd(table, count);
    // All equal, so the table alone decides which k wins.
    std::vector<double> last(static_cast<size_t>(count), -1.0);
    ExpectSameTransition(odd, last);
  }
}

TEST(KernelPaths, RingAddsOnEveryLengthLeaveTheSameValues) {
  SKIP_WITHOUT_VECTOR_PATHS();
  std::mt19937_64 engine(28);
  std::uniform_int_distribution<int32_t> lengthOf(1, 120);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int32_t count = 40;
  std::vector<int32_t> length(count), slot(count + 1, 0);
  for (int32_t k = 0; k < count; ++k) {
    length[static_cast<size_t>(k)] = k < 8 ? k + 1 : lengthOf(engine);  // 1 .. 8: every remainder
    // Each ring starts at a multiple of four: a length of 5 takes (5 + 3) / 4 * 4 = 8 places. The
    // first slots are 0, 4, 8, 12, 16, 24, and the extra last entry is the total size.
    slot[static_cast<size_t>(k) + 1] = slot[static_cast<size_t>(k)] + (length[static_cast<size_t>(k)] + 3) / 4 * 4;
  }
  std::vector<double> start(static_cast<size_t>(slot.back()));
  for (double& v : start) v = 1e5 * unit(engine);
  for (const KernelPath path : VectorPaths()) {
    SCOPED_TRACE(cpu::KernelPathName(path));
    std::vector<double> want = start;
    std::vector<double> got = start;
    // Runs of 1 to 4 frames at a time (the search's own), and one of 5.
    for (const int32_t frames : {1, 2, 3, 4, 5, 4}) {
      std::vector<double> add(static_cast<size_t>(frames) * count);
      // Near 1e4 half the gap between doubles is about 0.9e-12. Additions of up to 1e-12 may then
      // vanish one at a time yet count when summed first, so both forms must add the frames in the
      // same order.
      for (double& v : add) v = unit(engine) * (frames == 3 ? 1e-12 : 3.0);
      if (frames == 5) add[2] = kNaN;
      AddToRings(KernelPath::kPlain, want.data(), slot.data(), length.data(), add.data(), count, frames);
      AddToRings(path, got.data(), slot.data(), length.data(), add.data(), count, frames);
    }
    for (int32_t k = 0; k < count; ++k) {
      // Only the ring's own values are compared. The padding up to the next slot is left out, so a
      // vector form may add into it.
      for (int32_t i = 0; i < length[static_cast<size_t>(k)]; ++i) {
        const size_t at = static_cast<size_t>(slot[static_cast<size_t>(k)] + i);
        ASSERT_EQ(std::bit_cast<uint64_t>(got[at]), std::bit_cast<uint64_t>(want[at])) << "interval " << k << " value " << i;
      }
    }
  }
}

// The whole search on each path: random activations, every size of tempo range.
TEST(KernelPaths, BeatSearchFindsTheSameBeatsOnEveryPath) {
  SKIP_WITHOUT_VECTOR_PATHS();
  std::mt19937_64 engine(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The number of intervals is max - min + 1: 1 for the first row, 84 for 27..110 and 256 for
  // 40..295, the most a byte can index. The rows of 1, 2 and 5 frames are shorter than even one
  // interval.
  const struct {
    int32_t minInterval, maxInterval;
    size_t frames;
    bool prior;
  } rows[] = {{1, 1, 50, false},   {2, 6, 301, true},     {3, 3, 302, false},   {4, 7, 303, true},
              {5, 9, 400, true},   {27, 110, 3000, true}, {40, 295, 1501, false}, {27, 110, 1, true},
              {27, 110, 2, false}, {27, 110, 5, true},    {30, 33, 200, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.minInterval << ".." << row.maxInterval << ", " << row.frames << " frames");
    // Beats every 50 frames, blurred, over noise; and one with a NaN in it.
    for (const bool withNaN : {false, true}) {
      std::vector<double> act(row.frames);
      for (size_t t = 0; t < act.size(); ++t) act[t] = (t % 50 < 2 ? 0.8 : 0.1) * unit(engine);
      if (withNaN && act.size() > 10) act[act.size() / 2] = kNaN;
      std::vector<double> beatLog(act.size()), restLog(act.size());
      // Computed once, outside any forced path, so both searches read the same logs and a
      // difference can only come from the search.
      ObservationLogs(act, 5.0, beatLog, restLog);
      BeatViterbiSpec search;
      search.minInterval = row.minInterval;
      search.maxInterval = row.maxInterval;
      if (row.prior) search.framePrior = TempoPriorPerFrame(row.minInterval, row.maxInterval, 100.0, 120.0, 0.5, 2.0);
      std::vector<int32_t> want;
      {
        // TrackBeats takes no path, so it has to be steered through the process. The braces end
        // this scope before the vector one begins.
        const ScopedKernelPath plain(KernelPath::kPlain);
        want = TrackBeats(beatLog, restLog, search);
      }
      for (const KernelPath path : VectorPaths()) {
        SCOPED_TRACE(cpu::KernelPathName(path));
        const ScopedKernelPath scoped(path);
        EXPECT_EQ(TrackBeats(beatLog, restLog, search), want);
      }
    }
  }
}

// --- The logarithm ----------------------------------------------------------------------

TEST(KernelPaths, LogarithmsOfEveryKindOfValue) {
  SKIP_WITHOUT_VECTOR_PATHS();
  std::mt19937_64 engine(32);
  // Reaches below 2.2e-308, where doubles become subnormal, and stops at 1e308, just under the
  // largest double.
  std::uniform_real_distribution<double> exponent(-320.0, 308.0);
  std::uniform_real_distribution<double> near(0.999, 1.001);
  std::vector<double> x;
  for (int i = 0; i < 4000; ++i) x.push_back(std::pow(10.0, exponent(engine)));
  for (int i = 0; i < 1000; ++i) x.push_back(near(engine));  // ln close to 0
  // Either side of the reduction's boundary at sqrt(1/2), and of each power of two.
  const double sqrtHalf = 0.70710678118654752440;
  // 300 exponents, from the smallest subnormal to 2^1019. At the very first one the neighbour
  // below is 0 and p * sqrtHalf rounds back to p, so the list holds repeats, which do no harm.
  for (int e = -1074; e <= 1023; e += 7) {
    const double p = std::ldexp(1.0, e);
    for (const double v : {p, std::nextafter(p, 0.0), std::nextafter(p, kInf), p * sqrtHalf,
                           std::nextafter(p * sqrtHalf, 0.0), std::nextafter(p * sqrtHalf, kInf)}) {
      x.push_back(v);
    }
  }
  // Both signs of zero, infinity and NaN, then the smallest subnormal, the smallest normal and the
  // largest double.
  for (const double v : {1.0, 2.0, 0.5, 0.0, -0.0, -1.0, -kInf, kInf, kNaN, -kNaN, 4.9e-324, 2.2250738585072014e-308,
                         std::numeric_limits<double>::max(), 1e-6, 1.0 - 1e-6}) {
    x.push_back(v);
  }
  std::shuffle(x.begin(), x.end(), engine);  // special values in every lane
  std::vector<double> want(x.size());
  DetLogs(KernelPath::kPlain, x, want);
  // Ties the list form to DetLog on a single value, so code may use either and get the same bits.
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(want[i]), std::bit_cast<uint64_t>(DetLog(x[i])));
  for (const KernelPath path : VectorPaths()) {
    SCOPED_TRACE(cpu::KernelPathName(path));
    // Every length up to a few vectors, and the whole list, in place too.
    for (size_t n = 0; n <= 13; ++n) {
      std::vector<double> got(n, 999.0);
      // Takes the first n values and compares them with the start of the full result: a logarithm
      // must not depend on how long the list is or on whether its value falls in a full vector or
      // the remainder.
      DetLogs(path, std::span<const double>(x.data(), n), got);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i])) << n;
    }
    std::vector<double> got = x;
    // Input and output are the same memory, so each value must be read before its place is
    // written. The list has 6815 values, three more than a multiple of four, so the remainder is
    // done in place too.
    DetLogs(path, got, got);
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i])) << "ln " << x[i];
    }
  }
}

// --- The real transform ---------------------------------------------------------------

// Magnitudes bit for bit, except that a NaN need only meet a NaN (which of the operands'
// NaNs an operation passes on is the compiler's choice of operand order in either form).
void ExpectSameMagnitudes(const std::vector<double>& got, const std::vector<double>& want) {
  // Has to stop here on a mismatch, since the loop indexes both lists by the length of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    if (std::isnan(want[k])) {
      EXPECT_TRUE(std::isnan(got[k])) << "bin " << k;
    } else {
      ASSERT_EQ(std::bit_cast<uint64_t>(got[k]), std::bit_cast<uint64_t>(want[k])) << "bin " << k << ": " << got[k]
                                                                                    << " against " << want[k];
    }
  }
}

// The first bins magnitudes (all of them unless told).
std::vector<double> MagnitudesOf(RealFft& fft, KernelPath path, const std::vector<double>& x, double scale,
                                 size_t bins = 0) {
  // 0 stands for all size / 2 + 1 bins, so a caller cannot ask for none.
  if (bins == 0) bins = x.size() / 2 + 1;
  // Sentinels past the bins asked for: nothing may be written there.
  std::vector<double> out(x.size() / 2 + 2, 999.0);
  fft.MagnitudesWith(path, x, scale, std::span<double>(out.data(), bins));
  for (size_t k = bins; k < out.size(); ++k) EXPECT_EQ(out[k], 999.0) << "bin " << k << " of " << bins;
  out.resize(bins);
  return out;
}

TEST(KernelPaths, RealTransformOfEverySize) {
  SKIP_WITHOUT_VECTOR_PATHS();
  std::mt19937_64 engine(30);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int32_t size = 4; size <= 65536; size *= 2) {
    SCOPED_TRACE(size);
    RealFft fft(size);
    for (int round = 0; round < (size <= 4096 ? 4 : 1); ++round) {
      std::vector<double> x(static_cast<size_t>(size));
      // Round 1 makes values whose squares underflow to zero, round 2 values whose squares
      // overflow to infinity. Rounds 0 and 3 are ordinary, the last with another scale. Sizes
      // above 4096 run round 0 only, to save time.
      for (double& v : x) v = unit(engine) * (round == 1 ? 1e-300 : round == 2 ? 1e300 : 1.0);
      const double scale = round == 3 ? 2.0 / 512.0 : 1.0;
      const std::vector<double> want = MagnitudesOf(fft, KernelPath::kPlain, x, scale);
      for (const KernelPath path : VectorPaths()) {
        SCOPED_TRACE(cpu::KernelPathName(path));
        ExpectSameMagnitudes(MagnitudesOf(fft, path, x, scale), want);
      }
      // Fewer bins, as the front end asks (the bands and the chroma read the lower ones).
      const size_t half = static_cast<size_t>(size / 2);
      // For size 4, half is 2 and the list reads 1, 2, 5, 1, 1, 2; the 5 is passed over because
      // only 3 bins exist. With size at least 4 no entry is 0, which would mean all bins.
      for (const size_t bins : {size_t{1}, size_t{2}, size_t{5}, half / 3 + 1, half - 1, half}) {
        if (bins > half + 1) continue;
        SCOPED_TRACE(testing::Message() << bins << " bins");
        // Asking for fewer bins must give exactly the start of the full result, in the plain form
        // as well.
        const std::vector<double> first(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(bins));
        ExpectSameMagnitudes(MagnitudesOf(fft, KernelPath::kPlain, x, scale, bins), first);
        for (const KernelPath path : VectorPaths()) {
          SCOPED_TRACE(cpu::KernelPathName(path));
          ExpectSameMagnitudes(MagnitudesOf(fft, path, x, scale, bins), first);
        }
      }
    }
  }
}

// The transform of window * x, with the product made inside, against the transform of the
// product made first.
TEST(KernelPaths, WindowedTransformIsTheTransformOfTheProduct) {
  std::mt19937_64 engine(36);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const int32_t size : {4, 16, 32, 64, 1024, 4096}) {
    SCOPED_TRACE(size);
    RealFft fft(size);
    std::vector<double> x(static_cast<size_t>(size)), w(x.size()), product(x.size());
    for (double& v : x) v = unit(engine);
    for (double& v : w) v = unit(engine);
    // Each product is rounded to a double here. The transform must round it likewise inside:
    // fusing the product with a following addition would change the last bits.
    for (size_t i = 0; i < x.size(); ++i) product[i] = w[i] * x[i];
    const std::vector<double> want = MagnitudesOf(fft, KernelPath::kPlain, product, 0.5);
    // The plain form is itself under test against the product made first, so this test runs
    // without any vector path and only passes over a path the processor lacks.
    for (const KernelPath path : {KernelPath::kPlain, KernelPath::kAvx2}) {
      if (!cpu::KernelPathAvailable(path)) continue;
      SCOPED_TRACE(cpu::KernelPathName(path));
      for (const size_t bins : {want.size(), want.size() / 2}) {
        std::vector<double> got(bins + 1, 999.0);
        fft.WindowedMagnitudesWith(path, x.data(), w.data(), 0.5, std::span<double>(got.data(), bins));
        EXPECT_EQ(got.back(), 999.0);
        // The sentinel has to go before the comparison, which asks for equal sizes.
        got.pop_back();
        ExpectSameMagnitudes(got, std::vector<double>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(bins)));
      }
    }
  }
}

TEST(KernelPaths, RealTransformOfSpecialInputs) {
  SKIP_WITHOUT_VECTOR_PATHS();
  const int32_t size = 1024;
  RealFft fft(size);
  std::mt19937_64 engine(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const struct {
    const char* name;
    double value;  // at every fifth point, the others random (or all of them, for zeros)
    bool everywhere;
  } rows[] = {{"zeros", 0.0, true},
              {"negative zeros", -0.0, true},
              {"a constant", 0.25, true},
              {"subnormals", 4.9e-324, false},
              {"infinities", std::numeric_limits<double>::infinity(), false},
              {"NaNs", kNaN, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> x(static_cast<size_t>(size));
    // Steps of five visit places 0, 1, 2 and 3 of a group of four in turn (0, 5, 10, 15), so the
    // special value meets each lane.
    for (size_t i = 0; i < x.size(); ++i) x[i] = row.everywhere || i % 5 == 0 ? row.value : unit(engine);
    const std::vector<double> want = MagnitudesOf(fft, KernelPath::kPlain, x, 1.0);
    for (const KernelPath path : VectorPaths()) {
      SCOPED_TRACE(cpu::KernelPathName(path));
      ExpectSameMagnitudes(MagnitudesOf(fft, path, x, 1.0), want);
    }
  }
}

// --- The front end's sample loops --------------------------------------------------------

TEST(KernelPaths, SampleLoopsOfEveryLength) {
  SKIP_WITHOUT_VECTOR_PATHS();
  std::mt19937_64 engine(33);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const int32_t count : {0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 33, 441, 1024}) {
    SCOPED_TRACE(count);
    std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
    for (size_t i = 0; i < left.size(); ++i) {
      left[i] = static_cast<float>(unit(engine));
      // Every third pair is equal; in the others the right channel is tiny beside the left.
      right[i] = i % 3 == 0 ? left[i] : static_cast<float>(unit(engine) * 1e-30);
    }
    // The 40 extra values let the sums of squares below start as far in as x + 40 and still read
    // count values.
    std::vector<double> x(static_cast<size_t>(count) + 40), w(x.size());
    for (double& v : x) v = unit(engine);
    for (double& v : w) v = unit(engine);
    std::vector<double> taps(33);
    for (double& v : taps) v = unit(engine) / 8.0;
    for (const KernelPath path : VectorPaths()) {
      SCOPED_TRACE(cpu::KernelPathName(path));
      // One place more than the loops should fill: a vector write past count shows up as a
      // difference.
      std::vector<double> want(static_cast<size_t>(count) + 1, 999.0), got = want;
      MonoMix(KernelPath::kPlain, left.data(), right.data(), want.data(), count);
      MonoMix(path, left.data(), right.data(), got.data(), count);
      ASSERT_EQ(Bits(got), Bits(want)) << "mono mix";

      // Starts 0, 1, 7 and 40 cannot all be aligned to a vector of four doubles, and the ranges
      // may overlap, which is fine for input that is only read.
      const double* four[4] = {x.data(), x.data() + 1, x.data() + 7, x.data() + 40};
      double sumsWant[4], sumsGot[4];
      SumsOfSquares4(KernelPath::kPlain, four, count, sumsWant);
      SumsOfSquares4(path, four, count, sumsGot);
      for (int l = 0; l < 4; ++l) ASSERT_EQ(std::bit_cast<uint64_t>(sumsGot[l]), std::bit_cast<uint64_t>(sumsWant[l])) << l;

      for (const int32_t tapCount : {1, 4, 5, 33}) {
        SCOPED_TRACE(testing::Message() << tapCount << " taps");
        const double* phase[4] = {x.data(), x.data() + 3, x.data() + 5, x.data() + 9};
        std::vector<double> filteredWant(static_cast<size_t>(count) + 1, 999.0), filteredGot = filteredWant;
        DecimateBy4(KernelPath::kPlain, taps.data(), tapCount, phase, count, filteredWant.data());
        DecimateBy4(path, taps.data(), tapCount, phase, count, filteredGot.data());
        ASSERT_EQ(Bits(filteredGot), Bits(filteredWant)) << "filter";
      }

      // The phases of 4 count samples (past count in each phase: untouched).
      std::vector<double> samples(4 * static_cast<size_t>(count));
      for (double& v : samples) v = unit(engine);
      std::vector<double> phasesWant(4 * (static_cast<size_t>(count) + 1), 999.0), phasesGot = phasesWant;
      const auto split = [&](std::vector<double>& all, KernelPath p) {
        // Four phases in one buffer, each count values and one sentinel, so a phase that runs over
        // spoils a place that is compared.
        const size_t stride = static_cast<size_t>(count) + 1;
        double* const phases[4] = {all.data(), all.data() + stride, all.data() + 2 * stride, all.data() + 3 * stride};
        SplitPhases4(p, samples.data(), count, phases);
      };
      split(phasesWant, KernelPath::kPlain);
      split(phasesGot, path);
      ASSERT_EQ(Bits(phasesGot), Bits(phasesWant)) << "phases";
      if (count > 0) {
        // Phase 1 starts at count + 1 and must open with the second sample. This pins down the
        // plain form itself, which a comparison between two forms cannot do.
        ASSERT_EQ(phasesWant[static_cast<size_t>(count) + 1], samples[1]);
      }

      std::vector<double> productWant(x.size(), 999.0), productGot = productWant;
      // Fills only the first count places; the other 40 must keep their sentinel.
      Multiply(KernelPath::kPlain, w.data(), x.data(), productWant.data(), count);
      Multiply(path, w.data(), x.data(), productGot.data(), count);
      ASSERT_EQ(Bits(productGot), Bits(productWant)) << "window";
    }
  }
}

// The whole front end: every series it keeps, on each path, for audio pushed in blocks of
// every kind of size (the vector paths move samples in runs that the block edges cut).
FrameFeatures FrontEnd(const signals::StereoSignal& audio, const FrontEndParams& params, const std::vector<int32_t>& blocks,
                       bool mono) {
  FrameProcessor processor(params);
  size_t at = 0;
  for (size_t b = 0; at < audio.Frames(); ++b) {
    // Block sizes are used in rotation and the last block is cut to what is left, so 1 << 30 means
    // a single push. Sizes must be above zero, or the loop would never advance.
    const size_t n = std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), audio.Frames() - at);
    // For mono both channels point at the same samples.
    processor.Push(audio.left.data() + at, (mono ? audio.left : audio.right).data() + at, static_cast<int32_t>(n));
    at += n;
  }
  return processor.Finish();
}

void ExpectSameFeatures(const FrameFeatures& got, const FrameFeatures& want) {
  EXPECT_EQ(got.sampleCount, want.sampleCount);
  EXPECT_EQ(Bits(got.odf), Bits(want.odf));
  EXPECT_EQ(Bits(got.odfLow), Bits(want.odfLow));
  EXPECT_EQ(Bits(got.odfBalanced), Bits(want.odfBalanced));
  EXPECT_EQ(got.loud, want.loud);
  ASSERT_EQ(got.blockBands.size(), want.blockBands.size());
  for (size_t i = 0; i < want.blockBands.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(got.blockBands[i]), std::bit_cast<uint32_t>(want.blockBands[i])) << "block band " << i;
  }
  ASSERT_EQ(got.harmony.size(), want.harmony.size());
  for (size_t i = 0; i < want.harmony.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(got.harmony[i]), std::bit_cast<uint32_t>(want.harmony[i])) << "harmony " << i;
  }
}

TEST(KernelPaths, FrontEndKeepsTheSameSeriesOnEveryPath) {
  SKIP_WITHOUT_VECTOR_PATHS();
  // Drums over noise with silent stretches (loud and quiet frames), long enough for the rings
  // to wrap several times.
  signals::StereoSignal music = signals::Silence(9.0);
  signals::Prng prng(34);
  for (size_t i = 0; i < music.Frames(); ++i) {
    // Frames 30000 to 59999 get no noise, and so on every 90000 frames; the drums are laid over
    // this afterwards.
    const bool quiet = (i / 30000) % 3 == 1;
    music.left[i] = quiet ? 0.0f : 0.05f * prng.Uniform();
    music.right[i] = quiet ? 0.0f : 0.05f * prng.Uniform();
  }
  signals::AddEvery(music, signals::Drum::Kick, 125.0, 1.0, 0.0, 0.5, 9.0, 0.6f, prng);
  signals::AddEvery(music, signals::Drum::HiHat, 125.0, 0.5, 0.0, 0.5, 9.0, 0.2f, prng);
  const struct {
    const char* name;
    double seconds;
    std::vector<int32_t> blocks;
    bool mono;
    int32_t decimation;
    int32_t fluxReference;
  } rows[] = {
      {"blocks of 1024", 9.0, {1024}, false, 4, 2},
      {"odd blocks, mono", 9.0, {1, 7, 441, 1000, 4096, 3}, true, 4, 2},
      {"one push", 9.0, {1 << 30}, false, 4, 1},
      {"no decimation", 3.0, {512, 333}, false, 1, 2},
      {"shorter than a loudness frame", 300.0 / 44100.0, {1024}, false, 4, 2},
      {"four loudness frames less one sample", 4.0 * 441 / 44100.0 - 1.0 / 44100.0, {100}, false, 4, 2},
      {"nothing", 0.0, {1024}, false, 4, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    signals::StereoSignal audio = music;
    // Rounded and not cut off, because the seconds are fractions that may land just below a whole
    // number: four times 441 less one has to give 1763 frames. No row may exceed the 9 seconds of
    // music, or resize would pad it with zeros.
    const size_t frames = static_cast<size_t>(std::llround(row.seconds * 44100.0));
    audio.left.resize(frames);
    audio.right.resize(frames);
    FrontEndParams params;
    params.harmonyDecimation = row.decimation;
    params.fluxReference = row.fluxReference;
    FrameFeatures want;
    {
      // Covers the building of the processor, all its pushes and Finish, since FrontEnd does all
      // three inside.
      const ScopedKernelPath plain(KernelPath::kPlain);
      want = FrontEnd(audio, params, row.blocks, row.mono);
    }
    for (const KernelPath path : VectorPaths()) {
      SCOPED_TRACE(cpu::KernelPathName(path));
      const ScopedKernelPath scoped(path);
      ExpectSameFeatures(FrontEnd(audio, params, row.blocks, row.mono), want);
    }
  }
}

}  // namespace
}  // namespace pulsor::precise
