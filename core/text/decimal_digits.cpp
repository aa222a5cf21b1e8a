#include "core/text/decimal_digits.h"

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

// Parses to_chars' "d[.ddd]e[+-]xx" (two or three exponent digits) written at the start of a
// buffer of at least 20 characters, at most 17 significant digits.
void ParseScientific(const char* first, const char* last, TDecimalDigits& d) noexcept {
  const bool threeDigits = last[-3] >= '0' && last[-3] <= '9';
  const char* mark = last - (threeDigits ? 5 : 4);  // the 'e'
  int32_t exp = (last[-2] - '0') * 10 + (last[-1] - '0');
  if (threeDigits) exp += (last[-3] - '0') * 100;
  d.Exp = mark[1] == '-' ? -exp : exp;
  d.Digits[0] = *first;
  // A fixed-size copy (the buffer holds it) of the digits after the point.
  std::memcpy(d.Digits + 1, first + 2, 16);
  d.Count = mark - first > 2 ? static_cast<int32_t>(mark - first) - 1 : 1;
}

void StripTrailingZeros(TDecimalDigits& d) noexcept {
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
  if (d.Count == 0) d.Exp = 0;
}

// d holds the digits of a rounded to 10^(position + 1) by to_chars, ties to even, with its last
// digit at that place (none when it rounded to zero). On an exact tie at 10^position that
// rounded down, adds the unit that rounding away from zero gives; true on a tie.
bool RoundTieAway(double a, int32_t position, TDecimalDigits& d) noexcept {
  uint64_t n = 0;
  if (!TieDigits(a, position, n)) return false;
  if ((n / 10) % 2 != 0) return true;  // an odd kept digit: to even already rounded up
  if (d.Count == 0) {
    d.Digits[0] = '1';
    d.Count = 1;
    d.Exp = position + 1;
    return true;
  }
  int32_t i = d.Count - 1;
  while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
  if (i >= 0) {
    ++d.Digits[i];
  } else {  // all nines: one unit of the next power of ten
    d.Digits[0] = '1';
    ++d.Exp;
  }
  return true;
}

constexpr auto kPowersOf10 = [] {
  std::array<uint64_t, 20> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// a (finite, 0 < a < 10^17) times 10^decimals rounded to an integer, in integer arithmetic:
// a * 10^decimals = m * 10^decimals * 2^e exactly, and the dropped bits are compared with one
// half (ties away from zero). False when the numbers do not fit or q reaches 10^19.
bool ScaledInteger(double a, int32_t decimals, uint64_t& q) noexcept {
  if (decimals < 0 || decimals >= static_cast<int32_t>(kPowersOf10.size())) return false;
  uint64_t m = 0;
  int32_t e = 0;
  OddMantissa(a, m, e);
  // m < 2^53 and 10^decimals < 2^64: the product fits; a < 10^17 keeps the shift below 2^120.
  unsigned __int128 scaled = static_cast<unsigned __int128>(m) * kPowersOf10[decimals];
  if (e >= 0) {
    scaled <<= e;
  } else {
    if (-e > 120) return false;
    const int shift = -e;
    const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    scaled >>= shift;
    if (rest >= static_cast<unsigned __int128>(1) << (shift - 1)) ++scaled;
  }
  if (scaled >= kPowersOf10[19]) return false;
  q = static_cast<uint64_t>(scaled);
  return true;
}

// The value q * 10^-decimals as digits.
void SetScaled(uint64_t q, int32_t decimals, TDecimalDigits& d) noexcept {
  d.Count = 0;
  d.Exp = 0;
  if (q == 0) return;
  const auto r = std::to_chars(d.Digits, d.Digits + TDecimalDigits::Capacity, q);
  d.Count = static_cast<int32_t>(r.ptr - d.Digits);
  d.Exp = d.Count - 1 - decimals;
  StripTrailingZeros(d);
}

bool FixedByInteger(double a, int32_t decimals, TDecimalDigits& d) noexcept {
  uint64_t q = 0;
  if (!ScaledInteger(a, decimals, q) || q >= kPowersOf10[kMaxSignificant]) return false;
  SetScaled(q, decimals, d);
  return true;
}

// significant digits of a (0 < a < 10^17): rounded at the place that leaves that many digits.
// The power of ten of the first digit is floor(b * log10 2) or one more for a in [2^b, 2^(b+1)).
bool SignificantByInteger(double a, int32_t significant, TDecimalDigits& d) noexcept {
  const int32_t b = std::ilogb(a);
  int32_t decimals = significant - 1 - ((b * 78913) >> 18);
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint64_t q = 0;
    if (!ScaledInteger(a, decimals, q)) return false;
    if (q >= kPowersOf10[significant]) {
      // One digit too many (or the rounding carried into 10^significant: one place coarser
      // gives the same value).
      --decimals;
      continue;
    }
    if (q < kPowersOf10[significant - 1]) return false;
    SetScaled(q, decimals, d);
    return true;
  }
  return false;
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
  if (a < 1e17 && SignificantByInteger(a, significant, d)) return;
  char buf[40];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, significant - 1);
  ParseScientific(buf, r.ptr, d);
  // to_chars rounds ties to even. A tie has its first dropped digit at 10^(Exp - significant)
  // (when the rounding carried into a new power of ten, no tie was there to decide).
  RoundTieAway(a, d.Exp - significant, d);
  StripTrailingZeros(d);
}

void FixedDigits(double value, int32_t decimals, TDecimalDigits& d) noexcept {
  const double a = std::fabs(value);
  d.Count = 0;
  d.Exp = 0;
  if (a == 0 || !std::isfinite(a)) return;
  decimals = std::max(decimals, 0);
  if (a < 1e17 && FixedByInteger(a, decimals, d)) return;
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
      d.Count = static_cast<int32_t>(count);
      RoundTieAway(a, -decimals - 1, d);
      StripTrailingZeros(d);
      return;
    }
  }
  SignificantDigits(a, kMaxSignificant, d);
}

}  // namespace qz
