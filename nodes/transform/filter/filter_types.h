// The enumerations, relation sets and messages of the row-filter conditions, apart from
// filter_columns.h so that the generated interface declarations can use them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// Relations of a condition; the ordinals are stored and sent (docs/transform.md has the table).
QZ_ENUM(QZ_FilterColumnsIntf, TQZFilterRelationType, uint8_t, frtLess, frtLessOrEqual, frtGreater,
        frtGreaterOrEqual, frtEqual, frtNotEqual, frtIsNull, frtIsNotNull, frtBetween,
        frtNotBetween, frtIn, frtNotIn, frtLike, frtNotLike, frtStartingWith, frtNotStartingWith,
        frtEndingWith, frtNotEndingWith, frtFirstPeriod, frtNotFirstPeriod, frtLastPeriod,
        frtNotLastPeriod, frtIsTrue, frtIsFalse)

// 24 bits, bit i for relation i.
using TQZFilterRelationTypeSet = TQZSet<TQZFilterRelationType, uint32_t>;
using TQZConcatenationTypes = TQZSet<TQZConcatenationType, uint8_t>;

namespace filter_detail {
constexpr uint32_t Range(int first, int last) noexcept {
  uint32_t bits = 0;
  for (int i = first; i <= last; ++i) bits |= uint32_t{1} << i;
  return bits;
}
}  // namespace filter_detail

inline constexpr TQZFilterRelationTypeSet frtAll =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(0, 23));
inline constexpr TQZFilterRelationTypeSet frtForVariant = frtAll;
inline constexpr TQZFilterRelationTypeSet frtBase =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(0, 5));
inline constexpr TQZFilterRelationTypeSet frtCommon =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(0, 9));
inline constexpr TQZFilterRelationTypeSet frtForNone =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(6, 7));
inline constexpr TQZFilterRelationTypeSet frtForNull = frtForNone;
inline constexpr TQZFilterRelationTypeSet frtForRange =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(8, 9));
inline constexpr TQZFilterRelationTypeSet frtForDiscrete =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(10, 11));
inline constexpr TQZFilterRelationTypeSet frtForFloat =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(0, 11));
inline constexpr TQZFilterRelationTypeSet frtForInteger = frtForFloat;
inline constexpr TQZFilterRelationTypeSet frtForString =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(0, 17));
inline constexpr TQZFilterRelationTypeSet frtForStringOnly =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(12, 17));
inline constexpr TQZFilterRelationTypeSet frtForDateTime =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(0, 11) | filter_detail::Range(18, 21));
inline constexpr TQZFilterRelationTypeSet frtForDateTimeOnly =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(18, 21));
inline constexpr TQZFilterRelationTypeSet frtForBoolean =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(6, 7) | filter_detail::Range(22, 23));
inline constexpr TQZFilterRelationTypeSet frtForBooleanOnly =
    TQZFilterRelationTypeSet::FromBits(filter_detail::Range(22, 23));

// The relations a condition of the data type may hold (dtNone: none).
TQZFilterRelationTypeSet RelationsOfDataType(uint8_t dataType) noexcept;

constexpr bool IsPeriodRelation(TQZFilterRelationType r) noexcept {
  return r >= frtFirstPeriod && r <= frtNotLastPeriod;
}
constexpr bool IsTextRelation(TQZFilterRelationType r) noexcept {
  return r >= frtLike && r <= frtNotEndingWith;
}

inline constexpr TQZMessage<0> SRowNumeratorsNotSupported = "Row numerators not supported";
inline constexpr TQZMessage<0> SDateFromDataNotSupported =
    "Use date from data set is not supported to define time span";
inline constexpr TQZMessage<0> SFieldSpecifiedIncorrectly = "Field is specified incorrectly";
inline constexpr TQZMessage<0> SNoDataTypeSpecified = "No data type specified";
inline constexpr TQZMessage<0> SRelationDoesNotMatchType =
    "Relation type does not match the filtered column type";
inline constexpr TQZMessage<0> SValueDoesNotMatchType =
    "The entered value does not match the filtered column type";
inline constexpr TQZMessage<0> SLowerBoundDoesNotMatchType =
    "The entered lower bound value does not match the filtered column type";
inline constexpr TQZMessage<0> SUpperBoundDoesNotMatchType =
    "The entered upper bound value does not match the filtered column type";
inline constexpr TQZMessage<0> SNoListOfValues = "No list of values specified";
inline constexpr TQZMessage<0> SListValuesDoNotMatchType =
    "List values do not match the filtered column type";
inline constexpr TQZMessage<0> SNoFilteringCriteria = "No filtering criteria";
inline constexpr TQZMessage<0> SFailedToDefineTimeSpan = "Failed to define time span";
// The process of the reads of a column for the periods counted from the data.
inline constexpr std::string_view kDatesFromDataSetCaption = "Dates from data set";
inline constexpr TQZMessage<0> SComparisonValueIsNull = "The comparison value is null";

// The rows of a scan that pass: every row scanned (AllRows, no list made), or the ascending
// list of them. A scan covers the source's rows [First, End): all of them unless it was given a
// range (TQZFilterScanOptions).
struct TQZFilterRowSelection {
  bool AllRows = false;
  int64_t SourceRowCount = 0;
  int64_t First = 0;
  int64_t End = 0;
  std::vector<int64_t> Rows;  // empty with AllRows
  int64_t Count() const noexcept {
    return AllRows ? End - First : static_cast<int64_t>(Rows.size());
  }
  // The ascending list (First .. End - 1 with AllRows).
  std::vector<int64_t> TakeRows();
};

}  // namespace qz
