// Aggregation functions of the grouping of tables and the per-value accumulator routines that
// the grouping, the table-to-variables node and the warehouse loaders share.
//
// A TQZGroupDataValue is one aggregate: 8 bytes of value read by its kind (a Double, an Int64,
// a counted string reference or an owned, separately allocated Variant) and a state (null, has
// a value, or conflicting values for Only). The routines below initialise, finalise, clear,
// read, write, compare and copy such values; a value of the Variant kind must be initialised
// (which allocates its Variant) before use and finalised afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "core/values/variant.h"

namespace qz {

struct TQZLocaleSettings;

// The aggregation functions (registered with the caption "Aggregation").
QZ_ENUM(QZ_GroupDataTypes, TQZGroupDataFunction, uint8_t, gdSum, gdCount, gdMin, gdMax, gdAvg,
        gdMedian, gdMode, gdStdDev, gdUniqueCount, gdNullCount, gdFirst, gdLast, gdOnly, gdConcat)
using TQZGroupDataFunctions = TQZSet<TQZGroupDataFunction, uint16_t>;

inline constexpr int32_t kGroupDataFunctionCount = 14;

// The caption of a function ("Sum", "Count", "Minimum", "Maximum", "Average", "Median", "Mode",
// "Standard deviation", "Unique count", "Null count", "First", "Last", "Only", "List"); empty
// outside the range.
std::string_view GroupDataFunctionCaption(TQZGroupDataFunction function) noexcept;
// Registers the captions of TQZGroupDataFunction (once per process).
void RegisterGroupDataTypes();

// Working bytes a function keeps per group beside its value: Average 8, Median 32, Mode 8,
// Standard deviation 16, Unique count 8, List 24, the others 0.
int32_t GroupDataFunctionExtraBytes(TQZGroupDataFunction function) noexcept;

// How the 8 bytes of a value are read.
enum TQZGroupValueKind : uint8_t {
  gvkFloat = 0,    // dtNone, dtDateTime, dtFloat
  gvkInteger = 1,  // dtBoolean, dtInteger
  gvkString = 2,   // dtString
  gvkVariant = 3,  // dtVariant
};

// States of a value.
inline constexpr uint8_t gvsNull = 0;
inline constexpr uint8_t gvsValue = 1;
inline constexpr uint8_t gvsConflict = 255;  // Only: values that differ

// The kind that holds a value of the data type.
TQZGroupValueKind GroupValueKindOf(TQZDataType dataType) noexcept;
// The result data type and value kind of function over a column of columnType: Sum, Average,
// Median and Standard deviation give Double values (an Integer column's result type becomes
// dtFloat); the counts give Int64 values with the type left as it is; List gives strings; the
// others keep the column's type and kind.
void GroupDataFunctionResult(TQZGroupDataFunction function, TQZDataType columnType,
                             TQZDataType& resultType, TQZGroupValueKind& kind) noexcept;

// How the values of a group are joined by the List function.
struct TQZGroupDataConcatInfo {
  std::string Separator;
  bool UniqueOnly = false;
  bool Sort = false;
  TQZSortDirection SortDirection = sdAsc;
  std::string Wrapper;
};

// One aggregate value.
struct TQZGroupDataValue {
  union {
    double Float;
    int64_t Integer;
    const char* String;  // counted string data (data/table/counted_string.h); nil: empty
    Variant* VariantValue;
  } Value;
  uint8_t Kind;  // TQZGroupValueKind
  uint8_t State;

  bool HasValue() const noexcept { return State == gvsValue; }
};

// A null value of kind; the Variant kind allocates its zeroed (Empty) Variant.
void GroupValueInit(TQZGroupDataValue& value, TQZGroupValueKind kind);
// Releases the string or the Variant (freed); the value is null afterwards.
void GroupValueFinalize(TQZGroupDataValue& value) noexcept;
// Makes the value null (State 0), releasing a string and clearing a Variant.
void GroupValueClear(TQZGroupDataValue& value) noexcept;

// The value as text (null: the empty string; numbers and Variants as their Variant text).
std::string GroupValueGetAsString(const TQZGroupDataValue& value,
                                  const TQZLocaleSettings* settings = nullptr);
// The stored text of a String value without a copy (empty when null; the data pointer of an
// empty text is never nil).
std::string_view GroupValueStringView(const TQZGroupDataValue& value) noexcept;
// Stores text converted to the value's kind; State 1.
void GroupValueSetAsString(TQZGroupDataValue& value, std::string_view text,
                           const TQZLocaleSettings* settings = nullptr);
// The value as a Variant (null: Null; Float Double, Integer Int64, String String).
Variant GroupValueGetAsVariant(const TQZGroupDataValue& value);
// Stores v converted to the value's kind (by-reference Variants are followed); Null and Empty
// make the value null, anything else State 1.
void GroupValueSetAsVariant(TQZGroupDataValue& value, const Variant& v,
                            const TQZLocaleSettings* settings = nullptr);
inline void GroupValueSetFloat(TQZGroupDataValue& value, double v) noexcept {
  value.Value.Float = v;
  value.State = gvsValue;
}
inline void GroupValueSetInteger(TQZGroupDataValue& value, int64_t v) noexcept {
  value.Value.Integer = v;
  value.State = gvsValue;
}
// The next value of a running Float sum (a Sum's or an Average's, added in row order) added to
// it: sum + x, and where that is NaN the NaN of the addition with sum as its first operand on
// x86 (sum's own NaN when it is one, else x's, each made quiet; else the addition's own), so that
// the bits are the same whichever operand order the compiler gave the addition.
inline double AddToRunningSum(double sum, double x) noexcept {
  const double r = sum + x;
  if (r == r) [[likely]]
    return r;
  return sum != sum ? sum + 0.0 : x != x ? x + 0.0 : r;
}
// A String value holding text (a shared counted string when given one).
void GroupValueSetString(TQZGroupDataValue& value, std::string_view text);

// Three-way comparison of two non-null values of one kind: Doubles in core's total order (NaN
// first, all NaNs equal), Int64 numerically, strings by CompareStrings with settings, Variants
// by VarCompareValues.
int32_t GroupValueCompare(const TQZGroupDataValue& a, const TQZGroupDataValue& b,
                          const TQZLocaleSettings* settings);
// dest takes source's value and state (same kind); a null source makes dest null.
void GroupValueCopy(TQZGroupDataValue& dest, const TQZGroupDataValue& source);

}  // namespace qz
