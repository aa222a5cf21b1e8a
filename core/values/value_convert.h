// Value conversion: data types of Variants, Variant <-> text under locale settings, casts
// between data types, comparison, relation operators, hashing, and Variant vectors as
// tagged-argument arrays. docs/variant.md is the decision table for every routine here.
//
// Settings: every routine that reads or writes text takes `const TQZLocaleSettings*`; nil
// means the run-time defaults (the default format settings; strings then compare bytewise).
// By-reference Variants are always followed before their type is looked at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "core/values/variant.h"

namespace qz {

struct TQZLocaleSettings;

// ---------------------------------------------------------------------------------------
// Data types.

TQZDataType VarTypeToDataType(TVarType type) noexcept;
TQZDataType VarDataType(const Variant& v) noexcept;
bool VarIsDataType(const Variant& v, TQZDataType dataType) noexcept;
bool VarDataTypeInSet(const Variant& v, TQZDataTypes dataTypes) noexcept;
// True for the codes 2, 3 and 16..21.
bool VarIsIntegerType(const Variant& v) noexcept;
// The code a data type casts to: dtNone Null, dtBoolean 11, dtDateTime 7, dtFloat 5,
// dtInteger 20, dtString 256, dtVariant 12.
TVarType DataTypeToVarType(TQZDataType dataType) noexcept;

// Compact codes of a Variant's type in the configuration stream (0..17).
uint8_t VarTypeToCompactCode(TVarType type) noexcept;
// 15 gives String (256), 16 and unknown codes give Empty.
TVarType CompactCodeToVarType(uint8_t code) noexcept;

// ---------------------------------------------------------------------------------------
// The platform cast: v converted to the code `type` (0..8, 9, 11, 12, 13, 16..21, 256, 258).
// Raises EVariantTypeCastError "Could not convert variant of type (%s) into type (%s)" for
// an impossible pair (Null to anything but Null/Variant, interfaces to values, ...),
// EVariantOverflowError for a value outside the target's range, and the text conversion
// errors for strings that do not parse.
Variant VarAsType(const Variant& v, TVarType type, const TQZLocaleSettings* ls = nullptr);

// ---------------------------------------------------------------------------------------
// Text of a Variant (Null and Empty give the empty text).

std::string VarToStrByType(const Variant& v, TQZDataType dataType,
                           const TQZLocaleSettings* ls = nullptr);
std::string VarToStr(const Variant& v, const TQZLocaleSettings* ls = nullptr);
// False for Null and Empty (text then empty).
bool TryVarToStr(const Variant& v, std::string& text, const TQZLocaleSettings* ls = nullptr);
std::string VarToStrByTypeDefault(const Variant& v, TQZDataType dataType);
std::string FormatVarByType(std::string_view format, const Variant& v, TQZDataType dataType,
                            const TQZLocaleSettings* ls = nullptr);
// 0 for Null and Empty; a string's length (OleStr and UString in UTF-16 units, others in
// bytes); otherwise the byte length of its text.
int64_t VarStrLength(const Variant& v);
// A String Variant: the text cut to maximum UTF-16 units ending in suffix.
Variant VarToTruncatedStr(const Variant& v, int32_t maximum, std::u16string_view suffix);
// In place, 5000 units and "…".
void VarToDisplayStr(Variant& v);

// ---------------------------------------------------------------------------------------
// Typed reads: false and zero for Null and Empty; strings are parsed under the settings
// (a bad text raises); a Boolean counts 0 or 1.
bool TryVarToBoolean(const Variant& v, bool& result, const TQZLocaleSettings* ls = nullptr);
bool TryVarToDateTime(const Variant& v, double& result, const TQZLocaleSettings* ls = nullptr);
bool TryVarToFloat(const Variant& v, double& result, const TQZLocaleSettings* ls = nullptr);
bool TryVarToInt64(const Variant& v, int64_t& result, const TQZLocaleSettings* ls = nullptr);
// Empty gives false or zero; Null raises EVariantTypeCastError.
bool VarToBooleanDef(const Variant& v, const TQZLocaleSettings* ls = nullptr);
double VarToDateTimeDef(const Variant& v, const TQZLocaleSettings* ls = nullptr);
double VarToFloatDef(const Variant& v, const TQZLocaleSettings* ls = nullptr);
int64_t VarToInt64Def(const Variant& v, const TQZLocaleSettings* ls = nullptr);

// ---------------------------------------------------------------------------------------
// Conversion between data types.

// dtNone: String ""; dtBoolean StrToBool; dtDateTime StrToDateTimeFmt; dtFloat
// StrToFloatFmt; dtInteger StrToInt64; dtString the text; dtVariant GuessVariantText.
Variant StrToVarByType(std::string_view text, TQZDataType dataType,
                       const TQZLocaleSettings* ls = nullptr);
// v as a Variant of the data type (a copy when it has it already; strings parsed; Boolean to
// numbers 0 or 1; to dtString the text of its own type; else the platform cast).
Variant VarToDataType(const Variant& v, TQZDataType dataType,
                      const TQZLocaleSettings* ls = nullptr);
// Null, Empty and Variants of the data type unchanged; others through their text. To
// dtBoolean a text that reads as a number raises "\"%s\" string cannot be converted to the
// boolean value".
Variant VarCastToDataType(const Variant& v, TQZDataType dataType,
                          const TQZLocaleSettings* ls = nullptr);

// ---------------------------------------------------------------------------------------
// Comparison.

enum TQZRelationType : uint8_t {
  rtIsTrue = 0,
  rtIsFalse = 1,
  rtLess = 2,
  rtLessOrEqual = 3,
  rtGreater = 4,
  rtGreaterOrEqual = 5,
  rtEqual = 6,
  rtNotEqual = 7,
  rtIsNull = 8,
  rtIsNotNull = 9,
};

// Outcomes of VarCompareValuesEx.
inline constexpr int vcrEqual = 0;
inline constexpr int vcrLess = 1;
inline constexpr int vcrGreater = 2;
inline constexpr int vcrNotComparable = 3;

// How a string and a number compare under dtVariant.
enum TQZStrNumCompareMode : uint8_t {
  snmNotComparable = 0,  // outcome 3
  snmAsText = 1,         // both as texts
  snmAsNumber = 2,       // the string converted to the number's data type
};

int VarCompareValuesEx(const Variant& a, const Variant& b, const TQZLocaleSettings* ls = nullptr,
                       TQZDataType dataType = dtVariant, bool caseSensitive = true,
                       TQZStrNumCompareMode mode = snmNotComparable);
// Total order, -1/0/1: Null = Empty < numbers < strings < interfaces < other types.
int VarCompareValues(const Variant& a, const Variant& b, const TQZLocaleSettings* ls = nullptr,
                     TQZDataType dataType = dtVariant, bool caseSensitive = true);
// VarCompareValues gives 0 (Null equals Null and Empty).
bool VarSameValue(const Variant& a, const Variant& b, const TQZLocaleSettings* ls = nullptr,
                  TQZDataType dataType = dtVariant, bool caseSensitive = true);
// VarCompareValuesEx gives 0 (false whenever a side is Null or Empty).
bool VarSameValueEx(const Variant& a, const Variant& b, const TQZLocaleSettings* ls = nullptr,
                    TQZDataType dataType = dtVariant, bool caseSensitive = true,
                    TQZStrNumCompareMode mode = snmNotComparable);
// Same code and the platform equality (operator== of Variant).
bool VarSameTypeAndValue(const Variant& a, const Variant& b) noexcept;
bool VarCompareByOperator(const Variant& a, const Variant& b, TQZRelationType relation,
                          const TQZLocaleSettings* ls = nullptr, TQZDataType dataType = dtVariant,
                          bool caseSensitive = true, TQZStrNumCompareMode mode = snmNotComparable);

// 64-bit hash consistent with VarSameValue for numbers (each number hashed as the 8 bytes of
// its double, 0.0 and -0.0 alike, every NaN alike); strings by their UTF-8 bytes; empty
// strings and other Variants give the seed.
uint64_t VarHash(const Variant& v, uint64_t seed = 0);

// ---------------------------------------------------------------------------------------
// Variants as tagged arguments. Arguments own their data here, so no spare slots are needed.
TVarRec ConvertToVarRec(const Variant& v);
// Converts count Variants from offset (count -1: the whole vector, so offset must be 0) into
// result[0..count-1]. Offset < 0, another negative count, values shorter than offset + count
// or result shorter than count raises (with count -1 resolved to the vector's length)
// "Invalid parameter values when converting the Variant vector to the open array:
// Length(Result) = %d; Length(Value) = %d; Count = %d; Offset = %d"; result is untouched.
void VariantsToArgs(std::span<TVarRec> result, std::span<const Variant> values, int32_t count = -1,
                    int32_t offset = 0);

}  // namespace qz
