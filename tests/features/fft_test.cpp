// The transform: worked examples, its sign convention, bit identity with the textbook loop,
// and the precondition failures that end the process.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "features/fft.h"
#include "features/fft_variants.h"
#include "features/fftmisc.h"
#include "support/literal_block_features.h"

namespace pulsor::features {
namespace {

// Runs the transform on small worked inputs, rotations, constants, round trips and random signals,
// then checks the index helpers it is used with. Results go into Output, whose arrays are four
// elements longer than the transform and start out filled with this value, so both a skipped bin
// and a write past the end can be seen. Expectations worked out by hand allow a tolerance because
// the twiddles are rounded, while comparisons between two ways of computing the same transform
// demand equal bits. Calls with invalid arguments exit with code 1, so they are tested as death
// tests in a child process.
constexpr float kSentinel = 999.0f;

std::vector<float> RandomSignal(uint32_t n, uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> values(n);
  for (float& v : values) v = unit(engine);
  return values;
}

// Output arrays with a sentinel tail that catches a write past NumSamples.
struct Output {
  // Inside the initializers n is the parameter, not the member. The vectors must keep their n + 4
  // length, because ExpectTailUntouched reads the last four elements.
  explicit Output(uint32_t n) : n(n), real(n + 4, kSentinel), imag(n + 4, kSentinel) {}
  void ExpectTailUntouched() const {
    for (uint32_t i = n; i < n + 4; ++i) {
      EXPECT_EQ(real[i], kSentinel) << "write past the end at " << i;
      EXPECT_EQ(imag[i], kSentinel) << "write past the end at " << i;
    }
  }
  uint32_t n;
  std::vector<float> real, imag;
};

// Looks at the first n elements only, since the vectors passed in may carry a sentinel tail. It
// stops after five mismatches, so that one wrong transform of 8192 points does not flood the log.
void ExpectSameBits(const std::vector<float>& actual, const std::vector<float>& expected, uint32_t n,
                    const char* what) {
  int mismatches = 0;
  for (uint32_t i = 0; i < n && mismatches < 5; ++i) {
    if (std::bit_cast<uint32_t>(actual[i]) != std::bit_cast<uint32_t>(expected[i])) {
      ADD_FAILURE() << what << "[" << i << "] = " << actual[i] << ", expected " << expected[i];
      ++mismatches;
    }
  }
}

struct WorkedExample {
  const char* name;
  std::vector<float> realIn;
  std::vector<float> imagIn;  // empty: null ImagIn
  std::vector<float> realOut;
  std::vector<float> imagOut;
};

// The sums can be followed by hand: bin 1 of {1, 2, 3, 4} is 1 + 2i - 3 - 4i = -2 - 2i. The third
// input is i times the second, so its bins are too: i * (-2 - 2i) = 2 - 2i.
TEST(FftFloat, WorkedExamples) {
  // Tolerance: the twiddles are 1, 0 and i only to double rounding.
  const WorkedExample examples[] = {
      {"two points", {3, 1}, {}, {4, 2}, {0, 0}},
      {"four points, bin 1 is -2-2i (positive exponent)", {1, 2, 3, 4}, {}, {10, -2, -2, -2}, {0, -2, 0, 2}},
      {"four points with imaginary input", {0, 0, 0, 0}, {1, 2, 3, 4}, {0, 2, 0, -2}, {10, -2, -2, -2}},
  };
  for (const WorkedExample& example : examples) {
    SCOPED_TRACE(example.name);
    const auto n = static_cast<uint32_t>(example.realIn.size());
    Output out(n);
    fft_float(n, 0, example.realIn.data(), example.imagIn.empty() ? nullptr : example.imagIn.data(),
              out.real.data(), out.imag.data());
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_NEAR(out.real[i], example.realOut[i], 1e-6) << "bin " << i;
      EXPECT_NEAR(out.imag[i], example.imagOut[i], 1e-6) << "bin " << i;
    }
    out.ExpectTailUntouched();
  }
}

// Bin b multiplies sample n by e^(+i 2 pi n b/8). For the input e^(+i 2 pi n/8) the terms line up
// only when b + 1 is a multiple of 8, which is bin 7, and eight unit terms then add up to 8.
TEST(FftFloat, RotatingSignalLandsInTheBinOfThePositiveExponent) {
  struct Case {
    const char* name;
    float sineSign;
    uint32_t loudBin;
  };
  const Case cases[] = {{"e^(+i 2 pi n/8) lands in bin 7", 1.0f, 7}, {"e^(-i 2 pi n/8) lands in bin 1", -1.0f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> re(8), im(8);
    for (int n = 0; n < 8; ++n) {
      re[n] = static_cast<float>(std::cos(6.283185307179586 * n / 8));
      im[n] = c.sineSign * static_cast<float>(std::sin(6.283185307179586 * n / 8));
    }
    Output out(8);
    fft_float(8, 0, re.data(), im.data(), out.real.data(), out.imag.data());
    for (uint32_t b = 0; b < 8; ++b) {
      const double magnitude = std::hypot(out.real[b], out.imag[b]);
      EXPECT_NEAR(magnitude, b == c.loudBin ? 8.0 : 0.0, 1e-5) << "bin " << b;
    }
  }
}

TEST(FftFloat, ConstantInputIsAllInBinZero) {
  for (uint32_t n : {2u, 8u, 64u, 1024u, 4096u}) {
    SCOPED_TRACE(n);
    const std::vector<float> constant(n, 0.75f);
    Output out(n);
    fft_float(n, 0, constant.data(), nullptr, out.real.data(), out.imag.data());
    // 0.75 times a power of two is exact in float, so bin 0 is compared without a tolerance.
    EXPECT_EQ(out.real[0], 0.75f * static_cast<float>(n));
    EXPECT_NEAR(out.imag[0], 0.0f, 1e-9);
    // The recurrence gives the twiddle 1 + 0i only to double rounding: the other bins are
    // zero to about 1e-15 per unit of input, not exactly.
    for (uint32_t b = 1; b < n; ++b) {
      // The tolerance grows with n because each bin sums n inputs. ASSERT ends the test at the
      // first bad bin instead of reporting thousands.
      ASSERT_NEAR(out.real[b], 0.0f, 1e-9 * n) << "bin " << b;
      ASSERT_NEAR(out.imag[b], 0.0f, 1e-9 * n) << "bin " << b;
    }
  }
}

// The forward transform does not scale, as a constant 0.75 gives 0.75 * n in bin 0, so the inverse
// has to divide by n for the input to come back.
TEST(FftFloat, ForwardThenInverseGivesTheInputBack) {
  for (uint32_t n : {2u, 16u, 1024u, 4096u}) {
    SCOPED_TRACE(n);
    const std::vector<float> re = RandomSignal(n, 11 + n);
    const std::vector<float> im = RandomSignal(n, 12 + n);
    Output spectrum(n), back(n);
    fft_float(n, 0, re.data(), im.data(), spectrum.real.data(), spectrum.imag.data());
    fft_float(n, 1, spectrum.real.data(), spectrum.imag.data(), back.real.data(), back.imag.data());
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_NEAR(back.real[i], re[i], 1e-5) << "sample " << i;
      ASSERT_NEAR(back.imag[i], im[i], 1e-5) << "sample " << i;
    }
    back.ExpectTailUntouched();
  }
}

// The library takes the twiddles of the short stages from a table and reverses indices by
// table; the textbook loop runs the recurrence inside every group. Both must agree to the
// bit, below, at and above the table's largest span, in both directions, with and without
// an imaginary input.
TEST(FftFloat, BitIdenticalToTheTextbookLoop) {
  for (FftCode code : {FftCode::kPortable, FftCode::kAvx}) {
  // Availability is asked before any call with this code. A code the processor cannot run is
  // skipped with a printed note and does not fail, so a pass there says nothing about it.
  if (!FftCodeAvailable(code)) {
    std::printf("FFT code %d is not available on this processor\n", static_cast<int>(code));
    continue;
  }
  // Thirteen sizes, two directions, with and without ImagIn, and three seeds make 156 transforms
  // per code.
  for (uint32_t n = 2; n <= 8192; n *= 2) {
    for (int inverse : {0, 1}) {
      for (bool withImag : {true, false}) {
        SCOPED_TRACE("code " + std::to_string(static_cast<int>(code)) + ", N=" + std::to_string(n) +
                     (inverse ? " inverse" : " forward") + (withImag ? "" : ", null ImagIn"));
        for (uint32_t seed = 1; seed <= 3; ++seed) {
          // The two multipliers keep the real and imaginary signals different, and adding n
          // changes them with the size.
          std::vector<float> re = RandomSignal(n, seed * 7919u + n);
          std::vector<float> im = RandomSignal(n, seed * 104729u + n);
          if (seed == 3) {  // large and tiny magnitudes side by side
            // Scaling every third sample puts values near 32768 next to values near 1e-20 in the
            // same sums, where a different order of additions is more likely to change the rounded
            // result.
            for (uint32_t i = 0; i < n; i += 3) re[i] *= 32768.0f;
            for (uint32_t i = 1; i < n; i += 3) im[i] *= 1e-20f;
          }
          // Copies taken before the call show whether the transform wrote to its inputs, which are
          // const only through the pointers.
          const std::vector<float> reCopy = re, imCopy = im;
          Output fast(n), textbook(n);
          const float* imagIn = withImag ? im.data() : nullptr;
          FftFloatWith(code, n, inverse, re.data(), imagIn, fast.real.data(), fast.imag.data());
          literal::Fft(n, inverse != 0, re.data(), imagIn, textbook.real.data(), textbook.imag.data());
          ExpectSameBits(fast.real, textbook.real, n, "RealOut");
          ExpectSameBits(fast.imag, textbook.imag, n, "ImagOut");
          fast.ExpectTailUntouched();
          EXPECT_EQ(re, reCopy) << "RealIn changed";
          EXPECT_EQ(im, imCopy) << "ImagIn changed";
        }
      }
    }
  }
  }
}

// Compared by bits, so passing null instead of zeros may not even change the sign of a zero
// result.
TEST(FftFloat, NullImaginaryInputIsAllZeros) {
  for (uint32_t n : {4u, 1024u}) {
    SCOPED_TRACE(n);
    const std::vector<float> re = RandomSignal(n, 5);
    const std::vector<float> zeros(n, 0.0f);
    Output withNull(n), withZeros(n);
    fft_float(n, 0, re.data(), nullptr, withNull.real.data(), withNull.imag.data());
    fft_float(n, 0, re.data(), zeros.data(), withZeros.real.data(), withZeros.imag.data());
    ExpectSameBits(withNull.real, withZeros.real, n, "RealOut");
    ExpectSameBits(withNull.imag, withZeros.imag, n, "ImagOut");
  }
}

TEST(FftFloatDeathTest, SizeThatIsNotAPowerOfTwoEndsTheProcess) {
  // The arrays stay uninitialized because the size is rejected before anything reads them.
  float a[1024], b[1024], c[1024];
  for (uint32_t n : {0u, 1u, 3u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    // The pattern is matched against the child's stderr, and the anchors at both ends rule out
    // extra output. Parentheses are escaped because it is a regular expression. Size 1 is refused
    // too, although it is 2^0.
    const std::string message = "^Error in fft\\(\\):  NumSamples=" + std::to_string(n) + " is not power of two\n$";
    EXPECT_EXIT(fft_float(n, 0, a, nullptr, b, c), ::testing::ExitedWithCode(1), message);
  }
  // The size is checked before the arrays.
  EXPECT_EXIT(fft_float(3, 0, nullptr, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
              "^Error in fft\\(\\):  NumSamples=3 is not power of two\n$");
}

// The pointers are checked in the order RealIn, RealOut, ImagOut, and the first null one is named.
// A null ImagIn is no error: the second call passes one and is still stopped for RealOut.
TEST(FftFloatDeathTest, MissingArrayEndsTheProcessNamingTheFirstOne) {
  float a[4] = {1, 2, 3, 4}, b[4], c[4];
  EXPECT_EXIT(fft_float(4, 0, nullptr, a, b, c), ::testing::ExitedWithCode(1),
              "^Error in fft_float\\(\\):  RealIn == NULL\n$");
  EXPECT_EXIT(fft_float(4, 1, a, nullptr, nullptr, c), ::testing::ExitedWithCode(1),
              "^Error in fft_float\\(\\):  RealOut == NULL\n$");
  EXPECT_EXIT(fft_float(4, 0, a, a, b, nullptr), ::testing::ExitedWithCode(1),
              "^Error in fft_float\\(\\):  ImagOut == NULL\n$");
  EXPECT_EXIT(fft_float(4, 0, nullptr, nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
              "^Error in fft_float\\(\\):  RealIn == NULL\n$");
}

// Zero and one are refused along with sizes that have more than one bit set. 0x80000000 is the
// largest power of two a uint32_t can hold.
TEST(FftMisc, IsTransformSize) {
  const struct {
    uint32_t n;
    bool expected;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, true}, {6, false}, {1000, false},
               {1024, true}, {0x80000000u, true}, {0x80000001u, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) EXPECT_EQ(IsTransformSize(c.n), c.expected) << c.n;
}

// For a power of two the position of the lowest set bit is its exponent, 10 for 1024. For other
// values it is not a rounded logarithm: 12 is 1100 in binary and gives 2, and 3 gives 0.
TEST(FftMisc, NumberOfBitsNeededIsTheLowestSetBit) {
  const struct {
    uint32_t n, bits;
  } cases[] = {{2, 1}, {4, 2}, {1024, 10}, {0x80000000u, 31}, {12, 2}, {3, 0}};
  for (const auto& c : cases) EXPECT_EQ(NumberOfBitsNeeded(c.n), c.bits) << c.n;
}

TEST(FftMiscDeathTest, NumberOfBitsNeededBelowTwoEndsTheProcess) {
  for (uint32_t n : {0u, 1u}) {
    const std::string message =
        "^>>> Error in fftmisc: argument " + std::to_string(n) + " to NumberOfBitsNeeded is too small\\.\n$";
    EXPECT_EXIT(NumberOfBitsNeeded(n), ::testing::ExitedWithCode(1), message);
  }
}

// The lowest bits of the index are read backwards: 6 in three bits is 110, which becomes 011 = 3.
// Widths 0 and 32 are the ends of the range, where shifting a 32-bit value by its full width would
// be undefined in C++.
TEST(FftMisc, BitReversedIndex) {
  const struct {
    uint32_t index, bits, expected;
  } cases[] = {{1, 3, 4}, {6, 3, 3}, {1, 10, 512}, {0b1011, 4, 0b1101}, {1023, 10, 1023},
               {0xFF, 4, 0xF} /* higher bits dropped */, {5, 0, 0}, {1, 32, 0x80000000u}};
  for (const auto& c : cases) EXPECT_EQ(BitReversedIndex(c.index, c.bits), c.expected) << c.index << "/" << c.bits;
}

}  // namespace
}  // namespace pulsor::features
