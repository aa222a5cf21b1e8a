/*
 * Checks the numeric routines against hand-worked tables and against independent arithmetic. Many
 * tests fill a local table of cases and run it through one loop whose failure message names the
 * inputs. Doubles are compared exactly where a result is defined as the nearest double, and with a
 * tolerance where the routine approximates. The exact sum is held against a plain 128-bit total,
 * before and after normalising, and the exact quotient against IEEE division. Random inputs come
 * from fixed seeds, so a failure can be repeated.
 */
#include "data/table/numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qz {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t I64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t I64Min = std::numeric_limits<int64_t>::min();

// Equal as doubles, NaN equal to NaN and the sign of zero ignored.
void ExpectSame(double actual, double expected, const char* what, double x, int32_t n) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what << "(" << x << ", " << n << ") = " << actual;
  else
    EXPECT_EQ(actual, expected) << what << "(" << x << ", " << n << ")";
}

// 1.005 is stored slightly below its decimal value, yet its digits 1005 at n = -2 give (1005 + 5)
// / 10 = 101, hence 1.01. The sum 0.1 + 0.2 has the digits of 0.30000000000000004, so its ceiling
// in tenths is 0.4. The rows at -309 and 309 lie just outside the exponents for which digits are
// examined.
TEST(NumericsTest, DecimalRoundingOnShortestDigits) {
  struct TCase {
    double X;
    int32_t N;
    double Round, Ceil, Floor;
  };
  const std::vector<TCase> cases = {
      // Binary values just below the decimal tie still round up on their decimal digits.
      {2.345, -2, 2.35, 2.35, 2.34},
      {-2.345, -2, -2.35, -2.34, -2.35},
      {1.005, -2, 1.01, 1.01, 1.0},
      {2.675, -2, 2.68, 2.68, 2.67},
      {0.125, -2, 0.13, 0.13, 0.12},
      {2.0, 0, 2.0, 2.0, 2.0},
      {2.01, 0, 2.0, 3.0, 2.0},
      {-2.01, 0, -2.0, -2.0, -3.0},
      {-0.5, 0, -1.0, 0.0, -1.0},
      {1234.5, 0, 1235.0, 1235.0, 1234.0},
      {12345.0, 2, 12300.0, 12400.0, 12300.0},
      {99.95, -1, 100.0, 100.0, 99.9},
      {0.1 + 0.2, -1, 0.3, 0.4, 0.3},
      {2.5, -1, 2.5, 2.5, 2.5},  // already a multiple
      {1e-25, -2, 0.0, 0.01, 0.0},
      {-1e-25, 0, 0.0, 0.0, -1.0},
      {1e300, 299, 1e300, 1e300, 1e300},
      {1.5e300, 300, 2e300, 2e300, 1e300},
      {0.0, -2, 0.0, 0.0, 0.0},
      {Inf, -2, Inf, Inf, Inf},
      {-Inf, 3, -Inf, -Inf, -Inf},
      {NaN, 0, NaN, NaN, NaN},
      {1.23456, -309, 1.23456, 1.23456, 1.23456},
      {5.0, 309, 0.0, Inf, 0.0},
      {-5.0, 309, 0.0, 0.0, -Inf},
  };
  for (const TCase& c : cases) {
    ExpectSame(RoundDecimal(c.X, c.N), c.Round, "RoundDecimal", c.X, c.N);
    ExpectSame(CeilDecimal(c.X, c.N), c.Ceil, "CeilDecimal", c.X, c.N);
    ExpectSame(FloorDecimal(c.X, c.N), c.Floor, "FloorDecimal", c.X, c.N);
  }
}

TEST(NumericsTest, DecimalRoundingGivesTheNearestDoubleOfTheDecimal) {
  // k / 100 rounded to hundredths is itself; to tenths the decimal rounding of k / 100.
  for (int64_t k = -20000; k <= 20000; ++k) {
    const double x = static_cast<double>(k) / 100.0;
    ASSERT_EQ(RoundDecimal(x, -2), x) << k;
    // Half away from zero in integers: the 5 takes the sign of k before the truncating division,
    // so 15 gives 2 and -15 gives -2.
    const int64_t tenths = (k >= 0 ? k + 5 : k - 5) / 10;
    ASSERT_EQ(RoundDecimal(x, -1), static_cast<double>(tenths) / 10.0) << k;
  }
}

// The two nearest modes part at ties only: 2.5 goes to 2 or to 3. With step 2 the multiples are
// counted first, so 7 / 2 = 3.5 rounds to 4 and returns 8, while 5 / 2 = 2.5 rounds to 2 and
// returns 4. For 1e300 at step 1e-300 the quotient is infinite and x comes back unchanged.
TEST(NumericsTest, RoundToStepUnderEachMode) {
  struct TCase {
    double X, Step;
    TQZRoundMode Mode;
    double Expected;
  };
  const std::vector<TCase> cases = {
      {7, 0, rmoNearestEven, 7},     {7, 0, rmoNearestMath, 7},
      {2.5, 1, rmoNearestEven, 2},   {2.5, 1, rmoNearestMath, 3},
      {3.5, 1, rmoNearestEven, 4},   {-2.5, 1, rmoNearestEven, -2},
      {-2.5, 1, rmoNearestMath, -3}, {2.7, 1, rmoDown, 2},
      {-2.3, 1, rmoDown, -3},        {2.3, 1, rmoUp, 3},
      {-2.7, 1, rmoUp, -2},          {-2.7, 1, rmoTruncate, -2},
      {2.7, 1, rmoTruncate, 2},      {7, 2, rmoNearestEven, 8},
      {5, 2, rmoNearestEven, 4},     {0, 5, rmoUp, 0},
      {1e300, 1e-300, rmoUp, 1e300}, {0.3, 0.25, rmoNearestMath, 0.25},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RoundToStep(c.X, c.Step, c.Mode), c.Expected)
        << c.X << " step " << c.Step << " mode " << int(c.Mode);
}

// I64Min is the answer for NaN and 1e19 but also the true value of the last row, since -2^63 is
// representable, so the result alone does not tell the cases apart. The rows next to 0.5 and 2^52
// would fail if rounding added 0.5 and truncated.
TEST(NumericsTest, RoundWithModeAndOutOfRange) {
  struct TCase {
    double X;
    TQZRoundMode Mode;
    int64_t Expected;
  };
  const std::vector<TCase> cases = {
      {0.5, rmoNearestEven, 0},
      {1.5, rmoNearestEven, 2},
      {-0.5, rmoNearestEven, 0},
      {0.5, rmoNearestMath, 1},
      {-0.5, rmoNearestMath, -1},
      {-1.2, rmoDown, -2},
      {1.2, rmoUp, 2},
      {-1.8, rmoTruncate, -1},
      {NaN, rmoNearestEven, I64Min},
      {1e19, rmoNearestEven, I64Min},
      {0.49999999999999994, rmoNearestMath, 0},
      {-0.49999999999999994, rmoNearestMath, 0},
      {4503599627370497.0, rmoNearestMath, 4503599627370497},
      {-4503599627370497.0, rmoNearestMath, -4503599627370497},
      {4503599627370497.0, rmoNearestEven, 4503599627370497},
      {-9.2233720368547758e18, rmoDown, I64Min},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RoundWithMode(c.X, c.Mode), c.Expected) << c.X << " mode " << int(c.Mode);
}

TEST(NumericsTest, RoundToPowerOfTenGivesTheNearestDoubleOfTheMultiple) {
  // Multiplying by 0.01 gives 0.35000000000000003 for 35; the multiple divided by 100 does not.
  for (int64_t k = -10000; k <= 10000; ++k) {
    const double x = static_cast<double>(k) / 100.0;
    ASSERT_EQ(RoundToPowerOfTen(x, -2, rmoNearestEven), x) << k;
  }
  // 1234.5678 counts 12 hundreds at n = 2 and, floored, 12345 tenths at n = -1. Exponent 25 lies
  // past the powers of ten that a double holds exactly, so those results are read from decimal
  // text.
  EXPECT_EQ(RoundToPowerOfTen(1234.5678, 2, rmoNearestMath), 1200.0);
  EXPECT_EQ(RoundToPowerOfTen(1234.5678, -1, rmoDown), 1234.5);
  EXPECT_EQ(RoundToPowerOfTen(-3e25, 25, rmoUp), -3e25);
  EXPECT_EQ(RoundToPowerOfTen(2.6e25, 25, rmoNearestMath), 3e25);
}

// 999 to one digit carries into a new digit: n = 2 gives 9.99, which rounds to 10 hundreds. The
// rows 0.5 and 1 stand on both sides of the value where the exponent is derived differently.
TEST(NumericsTest, RoundToSignificantDigits) {
  struct TCase {
    double X;
    int32_t Digits;
    double Expected;
  };
  const std::vector<TCase> cases = {
      {0.0456, 2, 0.046}, {12345, 2, 12000}, {-12345, 2, -12000}, {0, 3, 0},
      {999, 1, 1000},     {0.5, 1, 0.5},     {1, 1, 1},           {0.00123456, 3, 0.00123},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RoundToSignificantDigits(c.X, c.Digits, rmoNearestMath), c.Expected)
        << c.X << " to " << c.Digits;
}

// Digit counts and exponents at the ends of Int32: past every double's exponent the result is
// what any digit count (exponent) that far gives, with no overflow on the way.
TEST(NumericsTest, RoundingAtTheEndsOfTheDigitAndExponentRanges) {
  constexpr int32_t I32Min = std::numeric_limits<int32_t>::min();
  constexpr int32_t I32Max = std::numeric_limits<int32_t>::max();
  struct TCase {
    double X;
    int32_t Digits;
    TQZRoundMode Mode;
    double Expected;
  };
  // 12345 has k = 5, and 5 - I32Min is 2^31 + 5, past Int32, so the subtraction runs in Int64 and
  // is clamped to 1000. Dividing by an infinite power leaves 0. With I32Max the clamp is at -1000,
  // the scaled value is infinite and x is returned.
  const std::vector<TCase> significant = {
      {12345, I32Min, rmoNearestMath, 0},     {-12345, I32Min, rmoUp, 0},
      {12345, I32Max, rmoNearestMath, 12345}, {1e-300, I32Max, rmoDown, 1e-300},
      {1e300, I32Max, rmoNearestEven, 1e300}, {12345, -400, rmoNearestMath, 0},
  };
  for (const TCase& c : significant)
    EXPECT_EQ(RoundToSignificantDigits(c.X, c.Digits, c.Mode), c.Expected)
        << c.X << " to " << c.Digits;
  const std::vector<TCase> powers = {
      {12345, I32Min, rmoNearestMath, 12345}, {-0.5, I32Min, rmoUp, -0.5},
      {12345, I32Max, rmoNearestMath, 0},     {12345, 400, rmoNearestMath, 0},
      {12345, -400, rmoNearestMath, 12345},
  };
  for (const TCase& c : powers)
    EXPECT_EQ(RoundToPowerOfTen(c.X, c.Digits, c.Mode), c.Expected) << c.X << " at " << c.Digits;
}

TEST(NumericsTest, PowersOfTenAndFactorials) {
  EXPECT_EQ(PowerOfTen(400), Inf);
  EXPECT_EQ(PowerOfTen(309), Inf);
  EXPECT_EQ(PowerOfTen(-400), 0.0);
  EXPECT_EQ(PowerOfTen(308), 1e308);
  EXPECT_EQ(PowerOfTen(-323), 1e-323);
  EXPECT_EQ(PowerOfTen(-20), 1e-20);
  EXPECT_EQ(PowerOfTen(21), 1e21);
  EXPECT_EQ(PowerOfTen(-21), 1e-21);
  EXPECT_EQ(PowerOfTen(0), 1.0);

  // Zero has to be handled before the exponent, because the branch for n >= 309 would return -Inf
  // for it.
  EXPECT_EQ(IntTimesPowerOfTen(0, 500), 0.0);
  EXPECT_EQ(IntTimesPowerOfTen(3, -1), 0.3);
  EXPECT_EQ(IntTimesPowerOfTen(-35, -2), -0.35);
  EXPECT_EQ(IntTimesPowerOfTen(123456789012345678, -5), 1234567890123.45678);
  EXPECT_EQ(IntTimesPowerOfTen(7, 30), 7e30);
  EXPECT_EQ(IntTimesPowerOfTen(-5, 400), -Inf);
  EXPECT_EQ(IntTimesPowerOfTen(5, 309), Inf);
  // 10^-330 alone is 0 as a double, but the 19 digits of I64Max lift the product to a denormal, so
  // multiplying by PowerOfTen would not do.
  EXPECT_EQ(IntTimesPowerOfTen(I64Max, -330), 9.223372036854775807e-312);
  EXPECT_EQ(IntTimesPowerOfTen(1, -500), 0.0);

  EXPECT_EQ(Factorial(-3), 1.0);
  EXPECT_EQ(Factorial(0), 1.0);
  EXPECT_EQ(Factorial(5), 120.0);
  EXPECT_EQ(Factorial(20), 2432902008176640000.0);
  EXPECT_TRUE(std::isfinite(Factorial(170)));
  EXPECT_GT(Factorial(170), 7.25e306);
  EXPECT_EQ(Factorial(171), Inf);
}

// The mean 2.5 leaves deviations of 1.5 and 0.5 on each side, whose squares sum to 5: the
// population variance is 5 / 4 and the sample variance 5 / 3.
TEST(NumericsTest, MeanStdDev) {
  const std::vector<double> v = {1, 2, 3, 4};
  double mean = 0, dev = 0;
  MeanStdDev(v, mean, dev);
  EXPECT_EQ(mean, 2.5);
  EXPECT_DOUBLE_EQ(dev, std::sqrt(1.25));
  MeanStdDev(v, mean, dev, -1, true);
  EXPECT_DOUBLE_EQ(dev, std::sqrt(5.0 / 3.0));
  MeanStdDev(v, mean, dev, 2);
  EXPECT_EQ(mean, 1.5);
  EXPECT_DOUBLE_EQ(dev, 0.5);
  MeanStdDev(v, mean, dev, 1);
  EXPECT_EQ(mean, 1.0);
  EXPECT_EQ(dev, 0.0);
  MeanStdDev(std::span<const double>(), mean, dev);
  EXPECT_TRUE(std::isnan(mean));
  EXPECT_TRUE(std::isnan(dev));
  MeanStdDev(v, mean, dev, 0);
  EXPECT_TRUE(std::isnan(mean));
  // A count beyond the values takes them all.
  MeanStdDev(v, mean, dev, 10);
  EXPECT_EQ(mean, 2.5);

  // Far from zero the plain mean of squares minus the squared mean loses the variance.
  const double offset = 1e8;
  // The squares are near 1e16, where neighbouring doubles are 2 apart, so a variance of 1.25 would
  // vanish between them.
  const std::vector<double> far = {offset + 1, offset + 2, offset + 3, offset + 4};
  MeanStdDev(far, mean, dev);
  EXPECT_EQ(mean, offset + 2.5);
  EXPECT_NEAR(dev, std::sqrt(1.25), 1e-6);
  const std::vector<double> same = {offset, offset, offset};
  MeanStdDev(same, mean, dev, -1, true);
  EXPECT_EQ(dev, 0.0);
}

TEST(NumericsTest, Standardize) {
  std::vector<double> v = {1, 2, 3, 4};
  StandardizeArray(v, -1, false);
  const double s = std::sqrt(1.25);
  EXPECT_DOUBLE_EQ(v[0], -1.5 / s);
  EXPECT_DOUBLE_EQ(v[3], 1.5 / s);

  std::vector<double> w = {5, 7, 9};
  Standardize(w, 1, 0, 2);  // no deviation: only the mean subtracted, the third left alone
  EXPECT_EQ(w, (std::vector<double>{4, 6, 9}));
  Standardize(w, 0, 2);
  EXPECT_EQ(w, (std::vector<double>{2, 3, 4.5}));

  std::vector<double> empty;
  StandardizeArray(empty);
  EXPECT_TRUE(empty.empty());
}

// The tolerance 1e-7 sits just above the error documented for NormalCDF. The values at 1 and -1
// must add up to 1 far more closely, because the negative side is computed as 1 minus the positive
// one and the polynomial's error cancels.
TEST(NumericsTest, NormalCdfAndSafeExp) {
  EXPECT_NEAR(NormalCDF(0), 0.5, 1e-7);
  EXPECT_NEAR(NormalCDF(1.96), 0.9750021, 1e-7);
  EXPECT_NEAR(NormalCDF(-1.96), 1 - 0.9750021, 1e-7);
  EXPECT_NEAR(NormalCDF(1) + NormalCDF(-1), 1.0, 1e-15);
  EXPECT_NEAR(NormalCDF(40), 1.0, 1e-15);

  EXPECT_EQ(SafeExp(-745), 0.0);
  EXPECT_GT(SafeExp(-744.44), 0.0);
  EXPECT_EQ(SafeExp(710), Inf);
  EXPECT_TRUE(std::isfinite(SafeExp(709.78)));
  EXPECT_EQ(SafeExp(0), 1.0);
}

TEST(NumericsTest, Log2) {
  struct TCase {
    int64_t N;
    int32_t Floor, Ceil;
  };
  const std::vector<TCase> cases = {
      {1, 0, 0},
      {2, 1, 1},
      {3, 1, 2},
      {1024, 10, 10},
      {1025, 10, 11},
      {I64Max, 62, 63},
      {int64_t{1} << 62, 62, 62},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FloorLog2(c.N), c.Floor) << c.N;
    EXPECT_EQ(CeilLog2(c.N), c.Ceil) << c.N;
  }
  EXPECT_THROW(FloorLog2(0), EDivByZero);
  EXPECT_THROW(CeilLog2(0), EDivByZero);
  EXPECT_THROW(FloorLog2(-1), EInvalidOp);
  // As unsigned, I64Min is 2^63 with a single bit set; the exception shows that the sign is
  // checked before the power-of-two test.
  EXPECT_THROW(CeilLog2(I64Min), EInvalidOp);
}

// The rows around 2^63 pin down the asymmetric range: -(2^32) * 2^31 is exactly I64Min and fits,
// while 2^32 * 2^31 is one more than I64Max.
TEST(NumericsTest, OverflowAwareArithmetic) {
  struct TCase {
    int64_t A, B;
    bool MulOverflows, AddOverflows;
  };
  const std::vector<TCase> cases = {
      {3, 4, false, false},
      {I64Max, 2, true, true},
      {I64Min, -1, true, true},
      {I64Max, 1, false, true},
      {I64Min, 1, false, false},
      {-1, I64Min, true, true},
      {int64_t{1} << 32, (int64_t{1} << 31) - 1, false, false},
      {-(int64_t{1} << 32), int64_t{1} << 31, false, false},
      {int64_t{1} << 32, int64_t{1} << 31, true, false},
      {int64_t{1} << 32, int64_t{1} << 32, true, false},
  };
  for (const TCase& c : cases) {
    int64_t p = 0;
    EXPECT_EQ(MulOverflow(c.A, c.B, p), c.MulOverflows) << c.A << " * " << c.B;
    // Unsigned arithmetic wraps modulo 2^64 by definition, so it yields the expected low 64 bits
    // without a signed overflow of its own.
    EXPECT_EQ(p, static_cast<int64_t>(static_cast<uint64_t>(c.A) * static_cast<uint64_t>(c.B)));
    int64_t a = c.A;
    EXPECT_EQ(AddOverflow(a, c.B), !c.AddOverflows) << c.A << " + " << c.B;
    EXPECT_EQ(a, static_cast<int64_t>(static_cast<uint64_t>(c.A) + static_cast<uint64_t>(c.B)));
  }
}

TEST(NumericsTest, CompensatedProduct) {
  // (1 + 2^-30)^2 = 1 + 2^-29 + 2^-60: the last term is lost in the product and kept as error.
  TCompensatedSum acc;
  AddProductCompensated(acc, 1 + 0x1p-30, 1 + 0x1p-30);
  EXPECT_EQ(acc.Sum, 1 + 0x1p-29);
  EXPECT_EQ(acc.Error, 0x1p-60);
  // Subtracting the exact square leaves -2^-60, which is raised to 0. With 2^-52 more the
  // difference is positive and keeps the small term, where plain arithmetic would return 2^-52.
  EXPECT_EQ(SubtractSquareCompensated(1 + 0x1p-29, 1 + 0x1p-30), 0.0);
  EXPECT_EQ(SubtractSquareCompensated(1 + 0x1p-29 + 0x1p-52, 1 + 0x1p-30), 0x1p-52 - 0x1p-60);
  EXPECT_EQ(SubtractSquareCompensated(1, 2), 0.0);
}

// The total cannot overflow for the inputs used here: at most 1000 values of magnitude up to 2^63
// stay below 2^73.
__int128 Reference(const std::vector<int64_t>& values) {
  __int128 s = 0;
  for (int64_t v : values) s += v;
  return s;
}

// normalizeEvery > 0 normalises after that many additions, as a long-running sum may.
void ExpectExactSum(const std::vector<int64_t>& values, const char* label,
                    size_t normalizeEvery = 0) {
  TExactSum acc;
  for (size_t i = 0; i < values.size(); ++i) {
    ExactSumAdd(acc, values[i]);
    if (normalizeEvery && (i + 1) % normalizeEvery == 0) ExactSumNormalize(acc);
  }
  const __int128 expected = Reference(values);
  // acc may still hold limbs wider than 32 bits here. The readers leave it unchanged, so it can be
  // normalised and read again below against the same total. The conversion of that total to double
  // rounds once, which is what ExactSumToFloat has to match.
  EXPECT_EQ(ExactSumToFloat(acc), static_cast<double>(expected)) << label << " before";
  int64_t before = 0;
  const bool fitsBefore = ExactSumToInt64(acc, before);
  EXPECT_EQ(fitsBefore, expected >= I64Min && expected <= I64Max) << label << " before";
  if (fitsBefore) {
    EXPECT_EQ(before, static_cast<int64_t>(expected)) << label << " before";
  }
  ExactSumNormalize(acc);
  EXPECT_EQ(ExactSumToFloat(acc), static_cast<double>(expected)) << label;
  int64_t r = 0;
  const bool fits = expected >= I64Min && expected <= I64Max;
  ASSERT_EQ(ExactSumToInt64(acc, r), fits) << label;
  if (fits) {
    EXPECT_EQ(r, static_cast<int64_t>(expected)) << label;
  }
}

TEST(NumericsTest, ExactSum) {
  struct TCase {
    const char* Label;
    std::vector<int64_t> Values;
  };
  // In "max twice" the second addition wraps limb 0 to -2 and carries 2^32 into limb 1, which
  // stands for 2^64 - 2. Taking both maxima away again must end in range, so an overflow on the
  // way may not stick.
  const std::vector<TCase> cases = {
      {"empty", {}},
      {"small", {1, -2, 3}},
      {"max twice", {I64Max, I64Max}},
      {"max twice and back", {I64Max, I64Max, -I64Max, -I64Max, 5}},
      // The minimum added to a non-negative limb does not overflow and must not carry.
      {"min after positive", {5, I64Min}},
      {"min", {I64Min}},
      {"min twice", {I64Min, I64Min}},
      {"min then max", {I64Min, I64Max}},
      {"minus one", {-1}},
      {"max then one", {I64Max, 1}},
      {"min then minus one", {I64Min, -1}},
      {"back into range", {I64Max, 1, -2}},
      {"many max", std::vector<int64_t>(1000, I64Max)},
      {"many min", std::vector<int64_t>(1000, I64Min)},
  };
  for (const TCase& c : cases) ExpectExactSum(c.Values, c.Label);

  std::mt19937_64 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<int64_t> values(1 + rng() % 300);
    for (int64_t& v : values) {
      // About a quarter of the values are arbitrary 64-bit patterns, a quarter lie at the ends of
      // Int64 to force carries both ways, and the rest are small.
      switch (rng() % 4) {
        case 0:
          v = static_cast<int64_t>(rng());
          break;
        case 1:
          v = rng() % 2 ? I64Max - static_cast<int64_t>(rng() % 3) : I64Min;
          break;
        default:
          v = static_cast<int64_t>(rng() % 2001) - 1000;
      }
    }
    // Every third round also normalises after each 1 to 7 additions, so later values land on limbs
    // that have already been redistributed.
    ExpectExactSum(values, "random", round % 3 == 0 ? 1 + rng() % 7 : 0);
  }

  // Limbs that only cancel at the end: 2^31 units of 2^32, minus one.
  TExactSum split;
  ExactSumAddToLimb(split, 1, int64_t{1} << 31);
  ExactSumAddToLimb(split, 0, -1);
  int64_t fit = 0;
  // Limb 1 alone stands for 2^63, which does not fit. Normalising borrows from it for the -1 in
  // limb 0, and the total 2^63 - 1 then passes; as a double it rounds up to 2^63.
  ASSERT_TRUE(ExactSumToInt64(split, fit));
  EXPECT_EQ(fit, I64Max);
  EXPECT_EQ(ExactSumToFloat(split), 0x1p63);

  TExactSum pending;
  pending.Pending[0] = 7;
  pending.Pending[1] = 1;  // 2^32
  // The flush adds the four slots whatever this counter says and then sets it to 0.
  pending.PendingCount = 2;
  ExactSumFlush(pending);
  EXPECT_EQ(pending.PendingCount, 0);
  EXPECT_EQ(pending.Pending[0], 0);
  int64_t r = 0;
  ASSERT_TRUE(ExactSumToInt64(pending, r));
  EXPECT_EQ(r, (int64_t{1} << 32) + 7);
}

TEST(NumericsTest, ExactQuotientIsRoundedOnce) {
  const __int128 two53 = __int128{1} << 53;
  struct TCase {
    __int128 Sum;
    int64_t Count;
    double Expected;
  };
  // 1 / 3 and the smallest quotient start from 0 and gather their bits in the division loop. 2^100
  // + 1 starts with 101 bits and skips it, and the final conversion to double rounds the 1 away.
  const TCase cases[] = {
      {1, 3, 1.0 / 3},
      {-7, 2, -3.5},
      {0, 5, 0.0},
      // 2^53 + 1.9: the nearest double is 2^53 + 2 (a quotient plus a rounded remainder gives
      // 2^53).
      {9 * (two53 + 2) + (two53 + 1), 10, 9007199254740994.0},
      {-(9 * (two53 + 2) + (two53 + 1)), 10, -9007199254740994.0},
      // A sum beyond 64 bits.
      {(__int128{1} << 100) + 1, 1, std::ldexp(1.0, 100)},
      {(__int128{1} << 100) * 3, 3, std::ldexp(1.0, 100)},
      // The smallest quotient: 1 / (2^63 - 1).
      {1, std::numeric_limits<int64_t>::max(), 1.0 / 9223372036854775807.0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ExactQuotientToFloat(c.Sum, c.Count), c.Expected) << static_cast<double>(c.Sum);

  // Where sum and count are exact doubles, IEEE division is correctly rounded: the same answer.
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    const int64_t sum = static_cast<int64_t>(random() % (uint64_t{1} << 53)) - (int64_t{1} << 52);
    // The upper limit cycles through 2^1 to 2^52, so small divisors are tried as often as large
    // ones, and both operands stay small enough to convert to double exactly.
    const int64_t count = static_cast<int64_t>(random() % (uint64_t{1} << (1 + i % 52))) + 1;
    ASSERT_EQ(ExactQuotientToFloat(sum, count),
              static_cast<double>(sum) / static_cast<double>(count))
        << sum << " / " << count;
  }
}

}  // namespace
}  // namespace qz
