/*
 * Splits rows of delimited or fixed-width text into fields and turns the field texts into typed
 * values. A row is walked by repeated NextField calls that move the parser's Pos, while
 * QualifierParity follows the same field rules without building values, to tell whether a row goes
 * on in the next line. GuessValueType tries the value tests in a fixed order when the type is
 * open, and ConvertFieldValue applies them to a known column type. No state is kept here: what
 * carries over between calls is in the parser or in the count that the caller passes on.
 */
#include "nodes/io/text_parse.h"

#include <cmath>

#include "core/text/date_parse.h"
#include "core/text/date_text_reader.h"
#include "core/text/number_text.h"

namespace qz {

namespace {

// An empty end matches nothing, so a locale without AM or PM text does not let every date through
// the strict test. Only a to z are folded; other bytes must agree exactly.
bool AsciiEndsWithNoCase(std::string_view text, std::string_view end) noexcept {
  if (end.empty() || end.size() > text.size()) return false;
  text = text.substr(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i) {
    char a = text[i], b = end[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// For a,"b,""c""",d the calls give a, then b,"c" and then d, while Pos goes from 0 to 2, to 12 and
// to the end.
void NextField(const TQZTextFormat& format, TQZLineParser& parser, bool skip, bool& wasQualified,
               std::string& value) {
  wasQualified = false;
  value.clear();
  const std::string_view text = parser.Text;
  const char delimiter = format.Delimiter;
  size_t pos = parser.Pos;
  if (pos >= text.size()) return;
  if (format.MultipleDelimiters)
    while (pos < text.size() && text[pos] == delimiter) ++pos;
  const char q = format.Qualifier;
  if (q != '\0' && pos < text.size() && text[pos] == q) {
    wasQualified = true;
    ++pos;
    for (;;) {
      const size_t next = text.find(q, pos);
      // Without a closing qualifier the rest of the row, delimiters included, is the value.
      if (next == std::string_view::npos) {
        if (!skip) value.append(text.substr(pos));
        pos = text.size();
        break;
      }
      if (!skip) value.append(text.substr(pos, next - pos));
      // A qualifier that ends the text closes the value. This must be settled before the character
      // at next + 1 is looked at.
      if (next + 1 >= text.size()) {
        pos = text.size();
        break;
      }
      if (text[next + 1] == q) {
        if (!skip) value.push_back(q);
        pos = next + 2;
        continue;
      }
      // Closed: what stands before the next delimiter still belongs to the field.
      const size_t d = text.find(delimiter, next + 1);
      const size_t end = d == std::string_view::npos ? text.size() : d;
      if (!skip) value.append(text.substr(next + 1, end - next - 1));
      pos = d == std::string_view::npos ? text.size() : d + 1;
      break;
    }
    parser.Pos = pos;
    return;
  }
  const size_t d = text.find(delimiter, pos);
  const size_t end = d == std::string_view::npos ? text.size() : d;
  if (!skip) value.assign(text.substr(pos, end - pos));
  // Pos lands behind the delimiter, so a delimiter that ends the row leaves the parser at its end.
  parser.Pos = d == std::string_view::npos ? text.size() : d + 1;
}

// Opening and closing qualifiers add one each, so the count is odd exactly while a value is open.
// In a,"b"",c the qualifier at 2 opens (count 1), the pair at 4 and 5 is stepped over and no other
// follows, so 1 comes back. Where a value opens and closes must stay in step with NextField.
int64_t QualifierParity(std::string_view text, char q, char delimiter, int64_t count) {
  if (q == '\0') return count;
  bool inside = (count & 1) != 0;
  size_t i = 0;
  for (;;) {
    if (!inside) {
      const size_t at = text.find(q, i);
      if (at == std::string_view::npos) break;
      // Outside a value, i stands at a field start, so at == i means that this field opens with
      // the qualifier. The second test finds one that opens a later field; at is above i there, so
      // at - 1 lies within the text.
      if (at == i || text[at - 1] == delimiter) {
        ++count;
        inside = true;
        i = at + 1;
        continue;
      }
      // A qualifier inside an unqualified field is text.
      const size_t d = text.find(delimiter, at);
      if (d == std::string_view::npos) break;
      i = d + 1;
      continue;
    }
    const size_t at = text.find(q, i);
    if (at == std::string_view::npos) break;
    if (at + 1 >= text.size()) {
      ++count;
      break;
    }
    if (text[at + 1] == q) {
      i = at + 2;
      continue;
    }
    ++count;
    inside = false;
    // What follows the closing qualifier still belongs to the field, so another qualifier before
    // the delimiter opens nothing.
    const size_t d = text.find(delimiter, at + 1);
    if (d == std::string_view::npos) break;
    i = d + 1;
  }
  return count;
}

// The count starts at 0, which fits only a line that begins a row. Lines after it need
// QualifierParity with the count carried on.
bool LineOpensMultiline(const TQZTextFormat& format, std::string_view line) {
  if (format.Qualifier == '\0' || line.find(format.Qualifier) == std::string_view::npos)
    return false;
  return (QualifierParity(line, format.Qualifier, format.Delimiter, 0) & 1) != 0;
}

// With an empty ValueNull no text counts as null here, not even an empty one.
bool IsNullText(const TQZTextFormat& format, std::string_view text) noexcept {
  return !format.ValueNull.empty() && text == format.ValueNull;
}

// The strict form turns down texts such as $10 or x1F, so that they are not taken for hexadecimal
// numbers. The value is written only on success.
bool IsIntegerText(std::string_view text, bool strict, int64_t* value) noexcept {
  if (strict && text.size() > 1 && (text[0] == '$' || text[0] == 'x' || text[0] == 'X'))
    return false;
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) return false;
  if (value) *value = v;
  return true;
}

bool IsFloatText(const TQZTextFormat& format, std::string_view text, bool strict,
                 double* value) noexcept {
  if (strict && (text == "." || text == "+." || text == "-.")) return false;
  double v = 0;
  if (!TryStrToFloatFmt(text, v, &format.Format())) return false;
  if (value) *value = v;
  return true;
}

// Works on a copy of the settings, so trying another decimal separator leaves the format as it
// was.
bool IsFloatWith(const TQZTextFormat& format, std::string_view text, char separator,
                 double* value) noexcept {
  TQZFormatSettings fs = format.Format();
  fs.DecimalSeparator = separator;
  double v = 0;
  if (!TryStrToFloatFmt(text, v, &fs)) return false;
  if (value) *value = v;
  return true;
}

// The reader given in dates, or the platform's one, goes first, and TryParseDateTimeText gets only
// what that one refuses. The strict check of the ending applies to the first answer alone, and
// failing it ends the test without a second try.
bool IsDateTimeText(const TQZTextFormat& format, std::string_view text, bool strict,
                    TDateTime* value, const TQZDateTimeTextReader* dates) {
  if (text.empty()) return false;
  if (strict && !(text[0] >= '0' && text[0] <= '9')) return false;
  const TQZFormatSettings& fs = format.Format();
  TDateTime v = 0;
  if (dates ? dates->Read(text, v) : TryStrToDateTimeFmt(text, v, &fs)) {
    if (strict) {
      const char last = text.back();
      if (!(last >= '0' && last <= '9') && !AsciiEndsWithNoCase(text, fs.TimeAMString) &&
          !AsciiEndsWithNoCase(text, fs.TimePMString) && !AsciiEndsWithNoCase(text, "AM") &&
          !AsciiEndsWithNoCase(text, "PM"))
        return false;
    }
  } else if (!TryParseDateTimeText(text, v, &fs)) {
    return false;
  }
  if (value) *value = v;
  return true;
}

bool IsBooleanText(const TQZTextFormat& format, std::string_view text, bool* value) {
  bool v = false;
  if (!TryStrToBool(text, v, &format.Locale)) return false;
  if (value) *value = v;
  return true;
}

// The first test that accepts decides, so the order matters: integers stand before floats to keep
// 1 from becoming dtFloat. The direct comparison makes an empty text dtNone when ValueNull is
// empty, unlike IsNullText.
TQZDataType GuessValueType(const TQZTextFormat& format, std::string_view text) {
  if (text == format.ValueNull) return dtNone;
  if (IsIntegerText(text, true)) return dtInteger;
  if (IsFloatText(format, text, true)) return dtFloat;
  if (IsDateTimeText(format, text, true)) return dtDateTime;
  if (IsBooleanText(format, text)) return dtBoolean;
  return dtString;
}

// Meant for folding over samples from dtNone: 1, 2.5 and 3 give dtInteger, then dtFloat, which the
// last integer leaves as it is. Once dtVariant is reached it stays.
TQZDataType MergeGuessedTypes(TQZDataType current, TQZDataType next, TQZDataType general) noexcept {
  if (current == next) return current;
  if (current == dtNone) return next;
  if ((current == dtInteger && next == dtFloat) || (current == dtFloat && next == dtInteger))
    return dtFloat;
  if (current == dtVariant) return dtVariant;
  return general;
}

std::string_view ConversionTarget(TQZDataType type) noexcept {
  switch (type) {
    case dtBoolean:
      return "logical value.";
    case dtDateTime:
      return "date/time.";
    case dtFloat:
      return "real number.";
    default:
      return "integer.";
  }
}

// Empty and null texts are settled before the type is looked at, so they never count as failures.
// The null test ignores qualified: a ValueNull text in qualifiers becomes Null too.
Variant ConvertFieldValue(const TQZTextFormat& format, TQZDataType type, std::string_view field,
                          bool qualified, bool& failed) {
  failed = false;
  if (field.empty())
    return type == dtString && !format.ValueNull.empty() ? Variant(std::string()) : Variant::Null();
  if (IsNullText(format, field)) return Variant::Null();
  switch (type) {
    case dtBoolean: {
      bool b = false;
      if (IsBooleanText(format, field, &b)) return Variant(b);
      break;
    }
    case dtDateTime: {
      TDateTime d = 0;
      if (IsDateTimeText(format, field, false, &d)) return Variant::Date(d);
      break;
    }
    case dtFloat: {
      double d = 0;
      // A text that reads as NaN becomes Null without setting failed.
      if (TryStrToFloatFmt(field, d, &format.Format()))
        return std::isnan(d) ? Variant::Null() : Variant(d);
      break;
    }
    case dtInteger: {
      int64_t i = 0;
      if (TryStrToInt64(field, i)) return Variant(i);
      break;
    }
    case dtString:
      return Variant(field);
    case dtVariant: {
      // Qualifiers mark the field as text, so "12" stays a string while a bare 12 becomes an
      // integer.
      if (qualified) return Variant(field);
      int64_t i = 0;
      if (IsIntegerText(field, true, &i)) return Variant(i);
      double d = 0;
      // Unlike in a dtFloat column, NaN keeps its text here.
      if (IsFloatText(format, field, true, &d)) return std::isnan(d) ? Variant(field) : Variant(d);
      TDateTime dt = 0;
      if (IsDateTimeText(format, field, true, &dt)) return Variant::Date(dt);
      bool b = false;
      if (IsBooleanText(format, field, &b)) return Variant(b);
      return Variant(field);
    }
    default:
      return Variant::Null();
  }
  failed = true;
  return Variant::Null();
}

// In "äöü xyz" position 4 is reached after 7 bytes, as the first three characters take two each. A
// position or length past the end stops at the end of the line, giving a shorter or empty slice.
std::string_view FixedSlice(std::string_view line, int32_t position, int32_t length) {
  if (position < 0 || length <= 0) return {};
  // Character positions of UTF-8 text: continuation bytes do not count.
  size_t i = 0;
  int32_t chars = 0;
  while (i < line.size() && chars < position) {
    ++i;
    while (i < line.size() && (static_cast<uint8_t>(line[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  size_t end = i;
  int32_t taken = 0;
  while (end < line.size() && taken < length) {
    ++end;
    while (end < line.size() && (static_cast<uint8_t>(line[end]) & 0xC0) == 0x80) ++end;
    ++taken;
  }
  std::string_view slice = line.substr(i, end - i);
  while (!slice.empty() && static_cast<uint8_t>(slice.front()) <= 32) slice.remove_prefix(1);
  while (!slice.empty() && static_cast<uint8_t>(slice.back()) <= 32) slice.remove_suffix(1);
  return slice;
}

// The size test keeps a lone qualifier from serving as both ends. Inside, the second of two
// adjacent qualifiers is skipped, so "a ""b""" becomes a "b".
std::string DequoteQualified(std::string_view text, char q) {
  if (q == '\0' || text.size() < 2 || text.front() != q || text.back() != q)
    return std::string(text);
  std::string out;
  text = text.substr(1, text.size() - 2);
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == q && i + 1 < text.size() && text[i + 1] == q) ++i;
  }
  return out;
}

}  // namespace qz
