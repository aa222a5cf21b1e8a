/*
 * Checks the number, Boolean, date and loose-value routines against literal texts, values and
 * error messages, for the largest part in tables of cases walked by one loop. Format records are
 * built by small helpers or copied from the invariant ones and handed to the calls, so the
 * expectations do not follow the locale of the machine. Two sweeps compare one implementation with
 * another: the real reader with a copy of its earlier form, and the date writer that is set up
 * once with DateTimeToStr. Their random input comes from fixed seeds, so a failure shows again on
 * the next run. The tests share no changing state and can run in any order.
 */
#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"
#include "core/text/date_periods.h"

namespace qz {
namespace {

using testing::ClassAndErrorOf;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Fields not set here keep the defaults of the record, among them the AM and PM texts and the
// number separators. The upper-case "M" also checks that tokens are read in any letter case.
TQZFormatSettings EnglishFormat() {
  TQZFormatSettings s;
  s.ShortDateFormat = "M/d/yyyy";
  s.LongDateFormat = "dddd, mmmm d, yyyy";
  s.DateSeparator = '/';
  s.ShortTimeFormat = "h:nn AMPM";
  s.LongTimeFormat = "h:nn:ss AMPM";
  return s;
}

// The "/" in the date format is a placeholder for DateSeparator, so 15 January 2024 is written
// 15.01.2024. The decimal comma and the blank between thousands make texts such as "1,5" mean
// something else than under the invariant record.
TQZLocaleSettings RussianLocale() {
  TQZLocaleSettings l;
  TQZFormatSettings& s = l.FormatSettings;
  s.ShortDateFormat = "dd/mm/yyyy";
  s.DateSeparator = '.';
  s.DecimalSeparator = ',';
  s.ThousandSeparator = ' ';
  s.ShortTimeFormat = "h:nn";
  s.LongTimeFormat = "h:nn:ss";
  // The order counts: BoolToStr writes the first entry of a list, while reading accepts any of
  // them.
  s.FalseStrings = {"Ложь", "False"};
  s.TrueStrings = {"Истина", "True"};
  // Needed for comparing the Cyrillic words without regard to case.
  l.LocaleId = PackLocaleName("ru");
  return l;
}

// Builds an expected date value. Parts that do not encode fail the running test through the
// expectation, but the helper still returns, so the comparison that follows may fail as well.
TDateTime D(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  TDateTime r = 0;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, r));
  return r;
}

// ---------------------------------------------------------------------------------------

TEST(FloatToStr, ShortestRoundTripWithNotationRules) {
  struct Case {
    double value;
    const char* text;
  };
  // The table brackets both switches of notation. 1e16 has 17 integer digits and stays plain, 1e17
  // has 18 and takes an exponent; 1e-5 has the digit count -4 and stays plain, 1e-6 has -5 and
  // does not. 12345678901234567 is no double: neighbours there are 2 apart, so the literal itself
  // is already ...568. Negative zero loses its sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-5, "0.00001"},
      {-1.5e-5, "-0.000015"},
      {1e-6, "1E-6"},
      {1.25e-7, "1.25E-7"},
      {1e16, "10000000000000000"},
      {12345678901234567.0, "12345678901234568"},
      {1e17, "1E17"},
      {123456789012345678.0, "1.2345678901234568E17"},
      {5e-324, "5E-324"},
      {1.7976931348623157e308, "1.7976931348623157E308"},
      {std::nan(""), "Nan"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value, &InvariantFormatSettings()), c.text);
  // The separator of the record must also appear in the mantissa of a text with an exponent.
  TQZFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-2.5e-9, &comma), "-2,5E-9");
  EXPECT_EQ(FloatToStr(1234.5, &comma), "1234,5");
}

TEST(FloatToStr, ReadsBackExactly) {
  // Chosen for values that need 16 or 17 digits, for both notations and for the smallest normal
  // double. 9007199254740993 is 2^53 + 1, which the literal already rounds to 2^53.
  const double values[] = {0.1,
                           1.0 / 3,
                           2.0 / 3e10,
                           1e22,
                           123.456,
                           9007199254740993.0,
                           1e-300,
                           4.35e-6,
                           6.02214076e23,
                           -7.77e-15,
                           2.2250738585072014e-308};
  for (double v : values) {
    double back = 0;
    // Stops at a text that is refused, because the value compared below would then mean nothing.
    ASSERT_TRUE(TryStrToFloatInvariant(FloatToStr(v, &InvariantFormatSettings()), back)) << v;
    // Exact equality is intended; a tolerance would hide a lost last digit.
    EXPECT_EQ(back, v);
  }
}

TEST(FloatToStr, GeneralAndFixed) {
  const TQZFormatSettings& inv = InvariantFormatSettings();
  // Precision counts significant digits, not decimals. 1234567 at precision 4 has seven integer
  // digits, more than four, so it becomes 1.235E6; 100 at precision 2 becomes 1E2 for the same
  // reason.
  EXPECT_EQ(FloatToStrGeneral(1234.5678, 6, &inv), "1234.57");
  EXPECT_EQ(FloatToStrGeneral(1234567, 4, &inv), "1.235E6");
  EXPECT_EQ(FloatToStrGeneral(0.000001234, 15, &inv), "1.234E-6");
  EXPECT_EQ(FloatToStrGeneral(0.5, 15, &inv), "0.5");
  EXPECT_EQ(FloatToStrGeneral(100, 2, &inv), "1E2");
  EXPECT_EQ(FloatToStrFixed(1.23456, 2, &inv), "1.23");
  // A negative value that rounds to zero is written without its minus sign.
  EXPECT_EQ(FloatToStrFixed(-0.001, 2, &inv), "0.00");
  EXPECT_EQ(FloatToStrFixed(-2.5, 0, &inv), "-3");  // exact ties round away from zero
  // 0.125 is exact in binary and so a true tie; rounding half to even would give 0.12.
  EXPECT_EQ(FloatToStrFixed(0.125, 2, &inv), "0.13");
  EXPECT_EQ(FloatToStrFixed(1.005, 2, &inv), "1.00");  // 1.00499999999999989...
  EXPECT_EQ(FloatToStrGeneral(2.5, 1, &inv), "3");
  // Pictures follow the same tie rule as the fixed form.
  EXPECT_EQ(FormatFloat("0.0", 0.25, &inv), "0.3");
  EXPECT_EQ(FloatToStrFixed(1e20, 2, &inv), "100000000000000000000.00");
  // Significant digits end at 17, and the remaining decimals are filled with zeros instead of the
  // further binary expansion: 0.10000000000000001, then 000.
  EXPECT_EQ(FloatToStrFixed(0.1, 20, &inv), "0.10000000000000001000");
  EXPECT_EQ(FloatToStrFixed(1.0 / 3, 20, &inv), "0.33333333333333331000");
}

TEST(IntegerText, SeparatorsAndFormats) {
  EXPECT_EQ(IntToStr(-42), "-42");
  // The magnitude of this value does not fit in int64_t, so an implementation that simply negates
  // it would overflow.
  EXPECT_EQ(IntToStrSep(std::numeric_limits<int64_t>::min(), ','), "-9,223,372,036,854,775,808");
  EXPECT_EQ(IntToStrSep(999, ','), "999");
  // The sign takes no part in the grouping: the four digits split into 1 and 000.
  EXPECT_EQ(IntToStrSep(-1000, ' '), "-1 000");
  EXPECT_EQ(IntToStrSep(1234567, '\0'), "1234567");
  const TQZFormatSettings& inv = InvariantFormatSettings();
  EXPECT_EQ(IntToStrThousands(1234567, &inv), "1,234,567");
  // 2^60 is beyond 2^53 - 1, where a double may no longer hold an integer exactly. The integer is
  // therefore written digit for digit, and the picture decides just about the grouping; its
  // decimals are ignored.
  EXPECT_EQ(FormatInt(int64_t{1} << 60, "#,##0.00", &inv), "1,152,921,504,606,846,976");
  EXPECT_EQ(FormatInt(int64_t{1} << 60, "0.00", &inv), "1152921504606846976");
  // An exponent in the picture sends even a large value through the double form, since the digits
  // are rounded anyway.
  EXPECT_EQ(FormatInt(int64_t{1} << 60, "0.00E+00", &inv), "1.15E+18");
  // Small enough for FormatFloat, so here the decimals of the picture do appear.
  EXPECT_EQ(FormatInt(1234567, "#,##0.00", &inv), "1,234,567.00");
  EXPECT_EQ(FormatInt(1234567, "#,##0", &inv), "1,234,567");
  EXPECT_EQ(FormatInt(-5, "", &inv), "-5");
}

TEST(FormatFloat, Pictures) {
  struct Case {
    const char* format;
    double value;
    const char* text;
  };
  // Several rows pin down easily broken rules. "E+" always shows the sign of the exponent, "E-"
  // shows it when negative. A picture too short for the integer part does not cut it: 1234 under
  // "00" stays 1234. The negative section replaces the minus sign, so -5 gives (5). With three
  // sections, 0.01 rounds to 0.0 under its own section and therefore takes the zero section.
  const Case cases[] = {
      {"0.00", 3.14159, "3.14"},
      {"#,##0.00", -1234567.891, "-1,234,567.89"},
      {"0.###", 1.5, "1.5"},
      {"0.###", 2, "2"},
      {"#.##", 0.5, ".5"},
      {"000", 7, "007"},
      {"#", 0, ""},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.0E-0", 0.000123, "1.2E-4"},
      {"0.0E-0", 12300, "1.2E4"},
      {"0;(0);zero", -5, "(5)"},
      {"0;(0);zero", 0, "zero"},
      {"0.0;(0.0);zero", 0.01, "zero"},
      {"'$'#,##0", 1234, "$1,234"},
      {"\"EUR \"0.00", 2.5, "EUR 2.50"},
      {"0 kg", 12, "12 kg"},
      {"00", 1234, "1234"},
      {"0.00", -0.001, "0.00"},
      {"", 1.5, "1.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value, &InvariantFormatSettings()), c.text) << c.format;
  // Spelled differently from FloatToStr, which writes "Nan".
  EXPECT_EQ(FormatFloat("0.00", std::nan(""), &InvariantFormatSettings()), "NAN");
  // The overload with two characters takes the decimal separator first and the thousands separator
  // second.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, ',', ' '), "1 234,50");
}

TEST(FormatFloat, EveryExponentMarkWritesTheWholeExponent) {
  // Each exponent mark of a picture writes the exponent padded to the first mark's zeros, so
  // the text may be much longer than the picture.
  const std::string zeros(200, '0');
  // The exponent of 1.0 is 0, padded to 200 digits by the first mark. The eight marks added below
  // carry no zeros themselves yet repeat the full width, so a picture of 219 characters yields 1 +
  // 9 * 202 = 1819. A buffer sized from the picture alone would overflow.
  std::string picture = "0E+" + zeros, text = "1E+" + zeros;
  for (int k = 0; k < 8; ++k) picture += "E+", text += "E+" + zeros;
  EXPECT_EQ(FormatFloat(picture, 1.0, &InvariantFormatSettings()), text);
  picture = "0E-";
  text = "1";
  // Here no mark asks for padding, and the three digits of the exponent alone make the text grow:
  // with the two marks outside the loop, 102 marks write "E-300" each.
  for (int k = 0; k < 100; ++k) picture += "E-", text += "E-300";
  EXPECT_EQ(FormatFloat(picture + "E-", 1e-300, &InvariantFormatSettings()), text + "E-300E-300");
}

TEST(IntegerParsing, SixtyFourBitValues) {
  struct Case {
    const char* text;
    bool ok64;
    int64_t value;
    bool ok32;
  };
  // The rows sit on both sides of the 32-bit and 64-bit limits, so overflow must be refused and
  // not wrapped. Blanks are accepted before the number but not after it.
  const Case cases[] = {
      {"3000000000", true, 3000000000, false},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min(), false},
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max(), false},
      {"9223372036854775808", false, 0, false},
      {"2147483647", true, 2147483647, true},
      {"-2147483648", true, -2147483648LL, true},
      {"$FF", true, 255, true},
      {" 12", true, 12, true},
      {"12 ", false, 0, false},
      {"", false, 0, false},
      {"1a", false, 0, false},
  };
  for (const auto& c : cases) {
    int64_t v64 = -1;
    int32_t v32 = -1;
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64) << c.text;
    // A refused text promises no particular value, so none is checked.
    if (c.ok64) {
      EXPECT_EQ(v64, c.value) << c.text;
    }
    EXPECT_EQ(TryStrToInt(c.text, v32), c.ok32) << c.text;
  }
  EXPECT_EQ(StrToInt64("3000000000"), 3000000000);
  // The number is valid for 64 bits; the 32-bit form has to raise instead of cutting it down.
  EXPECT_EQ(ClassAndErrorOf<Exception>([] { StrToInt("3000000000"); }),
            "EConvertError: \"3000000000\" is an invalid integer");
  EXPECT_EQ(ClassAndErrorOf<Exception>([] { StrToInt64("1a"); }),
            "EConvertError: \"1a\" is an invalid integer");
}

// The real reader as it was before it handed the text to from_chars directly: it copies the
// text in the invariant form and reads that. outOfRange tells a text that from_chars could
// not hold (that reader judged overflow against underflow by an "e-" in the text).
bool PreviousReadFloat(std::string_view text, char decimalSeparator, double& value,
                       bool& outOfRange) {
  outOfRange = false;
  value = 0;
  if (text.empty()) return false;
  {
    std::string_view t = text;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
      negative = t[0] == '-';
      t.remove_prefix(1);
    }
    // The equal sizes mean that no sign was stripped, so "nan" is accepted but "-nan" is not. The
    // signed form falls through to the digit scan, finds no digit and fails.
    if (SameText(t, "nan") && t.size() == text.size()) {
      value = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (SameText(t, "inf")) {
      value = negative ? -kInf : kInf;
      return true;
    }
  }
  // Rebuilds the text in the form std::from_chars reads: a leading "+" is left out because that
  // function refuses it, and the given decimal separator becomes a point.
  std::string buf;
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') {
    if (text[i] == '-') buf += '-';
    ++i;
  }
  // Counts digits on both sides of the separator together. That lets ".5" and "5." pass while "."
  // alone fails.
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') buf += text[i++], ++digits;
  if (i < text.size() && text[i] == decimalSeparator) {
    buf += '.';
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') buf += text[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    buf += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) buf += text[i++];
    size_t expDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') buf += text[i++], ++expDigits;
    // An exponent mark must be followed by a digit, so "1e" and "1e+" are refused instead of being
    // read as 1.
    if (expDigits == 0) return false;
  }
  // Anything left over, such as a trailing blank or a second separator, refuses the whole text.
  if (i != text.size()) return false;
  const auto r = std::from_chars(buf.data(), buf.data() + buf.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    outOfRange = true;
    // Not the real result but a zero that carries the sign of the text. The flag tells the caller
    // to compare nothing but that sign.
    value = buf[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  return r.ec == std::errc() && r.ptr == buf.data() + buf.size();
}

// Texts of the reader's grammar and near it: signs, digits, separators, exponents, blanks,
// group separators, hexadecimal and the special words.
std::vector<std::string> ReaderTexts() {
  // Hand-picked texts. The long ones near the end sit at the limits of a double: 4e-320 is
  // subnormal, 2.4703282292062327e-324 is just under half the smallest positive value, and
  // 1.7976931348623159e308 is just above the largest finite one.
  std::vector<std::string> texts = {
      "",
      "0",
      "-0",
      "+0",
      "1.5",
      "1,5",
      ".5",
      ",5",
      "5.",
      "5,",
      ".",
      ",",
      "-.5",
      "+,5",
      "1e5",
      "1E+05",
      "1e-5",
      "1e",
      "1e+",
      "e5",
      "-e5",
      "1.5e3",
      "1,5e3",
      "1 ",
      " 1",
      " 1 ",
      "1 000",
      "1,000",
      "1.000,5",
      "1,000.5",
      "0x10",
      "0X1F",
      "0x1p3",
      "nan",
      "NaN",
      "-nan",
      "+nan",
      "inf",
      "-INF",
      "+Inf",
      "infinity",
      "1.2.3",
      "1,2,3",
      "--1",
      "+-1",
      "-+1",
      "++1",
      "1e5.5",
      "1e5,5",
      "00012",
      "1_000",
      "١",
      "\t1",
      "1\n",
      "12345678901234567890123",
      "4e-320",
      "2.4703282292062327e-324",
      "1.7976931348623159e308",
      "1e-400",
      "1e400",
  };
  std::mt19937_64 rng(1812);
  // Holds both decimal separators, the exponent letters, signs, a blank and "x", so short random
  // strings often come close to the grammar without matching it.
  const std::string alphabet = "0123456789.,eE+- x";
  for (int k = 0; k < 4000; ++k) {
    std::string t;
    const size_t length = rng() % 10;
    for (size_t i = 0; i < length; ++i) t += alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  // A count of 0 gives an empty string, so the shaped texts below may lack digits before or after
  // the separator, or after the exponent mark.
  auto digits = [&](size_t count) {
    std::string d;
    for (size_t i = 0; i < count; ++i) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  for (int k = 0; k < 6000; ++k) {
    std::string t;
    // Two of the four outcomes write no sign.
    const auto sign = rng() % 4;
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    // Runs have up to 21 digits, and in every seventh text up to 399, which leaves the range of a
    // double without any exponent.
    t += digits(rng() % (k % 7 == 0 ? 400 : 22));
    const auto sep = rng() % 3;
    if (sep > 0) t += sep == 1 ? '.' : ',';
    if (sep > 0) t += digits(rng() % (k % 11 == 0 ? 400 : 22));
    if (rng() % 2) {
      t += rng() % 2 ? 'e' : 'E';
      const auto expSign = rng() % 3;
      if (expSign == 1) t += '-';
      if (expSign == 2) t += '+';
      // Up to three digits as a rule; every thirteenth text may have 24, more than an integer
      // exponent could hold.
      t += digits(rng() % (k % 13 == 0 ? 25 : 4));
    }
    // About one text in 16 gets a stray character at any position, the end included, to spoil an
    // otherwise well-formed number.
    if (rng() % 16 == 0) t.insert(rng() % (t.size() + 1), 1, " ,.xe"[rng() % 5]);
    texts.push_back(t);
  }
  return texts;
}

TEST(FloatParsing, ReaderAcceptsWhatItAcceptedBefore) {
  const TQZLocaleSettings ru = RussianLocale();
  for (const std::string& text : ReaderTexts()) {
    // Reads each text under both separators, so "1,5" must be refused by the invariant reader and
    // accepted under the Russian record.
    for (const char separator : {'.', ','}) {
      double before = 0, after = 0;
      bool outOfRange = false;
      const bool was = PreviousReadFloat(text, separator, before, outOfRange);
      const bool is = separator == '.' ? TryStrToFloatInvariant(text, after)
                                       : TryStrToFloatFmt(text, after, &ru.FormatSettings);
      ASSERT_EQ(is, was) << "'" << text << "' " << separator;
      if (!is) continue;
      // The old reader gives no usable value here, so the check is for an infinity or a zero
      // instead of equality.
      if (outOfRange) {
        // Too large or too small for a double: an infinity or a zero with the text's sign.
        ASSERT_TRUE(std::isinf(after) || after == 0) << text;
        ASSERT_EQ(std::signbit(after), std::signbit(before)) << text;
      } else if (std::isnan(before)) {
        // NaN compares unequal to itself, so the equality below would fail for it.
        ASSERT_TRUE(std::isnan(after)) << text;
      } else {
        ASSERT_EQ(after, before) << "'" << text << "' " << separator;
        // -0.0 and 0.0 compare equal, so a lost minus sign would not show without this.
        ASSERT_EQ(std::signbit(after), std::signbit(before)) << text;
      }
    }
  }
}

TEST(FloatParsing, ReadersAndLenientForm) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A number too large for a double is accepted as infinity; out of range is not a syntax error.
  const Case invariant[] = {
      {"1.5", true, 1.5},       {"-.5", true, -0.5},   {"5.", true, 5}, {"1e3", true, 1000},
      {"2.5E-3", true, 0.0025}, {"1e400", true, kInf}, {".", false, 0}, {"1e", false, 0},
      {" 1", false, 0},         {"1,5", false, 0},     {"", false, 0},  {"+Inf", true, kInf},
      {"-INF", true, -kInf},    {"1.5x", false, 0},
  };
  for (const auto& c : invariant) {
    double v = 0;
    EXPECT_EQ(TryStrToFloatInvariant(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v = 0;
  EXPECT_TRUE(TryStrToFloatInvariant("NaN", v));
  EXPECT_TRUE(std::isnan(v));
  // Out of range by the size of the number, not by the sign of the exponent.
  const std::string zeros(400, '0');
  // Digits and exponent have to be weighed together. 1 with 400 zeros and e-5 is 1e395, still
  // infinite despite the negative exponent; 0. with 400 zeros, a 1 and e405 is 1e-401 * 1e405 =
  // 1e4, an ordinary number. A zero mantissa stays 0 whatever its exponent says.
  const struct {
    std::string text;
    double value;
  } ranges[] = {
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"1" + zeros + "e-5", kInf},
      {"-1" + zeros + ".5", -kInf},
      {"1e-400", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"0.0001e400", kInf},
      {"+1" + zeros, kInf},
      {"0." + zeros + "1e405", 1e4},
      {"+2.5", 2.5},
      {"-0", -0.0},
      {"0e999999", 0.0},
  };
  for (const auto& c : ranges) {
    EXPECT_TRUE(TryStrToFloatInvariant(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
  }
  for (const char* bad : {"+", "-", "+-1", "1e+", "e5", ".e5", "1.5.5", "0x10", "1 "})
    EXPECT_FALSE(TryStrToFloatInvariant(bad, v)) << bad;

  const TQZLocaleSettings ru = RussianLocale();
  EXPECT_TRUE(TryStrToFloatFmt("1,5", v, &ru.FormatSettings));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(TryStrToFloatFmt("1.5", v, &ru.FormatSettings));
  // Long zero runs on both sides of the comma: the value is 1 plus a part far too small to count,
  // times 0.01.
  EXPECT_TRUE(TryStrToFloatFmt("-" + zeros + "1," + zeros + "25e-2", v, &ru.FormatSettings));
  EXPECT_EQ(v, -0.01);
  EXPECT_TRUE(TryStrToFloatEx("1 234,5", v, &ru.FormatSettings));
  EXPECT_EQ(v, 1234.5);
  // The two bytes C2 A0 are a no-break space, which counts as a blank and is removed. The literal
  // is split because a hexadecimal escape would otherwise take the digits after it.
  EXPECT_TRUE(
      TryStrToFloatEx("1\xC2\xA0"
                      "234\xC2\xA0"
                      "567,25",
                      v, &ru.FormatSettings));
  EXPECT_EQ(v, 1234567.25);
  EXPECT_TRUE(TryStrToFloatEx("  2,5  ", v, &ru.FormatSettings));
  EXPECT_EQ(v, 2.5);
  EXPECT_TRUE(TryStrToFloatEx("1,234.5", v, &InvariantFormatSettings()));
  EXPECT_EQ(v, 1234.5);
  // With thousands switched off the comma stays in the text and the reader refuses it.
  EXPECT_FALSE(TryStrToFloatEx("1,234.5", v, &InvariantFormatSettings(), '\0', '\0', false));
  // A leading separator is kept on purpose; removing it would turn ",5" into 5.
  EXPECT_FALSE(TryStrToFloatEx(",5", v, &InvariantFormatSettings()));
  // The given decimal separator overrides the one of the record.
  EXPECT_TRUE(TryStrToFloatEx("7;5", v, &InvariantFormatSettings(), ';'));
  EXPECT_EQ(v, 7.5);
  // The point is neither the decimal nor the thousands separator of this record, and the message
  // quotes the text as it was given.
  EXPECT_EQ(ClassAndErrorOf<Exception>([&] { StrToFloatFmt("1.5", &ru.FormatSettings); }),
            "EConvertError: \"1.5\" is an invalid float");
  EXPECT_EQ(ClassAndErrorOf<Exception>([] { StrToFloatStrict("1,5"); }),
            "EQZException: \"1,5\" string cannot be converted to the real type value");
  EXPECT_EQ(StrToFloatStrict("-0.25"), -0.25);
}

TEST(BooleanText, WordsNumbersAndLocales) {
  const TQZLocaleSettings& inv = InvariantLocaleSettings();
  struct Case {
    const char* text;
    bool ok;
    bool value;
  };
  // Any finite number other than zero is true, 2.5 included. NaN and infinity are read as numbers
  // but have no truth value, so they are refused.
  const Case cases[] = {
      {"-1", true, true},     {"1", true, true},      {"0", true, false},    {"TRUE", true, true},
      {"fAlSe", true, false}, {"0.00", true, false},  {"2.5", true, true},   {"", false, false},
      {"NaN", false, false},  {"+Inf", false, false}, {"yes", false, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a call that reports success without writing
    // the result is caught.
    bool v = !c.value;
    EXPECT_EQ(TryStrToBool(c.text, v, &inv), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  const TQZLocaleSettings ru = RussianLocale();
  bool v = false;
  // Differs in case from the entry of the record; the plain ASCII comparison used for "true" would
  // not match it.
  EXPECT_TRUE(TryStrToBool("истина", v, &ru));
  EXPECT_TRUE(v);
  EXPECT_TRUE(TryStrToBool("ЛОЖЬ", v, &ru));
  EXPECT_FALSE(v);
  EXPECT_TRUE(TryStrToBool("true", v, &ru));
  EXPECT_TRUE(v);
  // No word matches, so the number reading decides, with the decimal comma of the record.
  EXPECT_TRUE(TryStrToBool("0,0", v, &ru));
  EXPECT_FALSE(v);
  EXPECT_EQ(BoolToStr(true, &ru), "Истина");
  EXPECT_EQ(BoolToStr(false, &ru), "Ложь");
  EXPECT_EQ(BoolToStr(true, &inv), "True");
  // A private copy, since the invariant record is shared. With its list emptied, the writer has to
  // fall back to the built-in word.
  TQZLocaleSettings none = inv;
  none.FormatSettings.TrueStrings.clear();
  EXPECT_EQ(BoolToStr(true, &none), "True");

  EXPECT_EQ(ClassAndErrorOf<Exception>([&] { StrToBool("maybe", &inv); }),
            "EConvertError: \"maybe\" string cannot be converted to the boolean value");
  EXPECT_TRUE(StrToBoolStrict("true"));
  EXPECT_FALSE(StrToBoolStrict("false"));
  // The strict form compares exactly, so a capital letter is enough to refuse, and it raises
  // another exception class than StrToBool.
  EXPECT_EQ(ClassAndErrorOf<Exception>([] { StrToBoolStrict("True"); }),
            "EQZException: \"True\" string cannot be converted to the boolean value");
}

// ---------------------------------------------------------------------------------------

TEST(DateText, FormattingUnderRecords) {
  const TQZFormatSettings& inv = InvariantFormatSettings();
  const TDateTime v = D(2024, 1, 15, 14, 30, 5, 250);
  // The picture's "/" is written as the point of the invariant record, and the 250 milliseconds do
  // not show.
  EXPECT_EQ(DateTimeToStr(v, &inv), "2024.01.15 14:30:05");
  EXPECT_EQ(DateTimeToStr(D(2024, 1, 15), &inv), "2024.01.15");
  EXPECT_EQ(DateTimeToStr(0.75, &inv), "18:00:00");
  EXPECT_EQ(DateTimeToStr(0.0, &inv), "00:00:00");  // integer part 0: a time, even at midnight
  EXPECT_EQ(DateTimeToStr(std::nan(""), &inv), "");
  const TQZFormatSettings en = EnglishFormat();
  struct Case {
    const char* format;
    const char* text;
  };
  // "mm" is the month in a date but the minutes after an hour, as "hh:mm:ss.zzz" shows. A
  // designator anywhere in the picture switches the hour to twelve-hour counting, so 14 becomes 2.
  // "AMPM" writes the text of the record, while "am/pm" and "a/p" copy the letters of the picture.
  const Case cases[] = {
      {"dddd, mmmm d, yyyy h:nn am/pm", "Monday, January 15, 2024 2:30 pm"},
      {"ddd mmm dd yy", "Mon Jan 15 24"},
      {"hh:mm:ss.zzz", "14:30:05.250"},
      {"yyyy-mm-dd\"T\"hh:nn", "2024-01-15T14:30"},
      {"'at' h AMPM", "at 2 PM"},
      {"h a/p", "2 p"},
      {"c", "1/15/2024 2:30:05 PM"},
      {"ddddd", "1/15/2024"},
      {"dddddd", "Monday, January 15, 2024"},
      {"t", "2:30 PM"},
      {"m/d", "1/15"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, v, &en), c.text) << c.format;
  EXPECT_EQ(FormatDateTime("", v, &en), "1/15/2024 2:30:05 PM");
  // Years below 1000 padded to four digits, the day's name of an early date, a quoted "a" that
  // leaves the hour at 24.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd ddd h 'a'", D(5, 3, 1, 14), &en), "0005-03-01 Tue 14 a");
  EXPECT_EQ(DateTimeToStr(D(5, 3, 1, 14, 0, 7), &inv), "0005.03.01 14:00:07");
  EXPECT_EQ(DateToStrFmt(v, "", &en), "1/15/2024");
  // The time is cut off before formatting, so tokens for hours and minutes show midnight, not
  // 14:30.
  EXPECT_EQ(DateToStrFmt(v, "yyyy hh:nn", &en), "2024 00:00");
  EXPECT_EQ(DateTimeToStrFmt(D(2024, 1, 15), "", &en), "1/15/2024");
  EXPECT_EQ(DateTimeToStrFmt(v, "", &en), "1/15/2024 2:30:05 PM");
}

// The writer set up once writes DateTimeToStr's texts: under records whose formats take every
// token (and those that stand for other formats, left to the plain writing), over the edge
// values of the calendar and the clock and a random sweep of days, times and milliseconds.
TEST(DateText, WriterSetUpOnceWritesTheTextsOfDateTimeToStr) {
  struct Record {
    const char* date;
    const char* time;
    char dateSeparator;
    char timeSeparator;
  };
  // Each pair varies letter case, token lengths, quoting and separators, with '\0' among the
  // latter. The byte sequences are UTF-8 characters that must pass through whole; the "d" stands
  // in a literal of its own because it would otherwise be read as part of the hexadecimal escape.
  const Record records[] = {
      {"YYYY/MM/DD", "HH:NN:SS", '.', ':'},
      {"M/d/yyyy", "h:nn:ss AMPM", '/', ':'},
      {"dd/mm/yyyy", "h:nn:ss", '.', ':'},
      {"yy-m-d", "hh:mm:ss.zzz", '\0', '\0'},
      {"dddd d mmmm yyyy 'at'", "H:nn:ss am/pm", '-', '.'},
      {"ddd, dd mmm yyyyy", "hhh:nnn:sss.zz A/P", '/', ':'},
      {"m/yy", "hh:m:s.z a/p", '/', ':'},
      {"yyyy-mm-dd\"T\"", "hh:nn:ss.zzz", '-', ':'},
      {"xYz 'unclosed", "AMPM h ax Am/Pm", '/', ':'},
      {"yyyy\xE5\xB9\xB4m\xE6\x9C\x88"
       "d",
       "H\xE6\x99\x82n", '/', ':'},
      {"", "hh", '/', ':'},
      {"yyyy/mm/dd", "", '/', ':'},
      {"ddddd", "hh:nn", '/', ':'},      // stands for the short date format: the plain writing
      {"dd.mm.yyyy", "t", '/', ':'},     // the short time format
      {"dd.mm.yyyy", "c hh", '/', ':'},  // date and time
      {"dddddd", "tt", '/', ':'},
  };
  constexpr auto kDayMs = static_cast<double>(MSecsPerDay);
  // Below zero the fraction counts away from zero: -1.25 is 6:00 on 29 December 1899. The two
  // values with 0.4 and 0.6 milliseconds added lie on either side of the rounding point after the
  // last millisecond of 2023, where one of them can carry into the next year.
  std::vector<TDateTime> values = {std::nan(""),
                                   kInf,
                                   -kInf,
                                   0.0,
                                   -0.0,
                                   1e-10,
                                   -1e-10,
                                   0.5,
                                   0.75,
                                   0.9999999999,
                                   0.99999999999999,
                                   1,
                                   -1,
                                   -0.5,
                                   -1.25,
                                   -1.75,
                                   2.5,
                                   1e12,
                                   -1e12,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::denorm_min(),
                                   -693594,
                                   -693594.5,
                                   -693593,
                                   -693593.5,
                                   -693592.25,
                                   23242571.75,
                                   23242572,
                                   23242572.5,
                                   23242573,
                                   23242573.5,
                                   23242574,
                                   D(1, 1, 1),
                                   D(999, 12, 31, 23, 59, 59, 999),
                                   D(1000, 1, 1),
                                   D(9999, 12, 31, 11, 59, 59, 999),
                                   D(10000, 1, 1, 12),
                                   D(2024, 2, 29, 12),
                                   D(2024, 1, 15, 0, 0, 0, 1),
                                   D(2023, 12, 31, 23, 59, 59, 999) + 0.4 / kDayMs,
                                   D(2023, 12, 31, 23, 59, 59, 999) + 0.6 / kDayMs,
                                   D(1899, 12, 29, 6),
                                   D(1899, 12, 30, 0, 0, 0, 1)};
  std::mt19937_64 random(20270102);
  // Days over the whole calendar and beyond it, and days of the years 1800 to 2200.
  std::uniform_int_distribution<int64_t> days(-700000, 23300000), near(-36500, 109500);
  // The upper bound is inclusive and is the last millisecond of a day, so no draw reaches the next
  // one.
  std::uniform_int_distribution<int64_t> ms(0, MSecsPerDay - 1);
  std::uniform_real_distribution<double> fraction(0, 1);
  for (int i = 0; i < 40000; ++i) {
    // Four rounds take a day from the wide range and four from the near one, so each of the forms
    // below meets both.
    const auto day = static_cast<double>(i % 8 < 4 ? days(random) : near(random));
    switch (i % 4) {
      case 0:
        values.push_back(day);
        break;
      case 1:
        // The integer division drops the milliseconds, 12345 becoming 12000, to give times of
        // whole seconds.
        values.push_back(day + static_cast<double>(ms(random) / 1000 * 1000) / kDayMs);
        break;
      case 2:
        values.push_back(day + static_cast<double>(ms(random)) / kDayMs);
        break;
      default:
        // Gives fractions finer than a millisecond, with the sign of the day so that the value
        // stays within that day.
        values.push_back(day + (day < 0 ? -1 : 1) * fraction(random));
        break;
    }
  }
  for (const Record& r : records) {
    TQZFormatSettings s = EnglishFormat();
    s.ShortDateFormat = r.date;
    s.LongTimeFormat = r.time;
    s.DateSeparator = r.dateSeparator;
    s.TimeSeparator = r.timeSeparator;
    // Texts unlike the usual AM and PM, so a writer that ignored those of the record would be
    // noticed.
    s.TimeAMString = "vorm.";
    s.TimePMString = "nachm";
    // Built after the last change to s, because it reads the formats once and keeps pointing at
    // the record.
    const TQZDateTimeTextWriter writer(s);
    // Starts with foreign text and is reused for all values, so text that is left behind or
    // appended to would show.
    std::string scratch = "left over";
    size_t wrong = 0;
    for (const TDateTime v : values) {
      const std::string expected = DateTimeToStr(v, &s);
      // The view points into scratch and holds until the next call, so it is compared before the
      // loop goes on.
      const std::string_view text = writer.Text(v, scratch);
      // Counts each mismatch but describes just the first five; one broken token could otherwise
      // print tens of thousands of lines. The total is checked after the loop.
      if (text != expected && ++wrong <= 5)
        ADD_FAILURE() << r.date << " | " << r.time << " at " << v << ": \"" << text << "\", not \""
                      << expected << "\"";
    }
    EXPECT_EQ(wrong, 0u) << r.date << " | " << r.time;
  }
}

TEST(DateText, IsoWriting) {
  const TDateTime v = D(2024, 1, 15, 14, 30, 5, 250);
  EXPECT_EQ(DateTimeToIso(v, false, false, true, true), "2024-01-15T14:30:05.250");
  // Within half a millisecond of the first midnight: the next day at 0:00, as the other texts
  // of a date-time round it.
  EXPECT_EQ(DateTimeToIso(0.99999999999, false, false, true, false), "1899-12-31");
  // With a day number of 0 and no forced date, just the time is written.
  EXPECT_EQ(DateTimeToIso(0.5, false, false, true, false), "12:00:00");
  EXPECT_EQ(DateTimeToIso(v, false, false, true, false), "2024-01-15T14:30:05");
  // The basic form leaves out the separators of date and time but keeps the point before the
  // milliseconds.
  EXPECT_EQ(DateTimeToIso(v, false, false, false, true), "20240115T143005.250");
  // Midnight is left out unless forceTime asks for it, as in the next check.
  EXPECT_EQ(DateTimeToIso(D(2024, 1, 15)), "2024-01-15");
  EXPECT_EQ(DateTimeToIso(D(2024, 1, 15), false, true), "2024-01-15T00:00:00");
  // Milliseconds were asked for but are zero, so ".000" is not written.
  EXPECT_EQ(DateTimeToIso(D(2024, 1, 15, 1), false, false, true, true), "2024-01-15T01:00:00");
  EXPECT_EQ(DateTimeToIso(0.5), "12:00:00");
  EXPECT_EQ(DateTimeToIso(0), "00:00:00");
  EXPECT_EQ(DateTimeToIso(0.5, true), "1899-12-30T12:00:00");
  // Lies before day 0, where the value is negative; the time must still come out as 6:00, not
  // 18:00.
  EXPECT_EQ(DateTimeToIso(D(1800, 3, 1, 6)), "1800-03-01T06:00:00");
}

TEST(DateText, PlatformReader) {
  const TQZFormatSettings en = EnglishFormat();
  const TQZLocaleSettings ru = RussianLocale();
  const TQZFormatSettings& rf = ru.FormatSettings;
  TQZFormatSettings de = en;  // designators of its own
  de.TimeAMString = "vorm.";
  de.TimePMString = "nachm.";
  TQZFormatSettings plain = en;  // no designators: 24-hour times only
  plain.TimeAMString.clear();
  plain.TimePMString.clear();
  struct Case {
    const char* text;
    const TQZFormatSettings* fs;
    bool ok;
    TDateTime value;
  };
  // A time alone falls on day 0, 30 December 1899. The fraction ",0625" is 62.5 milliseconds and
  // is cut to 62, not rounded. Hour 12 with "am" is hour 0, and hour 13 with a designator is
  // refused. Designators match in any case but must be complete, so "p" does not stand for "PM".
  const Case cases[] = {
      {"1/15/2024 2:30 PM", &en, true, D(2024, 1, 15, 14, 30)},
      {"1/15/2024 12:05:07 am", &en, true, D(2024, 1, 15, 0, 5, 7)},
      {"1/15/2024", &en, true, D(2024, 1, 15)},
      {"15.01.2024 14:30:45,5", &rf, true, D(2024, 1, 15, 14, 30, 45, 500)},
      {"15.01.2024 14:30:45,0625", &rf, true, D(2024, 1, 15, 14, 30, 45, 62)},
      {"  15.01.2024  ", &rf, true, D(2024, 1, 15)},
      {"14:30", &rf, true, D(1899, 12, 30, 14, 30)},
      // A time needs the time separator; only the settings' designators count.
      {"5 PM", &en, false, 0},
      {"5", &en, false, 0},
      {"1/15/2024 5 PM", &en, false, 0},
      {"2:30 PM", &en, true, D(1899, 12, 30, 14, 30)},
      {"2:30 p", &en, false, 0},
      {"2:30 pm", &en, true, D(1899, 12, 30, 14, 30)},
      {"2:30 nachm.", &de, true, D(1899, 12, 30, 14, 30)},
      {"2:30 PM", &de, false, 0},
      {"2:30 AM", &plain, false, 0},
      {"2:30", &plain, true, D(1899, 12, 30, 2, 30)},
      {"32.01.2024", &rf, false, 0},
      {"15.01.2024 25:00", &rf, false, 0},
      {"15/01/2024", &rf, false, 0},
      {"1/15/2024 13:00 PM", &en, false, 0},
      {"", &en, false, 0},
  };
  for (const auto& c : cases) {
    // Starts at a value that none of the rows expects, so a result that was not written is
    // noticed.
    TDateTime v = -1;
    EXPECT_EQ(TryStrToDateTimeFmt(c.text, v, c.fs), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Two-digit years and dates without a year.
  TDateTime v = 0;
  ASSERT_TRUE(TryStrToDateTimeFmt("15.01.24", v, &rf));
  EXPECT_EQ(YearNumber(v, false), 2024);
  // The text names no year, so just the month is checked.
  ASSERT_TRUE(TryStrToDateTimeFmt("15.01", v, &rf));
  EXPECT_EQ(MonthNumber(v, false), 1);
  EXPECT_EQ(ClassAndErrorOf<Exception>([&] { StrToDateTimeFmt("soon", &rf); }),
            "EConvertError: \"soon\" is not a valid date and time");
  // The "/" of the format gives the field order and stands for the separator passed in, here "-".
  // The year has four digits, so the two-digit window plays no part.
  EXPECT_EQ(StrToDateTimeParts("2024-01-15 10:00", "yyyy/mm/dd", '-', ':', '.', "", "", 50),
            D(2024, 1, 15, 10));
}

TEST(LooseValues, QuotingAndGuessing) {
  // Reading ends at the closing quote and drops the rest; the doubled quote inside is kept as one.
  EXPECT_EQ(DequoteText("\"a\"\"b\" rest", '"'), "a\"b");
  EXPECT_EQ(DequoteText("plain", '"'), "plain");
  EXPECT_EQ(DequoteText("\"open", '"'), "\"open");
  EXPECT_EQ(UnquoteString("'it''s'"), "it's");
  // A single quote inside means the text is not one quoted literal, so it comes back whole instead
  // of being cut at "a".
  EXPECT_EQ(UnquoteString("'a'b'"), "'a'b'");
  // One character cannot be both the opening and the closing quote.
  EXPECT_EQ(UnquoteString("'"), "'");
  EXPECT_EQ(UnquoteString("''"), "");

  struct Case {
    const char* text;
    TVarType type;
  };
  // The guesses are strict: "True" is no Boolean because of its capital, and "2024-1-15" is no
  // date because the month lacks its leading zero. Integers become 64-bit even when small.
  const Case cases[] = {{"true", varBoolean},    {"True", varString},     {"3000000000", varInt64},
                        {"-12", varInt64},       {"1.5", varDouble},      {"2024-01-15", varDate},
                        {"'quoted'", varString}, {"2024-1-15", varString}};
  for (const auto& c : cases) EXPECT_EQ(GuessValueText(c.text).VarType(), c.type) << c.text;
  EXPECT_EQ(GuessValueText("3000000000").RawInt64(), 3000000000);
  EXPECT_EQ(GuessValueText("'it''s'").RawString(), "it's");
  EXPECT_EQ(GuessValueText("2024-01-15").RawDouble(), D(2024, 1, 15));

  const TQZLocaleSettings ru = RussianLocale();
  EXPECT_EQ(GuessVariantText("3000000000", &ru).VarType(), varInt64);
  EXPECT_EQ(GuessVariantText("1,5", &ru).RawDouble(), 1.5);
  // Tried as a number first; the points are no decimal separators under this record, so the date
  // reading gets its turn.
  EXPECT_EQ(GuessVariantText("15.01.2024", &ru).VarType(), varDate);
  EXPECT_EQ(GuessVariantText("Истина", &ru).VarType(), varBoolean);
  EXPECT_EQ(GuessVariantText("text", &ru).RawString(), "text");
  // An hour with a designator is no time: it stays text.
  const TQZLocaleSettings en = BuildLocaleSettings("en_US");
  EXPECT_EQ(GuessVariantText("5 PM", &en).VarType(), varString);
  EXPECT_EQ(GuessVariantText("5 PM", &en).RawString(), "5 PM");
  EXPECT_EQ(GuessVariantText("5:00 PM", &en).VarType(), varDate);
}

// Stands in for the value object of a variable and turns the setter that was called into a text,
// so one string comparison checks both the choice of setter and its argument. A later call
// overwrites an earlier one.
struct TRecordingTarget final : IQZValueTextTarget {
  // Set by the test before parsing; it decides which conversion ParseValueText takes.
  TQZDataType Type = dtNone;
  std::string Log;
  TQZDataType GetDataType() override { return Type; }
  void SetNull() override { Log = "null"; }
  void SetBoolean(bool v) override { Log = v ? "bool true" : "bool false"; }
  void SetDateTime(TDateTime v) override { Log = "date " + DateTimeToIso(v); }
  void SetFloat(double v) override { Log = "float " + FloatToStr(v, &InvariantFormatSettings()); }
  void SetInteger(int64_t v) override { Log = "int " + IntToStr(v); }
  void SetString(const std::string& v) override { Log = "string " + v; }
  void SetVariant(const Variant& v) override { Log = "variant " + std::to_string(v.VarType()); }
};

TEST(LooseValues, ParseValueTextByType) {
  struct Case {
    TQZDataType type;
    const char* text;
    const char* log;
  };
  // "null" wins over the data type. The variant row goes through the guessing, and 20 is the
  // number of the 64-bit integer type. For dtNone no setter is called, which leaves the log empty.
  const Case cases[] = {
      {dtInteger, "null", "null"},
      {dtBoolean, "true", "bool true"},
      {dtDateTime, "2024-01-15T10:00:00", "date 2024-01-15T10:00:00"},
      {dtFloat, "1e-7", "float 1E-7"},
      {dtInteger, "3000000000", "int 3000000000"},
      {dtString, "'a''b'", "string a'b"},
      {dtVariant, "12", "variant 20"},
      {dtNone, "12", ""},
  };
  for (const auto& c : cases) {
    TRecordingTarget t;
    t.Type = c.type;
    ParseValueText(c.text, t);
    EXPECT_EQ(t.Log, c.log) << c.text;
  }
  TRecordingTarget t;
  t.Type = dtDateTime;
  // The text has the right shape but names a day that does not exist, so the calendar has to be
  // checked too.
  EXPECT_EQ(ClassAndErrorOf<Exception>([&] { ParseValueText("2024-02-30", t); }),
            "EConvertError: \"2024-02-30\" string cannot be converted to the date/time value");
  t.Type = dtInteger;
  // A fraction is an error for an integer target; it is neither rounded nor cut off.
  EXPECT_EQ(ClassAndErrorOf<Exception>([&] { ParseValueText("1.5", t); }),
            "EConvertError: \"1.5\" is an invalid integer");
}

TEST(FormatArgsTest, UsesTheRecordsSeparators) {
  const TQZLocaleSettings ru = RussianLocale();
  const TArgs args{1234.5, "x"};
  // The decimal comma must come from the record, while the string argument passes through
  // unchanged.
  EXPECT_EQ(FormatArgs("%.1f %s", args, &ru.FormatSettings), "1234,5 x");
}

}  // namespace
}  // namespace qz
