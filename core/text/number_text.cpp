/*
 * Turns numbers, booleans and dates into text and back under given format settings, and finds or
 * applies the type of loosely typed text. Floats are first reduced to decimal digits with an
 * exponent, which are then laid out in plain, scientific, fixed or picture form; float texts are
 * read by one routine that checks the grammar around from_chars. Date pictures are cut into tokens
 * by one reader, which serves both the direct formatter and a writer that reads its formats once
 * and reuses the tokens. The Try functions report failure by their result, and their partners
 * raise an error instead.
 */
#include "core/text/number_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/text/date_parse.h"
#include "core/text/date_periods.h"
#include "core/text/decimal_digits.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

// Null stands for the process defaults. The result refers to the caller's settings and must not
// outlive them.
const TQZFormatSettings& Settings(const TQZFormatSettings* fs) {
  return fs ? *fs : DefaultFormatSettings();
}

bool IsBlank(char c) noexcept { return c == ' '; }

// Strips blanks alone: a tab or a no-break space stays and makes the number readers refuse the
// text. TryStrToFloatEx deals with those in its second attempt.
std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// White space as the text library sees it: 9..13, U+0085, U+00A0 and ICU's u_isspace.
bool IsUnicodeSpace(UChar32 c) noexcept {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || u_isspace(c);
}

// The digits as std::string for the picture formatter: |value| = d0.d1d2... x 10^exponent.
// precision < 0: the shortest round-trip digits, else precision significant digits.
void ScientificDigits(double value, int32_t precision, std::string& digits, int32_t& exponent) {
  // For 1234.5 and five digits this gives "12345" and the exponent 3. Zero has no leading digit to
  // take an exponent from, so it is set by hand.
  TDecimalDigits d;
  if (precision < 0)
    ShortestDigits(value, d);
  else
    SignificantDigits(value, precision, d);
  if (d.IsZero()) {
    digits = "0";
    exponent = 0;
    return;
  }
  digits.assign(d.View());
  exponent = d.Exp;
}

// Writes "-" when negative, then plain notation when plain, else d[.ddd]E[-]x; returns the end.
// out holds at least 48 characters (plain notation is used for -5 < exponent + 1 <= 17 only).
char* LayOutDigits(char* out, bool negative, const TDecimalDigits& d, char sep, bool plain) {
  if (negative) *out++ = '-';
  const int32_t n = d.Count;
  if (!plain) {
    *out++ = d.Digits[0];
    if (n > 1) {
      *out++ = sep;
      out = std::copy(d.Digits + 1, d.Digits + n, out);
    }
    *out++ = 'E';
    if (d.Exp < 0) *out++ = '-';
    // A double's decimal exponent has at most three digits, so 8 characters are enough. There is
    // no plus sign and no padding: 1E20, 1.5E-7.
    return std::to_chars(out, out + 8, d.Exp < 0 ? -d.Exp : d.Exp).ptr;
  }
  // g counts the digits before the point. With the digits 12345, g = 2 gives 12.345, g = 7 gives
  // 1234500 and g = -2 gives 0.0012345.
  const int32_t g = d.Exp + 1;
  if (g <= 0) {
    *out++ = '0';
    *out++ = sep;
    out = std::fill_n(out, -g, '0');
    out = std::copy(d.Digits, d.Digits + n, out);
  } else if (g >= n) {
    out = std::copy(d.Digits, d.Digits + n, out);
    out = std::fill_n(out, g - n, '0');
  } else {
    out = std::copy(d.Digits, d.Digits + g, out);
    *out++ = sep;
    out = std::copy(d.Digits + g, d.Digits + n, out);
  }
  return out;
}

// |value| with exactly decimals fraction digits and at most 17 significant digits.
void FixedParts(double value, int32_t decimals, std::string& intPart, std::string& fracPart) {
  TDecimalDigits d;
  FixedDigits(value, decimals, d);
  // With a negative exponent the first digit lies behind the point, so the integer part is a
  // single 0.
  if (d.IsZero() || d.Exp < 0) {
    intPart.assign(1, '0');
  } else {
    const int32_t n = d.Exp + 1;
    // A large value has fewer known digits than integer places: 1e20 has the digit 1 and n = 21,
    // so 20 zeros are appended.
    const int32_t known = std::min(d.Count, n);
    intPart.assign(d.Digits, static_cast<size_t>(known));
    intPart.append(static_cast<size_t>(n - known), '0');
  }
  // Starts as zeros, so only the known digits need copying. For 0.05 with three decimals the digit
  // 5 has exponent -2: skip is 1, from is 0, and the result is "050". For 1234.5 with two decimals
  // skip is 0, from is 4, and the result is "50".
  fracPart.assign(static_cast<size_t>(decimals), '0');
  // Fraction digit k is digit Exp + 1 + k.
  const int32_t skip = std::max(0, -(d.Exp + 1));
  const int32_t from = d.Exp + 1 + skip;
  const int32_t count = std::min(d.Count - from, decimals - skip);
  if (!d.IsZero() && count > 0)
    std::memcpy(fracPart.data() + skip, d.Digits + from, static_cast<size_t>(count));
}

std::string SpecialFloatText(double value) {
  if (std::isnan(value)) return "Nan";
  return value > 0 ? "+Inf" : "-Inf";
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string IntToStrSep(int64_t value, char separator) {
  if (separator == '\0') return std::to_string(value);
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude
  // 9223372036854775808 does not fit a signed value.
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  if (value < 0) out += '-';
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in front of a digit when the number of digits still to write is a multiple
    // of three: 1234567 gets one at i = 1 with six left and one at i = 4 with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string IntToStrThousands(int64_t value, const TQZFormatSettings* fs) {
  return IntToStrSep(value, Settings(fs).ThousandSeparator);
}

std::string FormatInt(int64_t value, std::string_view format, const TQZFormatSettings* fs) {
  if (format.empty()) return IntToStr(value);
  if (format == "#,##0") return IntToStrThousands(value, fs);
  const bool hasE = format.find_first_of("Ee") != std::string_view::npos;
  // Beyond MaxExactFloatInteger a double could change the last digits, so the integer is written
  // directly and a comma is all that is taken from the picture. A picture with an E goes through
  // the double at any size.
  if ((value >= -MaxExactFloatInteger && value <= MaxExactFloatInteger) || hasE)
    return FormatFloat(format, static_cast<double>(value), fs);
  return format.find(',') != std::string_view::npos ? IntToStrThousands(value, fs)
                                                    : IntToStr(value);
}

// Writes no terminator and returns the end of the text. The caller provides the room,
// kFloatTextCapacity characters in FloatToStr.
char* FloatToText(char* out, double value, char decimalSeparator) noexcept {
  if (!std::isfinite(value)) {
    const std::string_view special = std::isnan(value) ? "Nan" : value > 0 ? "+Inf" : "-Inf";
    return std::copy(special.begin(), special.end(), out);
  }
  // Negative zero equals 0 as well, so it is written without a sign.
  if (value == 0) {
    *out = '0';
    return out + 1;
  }
  TDecimalDigits d;
  ShortestDigits(value, d);
  const int32_t g = d.Exp + 1;  // integer digits
  // 0.00001 has g = -4 and stays plain, 0.000001 has g = -5 and becomes 1E-6. At the other end
  // 1e16 is written out with 17 digits, and 1e17 becomes 1E17.
  const bool plain = g > -5 && g <= 17;
  return LayOutDigits(out, value < 0, d, decimalSeparator, plain);
}

std::string FloatToStr(double value, const TQZFormatSettings* fs) {
  char buf[kFloatTextCapacity];
  char* end = FloatToText(buf, value, Settings(fs).DecimalSeparator);
  return std::string(buf, end);
}

std::string FloatToStrGeneral(double value, int32_t precision, const TQZFormatSettings* fs) {
  if (!std::isfinite(value)) return SpecialFloatText(value);
  if (value == 0) return "0";
  // 17 significant digits are enough to tell any two doubles apart, and at least one is needed to
  // have a text.
  precision = std::clamp(precision, 1, 17);
  TDecimalDigits d;
  SignificantDigits(value, precision, d);
  // Plain notation is used while the rounded digits reach the units place. 1234 with precision 3
  // has the digits 123 and exponent 3, so it becomes 1.23E3, whereas precision 4 gives 1234.
  const bool plain = d.Exp < precision && d.Exp >= -5;
  char buf[48];
  char* end = LayOutDigits(buf, value < 0, d, Settings(fs).DecimalSeparator, plain);
  return std::string(buf, end);
}

std::string FloatToStrFixed(double value, int32_t digits, const TQZFormatSettings* fs) {
  if (!std::isfinite(value)) return SpecialFloatText(value);
  digits = std::clamp(digits, 0, 300);
  TDecimalDigits d;
  FixedDigits(value, digits, d);
  // A value that rounds to zero loses its sign: -0.001 with two digits is "0.00".
  const bool negative = value < 0 && !d.IsZero();
  const int32_t intDigits = d.IsZero() || d.Exp < 0 ? 1 : d.Exp + 1;
  // The whole text is allotted as zeros and the known digits are copied over them. -12.5 with two
  // digits takes 1 + 2 + 3 characters and ends as "-12.50".
  std::string out(static_cast<size_t>(negative + intDigits + (digits > 0 ? 1 + digits : 0)), '0');
  char* p = out.data();
  if (negative) *p++ = '-';
  if (!d.IsZero() && d.Exp >= 0)
    std::memcpy(p, d.Digits, static_cast<size_t>(std::min(d.Count, intDigits)));
  p += intDigits;
  if (digits > 0) {
    *p++ = Settings(fs).DecimalSeparator;
    // Fraction digit k is digit Exp + 1 + k.
    const int32_t skip = std::max(0, -(d.Exp + 1));
    const int32_t from = d.Exp + 1 + skip;
    const int32_t n = std::min(d.Count - from, digits - skip);
    if (!d.IsZero() && n > 0) std::memcpy(p + skip, d.Digits + from, static_cast<size_t>(n));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Numeric pictures.

namespace {

// What one section asks for, counted once before rendering. "#,##0.00#" has IntPlaces 4, MinInt 1,
// MaxDec 3, MinDec 2 and Thousands set. Text is a view, so the picture must outlive this record.
struct TPictureSection {
  std::string_view Text;
  int32_t IntPlaces = 0;  // "0" and "#" before the decimal point
  int32_t MinInt = 0;     // from the first "0" before the point
  int32_t MaxDec = 0;     // "0" and "#" after the point
  int32_t MinDec = 0;     // up to the last "0" after the point
  bool HasPoint = false;
  bool Thousands = false;
  bool Scientific = false;
  bool ExpSignAlways = false;
  int32_t ExpDigits = 0;
};

// The first three sections of a picture: split at ";" outside quotes.
struct TPictureSections {
  std::string_view Items[3];
  size_t Count = 0;
  size_t size() const noexcept { return Count; }
  std::string_view operator[](size_t i) const noexcept { return Items[i]; }
};

TPictureSections SplitSections(std::string_view format) {
  // At most three sections, split at ";" outside quotes; a third one ends at the next such ";".
  TPictureSections sections;
  // An empty picture still gives one section, the empty one. "0;;x" gives "0", an empty section
  // and "x", and FormatFloat treats an empty second or third section as absent.
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.Items[sections.Count++] = format.substr(start, i - start);
      start = i + 1;
      // Returning here keeps the closing assignment below from writing a fourth item.
      if (sections.Count == 3) return sections;
    }
  }
  sections.Items[sections.Count++] = format.substr(start);
  return sections;
}

// An E without a sign right behind it is plain text in a section.
bool IsExponentAt(std::string_view s, size_t i) noexcept {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

TPictureSection AnalyzeSection(std::string_view text) {
  TPictureSection p;
  p.Text = text;
  char quote = 0;
  bool firstZeroSeen = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      // Quoted text is copied literally later, so its characters must not count as placeholders.
      // An unclosed quote runs to the end of the section.
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (p.Scientific) {
      // only exponent digits follow the exponent mark's zeros
    } else if (IsExponentAt(text, i)) {
      p.Scientific = true;
      p.ExpSignAlways = text[i + 1] == '+';
      size_t j = i + 2;
      while (j < text.size() && text[j] == '0') ++j, ++p.ExpDigits;
      // Steps to the last zero of the mark, since the loop adds one. Without zeros this is the
      // sign.
      i = j - 1;
    } else if (c == '.') {
      p.HasPoint = true;
    } else if (c == ',') {
      if (!p.HasPoint) p.Thousands = true;
    } else if (c == '0' || c == '#') {
      if (p.HasPoint) {
        ++p.MaxDec;
        // Takes the position of the last "0" so far, so a "#" in front of it becomes a required
        // place too: "0.#0#" has MinDec 2.
        if (c == '0') p.MinDec = p.MaxDec;
      } else {
        ++p.IntPlaces;
        if (c == '0') firstZeroSeen = true;
        // Each place from the first "0" on is required: "#0#" has MinInt 2.
        if (firstZeroSeen) ++p.MinInt;
      }
    }
  }
  return p;
}

std::string RenderSection(const TPictureSection& p, double magnitude, bool writeMinus, char dec,
                          char thou) {
  std::string intDigits, fracDigits;
  int32_t exponent = 0;
  if (p.Scientific) {
    // Scientific notation needs a digit in front of the point even when the section has no place
    // for it.
    const int32_t intPlaces = std::max(p.IntPlaces, 1);
    if (magnitude == 0) {
      intDigits = "0";
      fracDigits.assign(static_cast<size_t>(p.MaxDec), '0');
    } else {
      std::string digits;
      int32_t e = 0;
      // 12345 in "00.0E+00" asks for three digits and gets "123" with e = 4. Two of them go in
      // front of the point, so the exponent drops to 3 and the text is 12.3E+03.
      ScientificDigits(magnitude, std::min(intPlaces + p.MaxDec, 17), digits, e);
      // Fills up with zeros when fewer digits came back than the section has places, for instance
      // when it has more than 17.
      digits.resize(static_cast<size_t>(intPlaces + p.MaxDec), '0');
      intDigits = digits.substr(0, static_cast<size_t>(intPlaces));
      fracDigits = digits.substr(static_cast<size_t>(intPlaces));
      exponent = e - (intPlaces - 1);
    }
    while (!intDigits.empty() && intDigits.size() > 1 && intDigits[0] == '0') intDigits.erase(0, 1);
  } else {
    FixedParts(magnitude, p.MaxDec, intDigits, fracDigits);
    // A lone zero is dropped here, and MinInt puts back as many zeros as the section requires: 0.5
    // is ".5" in "#.##" but "0.5" in "0.##".
    if (intDigits == "0") intDigits.clear();
  }
  // Zeros at the end are dropped only in places marked "#": 1.5 is "1.5" in "0.0#" and "1.50" in
  // "0.00".
  while (static_cast<int32_t>(fracDigits.size()) > p.MinDec && !fracDigits.empty() &&
         fracDigits.back() == '0')
    fracDigits.pop_back();
  if (static_cast<int32_t>(intDigits.size()) < p.MinInt)
    intDigits.insert(0, static_cast<size_t>(p.MinInt - static_cast<int32_t>(intDigits.size())),
                     '0');
  // Empty digit strings count as zero too. The result suppresses the minus sign of a value that
  // rounded away to nothing.
  const bool allZero = intDigits.find_first_not_of('0') == std::string::npos &&
                       fracDigits.find_first_not_of('0') == std::string::npos;

  // Every picture character writes at most two characters (a digit and its separator), the
  // first integer placeholder the integer digits with their separators, and every exponent
  // mark its sign and the exponent padded to the first mark's zeros.
  const auto intCount = static_cast<int32_t>(intDigits.size());
  size_t marks = 0;
  if (p.Scientific)
    for (size_t i = 0; i + 1 < p.Text.size(); ++i) marks += IsExponentAt(p.Text, i);
  const size_t bound = 2 * p.Text.size() + 2 * intDigits.size() + 16 +
                       marks * (static_cast<size_t>(std::max(p.ExpDigits, 12)) + 2);
  char local[256];
  std::string heap;
  // The writes below are not checked against the end, so they rely on the bound above. heap must
  // not change size again while w points into it.
  char* const start = bound <= sizeof local ? local : (heap.resize(bound), heap.data());
  char* w = start;
  if (writeMinus && !allZero) *w++ = '-';
  int32_t placeIndex = 0;  // integer placeholders seen
  size_t fracIndex = 0;
  bool afterPoint = false;
  char quote = 0;
  // Writes the digit and, at each third place from the right, the separator behind it. In 1234567
  // positions 6 and 3 get one and position 0 does not.
  auto emitIntDigit = [&](int32_t pos) {  // pos: digit index from the right
    *w++ = intDigits[static_cast<size_t>(intCount - 1 - pos)];
    if (p.Thousands && pos > 0 && pos % 3 == 0 && thou) *w++ = thou;
  };
  const std::string_view text = p.Text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        *w++ = c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if ((c == '0' || c == '#') && !afterPoint) {
      // The digit position, from the right, that belongs to this placeholder. Literals may stand
      // between placeholders: "00-00" writes 1234 as 12-34.
      const int32_t pos = p.IntPlaces - 1 - placeIndex;
      // The first placeholder also writes the digits for which there are no places, so no integer
      // digit is lost: 12345 in "00-00" becomes 123-45.
      if (placeIndex == 0)
        for (int32_t k = intCount - 1; k > pos; --k) emitIntDigit(k);
      // A "#" to the left of the first digit writes nothing. For a "0" the zeros added for MinInt
      // supply the digit.
      if (pos < intCount) emitIntDigit(pos);
      ++placeIndex;
    } else if ((c == '0' || c == '#') && afterPoint) {
      // Places whose optional zeros were dropped write nothing, but are still counted.
      if (fracIndex < fracDigits.size()) *w++ = fracDigits[fracIndex];
      ++fracIndex;
    } else if (c == '.') {
      // Without fraction digits the point is left out, so 5 in "0.##" is "5" and not "5.". A
      // second point is ignored.
      if (!afterPoint && !fracDigits.empty()) *w++ = dec;
      afterPoint = true;
    } else if (c == ',') {
      // digit grouping, handled with the digits
    } else if (IsExponentAt(text, i)) {
      *w++ = c;
      if (exponent < 0)
        *w++ = '-';
      else if (p.ExpSignAlways)
        *w++ = '+';
      char e[12];
      const char* eEnd = std::to_chars(e, e + sizeof e, exponent < 0 ? -exponent : exponent).ptr;
      // Pads the exponent to the number of zeros behind the first mark: 3 with "E+00" gives
      // "E+03". A longer exponent is written in full.
      w = std::fill_n(w, std::max<std::ptrdiff_t>(0, p.ExpDigits - (eEnd - e)), '0');
      w = std::copy(static_cast<const char*>(e), eEnd, w);
      size_t j = i + 2;
      while (j < text.size() && text[j] == '0') ++j;
      i = j - 1;
      // AnalyzeSection did not count placeholders behind the mark. Taking them for fraction places
      // keeps pos above from becoming negative.
      afterPoint = true;
    } else {
      *w++ = c;
    }
  }
  std::string out(start, w);
  // -12.5 in ".00" has been written as "-.50" so far, and inserting "12" at index 1 makes it
  // "-12.50".
  if (p.IntPlaces == 0 && !p.Scientific && intCount > 0 && !(intDigits == "0")) {
    // A picture without integer placeholders still shows the integer digits, in front.
    out.insert(writeMinus && !allZero ? 1 : 0, intDigits);
  }
  return out;
}

}  // namespace

std::string FormatFloat(std::string_view format, double value, const TQZFormatSettings* fs) {
  const TQZFormatSettings& s = Settings(fs);
  // Checked before the picture is looked at, so the picture has no effect on these. The spelling
  // differs from FloatToStr, which gives "Nan", "+Inf" and "-Inf".
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : value > 0 ? "INF" : "-INF";
  if (format.empty()) return FloatToStrGeneral(value, 15, &s);
  const TPictureSections sections = SplitSections(format);
  size_t index = 0;
  // The second section serves negative values and the third zero. A missing or empty one leaves
  // the value to the first section.
  if (value < 0 && sections.size() >= 2 && !sections[1].empty()) index = 1;
  if (value == 0 && sections.size() >= 3 && !sections[2].empty()) index = 2;
  const TPictureSection picture = AnalyzeSection(sections[index]);
  // A value that rounds to zero in its section is written with the zero section.
  if (index != 2 && value != 0 && sections.size() >= 3 && !sections[2].empty()) {
    // Renders once without a sign and with fixed separators, just to see whether a non-zero digit
    // is left. 0.01 in "0.0;-0.0;none" gives the probe "0.0" and is written as "none".
    const std::string probe = RenderSection(picture, std::fabs(value), false, '.', '\0');
    if (probe.find_first_of("123456789") == std::string::npos && !picture.Scientific)
      return RenderSection(AnalyzeSection(sections[2]), 0, false, s.DecimalSeparator,
                           s.ThousandSeparator);
  }
  // The minus is written for the first section alone. The second section has to show the sign
  // itself, as in "0;(0)", which writes -5 as (5).
  return RenderSection(picture, std::fabs(value), value < 0 && index == 0, s.DecimalSeparator,
                       s.ThousandSeparator);
}

std::string FormatFloat(std::string_view format, double value, char decimalSeparator,
                        char thousandSeparator) {
  // A '\0' keeps the default for that separator. A point or a comma given alone uses ready-made
  // settings, and the remaining combinations copy the defaults and change the copy.
  if (decimalSeparator == '\0' && thousandSeparator == '\0')
    return FormatFloat(format, value, &DefaultFormatSettings());
  if (thousandSeparator == '\0' && decimalSeparator == '.')
    return FormatFloat(format, value, &PointFormatSettings());
  if (thousandSeparator == '\0' && decimalSeparator == ',')
    return FormatFloat(format, value, &CommaFormatSettings());
  TQZFormatSettings s = DefaultFormatSettings();
  if (decimalSeparator) s.DecimalSeparator = decimalSeparator;
  if (thousandSeparator) s.ThousandSeparator = thousandSeparator;
  return FormatFloat(format, value, &s);
}

// ---------------------------------------------------------------------------------------
// Text to numbers.

bool TryStrToInt64(std::string_view text, int64_t& value) noexcept {
  int32_t errorPos = 0;
  value = TextToInt64(text, errorPos);
  // Empty text is refused whatever position the reader reports for it, and a failure leaves 0 in
  // value.
  if (errorPos != 0 || text.empty()) {
    value = 0;
    return false;
  }
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) noexcept {
  int32_t errorPos = 0;
  value = TextToInt32(text, errorPos);
  if (errorPos != 0 || text.empty()) {
    value = 0;
    return false;
  }
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value))
    CreateConvertError("\"%s\" is an invalid integer", {text}, ExceptClassOf<EConvertError>)
        ->Raise();
  return value;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value))
    CreateConvertError("\"%s\" is an invalid integer", {text}, ExceptClassOf<EConvertError>)
        ->Raise();
  return value;
}

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The power of ten of the first non-zero digit of a real text that the reader accepted, the
// exponent included (saturated); 0 for a zero.
int64_t DecimalMagnitude(std::string_view text, size_t intFirst, size_t intLast, size_t separator,
                         size_t fracLast) noexcept {
  // "1200" gives 3 from its first digit. In "0.00012e3" the first non-zero digit is the fourth
  // behind the point, which gives -4, and the exponent raises it to -1.
  int64_t magnitude = 0;
  bool found = false;
  for (size_t k = intFirst; k < intLast && !found; ++k)
    if (text[k] != '0') magnitude = static_cast<int64_t>(intLast - k) - 1, found = true;
  if (separator != std::string_view::npos)
    for (size_t k = separator + 1; k < fracLast && !found; ++k)
      if (text[k] != '0') magnitude = -static_cast<int64_t>(k - separator), found = true;
  if (!found) return 0;
  size_t i = fracLast;
  if (i < text.size()) {
    ++i;  // the exponent mark
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int64_t exp = 0;
    // Capped in each step, so an exponent of any length stays far below the int64 limit.
    for (; i < text.size(); ++i) exp = std::min<int64_t>(exp * 10 + (text[i] - '0'), 1'000'000'000);
    magnitude += negative ? -exp : exp;
  }
  return magnitude;
}

bool ReadFloat(std::string_view text, char decimalSeparator, double& value) noexcept {
  value = 0;
  if (text.empty()) return false;
  const size_t start = text[0] == '+' || text[0] == '-' ? 1 : 0;
  // Decides early on texts that do not start like a number, which also keeps "+-5" from reaching
  // from_chars once its plus is skipped. "inf" may carry a sign and "nan" may not, both in any
  // letter case.
  if (start < text.size() && !IsDigit(text[start]) && text[start] != decimalSeparator) {
    const std::string_view t = text.substr(start);
    if (SameText(t, "nan") && start == 0) {
      value = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (SameText(t, "inf")) {
      value = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
      return true;
    }
    return false;
  }
  if (decimalSeparator == '.') {
    // Starting with a digit or the point, a text that from_chars reads to its end is exactly
    // one of this grammar; a value out of range takes the long way below.
    const char* last = text.data() + text.size();
    const auto r = std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), last, value);
    if (r.ec == std::errc() && r.ptr == last) return true;
    // Just an out-of-range value goes on to the slower path, which needs the parts of the text to
    // tell overflow from underflow.
    value = 0;
    if (r.ec != std::errc::result_out_of_range) return false;
  }
  // Sign, digits, optional separator and digits (one digit at least), optional exponent.
  const size_t size = text.size();
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  const size_t intFirst = i;
  while (i < size && IsDigit(text[i])) ++i;
  const size_t intLast = i;
  size_t separator = std::string_view::npos;
  if (i < size && text[i] == decimalSeparator) {
    separator = i++;
    while (i < size && IsDigit(text[i])) ++i;
  }
  const size_t fracLast = i;
  // ".5" and "5." are numbers, a separator alone is not.
  if (intLast == intFirst && (separator == std::string_view::npos || fracLast == separator + 1))
    return false;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < size && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t expFirst = i;
    while (i < size && IsDigit(text[i])) ++i;
    if (i == expFirst) return false;
  }
  // Text left over, blanks included, makes the whole text invalid, so callers trim first where
  // they allow blanks.
  if (i != size) return false;
  // from_chars takes "-" but no "+", and "." as the separator.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + size;
  char local[128];
  std::string heap;
  // The text belongs to the caller, so the separator is replaced in a copy. Texts up to 128 bytes
  // use the stack and longer ones the heap.
  if (separator != std::string_view::npos && decimalSeparator != '.') {
    char* copy = local;
    if (size > sizeof local) {
      heap.assign(text);
      copy = heap.data();
    } else {
      std::memcpy(local, text.data(), size);
    }
    copy[separator] = '.';
    // Keeps the offset of one that skips a leading plus.
    first = copy + (first - text.data());
    last = copy + size;
  }
  const auto r = std::from_chars(first, last, value);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow zero: by the power of ten of the first non-zero
    // digit, with the exponent.
    const bool tiny = DecimalMagnitude(text, intFirst, intLast, separator, fracLast) < 0;
    // An out-of-range text is still a valid number: "1e400" gives infinity and "1e-400" gives 0.
    // The sign is applied afterwards, so "-1e400" gives negative infinity.
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (text[0] == '-') value = -value;
    return true;
  }
  if (r.ec == std::errc() && r.ptr == last) return true;
  value = 0;
  return false;
}

}  // namespace

bool TryStrToFloatInvariant(std::string_view text, double& value) noexcept {
  return ReadFloat(text, '.', value);
}

bool TryStrToFloatFmt(std::string_view text, double& value, const TQZFormatSettings* fs) noexcept {
  return ReadFloat(text, Settings(fs).DecimalSeparator, value);
}

double StrToFloatFmt(std::string_view text, const TQZFormatSettings* fs) {
  double value = 0;
  if (!TryStrToFloatFmt(text, value, fs))
    CreateConvertError("\"%s\" is an invalid float", {text}, ExceptClassOf<EConvertError>)->Raise();
  return value;
}

bool TryStrToFloatEx(std::string_view text, double& value, const TQZFormatSettings* fs,
                     char decimalSeparator, char thousandSeparator, bool allowThousands) noexcept {
  // Works in two attempts: first the text as it stands without outer blanks, then a copy from
  // which white space and thousand separators have been removed. The copy is thus made just for
  // texts that need it.
  const TQZFormatSettings& s = Settings(fs);
  if (decimalSeparator == '\0') decimalSeparator = s.DecimalSeparator;
  char thousands = '\0';
  if (allowThousands) thousands = thousandSeparator ? thousandSeparator : s.ThousandSeparator;
  // A text with the thousand separator skips the first attempt. Otherwise "1.234" would be read as
  // a fraction when both separators are the point, while it means 1234 here.
  const bool hasThousands = thousands != '\0' && text.find(thousands) != std::string_view::npos;
  if (!hasThousands) {
    const std::string_view trimmed = TrimBlanks(text);
    if (!trimmed.empty() && ReadFloat(trimmed, decimalSeparator, value)) return true;
  }
  const std::string trimmed = TrimUnicode(std::string(text));
  std::string cleaned;
  if (thousands != '\0') {
    // Walks by code point, since white space such as U+00A0 takes several bytes in UTF-8.
    // Separators are dropped wherever they stand except at the very start, and the size of the
    // groups is not checked: "1,23,4" becomes 1234.
    int32_t i = 0;
    const auto length = static_cast<int32_t>(trimmed.size());
    while (i < length) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(trimmed.data(), i, length, c);
      const bool separator = c == static_cast<unsigned char>(thousands) && start > 0;
      if (IsUnicodeSpace(c) || separator) continue;
      cleaned.append(trimmed, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  } else {
    cleaned = trimmed;
  }
  // Nothing was removed, so there is no new text to read and it is refused.
  if (cleaned == text) return false;
  const std::string_view again = TrimBlanks(cleaned);
  return !again.empty() && ReadFloat(again, decimalSeparator, value);
}

double StrToFloatStrict(std::string_view text) {
  double value = 0;
  if (!TryStrToFloatInvariant(text, value))
    CreateErrorFmt("\"%s\" string cannot be converted to the real type value", {text})->Raise();
  return value;
}

// ---------------------------------------------------------------------------------------
// Booleans.

namespace {
const TQZLocaleSettings& LocaleOf(const TQZLocaleSettings* ls) {
  return ls ? *ls : DefaultLocaleSettings();
}
}  // namespace

std::string BoolToStr(bool value, const TQZLocaleSettings* ls) {
  const TQZFormatSettings& s = LocaleOf(ls).FormatSettings;
  const auto& names = value ? s.TrueStrings : s.FalseStrings;
  // The first name of a list is the one written. Without names the English words are used.
  if (names.empty()) return value ? "True" : "False";
  return names[0];
}

bool TryStrToBool(std::string_view text, bool& value, const TQZLocaleSettings* ls) {
  // Set before any return, so the branches that recognise a false value just return true.
  value = false;
  if (text.empty()) return false;
  if (text == "0") return true;
  if (text == "1" || text == "-1") return value = true, true;
  const TQZLocaleSettings& l = LocaleOf(ls);
  const TQZFormatSettings& s = l.FormatSettings;
  // A shortcut for the English word when it is the last name of its list or the list is empty. It
  // spares the comparison by locale below, and with an empty list it is what accepts the word.
  if (SameText(text, "true") && (s.TrueStrings.empty() || SameText(s.TrueStrings.back(), "true")))
    return value = true, true;
  if (SameText(text, "false") &&
      (s.FalseStrings.empty() || SameText(s.FalseStrings.back(), "false")))
    return true;
  // The false names are tried first, so a name that stands in both lists reads as false.
  for (const std::string& name : s.FalseStrings)
    if (CompareTextById(text, name, l.LocaleId) == 0) return true;
  for (const std::string& name : s.TrueStrings)
    if (CompareTextById(text, name, l.LocaleId) == 0) return value = true, true;
  // Numbers come last: each finite one is accepted, and whatever is not zero is true, so "0.5" is
  // true. "nan" and "inf" are no booleans.
  double number = 0;
  if (!TryStrToFloatFmt(text, number, &s) || !std::isfinite(number)) return false;
  value = number != 0;
  return true;
}

bool StrToBool(std::string_view text, const TQZLocaleSettings* ls) {
  bool value = false;
  if (!TryStrToBool(text, value, ls))
    CreateConvertError("\"%s\" string cannot be converted to the boolean value", {text},
                       ExceptClassOf<EConvertError>)
        ->Raise();
  return value;
}

bool TryStrToBoolStrict(std::string_view text, bool& value) noexcept {
  value = text == "true";
  // value doubles as the answer: it is true for "true" alone, and every other text than "false"
  // fails with value false.
  return value || text == "false";
}

bool StrToBoolStrict(std::string_view text) {
  bool value = false;
  if (!TryStrToBoolStrict(text, value))
    CreateErrorFmt("\"%s\" string cannot be converted to the boolean value", {text})->Raise();
  return value;
}

// ---------------------------------------------------------------------------------------
// Date texts.

namespace {

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool StartsTextAt(std::string_view s, size_t i, std::string_view word) noexcept {
  // Needs i <= s.size(), since the unsigned difference would wrap otherwise.
  return s.size() - i >= word.size() && SameText(s.substr(i, word.size()), word);
}

void AppendNumber(std::string& out, int64_t n, int32_t width) {
  char digits[24];
  const auto size =
      static_cast<int32_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  // The width is a minimum: 7 with width 2 gives "07", and 1899 with width 2 stays 1899.
  if (size < width) out.append(static_cast<size_t>(width - size), '0');
  out.append(digits, static_cast<size_t>(size));
}

// Whether an AM/PM token follows in the rest of the format (the hour is then 12-hour).
bool HasAmPmAfter(std::string_view f, size_t i) noexcept {
  if (f.find_first_of("aA", i) == std::string_view::npos) return false;  // every token's start
  char quote = 0;
  for (; i < f.size(); ++i) {
    // Quoted text is skipped, so an "a/p" within quotes does not turn the hour into a 12-hour one.
    if (quote) {
      if (f[i] == quote) quote = 0;
    } else if (f[i] == '"' || f[i] == '\'') {
      quote = f[i];
    } else if (Lower(f[i]) == 'a' && (StartsTextAt(f, i, "am/pm") || StartsTextAt(f, i, "a/p") ||
                                      StartsTextAt(f, i, "ampm"))) {
      return true;
    }
  }
  return false;
}

using date_text_detail::TPictureToken;

// The tokens of a picture in order, each given to token (the reading of FormatDateTime).
template <class Token>
void ReadPicture(std::string_view f, const TQZFormatSettings& s, const Token& token) {
  // Tokens carry views into the picture and the settings, down to the single separator characters.
  // A consumer that keeps tokens must keep both alive or copy the texts.
  auto part = [&token](TPictureToken::TKind kind, size_t width = 0) {
    token(TPictureToken{kind, static_cast<int32_t>(width), {}, {}});
  };
  auto text = [&token](std::string_view literal, std::string_view pm = {},
                       TPictureToken::TKind kind = TPictureToken::Literal) {
    if (kind == TPictureToken::Literal && literal.empty()) return;
    token(TPictureToken{kind, 0, literal, pm});
  };
  char last = 0;  // the last date-time letter read
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    const char lc = Lower(c);
    // Counts equal letters regardless of case. A case that uses up fewer characters lowers run,
    // and the rest is read again as a new token.
    size_t run = 1;
    while (i + run < f.size() && Lower(f[i + run]) == lc) ++run;
    switch (lc) {
      case '"':
      case '\'': {
        const size_t close = f.find(c, i + 1);
        // A quote that is never closed takes the rest of the picture as literal text.
        const size_t end = close == std::string_view::npos ? f.size() : close;
        text(f.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? f.size() : close + 1;
        continue;
      }
      case 'y':
        part(run <= 2 ? TPictureToken::Year2 : TPictureToken::Year4, run <= 2 ? 2 : 4);
        break;
      case 'm':
        // In "hh:mm" the m means minutes, because last holds the latest date-time letter and the
        // colon does not change it. In "hh:nn mm" the n comes between, so mm is the month. Three
        // or more are a month name in either case.
        if (last == 'h' && run <= 2)
          part(TPictureToken::Minute, run);
        else if (run <= 2)
          part(TPictureToken::Month, run);
        else
          part(run == 3 ? TPictureToken::MonthShort : TPictureToken::MonthLong);
        break;
      case 'd':
        if (run <= 2)
          part(TPictureToken::Day, run);
        else if (run <= 4)
          part(run == 3 ? TPictureToken::DayShort : TPictureToken::DayLong);
        else
          part(run == 5 ? TPictureToken::ShortDate : TPictureToken::LongDate);
        break;
      case 'h':
        // The hour depends on what comes later, so the rest of the picture is searched for an
        // AM/PM token before this one is given out.
        part(HasAmPmAfter(f, i + run) ? TPictureToken::Hour12 : TPictureToken::Hour,
             run >= 2 ? 2 : 1);
        break;
      case 'n':
        part(TPictureToken::Minute, run >= 2 ? 2 : 1);
        break;
      case 's':
        part(TPictureToken::Second, run >= 2 ? 2 : 1);
        break;
      case 'z':
        part(TPictureToken::MSec, run >= 3 ? 3 : 1);
        break;
      case 't':
        part(run == 1 ? TPictureToken::ShortTime : TPictureToken::LongTime);
        // At most two letters form a token: "ttt" is the long time followed by the short time.
        run = std::min<size_t>(run, 2);
        break;
      case 'c':
        part(TPictureToken::DateAndTime);
        run = 1;
        break;
      case 'a': {
        run = 1;
        const bool upper = c == 'A';
        if (StartsTextAt(f, i, "am/pm")) {
          // The spelled-out forms bring their own texts, in the case of their first letter, while
          // "ampm" further down takes the designators of the settings.
          text(upper ? "AM" : "am", upper ? "PM" : "pm", TPictureToken::AmPm);
          run = 5;
        } else if (StartsTextAt(f, i, "a/p")) {
          text(upper ? "A" : "a", upper ? "P" : "p", TPictureToken::AmPm);
          run = 3;
        } else if (StartsTextAt(f, i, "ampm")) {
          text(s.TimeAMString, s.TimePMString, TPictureToken::AmPm);
          run = 4;
        } else {
          // Just one letter is used up, so an AM/PM token directly behind a literal a is still
          // found.
          text(f.substr(i, 1));
        }
        break;
      }
      case '/':
        run = 1;
        // A settings record with '\0' as separator writes nothing at this place.
        if (s.DateSeparator) text(std::string_view(&s.DateSeparator, 1));
        break;
      case ':':
        run = 1;
        if (s.TimeSeparator) text(std::string_view(&s.TimeSeparator, 1));
        break;
      default:
        text(f.substr(i, run));
        break;
    }
    if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z')
      last = lc;
    i += run;
  }
}

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    // The pair for i starts at 2 * i: 37 puts '3' at index 74 and '7' at index 75.
    pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// AppendNumber's text at out.
char* PutNumber(char* out, int64_t n, int32_t width) noexcept {
  // The shortcuts here and below must give the same text as AppendNumber, as the two sinks are
  // meant to be interchangeable.
  if (n >= 0 && n < 100 && width <= 2) {
    if (n >= 10 || width == 2) {
      std::memcpy(out, kDigitPairs.data() + 2 * n, 2);
      return out + 2;
    }
    *out = static_cast<char>('0' + n);
    return out + 1;
  }
  // Numbers in this range have four digits, so a width up to 4 needs no padding: 1987 is written
  // as the pairs 19 and 87. Years below 1000 take the general way, which pads them.
  if (n >= 1000 && n < 10000 && width <= 4) {
    std::memcpy(out, kDigitPairs.data() + 2 * (n / 100), 2);
    std::memcpy(out + 2, kDigitPairs.data() + 2 * (n % 100), 2);
    return out + 4;
  }
  char digits[24];
  const auto size =
      static_cast<int32_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  for (int32_t i = size; i < width; ++i) *out++ = '0';
  std::memcpy(out, digits, static_cast<size_t>(size));
  return out + size;
}

// Whether decoded parts (of the value rounded to the millisecond: 23:59:59.9996 is the next
// day's 0:00) have no date part, the day 30 December 1899.
constexpr bool IsDayZero(const TQZDateParts& p) noexcept {
  return p.Year == 1899 && p.Month == 12 && p.Day == 30;
}

// Where a token writes: a text (FormatDateTime), or room known to suffice (the writer set up
// once).
struct TStringSink {
  std::string& Out;
  void Put(std::string_view text) { Out.append(text); }
  void Number(int64_t n, int32_t width) { AppendNumber(Out, n, width); }
};
struct TRoomSink {
  char* At;
  void Put(std::string_view text) noexcept {
    std::memcpy(At, text.data(), text.size());
    At += text.size();
  }
  void Number(int64_t n, int32_t width) noexcept { At = PutNumber(At, n, width); }
};

// The text of a token that stands for no other format.
template <class Sink>
void WriteToken(Sink& sink, const TPictureToken& t, TDateTime value, const TQZDateParts& p,
                const TQZFormatSettings& s) {
  switch (t.Kind) {
    case TPictureToken::Literal:
      sink.Put(t.Text);
      break;
    case TPictureToken::Year2:
      // The century is dropped and the zero kept: 1905 gives "05".
      sink.Number(p.Year % 100, 2);
      break;
    case TPictureToken::Year4:
      sink.Number(p.Year, 4);
      break;
    case TPictureToken::Month:
      sink.Number(p.Month, t.Width);
      break;
    case TPictureToken::MonthShort:
      // The name lists are indexed from 1 like the months, so a month of 0 writes nothing instead
      // of an entry that is no month name.
      if (p.Month >= 1) sink.Put(s.ShortMonthNames[p.Month]);
      break;
    case TPictureToken::MonthLong:
      if (p.Month >= 1) sink.Put(s.LongMonthNames[p.Month]);
      break;
    case TPictureToken::Day:
      sink.Number(p.Day, t.Width);
      break;
    case TPictureToken::DayShort:
    case TPictureToken::DayLong: {
      // The parts hold no weekday, so it is taken from the value.
      const int32_t dow = DayOfWeek(value);  // 1 = Sunday
      if (dow >= 1)
        sink.Put(t.Kind == TPictureToken::DayShort ? s.ShortDayNames[dow] : s.LongDayNames[dow]);
      break;
    }
    case TPictureToken::Hour:
      sink.Number(p.Hour, t.Width);
      break;
    case TPictureToken::Hour12: {
      // Midnight and noon both show as 12, and 13 shows as 1.
      const int32_t h = p.Hour % 12;
      sink.Number(h == 0 ? 12 : h, t.Width);
      break;
    }
    case TPictureToken::Minute:
      sink.Number(p.Minute, t.Width);
      break;
    case TPictureToken::Second:
      sink.Number(p.Second, t.Width);
      break;
    case TPictureToken::MSec:
      sink.Number(p.MSec, t.Width);
      break;
    case TPictureToken::AmPm:
      // Noon already belongs to the second text.
      sink.Put(p.Hour < 12 ? t.Text : t.Pm);
      break;
    default:
      break;
  }
}

// The value's parts, when given, are those TryDecodeDateTime gives (decoded once for a text
// of several formats).
void FormatDateTimeTo(std::string& out, std::string_view f, TDateTime value,
                      const TQZFormatSettings& s, int depth, const TQZDateParts* parts = nullptr) {
  TQZDateParts decoded;
  if (!parts) {
    TryDecodeDateTime(value, decoded);
    parts = &decoded;
  }
  // Nested formats append to the same out, so their text lands exactly where the token stands.
  TStringSink sink{out};
  ReadPicture(f, s, [&](const TPictureToken& t) {
    switch (t.Kind) {
      case TPictureToken::ShortDate:
      case TPictureToken::LongDate:
      case TPictureToken::ShortTime:
      case TPictureToken::LongTime: {
        // Indexed by the distance from ShortDate, so the array has to follow the order of the
        // enum.
        const std::string* formats[] = {&s.ShortDateFormat, &s.LongDateFormat, &s.ShortTimeFormat,
                                        &s.LongTimeFormat};
        // The limit ends a format that refers to itself, such as a short date format containing
        // "c". Tokens of this kind met at depth 2 write nothing.
        if (depth < 2)
          FormatDateTimeTo(out, *formats[t.Kind - TPictureToken::ShortDate], value, s, depth + 1,
                           parts);
        break;
      }
      case TPictureToken::DateAndTime:
        if (depth < 2) {
          FormatDateTimeTo(out, s.ShortDateFormat, value, s, depth + 1, parts);
          // A time of midnight is left out together with its blank.
          if (TimeOf(value) != 0) {
            out += ' ';
            FormatDateTimeTo(out, s.LongTimeFormat, value, s, depth + 1, parts);
          }
        }
        break;
      default:
        WriteToken(sink, t, value, *parts, s);
        break;
    }
  });
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TQZFormatSettings* fs) {
  // An empty picture means the usual date and time text, which unlike the picture "c" leaves out
  // the date for day zero.
  if (format.empty()) return DateTimeToStr(value, fs);
  if (std::isnan(value)) return {};
  std::string out;
  FormatDateTimeTo(out, format, value, Settings(fs), 0);
  return out;
}

void AppendDateTimeText(std::string& out, TDateTime value, const TQZFormatSettings& s) {
  if (std::isnan(value)) return;
  const bool hasTime = TimeOf(value) != 0;
  TQZDateParts parts;
  TryDecodeDateTime(value, parts);
  if (IsDayZero(parts)) {  // no date part: written as a time, 0 included
    // Starts at depth 1, since the format used here already comes from the settings, so one
    // further level can be expanded.
    FormatDateTimeTo(out, s.LongTimeFormat, value, s, 1, &parts);
    return;
  }
  // 0.5 has been written as a time above, 2.0 is written as a date alone, and 2.5 as date, blank
  // and time.
  FormatDateTimeTo(out, s.ShortDateFormat, value, s, 1, &parts);
  if (hasTime) {
    out += ' ';
    FormatDateTimeTo(out, s.LongTimeFormat, value, s, 1, &parts);
  }
}

std::string DateTimeToStr(TDateTime value, const TQZFormatSettings* fs) {
  std::string out;
  AppendDateTimeText(out, value, Settings(fs));
  return out;
}

std::string DateTimeToStrDefault(TDateTime value) { return DateTimeToStr(value, nullptr); }

namespace {

template <class Names>
size_t LongestName(const Names& names) noexcept {
  size_t n = 0;
  for (const std::string& name : names) n = std::max(n, name.size());
  return n;
}

}  // namespace

TQZDateTimeTextWriter::TQZDateTimeTextWriter(const TQZFormatSettings& settings)
    : fSettings(&settings) {
  // The settings are kept by pointer and must outlive the writer. When the date format cannot be
  // read the time format is not tried, and Text then formats each value the general way.
  fRead = Read(settings.ShortDateFormat, fDate) && Read(settings.LongTimeFormat, fTime);
  if (!fRead) return;
  // Literals side by side joined into one, held by the writer (reserved once: the views into
  // it stay valid).
  size_t size = 0;
  for (const TTokens* tokens : {&fDate, &fTime})
    for (const TPictureToken& t : tokens->Tokens)
      if (t.Kind == TPictureToken::Literal) size += t.Text.size();
  fLiterals.reserve(size);
  for (TTokens* tokens : {&fDate, &fTime}) {
    std::vector<TPictureToken> joined;
    for (const TPictureToken& t : tokens->Tokens) {
      if (t.Kind != TPictureToken::Literal) {
        joined.push_back(t);
        continue;
      }
      const size_t at = fLiterals.size();
      fLiterals.append(t.Text);
      // Adjacent literals lie next to each other in fLiterals, so joining them just lengthens the
      // view. A comma and a blank in a format arrive as two tokens and are written as one
      // afterwards.
      if (!joined.empty() && joined.back().Kind == TPictureToken::Literal &&
          joined.back().Text.data() + joined.back().Text.size() == fLiterals.data() + at) {
        joined.back().Text =
            std::string_view(joined.back().Text.data(), joined.back().Text.size() + t.Text.size());
      } else {
        joined.push_back(
            TPictureToken{TPictureToken::Literal, 0, std::string_view(fLiterals).substr(at), {}});
      }
    }
    tokens->Tokens = std::move(joined);
  }
}

// False for a format with a token that stands for another format.
bool TQZDateTimeTextWriter::Read(std::string_view format, TTokens& tokens) const {
  const TQZFormatSettings& s = *fSettings;
  constexpr size_t kNumberRoom = 11;  // an int32's digits and sign
  bool read = true;
  ReadPicture(format, s, [&](const TPictureToken& t) {
    // The most bytes this token can write. The sum over a format lets Text write without checking
    // the room, so a new kind of token needs a limit here that holds.
    size_t room = kNumberRoom;
    switch (t.Kind) {
      case TPictureToken::Literal:
        room = t.Text.size();
        break;
      case TPictureToken::AmPm:
        room = std::max(t.Text.size(), t.Pm.size());
        break;
      case TPictureToken::MonthShort:
        // The longest name in the list, because the month is not known yet.
        room = LongestName(s.ShortMonthNames);
        break;
      case TPictureToken::MonthLong:
        room = LongestName(s.LongMonthNames);
        break;
      case TPictureToken::DayShort:
        room = LongestName(s.ShortDayNames);
        break;
      case TPictureToken::DayLong:
        room = LongestName(s.LongDayNames);
        break;
      case TPictureToken::ShortDate:
      case TPictureToken::LongDate:
      case TPictureToken::ShortTime:
      case TPictureToken::LongTime:
      case TPictureToken::DateAndTime:
        // Reading goes on, but the constructor then leaves fRead false and the tokens are not
        // used.
        read = false;
        break;
      default:
        break;
    }
    tokens.Tokens.push_back(t);
    tokens.MaxSize += room;
  });
  return read;
}

std::string_view TQZDateTimeTextWriter::Text(TDateTime value, std::string& scratch) const {
  // scratch belongs to the caller and the result is a view into it, valid until scratch is changed
  // or used for the next value.
  scratch.clear();
  if (std::isnan(value)) return scratch;
  TQZDateParts p;
  if (!fRead || !TryDecodeDateTime(value, p)) {
    AppendDateTimeText(scratch, value, *fSettings);
    return scratch;
  }
  // Room for the longest date, a blank and the longest time. The sink points into this buffer, so
  // it must not be resized before the writing is done.
  scratch.resize(fDate.MaxSize + 1 + fTime.MaxSize);
  TRoomSink sink{scratch.data()};
  auto write = [&](const TTokens& tokens) {
    for (const TPictureToken& t : tokens.Tokens) WriteToken(sink, t, value, p, *fSettings);
  };
  if (IsDayZero(p)) {  // no date part: written as a time, 0 included
    write(fTime);
  } else {
    write(fDate);
    // A decoded value's time is not 0 exactly when one of its parts is not.
    if ((p.Hour | p.Minute | p.Second | p.MSec) != 0) {
      sink.Put(" ");
      write(fTime);
    }
  }
  // Cuts the buffer down to what was written.
  scratch.resize(static_cast<size_t>(sink.At - scratch.data()));
  return scratch;
}

std::string DateToStrFmt(TDateTime value, std::string_view format, const TQZFormatSettings* fs) {
  if (std::isnan(value)) return {};
  const TQZFormatSettings& s = Settings(fs);
  std::string out;
  // DateOf removes the time first, so time letters in a given format write midnight.
  FormatDateTimeTo(out, format.empty() ? std::string_view(s.ShortDateFormat) : format,
                   DateOf(value), s, 0);
  return out;
}

std::string DateTimeToStrFmt(TDateTime value, std::string_view format,
                             const TQZFormatSettings* fs) {
  if (std::isnan(value)) return {};
  std::string out;
  // With "c" the date is always written, even for 30 December 1899, where DateTimeToStr gives a
  // time alone.
  FormatDateTimeTo(out, format.empty() ? std::string_view("c") : format, value, Settings(fs), 0);
  return out;
}

std::string DateTimeToIso(TDateTime value, bool forceDate, bool forceTime, bool extended,
                          bool withMilliseconds) {
  TQZDateParts p;
  if (!TryDecodeDateTime(value, p)) return {};
  const bool hasDate = forceDate || !IsDayZero(p);
  // Without a date the time is always written, so the result is not empty: the value 0 gives
  // "00:00:00" in the extended form and "000000" in the basic one.
  const bool hasTime = !hasDate || forceTime || TimeOf(value) != 0;
  std::string out;
  if (hasDate) {
    AppendNumber(out, p.Year, 4);
    if (extended) out += '-';
    AppendNumber(out, p.Month, 2);
    if (extended) out += '-';
    AppendNumber(out, p.Day, 2);
    if (hasTime) out += 'T';
  }
  if (hasTime) {
    AppendNumber(out, p.Hour, 2);
    if (extended) out += ':';
    AppendNumber(out, p.Minute, 2);
    if (extended) out += ':';
    AppendNumber(out, p.Second, 2);
    // Milliseconds appear just when they are not 0, padded to three digits, so 5 ms is ".005".
    if (withMilliseconds && p.MSec != 0) {
      out += '.';
      AppendNumber(out, p.MSec, 3);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The platform date-time reader.

namespace {

// Walks over a text from left to right. The methods skip blanks before they look, so blanks
// between numbers and separators do not matter, and a failed Char or Word moves no further than
// those blanks.
struct TScanner {
  std::string_view S;
  size_t Pos = 0;

  void SkipBlanks() noexcept {
    while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  }
  bool AtEnd() noexcept {
    SkipBlanks();
    return Pos >= S.size();
  }
  bool Char(char c) noexcept {
    SkipBlanks();
    // A separator of '\0' means that the settings have none, so it never matches.
    if (c != '\0' && Pos < S.size() && S[Pos] == c) return ++Pos, true;
    return false;
  }
  // Up to 9 digits; digits receives their count.
  bool Number(int32_t& value, int32_t& digits) noexcept {
    SkipBlanks();
    value = 0;
    digits = 0;
    // Nine digits stay within an int32. A tenth digit makes the result false instead of being left
    // for the next call.
    while (Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9' && digits < 9)
      value = value * 10 + (S[Pos++] - '0'), ++digits;
    return digits > 0 && !(Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9');
  }
  bool Word(std::string_view w) noexcept {
    SkipBlanks();
    // An empty designator would match everywhere, so it is refused first.
    if (w.empty() || !StartsTextAt(S, Pos, w)) return false;
    Pos += w.size();
    return true;
  }
};

enum class TDateOrder { DMY, MDY, YMD };

TDateOrder OrderOf(std::string_view format) noexcept {
  // The first of the letters d, m and y in the short date format decides the order of the numbers.
  for (char c : format) {
    const char l = Lower(c);
    if (l == 'd') return TDateOrder::DMY;
    if (l == 'm') return TDateOrder::MDY;
    if (l == 'y') return TDateOrder::YMD;
  }
  return TDateOrder::YMD;
}

bool ScanDate(std::string_view text, const TQZFormatSettings& s, TDateTime& date) {
  TScanner sc{text};
  int32_t n[3] = {0, 0, 0}, len[3] = {0, 0, 0};
  if (!sc.Number(n[0], len[0]) || !sc.Char(s.DateSeparator) || !sc.Number(n[1], len[1]))
    return false;
  int32_t count = 2;
  if (sc.Char(s.DateSeparator)) {
    if (!sc.Number(n[2], len[2])) return false;
    count = 3;
  }
  if (!sc.AtEnd()) return false;
  int32_t y = 0, m = 0, d = 0, yLen = 4;
  const TDateOrder order = OrderOf(s.ShortDateFormat);
  // Two numbers are a day and a month of the current year. An order that starts with the year
  // leaves the month first here.
  if (count == 2) {
    y = CurrentYear();
    if (order == TDateOrder::DMY) {
      d = n[0];
      m = n[1];
    } else {
      m = n[0];
      d = n[1];
    }
  } else {
    switch (order) {
      case TDateOrder::DMY:
        d = n[0], m = n[1], y = n[2], yLen = len[2];
        break;
      case TDateOrder::MDY:
        m = n[0], d = n[1], y = n[2], yLen = len[2];
        break;
      case TDateOrder::YMD:
        y = n[0], m = n[1], d = n[2], yLen = len[0];
        break;
    }
    // The number of digits typed decides, not the value: "24" is moved into the century window,
    // while "0024" stays the year 24.
    if (yLen <= 2) y = ApplyCenturyWindow(y, CurrentYear(), s.TwoDigitYearCenturyWindow);
  }
  return TryEncodeDate(y, m, d, date);
}

bool ScanTime(std::string_view text, const TQZFormatSettings& s, TDateTime& time) {
  TScanner sc{text};
  int ampm = 0;  // 1 AM, 2 PM
  // Only the settings' designators count (a record without them reads 24-hour times only).
  auto scanAmPm = [&] {
    if (sc.Word(s.TimeAMString))
      ampm = 1;
    else if (sc.Word(s.TimePMString))
      ampm = 2;
  };
  // The designator may stand in front of the time or behind it. The second look is skipped once
  // one was found, so a second designator stays unread and fails the check for the end.
  scanAmPm();
  int32_t h = 0, n = 0, sec = 0, ms = 0, len = 0;
  if (!sc.Number(h, len)) return false;
  // A time has hours and minutes: an hour alone ("5 PM") is no time.
  if (!sc.Char(s.TimeSeparator)) return false;
  {
    if (!sc.Number(n, len)) return false;
    if (sc.Char(s.TimeSeparator)) {
      if (!sc.Number(sec, len)) return false;
      // Looks at the very next character without skipping blanks, so the fraction has to follow
      // the seconds directly.
      if (sc.Pos < text.size() && text[sc.Pos] == s.DecimalSeparator) {
        ++sc.Pos;
        // A fraction of a second: ".5" is 500 ms.
        int32_t digits = 0;
        while (sc.Pos < text.size() && text[sc.Pos] >= '0' && text[sc.Pos] <= '9') {
          // Digits beyond the third are read but dropped, not rounded: ".1239" is 123 ms.
          if (digits < 3) ms = ms * 10 + (text[sc.Pos] - '0');
          ++digits, ++sc.Pos;
        }
        if (digits == 0) return false;
        // Scales short fractions up: ".25" is 25 after reading and needs one more step to become
        // 250 ms.
        for (int32_t k = digits; k < 3; ++k) ms *= 10;
      }
    }
  }
  if (ampm == 0) scanAmPm();
  if (!sc.AtEnd()) return false;
  if (ampm != 0) {
    // With a designator the hour must be from 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 5 PM
    // becomes 17.
    if (h < 1 || h > 12) return false;
    if (ampm == 1 && h == 12) h = 0;
    if (ampm == 2 && h < 12) h += 12;
  }
  return TryEncodeTime(h, n, sec, ms, time);
}

}  // namespace

bool TryStrToDateTimeFmt(std::string_view text, TDateTime& value, const TQZFormatSettings* fs) {
  value = 0;
  const TQZFormatSettings& s = Settings(fs);
  text = TrimBlanks(text);
  if (text.empty()) return false;
  const size_t timeSep = text.find(s.TimeSeparator);
  if (timeSep == std::string_view::npos) {
    // No time separator: a date alone, never a time.
    TDateTime date = 0;
    if (ScanDate(text, s, date)) return value = date, true;
    return false;
  }
  // The last blank before the first time separator divides date and time: "31.12.2024 10:30" is
  // cut at index 10. The blank in "5:30 PM" comes after the separator, so that text is read as a
  // time alone.
  const size_t blank = text.substr(0, timeSep).rfind(' ');
  TDateTime date = 0, time = 0;
  if (blank == std::string_view::npos) {
    if (!ScanTime(text, s, time)) return false;
    value = time;
    return true;
  }
  if (!ScanDate(text.substr(0, blank), s, date) || !ScanTime(text.substr(blank + 1), s, time))
    return false;
  value = ComposeDateTime(date, time);
  return true;
}

TDateTime StrToDateTimeFmt(std::string_view text, const TQZFormatSettings* fs) {
  TDateTime value = 0;
  if (!TryStrToDateTimeFmt(text, value, fs))
    CreateConvertError("\"%s\" is not a valid date and time", {text}, ExceptClassOf<EConvertError>)
        ->Raise();
  return value;
}

bool TryStrToDateTimeParts(std::string_view text, TDateTime& value,
                           std::string_view shortDateFormat, char dateSeparator, char timeSeparator,
                           char decimalSeparator, std::string_view amText, std::string_view pmText,
                           uint16_t twoDigitYearWindow) {
  const TQZFormatSettings s =
      MakeFormatSettings(shortDateFormat, dateSeparator, timeSeparator, decimalSeparator, amText,
                         pmText, twoDigitYearWindow);
  return TryStrToDateTimeFmt(text, value, &s);
}

TDateTime StrToDateTimeParts(std::string_view text, std::string_view shortDateFormat,
                             char dateSeparator, char timeSeparator, char decimalSeparator,
                             std::string_view amText, std::string_view pmText,
                             uint16_t twoDigitYearWindow) {
  const TQZFormatSettings s =
      MakeFormatSettings(shortDateFormat, dateSeparator, timeSeparator, decimalSeparator, amText,
                         pmText, twoDigitYearWindow);
  return StrToDateTimeFmt(text, &s);
}

// ---------------------------------------------------------------------------------------
// Loosely typed values.

std::string DequoteText(std::string_view text, char quote) {
  if (text.empty() || text[0] != quote) return std::string(text);
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == quote) {
      // A doubled quote stands for one quote character, and a single one ends the text: with the
      // double quote as quote, "a""b"c gives a"b.
      if (i + 1 < text.size() && text[i + 1] == quote) {
        out += quote;
        ++i;
        continue;
      }
      return out;  // closing quote; the rest is dropped
    }
    out += text[i];
  }
  return std::string(text);  // never closed
}

std::string UnquoteString(std::string_view text) {
  // The size check comes first because a lone quote would otherwise count as both ends. Two quotes
  // with nothing between give an empty text.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      if (i + 1 < inner.size() && inner[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      // A single quote inside means the outer pair does not enclose one literal, so 'a'b' is
      // returned unchanged.
      return std::string(text);
    }
    out += inner[i];
  }
  return out;
}

Variant GuessValueText(std::string_view text) {
  if (text == "true") return Variant(true);
  if (text == "false") return Variant(false);
  int64_t i = 0;
  // Integers are tried before floats, so "5" stays an integer, while "5.5" becomes a float, as do
  // "nan" and "inf".
  if (TryStrToInt64(text, i)) return Variant(i);
  double d = 0;
  if (TryStrToFloatInvariant(text, d)) return Variant(d);
  if (TryIsoStrToDateTime(text, d, true)) return Variant::Date(d);
  // Quotes are removed at the very end, so '5' in quotes becomes the string 5 and not a number.
  return Variant(UnquoteString(text));
}

Variant GuessVariantText(std::string_view text, const TQZLocaleSettings* ls) {
  int64_t i = 0;
  // The order settles texts with several readings: "1" is an integer and not true, and a text that
  // reads as a float is not tried as a date. Boolean names come after both, and what is left is
  // stored as it is, with its quotes.
  if (TryStrToInt64(text, i)) return Variant(i);
  double d = 0;
  if (TryStrToFloatFmt(text, d, FormatPart(ls))) return Variant(d);
  if (TryStrToDateTimeFmt(text, d, FormatPart(ls))) return Variant::Date(d);
  bool b = false;
  if (TryStrToBool(text, b, ls)) return Variant(b);
  return Variant(std::string(text));
}

void ParseValueText(std::string_view text, IQZValueTextTarget& target) {
  // Tested before the type, so an unquoted null clears a string target too. The text 'null' in
  // quotes reaches the string branch and is stored as a word.
  if (text == "null") {
    target.SetNull();
    return;
  }
  switch (target.GetDataType()) {
    case dtNone:
      break;
    case dtBoolean:
      // The value is converted before the setter is called, so a text that raises an error leaves
      // the target untouched.
      target.SetBoolean(StrToBoolStrict(text));
      break;
    case dtDateTime:
      target.SetDateTime(IsoStrToDateTime(text, true));
      break;
    case dtFloat:
      target.SetFloat(StrToFloatStrict(text));
      break;
    case dtInteger:
      target.SetInteger(StrToInt64(text));
      break;
    case dtString:
      target.SetString(UnquoteString(text));
      break;
    case dtVariant:
      target.SetVariant(GuessValueText(text));
      break;
  }
}

std::string FormatArgs(std::string_view format, std::span<const TVarRec> args,
                       const TQZFormatSettings* fs) {
  const TQZFormatSettings& s = Settings(fs);
  // Copies just the separators and the currency settings, the part of the format settings that
  // Format is given for numbers.
  TFormatNumberSettings n;
  n.DecimalSeparator = s.DecimalSeparator;
  n.ThousandSeparator = s.ThousandSeparator;
  n.CurrencyString = s.CurrencyString;
  n.CurrencyFormat = s.CurrencyFormat;
  n.NegCurrFormat = s.NegCurrFormat;
  n.CurrencyDecimals = s.CurrencyDecimals;
  const TArgs copy(args.begin(), args.end());
  return Format(format, copy, n);
}

}  // namespace qz
