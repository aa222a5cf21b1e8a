/*
 * Checks how table columns convert between a cell's stored type and the type a caller asks for,
 * and how columns behave as members of a collection. Reading and writing are driven by case
 * tables: a row gets a fresh one-column TFakeTable, one value goes in, and the result is compared
 * as text, so that a wrong type or a wrong null shows as well as a wrong value. Plain and data
 * columns share the reading cases, while the strict parsing of string data columns has its own
 * test. Raised errors are compared by message through ErrorOf, with kNoError for a call that does
 * not raise. The later tests cover class choice, setup from a definition, places, and columns cut
 * off from their collection or table.
 */
#include "data/table/columns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "data/table/testing/fake_table.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TFakeTable;

// On the usual IEEE platforms this has the bits 7FF8000000000000, with the sign bit clear, so
// IsNullFloat does not take it for the null real. The cases can therefore store a NaN that is a
// value and not a null cell.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Invariant settings (dates "yyyy.mm.dd", "True"/"False"), so the texts do not depend on the
// machine's locale.
TQZSharedLocaleSettingsRef Invariant() { return SharedInvariantLocaleSettings(); }

TQZSharedLocaleSettingsRef Settings(const TQZLocaleSettings& s) {
  return TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(s));
}

// A Variant of a column's own type.
Variant Own(TQZDataType type, const Variant& v) {
  // Null has to pass through first: the case tables use it for a null cell in a column of whatever
  // type, and it carries no double to make a Date from.
  if (v.IsNull()) return v;
  // The case tables write dates as plain doubles, so 45000.25 becomes a Date of 45000.25 here.
  // Without this step a date column's cell would hold a Double, which is not its own type.
  if (type == dtDateTime) return Variant::Date(v.RawDouble());
  return v;
}

// Puts the enumerator's name into the failure traces, where a bare number would have to be looked
// up.
std::string TypeName(TQZDataType t) { return std::string(EnumTypeInfo(t)->IdentifierOf(t)); }

// The null real has the bits FFF8000000000000; any other NaN prints as "NaN".
bool IsNullFloat(double d) { return std::bit_cast<uint64_t>(d) == 0xFFF8000000000000u; }

// Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
// numbers. %g drops trailing zeros, which keeps the expected texts short: 45000.25 prints as
// "45000.25" and 7.0 as "7".
std::string Real(double d) {
  // printf's text for a NaN depends on the platform and on the sign bit, so one fixed text stands
  // for all of them. Telling the null NaN from the others is left to IsNullFloat.
  if (std::isnan(d)) return "NaN";
  // The longest result is a sign, 17 digits, a point and an exponent such as e-308, 24 characters
  // together, so the text is not cut off.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// The cell read as type: "null" (after checking that the value is its type's null value) or
// the value's text.
std::string ReadAs(TQZColumn* c, int64_t row, TQZDataType type) {
  // The typed cases start v at something other than the null value of the type: true, 0 for the
  // two doubles, 1 and "x". A getter that answers false but leaves v alone thus yields "null, but
  // ..." and fails the comparison, where a v that started at the null value would hide it.
  switch (type) {
    case dtBoolean: {
      bool v = true;
      if (!c->GetValueAsBoolean(row, v)) return v ? "null, but true" : "null";
      // The getter that returns the value directly has to agree with the one that reports null
      // through its result.
      EXPECT_EQ(c->AsBoolean(row), v);
      return v ? "true" : "false";
    }
    case dtDateTime: {
      double v = 0;
      // The exact bits count here, not just any NaN: a getter that reports null but leaves an
      // ordinary NaN gives "null, but NaN".
      if (!c->GetValueAsDateTime(row, v)) return IsNullFloat(v) ? "null" : "null, but " + Real(v);
      return Real(v);
    }
    case dtFloat: {
      double v = 0;
      if (!c->GetValueAsFloat(row, v)) return IsNullFloat(v) ? "null" : "null, but " + Real(v);
      return Real(v);
    }
    case dtInteger: {
      int64_t v = 1;
      if (!c->GetValueAsInteger(row, v)) return v == 0 ? "null" : "null, but " + IntToStr(v);
      return IntToStr(v);
    }
    case dtString: {
      std::string v = "x";
      if (!c->GetValueAsString(row, v)) return v.empty() ? "null" : "null, but " + v;
      return "'" + v + "'";
    }
    default: {
      // dtVariant is read here. The variant type's name leads the text, so an Int64 5 and a Double
      // 5 give different results although both print their value as 5.
      Variant v = c->AsVariant(row);
      if (v.IsNull()) return "null";
      return VarTypeAsText(v.VarType()) + " " + VarToStr(v, &InvariantLocaleSettings());
    }
  }
}

// One row of the reading table: stored goes into a column of type column, ReadAs reads it back as
// type as, and the text must equal expected. Strings are expected in single quotes, which keeps
// the text 'null' apart from a null.
struct ReadCase {
  TQZDataType column;
  Variant stored;  // of the column's own type (a Date for dtDateTime); Null: a null cell
  TQZDataType as;  // dtVariant: AsVariant
  std::string expected;
};

// Every rule of the reading table.
const std::vector<ReadCase>& ReadCases() {
  // Built on the first call and shared by both passes of the reading test. The rows pin the edges:
  // halves round to the even integer (2.5 gives 2, 3.5 gives 4, -2.5 gives -2); dates reach from
  // -693593 to 23242572, and one step beyond either end reads as null; -9223372036854775808.0
  // still fits an int64, while 9223372036854775808.0 is one past the largest and reads as null.
  static const std::vector<ReadCase> cases = {
      // Boolean column.
      {dtBoolean, Variant(true), dtDateTime, "1"},
      {dtBoolean, Variant(false), dtDateTime, "0"},
      {dtBoolean, Variant(true), dtFloat, "1"},
      {dtBoolean, Variant(true), dtInteger, "1"},
      {dtBoolean, Variant(false), dtInteger, "0"},
      {dtBoolean, Variant(true), dtString, "'True'"},
      {dtBoolean, Variant(false), dtString, "'False'"},
      {dtBoolean, Variant(true), dtVariant, "Boolean True"},
      {dtBoolean, Variant::Null(), dtString, "null"},
      // Date/time column.
      {dtDateTime, Variant(0.5), dtBoolean, "true"},
      {dtDateTime, Variant(0.0), dtBoolean, "false"},
      {dtDateTime, Variant(NaN), dtBoolean, "null"},
      {dtDateTime, Variant(45000.25), dtFloat, "45000.25"},
      {dtDateTime, Variant(2.5), dtInteger, "2"},
      {dtDateTime, Variant(3.5), dtInteger, "4"},
      {dtDateTime, Variant(45000.0), dtString, "'2023.03.15'"},
      {dtDateTime, Variant(0.5), dtString, "'12:00:00'"},
      {dtDateTime, Variant(45000.5), dtString, "'2023.03.15 12:00:00'"},
      {dtDateTime, Variant(45000.0), dtVariant, "Date 2023.03.15"},
      {dtDateTime, Variant::Null(), dtFloat, "null"},
      // Real column.
      {dtFloat, Variant(2.5), dtBoolean, "true"},
      {dtFloat, Variant(0.0), dtBoolean, "false"},
      {dtFloat, Variant(NaN), dtBoolean, "null"},
      {dtFloat, Variant(45000.5), dtDateTime, "45000.5"},
      {dtFloat, Variant(23242572.0), dtDateTime, "23242572"},
      {dtFloat, Variant(23242573.0), dtDateTime, "null"},
      {dtFloat, Variant(-693593.0), dtDateTime, "-693593"},
      {dtFloat, Variant(-693594.0), dtDateTime, "null"},
      {dtFloat, Variant(NaN), dtDateTime, "null"},
      {dtFloat, Variant(2.5), dtInteger, "2"},
      {dtFloat, Variant(3.5), dtInteger, "4"},
      {dtFloat, Variant(-2.5), dtInteger, "-2"},
      {dtFloat, Variant(1e19), dtInteger, "null"},
      {dtFloat, Variant(-9223372036854775808.0), dtInteger, "-9223372036854775808"},
      {dtFloat, Variant(9223372036854775808.0), dtInteger, "null"},
      {dtFloat, Variant(NaN), dtInteger, "null"},
      {dtFloat, Variant(1.5), dtString, "'1.5'"},
      {dtFloat, Variant(1.5), dtVariant, "Double 1.5"},
      {dtFloat, Variant::Null(), dtInteger, "null"},
      // Integer column.
      {dtInteger, Variant(int64_t{5}), dtBoolean, "true"},
      {dtInteger, Variant(int64_t{0}), dtBoolean, "false"},
      {dtInteger, Variant(int64_t{23242572}), dtDateTime, "23242572"},
      {dtInteger, Variant(int64_t{23242573}), dtDateTime, "null"},
      {dtInteger, Variant(int64_t{-693593}), dtDateTime, "-693593"},
      {dtInteger, Variant(int64_t{-693594}), dtDateTime, "null"},
      {dtInteger, Variant(INT64_MAX), dtDateTime, "null"},
      {dtInteger, Variant(int64_t{7}), dtFloat, "7"},
      {dtInteger, Variant(int64_t{-42}), dtString, "'-42'"},
      {dtInteger, Variant(int64_t{-42}), dtVariant, "Int64 -42"},
      {dtInteger, Variant::Null(), dtBoolean, "null"},
      // String column: null whenever the text does not parse.
      {dtString, Variant("True"), dtBoolean, "true"},
      {dtString, Variant("0"), dtBoolean, "false"},
      {dtString, Variant("maybe"), dtBoolean, "null"},
      {dtString, Variant("2023.03.15"), dtDateTime, "45000"},
      {dtString, Variant("xyz"), dtDateTime, "null"},
      {dtString, Variant("2.5"), dtFloat, "2.5"},
      {dtString, Variant("abc"), dtFloat, "null"},
      {dtString, Variant(""), dtFloat, "null"},
      {dtString, Variant("9223372036854775807"), dtInteger, "9223372036854775807"},
      {dtString, Variant("-4294967296"), dtInteger, "-4294967296"},
      {dtString, Variant("9223372036854775808"), dtInteger, "null"},
      {dtString, Variant("12abc"), dtInteger, "null"},
      {dtString, Variant("abc"), dtVariant, "String abc"},
      {dtString, Variant::Null(), dtFloat, "null"},
      // Variant column: the variant conversions.
      {dtVariant, Variant(int64_t{1}), dtBoolean, "true"},
      {dtVariant, Variant(45000.5), dtDateTime, "45000.5"},
      {dtVariant, Variant(1e19), dtDateTime, "null"},
      {dtVariant, Variant("2.5"), dtFloat, "2.5"},
      {dtVariant, Variant(true), dtInteger, "1"},
      {dtVariant, Variant(int64_t{5}), dtString, "'5'"},
      {dtVariant, Variant::Null(), dtString, "null"},
      // A value that does not convert reads as null.
      {dtVariant, Variant("abc"), dtFloat, "null"},
      {dtVariant, Variant("abc"), dtBoolean, "null"},
      {dtVariant, Variant(1e19), dtInteger, "null"},
      {dtVariant, Variant(int64_t{5}), dtVariant, "Int64 5"},
      // No type: always null.
      {dtNone, Variant::Null(), dtBoolean, "null"},
      {dtNone, Variant::Null(), dtDateTime, "null"},
      {dtNone, Variant::Null(), dtFloat, "null"},
      {dtNone, Variant::Null(), dtInteger, "null"},
      {dtNone, Variant::Null(), dtString, "null"},
      {dtNone, Variant::Null(), dtVariant, "null"},
  };
  return cases;
}

TEST(ColumnsTest, ReadingConvertsFromTheOwnType) {
  // The second argument of Create decides the kind of column: false gives the reading classes,
  // true the data columns. Both must convert alike, apart from the string rows skipped below.
  for (bool writable : {false, true}) {
    for (const ReadCase& c : ReadCases()) {
      // A string data column raises for text that does not parse (StringDataColumnParsesStrictly).
      if (writable && c.column == dtString && c.expected == "null" && !c.stored.IsNull()) continue;
      SCOPED_TRACE(std::string(writable ? "data column " : "column ") + TypeName(c.column) +
                   " holding " + VarToStr(c.stored) + " as " + TypeName(c.as));
      // Each row gets its own table with the invariant settings. For the row that stores 2.5 in a
      // dtFloat column and reads dtInteger, the cell holds a Double 2.5, GetValueAsInteger gives 2
      // and ReadAs returns "2".
      Ref<TFakeTable> t = TFakeTable::Create({c.column}, writable, Invariant());
      t->AddRow({Own(c.column, c.stored)});
      EXPECT_EQ(ReadAs(t->Column(0), 0, c.as), c.expected);
    }
  }
}

TEST(ColumnsTest, ReadingTheOwnTypeAndNulls) {
  // The dtNone column is there to show that a column without a type reports null like an empty
  // cell of a typed one.
  Ref<TFakeTable> t = TFakeTable::Create({dtFloat, dtInteger, dtNone}, false);
  t->AddRow({Variant(1.25), Variant::Null(), Variant::Null()});
  TQZColumn* real = t->Column(0);
  TQZColumn* integer = t->Column(1);
  EXPECT_EQ(ReadAs(real, 0, dtFloat), "1.25");
  EXPECT_FALSE(real->IsNull(0));
  // A null cell: NaN, 0, False, "" and Null.
  EXPECT_TRUE(integer->IsNull(0));
  // Checking with isnan would let any NaN through; callers that recognise a null by its bits need
  // exactly the null real, also when the column itself is an integer one.
  EXPECT_TRUE(IsNullFloat(integer->AsFloat(0)));
  EXPECT_TRUE(IsNullFloat(integer->AsDateTime(0)));
  EXPECT_EQ(integer->AsInteger(0), 0);
  EXPECT_FALSE(integer->AsBoolean(0));
  EXPECT_EQ(integer->AsString(0), "");
  EXPECT_TRUE(integer->AsVariant(0).IsNull());
  // A column without a type is always null.
  EXPECT_TRUE(t->Column(2)->IsNull(0));
  // Through the table: the own type from the cells, the others through the column.
  EXPECT_EQ(t->AsInteger(0, 0), 1);
  // As an integer the same cell rounds to 1, but its text is made from the stored 1.25, so nothing
  // is lost by way of the rounding.
  EXPECT_EQ(t->AsString(0, 0), "1.25");
}

// The settings' texts are used for Boolean texts, real texts and parsing.
TEST(ColumnsTest, ReadingUsesTheColumnsSettings) {
  TQZLocaleSettings s = InvariantLocaleSettings();
  s.FormatSettings.DecimalSeparator = ',';
  s.FormatSettings.TrueStrings = {"Ja"};
  s.FormatSettings.FalseStrings = {"Nein"};
  Ref<TFakeTable> t = TFakeTable::Create({dtBoolean, dtFloat, dtString}, false, Settings(s));
  t->AddRow({Variant(true), Variant(1.5), Variant("2,5")});
  // "nein" is in lower case while the settings say "Nein", and the read below still expects False:
  // Boolean texts are matched without regard to case.
  t->AddRow({Variant(false), Variant(-0.25), Variant("nein")});
  EXPECT_EQ(t->Column(0)->AsString(0), "Ja");
  EXPECT_EQ(t->Column(0)->AsString(1), "Nein");
  EXPECT_EQ(t->Column(1)->AsString(0), "1,5");
  EXPECT_EQ(t->Column(1)->AsString(1), "-0,25");
  EXPECT_EQ(t->Column(2)->AsFloat(0), 2.5);
  EXPECT_EQ(ReadAs(t->Column(2), 1, dtBoolean), "false");

  // Settings without Boolean texts: "True" and "False".
  s.FormatSettings.TrueStrings.clear();
  s.FormatSettings.FalseStrings.clear();
  // The emptied lists reach u through settings made anew from s. Empty lists must not lead to an
  // empty text, so the fixed words step in.
  Ref<TFakeTable> u = TFakeTable::Create({dtBoolean}, false, Settings(s));
  u->AddRow({Variant(true)});
  u->AddRow({Variant(false)});
  EXPECT_EQ(u->Column(0)->AsString(0), "True");
  EXPECT_EQ(u->Column(0)->AsString(1), "False");
}

// The string data column parses strictly: text that does not parse raises.
TEST(ColumnsTest, StringDataColumnParsesStrictly) {
  // One read of a text from a string data column. error is the full message expected, or kNoError
  // where the text must parse.
  struct Case {
    const char* text;
    TQZDataType as;
    std::string error;  // kNoError: reads
  };
  const Case cases[] = {
      {"abc", dtFloat, "\"abc\" is an invalid float"},
      {"", dtFloat, "\"\" is an invalid float"},
      {"2.5", dtFloat, kNoError},
      {"abc", dtInteger, "\"abc\" is an invalid integer"},
      {"9223372036854775808", dtInteger, "\"9223372036854775808\" is an invalid integer"},
      // Reads use the whole 64-bit range.
      {"4294967296", dtInteger, kNoError},
      {"maybe", dtBoolean, "\"maybe\" string cannot be converted to the boolean value"},
      {"xyz", dtDateTime, "\"xyz\" is not a valid date and time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + TypeName(c.as));
    Ref<TFakeTable> t = TFakeTable::Create({dtString}, true, Invariant());
    t->AddRow({Variant(c.text)});
    TQZColumn* col = t->Column(0);
    // Makes sure the writable table really gave the data class, since the plain string column
    // answers null for these texts instead of raising.
    EXPECT_EQ(col->ClassName(), "TQZStringDataColumn");
    // The text that ReadAs returns is dropped, as only the raising is tested here. "4294967296" is
    // 2 to the power 32, so a parser that stopped at 32 bits would fail on it, while
    // "9223372036854775808" is one above the largest int64 and has to raise.
    EXPECT_EQ(ErrorOf([&] { ReadAs(col, 0, c.as); }), c.error);
    // Whether it converts is answered, not raised.
    EXPECT_EQ(col->CanConvertValue(0, c.as), c.error == kNoError);
  }
  // The reading column answers null for the same text.
  Ref<TFakeTable> t = TFakeTable::Create({dtString}, false, Invariant());
  t->AddRow({Variant("abc")});
  // The inner check runs inside ErrorOf, so the line tests two things at once: that the read does
  // not raise, and that it gives a NaN.
  EXPECT_EQ(ErrorOf([&] { EXPECT_TRUE(std::isnan(t->Column(0)->AsFloat(0))); }), kNoError);
}

// CanConvertValue depends on the value in the cell and not only on the two types. For a real
// column holding 1e19 the answers are 1101011: the third is 0 because the number lies outside the
// date range, the fifth because it lies outside the int64 range, and the others are 1.
TEST(ColumnsTest, CanConvertValue) {
  struct Case {
    TQZDataType column;
    Variant stored;
    // Answers for dtNone, dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant.
    const char* answers;
  };
  // Null is not treated alike across the types: a null Boolean converts to every type listed, a
  // null date only to dtNone, its own type, dtString and dtVariant, and a cell without a type only
  // to dtNone and dtVariant. A date cell with an ordinary NaN differs from a null one in that it
  // still converts to dtFloat.
  const Case cases[] = {
      {dtBoolean, Variant::Null(), "1111111"},
      {dtDateTime, Variant(NaN), "1011011"},
      {dtDateTime, Variant::Null(), "1010011"},
      {dtFloat, Variant(1e19), "1101011"},
      {dtFloat, Variant(NaN), "1001011"},
      {dtInteger, Variant(int64_t{23242573}), "1101111"},
      {dtInteger, Variant(int64_t{5}), "1111111"},
      {dtString, Variant("abc"), "1000011"},
      {dtString, Variant("1"), "1101111"},
      {dtNone, Variant::Null(), "1000001"},
  };
  // The order decides which character of answers belongs to which type, so a change here means
  // rewriting the strings in the cases above.
  const TQZDataType types[] = {dtNone,    dtBoolean, dtDateTime, dtFloat,
                               dtInteger, dtString,  dtVariant};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.column)) + " holding " + VarToStr(c.stored));
    Ref<TFakeTable> t = TFakeTable::Create({c.column}, false, Invariant());
    t->AddRow({Own(c.column, c.stored)});
    std::string answers;
    // Collecting the answers into one string shows the whole pattern in a single failure instead
    // of stopping at one type.
    for (TQZDataType as : types) answers += t->Column(0)->CanConvertValue(0, as) ? '1' : '0';
    EXPECT_EQ(answers, c.answers);
  }
}

// ---------------------------------------------------------------------------------------
// Writing.

enum Setter { sBoolean, sDateTime, sFloat, sInteger, sString, sVariant };

// One row of the writing table: value goes through setter into a cell that already holds
// something. With an empty error the cell must then equal expected; otherwise the call must raise
// exactly that text and leave the cell as it was.
struct WriteCase {
  TQZDataType column;
  Setter setter;
  Variant value;     // the setter's argument (a Double for the date/time setter)
  Variant expected;  // the stored cell; ignored when error is set
  // Empty stands for a write that does not raise; the test turns it into a comparison with
  // kNoError.
  std::string error;
};

// The conversion under test is the column's, so v must already hold what the setter takes: a
// Double for sDateTime and sFloat, an Int64 for sInteger, a String for sString. A new row with a
// mismatched value would go wrong here, before the column is reached.
void Write(TQZDataColumn* c, Setter s, const Variant& v) {
  switch (s) {
    case sBoolean:
      c->SetAsBoolean(v.RawBoolean());
      break;
    case sDateTime:
      c->SetAsDateTime(v.RawDouble());
      break;
    case sFloat:
      c->SetAsFloat(v.RawDouble());
      break;
    case sInteger:
      c->SetAsInteger(v.RawInt64());
      break;
    case sString:
      c->SetAsString(v.RawString());
      break;
    case sVariant:
      c->SetAsVariant(v);
      break;
  }
}

// The type's name is part of the text, so a Date 45000.5 and a Double 45000.5 do not pass for each
// other.
std::string Describe(const Variant& v) {
  if (v.IsNull()) return "Null";
  // Dates and reals go through Real, which shows the full number. A formatted date could hide a
  // small difference in the time of day.
  if (v.ValueType() == varDouble || v.ValueType() == varDate)
    return VarTypeAsText(v.ValueType()) + " " + Real(v.RawDouble());
  return VarTypeAsText(v.ValueType()) + " " + VarToStr(v, &InvariantLocaleSettings());
}

// Every rule of the writing table.
const std::vector<WriteCase>& WriteCases() {
  // Next to an error text this is only a filler, as the cell is then compared with its earlier
  // value. Next to an empty error it is a real expectation: the write must clear the cell.
  const Variant null = Variant::Null();
  // The rows show two ways to fail. A typed setter raises: "abc" through sString into a real
  // column gives an error. sVariant clears instead: the same "abc" leaves Null without an error.
  // The column without a type is the exception and raises for sVariant too. For values that
  // convert, "2023.03.15 12:00" becomes 45000.5, as noon is half a day, and the integer limits are
  // tried as texts on both sides of each end.
  static const std::vector<WriteCase> cases = {
      // Into a Boolean column.
      {dtBoolean, sDateTime, Variant(0.5), Variant(true), ""},
      {dtBoolean, sDateTime, Variant(0.0), Variant(false), ""},
      {dtBoolean, sDateTime, Variant(NaN), null,
       "Failed to convert the Date/time value NAN to the boolean value"},
      {dtBoolean, sFloat, Variant(-1.5), Variant(true), ""},
      {dtBoolean, sFloat, Variant(NaN), null,
       "Failed to convert the real value NAN to the boolean value"},
      {dtBoolean, sInteger, Variant(int64_t{7}), Variant(true), ""},
      {dtBoolean, sInteger, Variant(int64_t{0}), Variant(false), ""},
      {dtBoolean, sString, Variant("True"), Variant(true), ""},
      {dtBoolean, sString, Variant("maybe"), null,
       "\"maybe\" string cannot be converted to the boolean value"},
      {dtBoolean, sVariant, Variant(int64_t{0}), Variant(false), ""},
      {dtBoolean, sVariant, Variant("true"), Variant(true), ""},
      // What does not convert clears the cell (setter sVariant only; the typed setters raise).
      {dtBoolean, sVariant, Variant("maybe"), null, ""},
      {dtBoolean, sVariant, Variant(NaN), null, ""},
      // Into a date/time column.
      {dtDateTime, sBoolean, Variant(true), Variant::Date(1), ""},
      {dtDateTime, sFloat, Variant(45000.5), Variant::Date(45000.5), ""},
      {dtDateTime, sFloat, Variant(23242573.0), null,
       "Failed to convert the real value 23242573 to the Date/time value"},
      {dtDateTime, sInteger, Variant(int64_t{-693593}), Variant::Date(-693593), ""},
      {dtDateTime, sInteger, Variant(int64_t{23242573}), null,
       "Failed to convert the integer value 23242573 to the Date/time value"},
      {dtDateTime, sString, Variant("2023.03.15 12:00"), Variant::Date(45000.5), ""},
      {dtDateTime, sString, Variant("xyz"), null, "\"xyz\" is not a valid date and time"},
      {dtDateTime, sVariant, Variant(int64_t{45000}), Variant::Date(45000), ""},
      {dtDateTime, sVariant, Variant("2023.03.15 12:00"), Variant::Date(45000.5), ""},
      {dtDateTime, sVariant, Variant("xyz"), null, ""},
      {dtDateTime, sVariant, Variant(int64_t{23242573}), null, ""},
      // Into a real column.
      {dtFloat, sBoolean, Variant(true), Variant(1.0), ""},
      {dtFloat, sDateTime, Variant(1.25), Variant(1.25), ""},
      {dtFloat, sInteger, Variant(int64_t{-7}), Variant(-7.0), ""},
      {dtFloat, sString, Variant("2.5"), Variant(2.5), ""},
      {dtFloat, sString, Variant("abc"), null, "\"abc\" is an invalid float"},
      {dtFloat, sVariant, Variant(int64_t{3}), Variant(3.0), ""},
      {dtFloat, sVariant, Variant("abc"), null, ""},
      {dtInteger, sVariant, Variant(1e19), null, ""},
      {dtInteger, sVariant, Variant(NaN), null, ""},
      // A number outside the date range is no date, whatever setter brings it.
      {dtDateTime, sVariant, Variant(1e19), null, ""},
      // Into an integer column.
      {dtInteger, sBoolean, Variant(true), Variant(int64_t{1}), ""},
      {dtInteger, sDateTime, Variant(2.5), Variant(int64_t{2}), ""},
      {dtInteger, sDateTime, Variant(NaN), null,
       "Failed to convert the Date/time value NAN to integer"},
      {dtInteger, sFloat, Variant(3.5), Variant(int64_t{4}), ""},
      {dtInteger, sFloat, Variant(2.5), Variant(int64_t{2}), ""},
      {dtInteger, sFloat, Variant(1e19), null, "Failed to convert the real value 1E19 to integer"},
      {dtInteger, sFloat, Variant(NaN), null, "Failed to convert the real value NAN to integer"},
      {dtInteger, sString, Variant("-2147483648"), Variant(int64_t{-2147483648LL}), ""},
      // The whole 64-bit range.
      {dtInteger, sString, Variant("2147483648"), Variant(int64_t{2147483648LL}), ""},
      {dtInteger, sString, Variant("9223372036854775807"), Variant(INT64_MAX), ""},
      {dtInteger, sString, Variant("-9223372036854775808"), Variant(INT64_MIN), ""},
      {dtInteger, sString, Variant("9223372036854775808"), null,
       "\"9223372036854775808\" is an invalid integer"},
      {dtInteger, sString, Variant("-9223372036854775809"), null,
       "\"-9223372036854775809\" is an invalid integer"},
      {dtInteger, sString, Variant("12abc"), null, "\"12abc\" is an invalid integer"},
      {dtInteger, sVariant, Variant("42"), Variant(int64_t{42}), ""},
      {dtInteger, sVariant, Variant("-9223372036854775808"), Variant(INT64_MIN), ""},
      {dtInteger, sVariant, Variant("9223372036854775808"), null, ""},
      {dtInteger, sVariant, Variant("12abc"), null, ""},
      {dtInteger, sVariant, Variant(2.5), Variant(int64_t{2}), ""},
      // Into a string column.
      {dtString, sBoolean, Variant(false), Variant("False"), ""},
      {dtString, sDateTime, Variant(45000.5), Variant("2023.03.15 12:00:00"), ""},
      {dtString, sFloat, Variant(1.5), Variant("1.5"), ""},
      {dtString, sInteger, Variant(int64_t{-3}), Variant("-3"), ""},
      {dtString, sVariant, Variant(2.5), Variant("2.5"), ""},
      // Into a Variant column: a variant of the value's type.
      {dtVariant, sBoolean, Variant(true), Variant(true), ""},
      {dtVariant, sDateTime, Variant(1.5), Variant::Date(1.5), ""},
      {dtVariant, sFloat, Variant(1.5), Variant(1.5), ""},
      {dtVariant, sInteger, Variant(int64_t{5}), Variant(int64_t{5}), ""},
      {dtVariant, sString, Variant("x"), Variant("x"), ""},
      // Into a column without a type: no conversion target.
      {dtNone, sBoolean, Variant(true), null,
       "Could not convert variant of type (Boolean) into type (Null)"},
      {dtNone, sDateTime, Variant(1.0), null,
       "Could not convert variant of type (Date) into type (Null)"},
      {dtNone, sFloat, Variant(1.0), null,
       "Could not convert variant of type (Double) into type (Null)"},
      {dtNone, sInteger, Variant(int64_t{1}), null,
       "Could not convert variant of type (Int64) into type (Null)"},
      {dtNone, sString, Variant("a"), null,
       "Could not convert variant of type (String) into type (Null)"},
      {dtNone, sVariant, Variant(int64_t{1}), null,
       "Could not convert variant of type (Int64) into type (Null)"},
  };
  return cases;
}

// A value of the column's own type for the cell before a write.
Variant Previous(TQZDataType type) {
  // The value must not be Null, or a failed write that cleared the cell would look like one that
  // left it alone. Neither 99 nor "old" is a result expected in WriteCases, so in the columns that
  // get them a setter that stored nothing fails its row too.
  switch (type) {
    case dtBoolean:
      return Variant(true);
    case dtDateTime:
    case dtFloat:
      // Shared by dates and reals; Own makes it a Date for the date column.
      return Variant(99.0);
    case dtInteger:
      return Variant(int64_t{99});
    case dtString:
      return Variant("old");
    case dtVariant:
      return Variant("old");
    default:
      // Reached for dtNone, whose cell has no value to keep.
      return Variant::Null();
  }
}

TEST(ColumnsTest, WritingConvertsIntoTheOwnType) {
  for (const WriteCase& c : WriteCases()) {
    // The setter appears as its number in the enum, counted from 0, so 3 is sInteger.
    SCOPED_TRACE(std::string(TypeName(c.column)) + " from setter " + std::to_string(c.setter) +
                 " " + Describe(c.value));
    Ref<TFakeTable> t = TFakeTable::Create({c.column}, true, Invariant());
    // The setters of a data column take no row number, so there has to be a row for them to write
    // into before they are called.
    t->Append();
    // A cell that a failed conversion must leave as it is.
    t->Cell(0, 0) = Own(c.column, Previous(c.column));
    // Copied before the write, because the cell itself may have changed by the time of the
    // comparison.
    const Variant kept = t->Cell(0, 0);
    const std::string error = ErrorOf([&] { Write(t->DataColumn(0), c.setter, c.value); });
    if (c.error.empty()) {
      EXPECT_EQ(error, kNoError);
      // Comparing descriptions checks the stored type as well: True written into a real column
      // must give "Double 1", and a Boolean or Int64 left in the cell would fail.
      EXPECT_EQ(Describe(t->Cell(0, 0)), Describe(c.expected));
    } else {
      EXPECT_EQ(error, c.error);
      // A conversion has to fail before the cell is touched. After "abc" through sString into a
      // real column the cell still reads "Double 99".
      EXPECT_EQ(Describe(t->Cell(0, 0)), Describe(kept));
    }
  }
}

// The table's own setters reach the column for another type; Null and Empty clear the cell.
TEST(ColumnsTest, WritingThroughTheTableAndClearing) {
  Ref<TFakeTable> t = TFakeTable::Create({dtFloat, dtBoolean, dtString, dtNone}, true, Invariant());
  t->Append();
  t->SetAsString(0, "2.5");
  // The first argument is the column and the second the value: 2 goes into the Boolean column and,
  // being other than zero, is stored as True.
  t->SetAsFloat(1, 2);
  t->SetAsInteger(2, 12);
  EXPECT_EQ(Describe(t->Cell(0, 0)), "Double 2.5");
  EXPECT_EQ(Describe(t->Cell(0, 1)), "Boolean True");
  EXPECT_EQ(Describe(t->Cell(0, 2)), "String 12");
  // 1e19 is too large for an integer or a date, but column 0 holds reals, so the value has no
  // range to break.
  EXPECT_EQ(ErrorOf([&] { t->SetAsFloat(0, 1e19); }), kNoError);
  // A column without a type refuses every value instead of handing it back to the table.
  EXPECT_EQ(ErrorOf([&] { t->SetAsFloat(3, 1); }),
            "Could not convert variant of type (Double) into type (Null)");
  // Clearing needs no conversion, so it works even where every setter raises.
  EXPECT_EQ(ErrorOf([&] { t->DataColumn(3)->ClearValue(); }), kNoError);

  for (int32_t col : {0, 1, 2}) {
    // The target of the by-reference variant in the next loop. Following the reference leads to
    // Null, which has to clear the cell just as a direct Null or an Empty does.
    Variant inner = Variant::Null();
    for (const Variant& v : {Variant::Null(), Variant(), Variant::ByRef(&inner)}) {
      // Puts a value back before each write, or the check for null would pass on what the previous
      // round left. Its type need not suit the column, as it is only there to be cleared.
      t->Cell(0, col) = Variant(int64_t{1});
      t->DataColumn(col)->SetAsVariant(v);
      EXPECT_TRUE(t->Cell(0, col).IsNull()) << col;
    }
    t->Cell(0, col) = Variant(int64_t{1});
    t->DataColumn(col)->ClearValue();
    EXPECT_TRUE(t->Cell(0, col).IsNull()) << col;
  }
  // A by-reference value is followed.
  Variant target(7.5);
  // The column converts what the reference points to, so the cell gets the text "7.5" and not a
  // reference to target.
  t->DataColumn(2)->SetAsVariant(Variant::ByRef(&target));
  EXPECT_EQ(Describe(t->Cell(0, 2)), "String 7.5");
}

// ---------------------------------------------------------------------------------------
// Collections.

class TTestFloatColumn : public TQZFloatColumn {
  // The class must answer its own name, which is how the next test tells it from TQZFloatColumn;
  // its data type still comes from the base.
  QZ_CLASS(TTestFloatColumn, TQZFloatColumn)
};

TEST(ColumnsTest, AddColumnChoosesTheClassByType) {
  // For each data type, the class expected from a reading table and the one expected from a
  // writable table.
  const struct {
    TQZDataType type;
    const char* column;
    const char* dataColumn;
  } cases[] = {
      {dtNone, "TQZNoneColumn", "TQZNoneDataColumn"},
      {dtBoolean, "TQZBooleanColumn", "TQZBooleanDataColumn"},
      {dtDateTime, "TQZDateTimeColumn", "TQZDateTimeDataColumn"},
      {dtFloat, "TQZFloatColumn", "TQZFloatDataColumn"},
      {dtInteger, "TQZIntegerColumn", "TQZIntegerDataColumn"},
      {dtString, "TQZStringColumn", "TQZStringDataColumn"},
      {dtVariant, "TQZVariantColumn", "TQZVariantDataColumn"},
  };
  // The same AddColumn call is made on both tables, so the difference in class can come only from
  // the table.
  Ref<TFakeTable> r = TFakeTable::Create({}, false);
  Ref<TFakeTable> w = TFakeTable::Create({}, true);
  for (const auto& c : cases) {
    TQZColumn* a = r->Columns()->AddColumn(c.type);
    TQZColumn* b = w->Columns()->AddColumn(c.type);
    EXPECT_EQ(a->ClassName(), c.column);
    EXPECT_EQ(b->ClassName(), c.dataColumn);
    EXPECT_EQ(a->ColumnDataType(), c.type);
    EXPECT_EQ(b->ColumnDataType(), c.type);
  }
  // A given class wins over the type.
  TQZColumn* own = r->Columns()->AddColumn(dtString, ItemClassOf<TTestFloatColumn>());
  EXPECT_EQ(own->ClassName(), "TTestFloatColumn");
  // dtString was asked for, yet the given class is a real column: the type follows the class and
  // not the argument.
  EXPECT_EQ(own->ColumnDataType(), dtFloat);
  // Data columns only in the columns of a writable table.
  EXPECT_EQ(ErrorOf([&] { w->Columns()->AddColumn(dtFloat, ItemClassOf<TQZFloatColumn>()); }),
            "Invalid property value");
  // The seven columns of the loop and no more: the refused class must not leave a column behind.
  EXPECT_EQ(w->Columns()->GetCount(), 7);
}

TEST(ColumnsTest, SetupFromADefinition) {
  Ref<TFakeTable> t = TFakeTable::Create({}, true);
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> def = defs->AddColumnDef();
  def->set_Name("Price");
  def->set_DisplayName("Unit price");
  def->set_DataType(dtFloat);
  def->set_DataKind(dkContinuous);
  // The two usage types are set to different values, so that a setup which copied one into both
  // would be noticed.
  def->set_DefaultUsageType(utKey);
  def->set_UsageType(utActive);
  TQZSharedLocaleSettingsRef settings = Invariant();
  // Takes place 0, so the column made from the definition must report Index 1, which a default of
  // 0 would not satisfy.
  t->Columns()->AddColumn(dtBoolean);
  TQZColumn* c = t->Columns()->AddColumnFromDef(def.get(), settings);
  EXPECT_EQ(c->ClassName(), "TQZFloatDataColumn");
  EXPECT_EQ(c->Name(), "Price");
  EXPECT_EQ(c->GetDisplayName(), "Unit price");
  EXPECT_EQ(c->DataType(), dtFloat);
  EXPECT_EQ(c->DataKind(), dkContinuous);
  EXPECT_EQ(c->DefaultUsageType(), utKey);
  EXPECT_EQ(c->UsageType(), utActive);
  // Compares the pointers: the column shares the given settings object and does not hold equal
  // settings of its own.
  EXPECT_EQ(c->LocaleSettings().get(), settings.get());
  EXPECT_EQ(c->Index(), 1);
  EXPECT_EQ(c->Columns(), t->Columns());
  EXPECT_EQ(c->DataSource(), static_cast<IQZDataSource*>(t.get()));
  EXPECT_EQ(static_cast<TQZDataColumn*>(c)->DataSet(), static_cast<IQZCustomDataSet*>(t.get()));
}

TEST(ColumnsTest, IndexFollowsTheColumnsPlace) {
  Ref<TFakeTable> t = TFakeTable::Create({dtFloat, dtInteger, dtString}, false);
  t->AddRow({Variant(1.5), Variant(int64_t{2}), Variant("three")});
  TQZColumn* first = t->Column(0);
  TQZColumn* last = t->Column(2);
  EXPECT_EQ(first->Index(), 0);
  // The order float, integer, string becomes integer, string, float. The moved column goes from 0
  // to 2, and the string column slides from 2 to 1 without being touched itself, so a place
  // remembered from insertion would be wrong.
  t->Columns()->Move(0, 2);
  EXPECT_EQ(first->Index(), 2);
  EXPECT_EQ(last->Index(), 1);
  // A column that left its collection has no place and no table.
  Ref<IQZColumn> kept(static_cast<IQZColumn*>(t->Column(0)));
  // Place 0 is the integer column after the move. The reference in kept was taken beforehand, so
  // that the column can still be asked once the collection has let go of it.
  t->Columns()->Delete(0);
  EXPECT_EQ(ErrorOf([&] { kept->AsFloat(0); }), "No data set reference");
  EXPECT_EQ(ErrorOf([&] { kept->get_RowCount(); }), "No data set reference");
  // Asking for the collection answers null, while the calls above that need the table's rows
  // raise.
  EXPECT_EQ(kept->GetColumns().get(), nullptr);
}

TEST(ColumnsTest, AColumnLeavingItsCollectionDropsWhatItHadFromIt) {
  TQZSharedLocaleSettingsRef settings = SharedInvariantLocaleSettings();
  // Holds one column, so a column moved here lands at place 1. It is created without the settings
  // that t gets, which makes settings carried over from t visible.
  Ref<TFakeTable> other = TFakeTable::Create({dtInteger}, true);
  for (TQZBaseCollection* target : {static_cast<TQZBaseCollection*>(nullptr),
                                    static_cast<TQZBaseCollection*>(other->Columns())}) {
    SCOPED_TRACE(target ? "moved to another table" : "taken out");
    Ref<TFakeTable> t = TFakeTable::Create({dtFloat, dtString}, true, settings);
    TQZColumn* c = t->Column(1);
    // Holds the column through its interface while it is in no collection, for the checks that
    // follow the change.
    Ref<IQZColumn> kept(static_cast<IQZColumn*>(c));
    // Without settings to begin with, finding none after the change would prove nothing.
    ASSERT_EQ(c->LocaleSettings().get(), settings.get());
    c->SetCollection(target);
    // Stops the test at once, since the checks below still use the column.
    ASSERT_FALSE(c->IsDisposed());
    EXPECT_EQ(c->LocaleSettings().get(), nullptr);
    EXPECT_EQ(c->Settings(), nullptr);
    EXPECT_EQ(c->Columns(), target);
    // After the move the column follows the single one in other, hence 1; in no collection it has
    // no place, hence -1.
    EXPECT_EQ(c->Index(), target ? 1 : -1);
    EXPECT_EQ(c->DataSource() != nullptr, target != nullptr);
    EXPECT_EQ(t->Columns()->GetCount(), 1);
    if (!target) c->Free();  // a column out of any collection is its holder's to free
  }
}

TEST(ColumnsTest, ColumnsWithoutTheirTableRaise) {
  Ref<TFakeTable> t = TFakeTable::Create({dtFloat}, true);
  t->Append();
  Ref<IQZDataColumn> column = t->GetDataColumns()->DataColumnAt(0);
  // Succeeds while the table is there, so the errors after DropColumns can be put down to the loss
  // of the table.
  EXPECT_EQ(ErrorOf([&] { column->SetAsFloat(1); }), kNoError);
  t->DropColumns();
  EXPECT_EQ(ErrorOf([&] { column->SetAsFloat(1); }), "No data set reference");
  EXPECT_EQ(ErrorOf([&] { column->ClearValue(); }), "No data set reference");
  EXPECT_EQ(ErrorOf([&] { column->IsNull(0); }), "No data set reference");

  // A collection without a table.
  Owned<TQZColumns> loose = NewOwned<TQZColumns>();
  // Asking for the data source answers null, but the row count has to come from a table and
  // raises.
  EXPECT_EQ(loose->get_DataSource().get(), nullptr);
  EXPECT_EQ(ErrorOf([&] { loose->get_RowCount(); }), "No data set reference");
  // A column can be added without a table; only reading a value needs one.
  TQZColumn* c = loose->AddColumn(dtFloat);
  EXPECT_EQ(ErrorOf([&] { c->AsFloat(0); }), "No data set reference");
}

TEST(ColumnsTest, Interfaces) {
  Ref<TFakeTable> t = TFakeTable::Create({dtFloat, dtString}, true);
  t->AddRow({Variant(1.0), Variant("a")});
  t->AddRow({Variant(2.0), Variant("b")});
  // Two interfaces to the same collection: columns for the data columns, plain for reading. The
  // checks below go back and forth between them and expect the same objects.
  Ref<IQZDataColumns> columns = t->GetDataColumns();
  Ref<IQZColumns> plain = t->get_Columns();
  EXPECT_EQ(plain->get_DataSource().get(), static_cast<IQZDataSource*>(t.get()));
  EXPECT_EQ(columns->get_DataSet().get(), static_cast<IQZCustomDataSet*>(t.get()));
  EXPECT_EQ(plain->get_RowCount(), 2);
  // The fake table's names count from 1, so "COL2" is the column at place 1, and row 1 of it holds
  // "b".
  Ref<IQZColumn> byName = plain->ColumnByName("COL2");
  EXPECT_EQ(byName->AsString(1), "b");
  EXPECT_EQ(byName->get_RowCount(), 2);
  // The Find calls answer null for an unknown name, while the ByName calls raise; callers choose
  // by whether a missing column is an error.
  EXPECT_EQ(plain->FindColumn("none").get(), nullptr);
  EXPECT_EQ(ErrorOf([&] { plain->ColumnByName("none"); }), "Column with \"none\" name not found");
  Ref<IQZDataColumn> d = columns->FindDataColumn("COL1");
  // Ends the test here on null, as the next lines call through d.
  ASSERT_NE(d.get(), nullptr);
  EXPECT_EQ(d->GetDataColumns().get(), columns.get());
  EXPECT_EQ(d->GetColumns().get(), plain.get());
  EXPECT_EQ(columns->DataColumnByName("COL1").get(), d.get());
  EXPECT_EQ(plain->ColumnAt(0)->AsFloat(1), 2.0);
  // The table has two columns, with places 0 and 1. A place past the end raises, unlike an unknown
  // name given to FindColumn.
  EXPECT_EQ(ErrorOf([&] { plain->ColumnAt(5); }), "List index (5) out of bounds");
  // The collection answers the data source of the owner.
  Ref<IQZDataSourceContained> contained = plain.As<IQZDataSourceContained>();
  ASSERT_NE(contained.get(), nullptr);
  EXPECT_EQ(contained->get_DataSource().get(), static_cast<IQZDataSource*>(t.get()));
}

}  // namespace
}  // namespace qz
