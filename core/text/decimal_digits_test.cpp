// The number texts against a plain reference: the exact decimal expansion of the double
// (every double has one of at most 1074 fraction digits), rounded digit by digit with ties
// away from zero. Runs over random doubles of every magnitude, every binade up to 2^53, and
// values built to be exact ties at the digit asked for.
#include "core/text/decimal_digits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"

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
  // The neighbours of the powers of ten and of two where the integer arithmetic hands over
  // (10^16 .. 10^19, 2^53 .. 2^64) and of values that round to a new power of ten.
  for (int k = -30; k <= 25; ++k)
    for (double p : {std::pow(10.0, k), std::ldexp(1.0, k + 40), 9.5 * std::pow(10.0, k)}) {
      double x = p;
      for (int step = 0; step < 3; ++step) x = std::nextafter(x, 0.0);
      for (int step = 0; step < 7; ++step, x = std::nextafter(x, HUGE_VAL)) v.push_back(x);
    }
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

// Digit groups of an integer text, from the right.
std::string Grouped(const std::string& digits, char separator) {
  if (separator == '\0') return digits;
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += separator;
    s += digits[i];
  }
  return s;
}

// The integer digits of a rounded value ("" below one).
std::string IntegerDigits(const TRefDigits& d) {
  std::string s;
  if (!d.Digits.empty())
    for (int i = 0; i <= d.Exp; ++i) s += RefAt(d, i);
  return s;
}

std::string FractionDigits(const TRefDigits& d, int decimals) {
  std::string s;
  for (int k = 0; k < decimals; ++k) s += d.Digits.empty() ? '0' : RefAt(d, d.Exp + 1 + k);
  return s;
}

bool HasNonZero(const std::string& s) { return s.find_first_of("123456789") != std::string::npos; }

// A fixed picture: hashes and zeros before the point (a "," after the first when grouped),
// zeros and hashes after it.
struct TFixedPicture {
  int HashInt, ZeroInt, ZeroFrac, HashFrac;
  bool Thousands;
  std::string Text() const {
    std::string t = std::string(static_cast<size_t>(HashInt), '#') +
                    std::string(static_cast<size_t>(ZeroInt), '0');
    if (Thousands) t.insert(t.size() > 1 ? 1 : 0, ",");
    if (ZeroFrac + HashFrac > 0)
      t += "." + std::string(static_cast<size_t>(ZeroFrac), '0') +
           std::string(static_cast<size_t>(HashFrac), '#');
    return t;
  }
  // The text of |v| without a sign; empty digits tell a value that rounds to zero.
  std::string Render(const TRefDigits& exact, char dec, char thou, bool& zero) const {
    const TRefDigits d = RefFixed(exact, ZeroFrac + HashFrac);
    std::string i = IntegerDigits(d), f = FractionDigits(d, ZeroFrac + HashFrac);
    zero = !HasNonZero(i) && !HasNonZero(f);
    if (i.size() < static_cast<size_t>(ZeroInt))
      i.insert(0, static_cast<size_t>(ZeroInt) - i.size(), '0');
    while (f.size() > static_cast<size_t>(ZeroFrac) && f.back() == '0') f.pop_back();
    return (Thousands ? Grouped(i, thou) : i) + (f.empty() ? "" : dec + f);
  }
};

// A scientific picture: zeros before the point, zeros and hashes after it, "E+" or "E-" and
// the exponent's zeros.
struct TScientificPicture {
  int ZeroInt, ZeroFrac, HashFrac;
  bool SignAlways;
  int ExpZeros;
  std::string Text() const {
    std::string t(static_cast<size_t>(ZeroInt), '0');
    if (ZeroFrac + HashFrac > 0)
      t += "." + std::string(static_cast<size_t>(ZeroFrac), '0') +
           std::string(static_cast<size_t>(HashFrac), '#');
    return t + (SignAlways ? "E+" : "E-") + std::string(static_cast<size_t>(ExpZeros), '0');
  }
  std::string Render(double v, const TRefDigits& exact, char dec) const {
    const int places = ZeroInt + ZeroFrac + HashFrac;
    const TRefDigits d = RefSignificant(exact, std::min(places, 17));
    std::string all;
    for (int k = 0; k < places; ++k) all += RefAt(d, k);
    std::string i = all.substr(0, static_cast<size_t>(ZeroInt)),
                f = all.substr(static_cast<size_t>(ZeroInt));
    const int e = d.Digits.empty() ? 0 : d.Exp - (ZeroInt - 1);
    while (i.size() > 1 && i[0] == '0') i.erase(0, 1);
    while (f.size() > static_cast<size_t>(ZeroFrac) && f.back() == '0') f.pop_back();
    std::string s = v < 0 && (HasNonZero(i) || HasNonZero(f)) ? "-" : "";
    s += i;
    if (!f.empty()) s += dec + f;
    s += 'E';
    if (e < 0)
      s += '-';
    else if (SignAlways)
      s += '+';
    std::string digits = std::to_string(e < 0 ? -e : e);
    if (digits.size() < static_cast<size_t>(ExpZeros))
      digits.insert(0, static_cast<size_t>(ExpZeros) - digits.size(), '0');
    return s + digits;
  }
};

std::string RefExponentText(double v, const TRefDigits& d, int prec, char sep) {
  std::string s = v < 0 && !d.Digits.empty() ? "-" : "";
  s += RefAt(d, 0);
  if (prec > 1) s += sep;
  for (int k = 1; k < prec; ++k) s += RefAt(d, k);
  const int e = d.Digits.empty() ? 0 : d.Exp;
  std::string digits = std::to_string(e < 0 ? -e : e);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return s + "E" + (e < 0 ? "-" : "+") + digits;
}

std::string WithSeparator(std::string text, char sep) {
  for (char& c : text)
    if (c == '.') c = sep;
  return text;
}

// The forms not covered above: FloatToStr's layout, long fixed texts, Format's e, n and m
// and precisions past 17, pictures with optional digits, groups, sections and exponents,
// under "." and "," separators.
TEST(DecimalDigits, EveryFormMatchesTheRoundedExactExpansion) {
  const TQZFormatSettings& point = PointFormatSettings();
  TQZFormatSettings comma = CommaFormatSettings();
  comma.ThousandSeparator = ' ';
  TFormatNumberSettings fcomma;
  fcomma.DecimalSeparator = ',';
  fcomma.ThousandSeparator = '.';
  std::mt19937_64 rng(18122026);
  const std::vector<double> samples = Samples();
  for (size_t n = 0; n < samples.size(); n += 3) {
    const double a = samples[n];
    const TRefDigits exact = ExactDigits(a);
    SCOPED_TRACE(testing::Message() << std::hexfloat << a);
    // FloatToStr: the shortest digits, plain while -5 < integer digits <= 17.
    TDecimalDigits d;
    ShortestDigits(a, d);
    const TRefDigits shortest = Of(d);
    const int g = shortest.Exp + 1;
    for (double v : {a, -a}) {
      const std::string text = RefGeneralText(v, shortest, g > -5 && g <= 17, false);
      ASSERT_EQ(FloatToStr(v, &point), text);
      ASSERT_EQ(FloatToStr(v, &comma), WithSeparator(text, ','));
    }
    // Long fixed texts (the clamp at 300 decimals included).
    for (int k = 0; k < 3; ++k) {
      const int decimals = 23 + static_cast<int>(rng() % 278);
      const std::string want = RefFixedText(-a, RefFixed(exact, decimals), decimals);
      ASSERT_EQ(FloatToStrFixed(-a, decimals, &point), want) << decimals;
    }
    ASSERT_EQ(FloatToStrFixed(a, 1000, &comma),
              WithSeparator(RefFixedText(a, RefFixed(exact, 300), 300), ','));
    // Format: e with every precision, g past 17 digits, n and m with groups.
    for (int prec = 0; prec <= 19; ++prec) {
      const int shown = prec == 0 ? 1 : prec > 18 ? 15 : prec;
      const TRefDigits want = RefSignificant(exact, std::min(shown, 17));
      for (double v : {a, -a}) {
        const TVarRec args[] = {prec, v};
        ASSERT_EQ(Format("%.*e", args), RefExponentText(v, want, shown, '.')) << prec;
        ASSERT_EQ(Format("%.*E", args, fcomma), RefExponentText(v, want, shown, ',')) << prec;
      }
    }
    for (double v : {a, -a}) {
      const TRefDigits want = RefSignificant(exact, 17);
      const bool plain = !(want.Exp + 1 > 18 || want.Exp < -4);
      ASSERT_EQ(Format("%.18g", {v}), RefGeneralText(v, want, plain, false));
    }
    for (int decimals : {0, 1, 2, 4, 9, 18}) {
      const TRefDigits want = RefFixed(exact, decimals);
      for (double v : {a, -a}) {
        const TVarRec args[] = {decimals, v};
        std::string text;
        if (a >= 1e18) {
          const TRefDigits sig = RefSignificant(exact, 17);
          text = RefGeneralText(v, sig, sig.Exp + 1 <= 18, false);
        } else {
          const std::string f = FractionDigits(want, decimals);
          text = std::string(v < 0 && !want.Digits.empty() ? "-" : "") +
                 (IntegerDigits(want).empty() ? "0" : Grouped(IntegerDigits(want), ',')) +
                 (decimals > 0 ? "." + f : "");
        }
        ASSERT_EQ(Format("%.*n", args), text) << decimals;
        ASSERT_EQ(Format("%.*m", args), text) << decimals;
      }
    }
    // Pictures.
    for (int k = 0; k < 6; ++k) {
      const TFixedPicture p{static_cast<int>(rng() % 4), static_cast<int>(rng() % 3),
                            static_cast<int>(rng() % 4), static_cast<int>(rng() % 4),
                            rng() % 2 == 0};
      if (p.Text().empty() || (p.Thousands && p.HashInt + p.ZeroInt == 0)) continue;
      bool zero = false;
      for (double v : {a, -a}) {
        const std::string body = p.Render(exact, '.', ',', zero);
        ASSERT_EQ(FormatFloat(p.Text(), v, &point), (v < 0 && !zero ? "-" : "") + body) << p.Text();
        ASSERT_EQ(FormatFloat(p.Text(), v, &comma),
                  (v < 0 && !zero ? "-" : "") + p.Render(exact, ',', ' ', zero))
            << p.Text();
        // Sections: the negative one without a minus, the zero one for what rounds to zero.
        if (p.HashInt + p.ZeroInt == 0) continue;
        const std::string sections = p.Text() + ";(" + p.Text() + ");nil";
        ASSERT_EQ(FormatFloat(sections, v, &point), zero    ? "nil"
                                                    : v < 0 ? "(" + body + ")"
                                                            : body)
            << sections;
      }
      const TScientificPicture q{1 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 6),
                                 static_cast<int>(rng() % 14), rng() % 2 == 0,
                                 static_cast<int>(rng() % 4)};
      for (double v : {a, -a}) {
        ASSERT_EQ(FormatFloat(q.Text(), v, &point), q.Render(v, exact, '.')) << q.Text();
        ASSERT_EQ(FormatFloat(q.Text(), v, &comma), q.Render(v, exact, ',')) << q.Text();
      }
    }
  }
}

TEST(DecimalDigits, SpecialValuesInEveryForm) {
  const TQZFormatSettings& s = PointFormatSettings();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(FloatToStr(nan, &s), "Nan");
  EXPECT_EQ(FloatToStr(inf, &s), "+Inf");
  EXPECT_EQ(FloatToStr(-inf, &s), "-Inf");
  EXPECT_EQ(FloatToStrGeneral(-inf, 5, &s), "-Inf");
  EXPECT_EQ(FloatToStrFixed(nan, 2, &s), "Nan");
  EXPECT_EQ(FormatFloat("0.00", -inf, &s), "-INF");
  EXPECT_EQ(Format("%f %e %g %n %m", {nan, inf, -inf, nan, inf}), "NAN INF -INF NAN INF");
  // Negative zero and values that round to zero carry no minus.
  EXPECT_EQ(FloatToStr(-0.0, &s), "0");
  EXPECT_EQ(FloatToStrGeneral(-0.0, 3, &s), "0");
  EXPECT_EQ(FloatToStrFixed(-0.0, 2, &s), "0.00");
  EXPECT_EQ(FloatToStrFixed(-0.004, 2, &s), "0.00");
  EXPECT_EQ(FloatToStrFixed(-0.005, 2, &s), "-0.01");  // 0.005000000000000000104...
  EXPECT_EQ(FormatFloat("0.00", -0.0, &s), "0.00");
  EXPECT_EQ(FormatFloat("0.00E+00", -0.0, &s), "0.00E+00");
  EXPECT_EQ(Format("%.2f|%.3e|%g|%.0n", {-0.0, -0.0, -0.0, -0.4}), "0.00|0.00E+000|0|0");
  // Precision 0 and the smallest values.
  EXPECT_EQ(FloatToStrFixed(2.5, 0, &s), "3");
  EXPECT_EQ(FloatToStrFixed(-2.5, 0, &s), "-3");
  EXPECT_EQ(Format("%.0f %.0e", {-0.5, -2.5}), "-1 -3E+000");
  EXPECT_EQ(FloatToStrGeneral(5e-324, 1, &s), "5E-324");
  EXPECT_EQ(FloatToStrFixed(5e-324, 300, &s), "0." + std::string(300, '0'));
  EXPECT_EQ(Format("%.18f", {5e-324}), "0." + std::string(18, '0'));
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
