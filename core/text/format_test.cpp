/*
 * Pins what Format writes and raises, how TVarRec tags and owns its values, and how
 * CopyTaggedArguments keeps them alive. Tables of format, arguments and expected text feed two
 * parameterized fixtures, one for results and one for error messages. Further tests cover
 * settings, size limits, reference counts and copies. The last part holds the compile-time
 * argument counter to the run-time behaviour of Format, so the two readers of a directive cannot
 * drift apart on the listed texts.
 */
#include "core/text/format.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// One table row. args owns its values, so temporaries such as std::string("a") may die once the
// row is built; fmt and expected are bare pointers and need text that lives as long as the row.
struct FormatCase {
  const char* fmt;
  TArgs args;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and names a row by its format text, instead
// of dumping the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << "\"" << c.fmt << "\""; }

class FormatOutput : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatOutput, MatchesRunTimeFormat) {
  const FormatCase& c = GetParam();
  // c.args is a vector, so this takes the span overload, not the one for braced lists.
  EXPECT_EQ(Format(c.fmt, c.args), c.expected);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Precision counts digits without the sign: -12 with .5 gives "-00012", six characters. The
// argument's kind sets the width of %u and %x: -1 is 32 bits and gives 4294967295, while
// int64_t{-1} gives the 64-bit maximum. 4000000000u is stored as Int64, so it stays positive. The
// smallest int64_t has no positive counterpart, so its sign cannot be removed by plain signed
// negation.
INSTANTIATE_TEST_SUITE_P(
    Integers, FormatOutput,
    ::testing::Values(
        FormatCase{"%d", {42}, "42"}, FormatCase{"[%5d]", {42}, "[   42]"},
        FormatCase{"[%-5d]", {42}, "[42   ]"}, FormatCase{"%.5d", {-12}, "-00012"},
        FormatCase{"%3.5d", {7}, "00007"}, FormatCase{"%D", {-3}, "-3"},
        FormatCase{"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
        FormatCase{"%d", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
        FormatCase{"%d", {4000000000u}, "4000000000"}, FormatCase{"%u", {-1}, "4294967295"},
        FormatCase{"%u", {int64_t{-1}}, "18446744073709551615"}, FormatCase{"%x", {255}, "FF"},
        FormatCase{"%x", {-1}, "FFFFFFFF"}, FormatCase{"%.4x", {255}, "00FF"},
        FormatCase{"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
        FormatCase{"%X", {uint64_t{0xABCDEF0123456789ull}}, "ABCDEF0123456789"}));

// "Ложь" is four characters in eight bytes. Width 6 therefore adds two blanks, where counting
// bytes would add none, and precision 2 keeps four bytes.
INSTANTIATE_TEST_SUITE_P(
    Strings, FormatOutput,
    ::testing::Values(FormatCase{"%s", {"abc"}, "abc"}, FormatCase{"[%5s]", {"abc"}, "[  abc]"},
                      FormatCase{"[%-5s]", {"abc"}, "[abc  ]"}, FormatCase{"%.2s", {"abc"}, "ab"},
                      FormatCase{"%.0s", {"abc"}, ""}, FormatCase{"%s", {'x'}, "x"},
                      FormatCase{"%s|%s", {std::string("a"), std::string_view("b")}, "a|b"},
                      FormatCase{"%s", {static_cast<const char*>(nullptr)}, ""},
                      // Width and precision count characters, not bytes.
                      FormatCase{"%.2s", {"Ложь"}, "Ло"}, FormatCase{"[%6s]", {"Ложь"}, "[  Ложь]"},
                      FormatCase{"100%%", {}, "100%"}, FormatCase{"%%%s%%", {"x"}, "%x%"},
                      FormatCase{"no directives", {}, "no directives"}));

// An index moves the position for later directives too: after "%0:s" the plain "%s" reads argument
// 1, giving "b-a-b". Each star takes one argument before the value, so {8, 1, 2.25} means width 8,
// one decimal, value 2.25. A negative width from an argument pads nothing, and a negative
// precision leaves the text whole.
INSTANTIATE_TEST_SUITE_P(IndexAndStar, FormatOutput,
                         ::testing::Values(FormatCase{"%1:s-%0:s-%s", {"a", "b"}, "b-a-b"},
                                           FormatCase{"%0:s%0:s", {"a"}, "aa"},
                                           FormatCase{"[%*d]", {5, 42}, "[   42]"},
                                           FormatCase{"[%-*.*f]", {8, 1, 2.25}, "[2.3     ]"},
                                           FormatCase{"%*:s", {1, "x"}, "x"},
                                           FormatCase{"[%*d]", {-4, 42}, "[42]"},
                                           FormatCase{"%.*s", {-1, "abc"}, "abc"}));

// The choice between fixed and scientific depends on the rounded value. 1e14 has 15 integer digits
// and fits the default precision, 1e15 has 16 and does not, and 999999999999999.9 rounds up to
// 1E15 and so changes form. 0.1 + 0.2 shows its binary error only in the 17th digit, which 15
// digits round away. Precision 20 falls back to 15, and negative zero prints without a sign.
INSTANTIATE_TEST_SUITE_P(
    General, FormatOutput,
    ::testing::Values(
        FormatCase{"%g", {250.0}, "250"}, FormatCase{"%g", {0.1}, "0.1"},
        FormatCase{"%g", {0.1 + 0.2}, "0.3"}, FormatCase{"%g", {1.0 / 3}, "0.333333333333333"},
        FormatCase{"%g", {2.0 / 3}, "0.666666666666667"}, FormatCase{"%g", {-2.5}, "-2.5"},
        FormatCase{"%g", {0.0}, "0"}, FormatCase{"%g", {-0.0}, "0"},
        FormatCase{"%g", {1e20}, "1E20"}, FormatCase{"%g", {1e100}, "1E100"},
        FormatCase{"%g", {1e14}, "100000000000000"}, FormatCase{"%g", {1e15}, "1E15"},
        FormatCase{"%g", {1234567890.123456789}, "1234567890.12346"},
        FormatCase{"%g", {1234567890123456.123}, "1.23456789012346E15"},
        FormatCase{"%g", {999999999999999.9}, "1E15"}, FormatCase{"%g", {0.0001}, "0.0001"},
        FormatCase{"%g", {0.00001}, "1E-5"},
        FormatCase{"%g", {0.0000442615029219009}, "4.42615029219009E-5"},
        FormatCase{"%g", {-1.5e-300}, "-1.5E-300"}, FormatCase{"%.3g", {1234.5}, "1.23E3"},
        FormatCase{"%.3g", {0.0012345}, "0.00123"}, FormatCase{"%.1g", {0.25}, "0.3"},
        FormatCase{"%.20g", {0.5}, "0.5"}, FormatCase{"%.17g", {0.1}, "0.10000000000000001"},
        FormatCase{"%g", {9007199254740993.0}, "9.00719925474099E15"},
        FormatCase{"[%6g]", {1.5}, "[   1.5]"}, FormatCase{"%g", {kNaN}, "NAN"},
        FormatCase{"%g", {kInf}, "INF"}, FormatCase{"%g", {-kInf}, "-INF"},
        FormatCase{"[%5g]", {kInf}, "[  INF]"}, FormatCase{"%g", {2.5f}, "2.5"}));

// Precision counts all significant digits, not decimals, so .3 turns 1234.5 into 1.23. Rounding
// can carry into the exponent: 9.6 with one digit becomes 10, written "1E+001" with no decimal
// separator. With 18 digits asked for, the 18th is a filler zero.
INSTANTIATE_TEST_SUITE_P(Exponent, FormatOutput,
                         ::testing::Values(FormatCase{"%e", {1.0}, "1.00000000000000E+000"},
                                           FormatCase{"%e", {0.0}, "0.00000000000000E+000"},
                                           FormatCase{"%.3e", {1234.5}, "1.23E+003"},
                                           FormatCase{"%.2e", {-0.000123}, "-1.2E-004"},
                                           FormatCase{"%.1e", {9.6}, "1E+001"},
                                           FormatCase{"%.4e", {0.00015}, "1.500E-004"},
                                           FormatCase{"%e", {1e100}, "1.00000000000000E+100"},
                                           FormatCase{"%e", {-1e-300}, "-1.00000000000000E-300"},
                                           FormatCase{"%.18e", {0.1}, "1.00000000000000010E-001"},
                                           FormatCase{"%E", {kNaN}, "NAN"}));

// Ties are judged on the exact binary value. 0.125 is a real tie and goes up to 0.13; 2.675 is
// stored slightly below its decimal form and gives 2.67; 0.05 is stored slightly above and gives
// 0.1. The sign is decided after rounding, so -0.001 prints "0.00". 1e20 has 21 integer digits,
// over the limit of 18, and switches to the general form.
INSTANTIATE_TEST_SUITE_P(
    Fixed, FormatOutput,
    ::testing::Values(FormatCase{"%f", {1.5}, "1.50"}, FormatCase{"%.0f", {2.5}, "3"},
                      FormatCase{"%.0f", {0.5}, "1"}, FormatCase{"%.0f", {0.4}, "0"},
                      FormatCase{"%.0f", {-2.5}, "-3"}, FormatCase{"%.2f", {-0.001}, "0.00"},
                      FormatCase{"%.2f", {0.125}, "0.13"}, FormatCase{"%.2f", {2.675}, "2.67"},
                      FormatCase{"%.1f", {0.05}, "0.1"}, FormatCase{"%.3f", {1e-10}, "0.000"},
                      FormatCase{"%.2f", {1234567.891}, "1234567.89"},
                      FormatCase{"%.2f", {999.999}, "1000.00"}, FormatCase{"%.20f", {1.5}, "1.50"},
                      FormatCase{"%f", {1e20}, "1E20"},
                      FormatCase{"%.18f", {0.1}, "0.100000000000000010"},
                      FormatCase{"%.1f", {123456789012345678.0}, "123456789012345680.0"},
                      FormatCase{"[%8.3f]", {-3.14159}, "[  -3.142]"},
                      FormatCase{"%f", {-kInf}, "-INF"}));

// Grouping has to follow rounding: 999.5 without decimals becomes 1000, which needs a separator
// that 999 does not.
INSTANTIATE_TEST_SUITE_P(NumberAndMoney, FormatOutput,
                         ::testing::Values(FormatCase{"%n", {1234567.891}, "1,234,567.89"},
                                           FormatCase{"%.0n", {1234.5}, "1,235"},
                                           FormatCase{"%n", {-1234.5}, "-1,234.50"},
                                           FormatCase{"%n", {123.0}, "123.00"},
                                           FormatCase{"%n", {0.0}, "0.00"},
                                           FormatCase{"%m", {1234.5}, "1,234.50"},
                                           FormatCase{"%m", {-1234.5}, "-1,234.50"},
                                           FormatCase{"%.0m", {999.5}, "1,000"}));

// Scaled counts ten-thousandths, so 12345 is 1.2345 and rounds to 1.23, while 12350 is an exact
// tie and rounds away from zero to 1.24. The smallest int64_t must keep all its digits, which a
// detour through double would lose.
INSTANTIATE_TEST_SUITE_P(
    CurrencyValues, FormatOutput,
    ::testing::Values(FormatCase{"%f", {TCurrency{12345}}, "1.23"},
                      FormatCase{"%f", {TCurrency{12350}}, "1.24"},
                      FormatCase{"%f", {TCurrency{-12350}}, "-1.24"},
                      FormatCase{"%g", {TCurrency{-15000}}, "-1.5"},
                      FormatCase{"%.4f",
                                 {TCurrency{std::numeric_limits<int64_t>::min()}},
                                 "-922337203685477.5808"},
                      FormatCase{"%e", {TCurrency{0}}, "0.00000000000000E+000"},
                      FormatCase{"%n", {TCurrency{123456789}}, "12,345.68"}));

TEST(Format, PointerIsSixteenUpperCaseHexDigits) {
  EXPECT_EQ(Format("%p", {reinterpret_cast<const void*>(0xABC123)}), "0000000000ABC123");
  EXPECT_EQ(Format("%p", {nullptr}), "0000000000000000");
  const TClassInfo* cls = TQZObject::StaticClass();
  char expected[32];
  // The address of the class record is known only at run time, so the expected text is built here
  // with the same 16-digit, zero-padded layout.
  std::snprintf(expected, sizeof expected, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(cls)));
  EXPECT_EQ(Format("%p", {cls}), expected);
}

TEST(Format, WidthAndPrecisionUpToTheLimit) {
  // 1,000,000 is the last accepted width; the error table below rejects 1000001.
  EXPECT_EQ(Format("%1000000d", {7}).size(), 1'000'000u);
  EXPECT_EQ(Format("%*d", {1'000'000, 7}).size(), 1'000'000u);
  const std::string digits = Format("%.1000000d", {-7});
  // The limit applies to the precision, not to the result: a million digits plus the minus sign.
  EXPECT_EQ(digits.size(), 1'000'001u);
  EXPECT_EQ(digits.substr(digits.size() - 3), "007");
  EXPECT_EQ(Format("%*d", {-1'000'000'000, 7}), "7");  // a negative width pads nothing
}

TEST(Format, SettingsChangeSeparatorsAndCurrencyLayout) {
  TFormatNumberSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "€";
  fs.CurrencyFormat = 3;  // 1 $
  fs.NegCurrFormat = 8;   // -1 $
  const TArgs args{1234.5, -1234.5, 0.25};
  // The decimal separator reaches every real directive, but only %m and %n group digits: the same
  // 1234.5 is "1.234,50" under %n and "1234,50" under %f. Layouts 3 and 8 put a blank before the
  // symbol.
  EXPECT_EQ(Format("%m|%m|%g|%n|%f|%e", TArgs{1234.5, -1234.5, 0.25, 1234.5, 1234.5, 0.25}, fs),
            "1.234,50 €|-1.234,50 €|0,25|1.234,50|1234,50|2,50000000000000E-001");
  fs.CurrencyString = "$";
  fs.CurrencyFormat = 0;
  fs.NegCurrFormat = 0;
  // A zero character switches grouping off, so the amounts below have no separator between
  // thousands.
  fs.ThousandSeparator = '\0';
  fs.DecimalSeparator = '.';
  // args holds three values and the format takes two; surplus arguments are no error.
  EXPECT_EQ(Format("%m|%m", args, fs), "$1234.50|($1234.50)");
  fs.NegCurrFormat = 14;
  fs.CurrencyDecimals = 0;
  // Without a precision in the directive, CurrencyDecimals applies: -2.5 rounds away from zero to
  // 3, and layout 14 shows the sign as parentheses.
  EXPECT_EQ(Format("%m", TArgs{-2.5}, fs), "($ 3)");
}

// A row whose format must be refused. message is an owned string because Invalid and Missing build
// it while the table is set up.
struct FormatErrorCase {
  const char* fmt;
  TArgs args;
  std::string message;
};

void PrintTo(const FormatErrorCase& c, std::ostream* os) { *os << "\"" << c.fmt << "\""; }

class FormatErrors : public ::testing::TestWithParam<FormatErrorCase> {};

TEST_P(FormatErrors, RaiseConvertErrorWithRunTimeText) {
  const FormatErrorCase& c = GetParam();
  try {
    Format(c.fmt, c.args);
    // Reached only when Format returns normally. An exception of another type passes the handler
    // below and GoogleTest reports it as a failure as well.
    FAIL() << "no error for " << c.fmt;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
}

// Does no shortening of its own: a row with a long format must pass the text already cut to 31
// characters.
std::string Invalid(const std::string& f) {
  return "Format '" + f + "' invalid or incompatible with argument";
}
std::string Missing(const std::string& f) { return "No argument for format '" + f + "'"; }

// Lives at namespace scope because its row stores only the c_str() pointer, which must stay valid
// until the test has run.
const std::string kLongFormat = "A format text that is clearly longer than the limit: %d";

// Arguments are not converted between kinds: an integer does not pass for %f, a real for %d, or a
// Boolean for %s. A position past the end of the list gives the "No argument" text, also when a
// star has used up the last argument. The 20-digit width does not fit 64 bits, so the reader must
// not let it wrap round to a small number. Each Ж takes two bytes, so a cut after 31 bytes would
// fall inside a character.
INSTANTIATE_TEST_SUITE_P(
    Mismatches, FormatErrors,
    ::testing::Values(
        FormatErrorCase{"%d", {"abc"}, Invalid("%d")}, FormatErrorCase{"%s", {1}, Invalid("%s")},
        FormatErrorCase{"%f", {1}, Invalid("%f")}, FormatErrorCase{"%d", {1.5}, Invalid("%d")},
        FormatErrorCase{"%s", {true}, Invalid("%s")}, FormatErrorCase{"%x", {'c'}, Invalid("%x")},
        FormatErrorCase{"%p", {"abc"}, Invalid("%p")}, FormatErrorCase{"%z", {1}, Invalid("%z")},
        FormatErrorCase{"abc%", {1}, Invalid("abc%")}, FormatErrorCase{"%5", {1}, Invalid("%5")},
        FormatErrorCase{"%*d", {"x", 1}, Invalid("%*d")},
        FormatErrorCase{"%d %d", {1}, Missing("%d %d")}, FormatErrorCase{"%s", {}, Missing("%s")},
        FormatErrorCase{"%2:s", {"a", "b"}, Missing("%2:s")},
        FormatErrorCase{"%*d", {5}, Missing("%*d")},
        // Widths and precisions above 1,000,000 are errors, not a text of that size.
        FormatErrorCase{"%2147483647d", {1}, Invalid("%2147483647d")},
        FormatErrorCase{"%*d", {2147483647, 1}, Invalid("%*d")},
        FormatErrorCase{"%.2147483647d", {1}, Invalid("%.2147483647d")},
        FormatErrorCase{"%.*s", {2147483647, "a"}, Invalid("%.*s")},
        FormatErrorCase{"%-1000001s", {"a"}, Invalid("%-1000001s")},
        FormatErrorCase{"%99999999999999999999d", {1}, Invalid("%99999999999999999999d")},
        FormatErrorCase{kLongFormat.c_str(), {"x"}, Invalid(kLongFormat.substr(0, 31))},
        // The cut never splits a character.
        FormatErrorCase{"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ%d",
                        {},
                        Missing("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ")}));

// ---------------------------------------------------------------------------------------

TEST(TVarRec, KindFollowsTheArgumentType) {
  using K = TVarRec::Kind;
  // Rows follow the constructor's tests on size and sign. A 32-bit unsigned value needs Int64,
  // since half its range does not fit Integer. The 5L row relies on a 64-bit long; with a 32-bit
  // long the same constructor picks Integer.
  struct {
    TVarRec rec;
    K kind;
  } const cases[] = {
      {TVarRec(int8_t{-1}), K::Integer},
      {TVarRec(uint8_t{200}), K::Integer},
      {TVarRec(int16_t{-1}), K::Integer},
      {TVarRec(-5), K::Integer},
      {TVarRec(5u), K::Int64},
      {TVarRec(5L), K::Int64},
      {TVarRec(int64_t{5}), K::Int64},
      {TVarRec(uint64_t{5}), K::UInt64},
      {TVarRec(size_t{5}), K::UInt64},
      {TVarRec(1.5), K::Extended},
      {TVarRec(1.5f), K::Extended},
      {TVarRec(TCurrency{1}), K::Currency},
      {TVarRec(true), K::Boolean},
      {TVarRec('c'), K::Char},
      {TVarRec("s"), K::String},
      {TVarRec(std::string("s")), K::String},
      {TVarRec(std::string_view("s")), K::String},
      {TVarRec(nullptr), K::Pointer},
      {TVarRec(static_cast<const void*>(cases)), K::Pointer},
      {TVarRec(TQZObject::StaticClass()), K::Class},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rec.kind(), c.kind);
  // The product is below 2 to the 32nd power and does not wrap, but it exceeds the signed 32-bit
  // maximum, so it would turn negative if held as Integer.
  EXPECT_EQ(TVarRec(200u * 20000000u).AsInt64(), 4000000000);
  // Widened by value: 200 must not come back as -56.
  EXPECT_EQ(TVarRec(uint8_t{200}).AsInteger(), 200);
}

TEST(TVarRec, EnumerationsPassTheirOrdinal) {
  enum class Small : uint8_t { A, B, C };
  // With no underlying type given, the compiler chooses one, and the kind depends on it. That is
  // why only the printed ordinal of pTwo is checked, while Small, fixed to uint8_t, is certain to
  // be Integer.
  enum Plain { pZero, pOne, pTwo };
  EXPECT_EQ(TVarRec(Small::C).kind(), TVarRec::Kind::Integer);
  EXPECT_EQ(Format("%d %d", {Small::B, pTwo}), "1 2");
  // Also checks that empty braces resolve to one Format overload without ambiguity.
  EXPECT_EQ(Format("plain", {}), "plain");
}

TEST(TVarRec, ObjectsAndInterfaces) {
  {
    Owned<TQZObject> obj = NewOwned<TQZObject>();
    // An object is held as a plain pointer with no count, so the record may be used only while obj
    // lives; declared after obj, it is destroyed first.
    const TVarRec o(obj.get());
    EXPECT_EQ(o.kind(), TVarRec::Kind::Object);
    EXPECT_EQ(o.AsObject(), obj.get());
    EXPECT_EQ(Format("%p", {obj.get()}), Format("%p", {static_cast<const void*>(obj.get())}));
  }

  Ref<TQZInterfacedObject> intf = Make<TQZInterfacedObject>();
  EXPECT_EQ(intf->RefCount(), 1);
  {
    // Each record adds one reference, whether built from a Ref or from a raw IUnknown pointer: 1,
    // then 2, then 3. Both are released at the end of the block, which brings the count back to 1.
    const TVarRec a(intf);
    EXPECT_EQ(a.kind(), TVarRec::Kind::Interface);
    EXPECT_EQ(intf->RefCount(), 2);
    // The cast makes sure the interface constructor is chosen; a pointer to a class derived from
    // TQZObject would be tagged Object and not counted.
    const TVarRec b(static_cast<IUnknown*>(intf.get()));
    EXPECT_EQ(b.AsInterface(), a.AsInterface());
    EXPECT_EQ(intf->RefCount(), 3);
  }
  EXPECT_EQ(intf->RefCount(), 1);
}

// ---------------------------------------------------------------------------------------
// Persistent copies.

TEST(CopyTaggedArguments, ScalarsAreCopiedAsTheyAre) {
  const TArgs src{1, true, int64_t{-7}, 2.5, 'z'};
  TQZTaggedArgumentListData data;
  CopyTaggedArguments(data, src);
  // Stops the test on a wrong size, because the lines below index data.Args by the positions of
  // src.
  ASSERT_EQ(data.Args.size(), src.size());
  for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(data.Args[i].kind(), src[i].kind());
  EXPECT_TRUE(data.Args[1].AsBoolean());
  // Record 1 is skipped because no directive accepts a Boolean. The Char record prints through %s.
  EXPECT_EQ(Format("%d|%d|%g|%s", {data.Args[0], data.Args[2], data.Args[3], data.Args[4]}),
            "1|-7|2.5|z");
}

TEST(CopyTaggedArguments, CopyOutlivesTheCallersTextAndInterfaces) {
  Ref<TQZInterfacedObject> intf = Make<TQZInterfacedObject>();
  TQZTaggedArgumentListData data;
  char buffer[16];
  std::strcpy(buffer, "before");
  {
    std::string text = "caller's text";
    // text and buffer are changed after the copy, and src and text are gone after the block, so a
    // record that only pointed at them would show up in the checks below.
    const TArgs src{1, text, 2, static_cast<const char*>(buffer), intf};
    CopyTaggedArguments(data, src);
    text.assign("changed");
    std::strcpy(buffer, "after!");
  }
  // src has released its reference by now, leaving intf itself and the copied record.
  EXPECT_EQ(intf->RefCount(), 2);  // the copy's reference
  ASSERT_EQ(data.Args.size(), 5u);
  EXPECT_EQ(data.Args[1].kind(), TVarRec::Kind::String);
  // first(4) leaves out the interface record, which the next line compares by pointer.
  EXPECT_EQ(Format("%d %s %d %s", std::span(data.Args).first(4)), "1 caller's text 2 before");
  EXPECT_EQ(data.Args[4].AsInterface(), static_cast<IUnknown*>(intf.get()));

  // Copying an empty list replaces the old content instead of adding to it. The interface record
  // is destroyed with it, so the count returns to 1.
  CopyTaggedArguments(data, {});
  EXPECT_TRUE(data.Args.empty());
  EXPECT_EQ(intf->RefCount(), 1);
}

TEST(CopyTaggedArguments, LongTextIsCopiedWhole) {
  // 300 characters exceed the in-object buffer of the usual std::string implementations, so this
  // covers heap-held text.
  const std::string text(300, 'q');
  TQZTaggedArgumentListData data;
  CopyTaggedArguments(data, TArgs{text});
  EXPECT_EQ(data.Args[0].AsString(), text);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The argument count a message constant declares is the count its directives take.
static_assert(detail::FormatArgCount("no directive, 100%% sure") == 0);
static_assert(detail::FormatArgCount("%s and %d") == 2);
static_assert(detail::FormatArgCount("%-10.3f|%5s|%.2d|%X") == 4);
// Stars count like values: two arguments for "%*d" and three for "%-*.*s".
static_assert(detail::FormatArgCount("%*d %-*.*s") == 5);
static_assert(detail::FormatArgCount("%1:s %0:s") == 2);
static_assert(detail::FormatArgCount("%0:s %0:s %0:s") == 1);
// The count is the highest position used plus one, not the number of directives: index 2 takes the
// third argument, the next directive the fourth. In the line above, one argument read three times
// counts once.
static_assert(detail::FormatArgCount("%2:s %s") == 4);
static_assert(detail::FormatArgCount("broken %") == -1);
static_assert(detail::FormatArgCount("broken %k") == -1);

// A message constant declares the count Format takes: each text with the arguments (by kind:
// i integer, f float, s string, p pointer) Format needs; Format with one fewer fails.
struct TDirectiveCase {
  const char* fmt;
  // One letter per argument, in list order, star arguments included. Rows that are refused still
  // supply an argument, so the failure comes from the text and not from a short list.
  const char* kinds;
  int32_t count;  // -1: Format refuses the text whatever the arguments
};
// Less obvious rows: in "%5-10d" the 10 after the minus replaces the 5, and neither takes an
// argument. In "%*-*d" both stars do, giving 3. In "%1:*d" the index moves to position 1, the star
// takes that one and the value takes position 2, so the count is 3. "%:s" has no digits and means
// index 0.
inline constexpr TDirectiveCase kDirectiveCases[] = {
    {"no directive, 100%% sure", "", 0},
    {"%%%s%%", "s", 1},
    {"%d%%%s", "is", 2},
    {"%s and %d", "si", 2},
    {"%S %D", "si", 2},
    {"%u %x %e %g %n %m %p", "iiffffp", 7},
    {"%-10.3f|%5s|%.2d|%X", "fsii", 4},
    {"%-.3s|%.s|%-s", "sss", 3},
    {"%*d %-*.*s", "iiiis", 5},
    {"%.*f", "if", 2},
    {"%*-*d", "iii", 3},
    {"%5-10d", "i", 1},
    {"%1:s %0:s", "ss", 2},
    {"%0:s %0:s %0:s", "s", 1},
    {"%2:s %s", "ssss", 4},
    {"%s %1:s %s", "sss", 3},
    {"%1:s %0:s %s", "ss", 2},
    {"%1:*d", "sii", 3},
    {"%1:-5s", "ss", 2},
    {"%:s", "s", 1},
    {"broken %", "s", -1},
    {"broken %k", "s", -1},
    {"%-", "s", -1},
    {"%2000000d", "i", -1},
    {"%.2000000s", "s", -1},
};

// FormatArgCount can run only during compilation, so the test cannot call it with a loop variable.
// This gathers the results in an array that can be indexed at run time, in the order of
// kDirectiveCases.
consteval std::array<int32_t, std::size(kDirectiveCases)> DirectiveCounts() {
  std::array<int32_t, std::size(kDirectiveCases)> counts{};
  for (size_t k = 0; k < counts.size(); ++k)
    counts[k] = detail::FormatArgCount(kDirectiveCases[k].fmt);
  return counts;
}
inline constexpr auto kDirectiveCounts = DirectiveCounts();

// An argument index read from an argument is known at run time only: such a text is no
// message constant.
static_assert(detail::FormatArgCount("%*:s") == -1);

TEST(FormatMessage, ArgumentCountIsTheCountFormatTakes) {
  // Static storage gives the %p rows an address that is never null and stays valid.
  static int32_t anchor = 0;
  for (size_t k = 0; k < std::size(kDirectiveCases); ++k) {
    const TDirectiveCase& c = kDirectiveCases[k];
    SCOPED_TRACE(c.fmt);
    EXPECT_EQ(kDirectiveCounts[k], c.count);
    TArgs args;
    for (const char* kind = c.kinds; *kind; ++kind) {
      switch (*kind) {
        case 'i':
          // 1 serves both as a value and as a star width or precision, keeping the results short.
          args.emplace_back(1);
          break;
        case 'f':
          args.emplace_back(1.5);
          break;
        case 'p':
          args.emplace_back(static_cast<const void*>(&anchor));
          break;
        default:
          args.emplace_back("a");
          break;
      }
    }
    if (c.count < 0) {
      EXPECT_THROW(Format(c.fmt, args), EConvertError);
      continue;
    }
    // Checks the row itself: kinds must list as many arguments as count claims, or the two calls
    // below would prove nothing.
    ASSERT_EQ(args.size(), static_cast<size_t>(c.count));
    // Success here shows the count is not too low; the error after removing the last argument
    // shows it is not too high.
    EXPECT_NO_THROW(Format(c.fmt, args));
    // With no arguments there is nothing to remove, and pop_back on an empty vector is undefined.
    if (args.empty()) continue;
    args.pop_back();
    EXPECT_THROW(Format(c.fmt, args), EConvertError);
  }
}

// The constructor counts the directives during compilation; declaring this text as TQZMessage<3>
// would not compile.
inline constexpr TQZMessage<2> SPair = "%s and %d";

TEST(FormatMessage, ConstantFormatsAndReadsAsItsText) {
  // The braces bind to an array of TVarRec, so their length, 2, is deduced and compared with the
  // message's count at compile time.
  EXPECT_EQ(Format(SPair, {"one", 2}), "one and 2");
  EXPECT_EQ(SPair.Text(), "%s and %d");
  EXPECT_TRUE(SPair == std::string("%s and %d"));
  // The view points into the string literal, which lives for the whole program.
  std::string_view text = SPair;
  EXPECT_EQ(text, "%s and %d");
}

}  // namespace
}  // namespace qz
