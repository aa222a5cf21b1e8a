// The number texts against a plain reference: the exact decimal expansion of the double
// (every double has one of at most 1074 fraction digits), rounded digit by digit with ties
// away from zero. Runs over random doubles of every magnitude, every binade up to 2^53, and
// values built to be exact ties at the digit asked for.
#include "core/decimal_digits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/number_text.h"

namespace qz {
namespace {

// value = 0.D1D2... no: D1.D2D3... x 10^Exp, without trailing zeros; empty for zero.
struct TRefDigits {
  std::string Digits;
  int Exp = 0;
  bool operator==(const TRefDigits&) const = default;
};

// The exact expansion of |a|, read from a fixed text long enough to hold every digit.
TRefDigits ExactDigits(double a) {
  static char buf[1500];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(a), std::chars_format::fixed, 1100);
  const std::string text(buf, r.ptr);
  const size_t dot = text.find('.');
  std::string all = text.substr(0, dot) + text.substr(dot + 1);
  int exp = static_cast<int>(dot) - 1;
  const size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) return {};
  all.erase(0, first);
  exp -= static_cast<int>(first);
  all.erase(all.find_last_not_of('0') + 1);
  return {all, exp};
}

// Keeps `keep` digits of the exact expansion (keep <= 0: none, the value rounds to 0 or to one
// unit at 10^(Exp - keep + 1)), rounding half away from zero.
TRefDigits RoundExact(const TRefDigits& x, int keep) {
  if (x.Digits.empty() || static_cast<size_t>(std::max(keep, 0)) >= x.Digits.size()) return x;
  const int unitExp = x.Exp - keep + 1;  // power of ten of the last kept digit
  const bool up = keep >= 0 && x.Digits[static_cast<size_t>(keep)] >= '5';
  std::string kept = keep > 0 ? x.Digits.substr(0, static_cast<size_t>(keep)) : std::string();
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i >= 0)
      ++kept[static_cast<size_t>(i)];
    else
      kept.insert(kept.begin(), '1');
  }
  const int exp = unitExp + static_cast<int>(kept.size()) - 1;
  kept.erase(std::min(kept.size(), kept.find_last_not_of('0') + 1));
  if (kept.empty()) return {};
  return {kept, exp};
}

TRefDigits RefSignificant(const TRefDigits& x, int sig) { return RoundExact(x, sig); }

// decimals places, unless that needs more than the 17 digits counted on the 17-digit rounding.
TRefDigits RefFixed(const TRefDigits& x, int decimals) {
  if (x.Digits.empty()) return x;
  const TRefDigits r17 = RoundExact(x, 17);
  if (r17.Exp + 1 + decimals > 17) return r17;
  return RoundExact(x, x.Exp + 1 + decimals);
}

TRefDigits Of(const TDecimalDigits& d) { return {std::string(d.View()), d.Exp}; }

char RefAt(const TRefDigits& d, int i) {
  return i >= 0 && static_cast<size_t>(i) < d.Digits.size() ? d.Digits[static_cast<size_t>(i)]
                                                            : '0';
}

std::string RefFixedText(double v, const TRefDigits& d, int decimals) {
  std::string s = v < 0 && !d.Digits.empty() ? "-" : "";
  if (d.Digits.empty() || d.Exp < 0)
    s += '0';
  else
    for (int i = 0; i <= d.Exp; ++i) s += RefAt(d, i);
  if (decimals > 0) s += '.';
  for (int k = 0; k < decimals; ++k) s += d.Digits.empty() ? '0' : RefAt(d, d.Exp + 1 + k);
  return s;
}

std::string RefGeneralText(double v, const TRefDigits& d, bool plain, bool paddedExp) {
  if (d.Digits.empty()) return "0";
  std::string s = v < 0 ? "-" : "";
  const int n = static_cast<int>(d.Digits.size());
  if (!plain) {
    s += d.Digits[0];
    if (n > 1) s += "." + d.Digits.substr(1);
    s += 'E';
    if (paddedExp && d.Exp >= 0) s += '+';
    s += d.Exp < 0 ? "-" + std::to_string(-d.Exp) : std::to_string(d.Exp);
    return s;
  }
  if (d.Exp < 0) return s + "0." + std::string(static_cast<size_t>(-d.Exp - 1), '0') + d.Digits;
  for (int i = 0; i <= d.Exp; ++i) s += RefAt(d, i);
  if (n > d.Exp + 1) s += "." + d.Digits.substr(static_cast<size_t>(d.Exp + 1));
  return s;
}

// "d.ddddE+xx" with `places` digits after the point and two exponent digits at least.
std::string RefScientificPicture(double v, const TRefDigits& d, int places) {
  std::string s = v < 0 && !d.Digits.empty() ? "-" : "";
  s += RefAt(d, 0);
  s += '.';
  for (int k = 1; k <= places; ++k) s += RefAt(d, k);
  const int e = d.Digits.empty() ? 0 : d.Exp;
  std::string digits = std::to_string(e < 0 ? -e : e);
  if (digits.size() < 2) digits.insert(0, "0");
  return s + "E" + (e < 0 ? "-" : "+") + digits;
}

// Doubles of every kind: random bit patterns, random values in each binade up to 2^53, and
// exact ties m / 2^j (their expansion ends in a 5 at 10^-j).
std::vector<double> Samples() {
  std::vector<double> v = {414001858328829.625,
                           0.125,
                           2.5,
                           0.5,
                           1.5,
                           2500,
                           2.5e20,
                           1e23,
                           5e-324,
                           2.2250738585072014e-308,
                           1.7976931348623157e308};
  std::mt19937_64 rng(20261218);
  for (int i = 0; i < 3000; ++i) {
    const uint64_t bits = rng() >> 1;
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) v.push_back(d);
  }
  for (int k = 0; k <= 53; ++k)
    for (int i = 0; i < 40; ++i) {
      const uint64_t m = (rng() >> 11) | (uint64_t{1} << 52);
      v.push_back(std::ldexp(static_cast<double>(m), k - 52));  // in [2^k, 2^(k+1))
      const int j = static_cast<int>(rng() % 60) + 1;
      const uint64_t odd = (rng() >> (11 + rng() % 53)) | 1;
      v.push_back(std::ldexp(static_cast<double>(odd), -j) + std::ldexp(1.0, k));
      v.push_back(std::ldexp(static_cast<double>(odd), -j));
    }
  return v;
}

TEST(DecimalDigits, MatchTheRoundedExactExpansion) {
  const TQZFormatSettings& s = PointFormatSettings();
  for (double a : Samples()) {
    const TRefDigits exact = ExactDigits(a);
    SCOPED_TRACE(testing::Message() << std::hexfloat << a);
    TDecimalDigits d;
    for (int sig = 1; sig <= 17; ++sig) {
      const TRefDigits want = RefSignificant(exact, sig);
      SignificantDigits(a, sig, d);
      ASSERT_EQ(Of(d), want) << "significant " << sig;
      for (double v : {a, -a}) {
        ASSERT_EQ(FloatToStrGeneral(v, sig, &s),
                  RefGeneralText(v, want, want.Exp < sig && want.Exp >= -5, false));
        const bool plain = !(want.Exp + 1 > sig || want.Exp < -4);
        ASSERT_EQ(Format("%.*g", {sig, v}), RefGeneralText(v, want, plain, false));
      }
    }
    for (int decimals = 0; decimals <= 22; ++decimals) {
      const TRefDigits want = RefFixed(exact, decimals);
      FixedDigits(a, decimals, d);
      ASSERT_EQ(Of(d), want) << "decimals " << decimals;
      for (double v : {a, -a}) {
        ASSERT_EQ(FloatToStrFixed(v, decimals, &s), RefFixedText(v, want, decimals));
        if (decimals <= 18 && a < 1e18) {
          ASSERT_EQ(Format("%.*f", {decimals, v}), RefFixedText(v, want, decimals));
        }
      }
    }
    for (int places : {0, 2, 5, 20}) {
      const std::string picture =
          places == 0 ? "0" : "0." + std::string(static_cast<size_t>(places), '0');
      ASSERT_EQ(FormatFloat(picture, a, &s), RefFixedText(a, RefFixed(exact, places), places));
    }
    for (int places : {1, 4, 16})
      ASSERT_EQ(FormatFloat("0." + std::string(static_cast<size_t>(places), '0') + "E+00", -a, &s),
                RefScientificPicture(-a, RefSignificant(exact, places + 1), places));
    ShortestDigits(a, d);
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    std::string shortest(buf, std::find(buf, r.ptr, 'e'));
    std::erase(shortest, '.');
    ASSERT_EQ(d.View(), shortest);
    double read = 0;
    ASSERT_TRUE(TryStrToFloatInvariant(FloatToStr(a, &s), read));
    ASSERT_EQ(read, a);
  }
}

TEST(DecimalDigits, TiesRoundAwayFromZeroWithoutAddedDigits) {
  const TQZFormatSettings& s = PointFormatSettings();
  // Large values whose expansion ends in a 5 just past the digits asked for.
  EXPECT_EQ(FloatToStrFixed(414001858328829.625, 5, &s), "414001858328829.63000");
  EXPECT_EQ(FloatToStrFixed(414001858328829.625, 2, &s), "414001858328829.63");
  EXPECT_EQ(FloatToStrFixed(-414001858328829.625, 2, &s), "-414001858328829.63");
  EXPECT_EQ(FloatToStrGeneral(414001858328829.625, 17, &s), "414001858328829.63");
  EXPECT_EQ(FormatFloat("0.00000", 414001858328829.625, &s), "414001858328829.63000");
  EXPECT_EQ(Format("%.5f", {414001858328829.625}), "414001858328829.63000");
  EXPECT_EQ(FloatToStrFixed(4503599627370495.5, 0, &s), "4503599627370496");
  EXPECT_EQ(FloatToStrFixed(4503599627370494.5, 0, &s), "4503599627370495");
  // Integer ties: 2500 = 5^4 * 2^2 and 2.5e20 = 5^21 * 2^19.
  EXPECT_EQ(FloatToStrGeneral(2500, 1, &s), "3E3");
  EXPECT_EQ(FloatToStrGeneral(2.5e20, 1, &s), "3E20");
  EXPECT_EQ(FloatToStrGeneral(1500, 1, &s), "2E3");
  EXPECT_EQ(FloatToStrFixed(0.5, 0, &s), "1");
  EXPECT_EQ(FloatToStrFixed(0.00390625, 7, &s), "0.0039063");  // 2^-8
  // Near misses stay below the tie.
  EXPECT_EQ(FloatToStrFixed(2.675, 2, &s), "2.67");
  EXPECT_EQ(FloatToStrGeneral(0.15, 1, &s), "0.1");  // 0.1499999999999999944...
  EXPECT_TRUE(IsDecimalTie(0.125, -3));
  EXPECT_FALSE(IsDecimalTie(0.125, -2));
  EXPECT_TRUE(IsDecimalTie(2500, 2));
  EXPECT_FALSE(IsDecimalTie(2000, 3));
  EXPECT_FALSE(IsDecimalTie(0.1, -1));
}

}  // namespace
}  // namespace qz
