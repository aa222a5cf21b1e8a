// The C interface's blocks, columns, appends and readers, without a server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "chbridge/chbridge.h"
#include "chbridge/columns.h"
#include "chbridge/testing/golden.h"
#include "chbridge/testing/test_server.h"

namespace qz::chbridge {
namespace {
using namespace testing;

// A column freed at the end of the test.
struct TColumnGuard {
  ClickHouseColumn Column;
  explicit TColumnGuard(ClickHouseColumn c) : Column(c) {}
  // The guard owns the handle and passes the address of its own member, which the free function
  // clears. Pass the handle on, not a copy of the guard: two guards on one handle would free it
  // twice.
  ~TColumnGuard() { ClickHouseColumnFree(&Column); }
  // Lets a guard stand wherever the C functions take a column. The conversion hands out a borrowed
  // handle, so whatever receives it must neither free it nor keep it past the guard's scope.
  operator ClickHouseColumn() const { return Column; }
};

// Starts from a zeroed descriptor and checks with EXPECT, since ASSERT cannot be used in a
// function that returns a value. After a failed call the caller goes on with zeros and the failure
// is already recorded.
StructClickHouseTypeInfo TypeOf(ClickHouseColumn column) {
  StructClickHouseTypeInfo info{};
  EXPECT_EQ(ClickHouseColumnGetTypeInfo(column, &info), 0);
  return info;
}

// Reads one row through a reader and context made for this call alone, so it suits single checks
// on signed integers, enumerations and decimals that the Int family takes. A refused creation or
// read is recorded and the result is then normally 0, which a caller expecting 0 must not mistake
// for a successful read.
int64_t ReadInt(ClickHouseColumn column, uint64_t row) {
  ClickHouseColumnIntReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  EXPECT_EQ(ClickHouseColumnIntReaderCreate(&r, &ctx, column), 0) << LastError();
  int64_t v = 0;
  uint8_t isNull = 0;
  // A refused creation is recorded above without ending the function, so the pointer may still be
  // null here and must not be called.
  if (r) {
    EXPECT_EQ(r(ctx, row, &v, &isNull), 0) << LastError();
  }
  ClickHouseColumnReaderContextFree(&ctx);
  return v;
}

// Works like ReadInt but for the family that returns 128 bits as two halves. The result is the
// unscaled integer: 1.25 in a column of scale 2 comes back as 125.
__int128 ReadDecimal(ClickHouseColumn column, uint64_t row) {
  ClickHouseColumnDecimalReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  EXPECT_EQ(ClickHouseColumnDecimalReaderCreate(&r, &ctx, column), 0) << LastError();
  StructClickHouseInt128 v{};
  uint8_t isNull = 0;
  if (r) {
    EXPECT_EQ(r(ctx, row, &v, &isNull), 0) << LastError();
  }
  ClickHouseColumnReaderContextFree(&ctx);
  // The high half is widened before the shift, because shifting a 64-bit value by 64 is undefined,
  // and the joining is done unsigned so that no negative number is shifted. For -2 the halves are
  // High = all ones and Low = 0xFFFFFFFFFFFFFFFE, which join to -2 after the final cast.
  return static_cast<__int128>((static_cast<unsigned __int128>(v.High) << 64) | v.Low);
}

// Each descriptor goes in through ClickHouseColumnCreate and comes out through
// ClickHouseColumnGetTypeInfo. Some are normalised on the way, so the expected output is listed
// apart from the input.
TEST(ChbridgeColumns, TypeDescriptorsReadBack) {
  struct TCase {
    StructClickHouseTypeInfo In;
    StructClickHouseTypeInfo Out;
  };
  // Codes 25, 26 and 27 read back as code 24 with a Parameter1 fixed by the code: 9, 18 and 38.
  // The Parameter1 given with them is ignored, so the 7 passed with code 26 comes back as 18,
  // while Parameter2 is kept.
  const TCase cases[] = {
      {{24, 0, 0, 10, 2}, {24, 0, 0, 10, 2}}, {{25, 0, 0, 0, 3}, {24, 0, 0, 9, 3}},
      {{26, 1, 0, 7, 4}, {24, 1, 0, 18, 4}},  {{27, 0, 0, 0, 0}, {24, 0, 0, 38, 0}},
      {{11, 1, 1, 0, 0}, {11, 1, 1, 0, 0}},   {{12, 0, 1, 5, 0}, {12, 0, 1, 5, 0}},
      {{12, 1, 0, 8, 0}, {12, 1, 0, 8, 0}},   {{29, 0, 0, 6, 0}, {29, 0, 0, 6, 0}},
      {{36, 1, 0, 0, 0}, {36, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In.Code);
    ClickHouseColumn column = nullptr;
    ASSERT_EQ(ClickHouseColumnCreate(&column, &c.In), 0) << LastError();
    const StructClickHouseTypeInfo out = TypeOf(column);
    EXPECT_EQ(out.Code, c.Out.Code);
    EXPECT_EQ(out.Nullable, c.Out.Nullable);
    EXPECT_EQ(out.LowCardinality, c.Out.LowCardinality);
    EXPECT_EQ(out.Parameter1, c.Out.Parameter1);
    EXPECT_EQ(out.Parameter2, c.Out.Parameter2);
    // The free function takes the handle's address and sets the handle to null, so a second free
    // through the same variable finds nothing to delete.
    ClickHouseColumnFree(&column);
    EXPECT_EQ(column, nullptr);
  }
  // Refusals depend on the whole descriptor and not just on its code: code 12 is accepted above
  // with a Parameter1 of 5 or 8 but refused here with 0.
  for (const StructClickHouseTypeInfo bad :
       {StructClickHouseTypeInfo{3, 0, 1, 0, 0}, StructClickHouseTypeInfo{18, 0, 0, 0, 0},
        StructClickHouseTypeInfo{15, 0, 0, 0, 0}, StructClickHouseTypeInfo{37, 0, 0, 0, 0},
        StructClickHouseTypeInfo{12, 0, 0, 0, 0}}) {
    // The handle starts as a non-null marker, its own address, so the null found below must have
    // been written by the failing call.
    ClickHouseColumn column = reinterpret_cast<ClickHouseColumn>(&column);
    EXPECT_EQ(ClickHouseColumnCreate(&column, &bad), 4);
    EXPECT_EQ(column, nullptr);
    EXPECT_EQ(LastError(), "Unexpected type");
  }
}

TEST(ChbridgeColumns, EnumItemsInOrderOfValue) {
  // The items are given with 5 before -1, so an output in the order of input would show at once:
  // the expected order is a = -1, then b = 5.
  const StructClickHouseEnumItem items[] = {{"b", 5}, {"a", -1}};
  ClickHouseColumn column = nullptr;
  ASSERT_EQ(ClickHouseEnumColumnCreate(&column, ClickHouseTypeEnum8, 1, items, 2), 0);
  TColumnGuard guard(column);
  uint64_t count = 0;
  // With no buffer the call succeeds and just reports how many items there are, which lets a
  // caller size the buffer before a second call.
  EXPECT_EQ(ClickHouseEnumColumnGetItems(column, nullptr, &count), 0);
  EXPECT_EQ(count, 2u);
  StructClickHouseEnumItem out[2] = {};
  // The count is the buffer's capacity on the way in and the total number of items on the way out.
  // With room for one of two items the first is still written, the second slot stays untouched,
  // the code is 4 and the count comes back as 2, so the caller can retry with enough room.
  count = 1;
  EXPECT_EQ(ClickHouseEnumColumnGetItems(column, out, &count), 4);
  EXPECT_EQ(LastError(), "Buffer too small");
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(out[0].Name, "a");
  EXPECT_EQ(out[0].Value, -1);
  EXPECT_EQ(out[1].Name, nullptr);
  count = 2;
  EXPECT_EQ(ClickHouseEnumColumnGetItems(column, out, &count), 0);
  EXPECT_STREQ(out[1].Name, "b");
  EXPECT_EQ(TypeOf(column).Code, ClickHouseTypeEnum8);
  EXPECT_EQ(TypeOf(column).Nullable, 1);

  ClickHouseColumn bad = nullptr;
  // A type that is no enumeration is refused even though its values are as wide as those of Enum8.
  EXPECT_EQ(ClickHouseEnumColumnCreate(&bad, ClickHouseTypeInt8, 0, items, 2), 4);
  EXPECT_EQ(LastError(), "Unexpected type");
  // Two items may not share a name, even with different values, since appending by name would then
  // have no single answer.
  const StructClickHouseEnumItem twice[] = {{"a", 1}, {"a", 2}};
  EXPECT_EQ(ClickHouseEnumColumnCreate(&bad, ClickHouseTypeEnum8, 0, twice, 2), 4);
  // Enum8 stores a signed byte, -128 to 127, so 300 has no place in it. Unlike an integer append,
  // which keeps the low bytes, the creation fails.
  const StructClickHouseEnumItem wide[] = {{"a", 300}};
  EXPECT_EQ(ClickHouseEnumColumnCreate(&bad, ClickHouseTypeEnum8, 0, wide, 1), 4);
  EXPECT_EQ(bad, nullptr);
}

TEST(ChbridgeBlocks, ColumnsOwnedSharedAndCounted) {
  ClickHouseBlock block = nullptr;
  ASSERT_EQ(ClickHouseBlockCreate(&block), 0);
  // Starting from 9 shows that the calls really write their 0 for an empty block.
  uint64_t n = 9;
  ClickHouseBlockGetRowCount(block, &n);
  EXPECT_EQ(n, 0u);
  ClickHouseBlockGetColumnCount(block, &n);
  EXPECT_EQ(n, 0u);

  ClickHouseColumn a = MakeColumn(ClickHouseTypeInt32);
  ClickHouseColumnIntAppendValue(a, 1);
  ClickHouseColumnIntAppendValue(a, 2);
  // On success the block takes over the column, which is why this handle has no guard and is not
  // freed here. The first column also sets the row count, 2, that later columns have to match.
  ASSERT_EQ(ClickHouseBlockAppendColumn(block, "a", a), 0);
  ClickHouseColumn b = MakeColumn(ClickHouseTypeString);
  ClickHouseColumnStringAppendValue(b, "x", 1);
  // A column of another length is refused and freed (LeakSanitizer would see it otherwise).
  EXPECT_EQ(ClickHouseBlockAppendColumn(block, "b", b), 4);
  ClickHouseBlockGetColumnCount(block, &n);
  EXPECT_EQ(n, 1u);

  ClickHouseBlock copy = nullptr;
  // The copy has its own list of columns but shares the column objects, so each block must be
  // freed, and a column lives as long as one of the blocks holds it.
  ASSERT_EQ(ClickHouseBlockShallowCopy(&copy, block), 0);
  // A handle obtained from a block is borrowed: it is not freed by the caller, and it is good only
  // while some block still holds the column.
  ClickHouseColumn borrowed = nullptr;
  ASSERT_EQ(ClickHouseBlockGetColumn(block, 0, &borrowed), 0);
  ClickHouseColumnIntAppendValue(borrowed, 3);  // shared with the copy
  ClickHouseBlockGetRowCount(block, &n);
  EXPECT_EQ(n, 2u);  // until refreshed
  // The block keeps its own row count and does not notice appends made directly to a column.
  // Refreshing takes the count from the columns again, here 3 after the append to a column of 2
  // rows.
  ASSERT_EQ(ClickHouseBlockRefreshRowCount(block, &n), 0);
  EXPECT_EQ(n, 3u);
  ClickHouseBlockFree(&block);
  EXPECT_EQ(block, nullptr);
  const char* name = nullptr;
  ASSERT_EQ(ClickHouseBlockGetColumnName(copy, 0, &name), 0);
  EXPECT_STREQ(name, "a");
  // The original block is gone, so the column is fetched again through the copy. Row 2 holds the 3
  // appended through the original, which proves both that the column is shared and that it
  // survived the first block.
  ASSERT_EQ(ClickHouseBlockGetColumn(copy, 0, &borrowed), 0);
  EXPECT_EQ(ReadInt(borrowed, 2), 3);
  EXPECT_EQ(ClickHouseBlockGetColumn(copy, 1, &borrowed), 4);
  EXPECT_EQ(ClickHouseBlockGetColumnName(copy, 1, &name), 4);
  ClickHouseBlockFree(&copy);
  // Freeing a handle that is already null succeeds and does nothing, for blocks, queries and
  // clients alike, so cleanup code needs no checks of its own.
  EXPECT_EQ(ClickHouseBlockFree(&copy), 0);
  ClickHouseQuery none = nullptr;
  EXPECT_EQ(ClickHouseQueryFree(&none), 0);
  ClickHouseClient noClient = nullptr;
  EXPECT_EQ(ClickHouseClose(&noClient), 0);
}

TEST(ChbridgeBlocks, HandlesOfOtherObjectsAreNoColumns) {
  // Queries and reader contexts share the columns' deleting function, not their operations.
  ClickHouseQuery query = nullptr;
  ASSERT_EQ(ClickHouseQueryCreate(&query, "SELECT 1"), 0);
  TColumnGuard column(MakeColumn(ClickHouseTypeUInt64));
  ClickHouseColumnUIntReader r = nullptr;
  ClickHouseColumnReaderContext context = nullptr;
  ASSERT_EQ(ClickHouseColumnUIntReaderCreate(&r, &context, column), 0);
  // The handle types are distinct in C but point to objects with a common base, so a wrong cast
  // compiles. The column functions ask the object whether it is a column and answer with code 4
  // when it is not. Row count, append and reader creation are each tried, because each has to make
  // that check itself.
  for (ClickHouseColumn other :
       {reinterpret_cast<ClickHouseColumn>(query), reinterpret_cast<ClickHouseColumn>(context)}) {
    uint64_t n = 0;
    EXPECT_EQ(ClickHouseColumnGetRowCount(other, &n), 4);
    EXPECT_EQ(LastError(), "The handle is not a column");
    EXPECT_EQ(ClickHouseColumnUIntAppendValue(other, 1), 4);
    EXPECT_EQ(LastError(), "The handle is not a column");
    EXPECT_EQ(ClickHouseColumnUIntReaderCreate(&r, &context, other), 4);
    EXPECT_EQ(LastError(), "The handle is not a column");
  }
  // The same check in the other direction: a column passed as a query is refused before any
  // handler is stored in it.
  EXPECT_EQ(ClickHouseQuerySetOnDataHandler(reinterpret_cast<ClickHouseQuery>(column.Column),
                                            nullptr, nullptr),
            4);
  EXPECT_EQ(LastError(), "The handle is not a query");
  ClickHouseColumnReaderContextFree(&context);
  ClickHouseQueryFree(&query);
}

TEST(ChbridgeAppend, IntegersKeepTheirLowBytes) {
  TColumnGuard i8(MakeColumn(ClickHouseTypeInt8));
  // 300 is 0x12C, and an Int8 column keeps the low byte 0x2C, which is 44. Integer appends narrow
  // silently and do not report overflow.
  ASSERT_EQ(ClickHouseColumnIntAppendValue(i8, 300), 0);
  EXPECT_EQ(ReadInt(i8, 0), 44);
  TColumnGuard i128(MakeColumn(ClickHouseTypeInt128));
  // Widening has to extend the sign: for -2 the upper 64 bits must be all ones, otherwise
  // ReadDecimal would return a large positive number.
  ASSERT_EQ(ClickHouseColumnIntAppendValue(i128, -2), 0);
  EXPECT_EQ(ReadDecimal(i128, 0), -2);
  TColumnGuard u16(MakeColumn(ClickHouseTypeUInt16, true));
  // 65537 is 0x10001, so the low two bytes leave 1. The column is Nullable, and the flag below
  // starts at 1 to show that reading a value clears it.
  ASSERT_EQ(ClickHouseColumnUIntAppendValue(u16, 65537), 0);
  ClickHouseColumnUIntReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnUIntReaderCreate(&r, &ctx, u16), 0);
  uint64_t v = 0;
  uint8_t isNull = 1;
  EXPECT_EQ(r(ctx, 0, &v, &isNull), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(isNull, 0);
  ClickHouseColumnReaderContextFree(&ctx);
  EXPECT_EQ(ctx, nullptr);
}

// The values' bytes of a plain column, or of the values column inside a Nullable one.
std::vector<uint8_t> ValueBytes(ClickHouseColumn handle) {
  TColumn* column = reinterpret_cast<TBridgeObject*>(handle)->AsColumn();
  if (auto* nullable = dynamic_cast<TNullableColumn*>(column)) column = &nullable->Nested();
  // The cast to a reference throws when the column has no fixed-width values, which fails the test
  // instead of reading through a null pointer.
  const auto& fixed = dynamic_cast<const TFixedColumn&>(*column);
  return {fixed.Data(), fixed.Data() + fixed.ByteSize()};
}

TEST(ChbridgeAppend, PlainColumnsTakeValuesAsThroughTheirItems) {
  // The same appends to a plain column (its values stored straight) and to a Nullable column
  // of the type (through the items of its values column): the same codes, error texts and
  // bytes, failures included.
  const StructClickHouseInt128 minusTwo{~1ull, ~0ull};
  // The high half alone is set, giving 2 to the power 104, about 2.03e31. Its 32 digits fit a
  // decimal of 38 digits and are far too many for one of 9.
  const StructClickHouseInt128 huge{0, 1ull << 40};
  const StructClickHouseUUID uuid{0x0123456789ABCDEFull, 42};
  struct TCase {
    StructClickHouseTypeInfo Type;
    std::function<EnumClickHouseErrorCode(ClickHouseColumn)> Append;
  };
  // Makes a function that appends the values in order and stops at the first error, returning its
  // code. The list is captured by copy because the returned function is stored in the table and
  // runs long after this call has ended. The four makers that follow work the same way for the
  // other append functions.
  const auto ints = [](std::vector<int64_t> values) {
    return [values](ClickHouseColumn c) -> EnumClickHouseErrorCode {
      for (const int64_t v : values) {
        // Success is 0, so any true code is an error and ends the appends. Values before the
        // failing one stay in the column and take part in the comparison of bytes.
        if (const auto rc = ClickHouseColumnIntAppendValue(c, v)) return rc;
      }
      return ClickHouseSuccess;
    };
  };
  const auto uints = [](std::vector<uint64_t> values) {
    return [values](ClickHouseColumn c) -> EnumClickHouseErrorCode {
      for (const uint64_t v : values) {
        if (const auto rc = ClickHouseColumnUIntAppendValue(c, v)) return rc;
      }
      return ClickHouseSuccess;
    };
  };
  const auto doubles = [](std::vector<double> values) {
    return [values](ClickHouseColumn c) -> EnumClickHouseErrorCode {
      for (const double v : values) {
        if (const auto rc = ClickHouseColumnFloatAppendValue(c, v)) return rc;
      }
      return ClickHouseSuccess;
    };
  };
  const auto moments = [](std::vector<int64_t> values) {
    return [values](ClickHouseColumn c) -> EnumClickHouseErrorCode {
      for (const int64_t v : values) {
        if (const auto rc = ClickHouseColumnDateTimeAppendValue(c, v)) return rc;
      }
      return ClickHouseSuccess;
    };
  };
  const auto texts = [](std::vector<std::string> values) {
    return [values](ClickHouseColumn c) -> EnumClickHouseErrorCode {
      for (const auto& v : values) {
        // The length is passed along with the pointer, so the append does not depend on a
        // terminating zero.
        if (const auto rc = ClickHouseColumnStringAppendValue(c, v.data(), v.size())) return rc;
      }
      return ClickHouseSuccess;
    };
  };
  // Several lists end in a value that must fail after others were taken: 1e10 has too many digits
  // for Decimal(9, 2), 10.0.0 is no full IPv4 address, and 2 to the power 62 milliseconds
  // overflows 64 bits once turned into microseconds. This way the comparison also covers what a
  // failed append leaves behind.
  const TCase cases[] = {
      {{ClickHouseTypeInt8, 0, 0, 0, 0}, ints({-1, 300, 127})},
      {{ClickHouseTypeInt16, 0, 0, 0, 0}, ints({-300, 70000})},
      {{ClickHouseTypeInt32, 0, 0, 0, 0}, ints({-70000, 1ll << 40})},
      {{ClickHouseTypeInt64, 0, 0, 0, 0}, ints({-(1ll << 40), 5})},
      {{ClickHouseTypeInt128, 0, 0, 0, 0}, ints({-2, 7})},
      {{ClickHouseTypeUInt8, 0, 0, 0, 0}, uints({255, 256})},
      {{ClickHouseTypeUInt16, 0, 0, 0, 0}, uints({65537})},
      {{ClickHouseTypeUInt32, 0, 0, 0, 0}, uints({~0ull})},
      {{ClickHouseTypeUInt64, 0, 0, 0, 0}, uints({~0ull, 0})},
      {{ClickHouseTypeBool, 0, 0, 0, 0}, uints({1, 0})},
      {{ClickHouseTypeFloat32, 0, 0, 0, 0}, doubles({1.5, 1e300})},
      {{ClickHouseTypeFloat64, 0, 0, 0, 0}, doubles({-0.0, 1e300})},
      {{ClickHouseTypeDecimal, 0, 0, 9, 2}, doubles({0.29, -0.001, 1e10})},
      {{ClickHouseTypeDecimal, 0, 0, 18, 4}, doubles({123.45678})},
      {{ClickHouseTypeDecimal, 0, 0, 38, 10},
       [&](ClickHouseColumn c) {
         // The first append must succeed for the second to be reached, so an early return here
         // would leave the large value untried.
         if (const auto rc = ClickHouseColumnDecimalAppendValue(c, &minusTwo)) return rc;
         return ClickHouseColumnDecimalAppendValue(c, &huge);
       }},
      {{ClickHouseTypeDecimal, 0, 0, 9, 0},
       [&](ClickHouseColumn c) { return ClickHouseColumnDecimalAppendValue(c, &huge); }},
      {{ClickHouseTypeDateTime, 0, 0, 0, 0}, moments({1500, -1})},
      {{ClickHouseTypeDate, 0, 0, 0, 0}, moments({86400000, -1})},
      {{ClickHouseTypeDate32, 0, 0, 0, 0}, moments({-1})},
      {{ClickHouseTypeDateTime64, 0, 0, 6, 0}, moments({1500, 1ll << 62})},
      {{ClickHouseTypeDateTime64, 0, 0, 1, 0}, moments({-1})},
      {{ClickHouseTypeIPv4, 0, 0, 0, 0}, texts({"10.0.0.1", "10.0.0"})},
      {{ClickHouseTypeIPv6, 0, 0, 0, 0}, texts({"::1", "x"})},
      {{ClickHouseTypeUUID, 0, 0, 0, 0},
       [&](ClickHouseColumn c) { return ClickHouseColumnUUIDAppendValue(c, &uuid); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type.Code) + " " + std::to_string(c.Type.Parameter1));
    // The two columns differ in the Nullable flag alone, which decides the path that an append
    // takes through the library.
    TColumnGuard plain(MakeColumn(c.Type.Code, false, false, c.Type.Parameter1, c.Type.Parameter2));
    TColumnGuard items(MakeColumn(c.Type.Code, true, false, c.Type.Parameter1, c.Type.Parameter2));
    const EnumClickHouseErrorCode a = c.Append(plain);
    // The text is copied at once, since the next failing call replaces the last error.
    const std::string aError = LastError();
    const EnumClickHouseErrorCode b = c.Append(items);
    const std::string bError = LastError();
    EXPECT_EQ(a, b);
    EXPECT_EQ(aError, bError);
    // Compared after failures too: a refused value must leave neither path with a partly written
    // value.
    EXPECT_EQ(ValueBytes(plain), ValueBytes(items));
  }
  // Enumerations by their item names.
  const StructClickHouseEnumItem names[] = {{"a", -1}, {"b", 5}};
  for (const auto code : {ClickHouseTypeEnum8, ClickHouseTypeEnum16}) {
    ClickHouseColumn plain = nullptr;
    ClickHouseColumn items = nullptr;
    ASSERT_EQ(ClickHouseEnumColumnCreate(&plain, code, 0, names, 2), 0);
    ASSERT_EQ(ClickHouseEnumColumnCreate(&items, code, 1, names, 2), 0);
    TColumnGuard g1(plain), g2(items);
    // The third text names no item, so both columns fail on it and keep the two values stored
    // before.
    EXPECT_EQ(texts({"b", "a", "c"})(plain), texts({"b", "a", "c"})(items));
    EXPECT_EQ(ValueBytes(plain), ValueBytes(items));
    // Two values are stored, of one byte each in Enum8 and of two bytes each in Enum16, hence 2
    // and 4.
    EXPECT_EQ(ValueBytes(plain).size(), code == ClickHouseTypeEnum8 ? 2u : 4u);
  }
}

// Doubles into decimals round half away from zero at the scale, from the double's shortest
// text (0.29 is 0.28999999999999998 as a double); too large a value fails.
TEST(ChbridgeAppend, DoublesIntoDecimalsRoundAtTheScale) {
  struct TCase {
    int64_t Precision, Scale;
    double Value;
    // The expected unscaled integer, that is the value times ten to the scale, after rounding.
    long long Stored;
  };
  // Halves move away from zero: 0.125 at scale 2 is 12.5 and becomes 13, -0.125 becomes -13, and
  // 5e-5 at scale 4 is 0.5 and becomes 1. Below a half the result is 0, as for 1e-5 at scale 4.
  // 9999999.99 gives 999999999, the largest number of nine digits. The same value is tried at
  // precisions 9, 18 and 38 because the result must not depend on the precision.
  const TCase cases[] = {
      {9, 2, 0.29, 29},
      {18, 2, 0.29, 29},
      {38, 2, 0.29, 29},
      {10, 2, 1.25, 125},
      {9, 2, -0.001, 0},
      {18, 2, -0.001, 0},
      {38, 2, -0.001, 0},
      {9, 2, 0.125, 13},
      {18, 2, -0.125, -13},
      {9, 0, 2.5, 3},
      {9, 0, -2.5, -3},
      {18, 4, 1e-5, 0},
      {18, 4, 5e-5, 1},
      {38, 20, 1.5, 0},
      {9, 2, 9999999.99, 999999999},
      {18, 0, 1e17, 100000000000000000},
      {38, 30, 1e-30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " in Decimal(" + std::to_string(c.Precision) + ", " +
                 std::to_string(c.Scale) + ")");
    TColumnGuard column(MakeColumn(ClickHouseTypeDecimal, false, false, c.Precision, c.Scale));
    ASSERT_EQ(ClickHouseColumnFloatAppendValue(column, c.Value), 0) << LastError();
    // 1.5 at scale 20 is 1.5e20, beyond the range of the table's long long, so the 0 there is not
    // used and the expected value is computed here as 15 times 1e19 in 128 bits.
    if (c.Precision == 38 && c.Scale == 20) {
      EXPECT_EQ(ReadDecimal(column, 0), static_cast<__int128>(15) * 10000000000000000000ull);
    } else {
      EXPECT_EQ(ReadDecimal(column, 0), static_cast<__int128>(c.Stored));
    }
  }
  // At scale 2 the value 1e7 becomes 1000000000, one more than nine digits can hold, so it is the
  // nearest round value to fail. Infinity and NaN have no decimal form and are refused with the
  // same kind of message.
  for (const double bad : {1e7, -1e7, 1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    TColumnGuard column(MakeColumn(ClickHouseTypeDecimal, false, false, 9, 2));
    EXPECT_EQ(ClickHouseColumnFloatAppendValue(column, bad), 4) << bad;
    EXPECT_NE(LastError().find("out of range"), std::string::npos);
    // A refused value must not leave a row behind, otherwise this column would end up longer than
    // its neighbours in a block.
    uint64_t rows = 9;
    ClickHouseColumnGetRowCount(column, &rows);
    EXPECT_EQ(rows, 0u);
  }
}

TEST(ChbridgeAppend, WideIntegersIntoDecimals) {
  TColumnGuard column(MakeColumn(ClickHouseTypeDecimal, false, false, 9, 2));
  // The 128-bit append takes an integer that is already scaled: 125 in a column of scale 2 means
  // 1.25, as the double reader confirms below. A double append of 125 would mean 125.00 instead.
  StructClickHouseInt128 v{125, 0};
  ASSERT_EQ(ClickHouseColumnDecimalAppendValue(column, &v), 0);
  ClickHouseColumnDoubleReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnDoubleReaderCreate(&r, &ctx, column), 0);
  double d = 0;
  uint8_t isNull = 0;
  EXPECT_EQ(r(ctx, 0, &d, &isNull), 0);
  EXPECT_EQ(d, 1.25);
  ClickHouseColumnReaderContextFree(&ctx);
  // The smallest positive integer with ten digits, just beyond what a precision of 9 allows.
  StructClickHouseInt128 big{1000000000, 0};
  EXPECT_EQ(ClickHouseColumnDecimalAppendValue(column, &big), 4);
  // A negative number is passed in two's complement over both halves, so the high half is all
  // ones. Its size is 999999999, the limit of nine digits, and it is accepted.
  StructClickHouseInt128 negative{static_cast<uint64_t>(-999999999), ~uint64_t{0}};
  EXPECT_EQ(ClickHouseColumnDecimalAppendValue(column, &negative), 0);
  // This is row 1 and not row 2, because the refused value before it added no row.
  EXPECT_EQ(ReadDecimal(column, 1), -999999999);
}

TEST(ChbridgeAppend, MomentsIntoDateTimeColumns) {
  struct TCase {
    int32_t Code;
    int64_t Precision;
    int64_t Milliseconds;
    int64_t ReadBack;  // kNoReader: taken, but no reader reads the column
  };
  // The smallest 64-bit integer serves as the marker, a value that no case here reads back as a
  // time.
  constexpr int64_t kNoReader = std::numeric_limits<int64_t>::min();
  // Appending rounds down to the column's unit: 1999 ms is 1 whole second, or 19 tenths, which
  // read back as 1000 and 1900. For days before 1970 the division has to go down and not toward
  // zero, so -1 ms is day -1 and not day 0. An exact -86400000 must stay day -1 and not slip to
  // day -2.
  const TCase cases[] = {
      {ClickHouseTypeDateTime, 0, 1999, 1000},
      {ClickHouseTypeDateTime64, 0, 1999, kNoReader},
      {ClickHouseTypeDateTime64, 6, 1999, 1999},
      {ClickHouseTypeDateTime64, 1, 1999, 1900},
      {ClickHouseTypeDate, 0, 86400000 + 5, 86400000},
      {ClickHouseTypeDate32, 0, -1, -86400000},  // the day of 1969-12-31T23:59:59.999
      {ClickHouseTypeDate32, 0, -86400000, -86400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + std::to_string(c.Milliseconds));
    TColumnGuard column(MakeColumn(c.Code, false, false, c.Precision));
    ASSERT_EQ(ClickHouseColumnDateTimeAppendValue(column, c.Milliseconds), 0) << LastError();
    ClickHouseColumnDateTimeReader r = nullptr;
    ClickHouseColumnReaderContext ctx = nullptr;
    // The value is stored, as the row count shows, yet creating a reader fails. The context is
    // still null then, so skipping the rest of the loop leaves nothing to free.
    if (c.ReadBack == kNoReader) {
      uint64_t rows = 0;
      ClickHouseColumnGetRowCount(column, &rows);
      EXPECT_EQ(rows, 1u);
      EXPECT_EQ(ClickHouseColumnDateTimeReaderCreate(&r, &ctx, column), 4);
      EXPECT_EQ(LastError(), "Target column has incompatible type");
      EXPECT_EQ(ctx, nullptr);
      continue;
    }
    ASSERT_EQ(ClickHouseColumnDateTimeReaderCreate(&r, &ctx, column), 0) << LastError();
    int64_t ms = 0;
    uint8_t isNull = 0;
    EXPECT_EQ(r(ctx, 0, &ms, &isNull), 0);
    EXPECT_EQ(ms, c.ReadBack);
    ClickHouseColumnReaderContextFree(&ctx);
  }
  TColumnGuard wide(MakeColumn(ClickHouseTypeDateTime64, false, false, 9));
  // At precision 9 each millisecond is 1000000 units, so about 9.2e17 ms would need about 9.2e23
  // units. That overflows 64 bits and must be refused, not wrapped around.
  EXPECT_EQ(ClickHouseColumnDateTimeAppendValue(wide, std::numeric_limits<int64_t>::max() / 10), 4);
}

TEST(ChbridgeAppend, NullsTextsAddressesAndEnums) {
  TColumnGuard i32(MakeColumn(ClickHouseTypeInt32));
  // A column that is not Nullable accepts a null by adding its zero value. The row then reads as 0
  // and is not reported as null, so the caller cannot tell it from an appended 0.
  ASSERT_EQ(ClickHouseColumnAppendNull(i32), 0);
  uint64_t rows = 0;
  ClickHouseColumnGetRowCount(i32, &rows);
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(ReadInt(i32, 0), 0);
  uint8_t isNull = 9;
  EXPECT_EQ(ClickHouseColumnGetIsNull(i32, 0, &isNull), 0);
  EXPECT_EQ(isNull, 0);
  // With one row, index 1 is the first one out of range.
  EXPECT_EQ(ClickHouseColumnGetIsNull(i32, 1, &isNull), 4);

  TColumnGuard text(MakeColumn(ClickHouseTypeString, true));
  ASSERT_EQ(ClickHouseColumnStringAppendValue(text, "ab", 2), 0);
  ASSERT_EQ(ClickHouseColumnAppendNull(text), 0);
  EXPECT_EQ(ClickHouseColumnGetIsNull(text, 1, &isNull), 0);
  EXPECT_EQ(isNull, 1);

  TColumnGuard ip(MakeColumn(ClickHouseTypeIPv4));
  EXPECT_EQ(ClickHouseColumnStringAppendValue(ip, "10.0.0.1", 8), 0);
  EXPECT_EQ(ClickHouseColumnStringAppendValue(ip, "10.0.0", 6), 4);
  EXPECT_EQ(LastError(), "Invalid format");
  // The length of 10 covers the eight characters of a valid address, a zero byte and an x. Reading
  // the text as a zero-terminated string would accept it, so the whole given length has to be
  // parsed.
  EXPECT_EQ(ClickHouseColumnStringAppendValue(ip, "10.0.0.1\0x", 10), 4);
  // The unsigned family reads IPv4 columns but does not append to them: addresses go in as text.
  EXPECT_EQ(ClickHouseColumnUIntAppendValue(ip, 1), 4);
  EXPECT_EQ(LastError(), "Target column has incompatible type");
  ClickHouseColumnGetRowCount(ip, &rows);
  EXPECT_EQ(rows, 1u);
  ClickHouseColumnUIntReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnUIntReaderCreate(&r, &ctx, ip), 0);
  uint64_t address = 0;
  EXPECT_EQ(r(ctx, 0, &address, &isNull), 0);
  EXPECT_EQ(address, 0x0A000001u);
  ClickHouseColumnReaderContextFree(&ctx);

  TColumnGuard ip6(MakeColumn(ClickHouseTypeIPv6));
  EXPECT_EQ(ClickHouseColumnStringAppendValue(ip6, "::1", 3), 0);
  // The double colon may stand just once in an IPv6 address, since with two of them the number of
  // zero groups each replaces would be unknown.
  EXPECT_EQ(ClickHouseColumnStringAppendValue(ip6, "1::2::3", 7), 4);

  TColumnGuard fixed(MakeColumn(ClickHouseTypeFixedString, false, false, 3));
  // A short text is filled with zero bytes up to the column's width of 3, while a longer one is
  // refused, not cut.
  EXPECT_EQ(ClickHouseColumnStringAppendValue(fixed, "a", 1), 0);
  EXPECT_EQ(ClickHouseColumnStringAppendValue(fixed, "abcd", 4), 4);
  ClickHouseColumnStringReader s = nullptr;
  ASSERT_EQ(ClickHouseColumnStringReaderCreate(&s, &ctx, fixed), 0);
  const char* data = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(s(ctx, 0, &data, &length, &isNull), 0);
  // Both strings are built with an explicit length, because the padding bytes would otherwise end
  // them after the first character. The reader returns the padding as part of the text.
  EXPECT_EQ(std::string(data, length), std::string("a\0\0", 3));
  ClickHouseColumnReaderContextFree(&ctx);

  const StructClickHouseEnumItem items[] = {{"x", 1}, {"y", 2}};
  ClickHouseColumn e = nullptr;
  ASSERT_EQ(ClickHouseEnumColumnCreate(&e, ClickHouseTypeEnum8, 0, items, 2), 0);
  TColumnGuard enumGuard(e);
  EXPECT_EQ(ClickHouseColumnStringAppendValue(e, "y", 1), 0);
  EXPECT_EQ(ClickHouseColumnStringAppendValue(e, "z", 1), 4);
  // Enumerations take the stored number as well as the name. The refused name z added no row, so
  // this value is row 1 and reads back below as x.
  EXPECT_EQ(ClickHouseColumnIntAppendValue(e, 1), 0);
  ASSERT_EQ(ClickHouseColumnStringReaderCreate(&s, &ctx, e), 0);
  EXPECT_EQ(s(ctx, 0, &data, &length, &isNull), 0);
  EXPECT_EQ(std::string(data, length), "y");
  EXPECT_EQ(s(ctx, 1, &data, &length, &isNull), 0);
  EXPECT_EQ(std::string(data, length), "x");
  ClickHouseColumnReaderContextFree(&ctx);
  // The same enumeration column also serves the signed reader, which returns the stored number 2
  // where the text reader returns y.
  EXPECT_EQ(ReadInt(e, 0), 2);

  TColumnGuard uuid(MakeColumn(ClickHouseTypeUUID));
  // The two halves differ, so a swap between appending and reading would show.
  const StructClickHouseUUID u{0x0123456789abcdefull, 0xfedcba9876543210ull};
  ASSERT_EQ(ClickHouseColumnUUIDAppendValue(uuid, &u), 0);
  ClickHouseColumnUUIDReader ur = nullptr;
  ASSERT_EQ(ClickHouseColumnUUIDReaderCreate(&ur, &ctx, uuid), 0);
  StructClickHouseUUID back{};
  EXPECT_EQ(ur(ctx, 0, &back, &isNull), 0);
  EXPECT_EQ(back.First, u.First);
  EXPECT_EQ(back.Second, u.Second);
  ClickHouseColumnReaderContextFree(&ctx);
}

TEST(ChbridgeAppend, LowCardinalityKeepsOneEntryPerValue) {
  ClickHouseColumn column = MakeColumn(ClickHouseTypeString, true, true);
  TColumnGuard guard(column);
  // The value a comes three times, and its later rows must refer to the entry made by the first
  // one.
  for (const char* t : {"a", "b", "a", "a"}) {
    ASSERT_EQ(ClickHouseColumnStringAppendValue(column, t, 1), 0);
  }
  ASSERT_EQ(ClickHouseColumnAppendNull(column), 0);
  const auto* lc =
      dynamic_cast<const TLowCardinalityColumn*>(reinterpret_cast<TBridgeObject*>(column));
  ASSERT_NE(lc, nullptr);
  // The null and the empty string are present although no empty string was appended, so a Nullable
  // dictionary of two distinct texts has four entries.
  EXPECT_EQ(lc->DictionarySize(), 4u);  // null, "", "a", "b"
  ClickHouseColumnStringReader s = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnStringReaderCreate(&s, &ctx, column), 0);
  const char* data = nullptr;
  uint64_t length = 0;
  uint8_t isNull = 0;
  // Row 2 is a repeated value and row 4 the appended null, so the reads cover both a shared entry
  // and the null entry.
  EXPECT_EQ(s(ctx, 2, &data, &length, &isNull), 0);
  EXPECT_EQ(std::string(data, length), "a");
  EXPECT_EQ(s(ctx, 4, &data, &length, &isNull), 0);
  EXPECT_EQ(isNull, 1);
  ClickHouseColumnReaderContextFree(&ctx);
  // The type inside the dictionary decides which appends are taken, so an integer is refused for a
  // dictionary of texts.
  EXPECT_EQ(ClickHouseColumnIntAppendValue(column, 1), 4);
}

TEST(ChbridgeReaders, NullsKeepTheOutputAndTypesChooseTheReader) {
  TColumnGuard column(MakeColumn(ClickHouseTypeInt32, true));
  ClickHouseColumnIntAppendValue(column, 7);
  ClickHouseColumnAppendNull(column);
  ClickHouseColumnIntReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnIntReaderCreate(&r, &ctx, column), 0);
  int64_t v = 0;
  uint8_t isNull = 9;
  EXPECT_EQ(r(ctx, 0, &v, &isNull), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(isNull, 0);
  // For a null the reader sets the flag and leaves the value alone, so v still holds the 7 of the
  // previous row. Callers must look at the flag before they use the value.
  EXPECT_EQ(r(ctx, 1, &v, &isNull), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(isNull, 1);
  EXPECT_EQ(r(ctx, 2, &v, &isNull), 4) << "a row beyond the column";
  ClickHouseColumnReaderContextFree(&ctx);

  // Which reader families take which types.
  struct TCase {
    StructClickHouseTypeInfo Type;
    // The flags stand in the order in which the families are checked in the loop below.
    bool Int, UInt, Double, Decimal, DateTime, String, UUID;
  };
  // For decimals the signed reader needs a scale of 0 and a value that fits 64 bits: precision 10
  // qualifies, precision 20 does not, and neither does scale 2. At precision 40 even the 128-bit
  // and double readers refuse, since 128 bits hold no more than 38 full decimal digits.
  const TCase cases[] = {
      {{ClickHouseTypeUInt8, 0, 0, 0, 0}, false, true, false, false, false, false, false},
      {{ClickHouseTypeInt64, 1, 0, 0, 0}, true, false, false, false, false, false, false},
      {{ClickHouseTypeDecimal, 0, 0, 10, 0}, true, false, true, true, false, false, false},
      {{ClickHouseTypeDecimal, 0, 0, 9, 2}, false, false, true, true, false, false, false},
      {{ClickHouseTypeDecimal, 0, 0, 20, 0}, false, false, true, true, false, false, false},
      {{ClickHouseTypeDecimal, 0, 0, 40, 0}, false, false, false, false, false, false, false},
      {{ClickHouseTypeFloat32, 0, 0, 0, 0}, false, false, true, false, false, false, false},
      {{ClickHouseTypeIPv4, 0, 0, 0, 0}, false, true, false, true, false, false, false},
      {{ClickHouseTypeIPv6, 0, 0, 0, 0}, false, false, false, true, false, false, false},
      {{ClickHouseTypeDate, 0, 0, 0, 0}, false, false, false, false, true, false, false},
      // DateTime64 of precision 0 is appended to but has no reader.
      {{ClickHouseTypeDateTime64, 0, 0, 0, 0}, false, false, false, false, false, false, false},
      {{ClickHouseTypeDateTime64, 1, 0, 1, 0}, false, false, false, false, true, false, false},
      {{ClickHouseTypeDateTime64, 0, 0, 9, 0}, false, false, false, false, true, false, false},
      {{ClickHouseTypeString, 1, 1, 0, 0}, false, false, false, false, false, true, false},
      {{ClickHouseTypeUUID, 0, 0, 0, 0}, false, false, false, false, false, false, true},
      {{ClickHouseTypeBool, 0, 0, 0, 0}, false, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type.Code) + " " + std::to_string(c.Type.Parameter1));
    ClickHouseColumn col = nullptr;
    ASSERT_EQ(ClickHouseColumnCreate(&col, &c.Type), 0) << LastError();
    TColumnGuard g(col);
    // The creation runs as the argument, before this body, so ctx and the last error are those of
    // the creation under check. A context must exist exactly when the type was accepted. It is
    // freed at the end so that ctx is null again for the next family.
    const auto check = [&](int32_t rc, bool accepted) {
      EXPECT_EQ(rc, accepted ? 0 : 4);
      if (!accepted) {
        EXPECT_EQ(LastError(), "Target column has incompatible type");
      }
      EXPECT_EQ(ctx != nullptr, accepted);
      ClickHouseColumnReaderContextFree(&ctx);
    };
    ClickHouseColumnIntReader ri = nullptr;
    check(ClickHouseColumnIntReaderCreate(&ri, &ctx, col), c.Int);
    ClickHouseColumnUIntReader ru = nullptr;
    check(ClickHouseColumnUIntReaderCreate(&ru, &ctx, col), c.UInt);
    ClickHouseColumnDoubleReader rd = nullptr;
    check(ClickHouseColumnDoubleReaderCreate(&rd, &ctx, col), c.Double);
    ClickHouseColumnDecimalReader rx = nullptr;
    check(ClickHouseColumnDecimalReaderCreate(&rx, &ctx, col), c.Decimal);
    ClickHouseColumnDateTimeReader rt = nullptr;
    check(ClickHouseColumnDateTimeReaderCreate(&rt, &ctx, col), c.DateTime);
    ClickHouseColumnStringReader rs = nullptr;
    check(ClickHouseColumnStringReaderCreate(&rs, &ctx, col), c.String);
    ClickHouseColumnUUIDReader rq = nullptr;
    check(ClickHouseColumnUUIDReaderCreate(&rq, &ctx, col), c.UUID);
  }
}

TEST(ChbridgeReaders, DateTimesInMillisecondsAndStoredBits) {
  struct TCase {
    const char* Type;
    std::vector<uint8_t> Bytes;
    int64_t Milliseconds;
  };
  // The stored counts are turned into milliseconds by the unit of the type: 1500000 microseconds
  // are divided by 1000, 15 tenths multiplied by 100, and -1500000000 nanoseconds divided by
  // 1000000 to give -1500. Days are multiplied by 86400000.
  const TCase cases[] = {
      {"DateTime64(6)", Bytes<int64_t>({1500000}), 1500},
      {"DateTime64(1)", Bytes<int64_t>({15}), 1500},
      {"DateTime64(9)", Bytes<int64_t>({-1500000000}), -1500},
      {"DateTime('UTC')", Bytes<uint32_t>({2}), 2000},
      {"Date", Bytes<uint16_t>({1}), 86400000},
      {"Date32", Bytes<int32_t>({-1}), -86400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    const TBlock block = DecodeBlock(GoldenBlock(1, {{"t", c.Type, c.Bytes}}));
    ClickHouseColumnDateTimeReader r = nullptr;
    ClickHouseColumnReaderContext ctx = nullptr;
    // The handle is borrowed from the block. The context refers to the column without owning it,
    // so the block has to outlive the context.
    ASSERT_EQ(ClickHouseColumnDateTimeReaderCreate(&r, &ctx, Handle(block, 0)), 0);
    int64_t ms = 0;
    uint8_t isNull = 0;
    EXPECT_EQ(r(ctx, 0, &ms, &isNull), 0);
    EXPECT_EQ(ms, c.Milliseconds);
    ClickHouseColumnReaderContextFree(&ctx);
  }
  // A NaN with extra bits set in its fraction. NaN compares unequal even to itself, so the bits
  // are copied out and compared as integers, which also shows that reading does not replace it
  // with another NaN.
  uint64_t nanBits = 0x7ff8000000000123ull;
  double nan;
  std::memcpy(&nan, &nanBits, 8);
  const TBlock block = DecodeBlock(GoldenBlock(1, {{"f", "Float64", Bytes<double>({nan})}}));
  ClickHouseColumnDoubleReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnDoubleReaderCreate(&r, &ctx, Handle(block, 0)), 0);
  double v = 0;
  uint8_t isNull = 0;
  EXPECT_EQ(r(ctx, 0, &v, &isNull), 0);
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  EXPECT_EQ(bits, nanBits);
  ClickHouseColumnReaderContextFree(&ctx);
}

TEST(ChbridgeReaders, EnumNamesAndWidthMismatch) {
  const TBlock block =
      DecodeBlock(GoldenBlock(2, {{"e", "Enum8('x' = 1, 'y' = 2)", {2, 3}},
                                  {"d", "Decimal(10, 0)", Bytes<int64_t>({-5, 6})}}));
  ClickHouseColumnStringReader s = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  ASSERT_EQ(ClickHouseColumnStringReaderCreate(&s, &ctx, Handle(block, 0)), 0);
  const char* data = nullptr;
  uint64_t length = 0;
  uint8_t isNull = 0;
  // The first stored byte is 2, which the type text names y. The name comes from the type and not
  // from the column's values.
  EXPECT_EQ(s(ctx, 0, &data, &length, &isNull), 0);
  EXPECT_EQ(std::string(data, length), "y");
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(s(ctx, 1, &data, &length, &isNull), 4) << "3 has no name";
  // The variable is used again for the next reader, so the context has to be freed first or its
  // handle would be lost.
  ClickHouseColumnReaderContextFree(&ctx);
  EXPECT_EQ(ReadInt(Handle(block, 1), 0), -5);

  // A reading function given another family's context.
  ClickHouseColumnIntReader r = nullptr;
  ASSERT_EQ(ClickHouseColumnIntReaderCreate(&r, &ctx, Handle(block, 1)), 0);
  // The text reader needs the enumeration type kept in its own kind of context. Given the integer
  // reader's context it has to notice the difference and fail instead of reading a member that is
  // not there.
  EXPECT_EQ(s(ctx, 0, &data, &length, &isNull), 4);
  ClickHouseColumnReaderContextFree(&ctx);
}

// Every row and the one beyond, read by the function chosen for a plain column (its values
// straight from its bytes) and by the one chosen for a Nullable column of the same values
// without nulls (through its items): the same codes, values, null flags and error texts.
template <class Out, class Reader>
void ExpectPlainReadsAsItems(EnumClickHouseErrorCode (*create)(Reader*,
                                                               ClickHouseColumnReaderContext*,
                                                               ClickHouseColumn),
                             const TBlock& block) {
  // The block must hold the plain column first and the Nullable one second. Reader is deduced from
  // the creating function, while Out, the type of the value, has to be named by the caller.
  Reader plain = nullptr;
  Reader items = nullptr;
  ClickHouseColumnReaderContext plainContext = nullptr;
  ClickHouseColumnReaderContext itemContext = nullptr;
  ASSERT_EQ(create(&plain, &plainContext, Handle(block, 0)), 0) << LastError();
  ASSERT_EQ(create(&items, &itemContext, Handle(block, 1)), 0) << LastError();
  // With one function for both columns, the choice between the direct bytes and the items must
  // come from the context, whose Fixed member is set or null.
  EXPECT_EQ(plain, items) << "one reading function for both";
  // The bound is included on purpose: the last pass asks for the row after the end, where both
  // must fail with the same text.
  for (uint64_t row = 0; row <= block.RowCount(); ++row) {
    SCOPED_TRACE(row);
    Out a{};
    Out b{};
    // Both flags start at 7, neither 0 nor 1, so a path that leaves its flag unwritten differs
    // from one that writes it.
    uint8_t aNull = 7;
    uint8_t bNull = 7;
    const EnumClickHouseErrorCode ra = plain(plainContext, row, &a, &aNull);
    const std::string aError = LastError();
    const EnumClickHouseErrorCode rb = items(itemContext, row, &b, &bNull);
    const std::string bError = LastError();
    EXPECT_EQ(ra, row < block.RowCount() ? 0 : 4);
    EXPECT_EQ(ra, rb);
    // Comparing bytes also tells 0.0 from -0.0 and works for the structures, which have no
    // equality operator of their own here. Both values start zeroed, so the failing row compares
    // equal if neither path writes.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(Out)), 0);
    EXPECT_EQ(aNull, bNull);
    EXPECT_EQ(aError, bError);
  }
  ClickHouseColumnReaderContextFree(&plainContext);
  ClickHouseColumnReaderContextFree(&itemContext);
}

TEST(ChbridgeReaders, PlainColumnsReadAsThroughTheirItems) {
  enum EFamily { Int, UInt, Double, Decimal, DateTime, UUID };
  struct TCase {
    const char* Type;
    std::vector<uint8_t> Bytes;  // three values
    std::vector<EFamily> Readers;
  };
  // Six 64-bit words make three values of 16 bytes, shared by the 128-bit types below. Words with
  // the top bit set, or with all bits set, stand in both halves, so wrong sign handling or a swap
  // of halves would show.
  const std::vector<uint8_t> wide = Bytes<uint64_t>(
      {1, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 7, 0x0123456789ABCDEFull, 42});
  // The values include the limits of many types, such as -128 and 127 or 65535, where an error in
  // width or sign appears first. Decimals of scale 0 and at most 18 digits run through three
  // families, since each has its own conversion.
  const TCase cases[] = {
      {"UInt8", {0, 200, 255}, {UInt}},
      {"Bool", {0, 1, 1}, {UInt}},
      {"UInt16", Bytes<uint16_t>({0, 300, 65535}), {UInt}},
      {"UInt32", Bytes<uint32_t>({0, 70000, 0xFFFFFFFFu}), {UInt}},
      {"UInt64", Bytes<uint64_t>({0, 1ull << 40, ~0ull}), {UInt}},
      {"Int8", Bytes<int8_t>({-128, 0, 127}), {Int}},
      {"Int16", Bytes<int16_t>({-300, 0, 300}), {Int}},
      {"Int32", Bytes<int32_t>({-70000, 0, 70000}), {Int}},
      {"Int64", Bytes<int64_t>({-(1ll << 40), 0, 1ll << 40}), {Int}},
      {"Enum8('a' = -1, 'b' = 5)", Bytes<int8_t>({-1, 5, 5}), {Int}},
      {"Enum16('a' = -300, 'b' = 5)", Bytes<int16_t>({-300, 5, 5}), {Int}},
      {"Decimal(9, 0)", Bytes<int32_t>({-5, 0, 999999999}), {Int, Double, Decimal}},
      {"Decimal(18, 0)", Bytes<int64_t>({-5, 0, 1ll << 50}), {Int, Double, Decimal}},
      {"Decimal(9, 2)", Bytes<int32_t>({-29, 1, 12345}), {Double, Decimal}},
      {"Decimal(18, 4)", Bytes<int64_t>({-29, 1, 123456789}), {Double, Decimal}},
      {"Decimal(38, 10)", wide, {Double, Decimal}},
      {"Int128", wide, {Double, Decimal}},
      {"IPv6", wide, {Decimal}},
      {"IPv4", Bytes<uint32_t>({0x0A000001u, 0, 0xFFFFFFFFu}), {UInt, Decimal}},
      {"Float32", Bytes<float>({-1.5f, 0.0f, 3e38f}), {Double}},
      {"Float64", Bytes<double>({-1.5, 0.0, 1e300}), {Double}},
      {"DateTime('UTC')", Bytes<uint32_t>({0, 2, 0xFFFFFFFFu}), {DateTime}},
      {"Date", Bytes<uint16_t>({0, 1, 65535}), {DateTime}},
      {"Date32", Bytes<int32_t>({-1, 0, 50000}), {DateTime}},
      {"DateTime64(1)", Bytes<int64_t>({-1, 0, 15}), {DateTime}},
      {"DateTime64(3)", Bytes<int64_t>({-1, 0, 15}), {DateTime}},
      {"DateTime64(6)", Bytes<int64_t>({-1500000, 0, 1500000}), {DateTime}},
      {"UUID", wide, {UUID}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    // The received form of a Nullable column is one null byte per row followed by the values.
    // Three zero bytes before the same values therefore give an equal column without nulls.
    const std::string nullable = std::string("Nullable(") + c.Type + ")";
    const TBlock block = DecodeBlock(GoldenBlock(
        3, {{"plain", c.Type, c.Bytes}, {"items", nullable, Concat({{0, 0, 0}, c.Bytes})}}));
    for (const EFamily f : c.Readers) {
      SCOPED_TRACE(f);
      // Each family has its own value type and creating function, so the template has to be chosen
      // by name in each branch.
      switch (f) {
        case Int:
          ExpectPlainReadsAsItems<int64_t>(ClickHouseColumnIntReaderCreate, block);
          break;
        case UInt:
          ExpectPlainReadsAsItems<uint64_t>(ClickHouseColumnUIntReaderCreate, block);
          break;
        case Double:
          ExpectPlainReadsAsItems<double>(ClickHouseColumnDoubleReaderCreate, block);
          break;
        case Decimal:
          ExpectPlainReadsAsItems<StructClickHouseInt128>(ClickHouseColumnDecimalReaderCreate,
                                                          block);
          break;
        case DateTime:
          ExpectPlainReadsAsItems<int64_t>(ClickHouseColumnDateTimeReaderCreate, block);
          break;
        case UUID:
          ExpectPlainReadsAsItems<StructClickHouseUUID>(ClickHouseColumnUUIDReaderCreate, block);
          break;
      }
    }
  }

  // A plain column read while it grows: each read sees the values appended so far; a null or
  // foreign context fails as through the items.
  TColumnGuard column(MakeColumn(ClickHouseTypeFloat64));
  ClickHouseColumnDoubleReader r = nullptr;
  ClickHouseColumnReaderContext ctx = nullptr;
  // The context is made while the column is still empty and is then used across an append.
  // Appending can move the stored bytes, so the context has to refer to the column and must not
  // keep an address or a row count from its creation.
  ASSERT_EQ(ClickHouseColumnDoubleReaderCreate(&r, &ctx, column), 0);
  double v = 0;
  uint8_t isNull = 0;
  EXPECT_EQ(r(ctx, 0, &v, &isNull), 4);
  EXPECT_EQ(LastError(), "Row index 0 is out of range: the column has 0 rows");
  ASSERT_EQ(ClickHouseColumnFloatAppendValue(column, 2.5), 0);
  EXPECT_EQ(r(ctx, 0, &v, &isNull), 0);
  EXPECT_EQ(v, 2.5);
  EXPECT_EQ(r(nullptr, 0, &v, &isNull), 4);
  EXPECT_EQ(LastError(), "The reader context must not be null");
  ClickHouseColumnUIntReader u = nullptr;
  ClickHouseColumnReaderContext base = nullptr;
  TColumnGuard counts(MakeColumn(ClickHouseTypeUInt64));
  ASSERT_EQ(ClickHouseColumnUIntAppendValue(counts, 9), 0);
  ASSERT_EQ(ClickHouseColumnUIntReaderCreate(&u, &base, counts), 0);
  // A double context carries a decimal scale that an unsigned reader's context lacks, so the kind
  // has to be compared before the scale is used.
  EXPECT_EQ(r(base, 0, &v, &isNull), 4) << "a double reader given an unsigned reader's context";
  EXPECT_EQ(LastError(), "The reader was given a context of another kind");
  ClickHouseColumnReaderContextFree(&base);
  ClickHouseColumnReaderContextFree(&ctx);
}

// A column's values and null map in one call each: the bytes the column received (every
// fixed-width type, plain and Nullable, against the bytes it was sent), what an append leaves,
// and the refusals of the other columns and of bad arguments with the library's last error.
TEST(ChbridgeColumnValues, FixedColumnsHandTheirBytesAndNullMaps) {
  const std::vector<uint8_t> wide = Bytes<uint64_t>(
      {1, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull, 7, 0x0123456789ABCDEFull, 42});
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"UInt8", {0, 200, 255}},
      {"Bool", {0, 1, 1}},
      {"UInt16", Bytes<uint16_t>({0, 300, 65535})},
      {"UInt32", Bytes<uint32_t>({0, 70000, 0xFFFFFFFFu})},
      {"UInt64", Bytes<uint64_t>({0, 1ull << 40, ~0ull})},
      {"Int8", Bytes<int8_t>({-128, 0, 127})},
      {"Int16", Bytes<int16_t>({-300, 0, 300})},
      {"Int32", Bytes<int32_t>({-70000, 0, 70000})},
      {"Int64", Bytes<int64_t>({-(1ll << 40), 0, 1ll << 40})},
      {"Enum8('a' = -1, 'b' = 5)", Bytes<int8_t>({-1, 5, 5})},
      {"Decimal(9, 2)", Bytes<int32_t>({-29, 1, 12345})},
      {"Decimal(18, 0)", Bytes<int64_t>({-5, 0, 1ll << 50})},
      {"Decimal(38, 10)", wide},
      {"Int128", wide},
      {"IPv6", wide},
      {"IPv4", Bytes<uint32_t>({0x0A000001u, 0, 0xFFFFFFFFu})},
      {"Float32", Bytes<float>({-1.5f, 0.0f, 3e38f})},
      {"Float64", Bytes<double>({-1.5, 0.0, 1e300})},
      {"DateTime('UTC')", Bytes<uint32_t>({0, 2, 0xFFFFFFFFu})},
      {"Date", Bytes<uint16_t>({0, 1, 65535})},
      {"Date32", Bytes<int32_t>({-1, 0, 50000})},
      {"DateTime64(6)", Bytes<int64_t>({-1500000, 0, 1500000})},
      {"UUID", wide},
  };
  // The middle row is null but still has a value among the bytes. The values call hands that value
  // out unchanged, so a caller has to consult the null map to know that it does not count.
  const std::vector<uint8_t> marks = {0, 1, 0};
  for (const auto& [type, bytes] : cases) {
    SCOPED_TRACE(type);
    const TBlock block = DecodeBlock(GoldenBlock(
        3, {{"plain", type, bytes},
            {"nullable", std::string("Nullable(") + type + ")", Concat({marks, bytes})}}));
    for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const void* values = nullptr;
      uint64_t width = 0;
      uint64_t count = 0;
      ASSERT_EQ(ClickHouseColumnGetValues(Handle(block, i), &values, &width, &count), 0)
          << LastError();
      EXPECT_EQ(count, 3u);
      // This must hold before the comparison below, which would otherwise read past one of the two
      // buffers.
      ASSERT_EQ(width * 3, bytes.size());
      EXPECT_EQ(std::memcmp(values, bytes.data(), bytes.size()), 0);
      // The pointer starts at an unrelated non-null address, so the null expected for the plain
      // column must come from the call. The count is reset for the same reason, as it still holds
      // the 3 of the previous call.
      const uint8_t* nulls = reinterpret_cast<const uint8_t*>(&count);
      count = 0;
      ASSERT_EQ(ClickHouseColumnGetNullMap(Handle(block, i), &nulls, &count), 0) << LastError();
      EXPECT_EQ(count, 3u);
      if (i == 0) {
        EXPECT_EQ(nulls, nullptr);
      } else {
        ASSERT_NE(nulls, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(nulls, nulls + 3), marks);
      }
    }
  }

  // Columns made and appended to: empty, then the values appended so far (a null's value zero).
  TColumnGuard numbers(MakeColumn(ClickHouseTypeInt16, true));
  const void* values = &numbers;
  uint64_t width = 0;
  uint64_t count = 9;
  // An empty column gives a null pointer and a count of 0 but still reports its width, 2 bytes for
  // Int16.
  ASSERT_EQ(ClickHouseColumnGetValues(numbers, &values, &width, &count), 0);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(count, 0u);
  const uint8_t* nulls = reinterpret_cast<const uint8_t*>(&count);
  ASSERT_EQ(ClickHouseColumnGetNullMap(numbers, &nulls, &count), 0);
  // The column is Nullable, yet without rows there are no marks to point to. A null pointer here
  // therefore does not prove that the type admits no nulls.
  EXPECT_EQ(nulls, nullptr);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(ClickHouseColumnIntAppendValue(numbers, -7), 0);
  ASSERT_EQ(ClickHouseColumnAppendNull(numbers), 0);
  ASSERT_EQ(ClickHouseColumnIntAppendValue(numbers, 300), 0);
  // The pointers are fetched again after the appends, since an address obtained earlier need not
  // be valid once the column has grown.
  ASSERT_EQ(ClickHouseColumnGetValues(numbers, &values, &width, &count), 0);
  ASSERT_EQ(count, 3u);
  // Three values of two bytes are six bytes, and the null in the middle is stored as 0.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(values),
                                 static_cast<const uint8_t*>(values) + 6),
            Bytes<int16_t>({-7, 0, 300}));
  ASSERT_EQ(ClickHouseColumnGetNullMap(numbers, &nulls, &count), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::vector<uint8_t>(nulls, nulls + 3), std::vector<uint8_t>({0, 1, 0}));

  // Columns without fixed-width values: no values; a LowCardinality column has no null map
  // either, the others none to hand (their row count).
  const TBlock skipped =
      DecodeBlock(GoldenBlock(1, {{"a", "Array(UInt8)", Concat({Bytes<uint64_t>({1}), {5}})},
                                  {"w", "UInt256", std::vector<uint8_t>(32, 1)}}));
  TColumnGuard texts(MakeColumn(ClickHouseTypeString, true));
  ASSERT_EQ(ClickHouseColumnStringAppendValue(texts, "x", 1), 0);
  TColumnGuard fixedTexts(MakeColumn(ClickHouseTypeFixedString, false, false, 4));
  TColumnGuard dictionary(MakeColumn(ClickHouseTypeString, true, true));
  // Rows is the count expected from the null map call, which also succeeds for columns whose
  // values cannot be handed out. The FixedString column is refused although its texts have equal
  // length, and having no rows it reports 0.
  const struct {
    ClickHouseColumn Column;
    bool HasNullMap;
    uint64_t Rows;
  } refused[] = {{Handle(skipped, 0), true, 1},
                 {Handle(skipped, 1), true, 1},
                 {texts, true, 1},
                 {fixedTexts, true, 0},
                 {dictionary, false, 0}};
  for (const auto& r : refused) {
    // The outputs are set to markers before each call, because a refusal must leave them exactly
    // as they were.
    values = &numbers;
    width = count = 9;
    EXPECT_EQ(ClickHouseColumnGetValues(r.Column, &values, &width, &count), 4);
    EXPECT_EQ(LastError(), "Target column has incompatible type");
    EXPECT_EQ(values, &numbers) << "left as it was";
    EXPECT_EQ(count, 9u);
    nulls = reinterpret_cast<const uint8_t*>(&count);
    if (r.HasNullMap) {
      ASSERT_EQ(ClickHouseColumnGetNullMap(r.Column, &nulls, &count), 0) << LastError();
      EXPECT_EQ(count, r.Rows);
      // A Nullable(String) column's marks are its own.
      if (r.Column == texts.Column) {
        // The one Nullable column in the list that has a row: its single text is not null, so the
        // mark is 0. The other columns with a null map call that succeeds get a null pointer and
        // their row count.
        ASSERT_NE(nulls, nullptr);
        EXPECT_EQ(nulls[0], 0);
      } else {
        EXPECT_EQ(nulls, nullptr);
      }
    } else {
      EXPECT_EQ(ClickHouseColumnGetNullMap(r.Column, &nulls, &count), 4);
      EXPECT_EQ(LastError(), "Target column has incompatible type");
    }
  }

  // Bad arguments: code 4 and the text, the outputs left as they were.
  ClickHouseQuery query = nullptr;
  ASSERT_EQ(ClickHouseQueryCreate(&query, "SELECT 1"), 0);
  const struct {
    ClickHouseColumn Column;
    // False passes a null pointer in place of that output. NullMapText is null where the refused
    // argument, the values or the width, does not exist in the null map call, and that call is
    // then skipped.
    bool Values, Width, Count;
    const char* Text;
    const char* NullMapText;
  } bad[] = {
      {nullptr, true, true, true, "The column must not be null", "The column must not be null"},
      {reinterpret_cast<ClickHouseColumn>(query), true, true, true, "The handle is not a column",
       "The handle is not a column"},
      {numbers, false, true, true, "The values must not be null", nullptr},
      {numbers, true, false, true, "The width must not be null", nullptr},
      {numbers, true, true, false, "The count must not be null", "The count must not be null"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Text);
    values = &numbers;
    width = count = 9;
    EXPECT_EQ(ClickHouseColumnGetValues(b.Column, b.Values ? &values : nullptr,
                                        b.Width ? &width : nullptr, b.Count ? &count : nullptr),
              4);
    // Each missing argument has its own message, so the caller can tell from the last error which
    // one was null.
    EXPECT_EQ(LastError(), b.Text);
    EXPECT_EQ(values, &numbers);
    EXPECT_EQ(width, 9u);
    EXPECT_EQ(count, 9u);
    if (b.NullMapText) {
      nulls = reinterpret_cast<const uint8_t*>(&count);
      EXPECT_EQ(ClickHouseColumnGetNullMap(b.Column, &nulls, b.Count ? &count : nullptr), 4);
      EXPECT_EQ(LastError(), b.NullMapText);
      // The marker address is unchanged, so the arguments were checked before anything was
      // written.
      EXPECT_EQ(nulls, reinterpret_cast<const uint8_t*>(&count));
    }
  }
  // The one argument that the table leaves out: a missing place for the null map itself, with a
  // valid column and count.
  EXPECT_EQ(ClickHouseColumnGetNullMap(numbers, nullptr, &count), 4);
  EXPECT_EQ(LastError(), "The null map must not be null");
  ClickHouseQueryFree(&query);
}

}  // namespace
}  // namespace qz::chbridge
