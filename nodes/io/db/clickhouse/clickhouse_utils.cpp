/*
 * Translates between ClickHouse's type names and SQL text and the library's own field types,
 * parameters and exceptions. A type name is first parsed into a code with parameters and flags,
 * and from that structure the field type, subtype and reader kind of a column are chosen. For
 * writing, the insert parser splits a statement into table, columns, format and data, two checks
 * look for parameter lists in that data, and the literal functions turn parameters into SQL text.
 * The literal functions check the kind of the value before converting it and raise an exception
 * for a value outside the date range of the target type.
 */
#include "nodes/io/db/clickhouse/clickhouse_utils.h"

#include <cmath>
#include <cstdlib>

#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"

namespace qz {

namespace {

struct TTypeName {
  std::string_view Name;
  EnumClickHouseTypeCode Code;
};
// Spellings are compared exactly, letter case included. Decimal has a single entry here;
// ParseClickHouseTypeName chooses the 32, 64 or 128 bit code from the precision.
constexpr TTypeName kTypeNames[] = {
    {"Int8", ClickHouseTypeInt8},
    {"Int16", ClickHouseTypeInt16},
    {"Int32", ClickHouseTypeInt32},
    {"Int64", ClickHouseTypeInt64},
    {"UInt8", ClickHouseTypeUInt8},
    {"UInt16", ClickHouseTypeUInt16},
    {"UInt32", ClickHouseTypeUInt32},
    {"UInt64", ClickHouseTypeUInt64},
    {"Float32", ClickHouseTypeFloat32},
    {"Float64", ClickHouseTypeFloat64},
    {"String", ClickHouseTypeString},
    {"FixedString", ClickHouseTypeFixedString},
    {"DateTime", ClickHouseTypeDateTime},
    {"Date", ClickHouseTypeDate},
    {"Nullable", ClickHouseTypeNullable},
    {"Enum8", ClickHouseTypeEnum8},
    {"Enum16", ClickHouseTypeEnum16},
    {"UUID", ClickHouseTypeUUID},
    {"IPv4", ClickHouseTypeIPv4},
    {"IPv6", ClickHouseTypeIPv6},
    {"Int128", ClickHouseTypeInt128},
    {"Decimal", ClickHouseTypeDecimal},
    {"LowCardinality", ClickHouseTypeLowCardinality},
    {"DateTime64", ClickHouseTypeDateTime64},
    {"Date32", ClickHouseTypeDate32},
    {"Bool", ClickHouseTypeBool},
};

// Leading spaces, then the digits up to the first other character.
int64_t LeadingInteger(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

// The length of the white-space character at pos (0 when none): ASCII 9-13 and space and the
// Unicode spaces of the statement analysis, in UTF-8.
size_t WhiteAt(std::string_view s, size_t pos) noexcept {
  // A position at or past the end counts as no white space, which is what ends the loop in
  // SkipWhite.
  if (pos >= s.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 9 && c <= 13)) return 1;
  if (c < 0x80) return 0;
  // Decode one UTF-8 sequence.
  uint32_t cp = 0;
  // Two- and three-byte sequences are enough, since the highest space tested below is U+FEFF. Lead
  // bytes of longer sequences and stray continuation bytes give 0.
  size_t n = 0;
  if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    n = 2;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    n = 3;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not white space; without this test the loop below
  // would read past the view.
  if (pos + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[pos + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // For example, the bytes C2 A0 give 0x02 from the lead byte, then (0x02 << 6) | 0x20 = 0xA0, the
  // no-break space, and the result is 2.
  const bool white = cp == 0x85 || cp == 0xA0 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200D) ||
                     cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x2060 ||
                     cp == 0x3000 || cp == 0xFEFF;
  return white ? n : 0;
}

size_t SkipWhite(std::string_view s, size_t pos) noexcept {
  while (size_t n = WhiteAt(s, pos)) pos += n;
  return pos;
}

char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The keyword at pos (after white space), in any letter case; as a token it must be followed
// by the end or white space. On success pos is past it.
bool Keyword(std::string_view s, size_t& pos, std::string_view word, bool token) {
  // Work on a copy of the position: after a failure pos is unchanged, so the caller can try
  // another keyword at the same place or treat the word as optional.
  size_t p = SkipWhite(s, pos);
  if (p + word.size() > s.size()) return false;
  // Only the text is folded to upper case, so word itself must be passed in upper case.
  for (size_t i = 0; i < word.size(); ++i)
    if (AsciiUpper(s[p + i]) != word[i]) return false;
  const size_t end = p + word.size();
  if (token && end < s.size() && WhiteAt(s, end) == 0) return false;
  // Without token a punctuation mark may follow directly, so "VALUES(" matches, while "VALUESX"
  // and "VALUES_1" are longer words and do not.
  if (!token && end < s.size()) {
    const char c = s[end];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      return false;
  }
  pos = end;
  return true;
}

// Bytes from 0x80 up are accepted so that UTF-8 letters can be part of a plain name. That also
// lets in the bytes of Unicode spaces, which is why Name asks WhiteAt as well. A dot is not a name
// character, so "db.t" is read as two names.
bool PlainNameChar(char c) noexcept {
  const unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || u >= 0x80;
}

// A name at pos: quoted with " or ` (a backslash escapes the next character) or plain. raw
// is the text as written, bare the name without its quotes.
bool Name(std::string_view s, size_t& pos, std::string& raw, std::string& bare) {
  // pos moves only on success. No white space is skipped here; the caller does that first. A
  // quoted name may be empty, a plain one may not.
  size_t p = pos;
  if (p >= s.size()) return false;
  const char q = s[p];
  if (q == '"' || q == '`') {
    bare.clear();
    ++p;
    while (p < s.size() && s[p] != q) {
      // Step over the backslash so that the next character is taken as it is, even when it is the
      // quote: "a\"b" gives the bare name a"b, while raw keeps the backslash and the outer quotes.
      if (s[p] == '\\' && p + 1 < s.size()) ++p;
      bare += s[p++];
    }
    // The text ended before the closing quote.
    if (p >= s.size()) return false;
    ++p;
    raw.assign(s.substr(pos, p - pos));
    pos = p;
    return true;
  }
  while (p < s.size() && PlainNameChar(s[p]) && WhiteAt(s, p) == 0) ++p;
  if (p == pos) return false;
  raw.assign(s.substr(pos, p - pos));
  bare = raw;
  pos = p;
  return true;
}

// Parameter names are limited to ASCII letters, digits and the underscore, and do not start with a
// digit. This is narrower than PlainNameChar, which serves table and column names.
bool IdentStart(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IdentChar(char c) noexcept { return IdentStart(c) || (c >= '0' && c <= '9'); }
bool RegexWhite(char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// The parameter list "(" ":a," ... ":z" ")" starting at s[pos] == '('; pos past ")".
bool ParamList(std::string_view s, size_t& pos) {
  // pos is written only when the whole list matches. White space may stand after "(", after a
  // comma and before ")", so "( :a, :b )" is accepted.
  size_t p = pos;
  if (p >= s.size() || s[p] != '(') return false;
  ++p;
  while (p < s.size() && RegexWhite(s[p])) ++p;
  for (;;) {
    if (p >= s.size() || s[p] != ':') return false;
    ++p;
    if (p >= s.size() || !IdentStart(s[p])) return false;
    while (p < s.size() && IdentChar(s[p])) ++p;
    if (p < s.size() && s[p] == ',') {
      ++p;
      while (p < s.size() && RegexWhite(s[p])) ++p;
      // A comma demands another parameter: the loop starts again at the test for ":", so "(:a,)"
      // is refused. An empty list "()" fails at the same test.
      continue;
    }
    while (p < s.size() && RegexWhite(s[p])) ++p;
    if (p < s.size() && s[p] == ')') {
      pos = p + 1;
      return true;
    }
    return false;
  }
}

std::string IsoText(double value, bool utc) {
  std::string text = FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz", value, &InvariantFormatSettings());
  if (utc) return text + "Z";
  // The local offset of the value.
  const double offsetDays = value - LocalToUtc(value);
  // The offset is a fraction of a day, so rounding to whole minutes removes the floating-point
  // error. Two hours ahead is 2/24 * 1440 = 120 and gives "+02:00"; -210 minutes gives "-03:30".
  // The sign is taken before the absolute value so that the division and remainder work on
  // positive numbers.
  int64_t minutes = std::llround(offsetDays * 1440.0);
  const char sign = minutes < 0 ? '-' : '+';
  minutes = std::llabs(minutes);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", sign,
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text + buffer;
}

// The largest UInt32 number of seconds, 4294967295, in milliseconds. This limit is inclusive,
// whereas the two kEnd limits below are the first values no longer allowed.
constexpr int64_t kMaxUnixMs = 4294967295000LL;
constexpr int64_t kMin64Ms = -2208988800000LL;  // 1900-01-01
constexpr int64_t kEnd64Ms = 10413792000000LL;  // 2300-01-01
// The first millisecond whose nanoseconds overflow an Int64: 2262-04-11T23:47:16.855Z.
constexpr int64_t kEnd64NsMs = INT64_MAX / 1000000 + 1;

// 17 significant digits are enough to read back the same double. The invariant settings keep the
// decimal separator independent of the user's locale, and NaN and the infinities are spelled out
// because they have no digits.
std::string FloatLiteral(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return FloatToStrGeneral(v, 17, &InvariantFormatSettings());
}

[[noreturn]] void RaiseNotConvertible(const TQZSQLParam& param, std::string_view type) {
  EQZException(Format(SCHValueNotConvertible, {param.Name, std::string(type)})).Raise();
}

// The data type whose literal a value of the kind is written as: a boolean, a date, a real, an
// integer or a text. The whole code is compared (an array of integers is no integer).
bool DataTypeOfKind(TVarType kind, TQZDataType& type) noexcept {
  // When the result is false, type has not been assigned and must not be read.
  switch (kind) {
    case varBoolean:
      type = dtBoolean;
      return true;
    case varDate:
      type = dtDateTime;
      return true;
    case varSingle:
    case varDouble:
    case varCurrency:
      type = dtFloat;
      return true;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      type = dtInteger;
      return true;
    case varString:
    case varUString:
    case varOleStr:
    case varUntypedText:
      type = dtString;
      return true;
    default:
      return false;
  }
}

[[noreturn]] void RaiseKindNotConvertible(const TQZSQLParam& param) {
  EQZException(
      Format(SCHVariantNotConvertible, {param.Name, VarTypeAsText(param.Value.Deref().VarType())}))
      .Raise();
}

// The literal of the kind the variant holds.
std::string LiteralOfVariant(const TQZSQLParam& param, bool utc) {
  // Build a copy of the parameter with a concrete data type and hand it back to ClickHouseLiteral.
  // DataTypeOfKind yields only types that have their own case there, so the two functions call
  // each other once and do not loop.
  TQZSQLParam typed;
  typed.Name = param.Name;
  typed.Value = param.Value.Deref();
  if (!DataTypeOfKind(typed.Value.VarType(), typed.DataType)) RaiseKindNotConvertible(param);
  return ClickHouseLiteral(typed, utc);
}

}  // namespace

// The comparison is exact and expects the bare name without parameters; an unknown name gives
// ClickHouseTypeVoid.
EnumClickHouseTypeCode ClickHouseTypeCodeOf(std::string_view name) noexcept {
  for (const TTypeName& t : kTypeNames)
    if (t.Name == name) return t.Code;
  return ClickHouseTypeVoid;
}

// Splits at the first "(" and reads what follows according to the outer name. Wrapper types are
// resolved by recursion, so the resulting Code is that of the wrapped type and the wrappers
// survive as flags: "LowCardinality(Nullable(String))" gives the String code with both Nullable
// and LowCardinality set.
StructClickHouseTypeInfo ParseClickHouseTypeName(std::string_view text) {
  StructClickHouseTypeInfo info{};
  const size_t open = text.find('(');
  if (open == std::string_view::npos) {
    info.Code = ClickHouseTypeCodeOf(text);
    return info;
  }
  info.Code = ClickHouseTypeCodeOf(text.substr(0, open));
  const std::string_view rest = text.substr(open + 1);
  const bool closed = !text.empty() && text.back() == ')';
  switch (info.Code) {
    case ClickHouseTypeFixedString:
      info.Parameter1 = LeadingInteger(rest);
      break;
    // The code alone is kept. The time zone of a DateTime is dropped, and the items of an
    // enumeration are read separately by ParseClickHouseEnumItems.
    case ClickHouseTypeDateTime:
    case ClickHouseTypeEnum8:
    case ClickHouseTypeEnum16:
      break;
    case ClickHouseTypeNullable:
    case ClickHouseTypeLowCardinality: {
      const bool nullable = info.Code == ClickHouseTypeNullable;
      // Leave out the wrapper's name and both parentheses. "Nullable(Int32)" has 15 characters
      // with "(" at 8, so 15 - 8 - 2 = 5 characters remain: "Int32". The comparison keeps the
      // unsigned subtraction from wrapping around on a text that ends at the parenthesis.
      const size_t innerLength = text.size() > open + 2 ? text.size() - open - 2 : 0;
      const StructClickHouseTypeInfo inner =
          ParseClickHouseTypeName(text.substr(open + 1, innerLength));
      // This replaces the wrapper's code, so the wrapper's own flag has to be set afterwards.
      // Flags set by inner wrappers are carried along.
      info = inner;
      if (nullable)
        info.Nullable = 1;
      else
        info.LowCardinality = 1;
      break;
    }
    // The precision picks the width: "Decimal(9, 2)" becomes Decimal32 with parameters 9 and 2,
    // "Decimal(18, 4)" becomes Decimal64, and a larger precision or an incomplete parameter list
    // stays at Decimal128.
    case ClickHouseTypeDecimal: {
      info.Code = ClickHouseTypeDecimal128;
      const size_t comma = rest.find(',');
      if (closed && comma != std::string_view::npos) {
        info.Parameter1 = LeadingInteger(rest);
        info.Parameter2 = LeadingInteger(rest.substr(comma + 1));
        if (info.Parameter1 <= 9)
          info.Code = ClickHouseTypeDecimal32;
        else if (info.Parameter1 <= 18)
          info.Code = ClickHouseTypeDecimal64;
      }
      break;
    }
    case ClickHouseTypeDateTime64:
      if (closed) info.Parameter1 = LeadingInteger(rest);
      break;
    // A type with parentheses that has no case above, such as an array or a tuple, is reported as
    // Void, even if its outer name is in the table.
    default:
      info.Code = ClickHouseTypeVoid;
      break;
  }
  return info;
}

TQZClickHouseFieldType ClickHouseFieldType(const StructClickHouseTypeInfo& type) noexcept {
  using S = TQZSQLDataSubType;
  TQZClickHouseFieldType f;
  // LowCardinality is supported for the two string types; for others the default-constructed field
  // type is returned, as it is for an unknown code.
  if (type.LowCardinality && type.Code != ClickHouseTypeString &&
      type.Code != ClickHouseTypeFixedString)
    return f;
  switch (type.Code) {
    case ClickHouseTypeInt8:
    case ClickHouseTypeInt16:
    case ClickHouseTypeInt32:
    case ClickHouseTypeInt64:
    case ClickHouseTypeUInt8:
    case ClickHouseTypeUInt16:
    case ClickHouseTypeUInt32:
    case ClickHouseTypeUInt64:
      f.DataType = dtInteger;
      break;
    case ClickHouseTypeDecimal32:
    case ClickHouseTypeDecimal64:
      // With scale 0 the value is a whole number, and at most 18 digits fit an Int64. The subtype
      // still marks the column as a decimal. Nullable plays no part in this mapping.
      f.DataType = type.Parameter2 == 0 ? dtInteger : dtFloat;
      f.SubType = S::sdtDecimal;
      break;
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
      f.DataType = dtFloat;
      break;
    case ClickHouseTypeInt128:
    case ClickHouseTypeDecimal128:
    case ClickHouseTypeDecimal:
      f.DataType = dtFloat;
      f.SubType = S::sdtDecimal;
      break;
    case ClickHouseTypeString:
    case ClickHouseTypeEnum8:
    case ClickHouseTypeEnum16:
    case ClickHouseTypeIPv4:
    case ClickHouseTypeIPv6:
      f.DataType = dtString;
      break;
    case ClickHouseTypeFixedString:
      f.DataType = dtString;
      f.Size = static_cast<int32_t>(type.Parameter1);
      break;
    case ClickHouseTypeUUID:
      f.DataType = dtString;
      f.SubType = S::sdtGuid;
      break;
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDateTime64:
    case ClickHouseTypeDate:
    case ClickHouseTypeDate32:
      f.DataType = dtDateTime;
      break;
    case ClickHouseTypeBool:
      f.DataType = dtBoolean;
      break;
    default:
      break;
  }
  return f;
}

std::vector<TQZSQLFieldDefRec> ClickHouseFieldDefs(const TQZClickHouseColumnDescs& columns) {
  std::vector<TQZSQLFieldDefRec> defs;
  defs.reserve(columns.size());
  for (const TQZClickHouseColumnDesc& c : columns) {
    const TQZClickHouseFieldType f = ClickHouseFieldType(c.Type);
    defs.push_back(MakeFieldDefRec(c.Name, f.DataType, f.Size, false));
  }
  return defs;
}

// Yields one entry per column in the order of columns, so an index here matches the same index in
// the result of ClickHouseFieldDefs.
std::vector<TQZSQLDataSubType> ClickHouseFieldSubTypes(const TQZClickHouseColumnDescs& columns) {
  std::vector<TQZSQLDataSubType> subTypes;
  subTypes.reserve(columns.size());
  for (const TQZClickHouseColumnDesc& c : columns)
    subTypes.push_back(ClickHouseFieldType(c.Type).SubType);
  return subTypes;
}

// Tells how the raw column value is to be read, which can differ from the field type: an IPv4
// column is a string field but is read as an unsigned number, and a Bool is read the same way. The
// LowCardinality flag is not consulted.
TQZClickHouseReaderKind ClickHouseReaderKind(const StructClickHouseTypeInfo& type) noexcept {
  switch (type.Code) {
    case ClickHouseTypeInt8:
    case ClickHouseTypeInt16:
    case ClickHouseTypeInt32:
    case ClickHouseTypeInt64:
      return chrSigned;
    case ClickHouseTypeDecimal:
    case ClickHouseTypeDecimal32:
    case ClickHouseTypeDecimal64:
      // Up to 18 digits without a fraction are read as a signed integer, so Decimal(18, 0) stays
      // exact; Decimal(10, 2) is read as a real.
      return type.Parameter2 == 0 && type.Parameter1 <= 18 ? chrSigned : chrReal;
    case ClickHouseTypeUInt8:
    case ClickHouseTypeUInt16:
    case ClickHouseTypeUInt32:
    case ClickHouseTypeUInt64:
    case ClickHouseTypeIPv4:
    case ClickHouseTypeBool:
      return chrUnsigned;
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
    case ClickHouseTypeInt128:
    case ClickHouseTypeDecimal128:
      return chrReal;
    case ClickHouseTypeIPv6:
      return chr128;
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDate:
    case ClickHouseTypeDateTime64:
    case ClickHouseTypeDate32:
      return chrDateTime;
    case ClickHouseTypeString:
    case ClickHouseTypeFixedString:
    case ClickHouseTypeEnum8:
    case ClickHouseTypeEnum16:
      return chrText;
    case ClickHouseTypeUUID:
      return chrUUID;
    default:
      return chrNone;
  }
}

// Reads from left to right with a single position that each helper moves on success. "INSERT INTO
// db.t (a, `b c`) VALUES (:a, :b)" gives the table db.t, the columns a and b c, the format VALUES
// and the data "(:a, :b)". The result decides whether the fields may be used: on false they can
// hold the parts read before the mismatch.
bool TQZClickHouseInsertParser::Parse(std::string_view s) {
  fTable.clear();
  fFormat.clear();
  fData.clear();
  fColumns.clear();
  size_t pos = 0;
  if (!Keyword(s, pos, "INSERT", true) || !Keyword(s, pos, "INTO", true)) return false;
  // The word TABLE is optional, so the result is ignored; pos stays in place when it is absent.
  Keyword(s, pos, "TABLE", true);
  // For a table function the rest of the statement goes into fData unparsed, and table, columns
  // and format stay empty.
  if (Keyword(s, pos, "FUNCTION", true)) {
    fData.assign(s.substr(pos));
    return true;
  }
  pos = SkipWhite(s, pos);
  if (pos < s.size()) {
    std::string raw, bare;
    if (!Name(s, pos, raw, bare)) return false;
    // The table keeps its quotes, so it can be put back into SQL as written. Column names are
    // stored without quotes below. The dot has to follow the first name directly.
    fTable = raw;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      if (!Name(s, pos, raw, bare)) return false;
      fTable += "." + raw;
    }
  }
  pos = SkipWhite(s, pos);
  if (pos < s.size() && s[pos] == '(') {
    ++pos;
    for (;;) {
      pos = SkipWhite(s, pos);
      std::string raw, bare;
      // An empty list or a comma before ")" ends here with false, as no name can be read.
      if (!Name(s, pos, raw, bare)) return false;
      fColumns.push_back(bare);
      pos = SkipWhite(s, pos);
      if (pos < s.size() && s[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < s.size() && s[pos] == ')') {
        ++pos;
        break;
      }
      return false;
    }
  }
  // Not matched as a token, since "(" may follow without a space. The data starts at that
  // parenthesis, which is required.
  if (Keyword(s, pos, "VALUES", false)) {
    pos = SkipWhite(s, pos);
    if (pos >= s.size() || s[pos] != '(') return false;
    fFormat = "VALUES";
    fData.assign(s.substr(pos));
    return true;
  }
  if (Keyword(s, pos, "FORMAT", true)) {
    pos = SkipWhite(s, pos);
    std::string raw, bare;
    if (!Name(s, pos, raw, bare)) return false;
    // After the format name, blanks and at most one line break are skipped. Further white space
    // belongs to the data, where it can be significant.
    fFormat = bare;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\f')) ++pos;
    if (pos < s.size() && s[pos] == '\r') ++pos;
    if (pos < s.size() && s[pos] == '\n') ++pos;
    fData.assign(s.substr(pos));
    return true;
  }
  return false;
}

// Tries each opening parenthesis in turn, so a parameter list is also found in a later row or
// inside other parentheses: "(1, (:a))" fails at the first one and matches at the second.
// ParamList gets a copy of the position, which leaves the search position unchanged.
bool ClickHouseValuesParametrized(std::string_view data) {
  for (size_t p = data.find('('); p != std::string_view::npos; p = data.find('(', p + 1)) {
    size_t q = p;
    if (ParamList(data, q)) return true;
  }
  return false;
}

// Stricter than ClickHouseValuesParametrized: the whole text must be one parameter list, with an
// optional semicolon and white space around it. "(:a, :b);" passes, "(:a), (:b)" does not.
bool ClickHouseValuesSingleRow(std::string_view data) {
  size_t p = 0;
  while (p < data.size() && RegexWhite(data[p])) ++p;
  if (!ParamList(data, p)) return false;
  while (p < data.size() && RegexWhite(data[p])) ++p;
  if (p < data.size() && data[p] == ';') ++p;
  while (p < data.size() && RegexWhite(data[p])) ++p;
  return p == data.size();
}

// Doubles quotes and backslashes, because ClickHouse treats a backslash in a string literal as an
// escape. "it's" becomes "it''s". The enclosing quotes are left to the caller.
std::string QuoteClickHouseString(std::string_view text) {
  if (text.find_first_of("'\\") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out;
}

uint32_t ClickHouseUnixSeconds(double dateTime, bool utc) {
  const double u = utc ? dateTime : LocalToUtc(dateTime);
  const int64_t ms = DateTimeToUnixMs(u, true);
  // Test the range before the cast below, which would otherwise wrap around silently. The division
  // drops the milliseconds: 1999 ms gives 1 second.
  if (ms < 0 || ms > kMaxUnixMs)
    EQZException(Format(SCHDateOutOfRange, {IsoText(dateTime, utc), "1970-01-01T00:00:00.000Z",
                                            "2106-02-07T06:28:15.000Z"}))
        .Raise();
  return static_cast<uint32_t>(ms / 1000);
}

int64_t ClickHouseUnixMilliseconds(double dateTime, bool utc, EnumClickHouseTypeCode code,
                                   int64_t precision) {
  const double u = utc ? dateTime : LocalToUtc(dateTime);
  const int64_t ms = DateTimeToUnixMs(u, true);
  if (code == ClickHouseTypeDateTime64 || code == ClickHouseTypeDate32) {
    // With nine or more decimals the server's Int64 counts nanoseconds, which runs out in 2262, so
    // the upper limit is earlier than for coarser precisions.
    const bool nanoseconds = code == ClickHouseTypeDateTime64 && precision >= 9;
    if (ms < kMin64Ms || ms >= (nanoseconds ? kEnd64NsMs : kEnd64Ms))
      EQZException(Format(SCHDate64OutOfRange,
                          {IsoText(dateTime, utc), "1900-01-01T00:00:00.000Z",
                           nanoseconds ? "2262-04-11T23:47:16.855Z" : "2300-01-01T00:00:00.000Z"}))
          .Raise();
  } else if (ms < 0 || ms > kMaxUnixMs) {
    EQZException(Format(SCHDateOutOfRange, {IsoText(dateTime, utc), "1970-01-01T00:00:00.000Z",
                                            "2106-02-07T06:28:15.000Z"}))
        .Raise();
  }
  return ms;
}

// Raises for kinds that have no literal, such as arrays, before a conversion is attempted. Null
// and empty values pass, as the literal functions write them as NULL.
void CheckClickHouseValueKind(const TQZSQLParam& param) {
  const Variant& v = param.Value.Deref();
  TQZDataType type;
  if (!v.IsNullOrEmpty() && !DataTypeOfKind(v.VarType(), type)) RaiseKindNotConvertible(param);
}

std::string ClickHouseLiteral(const TQZSQLParam& param, bool utc) {
  if (param.IsNull()) return "0+NULL";
  CheckClickHouseValueKind(param);
  switch (param.DataType) {
    case dtBoolean: {
      bool v;
      if (!param.GetAsBoolean(v)) RaiseNotConvertible(param, "Boolean");
      return v ? "1" : "0";
    }
    case dtDateTime: {
      double v;
      if (!param.GetAsDateTime(v)) RaiseNotConvertible(param, "DateTime");
      // Written as seconds since 1970, so the instant does not depend on the time zone of the
      // server or session.
      return "toDateTime(" + std::to_string(ClickHouseUnixSeconds(v, utc)) + ")";
    }
    case dtFloat: {
      double v;
      if (!param.GetAsFloat(v)) RaiseNotConvertible(param, "Float");
      return FloatLiteral(v);
    }
    case dtInteger: {
      int64_t v;
      if (!param.GetAsInteger(v)) RaiseNotConvertible(param, "Integer");
      return std::to_string(v);
    }
    case dtString: {
      std::string v;
      if (!param.GetAsString(v)) RaiseNotConvertible(param, "String");
      return "'" + QuoteClickHouseString(v) + "'";
    }
    case dtVariant:
      return LiteralOfVariant(param, utc);
    default:
      return LiteralOfVariant(param, utc);
  }
}

// Differs from ClickHouseLiteral for the three date types whose range or precision a plain
// toDateTime does not cover; other codes are passed on to it.
std::string ClickHouseTypedLiteral(const TQZSQLParam& param, bool utc,
                                   EnumClickHouseTypeCode code) {
  if (code != ClickHouseTypeDate && code != ClickHouseTypeDate32 &&
      code != ClickHouseTypeDateTime64)
    return ClickHouseLiteral(param, utc);
  if (param.IsNull()) return "0+NULL";
  CheckClickHouseValueKind(param);
  double v;
  if (!param.GetAsDateTime(v)) RaiseNotConvertible(param, "DateTime");
  // A date column stores a calendar day, so the value is taken as UTC whatever utc says; a shift
  // by the local offset could move it to a neighbouring day. 1970-01-02 23:00 is 169200 seconds,
  // and 169200 / 86400 = 1 gives toDate(1).
  if (code == ClickHouseTypeDate)
    return "toDate(" + std::to_string(ClickHouseUnixSeconds(v, true) / 86400) + ")";
  if (code == ClickHouseTypeDate32)
    return "toDate32(" +
           std::to_string(ClickHouseUnixMilliseconds(v, true, ClickHouseTypeDate32) / 86400000) +
           ")";
  const int64_t ms = ClickHouseUnixMilliseconds(v, utc, ClickHouseTypeDateTime64);
  // The sign is written separately because integer division would lose it: -500 / 1000 is 0, but
  // the text must be "-0.500". The remainder is padded to three digits, so 1005 ms becomes "1.005"
  // and not "1.5".
  const int64_t a = ms < 0 ? -ms : ms;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%s%lld.%03lld", ms < 0 ? "-" : "",
                static_cast<long long>(a / 1000), static_cast<long long>(a % 1000));
  return std::string("toDateTime64(") + buffer + ", 3)";
}

std::vector<TQZClickHouseEnumItem> ParseClickHouseEnumItems(std::string_view text) {
  std::vector<TQZClickHouseEnumItem> items;
  // The search starts at the word Enum, so a wrapped type such as "Nullable(Enum8('a' = 1, 'b' =
  // 2))" is read as well. A text without it gives an empty list.
  const size_t e = text.find("Enum");
  if (e == std::string_view::npos) return items;
  size_t p = text.find('(', e);
  if (p == std::string_view::npos) return items;
  ++p;
  auto spaces = [&] {
    while (p < text.size() && text[p] == ' ') ++p;
  };
  while (p < text.size()) {
    spaces();
    if (p >= text.size() || text[p] == ')') break;
    if (text[p] != '\'') break;
    const size_t start = ++p;
    // Find the closing quote. A backslash pair and a doubled quote are stepped over as units, so
    // neither ends the name, and the name is stored with them as written.
    while (p < text.size()) {
      if (text[p] == '\\') {
        p += 2;
        continue;
      }
      if (text[p] == '\'') {
        if (p + 1 < text.size() && text[p + 1] == '\'') {
          p += 2;
          continue;
        }
        break;
      }
      ++p;
    }
    TQZClickHouseEnumItem item;
    // A backslash at the very end moves p one past the text, so the end is limited to the size
    // before the length is computed.
    item.Name.assign(text.substr(start, std::min(p, text.size()) - start));
    if (p < text.size()) ++p;  // the closing quote
    spaces();
    if (p < text.size() && text[p] == '=') ++p;
    spaces();
    bool negative = false;
    if (p < text.size() && text[p] == '-') {
      negative = true;
      ++p;
    }
    int64_t v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      // Past 1000000 the number stops growing while its digits are still consumed. That rules out
      // an overflow on a long digit run and leaves p at the character after the number.
      if (v <= 1000000) v = v * 10 + (text[p] - '0');
      ++p;
    }
    if (v > 32767) v = 0;
    item.Value = static_cast<int16_t>(negative ? -v : v);
    items.push_back(std::move(item));
    spaces();
    if (p < text.size() && text[p] == ',') {
      ++p;
      continue;
    }
    // Without a comma the list is over; the items read so far are returned.
    break;
  }
  return items;
}

// Appends cause at the deep end of the error's chain of inner exceptions. If either one cannot be
// seen as an Exception, error is returned unchanged, or cause when error is empty.
std::exception_ptr ClickHouseErrorWithCause(const std::exception_ptr& error,
                                            const std::exception_ptr& cause) {
  const ExceptionPtr top = AsException(error);
  const ExceptionPtr inner = AsException(cause);
  if (!top || !inner) return error ? error : cause;
  std::vector<const Exception*> chain;
  // Collects from the outermost to the innermost exception. The pointers do not own anything; top
  // keeps the chain alive while they are used.
  for (const Exception* e = top.get(); e; e = e->InnerException().get()) chain.push_back(e);
  ExceptionPtr built = inner;
  // Rebuild from the inside out, since each copy needs its finished inner exception. With A
  // containing B and the cause C, B is copied around C first, then A around that copy. Clones are
  // used so that the original exceptions, which others may still hold, are not modified.
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
    OwnedException copy = (*level)->Clone();
    copy->SetInnerException(std::move(built));
    built = ExceptionPtr(std::move(copy));
  }
  // Throwing and catching the rebuilt exception turns it into an exception_ptr that can be
  // rethrown like the one passed in.
  try {
    Raise(built);
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace qz
