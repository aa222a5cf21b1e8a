/*
 * Pins down the results of the XML value conversions, including the cases where they refuse input,
 * clear an output or raise an error. The larger tests walk a table of rows, pass each text or
 * value through one conversion and name the row in the failure message. The date tests share state
 * outside the program's own variables: a fixture sets the process-wide TZ variable, because the
 * conversions shift between the written zone and local time. Their expected values are mostly
 * built from calendar fields by the fixture's DT helper, so parsed text is compared with something
 * the parser did not produce.
 */
#include "xml/xml_values.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "core/errors/exceptions.h"
#include "core/text/date_periods.h"

namespace qz {
namespace {

TEST(XmlValues, QualifiedNames) {
  std::string p, l;
  // The split is at the first colon, so later colons stay in the local name.
  SplitQName("a:b:c", p, l);
  EXPECT_EQ(p, "a");
  EXPECT_EQ(l, "b:c");
  SplitQName("x", p, l);
  EXPECT_EQ(p, "");
  EXPECT_EQ(l, "x");
  EXPECT_EQ(GetQNamePrefix("p:n"), "p");
  EXPECT_EQ(GetQNamePrefix("n"), "");
  EXPECT_EQ(MakeQName("p", "n"), "p:n");
  EXPECT_EQ(MakeQName("", "n"), "n");
}

TEST(XmlValues, BuiltInTypes) {
  const std::string xs(XMLSchemaNamespaceURI);
  struct Case {
    const char* Name;
    TQZDataType Type;
    TQZXSDDataTypeRefinement Refinement;
  } cases[] = {{"anyType", dtString, xmlAny},
               {"anySimpleType", dtVariant, xmlAnySimple},
               {"boolean", dtBoolean, xmlNone},
               {"time", dtDateTime, xmlTime},
               {"float", dtFloat, xmlFloat},
               {"unsignedShort", dtInteger, xmlUShort},
               {"nonNegativeInteger", dtString, xmlNonNegInteger},
               {"NMTOKENS", dtString, xmlNone},
               {"token", dtString, xmlNone}};
  for (const auto& c : cases) {
    // No row expects dtNone, so a call that answers true without writing the type still fails.
    TQZDataType t = dtNone;
    TQZXSDDataTypeRefinement r = xmlAny;
    ASSERT_TRUE(TryGetXSDType(c.Name, xs, t, r)) << c.Name;
    EXPECT_EQ(t, c.Type) << c.Name;
    EXPECT_EQ(r, c.Refinement) << c.Name;
  }
  TQZDataType t;
  TQZXSDDataTypeRefinement r;
  // Both the URI and the type name must match exactly: a trailing slash or a capital letter is
  // enough for a refusal.
  EXPECT_FALSE(TryGetXSDType("string", "http://www.w3.org/2001/XMLSchema/", t, r));
  EXPECT_FALSE(TryGetXSDType("String", xs, t, r));
  EXPECT_TRUE(IsXSDBuiltInType("gYearMonth", xs));
  EXPECT_FALSE(IsXSDBuiltInType("gYearMonth", ""));

  std::string name, uri;
  // The way back from a data type is not an inverse. "float" maps to dtFloat, yet dtFloat yields
  // "double"; "unsignedShort" maps to dtInteger, which yields "long".
  EXPECT_TRUE(GetXSDTypeOfDataType(dtFloat, name, uri));
  EXPECT_EQ(name, "double");
  EXPECT_EQ(uri, xs);
  EXPECT_TRUE(GetXSDTypeOfDataType(dtInteger, name, uri));
  EXPECT_EQ(name, "long");
  // Both strings still hold the result of the dtInteger call, so this shows that a refusal clears
  // them.
  EXPECT_FALSE(GetXSDTypeOfDataType(dtNone, name, uri));
  EXPECT_EQ(name, "");
  EXPECT_EQ(uri, "");
}

TEST(XmlValues, Booleans) {
  bool v = false;
  EXPECT_TRUE(TryParseXMLBoolean("1", v) && v);
  EXPECT_TRUE(TryParseXMLBoolean("true", v) && v);
  // v is true from the calls above, so a parser that failed to store false would be caught here.
  EXPECT_TRUE(TryParseXMLBoolean("0", v) && !v);
  EXPECT_TRUE(TryParseXMLBoolean("false", v) && !v);
  EXPECT_FALSE(TryParseXMLBoolean("True", v));
  EXPECT_FALSE(TryParseXMLBoolean(" 1", v));
  EXPECT_EQ(XMLBooleanToStr(true), "true");
  EXPECT_EQ(XMLBooleanToStr(false), "false");
}

TEST(XmlValues, StrToInt) {
  // Unsigned 64-bit values travel in an int64_t as their bit pattern: 18446744073709551615 is 2^64
  // - 1, all bits set, hence -1. Range limits follow the refinement, so 128 is out of range for
  // xmlByte while 65535 still fits xmlUShort. A minus sign is legal syntax for unsigned types too:
  // "-0" is accepted, "-1" is a range error and "-a" a format error.
  struct Case {
    const char* Text;
    TQZXSDDataTypeRefinement Refinement;
    TQZXMLStrTransformResult Result;
    int64_t Value;
  } cases[] = {
      {"18446744073709551615", xmlULong, trOk, -1},
      {"18446744073709551616", xmlULong, trRange, 0},
      {"99999999999999999999999", xmlULong, trRange, 0},
      {"-1", xmlUByte, trRange, 0},
      {"-a", xmlUByte, trFormat, 0},
      {"-9223372036854775808", xmlLong, trOk, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", xmlLong, trRange, 0},
      {"9223372036854775807", xmlNone, trOk, std::numeric_limits<int64_t>::max()},
      {"128", xmlByte, trRange, 0},
      {"-128", xmlByte, trOk, -128},
      {"127", xmlByte, trOk, 127},
      {"00000", xmlByte, trOk, 0},
      {"-0", xmlUInt, trOk, 0},
      {"-000", xmlDate, trOk, 0},  // zero is answered before the refinement is looked at
      {"0042", xmlShort, trOk, 42},
      {"65535", xmlUShort, trOk, 65535},
      {"65536", xmlUShort, trRange, 0},
      {"4294967296", xmlUInt, trRange, 0},
      {"-2147483648", xmlInt, trOk, -2147483648LL},
      {"", xmlLong, trFormat, 0},
      {"-", xmlLong, trFormat, 0},
      {"+1", xmlLong, trFormat, 0},
      {" 1", xmlLong, trFormat, 0},
      {"1 ", xmlLong, trFormat, 0},
      {"999999999999999999999x", xmlLong, trFormat, 0},  // the format fault wins
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a success that leaves v unwritten is noticed. After a failure the
    // content of v is left unchecked.
    int64_t v = 12345;
    EXPECT_EQ(XMLStrToInt(c.Text, c.Refinement, v), c.Result) << c.Text;
    if (c.Result == trOk) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  int64_t v = 0;
  try {
    // The digit must not be zero, since zero is answered before the refinement is examined. The
    // exception is caught by hand because its text matters: it shows the caption "Date", not the
    // enumerator name.
    XMLStrToInt("5", xmlDate, v);
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(),
                 "\"Date\" type of refinement is not allowed when converting from string to "
                 "integer");
  }
}

TEST(XmlValues, IntToStr) {
  std::string t;
  EXPECT_EQ(XMLIntToStr(0, xmlDate, t), trOk);
  EXPECT_EQ(t, "0");
  // Unlike zero, a nonzero value reaches the refinement check, and xmlDecimal is not among the
  // integer refinements.
  EXPECT_THROW(XMLIntToStr(1, xmlDecimal, t), EQZException);
  // The reverse of the bit-pattern rule: -1 is written as 2^64 - 1 for xmlULong, but the narrower
  // unsigned types treat it as a negative number and report a range error.
  EXPECT_EQ(XMLIntToStr(-1, xmlULong, t), trOk);
  EXPECT_EQ(t, "18446744073709551615");
  EXPECT_EQ(XMLIntToStr(-1, xmlUInt, t), trRange);
  // The 20-digit text of the previous call is gone: a range error empties the output.
  EXPECT_EQ(t, "");
  EXPECT_EQ(XMLIntToStr(256, xmlUByte, t), trRange);
  EXPECT_EQ(XMLIntToStr(-128, xmlByte, t), trOk);
  EXPECT_EQ(t, "-128");
  // The minimum has no positive counterpart in int64_t, so code that negates the value before
  // producing digits would overflow here.
  EXPECT_EQ(XMLIntToStr(std::numeric_limits<int64_t>::min(), xmlLong, t), trOk);
  EXPECT_EQ(t, "-9223372036854775808");
}

TEST(XmlValues, FloatText) {
  // The refinement decides both precision and the switch to exponent form. As a double 123456789
  // is written in full; as xmlFloat it is cut to eight significant digits, 1.2345679E8, while
  // 12345678 stays plain. For doubles 99999999999999984 is still plain and 1E17 is not. At the
  // small end 0.00001 is plain and 0.000001 becomes 1E-6.
  struct Case {
    double Value;
    TQZXSDDataTypeRefinement Refinement;
    const char* Text;
  } cases[] = {
      {0.1, xmlDouble, "0.1"},
      {1e20, xmlDouble, "1E20"},
      {1e17, xmlDouble, "1E17"},
      {99999999999999984.0, xmlDouble, "99999999999999980"},
      {0.000001, xmlDouble, "1E-6"},
      {0.00001, xmlDouble, "0.00001"},
      {-1.5e-7, xmlNone, "-1.5E-7"},
      {123456789, xmlDouble, "123456789"},
      {123456789, xmlFloat, "1.2345679E8"},
      {1234.5, xmlFloat, "1234.5"},
      {12345678, xmlFloat, "12345678"},
      {0.1f, xmlFloat, "0.1"},
      {0.00001234, xmlFloat, "0.00001234"},
      {0.000001234, xmlFloat, "1.234E-6"},
      {2.5, xmlAnySimple, "2.5"},
      {0.0, xmlDouble, "0"},
      {std::nan(""), xmlDouble, "NaN"},
      {std::numeric_limits<double>::infinity(), xmlFloat, "INF"},
      {-std::numeric_limits<double>::infinity(), xmlDouble, "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(XMLFloatToStr(c.Value, c.Refinement), c.Text) << c.Text;
}

TEST(XmlValues, ParseFloat) {
  // A lone point counts as zero, and an overflowing exponent gives infinity instead of a failure.
  // The names INF, -INF and NaN, which XMLFloatToStr writes, are refused here, as are a plus sign
  // before a digit and surrounding spaces.
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  } cases[] = {
      {"1E17", true, 1e17}, {"-2.5e-3", true, -0.0025},
      {"1.", true, 1.0},    {".5", true, 0.5},
      {"7", true, 7.0},     {"1e+2", true, 100.0},
      {".", true, 0.0},     {"+.", true, 0.0},
      {"-.", true, -0.0},   {"1e400", true, std::numeric_limits<double>::infinity()},
      {"INF", false, 0},    {"-INF", false, 0},
      {"NaN", false, 0},    {"+1", false, 0},
      {" 1", false, 0},     {"1 ", false, 0},
      {"1e", false, 0},     {"", false, 0},
      {"-", false, 0},      {"1.2.3", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    double v = 42;
    EXPECT_EQ(TryParseXMLFloat(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  double v = 1;
  // Negative zero compares equal to zero, so the table row for "-." cannot prove the sign; signbit
  // can.
  ASSERT_TRUE(TryParseXMLFloat("-.", v));
  EXPECT_TRUE(std::signbit(v));
}

// Runs the date tests in a fixed zone (UTC+3 without daylight saving).
class XmlDates : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned. tzset makes the C library pick up the new zone.
  void SetUp() override {
    const char* tz = getenv("TZ");
    fHadTZ = tz != nullptr;
    if (tz) fOldTZ = tz;
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
  }
  void TearDown() override {
    // An originally absent variable is removed again, not set to empty, so later tests see the
    // environment they would have had.
    if (fHadTZ)
      setenv("TZ", fOldTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    TDateTime v = 0;
    // This has to be a non-fatal check: the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, v));
    return v;
  }
  bool fHadTZ = false;
  std::string fOldTZ;
};

// One millisecond as a fraction of a day, the unit of TDateTime: 24 * 60 * 60 * 1000 = 86400000.
// It serves as the tolerance, since fractions of a day are rarely exact in binary.
constexpr double kMs = 1.0 / 86400000.0;

TEST_F(XmlDates, ParseDatesTimesAndZones) {
  TDateTime v = 0;
  ASSERT_TRUE(TryParseXMLDate("2024-02-29", v));
  EXPECT_EQ(v, DT(2024, 2, 29));
  ASSERT_TRUE(TryParseXMLDateTime("2024-03-01T10:20:30.5", v));
  EXPECT_NEAR(v, DT(2024, 3, 1, 10, 20, 30, 500), kMs);
  ASSERT_TRUE(TryParseXMLDateTime("2024-03-01T10:20:30.12345Z", v));
  EXPECT_NEAR(v, DT(2024, 3, 1, 13, 20, 30, 123), kMs);  // UTC -> UTC+3
  // 10:20:30 minus 14 hours is 20:20:30 UTC on the day before; adding the local 3 hours gives
  // 23:20:30 on 29 February, as 2024 is a leap year.
  ASSERT_TRUE(TryParseXMLDateTime("2024-03-01T10:20:30+14:00", v));
  EXPECT_NEAR(v, DT(2024, 2, 29, 23, 20, 30), kMs);
  // A negative offset is added to reach UTC: 12:50:30, then 15:50:30 local.
  ASSERT_TRUE(TryParseXMLDateTime("2024-03-01T10:20:30-02:30", v));
  EXPECT_NEAR(v, DT(2024, 3, 1, 15, 50, 30), kMs);
  ASSERT_TRUE(TryParseXMLDateTime("2024-03-01T10:20:30", v, 0));  // default zone UTC
  EXPECT_NEAR(v, DT(2024, 3, 1, 13, 20, 30), kMs);
  // 23:30 UTC is 26:30 local; the full day is dropped, leaving 02:30, or 2.5 hours.
  ASSERT_TRUE(TryParseXMLTime("23:30:00Z", v));
  EXPECT_NEAR(v, 2.5 / 24, kMs);  // wrapped into one day
  // Fraction digits count by position, so .07 is 70 milliseconds, not 7.
  ASSERT_TRUE(TryParseXMLTime("12:00:00.07", v));
  EXPECT_NEAR(v, 0.5 + 70 * kMs, kMs);
  // A zoned date is midnight in that zone, so the local value gains a time of day, here 03:00.
  ASSERT_TRUE(TryParseXMLDate("2024-01-01Z", v));
  EXPECT_NEAR(v, DT(2024, 1, 1, 3), kMs);

  const char* failing[] = {
      "2024-02-30",  // impossible: false, not an error
      "2023-02-29",
      "0000-01-01",
      "2024-13-01",
      "2024-1-01",
      "2024-01-01T",
      "2024-01-01X",
      "2024-01-01T10:20:30+14:30",  // beyond the zone range
      "2024-01-01T10:20:30+10:60",
      "2024-01-01T10:20:30Zx",
      "2024-01-01T10:20:30.",
      "2024-01-01T10:20:30.5 ",
      "2024-01-01T25:00:00",  // impossible time: false
      "2024-01-01T10:61:00",
  };
  // xmlDateTime also accepts a bare date, so the date-only rows fail for their content and not for
  // lacking a time.
  for (const char* text : failing) {
    EXPECT_FALSE(TryParseXMLDateTimeValue(text, xmlDateTime, v)) << text;
  }
  EXPECT_TRUE(TryParseXMLDateTime("2024-01-01T10:20:30+14:00", v));
  EXPECT_FALSE(TryParseXMLTime("1:00:00", v));
  EXPECT_FALSE(TryParseXMLTime("10:00:00+1:00", v));
}

TEST_F(XmlDates, DateTimeValueByRefinement) {
  TDateTime v = 0;
  // A ten-character date puts the T at position 11; the extra space pushes it to 12.
  EXPECT_FALSE(TryParseXMLDateTimeValue("2024-01-01 T10:00:00", xmlDateTime, v));  // T at 11
  EXPECT_TRUE(TryParseXMLDateTimeValue("2024-01-01", xmlDateTime, v));
  EXPECT_EQ(v, DT(2024, 1, 1));
  EXPECT_TRUE(TryParseXMLDateTimeValue("10:00:00", xmlNone, v));
  EXPECT_NEAR(v, 10.0 / 24, kMs);
  EXPECT_TRUE(TryParseXMLDateTimeValue("2024-01-01T10:00:00", xmlAnySimple, v));
  EXPECT_FALSE(TryParseXMLDateTimeValue("2024-01-01", xmlTime, v));
  EXPECT_TRUE(TryParseXMLDateTimeValue("2024-01-01", xmlDate, v));
  // A refinement unrelated to dates answers false, whereas XMLStrToInt raises for one it does not
  // allow.
  EXPECT_FALSE(TryParseXMLDateTimeValue("2024-01-01", xmlDecimal, v));
}

TEST_F(XmlDates, DateTimeText) {
  TDateTime v = DT(2024, 3, 1, 10, 20, 30);
  EXPECT_EQ(XMLDateTimeToStr(v, xmlDateTime, stzNone), "2024-03-01T10:20:30");
  EXPECT_EQ(XMLDateTimeToStr(v, xmlDateTime, stzAllButDate), "2024-03-01T10:20:30+03:00");
  EXPECT_EQ(XMLDateTimeToStr(v, xmlDate, stzAllButDate), "2024-03-01");
  EXPECT_EQ(XMLDateTimeToStr(v, xmlDate, stzAll), "2024-03-01+03:00");
  EXPECT_EQ(XMLDateTimeToStr(v, xmlTime, stzAll), "10:20:30+03:00");
  EXPECT_EQ(XMLDateTimeToStr(DT(2024, 3, 1, 10, 20, 30, 500), xmlNone, stzNone),
            "2024-03-01T10:20:30.500");
  // Milliseconds are padded to three digits, and the fraction is left out when they are zero.
  EXPECT_EQ(XMLDateTimeToStr(DT(2024, 3, 1, 0, 0, 0, 7), xmlTime, stzNone), "00:00:00.007");
  EXPECT_EQ(XMLDateTimeToStr(v, xmlFloat, stzAll), "");
  // A zero offset is written as "Z".
  setenv("TZ", "UTC", 1);
  tzset();
  // The value is already local time, so changing the zone alters the suffix but not the clock
  // digits.
  EXPECT_EQ(XMLDateTimeToStr(v, xmlDateTime, stzAllButDate), "2024-03-01T10:20:30Z");
  EXPECT_EQ(XMLDateTimeToStr(v, xmlTime, stzAll), "10:20:30Z");
  setenv("TZ", "Europe/Moscow", 1);
  tzset();
  // Round trip through the parser.
  TDateTime back = 0;
  // The text carries +03:00, which the parser takes off before adding the same local offset, so
  // the value returns unchanged.
  ASSERT_TRUE(TryParseXMLDateTime(XMLDateTimeToStr(v, xmlDateTime, stzAll), back));
  EXPECT_NEAR(back, v, kMs);
}

}  // namespace
}  // namespace qz
