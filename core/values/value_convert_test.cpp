/*
 * Pins down how dynamically typed values are classified, converted, compared, hashed and turned
 * into formatting arguments. Each test builds Variant values, often in a table of inputs and
 * expected results, runs them through the conversion functions and checks the result, the exact
 * error message, or both. The tests share a fixture with two sets of locale settings and otherwise
 * keep their state local, so they can run in any order. Read together, they show where similar
 * functions differ on purpose: on Null and Empty, on rounding, and on whether a failure raises an
 * error or returns false.
 */
#include "core/values/value_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/object.h"
#include "core/testing/error_of.h"
#include "core/text/locale_format.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Invariant settings ("." decimals, True/False) and a comma-decimal record with the Russian
// Boolean words.
class ValueConvertTest : public ::testing::Test {
 protected:
  ValueConvertTest() {
    // Starts from a full copy of the invariant settings, so only the fields overwritten below
    // differ between the two locales. The shared invariant object itself is not changed.
    ru = InvariantLocaleSettings();
    ru.FormatSettings.DecimalSeparator = ',';
    ru.FormatSettings.ThousandSeparator = ' ';
    // The first word in each list is the one written out, as the test of text output shows with
    // "Истина". The list keeps the English word as a second entry.
    ru.FormatSettings.FalseStrings = {"Ложь", "False"};
    ru.FormatSettings.TrueStrings = {"Истина", "True"};
  }
  // Holds the address of the settings the function returns by reference; the fixture does not own
  // them. It is a pointer because the conversion functions take their settings by pointer, and one
  // comparison below passes nullptr.
  const TQZLocaleSettings* inv = &InvariantLocaleSettings();
  TQZLocaleSettings ru;
};

TEST_F(ValueConvertTest, DataTypeOfEveryCode) {
  // Several codes map to dtNone although they may look like values: Error, Decimal, and anything
  // with the array flag. varArray | varInteger gives dtNone, not dtInteger, so the element type
  // does not show through the flag.
  const std::pair<TVarType, TQZDataType> cases[] = {
      {varEmpty, dtNone},        {varNull, dtNone},
      {varSmallint, dtInteger},  {varInteger, dtInteger},
      {varSingle, dtFloat},      {varDouble, dtFloat},
      {varCurrency, dtFloat},    {varDate, dtDateTime},
      {varOleStr, dtString},     {varDispatch, dtVariant},
      {varError, dtNone},        {varBoolean, dtBoolean},
      {varVariant, dtVariant},   {varUnknown, dtVariant},
      {varDecimal, dtNone},      {varShortInt, dtInteger},
      {varByte, dtInteger},      {varWord, dtInteger},
      {varLongWord, dtInteger},  {varInt64, dtInteger},
      {varUInt64, dtInteger},    {varStrArg, dtString},
      {varUStrArg, dtString},    {varString, dtString},
      {varUString, dtString},    {varArray | varInteger, dtNone},
      {varByRefVariant, dtNone}, {varUntypedText, dtString},
  };
  for (const auto& [code, dt] : cases) EXPECT_EQ(VarTypeToDataType(code), dt) << code;

  // The bare code varByRefVariant maps to dtNone in the table above, but functions that receive
  // the value itself look through the reference and report the target's type. The reference is
  // built from the target's address, so the target has to outlive it.
  Variant target(int64_t{5});
  const Variant ref = Variant::ByRef(&target);
  EXPECT_EQ(VarDataType(ref), dtInteger);
  EXPECT_TRUE(VarIsIntegerType(ref));
  EXPECT_TRUE(VarIsDataType(Variant(1.0), dtFloat));
  EXPECT_TRUE(VarDataTypeInSet(Variant("x"), {dtString, dtFloat}));
  EXPECT_FALSE(VarDataTypeInSet(Variant(true), {dtString}));

  // The way back is not an inverse, since many codes share one data type. Each data type picks one
  // representative: dtInteger gives varInt64, so a Smallint code sent through both mappings comes
  // back as Int64, and dtNone gives varNull, so Empty comes back as Null.
  const std::pair<TQZDataType, TVarType> back[] = {
      {dtNone, varNull},     {dtBoolean, varBoolean}, {dtDateTime, varDate},  {dtFloat, varDouble},
      {dtInteger, varInt64}, {dtString, varString},   {dtVariant, varVariant}};
  for (const auto& [dt, code] : back) EXPECT_EQ(DataTypeToVarType(dt), code);
}

TEST_F(ValueConvertTest, CompactCodes) {
  // The compact form merges codes. All three string kinds become 15, and both Unknown and Error
  // become 16, so those distinctions are lost once a code has been compacted.
  const std::pair<TVarType, uint8_t> cases[] = {
      {varEmpty, 0},   {varNull, 1},     {varSmallint, 2},  {varInteger, 3},  {varSingle, 4},
      {varDouble, 5},  {varCurrency, 6}, {varDate, 7},      {varBoolean, 8},  {varShortInt, 9},
      {varByte, 10},   {varWord, 11},    {varLongWord, 12}, {varInt64, 13},   {varUInt64, 14},
      {varOleStr, 15}, {varString, 15},  {varUString, 15},  {varUnknown, 16}, {varError, 16},
      {varVariant, 17}};
  for (const auto& [code, compact] : cases) EXPECT_EQ(VarTypeToCompactCode(code), compact) << code;
  // Only 0 to 14 are checked as a full round trip, because each of them stands for a single type
  // code in the table above.
  for (uint8_t c = 0; c <= 14; ++c) EXPECT_EQ(VarTypeToCompactCode(CompactCodeToVarType(c)), c);
  EXPECT_EQ(CompactCodeToVarType(15), varString);
  // Code 16 covers types with no compact form of their own, so it decodes to Empty and does not
  // restore Unknown or Error. A number outside the table, such as 200, decodes the same way and
  // raises no error.
  EXPECT_EQ(CompactCodeToVarType(16), varEmpty);
  EXPECT_EQ(CompactCodeToVarType(17), varVariant);
  EXPECT_EQ(CompactCodeToVarType(200), varEmpty);
}

TEST_F(ValueConvertTest, PlatformCastTable) {
  struct Case {
    const char* name;
    Variant in;
    TVarType to;
    Variant expected;
  };
  // Rounding to an integer sends ties to the even neighbour: 2.5 becomes 2 while 3.5 becomes 4.
  // Currency is held as an integer scaled by 10000, so 1.23456 becomes 12345.6 and is rounded to
  // 12346, and a stored 15000 reads back as 1.5. Empty converts to the zero or empty text of the
  // target type.
  const Case cases[] = {
      {"empty->int", Variant(), varInteger, Variant(0)},
      {"empty->str", Variant(), varString, Variant("")},
      {"null->null", Variant::Null(), varNull, Variant::Null()},
      {"x->variant", Variant(3), varVariant, Variant(3)},
      {"bool->int64", Variant(true), varInt64, Variant(int64_t{1})},
      {"bool->str", Variant(false), varString, Variant("False")},
      {"int->double", Variant(7), varDouble, Variant(7.0)},
      {"int->bool", Variant(-3), varBoolean, Variant(true)},
      {"int->str", Variant(int64_t{-42}), varString, Variant("-42")},
      {"double->int ties even", Variant(2.5), varInteger, Variant(2)},
      {"double->int ties even 2", Variant(3.5), varInt64, Variant(int64_t{4})},
      {"double->str", Variant(1.5), varString, Variant("1.5")},
      {"double->date", Variant(45000.25), varDate, Variant::Date(45000.25)},
      {"double->currency", Variant(1.23456), varCurrency, Variant(TCurrency{12346})},
      {"currency->double", Variant(TCurrency{15000}), varDouble, Variant(1.5)},
      {"date->double", Variant::Date(2.5), varDouble, Variant(2.5)},
      {"uint64->str", Variant(~uint64_t{0}), varOleStr,
       Variant::String("18446744073709551615", varOleStr)},
      {"str->int", Variant("12"), varInteger, Variant(12)},
      {"str->uint64", Variant("18446744073709551615"), varUInt64, Variant(~uint64_t{0})},
      {"str->double", Variant("2.25"), varDouble, Variant(2.25)},
      {"str->bool", Variant("true"), varBoolean, Variant(true)},
      {"str->byte", Variant("255"), varByte, Variant(uint8_t{255})},
      {"str->olestr", Variant("a"), varOleStr, Variant::String("a", varOleStr)},
      {"int64->word", Variant(int64_t{65535}), varWord, Variant(uint16_t{65535})},
  };
  for (const auto& c : cases) {
    const Variant got = VarAsType(c.in, c.to, inv);
    // The failure message prints the type code next to the text, because values of different types
    // can share one text: the integer 42 and the string "42" both print as 42.
    EXPECT_TRUE(got == c.expected)
        << c.name << ": got type " << got.VarType() << " text " << VarToStr(got, inv);
  }
}

TEST_F(ValueConvertTest, PlatformCastErrors) {
  struct Case {
    Variant in;
    TVarType to;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These pairs have no conversion at all, so the error is a type cast error and not an overflow.
  // Null is refused even for a string target, unlike Empty, which converts. NaN to Boolean belongs
  // here as well, while NaN to Int64 counts as an overflow in the next table.
  const Case casts[] = {
      {Variant::Null(), varInt64, "Could not convert variant of type (Null) into type (Int64)"},
      {Variant::Null(), varString, "Could not convert variant of type (Null) into type (String)"},
      {Variant(Ref<IUnknown>()), varString,
       "Could not convert variant of type (Unknown) into type (String)"},
      {Variant(1), varUnknown, "Could not convert variant of type (Integer) into type (Unknown)"},
      {Variant::Error(1), varDouble,
       "Could not convert variant of type (Error) into type (Double)"},
      {Variant(nan), varBoolean, "Could not convert variant of type (Double) into type (Boolean)"},
  };
  for (const auto& c : casts)
    EXPECT_EQ(ErrorOf<EVariantTypeCastError>([&] { VarAsType(c.in, c.to, inv); }), c.message);

  // Here the conversion exists but the value does not fit: 256 is one past the largest Byte, -1
  // has no unsigned form, and 1e300 is beyond the range of Single. The value 1e9 is an ordinary
  // double, yet it lies outside the accepted range of dates.
  const Case overflows[] = {
      {Variant(int64_t{256}), varByte,
       "Overflow while converting variant of type (Int64) into type (Byte)"},
      {Variant(-1), varUInt64,
       "Overflow while converting variant of type (Integer) into type (UInt64)"},
      {Variant(~uint64_t{0}), varInt64,
       "Overflow while converting variant of type (UInt64) into type (Int64)"},
      {Variant(nan), varInt64,
       "Overflow while converting variant of type (Double) into type (Int64)"},
      {Variant(1e300), varInteger,
       "Overflow while converting variant of type (Double) into type (Integer)"},
      {Variant(1e300), varSingle,
       "Overflow while converting variant of type (Double) into type (Single)"},
      {Variant(1e9), varDate,
       "Overflow while converting variant of type (Double) into type (Date)"},
  };
  for (const auto& c : overflows)
    EXPECT_EQ(ErrorOf<EVariantOverflowError>([&] { VarAsType(c.in, c.to, inv); }), c.message);

  // Text that cannot be parsed raises a third kind of error, which quotes the offending text and
  // does not name the variant types. The whole text has to parse: "12x" is refused and not read as
  // 12.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { VarAsType(Variant("12x"), varInteger, inv); }),
            "\"12x\" is an invalid integer");
  EXPECT_EQ(ErrorOf<EConvertError>([&] { VarAsType(Variant("x"), varDouble, inv); }),
            "\"x\" is an invalid float");
  EXPECT_EQ(ErrorOf<EConvertError>([&] { VarAsType(Variant("maybe"), varBoolean, inv); }),
            "\"maybe\" string cannot be converted to the boolean value");
}

TEST_F(ValueConvertTest, TextByDataType) {
  struct Case {
    Variant in;
    TQZDataType dt;
    const char* text;
  };
  // Null and Empty give the empty text for the data types tried, and dtNone gives it even for a
  // real value such as 5. With dtInteger a real is rounded first, so 1.5 prints as 2. With
  // dtFloat, very large or very small numbers switch to an exponent written without a plus sign or
  // padding, as in 1E20, while 123456.0 prints with no decimals.
  const Case cases[] = {
      {Variant::Null(), dtString, ""},
      {Variant(), dtInteger, ""},
      {Variant(5), dtNone, ""},
      {Variant(1.5), dtInteger, "2"},
      {Variant(~uint64_t{0}), dtInteger, "18446744073709551615"},
      {Variant(0.1), dtFloat, "0.1"},
      {Variant(1e20), dtFloat, "1E20"},
      {Variant(1.5e-7), dtFloat, "1.5E-7"},
      {Variant(123456.0), dtFloat, "123456"},
      {Variant(true), dtBoolean, "True"},
      {Variant(0), dtBoolean, "False"},
      {Variant("abc"), dtString, "abc"},
      {Variant(42), dtString, "42"},
      {Variant(2.5), dtVariant, "2.5"},
      {Variant(true), dtVariant, "True"},
  };
  for (const auto& c : cases) EXPECT_EQ(VarToStrByType(c.in, c.dt, inv), c.text) << c.text;

  EXPECT_EQ(VarToStr(Variant(1.5), &ru), "1,5");
  EXPECT_EQ(VarToStr(Variant(true), &ru), "Истина");
  // The text starts as "x" so that the next check can tell a cleared output from one left alone:
  // on Null the function returns false and also empties the string.
  std::string text = "x";
  EXPECT_FALSE(TryVarToStr(Variant::Null(), text, inv));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(TryVarToStr(Variant(3), text, inv));
  EXPECT_EQ(text, "3");
  // An interface has no text form, so asking for its text raises an error. It does not fall back
  // to the empty string as Null does.
  EXPECT_EQ(ErrorOf<EVariantTypeCastError>(
                [&] { VarToStrByType(Variant(Ref<IUnknown>()), dtVariant, inv); }),
            "Could not convert variant of type (Unknown) into type (String)");
  // Null formats to the empty text before any number format matters, and a string value under
  // dtString passes through with the numeric pattern "0.00" ignored.
  EXPECT_EQ(FormatVarByType("", Variant::Null(), dtFloat, inv), "");
  EXPECT_EQ(FormatVarByType("0.00", Variant("s"), dtString, inv), "s");
}

TEST_F(ValueConvertTest, StringLengthsAndTruncation) {
  // The unit of length depends on the string kind. The three Cyrillic letters take two bytes each
  // in UTF-8, which gives 6, but one UTF-16 unit each, which gives 3. The emoji needs a surrogate
  // pair, so "a" plus one emoji also counts 3. A number is measured by its text, and Null counts
  // as 0.
  EXPECT_EQ(VarStrLength(Variant::Null()), 0);
  EXPECT_EQ(VarStrLength(Variant("абв")), 6);                     // bytes
  EXPECT_EQ(VarStrLength(Variant::String("абв", varOleStr)), 3);  // UTF-16 units
  EXPECT_EQ(VarStrLength(Variant::String("a\U0001F600", varUString)), 3);
  EXPECT_EQ(VarStrLength(Variant(12345)), 5);

  Variant big(std::string(6000, 'x'));
  // Changes the variant in place. The ellipsis is counted within the limit of 5000 characters,
  // which leaves room for 4999 of the 6000 letters.
  VarToDisplayStr(big);
  ASSERT_EQ(big.VarType(), varString);
  EXPECT_EQ(big.RawString(), std::string(4999, 'x') + "\u2026");
  // A surrogate pair at the cut is not split.
  std::string pairs = std::string(3, 'a') + "\U0001F600\U0001F600";
  // The text is 3 + 2 + 2 = 7 UTF-16 units long and the limit is 5. The suffix takes one unit,
  // leaving four, but the fourth would be the first half of an emoji. The cut therefore steps back
  // to three letters, and the result is shorter than the limit allows.
  EXPECT_EQ(VarToTruncatedStr(Variant(pairs), 5, u".").RawString(), "aaa.");
  // Five characters fit within ten, so nothing is cut and no suffix is added.
  EXPECT_EQ(VarToTruncatedStr(Variant("short"), 10, u".").RawString(), "short");
}

TEST_F(ValueConvertTest, TypedReads) {
  // The outputs start with values other than the defaults, so the checks below prove that a failed
  // read resets them to false or zero and does not leave the old value behind.
  bool b = true;
  double d = 1;
  int64_t i = 1;
  EXPECT_FALSE(TryVarToBoolean(Variant::Null(), b, inv));
  EXPECT_FALSE(b);
  EXPECT_FALSE(TryVarToDateTime(Variant(), d, inv));
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(TryVarToInt64(Variant::Null(), i, inv));
  EXPECT_EQ(i, 0);

  EXPECT_TRUE(TryVarToFloat(Variant("1,5"), d, &ru));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(TryVarToFloat(Variant(true), d, inv));
  EXPECT_EQ(d, 1.0);
  // The value is above 2147483647, so this read would fail if it went through a 32-bit integer.
  EXPECT_TRUE(TryVarToInt64(Variant("3000000000"), i, inv));
  EXPECT_EQ(i, 3000000000);
  EXPECT_TRUE(TryVarToInt64(Variant(true), i, inv));
  EXPECT_EQ(i, 1);
  // The configured word is "Истина" with a capital letter, so this shows that Boolean words match
  // without regard to case, for Cyrillic letters too.
  EXPECT_TRUE(TryVarToBoolean(Variant("истина"), b, &ru));
  EXPECT_TRUE(b);
  EXPECT_TRUE(TryVarToDateTime(Variant(int64_t{3}), d, inv));
  EXPECT_EQ(d, 3.0);
  // A false return means the value was Null or Empty. Text that does not parse still raises an
  // error, so callers of the Try functions cannot rely on them to swallow bad input.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { TryVarToInt64(Variant("1.5"), i, inv); }),
            "\"1.5\" is an invalid integer");

  // The Def functions return a default for Empty only. Null raises a cast error naming the target
  // type, so a caller that may meet Null needs the Try form.
  EXPECT_EQ(VarToInt64Def(Variant(), inv), 0);
  EXPECT_FALSE(VarToBooleanDef(Variant(), inv));
  EXPECT_EQ(ErrorOf<EVariantTypeCastError>([&] { VarToFloatDef(Variant::Null(), inv); }),
            "Could not convert variant of type (Null) into type (Double)");
  EXPECT_EQ(ErrorOf<EVariantTypeCastError>([&] { VarToBooleanDef(Variant::Null(), inv); }),
            "Could not convert variant of type (Null) into type (Boolean)");
  EXPECT_EQ(ErrorOf<EVariantTypeCastError>([&] { VarToDateTimeDef(Variant::Null(), inv); }),
            "Could not convert variant of type (Null) into type (Date)");
  EXPECT_EQ(ErrorOf<EVariantTypeCastError>([&] { VarToInt64Def(Variant::Null(), inv); }),
            "Could not convert variant of type (Null) into type (Int64)");
}

TEST_F(ValueConvertTest, StrToVarByType) {
  // With dtNone the input text is dropped, and the result is an empty string value, not Null.
  EXPECT_TRUE(StrToVarByType("x", dtNone, inv) == Variant(""));
  // Numeric text is accepted as a Boolean here, whereas VarCastToDataType refuses "1".
  EXPECT_TRUE(StrToVarByType("-1", dtBoolean, inv) == Variant(true));
  EXPECT_TRUE(StrToVarByType("2.5", dtFloat, inv) == Variant(2.5));
  EXPECT_TRUE(StrToVarByType("3000000000", dtInteger, inv) == Variant(int64_t{3000000000}));
  EXPECT_TRUE(StrToVarByType("text", dtString, inv) == Variant("text"));
  // With dtVariant the type is inferred from the text. "12" could also be read as a real but comes
  // out as Int64, so the integer reading takes precedence; "1.25" becomes a real, "false" a
  // Boolean, and text that fits none of these stays a string.
  EXPECT_TRUE(StrToVarByType("12", dtVariant, inv) == Variant(int64_t{12}));
  EXPECT_TRUE(StrToVarByType("1.25", dtVariant, inv) == Variant(1.25));
  EXPECT_TRUE(StrToVarByType("false", dtVariant, inv) == Variant(false));
  EXPECT_TRUE(StrToVarByType("word", dtVariant, inv) == Variant("word"));
  EXPECT_EQ(StrToVarByType("1899.12.31", dtDateTime, inv).VarType(), varDate);
  // Dates are stored as a count of days in which day 0 is 30 December 1899, so the next day is
  // 1.0.
  EXPECT_EQ(StrToVarByType("1899.12.31", dtDateTime, inv).RawDouble(), 1.0);
}

TEST_F(ValueConvertTest, VarToDataType) {
  EXPECT_TRUE(VarToDataType(Variant(true), dtInteger, inv) == Variant(int64_t{1}));
  EXPECT_TRUE(VarToDataType(Variant(true), dtFloat, inv) == Variant(1.0));
  EXPECT_TRUE(VarToDataType(Variant(true), dtDateTime, inv) == Variant::Date(1.0));
  EXPECT_TRUE(VarToDataType(Variant(true), dtString, inv) == Variant("True"));
  EXPECT_TRUE(VarToDataType(Variant(true), dtString, &ru) == Variant("Истина"));
  // A value that already has the requested data type keeps its own type code: Integer stays
  // Integer and is not widened, while the string "7" below becomes Int64, the representative code
  // for dtInteger.
  EXPECT_TRUE(VarToDataType(Variant(3), dtInteger, inv) == Variant(3));  // unchanged: Integer
  EXPECT_TRUE(VarToDataType(Variant("7"), dtInteger, inv) == Variant(int64_t{7}));
  EXPECT_TRUE(VarToDataType(Variant(2.5), dtString, inv) == Variant("2.5"));
  EXPECT_TRUE(VarToDataType(Variant(2.5), dtInteger, inv) == Variant(int64_t{2}));
  // The Boolean test is made on the real itself. Rounding 0.5 to an integer first would give 0 and
  // so false.
  EXPECT_TRUE(VarToDataType(Variant(0.5), dtBoolean, inv) == Variant(true));
  // dtNone discards the value and gives Null, while dtVariant returns the value as it is.
  EXPECT_TRUE(VarToDataType(Variant(5), dtNone, inv) == Variant::Null());
  EXPECT_TRUE(VarToDataType(Variant(5), dtVariant, inv) == Variant(5));
  EXPECT_EQ(ErrorOf<EVariantTypeCastError>([&] { VarToDataType(Variant::Null(), dtFloat, inv); }),
            "Could not convert variant of type (Null) into type (Double)");
}

// This conversion is stricter than VarToDataType and differs on the same inputs: Null and Empty
// pass through unchanged where the other raises an error for Null, and 2.5 to an integer is an
// error where the other rounds to 2.
TEST_F(ValueConvertTest, VarCastToDataType) {
  EXPECT_TRUE(VarCastToDataType(Variant::Null(), dtInteger, inv) == Variant::Null());
  EXPECT_TRUE(VarCastToDataType(Variant(), dtInteger, inv) == Variant());
  EXPECT_TRUE(VarCastToDataType(Variant(2.5), dtFloat, inv) == Variant(2.5));
  EXPECT_TRUE(VarCastToDataType(Variant("true"), dtBoolean, inv) == Variant(true));
  EXPECT_EQ(ErrorOf<EConvertError>([&] { VarCastToDataType(Variant("1"), dtBoolean, inv); }),
            "\"1\" string cannot be converted to the boolean value");
  // The number is first turned into the text "1", which is not one of the Boolean words, so it
  // fails with the same message as the string above.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { VarCastToDataType(Variant(1), dtBoolean, inv); }),
            "\"1\" string cannot be converted to the boolean value");
  // Through the text: a real to an integer must read as an integer.
  EXPECT_EQ(ErrorOf<EConvertError>([&] { VarCastToDataType(Variant(2.5), dtInteger, inv); }),
            "\"2.5\" is an invalid integer");
  EXPECT_TRUE(VarCastToDataType(Variant(7), dtString, inv) == Variant("7"));
  EXPECT_TRUE(VarCastToDataType(Variant(int64_t{7}), dtFloat, inv) == Variant(7.0));
}

TEST_F(ValueConvertTest, CompareValuesExOutcomes) {
  struct Case {
    const char* name;
    Variant a, b;
    TQZDataType dt;
    TQZStrNumCompareMode mode;
    int outcome;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // From 2^53 upwards a double can no longer hold every integer, and 2^53 + 1 rounds to 2^53.
  // Comparing through double would call the two equal, so the cases below demand an exact
  // comparison.
  const int64_t p53 = int64_t{1} << 53;
  // The mode decides what happens when a number meets a string. As text, "10" sorts before "9"
  // because '1' precedes '9'; as a number, 10 is greater; in the default mode the pair is not
  // comparable. INT64_MAX against 2^63 and the largest UInt64 against 2^64 would both look equal
  // after rounding to double. The largest UInt64 and the Int64 -1 share the same bits, so
  // signedness has to be taken into account.
  const Case cases[] = {
      {"null", Variant::Null(), Variant(1), dtVariant, snmNotComparable, vcrNotComparable},
      {"empty", Variant(1), Variant(), dtFloat, snmNotComparable, vcrNotComparable},
      {"int str mode0", Variant(1), Variant("1"), dtVariant, snmNotComparable, vcrNotComparable},
      {"int str mode1", Variant(1), Variant("1"), dtVariant, snmAsText, vcrEqual},
      {"int str mode2", Variant(1), Variant("1"), dtVariant, snmAsNumber, vcrEqual},
      {"str int mode2", Variant("10"), Variant(9), dtVariant, snmAsNumber, vcrGreater},
      {"str int mode1 text order", Variant("10"), Variant(9), dtVariant, snmAsText, vcrLess},
      {"str no number mode2", Variant("x"), Variant(9), dtVariant, snmAsNumber, vcrNotComparable},
      {"2^53+1 vs 2^53", Variant(p53 + 1), Variant(static_cast<double>(p53)), dtVariant,
       snmNotComparable, vcrGreater},
      {"2^53 vs 2^53+1", Variant(static_cast<double>(p53)), Variant(p53 + 1), dtVariant,
       snmNotComparable, vcrLess},
      {"int64 max vs 2^63", Variant(INT64_MAX), Variant(9223372036854775808.0), dtVariant,
       snmNotComparable, vcrLess},
      {"uint64 vs int64", Variant(~uint64_t{0}), Variant(int64_t{-1}), dtVariant, snmNotComparable,
       vcrGreater},
      {"uint64 vs double", Variant(~uint64_t{0}), Variant(1.8446744073709552e19), dtVariant,
       snmNotComparable, vcrLess},
      {"nan", Variant(nan), Variant(nan), dtVariant, snmNotComparable, vcrNotComparable},
      {"bool vs int", Variant(true), Variant(1), dtVariant, snmNotComparable, vcrEqual},
      {"date vs double", Variant::Date(2), Variant(2.0), dtVariant, snmNotComparable, vcrEqual},
      {"currency vs double", Variant(TCurrency{25000}), Variant(2.5), dtVariant, snmNotComparable,
       vcrEqual},
      {"strings", Variant("a"), Variant("b"), dtVariant, snmNotComparable, vcrLess},
      {"dtString on numbers", Variant(10), Variant(9), dtString, snmNotComparable, vcrLess},
      {"dtInteger on strings", Variant("10"), Variant("9"), dtInteger, snmNotComparable,
       vcrGreater},
      {"dtBoolean", Variant("true"), Variant(1), dtBoolean, snmNotComparable, vcrEqual},
      {"interfaces same", Variant(Ref<IUnknown>()), Variant(Ref<IUnknown>()), dtVariant,
       snmNotComparable, vcrEqual},
      {"error values", Variant::Error(1), Variant::Error(1), dtVariant, snmNotComparable,
       vcrNotComparable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VarCompareValuesEx(c.a, c.b, inv, c.dt, true, c.mode), c.outcome) << c.name;
}

TEST_F(ValueConvertTest, CompareValuesTotalOrder) {
  struct Case {
    const char* name;
    Variant a, b;
    int expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // This function gives an answer for pairs that VarCompareValuesEx calls not comparable. Null and
  // Empty rank lowest and are equal, followed by numbers, strings, interfaces and errors. NaN
  // comes before -1e300 and equals itself, which keeps the order consistent for sorting. Two
  // errors compare equal even when their codes differ.
  const Case cases[] = {
      {"null < 0", Variant::Null(), Variant(0), -1},
      {"null = empty", Variant::Null(), Variant(), 0},
      {"0 > empty", Variant(0), Variant(), 1},
      {"0 < a", Variant(0), Variant("a"), -1},
      {"a < interface", Variant("a"), Variant(Ref<IUnknown>()), -1},
      {"interface < error", Variant(Ref<IUnknown>()), Variant::Error(0), -1},
      {"errors equal", Variant::Error(1), Variant::Error(2), 0},
      {"nan first", Variant(nan), Variant(-1e300), -1},
      {"nan = nan", Variant(nan), Variant(nan), 0},
      {"numbers", Variant(2), Variant(1.5), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(VarCompareValues(c.a, c.b, inv), c.expected) << c.name;

  // Case handling: bytewise without settings; the locale's collator ignores case in the
  // case-insensitive form.
  EXPECT_NE(VarCompareValues(Variant("ABC"), Variant("abc"), nullptr, dtVariant, true), 0);
  EXPECT_EQ(VarCompareValues(Variant("ABC"), Variant("abc"), inv, dtVariant, false), 0);
  // The plain form follows the total order, where Null equals Empty. The Ex form needs a
  // comparable pair, so Null is not even the same as Null there.
  EXPECT_TRUE(VarSameValue(Variant::Null(), Variant(), inv));
  EXPECT_FALSE(VarSameValueEx(Variant::Null(), Variant::Null(), inv));
  EXPECT_TRUE(VarSameValueEx(Variant(2), Variant(2.0), inv));
  EXPECT_TRUE(VarSameTypeAndValue(Variant(2), Variant(2)));
  // Both hold the value two, but one is an Integer and the other a Double, so the strict check
  // tells them apart although VarSameValueEx does not.
  EXPECT_FALSE(VarSameTypeAndValue(Variant(2), Variant(2.0)));
}

TEST_F(ValueConvertTest, CompareByOperator) {
  struct Case {
    const char* name;
    Variant a, b;
    TQZRelationType rel;
    bool expected;
  };
  // The unary relations look at the first operand only, which is why the second is left Empty.
  // With Null as an operand, both rtEqual and rtNotEqual give false, so rtNotEqual is not simply
  // the negation of rtEqual. Operands that are present but not comparable, such as 1 and "1" in
  // the default mode, do count as not equal, while an ordering relation between them is false.
  const Case cases[] = {
      {"isTrue", Variant("true"), Variant(), rtIsTrue, true},
      {"isTrue number", Variant(0.0), Variant(), rtIsTrue, false},
      {"isFalse", Variant(0), Variant(), rtIsFalse, true},
      {"isNull empty", Variant(), Variant(), rtIsNull, true},
      {"isNull value", Variant(0), Variant(), rtIsNull, false},
      {"isNotNull", Variant(0), Variant(), rtIsNotNull, true},
      {"notEqual null", Variant::Null(), Variant(1), rtNotEqual, false},
      {"equal null null", Variant::Null(), Variant::Null(), rtEqual, false},
      {"less", Variant(1), Variant(2), rtLess, true},
      {"lessOrEqual", Variant(2), Variant(2.0), rtLessOrEqual, true},
      {"greater", Variant(3), Variant(2), rtGreater, true},
      {"greaterOrEqual", Variant(1), Variant(2), rtGreaterOrEqual, false},
      {"equal", Variant("a"), Variant("a"), rtEqual, true},
      {"notEqual incomparable", Variant(1), Variant("1"), rtNotEqual, true},
      {"less incomparable", Variant(1), Variant("2"), rtLess, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VarCompareByOperator(c.a, c.b, c.rel, inv), c.expected) << c.name;
  // The same operands gave false in the table above; reading the string as a number makes them
  // comparable, and 1 < 2 holds.
  EXPECT_TRUE(
      VarCompareByOperator(Variant(1), Variant("2"), rtLess, inv, dtVariant, true, snmAsNumber));
}

TEST_F(ValueConvertTest, HashAgreesWithNumericEquality) {
  const uint64_t seed = 12345;
  // Values that compare equal have to hash alike, whatever their type, or a hash lookup would miss
  // them. The Currency 20000 below is 2.0 once the scale of 10000 is removed, and 0.0 and -0.0 are
  // equal although their bits differ.
  EXPECT_EQ(VarHash(Variant(2), seed), VarHash(Variant(2.0), seed));
  EXPECT_EQ(VarHash(Variant(true), seed), VarHash(Variant(int64_t{1}), seed));
  EXPECT_EQ(VarHash(Variant(TCurrency{20000}), seed), VarHash(Variant(uint8_t{2}), seed));
  EXPECT_EQ(VarHash(Variant(0.0), seed), VarHash(Variant(-0.0), seed));
  // The literal rounds to 2^64, which the exact comparison above ranks higher than the largest
  // UInt64. The hashes agree all the same, so an equal hash does not prove equal values.
  EXPECT_EQ(VarHash(Variant(~uint64_t{0}), seed), VarHash(Variant(18446744073709551615.0), seed));
  EXPECT_EQ(VarHash(Variant("ab"), seed), VarHash(Variant::String("ab", varOleStr), seed));
  EXPECT_NE(VarHash(Variant("ab"), seed), VarHash(Variant("ba"), seed));
  EXPECT_NE(VarHash(Variant(1), seed), VarHash(Variant(2), seed));
  // A value that adds nothing to the hash returns the seed unchanged, which lets hashes be chained
  // by passing one result as the next seed. Null, Empty, empty strings and this interface value
  // therefore all produce the same hash.
  EXPECT_EQ(VarHash(Variant::Null(), seed), seed);
  EXPECT_EQ(VarHash(Variant(), seed), seed);
  // Empty strings hash nothing, of every string kind.
  for (TVarType kind : {varString, varOleStr, varUString})
    EXPECT_EQ(VarHash(Variant::String("", kind), seed), seed) << kind;
  EXPECT_EQ(VarHash(Variant(""), 0), 0u);
  EXPECT_NE(VarHash(Variant(" "), seed), seed);
  EXPECT_EQ(VarHash(Variant(Ref<IUnknown>()), seed), seed);
}

TEST_F(ValueConvertTest, ConvertToVarRecOfValuesWithoutAnArgumentKind) {
  // Arguments own their data and have no Variant kind: Empty, Null and arrays become the
  // empty text, an Error its status code; a Variant held by reference is followed.
  Variant target(int64_t{9});
  const struct {
    Variant value;
    TVarRec::Kind kind;
    const char* formatted;  // through "%s" resp. "%d"
  } cases[] = {
      {Variant(), TVarRec::Kind::String, ""},
      {Variant::Null(), TVarRec::Kind::String, ""},
      {Variant::Array(varInteger, {Variant(1), Variant(2)}), TVarRec::Kind::String, ""},
      {Variant::Error(-2147352572), TVarRec::Kind::Integer, "-2147352572"},
      {Variant::ByRef(&target), TVarRec::Kind::Int64, "9"},
  };
  for (const auto& c : cases) {
    const TVarRec r = ConvertToVarRec(c.value);
    EXPECT_EQ(r.kind(), c.kind) << c.formatted;
    // The pattern has to suit the argument's kind, because an integer argument under "%s" raises
    // an error, as the last check of this test shows.
    const char* fmt = c.kind == TVarRec::Kind::String ? "%s" : "%d";
    EXPECT_EQ(Format(fmt, {r}), c.formatted);
  }
  EXPECT_THROW(Format("%s", {ConvertToVarRec(Variant::Error(5))}), EConvertError);
}

TEST_F(ValueConvertTest, VariantsToArgs) {
  // The unsigned 32-bit value 4000000000 does not fit a signed 32-bit integer, so its argument is
  // widened to Int64. The 16-bit value fits and becomes a plain Integer, and the Single becomes
  // Extended.
  const std::vector<Variant> values = {Variant(int16_t{5}), Variant(uint32_t{4000000000u}),
                                       Variant(1.5f),       Variant("s"),
                                       Variant(true),       Variant(~uint64_t{0}),
                                       Variant::Null(),     Variant(TCurrency{10000})};
  std::vector<TVarRec> args(values.size());
  VariantsToArgs(args, values);
  EXPECT_EQ(args[0].kind(), TVarRec::Kind::Integer);
  EXPECT_EQ(args[1].kind(), TVarRec::Kind::Int64);
  EXPECT_EQ(args[1].AsInt64(), 4000000000);
  EXPECT_EQ(args[2].kind(), TVarRec::Kind::Extended);
  EXPECT_EQ(args[3].AsString(), "s");
  EXPECT_TRUE(args[4].AsBoolean());
  EXPECT_EQ(args[5].kind(), TVarRec::Kind::UInt64);
  EXPECT_EQ(args[6].kind(), TVarRec::Kind::String);
  EXPECT_EQ(args[7].kind(), TVarRec::Kind::Currency);

  std::vector<TVarRec> whole(values.size() + 1, TVarRec(7));
  // A count of -1 stands for the whole vector. The result may be longer than the input: eight
  // entries are written, and the ninth keeps its initial 7.
  VariantsToArgs(whole, values, -1, 0);
  EXPECT_EQ(whole[7].kind(), TVarRec::Kind::Currency);
  EXPECT_EQ(whole[8].AsInt64(), 7);  // beyond the vector: untouched

  std::vector<TVarRec> two(2);
  // Takes two values starting at index 3. The offset applies to the source only, so values[3]
  // lands in two[0] and values[4] in two[1].
  VariantsToArgs(two, values, 2, 3);
  EXPECT_EQ(two[0].AsString(), "s");
  EXPECT_TRUE(two[1].AsBoolean());

  struct Bad {
    size_t resultLen;
    int32_t count, offset;
    const char* message;
  };
  // The range has to lie inside the source, and the result has to be long enough to hold it:
  // offset 6 plus count 4 is 10, past the 8 values. The message shows -1 already resolved to 8,
  // but -2 has no special meaning and is reported as given.
  const Bad bad[] = {
      {8, 2, -1,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 8; Length(Value) = 8; Count = 2; Offset = -1"},
      {8, 4, 6,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 8; Length(Value) = 8; Count = 4; Offset = 6"},
      {1, 2, 0,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 1; Length(Value) = 8; Count = 2; Offset = 0"},
      // Count -1 is the whole vector: any offset past its start overruns it.
      {8, -1, 1,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 8; Length(Value) = 8; Count = 8; Offset = 1"},
      {8, -1, 9,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 8; Length(Value) = 8; Count = 8; Offset = 9"},
      {7, -1, 0,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 7; Length(Value) = 8; Count = 8; Offset = 0"},
      {8, -2, 0,
       "Invalid parameter values when converting the Variant vector to the open array: "
       "Length(Result) = 8; Length(Value) = 8; Count = -2; Offset = 0"},
  };
  for (const auto& c : bad) {
    // Filled with 7 so that the check below can show the parameters are validated before the first
    // element is written.
    std::vector<TVarRec> out(c.resultLen, TVarRec(7));
    EXPECT_EQ(ErrorOf<EQZException>([&] { VariantsToArgs(out, values, c.count, c.offset); }),
              c.message);
    EXPECT_EQ(out[0].AsInt64(), 7);  // untouched
  }
}

}  // namespace
}  // namespace qz
