/*
 * Exercises TQZTupleMetaData, which turns a list of column types into the byte layout of a row,
 * and TQZTuple, which holds one such row in Data. A row is a block of values followed by null
 * bits. The metadata object reads, writes, compares, hashes and copies rows through the raw
 * pointer, so it has to outlive the tuples built on it. The tests go from layout to single cells,
 * then to comparison and copying of whole rows, where reference counts show who shares a string.
 * The rest covers the 24-byte variant slot, rows on a linear heap and the SameBytes compare.
 */
#include "data/table/tuple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "data/table/testing/test_values.h"
#include "data/table/unaligned.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(TupleLayout, Examples) {
  struct Case {
    std::vector<TQZDataType> Types;
    std::vector<int32_t> Offsets;
    int32_t ValuesSize, NullsSize, TupleSize, PlainOffset, PlainSize;
  };
  // The first case traces as follows: the variant takes bytes 0 to 23, the string starts at 24,
  // the float at 32, the integer at 40 and the boolean at 48, so the values end at 49. One null
  // byte makes the tuple 50 bytes. The plain part starts after the last managed column, at 32, and
  // runs through the null bits, hence 50 - 32 = 18. In the last case dtNone takes no room, so its
  // offset is simply the end of the values, 17.
  const Case cases[] = {
      {{dtInteger, dtString, dtBoolean, dtFloat, dtVariant},
       {40, 24, 48, 32, 0},
       49,
       1,
       50,
       32,
       18},
      {{}, {}, 0, 0, 0, 0, 0},
      {std::vector<TQZDataType>(9, dtBoolean), {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 2, 11, 0, 11},
      {{dtString}, {0}, 8, 1, 9, 8, 1},
      {{dtInteger, dtInteger}, {0, 8}, 16, 1, 17, 0, 17},
      {{dtBoolean, dtDateTime, dtNone, dtString}, {16, 8, 17, 0}, 17, 1, 18, 8, 10},
  };
  for (const Case& c : cases) {
    const TQZTupleMetaData m(c.Types);
    EXPECT_EQ(m.Offsets(), c.Offsets);
    EXPECT_EQ(m.ValuesSize(), c.ValuesSize);
    // The null bits start directly where the values end, with no padding between them.
    EXPECT_EQ(m.NullsOffset(), c.ValuesSize);
    EXPECT_EQ(m.NullsSize(), c.NullsSize);
    EXPECT_EQ(m.TupleSize(), c.TupleSize);
    EXPECT_EQ(m.PlainOffset(), c.PlainOffset);
    EXPECT_EQ(m.PlainSize(), c.PlainSize);
  }
}

// The group lists hold column indexes in ascending order, not byte offsets. The managed list is
// the string and variant lists merged: {1, 5} and {4} give {1, 4, 5}. BlockCopy depends on the mix
// of columns: it is off with three managed columns out of six and on with one string beside four
// plain columns.
TEST(TupleLayout, ColumnGroupsAndBlockCopy) {
  const TQZTupleMetaData m{dtInteger, dtString, dtBoolean, dtFloat, dtVariant, dtString};
  EXPECT_EQ(m.ManagedColumns(), (std::vector<int32_t>{1, 4, 5}));
  EXPECT_EQ(m.StringColumns(), (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(m.VariantColumns(), (std::vector<int32_t>{4}));
  EXPECT_FALSE(m.BlockCopy());
  const TQZTupleMetaData wide{dtInteger, dtFloat, dtFloat, dtBoolean, dtString};
  EXPECT_TRUE(wide.BlockCopy());
  EXPECT_EQ(m.Manager(1), TupleStringManager());
  EXPECT_EQ(m.Manager(0), IntegerVariableManager());
}

// The heap is declared before the metadata, which receives its address. Members are destroyed in
// reverse order, so the heap is still alive when the metadata goes. The six columns take 8 + 8 + 1
// + 8 + 24 + 8 = 57 value bytes and one null byte.
class TupleTest : public ::testing::Test {
 protected:
  TQZLinearHeap Heap;
  TQZTupleMetaData Meta{
      {dtInteger, dtString, dtBoolean, dtFloat, dtVariant, dtDateTime}, nullptr, &Heap};
};

TEST_F(TupleTest, NewTupleIsAllNullAndZero) {
  TQZTuple t(&Meta);
  for (int32_t i = 0; i < Meta.ColumnCount(); ++i) EXPECT_TRUE(Meta.IsNull(t.Data, i));
  for (int32_t i = 0; i < Meta.ValuesSize(); ++i) EXPECT_EQ(t.Data[i], 0);
  // A set bit means null. Six columns use only six bits, yet the byte is 0xFF, so the two spare
  // bits are set as well.
  EXPECT_EQ(t.Data[Meta.NullsOffset()], 0xFF);
  // A layout with no columns has a tuple size of 0: allocation leaves the pointer null, and
  // copying from a null source must get by without touching memory.
  const TQZTupleMetaData none(std::vector<TQZDataType>{});
  uint8_t* d = nullptr;
  none.AllocTuple(d, &Heap);
  EXPECT_EQ(d, nullptr);
  none.CopyTuple(d, nullptr);
}

// Nine null bits need two bytes, at offsets 9 and 10 after the nine one-byte values. Column 8 owns
// the lowest bit of the second byte, so writing it turns 0xFF into 0xFE and leaves the seven spare
// bits set.
TEST_F(TupleTest, NineBooleansSetTheSpareBits) {
  const TQZTupleMetaData m(std::vector<TQZDataType>(9, dtBoolean));
  TQZTuple t(&m);
  EXPECT_EQ(t.Data[9], 0xFF);
  EXPECT_EQ(t.Data[10], 0xFF);
  m.SetAsBoolean(t.Data, 8, true);
  EXPECT_EQ(t.Data[10], 0xFE);
  EXPECT_EQ(t.Data[8], 1);
}

TEST_F(TupleTest, TypedWritesAndReads) {
  TQZTuple t(&Meta);
  Meta.SetAsInteger(t.Data, 0, -7);
  Meta.SetAsString(t.Data, 1, "héllo");
  Meta.SetAsBoolean(t.Data, 2, true);
  Meta.SetAsFloat(t.Data, 3, 2.5);
  Meta.SetAsVariant(t.Data, 4, Variant("v"));
  Meta.SetAsDateTime(t.Data, 5, 45000.5);
  int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string s;
  EXPECT_TRUE(Meta.TryGetAsInteger(t.Data, 0, i));
  EXPECT_EQ(i, -7);
  EXPECT_TRUE(Meta.TryGetAsString(t.Data, 1, s));
  EXPECT_EQ(s, "héllo");
  EXPECT_EQ(Meta.GetStringView(t.Data, 1), "héllo");
  EXPECT_TRUE(Meta.TryGetAsBoolean(t.Data, 2, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(Meta.TryGetAsFloat(t.Data, 3, f));
  EXPECT_EQ(f, 2.5);
  EXPECT_TRUE(Meta.TryGetAsDateTime(t.Data, 5, f));
  EXPECT_EQ(f, 45000.5);
  EXPECT_EQ(Meta.GetAsVariant(t.Data, 4), Variant("v"));
  // Conversions go through the conversion module.
  EXPECT_TRUE(Meta.TryGetAsString(t.Data, 0, s));
  EXPECT_EQ(s, "-7");
  EXPECT_TRUE(Meta.TryGetAsFloat(t.Data, 0, f));
  EXPECT_EQ(f, -7.0);
  // INT64_MAX shows that text reaches an integer column without passing through a double, which
  // would round it to 9223372036854775808.
  Meta.SetAsString(t.Data, 0, "9223372036854775807");
  EXPECT_TRUE(Meta.TryGetAsInteger(t.Data, 0, i));
  EXPECT_EQ(i, INT64_MAX);
  // The column keeps its own type: an integer written to a string column is stored as text, and
  // reading it back as an integer parses that text.
  Meta.SetAsInteger(t.Data, 1, 12);
  EXPECT_EQ(Meta.GetStringView(t.Data, 1), "12");
  EXPECT_TRUE(Meta.TryGetAsInteger(t.Data, 1, i));
  EXPECT_EQ(i, 12);
  Meta.SetAsInteger(t.Data, 4, 5);
  EXPECT_EQ(Meta.GetAsVariant(t.Data, 4), Variant(int64_t{5}));
  EXPECT_TRUE(Meta.TryGetAsFloat(t.Data, 4, f));
  EXPECT_EQ(f, 5.0);
}

// Conversion has to succeed before the cell or its null bit changes. The first failure hits a null
// cell, which stays null, and the second hits a cell holding 3, which stays 3.
TEST_F(TupleTest, FailedConversionLeavesTheCellAsItWas) {
  TQZTuple t(&Meta);
  EXPECT_EQ(ErrorOf([&] { Meta.SetAsString(t.Data, 0, "abc"); }), "\"abc\" is an invalid integer");
  EXPECT_TRUE(Meta.IsNull(t.Data, 0));
  Meta.SetAsInteger(t.Data, 0, 3);
  EXPECT_NE(ErrorOf([&] { Meta.SetAsVariant(t.Data, 0, Variant("x")); }), testing::kNoError);
  int64_t i = 0;
  EXPECT_TRUE(Meta.TryGetAsInteger(t.Data, 0, i));
  EXPECT_EQ(i, 3);
}

TEST_F(TupleTest, IndexErrors) {
  TQZTuple t(&Meta);
  const std::string expected = "Index value 6 of \"Values\" parameter is out of [0; 5] range";
  EXPECT_EQ(ErrorOf([&] { Meta.IsNull(t.Data, 6); }), expected);
  EXPECT_EQ(ErrorOf([&] { Meta.SetAsInteger(t.Data, 6, 1); }), expected);
  EXPECT_EQ(ErrorOf([&] { Meta.GetAsVariant(t.Data, 6); }), expected);
  EXPECT_EQ(ErrorOf([&] { Meta.SetNull(t.Data, -1); }),
            "Index value -1 of \"Values\" parameter is out of [0; 5] range");
  // Seven values for six columns are reported with index 6, the first position that has no column.
  const std::vector<Variant> seven(7, Variant(1));
  EXPECT_EQ(ErrorOf([&] { Meta.SetVariants(t.Data, seven); }), expected);
}

// The cells get real values first, so that leftover bytes would show. A zeroed slot matters beyond
// tidiness: a string or variant slot that kept its old content under a null bit would still refer
// to text already released.
TEST_F(TupleTest, NullOrEmptyVariantMakesTheColumnNullAndItsSlotZero) {
  for (const Variant& v : {Variant::Null(), Variant()}) {
    TQZTuple t(&Meta);
    Meta.SetAsString(t.Data, 1, "gone");
    Meta.SetAsVariant(t.Data, 4, Variant("gone too"));
    Meta.SetAsInteger(t.Data, 0, 99);
    Variant target = v;
    // The null arrives through a by-reference variant, so the write has to look through to the
    // target before it can tell that the value is null. The target must outlive the reference.
    const Variant ref = Variant::ByRef(&target);
    for (int32_t c : {0, 1, 4}) Meta.SetAsVariant(t.Data, c, ref);
    for (int32_t c : {0, 1, 4}) {
      EXPECT_TRUE(Meta.IsNull(t.Data, c));
      // The variant in column 4 fills 24 bytes, while the integer and string slots take 8.
      for (int32_t k = 0; k < (c == 4 ? 24 : 8); ++k) EXPECT_EQ(t.Data[Meta.Offset(c) + k], 0);
      EXPECT_TRUE(Meta.GetAsVariant(t.Data, c).IsNull());
    }
  }
}

TEST_F(TupleTest, SameTuplesIgnoresTheFormerValueOfANullColumn) {
  TQZTuple a(&Meta), b(&Meta);
  Meta.SetAsInteger(a.Data, 0, 5);
  Meta.SetAsString(a.Data, 1, "x");
  Meta.SetAsString(b.Data, 1, "x");
  EXPECT_FALSE(Meta.SameTuples(a.Data, b.Data));
  // Column 0 of one row held 5 and was then set to null, while the other row never had a value
  // there. The rows must be equal and hash alike, or a lookup by hash would miss a matching row.
  Meta.SetNull(a.Data, 0);
  EXPECT_TRUE(Meta.SameTuples(a.Data, b.Data));
  EXPECT_EQ(Meta.HashTuple(a.Data), Meta.HashTuple(b.Data));
  // A double 2.0 and a 32-bit integer 2 count as the same variant value, so their hashes must
  // agree even though the stored types differ.
  Meta.SetAsVariant(a.Data, 4, Variant(2.0));
  Meta.SetAsVariant(b.Data, 4, Variant(int32_t{2}));
  EXPECT_TRUE(Meta.SameTuples(a.Data, b.Data));
  EXPECT_EQ(Meta.HashManagedValues(a.Data, 7), Meta.HashManagedValues(b.Data, 7));
  Meta.SetAsString(b.Data, 1, "y");
  EXPECT_FALSE(Meta.SameTuples(a.Data, b.Data));
  // Two null cells count as the same value.
  EXPECT_TRUE(Meta.SameColumnValue(a.Data, b.Data, 0));
  EXPECT_FALSE(Meta.SameColumnValue(a.Data, b.Data, 1));
}

// Comparison runs column by column, and the first difference decides both the sign and the
// reported column. Null against 3 gives -1 at column 0. Once both hold 3, the pair 5 and 1
// decides, giving 1 at column 1.
TEST(TupleCompare, NullSortsFirstAndTheColumnIsReported) {
  const TQZTupleMetaData m{dtInteger, dtInteger};
  TQZTuple a(&m), b(&m);
  m.SetAsInteger(a.Data, 1, 5);
  m.SetAsInteger(b.Data, 0, 3);
  m.SetAsInteger(b.Data, 1, 1);
  int32_t column = -1;
  EXPECT_EQ(m.CompareTuples(a.Data, b.Data, column), -1);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(m.CompareTuples(b.Data, a.Data, column), 1);
  m.SetAsInteger(a.Data, 0, 3);
  EXPECT_EQ(m.CompareTuples(a.Data, b.Data, column), 1);
  EXPECT_EQ(column, 1);
  const TQZTupleMetaData one{dtInteger};
  TQZTuple c(&one);
  one.SetAsInteger(c.Data, 0, 3);
  // The second layout has only the first column, so the 5 in column 1 of the left row plays no
  // part and the result is 0.
  EXPECT_EQ(m.CompareTupleDataFrom(a.Data, c.Data, one), 0);
  const TQZTupleMetaData s{dtString, dtVariant};
  TQZTuple x(&s), y(&s);
  s.SetAsString(x.Data, 0, "apple");
  s.SetAsString(y.Data, 0, "banana");
  EXPECT_EQ(x.Compare(y), -1);
  s.SetAsString(y.Data, 0, "apple");
  // Numbers in variants compare by value: 10 is greater than 9.5, whereas as text "10" would sort
  // before "9.5".
  s.SetAsVariant(x.Data, 1, Variant(10));
  s.SetAsVariant(y.Data, 1, Variant(9.5));
  EXPECT_EQ(x.Compare(y), 1);
}

// The count of 2 is the local ref plus the cell. Each copied row adds one, and overwriting the
// cell or ending the row takes one away, so a missed release or a double release shows up as a
// wrong number.
TEST_F(TupleTest, CopiesShareStringsAndCountThem) {
  TQZTuple a(&Meta);
  Meta.SetAsString(a.Data, 1, "shared text");
  Meta.SetAsVariant(a.Data, 4, Variant("variant text"));
  Meta.SetAsFloat(a.Data, 3, 1.25);
  const TQZStringRef ref = Meta.GetStringRef(a.Data, 1);
  EXPECT_EQ(ref.RefCount(), 2);
  {
    TQZTuple b(a);
    EXPECT_EQ(ref.RefCount(), 3);
    EXPECT_TRUE(Meta.SameTuples(a.Data, b.Data));
    Meta.SetAsString(b.Data, 1, "other");
    EXPECT_EQ(ref.RefCount(), 2);
    // Assignment has to release the "other" string held by the target and take a share of the
    // source's string, which brings the count back to 3.
    b = a;
    EXPECT_EQ(ref.RefCount(), 3);
  }
  EXPECT_EQ(ref.RefCount(), 2);
  // Copy into a layout with fewer and more columns.
  const TQZTupleMetaData fewer{dtInteger, dtString};
  uint8_t* d = nullptr;
  // Columns are matched by position. The narrower layout drops what it has no column for, and the
  // wider one leaves its extra column 6 null.
  fewer.CopyTupleFrom(d, a.Data, Meta);
  EXPECT_EQ(fewer.GetStringView(d, 1), "shared text");
  EXPECT_TRUE(fewer.IsNull(d, 0));
  EXPECT_EQ(ref.RefCount(), 3);
  const TQZTupleMetaData more{dtInteger, dtString,   dtBoolean, dtFloat,
                              dtVariant, dtDateTime, dtString};
  uint8_t* e = nullptr;
  more.CopyTupleFrom(e, a.Data, Meta);
  EXPECT_EQ(more.GetAsVariant(e, 4), Variant("variant text"));
  EXPECT_TRUE(more.IsNull(e, 6));
  more.FreeTuple(e, nullptr);
  fewer.FreeTuple(d, nullptr);
  EXPECT_EQ(ref.RefCount(), 2);
}

TEST_F(TupleTest, SetAsStringRefSharesTheInstance) {
  TQZTuple a(&Meta), b(&Meta);
  const TQZStringRef s("interned");
  Meta.SetAsStringRef(a.Data, 1, s);
  Meta.SetAsStringRef(b.Data, 1, s);
  // Equal data pointers prove that the cell refers to the same text buffer instead of a copy. The
  // count of 3 is the local reference plus two cells.
  EXPECT_EQ(Meta.GetStringView(a.Data, 1).data(), s.Data());
  EXPECT_EQ(s.RefCount(), 3);
  Meta.ClearTuple(a.Data);
  EXPECT_EQ(s.RefCount(), 2);
  EXPECT_TRUE(Meta.IsNull(a.Data, 1));
}

// The samples include values that a narrower slot would cut: -5000000000 needs more than 32 bits,
// and 18000000000000000000 exceeds the signed 64-bit range. Clearing must return the slot to all
// zero bytes, the state that a null column is expected to have.
TEST(TupleVariantSlot, HoldsEveryKindInTwentyFourBytes) {
  const Ref<IUnknown> nil;
  const Variant values[] = {Variant(),
                            Variant::Null(),
                            Variant(int16_t{-3}),
                            Variant(int32_t{-70000}),
                            Variant(1.5f),
                            Variant(2.25),
                            Variant(TCurrency{12345}),
                            Variant::Date(44000.25),
                            Variant::String("ole", varOleStr),
                            Variant::Error(5),
                            Variant(true),
                            Variant(false),
                            Variant(int8_t{-1}),
                            Variant(uint8_t{200}),
                            Variant(uint16_t{60000}),
                            Variant(uint32_t{4000000000u}),
                            Variant(int64_t{-5000000000}),
                            Variant(uint64_t{18000000000000000000u}),
                            Variant("utf8 ü"),
                            Variant::String("", varString),
                            Variant::String("ustr", varUString),
                            Variant::Array(varInteger, {Variant(1), Variant(2)})};
  for (const Variant& v : values) {
    uint8_t slot[24] = {};
    TupleVariantSet(slot, v);
    EXPECT_TRUE(TupleVariantGet(slot) == v) << VarTypeAsText(v.VarType());
    uint8_t copy[24] = {};
    TupleVariantCopy(copy, slot);
    EXPECT_TRUE(TupleVariantGet(copy) == v);
    TupleVariantClear(slot);
    TupleVariantClear(copy);
    for (uint8_t byte : slot) EXPECT_EQ(byte, 0);
  }
}

// This equality is stricter than row comparison: the same text under another string type does not
// match, nor does a null cell. By-reference and array arguments raise an error instead of
// returning false.
TEST_F(TupleTest, StoredVariantEquals) {
  TQZTuple t(&Meta);
  Meta.SetAsVariant(t.Data, 4, Variant("abc"));
  EXPECT_TRUE(Meta.StoredVariantEquals(Variant("abc"), t.Data, 4));
  EXPECT_FALSE(Meta.StoredVariantEquals(Variant("abd"), t.Data, 4));
  EXPECT_FALSE(Meta.StoredVariantEquals(Variant::String("abc", varOleStr), t.Data, 4));
  EXPECT_FALSE(Meta.StoredVariantEquals(Variant(3), t.Data, 4));
  Variant target("abc");
  EXPECT_EQ(ErrorOf([&] { Meta.StoredVariantEquals(Variant::ByRef(&target), t.Data, 4); }),
            "Unsupported Variant byRef type");
  EXPECT_EQ(ErrorOf([&] { Meta.StoredVariantEquals(Variant::Array(varInteger, {}), t.Data, 4); }),
            "Unsupported arrays in Variant variables");
  Meta.SetNull(t.Data, 4);
  EXPECT_FALSE(Meta.StoredVariantEquals(Variant("abc"), t.Data, 4));
}

TEST_F(TupleTest, SetValuesFromValueSources) {
  TQZTuple t(&Meta);
  Meta.SetAsString(t.Data, 1, "old");
  Ref<IQZValue> a = Make<testing::TVariantValue>(Variant(int64_t{8}));
  Ref<IQZValue> b = Make<testing::TVariantValue>(Variant::Null());
  Ref<IQZValue> c = Make<testing::TVariantValue>(Variant(true));
  Ref<IQZValue> d = Make<testing::TVariantValue>(Variant("1.5"));
  Ref<IQZValue> e = Make<testing::TVariantValue>(Variant("text"));
  // The array holds borrowed pointers, so the Ref variables above keep the sources alive during
  // the call. A null pointer and a source holding Null both make the column null, which also
  // clears the earlier "old" text.
  IQZValue* values[] = {a.get(), b.get(), c.get(), d.get(), e.get(), nullptr};
  t.SetValues(values);
  int64_t i = 0;
  double f = 0;
  EXPECT_TRUE(Meta.TryGetAsInteger(t.Data, 0, i));
  EXPECT_EQ(i, 8);
  EXPECT_TRUE(Meta.IsNull(t.Data, 1));
  EXPECT_EQ(Meta.GetStringView(t.Data, 1), "");
  EXPECT_EQ(Meta.GetAsVariant(t.Data, 2), Variant(true));
  EXPECT_TRUE(Meta.TryGetAsFloat(t.Data, 3, f));
  EXPECT_EQ(f, 1.5);
  EXPECT_EQ(Meta.GetAsVariant(t.Data, 4), Variant("text"));
  EXPECT_TRUE(Meta.IsNull(t.Data, 5));
  IQZValue* seven[7] = {};
  EXPECT_EQ(ErrorOf([&] { t.SetValues(seven); }),
            "Index value 6 of \"Values\" parameter is out of [0; 5] range");
}

// A thousand rows share one string, so the count is 1000 plus the local reference. Freeing inside
// the scope must still release each row's string before the heap drops its blocks, or the count
// would not return to 1.
TEST(TupleHeap, ReleaseScopeFreesAllRowsAtOnce) {
  TQZLinearHeap heap;
  const TQZTupleMetaData m({dtString, dtInteger}, nullptr, &heap);
  std::vector<uint8_t*> rows(1000, nullptr);
  const TQZStringRef s("row text");
  for (auto& r : rows) {
    m.AllocTuple(r, &heap);
    m.SetAsStringRef(r, 0, s);
  }
  EXPECT_EQ(s.RefCount(), 1001);
  HeapScope(&heap, [&] {
    for (auto& r : rows) m.FreeTuple(r, &heap);
  });
  EXPECT_EQ(s.RefCount(), 1);
  EXPECT_EQ(heap.BlockCount(), 0);
}

}  // namespace
}  // namespace qz

// The short byte compare of the per-row key checks answers as memcmp for every size around its
// load widths, with a difference at each position (and none), at unaligned addresses.
TEST(SameBytes, AnswersAsMemcmpForEverySizeAndDifference) {
  // The longest run ends at offset 3 + 40 = 43, which is also the index of the byte changed past
  // the run, so 64 bytes leave room. Flipping the lowest and then the highest bit catches a
  // compare that loses either end of a byte. The second XOR restores the byte for the next round.
  std::vector<uint8_t> a(64), b(64);
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t offset : {0u, 1u, 3u}) {
    for (size_t n = 0; n <= 40; ++n) {
      const uint8_t* x = a.data() + offset;
      uint8_t* y = b.data() + offset;
      EXPECT_TRUE(qz::SameBytes(x, y, n)) << n;
      for (size_t at = 0; at < n; ++at) {
        for (uint8_t flip : {uint8_t{1}, uint8_t{0x80}}) {
          y[at] ^= flip;
          EXPECT_EQ(qz::SameBytes(x, y, n), std::memcmp(x, y, n) == 0) << n << " " << at;
          EXPECT_FALSE(qz::SameBytes(x, y, n)) << n << " " << at;
          y[at] ^= flip;
        }
      }
      // A difference just past the run is not looked at.
      y[n] ^= 1;
      EXPECT_TRUE(qz::SameBytes(x, y, n)) << n;
      y[n] ^= 1;
    }
  }
}
