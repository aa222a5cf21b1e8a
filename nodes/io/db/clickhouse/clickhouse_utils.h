// The ClickHouse connector's text and value rules that need no server: type texts and their
// descriptors, the field definitions of the types, the analysis of INSERT statements, the SQL
// literals of parameter values, the date ranges the server's date types hold, and the items
// of an enumeration's type text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "chbridge/chbridge.h"
#include "core/text/format.h"
#include "nodes/io/db/db_types.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

inline constexpr TQZMessage<0> SCHNoStoredProcs =
    "ClickHouse does not support the stored procedures";
inline constexpr TQZMessage<0> SCHInsertNotSelect =
    "INSERT queries are not supported, SELECT query is expected";
inline constexpr TQZMessage<0> SCHInsertFormatUnsupported = "Used INSERT format not supported";
inline constexpr TQZMessage<1> SCHDataFormatUnsupported =
    "\"%s\" data format not supported in INSERT";
inline constexpr TQZMessage<0> SCHOnlyParametrizedInsert = "Only parametrized INSERT supported";
inline constexpr TQZMessage<1> SCHColumnNotFound = "\"%s\" column not found in target table";
inline constexpr TQZMessage<0> SCHFieldsParamsMismatch =
    "Mismatching count of table fields and parameters";
inline constexpr TQZMessage<0> SCHValuesRowsExtra =
    "INSERT with several rows of VALUES not supported: one row of parameters is sent per "
    "execution";
inline constexpr TQZMessage<1> SCHInvalidPort = "Invalid port number specified: %s";
inline constexpr TQZMessage<3> SCHColumnOutOfRange = "Column number %d is out of [%d; %d] range";
inline constexpr TQZMessage<3> SCHRowOutOfRange = "Row number %d is out of [%d; %d] range";
inline constexpr TQZMessage<0> SCHDataSetReading = "Error occurred while data set reading";
inline constexpr TQZMessage<1> SCHDescribeFailed =
    "Failed to get descriptions of fields for \"%s\" table";
inline constexpr TQZMessage<1> SCHNoSetting =
    "Configuration parameter with \"%s\" name does not exist";
inline constexpr TQZMessage<2> SCHCannotBeNull = "Column \"%s\" (type %s) cannot have Null values";
inline constexpr TQZMessage<3> SCHValueOutOfRange =
    "Value %d is out of allowed range for column \"%s\" (type %s)";
inline constexpr TQZMessage<3> SCHRealOutOfRange =
    "Value %g is out of allowed range for column \"%s\" (type %s)";
inline constexpr TQZMessage<2> SCHRealToDecimal =
    "Failed to convert the real value %g to the Decimal value (\"%s\" column)";
inline constexpr TQZMessage<3> SCHStringTooLong =
    "String length %d exceeds the length allowed for column \"%s\" (type %s)";
inline constexpr TQZMessage<1> SCHTypeUnsupported = "Column data type \"%s\" not supported";
inline constexpr TQZMessage<3> SCHDateOutOfRange = "%s date is out of allowable range [%s; %s]";
inline constexpr TQZMessage<3> SCHDate64OutOfRange = "%s date is out of allowable range [%s; %s)";
// A Date holds no time of day, and 18.16 compares a Date with a DateTime by their raw numbers.
inline constexpr TQZMessage<2> SCHDateColumnTimeOfDay =
    "The date-time %s has a time of day: the Date column \"%s\" cannot be compared with it";
inline constexpr TQZMessage<2> SCHValueNotConvertible =
    "The value of parameter \"%s\" cannot be written as a literal of type %s";
inline constexpr TQZMessage<2> SCHVariantNotConvertible =
    "The value of parameter \"%s\" (a variant of type %s) cannot be sent to ClickHouse";

// One result or table column: its name, its type descriptor and the server's type text
// (empty when the description comes from a block).
struct TQZClickHouseColumnDesc {
  std::string Name;
  StructClickHouseTypeInfo Type{};
  std::string TypeText;
};
using TQZClickHouseColumnDescs = std::vector<TQZClickHouseColumnDesc>;

// The code of a type name ("Int8" 1 ... "Bool" 36); 0 for any other name.
EnumClickHouseTypeCode ClickHouseTypeCodeOf(std::string_view name) noexcept;
// A descriptor from a type text ("Nullable(Decimal(10, 2))" -> Decimal64, 10, 2, nullable).
StructClickHouseTypeInfo ParseClickHouseTypeName(std::string_view text);

// The field definition of a column, and its data subtype.
struct TQZClickHouseFieldType {
  TQZDataType DataType = dtNone;
  TQZSQLDataSubType SubType = TQZSQLDataSubType::sdtNone;
  int32_t Size = 0;
};
TQZClickHouseFieldType ClickHouseFieldType(const StructClickHouseTypeInfo& type) noexcept;
std::vector<TQZSQLFieldDefRec> ClickHouseFieldDefs(const TQZClickHouseColumnDescs& columns);
// The data subtypes of the columns, in their order.
std::vector<TQZSQLDataSubType> ClickHouseFieldSubTypes(const TQZClickHouseColumnDescs& columns);

// Reader kinds of the block reader.
enum TQZClickHouseReaderKind : uint8_t {
  chrNone,
  chrSigned,
  chrUnsigned,
  chrReal,
  chr128,
  chrDateTime,
  chrText,
  chrUUID
};
TQZClickHouseReaderKind ClickHouseReaderKind(const StructClickHouseTypeInfo& type) noexcept;

// The analysis of an INSERT statement's text.
class TQZClickHouseInsertParser {
 public:
  // True for an INSERT of a known shape.
  bool Parse(std::string_view text);
  const std::string& TableName() const noexcept { return fTable; }
  const std::vector<std::string>& Columns() const noexcept { return fColumns; }
  const std::string& Format() const noexcept { return fFormat; }
  const std::string& Data() const noexcept { return fData; }

 private:
  std::string fTable, fFormat, fData;
  std::vector<std::string> fColumns;
};

// The data part of a VALUES insert: one parenthesised list of named parameters (and an
// optional semicolon) anywhere in it.
bool ClickHouseValuesParametrized(std::string_view data);
// The data part holds nothing but that one list (blanks and one semicolon around it).
bool ClickHouseValuesSingleRow(std::string_view data);

// "'" and "\" doubled; the caller adds the enclosing quotes.
std::string QuoteClickHouseString(std::string_view text);

// Seconds since the Unix epoch in [0; 4294967295], else "%s date is out of allowable range
// [%s; %s]". A value that is not UTC is converted from the local time zone first.
uint32_t ClickHouseUnixSeconds(double dateTime, bool utc);
// Milliseconds; DateTime and Date as above, DateTime64 and Date32 in [1900; 2300), a
// DateTime64 of a precision of 9 (nanoseconds in an Int64) before 2262-04-11T23:47:16.855Z.
int64_t ClickHouseUnixMilliseconds(double dateTime, bool utc, EnumClickHouseTypeCode code,
                                   int64_t precision = 3);

// Raises SCHVariantNotConvertible unless the parameter's value (followed through references)
// is null, empty, or of a kind a ClickHouse value is written from: a boolean, a date, a real, an
// integer or a text. An array, an interface or an error code never turns into a NULL, a zero or
// an empty text on the server (the conversions would answer so).
void CheckClickHouseValueKind(const TQZSQLParam& param);

// The literal of a parameter's value by its data type; "NULL"-valued parameters give "0+NULL".
// A value of a kind CheckClickHouseValueKind refuses fails so, whatever its data type; one that
// cannot be read as its declared type fails (SCHValueNotConvertible); a variant (dtVariant, or a
// data type of no literal of its own) is written by the kind it holds.
std::string ClickHouseLiteral(const TQZSQLParam& param, bool utc);
// Literals of date key columns: "toDate(days)", "toDate32(days)", "toDateTime64(s.mmm, 3)";
// other codes give ClickHouseLiteral.
std::string ClickHouseTypedLiteral(const TQZSQLParam& param, bool utc, EnumClickHouseTypeCode code);

// error with cause at the end of its chain of causes (a copy of each level; the error as it is
// when either is no exception of ours, or none): two failures of one step, the first kept.
std::exception_ptr ClickHouseErrorWithCause(const std::exception_ptr& error,
                                            const std::exception_ptr& cause);

// The items of the first "Enum...(" of a type text.
struct TQZClickHouseEnumItem {
  std::string Name;
  int16_t Value = 0;
};
std::vector<TQZClickHouseEnumItem> ParseClickHouseEnumItems(std::string_view text);

}  // namespace qz
