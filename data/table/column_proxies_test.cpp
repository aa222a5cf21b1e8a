/*
 * Checks the proxies on a three-row table of Id and Name whose last row is null in both columns.
 * The tests cover building, moving and clearing a proxy list, null cells and column indexes for
 * both kinds of proxy, and searches in typed lists and unique value lists. OpenTable makes a fresh
 * table for each test.
 */
#include "data/table/column_proxies.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <utility>

#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"
#include "data/table/typed_lists.h"
#include "data/table/unique_values.h"

namespace qz {
namespace {

using testing::AsSource;
using testing::ErrorOf;
using testing::MakeInputTable;
using testing::TFixedInputTable;

// Id, Name: (0, "row 0"), (1, "row 1"), (null, null), open.
Owned<TFixedInputTable> OpenTable() {
  Owned<TFixedInputTable> t = MakeInputTable(2);
  // The null row goes in before Open; its index is 2, after the two rows of MakeInputTable(2).
  t->Rows.push_back({Variant::Null(), Variant::Null()});
  t->Open();
  return t;
}

TEST(ColumnValueProxies, ANewListStandsOnRowZero) {
  auto t = OpenTable();
  TQZColumnValueProxies list;
  // A stale row on an empty list shows that the Create routine sets Row back to 0 and does not
  // merely leave the default.
  list.Row = 7;
  CreateAllValueProxies(list, AsSource(t.get()));
  ASSERT_EQ(list.Proxies.size(), 2u);
  EXPECT_EQ(list.Row, 0);
  EXPECT_EQ(list.Proxies[0]->get_DataType(), dtInteger);
  EXPECT_EQ(list.Proxies[1]->get_DataType(), dtString);
  EXPECT_EQ(list.Proxies[1]->get_ColumnIndex(), 1);

  // Moving to the row the list stands on leaves a proxy moved on its own where it is.
  list.Proxies[0]->set_Row(1);
  // list.Row is already 0, so the call returns before its loop and the first proxy stays on row 1.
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
  // Out of order and with 1 twice: the list must keep the caller's order and give a repeated index
  // its own proxy, so three proxies stand over two columns.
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
    // Read back through get_ColumnIndex, so the check covers which column each proxy stands on and
    // not just how many there are.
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
    Ref<TQZCustomValueProxy> proxies[] = {
        Ref<TQZCustomValueProxy>(
            Make<TQZColumnValueProxy>(source->get_Columns()->ColumnAt(column))),
        Ref<TQZCustomValueProxy>(
            Make<TQZCustomDataSourceValueProxy>(Ref<IQZDataSource>(source), column))};
    for (auto& p : proxies) {
      SCOPED_TRACE(column);
      p->set_Row(2);
      EXPECT_TRUE(p->get_IsNull());
      int64_t i = 5;
      EXPECT_FALSE(p->GetValueAsInteger(i));
      // Starting with a text proves that GetValueAsString empties its argument even when it
      // answers false.
      std::string s = "stale";
      EXPECT_FALSE(p->GetValueAsString(s));
      EXPECT_EQ(s, "");
      EXPECT_TRUE(std::isnan(p->get_AsFloat()));
      EXPECT_TRUE(std::isnan(p->get_AsDateTime()));
      EXPECT_EQ(p->get_AsInteger(), 0);
      EXPECT_EQ(p->get_AsString(), "");
      // The same proxy goes back to a filled row, so a null answer must not be remembered. Id 0
      // then reads as the text "0".
      p->set_Row(0);
      EXPECT_FALSE(p->get_IsNull());
      EXPECT_TRUE(p->GetValueAsString(s));
      EXPECT_EQ(s, column == 0 ? "0" : "row 0");
    }
  }
}

TEST(ColumnValueProxies, ColumnProxyAsksTheIndexOfItsColumn) {
  auto t = OpenTable();
  Ref<TQZCustomValueProxy> p(
      Make<TQZColumnValueProxy>(AsSource(t.get())->get_Columns()->ColumnAt(1)));
  EXPECT_EQ(p->get_DataType(), dtString);
  EXPECT_EQ(p->get_Row(), 0);
  // The proxy starts with a negative index, so this first call asks the column and gets 1.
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
  TQZCustomValueProxy* id = list.Proxies[0].get();
  // A typed null pointer is needed here: the template deduces Values from it, which a bare nullptr
  // does not allow.
  TQZCustomTypedList* none = nullptr;
  EXPECT_EQ(id->IndexIn(none), -1);
  EXPECT_FALSE(id->ExistsIn(none));
  EXPECT_EQ(id->IndexIn(ints.get()), -1);  // 0
  EXPECT_FALSE(id->ExistsIn(ints.get()));
  SetValueProxiesRow(list, 1);
  // Id is now 1, which stands at position 1 of the list 5, 1; the answer is a position and not a
  // found flag.
  EXPECT_EQ(id->IndexIn(ints.get()), 1);
  EXPECT_TRUE(id->ExistsIn(ints.get()));
}

// Through the interface: a proxy is an IQZColumnValueProxy (and answers the query for
// IQZValue with it) that searches IQZValuesEx lists.
TEST(ColumnValueProxies, TheInterfaceSearchesValueLists) {
  auto t = OpenTable();
  IQZDataSource* source = AsSource(t.get());
  Ref<TQZEditableUniqueValues> values = Make<TQZEditableUniqueValues>();
  values->SetDataType(dtString);
  values->AddVariant(Variant("row 1"));
  // Added after "row 1" yet expected before it below, so positions follow the order of the values
  // and not the order of adding.
  values->AddVariant(Variant("a"));
  Ref<IQZValuesEx> list = values.As<IQZValuesEx>();
  ASSERT_TRUE(list);
  Ref<TQZCustomValueProxy> proxies[] = {
      Ref<TQZCustomValueProxy>(Make<TQZColumnValueProxy>(source->get_Columns()->ColumnAt(1))),
      Ref<TQZCustomValueProxy>(Make<TQZCustomDataSourceValueProxy>(Ref<IQZDataSource>(source), 1))};
  for (auto& p : proxies) {
    IQZColumnValueProxy* intf = p.get();  // no GUID: reached by conversion, not by a query
    Ref<IQZValue> value = p.As<IQZValue>();
    // The query must lead to the same IQZValue as the conversion, so that a row set through intf
    // is seen through value.
    ASSERT_EQ(value.get(), static_cast<IQZValue*>(intf));
    EXPECT_EQ(intf->get_ColumnIndex(), 1);
    EXPECT_EQ(intf->get_Row(), 0);
    EXPECT_EQ(intf->IndexIn(nullptr), -1);
    EXPECT_FALSE(intf->ExistsIn(nullptr));
    EXPECT_EQ(intf->IndexIn(list.get()), -1);  // "row 0"
    EXPECT_FALSE(intf->ExistsIn(list.get()));
    intf->set_Row(1);
    EXPECT_EQ(p->get_Row(), 1);
    EXPECT_EQ(value->get_AsString(), "row 1");
    EXPECT_EQ(intf->IndexIn(list.get()), 1);  // after "a"
    EXPECT_TRUE(intf->ExistsIn(list.get()));
  }
}

}  // namespace
}  // namespace qz
