/*
 * Pins down the parsing rules mostly through tables of input and expected result, with a comma
 * format and the default null text as the usual setting. Splitting goes through the same AtEnd and
 * NextField loop that callers use, so the tests cover the end of a row as well as single fields.
 * The value tests set the format settings or the locale first, since the readings depend on them.
 */
#include "nodes/io/text_parse.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text/date_text_reader.h"
#include "core/text/locale_format.h"

namespace qz {
namespace {

// Stops when the parser is at its end, so an empty line gives no field at all, not one empty
// field.
std::vector<std::string> Fields(const TQZTextFormat& format, std::string_view line) {
  TQZLineParser parser(line);
  std::vector<std::string> fields;
  std::string value;
  bool qualified = false;
  while (!parser.AtEnd()) {
    NextField(format, parser, false, qualified, value);
    fields.push_back(value);
  }
  return fields;
}

// Only the delimiter changes; the double quote as qualifier and "?" as null text stay in force.
TQZTextFormat Comma() {
  TQZTextFormat f;
  f.Delimiter = ',';
  return f;
}

TEST(TextParse, DelimitedFields) {
  struct {
    std::string_view Line;
    std::vector<std::string> Expected;
  } cases[] = {
      {R"(a,"b,""c""",d)", {"a", R"(b,"c")", "d"}},
      {R"("x"y,z)", {"xy", "z"}},
      {"a,,b", {"a", "", "b"}},
      {"a,b,", {"a", "b"}},  // a delimiter ending the line starts no field
      {R"("open,rest)", {"open,rest"}},
      {R"(a"b,c)", {R"(a"b)", "c"}},  // a qualifier inside an unqualified field is text
      {R"("")", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(Comma(), c.Line), c.Expected) << c.Line;
}

// The first call passes two blanks and takes a, ending behind the blank after it; the second call
// skips the two blanks left before b.
TEST(TextParse, MultipleDelimitersCountAsOne) {
  TQZTextFormat f;
  f.Delimiter = ' ';
  f.MultipleDelimiters = true;
  EXPECT_EQ(Fields(f, "  a   b"), (std::vector<std::string>{"a", "b"}));
}

TEST(TextParse, SkipMovesLikeReading) {
  TQZLineParser parser(R"("a,b",c)");
  std::string value;
  bool qualified = false;
  // With skip the comma inside the qualifiers must still not end the field, and the qualified flag
  // is reported although no value is built. The next call reading c shows that the position is
  // right.
  NextField(Comma(), parser, true, qualified, value);
  EXPECT_TRUE(value.empty());
  EXPECT_TRUE(qualified);
  NextField(Comma(), parser, false, qualified, value);
  EXPECT_EQ(value, "c");
}

TEST(TextParse, QualifierParity) {
  const TQZTextFormat f = Comma();
  EXPECT_FALSE(LineOpensMultiline(f, R"(a,"b",c)"));
  EXPECT_TRUE(LineOpensMultiline(f, R"(a,"b)"));
  EXPECT_TRUE(LineOpensMultiline(f, R"(a,"b"",c)"));  // the doubled one is text
  EXPECT_FALSE(LineOpensMultiline(f, R"(a"b,c)"));    // not at a field start
  EXPECT_FALSE(LineOpensMultiline(f, R"(a,"b")"));
  // Carried on: an open value closed on the next line.
  const int64_t open = QualifierParity(R"(1,"x)", '"', ',', 0);
  EXPECT_EQ(open & 1, 1);
  // The carried count 1 means that the text starts inside a value: the qualifier behind y closes
  // it and makes the count 2.
  EXPECT_EQ(QualifierParity(R"(y",2)", '"', ',', open) & 1, 0);
  // Without a qualifier the carried count comes back unchanged, so the value stays open over any
  // number of such lines.
  EXPECT_EQ(QualifierParity("still inside", '"', ',', open) & 1, 1);
  TQZTextFormat none = f;
  none.Qualifier = '\0';
  EXPECT_FALSE(LineOpensMultiline(none, R"(a,"b)"));
}

// The rows for 12 under dtVariant differ only in Qualified, and that alone turns the integer into
// a string.
TEST(TextParse, ConversionByColumnType) {
  TQZTextFormat f;
  struct {
    TQZDataType Type;
    std::string_view Field;
    bool Qualified;
    Variant Expected;
    bool Failed;
  } cases[] = {
      {dtString, "?", false, Variant::Null(), false},
      {dtString, "", false, Variant(std::string()), false},
      {dtInteger, "", false, Variant::Null(), false},
      {dtInteger, "12", false, Variant(int64_t{12}), false},
      {dtInteger, "12.5", false, Variant::Null(), true},
      {dtFloat, "12.5", false, Variant(12.5), false},
      {dtFloat, "x", false, Variant::Null(), true},
      {dtBoolean, "True", false, Variant(true), false},
      {dtBoolean, "maybe", false, Variant::Null(), true},
      {dtVariant, "12", false, Variant(int64_t{12}), false},
      {dtVariant, "12.5", false, Variant(12.5), false},
      {dtVariant, "12", true, Variant(std::string("12")), false},
      {dtVariant, "abc", false, Variant(std::string("abc")), false},
      {dtNone, "abc", false, Variant::Null(), false},
      {dtString, " a ", false, Variant(std::string(" a ")), false},  // not trimmed
  };
  for (const auto& c : cases) {
    bool failed = false;
    const Variant v = ConvertFieldValue(f, c.Type, c.Field, c.Qualified, failed);
    EXPECT_EQ(failed, c.Failed) << c.Field;
    // The type is compared apart from the value, so a result of the wrong type is reported as
    // such.
    EXPECT_EQ(v.VarType(), c.Expected.VarType()) << c.Field;
    if (!c.Expected.IsNull()) {
      EXPECT_EQ(v, c.Expected) << c.Field;
    }
  }
  // Without a null text an empty string field becomes Null instead of an empty string.
  TQZTextFormat noNull;
  noNull.ValueNull.clear();
  bool failed = false;
  EXPECT_TRUE(ConvertFieldValue(noNull, dtString, "", false, failed).IsNull());
}

TEST(TextParse, DateAndTimeUnderTheFormatSettings) {
  TQZTextFormat f;
  // The slashes in the pattern stand for DateSeparator, so the dates are written with points.
  f.Locale.FormatSettings.ShortDateFormat = "dd/MM/yyyy";
  f.Locale.FormatSettings.DateSeparator = '.';
  TDateTime d = 0;
  EXPECT_TRUE(IsDateTimeText(f, "31.12.2020 13:45", true, &d));
  // The whole part is the day number of 31.12.2020 and the fraction the time: 13:45 is 825 of the
  // day's 1440 minutes, about 0.573.
  EXPECT_NEAR(d, 44196 + (13 * 60 + 45) / 1440.0, 1e-9);
  EXPECT_FALSE(IsDateTimeText(f, "x31.12.2020", true));
  EXPECT_FALSE(IsDateTimeText(f, "", false));
}

// The date-times an English locale's formats write read back under them: with the plain blank
// before the AM or PM, and with the narrow no-break space other programs may write there.
TEST(TextParse, EnglishDateTimesReadBack) {
  TQZTextFormat f;
  f.Locale = BuildLocaleSettings("en_US");
  // Built after the locale is assigned, so that the reader and the format go by the same settings.
  const TQZDateTimeTextReader dates(f.Format());
  const struct {
    std::string_view Text;
    TDateTime Value;
  } cases[] = {
      {"12/31/20 1:45:00 PM", 44196 + (13 * 60 + 45) / 1440.0},
      {"12/31/20 1:45:00\u202FPM", 44196 + (13 * 60 + 45) / 1440.0},
      {"1/1/21 8:00:00 AM", 44197 + 8 / 24.0},
      {"1/1/21 8:00:00\u202FAM", 44197 + 8 / 24.0},
      {"6/15/21", 44362},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Each text runs through four combinations, strict or not and with or without the prepared
    // reader, and the results must agree. The cast gives both list entries one pointer type, which
    // the braced list needs.
    for (const bool strict : {false, true})
      for (const TQZDateTimeTextReader* reader :
           {static_cast<const TQZDateTimeTextReader*>(nullptr), &dates}) {
        TDateTime d = 0;
        EXPECT_TRUE(IsDateTimeText(f, c.Text, strict, &d, reader));
        EXPECT_NEAR(d, c.Value, 1e-9);
      }
  }
}

TEST(TextParse, GuessedTypesMerge) {
  TQZTextFormat f;
  EXPECT_EQ(GuessValueType(f, "1"), dtInteger);
  EXPECT_EQ(GuessValueType(f, "2.5"), dtFloat);
  EXPECT_EQ(GuessValueType(f, "$10"), dtString);  // no hexadecimal guesses
  EXPECT_EQ(GuessValueType(f, "?"), dtNone);
  EXPECT_EQ(GuessValueType(f, "abc"), dtString);
  // The fold starts from dtNone, which gives way to the first sample's type.
  TQZDataType t = dtNone;
  for (std::string_view v : {"1", "2.5", "3"})
    t = MergeGuessedTypes(t, GuessValueType(f, v), dtString);
  EXPECT_EQ(t, dtFloat);
  EXPECT_EQ(MergeGuessedTypes(dtInteger, dtString, dtVariant), dtVariant);
  // The result stays dtVariant although the general type passed here is dtString.
  EXPECT_EQ(MergeGuessedTypes(dtVariant, dtInteger, dtString), dtVariant);
}

TEST(TextParse, FixedSlicesAndQualifiedTexts) {
  EXPECT_EQ(FixedSlice("1234 abc 9", 5, 3), "abc");
  // The slice takes five characters, the last of them a blank, which is then trimmed.
  EXPECT_EQ(FixedSlice("1234 abc 9", 0, 5), "1234");
  EXPECT_EQ(FixedSlice("äöü xyz", 4, 3), "xyz");  // characters, not bytes
  // A position behind the end of the line gives an empty slice, not an error.
  EXPECT_EQ(FixedSlice("short", 10, 3), "");
  EXPECT_EQ(DequoteQualified(R"("a ""b""")", '"'), R"(a "b")");
  EXPECT_EQ(DequoteQualified("plain", '"'), "plain");
}

}  // namespace
}  // namespace qz
