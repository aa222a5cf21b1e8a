/*
 * The tests run plain, fully cached and paged proxies over small in-memory tables and compare what
 * they read with values worked out from the row and column numbers. Reals are compared by bit
 * pattern, so the exact NaN that stands for null is checked too. Caching is observed through a
 * table whose readers log each row they are asked for: a test reads a cell, compares the log with
 * the rows a fill should touch, clears it and goes on. The steps inside such a test depend on one
 * another, because each starts from the cache contents the previous one left behind.
 */
#include "data/table/proxy_data_source.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::AsSource;
using testing::ErrorOf;
using testing::TFixedInputTable;

// Records the rows read as reals, per column.
class TCountingReader : public testing::TTestReader {
  QZ_CLASS(TCountingReader, testing::TTestReader)

 public:
  TCountingReader(const testing::TTestRows* rows, const std::vector<Variant>* current,
                  int32_t column, std::vector<int64_t>* reads) noexcept
      : TTestReader(rows, current, column, dtFloat), fReads(reads) {}
  // The row is logged before the base class reads it, so null cells appear in the log just like
  // cells with a value.
  bool GetValueAsFloat(int64_t i, double& v) override {
    fReads->push_back(i);
    return TTestReader::GetValueAsFloat(i, v);
  }

 private:
  // Borrowed from the table's Reads, so the table must outlive its readers.
  std::vector<int64_t>* fReads;
};

// Real columns: column c holds i + 1000 c in row i, null in every row but row 0 divisible by
// 7 + c. Reads[c] records the rows read of column c.
class TCountingTable : public TFixedInputTable {
  QZ_CLASS(TCountingTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;
  // CreateColumnReader indexes this array without a check, so a counting table can have at most
  // three columns.
  std::vector<int64_t> Reads[3];

  // Empties the logs but leaves proxy caches untouched, so whatever is logged next was not served
  // from a cache.
  void ClearReads() {
    for (auto& r : Reads) r.clear();
  }

 protected:
  // The requested data type is ignored because the counting reader is fixed to dtFloat. It
  // receives pointers into this table, including the log that belongs to its own column.
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType) override {
    return Ref<IQZValuesReader>(
        Make<TCountingReader>(&Rows, &PendingRow, column, &Reads[column]).get());
  }
};

// Row 0 is exempt, so it holds a real value in every column. Column 0 is null in rows 7, 14, 21
// and column 1 in rows 8, 16, 24.
bool IsNullCell(int64_t row, int32_t column) { return row % (7 + column) == 0 && row > 0; }

// Columns and rows are filled in before the table is opened. The offset of 1000 per column makes a
// mixed-up column visible: row 3 reads 3 in column 0 and 1003 in column 1.
Owned<TCountingTable> CountingTable(int64_t rows, int32_t columns = 1) {
  Owned<TCountingTable> t = NewOwned<TCountingTable>();
  for (int32_t c = 0; c < columns; ++c) t->AddDef(dtFloat, "X" + std::to_string(c));
  for (int64_t i = 0; i < rows; ++i) {
    std::vector<Variant> row;
    for (int32_t c = 0; c < columns; ++c)
      row.push_back(IsNullCell(i, c) ? Variant::Null()
                                     : Variant(static_cast<double>(i + 1000 * c)));
    t->Rows.push_back(std::move(row));
  }
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

// NaN compares unequal to itself, so null cells can be checked for equality only through their
// bits.
uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// Works the cell out from its position without consulting the table: Expected(10, 1) is the bits
// of 1010, while Expected(8, 1) is the null NaN.
uint64_t Expected(int64_t row, int32_t column = 0) {
  return IsNullCell(row, column) ? 0xFFF8000000000000u
                                 : Bits(static_cast<double>(row + 1000 * column));
}

// Both ends are included, so Range(0, 10) has 11 rows; it is empty when to is less than from.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> r;
  for (int64_t i = from; i <= to; ++i) r.push_back(i);
  return r;
}

// ---------------------------------------------------------------------------------------
// Single columns

TEST(ProxyFloatArray, SmallTablesAreKeptWholeLargerOnesPaged) {
  enum TKind { kPlain, kWhole, kPaged };
  struct Case {
    int64_t rows;
    TQZProxyFloatMode mode;
    TKind kind;
  };
  // Only pfmCached depends on the size: 8192 rows are still kept whole and 8193 are paged. The
  // other two modes keep their form on either side of that limit, and empty tables are covered as
  // well.
  const Case cases[] = {
      {8192, pfmCached, kWhole},   {8193, pfmCached, kPaged}, {8193, pfmFullyCached, kWhole},
      {0, pfmCached, kWhole},      {8193, pfmPlain, kPlain},  {3, pfmPlain, kPlain},
      {0, pfmFullyCached, kWhole},
  };
  for (const Case& c : cases) {
    auto t = CountingTable(c.rows);
    Ref<TQZProxyFloatArray> a = TQZProxyFloatArray::CreateOwner(AsSource(t.get()), 0, c.mode);
    TQZProxyDataSource* owner = a->Owner();
    // The form is told by the owner's dynamic type; plain is what remains when neither cached
    // class matches.
    const TKind kind = dynamic_cast<TQZCachedProxyDataSource*>(owner)        ? kPaged
                       : dynamic_cast<TQZFullyCachedProxyDataSource*>(owner) ? kWhole
                                                                             : kPlain;
    EXPECT_EQ(kind, c.kind) << c.rows << " " << c.mode;
    EXPECT_EQ(a->get_Count(), c.rows);
    EXPECT_EQ(owner->get_ColumnCount(), 1);
    // 16 slots of 128 rows hold 2048 rows, which is why rows 2048 apart compete for one slot in
    // the tests below.
    if (auto* paged = dynamic_cast<TQZCachedProxyDataSource*>(owner)) {
      EXPECT_EQ(paged->PageSize(), 128);
      EXPECT_EQ(paged->SlotCount(), 16);
      EXPECT_FALSE(paged->FillTogether());
    }
    if (auto* whole = dynamic_cast<TQZFullyCachedProxyDataSource*>(owner)) {
      EXPECT_FALSE(whole->FillTogether());
    }
    // The array is its proxy's column 0.
    EXPECT_EQ(owner->GetColumn(0).get(), static_cast<IArray<double>*>(a.get()));
  }
}

// Every mode reads the same values, nulls as the NaN FFF8000000000000, whatever the order of
// the reads: descending, and alternating between pages that share a slot.
TEST(ProxyFloatArray, EveryModeReadsTheColumn) {
  // 8493 rows lie above the limit of 8192, so pfmCached is tested in its paged form here.
  const int64_t n = 8193 + 300;
  auto t = CountingTable(n);
  std::vector<int64_t> order;
  for (int64_t i = n - 1; i >= 0; --i) order.push_back(i);
  // Rows i and i + 2048 are 16 pages apart and map to the same one of 16 slots, so each read of a
  // pair evicts the page the other needs. The step of 37 visits a 128-row page several times at
  // different offsets.
  for (int64_t i = 0; i + 2048 < n; i += 37) {
    order.push_back(i);
    order.push_back(i + 2048);
  }
  for (TQZProxyFloatMode mode : {pfmPlain, pfmCached, pfmFullyCached}) {
    // A new array for each mode starts with an empty cache, so no mode profits from rows read by
    // the one before.
    Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, mode);
    for (int64_t row : order) {
      ASSERT_EQ(Bits(a->get_Items(row)), Expected(row)) << "mode " << mode << " row " << row;
    }
  }
}

// With 20 rows the column is kept whole and filled as a growing prefix. The log is not cleared
// between reads, so a row fetched twice would show up as a duplicate.
TEST(ProxyFloatArray, WholeTablesReadEachRowOnce) {
  auto t = CountingTable(20);
  Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, pfmCached);
  EXPECT_EQ(a->get_Items(10), 10.0);
  EXPECT_EQ(t->Reads[0], Range(0, 10));
  // Row 5 lies inside the prefix 0 to 10 and adds nothing to the log.
  EXPECT_EQ(a->get_Items(5), 5.0);
  EXPECT_EQ(t->Reads[0], Range(0, 10));
  // Row 14 is a null cell; reaching it extends the prefix by rows 11 to 14 only.
  EXPECT_TRUE(std::isnan(a->get_Items(14)));
  EXPECT_EQ(t->Reads[0], Range(0, 14));
}

TEST(ProxyFloatArray, PagesAreReadWholeAndTheLastOneUpToTheLastRow) {
  auto t = CountingTable(8193);
  Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, pfmCached);
  // 8193 rows are 64 full pages and one more row, so page 64 must stop at row 8192 instead of
  // reading on to a full 128 rows.
  EXPECT_EQ(a->get_Items(8192), 8192.0);  // the last page holds one row
  EXPECT_EQ(t->Reads[0], Range(8192, 8192));
  t->ClearReads();
  // Rows 130 and 255 both belong to page 1, so the second read is served by the first one's fill.
  EXPECT_EQ(a->get_Items(130), 130.0);
  EXPECT_EQ(a->get_Items(255), 255.0);
  EXPECT_EQ(t->Reads[0], Range(128, 255));
  t->ClearReads();
  EXPECT_EQ(a->get_Items(128 * 17), 128.0 * 17);  // page 17 takes the slot of page 1
  EXPECT_EQ(a->get_Items(129), 129.0);
  // Page 17 covers rows 2176 to 2303. Reading row 129 afterwards loads page 1 a second time,
  // because its slot had been taken over.
  std::vector<int64_t> expected = Range(128 * 17, 128 * 18 - 1);
  for (int64_t r : Range(128, 255)) expected.push_back(r);
  EXPECT_EQ(t->Reads[0], expected);
}

// The range in the message ends at the last valid row, 8192, not at the row count.
TEST(ProxyFloatArray, RowsOutsideTheTableRaise) {
  auto t = CountingTable(8193);
  for (TQZProxyFloatMode mode : {pfmPlain, pfmCached, pfmFullyCached}) {
    Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, mode);
    EXPECT_EQ(ErrorOf([&] { a->get_Items(-1); }),
              "Index value -1 of \"Items\" parameter is out of [0; 8192] range")
        << mode;
    EXPECT_EQ(ErrorOf([&] { a->get_Items(8193); }),
              "Index value 8193 of \"Items\" parameter is out of [0; 8192] range")
        << mode;
  }
  // One table serves all three modes, so an empty log at the end shows that each of them checks
  // the index before reading.
  EXPECT_TRUE(t->Reads[0].empty());
}

// ---------------------------------------------------------------------------------------
// Selected columns

// Real, String, Integer, DateTime, Boolean, Variant: one row each of values, then a null row.
Owned<TFixedInputTable> MixedTable() {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  t->AddDef(dtFloat, "F");
  t->AddDef(dtString, "S");
  t->AddDef(dtInteger, "I");
  t->AddDef(dtDateTime, "D");
  t->AddDef(dtBoolean, "B");
  t->AddDef(dtVariant, "V");
  t->Rows.push_back({Variant(1.5), Variant("2.25"), Variant(int64_t{-3}), Variant(45000.5),
                     Variant(true), Variant(int64_t{7})});
  // This row separates failed conversion from null: its String and Variant cells hold text that is
  // no number, while the other cells are null. All of them are expected to read as the same NaN.
  t->Rows.push_back({Variant::Null(), Variant("not a number"), Variant::Null(), Variant::Null(),
                     Variant::Null(), Variant("text")});
  t->Rows.push_back(std::vector<Variant>(6, Variant::Null()));
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

// Requested columns are taken in ascending order, each once; every requested column is
// selected whatever its data type (a later string column is never left out, which would shift
// the positions of the columns after it).
TEST(ProxyDataSource, SelectsEveryRequestedColumnAscendingAndOnce) {
  auto t = MixedTable();
  struct Case {
    std::vector<int32_t> requested;
    std::vector<int32_t> columns;
    std::vector<int32_t> map;
  };
  // The map has one entry for each input column, giving its position in the proxy or -1 if it is
  // not selected. Requesting {2, 0, 2, 3} selects 0, 2, 3, so input column 2 maps to position 1
  // and column 3 to position 2.
  const Case cases[] = {
      {{}, {}, {-1, -1, -1, -1, -1, -1}},
      {{2}, {2}, {-1, -1, 0, -1, -1, -1}},
      {{2, 0, 2, 3}, {0, 2, 3}, {0, -1, 1, 2, -1, -1}},
      {{0, 1}, {0, 1}, {0, 1, -1, -1, -1, -1}},
      {{5, 4, 3, 2, 1, 0, 0}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {{1, 1, 1}, {1}, {-1, 0, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    Owned<TQZProxyDataSource> p(
        New<TQZProxyDataSource>(Ref<IQZDataSource>(AsSource(t.get())), c.requested));
    const std::vector<int32_t> columns(p->Columns().begin(), p->Columns().end());
    const std::vector<int32_t> map(p->ColumnMap().begin(), p->ColumnMap().end());
    EXPECT_EQ(columns, c.columns) << ::testing::PrintToString(c.requested);
    EXPECT_EQ(map, c.map) << ::testing::PrintToString(c.requested);
    EXPECT_EQ(p->get_ColumnCount(), static_cast<int32_t>(c.columns.size()));
    EXPECT_EQ(p->get_RowCount(), 3);
    // Looking a column up by input index and by proxy position must lead to the same array object.
    for (size_t i = 0; i < c.columns.size(); ++i)
      EXPECT_EQ(p->GetColumnOfInput(c.columns[i]).get(),
                p->GetColumn(static_cast<int32_t>(i)).get());
  }
}

// Each column is read through its conversion to reals; nulls and texts that do not convert
// read as the NaN FFF8000000000000.
TEST(ProxyDataSource, ReadsEveryColumnAsReals) {
  auto t = MixedTable();
  const int32_t all[] = {0, 1, 2, 3, 4, 5};
  const uint64_t null = 0xFFF8000000000000u;
  const uint64_t expected[3][6] = {
      {Bits(1.5), Bits(2.25), Bits(-3.0), Bits(45000.5), Bits(1.0), Bits(7.0)},
      {null, null, null, null, null, null},
      {null, null, null, null, null, null},
  };
  Ref<IQZDataSource> source(AsSource(t.get()));
  // The paged forms are kept tiny so that three rows exercise them: shifts 1 and 1 give two slots
  // of two rows, with a last page of one row; shifts 0 and 2 give four slots of a single row.
  Owned<TQZProxyDataSource> proxies[] = {
      Owned<TQZProxyDataSource>(New<TQZProxyDataSource>(source, all)),
      Owned<TQZProxyDataSource>(New<TQZFullyCachedProxyDataSource>(source, all, false)),
      Owned<TQZProxyDataSource>(New<TQZFullyCachedProxyDataSource>(source, all, true)),
      Owned<TQZProxyDataSource>(New<TQZCachedProxyDataSource>(source, all, 1, 1, false)),
      Owned<TQZProxyDataSource>(New<TQZCachedProxyDataSource>(source, all, 0, 2, true)),
  };
  for (size_t k = 0; k < std::size(proxies); ++k) {
    TQZProxyDataSource* p = proxies[k].get();
    // Starting at the last row makes the fully cached forms fill all rows at once and the paged
    // ones begin with their last page.
    for (int64_t row = 2; row >= 0; --row) {
      for (int32_t c = 0; c < 6; ++c) {
        EXPECT_EQ(Bits(p->GetValue(row, c)), expected[row][c])
            << "proxy " << k << " row " << row << " column " << c;
        EXPECT_EQ(Bits(p->GetColumn(c)->get_Items(row)), expected[row][c]);
      }
    }
  }
}

TEST(ProxyDataSource, RequestsThatCannotBeReadRaise) {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  t->AddDef(dtFloat, "F");
  t->AddDef(dtNone, "Nothing");
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZDataSource> source(AsSource(t.get()));
  struct Case {
    std::vector<int32_t> requested;
    std::string error;
  };
  // Entries 1 and 2 are used again by index after the loop, so their places in this list matter.
  // In the first entry a valid column precedes the bad one and must not let the request through.
  const Case cases[] = {
      {{0, 1}, "Column \"Nothing\" has no data type and cannot be read as numbers"},
      {{1}, "Column \"Nothing\" has no data type and cannot be read as numbers"},
      {{0, 2}, "Index value 2 of \"Columns\" parameter is out of [0; 1] range"},
      {{-1, 0}, "Index value -1 of \"Columns\" parameter is out of [0; 1] range"},
  };
  for (const Case& c : cases) {
    // The proxy is created inside the lambda because the constructor itself has to raise, before
    // any cell is asked for.
    EXPECT_EQ(ErrorOf([&] { NewOwned<TQZProxyDataSource>(source, c.requested); }), c.error);
    EXPECT_EQ(ErrorOf([&] { NewOwned<TQZFullyCachedProxyDataSource>(source, c.requested, true); }),
              c.error);
  }
  // The single-column form refuses the same columns.
  EXPECT_EQ(ErrorOf([&] { TQZProxyFloatArray::CreateForColumn(source.get(), 1, pfmCached); }),
            cases[1].error);
  EXPECT_EQ(ErrorOf([&] { TQZProxyFloatArray::CreateForColumn(source.get(), 2, pfmPlain); }),
            cases[2].error);
}

// Rows and columns outside the proxy raise the index error before anything is read.
TEST(ProxyDataSource, IndexesOutsideRaiseBeforeAnyRead) {
  auto t = CountingTable(10, 2);
  Ref<IQZDataSource> source(AsSource(t.get()));
  const int32_t both[] = {0, 1};
  // Selecting input column 1 alone leaves column 0 existing but unselected, which gives a
  // different error from an index beyond the input's columns.
  const int32_t second[] = {1};
  Owned<TQZProxyDataSource> proxies[] = {
      Owned<TQZProxyDataSource>(New<TQZProxyDataSource>(source, both)),
      Owned<TQZProxyDataSource>(New<TQZFullyCachedProxyDataSource>(source, both, true)),
      Owned<TQZProxyDataSource>(New<TQZCachedProxyDataSource>(source, both, 2, 1, true)),
  };
  for (auto& p : proxies) {
    EXPECT_EQ(ErrorOf([&] { p->GetValue(10, 0); }),
              "Index value 10 of \"Row\" parameter is out of [0; 9] range");
    EXPECT_EQ(ErrorOf([&] { p->GetValue(-1, 1); }),
              "Index value -1 of \"Row\" parameter is out of [0; 9] range");
    EXPECT_EQ(ErrorOf([&] { p->GetValue(0, 2); }),
              "Index value 2 of \"Column\" parameter is out of [0; 1] range");
    EXPECT_EQ(ErrorOf([&] { p->GetColumn(-1); }),
              "Index value -1 of \"Index\" parameter is out of [0; 1] range");
    // Through a column array the row is reported as the "Items" parameter, whereas GetValue calls
    // it "Row".
    EXPECT_EQ(ErrorOf([&] { p->GetColumn(1)->get_Items(10); }),
              "Index value 10 of \"Items\" parameter is out of [0; 9] range");
  }
  Owned<TQZProxyDataSource> p(New<TQZProxyDataSource>(source, second));
  EXPECT_EQ(ErrorOf([&] { p->GetColumnOfInput(0); }), "Input column 0 is not selected");
  EXPECT_EQ(ErrorOf([&] { p->GetColumnOfInput(2); }),
            "Index value 2 of \"InputIndex\" parameter is out of [0; 1] range");
  for (auto& r : t->Reads) EXPECT_TRUE(r.empty());
}

// Sizes are given as powers of two: shifts 7 and 4 mean 128 rows and 16 slots. The values tried
// lie one step outside either end of the range, each paired with a valid partner so that the
// message names the right parameter.
TEST(ProxyDataSource, PageAndSlotShiftsOutsideTheirRangeRaise) {
  auto t = CountingTable(10);
  Ref<IQZDataSource> source(AsSource(t.get()));
  const int32_t first[] = {0};
  EXPECT_EQ(ErrorOf([&] { NewOwned<TQZCachedProxyDataSource>(source, first, -1, 4, false); }),
            "Value -1 of \"PageShift\" parameter is out of [0; 24] range");
  EXPECT_EQ(ErrorOf([&] { NewOwned<TQZCachedProxyDataSource>(source, first, 7, 25, false); }),
            "Value 25 of \"SlotShift\" parameter is out of [0; 24] range");
}

// Fully cached: with FillTogether one fill position serves every column, else each column
// fills on its own.
TEST(ProxyDataSource, FullyCachedFillsAloneOrTogether) {
  const int32_t both[] = {0, 1};
  for (bool together : {false, true}) {
    SCOPED_TRACE(together);
    // A fresh table for each pass starts with empty logs.
    auto t = CountingTable(30, 2);
    Owned<TQZFullyCachedProxyDataSource> p(
        New<TQZFullyCachedProxyDataSource>(Ref<IQZDataSource>(AsSource(t.get())), both, together));
    EXPECT_EQ(Bits(p->GetValue(10, 1)), Expected(10, 1));
    EXPECT_EQ(t->Reads[1], Range(0, 10));
    EXPECT_EQ(t->Reads[0], together ? Range(0, 10) : std::vector<int64_t>{});
    t->ClearReads();
    // Filling together has already loaded rows 0 to 10 of column 0, so nothing is read. Filling
    // alone, column 0 is still empty and reads rows 0 to 5.
    EXPECT_EQ(Bits(p->GetValue(5, 0)), Expected(5, 0));
    EXPECT_EQ(t->Reads[0], together ? std::vector<int64_t>{} : Range(0, 5));
    EXPECT_TRUE(t->Reads[1].empty());
    t->ClearReads();
    // The fill resumes after the last filled row: 11 when the position is shared, 6 when column 0
    // has only its own reads behind it.
    EXPECT_EQ(Bits(p->GetValue(14, 0)), Expected(14, 0));
    EXPECT_EQ(t->Reads[0], together ? Range(11, 14) : Range(6, 14));
    EXPECT_EQ(t->Reads[1], together ? Range(11, 14) : std::vector<int64_t>{});
    // Row 29 completes both columns first; the descent then checks that the partial fills above
    // put every value in its row.
    for (int64_t r = 29; r >= 0; --r) {
      ASSERT_EQ(Bits(p->GetValue(r, 0)), Expected(r, 0)) << r;
      ASSERT_EQ(Bits(p->GetValue(r, 1)), Expected(r, 1)) << r;
    }
  }
}

// Paged: 2 slots of 4 rows over 10 rows (pages 0, 1 and the last page 2 of 2 rows). With
// FillTogether one set of tags serves every column.
TEST(ProxyDataSource, PagedFillsAloneOrTogether) {
  const int32_t both[] = {0, 1};
  for (bool together : {false, true}) {
    SCOPED_TRACE(together);
    auto t = CountingTable(10, 2);
    Owned<TQZCachedProxyDataSource> p(
        New<TQZCachedProxyDataSource>(Ref<IQZDataSource>(AsSource(t.get())), both, 2, 1, together));
    EXPECT_EQ(p->PageSize(), 4);
    EXPECT_EQ(p->SlotCount(), 2);
    // Row 9 is in page 9 >> 2 = 2, which maps to slot 2 mod 2 = 0.
    EXPECT_EQ(Bits(p->GetValue(9, 1)), Expected(9, 1));  // the last page: rows 8 and 9
    EXPECT_EQ(t->Reads[1], Range(8, 9));
    EXPECT_EQ(t->Reads[0], together ? Range(8, 9) : std::vector<int64_t>{});
    t->ClearReads();
    EXPECT_EQ(Bits(p->GetValue(8, 0)), Expected(8, 0));
    EXPECT_EQ(t->Reads[0], together ? std::vector<int64_t>{} : Range(8, 9));
    t->ClearReads();
    EXPECT_EQ(Bits(p->GetValue(1, 0)), Expected(1, 0));  // page 0 takes the slot of page 2
    EXPECT_EQ(t->Reads[0], Range(0, 3));
    EXPECT_EQ(t->Reads[1], together ? Range(0, 3) : std::vector<int64_t>{});
    t->ClearReads();
    // Filling alone, column 1 still holds page 2, because only column 0 gave up its slot. Filling
    // together, page 0 replaced page 2 for both columns, so rows 8 and 9 are read again.
    EXPECT_EQ(Bits(p->GetValue(8, 1)), Expected(8, 1));
    EXPECT_EQ(t->Reads[1], together ? Range(8, 9) : std::vector<int64_t>{});
    EXPECT_EQ(Bits(p->GetValue(5, 1)), Expected(5, 1));  // page 1 has a slot of its own
    for (int64_t r = 0; r < 10; ++r) {
      ASSERT_EQ(Bits(p->GetValue(r, 0)), Expected(r, 0)) << r;
      ASSERT_EQ(Bits(p->GetColumn(1)->get_Items(r)), Expected(r, 1)) << r;
    }
  }
}

// Over a materialised table the columns are read in batches where the row store offers them
// (a real column) and cell by cell through the conversion (an integer one); both give the
// same values and the null real, in every form and over page and fill boundaries.
TEST(ProxyDataSource, MaterialisedTablesReadAlikeInEveryForm) {
  RegisterDataModule();
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const TQZDataType types[] = {dtFloat, dtInteger, dtString};
  for (int32_t c = 0; c < 3; ++c)
    testing::AddTestDef(t->ColumnDefs(), types[c], "C" + std::to_string(c));
  const int64_t n = 1000;
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  for (int64_t r = 0; r < n; ++r) {
    // Cells that are not set before Post are expected to read as null, which the conditions below
    // use to spread nulls differently over the three columns.
    t->Append();
    if (r % 3 != 0) t->SetAsFloat(0, static_cast<double>(r) / 4);
    if (r % 5 != 0) t->SetAsInteger(1, -r);
    if (r % 2 == 0) t->SetAsString(2, std::to_string(r));
    t->Post();
  }
  brackets->EndOperation(cookie);
  // Mirrors the conditions of the fill loop: row 6 gives null, -6 and 6, and row 30 gives null,
  // null and 30.
  auto expected = [](int64_t r, int32_t c) -> uint64_t {
    if (c == 0) return r % 3 == 0 ? 0xFFF8000000000000u : Bits(static_cast<double>(r) / 4);
    if (c == 1) return r % 5 == 0 ? 0xFFF8000000000000u : Bits(static_cast<double>(-r));
    return r % 2 == 0 ? Bits(static_cast<double>(r)) : 0xFFF8000000000000u;
  };
  Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(t.get()));
  Ref<IQZValuesReader> own;
  source->GetColumnReader(0, own);
  // Guards the premise of the test: without a batch reader for column 0, only the cell-by-cell
  // path would be exercised.
  ASSERT_TRUE(own.As<IQZValuesBatchReader>());  // the real column is read in batches
  const int32_t all[] = {0, 1, 2};
  Owned<TQZProxyDataSource> proxies[] = {
      Owned<TQZProxyDataSource>(New<TQZProxyDataSource>(source, all)),
      Owned<TQZProxyDataSource>(New<TQZFullyCachedProxyDataSource>(source, all, false)),
      Owned<TQZProxyDataSource>(New<TQZFullyCachedProxyDataSource>(source, all, true)),
      Owned<TQZProxyDataSource>(New<TQZCachedProxyDataSource>(source, all, 7, 2, false)),
      Owned<TQZProxyDataSource>(New<TQZCachedProxyDataSource>(source, all, 5, 1, true)),
  };
  // Forward in growing steps (fills of many rows), then backward, then across pages.
  std::vector<int64_t> order;
  // The gaps grow by three, visiting rows 0, 1, 5, 12, 22 and so on, so a fully cached proxy has
  // to fill ever longer stretches in one go.
  for (int64_t r = 0, step = 1; r < n; r += step, step += 3) order.push_back(r);
  for (int64_t r = n - 1; r >= 0; --r) order.push_back(r);
  // Some of these pairs collide in both paged forms: rows 514 and 14 share slot 0 with pages of
  // 128 rows in 4 slots and with pages of 32 rows in 2 slots.
  for (int64_t r = 0; r + 500 < n; r += 7) {
    order.push_back(r + 500);
    order.push_back(r);
  }
  for (size_t k = 0; k < std::size(proxies); ++k) {
    for (int64_t r : order) {
      for (int32_t c = 0; c < 3; ++c)
        ASSERT_EQ(Bits(proxies[k]->GetValue(r, c)), expected(r, c))
            << "proxy " << k << " row " << r << " column " << c;
    }
  }
}

// An array made inside a proxy keeps the proxy while referenced and is the same object on
// every request; once the proxy is freed the array raises instead of reading.
TEST(ProxyDataSource, ArraysLiveInsideTheirProxy) {
  auto t = CountingTable(4, 2);
  // The request is in descending order, but selection sorts it, so position 1 is input column 1
  // and row 2 reads 1002.
  const int32_t both[] = {1, 0};
  auto p =
      NewOwned<TQZFullyCachedProxyDataSource>(Ref<IQZDataSource>(AsSource(t.get())), both, false);
  Ref<IArray<double>> a = p->GetColumn(1);
  EXPECT_EQ(p->GetColumn(1).get(), a.get());
  EXPECT_EQ(p->GetColumnOfInput(1).get(), a.get());
  EXPECT_EQ(a->get_Count(), 4);
  EXPECT_EQ(a->get_Items(2), 1002.0);
  // The array is still referenced here, so it must remain a usable object after the proxy is gone
  // for the next call to reach its error.
  p.reset();
  EXPECT_EQ(ErrorOf([&] { a->get_Items(2); }), "The proxy data source of the array has been freed");
}

}  // namespace
}  // namespace qz
