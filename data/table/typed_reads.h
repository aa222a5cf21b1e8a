// The conversions of a value of one data type into the type a reader asks for: one read per
// target type, with one From<Type> per native type answering whether the value converts and
// leaving the converted value in its output. Columns read the cells of other types through
// them (data/table/columns.h); the node data converters of derived trees read computed nodes
// through them (data/tree/node_data_converters.h). The table is in docs/data.md ("Columns and
// column readers").
//
//     double d;
//     if (reads::FloatRead{{settings, false}}.FromString(text, d)) ...
//
// Text conversions use the locale settings of the read (nil: the run-time defaults). Text that
// does not parse raises in a strict read and answers false otherwise; the Variant forms raise
// for a text that does not parse or an impossible cast, which TryConvert turns into false.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz::reads {

// convert(), with a value it cannot convert (a text that does not parse, a number out of
// range, an impossible cast) answering false instead of raising.
template <class F>
bool TryConvert(F&& convert) {
  try {
    return convert();
  } catch (const EConvertError&) {
    return false;
  } catch (const EVariantError&) {
    return false;
  }
}

struct TextRead {
  const TQZLocaleSettings* ls;
  bool strict;
};

struct BooleanRead : TextRead {
  using Value = bool;
  static bool FromBoolean(bool b, bool& v) { return v = b, true; }
  static bool FromDateTime(double d, bool& v) { return TryDateTimeToBoolean(d, v); }
  static bool FromFloat(double d, bool& v) { return TryFloatToBoolean(d, v); }
  static bool FromInteger(int64_t i, bool& v) { return v = i != 0, true; }
  bool FromString(const std::string& s, bool& v) const {
    return strict ? (v = StrToBool(s, ls), true) : TryStrToBool(s, v, ls);
  }
  bool FromVariant(const Variant& x, bool& v) const { return TryVarToBoolean(x, v, ls); }
};

struct DateTimeRead : TextRead {
  using Value = double;
  static bool FromBoolean(bool b, double& v) { return v = b ? 1 : 0, true; }
  static bool FromDateTime(double d, double& v) { return v = d, true; }
  // A NaN real is no date here; TryFloatToDateTime alone would pass it on as the null date.
  static bool FromFloat(double d, double& v) { return !std::isnan(d) && TryFloatToDateTime(d, v); }
  // Every integer outside the date range stays outside it as a real.
  static bool FromInteger(int64_t i, double& v) {
    return TryFloatToDateTime(static_cast<double>(i), v);
  }
  bool FromString(const std::string& s, double& v) const {
    return strict ? (v = StrToDateTimeFmt(s, FormatPart(ls)), true)
                  : TryStrToDateTimeFmt(s, v, FormatPart(ls));
  }
  // A number outside the date range reads as null, as from a real.
  bool FromVariant(const Variant& x, double& v) const {
    return TryVarToDateTime(x, v, ls) && TryFloatToDateTime(v, v);
  }
};

struct FloatRead : TextRead {
  using Value = double;
  static bool FromBoolean(bool b, double& v) { return v = b ? 1 : 0, true; }
  static bool FromDateTime(double d, double& v) { return v = d, true; }
  static bool FromFloat(double d, double& v) { return v = d, true; }
  static bool FromInteger(int64_t i, double& v) { return v = Int64ToFloat(i, true), true; }
  bool FromString(const std::string& s, double& v) const {
    return strict ? (v = StrToFloatFmt(s, FormatPart(ls)), true)
                  : TryStrToFloatFmt(s, v, FormatPart(ls));
  }
  bool FromVariant(const Variant& x, double& v) const { return TryVarToFloat(x, v, ls); }
};

struct IntegerRead : TextRead {
  using Value = int64_t;
  static bool FromBoolean(bool b, int64_t& v) { return v = b ? 1 : 0, true; }
  static bool FromDateTime(double d, int64_t& v) { return TryFloatToInt64(d, v); }
  static bool FromFloat(double d, int64_t& v) { return TryFloatToInt64(d, v); }
  static bool FromInteger(int64_t i, int64_t& v) { return v = i, true; }
  // The whole 64-bit range, strict or not.
  bool FromString(const std::string& s, int64_t& v) const {
    return strict ? (v = StrToInt64(s), true) : TryStrToInt64(s, v);
  }
  bool FromVariant(const Variant& x, int64_t& v) const { return TryVarToInt64(x, v, ls); }
};

struct StringRead : TextRead {
  using Value = std::string;
  bool FromBoolean(bool b, std::string& v) const { return v = BoolToStr(b, ls), true; }
  bool FromDateTime(double d, std::string& v) const {
    return v = DateTimeToStr(d, FormatPart(ls)), true;
  }
  bool FromFloat(double d, std::string& v) const { return v = FloatToStr(d, FormatPart(ls)), true; }
  static bool FromInteger(int64_t i, std::string& v) { return v = IntToStr(i), true; }
  static bool FromString(std::string&& s, std::string& v) { return v = std::move(s), true; }
  bool FromVariant(const Variant& x, std::string& v) const { return TryVarToStr(x, v, ls); }
};

// The native value as a Variant: a date/time as a date.
struct VariantRead {
  using Value = Variant;
  static bool FromBoolean(bool b, Variant& v) { return v = Variant(b), true; }
  static bool FromDateTime(double d, Variant& v) { return v = Variant::Date(d), true; }
  static bool FromFloat(double d, Variant& v) { return v = Variant(d), true; }
  static bool FromInteger(int64_t i, Variant& v) { return v = Variant(i), true; }
  static bool FromString(std::string&& s, Variant& v) { return v = Variant(std::move(s)), true; }
  static bool FromVariant(const Variant& x, Variant& v) { return v = x, true; }
};

}  // namespace qz::reads
