/*
 * Rounds doubles, sums without losing low bits, and evaluates a few elementary functions. Rounding
 * to a power of ten first finds how many multiples of 10^n the result holds, as an integer, and
 * then converts count and exponent together in IntTimesPowerOfTen, so the returned double comes
 * from the decimal value itself. Mean and deviation run on TCompensatedSum accumulators that carry
 * the rounding error beside the sum. The exact sum spreads over limbs that carry upward when one
 * overflows; both readers work on a copy, so the caller's accumulator keeps its state and can take
 * more values.
 */
#include "data/table/numerics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/text/decimal_digits.h"

namespace qz {

namespace {

constexpr double Pow10Table[] = {
    1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7,
    1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,  1e6,  1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19, 1e20};
// Powers of ten exact in a double.
constexpr double ExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int64_t Pow10Int[] = {1,
                                10,
                                100,
                                1000,
                                10000,
                                100000,
                                1000000,
                                10000000,
                                100000000,
                                1000000000,
                                10000000000,
                                100000000000,
                                1000000000000,
                                10000000000000,
                                100000000000000,
                                1000000000000000,
                                10000000000000000,
                                100000000000000000,
                                1000000000000000000};
// From 2^52 upward every double is already an integer, so a quotient past this limit has no
// fraction to round, and a rounded one within it converts to Int64 without loss.
constexpr double TwoTo52 = 4503599627370496.0;
constexpr int64_t TwoTo32 = int64_t{1} << 32;

// a * 10^n read from its decimal text: correctly rounded, +-Inf and 0 at the ends.
double FromDecimalText(int64_t a, int32_t n) noexcept {
  char text[48];
  std::snprintf(text, sizeof text, "%lldE%d", static_cast<long long>(a), n);
  return std::strtod(text, nullptr);
}

double RoundIntegral(double e, TQZRoundMode mode) noexcept {
  switch (mode) {
    case rmoDown:
      return std::floor(e);
    case rmoUp:
      return std::ceil(e);
    case rmoTruncate:
      return std::trunc(e);
    case rmoNearestMath:
      // Not trunc(e + 0.5): that sum itself rounds, 0.49999999999999994 to 1 and 2^52 + 1 to
      // 2^52 + 2.
      return std::round(e);
    case rmoNearestEven:
    default: {
      const double r = std::round(e);  // ties away; bring ties back to even
      // std::round takes the tie 2.5 to 3, and 2 * round(1.25) brings it back to 2; for 3.5, 2 *
      // round(1.75) stays at 4.
      if (std::fabs(r - e) == 0.5) return 2.0 * std::round(e / 2.0);
      return r;
    }
  }
}

enum class TDecimalDirection { Round, Ceil, Floor };

// Cuts the shortest decimal digits of x, not its binary value: m holds the digits as an integer
// and x reads as m * 10^e. For 2.345 at n = -2, m = 2345, e = -3 and drop = 1: Round gives (2345 +
// 5) / 10 = 235, Floor 234 and Ceil 234 + 1, and the last step turns 235 into 2.35.
double DecimalRounding(double x, int32_t n, TDecimalDirection direction) noexcept {
  if (std::isnan(x)) return x;
  if (n < -308 || std::isinf(x) || x == 0) return x;
  if (n >= 309) {
    switch (direction) {
      case TDecimalDirection::Round:
        return 0;
      case TDecimalDirection::Ceil:
        return x > 0 ? std::numeric_limits<double>::infinity() : 0.0;
      case TDecimalDirection::Floor:
        return x > 0 ? 0.0 : -std::numeric_limits<double>::infinity();
    }
  }
  TDecimalDigits digits;
  ShortestDigits(x, digits);
  int64_t m = 0;
  for (int32_t i = 0; i < digits.Count; ++i) m = m * 10 + (digits.Digits[i] - '0');
  const int32_t e = digits.Exp - (digits.Count - 1);
  const int32_t d = e - n;
  // x is already a multiple of 10^n; going on would make Ceil and Floor step to the neighbouring
  // multiple.
  if (d >= 0) return x;
  const int32_t drop = -d;  // digits of m below 10^n, at least one of them nonzero
  int64_t c = 0;
  if (direction == TDecimalDirection::Round) {
    // Keeps one digit below the cut, adds 5 and drops it, which rounds half up on the magnitude.
    // When the index would pass the table, m is too short to reach half a unit, so c stays 0.
    if (drop - 1 < 19) c = (m / Pow10Int[drop - 1] + 5) / 10;
  } else if (drop < 19) {
    c = m / Pow10Int[drop];
  }
  const bool negative = x < 0;
  switch (direction) {
    case TDecimalDirection::Round:
      c = negative ? -c : c;
      break;
    case TDecimalDirection::Ceil:
      // The division truncated the magnitude and something nonzero was cut off, so a positive
      // value needs one more unit, while a negative one has already moved toward +Inf. For 1e-25
      // at n = -2, c is 0 and the result is 1 * 10^-2.
      c = negative ? -c : c + 1;
      break;
    case TDecimalDirection::Floor:
      c = negative ? -c - 1 : c;
      break;
  }
  return IntTimesPowerOfTen(c, n);
}

}  // namespace

bool MulOverflow(int64_t a, int64_t b, int64_t& p) noexcept {
  return __builtin_mul_overflow(a, b, &p);
}

bool AddOverflow(int64_t& a, int64_t b) noexcept { return !__builtin_add_overflow(a, b, &a); }

// bp is the part of x that reached the sum and s - bp the part of the old sum; what each lost is
// the exact rounding error, whichever was larger. Compiler options that let floating-point terms
// be reordered would cancel it to 0.
void AddCompensated(TCompensatedSum& acc, double x) noexcept {
  const double s = acc.Sum + x;
  const double bp = s - acc.Sum;
  acc.Error += (acc.Sum - (s - bp)) + (x - bp);
  acc.Sum = s;
}

void AddProductCompensated(TCompensatedSum& acc, double a, double b) noexcept {
  // Multiplying by this and subtracting back splits a 53-bit factor into two halves short enough
  // for their products to be exact, so the difference from p can be computed without further loss.
  constexpr double Split = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = Split * a;
  const double ah = ca - (ca - a);
  const double al = a - ah;
  const double cb = Split * b;
  const double bh = cb - (cb - b);
  const double bl = b - bh;
  const double productError = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  AddCompensated(acc, p);
  acc.Error += productError;
}

double SubtractSquareCompensated(double a, double b) noexcept {
  TCompensatedSum acc{a, 0};
  AddProductCompensated(acc, -b, b);
  const double r = acc.Value();
  return r < 0 ? 0.0 : r;
}

void MeanStdDev(std::span<const double> values, double& mean, double& stdDev, int32_t count,
                bool sample) noexcept {
  size_t n = values.size();
  if (count >= 0 && static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  if (n == 0) {
    mean = stdDev = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  if (n == 1) {
    mean = values[0];
    stdDev = 0;
    return;
  }
  // Two passes: the compensated mean, then the squared deviations from it with the correction
  // for the mean's own rounding; sums of squares of raw values lose the variance of values far
  // from zero.
  TCompensatedSum sum;
  for (size_t i = 0; i < n; ++i) AddCompensated(sum, values[i]);
  const auto dn = static_cast<double>(n);
  mean = sum.Value() / dn;
  TCompensatedSum deviations, squares;
  for (size_t i = 0; i < n; ++i) {
    const double d = values[i] - mean;
    AddCompensated(deviations, d);
    AddProductCompensated(squares, d, d);
  }
  // With an exact mean the deviations would sum to 0. Their average is how far the rounded mean is
  // off, and taking its square from the mean square gives the variance about the true mean.
  const double shift = deviations.Value() / dn;
  double variance = SubtractSquareCompensated(squares.Value() / dn, shift);
  if (variance > 0) {
    // n is at least 2 here, so the divisor is not 0. For 1, 2, 3, 4 the variance 1.25 becomes 1.25
    // * 4 / 3 = 5 / 3.
    if (sample) variance *= dn / (dn - 1);
    stdDev = std::sqrt(variance);
  } else {
    stdDev = 0;
  }
}

void Standardize(std::span<double> values, double mean, double stdDev, int32_t count) noexcept {
  size_t n = values.size();
  if (count >= 0 && static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  const bool divide = std::fabs(stdDev) > 1e-12;
  for (size_t i = 0; i < n; ++i)
    values[i] = divide ? (values[i] - mean) / stdDev : values[i] - mean;
}

void StandardizeArray(std::span<double> values, int32_t count, bool sample) noexcept {
  if (values.empty()) return;
  double mean = 0, stdDev = 0;
  MeanStdDev(values, mean, stdDev, count, sample);
  Standardize(values, mean, stdDev, count);
}

double NormalCDF(double x) noexcept {
  // The polynomial is meant for x >= 0, so it runs on |x|, and negative x uses the symmetry of the
  // distribution.
  const double t = 1.0 / (1.0 + 0.2316419 * std::fabs(x));
  const double p =
      1.0 - 0.39894228040143 * std::exp(-x * x / 2.0) * t *
                (0.31938153 +
                 t * (-0.356563782 + t * (1.781477937 + t * (-1.821255978 + t * 1.330274429))));
  return x < 0 ? 1.0 - p : p;
}

double SafeExp(double x) noexcept {
  if (x < -744.440071921381) return 0;
  if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
  return std::exp(x);
}

int32_t FloorLog2(int64_t n) {
  if (n == 0) EDivByZero().Raise();
  if (n < 0) EInvalidOp().Raise();
  return 63 - std::countl_zero(static_cast<uint64_t>(n));
}

int32_t CeilLog2(int64_t n) {
  // FloorLog2 goes first for its checks: as unsigned, the smallest Int64 has a single bit set and
  // would pass for a power of two.
  const int32_t f = FloorLog2(n);
  return std::has_single_bit(static_cast<uint64_t>(n)) ? f : f + 1;
}

double PowerOfTen(int32_t n) noexcept {
  if (n >= -20 && n <= 20) return Pow10Table[n + 20];
  if (n >= 309) return std::numeric_limits<double>::infinity();
  if (n < -343) return 0;  // below the smallest denormal whatever the rounding
  return FromDecimalText(1, n);
}

double IntTimesPowerOfTen(int64_t a, int32_t n) noexcept {
  if (a == 0) return 0;
  // Both operands are exact doubles here, so the single operation is correctly rounded. A negative
  // n divides because 10^n itself would be inexact: 35 / 100 gives 0.35, while 35 * 0.01 gives
  // 0.35000000000000003.
  if (n >= -22 && n <= 22 && a >= -(int64_t{1} << 52) && a <= (int64_t{1} << 52)) {
    const auto da = static_cast<double>(a);
    return n < 0 ? da / ExactPow10[-n] : da * ExactPow10[n];
  }
  if (n >= 309)
    return a > 0 ? std::numeric_limits<double>::infinity()
                 : -std::numeric_limits<double>::infinity();
  if (n < -400) return a > 0 ? 0.0 : -0.0;  // below the smallest denormal for any Int64
  return FromDecimalText(a, n);
}

double Factorial(int32_t n) noexcept {
  if (n < 0) return 1;
  if (n > 170) return std::numeric_limits<double>::infinity();
  if (n <= 20) {
    int64_t f = 1;
    for (int32_t i = 2; i <= n; ++i) f *= i;
    return static_cast<double>(f);
  }
  double f = 2432902008176640000.0;  // 20!
  for (int32_t i = 21; i <= n; ++i) f *= i;
  return f;
}

int64_t RoundWithMode(double x, TQZRoundMode mode) noexcept {
  const double r = RoundIntegral(x, mode);
  // Both bounds are exact doubles, and the upper one is excluded because 2^63 does not fit. The
  // negated form also catches NaN before the cast, which would be undefined for it.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

double RoundToStep(double x, double step, TQZRoundMode mode) noexcept {
  if (step == 0) return x;
  if (x == 0) return 0;
  const double e = x * (1.0 / step);
  if (!(e >= -TwoTo52 && e <= TwoTo52)) return x;
  return RoundIntegral(e, mode) * step;
}

namespace {
// Beyond these exponents every power of ten is 0 or +Inf as a double, so any exponent outside
// rounds as the bound does; the bound keeps the arithmetic on exponents inside Int32.
constexpr int64_t kExponentBound = 1000;
int32_t BoundExponent(int64_t n) noexcept {
  return static_cast<int32_t>(std::clamp(n, -kExponentBound, kExponentBound));
}
}  // namespace

double RoundToPowerOfTen(double x, int32_t n0, TQZRoundMode mode) noexcept {
  if (x == 0) return 0;
  const int32_t n = BoundExponent(n0);
  // The multiple count from one rounding (division by an exact or nearest power), the result
  // the double nearest to that multiple of 10^n.
  const double e = n >= 0 ? x / PowerOfTen(n) : x * PowerOfTen(-n);
  if (!(e >= -TwoTo52 && e <= TwoTo52)) return x;
  return IntTimesPowerOfTen(static_cast<int64_t>(RoundIntegral(e, mode)), n);
}

double RoundToSignificantDigits(double x, int32_t digits, TQZRoundMode mode) noexcept {
  if (x == 0 || !std::isfinite(x)) return x;
  const double a = std::fabs(x);
  const auto l = static_cast<int32_t>(std::trunc(std::log10(a)));
  // k is the power of ten just above the leading digit; truncating the logarithm already yields it
  // below 1. 12345 has l = 4 and k = 5, so two digits give n = 3 and 12000; 0.0456 has l = k = -1,
  // so n = -3 and 0.046.
  const int32_t k = a >= 1 ? l + 1 : l;
  return RoundToPowerOfTen(x, BoundExponent(int64_t{k} - digits), mode);
}

double CeilValue(double x) noexcept { return std::ceil(x); }
double FloorValue(double x) noexcept { return std::floor(x); }

double RoundDecimal(double x, int32_t n) noexcept {
  return DecimalRounding(x, n, TDecimalDirection::Round);
}
double CeilDecimal(double x, int32_t n) noexcept {
  return DecimalRounding(x, n, TDecimalDirection::Ceil);
}
double FloorDecimal(double x, int32_t n) noexcept {
  return DecimalRounding(x, n, TDecimalDirection::Floor);
}

void ExactSumAddToLimb(TExactSum& acc, int32_t index, int64_t v) noexcept {
  // A carry out of limb 5 arrives with index 6, so this check also ends the recursion.
  if (index < 0 || index > 5) return;
  int64_t sum = 0;
  if (__builtin_add_overflow(acc.Limbs[index], v, &sum)) {
    // The wrapped sum is off by 2^64 at this limb's weight: 2^32 units of the next limb.
    ExactSumAddToLimb(acc, index + 1, v >= 0 ? TwoTo32 : -TwoTo32);
  }
  acc.Limbs[index] = sum;
}

void ExactSumFlush(TExactSum& acc) noexcept {
  for (int32_t i = 0; i < 4; ++i) {
    ExactSumAddToLimb(acc, i, acc.Pending[i]);
    acc.Pending[i] = 0;
  }
  acc.PendingCount = 0;
}

// The upward pass leaves limbs 0..4 between 0 and 2^32 - 1 with the sign in limb 5, so -1 becomes
// -1 above five limbs of 2^32 - 1. The downward pass then folds it back into -1 in limb 0 alone.
void ExactSumNormalize(TExactSum& acc) noexcept {
  ExactSumFlush(acc);
  for (int32_t i = 0; i < 5; ++i) {
    const int64_t carry = acc.Limbs[i] >> 32;  // floor division by 2^32
    acc.Limbs[i] -= static_cast<int64_t>(static_cast<uint64_t>(carry) << 32);
    ExactSumAddToLimb(acc, i + 1, carry);
  }
  // (2^31 - 1) * 2^32 plus a limb of at most 2^32 - 1 is exactly the largest Int64, so the
  // addition below cannot overflow.
  constexpr int64_t MaxMove = (int64_t{1} << 31) - 1;
  for (int32_t j = 5; j >= 1; --j) {
    int64_t amount = acc.Limbs[j];
    if (amount > MaxMove) amount = MaxMove;
    if (amount < -MaxMove) amount = -MaxMove;
    acc.Limbs[j] -= amount;
    acc.Limbs[j - 1] += amount * TwoTo32;
  }
}

bool ExactSumToInt64(const TExactSum& acc, int64_t& result) noexcept {
  TExactSum c = acc;  // limbs past 32 bits could overflow a step on a sum that fits
  ExactSumNormalize(c);
  // Evaluates the limbs from the top down with each step checked; result is written on success
  // only.
  int64_t r = c.Limbs[5];
  for (int32_t i = 4; i >= 0; --i) {
    if (MulOverflow(r, TwoTo32, r)) return false;
    if (!AddOverflow(r, c.Limbs[i])) return false;
  }
  result = r;
  return true;
}

double ExactSumToFloat(const TExactSum& acc) noexcept {
  // Correctly rounded: the limbs brought to 32-bit words, the magnitude's top bits with a
  // sticky bit for the rest converted once.
  TExactSum c = acc;
  ExactSumFlush(c);
  for (int32_t i = 0; i < 5; ++i) {
    const int64_t carry = c.Limbs[i] >> 32;
    c.Limbs[i] -= static_cast<int64_t>(static_cast<uint64_t>(carry) << 32);
    ExactSumAddToLimb(c, i + 1, carry);
  }
  uint32_t w[7];
  for (int32_t i = 0; i < 5; ++i) w[i] = static_cast<uint32_t>(c.Limbs[i]);
  const auto top = static_cast<uint64_t>(c.Limbs[5]);
  w[5] = static_cast<uint32_t>(top);
  w[6] = static_cast<uint32_t>(top >> 32);
  const bool negative = c.Limbs[5] < 0;
  // The seven words form one 224-bit two's complement number, so inverting them and adding 1 with
  // carry gives the magnitude.
  if (negative) {
    uint64_t carry = 1;
    for (uint32_t& x : w) {
      const uint64_t v = static_cast<uint64_t>(static_cast<uint32_t>(~x)) + carry;
      x = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  int32_t h = 6;
  while (h >= 0 && w[h] == 0) --h;
  if (h < 0) return 0;
  auto word = [&](int32_t i) -> unsigned __int128 { return i >= 0 ? w[i] : 0u; };
  // w[h] is nonzero and starts at bit 64, so m has 65 to 96 bits and the shift below leaves
  // exactly 64. Words below index 0 read as 0, and the exponent turns negative to match.
  unsigned __int128 m = word(h) << 64 | word(h - 1) << 32 | word(h - 2);
  bool sticky = false;
  for (int32_t i = 0; i < h - 2; ++i) sticky = sticky || w[i] != 0;
  int32_t exponent = 32 * (h - 2);
  const auto high = static_cast<uint64_t>(m >> 64);
  const int32_t bits =
      high ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<uint64_t>(m));
  if (bits > 64) {
    const int32_t shift = bits - 64;
    const unsigned __int128 lost = m & ((static_cast<unsigned __int128>(1) << shift) - 1);
    m >>= shift;
    sticky = sticky || lost != 0;
    exponent += shift;
  }
  auto m64 = static_cast<uint64_t>(m);
  if (sticky) m64 |= 1;  // below the rounding position: decides ties and halves only
  const double r = std::ldexp(static_cast<double>(m64), exponent);
  return negative ? -r : r;
}

double ExactQuotientToFloat(__int128 sum, int64_t count) noexcept {
  using u128 = unsigned __int128;
  if (sum == 0) return 0.0;
  const bool negative = sum < 0;
  // Negating as unsigned gives the right magnitude even for the smallest __int128, whose signed
  // negation would overflow.
  const u128 a = negative ? u128(0) - static_cast<u128>(sum) : static_cast<u128>(sum);
  const u128 n = static_cast<u128>(count);
  // Long division until the quotient carries at least 65 bits: the bits below the 53 a double
  // keeps then decide the rounding, with the remainder as a sticky bit.
  u128 q = a / n;
  u128 r = a % n;
  int exponent = 0;
  // For 1 / 3 this runs 66 times, until q = floor(2^66 / 3), and the remainder 1 sets the sticky
  // bit.
  while (q < (u128(1) << 64)) {
    r <<= 1;  // r < count < 2^63: no overflow
    q <<= 1;
    if (r >= n) {
      r -= n;
      q |= 1;
    }
    --exponent;
  }
  if (r != 0) q |= 1;
  const double d = std::ldexp(static_cast<double>(q), exponent);
  return negative ? -d : d;
}

}  // namespace qz
