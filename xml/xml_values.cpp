/*
 * Converts between XML Schema text and the library's own values, and maps type names, qualified
 * names and namespace prefixes. The parsers work on local copies and write their output only on
 * success. Numbers printed from doubles pass through a digits-and-exponent form, from which plain
 * or exponent notation is chosen; dates and times are cut at fixed positions, then moved from
 * their written or default zone to local time. The only lasting state here is constant tables,
 * while prefix generation also changes the registry it is given.
 */
#include "xml/xml_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "core/text/time_zones.h"
#include "xml/uri.h"
#include "xml/xml_document.h"

namespace qz {

// Indexed by the ordinal of the refinement, so the captions must keep the order of the
// enumeration. The assertion below catches a missing or extra caption, but not two that are
// swapped.
TQZCaptionTable XSDDataTypeRefinementCaptions() noexcept {
  static constexpr std::string_view captions[] = {"Any type",
                                                  "Any simple type",
                                                  "Unknown",
                                                  "Date",
                                                  "Time",
                                                  "Date/time",
                                                  "Floating point number (single precision)",
                                                  "Floating point number (double precision)",
                                                  "Decimal number",
                                                  "Integer",
                                                  "Positive integer",
                                                  "Negative integer",
                                                  "Non-positive integer",
                                                  "Non-negative integer",
                                                  "Signed integer, 64 bits",
                                                  "Signed integer, 32 bits",
                                                  "Signed integer, 16 bits",
                                                  "Signed integer, 8 bits",
                                                  "Unsigned integer, 64 bits",
                                                  "Unsigned integer, 32 bits",
                                                  "Unsigned integer, 16 bits",
                                                  "Unsigned integer, 8 bits"};
  static_assert(std::size(captions) == xmlUByte + 1);
  return captions;
}

namespace {

constexpr std::string_view kTransformResultCaptions[] = {
    "Transformed without errors", "Value out of range",
    "Value format does not comply with data type"};

struct TBuiltInType {
  TQZDataType DataType;
  TQZXSDDataTypeRefinement Refinement;
};

// Filled once, on the first call, and read-only afterwards. The keys are views of string literals
// and so stay valid for the whole run. Decimal and the integer types without a fixed width map to
// dtString, because their values need not fit 64 bits; the refinement still tells them apart.
const std::unordered_map<std::string_view, TBuiltInType>& BuiltInTypes() {
  static const std::unordered_map<std::string_view, TBuiltInType> table = [] {
    std::unordered_map<std::string_view, TBuiltInType> t{
        {"anyType", {dtString, xmlAny}},
        {"anySimpleType", {dtVariant, xmlAnySimple}},
        {"boolean", {dtBoolean, xmlNone}},
        {"date", {dtDateTime, xmlDate}},
        {"time", {dtDateTime, xmlTime}},
        {"dateTime", {dtDateTime, xmlDateTime}},
        {"float", {dtFloat, xmlFloat}},
        {"double", {dtFloat, xmlDouble}},
        {"long", {dtInteger, xmlLong}},
        {"int", {dtInteger, xmlInt}},
        {"short", {dtInteger, xmlShort}},
        {"byte", {dtInteger, xmlByte}},
        {"unsignedLong", {dtInteger, xmlULong}},
        {"unsignedInt", {dtInteger, xmlUInt}},
        {"unsignedShort", {dtInteger, xmlUShort}},
        {"unsignedByte", {dtInteger, xmlUByte}},
        {"decimal", {dtString, xmlDecimal}},
        {"integer", {dtString, xmlInteger}},
        {"positiveInteger", {dtString, xmlPosInteger}},
        {"negativeInteger", {dtString, xmlNegInteger}},
        {"nonPositiveInteger", {dtString, xmlNonPosInteger}},
        {"nonNegativeInteger", {dtString, xmlNonNegInteger}},
    };
    for (std::string_view name : {"anyURI",   "base64Binary", "derivationControl",
                                  "duration", "ENTITIES",     "ENTITY",
                                  "gDay",     "gMonth",       "gMonthDay",
                                  "gYear",    "gYearMonth",   "hexBinary",
                                  "ID",       "IDREF",        "IDREFS",
                                  "language", "Name",         "NCName",
                                  "NMTOKEN",  "NMTOKENS",     "normalizedString",
                                  "NOTATION", "QName",        "simpleDerivationSet",
                                  "string",   "token"})
      t.emplace(name, TBuiltInType{dtString, xmlNone});
    return t;
  }();
  return table;
}

// ---- Integers
struct TIntLimits {
  bool Known;       // an integer refinement
  bool HasNeg;      // negative values allowed
  uint64_t Neg;     // largest magnitude of a negative value
  uint64_t NonNeg;  // largest non-negative value
};

// Limits are magnitudes, because the negative side reaches one further than the positive: a byte
// runs from -128 to 127. xmlAnySimple and xmlNone get the range of xmlLong. A refinement not
// listed, such as xmlInteger, comes back with Known false, and the callers raise an error for it.
TIntLimits IntLimits(TQZXSDDataTypeRefinement r) {
  switch (r) {
    case xmlAnySimple:
    case xmlNone:
    case xmlLong:
      return {true, true, 9223372036854775808ull, 9223372036854775807ull};
    case xmlInt:
      return {true, true, 2147483648ull, 2147483647ull};
    case xmlShort:
      return {true, true, 32768ull, 32767ull};
    case xmlByte:
      return {true, true, 128ull, 127ull};
    case xmlULong:
      // The upper half of this range does not fit int64_t. Such values travel as their bit
      // pattern: 18446744073709551615 is held as -1, and XMLIntToStr reads it back as unsigned.
      return {true, false, 0, 18446744073709551615ull};
    case xmlUInt:
      return {true, false, 0, 4294967295ull};
    case xmlUShort:
      return {true, false, 0, 65535ull};
    case xmlUByte:
      return {true, false, 0, 255ull};
    default:
      return {false, false, 0, 0};
  }
}

[[noreturn]] void RaiseRefinementNotAllowed(TQZXSDDataTypeRefinement r) {
  // A refinement beyond the caption table gives an empty caption instead of an index past its end.
  std::string_view caption =
      r <= xmlUByte ? XSDDataTypeRefinementCaptions()[r] : std::string_view();
  CreateErrorFmt("\"%s\" type of refinement is not allowed when converting from string to integer",
                 {caption})
      ->Raise();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// ---- Floating-point text: digits and decimal exponent of a value (value = d.ddd * 10^exp).
struct TDecimal {
  bool Negative = false;
  std::string Digits;  // significant digits, no trailing zeros, at least one
  // The power of ten of the first digit: 1234.5 has the digits "12345" and the exponent 3.
  int Exponent = 0;
};

// The digits of scientific text ("-d.ddde+xx"), trailing zeros dropped.
TDecimal FromScientific(std::string_view s) {
  // Expects finite scientific text with an "e"; XMLFloatToStr sorts out NaN and infinity before it
  // gets here. "-1.50e+02" gives Negative, the digits "15" and the exponent 2. At least one digit
  // is kept, which ExponentText relies on.
  TDecimal d;
  if (!s.empty() && s[0] == '-') {
    d.Negative = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  // Taking digits only also skips the decimal separator, whichever character snprintf wrote under
  // the current locale.
  for (char c : s.substr(0, e))
    if (IsDigit(c)) d.Digits += c;
  d.Exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

TDecimal Shortest(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return FromScientific(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

TDecimal Rounded(double value, int significant) {
  char buf[64];
  // The precision of %e counts the digits after the point, hence one less than the significant
  // ones. With 8 digits, the float 0.1 widened to 0.10000000149 prints as 1.0000000e-01 and ends
  // up as the single digit "1".
  std::snprintf(buf, sizeof buf, "%.*e", significant - 1, value);
  return FromScientific(buf);
}

// Three shapes: "15" with exponent 3 is padded to "1500", "12345" with exponent 2 is split into
// "123.45", and "5" with exponent -3 becomes "0.005". The length grows with the exponent, so
// callers use this for a limited range only.
std::string PlainText(const TDecimal& d) {
  std::string out = d.Negative ? "-" : "";
  if (d.Exponent >= 0) {
    auto intLen = static_cast<size_t>(d.Exponent) + 1;
    if (d.Digits.size() <= intLen) {
      out += d.Digits;
      out.append(intLen - d.Digits.size(), '0');
    } else {
      out += d.Digits.substr(0, intLen);
      out += '.';
      out += d.Digits.substr(intLen);
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-d.Exponent - 1), '0');
    out += d.Digits;
  }
  return out;
}

// Writes no plus sign and no padding in the exponent: "15" with exponent 20 gives "1.5E20", "1"
// with exponent -7 gives "1E-7".
std::string ExponentText(const TDecimal& d) {
  std::string out = d.Negative ? "-" : "";
  out += d.Digits[0];
  if (d.Digits.size() > 1) {
    out += '.';
    out += d.Digits.substr(1);
  }
  out += 'E';
  out += std::to_string(d.Exponent);
  return out;
}

// ---- Dates and times
bool Digits2(std::string_view s, size_t pos, int32_t& v) {
  // The length is tested before the characters are read, so callers may pass a position at or past
  // the end. v is left alone on failure.
  if (pos + 2 > s.size() || !IsDigit(s[pos]) || !IsDigit(s[pos + 1])) return false;
  v = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
  return true;
}

// A zone designator at pos: the minutes that turn the written time into UTC.
bool ParseZone(std::string_view s, size_t pos, int32_t& offset) {
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z') {
    offset = 0;
    return pos + 1 == s.size();
  }
  if (s[pos] != '+' && s[pos] != '-') return false;
  int32_t hh = 0, mm = 0;
  if (!Digits2(s, pos + 1, hh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
      !Digits2(s, pos + 4, mm))
    return false;
  // Zones reach at most 14:00 either way, so "+14:00" passes and "+14:01" does not.
  if (hh > 14 || mm > 59 || (hh == 14 && mm != 0)) return false;
  int32_t minutes = hh * 60 + mm;
  // The sign is turned round: "+03:00" is written three hours ahead of UTC, so 180 minutes have to
  // be taken off and offset is -180.
  offset = s[pos] == '+' ? -minutes : minutes;
  return true;
}

// The zone at pos, or none at the end of the text; false for anything else.
bool OptionalZone(std::string_view s, size_t pos, bool& hasZone, int32_t& offset) {
  hasZone = pos < s.size();
  return !hasZone || ParseZone(s, pos, offset);
}

// Reads the first ten characters only. What follows them, such as a zone, is left to the caller.
bool ParseDatePart(std::string_view s, TDateTime& value) {
  if (s.size() < 10) return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!IsDigit(s[i])) return false;
  int32_t year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int32_t month = (s[5] - '0') * 10 + (s[6] - '0');
  int32_t day = (s[8] - '0') * 10 + (s[9] - '0');
  // An impossible date ("2023-02-30") is a malformed value, not an error.
  return TryEncodeDate(year, month, day, value);
}

// Time of day at pos; end receives the position after it.
bool ParseTimePart(std::string_view s, size_t pos, TDateTime& value, size_t& end) {
  int32_t h = 0, m = 0, sec = 0, ms = 0;
  if (!Digits2(s, pos, h) || !Digits2(s, pos + 3, m) || !Digits2(s, pos + 6, sec)) return false;
  end = pos + 8;
  if (end < s.size() && s[end] == '.') {
    ++end;
    // A decimal point needs at least one digit after it: "12:00:00." is refused.
    if (end >= s.size() || !IsDigit(s[end])) return false;
    // The first three fraction digits weigh 100, 10 and 1, after which scale stays 0. Further
    // digits are consumed but cut off, not rounded: ".5" is 500 ms and ".1239" is 123 ms.
    int scale = 100;
    while (end < s.size() && IsDigit(s[end])) {
      if (scale > 0) ms += (s[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
  }
  return TryEncodeTime(h, m, sec, ms, value);
}

// Local time minus UTC as it stands at this moment, in days: three hours ahead gives 0.125. It
// serves times of day, which carry no date to look an offset up for.
double CurrentLocalOffsetDays() {
  TDateTime local = 0, utc = 0;
  NowLocalAndUtc(local, utc);
  return local - utc;
}

// From the zone given by offset (minutes to UTC) to local time.
TDateTime ToLocal(TDateTime value, int32_t offset, bool timeOfDay) {
  if (timeOfDay) {
    double v = value + offset / 1440.0 + CurrentLocalOffsetDays();
    // Wraps the result into one day, from below zero as well as from one upwards. With local time
    // equal to UTC, "01:00:00+03:00" gives 1 - 3 = -2 hours, which becomes 22:00.
    v -= std::floor(v);
    return v;
  }
  return UtcToLocal(value + offset / 1440.0);
}

// Completes a parsed value with the zone at pos. A written zone wins over defaultOffset; with
// neither, the value is kept as written. timeOfDay has to be true for a value without a date,
// because ToLocal then takes the present offset and wraps at midnight.
bool FinishZone(std::string_view s, size_t pos, TDateTime& value, int32_t defaultOffset,
                bool timeOfDay) {
  bool hasZone = false;
  int32_t offset = 0;
  if (!OptionalZone(s, pos, hasZone, offset)) return false;
  if (hasZone)
    value = ToLocal(value, offset, timeOfDay);
  else if (defaultOffset != XMLNoDefaultOffset)
    value = ToLocal(value, defaultOffset, timeOfDay);
  return true;
}

// The local offset in minutes (UTC minus local time) as a zone suffix.
std::string ZoneSuffix(int32_t offset) {
  if (offset == 0) return "Z";
  int32_t a = std::abs(offset);
  char buf[16];
  // A negative offset means that local time is ahead of UTC and is written with a plus: -330 gives
  // "+05:30".
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '+' : '-', a / 60, a % 60);
  return buf;
}

bool IsHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Drops every "%" followed by two hexadecimal digits.
std::string WithoutPercentEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The loop's own increment skips the third character. An incomplete escape is kept: "%2Fa%2"
    // becomes "a%2".
    if (s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2])) {
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

void RegisterXmlValueEnums() {
  RegisterEnumDescriptions(EnumInfoOf<TQZXMLStrTransformResult>(),
                           "Xml String to QZ Types and Vice Versa Transformation Result",
                           TQZCaptionTable(kTransformResultCaptions));
  RegisterEnumDescriptions(EnumInfoOf<TQZExportXMLSpecifyTimeZone>(),
                           kExportXMLSpecifyTimeZoneCaption,
                           TQZCaptionTable(kExportXMLSpecifyTimeZoneCaptions));
}

// ---- Qualified names
std::string GetQNamePrefix(std::string_view qname) {
  size_t p = qname.find(':');
  return p == std::string_view::npos ? std::string() : std::string(qname.substr(0, p));
}

void SplitQName(std::string_view qname, std::string& prefix, std::string& localName) {
  // Splits at the first colon: "a:b:c" gives "a" and "b:c". qname must not be a view of prefix,
  // which is overwritten before the local name is read.
  size_t p = qname.find(':');
  if (p == std::string_view::npos) {
    prefix.clear();
    localName = std::string(qname);
  } else {
    prefix = std::string(qname.substr(0, p));
    localName = std::string(qname.substr(p + 1));
  }
}

std::string MakeQName(std::string_view prefix, std::string_view localName) {
  if (prefix.empty()) return std::string(localName);
  std::string r;
  r.reserve(prefix.size() + 1 + localName.size());
  r.append(prefix).append(":").append(localName);
  return r;
}

// ---- Built-in types
bool TryGetXSDType(std::string_view typeName, std::string_view namespaceURI, TQZDataType& dataType,
                   TQZXSDDataTypeRefinement& refinement) {
  // Names count only within the XML Schema namespace; a type called "date" in another namespace is
  // not built in. Names are matched with their letter case, and the outputs stay untouched on
  // failure.
  if (namespaceURI != XMLSchemaNamespaceURI) return false;
  auto it = BuiltInTypes().find(typeName);
  if (it == BuiltInTypes().end()) return false;
  dataType = it->second.DataType;
  refinement = it->second.Refinement;
  return true;
}

bool IsXSDBuiltInType(std::string_view typeName, std::string_view namespaceURI) {
  return namespaceURI == XMLSchemaNamespaceURI && BuiltInTypes().contains(typeName);
}

// Several schema types share one data type, so this does not undo TryGetXSDType: "int" becomes
// dtInteger and comes back as "long", which covers every int64_t. On failure both outputs are
// cleared.
bool GetXSDTypeOfDataType(TQZDataType dataType, std::string& typeName, std::string& namespaceURI) {
  const char* name = nullptr;
  switch (dataType) {
    case dtBoolean:
      name = "boolean";
      break;
    case dtDateTime:
      name = "dateTime";
      break;
    case dtFloat:
      name = "double";
      break;
    case dtInteger:
      name = "long";
      break;
    case dtString:
      name = "string";
      break;
    case dtVariant:
      name = "anySimpleType";
      break;
    default:
      break;
  }
  if (!name) {
    typeName.clear();
    namespaceURI.clear();
    return false;
  }
  typeName = name;
  namespaceURI = std::string(XMLSchemaNamespaceURI);
  return true;
}

// ---- Namespace prefixes
std::string GenerateNamespacePrefix(std::string_view uri, IQZXMLNamespaces* registry) {
  // A URI that already has a prefix keeps its first one, so repeated calls return the same prefix
  // and add nothing to the registry.
  if (const auto* prefixes = registry->FindPrefixes(uri); prefixes && !prefixes->empty())
    return prefixes->front();
  std::string candidate;
  if (uri == XMLSchemaNamespaceURI) {
    candidate = "xs";
  } else if (uri == XMLSchemaInstanceNamespaceURI) {
    candidate = "xsi";
  } else {
    std::string lower(uri);
    // Lowers ASCII letters only, independent of the locale. The lowered copy serves to choose a
    // prefix; the URI is registered as it was given.
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower.find("tavrelo.") != std::string::npos) {
      candidate = "tvr";
    } else if (registry->GetNamespaceURI("ns").empty()) {
      // Plain "ns" goes to the first URI that reaches this point while it is free. Letters are
      // drawn from the URI only once "ns" is taken.
      candidate = "ns";
    } else {
      std::string source;
      if (TQZURIPatternParts parts; MatchURIPattern(lower, parts)) {
        source.append(parts.Host).append(parts.Path).append(parts.Query);
        // The hexadecimal letters of an escape such as "%cd" would otherwise be picked up as
        // prefix letters below.
        if (source.find('%') != std::string::npos) source = WithoutPercentEscapes(source);
      }
      if (source.empty()) source = lower;
      for (char c : source) {
        // Keeps the first five letters other than i, j, o and u: host "example.com" gives "examp".
        // Digits and punctuation are passed over, so a source without usable letters leaves the
        // candidate empty and falls back to "ns".
        if (c >= 'a' && c <= 'z' && c != 'i' && c != 'j' && c != 'o' && c != 'u') {
          candidate += c;
          if (candidate.size() == 5) break;
        }
      }
    }
    if (candidate.empty()) candidate = "ns";
  }
  std::string prefix = candidate;
  // A prefix counts as free when the registry returns an empty URI for it. The number is always
  // put after the candidate itself, so a taken "examp" leads to "examp1", then "examp2". The
  // counter has 64 bits so that it can pass the 32-bit limit and be caught.
  for (int64_t counter = 1; !registry->GetNamespaceURI(prefix).empty(); ++counter) {
    if (counter > 2147483647)
      CreateError("Counter overflow during namespace prefix generation")->Raise();
    prefix = candidate + std::to_string(counter);
  }
  // Registering the prefix is what lets the lookup at the top find it next time, and what keeps
  // another URI from getting it.
  registry->AddNamespace(prefix, uri);
  return prefix;
}

// ---- Booleans
bool TryParseXMLBoolean(std::string_view text, bool& value) {
  // Exactly four spellings pass, with no trimming and no other letter case: "TRUE" and " true" are
  // refused.
  if (text == "0" || text == "false") {
    value = false;
    return true;
  }
  if (text == "1" || text == "true") {
    value = true;
    return true;
  }
  return false;
}

std::string XMLBooleanToStr(bool value) { return value ? "true" : "false"; }

// ---- Integers
TQZXMLStrTransformResult XMLStrToInt(std::string_view text, TQZXSDDataTypeRefinement refinement,
                                     int64_t& value) {
  if (text.empty()) return trFormat;
  bool negative = text[0] == '-';
  if (negative) {
    text.remove_prefix(1);
    if (text.empty()) return trFormat;
  }
  while (!text.empty() && text[0] == '0') text.remove_prefix(1);
  // Only zeros were left: "0", "-0" and "000" are all 0. This returns before the limits are
  // fetched, so zero is accepted under any refinement.
  if (text.empty()) {
    value = 0;
    return trOk;
  }
  TIntLimits limits = IntLimits(refinement);
  if (!limits.Known) RaiseRefinementNotAllowed(refinement);
  // The digits are still checked, to tell a well-formed value out of range from a malformed one:
  // for a type without negatives "-5" is trRange and "-5x" is trFormat.
  if (negative && !limits.HasNeg) return AllDigits(text) ? trRange : trFormat;
  uint64_t limit = negative ? limits.Neg : limits.NonNeg;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : text) {
    if (!IsDigit(c)) return trFormat;
    // After an overflow the loop goes on, because a later character that is not a digit must still
    // turn the result into trFormat.
    if (overflow) continue;
    auto digit = static_cast<uint64_t>(c - '0');
    // 1844674407370955161 is the largest uint64_t divided by ten, and 5 is the last digit of that
    // largest value. The test has to precede the multiplication: 18446744073709551616 would wrap
    // to 0 and pass the limit check.
    if (magnitude > 1844674407370955161ull || (magnitude == 1844674407370955161ull && digit > 5)) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
    if (magnitude > limit) overflow = true;
  }
  if (overflow) return trRange;
  // The negation is done unsigned, so that magnitude 9223372036854775808 becomes the lowest
  // int64_t without signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return trOk;
}

TQZXMLStrTransformResult XMLIntToStr(int64_t value, TQZXSDDataTypeRefinement refinement,
                                     std::string& text) {
  if (value == 0) {
    text = "0";
    return trOk;
  }
  TIntLimits limits = IntLimits(refinement);
  if (!limits.Known) RaiseRefinementNotAllowed(refinement);
  // Cleared up front, so that text is empty when trRange is returned.
  text.clear();
  if (refinement == xmlULong) {  // the 64 bits read as unsigned
    text = std::to_string(static_cast<uint64_t>(value));
    return trOk;
  }
  bool negative = value < 0;
  // Negated as unsigned, since the lowest int64_t has no positive counterpart. Under xmlByte -128
  // then has magnitude 128 and passes, while +128 exceeds 127 and gives trRange.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if ((negative && (!limits.HasNeg || magnitude > limits.Neg)) ||
      (!negative && magnitude > limits.NonNeg))
    return trRange;
  text = std::to_string(value);
  return trOk;
}

// ---- Floating-point numbers
bool TryParseXMLFloat(std::string_view text, double& value) {
  if (text == "." || text == "+.") {
    value = 0.0;
    return true;
  }
  if (text == "-.") {
    // The sign of zero is kept; XMLFloatToStr writes this value as "-0".
    value = -0.0;
    return true;
  }
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++intDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++fracDigits;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "-" and "e5" do not.
  if (intDigits + fracDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  double v = 0;
  // The scan above has settled the form, so the whole text must be consumed. from_chars does not
  // store a value that is out of range, which is why strtod supplies it: "1e999" becomes infinity
  // and "1e-999" becomes zero.
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the double range: the nearest value (infinity or zero).
    v = std::strtod(std::string(text).c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return false;
  }
  value = v;
  return true;
}

std::string XMLFloatToStr(double value, TQZXSDDataTypeRefinement refinement) {
  // NaN, the infinities and zero are settled first, since the digit routines below expect finite
  // scientific text.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  if (refinement == xmlFloat) {
    TDecimal d = Rounded(value, 8);
    // The exponent is taken after rounding: 99999999.9 rounds to 1.0000000e+08 and is written
    // "1E8". 16777216 has exponent 7 and stays plain, while 123456789 becomes "1.2345679E8".
    return (d.Exponent >= -5 && d.Exponent < 8) ? PlainText(d) : ExponentText(d);
  }
  // Double, any simple type, none, and the rest: the shortest text that reads back the same.
  TDecimal d = Shortest(value);
  double a = std::fabs(value);
  // Plain notation covers 0.00001 up to, but not including, 1e17: 1e16 is written out with its
  // zeros, 1e17 becomes "1E17" and 0.000001 becomes "1E-6".
  return (a >= 0.00001 && a < 1e17) ? PlainText(d) : ExponentText(d);
}

// ---- Dates and times
bool TryParseXMLDate(std::string_view text, TDateTime& value, int32_t defaultOffset) {
  TDateTime v = 0;
  if (!ParseDatePart(text, v)) return false;
  if (!FinishZone(text, 10, v, defaultOffset, false)) return false;
  value = v;
  return true;
}

bool TryParseXMLTime(std::string_view text, TDateTime& value, int32_t defaultOffset) {
  if (text.size() < 8) return false;
  TDateTime v = 0;
  size_t end = 0;
  if (!ParseTimePart(text, 0, v, end)) return false;
  if (!FinishZone(text, end, v, defaultOffset, true)) return false;
  value = v;
  return true;
}

bool TryParseXMLDateTime(std::string_view text, TDateTime& value, int32_t defaultOffset) {
  // 19 is the length of a date, a separator and a time to the second; the time starts at index 11.
  // A fraction or a zone may follow.
  if (text.size() < 19) return false;
  TDateTime date = 0, time = 0;
  size_t end = 0;
  if (!ParseDatePart(text.substr(0, 10), date) || !ParseTimePart(text, 11, time, end)) return false;
  TDateTime v = ComposeDateTime(date, time);
  if (!FinishZone(text, end, v, defaultOffset, false)) return false;
  value = v;
  return true;
}

bool TryParseXMLDateTimeValue(std::string_view text, TQZXSDDataTypeRefinement refinement,
                              TDateTime& value, int32_t defaultOffset) {
  switch (refinement) {
    case xmlDate:
      return TryParseXMLDate(text, value, defaultOffset);
    case xmlTime:
      return TryParseXMLTime(text, value, defaultOffset);
    case xmlAnySimple:
    case xmlNone:
    case xmlDateTime: {
      // A "T" anywhere settles that the text is a date with time, and it must stand at index 10.
      // Without one the date is tried first; "12:30:00" is too short for a date and falls through
      // to the time.
      size_t t = text.find('T');
      if (t != std::string_view::npos)
        return t == 10 && TryParseXMLDateTime(text, value, defaultOffset);
      return TryParseXMLDate(text, value, defaultOffset) ||
             TryParseXMLTime(text, value, defaultOffset);
    }
    default:
      return false;
  }
}

std::string XMLDateTimeToStr(TDateTime value, TQZXSDDataTypeRefinement refinement,
                             TQZExportXMLSpecifyTimeZone timeZoneMode) {
  bool isDateTime =
      refinement == xmlDateTime || refinement == xmlAnySimple || refinement == xmlNone;
  // Any other refinement gives an empty string, as does a value that cannot be decoded.
  if (!isDateTime && refinement != xmlDate && refinement != xmlTime) return {};
  TQZDateParts p;
  if (!TryDecodeDateTime(value, p)) return {};
  char buf[64];
  if (refinement == xmlDate) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  } else if (refinement == xmlTime) {
    if (p.MSec)
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.Hour, p.Minute, p.Second, p.MSec);
    else
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  } else if (p.MSec) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second, p.MSec);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second);
  }
  std::string text = buf;
  // stzAllButDate leaves pure dates without a zone. A mode other than these two writes no zone at
  // all.
  bool suffix = timeZoneMode == stzAll || (timeZoneMode == stzAllButDate && refinement != xmlDate);
  if (suffix) {
    // ZoneSuffix wants UTC minus local time, hence the minus sign for times, which use the present
    // offset. A value with a date uses the offset LocalToUtc applies to it: three hours ahead
    // gives -0.125 days, -180 minutes and "+03:00".
    double offsetDays =
        refinement == xmlTime ? -CurrentLocalOffsetDays() : LocalToUtc(value) - value;
    // Differences of day fractions are inexact, so the minutes are rounded: a plain cast would
    // turn -179.9999 into -179.
    text += ZoneSuffix(static_cast<int32_t>(std::lround(offsetDays * 1440.0)));
  }
  return text;
}

}  // namespace qz
