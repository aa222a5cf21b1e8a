/*
 * Pins down the exact results, error texts and edge cases of the system utilities: numeric
 * conversions, integer and GUID text, wide arithmetic, text helpers, thread finalisation and the
 * SSE exception mask. Many tests walk a local table of inputs and expected results, streaming the
 * input so that a failing row can be identified. Failures are run through ErrorOf, which yields
 * the message to compare, so the wording of an error is part of the tested contract. The thread
 * tests share one call log behind a mutex: it is cleared before a thread starts and copied once
 * that thread has been joined.
 */
#include "core/platform/sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

#include "core/testing/error_of.h"
#endif

namespace qz {
namespace {

using testing::ErrorOf;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// ---------------------------------------------------------------------------------------
// Guarded conversions.

TEST(RealToInteger, RoundsHalfToEven) {
  // Halves go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. The last two rows lie just
  // below 2^52, where doubles are 0.5 apart: these are about the largest values that can still
  // carry a fraction, and adding 0.5 and truncating would get the second one wrong.
  const struct {
    double in;
    int64_t out;
  } cases[] = {{2.5, 2},
               {3.5, 4},
               {-2.5, -2},
               {-3.5, -4},
               {0.5, 0},
               {1.5, 2},
               {-0.5, 0},
               {2.4999, 2},
               {2.5001, 3},
               {-7.0, -7},
               {4503599627370495.5, 4503599627370496},
               {4503599627370494.5, 4503599627370494}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToInt64(c.in), c.out) << c.in;
    EXPECT_EQ(DateTimeToInt64(c.in), c.out) << c.in;
    // The two rows near 2^52 do not fit in 32 bits, so the 32-bit forms skip them.
    if (std::fabs(c.in) < 2147483647.0) {
      EXPECT_EQ(FloatToInt32(c.in), static_cast<int32_t>(c.out)) << c.in;
      EXPECT_EQ(DateTimeToInt32(c.in), static_cast<int32_t>(c.out)) << c.in;
    }
    int64_t r = 0;
    EXPECT_TRUE(TryFloatToInt64(c.in, r));
    EXPECT_EQ(r, c.out);
  }
}

TEST(RealToInteger, RangeBoundaries) {
  // The range applies to the rounded result, not to the input: 2147483647.4 is above the 32-bit
  // maximum but rounds down to it. The next test shows 2147483647.5 failing, because it rounds to
  // the even 2147483648.
  EXPECT_EQ(FloatToInt32(2147483647.4), 2147483647);
  EXPECT_EQ(FloatToInt32(-2147483648.0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(FloatToInt32(-2147483648.5), std::numeric_limits<int32_t>::min());  // to even
  EXPECT_EQ(FloatToInt64(-9223372036854775808.0), kInt64Min);
  EXPECT_EQ(FloatToInt64(9223372036854774784.0), 9223372036854774784);  // largest below 2^63
  int64_t r = 0;
  // 9223372036854775808.0 is 2^63, one more than the greatest int64_t, and the last value is the
  // next double below -2^63. A check that compares with kInt64Max converted to double would let
  // 2^63 through, since that conversion rounds up to 2^63.
  for (double bad : {kNaN, kInf, -kInf, 9223372036854775808.0, -9223372036854777856.0})
    EXPECT_FALSE(TryFloatToInt64(bad, r)) << bad;
}

// The real and Date/time forms differ in how the message names the value. The number is shown with
// at most 15 significant digits, so 2^63 appears as 9.22337203685478E18, while -3e9 is written out
// in full.
TEST(RealToInteger, FailuresNameTheValue) {
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { FloatToInt32(kNaN); }, "Failed to convert the real value NAN to integer"},
      {[] { FloatToInt32(2147483647.5); },
       "Failed to convert the real value 2147483647.5 to integer"},
      {[] { FloatToInt32(-3e9); }, "Failed to convert the real value -3000000000 to integer"},
      {[] { FloatToInt64(9223372036854775808.0); },
       "Failed to convert the real value 9.22337203685478E18 to integer"},
      {[] { FloatToInt64(-kInf); }, "Failed to convert the real value -INF to integer"},
      {[] { DateTimeToInt32(kNaN); }, "Failed to convert the Date/time value NAN to integer"},
      {[] { DateTimeToInt64(1e19); }, "Failed to convert the Date/time value 1E19 to integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf<EQZException>(c.call), c.message);
}

// Without the second argument the accepted range ends at 2^53 - 1 on both sides. 2^53 itself is
// refused although a double holds it exactly, because 2^53 + 1 would round to the same double.
// Passing true lifts the limit, and then even kInt64Min converts.
TEST(IntegerToReal, ExactRangeOnly) {
  EXPECT_EQ(Int64ToFloat(9007199254740991), 9007199254740991.0);
  EXPECT_EQ(Int64ToFloat(-9007199254740991), -9007199254740991.0);
  EXPECT_EQ(Int64ToFloat(9007199254740992, true), 9007199254740992.0);
  EXPECT_EQ(Int64ToFloat(kInt64Min, true), -9223372036854775808.0);
  EXPECT_EQ(Int32ToFloat(std::numeric_limits<int32_t>::min()), -2147483648.0);
  EXPECT_EQ(ErrorOf<EQZException>([] { Int64ToFloat(9007199254740992); }),
            "Failed to convert the integer value 9007199254740992 to the real number without "
            "accuracy loss");
  EXPECT_EQ(ErrorOf<EQZException>([] { Int64ToFloat(kInt64Min); }),
            "Failed to convert the integer value -9223372036854775808 to the real number "
            "without accuracy loss");
}

// Both limits, -693593 and 23242572, are accepted and the next integer beyond each fails. The
// 32-bit and 64-bit forms share this range and the message.
TEST(IntegerToDate, DateRange) {
  EXPECT_EQ(Int64ToDateTime(-693593), -693593.0);
  EXPECT_EQ(Int64ToDateTime(23242572), 23242572.0);
  EXPECT_EQ(Int32ToDateTime(0), 0.0);
  EXPECT_EQ(IntToDateTime(45000), 45000.0);
  EXPECT_EQ(ErrorOf<EQZException>([] { Int64ToDateTime(-693594); }),
            "Failed to convert the integer value -693594 to the Date/time value");
  EXPECT_EQ(ErrorOf<EQZException>([] { Int32ToDateTime(23242573); }),
            "Failed to convert the integer value 23242573 to the Date/time value");
  EXPECT_EQ(ErrorOf<EQZException>([] { Int64ToDateTime(kInt64Max); }),
            "Failed to convert the integer value 9223372036854775807 to the Date/time value");
}

// NaN passes through as a date instead of failing, whereas infinity is refused. The limits apply
// to the whole value including its fraction, so 23242572.0 converts and 23242572.5 does not.
TEST(RealToDate, NaNIsTheNullDate) {
  EXPECT_TRUE(std::isnan(FloatToDateTime(kNaN)));
  EXPECT_EQ(FloatToDateTime(-693593.0), -693593.0);
  EXPECT_EQ(FloatToDateTime(23242572.0), 23242572.0);
  EXPECT_EQ(FloatToDateTime(45000.75), 45000.75);
  TDateTime d = 1;
  EXPECT_FALSE(TryFloatToDateTime(kInf, d));
  EXPECT_FALSE(TryFloatToDateTime(-693593.5, d));
  EXPECT_EQ(ErrorOf<EQZException>([] { FloatToDateTime(23242572.5); }),
            "Failed to convert the real value 23242572.5 to the Date/time value");
  EXPECT_EQ(ErrorOf<EQZException>([] { FloatToDateTime(-693593.5); }),
            "Failed to convert the real value -693593.5 to the Date/time value");
}

// The value is compared with zero without rounding, so 1e-300 is true and both zeros are false.
// NaN has no boolean meaning here and fails for reals and dates alike.
TEST(RealToBoolean, NonZeroIsTrueNaNFails) {
  EXPECT_FALSE(FloatToBoolean(0.0));
  EXPECT_FALSE(FloatToBoolean(-0.0));
  EXPECT_TRUE(FloatToBoolean(1e-300));
  EXPECT_TRUE(FloatToBoolean(-kInf));
  EXPECT_TRUE(DateTimeToBoolean(45000.0));
  bool b = true;
  EXPECT_FALSE(TryFloatToBoolean(kNaN, b));
  EXPECT_FALSE(TryDateTimeToBoolean(kNaN, b));
  EXPECT_TRUE(TryDateTimeToBoolean(0.0, b));
  EXPECT_FALSE(b);
  EXPECT_EQ(ErrorOf<EQZException>([] { FloatToBoolean(kNaN); }),
            "Failed to convert the real value NAN to the boolean value");
  EXPECT_EQ(ErrorOf<EQZException>([] { DateTimeToBoolean(kNaN); }),
            "Failed to convert the Date/time value NAN to the boolean value");
}

TEST(SetConversion, ErrorNamesNumberAndSizes) {
  // The error object is returned to the caller, not thrown, so the test can inspect it directly.
  // The two sizes have different units: the 2 is in bytes and appears as 16 bits, the 8 is already
  // in bits.
  OwnedException e = CreateSetConversionError(300, 2, 8);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), "Failed to convert number 300 of 16 bits to the set of 8 bits");
  EXPECT_NE(dynamic_cast<EQZException*>(e.get()), nullptr);
}

TEST(ContextUsageTypes, MapEachMember) {
  // Usage type ordinal expected for context usage type ordinal i.
  const int expected[16] = {0, 2, 1, 0, 3, 3, 4, 6, 7, 8, 9, 6, 3, 4, 7, 6};
  // Each input bit is tested alone, so a wrong entry shows up under its own ordinal. Several
  // inputs share one output, for example 4, 5 and 12 all give 3, which is why the four bits
  // combined below yield only three.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(ContextUsageTypesToUsageTypes(static_cast<uint16_t>(1u << i)), 1u << expected[i])
        << i;
  EXPECT_EQ(ContextUsageTypesToUsageTypes(0), 0);
  // cutInput + cutOutput + cutDimRow + cutWeight: active, predicted, value.
  EXPECT_EQ(ContextUsageTypesToUsageTypes((1u << 5) | (1u << 6) | (1u << 12) | (1u << 14)),
            (1u << 3) | (1u << 4) | (1u << 7));
}

// ---------------------------------------------------------------------------------------
// Integer text.

TEST(TextToInt64, ValuesAndErrorPositions) {
  // The position is 0 on success, otherwise the 1-based index of the character that stopped the
  // reading, or one past the end when digits are missing: "12a" gives 3 and "-" gives 2. The value
  // keeps what was read so far. Leading blanks are skipped but trailing ones are errors. On
  // overflow the digit that does not fit is left out, so "9223372036854775808" yields
  // 922337203685477580 at position 19. Hexadecimal may fill all 64 bits, hence $FFFFFFFFFFFFFFFF
  // is -1.
  const struct {
    std::string_view text;
    int64_t value;
    int32_t pos;
  } cases[] = {
      {"  -$10", -16, 0},
      {"12a", 12, 3},
      {"", 0, 1},
      {"  ", 0, 3},
      {"-", 0, 2},
      {"  +", 0, 4},
      {"+7", 7, 0},
      {" 12 ", 12, 4},
      {"0x1f", 31, 0},
      {"0X1F", 31, 0},
      {"x10", 16, 0},
      {"-X10", -16, 0},
      {"$", 0, 2},
      {"0x", 0, 3},
      {"$1G", 1, 3},
      {"0", 0, 0},
      {"007", 7, 0},
      {"9223372036854775807", kInt64Max, 0},
      {"9223372036854775808", 922337203685477580, 19},
      {"-9223372036854775808", kInt64Min, 0},
      {"-9223372036854775809", -922337203685477580, 20},
      {"$FFFFFFFFFFFFFFFF", -1, 0},
      {"$10000000000000000", 0x1000000000000000, 18},
      {"-$8000000000000000", kInt64Min, 0},
      {"-$8000000000000001", -0x800000000000000, 18},
  };
  for (const auto& c : cases) {
    int32_t pos = -1;
    EXPECT_EQ(TextToInt64(c.text, pos), c.value) << '"' << c.text << '"';
    EXPECT_EQ(pos, c.pos) << '"' << c.text << '"';
  }
  int32_t pos = -1;
  // The array has no terminator and the length stops before the 'z', so a reader that looked past
  // the given length would report an error.
  const char raw[] = {'4', '2', 'z'};
  EXPECT_EQ(TextToInt64(raw, 2, pos), 42);
  EXPECT_EQ(pos, 0);
}

TEST(TextToInt32, OutOfRangeReportsFixedPositions) {
  // A number that fits 64 bits but not 32 returns its low 32 bits, so 2147483648 becomes the
  // minimum. The position is then 11, or 12 for a negative value, whatever the text length:
  // "$FFFFFFFF" has only 9 characters. An ordinary bad character still reports its own place, as
  // in "12x".
  const struct {
    std::string_view text;
    int32_t value;
    int32_t pos;
  } cases[] = {
      {"2147483647", 2147483647, 0},
      {"-2147483648", std::numeric_limits<int32_t>::min(), 0},
      {"2147483648", std::numeric_limits<int32_t>::min(), 11},
      {"-2147483649", 2147483647, 12},
      {"$FFFFFFFF", -1, 11},
      {"12x", 12, 3},
  };
  for (const auto& c : cases) {
    int32_t pos = -1;
    EXPECT_EQ(TextToInt32(c.text, pos), c.value) << c.text;
    EXPECT_EQ(pos, c.pos) << c.text;
  }
}

TEST(StrToInt32, InvalidTextRaisesConvertError) {
  EXPECT_EQ(StrToInt32(" -12"), -12);
  // The raising form accepts leading blanks but not trailing ones, as "1 " shows, and an
  // out-of-range number gets the same message as text that is no number. ADD_FAILURE catches the
  // case where nothing is thrown.
  for (std::string_view bad : {"abc", "", "2147483648", "1 "}) {
    try {
      StrToInt32(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "\"" + std::string(bad) + "\" is an invalid integer");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Arithmetic and ordering.

TEST(MulDiv64, UsesAWideProductAndTruncates) {
  // The product must be kept wider than 64 bits: kInt64Max squared needs 126. The quotient is cut
  // towards zero and the remainder takes the sign of the product, so -7 * 3 / 2 is -21 / 2, giving
  // -10 and -1.
  const struct {
    int64_t a, b, c, q, r;
  } cases[] = {
      {kInt64Max, kInt64Max, kInt64Max, kInt64Max, 0},
      {int64_t{1} << 62, 4, 8, int64_t{1} << 61, 0},
      {-7, 3, 2, -10, -1},
      {7, 3, -2, -10, 1},
      {-7, -3, 2, 10, 1},
      {kInt64Min, 1, 1, kInt64Min, 0},
      {kInt64Max, 3, 4, 6917529027641081855, 1},
      {999, 100, 1000, 99, 900},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv64(c.a, c.b, c.c), c.q);
    // Starting from a value that no row expects shows that a remainder of 0 is really written.
    int64_t rem = 12345;
    EXPECT_EQ(MulDivRem(c.a, c.b, c.c, rem), c.q);
    EXPECT_EQ(rem, c.r);
  }
}

TEST(CompareFloat, NaNHandling) {
  // In the plain comparison a NaN on either side gives 0, so 0 does not prove equality and the
  // result cannot order data that contains NaN. The second form puts NaN below everything, even
  // -infinity, and equal to itself, which makes a consistent order.
  const struct {
    double a, b;
    int plain, nanFirst;
  } cases[] = {
      {1, 2, -1, -1},     {2, 1, 1, 1},         {1, 1, 0, 0},
      {-0.0, 0.0, 0, 0},  {kNaN, 1, 0, -1},     {1, kNaN, 0, 1},
      {kNaN, kNaN, 0, 0}, {kNaN, -kInf, 0, -1}, {-kInf, kInf, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareFloat(c.a, c.b), c.plain) << c.a << " " << c.b;
    EXPECT_EQ(CompareFloatNaN(c.a, c.b), c.nanFirst) << c.a << " " << c.b;
  }
}

// ---------------------------------------------------------------------------------------
// GUID text.

constexpr TGUID kSample = Guid("{6B29FC40-CA47-1067-B31D-00DC01AA6B9C}");

// Two forms combine only into a set: an integer of them would bypass the set's bits.
template <class A, class B>
concept CombinesByOr = requires(A a, B b) {
  a | b;
};
template <class A, class B>
concept CombinesByAnd = requires(A a, B b) {
  a& b;
};
// These checks run at compile time, so a change that lets single forms combine as plain integers
// stops the build instead of failing a test.
static_assert(!CombinesByOr<TQZGuidFormat, TQZGuidFormat>);
static_assert(!CombinesByAnd<TQZGuidFormat, TQZGuidFormat>);
static_assert(CombinesByOr<TQZGuidFormats, TQZGuidFormats>);
// One byte, bit 0 upper-cases and bit 1 braces.
static_assert(sizeof(TQZGuidFormats) == 1);
static_assert(TQZGuidFormats{gfUpperCase}.Bits() == 1 && TQZGuidFormats{gfBraces}.Bits() == 2);

TEST(GuidText, EachFormSelectsCaseAndBraces) {
  // Every form is written by three functions, which must agree, and then read back. Reading has to
  // ignore the case of the digits for the round trip to return kSample.
  const struct {
    TQZGuidFormats format;
    std::string_view text;
  } cases[] = {
      {{}, "6b29fc40-ca47-1067-b31d-00dc01aa6b9c"},
      {{gfUpperCase}, "6B29FC40-CA47-1067-B31D-00DC01AA6B9C"},
      {{gfBraces}, "{6b29fc40-ca47-1067-b31d-00dc01aa6b9c}"},
      {{gfUpperCase, gfBraces}, "{6B29FC40-CA47-1067-B31D-00DC01AA6B9C}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GuidToString(kSample, c.format), c.text);
    // The longest form takes 38 characters: 32 digits, 4 hyphens and 2 braces. The comparison uses
    // the returned length, so it does not depend on a terminator being written.
    char buf[40] = {};
    ASSERT_EQ(GuidToText(kSample, buf, c.format), c.text.size());
    EXPECT_EQ(std::string_view(buf, c.text.size()), c.text);
    EXPECT_EQ(InterfaceIdToString(kSample, true, c.format), c.text);
    TGUID back{};
    ASSERT_TRUE(TryStringToGuid(c.text, back));
    EXPECT_EQ(back, kSample);
  }
  EXPECT_EQ(GuidToHex32(kSample, true), "6B29FC40CA471067B31D00DC01AA6B9C");
  EXPECT_EQ(GuidToHex32(kSample, false), "6b29fc40ca471067b31d00dc01aa6b9c");
}

// The one-argument form (upper case in braces) writes what the braced upper-case form writes,
// the widest and narrowest digits of every field included.
TEST(GuidText, TheOneArgumentFormIsTheBracedUpperCaseForm) {
  // Fields such as 0000000A fail if leading zeros are dropped, and fields such as A0000000 fail if
  // the top digit is lost. The all-zero and all-F values cover the two extremes.
  const TGUID guids[] = {
      TGUID{},
      kSample,
      Guid("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"),
      Guid("{0000000A-000B-000C-0D0E-0F1011121314}"),
      Guid("{A0000000-B000-C000-D0E0-F00102030405}"),
  };
  for (const TGUID& g : guids)
    EXPECT_EQ(GuidToString(g), GuidToString(g, {gfUpperCase, gfBraces})) << GuidToString(g);
}

TEST(GuidText, InterfaceNames) {
  const TGUID dispatch = Guid("{00020400-0000-0000-C000-000000000046}");
  // A name is returned only when the flag is true and the identifier is a known one. Otherwise the
  // GUID text is written, in braces and upper case unless a format is given, as the last two
  // checks show.
  EXPECT_EQ(InterfaceIdToString(IUnknown::IID, true), "IInterface");
  EXPECT_EQ(InterfaceIdToString(dispatch, true), "IDispatch");
  EXPECT_EQ(InterfaceIdToString(IUnknown::IID, false), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(InterfaceIdToString(kSample, true), "{6B29FC40-CA47-1067-B31D-00DC01AA6B9C}");
  EXPECT_EQ(InterfaceIdToString(kSample, true, {}), "6b29fc40-ca47-1067-b31d-00dc01aa6b9c");
}

TEST(GuidText, ParsingAcceptsBothFormsOnly) {
  // Braces must come as a pair or not at all. The row with groups of 5 and 3 digits has the right
  // length and the right number of hyphens, so it fails only if hyphen positions are checked.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"{00000000-0000-0000-C000-000000000046}", true},
      {"00000000-0000-0000-C000-000000000046", true},
      {"{6b29fc40-ca47-1067-b31d-00dc01aa6b9c}", true},
      {"{00000000-0000-0000-C000-000000000046", false},
      {"00000000-0000-0000-C000-000000000046}", false},
      {"{00000000-0000-0000-C000-00000000004G}", false},
      {"{00000000-00000-000-C000-000000000046}", false},
      {"000000000000-0000-C000-0000000000046", false},
      {"", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    // The output starts as a known value because a failed parse must leave it untouched, which the
    // check inside the loop verifies.
    TGUID g = kSample;
    EXPECT_EQ(TryStringToGuid(c.text, g), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(g, kSample) << c.text;
    }
  }
  TGUID g;
  ASSERT_TRUE(TryStringToGuid("6b29fc40-ca47-1067-b31d-00dc01aa6b9c", g));
  EXPECT_EQ(g, kSample);
  EXPECT_EQ(StringToGuid("{6B29FC40-CA47-1067-B31D-00DC01AA6B9C}"), kSample);
  EXPECT_EQ(ErrorOf<EQZException>([] { StringToGuid("not a guid"); }),
            "Failed to convert \"not a guid\" row to GUID");
}

// ---------------------------------------------------------------------------------------
// Text tests.

TEST(TextTests, Identifiers) {
  // Only ASCII letters, digits and the underscore count, and a digit may not come first. The bytes
  // of é are outside that set, so the name is refused.
  const struct {
    std::string_view text;
    bool ok;
  } idents[] = {{"a", true},   {"_", true},    {"_a1", true},  {"Abc_9", true}, {"", false},
                {"1a", false}, {"a-b", false}, {"a b", false}, {"é", false},    {"a.b", false}};
  for (const auto& c : idents) EXPECT_EQ(IsValidIdent(c.text), c.ok) << c.text;

  // The index is 1-based, and the rule against a leading digit applies to the start of the whole
  // text, not of the part: position 2 of "a1bc" is a digit and is accepted. A count that runs past
  // the end is cut, but a count below 1 or an index outside the text gives false.
  const struct {
    std::string_view text;
    int32_t index, count;
    bool ok;
  } parts[] = {
      {"1abc", 2, 3, true},  {"1abc", 1, 2, false}, {"a1bc", 2, 1, true}, {"ab-c", 1, 2, true},
      {"ab-c", 2, 2, false}, {"abc", 2, 10, true},  {"abc", 1, 0, false}, {"abc", 1, -1, false},
      {"abc", 4, 1, false},  {"abc", 0, 2, false},  {"_x", 1, 2, true},
  };
  for (const auto& c : parts)
    EXPECT_EQ(IsValidIdentPart(c.text, c.index, c.count), c.ok)
        << c.text << " " << c.index << " " << c.count;
}

TEST(TextTests, ByteSearchesAndComparisons) {
  // The length limits the search: 'c' is the third byte, so it is found with length 3 and missed
  // with length 2.
  EXPECT_TRUE(CharsIn2("abc", 3, 'x', 'c'));
  EXPECT_FALSE(CharsIn2("abc", 2, 'x', 'c'));
  EXPECT_TRUE(CharsIn3("abc", 3, 'x', 'y', 'a'));
  EXPECT_FALSE(CharsIn3("abc", 3, 'x', 'y', 'z'));
  EXPECT_FALSE(CharsIn3("abc", 0, 'a', 'b', 'c'));

  EXPECT_TRUE(SameBytes("abc", 2, "abd", 2));
  EXPECT_FALSE(SameBytes("abc", 3, "abd", 3));
  EXPECT_FALSE(SameBytes("ab", 2, "abc", 3));
  // With both lengths zero nothing needs to be read, so a null pointer is allowed and equals any
  // other empty range.
  EXPECT_TRUE(SameBytes(nullptr, 0, "x", 0));

  EXPECT_EQ(CompareTextN("abc", "ABC", 3), 0);
  // The result is the difference of the first unequal bytes after folding, not just a sign, so 'C'
  // against 'D' gives -1.
  EXPECT_EQ(CompareTextN("abc", "ABD", 3), 'C' - 'D');
  EXPECT_EQ(CompareTextN("abd", "ABC", 3), 1);
  EXPECT_EQ(CompareTextN("a[", "A{", 2), '[' - '{');  // only letters fold
  EXPECT_EQ(CompareTextN("abX", "abY", 2), 0);
  EXPECT_GT(CompareTextN("\xC3", "a", 1), 0);  // bytes compare unsigned
}

TEST(TextTests, SameTextFoldsAsciiLettersOnly) {
  // '[' and '{' differ by 32, just as upper and lower case letters do, and so do '@' and '`'. They
  // sit directly after and before the letters, so folding by clearing that bit without a range
  // check would wrongly match them.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"", "", true},           {"abc", "ABC", true},
      {"Utf-8", "UTF-8", true}, {"ab", "abc", false},
      {"abc", "abd", false},    {"a[", "A{", false},              // not letters
      {"@", "`", false},        {"\xC3\xA9", "\xC3\x89", false},  // é and É: no case rule
  };
  for (const auto& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
  // The explicit length of 3 keeps the zero byte inside the text. A comparison that stopped at the
  // zero would call the second pair equal.
  EXPECT_TRUE(SameText(std::string_view("a\0b", 3), std::string_view("A\0B", 3)));
  EXPECT_FALSE(SameText(std::string_view("a\0b", 3), std::string_view("A\0C", 3)));
}

TEST(TextTests, PrefixesAndSuffixes) {
  EXPECT_TRUE(StartsText("AB", "abc"));
  EXPECT_FALSE(StartsStr("AB", "abc"));
  EXPECT_TRUE(StartsStr("ab", "abc"));
  EXPECT_TRUE(EndsText("BC", "abc"));
  EXPECT_FALSE(EndsStr("BC", "abc"));
  EXPECT_TRUE(EndsStr("bc", "abc"));
  // The searched-for text is the first argument. Unlike the standard starts_with, an empty one
  // never matches, not even in an empty text.
  for (auto fn : {&StartsText, &EndsText, &StartsStr, &EndsStr}) {
    EXPECT_FALSE(fn("", "abc"));
    EXPECT_FALSE(fn("", ""));
    EXPECT_FALSE(fn("abcd", "abc"));
    EXPECT_TRUE(fn("abc", "abc"));
  }
}

TEST(TextTests, Substrings) {
  EXPECT_EQ(LeftStr("abcdef", 2), "ab");
  EXPECT_EQ(LeftStr("abc", 10), "abc");
  EXPECT_EQ(LeftStr("abc", 0), "");
  EXPECT_EQ(LeftStr("abc", -1), "");
  EXPECT_EQ(RightStr("abcdef", 2), "ef");
  EXPECT_EQ(RightStr("abc", 10), "abc");
  EXPECT_EQ(RightStr("abc", -3), "");
  // Positions count from 1, and a start below 1 is moved to 1. In CopyRange this does not shorten
  // the count: start 0 with count 2 still gives "ab", not "a". A start past the end gives an empty
  // text, and a count that is too large is cut.
  EXPECT_EQ(CopyFrom("abcdef", 3), "cdef");
  EXPECT_EQ(CopyFrom("abc", 1), "abc");
  EXPECT_EQ(CopyFrom("abc", -5), "abc");
  EXPECT_EQ(CopyFrom("abc", 4), "");
  EXPECT_EQ(CopyFrom("abc", 99), "");
  EXPECT_EQ(CopyRange("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyRange("abcdef", 1, 6), "abcdef");
  EXPECT_EQ(CopyRange("abcdef", 1, 100), "abcdef");
  EXPECT_EQ(CopyRange("abcdef", 5, 100), "ef");
  EXPECT_EQ(CopyRange("abcdef", 7, 1), "");
  EXPECT_EQ(CopyRange("abcdef", 2, 0), "");
  EXPECT_EQ(CopyRange("abcdef", 0, 2), "ab");
}

// ---------------------------------------------------------------------------------------
// Per-thread finalisation procedures.

std::mutex gCallsMutex;
// Holds the names in the order of the calls. The entries come from threads other than the one
// running the test, so access goes through gCallsMutex.
std::vector<std::string> gCalls;

void Record(const char* name) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gCalls.emplace_back(name);
}
void ProcA(uint32_t) { Record("A"); }
void ProcB(uint32_t) { Record("B"); }
void ProcC(uint32_t) { Record("C"); }
// Records its name before throwing, so the log proves that the procedure was reached.
void ProcThrows(uint32_t) {
  Record("throws");
  throw std::runtime_error("finalisation failed");
}
void ProcRemovesA(uint32_t) {
  Record(UnregisterThreadFinalization(&ProcA) ? "removed A" : "A not found");
}

// Runs the body on a new thread and returns the log. The first lock must be released before the
// thread starts, because Record takes the same mutex and holding it across join would deadlock.
// The log is read only after join, so it includes what the finalisation procedures recorded when
// the thread ended.
std::vector<std::string> RunThread(const std::function<void()>& body) {
  {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    gCalls.clear();
  }
  std::thread(body).join();
  std::lock_guard<std::mutex> lock(gCallsMutex);
  return gCalls;
}

TEST(ThreadFinalization, RunsInReverseOrderAtThreadEnd) {
  const auto calls = RunThread([] {
    RegisterThreadFinalization(&ProcA);
    RegisterThreadFinalization(&ProcB);
    Record("body");
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"body", "B", "A"}));
}

TEST(ThreadFinalization, AtMostTwoPerThread) {
  std::string message;
  const auto calls = RunThread([&] {
    RegisterThreadFinalization(&ProcA);
    RegisterThreadFinalization(&ProcB);
    // The error has to be caught inside the thread, since an exception that leaves a thread
    // function ends the process. The refused ProcC leaves no entry behind, so unregistering it
    // returns false. Removing ProcA frees a place, and ProcC, now the newest, runs before ProcB.
    message = ErrorOf<EQZException>([] { RegisterThreadFinalization(&ProcC); });
    EXPECT_FALSE(UnregisterThreadFinalization(&ProcC));
    EXPECT_TRUE(UnregisterThreadFinalization(&ProcA));
    RegisterThreadFinalization(&ProcC);
  });
  EXPECT_EQ(message, "Failed to register more than 2 procedures of finalization for a stream");
  EXPECT_EQ(calls, (std::vector<std::string>{"C", "B"}));
}

TEST(ThreadFinalization, UnregisterRemovesTheLastRegistration) {
  const auto calls = RunThread([] {
    // The same procedure may be registered twice and takes both places. One unregister call
    // removes only one entry, which leaves room for ProcB.
    RegisterThreadFinalization(&ProcA);
    RegisterThreadFinalization(&ProcA);
    EXPECT_TRUE(UnregisterThreadFinalization(&ProcA));
    RegisterThreadFinalization(&ProcB);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"B", "A"}));
}

TEST(ThreadFinalization, FailureDoesNotStopTheOthers) {
  const auto calls = RunThread([] {
    RegisterThreadFinalization(&ProcA);
    // Registered last, so it runs first: ProcA appears in the log only if the exception was
    // contained and the remaining entries were still processed.
    RegisterThreadFinalization(&ProcThrows);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"throws", "A"}));
}

TEST(ThreadFinalization, UnregisterWhileRunningClearsTheSlot) {
  const auto calls = RunThread([] {
    RegisterThreadFinalization(&ProcA);
    // Runs first and removes ProcA before its turn. The absence of "A" in the log shows that the
    // run looks at the current entries and not at a copy taken at the start.
    RegisterThreadFinalization(&ProcRemovesA);
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"removed A"}));
}

TEST(ThreadFinalization, ThreadsHaveTheirOwnBlocks) {
  const auto calls = RunThread([] {
    RegisterThreadFinalization(&ProcA);
    RegisterThreadFinalization(&ProcB);
    // The outer thread has already used both of its places, yet the inner thread can register two
    // of its own. It is joined inside the body, so its two calls come before those of the outer
    // thread.
    std::thread([] {
      RegisterThreadFinalization(&ProcC);
      RegisterThreadFinalization(&ProcC);
    }).join();
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"C", "C", "B", "A"}));
}

// ---------------------------------------------------------------------------------------
// Floating-point exception mask.

#if defined(__x86_64__) || defined(__i386__)
TEST(SSEExceptionMask, SetsSelectedBitsAndReturnsPrevious) {
  constexpr uint32_t kDenormal = 2;  // bit 1: denormal operand (MXCSR bit 8)
  // The second argument selects the bits to change and the first gives their new state. The result
  // holds the previous state of the selected bits only, so the call with nothing selected returns
  // 0 and changes nothing. The other call masks all exceptions and returns the setting that the
  // end of the test restores.
  const uint32_t saved = SetSSEExceptionMask(0, 0) | SetSSEExceptionMask(fpeAll, fpeAll);
  EXPECT_EQ(saved & ~fpeAll, 0u);
  EXPECT_EQ(SetSSEExceptionMask(0, kDenormal), kDenormal);  // was masked
  // In MXCSR the mask bits start at bit 7 and a set bit means that the exception is masked. After
  // the call bit 8 must be clear and the other five still set.
  EXPECT_EQ(_mm_getcsr() & (1u << 8), 0u);
  EXPECT_EQ(_mm_getcsr() & (0x3Fu << 7), (fpeAll & ~kDenormal) << 7);
  EXPECT_EQ(SetSSEExceptionMask(kDenormal, kDenormal), 0u);  // was unmasked
  EXPECT_NE(_mm_getcsr() & (1u << 8), 0u);
  EXPECT_EQ(SetSSEExceptionMask(0, 0), 0u);  // no bits selected
  SetSSEExceptionMask(saved, fpeAll);
}
#endif

TEST(SSEExceptionMask, MaskedArithmeticGivesNaNAndInfinity) {
  RegisterSystemUtils();
  // Volatile keeps the compiler from computing the results in advance, so the divisions and the
  // overflow really run under the current mask. If these exceptions were unmasked, the operations
  // would trap instead of returning NaN and infinity.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isnan(zero / zero));
  EXPECT_TRUE(std::isinf(1.0 / zero));
  EXPECT_TRUE(std::isinf(1e308 * (zero + 10.0)));
}

}  // namespace
}  // namespace qz
