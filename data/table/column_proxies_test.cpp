#include "data/table/column_proxies.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>

#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"
#include "data/table/typed_lists.h"

namespace qz {
namespace {

using testing::AsSource;
using testing::ErrorOf;
using testing::MakeInputTable;
using testing::TFixedInputTable;

// Id, Name: (0, "row 0"), (1, "row 1"), (null, null), open.
Owned<TFixedInputTable> OpenTable() {
  Owned<TFixedInputTable> t = MakeInputTable(2);
  t->Rows.push_back({Variant::Null(), Variant::Null()});
  t->Open();
  return t;
}

TEST(ColumnValueProxies, ANewListStandsOnRowZero) {
  auto t = OpenTable();
  TQZColumnValueProxies list;
  list.Row = 7;
  CreateAllValueProxies(list, AsSource(t.get()));
  ASSERT_EQ(list.Proxies.size(), 2u);
  EXPECT_EQ(list.Row, 0);
  EXPECT_EQ(list.Proxies[0]->get_DataType(), dtInteger);
  EXPECT_EQ(list.Proxies[1]->get_DataType(), dtString);
  EXPECT_EQ(list.Proxies[1]->get_ColumnIndex(), 1);

  // Moving to the row the list stands on leaves a proxy moved on its own where it is.
  list.Proxies[0]->set_Row(1);
  SetValueProxiesRow(list, 0);
  EXPECT_EQ(list.Proxies[0]->get_Row(), 1);
  SetValueProxiesRow(list, 1);
  for (auto& p : list.Proxies) EXPECT_EQ(p->get_Row(), 1);
  EXPECT_EQ(list.Proxies[0]->get_AsInteger(), 1);
  EXPECT_EQ(list.Proxies[1]->get_AsString(), "row 1");
  EXPECT_EQ(list.Proxies[1]->get_AsVariant(), Variant("row 1"));

  ClearValueProxies(list);
  EXPECT_TRUE(list.Proxies.empty());
  EXPECT_EQ(list.Row, 0);
}

TEST(ColumnValueProxies, TheListRoutinesPickTheirColumns) {
  auto t = OpenTable();
  IQZDataSource* source = AsSource(t.get());
  const int32_t indexes[] = {1, 0, 1};
  Ref<IQZColumn> name = source->get_Columns()->ColumnAt(1);
  IQZColumn* columns[] = {name.get()};
  struct Case {
    const char* what;
    bool nilSource;
    int which;  // 0 all, 1 by index, 2 by column
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"all", false, 0, {0, 1}},       {"indexes", false, 1, {1, 0, 1}},
      {"columns", false, 2, {1}},      {"all of nil", true, 0, {}},
      {"indexes of nil", true, 1, {}}, {"columns of nil", true, 2, {}},
  };
  for (const Case& c : cases) {
    TQZColumnValueProxies list;
    list.Row = 3;
    IQZDataSource* s = c.nilSource ? nullptr : source;
    if (c.which == 0) CreateAllValueProxies(list, s);
    if (c.which == 1) CreateValueProxies(list, s, indexes);
    if (c.which == 2) CreateColumnValueProxies(list, s, columns);
    std::vector<int32_t> got;
    for (auto& p : list.Proxies) got.push_back(p->get_ColumnIndex());
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(list.Row, 0) << c.what;
  }
}

// Both kinds of proxy answer a null cell as null: false from the GetValueAs forms, the null
// values (False, NaN, NaN, 0, empty) from the As forms.
TEST(ColumnValueProxies, NullCells) {
  auto t = OpenTable();
  IQZDataSource* source = AsSource(t.get());
  for (int32_t column : {0, 1}) {
    Ref<TQZColumnValueProxy> proxies[] = {
        Ref<TQZColumnValueProxy>(Make<TQZColumnProxy>(source->get_Columns()->ColumnAt(column))),
        Ref<TQZColumnValueProxy>(
            Make<TQZDataSourceValueProxy>(Ref<IQZDataSource>(source), column))};
    for (auto& p : proxies) {
      SCOPED_TRACE(column);
      p->set_Row(2);
      EXPECT_TRUE(p->get_IsNull());
      int64_t i = 5;
      EXPECT_FALSE(p->GetValueAsInteger(i));
      std::string s = "stale";
      EXPECT_FALSE(p->GetValueAsString(s));
      EXPECT_EQ(s, "");
      EXPECT_TRUE(std::isnan(p->get_AsFloat()));
      EXPECT_TRUE(std::isnan(p->get_AsDateTime()));
      EXPECT_EQ(p->get_AsInteger(), 0);
      EXPECT_EQ(p->get_AsString(), "");
      p->set_Row(0);
      EXPECT_FALSE(p->get_IsNull());
      EXPECT_TRUE(p->GetValueAsString(s));
      EXPECT_EQ(s, column == 0 ? "0" : "row 0");
    }
  }
}

TEST(ColumnValueProxies, ColumnProxyAsksTheIndexOfItsColumn) {
  auto t = OpenTable();
  Ref<TQZColumnValueProxy> p(Make<TQZColumnProxy>(AsSource(t.get())->get_Columns()->ColumnAt(1)));
  EXPECT_EQ(p->get_DataType(), dtString);
  EXPECT_EQ(p->get_Row(), 0);
  EXPECT_EQ(p->get_ColumnIndex(), 1);
}

TEST(ColumnValueProxies, SearchInValueLists) {
  auto t = OpenTable();
  TQZColumnValueProxies list;
  CreateAllValueProxies(list, AsSource(t.get()));
  Owned<TQZCustomTypedList> ints(NewTypedList(dtInteger));
  ints->SetCount(2);
  ints->SetAsInteger(0, 5);
  ints->SetAsInteger(1, 1);
  TQZColumnValueProxy* id = list.Proxies[0].get();
  TQZCustomTypedList* none = nullptr;
  EXPECT_EQ(id->IndexIn(none), -1);
  EXPECT_FALSE(id->ExistsIn(none));
  EXPECT_EQ(id->IndexIn(ints.get()), -1);  // 0
  EXPECT_FALSE(id->ExistsIn(ints.get()));
  SetValueProxiesRow(list, 1);
  EXPECT_EQ(id->IndexIn(ints.get()), 1);
  EXPECT_TRUE(id->ExistsIn(ints.get()));
}

// Records the rows read as reals.
class TCountingReader : public testing::TTestReader {
  QZ_CLASS(TCountingReader, testing::TTestReader)

 public:
  TCountingReader(const testing::TTestRows* rows, const std::vector<Variant>* current,
                  std::vector<int64_t>* reads) noexcept
      : TTestReader(rows, current, 0, dtFloat), fReads(reads) {}
  bool GetValueAsFloat(int64_t i, double& v) override {
    fReads->push_back(i);
    return TTestReader::GetValueAsFloat(i, v);
  }

 private:
  std::vector<int64_t>* fReads;
};

// One real column: i in row i, null in every row divisible by 7 but row 0.
class TCountingTable : public TFixedInputTable {
  QZ_CLASS(TCountingTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;
  std::vector<int64_t> Reads;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t, TQZDataType) override {
    return Ref<IQZValuesReader>(Make<TCountingReader>(&Rows, &PendingRow, &Reads).get());
  }
};

Owned<TCountingTable> CountingTable(int64_t rows) {
  Owned<TCountingTable> t = NewOwned<TCountingTable>();
  t->AddDef(dtFloat, "X");
  for (int64_t i = 0; i < rows; ++i)
    t->Rows.push_back({i % 7 == 0 && i > 0 ? Variant::Null() : Variant(static_cast<double>(i))});
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

uint64_t Expected(int64_t row) {
  return row % 7 == 0 && row > 0 ? 0xFFF8000000000000u : Bits(static_cast<double>(row));
}

std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> r;
  for (int64_t i = from; i <= to; ++i) r.push_back(i);
  return r;
}

TEST(ProxyFloatArray, SmallTablesAreKeptWholeLargerOnesPaged) {
  struct Case {
    int64_t rows;
    TQZProxyFloatMode mode;
    TQZProxyFloatArray::TKind kind;
  };
  const Case cases[] = {
      {8192, pfmCached, TQZProxyFloatArray::kWhole},
      {8193, pfmCached, TQZProxyFloatArray::kPaged},
      {8193, pfmFullyCached, TQZProxyFloatArray::kWhole},
      {0, pfmCached, TQZProxyFloatArray::kWhole},
      {8193, pfmPlain, TQZProxyFloatArray::kPlain},
  };
  for (const Case& c : cases) {
    auto t = CountingTable(c.rows);
    Ref<TQZProxyFloatArray> a(Make<TQZProxyFloatArray>(AsSource(t.get()), 0, c.mode));
    EXPECT_EQ(a->Kind(), c.kind) << c.rows << " " << c.mode;
    EXPECT_EQ(a->get_Count(), c.rows);
  }
}

// Every mode reads the same values, nulls as the NaN FFF8000000000000, whatever the order of
// the reads: descending, and alternating between pages that share a slot.
TEST(ProxyFloatArray, EveryModeReadsTheColumn) {
  const int64_t n = 8193 + 300;
  auto t = CountingTable(n);
  std::vector<int64_t> order;
  for (int64_t i = n - 1; i >= 0; --i) order.push_back(i);
  for (int64_t i = 0; i + 2048 < n; i += 37) {
    order.push_back(i);
    order.push_back(i + 2048);
  }
  for (TQZProxyFloatMode mode : {pfmPlain, pfmCached, pfmFullyCached}) {
    Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, mode);
    for (int64_t row : order) {
      ASSERT_EQ(Bits(a->get_Items(row)), Expected(row)) << "mode " << mode << " row " << row;
    }
  }
}

TEST(ProxyFloatArray, WholeTablesReadEachRowOnce) {
  auto t = CountingTable(20);
  Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, pfmCached);
  EXPECT_EQ(a->get_Items(10), 10.0);
  EXPECT_EQ(t->Reads, Range(0, 10));
  EXPECT_EQ(a->get_Items(5), 5.0);
  EXPECT_EQ(t->Reads, Range(0, 10));
  EXPECT_TRUE(std::isnan(a->get_Items(14)));
  EXPECT_EQ(t->Reads, Range(0, 14));
}

TEST(ProxyFloatArray, PagesAreReadWholeAndTheLastOneUpToTheLastRow) {
  auto t = CountingTable(8193);
  Ref<IArray<double>> a = CreateProxyFloatArray(AsSource(t.get()), 0, pfmCached);
  EXPECT_EQ(a->get_Items(8192), 8192.0);  // the last page holds one row
  EXPECT_EQ(t->Reads, Range(8192, 8192));
  t->Reads.clear();
  EXPECT_EQ(a->get_Items(130), 130.0);
  EXPECT_EQ(a->get_Items(255), 255.0);
  EXPECT_EQ(t->Reads, Range(128, 255));
  t->Reads.clear();
  EXPECT_EQ(a->get_Items(128 * 17), 128.0 * 17);  // page 17 takes the slot of page 1
  EXPECT_EQ(a->get_Items(129), 129.0);
  std::vector<int64_t> expected = Range(128 * 17, 128 * 18 - 1);
  for (int64_t r : Range(128, 255)) expected.push_back(r);
  EXPECT_EQ(t->Reads, expected);
}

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
  EXPECT_TRUE(t->Reads.empty());
}

}  // namespace
}  // namespace qz
