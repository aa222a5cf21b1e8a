#include "core/decimal_digits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace qz {

namespace {

constexpr int32_t kMaxSignificant = 17;

// 5^0 .. 5^27 (5^27 < 2^63).
constexpr auto kPowersOf5 = [] {
  std::array<uint64_t, 28> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
  return p;
}();

// a (finite, > 0) = m * 2^e with m odd.
void OddMantissa(double a, uint64_t& m, int32_t& e) noexcept {
  const auto bits = std::bit_cast<uint64_t>(a);
  const auto biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  m = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  const int tz = std::countr_zero(m);
  m >>= tz;
  e += tz;
}

// When the exact value of a ends in a 5 at 10^position and has at most 18 significant digits,
// those digits as an integer n (a = n * 10^position).
bool TieDigits(double a, int32_t position, uint64_t& n) noexcept {
  uint64_t m = 0;
  int32_t e = 0;
  OddMantissa(a, m, e);
  // e < 0: a = m * 5^-e * 10^e, and m * 5^-e is odd and a multiple of 5: the expansion ends
  // in a 5 at 10^e. e >= 0: a = m * 2^e ends in a 5 at 10^e exactly when 5^(e+1) divides m;
  // otherwise its last non-zero digit is another one or lies elsewhere.
  if (position != e) return false;
  if (e < 0) {
    if (-e >= static_cast<int32_t>(kPowersOf5.size())) return false;
    const unsigned __int128 wide = static_cast<unsigned __int128>(m) * kPowersOf5[-e];
    if (wide >= 1'000'000'000'000'000'000ULL) return false;
    n = static_cast<uint64_t>(wide);
    return true;
  }
  if (e + 1 >= static_cast<int32_t>(kPowersOf5.size()) || m % kPowersOf5[e + 1] != 0) return false;
  n = m / kPowersOf5[e];
  return true;
}

// Parses to_chars' "d[.ddd]e[+-]xx".
void ParseScientific(const char* first, const char* last, TDecimalDigits& d) noexcept {
  const char* mark = first;
  while (mark < last && *mark != 'e') ++mark;
  d.Digits[0] = *first;
  d.Count = 1;
  if (mark - first > 2) {  // "d.ddd"
    const auto more = std::min<std::ptrdiff_t>(mark - first - 2, TDecimalDigits::Capacity - 1);
    std::memcpy(d.Digits + 1, first + 2, static_cast<size_t>(more));
    d.Count += static_cast<int32_t>(more);
  }
  int32_t exp = 0;
  const char* p = mark + 1;
  const bool negative = p < last && *p == '-';
  if (p < last && (*p == '-' || *p == '+')) ++p;
  for (; p < last; ++p) exp = exp * 10 + (*p - '0');
  d.Exp = negative ? -exp : exp;
}

void StripTrailingZeros(TDecimalDigits& d) noexcept {
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
  if (d.Count == 0) d.Exp = 0;
}

// The value n * 10^position as digits.
void SetInteger(uint64_t n, int32_t position, TDecimalDigits& d) noexcept {
  const auto r = std::to_chars(d.Digits, d.Digits + TDecimalDigits::Capacity, n);
  d.Count = static_cast<int32_t>(r.ptr - d.Digits);
  d.Exp = position + d.Count - 1;
  StripTrailingZeros(d);
}

// A tie at 10^position rounded away from zero: one more unit at 10^(position + 1).
bool RoundTieAway(double a, int32_t position, TDecimalDigits& d) noexcept {
  uint64_t n = 0;
  if (!TieDigits(a, position, n)) return false;
  SetInteger(n / 10 + 1, position + 1, d);
  return true;
}

}  // namespace

bool IsDecimalTie(double a, int32_t position) noexcept {
  uint64_t n = 0;
  return std::isfinite(a) && a > 0 && TieDigits(a, position, n);
}

void ShortestDigits(double value, TDecimalDigits& d) noexcept {
  const double a = std::fabs(value);
  d.Count = 0;
  d.Exp = 0;
  if (a == 0 || !std::isfinite(a)) return;
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  ParseScientific(buf, r.ptr, d);
  StripTrailingZeros(d);
}

void SignificantDigits(double value, int32_t significant, TDecimalDigits& d) noexcept {
  const double a = std::fabs(value);
  d.Count = 0;
  d.Exp = 0;
  if (a == 0 || !std::isfinite(a)) return;
  significant = std::clamp(significant, 1, kMaxSignificant);
  char buf[40];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, significant - 1);
  ParseScientific(buf, r.ptr, d);
  // to_chars rounds ties to even. A tie has its first dropped digit at 10^(Exp - significant)
  // (when the rounding carried into a new power of ten, no tie was there to decide).
  if (!RoundTieAway(a, d.Exp - significant, d)) StripTrailingZeros(d);
}

void FixedDigits(double value, int32_t decimals, TDecimalDigits& d) noexcept {
  const double a = std::fabs(value);
  d.Count = 0;
  d.Exp = 0;
  if (a == 0 || !std::isfinite(a)) return;
  decimals = std::max(decimals, 0);
  // Below 10^17 the fixed text is short; its significant digits tell whether the 17-digit
  // bound applies (where both roundings fall on one place, they give the same value).
  char buf[512];
  const auto r = a < 1e17
                     ? std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, decimals)
                     : std::to_chars_result{buf, std::errc::value_too_large};
  if (r.ec == std::errc()) {
    const char* end = r.ptr;
    const char* dot = buf;
    while (dot < end && *dot != '.') ++dot;
    const char* fraction = dot < end ? dot + 1 : end;
    std::ptrdiff_t count = 0;
    if (buf[0] != '0') {  // at least 1: the integer digits, then the fraction
      count = (dot - buf) + (end - fraction);
      if (count <= kMaxSignificant) {
        std::memcpy(d.Digits, buf, static_cast<size_t>(dot - buf));
        std::memcpy(d.Digits + (dot - buf), fraction, static_cast<size_t>(end - fraction));
        d.Exp = static_cast<int32_t>(dot - buf) - 1;
      }
    } else {  // "0" or "0.000ddd"
      const char* q = fraction;
      while (q < end && *q == '0') ++q;
      count = end - q;
      if (count <= kMaxSignificant) {
        std::memcpy(d.Digits, q, static_cast<size_t>(count));
        d.Exp = -static_cast<int32_t>(q - dot);
      }
    }
    if (count <= kMaxSignificant) {
      if (RoundTieAway(a, -decimals - 1, d)) return;
      d.Count = static_cast<int32_t>(count);
      StripTrailingZeros(d);
      return;
    }
  }
  SignificantDigits(a, kMaxSignificant, d);
}

}  // namespace qz
