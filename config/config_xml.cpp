/*
 * Writes a configuration tree as XML text and builds one from such text. The writer walks the
 * elements depth first into a buffer that is flushed to the stream in large pieces; the reader
 * loads the stream whole, and its recursion over the pull parser's nodes follows the nesting of
 * the elements. A Variant is split into a value text and a companion attribute naming its type,
 * and the reader holds whichever half comes first until the other arrives. The Append and TextTo
 * functions mirror each other, so a change of one text form has to be made on both sides.
 */
#include "config/config_xml.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/config_binary.h"
#include "config/config_values.h"
#include "config/scheme_model.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/platform/sysutils.h"
#include "core/text/date_parse.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "core/text/strutils.h"
#include "core/values/set_texts.h"
#include "core/values/value_convert.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Shared pieces of both directions.

constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// A Variant attribute X has the companion "X.VarType". The element's own value has an empty name,
// and a name cannot start with a point, so its companion is spelled "_.VarType".
constexpr std::string_view kVarTypeSuffix = ".VarType";
constexpr std::string_view kValueCompanion = "_.VarType";
constexpr std::string_view kVarTypeName = "VarType";
constexpr std::string_view kUnknownCompanion = "vrtUnknown";

// The code given to untyped texts: a string kind of their own, never stored under this code.
constexpr TVarType kUntypedTextCode = varUntypedText;
// Set by RegisterConfigXML and cleared by FinalizeConfigXML. While it is false, no Variant is
// treated as untyped text, whatever code it carries.
std::atomic<bool> gUntypedRegistered{false};

bool IsUntyped(const Variant& v) noexcept {
  return gUntypedRegistered.load(std::memory_order_acquire) && v.ValueType() == kUntypedTextCode;
}

// Several names share one ReadCode, so a value survives the round trip while its type may widen: a
// Byte 7 is written beside "vrtByte" and comes back as an Integer 7, and a Single comes back as a
// Double.
struct TCompanionName {
  std::string_view Name;
  TVarType ReadCode;  // the code a value with this companion is read back as
};

// The companion names and the codes they are read back as (varVariant: untyped text).
constexpr std::array<TCompanionName, 18> kCompanions = {{
    {"vrtEmpty", varEmpty},
    {"vrtNull", varNull},
    {"vrtSmallint", varInteger},
    {"vrtInteger", varInteger},
    {"vrtSingle", varDouble},
    {"vrtDouble", varDouble},
    {"vrtCurrency", varDouble},
    {"vrtDate", varDate},
    {"vrtBoolean", varBoolean},
    {"vrtShortInt", varInteger},
    {"vrtByte", varInteger},
    {"vrtWord", varInteger},
    {"vrtLongWord", varLongWord},
    {"vrtInt64", varInt64},
    {"vrtUInt64", varUInt64},
    {"vrtString", varString},
    {"vrtUnknown", varEmpty},
    {"vrtVariant", varVariant},
}};

// The untyped kind is tested before the switch because its code has no case there and would end as
// "vrtUnknown". That default matters to WriteAttributes, which writes no value text beside an
// unknown companion.
std::string_view CompanionNameOf(const Variant& value) noexcept {
  if (IsUntyped(value)) return "vrtVariant";
  switch (value.ValueType()) {
    case varEmpty:
      return "vrtEmpty";
    case varNull:
      return "vrtNull";
    case varSmallint:
      return "vrtSmallint";
    case varInteger:
      return "vrtInteger";
    case varSingle:
      return "vrtSingle";
    case varDouble:
      return "vrtDouble";
    case varCurrency:
      return "vrtCurrency";
    case varDate:
      return "vrtDate";
    case varOleStr:
    case varString:
    case varUString:
      return "vrtString";
    case varBoolean:
      return "vrtBoolean";
    case varVariant:
      return "vrtVariant";
    case varShortInt:
      return "vrtShortInt";
    case varByte:
      return "vrtByte";
    case varWord:
      return "vrtWord";
    case varLongWord:
      return "vrtLongWord";
    case varInt64:
      return "vrtInt64";
    case varUInt64:
      return "vrtUInt64";
    default:
      return kUnknownCompanion;
  }
}

// A companion text names no member: it is taken as "vrtUnknown" (Empty; a value beside it
// finds no partner and is reported).
TVarType CompanionReadCode(std::string_view text) noexcept {
  // Several names lead to varEmpty, and so does an unlisted text; the caller cannot tell them
  // apart, and CompanionArrived stores Empty for all of them.
  for (const auto& c : kCompanions)
    if (SameText(c.Name, text)) return c.ReadCode;
  return varEmpty;
}

// The result is tested as a condition before use, since an attribute may have no named items; its
// values are then written and read as plain decimal numbers.
TQZSchemeAttributeItems ItemsOf(const TQZConfigAttributesTypeInfo::TEntry& entry) {
  return TQZSchemeAttributeItems(entry.Attribute.get());
}

// ---------------------------------------------------------------------------------------
// Value texts.

void AppendInt(std::string& out, int64_t v) {
  // The longest int64_t has 19 digits and a sign, so 24 bytes are enough and the result of
  // to_chars needs no error check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUInt(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The shortest digits that read back to the same double; plain notation while the point
// falls within the digits, for integers of up to 17 digits and for up to four zeros after
// the point, otherwise d.dddE<exp>.
void AppendFloat(std::string& out, double v) {
  // The spellings for NaN and the infinities are the ones TextToFloat compares with letter for
  // letter. They also mark a date text as a float text in TextToDateTime.
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-INF" : "INF";
    return;
  }
  if (v == 0) {
    out += '0';
    return;
  }
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double. The scientific form is taken apart below: 12.5 arrives as "1.25e+01" and becomes the
  // digits "125" and the exponent 1.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  char digits[32];
  size_t n = 0;
  for (char c : s.substr(0, e))
    if (c != '.') digits[n++] = c;
  int exp10 = 0;
  std::string_view es = s.substr(e + 1);
  // from_chars does not accept a leading "+", which to_chars writes in front of an exponent that
  // is not negative.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  // The branches below depend on where the point falls. 12.5 has digits 125 and p = 2, giving
  // "12.5"; 1500 has digits 15 and p = 4, giving "15" and two zeros; 0.00025 has digits 25 and p =
  // -3, giving "0." with three zeros and "25"; 1e20 has p = 21 and falls through to "1E20".
  const int p = exp10 + 1;  // digits before the point
  const int count = static_cast<int>(n);
  if (p >= 1 && p < count) {
    out.append(digits, static_cast<size_t>(p));
    out += '.';
    out.append(digits + p, static_cast<size_t>(count - p));
  } else if (p >= count && p <= 17) {
    out.append(digits, n);
    out.append(static_cast<size_t>(p - count), '0');
  } else if (p <= 0 && -p <= 4) {
    out += "0.";
    out.append(static_cast<size_t>(-p), '0');
    out.append(digits, n);
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'E';
    AppendInt(out, exp10);
  }
}

// Writes the last two decimal digits, padded with a zero; meant for values from 0 to 99 such as
// the parts of a date.
void Append2(std::string& out, int32_t v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Whether a date-time has the calendar text form: a finite value within the years 1 to 9999
// (after rounding to the millisecond, as the text is written).
bool HasCalendarText(TDateTime v, TQZDateParts& d) noexcept {
  // Both directions ask this one question: AppendDateTime to choose the text form, TextToDateTime
  // to refuse a float text for a date that has a calendar form. If the answers differed, a written
  // date could be refused on reading.
  return TryDecodeDateTime(v, d) && d.Year <= 9999;
}

// yyyy-mm-ddThh:nn:ss[.zzz]. A value without that form (the null date NaN, infinities, days
// before 0001-01-01 or from 10000-01-01 on) is written as its float text instead, which the
// reader takes back exactly; nothing is written as an empty text.
void AppendDateTime(std::string& out, TDateTime v) {
  TQZDateParts d;
  if (!HasCalendarText(v, d)) {
    // out may already hold the start of the tag, so the test for digits below must look only at
    // the text added from here on. "NaN" contains letters and gets no fraction; a value written as
    // "-800000" becomes "-800000.0".
    const size_t start = out.size();
    AppendFloat(out, v);
    // A whole number gets a fraction so that the text can never be taken for a basic-form date
    // ("20240101"): the reader takes back only float texts with a point, an exponent or a name.
    if (out.find_first_not_of("-0123456789", start) == std::string::npos) out += ".0";
    return;
  }
  char buf[16];  // room for any int, whatever the calendar's range
  std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(d.Year));
  out += buf;
  out += '-';
  Append2(out, d.Month);
  out += '-';
  Append2(out, d.Day);
  out += 'T';
  Append2(out, d.Hour);
  out += ':';
  Append2(out, d.Minute);
  out += ':';
  Append2(out, d.Second);
  // Milliseconds have three digits, the hundreds first and then the other two: 5 becomes ".005"
  // and 250 becomes ".250". A whole second has no fraction.
  if (d.MSec != 0) {
    out += '.';
    out += static_cast<char>('0' + d.MSec / 100);
    Append2(out, d.MSec % 100);
  }
}

// Bytes needing a reference or an entity.
constexpr std::array<bool, 256> MakeSpecials() {
  // Tabs and line breaks are marked too. Written raw, they would be read back from an attribute
  // value as spaces, and a carriage return would be turned into a line feed; as character
  // references they come back unchanged.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['&'] = t['\''] = t['<'] = t['>'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecials();

// Unmarked bytes are copied in whole runs, with run pointing at the first byte not yet copied: for
// "a<b" that is "a", then "&lt;", then "b". Bytes from 0x80 up are not marked, so UTF-8 text
// passes through as it is.
void AppendEscaped(std::string& out, std::string_view s) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (!kSpecial[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // What is left here are the control characters, written as decimal references: a line feed
        // becomes "&#10;".
        out += "&#";
        AppendInt(out, c);
        out += ';';
    }
  }
  // The tail after the last marked byte, or the whole text when none was marked.
  out.append(s.data() + run, s.size() - run);
}

// Writes only the value; its type goes into the companion, chosen by CompanionNameOf. Deref comes
// first so that a Variant referring to another one is written as the value it refers to.
void AppendVariantText(std::string& out, const Variant& value) {
  const Variant& v = value.Deref();
  if (IsUntyped(v)) {
    AppendEscaped(out, v.RawString());
    return;
  }
  switch (v.VarType()) {
    case varOleStr:
    case varString:
    case varUString:
      AppendEscaped(out, v.RawString());
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      AppendInt(out, static_cast<int32_t>(v.RawInt64()));
      break;
    case varSingle:
    case varDouble:
      AppendFloat(out, v.RawDouble());
      break;
    case varCurrency:
      // Currency is held as an integer count of ten-thousandths: a raw 125000 is written as 12.5.
      AppendFloat(out, static_cast<double>(v.RawInt64()) / 10000.0);
      break;
    case varDate:
      AppendDateTime(out, v.RawDouble());
      break;
    case varBoolean:
      out += v.RawBoolean() ? "true" : "false";
      break;
    case varLongWord:
      AppendUInt(out, static_cast<uint32_t>(v.RawUInt64()));
      break;
    case varInt64:
      AppendInt(out, v.RawInt64());
      break;
    case varUInt64:
      AppendUInt(out, v.RawUInt64());
      break;
    default:
      AppendEscaped(out, VarToStr(v));
  }
}

// The counterpart of TextToValue. The slot must hold the alternative that belongs to the entry's
// data type, otherwise std::get throws std::bad_variant_access.
void AppendValueText(std::string& out, const TQZConfigAttributesTypeInfo::TEntry& entry,
                     const TQZConfigValue& value) {
  switch (entry.DataType) {
    case sdtBoolean:
      out += std::get<bool>(value) ? "true" : "false";
      break;
    case sdtDateTime:
      AppendDateTime(out, std::get<double>(value));
      break;
    case sdtFloat:
      AppendFloat(out, std::get<double>(value));
      break;
    case sdtNativeInt:
    case sdtInt32:
    case sdtInt64:
      AppendInt(out, std::get<int64_t>(value));
      break;
    case sdtString:
      AppendEscaped(out, std::get<std::string>(value));
      break;
    case sdtChar: {
      const auto c = static_cast<uint8_t>(std::get<int64_t>(value));
      // The zero character has an empty text, which TextToValue turns back into zero.
      if (c == 0) break;
      if (c >= 0x80) {
        // A lone byte from 0x80 up is not valid UTF-8, so the three bytes of U+FFFD stand in its
        // place to keep the document well formed. The reader gives 0x1A for such a character.
        out += "\xEF\xBF\xBD";
      } else {
        const char ch = static_cast<char>(c);
        AppendEscaped(out, std::string_view(&ch, 1));
      }
      break;
    }
    case sdtEnum: {
      // An ordinal the scheme does not name (loaded from a file of an older scheme) is written
      // in decimal: no item name starts with a digit or "-", so it reads back unchanged.
      const auto ordinal = static_cast<int32_t>(std::get<int64_t>(value));
      const TQZSchemeAttributeItems items = ItemsOf(entry);
      if (items && ConfigItemsValueValid(entry.Attribute.get(), sdtEnum, ordinal))
        out += items.ValueToName(ordinal);
      else
        AppendInt(out, ordinal);
      break;
    }
    case sdtSet: {
      // A mask with members beyond the named items: the whole mask in decimal, as for a set
      // without names.
      const auto mask = std::get<int64_t>(value);
      const TQZSchemeAttributeItems items = ItemsOf(entry);
      const int32_t count = items ? items.get_ItemCount() : 0;
      if (count > 0 && ConfigItemsValueValid(entry.Attribute.get(), sdtSet, mask)) {
        const std::vector<std::string> names = items.get_ItemNames();
        // The limit is the highest member ordinal. A mask has 64 bits, so with 70 names the limit
        // is 63 and names beyond it are left out.
        out += SetToDelimitedText(static_cast<uint64_t>(mask), names, std::min(count, 64) - 1, ' ');
      } else {
        AppendInt(out, mask);
      }
      break;
    }
    case sdtGuid: {
      char buf[40];
      const size_t n = GuidToText(std::get<TGUID>(value), buf, {});
      out.append(buf, n);
      break;
    }
    case sdtVariant:
      AppendVariantText(out, std::get<Variant>(value));
      break;
  }
}

// ---------------------------------------------------------------------------------------
// The writer.

class TConfigXMLWriter {
 public:
  TConfigXMLWriter(IQZStream* stream, bool withByteOrderMark)
      : fStream(stream), fWithBom(withByteOrderMark) {
    // WriteElement flushes after an element once kFlushSize is reached, so the reserve with its
    // margin of 4096 bytes usually holds without growing. A longer element simply makes the string
    // grow.
    fOut.reserve(kFlushSize + 4096);
  }

  void WriteConfig(TQZConfig* config) {
    // WriteList raises the depth on entry, so starting at -1 puts the roots at depth 0, where
    // WriteElement declares the namespace. A configuration without roots gives a document with
    // nothing but the declaration.
    fDepth = -1;
    if (fWithBom) fOut += "\xEF\xBB\xBF";
    fOut += kDeclaration;
    if (TQZConfigElements* roots = config->Elements()) WriteList(roots);
    Flush();
  }

 private:
  static constexpr size_t kFlushSize = 1 << 16;

  void Flush() {
    size_t done = 0;
    while (done < fOut.size()) {
      // The stream takes its count as int32_t, so the buffer goes out in pieces of at most 2^30
      // bytes; a buffer of 2.5 * 2^30 bytes needs three calls.
      const size_t n = std::min<size_t>(fOut.size() - done, 1u << 30);
      fStream->WriteBuffer(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fOut.data() + done), n),
          static_cast<int32_t>(n));
      done += n;
    }
    fOut.clear();
  }

  void Indent() {
    // fTabs grows to the deepest level met and is kept, so an indent is one append of its first
    // fDepth characters.
    if (fTabs.size() < static_cast<size_t>(fDepth)) fTabs.resize(static_cast<size_t>(fDepth), '\t');
    fOut.append(fTabs.data(), static_cast<size_t>(fDepth));
  }

  void WriteList(TQZConfigElements* list) {
    ++fDepth;
    for (int32_t i = 0; i < list->Count(); ++i) WriteElement(list->ItemAt(i));
    --fDepth;
  }

  // An element takes one of three forms: its value as text, its children on lines of their own, or
  // a closed empty tag. The value goes first, so the children of an element with a value to write
  // are not written. Attributes have to be complete before the ">" because WriteAttributes adds to
  // the still open tag.
  void WriteElement(TQZConfigElement* e) {
    Indent();
    fOut += '<';
    fOut += e->Name();
    TQZConfigElements* children = e->Elements();
    // Every root that uses the prefix declares it: a document of several roots is read one
    // root at a time by other tools.
    if (fDepth == 0) {
      if (e->ExplicitSchemeType() || (children && children->HasExplicitTypes(true))) {
        fOut += " xmlns:xsi=\"";
        fOut += kXsiNamespace;
        fOut += '"';
      }
    }
    if (IQZConfigSchemeType* t = e->ExplicitSchemeType()) {
      const std::string name = t->get_Name();
      if (!name.empty()) {
        fOut += " xsi:type=\"";
        fOut += name;
        fOut += '"';
      }
    }
    // Stays -1 for an element that has no attribute values at all, which then takes the children
    // form or the empty one.
    int32_t valueIndex = -1;
    TQZConfigAttributes* attrs = e->AttributesIfAny();
    if (attrs) valueIndex = WriteAttributes(attrs);
    if (valueIndex >= 0) {
      // No line break or indent goes around the value: the reader would take it as part of the
      // text.
      fOut += '>';
      TQZConfigAttributeCursor c(attrs, valueIndex);
      AppendValueText(fOut, c.Entry(), c.Value());
      fOut += "</";
      fOut += e->Name();
      fOut += '>';
    } else if (children && children->Count() > 0) {
      // The line breaks and tabs between children come back from the parser as whitespace runs,
      // which the reader treats as layout.
      fOut += ">\n";
      WriteList(children);
      Indent();
      fOut += "</";
      fOut += e->Name();
      fOut += '>';
    } else {
      fOut += "/>";
    }
    fOut += '\n';
    // Tested after every element at every depth, so the buffer does not have to hold a whole
    // subtree before something is sent to the stream.
    if (fOut.size() >= kFlushSize) Flush();
  }

  // Whether the element's declared "VarType" is written and names a type that the value
  // attribute's Variant reads back as: then it stands for the value's companion. The value
  // alone of such an element (written without WriteValue, as the items of Variant lists are)
  // gets its companion, without which it would read back as untyped text.
  static bool VarTypeStandsFor(TQZConfigAttributes* attrs, int32_t varTypeIndex,
                               std::string_view companion) {
    // The codes read back are compared, not the names: a declared "VarType" of vrtInteger also
    // stands for the companion "vrtByte", as both read back as varInteger. An unassigned "VarType"
    // is not written, so it cannot stand for anything.
    if (varTypeIndex < 0) return false;
    TQZConfigAttributeCursor c(attrs, varTypeIndex);
    if (c.DataType() != sdtEnum || !c.IsAssigned()) return false;
    std::string text;
    // Uses the text that WriteAttributes will write, so the test sees what the reader is going to
    // see.
    AppendValueText(text, c.Entry(), c.Value());
    return CompanionReadCode(text) == CompanionReadCode(companion);
  }

  // Writes the assigned attributes in layout order; the position of the value attribute when
  // it has a value to write as the element's text, else -1.
  int32_t WriteAttributes(TQZConfigAttributes* attrs) {
    const TQZConfigAttributesTypeInfo& info = attrs->TypeInfo();
    const int32_t varTypeIndex = info.Find(kVarTypeName);
    int32_t valueIndex = -1;
    for (int32_t i = 0; i < info.Count(); ++i) {
      TQZConfigAttributeCursor c(attrs, i);
      // An attribute left at its default is unassigned and therefore not written; the reader gets
      // the default from the scheme again.
      if (!c.IsAssigned()) continue;
      const TQZConfigAttributesTypeInfo::TEntry& entry = c.Entry();
      if (entry.DataType == sdtVariant) {
        const Variant& v = std::get<Variant>(c.Value()).Deref();
        const std::string_view companion = CompanionNameOf(v);
        // The companion goes in front of its value text, so on reading it is usually waiting when
        // the value arrives. It is left out only for the element's own value, and only when the
        // declared "VarType" says the same.
        if (!(entry.Name.empty() && VarTypeStandsFor(attrs, varTypeIndex, companion))) {
          fOut += ' ';
          if (entry.Name.empty()) {
            fOut += kValueCompanion;
          } else {
            fOut += entry.Name;
            fOut += kVarTypeSuffix;
          }
          fOut += "=\"";
          fOut += companion;
          fOut += '"';
        }
        // Empty and Null have no value text; nor has a value of a type the companions do not
        // name (an interface, an error code, an array, a string argument): its companion alone
        // reads back as Empty.
        if (v.IsNullOrEmpty() || companion == kUnknownCompanion) continue;
      }
      // The element's value belongs after the tag, so only its position is noted, and the loop
      // goes on with the attributes that follow it in the layout.
      if (entry.Name.empty()) {
        valueIndex = i;
        continue;
      }
      fOut += ' ';
      fOut += entry.Name;
      fOut += "=\"";
      AppendValueText(fOut, entry, c.Value());
      fOut += '"';
    }
    return valueIndex;
  }

  IQZStream* fStream;
  bool fWithBom;
  int32_t fDepth = -1;
  std::string fTabs;
  std::string fOut;
};

// A dynamic_cast of a null pointer gives null, so a null configuration raises the same typecast
// error as one of another class. Callers get a usable pointer or an exception.
TQZConfig* AsTreeConfig(IQZConfig* config) {
  auto* c = dynamic_cast<TQZConfig*>(config);
  if (!c) CreateError("Invalid class typecast")->Raise();
  return c;
}

// ---------------------------------------------------------------------------------------
// Error texts of the reader (the codes of the original platform parser).

struct TXmlErrorText {
  // One row of the table that GetXmlLiteErrorText searches by code.
  uint32_t Code;
  std::string_view Text;
};

constexpr TXmlErrorText kXmlErrorTexts[] = {
    {0xC00CE01D, "character in character entity is not a decimal digit as was expected."},
    {0xC00CE01E, "character in character entity is not a hexadecimal digit as was expected."},
    {0xC00CE01F, "character entity has invalid Unicode value."},
    {0xC00CEE01, "unexpected end of input"},
    {0xC00CEE02, "unrecognized encoding"},
    {0xC00CEE03, "unable to switch the encoding"},
    {0xC00CEE04, "unrecognized input signature"},
    {0xC00CEE21, "whitespace expected"},
    {0xC00CEE22, "semicolon expected"},
    {0xC00CEE23, "'>' expected"},
    {0xC00CEE24, "quote expected"},
    {0xC00CEE25, "equal expected"},
    {0xC00CEE26, "well-formedness constraint: no '<' in attribute value"},
    {0xC00CEE27, "hexadecimal digit expected"},
    {0xC00CEE28, "decimal digit expected"},
    {0xC00CEE29, "'[' expected"},
    {0xC00CEE2A, "'(' expected"},
    {0xC00CEE2B, "illegal xml character"},
    {0xC00CEE2C, "illegal name character"},
    {0xC00CEE2D, "incorrect document syntax"},
    {0xC00CEE2E, "incorrect CDATA section syntax"},
    {0xC00CEE2F, "incorrect comment syntax"},
    {0xC00CEE30, "incorrect conditional section syntax"},
    {0xC00CEE31, "incorrect ATTLIST declaration syntax"},
    {0xC00CEE32, "incorrect DOCTYPE declaration syntax"},
    {0xC00CEE33, "incorrect ELEMENT declaration syntax"},
    {0xC00CEE34, "incorrect ENTITY declaration syntax"},
    {0xC00CEE35, "incorrect NOTATION declaration syntax"},
    {0xC00CEE36, "NDATA expected"},
    {0xC00CEE37, "PUBLIC expected"},
    {0xC00CEE38, "SYSTEM expected"},
    {0xC00CEE39, "name expected"},
    {0xC00CEE3A, "one root element"},
    {0xC00CEE3B, "well-formedness constraint: element type match"},
    {0xC00CEE3C, "well-formedness constraint: unique attribute spec"},
    {0xC00CEE3D, "text/xmldecl not at the beginning of input"},
    {0xC00CEE3E, "leading \"xml\""},
    {0xC00CEE3F, "incorrect text declaration syntax"},
    {0xC00CEE40, "incorrect xml declaration syntax"},
    {0xC00CEE41, "incorrect encoding name syntax"},
    {0xC00CEE42, "incorrect public identifier syntax"},
    {0xC00CEE43, "well-formedness constraint: pes in internal subset"},
    {0xC00CEE44, "well-formedness constraint: pes between declarations"},
    {0xC00CEE45, "well-formedness constraint: no recursion"},
    {0xC00CEE46, "entity content not well formed"},
    {0xC00CEE47, "well-formedness constraint: undeclared entity"},
    {0xC00CEE48, "well-formedness constraint: parsed entity"},
    {0xC00CEE49, "well-formedness constraint: no external entity references"},
    {0xC00CEE4A, "incorrect processing instruction syntax"},
    {0xC00CEE4B, "incorrect system identifier syntax"},
    {0xC00CEE4C, "'?' expected"},
    {0xC00CEE4D, "no ']]>' in element content"},
    {0xC00CEE4E, "not all chunks of value have been read"},
    {0xC00CEE4F, "DTD was found but is prohibited"},
    {0xC00CEE50, "xml:space attribute with invalid value"},
    {0xC00CEE61, "illegal qualified name character"},
    {0xC00CEE62, "multiple colons in qualified name"},
    {0xC00CEE63, "colon in name"},
    {0xC00CEE64, "declared prefix"},
    {0xC00CEE65, "undeclared prefix"},
    {0xC00CEE66, "non default namespace with empty uri"},
    {0xC00CEE67,
     "\"xml\" prefix is reserved and must have the "
     "http://www.w3.org/XML/1998/namespace URI"},
    {0xC00CEE68, "\"xmlns\" prefix is reserved for use by XML"},
    {0xC00CEE69,
     "xml namespace URI (http://www.w3.org/XML/1998/namespace) must be assigned only "
     "to prefix \"xml\""},
    {0xC00CEE6A,
     "xmlns namespace URI (http://www.w3.org/2000/xmlns/) is reserved and must not "
     "be used"},
    {0xC00CEE81, "element depth exceeds limit in XmlReaderProperty_MaxElementDepth"},
    {0xC00CEE82, "entity expansion exceeds limit in XmlReaderProperty_MaxEntityExpansion"},
    {0xC00CEF01, "writer: specified string is not whitespace"},
    {0xC00CEF02, "writer: namespace prefix is already declared with a different namespace"},
    {0xC00CEF03,
     "writer: It is not allowed to declare a namespace prefix with empty URI (for "
     "example xmlns:p=\"\")."},
    {0xC00CEF04, "writer: duplicate attribute"},
    {0xC00CEF05, "writer: can not redefine the xmlns prefix"},
    {0xC00CEF06, "writer: xml prefix must have the http://www.w3.org/XML/1998/namespace URI"},
    {0xC00CEF07,
     "writer: xml namespace URI (http://www.w3.org/XML/1998/namespace) must be "
     "assigned only to prefix \"xml\""},
    {0xC00CEF08,
     "writer: xmlns namespace URI (http://www.w3.org/2000/xmlns/) is reserved and "
     "must not be used"},
    {0xC00CEF09, "writer: namespace is not declared"},
    {0xC00CEF0A,
     "writer: invalid value of xml:space attribute (allowed values are \"default\" "
     "and \"preserve\")"},
    {0xC00CEF0B,
     "writer: performing the requested action would result in invalid XML "
     "document"},
    {0xC00CEF0C, "writer: input contains invalid or incomplete surrogate pair"},
};

// Codes the reader reports.
enum : uint32_t {
  // Each code here has a row in kXmlErrorTexts. A code added without one still works, but Fail
  // then shows it as a hexadecimal number in place of a message.
  kErrInvalidDecimal = 0xC00CE01D,
  kErrInvalidHex = 0xC00CE01E,
  kErrInvalidUnicode = 0xC00CE01F,
  kErrInputEnd = 0xC00CEE01,
  kErrEncoding = 0xC00CEE02,
  kErrEncodingSwitch = 0xC00CEE03,
  kErrWhitespace = 0xC00CEE21,
  kErrSemicolon = 0xC00CEE22,
  kErrGreaterThan = 0xC00CEE23,
  kErrQuote = 0xC00CEE24,
  kErrEqual = 0xC00CEE25,
  kErrLessThan = 0xC00CEE26,
  kErrXmlCharacter = 0xC00CEE2B,
  kErrNameCharacter = 0xC00CEE2C,
  kErrSyntax = 0xC00CEE2D,
  kErrCDataSection = 0xC00CEE2E,
  kErrComment = 0xC00CEE2F,
  kErrName = 0xC00CEE39,
  kErrElementMatch = 0xC00CEE3B,
  kErrUniqueAttribute = 0xC00CEE3C,
  kErrTextXmlDecl = 0xC00CEE3D,
  kErrXmlDecl = 0xC00CEE40,
  kErrUndeclaredEntity = 0xC00CEE47,
  kErrProcessingInstruction = 0xC00CEE4A,
  kErrDtdProhibited = 0xC00CEE4F,
  kErrMaxElementDepth = 0xC00CEE81,
};

// ---------------------------------------------------------------------------------------
// The XML pull parser: element starts (qualified name, prefix, local name, empty flag,
// attributes), element ends, text and whitespace runs, in document order. Markup other than
// elements (comments, processing instructions, CDATA sections) is skipped; a document type
// declaration is refused. Several root elements and an empty document are accepted. Character
// references to control characters are accepted so that every text the writer escapes reads
// back. Elements nest at most kConfigMaxDepth levels.

class TXmlPullParser {
 public:
  // An empty element such as <X/> yields xnElement and no xnEndElement. A caller has to ask
  // IsEmptyElement before it reads on, or it would take the end of the parent for the end of the
  // element.
  enum TNode { xnEnd, xnElement, xnEndElement, xnText, xnWhitespace };

  // The views point into the parser's data, or into Owned when references or line breaks had to be
  // replaced. Slots are reused from element to element, so Owned may hold an older text while
  // UsesOwned is false, and a value is good only until the next start tag is read.
  struct TAttribute {
    std::string_view Prefix;
    std::string_view LocalName;
    std::string_view QName;
    std::string_view Raw;  // the value when it needed no replacement
    std::string Owned;     // the value otherwise
    bool UsesOwned = false;
    std::string_view Value() const noexcept { return UsesOwned ? std::string_view(Owned) : Raw; }
  };

  // The encoding and the XML declaration are dealt with at once, so a bad declaration raises from
  // the constructor, before a node is read.
  explicit TXmlPullParser(std::string data) : fData(std::move(data)) { Prolog(); }

  TNode Read();

  // The current element.
  std::string_view Prefix() const noexcept { return fPrefix; }
  std::string_view LocalName() const noexcept { return fLocalName; }
  bool IsEmptyElement() const noexcept { return fEmpty; }
  int32_t AttributeCount() const noexcept { return fAttrCount; }
  // The index must be below AttributeCount: fAttrs can be longer and hold leftovers of an earlier
  // element.
  const TAttribute& Attribute(int32_t i) const noexcept { return fAttrs[static_cast<size_t>(i)]; }
  // The current text or whitespace run.
  std::string_view Text() const noexcept { return fTextOwned ? std::string_view(fText) : fTextRaw; }
  // The next markup is an end tag.
  bool AtEndTag() const noexcept {
    // Looks ahead without moving. The reader uses it to find out whether a blank run is all that
    // an element holds.
    return fPos + 1 < fData.size() && fData[fPos] == '<' && fData[fPos + 1] == '/';
  }

 private:
  [[noreturn]] void Fail(uint32_t code, size_t pos) const;
  [[noreturn]] void Fail(uint32_t code) const { Fail(code, fPos); }

  void Prolog();
  void ConvertUtf16(bool bigEndian);
  void ConvertEncoding(std::string_view encoding, size_t from);
  void NormalizeLineEnds();
  void ParseDeclaration();

  static bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Works on bytes: each byte of a multi-byte UTF-8 character is 0x80 or above and is accepted, so
  // names in other alphabets pass without a look at Unicode classes. The colon is allowed here and
  // split off as a prefix later.
  static bool IsNameStart(uint8_t c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
  }
  static bool IsNameChar(uint8_t c) noexcept {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  bool SkipSpaces() noexcept {
    const size_t start = fPos;
    while (fPos < fData.size() && IsSpace(fData[fPos])) ++fPos;
    return fPos > start;
  }
  bool StartsWith(std::string_view s) const noexcept {
    // The subtraction is unsigned, so fPos must not be beyond the end of the data; at the end
    // itself the result is 0 and a non-empty text does not match.
    return fData.size() - fPos >= s.size() && std::string_view(fData).substr(fPos, s.size()) == s;
  }
  std::string_view ParseName();
  // Skips to just after `terminator`; fails with `code` at the start when it never comes.
  void SkipPast(std::string_view terminator, uint32_t code);
  void ParseStartTag();
  void ParseEndTag();
  void ParseAttributeValue(TAttribute& attr);
  void ParseText();
  // Appends the character of the reference at fPos (at '&') to out.
  void ParseReference(std::string& out);
  void CheckUniqueAttributes() const;

  // Names, raw values and raw texts are views into this string. It is rewritten only while Prolog
  // runs, before the first of them is handed out; changing it later would leave them dangling.
  std::string fData;
  size_t fStart = 0;  // after a byte order mark
  size_t fPos = 0;
  // Its size is the current depth. Empty elements are not pushed, as they have no end tag to
  // match.
  std::vector<std::string_view> fOpen;  // qualified names of the open elements
  std::string_view fPrefix, fLocalName;
  bool fEmpty = false;
  // Grows to the largest attribute count met and keeps its strings for reuse; fAttrCount tells how
  // many belong to the current element.
  std::vector<TAttribute> fAttrs;
  int32_t fAttrCount = 0;
  std::string_view fTextRaw;
  std::string fText;
  size_t fTextStart = 0;
  bool fTextOwned = false;
};

void TXmlPullParser::Fail(uint32_t code, size_t pos) const {
  pos = std::min(pos, fData.size());
  int32_t line = 1;
  size_t lineStart = fStart;
  for (size_t i = fStart; i < pos; ++i)
    if (fData[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  int32_t column = 1;
  // Continuation bytes of UTF-8 (binary 10xxxxxx) are skipped, so the column counts characters:
  // after the ten bytes of a five-letter Cyrillic word it has moved on by five.
  for (size_t i = lineStart; i < pos; ++i)
    if ((static_cast<uint8_t>(fData[i]) & 0xC0) != 0x80) ++column;
  std::string text = GetXmlLiteErrorText(code);
  if (text.empty()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", code);
    text = buf;
  }
  CreateErrorFmt(SConfigXMLParseError, {text, line, column})->Raise();
}

// Steps in a fixed order: the byte order mark decides on UTF-16, line ends are unified, and then
// the declaration is read, which may ask for a further conversion. All of it has to be finished
// before Read takes its first view of the data.
void TXmlPullParser::Prolog() {
  const auto* b = reinterpret_cast<const uint8_t*>(fData.data());
  const size_t n = fData.size();
  bool utf8Bom = false, utf16 = false;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    utf8Bom = true;
    // A UTF-8 mark stays in the data; fStart makes parsing and line counting begin behind it.
    fStart = 3;
  } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    utf16 = true;
    ConvertUtf16(b[0] == 0xFE);
  }
  NormalizeLineEnds();
  fPos = fStart;
  // The space after "<?xml" is required so that an instruction such as <?xml-stylesheet ...?> is
  // left to Read and not taken for the declaration.
  if (StartsWith("<?xml") && fPos + 5 < fData.size() && IsSpace(fData[fPos + 5])) {
    const size_t declStart = fPos;
    fPos += 5;
    std::string encoding;
    // version, then optional encoding and standalone pseudo-attributes.
    int index = 0;
    for (;;) {
      const bool spaced = SkipSpaces();
      if (StartsWith("?>")) {
        fPos += 2;
        break;
      }
      if (!spaced || fPos >= fData.size()) Fail(kErrXmlDecl);
      const size_t nameStart = fPos;
      while (fPos < fData.size() && fData[fPos] >= 'a' && fData[fPos] <= 'z') ++fPos;
      const std::string_view name(fData.data() + nameStart, fPos - nameStart);
      SkipSpaces();
      if (fPos >= fData.size() || fData[fPos] != '=') Fail(kErrXmlDecl);
      ++fPos;
      SkipSpaces();
      if (fPos >= fData.size() || (fData[fPos] != '"' && fData[fPos] != '\'')) Fail(kErrXmlDecl);
      const char quote = fData[fPos++];
      // The scan also stops at "<", so a forgotten closing quote is reported there and does not
      // swallow the markup that follows.
      const size_t valueStart = fPos;
      while (fPos < fData.size() && fData[fPos] != quote && fData[fPos] != '<') ++fPos;
      if (fPos >= fData.size() || fData[fPos] != quote) Fail(kErrXmlDecl);
      const std::string_view value(fData.data() + valueStart, fPos - valueStart);
      ++fPos;
      if (index == 0 && name != "version") Fail(kErrXmlDecl, nameStart);
      if (index > 0 && name == "encoding" && index == 1) {
        encoding = std::string(value);
      } else if (index > 0 && name != "standalone") {
        Fail(kErrXmlDecl, nameStart);
      }
      ++index;
    }
    // Without a stated encoding the text is taken as UTF-8, or as already converted when it had a
    // UTF-16 mark.
    if (!encoding.empty()) {
      const bool isUtf8 = SameText(encoding, "UTF-8") || SameText(encoding, "UTF8");
      const bool isUtf16 = SameText(encoding, "UTF-16");
      // Data with a UTF-16 mark is UTF-8 by now, so either name is accepted and any other
      // contradicts the mark.
      if (utf16) {
        if (!isUtf16 && !isUtf8) Fail(kErrEncodingSwitch, declStart);
      } else if (utf8Bom || isUtf16) {
        if (!isUtf8) Fail(kErrEncodingSwitch, declStart);
      } else if (!isUtf8) {
        // fPos is just behind "?>", so only the content after the declaration is converted.
        ConvertEncoding(encoding, fPos);
      }
    }
  }
}

void TXmlPullParser::ConvertUtf16(bool bigEndian) {
  const auto* b = reinterpret_cast<const uint8_t*>(fData.data());
  // Rounds down to whole 16-bit units, so an odd last byte is dropped and b[i + 1] stays within
  // the data. The bytes 34 04 are 0x0434 in little-endian order; big-endian text holds the same
  // unit as 04 34.
  const size_t n = fData.size() & ~size_t{1};
  std::u16string units;
  units.reserve(n / 2);
  for (size_t i = 2; i < n; i += 2)  // after the byte order mark
    units.push_back(
        static_cast<char16_t>(bigEndian ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i]));
  fData = Utf16ToUtf8(units);
  // The mark was left out of the conversion, so parsing starts at the first byte.
  fStart = 0;
}

void TXmlPullParser::ConvertEncoding(std::string_view encoding, size_t from) {
  const std::string name(encoding);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail(kErrEncoding, fStart);
  // The part before from is copied byte for byte, which keeps fPos valid in the new string: the
  // position behind the declaration is the same in both.
  std::string out(fData, 0, from);
  char* in = fData.data() + from;
  size_t inLeft = fData.size() - from;
  std::string chunk(65536, '\0');
  while (inLeft > 0) {
    char* dst = chunk.data();
    size_t dstLeft = chunk.size();
    const size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(chunk.data(), chunk.size() - dstLeft);
    // E2BIG only says that the chunk is full: what it holds has been appended, and the loop goes
    // on with an empty one. Any other error means a byte sequence that is invalid or cut off at
    // the end.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      const size_t at = static_cast<size_t>(in - fData.data());
      // Fail does not return, so the descriptor has to be closed before it, and the position is
      // worked out while in still points into the old data.
      iconv_close(cd);
      Fail(kErrXmlCharacter, at);
    }
  }
  iconv_close(cd);
  fData = std::move(out);
}

// Turns both CR LF and a single CR into LF, in place; the write position does not overtake the
// read position. "a", CR LF, "b", CR, "c" shrinks from six bytes to five. A carriage return given
// as "&#13;" is not touched, because references are resolved later.
void TXmlPullParser::NormalizeLineEnds() {
  if (fData.find('\r', fStart) == std::string::npos) return;
  size_t w = fStart;
  for (size_t r = fStart; r < fData.size(); ++r) {
    if (fData[r] == '\r') {
      fData[w++] = '\n';
      if (r + 1 < fData.size() && fData[r + 1] == '\n') ++r;
    } else {
      fData[w++] = fData[r];
    }
  }
  fData.resize(w);
}

// Leaves fPos behind the name and returns a view into the data. A first character that is allowed
// only further on, such as a digit, "-" or ".", gets a different error from one that cannot be in
// a name at all.
std::string_view TXmlPullParser::ParseName() {
  const size_t start = fPos;
  if (fPos >= fData.size()) Fail(kErrInputEnd);
  if (!IsNameStart(static_cast<uint8_t>(fData[fPos])))
    Fail(IsNameChar(static_cast<uint8_t>(fData[fPos])) ? kErrNameCharacter : kErrName);
  ++fPos;
  while (fPos < fData.size() && IsNameChar(static_cast<uint8_t>(fData[fPos]))) ++fPos;
  return std::string_view(fData.data() + start, fPos - start);
}

// Code 0 selects the unexpected end of input. A missing terminator is reported at the end of the
// data, and fPos is then left where it was.
void TXmlPullParser::SkipPast(std::string_view terminator, uint32_t code) {
  const size_t at = fData.find(terminator, fPos);
  if (at == std::string::npos) Fail(code == 0 ? kErrInputEnd : code, fData.size());
  fPos = at + terminator.size();
}

// Loops until there is a node to hand out, so comments, instructions and CDATA sections cost the
// caller nothing. The order of the tests counts: the special forms starting with "<!" come before
// the general refusal of "<!", and whatever is left must be a start tag. A text interrupted by a
// comment arrives as two runs.
TXmlPullParser::TNode TXmlPullParser::Read() {
  for (;;) {
    if (fPos >= fData.size()) {
      if (!fOpen.empty()) Fail(kErrInputEnd);
      return xnEnd;
    }
    if (fData[fPos] != '<') {
      ParseText();
      const std::string_view t = Text();
      // A text with a reference in it is not blank even when it resolves to a space, so "&#32;"
      // reaches the reader as text and not as layout.
      const bool blank =
          !fTextOwned && std::all_of(t.begin(), t.end(), [](char c) { return IsSpace(c); });
      if (fOpen.empty()) {
        if (!blank) {
          // The error is placed at the first character that is not a space, not at the line break
          // in front of it.
          size_t at = fTextStart;
          while (at < fData.size() && IsSpace(fData[at])) ++at;
          Fail(kErrSyntax, at);
        }
        continue;
      }
      return blank ? xnWhitespace : xnText;
    }
    if (StartsWith("</")) {
      ParseEndTag();
      return xnEndElement;
    }
    if (StartsWith("<?")) {
      const size_t start = fPos;
      fPos += 2;
      const std::string_view target = ParseName();
      // Prolog has consumed a declaration at the very start, so one met here comes too late or a
      // second time.
      if (SameText(target, "xml")) Fail(kErrTextXmlDecl, start);
      if (fPos < fData.size() && !IsSpace(fData[fPos]) && !StartsWith("?>"))
        Fail(kErrProcessingInstruction);
      SkipPast("?>", 0);
      continue;
    }
    if (StartsWith("<!--")) {
      fPos += 4;
      SkipPast("-->", 0);
      continue;
    }
    if (StartsWith("<![CDATA[")) {
      // A CDATA section counts as character content, which is not allowed outside a root element.
      if (fOpen.empty()) Fail(kErrSyntax);
      fPos += 9;
      SkipPast("]]>", 0);
      continue;
    }
    if (StartsWith("<!DOCTYPE")) Fail(kErrDtdProhibited);
    if (StartsWith("<!")) Fail(kErrSyntax);
    ParseStartTag();
    return xnElement;
  }
}

void TXmlPullParser::ParseStartTag() {
  const size_t tagStart = fPos;
  ++fPos;
  const std::string_view qname = ParseName();
  const size_t colon = qname.find(':');
  fPrefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
  fLocalName = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
  fAttrCount = 0;
  for (;;) {
    // Remembered because a space is required in front of an attribute but not in front of ">" or
    // "/>": in a="1"b="2" the second attribute is refused.
    const bool spaced = SkipSpaces();
    if (fPos >= fData.size()) Fail(kErrInputEnd);
    if (fData[fPos] == '>') {
      ++fPos;
      fEmpty = false;
      break;
    }
    if (fData[fPos] == '/') {
      if (fPos + 1 >= fData.size()) Fail(kErrInputEnd);
      if (fData[fPos + 1] != '>') Fail(kErrGreaterThan, fPos + 1);
      fPos += 2;
      fEmpty = true;
      break;
    }
    if (!spaced) Fail(kErrWhitespace);
    // The slot is added before the reference to it is taken; the vector grows again only in a
    // later pass, when that reference is no longer used.
    if (fAttrs.size() <= static_cast<size_t>(fAttrCount)) fAttrs.emplace_back();
    TAttribute& a = fAttrs[static_cast<size_t>(fAttrCount++)];
    a.QName = ParseName();
    const size_t c = a.QName.find(':');
    a.Prefix = c == std::string_view::npos ? std::string_view() : a.QName.substr(0, c);
    a.LocalName = c == std::string_view::npos ? a.QName : a.QName.substr(c + 1);
    SkipSpaces();
    if (fPos >= fData.size()) Fail(kErrInputEnd);
    if (fData[fPos] != '=') Fail(kErrEqual);
    ++fPos;
    SkipSpaces();
    ParseAttributeValue(a);
  }
  if (fAttrCount > 1) CheckUniqueAttributes();
  if (!fEmpty) {
    // fOpen does not contain the new element yet, so with kConfigMaxDepth elements open another
    // one would be too deep. An empty element is not pushed but is held to the same limit in the
    // other branch.
    if (fOpen.size() >= static_cast<size_t>(kConfigMaxDepth)) Fail(kErrMaxElementDepth, tagStart);
    fOpen.push_back(qname);
  } else if (fOpen.size() >= static_cast<size_t>(kConfigMaxDepth)) {
    Fail(kErrMaxElementDepth, tagStart);
  }
}

void TXmlPullParser::CheckUniqueAttributes() const {
  // Up to 16 attributes are compared in pairs, at most 120 comparisons without an allocation;
  // longer lists go through a hash set. Names are compared with their prefix, so a:x and b:x are
  // different attributes.
  if (fAttrCount <= 16) {
    for (int32_t i = 1; i < fAttrCount; ++i)
      for (int32_t j = 0; j < i; ++j)
        if (fAttrs[static_cast<size_t>(i)].QName == fAttrs[static_cast<size_t>(j)].QName)
          Fail(kErrUniqueAttribute,
               static_cast<size_t>(fAttrs[static_cast<size_t>(i)].QName.data() - fData.data()));
    return;
  }
  std::unordered_set<std::string_view> seen;
  for (int32_t i = 0; i < fAttrCount; ++i) {
    const std::string_view n = fAttrs[static_cast<size_t>(i)].QName;
    if (!seen.insert(n).second)
      Fail(kErrUniqueAttribute, static_cast<size_t>(n.data() - fData.data()));
  }
}

// The name must be that of the innermost open element, prefix included; only then is it popped.
// Spaces are allowed behind the name but not in front of it.
void TXmlPullParser::ParseEndTag() {
  const size_t start = fPos;
  fPos += 2;
  const std::string_view qname = ParseName();
  SkipSpaces();
  if (fPos >= fData.size()) Fail(kErrInputEnd);
  if (fData[fPos] != '>') Fail(kErrGreaterThan);
  ++fPos;
  if (fOpen.empty()) Fail(kErrSyntax, start);
  if (fOpen.back() != qname) Fail(kErrElementMatch, start);
  fOpen.pop_back();
}

// Most values are plain and become a view without a copy. The slow path starts with the part
// already found plain and goes on character by character: "a&amp;b" puts "a" into Owned first and
// then adds "&" and "b".
void TXmlPullParser::ParseAttributeValue(TAttribute& a) {
  if (fPos >= fData.size()) Fail(kErrInputEnd);
  const char quote = fData[fPos];
  if (quote != '"' && quote != '\'') Fail(kErrQuote);
  ++fPos;
  const size_t start = fPos;
  // Fast path: a value without references or characters to normalise.
  size_t i = start;
  for (; i < fData.size(); ++i) {
    const char c = fData[i];
    if (c == quote || c == '&' || c == '<' || static_cast<uint8_t>(c) < 0x20) break;
  }
  if (i < fData.size() && fData[i] == quote) {
    a.Raw = std::string_view(fData.data() + start, i - start);
    a.UsesOwned = false;
    fPos = i + 1;
    return;
  }
  a.UsesOwned = true;
  a.Owned.assign(fData, start, i - start);
  fPos = i;
  for (;;) {
    if (fPos >= fData.size()) Fail(kErrInputEnd);
    const char c = fData[fPos];
    if (c == quote) {
      ++fPos;
      return;
    }
    if (c == '<') Fail(kErrLessThan);
    if (c == '&') {
      // ParseReference moves fPos behind the reference itself, so the step at the end of the loop
      // is skipped. What it appends is not normalised: a line feed given as "&#10;" stays one,
      // while a raw line feed becomes a space.
      ParseReference(a.Owned);
      continue;
    }
    if (c == '\t' || c == '\n') {
      a.Owned += ' ';  // attribute-value normalisation
    } else if (static_cast<uint8_t>(c) < 0x20) {
      Fail(kErrXmlCharacter);
    } else {
      a.Owned += c;
    }
    ++fPos;
  }
}

// Takes the run up to the next "<" or the end of the data. Tabs and line feeds are kept as they
// are, unlike in attribute values; other raw control characters are refused.
void TXmlPullParser::ParseText() {
  const size_t start = fPos;
  fTextStart = start;
  size_t end = fData.find('<', fPos);
  if (end == std::string::npos) end = fData.size();
  size_t i = start;
  for (; i < end; ++i) {
    const auto c = static_cast<uint8_t>(fData[i]);
    if (c == '&' || (c < 0x20 && c != '\t' && c != '\n')) break;
  }
  if (i == end) {
    fTextRaw = std::string_view(fData.data() + start, end - start);
    fTextOwned = false;
    fPos = end;
    return;
  }
  fTextOwned = true;
  fText.assign(fData, start, i - start);
  fPos = i;
  // end stays valid throughout: neither digits nor names of references contain "<", so
  // ParseReference fails before it could pass it.
  while (fPos < end) {
    const char c = fData[fPos];
    if (c == '&') {
      ParseReference(fText);
      continue;
    }
    if (static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\n') Fail(kErrXmlCharacter);
    fText += c;
    ++fPos;
  }
}

// Needs fPos at the "&" and leaves it behind the ";". For "&#x41;" the value is 4 * 16 + 1 = 65,
// the letter A.
void TXmlPullParser::ParseReference(std::string& out) {
  const size_t start = fPos;
  ++fPos;  // '&'
  if (fPos < fData.size() && fData[fPos] == '#') {
    ++fPos;
    const bool hex = fPos < fData.size() && fData[fPos] == 'x';
    if (hex) ++fPos;
    uint32_t cp = 0;
    size_t digits = 0;
    for (; fPos < fData.size(); ++fPos, ++digits) {
      const char c = fData[fPos];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) cp = 0x110000;  // stays invalid, never overflows
    }
    if (fPos >= fData.size()) Fail(kErrInputEnd);
    if (digits == 0) Fail(hex ? kErrInvalidHex : kErrInvalidDecimal);
    if (fData[fPos] != ';') Fail(hex ? kErrInvalidHex : kErrInvalidDecimal);
    ++fPos;
    // Refused are values beyond Unicode, the surrogate halves, which have no UTF-8 form, and the
    // two noncharacters FFFE and FFFF. Zero is let through because the writer gives a zero byte as
    // "&#0;".
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
      Fail(kErrInvalidUnicode, start);
    AppendUtf8(out, cp);
    return;
  }
  const size_t nameStart = fPos;
  while (fPos < fData.size() && IsNameChar(static_cast<uint8_t>(fData[fPos]))) ++fPos;
  const std::string_view name(fData.data() + nameStart, fPos - nameStart);
  if (name.empty()) Fail(kErrName);
  if (fPos >= fData.size()) Fail(kErrInputEnd);
  if (fData[fPos] != ';') Fail(kErrSemicolon);
  ++fPos;
  // These five are the whole list: document type declarations are refused, so a document cannot
  // define entities of its own.
  if (name == "lt") {
    out += '<';
  } else if (name == "gt") {
    out += '>';
  } else if (name == "amp") {
    out += '&';
  } else if (name == "apos") {
    out += '\'';
  } else if (name == "quot") {
    out += '"';
  } else {
    Fail(kErrUndeclaredEntity, start);
  }
}

// ---------------------------------------------------------------------------------------
// Text conversions of the reader.

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
  CreateConvertError("\"%s\" is an invalid integer", {text}, ExceptClassOf<EConvertError>)->Raise();
}

[[noreturn]] void RaiseInvalidFloat(std::string_view text) {
  CreateErrorFmt("\"%s\" string cannot be converted to the real type value", {text})->Raise();
}

// The syntax is checked by hand before from_chars runs, because from_chars has spellings of its
// own for infinity and NaN and stops silently at the first character it does not know.
double TextToFloat(std::string_view text) {
  if (text == "INF") return std::numeric_limits<double>::infinity();
  if (text == "-INF") return -std::numeric_limits<double>::infinity();
  if (text == "NaN" || text == "NAN") return std::numeric_limits<double>::quiet_NaN();
  // Sign, digits with an optional "." and an optional exponent.
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  // Counts the digits on both sides of the point together, so ".5" and "5." pass and a single "."
  // does not.
  size_t mantissa = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa;
  }
  if (mantissa == 0) RaiseInvalidFloat(text);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) RaiseInvalidFloat(text);
  }
  if (i != s.size()) RaiseInvalidFloat(text);
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars leaves v unchanged in this case, so the result has to be chosen here: "1e-400"
  // gives 0 and "-1E400" gives minus infinity.
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: infinity or zero, as the digits say.
    const size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && s.substr(e + 1).starts_with('-');
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (s.front() == '-') v = -v;
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    RaiseInvalidFloat(text);
  }
  return v;
}

// A decimal integer: an optional "-" (signed types only) and digits, nothing else (no sign
// "+", no spaces, no "$" or "0x" forms); the writer writes no other form.
template <class T>
T TextToInteger(std::string_view text) {
  T v = 0;
  // from_chars stops at the first character that does not belong to the number, so the end pointer
  // has to be compared: "12a" would otherwise pass as 12. A number too large for T is refused like
  // any other bad text.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    RaiseInvalidInteger(text);
  return v;
}

bool TextToBoolean(std::string_view text) { return StrToBoolStrict(text); }

// The calendar text, or the float text of a value that has none (see AppendDateTime); a
// float text of a value that has a calendar text is refused like any other bad text. An empty
// text is the null date (older documents of this form wrote it so).
TDateTime TextToDateTime(std::string_view text) {
  if (text.empty()) return std::numeric_limits<double>::quiet_NaN();
  TDateTime value = 0;
  // The calendar form is tried first, so a text that can be read as a date is not looked at as a
  // number.
  if (TryIsoStrToDateTime(text, value)) return value;
  const char first = text.front();
  // A text made of digits and signs alone is not accepted as a float text. AppendDateTime keeps to
  // the same rule by adding ".0" to whole numbers.
  const bool floatForm = text.find_first_not_of("-+0123456789") != std::string_view::npos;
  if (floatForm &&
      ((first >= '0' && first <= '9') || first == '-' || first == 'N' || first == 'I')) {
    try {
      value = TextToFloat(text);
      TQZDateParts d;
      if (!HasCalendarText(value, d)) return value;
    } catch (const Exception&) {
      // Not a float text either: the date error below.
    }
  }
  // The first attempt has already failed, so this call serves to raise the usual date error for
  // the text.
  return IsoStrToDateTime(text);
}

// code is a ReadCode of the companion table or the target type of a cast. The narrow integers
// share the 32-bit form, Single and Currency become Double, and a code without a case gives the
// text as a string.
Variant TextToVariant(std::string_view text, TVarType code) {
  switch (code) {
    case varVariant:
      return MakeConfigXMLVariant(std::string(text));
    case varOleStr:
    case varString:
    case varUString:
      return Variant(std::string(text));
    case varSingle:
    case varDouble:
    case varCurrency:
      return Variant(TextToFloat(text));
    case varInt64:
      return Variant(TextToInteger<int64_t>(text));
    case varUInt64:
      return Variant(TextToInteger<uint64_t>(text));
    case varBoolean:
      return Variant(TextToBoolean(text));
    case varLongWord:
      return Variant(TextToInteger<uint32_t>(text));
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      return Variant(TextToInteger<int32_t>(text));
    case varDate:
      return Variant::Date(TextToDateTime(text));
    default:
      return Variant(std::string(text));
  }
}

// The decimal form the writer gives an enumeration ordinal or set mask that the scheme does
// not name; item names never start with a digit or "-".
bool IsItemsNumber(std::string_view text) noexcept {
  return !text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '-');
}

// Such a value loads as it stands, with the warning the binary form gives.
int64_t ItemsNumber(int64_t value, TQZSchemeDataType type,
                    const TQZConfigAttributesTypeInfo::TEntry& entry) {
  if (!ConfigItemsValueValid(entry.Attribute.get(), type, value))
    WarnConfigItemsValue(type, entry.Name, value);
  return value;
}

// The counterpart of AppendValueText, returning the alternative that belongs to the entry's data
// type. A text that does not fit raises an error.
TQZConfigValue TextToValue(std::string_view text,
                           const TQZConfigAttributesTypeInfo::TEntry& entry) {
  switch (entry.DataType) {
    case sdtBoolean:
      return TextToBoolean(text);
    case sdtDateTime:
      return TextToDateTime(text);
    case sdtFloat:
      return TextToFloat(text);
    case sdtInt32:
      return static_cast<int64_t>(TextToInteger<int32_t>(text));
    case sdtNativeInt:
    case sdtInt64:
      return TextToInteger<int64_t>(text);
    case sdtString:
      return std::string(text);
    case sdtChar: {
      if (text.empty()) return int64_t{0};
      const auto lead = static_cast<uint8_t>(text[0]);
      // The lead byte tells how many bytes the character takes, and the text has to be exactly
      // that long. The two bytes C3 A9 form one character and are accepted, while "ab" is refused.
      const size_t length = lead < 0x80             ? 1
                            : (lead & 0xE0) == 0xC0 ? 2
                            : (lead & 0xF0) == 0xE0 ? 3
                            : (lead & 0xF8) == 0xF0 ? 4
                                                    : 1;
      if (text.size() != length)
        CreateErrorFmt("\"%s\" string cannot be converted to the \"character\" value", {text})
            ->Raise();
      return int64_t{lead < 0x80 ? lead : 0x1A};
    }
    case sdtEnum: {
      const TQZSchemeAttributeItems items = ItemsOf(entry);
      // An enumeration without named items has only the decimal form. With items the first
      // character decides between number and name.
      if (!items) return static_cast<int64_t>(TextToInteger<int32_t>(text));
      if (!IsItemsNumber(text)) return static_cast<int64_t>(items.NameToValue(text));
      return ItemsNumber(static_cast<int64_t>(TextToInteger<int32_t>(text)), sdtEnum, entry);
    }
    case sdtSet: {
      const TQZSchemeAttributeItems items = ItemsOf(entry);
      const int32_t count = items ? items.get_ItemCount() : 0;
      if (count <= 0) return TextToInteger<int64_t>(text);
      if (IsItemsNumber(text)) return ItemsNumber(TextToInteger<int64_t>(text), sdtSet, entry);
      const std::vector<std::string> names = items.get_ItemNames();
      // The same limit as in AppendValueText, so both directions use the same names for the same
      // bits.
      return static_cast<int64_t>(DelimitedTextToSet64(text, names, std::min(count, 64) - 1, ' '));
    }
    case sdtGuid:
      return StringToGuid(text);
    case sdtVariant:
      // Attribute and text values of Variants take another way, through VariantValueArrived, as
      // their text means little without a companion. A plain string is what remains here.
      break;
  }
  return Variant(std::string(text));
}

// ---------------------------------------------------------------------------------------
// The reader.

class TConfigXmlReader {
 public:
  explicit TConfigXmlReader(std::string data) : fParser(std::move(data)) {}

  // The roots have no owning frame. The parser accepts nothing but blank text between them, so no
  // text is lost at this level.
  void Read(TQZConfig* config) { ReadContent(config->Elements(), nullptr); }

 private:
  // A variant value or companion still waiting for its partner.
  struct TPending {
    // The name of the half that arrived: "Limit" for a value text, "Limit.VarType" for its
    // companion, and an empty name for the text of the element itself.
    std::string Name;
    std::string Text;
  };
  // The element being read (Element is nil for one that could not be created).
  struct TFrame {
    // A frame lives on the stack of ReadElement. The recursion is as deep as the elements are
    // nested, which the parser limits to kConfigMaxDepth. Attributes is nil whenever Element is.
    TQZConfigElement* Element = nullptr;
    TQZConfigAttributes* Attributes = nullptr;
    std::vector<TPending> Pending;
    bool EmptyTag = false;
    // The element carries the value's own companion "_.VarType": a declared "VarType" beside
    // it is an ordinary attribute (it names the type of another value, or none).
    bool ValueCompanion = false;
    // SawContent is set by any node inside the element, blank text included, SawElement only by a
    // child element. FinishElement needs both to tell an empty value from an element that just has
    // children.
    bool SawContent = false;
    bool SawElement = false;
  };

  // The content loop of a list; returns at the end of the owner's content.
  void ReadContent(TQZConfigElements* target, TFrame* owner) {
    // With a nil target the nodes are still read one by one, so the parser stays in step with the
    // nesting while nothing is stored. An end tag was already matched by the parser, so it simply
    // ends the loop.
    for (;;) {
      switch (fParser.Read()) {
        case TXmlPullParser::xnEnd:
        case TXmlPullParser::xnEndElement:
          return;
        case TXmlPullParser::xnElement:
          if (owner) owner->SawContent = owner->SawElement = true;
          ReadElement(target);
          break;
        case TXmlPullParser::xnText:
          if (owner && owner->Element) TextArrived(*owner, fParser.Text());
          if (owner) owner->SawContent = true;
          break;
        case TXmlPullParser::xnWhitespace:
          // Blank text is layout, unless it is all an element holds and the element keeps a
          // text value: then it is the value (a string of spaces).
          if (owner && owner->Element && !owner->SawContent && fParser.AtEndTag() &&
              KeepsBlankText(*owner))
            TextArrived(*owner, fParser.Text());
          // Set after the test above, which asks whether anything came before this run. In <S>
          // </S> the two spaces become the value; in front of a child element they are dropped.
          if (owner) owner->SawContent = true;
          break;
      }
    }
  }

  // Numbers, dates and the other types have no meaning for a blank text, and converting one would
  // raise an error, so for them it stays layout.
  static bool KeepsBlankText(TFrame& f) {
    TQZConfigAttributeCursor c;
    if (!f.Attributes || !f.Attributes->TryFindAttribute({}, c)) return false;
    const TQZSchemeDataType dt = c.DataType();
    return dt == sdtString || dt == sdtChar || dt == sdtVariant;
  }

  void ReadElement(TQZConfigElements* target) {
    // Copied because the parser describes only its latest start tag. The type name and all
    // attributes have to be used up before ReadContent moves on to the children.
    const bool empty = fParser.IsEmptyElement();
    std::string_view typeName;
    for (int32_t i = 0; i < fParser.AttributeCount(); ++i) {
      const auto& a = fParser.Attribute(i);
      // The prefix is compared literally and not through its namespace, so the type is recognised
      // only under the name xsi that the writer uses.
      if (a.Prefix == "xsi" && a.LocalName == "type") {
        typeName = a.Value();
        break;
      }
    }
    TFrame frame;
    frame.EmptyTag = empty;
    if (target) {
      try {
        frame.Element = target->AddByTypeName(fParser.LocalName(), typeName);
      } catch (...) {
        // When the call returns, reading goes on with a nil element: its attributes are passed
        // over and its whole content is parsed without being stored.
        QueueOrRaise(std::current_exception(), false);
        frame.Element = nullptr;
      }
    }
    if (frame.Element) {
      frame.Attributes = frame.Element->Attributes();
      // A pass of its own, because "_.VarType" changes the meaning of "VarType" and may stand
      // behind it in the tag.
      for (int32_t i = 0; i < fParser.AttributeCount(); ++i) {
        const auto& a = fParser.Attribute(i);
        if (a.Prefix.empty() && a.LocalName == kValueCompanion) frame.ValueCompanion = true;
      }
      for (int32_t i = 0; i < fParser.AttributeCount(); ++i)
        AttributeArrived(frame, fParser.Attribute(i));
    }
    // An empty tag has no end node, so reading its content would consume the nodes of the parent.
    if (!empty) ReadContent(frame.Element ? frame.Element->Elements() : nullptr, &frame);
    FinishElement(frame);
  }

  void ReportMissing(TFrame& f, std::string_view name) {
    QueueOrRaise(*CreateSenderErrorFmt(f.Element, SConfigAttributeNotExists, {name}), true);
  }

  void AttributeArrived(TFrame& f, const TXmlPullParser::TAttribute& a) {
    // Prefixed attributes, such as xsi:type and the namespace declaration, and a plain xmlns
    // describe the document and are not values of the element.
    if (!a.Prefix.empty() || a.QName == "xmlns") return;
    const std::string_view name = a.LocalName;
    const bool suffixed = name.ends_with(kVarTypeSuffix);  // "_.VarType" and "X.VarType"
    if (suffixed || (name == kVarTypeName && !f.ValueCompanion)) {
      // "Limit.VarType" without its suffix of eight characters leaves the base "Limit".
      // "_.VarType" and plain "VarType" belong to the element's own value, whose name is empty.
      const std::string_view base = suffixed && name != kValueCompanion
                                        ? name.substr(0, name.size() - kVarTypeSuffix.size())
                                        : std::string_view();
      CompanionArrived(f, name, base, a.Value());
      // A suffixed name is a companion and nothing else. Plain "VarType" goes on, because it may
      // also be a declared attribute that has to be stored.
      if (suffixed) return;
    }
    TQZConfigAttributeCursor c;
    if (!f.Attributes->TryFindAttribute(name, c)) {
      ReportMissing(f, name);
      return;
    }
    if (c.DataType() == sdtVariant) {
      VariantValueArrived(f, c, name, a.Value());
    } else {
      // An error of the conversion is not caught here and ends the reading, while an unknown name
      // goes through QueueOrRaise and may let it continue.
      c.SetValue(TextToValue(a.Value(), c.Entry()));
    }
  }

  void TextArrived(TFrame& f, std::string_view text) {
    TQZConfigAttributeCursor c;
    if (!f.Attributes->TryFindAttribute({}, c)) {
      ReportMissing(f, {});
      return;
    }
    if (c.DataType() == sdtVariant) {
      VariantValueArrived(f, c, {}, text);
    } else {
      c.SetValue(TextToValue(text, c.Entry()));
    }
  }

  // A plain search, as few halves wait at a time. The iterator is lost once the list is added to
  // or erased from.
  static std::vector<TPending>::iterator FindPending(TFrame& f, std::string_view name) {
    return std::find_if(f.Pending.begin(), f.Pending.end(),
                        [&](const TPending& p) { return p.Name == name; });
  }

  void StoreVariant(TFrame& f, std::string_view base, Variant value) {
    TQZConfigAttributeCursor c;
    if (!f.Attributes->TryFindAttribute(base, c)) {
      ReportMissing(f, base);
      return;
    }
    c.SetValue(std::move(value));
  }

  void CompanionArrived(TFrame& f, std::string_view fullName, std::string_view base,
                        std::string_view text) {
    const TVarType code = CompanionReadCode(text);
    // Empty and Null have no value text, so there is no partner to wait for. A text that comes for
    // such a value later remains pending and is reported by FinishElement.
    if (code == varEmpty || code == varNull) {
      StoreVariant(f, base, code == varNull ? Variant::Null() : Variant());
      return;
    }
    // The value came first. For Limit="5" Limit.VarType="vrtInteger" the text "5" waits under
    // "Limit", is found here by its base name and is stored as an Integer.
    auto it = FindPending(f, base);
    if (it != f.Pending.end()) {
      // Taken out before the erase, which destroys the entry the text lives in.
      const std::string valueText = std::move(it->Text);
      f.Pending.erase(it);
      StoreVariant(f, base, TextToVariant(valueText, code));
      return;
    }
    f.Pending.push_back({std::string(fullName), std::string(text)});
  }

  void VariantValueArrived(TFrame& f, TQZConfigAttributeCursor& c, std::string_view name,
                           std::string_view text) {
    std::vector<TPending>::iterator it;
    if (name.empty()) {
      // The element's value can have its companion under either name. AttributeArrived does not
      // queue "VarType" once "_.VarType" is present, so the two do not compete.
      it = FindPending(f, kVarTypeName);
      if (it == f.Pending.end()) it = FindPending(f, kValueCompanion);
    } else {
      std::string key(name);
      key += kVarTypeSuffix;
      it = FindPending(f, key);
    }
    if (it != f.Pending.end()) {
      const TVarType code = CompanionReadCode(it->Text);
      f.Pending.erase(it);
      c.SetValue(TextToVariant(text, code));
      return;
    }
    // No companion so far: the text waits until CompanionArrived fetches it or FinishElement
    // settles it.
    f.Pending.push_back({std::string(name), std::string(text)});
  }

  void FinishElement(TFrame& f) {
    if (f.Element) {
      TQZConfigAttributeCursor value;
      const bool hasValue = f.Attributes->TryFindAttribute({}, value);
      // <X></X> holds an empty text value, unlike <X/>.
      if (hasValue && !f.EmptyTag && !f.SawContent && !value.IsAssigned()) {
        if (value.DataType() == sdtString) value.SetValue(std::string());
        if (value.DataType() == sdtChar) value.SetValue(int64_t{0});
      }
      if (hasValue && value.DataType() == sdtVariant) {
        // A companion of the value whose text never came: an empty text.
        for (std::string_view key : {kVarTypeName, kValueCompanion}) {
          auto it = FindPending(f, key);
          if (it == f.Pending.end()) continue;
          const TVarType code = CompanionReadCode(it->Text);
          if (code == varOleStr || code == varString || code == varUString || code == varVariant) {
            f.Pending.erase(it);
            value.SetValue(TextToVariant({}, code));
          }
        }
        // What waits under the empty name is a text without a companion. It becomes untyped text,
        // to be converted when a reader asks for a certain type.
        auto it = FindPending(f, {});
        // An element written with children had no value (the writer writes one or the
        // other): an empty value here would make the next save drop the children.
        if (!value.IsAssigned() && (it != f.Pending.end() || !f.SawElement)) {
          std::string text;
          if (it != f.Pending.end()) {
            text = std::move(it->Text);
            f.Pending.erase(it);
          }
          value.SetValue(MakeConfigXMLVariant(std::move(text)));
          TQZConfigAttributeCursor varType;
          // Brings a declared "VarType" in line with the untyped value, so the next save finds it
          // standing for the companion and writes no "_.VarType" beside it.
          if (f.Attributes->TryFindAttribute(kVarTypeName, varType))
            varType.SetValue(TextToValue("vrtVariant", varType.Entry()));
        }
      }
    }
    // What is left has no partner: a named Variant without its companion, or a companion whose
    // value is missing. Each is reported by the name it waited under.
    std::vector<TPending> left = std::move(f.Pending);
    f.Pending.clear();
    for (const TPending& p : left)
      QueueOrRaise(*CreateErrorFmt(SConfigXMLAttributeValueNotRead, {p.Name}), true);
  }

  TXmlPullParser fParser;
};

// Reads from the current position to the end. The stream size only serves to reserve memory,
// capped at 2^28 bytes so that a wrong size cannot demand more; the loop itself ends when Read
// returns nothing.
std::string ReadAll(IQZStream* stream) {
  std::string data;
  const int64_t left = stream->get_Size() - stream->get_Position();
  if (left > 0) data.reserve(static_cast<size_t>(std::min<int64_t>(left, int64_t{1} << 28)));
  uint8_t buf[65536];
  for (;;) {
    const int32_t n =
        stream->Read(std::span<uint8_t>(buf, sizeof buf), static_cast<int32_t>(sizeof buf));
    if (n <= 0) break;
    data.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return data;
}

// The untyped text kind's conversion: to a string the text itself, to another code the text
// read as the reader reads a text with that stated type.
Variant CastUntyped(const Variant& value, TVarType castType) {
  const Variant& v = value.Deref();
  // Any other target goes through the conversion the reader uses, so a text that does not fit
  // raises the same errors as in a document.
  if (castType == varString) return Variant(v.RawString());
  return TextToVariant(v.RawString(), castType);
}

}  // namespace

// ---------------------------------------------------------------------------------------

void WriteConfigXML(TQZConfig* config, IQZStream* stream, bool withByteOrderMark) {
  // The writer is made for one call and flushes its last buffer inside WriteConfig, so nothing is
  // left over when it goes out of scope.
  TConfigXMLWriter writer(stream, withByteOrderMark);
  writer.WriteConfig(config);
}

void WriteConfigXML(IQZConfig* config, IQZStream* stream, bool withByteOrderMark) {
  WriteConfigXML(AsTreeConfig(config), stream, withByteOrderMark);
}

void ReadConfigXML(TQZConfig* config, IQZStream* stream) {
  // The whole stream is loaded and its prolog checked before the tree is touched. The elements are
  // then added one by one without clearing the configuration first, so an error further on leaves
  // those already added in place.
  TConfigXmlReader reader(ReadAll(stream));
  reader.Read(config);
}

void ReadConfigXML(IQZConfig* config, IQZStream* stream) {
  ReadConfigXML(AsTreeConfig(config), stream);
}

// An empty result means that the code is not in the table. The search is linear, which is enough
// for a function the parser calls only on errors.
std::string GetXmlLiteErrorText(uint32_t code) {
  for (const auto& e : kXmlErrorTexts)
    if (e.Code == code) return std::string(e.Text);
  return {};
}

// Zero stands for no such kind, as in ConfigUntypedTextKind.
TVarType ConfigXMLVariantType() noexcept {
  return gUntypedRegistered.load(std::memory_order_acquire) ? kUntypedTextCode : TVarType{0};
}

// Puts the code on the text without looking at the registration. The writer recognises such a
// Variant only once RegisterConfigXML has run, so that has to come first.
Variant MakeConfigXMLVariant(std::string text) {
  return Variant::String(std::move(text), kUntypedTextCode);
}

void RegisterConfigXML() {
  // The flag is raised before the cast is installed, and FinalizeConfigXML goes the other way
  // round, so as long as the cast is in place the kind is recognised here too.
  gUntypedRegistered.store(true, std::memory_order_release);
  SetConfigUntypedTextKind(kUntypedTextCode, &CastUntyped);
}

void FinalizeConfigXML() noexcept {
  // The cast is removed only while it still belongs to this kind; one registered since for another
  // type code is left alone.
  if (ConfigUntypedTextKind() == kUntypedTextCode) SetConfigUntypedTextKind(0, nullptr);
  gUntypedRegistered.store(false, std::memory_order_release);
}

}  // namespace qz
