// The enumerations and constants of the replacement tables, apart from replace_table.h so that
// the generated interface declarations can use them.
#pragma once

#include <cstdint>

#include "core/text/format.h"
#include "core/values/enum_registry.h"

namespace qz {

// Leave the values unchanged; manual input (pairs and rules); a substitution table.
QZ_ENUM(QZ_ReplaceTableIntf, TQZReplaceMode, uint8_t, rmNone, rmTable, rmSource)
// A matching rule gives its replacement text; null; its template expanded for the match.
QZ_ENUM(QZ_ReplaceTableIntf, TQZRegExReplacementType, uint8_t, rrtIsValue, rrtIsNull,
        rrtIsRegularExpression)

// The usage types that mark the columns of a substitution table (they share their numbers with
// utActive, utPredicted and utGroup).
inline constexpr TQZUsageType utSource = utActive;
inline constexpr TQZUsageType utReplaceBy = utPredicted;
inline constexpr TQZUsageType utReplaceInfo = utGroup;

inline constexpr TQZMessage<0> SDuplicateReplaceValue = "Duplicate value in the replacement table";
inline constexpr TQZMessage<1> SErrorGettingInputDataType =
    "Error getting input data type for \"%s\"";
inline constexpr TQZMessage<1> SErrorConvertingReplaceValueType =
    "Error converting value type in the replacement table for \"%s\"";
inline constexpr TQZMessage<0> SReplaceFieldCountLessThan2 =
    "The field number in the input replacement table is less than 2";
inline constexpr TQZMessage<0> SReplaceNoFieldsSpecified =
    "No fields in the input replacement table specified";
inline constexpr TQZMessage<0> SReplaceSourceTypeMismatch =
    "The input replacement table data type does not match the replaced field data type";
inline constexpr TQZMessage<1> SNoInputReplacementTable =
    "No input replacement table with GUID = %s";

}  // namespace qz
