/*
 * Converts, prints, parses, compares and hashes Variants by type code or by data type. Numbers
 * pass through Num, which keeps signed, unsigned and real values apart, so integers are compared
 * and range-checked without first being rounded to a double. VarAsType casts to a type code on top
 * of that, and the text functions, typed reads and VarToDataType call it once they have dealt with
 * null or string input. Comparison comes in two forms: VarCompareValuesEx can answer that values
 * are not comparable, while VarCompareValues gives a total order. Deref at a function's entry
 * makes a by-reference Variant act as its target.
 */
#include "core/values/value_convert.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

// ---------------------------------------------------------------------------------------
// Number, Boolean and date texts of the conversions (nil settings: the run-time defaults).
namespace vt {

constexpr TQZMessage<1> SBoolConvertError =
    "\"%s\" string cannot be converted to the boolean value";

std::string BoolText(bool b, const TQZLocaleSettings* ls) { return BoolToStr(b, ls); }
std::string FloatText(double d, const TQZLocaleSettings* ls) {
  return FloatToStr(d, FormatPart(ls));
}
std::string DateTimeText(double d, const TQZLocaleSettings* ls) {
  return DateTimeToStr(d, FormatPart(ls));
}
std::string FormatDateTimeText(std::string_view format, double d, const TQZLocaleSettings* ls) {
  return FormatDateTime(format, d, FormatPart(ls));
}
std::string FormatFloatText(std::string_view format, double d, const TQZLocaleSettings* ls) {
  // An empty format means the plain text of the number, so callers can pass an optional format
  // straight through.
  return format.empty() ? FloatToStr(d, FormatPart(ls)) : FormatFloat(format, d, FormatPart(ls));
}
std::string FormatIntText(int64_t v, std::string_view format, const TQZLocaleSettings* ls) {
  return FormatInt(v, format, FormatPart(ls));
}
bool TryParseFloat(std::string_view text, const TQZLocaleSettings* ls, double& d) {
  return TryStrToFloatFmt(text, d, FormatPart(ls));
}
double ParseFloat(std::string_view text, const TQZLocaleSettings* ls) {
  return StrToFloatFmt(text, FormatPart(ls));
}
int64_t ParseInt64(std::string_view text) { return StrToInt64(text); }
bool ParseBool(std::string_view text, const TQZLocaleSettings* ls) { return StrToBool(text, ls); }
double ParseDateTime(std::string_view text, const TQZLocaleSettings* ls) {
  return StrToDateTimeFmt(text, FormatPart(ls));
}
Variant GuessVariant(std::string_view text, const TQZLocaleSettings* ls) {
  return GuessVariantText(text, ls);
}
uint64_t Hash(const void* data, size_t n, uint64_t seed) { return HashBytes(data, n, seed); }
int64_t Utf16Length(std::string_view s) {
  return static_cast<int64_t>(Utf16LengthOfUtf8(s.data(), s.size()));
}

}  // namespace vt

bool IsStringType(TVarType t) noexcept {
  return t == varOleStr || t == varString || t == varUString || t == varStrArg || t == varUStrArg ||
         t == varUntypedText;
}

// varShortInt to varUInt64 form one unbroken run of codes; varSmallint and varInteger lie outside
// it and are tested by name.
bool IsIntegerCode(TVarType t) noexcept {
  return t == varSmallint || t == varInteger || (t >= varShortInt && t <= varUInt64);
}

bool IsInterfaceCode(TVarType t) noexcept { return t == varDispatch || t == varUnknown; }

// ---------------------------------------------------------------------------------------
// Exact numbers: every numeric Variant as a signed, unsigned or real value.

struct Num {
  enum Kind : uint8_t { Int, UInt, Real } kind = Int;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// Boolean, currency and date count as numbers here. ToNum relies on this test having passed, since
// its default branch reads the raw integer.
bool IsNumericCode(TVarType t) noexcept {
  return t == varBoolean || IsIntegerCode(t) || t == varSingle || t == varDouble ||
         t == varCurrency || t == varDate;
}

Num ToNum(const Variant& v) noexcept {
  Num n;
  switch (v.ValueType()) {
    case varBoolean:
      n.i = v.RawBoolean() ? 1 : 0;
      break;
    // Kept unsigned because values above INT64_MAX would turn negative in the signed field.
    case varUInt64:
      n.kind = Num::UInt;
      n.u = v.RawUInt64();
      break;
    case varSingle:
    case varDouble:
    case varDate:
      n.kind = Num::Real;
      n.d = v.RawDouble();
      break;
    case varCurrency: {
      // Currency is an integer count of 1/10000 units. A whole amount stays an exact integer, so
      // 30000 becomes Int 3, while 25000 becomes Real 2.5.
      const int64_t s = v.RawInt64();
      if (s % 10000 == 0) {
        n.i = s / 10000;
      } else {
        n.kind = Num::Real;
        n.d = static_cast<double>(s) / 10000.0;
      }
      break;
    }
    default:
      n.i = v.RawInt64();
  }
  return n;
}

// -1, 0, 1; 2 when a NaN takes part.
int CmpIntReal(int64_t i, double d) noexcept {
  if (std::isnan(d)) return 2;
  const double id = static_cast<double>(i);
  if (id < d) return -1;
  if (id > d) return 1;
  // d equals the image of i: an integer value in [-2^63, 2^63].
  if (d >= 9223372036854775808.0) return -1;
  const int64_t di = static_cast<int64_t>(d);
  return i < di ? -1 : (i > di ? 1 : 0);
}

// The same two-step method as CmpIntReal, with 2^64 as the first double that a uint64_t can't
// hold. A negative d is settled by the double comparison, so the cast back never sees one.
int CmpUIntReal(uint64_t u, double d) noexcept {
  if (std::isnan(d)) return 2;
  const double ud = static_cast<double>(u);
  if (ud < d) return -1;
  if (ud > d) return 1;
  if (d >= 18446744073709551616.0) return -1;
  const uint64_t du = static_cast<uint64_t>(d);
  return u < du ? -1 : (u > du ? 1 : 0);
}

int CmpIntUInt(int64_t i, uint64_t u) noexcept {
  // A negative integer must be handled before the cast, which would turn -1 into the largest
  // unsigned value.
  if (i < 0) return -1;
  const auto ui = static_cast<uint64_t>(i);
  return ui < u ? -1 : (ui > u ? 1 : 0);
}

// -1, 0, 1, or 2 when not comparable (a NaN).
int CompareNum(const Num& a, const Num& b) noexcept {
  switch (a.kind) {
    case Num::Int:
      switch (b.kind) {
        case Num::Int:
          return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        case Num::UInt:
          return CmpIntUInt(a.i, b.u);
        case Num::Real:
          return CmpIntReal(a.i, b.d);
      }
      break;
    case Num::UInt:
      switch (b.kind) {
        case Num::Int:
          // Can be negated without a check, because two integers never give 2.
          return -CmpIntUInt(b.i, a.u);
        case Num::UInt:
          return a.u < b.u ? -1 : (a.u > b.u ? 1 : 0);
        case Num::Real:
          return CmpUIntReal(a.u, b.d);
      }
      break;
    case Num::Real:
      switch (b.kind) {
        case Num::Int: {
          const int c = CmpIntReal(b.i, a.d);
          // The 2 must pass through unchanged: as -2 it would look like an ordinary "less" to the
          // callers.
          return c == 2 ? 2 : -c;
        }
        case Num::UInt: {
          const int c = CmpUIntReal(b.u, a.d);
          return c == 2 ? 2 : -c;
        }
        case Num::Real:
          if (std::isnan(a.d) || std::isnan(b.d)) return 2;
          return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
      }
      break;
  }
  return 2;
}

// Total order of numbers: NaN first and equal to NaN.
int OrderNum(const Num& a, const Num& b) noexcept {
  const int c = CompareNum(a, b);
  if (c != 2) return c;
  // CompareNum gave 2, so at least one side is NaN. If both are, they are equal; otherwise the NaN
  // side sorts first, even before negative infinity.
  const bool an = a.kind == Num::Real && std::isnan(a.d);
  const bool bn = b.kind == Num::Real && std::isnan(b.d);
  return an && bn ? 0 : (an ? -1 : 1);
}

// May round integers beyond 2^53. CompareNum doesn't use it for that reason; it serves casts to
// real codes and hashing.
double NumToDouble(const Num& n) noexcept {
  switch (n.kind) {
    case Num::Int:
      return static_cast<double>(n.i);
    case Num::UInt:
      return static_cast<double>(n.u);
    default:
      return n.d;
  }
}

// ---------------------------------------------------------------------------------------
// Platform cast helpers.

// Range of the integer codes.
bool IntFits(TVarType t, int64_t v) noexcept {
  switch (t) {
    case varShortInt:
      return v >= INT8_MIN && v <= INT8_MAX;
    case varByte:
      return v >= 0 && v <= UINT8_MAX;
    case varSmallint:
      return v >= INT16_MIN && v <= INT16_MAX;
    case varWord:
      return v >= 0 && v <= UINT16_MAX;
    case varInteger:
      return v >= INT32_MIN && v <= INT32_MAX;
    case varLongWord:
      return v >= 0 && v <= static_cast<int64_t>(UINT32_MAX);
    // Wider codes have no limit within int64_t. varUInt64 does refuse negatives, but NumToIntCode
    // deals with that code before it gets here.
    default:
      return true;
  }
}

// The C++ type passed to the constructor selects the resulting type code. The casts cut off high
// bits silently, so the value must have passed IntFits first.
Variant MakeInt(TVarType t, int64_t v) {
  switch (t) {
    case varShortInt:
      return Variant(static_cast<int8_t>(v));
    case varByte:
      return Variant(static_cast<uint8_t>(v));
    case varSmallint:
      return Variant(static_cast<int16_t>(v));
    case varWord:
      return Variant(static_cast<uint16_t>(v));
    case varInteger:
      return Variant(static_cast<int32_t>(v));
    case varLongWord:
      return Variant(static_cast<uint32_t>(v));
    case varUInt64:
      return Variant(static_cast<uint64_t>(v));
    default:
      return Variant(static_cast<int64_t>(v));
  }
}

// A number converted to an integer code: reals rounded to nearest, ties to even.
Variant NumToIntCode(const Num& n, TVarType from, TVarType to) {
  if (n.kind == Num::Real) {
    const double d = n.d;
    if (std::isnan(d)) RaiseVarOverflowError(from, to);
    const double r = std::nearbyint(d);  // the default rounding mode: ties to even
    if (to == varUInt64) {
      // Tested after rounding, so -0.4 becomes -0.0, passes as >= 0 and gives 0. The upper bound
      // is strict because 2^64 itself does not fit.
      if (!(r >= 0 && r < 18446744073709551616.0)) RaiseVarOverflowError(from, to);
      return Variant(static_cast<uint64_t>(r));
    }
    // INT64_MAX has no exact double, so the check is against 2^63 with a strict comparison. It
    // must come before the cast, which is undefined for values out of range.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
      RaiseVarOverflowError(from, to);
    const auto i = static_cast<int64_t>(r);
    if (!IntFits(to, i)) RaiseVarOverflowError(from, to);
    return MakeInt(to, i);
  }
  if (n.kind == Num::UInt) {
    if (to == varUInt64) return Variant(n.u);
    // Compared as unsigned before the cast; after it, a large value would be negative and could
    // pass a signed range check.
    if (n.u > static_cast<uint64_t>(INT64_MAX)) RaiseVarOverflowError(from, to);
    const auto i = static_cast<int64_t>(n.u);
    if (!IntFits(to, i)) RaiseVarOverflowError(from, to);
    return MakeInt(to, i);
  }
  if (to == varUInt64) {
    if (n.i < 0) RaiseVarOverflowError(from, to);
    return Variant(static_cast<uint64_t>(n.i));
  }
  if (!IntFits(to, n.i)) RaiseVarOverflowError(from, to);
  return MakeInt(to, n.i);
}

// Converts a number to any numeric code; from is used just for the error text. Integer codes fall
// through to NumToIntCode.
Variant NumToCode(const Num& n, TVarType from, TVarType to) {
  switch (to) {
    case varBoolean: {
      // NaN is neither zero nor a meaningful True, so it raises a cast error. Any other nonzero
      // number, such as 0.5, is True.
      if (n.kind == Num::Real && std::isnan(n.d)) RaiseVarCastError(from, to);
      return Variant(n.kind == Num::Int ? n.i != 0 : (n.kind == Num::UInt ? n.u != 0 : n.d != 0));
    }
    case varSingle: {
      const double d = NumToDouble(n);
      // Infinity and NaN exist in float too and pass through. A finite value above the float range
      // raises instead of becoming infinity.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        RaiseVarOverflowError(from, to);
      return Variant(static_cast<float>(d));
    }
    case varDouble:
      return Variant(NumToDouble(n));
    case varDate: {
      const double d = NumToDouble(n);
      // The limits apply to ordinary numbers. NaN skips them explicitly and is stored as a date
      // holding NaN.
      if (!std::isnan(d) && (d < MinDateTimeValue || d > MaxDateTimeValue))
        RaiseVarOverflowError(from, to);
      return Variant::Date(d);
    }
    case varCurrency: {
      // Integers that can be scaled without overflow avoid the double, which would lose low digits
      // of large amounts. Others go on to the real path, where the range check catches them.
      if (n.kind == Num::Int && n.i >= INT64_MIN / 10000 && n.i <= INT64_MAX / 10000)
        return Variant(TCurrency{n.i * 10000});
      const double s = std::nearbyint(NumToDouble(n) * 10000.0);
      // Written as a negated range test so that NaN, for which both comparisons are false, also
      // raises.
      if (!(s >= -9223372036854775808.0 && s < 9223372036854775808.0))
        RaiseVarOverflowError(from, to);
      return Variant(TCurrency{static_cast<int64_t>(s)});
    }
    default:
      return NumToIntCode(n, from, to);
  }
}

// Text of a Variant by the platform's Variant-to-text rule.
std::string PlatformText(const Variant& v, const TQZLocaleSettings* ls) {
  const TVarType t = v.ValueType();
  // Empty and Null, the two lowest codes, give an empty text and no error.
  if (t <= varNull) return {};
  if (IsStringType(t)) return v.RawString();
  switch (t) {
    case varBoolean:
      return vt::BoolText(v.RawBoolean(), ls);
    case varUInt64:
      return std::to_string(v.RawUInt64());
    case varSingle:
    case varDouble:
      return vt::FloatText(v.RawDouble(), ls);
    case varCurrency:
      // Undoes the 1/10000 scaling, so a raw 25000 prints as 2.5.
      return vt::FloatText(static_cast<double>(v.RawInt64()) / 10000.0, ls);
    case varDate:
      return vt::DateTimeText(v.RawDouble(), ls);
    default:
      if (IsIntegerCode(t)) return std::to_string(v.RawInt64());
  }
  // Reached by codes without a text form, such as interfaces.
  RaiseVarCastError(t, varString);
}

// A string parsed into the code `to`.
Variant StringToCode(const std::string& s, TVarType from, TVarType to,
                     const TQZLocaleSettings* ls) {
  switch (to) {
    case varBoolean:
      return Variant(vt::ParseBool(s, ls));
    case varDate:
      return Variant::Date(vt::ParseDateTime(s, ls));
    case varSingle:
    case varDouble:
    case varCurrency: {
      // The text is read as a real and then sent through NumToCode, so the range checks and
      // currency scaling are the same as for a numeric source.
      Num n;
      n.kind = Num::Real;
      n.d = vt::ParseFloat(s, ls);
      return NumToCode(n, from, to);
    }
    default: {
      Num n;
      // Tries an unsigned parse first, since values such as 18446744073709551615 don't fit the
      // signed parser below. std::from_chars skips neither spaces nor a plus sign, so both are
      // removed by hand. Text with a minus sign, or text not consumed to its end, goes on to
      // ParseInt64, which accepts or refuses it.
      if (to == varUInt64 && !s.empty() && s.find('-') == std::string::npos) {
        uint64_t u = 0;
        std::string_view sv(s);
        while (!sv.empty() && sv.front() == ' ') sv.remove_prefix(1);
        if (!sv.empty() && sv.front() == '+') sv.remove_prefix(1);
        const auto [p, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), u);
        if (ec == std::errc() && p == sv.data() + sv.size()) return Variant(u);
      }
      n.i = vt::ParseInt64(s);
      return NumToCode(n, from, to);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Data types.

TQZDataType VarTypeToDataType(TVarType type) noexcept {
  switch (type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return dtInteger;
    case varSingle:
    case varDouble:
    case varCurrency:
      return dtFloat;
    case varDate:
      return dtDateTime;
    case varOleStr:
    case varStrArg:
    case varUStrArg:
    case varString:
    case varUString:
    case varUntypedText:
      return dtString;
    case varDispatch:
    case varVariant:
    case varUnknown:
      return dtVariant;
    case varBoolean:
      return dtBoolean;
    default:
      return dtNone;
  }
}

TQZDataType VarDataType(const Variant& v) noexcept { return VarTypeToDataType(v.ValueType()); }

bool VarIsDataType(const Variant& v, TQZDataType dataType) noexcept {
  return VarDataType(v) == dataType;
}

bool VarDataTypeInSet(const Variant& v, TQZDataTypes dataTypes) noexcept {
  return dataTypes.Contains(VarDataType(v));
}

bool VarIsIntegerType(const Variant& v) noexcept { return IsIntegerCode(v.ValueType()); }

TVarType DataTypeToVarType(TQZDataType dataType) noexcept {
  // Indexed by the data type's numeric value, so the entries must stay in the order of the
  // TQZDataType enumerators. A value outside the table gives varNull.
  static constexpr TVarType kCodes[kDataTypeCount] = {varNull,  varBoolean, varDate,   varDouble,
                                                      varInt64, varString,  varVariant};
  return dataType < kDataTypeCount ? kCodes[dataType] : varNull;
}

// Packs a type code into one byte; CompactCodeToVarType reverses it. Codes up to varDate keep
// their value, Boolean is 8 and the integer run from varShortInt takes 9 to 14, so varWord becomes
// 11. Changing a number here means changing the other function too.
uint8_t VarTypeToCompactCode(TVarType type) noexcept {
  if (type <= varDate) return static_cast<uint8_t>(type);
  switch (type) {
    case varBoolean:
      return 8;
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return static_cast<uint8_t>(type - varShortInt + 9);
    case varOleStr:
    case varString:
    case varUString:
      // The string codes listed share one number, so reading it back gives varString whatever the
      // original string code was.
      return 15;
    case varVariant:
      return 17;
    default:
      // Stands for codes with no compact form. It has no case of its own on the way back, where it
      // ends as varEmpty.
      return 16;
  }
}

TVarType CompactCodeToVarType(uint8_t code) noexcept {
  if (code <= 7) return code;
  if (code == 8) return varBoolean;
  if (code >= 9 && code <= 14) return static_cast<TVarType>(varShortInt + code - 9);
  if (code == 15) return varString;
  if (code == 17) return varVariant;
  return varEmpty;
}

// ---------------------------------------------------------------------------------------
// Platform cast.

Variant VarAsType(const Variant& v0, TVarType to, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  const TVarType from = v.VarType();
  if (to == varVariant || to == from) return v;
  if (to == varEmpty) return Variant();
  if (to == varNull) return Variant::Null();
  // Null converts to nothing else and raises here. Empty goes on: it becomes an empty text or,
  // further down, the number 0.
  if (from == varNull) RaiseVarCastError(from, to);
  if (IsStringType(to)) {
    // Between string codes the text is kept and just the code changes.
    if (IsStringType(from)) return Variant::String(v.RawString(), to);
    return Variant::String(PlatformText(v, ls), to);
  }
  if (IsInterfaceCode(to)) {
    if (IsInterfaceCode(from)) {
      return to == varUnknown ? Variant(v.RawInterface()) : Variant::Dispatch(v.RawInterface());
    }
    RaiseVarCastError(from, to);
  }
  const bool numericTarget = IsNumericCode(to);
  if (!numericTarget) RaiseVarCastError(from, to);
  if (from == varEmpty) return NumToCode(Num{}, from, to);
  if (IsNumericCode(from)) return NumToCode(ToNum(v), from, to);
  if (IsStringType(from)) return StringToCode(v.RawString(), from, to, ls);
  RaiseVarCastError(from, to);
}

// ---------------------------------------------------------------------------------------
// Text.

std::string VarToStrByType(const Variant& v0, TQZDataType dataType, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  if (v.IsNullOrEmpty()) return {};
  switch (dataType) {
    case dtNone:
      return {};
    case dtDateTime:
      return vt::DateTimeText(VarAsType(v, varDate, ls).RawDouble(), ls);
    case dtFloat:
      return vt::FloatText(VarAsType(v, varDouble, ls).RawDouble(), ls);
    case dtInteger:
      // Unsigned values above INT64_MAX would fail the cast to varInt64, so they are printed
      // directly.
      if (v.VarType() == varUInt64) return std::to_string(v.RawUInt64());
      return std::to_string(VarAsType(v, varInt64, ls).RawInt64());
    case dtString:
      return PlatformText(v, ls);
    case dtBoolean:
      return vt::BoolText(VarAsType(v, varBoolean, ls).RawBoolean(), ls);
    case dtVariant: {
      // dtVariant means the value's own type. The recursion goes one level deep, because own is
      // neither dtVariant nor dtNone when it is called.
      const TQZDataType own = VarDataType(v);
      if (own == dtVariant || own == dtNone) return PlatformText(v, ls);
      return VarToStrByType(v, own, ls);
    }
  }
  return PlatformText(v, ls);
}

std::string VarToStr(const Variant& v, const TQZLocaleSettings* ls) {
  return VarToStrByType(v, VarDataType(v), ls);
}

// False means there was no value, not that conversion failed; a value without a text form still
// raises.
bool TryVarToStr(const Variant& v, std::string& text, const TQZLocaleSettings* ls) {
  if (v.IsNullOrEmpty()) {
    text.clear();
    return false;
  }
  text = VarToStr(v, ls);
  return true;
}

std::string VarToStrByTypeDefault(const Variant& v, TQZDataType dataType) {
  return VarToStrByType(v, dataType, nullptr);
}

// Follows VarToStrByType, but the format affects dates, reals and integers only. Strings and
// Booleans ignore it.
std::string FormatVarByType(std::string_view format, const Variant& v0, TQZDataType dataType,
                            const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  if (v.IsNullOrEmpty()) return {};
  switch (dataType) {
    case dtNone:
      return {};
    case dtDateTime:
      return vt::FormatDateTimeText(format, VarAsType(v, varDate, ls).RawDouble(), ls);
    case dtFloat:
      return vt::FormatFloatText(format, VarAsType(v, varDouble, ls).RawDouble(), ls);
    case dtInteger:
      return vt::FormatIntText(VarAsType(v, varInt64, ls).RawInt64(), format, ls);
    case dtString:
      return PlatformText(v, ls);
    case dtBoolean:
      return vt::BoolText(VarAsType(v, varBoolean, ls).RawBoolean(), ls);
    case dtVariant: {
      const TQZDataType own = VarDataType(v);
      if (own == dtVariant || own == dtNone) return PlatformText(v, ls);
      return FormatVarByType(format, v, own, ls);
    }
  }
  return {};
}

// Length in the unit that belongs to the string code: UTF-16 units for the wide codes, bytes for
// the others. Strings are held as UTF-8, so "é" counts 1 as varUString and 2 as varString.
// Non-strings give the byte length of their text.
int64_t VarStrLength(const Variant& v0) {
  const Variant& v = v0.Deref();
  const TVarType t = v.VarType();
  if (t <= varNull) return 0;
  if (t == varOleStr || t == varUString || t == varUStrArg) return vt::Utf16Length(v.RawString());
  if (IsStringType(t)) return static_cast<int64_t>(v.RawString().size());
  return static_cast<int64_t>(VarToStr(v).size());
}

Variant VarToTruncatedStr(const Variant& v, int32_t maximum, std::u16string_view suffix) {
  return Variant(TruncateText(VarToStr(v), maximum, suffix));
}

// Replaces v in place with text, whatever type it had. A caller that still needs the typed value
// must copy it first.
void VarToDisplayStr(Variant& v) { v = VarToTruncatedStr(v, 5000, u"\u2026"); }

// ---------------------------------------------------------------------------------------
// Typed reads.

bool TryVarToBoolean(const Variant& v0, bool& result, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  result = false;
  if (v.IsNullOrEmpty()) return false;
  if (v.IsString()) {
    result = vt::ParseBool(v.RawString(), ls);
    return true;
  }
  result = VarAsType(v, varBoolean, ls).RawBoolean();
  return true;
}

bool TryVarToDateTime(const Variant& v0, double& result, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  result = 0;
  if (v.IsNullOrEmpty()) return false;
  if (v.IsString()) {
    result = vt::ParseDateTime(v.RawString(), ls);
    return true;
  }
  // Casts to varDouble, not varDate, so a number is taken as a day count without the date range
  // check that NumToCode makes for varDate.
  result = VarAsType(v, varDouble, ls).RawDouble();
  return true;
}

bool TryVarToFloat(const Variant& v0, double& result, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  // A double is itself (VarAsType's own answer, without its copy).
  if (v.VarType() == varDouble) {
    result = v.RawDouble();
    return true;
  }
  result = 0;
  if (v.IsNullOrEmpty()) return false;
  if (v.IsString()) {
    result = vt::ParseFloat(v.RawString(), ls);
    return true;
  }
  result = VarAsType(v, varDouble, ls).RawDouble();
  return true;
}

bool TryVarToInt64(const Variant& v0, int64_t& result, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  // A 64-bit integer is itself (VarAsType's own answer, without its copy).
  if (v.VarType() == varInt64) {
    result = v.RawInt64();
    return true;
  }
  result = 0;
  if (v.IsNullOrEmpty()) return false;
  // String input is parsed as an integer directly and doesn't pass through a double, so large
  // numbers keep all their digits.
  if (v.IsString()) {
    result = vt::ParseInt64(v.RawString());
    return true;
  }
  result = VarAsType(v, varInt64, ls).RawInt64();
  return true;
}

bool VarToBooleanDef(const Variant& v, const TQZLocaleSettings* ls) {
  // Null raises, while Empty passes and yields false. The three functions after this one make the
  // same distinction, with 0 for Empty.
  if (v.IsNull()) RaiseVarCastError(varNull, varBoolean);
  bool r = false;
  TryVarToBoolean(v, r, ls);
  return r;
}

double VarToDateTimeDef(const Variant& v, const TQZLocaleSettings* ls) {
  if (v.IsNull()) RaiseVarCastError(varNull, varDate);
  double r = 0;
  TryVarToDateTime(v, r, ls);
  return r;
}

double VarToFloatDef(const Variant& v, const TQZLocaleSettings* ls) {
  if (v.IsNull()) RaiseVarCastError(varNull, varDouble);
  double r = 0;
  TryVarToFloat(v, r, ls);
  return r;
}

int64_t VarToInt64Def(const Variant& v, const TQZLocaleSettings* ls) {
  if (v.IsNull()) RaiseVarCastError(varNull, varInt64);
  int64_t r = 0;
  TryVarToInt64(v, r, ls);
  return r;
}

// ---------------------------------------------------------------------------------------
// Conversion between data types.

Variant StrToVarByType(std::string_view text, TQZDataType dataType, const TQZLocaleSettings* ls) {
  switch (dataType) {
    case dtNone:
      return Variant(std::string());
    case dtBoolean:
      return Variant(vt::ParseBool(text, ls));
    case dtDateTime:
      return Variant::Date(vt::ParseDateTime(text, ls));
    case dtFloat:
      return Variant(vt::ParseFloat(text, ls));
    case dtInteger:
      return Variant(vt::ParseInt64(text));
    case dtString:
      return Variant(text);
    case dtVariant:
      return vt::GuessVariant(text, ls);
  }
  return Variant(text);
}

Variant VarToDataType(const Variant& v0, TQZDataType dataType, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  const TQZDataType own = VarDataType(v);
  // Same data type means no change at all, so a varByte asked for dtInteger stays a varByte
  // instead of widening to varInt64.
  if (own == dataType) return v;
  if (v.IsString()) return StrToVarByType(v.RawString(), dataType, ls);
  // Must come before the casts: Null gives an empty text here but would raise in VarAsType.
  if (dataType == dtString) return Variant(VarToStrByType(v, own, ls));
  // Booleans map to 1 and 0 directly. Targets not listed break out to the general cast, which
  // gives Null for dtNone and the value itself for dtVariant.
  if (v.VarType() == varBoolean) {
    const bool b = v.RawBoolean();
    switch (dataType) {
      case dtDateTime:
        return Variant::Date(b ? 1.0 : 0.0);
      case dtFloat:
        return Variant(b ? 1.0 : 0.0);
      case dtInteger:
        return Variant(static_cast<int64_t>(b ? 1 : 0));
      default:
        break;
    }
  }
  return VarAsType(v, DataTypeToVarType(dataType), ls);
}

// Converts by way of text, unlike VarToDataType, so a value is accepted only if its printed form
// parses as the target. The float 2.5 prints as "2.5" and is then parsed as an integer, not
// rounded. Null and Empty are returned unchanged.
Variant VarCastToDataType(const Variant& v0, TQZDataType dataType, const TQZLocaleSettings* ls) {
  const Variant& v = v0.Deref();
  if (v.IsNullOrEmpty()) return v;
  const TQZDataType own = VarDataType(v);
  if (own == dataType) return v;
  const std::string text = VarToStrByType(v, own, ls);
  // Refuses any text that reads as a number, so 1 and "1" raise here, while VarToDataType turns
  // the number 1 into True.
  if (dataType == dtBoolean) {
    double d = 0;
    if (vt::TryParseFloat(text, ls, d))
      CreateConvertErrorStr(vt::SBoolConvertError, text, ExceptClassOf<EConvertError>)->Raise();
  }
  return StrToVarByType(text, dataType, ls);
}

// ---------------------------------------------------------------------------------------
// Comparison.

namespace {

int Sign(int c) noexcept { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Turns the internal result, where 2 means not comparable, into the public codes. The 2 has to be
// tested first, as it would otherwise count as greater.
int OutcomeOf(int c) noexcept {
  return c == 2 ? vcrNotComparable : (c < 0 ? vcrLess : (c > 0 ? vcrGreater : vcrEqual));
}

int CompareTexts(const Variant& a, const Variant& b, const TQZLocaleSettings* ls,
                 bool caseSensitive) {
  auto textOf = [&](const Variant& v) {
    return v.VarType() == varString ? v.RawString() : VarToStrByType(v, dtVariant, ls);
  };
  const std::string x = textOf(a);
  const std::string y = textOf(b);
  // Sign limits the result to -1, 0 or 1. A raw 2 from a string comparison would be taken by
  // OutcomeOf for "not comparable".
  return Sign(caseSensitive ? CompareStrings(x, y, ls) : CompareText(x, y, ls));
}

bool IsTypedNumeric(TQZDataType dt) noexcept {
  return dt == dtBoolean || dt == dtDateTime || dt == dtFloat || dt == dtInteger;
}

// Rank of a value's kind in the total order.
int KindRank(const Variant& v) noexcept {
  const TVarType t = v.VarType();
  if (t <= varNull) return 0;
  if (IsNumericCode(t)) return 1;
  if (IsStringType(t)) return 2;
  if (IsInterfaceCode(t)) return 3;
  return 4;
}

// Interfaces are equal when they are the same pointer. The order follows the addresses as
// integers, so it is consistent within a run but may differ between runs.
int CompareAddresses(const Variant& a, const Variant& b) noexcept {
  const auto x = reinterpret_cast<uintptr_t>(a.RawInterface().get());
  const auto y = reinterpret_cast<uintptr_t>(b.RawInterface().get());
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

int VarCompareValuesEx(const Variant& a0, const Variant& b0, const TQZLocaleSettings* ls,
                       TQZDataType dataType, bool caseSensitive, TQZStrNumCompareMode mode) {
  const Variant& a = a0.Deref();
  const Variant& b = b0.Deref();
  // Null is not comparable even to Null. Returning here also keeps Null away from the conversions
  // below, which would raise on it.
  if (a.IsNullOrEmpty() || b.IsNullOrEmpty()) return vcrNotComparable;
  if (IsTypedNumeric(dataType)) {
    // Both sides are converted to the requested type first. Text that doesn't parse raises here,
    // unlike in the mixed string and number case further down.
    const Variant x = VarToDataType(a, dataType, ls);
    const Variant y = VarToDataType(b, dataType, ls);
    return OutcomeOf(CompareNum(ToNum(x), ToNum(y)));
  }
  if (dataType == dtString) return OutcomeOf(CompareTexts(a, b, ls, caseSensitive));
  const TVarType ta = a.VarType();
  const TVarType tb = b.VarType();
  const bool na = IsNumericCode(ta), nb = IsNumericCode(tb);
  // From here on the data type gives no direction, so the stored codes decide. Two numbers of
  // different codes compare by exact value, so True equals 1.
  if (na && nb) return OutcomeOf(CompareNum(ToNum(a), ToNum(b)));
  if (IsInterfaceCode(ta) && IsInterfaceCode(tb)) return OutcomeOf(CompareAddresses(a, b));
  if (IsStringType(ta) && IsStringType(tb)) return OutcomeOf(CompareTexts(a, b, ls, caseSensitive));
  const bool strNum = (IsStringType(ta) && nb) || (na && IsStringType(tb));
  if (!strNum || mode == snmNotComparable) return vcrNotComparable;
  if (mode == snmAsText) return OutcomeOf(CompareTexts(a, b, ls, caseSensitive));
  // The string read as the number's data type; a text that is no such number is not
  // comparable.
  const Variant& num = na ? a : b;
  const Variant& str = na ? b : a;
  Variant conv;
  try {
    // The number's type decides how the text is read. Against the integer 2, the text "1.5" must
    // parse as an integer; against the float 2.0 it parses as 1.5 and compares as less.
    conv = StrToVarByType(str.RawString(), VarDataType(num), ls);
  } catch (const Exception&) {
    return vcrNotComparable;
  }
  const int c = CompareNum(ToNum(num), ToNum(conv));
  // The comparison ran with the number on the left. If the number was b, the sign is flipped back,
  // but 2 must stay 2 because -2 would be reported as less.
  return OutcomeOf(na || c == 2 ? c : -c);
}

int VarCompareValues(const Variant& a0, const Variant& b0, const TQZLocaleSettings* ls,
                     TQZDataType dataType, bool caseSensitive) {
  const Variant& a = a0.Deref();
  const Variant& b = b0.Deref();
  const bool an = a.IsNullOrEmpty(), bn = b.IsNullOrEmpty();
  // Null and Empty count as equal to each other and sort before all values.
  if (an || bn) return an && bn ? 0 : (an ? -1 : 1);
  if (IsTypedNumeric(dataType)) {
    const Variant x = VarToDataType(a, dataType, ls);
    const Variant y = VarToDataType(b, dataType, ls);
    return OrderNum(ToNum(x), ToNum(y));
  }
  if (dataType == dtString) return CompareTexts(a, b, ls, caseSensitive);
  const int ra = KindRank(a), rb = KindRank(b);
  // Different kinds are ordered by rank without looking at their content. Unlike
  // VarCompareValuesEx, text is never parsed to meet a number here, which would break transitivity
  // among mixed values.
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 1:
      return OrderNum(ToNum(a), ToNum(b));
    case 2:
      return CompareTexts(a, b, ls, caseSensitive);
    case 3:
      return CompareAddresses(a, b);
    default:
      // Values of the remaining kinds have no order and all count as equal.
      return 0;
  }
}

bool VarSameValue(const Variant& a, const Variant& b, const TQZLocaleSettings* ls,
                  TQZDataType dataType, bool caseSensitive) {
  // Built on the total order, so two Nulls are the same value and so are two NaNs. VarSameValueEx
  // answers false for both pairs.
  return VarCompareValues(a, b, ls, dataType, caseSensitive) == 0;
}

bool VarSameValueEx(const Variant& a, const Variant& b, const TQZLocaleSettings* ls,
                    TQZDataType dataType, bool caseSensitive, TQZStrNumCompareMode mode) {
  return VarCompareValuesEx(a, b, ls, dataType, caseSensitive, mode) == vcrEqual;
}

bool VarSameTypeAndValue(const Variant& a, const Variant& b) noexcept { return a == b; }

bool VarCompareByOperator(const Variant& a, const Variant& b, TQZRelationType relation,
                          const TQZLocaleSettings* ls, TQZDataType dataType, bool caseSensitive,
                          TQZStrNumCompareMode mode) {
  // These four relations look at a alone and return before b is checked, so b may hold anything.
  // The truth tests raise on Null but treat Empty as False.
  switch (relation) {
    case rtIsTrue:
      return VarToDataType(a, dtBoolean, ls).RawBoolean();
    case rtIsFalse:
      return !VarToDataType(a, dtBoolean, ls).RawBoolean();
    case rtIsNull:
      return a.IsNullOrEmpty();
    case rtIsNotNull:
      return !a.IsNullOrEmpty();
    default:
      break;
  }
  // A null operand makes every remaining relation false, including rtNotEqual.
  if (a.IsNullOrEmpty() || b.IsNullOrEmpty()) return false;
  const int c = VarCompareValuesEx(a, b, ls, dataType, caseSensitive, mode);
  switch (relation) {
    case rtLess:
      return c == vcrLess;
    case rtLessOrEqual:
      return c == vcrEqual || c == vcrLess;
    case rtGreater:
      return c == vcrGreater;
    case rtGreaterOrEqual:
      return c == vcrEqual || c == vcrGreater;
    case rtEqual:
      return c == vcrEqual;
    case rtNotEqual:
      // Values that are not comparable count as unequal: NaN against 1 is true here, though the
      // other five relations give false for it.
      return c != vcrEqual;
    default:
      return false;
  }
}

// Numbers are hashed by their double value, so the integer 1, the real 1.0 and True share a hash,
// as their exact comparison finds them equal. Integers that round to the same double, such as 2^53
// and 2^53 + 1, collide but remain distinct in comparison.
uint64_t VarHash(const Variant& v0, uint64_t seed) {
  const Variant& v = v0.Deref();
  const TVarType t = v.VarType();
  if (IsNumericCode(t)) {
    double d = NumToDouble(ToNum(v));
    if (d == 0) d = 0;  // -0.0 and 0.0 are the same value
    // NaN has many bit patterns. They are reduced to one because the total order treats all NaNs
    // as equal.
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
    uint64_t bits = std::bit_cast<uint64_t>(d);
    return vt::Hash(&bits, sizeof bits, seed);
  }
  if (IsStringType(t)) {
    const std::string& s = v.RawString();
    if (s.empty()) return seed;  // nothing to hash
    return vt::Hash(s.data(), s.size(), seed);
  }
  // Null, Empty, interfaces and other kinds add nothing and return the seed, so they all share one
  // hash.
  return seed;
}

// ---------------------------------------------------------------------------------------
// Tagged arguments.

TVarRec ConvertToVarRec(const Variant& v0) {
  const Variant& v = v0.Deref();
  switch (v.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      // These codes are at most 32 bits signed or 16 bits unsigned, so they fit int32_t without
      // loss.
      return TVarRec(static_cast<int32_t>(v.RawInt64()));
    case varLongWord:
      // Uses the 32-bit form where the value allows it; 3000000000 doesn't fit and becomes a
      // 64-bit argument.
      if (v.RawInt64() <= INT32_MAX) return TVarRec(static_cast<int32_t>(v.RawInt64()));
      return TVarRec(v.RawInt64());
    case varSingle:
    case varDouble:
    case varDate:
      return TVarRec(v.RawDouble());
    case varCurrency:
      // Passes the scaled integer on as it is, so no digits are lost through a double.
      return TVarRec(TCurrency{v.RawInt64()});
    case varBoolean:
      return TVarRec(v.RawBoolean());
    case varInt64:
      return TVarRec(v.RawInt64());
    case varUInt64:
      return TVarRec(v.RawUInt64());
    case varDispatch:
    case varUnknown:
      return TVarRec(v.RawInterface());
    case varError:
      return TVarRec(v.RawError());
    default:
      if (v.IsString()) return TVarRec(v.RawString());
      // Empty, Null and the rest: their text (empty for Empty and Null).
      return TVarRec(std::string());
  }
}

void VariantsToArgs(std::span<TVarRec> result, std::span<const Variant> values, int32_t count,
                    int32_t offset) {
  const auto nValues = static_cast<int64_t>(values.size());
  // -1 asks for the whole vector, so any offset past its start overruns it.
  const int64_t n = count == -1 ? nValues : count;
  // All limits are checked before the first write, so a failed call leaves result untouched. With
  // 3 values, offset 1 and count 2 pass, but offset 1 and count -1 ask for 3 and fail. An offset
  // equal to the size is valid with a count of 0.
  if (offset < 0 || n < 0 || nValues < offset + n || static_cast<int64_t>(result.size()) < n) {
    CreateErrorFmt(
        "Invalid parameter values when converting the Variant vector to the open array: "
        "Length(Result) = %d; Length(Value) = %d; Count = %d; Offset = %d",
        {static_cast<int64_t>(result.size()), nValues, n, offset})
        ->Raise();
  }
  // Fills result from its start while reading from offset; elements of result past n keep their
  // old content.
  for (int64_t i = 0; i < n; ++i)
    result[static_cast<size_t>(i)] = ConvertToVarRec(values[static_cast<size_t>(offset + i)]);
}

}  // namespace qz
