/*
 * Checks the text made for each column type, the float format and the encoding of query strings.
 * The first test runs a table of cases through RESTParamText and then calls RESTFloatText
 * directly; the second compares whole query strings.
 */
#include "nodes/io/rest_params.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/text/date_periods.h"

namespace qz {
namespace {

TEST(RESTParams, TextsByColumnType) {
  // A whole day stands for midnight, so it prints as a date alone; the cases below add a time
  // fraction to it.
  const TDateTime day = EncodeDate(2024, 1, 31);
  struct Case {
    TQZDataType Type;
    Variant Value;
    bool Present;
    const char* Text;
  } cases[] = {
      {dtBoolean, Variant(true), true, "true"},
      {dtBoolean, Variant(false), true, "false"},
      {dtDateTime, Variant::Date(day), true, "2024-01-31"},
      {dtDateTime, Variant::Date(day + EncodeTime(10, 30, 0, 0)), true, "2024-01-31T10:30:00"},
      {dtDateTime, Variant::Date(day + EncodeTime(10, 30, 0, 250)), true,
       "2024-01-31T10:30:00.250"},
      {dtFloat, Variant(0.5), true, "0.5"},
      {dtFloat, Variant(-2.0), true, "-2"},
      {dtFloat, Variant(std::numeric_limits<double>::infinity()), true, "Infinity"},
      {dtFloat, Variant(-std::numeric_limits<double>::infinity()), true, "-Infinity"},
      {dtInteger, Variant(int64_t{-42}), true, "-42"},
      {dtString, Variant("a b&c"), true, "a b&c"},
      {dtString, Variant(""), true, ""},
      {dtString, Variant::Null(), false, ""},
      {dtInteger, Variant::Null(), false, ""},
      {dtVariant, Variant(int64_t{7}), true, "7"},
      {dtVariant, Variant(true), true, "true"},
      {dtVariant, Variant::Null(), false, ""},
      {dtNone, Variant(int64_t{1}), false, ""},
  };
  for (const Case& c : cases) {
    // The "x" must be gone after each call, which proves that the text is cleared even when no
    // parameter results.
    std::string text = "x";
    EXPECT_EQ(RESTParamText(c.Type, c.Value, text), c.Present) << c.Text;
    EXPECT_EQ(text, c.Text);
  }
  // The general format with up to 17 significant digits, "." whatever the locale.
  const std::pair<double, const char*> floats[] = {{0.1, "0.10000000000000001"},
                                                   {1e21, "1E21"},
                                                   {1e-7, "9.9999999999999995E-8"},
                                                   {-1234567.5, "-1234567.5"},
                                                   {1e16, "10000000000000000"},
                                                   {0.00001, "0.000010000000000000001"},
                                                   {123456789012345678.0, "1.2345678901234568E17"}};
  // Seventeen digits expose the stored binary value, hence 0.1 ends in 01. 1e16 has exactly 17
  // digits and is written out, while 123456789012345678 has 18, so it is rounded and takes an
  // exponent.
  for (const auto& [value, text] : floats) EXPECT_EQ(RESTFloatText(value), text) << value;
}

TEST(RESTParams, EachNameAndValueIsOneComponent) {
  // No pairs give an empty string, without a stray separator.
  EXPECT_EQ(BuildRESTQuery({}), "");
  // A blank becomes %20, not "+", and an empty value still keeps its name and "=".
  EXPECT_EQ(BuildRESTQuery({{"q", "a b"}, {"empty", ""}}), "q=a%20b&empty=");
  // A value cannot add a parameter or end the query.
  EXPECT_EQ(BuildRESTQuery({{"user", "a&admin=1"}, {"x", "\"q\"?#/+%"}}),
            "user=a%26admin%3D1&x=%22q%22%3F%23%2F%2B%25");
}

}  // namespace
}  // namespace qz
