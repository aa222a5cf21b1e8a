// Numeric routines shared by the statistics views, the calculator's mathematical functions,
// clustering, binning and the cube: overflow-aware integer arithmetic, compensated sums, mean
// and standard deviation, the normal distribution function, powers of ten and factorials,
// rounding under a rounding mode, decimal-digit rounding and an exact integer accumulator.
// All routines are free functions without state of their own.
#pragma once

#include <cstdint>
#include <span>

#include "core/errors/exceptions.h"
#include "core/text/date_periods.h"

namespace qz {

// p = a * b wrapping; true when the exact product does not fit in 64 bits.
bool MulOverflow(int64_t a, int64_t b, int64_t& p) noexcept;
// a = a + b wrapping; true when NO signed overflow happened.
bool AddOverflow(int64_t& a, int64_t b) noexcept;

// A running sum with its error term; the value is Sum + Error.
struct TCompensatedSum {
  double Sum = 0;
  double Error = 0;
  double Value() const noexcept { return Sum + Error; }
};
// Adds x by two-sum, the rounding error going into the error term.
void AddCompensated(TCompensatedSum& acc, double x) noexcept;
// Adds a * b, the rounding errors of the product (Dekker's split) and the addition going into
// the error term.
void AddProductCompensated(TCompensatedSum& acc, double a, double b) noexcept;
// a - b^2 through the accumulator; 0 when that is negative.
double SubtractSquareCompensated(double a, double b) noexcept;

// Over the first count values (-1 or more than there are: all). No values: both NaN; one value:
// that value and 0; else the compensated mean and, from the deviations from it, the population
// (sample: n - 1) deviation, 0 when the variance is not positive.
void MeanStdDev(std::span<const double> values, double& mean, double& stdDev, int32_t count = -1,
                bool sample = false) noexcept;
// Each of the first count values (-1: all) becomes (value - mean) / stdDev; with
// |stdDev| <= 1e-12 only mean is subtracted.
void Standardize(std::span<double> values, double mean, double stdDev, int32_t count = -1) noexcept;
// MeanStdDev, then Standardize with its results.
void StandardizeArray(std::span<double> values, int32_t count = -1, bool sample = false) noexcept;

// Standard normal distribution function (Abramowitz-Stegun 26.2.17, error below 7.5e-8).
double NormalCDF(double x) noexcept;
// e^x, 0 below the smallest and +Inf above the largest argument with a finite, nonzero result.
double SafeExp(double x) noexcept;
// Index of the highest set bit; 0 raises EDivByZero, a negative n EInvalidOp.
int32_t FloorLog2(int64_t n);
// FloorLog2(n), plus 1 when n is not a power of two.
int32_t CeilLog2(int64_t n);
// 10^n, the double nearest the exact value: +Inf from 309, 0 below -323.
double PowerOfTen(int32_t n) noexcept;
// a * 10^n, the double nearest the exact value (0 for a = 0, +-Inf by the sign of a when too big).
double IntTimesPowerOfTen(int64_t a, int32_t n) noexcept;
// n! as double: exact to 20, the product to 170, +Inf above; 1 for negative n.
double Factorial(int32_t n) noexcept;

// x rounded to an integer under the mode; NaN and values outside Int64 give INT64_MIN.
int64_t RoundWithMode(double x, TQZRoundMode mode) noexcept;
// x to a multiple of step under the mode. step 0: x; x 0: 0; when x / step is outside
// [-2^52, 2^52]: x.
double RoundToStep(double x, double step, TQZRoundMode mode) noexcept;
// x to a multiple of 10^n under the mode; the result is the double nearest that multiple.
double RoundToPowerOfTen(double x, int32_t n, TQZRoundMode mode) noexcept;
// x to digits significant digits (0 stays 0).
double RoundToSignificantDigits(double x, int32_t digits, TQZRoundMode mode) noexcept;
// The nearest integer above (below) x unless x is integral.
double CeilValue(double x) noexcept;
double FloorValue(double x) noexcept;
// x to a multiple of 10^n, decided on the shortest round-trip decimal digits of x (so
// RoundDecimal(2.345, -2) is 2.35): Round ties away from zero; Ceil and Floor toward +-Inf.
// NaN: NaN; n < -308, infinities and 0: x; n >= 309: Round 0, Ceil +Inf for x > 0 else 0,
// Floor 0 for x > 0 else -Inf.
double RoundDecimal(double x, int32_t n) noexcept;
double CeilDecimal(double x, int32_t n) noexcept;
double FloorDecimal(double x, int32_t n) noexcept;

// Exact sum of 64-bit integers: limb i weighs 2^(32 i); limbs may exceed 32 bits until
// normalised, a limb that would overflow carries +-2^32 into the next one.
struct TExactSum {
  int64_t Pending[4] = {};
  int64_t Limbs[6] = {};
  int64_t PendingCount = 0;
};
// Adds v to limb index (0..5).
void ExactSumAddToLimb(TExactSum& acc, int32_t index, int64_t v) noexcept;
// Adds v to the sum.
inline void ExactSumAdd(TExactSum& acc, int64_t v) noexcept { ExactSumAddToLimb(acc, 0, v); }
// Adds each pending slot into the limb of its index and clears the slots and their counter.
void ExactSumFlush(TExactSum& acc) noexcept;
// Flushes, brings limbs 0..4 to 32 bits, then moves what fits in 32 signed bits down from the
// top limb towards limb 0.
void ExactSumNormalize(TExactSum& acc) noexcept;
// The sum as Int64 (normalised or not); false when it does not fit.
bool ExactSumToInt64(const TExactSum& acc, int64_t& result) noexcept;
// The sum as double, correctly rounded.
double ExactSumToFloat(const TExactSum& acc) noexcept;

// sum / count as double, correctly rounded (one rounding of the exact quotient); count > 0.
double ExactQuotientToFloat(__int128 sum, int64_t count) noexcept;

}  // namespace qz
