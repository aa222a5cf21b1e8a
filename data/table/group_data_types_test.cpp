/*
 * Checks the group data functions against tables of expected captions, working bytes, result types
 * and value kinds, then checks how group values convert, compare and copy. The value tests hold
 * their data in TValue, whose constructor and destructor pair GroupValueInit with
 * GroupValueFinalize, so a test sets a value from a Variant and leaves the clean-up to scope. The
 * last test needs no group value: it feeds pairs of doubles to AddToRunningSum and looks at the
 * bit patterns that come back.
 */
#include "data/table/group_data_types.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/values/value_convert.h"
#include "data/table/counted_string.h"

namespace qz {
namespace {

TEST(GroupDataTypes, FunctionsCarryTheirCaptionsAndWorkingBytes) {
  struct Case {
    TQZGroupDataFunction function;
    const char* identifier;
    const char* caption;
    int32_t extra;
  };
  const Case cases[] = {
      {gdSum, "gdSum", "Sum", 0},
      {gdCount, "gdCount", "Count", 0},
      {gdMin, "gdMin", "Minimum", 0},
      {gdMax, "gdMax", "Maximum", 0},
      {gdAvg, "gdAvg", "Average", 8},
      {gdMedian, "gdMedian", "Median", 32},
      {gdMode, "gdMode", "Mode", 8},
      {gdStdDev, "gdStdDev", "Standard deviation", 16},
      {gdUniqueCount, "gdUniqueCount", "Unique count", 8},
      {gdNullCount, "gdNullCount", "Null count", 0},
      {gdFirst, "gdFirst", "First", 0},
      {gdLast, "gdLast", "Last", 0},
      {gdOnly, "gdOnly", "Only", 0},
      {gdConcat, "gdConcat", "List", 24},
  };
  // ASSERT ends the test here when the table and kGroupDataFunctionCount disagree, so a function
  // without a row cannot slip past the loop below.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kGroupDataFunctionCount));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(EnumInfoOf<TQZGroupDataFunction>()->IdentifierOf(c.function), c.identifier);
    EXPECT_EQ(GroupDataFunctionCaption(c.function), c.caption);
    EXPECT_EQ(GroupDataFunctionExtraBytes(c.function), c.extra);
  }
  // Each function has a caption, so 14 is none of them; such a value must give an empty caption.
  EXPECT_EQ(GroupDataFunctionCaption(static_cast<TQZGroupDataFunction>(14)), "");

  RegisterGroupDataTypes();
  RegisterGroupDataTypes();  // once only
  EXPECT_EQ(GetEnumTypeCaption<TQZGroupDataFunction>(), "Aggregation");
  // After registration the general caption lookup must agree with GroupDataFunctionCaption for
  // each function.
  for (const Case& c : cases) EXPECT_EQ(GetEnumValueCaption(c.function), c.caption);
}

TEST(GroupDataTypes, ResultTypesAndKinds) {
  struct Case {
    TQZGroupDataFunction function;
    TQZDataType column;
    TQZDataType result;
    TQZGroupValueKind kind;
  };
  // Result type and storage kind are separate answers. A sum of dates stays dtDateTime but is held
  // as gvkFloat, and a count keeps the column's type while its kind is gvkInteger: gdCount over
  // dtString gives dtString with an integer value.
  const Case cases[] = {
      {gdSum, dtInteger, dtFloat, gvkFloat},
      {gdSum, dtFloat, dtFloat, gvkFloat},
      {gdSum, dtDateTime, dtDateTime, gvkFloat},
      {gdAvg, dtInteger, dtFloat, gvkFloat},
      {gdMedian, dtInteger, dtFloat, gvkFloat},
      {gdStdDev, dtInteger, dtFloat, gvkFloat},
      {gdCount, dtString, dtString, gvkInteger},
      {gdUniqueCount, dtFloat, dtFloat, gvkInteger},
      {gdNullCount, dtVariant, dtVariant, gvkInteger},
      {gdConcat, dtString, dtString, gvkString},
      {gdMin, dtString, dtString, gvkString},
      {gdMax, dtBoolean, dtBoolean, gvkInteger},
      {gdMode, dtVariant, dtVariant, gvkVariant},
      {gdFirst, dtDateTime, dtDateTime, gvkFloat},
      {gdLast, dtInteger, dtInteger, gvkInteger},
      {gdOnly, dtNone, dtNone, gvkFloat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GroupDataFunctionCaption(c.function));
    TQZDataType result;
    TQZGroupValueKind kind;
    // Neither variable is initialized, so the call has to write both for each row, the dtNone
    // column included.
    GroupDataFunctionResult(c.function, c.column, result, kind);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(kind, c.kind);
  }
}

// A value of kind set from v.
struct TValue {
  explicit TValue(TQZGroupValueKind kind) { GroupValueInit(V, kind); }
  // Delegating runs GroupValueInit first, and from then on the object counts as constructed: the
  // destructor finalizes V even if setting the Variant throws.
  TValue(TQZGroupValueKind kind, const Variant& v) : TValue(kind) { GroupValueSetAsVariant(V, v); }
  ~TValue() { GroupValueFinalize(V); }
  TQZGroupDataValue V;
};

TEST(GroupDataTypes, ValuesConvertThroughVariants) {
  struct Case {
    TQZGroupValueKind kind;
    Variant in;
    std::string text;
    bool null;
  };
  const Case cases[] = {
      {gvkFloat, Variant(1.5), "1.5", false},
      {gvkFloat, Variant(int64_t{3}), "3", false},
      {gvkInteger, Variant(int64_t{-7}), "-7", false},
      {gvkString, Variant(std::string("abc")), "abc", false},
      {gvkString, Variant(std::string()), "", false},
      {gvkVariant, Variant(std::string("x")), "x", false},
      {gvkVariant, Variant::Null(), "", true},
      {gvkFloat, Variant(), "", true},
  };
  for (const Case& c : cases) {
    TValue v(c.kind, c.in);
    // The state is checked apart from the text because an empty string is a value and a null is
    // not, yet both read as empty text.
    EXPECT_EQ(v.V.State, c.null ? gvsNull : gvsValue);
    EXPECT_EQ(GroupValueGetAsString(v.V), c.text);
    if (!c.null) {
      EXPECT_EQ(VarToStr(GroupValueGetAsVariant(v.V)), c.text);
    }
  }
  // A by-reference Variant is followed.
  Variant target(int64_t{9});
  TValue r(gvkInteger, Variant::ByRef(&target));
  EXPECT_EQ(r.V.Value.Integer, 9);
}

TEST(GroupDataTypes, CompareAndCopy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    TQZGroupValueKind kind;
    Variant a, b;
    int32_t expected;
  };
  // A NaN orders before even -1e300, and NaNs of either sign are equal. An empty string orders
  // before "a".
  const Case cases[] = {
      {gvkFloat, Variant(1.0), Variant(2.0), -1},
      {gvkFloat, Variant(nan), Variant(-1e300), -1},
      {gvkFloat, Variant(nan), Variant(-nan), 0},
      {gvkInteger, Variant(int64_t{5}), Variant(int64_t{-5}), 1},
      {gvkString, Variant(std::string("a")), Variant(std::string("b")), -1},
      {gvkString, Variant(std::string()), Variant(std::string("a")), -1},
      {gvkString, Variant(std::string()), Variant(std::string()), 0},
      {gvkVariant, Variant(int64_t{2}), Variant(int64_t{2}), 0},
  };
  for (const Case& c : cases) {
    TValue a(c.kind, c.a), b(c.kind, c.b);
    EXPECT_EQ(GroupValueCompare(a.V, b.V, nullptr), c.expected);
    EXPECT_EQ(GroupValueCompare(b.V, a.V, nullptr), -c.expected);
    // The copy overwrites a, so it comes after both comparisons. The equality below holds for the
    // NaN rows too, as the comparison treats NaNs as equal.
    GroupValueCopy(a.V, b.V);
    EXPECT_EQ(GroupValueCompare(a.V, b.V, nullptr), 0);
  }
  // A copied string shares the instance; a null source clears the target.
  TValue s(gvkString, Variant(std::string("shared"))), t(gvkString);
  GroupValueCopy(t.V, s.V);
  EXPECT_EQ(t.V.Value.String, s.V.Value.String);
  // Adopt takes over a reference without adding one, so one is added here for counted to own; s
  // and t keep theirs, which makes three.
  TQZStringRef::AddRefData(s.V.Value.String);
  const TQZStringRef counted = TQZStringRef::Adopt(s.V.Value.String);
  EXPECT_EQ(counted.RefCount(), 3);
  TValue null(gvkString);
  GroupValueCopy(t.V, null.V);
  EXPECT_EQ(t.V.State, gvsNull);
  EXPECT_EQ(t.V.Value.String, nullptr);
}

// A running sum's next value: the plain sum, and where that is NaN the sum's own NaN when it is
// one, else the value's (each made quiet), else the addition's: the same bits whatever order the
// compiler gives the operands.
TEST(GroupDataTypes, ARunningSumKeepsTheFirstNaNItMet) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double negativeNaN = -nan;
  const double signalling = std::numeric_limits<double>::signaling_NaN();
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  volatile double zero = 0;  // the quiet forms computed at run time
  // nan and negativeNaN differ in the sign bit, so the two rows that pair them show which
  // operand's NaN came through: the sum's, in either arrangement.
  const struct {
    double Sum, X, Expected;
  } cases[] = {
      {1e16, 1, 1e16},  // 1e16 + 1 rounds to 1e16
      {-0.0, -0.0, -0.0},
      {-0.0, 0.0, 0.0},
      {nan, negativeNaN, nan},
      {negativeNaN, nan, negativeNaN},
      {1.5, negativeNaN, negativeNaN},
      {negativeNaN, 2.5, negativeNaN},
      {inf, negativeNaN, negativeNaN},
      {signalling, negativeNaN, signalling + zero},
      {2.0, signalling, signalling + zero},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Sum << " + " << c.X);
    // Compared as bits, because with == a NaN would equal nothing and -0.0 would pass for 0.0.
    EXPECT_EQ(bits(AddToRunningSum(c.Sum, c.X)), bits(c.Expected));
  }
  // Infinities of both signs: the addition's own NaN.
  volatile double positive = inf, negative = -inf;
  EXPECT_EQ(bits(AddToRunningSum(inf, -inf)), bits(positive + negative));
  // 2e308 is beyond the largest double, about 1.8e308, so the sum overflows to infinity and no NaN
  // is involved.
  EXPECT_EQ(bits(AddToRunningSum(1e308, 1e308)), bits(inf));
}

}  // namespace
}  // namespace qz
