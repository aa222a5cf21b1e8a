// The table-to-tree node's run: rows written into a real materialised tree through its writer,
// read back through the tree's reader; the index set; the template's links to the input
// columns, their type rules and errors; a template linked, paired with its output tree and run.
#include "nodes/transform/conversion/data_to_tree_rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/table/testing/fake_table.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/node_infos.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"
#include "nodes/transform/conversion/data_to_tree_links.h"
#include "nodes/transform/conversion/testing/tree_kit.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::I;
using testing::N;
using testing::S;
using testing::Table;
using testing::TProxyShape;
using testing::TTree;

// Root{Name, Items[]{Value}}, and its variants with an index column and nested arrays.
std::vector<TProxyShape> NameItems() {
  // Items has no data type of its own and is flagged as an array. Having one below it, the root
  // can continue over many rows, which most of the cases here rely on.
  return {{"Name", dtString}, {"Items", dtNone, true, prtRequired, {{"Value", dtInteger}}}};
}

struct TCase {
  const char* what;
  std::vector<std::vector<Variant>> rows;
  // Expected text as the tree helper prints it: root and items give the number of elements and, in
  // brackets, the position of each one's parent, with -1 for none, so 2(0,0) is two elements under
  // the first root. name and value list the values in order, with - for a null.
  std::string root, items, name, value;
  int64_t notWritten, firstNotWritten;
};

TEST(DataToTreeRowsTest, NameWithItemsTable) {
  // Name from column 0, Items' Value from column 1, Items' index (when used) from column 2.
  const std::vector<TCase> cases = {
      {"one root, Name once, two Items",
       {{S("alpha"), I(1), N}, {S("alpha"), I(2), N}},
       "1(-1)",
       "2(0,0)",
       "alpha",
       "1,2",
       0,
       -1},
      {"a changed Name continues the root",
       {{S("alpha"), I(1), N}, {S("beta"), I(2), N}},
       "1(-1)",
       "2(0,0)",
       "alpha",
       "1,2",
       0,
       -1},
      {"an all-null row closes the root",
       {{S("a"), I(1), N}, {N, N, N}, {S("b"), I(3), N}},
       "1(-1)",
       "1(0)",
       "a",
       "1",
       2,
       1},
      {"an item with a null value is skipped",
       {{S("a"), I(1), N}, {S("a"), N, N}, {S("a"), I(3), N}},
       "1(-1)",
       "2(0,0)",
       "a",
       "1,3",
       1,
       1},
      {"a single row", {{S("a"), I(7), N}}, "1(-1)", "1(0)", "a", "7", 0, -1},
      {"a first row of nulls writes the root", {{N, N, N}}, "1(-1)", "0()", "-", "", 0, -1},
  };
  for (const TCase& c : cases) {
    TTree tree(NameItems());
    // The two numbers after the path are the source column and the index column, with -1 for none.
    // Items has neither here, so each row with a value opens an element.
    auto map = tree.Map("Root", -1, -1,
                        {tree.Map("Root/Name", 0),
                         tree.Map("Root/Items", -1, -1, {tree.Map("Root/Items/Value", 1)})});
    auto table = Table({dtString, dtInteger, dtInteger}, c.rows);
    std::string error;
    TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
    // An error raised by the run arrives as text, so an empty string shows that the run ended
    // normally.
    EXPECT_EQ(error, "") << c.what;
    EXPECT_EQ(tree.Rows("Root"), c.root) << c.what;
    EXPECT_EQ(tree.Rows("Root/Items"), c.items) << c.what;
    EXPECT_EQ(tree.Values("Root/Name", "Root"), c.name) << c.what;
    EXPECT_EQ(tree.Values("Root/Items/Value", "Root/Items"), c.value) << c.what;
    EXPECT_EQ(out.RowsRead, static_cast<int64_t>(c.rows.size())) << c.what;
    EXPECT_EQ(out.RowsNotWritten, c.notWritten) << c.what;
    EXPECT_EQ(out.FirstRowNotWritten, c.firstNotWritten) << c.what;
    EXPECT_FALSE(out.Cancelled) << c.what;
  }
}

TEST(DataToTreeRowsTest, RootWithoutArraysKeepsTheFirstRowAndSaysSo) {
  TTree tree({{"Name", dtString}, {"Value", dtInteger}});
  auto map = tree.Map("Root", -1, -1, {tree.Map("Root/Name", 0), tree.Map("Root/Value", 1)});
  auto table =
      Table({dtString, dtInteger}, {{S("alpha"), I(1)}, {S("beta"), I(2)}, {S("g"), I(3)}});
  // Row 0 opens the root and writes both values. With no array below it the root cannot continue,
  // so Decide skips rows 1 and 2 and the first of these closes it.
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map);
  EXPECT_EQ(tree.Rows("Root"), "1(-1)");
  EXPECT_EQ(tree.Values("Root/Name", "Root"), "alpha");
  EXPECT_EQ(tree.Values("Root/Value", "Root"), "1");
  EXPECT_EQ(out.RowsNotWritten, 2);
  EXPECT_EQ(out.FirstRowNotWritten, 1);
  // The outcome holds position 1 counted from 0, and the text adds one, which gives row 2.
  EXPECT_EQ(out.Warning(),
            "2 row(s) of the table not written into the data tree, the first of them row 2");
}

TEST(DataToTreeRowsTest, IndexColumnOpensAnElementPerNewValue) {
  // A row continuing an element whose value is written already writes nothing: the run counts
  // it and names the first such row.
  struct TIndexCase {
    // The index column alone tells the cases apart; the other two columns are filled in by the
    // loop below.
    std::vector<int64_t> index;
    std::string items, value, error;
    int64_t notWritten = 0, firstNotWritten = -1;
  };
  // For 1, 1, 2 the second row continues element 1, whose value 10 is already written, so 11 is
  // lost and row 1 is counted. 3, 2, 1 extends the range downwards and 1, 3, 2 goes through the
  // hash set, yet both open three elements in row order, as nothing is sorted. For 1, 2, 1 the
  // third row raises after two elements are written. For 5, 5, 5 one element takes the first value
  // and two rows are counted.
  const std::vector<TIndexCase> cases = {
      {{1, 1, 2}, "2(0,0)", "10,12", "", 1, 1},
      {{1, 2, 3}, "3(0,0,0)", "10,11,12", ""},
      {{3, 2, 1}, "3(0,0,0)", "10,11,12", ""},
      {{1, 3, 2}, "3(0,0,0)", "10,11,12", ""},
      {{1, 2, 1}, "2(0,0)", "10,11", "Invalid repeated value of global index of \"Items\" node: 1"},
      {{5, 5, 5}, "1(0)", "10", "", 2, 1},
      {{1, 2, 2}, "2(0,0)", "10,11", "", 1, 2},
  };
  for (const TIndexCase& c : cases) {
    TTree tree(NameItems());
    auto map = tree.Map("Root", -1, -1,
                        {tree.Map("Root/Name", 0),
                         tree.Map("Root/Items", -1, 2, {tree.Map("Root/Items/Value", 1)})});
    std::vector<std::vector<Variant>> rows;
    // The values run 10, 11, 12, so each value found in the tree names the row it came from.
    for (size_t i = 0; i < c.index.size(); ++i)
      rows.push_back({S("r"), I(10 + static_cast<int64_t>(i)), I(c.index[i])});
    auto table = Table({dtString, dtInteger, dtInteger}, rows);
    std::string error;
    const TQZDataToTreeOutcome out =
        tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
    const std::string what = ::testing::PrintToString(c.index);
    EXPECT_EQ(error, c.error) << what;
    // A run that raises returns no outcome, so the counts are compared only for the cases that end
    // normally.
    if (c.error.empty()) {
      EXPECT_EQ(out.RowsNotWritten, c.notWritten) << what;
      EXPECT_EQ(out.FirstRowNotWritten, c.firstNotWritten) << what;
    }
    // The open nodes were closed before the error left the run: what was written is there.
    EXPECT_EQ(tree.Rows("Root"), "1(-1)") << what;
    // Checked for the failing case as well: the two elements opened before the repeated 1 are in
    // the tree.
    EXPECT_EQ(tree.Rows("Root/Items"), c.items) << what;
    EXPECT_EQ(tree.Values("Root/Items/Value", "Root/Items"), c.value) << what;
  }
}

TEST(DataToTreeRowsTest, IndexSetRestartsForEveryParentInstance) {
  // Orders[] indexed by column 0, their Items[] indexed by column 1, Value from column 2.
  TTree tree({{"Orders",
               dtNone,
               true,
               prtRequired,
               {{"Items", dtNone, true, prtRequired, {{"Value", dtInteger}}}}}});
  // Each array has an index column of its own, so each keeps its own set of seen values; that of
  // Items belongs to one order at a time.
  auto map = tree.Map(
      "Root", -1, -1,
      {tree.Map("Root/Orders", -1, 0,
                {tree.Map("Root/Orders/Items", -1, 1, {tree.Map("Root/Orders/Items/Value", 2)})})});
  // Row 2 opens order 2, which clears the set of Items, so item index 1 is accepted a second time.
  // Row 3 has no order index: Orders is skipped and its Items are not visited, although their own
  // index 3 is new.
  auto table = Table({dtInteger, dtInteger, dtInteger},
                     {{I(1), I(1), I(5)}, {I(1), I(2), I(6)}, {I(2), I(1), I(7)}, {N, I(3), I(8)}});
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree.Rows("Root/Orders"), "2(0,0)");
  EXPECT_EQ(tree.Rows("Root/Orders/Items"), "3(0,0,1)");
  EXPECT_EQ(tree.Values("Root/Orders/Items/Value", "Root/Orders/Items"), "5,6,7");
  // The null index skips its row, and the run says so.
  EXPECT_EQ(out.RowsNotWritten, 1);
  // Position 3 is the last row. The root stays open on it because the item index is not null, but
  // nothing below is written.
  EXPECT_EQ(out.FirstRowNotWritten, 3);
}

TEST(DataToTreeRowsTest, RepeatedElementContinuesOnlyWithArraysBelowIt) {
  // Items[]{K, Sub[]{V}}: repeated K continues the element; Flat[]{K}: a new one every row.
  TTree tree({{"Items",
               dtNone,
               true,
               prtRequired,
               {{"K", dtString}, {"Sub", dtNone, true, prtRequired, {{"V", dtInteger}}}}},
              {"Flat", dtNone, true, prtRequired, {{"K", dtString}}}});
  auto map =
      tree.Map("Root", -1, -1,
               {tree.Map("Root/Items", -1, -1,
                         {tree.Map("Root/Items/K", 0),
                          tree.Map("Root/Items/Sub", -1, -1, {tree.Map("Root/Items/Sub/V", 1)})}),
                tree.Map("Root/Flat", -1, -1, {tree.Map("Root/Flat/K", 0)})});
  // Row 1 repeats x, so Items continues and only Sub gets an element, while Flat opens another one
  // for the same x. Row 2 brings y: a new Items element, and the third Sub element goes under it,
  // which gives 3(0,0,1).
  auto table = Table({dtString, dtInteger}, {{S("x"), I(1)}, {S("x"), I(2)}, {S("y"), I(3)}});
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map);
  EXPECT_EQ(tree.Rows("Root/Items"), "2(0,0)");
  EXPECT_EQ(tree.Values("Root/Items/K", "Root/Items"), "x,y");
  EXPECT_EQ(tree.Rows("Root/Items/Sub"), "3(0,0,1)");
  EXPECT_EQ(tree.Values("Root/Items/Sub/V", "Root/Items/Sub"), "1,2,3");
  EXPECT_EQ(tree.Values("Root/Flat/K", "Root/Flat"), "x,x,y");
  // Row 1 would go uncounted even without Flat, since the new Sub element already is a write.
  EXPECT_EQ(out.RowsNotWritten, 0);
}

TEST(DataToTreeRowsTest, EmptyTableWritesTheRootEmptyAndUnlinkedValuesAreNull) {
  TTree tree(NameItems());
  // Name has no column. Such a node is still part of the mapping and gets cleared when its parent
  // opens, while a node left out of the mapping is not visited.
  auto map = tree.Map(
      "Root", -1, -1,
      {tree.Map("Root/Name"), tree.Map("Root/Items", -1, -1, {tree.Map("Root/Items/Value", 1)})});
  auto empty = Table({dtString, dtInteger}, {});
  tree.Write(static_cast<IQZDataSource*>(empty.get()), map);
  // With no rows the run appends and posts the root alone and returns before any value node is
  // visited.
  EXPECT_EQ(tree.Rows("Root"), "1(-1)");
  EXPECT_EQ(tree.Rows("Root/Items"), "0()");

  // A second tree with a mapping of its own, since the targets of a mapping are the nodes of one
  // output tree.
  TTree filled(NameItems());
  auto map2 = filled.Map("Root", -1, -1,
                         {filled.Map("Root/Name"),
                          filled.Map("Root/Items", -1, -1, {filled.Map("Root/Items/Value", 1)})});
  auto table = Table({dtString, dtInteger}, {{S("a"), I(4)}});
  filled.Write(static_cast<IQZDataSource*>(table.get()), map2);
  // The null comes from the missing column and not from the data: the row does hold a name in
  // column 0.
  EXPECT_EQ(filled.Values("Root/Name", "Root"), "-");
  EXPECT_EQ(filled.Values("Root/Items/Value", "Root/Items"), "4");
}

// An array root: over an empty table nothing is written (no element, the run ends without an
// error); over rows each row whose own values differ from the previous row's opens an element,
// an equal one continues it with its arrays.
TEST(DataToTreeRowsTest, AnArrayRootWritesNothingForAnEmptyTableAndAnElementPerNewValue) {
  struct TArrayRootCase {
    const char* what;
    std::vector<std::vector<Variant>> rows;
    std::string root, items, name, value;
  };
  // For two names the second row differs in Name, so the root opens again and the second item goes
  // under root 1, printed as 2(0,1). With one name the own values repeat, the root continues, and
  // both items share root 0. The empty table gives 0() where a root that is no array would give
  // one element.
  const TArrayRootCase cases[] = {
      {"an empty table", {}, "0()", "0()", "", ""},
      {"two names",
       {{S("alpha"), I(1)}, {S("beta"), I(2)}},
       "2(-1,-1)",
       "2(0,1)",
       "alpha,beta",
       "1,2"},
      {"one name twice",
       {{S("alpha"), I(1)}, {S("alpha"), I(2)}},
       "1(-1)",
       "2(0,0)",
       "alpha",
       "1,2"},
  };
  for (const TArrayRootCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTree tree(NameItems(), true);
    // Stops the case early if the fixture's root is no array; the cases would then test the other
    // kind of root.
    ASSERT_TRUE(tree.Node("Root")->get_IsArray());
    auto map = tree.Map("Root", -1, -1,
                        {tree.Map("Root/Name", 0),
                         tree.Map("Root/Items", -1, -1, {tree.Map("Root/Items/Value", 1)})});
    // The run looks at the flag in the mapping and not at the tree node, so the flag is checked
    // here as well.
    ASSERT_TRUE(map.IsArray);
    auto table = Table({dtString, dtInteger}, c.rows);
    std::string error;
    TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(tree.Rows("Root"), c.root);
    EXPECT_EQ(tree.Rows("Root/Items"), c.items);
    EXPECT_EQ(tree.Values("Root/Name", "Root"), c.name);
    EXPECT_EQ(tree.Values("Root/Items/Value", "Root/Items"), c.value);
    EXPECT_EQ(out.RowsRead, static_cast<int64_t>(c.rows.size()));
    EXPECT_EQ(out.RowsNotWritten, 0);
    EXPECT_FALSE(out.Cancelled);
  }
}

TEST(DataToTreeRowsTest, CancellationStopsAfterTheCurrentRowAndClosesTheNodes) {
  TTree tree(NameItems());
  auto map = tree.Map("Root", -1, -1,
                      {tree.Map("Root/Name", 0),
                       tree.Map("Root/Items", -1, -1, {tree.Map("Root/Items/Value", 1)})});
  auto table = Table({dtString, dtInteger}, {{S("a"), I(1)}, {S("a"), I(2)}, {S("a"), I(3)}});
  // Counts how often the run asks whether to go on. The first answer is 1 < 2, true; the second is
  // 2 < 2, false, so the run stops after its second row and the third is not read.
  int steps = 0;
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error,
                                        [&] { return ++steps < 2; });
  EXPECT_EQ(error, "");
  EXPECT_TRUE(out.Cancelled);
  // The row after which the run was stopped is complete and counts as read.
  EXPECT_EQ(out.RowsRead, 2);
  // Both elements can be read back because leaving the loop closes the open nodes just as the
  // normal end does.
  EXPECT_EQ(tree.Rows("Root/Items"), "2(0,0)");
}

TEST(DataToTreeRowsTest, ValuesOfEveryTypeAndAVariantIndexReachTheTree) {
  // Items[]{B, D, F, I, S, V}, indexed by a Variant column (6); a null cell stays null.
  TTree tree({{"Items",
               dtNone,
               true,
               prtRequired,
               {{"B", dtBoolean},
                {"D", dtDateTime},
                {"F", dtFloat},
                {"I", dtInteger},
                {"S", dtString},
                {"V", dtVariant}}}});
  std::vector<TQZDataToTreeMapping> values;
  // Counts up with the names below, so their order has to match the first six columns of the
  // table; column 6 is left for the index.
  int32_t column = 0;
  for (const char* n : {"B", "D", "F", "I", "S", "V"})
    values.push_back(tree.Map(std::string("Root/Items/") + n, column++));
  auto map = tree.Map("Root", -1, -1, {tree.Map("Root/Items", -1, 6, std::move(values))});
  // Row 1 has nothing but its index 2, which is enough to open an element and to write a null into
  // each value. Row 2 carries real values but repeats index 2, so none of them replaces those
  // nulls.
  auto table =
      Table({dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant, dtVariant},
            {{Variant(true), Variant::Date(45000.5), Variant(2.5), I(-3), S("x"), I(9), I(1)},
             {N, N, N, N, N, N, I(2)},
             {Variant(false), N, Variant(-0.5), I(4), S(""), S("v"), I(2)}});
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree.Rows("Root/Items"), "2(0,0)");
  EXPECT_EQ(tree.Values("Root/Items/I", "Root/Items"), "-3,-");
  EXPECT_EQ(tree.Values("Root/Items/F", "Root/Items"), "2.5,-");
  EXPECT_EQ(tree.Values("Root/Items/S", "Root/Items"), "x,-");
  EXPECT_EQ(tree.Values("Root/Items/V", "Root/Items"), "9,-");
  EXPECT_EQ(tree.Values("Root/Items/B", "Root/Items"), "True,-");
  // The date is not compared as text. It is enough that the first entry is no null and the second
  // one is.
  const std::string dates = tree.Values("Root/Items/D", "Root/Items");
  EXPECT_NE(dates.front(), '-') << dates;
  EXPECT_EQ(dates.back(), '-') << dates;
  // The third row repeats index 2 on consecutive rows: it continues element 2 and is counted.
  EXPECT_EQ(out.RowsNotWritten, 1);
  EXPECT_EQ(out.FirstRowNotWritten, 2);
}

TEST(DataToTreeRowsTest, AVariantIndexThatIsNoWholeNumberSkipsItsRow) {
  TTree tree(NameItems());
  auto map = tree.Map(
      "Root", -1, -1,
      {tree.Map("Root/Name", 0), tree.Map("Root/Items", -1, 2, {tree.Map("Root/Items/Value", 1)})});
  // The index values are 1, no number, 2.5, 2.0 and the text 3. The second and third are no whole
  // numbers and skip their rows; 2.0 counts as 2 and the text as 3, so the rows with 1, 4 and 5
  // open elements.
  auto table = Table({dtString, dtInteger, dtVariant}, {{S("r"), I(1), I(1)},
                                                        {S("r"), I(2), S("two")},
                                                        {S("r"), I(3), Variant(2.5)},
                                                        {S("r"), I(4), Variant(2.0)},
                                                        {S("r"), I(5), S("3")}});
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree.Values("Root/Items/Value", "Root/Items"), "1,4,5");
  // The name in the skipped rows does not save them: it was written with the first row, when the
  // root opened.
  EXPECT_EQ(out.RowsNotWritten, 2);
  EXPECT_EQ(out.FirstRowNotWritten, 1);
}

// A Variant column that is an array's index and another node's value: a value that is no
// whole number skips its row for the array and is still the other node's value.
TEST(DataToTreeRowsTest, AVariantIndexThatIsNoWholeNumberIsStillAnotherNodesValue) {
  TTree tree({{"Key", dtVariant},
              {"Items", dtNone, true, prtRequired, {{"Value", dtInteger}, {"Key", dtVariant}}}});
  // Column 1 serves three times: as the value of the root's Key, as the index of Items and as the
  // value of the Key inside each element.
  auto map = tree.Map("Root", -1, -1,
                      {tree.Map("Root/Key", 1),
                       tree.Map("Root/Items", -1, 1,
                                {tree.Map("Root/Items/Value", 0), tree.Map("Root/Items/Key", 1)})});
  // Row 0 writes two as the root's Key and skips Items, so it still counts as written. Row 1 opens
  // element 5 and leaves the root's Key alone. Row 2 holds 2.5, no index, and has nothing left to
  // write, so it is the one that is counted.
  auto table =
      Table({dtInteger, dtVariant}, {{I(1), S("two")}, {I(2), I(5)}, {I(3), Variant(2.5)}});
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree.Values("Root/Key", "Root"), "two");
  EXPECT_EQ(tree.Values("Root/Items/Value", "Root/Items"), "2");
  EXPECT_EQ(tree.Values("Root/Items/Key", "Root/Items"), "5");
  EXPECT_EQ(out.RowsNotWritten, 1);
  EXPECT_EQ(out.FirstRowNotWritten, 2);
  EXPECT_EQ(out.Warning(),
            "1 row(s) of the table not written into the data tree, the first of them row 3");
}

TEST(DataToTreeRowsTest, TypeRulesOfLinks) {
  struct TTypeCase {
    TQZDataType node, column;
    bool compatible;
  };
  // The first type is the node's and the second the column's, and the order matters: Float from
  // Integer is accepted, Integer from Float is not. A Variant on either side matches any type but
  // dtNone.
  for (const TTypeCase& c : std::vector<TTypeCase>{{dtInteger, dtInteger, true},
                                                   {dtFloat, dtInteger, true},
                                                   {dtInteger, dtFloat, false},
                                                   {dtString, dtInteger, false},
                                                   {dtVariant, dtString, true},
                                                   {dtVariant, dtNone, false},
                                                   {dtDateTime, dtVariant, true},
                                                   {dtNone, dtVariant, false},
                                                   {dtBoolean, dtDateTime, false}})
    EXPECT_EQ(DataToTreeTypesCompatible(c.node, c.column), c.compatible)
        << int(c.node) << " " << int(c.column);
  for (TQZDataType t : {dtInteger, dtVariant}) EXPECT_TRUE(DataToTreeIndexTypeValid(t));
  for (TQZDataType t : {dtFloat, dtString, dtBoolean, dtDateTime, dtNone})
    EXPECT_FALSE(DataToTreeIndexTypeValid(t));
}

TEST(DataToTreeRowsTest, IndexSetStaysARangeWhileValuesArriveWithoutGaps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct TSetCase {
    std::vector<int64_t> values;
    std::vector<bool> added;
    bool range;
  };
  // 3, 2, 1, 4 grows the range at both ends. In 1, 3, 2, 3 the 3 leaves a gap and starts the hash
  // set, and the 2 that fills the gap later does not turn it back into a range. The last two cases
  // put the two extreme values next to each other: if the ends wrapped, they would count as
  // neighbours and the set would stay a range.
  const std::vector<TSetCase> cases = {
      {{1, 2, 3, 2}, {true, true, true, false}, true},
      {{3, 2, 1, 4}, {true, true, true, true}, true},
      {{1, 3, 2, 3}, {true, true, true, false}, false},
      {{kMax - 1, kMax, kMin}, {true, true, true}, false},
      {{kMin + 1, kMin, kMax}, {true, true, true}, false},
  };
  for (const TSetCase& c : cases) {
    TQZDataToTreeIndexSet set;
    std::vector<bool> added;
    // Add's answer is kept for each value, so a wrong one shows at its place in the sequence.
    for (int64_t v : c.values) added.push_back(set.Add(v));
    EXPECT_EQ(added, c.added) << ::testing::PrintToString(c.values);
    EXPECT_EQ(set.IsRange(), c.range) << ::testing::PrintToString(c.values);
    set.Clear();
    // The first value was present before Clear, so its being new again shows that nothing of the
    // old range or set is left.
    EXPECT_TRUE(set.Add(c.values[0]));
  }
}

// Root{Name (String), Price (Float), Rec{X (Integer)}, Items[]{Value (Integer)}, Any (Variant)}.
class TTemplate {
 public:
  // Rec and Items are the two containers, and only Items is an array as well. That gives the link
  // tests one node for each kind of refusal.
  TTemplate() {
    Name = Add(fTree->RootDef(), "Name", dtString);
    Price = Add(fTree->RootDef(), "Price", dtFloat);
    Rec = Add(fTree->RootDef(), "Rec", dtNone, true);
    X = Add(Rec, "X", dtInteger);
    Items = Add(fTree->RootDef(), "Items", dtNone, true, true);
    Value = Add(Items, "Value", dtInteger);
    Any = Add(fTree->RootDef(), "Any", dtVariant);
  }
  IQZDataTreeNodeInfo* Root() { return Info(fTree->RootDef()); }
  static IQZDataTreeNodeInfo* Info(TQZDataTreeNodeDef* d) {
    return static_cast<IQZDataTreeNodeDef*>(d);
  }
  TQZDataToTreeLinkOf LinkOf() {
    // Captures this and looks into Links at each call, so links changed later are seen, and the
    // returned function must not be used after the template is gone.
    return [this](IQZDataTreeNodeInfo* node) {
      auto it = Links.find(node->get_Name());
      // A node without an entry gets an empty link, so a test sets only the links it is about.
      return it == Links.end() ? TQZDataToTreeLink{} : it->second;
    };
  }
  void Link(TQZDataTreeNodeDef* d, std::string source, std::string index = {}) {
    // Keyed by name alone, so the node names must differ across the whole template. A second call
    // for a node replaces its earlier link.
    Links[d->get_Name()] = {std::move(source), std::move(index)};
  }
  // Plain pointers to definitions in fTree, valid as long as the template lives.
  TQZDataTreeNodeDef *Name, *Price, *Rec, *X, *Items, *Value, *Any;
  std::map<std::string, TQZDataToTreeLink> Links;  // by node name

 private:
  static TQZDataTreeNodeDef* Add(TQZDataTreeNodeDef* parent, const char* name, TQZDataType type,
                                 bool container = false, bool array = false) {
    TQZDataTreeNodeDef* d = parent->SubNodeDefs()->AddDef();
    d->SetName(name);
    // A container gets no data type, and a value node gets its type instead of the container flag.
    if (container)
      d->SetIsContainer(true);
    else
      d->SetDataType(type);
    d->SetIsArray(array);
    return d;
  }
  Owned<TQZDataTreeNodeDefTree> fTree = NewOwned<TQZDataTreeNodeDefTree>();
};

TEST(DataToTreeLinksTest, LinksAreCheckedForTheNodeAndTheColumnType) {
  RegisterDataModule();
  // Columns COL1 String, COL2 Float, COL3 Integer, COL4 Variant.
  auto table = Table({dtString, dtFloat, dtInteger, dtVariant}, {});
  Ref<IQZColumnInfos> columns = table->get_ColumnDefs();
  struct TLinkCase {
    const char* node;
    std::string source, index, error;
  };
  // The two Rec cases give the same error although the column Gone does not exist: a container
  // refuses a source column before the column is looked up. Float into Integer is refused for
  // Value, while Price accepts the reverse.
  const std::vector<TLinkCase> cases = {
      {"Name", "COL1", "", testing::kNoError},
      {"Price", "COL3", "", testing::kNoError},
      {"Value", "COL3", "", testing::kNoError},
      {"Value", "COL4", "", testing::kNoError},
      {"Any", "COL2", "", testing::kNoError},
      {"Items", "", "COL3", testing::kNoError},
      {"Items", "", "COL4", testing::kNoError},
      {"Value", "COL2", "", "Value node type is not compatible with COL2 source column type"},
      {"Name", "COL3", "", "Name node type is not compatible with COL3 source column type"},
      {"Rec", "COL1", "", "Failed to set the source column for Rec node-container"},
      {"Rec", "Gone", "", "Failed to set the source column for Rec node-container"},
      {"Value", "Gone", "", "Failed to find source Gone column for Value node"},
      {"Name", "", "COL3",
       "Failed to set the column with index for Name node that is not an array"},
      {"Items", "", "COL1",
       "Index type of Items node is not compatible with COL1 source column type"},
      {"Items", "", "COL2",
       "Index type of Items node is not compatible with COL2 source column type"},
      {"Items", "", "Gone", "Column with Gone index for Items node not found"},
  };
  for (const TLinkCase& c : cases) {
    TTemplate t;
    // X is missing here on purpose: it gets a valid link of its own in the second half of each
    // pass.
    std::map<std::string, TQZDataTreeNodeDef*> byName = {{"Name", t.Name},   {"Price", t.Price},
                                                         {"Rec", t.Rec},     {"Value", t.Value},
                                                         {"Items", t.Items}, {"Any", t.Any}};
    t.Link(byName.at(c.node), c.source, c.index);
    const std::string what = std::string(c.node) + " " + c.source + " " + c.index;
    // With the last argument true the first refused link raises, and its message is compared with
    // the expected one.
    EXPECT_EQ(ErrorOf([&] {
                ResolveDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), columns.get(), true);
              }),
              c.error)
        << what;
    // Without raising a refused link stays unresolved and the walk goes on.
    t.Link(t.X, "COL3");
    TQZDataToTreeMapping m;
    // The same links with the last argument false: no error may come out, even for a refused link.
    EXPECT_EQ(ErrorOf([&] {
                m = ResolveDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), columns.get(), false);
              }),
              testing::kNoError)
        << what;
    const std::vector<int32_t> used = DataToTreeUsedColumns(m);
    const bool refused = c.error != testing::kNoError;
    // COL3 is position 2. Finding it shows that the walk went on to X inside Rec, and a count of
    // one shows that a column linked twice is listed once.
    EXPECT_EQ(std::count(used.begin(), used.end(), 2), 1) << what;  // X's COL3, once
    // One column is left when the link under test was refused or names COL3 itself, as X does. An
    // accepted link to another column, such as Name to COL1, makes it two.
    EXPECT_EQ(used.size(), refused || c.source == "COL3" || c.index == "COL3" ? 1u : 2u) << what;
  }
}

TEST(DataToTreeLinksTest, VerifyNeedsAUsedColumnAndAContainerNeverUsesOne) {
  RegisterDataModule();
  auto table = Table({dtString, dtInteger}, {});
  Ref<IQZColumnInfos> columns = table->get_ColumnDefs();
  TTemplate t;
  // No node has a link yet, so there is no column to process.
  EXPECT_EQ(ErrorOf([&] { VerifyDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), columns.get()); }),
            "No columns for processing specified");
  t.Link(t.Rec, "COL2");  // refused: never used
  TQZDataToTreeMapping m =
      ResolveDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), columns.get(), false);
  // The refused link leaves no trace in the mapping, so its column is not listed as used.
  EXPECT_TRUE(DataToTreeUsedColumns(m).empty());
  t.Link(t.Rec, "");
  t.Link(t.Name, "COL1");
  EXPECT_EQ(ErrorOf([&] { VerifyDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), columns.get()); }),
            testing::kNoError);
  // A column removed from the input since it was linked.
  auto fewer = Table({dtInteger}, {});
  Ref<IQZColumnInfos> left = fewer->get_ColumnDefs();
  // The table now has COL1 only, and it is an Integer column. Value linked to it is valid, so the
  // single error left to report is the missing COL2 of Name.
  t.Link(t.Name, "COL2");
  t.Link(t.Value, "COL1");
  EXPECT_EQ(ErrorOf([&] { VerifyDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), left.get()); }),
            "Failed to find source COL2 column for Name node");
}

TEST(DataToTreeLinksTest, LinkedTemplateWritesItsOutputTree) {
  RegisterDataModule();
  TTemplate t;
  t.Link(t.Name, "COL1");
  t.Link(t.Items, "", "COL3");
  t.Link(t.Value, "COL2");
  // The index column reads 1, 1, 2: rows 0 and 2 open elements with 10 and 12, and row 1 continues
  // the first element without writing its 11.
  auto table =
      Table({dtString, dtInteger, dtInteger},
            {{S("alpha"), I(10), I(1)}, {S("alpha"), I(11), I(1)}, {S("alpha"), I(12), I(2)}});
  TQZDataToTreeMapping m =
      ResolveDataToTreeLinks(nullptr, t.Root(), t.LinkOf(), table->get_ColumnDefs().get(), true);
  // The output tree as the node copies the template.
  TTree tree({{"Name", dtString},
              {"Price", dtFloat},
              {"Rec", dtNone, false, prtRequired, {{"X", dtInteger}}},
              {"Items", dtNone, true, prtRequired, {{"Value", dtInteger}}},
              {"Any", dtVariant}});
  // Has to come before Write: the run writes nothing for a mapped node without a target.
  AttachDataToTreeTargets(m, tree.Node("Root").get());
  // Price, Rec and Any map nothing and are left out.
  ASSERT_EQ(m.Children.size(), 2u);
  // Checked after the size is asserted, since the index would otherwise run past the end of a
  // shorter list.
  EXPECT_EQ(m.Children[0].Target->get_Name(), "Name");
  EXPECT_EQ(m.Children[1].Target->get_Name(), "Items");
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), m, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(tree.Rows("Root"), "1(-1)");
  EXPECT_EQ(tree.Values("Root/Name", "Root"), "alpha");
  EXPECT_EQ(tree.Rows("Root/Items"), "2(0,0)");
  EXPECT_EQ(tree.Values("Root/Items/Value", "Root/Items"), "10,12");
  // The lost 11 is at position 1, which the text names as row 2.
  EXPECT_EQ(out.Warning(),
            "1 row(s) of the table not written into the data tree, the first of them row 2");
}

}  // namespace
}  // namespace qz
