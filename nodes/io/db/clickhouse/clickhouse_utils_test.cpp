/*
 * Checks the connector's text and value rules that need no server, through tables of cases and
 * single calls, with the expected literals and error texts spelled out in full. Type texts become
 * descriptors, and the field definitions and reader kinds are taken from those. INSERT texts go
 * through the parser and through two checks of their VALUES part. Parameter values, built by a
 * small helper, become SQL literals. Every conversion here is asked for UTC, so the expected dates
 * do not depend on the machine's time zone.
 */
#include "nodes/io/db/clickhouse/clickhouse_utils.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "core/text/date_periods.h"
#include "core/text/format.h"

namespace qz {
namespace {

// Wrappers only set flags, while the type inside them gives the code. A Decimal's precision picks
// its width: 9 gives Decimal32, 10 gives Decimal64 and 38 gives Decimal128. An array and the
// miscased "int8" both come back as Void, so the names are case-sensitive. A time zone leaves the
// parameters alone: DateTime64(6, 'UTC') keeps its 6 and DateTime('Europe/Moscow') has 0.
TEST(ClickHouseTypeNames, ParseDescriptors) {
  struct TCase {
    const char* Text;
    EnumClickHouseTypeCode Code;
    int Nullable, Low;
    int64_t P1, P2;
  } cases[] = {
      {"Int8", ClickHouseTypeInt8, 0, 0, 0, 0},
      {"Nullable(Decimal(10, 2))", ClickHouseTypeDecimal64, 1, 0, 10, 2},
      {"Decimal(9, 0)", ClickHouseTypeDecimal32, 0, 0, 9, 0},
      {"Decimal(38, 5)", ClickHouseTypeDecimal128, 0, 0, 38, 5},
      {"LowCardinality(Nullable(String))", ClickHouseTypeString, 1, 1, 0, 0},
      {"Array(Int32)", ClickHouseTypeVoid, 0, 0, 0, 0},
      {"FixedString(16)", ClickHouseTypeFixedString, 0, 0, 16, 0},
      {"DateTime64(6, 'UTC')", ClickHouseTypeDateTime64, 0, 0, 6, 0},
      {"DateTime('Europe/Moscow')", ClickHouseTypeDateTime, 0, 0, 0, 0},
      {"Enum8('a' = 1, 'b' = 2)", ClickHouseTypeEnum8, 0, 0, 0, 0},
      {"Bool", ClickHouseTypeBool, 0, 0, 0, 0},
      {"int8", ClickHouseTypeVoid, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    const StructClickHouseTypeInfo t = ParseClickHouseTypeName(c.Text);
    EXPECT_EQ(t.Code, c.Code) << c.Text;
    EXPECT_EQ(t.Nullable, c.Nullable) << c.Text;
    EXPECT_EQ(t.LowCardinality, c.Low) << c.Text;
    EXPECT_EQ(t.Parameter1, c.P1) << c.Text;
    EXPECT_EQ(t.Parameter2, c.P2) << c.Text;
  }
}

TEST(ClickHouseTypeNames, FieldTypesAndReaders) {
  // Decimal(9, 0) from DESCRIBE is an integer; from a block (code Decimal) a real.
  const StructClickHouseTypeInfo described = ParseClickHouseTypeName("Decimal(9, 0)");
  EXPECT_EQ(ClickHouseFieldType(described).DataType, dtInteger);
  EXPECT_EQ(ClickHouseFieldType(described).SubType, TQZSQLDataSubType::sdtDecimal);
  // Built by hand, since no type text gives this descriptor here: the plain Decimal code with a
  // precision of 9 and a scale left at 0 by the braces.
  StructClickHouseTypeInfo block{};
  block.Code = ClickHouseTypeDecimal;
  block.Parameter1 = 9;
  EXPECT_EQ(ClickHouseFieldType(block).DataType, dtFloat);
  // The reader goes by the scale: with none the values are read as signed integers, although the
  // field is a real. The next line's scale of 2 makes the reader a real one.
  EXPECT_EQ(ClickHouseReaderKind(block), chrSigned);
  EXPECT_EQ(ClickHouseReaderKind(ParseClickHouseTypeName("Decimal(10, 2)")), chrReal);
  EXPECT_EQ(ClickHouseFieldType(ParseClickHouseTypeName("FixedString(5)")).Size, 5);
  EXPECT_EQ(ClickHouseFieldType(ParseClickHouseTypeName("UUID")).SubType,
            TQZSQLDataSubType::sdtGuid);
  // A LowCardinality column gets no field type even when the type inside it, UInt8 here, is an
  // ordinary one.
  EXPECT_EQ(ClickHouseFieldType(ParseClickHouseTypeName("LowCardinality(UInt8)")).DataType, dtNone);
  EXPECT_EQ(ClickHouseReaderKind(ParseClickHouseTypeName("Array(Int32)")), chrNone);
  // The two address types are read as numbers, not as texts: an IPv4 address fits an unsigned
  // integer, an IPv6 address takes 128 bits.
  EXPECT_EQ(ClickHouseReaderKind(ParseClickHouseTypeName("IPv4")), chrUnsigned);
  EXPECT_EQ(ClickHouseReaderKind(ParseClickHouseTypeName("IPv6")), chr128);
}

// Parse answers whether the text is an INSERT, not whether a table was found: the FUNCTION form
// gives true with an empty table and format. A column list left open and "INSERTINTO" are refused.
// Backquotes stay in the table's name, a format written in lower case comes back as "VALUES", and
// a no-break space separates words as a blank does.
TEST(ClickHouseInsertParser, Shapes) {
  struct TCase {
    const char* Text;
    bool Insert;
    const char* Table;
    const char* Format;
    size_t Columns;
  } cases[] = {
      {"INSERT INTO db.t (a, b) VALUES (:a, :b)", true, "db.t", "VALUES", 2},
      {"insert into `my t` values(:x)", true, "`my t`", "VALUES", 0},
      {"INSERT INTO TABLE t FORMAT CSV\r\n1,2", true, "t", "CSV", 0},
      {"INSERT INTO FUNCTION remote('h', db.t) VALUES (:a)", true, "", "", 0},
      {"INSERTINTO t VALUES (:a)", false, "", "", 0},
      {"INSERT INTO t (a VALUES (:a)", false, "", "", 0},
      {"SELECT 1", false, "", "", 0},
      {"INSERT\u00a0INTO t VALUES (:a)", true, "t", "VALUES", 0},
  };
  for (const TCase& c : cases) {
    // A new parser for each case, so that nothing of the previous statement can make a case pass.
    TQZClickHouseInsertParser p;
    EXPECT_EQ(p.Parse(c.Text), c.Insert) << c.Text;
    // After a refused text the parser's fields are not looked at, so the empty strings in those
    // rows of the table state no rule.
    if (!c.Insert) continue;
    EXPECT_EQ(p.TableName(), c.Table) << c.Text;
    EXPECT_EQ(p.Format(), c.Format) << c.Text;
    EXPECT_EQ(p.Columns().size(), c.Columns) << c.Text;
  }
  TQZClickHouseInsertParser p;
  ASSERT_TRUE(p.Parse("INSERT INTO t FORMAT CSV\r\n1,2"));
  // The line break after the format's name, CR and LF together, belongs to neither the format nor
  // the data.
  EXPECT_EQ(p.Data(), "1,2");
}

// The first function looks for a parameter list somewhere in the data, the second demands that
// nothing else is there. An INSERT that sends one row per execution needs both answers: with the
// first alone, the constants of a second row would go unnoticed.
TEST(ClickHouseInsertParser, ParametrizedValues) {
  EXPECT_TRUE(ClickHouseValuesParametrized("(:a, :b)"));
  EXPECT_TRUE(ClickHouseValuesSingleRow(" (:a,\n:b) ; "));
  EXPECT_FALSE(ClickHouseValuesParametrized("(:a, 1)"));
  EXPECT_FALSE(ClickHouseValuesParametrized("(:a , :b)"));  // no blank before a comma
  // A parameter row followed by a row of constants: found, but not a single row.
  EXPECT_TRUE(ClickHouseValuesParametrized("(:a, :b), (1, 2)"));
  EXPECT_FALSE(ClickHouseValuesSingleRow("(:a, :b), (1, 2)"));
}

// The name is fixed to "p" because the expected error texts below quote it.
TQZSQLParam Param(TQZDataType type, Variant value) {
  TQZSQLParam p;
  p.Name = "p";
  p.DataType = type;
  p.Value = std::move(value);
  return p;
}

TEST(ClickHouseLiterals, ByDataType) {
  // The quote is doubled, not escaped with a backslash; a backslash in the value is doubled too,
  // as the next line shows.
  EXPECT_EQ(ClickHouseLiteral(Param(dtString, Variant("O'Brien")), true), "'O''Brien'");
  EXPECT_EQ(ClickHouseLiteral(Param(dtString, Variant("a\\b")), true), "'a\\\\b'");
  EXPECT_EQ(ClickHouseLiteral(Param(dtBoolean, Variant()), true), "0+NULL");
  EXPECT_EQ(ClickHouseLiteral(Param(dtBoolean, Variant(true)), true), "1");
  // Seventeen significant digits are written, enough for a double to be read back as the same
  // number; 0.1 therefore shows its nearest binary value.
  EXPECT_EQ(ClickHouseLiteral(Param(dtFloat, Variant(0.1)), true), "0.10000000000000001");
  EXPECT_EQ(ClickHouseLiteral(Param(dtInteger, Variant(int64_t{-42})), true), "-42");
  Variant target(int64_t{7});
  // A reference is followed to the variable it points to, and the literal is then written from the
  // kind found there.
  EXPECT_EQ(ClickHouseLiteral(Param(dtVariant, Variant::ByRef(&target)), true), "7");
  // Day 25569 of the date serial is 1970-01-01, so 1.5 days after it are 1.5 * 86400 = 129600
  // seconds.
  EXPECT_EQ(ClickHouseLiteral(Param(dtDateTime, Variant::Date(25569.0 + 1.5)), true),
            "toDateTime(129600)");
  // A value that cannot be read as its type fails instead of becoming NULL.
  EXPECT_THROW(ClickHouseLiteral(Param(dtInteger, Variant("abc")), true), EQZException);
}

// A variant's literal by the kind it holds: the five kinds that have one convert, any other
// fails with the parameter's name and the kind (it never turns into NULL), whether the
// parameter is declared a variant or of a data type of no literal of its own.
TEST(ClickHouseLiterals, VariantsByTheirKind) {
  // Kept in a variable of its own because the last case refers to it by reference, and the loop
  // over the declared types uses it again.
  Variant array = Variant::Array(varInteger, {Variant(int32_t{1}), Variant(int32_t{2})});
  const struct {
    const char* What;
    Variant Value;
    const char* Literal;  // nullptr: fails
    const char* Kind;     // the kind the failure names
  } cases[] = {
      {"empty", Variant(), "0+NULL", nullptr},
      {"null", Variant::Null(), "0+NULL", nullptr},
      {"boolean", Variant(true), "1", nullptr},
      {"date", Variant::Date(25569.0 + 1.5), "toDateTime(129600)", nullptr},
      {"double", Variant(0.5), "0.5", nullptr},
      {"single", Variant(0.25f), "0.25", nullptr},
      {"currency", Variant(TCurrency{15000}), "1.5", nullptr},
      {"int8", Variant(int8_t{-3}), "-3", nullptr},
      {"int16", Variant(int16_t{-300}), "-300", nullptr},
      {"int32", Variant(int32_t{70000}), "70000", nullptr},
      {"int64", Variant(int64_t{-5000000000}), "-5000000000", nullptr},
      {"uint8", Variant(uint8_t{200}), "200", nullptr},
      {"uint16", Variant(uint16_t{60000}), "60000", nullptr},
      {"uint32", Variant(uint32_t{4000000000u}), "4000000000", nullptr},
      {"uint64", Variant(uint64_t{7}), "7", nullptr},
      {"string", Variant("O'Brien"), "'O''Brien'", nullptr},
      {"OLE string", Variant::String("a", varOleStr), "'a'", nullptr},
      {"UTF-16 string", Variant::String("b", varUString), "'b'", nullptr},
      {"untyped text", Variant::String("c", varUntypedText), "'c'", nullptr},
      {"array of integers", array, nullptr, "Array Integer"},
      {"array of variants", Variant::Array(varVariant, {Variant("x")}), nullptr, "Array Variant"},
      {"interface", Variant(Ref<IUnknown>()), nullptr, "Unknown"},
      {"dispatch interface", Variant::Dispatch(Ref<IUnknown>()), nullptr, "Dispatch"},
      {"error code", Variant::Error(5), nullptr, "Error"},
      {"reference to an array", Variant::ByRef(&array), nullptr, "Array Integer"},
  };
  for (const auto& c : cases) {
    // Both types have no literal of their own, so the same value must give the same result under
    // either.
    for (const TQZDataType type : {dtVariant, dtNone}) {
      SCOPED_TRACE(std::string(c.What) + (type == dtVariant ? " as a variant" : " of no type"));
      const TQZSQLParam p = Param(type, c.Value);
      if (c.Literal) {
        EXPECT_EQ(ClickHouseLiteral(p, true), c.Literal);
        continue;
      }
      // The kind is named without the reference: a reference to an array reports "Array Integer",
      // as the array itself does.
      EXPECT_EQ(testing::ErrorOf([&] { ClickHouseLiteral(p, true); }),
                std::string("The value of parameter \"p\" (a variant of type ") + c.Kind +
                    ") cannot be sent to ClickHouse");
    }
  }
  // Declared of a type of its own, such a value fails the same way, never read as a NULL, a
  // zero or an empty text; a date key's literal too.
  for (const TQZDataType type : {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(testing::ErrorOf([&] { ClickHouseLiteral(Param(type, array), true); }),
              "The value of parameter \"p\" (a variant of type Array Integer) cannot be sent to "
              "ClickHouse");
  }
  // Int32 stands among the date codes on purpose: it has no typed literal, so the call falls back
  // to ClickHouseLiteral and must refuse the error code there as well.
  for (const EnumClickHouseTypeCode code :
       {ClickHouseTypeDate, ClickHouseTypeDate32, ClickHouseTypeDateTime64, ClickHouseTypeInt32})
    EXPECT_EQ(testing::ErrorOf([&] {
                ClickHouseTypedLiteral(Param(dtDateTime, Variant::Error(1)), true, code);
              }),
              "The value of parameter \"p\" (a variant of type Error) cannot be sent to ClickHouse")
        << code;
}

TEST(ClickHouseLiterals, TypedDates) {
  // The serial is 2.25 days past the epoch: the two Date literals drop the quarter and give day 2,
  // while the date-time ones keep it, 2 * 86400 + 21600 = 194400 seconds.
  const TQZSQLParam day = Param(dtDateTime, Variant::Date(25569.0 + 2.25));
  EXPECT_EQ(ClickHouseTypedLiteral(day, true, ClickHouseTypeDate), "toDate(2)");
  EXPECT_EQ(ClickHouseTypedLiteral(day, true, ClickHouseTypeDate32), "toDate32(2)");
  EXPECT_EQ(ClickHouseTypedLiteral(day, true, ClickHouseTypeDateTime64),
            "toDateTime64(194400.000, 3)");
  EXPECT_EQ(ClickHouseTypedLiteral(day, true, ClickHouseTypeDateTime), "toDateTime(194400)");
}

TEST(ClickHouseDates, Ranges) {
  // One second before the epoch is the nearest whole second below the range, so this tests the
  // lower bound itself.
  const double before = 25569.0 - 1.0 / 86400.0;  // 1969-12-31T23:59:59Z
  try {
    ClickHouseUnixSeconds(before, true);
    // Reached when no exception came; without it the test would pass although the value was
    // accepted.
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(),
                 "1969-12-31T23:59:59.000Z date is out of allowable range "
                 "[1970-01-01T00:00:00.000Z; 2106-02-07T06:28:15.000Z]");
  }
  EXPECT_NO_THROW(ClickHouseUnixMilliseconds(18264.0, true, ClickHouseTypeDateTime64));  // 1950
  // 2280-01-01: in range for microseconds, past the end of nanoseconds in an Int64.
  EXPECT_NO_THROW(ClickHouseUnixMilliseconds(138792.0, true, ClickHouseTypeDateTime64, 6));
  // The same instant as above, refused for its precision alone: Int64 nanoseconds end in 2262,
  // while microseconds reach far beyond 2300.
  EXPECT_THROW(ClickHouseUnixMilliseconds(138792.0, true, ClickHouseTypeDateTime64, 9),
               EQZException);
  try {
    ClickHouseUnixMilliseconds(1.0, true, ClickHouseTypeDateTime64);  // 1899-12-31
    FAIL();
  } catch (const EQZException& e) {
    // The range ends with ")" where the one for seconds ends with "]": 2300-01-01 itself is
    // already outside.
    EXPECT_STREQ(e.what(),
                 "1899-12-31T00:00:00.000Z date is out of allowable range "
                 "[1900-01-01T00:00:00.000Z; 2300-01-01T00:00:00.000Z)");
  }
}

TEST(ClickHouseEnums, ItemsOfTypeText) {
  const auto items = ParseClickHouseEnumItems("Nullable(Enum8('a' = 1, 'it''s' = -2, 'x\\'y'=3))");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, "a");
  EXPECT_EQ(items[0].Value, 1);
  // Names come back as they are written between the quotes, with a doubled quote or a backslash
  // escape left in place. Neither kind of escaped quote ends the name.
  EXPECT_EQ(items[1].Name, "it''s");
  EXPECT_EQ(items[1].Value, -2);
  EXPECT_EQ(items[2].Name, "x\\'y");
  EXPECT_EQ(items[2].Value, 3);
  // A text with no enumeration gives an empty list and no error.
  EXPECT_TRUE(ParseClickHouseEnumItems("String").empty());
}

}  // namespace
}  // namespace qz
