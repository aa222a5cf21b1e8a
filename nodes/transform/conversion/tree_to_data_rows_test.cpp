// The tree-to-table node's run: a real materialised tree (written by the table-to-tree run)
// laid out as rows, its cells read back by token and row; the table -> tree -> table road.
#include "nodes/transform/conversion/tree_to_data_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nodes/transform/conversion/data_to_tree_rows.h"
#include "nodes/transform/conversion/testing/tree_kit.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::I;
using testing::N;
using testing::S;
using testing::Table;
using testing::TTree;

// Picks by node name.
TQZTreeToDataPickOf PickByName(std::map<std::string, TQZTreeToDataPick> picks) {
  // Nodes are matched by bare name, not by path, and a name that is not listed gets the default
  // pick, which selects nothing.
  return [picks = std::move(picks)](IQZDataTreeNodeInfo* node) {
    auto it = picks.find(node->get_Name());
    return it == picks.end() ? TQZTreeToDataPick{} : it->second;
  };
}

// "v0,v1,..." of a column over all rows; "-" for null.
std::string Column(TQZTreeToDataRows& rows, int32_t token) {
  std::string s;
  for (int64_t r = 0; r < rows.RowCount(); ++r) {
    s += r ? "," : "";
    // Asked first because the getters answer a null with 0 or an empty string, which would look
    // like a real value in the joined text.
    if (rows.IsNull(token, r)) {
      s += "-";
      continue;
    }
    // Even tokens refuse String requests, so the global index is read as Integer; value columns
    // are read as text whatever their type.
    if (token % 2 == 0) {
      int64_t v = 0;
      rows.GetValueAsInteger(token, r, v);
      s += std::to_string(v);
    } else {
      std::string v;
      rows.GetValueAsString(token, r, v);
      s += v;
    }
  }
  return s;
}

// Root{A[]{V}, B[]{W}}: A with 1, 2, 3 and B with 10, 11.
class TStacked {
 public:
  TStacked() {
    auto map = tree.Map("Root", -1, -1,
                        {tree.Map("Root/A", -1, -1, {tree.Map("Root/A/V", 0)}),
                         tree.Map("Root/B", -1, -1, {tree.Map("Root/B/W", 1)})});
    // Each table row fills V or W and leaves the other null, so it adds an element to one array
    // only: 3 to A and 2 to B.
    auto table =
        Table({dtInteger, dtInteger}, {{I(1), N}, {I(2), N}, {I(3), N}, {N, I(10)}, {N, I(11)}});
    tree.Write(static_cast<IQZDataSource*>(table.get()), map);
  }
  // Declared below the constructor but initialised before its body runs, so the body can already
  // map and write it.
  TTree tree{{{"A", dtNone, true, prtRequired, {{"V", dtInteger}}},
              {"B", dtNone, true, prtRequired, {{"W", dtInteger}}}}};
};

// V and W are nodes 0 and 1, so their values are tokens 1 and 3. A and B are unselected levels:
// A's index entries are 0, 1, 2 and two kNoRow, B's are three kNoRow and then 0, 1.
TEST(TreeToDataRowsTest, ArraysBelowOneRowAreStacked) {
  TStacked s;
  TQZTreeToDataRows rows;
  ASSERT_TRUE(
      rows.Build(s.tree.Tree(), PickByName({{"V", {true, false}}, {"W", {true, false}}}), true));
  EXPECT_EQ(rows.RowCount(), 5);
  EXPECT_EQ(Column(rows, 1), "1,2,3,-,-");
  EXPECT_EQ(Column(rows, 3), "-,-,-,10,11");
}

// Orders[]{O, Lines[]{L}}: o0 with l0, l1, l2; o1 without lines.
class TOrders {
 public:
  TOrders() {
    auto map = tree.Map(
        "Root", -1, -1,
        {tree.Map("Root/Orders", -1, -1,
                  {tree.Map("Root/Orders/O", 0),
                   tree.Map("Root/Orders/Lines", -1, -1, {tree.Map("Root/Orders/Lines/L", 1)})})});
    // The three o0 rows become one order, which the expected global index 0,0,0,1 relies on; the
    // null in the last row leaves o1 without a line.
    auto table = Table({dtString, dtString},
                       {{S("o0"), S("l0")}, {S("o0"), S("l1")}, {S("o0"), S("l2")}, {S("o1"), N}});
    tree.Write(static_cast<IQZDataSource*>(table.get()), map);
  }
  TTree tree{{{"Orders",
               dtNone,
               true,
               prtRequired,
               {{"O", dtString}, {"Lines", dtNone, true, prtRequired, {{"L", dtString}}}}}}};
};

TEST(TreeToDataRowsTest, NestedArraysSpanTheirParentsRows) {
  struct TCase {
    bool repeat;
    std::string orders;
  };
  // Only O differs between the cases. Without repeating, the order entries are 0, two flagged
  // zeros and 1: the value column reads the flagged ones as null, while the global index strips
  // the flag and stays 0,0,0,1.
  for (const TCase& c : {TCase{true, "o0,o0,o0,o1"}, TCase{false, "o0,-,-,o1"}}) {
    TOrders o;
    TQZTreeToDataRows rows;
    // Orders' global index (token 0), O (token 3), L (token 5), in walk order.
    ASSERT_TRUE(rows.Build(
        o.tree.Tree(),
        PickByName({{"Orders", {false, true}}, {"O", {true, false}}, {"L", {true, false}}}),
        c.repeat));
    EXPECT_EQ(rows.RowCount(), 4) << c.repeat;
    EXPECT_EQ(Column(rows, 0), "0,0,0,1") << c.repeat;
    EXPECT_EQ(Column(rows, 3), c.orders) << c.repeat;
    EXPECT_EQ(Column(rows, 5), "l0,l1,l2,-") << c.repeat;
    // Lines and the root also take part in the layout, as levels, but are not listed because they
    // own no tokens.
    ASSERT_EQ(rows.Selected().size(), 3u);
    EXPECT_EQ(rows.Selected()[0]->get_Name(), "Orders");
  }
}

TEST(TreeToDataRowsTest, GlobalIndexAnswersNumbersOnlyAndRowsAreChecked) {
  TOrders o;
  TQZTreeToDataRows rows;
  // Only the global index of Orders: one row per order.
  ASSERT_TRUE(rows.Build(o.tree.Tree(), PickByName({{"Orders", {false, true}}}), true));
  // Lines has nothing selected at or below it, so it is not a level of this layout and the three
  // lines of o0 do not widen its row.
  EXPECT_EQ(Column(rows, 0), "0,1");
  // With the lines: one row per line, an order without lines on a row of its own.
  ASSERT_TRUE(rows.Build(o.tree.Tree(),
                         PickByName({{"Orders", {false, true}}, {"L", {true, false}}}), true));
  EXPECT_EQ(rows.RowCount(), 4);
  double f = -1;
  // Output row 3 belongs to o1, the order with global index 1. f starts at -1 so that the answer
  // must have been written.
  EXPECT_TRUE(rows.GetValueAsFloat(0, 3, f));
  EXPECT_EQ(f, 1.0);
  EXPECT_EQ(rows.GetValueAsVariant(0, 2), Variant(int64_t{0}));
  struct TErrorCase {
    std::function<void()> call;
    std::string error;
  };
  std::string s;
  bool b = false;
  double d = 0;
  int64_t i = 0;
  // Two selected nodes give tokens 0 to 3 and four rows give 0 to 3. The first three cases use a
  // valid row and token, so the refusal can only come from the type.
  const std::vector<TErrorCase> cases = {
      {[&] { rows.GetValueAsString(0, 0, s); },
       "Invalid data type of the global node index: String"},
      {[&] { rows.GetValueAsBoolean(0, 0, b); },
       "Invalid data type of the global node index: Boolean"},
      {[&] { rows.GetValueAsDateTime(0, 0, d); },
       "Invalid data type of the global node index: Date/time"},
      {[&] { rows.GetValueAsInteger(0, 4, i); }, "Row number 4 is out of [0; 3] range"},
      {[&] { rows.IsNull(0, -1); }, "Row number -1 is out of [0; 3] range"},
      {[&] { rows.IsNull(4, 0); }, "Column number 4 is out of [0; 3] range"},
      {[&] { rows.GetValueAsVariant(-1, 0); }, "Column number -1 is out of [0; 3] range"},
  };
  for (const TErrorCase& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error);
}

TEST(TreeToDataRowsTest, AStoppedBuildPublishesNothing) {
  // With 3 lines, 2 orders and 1 root row the count pass asks step 6 times. Stopping at 1 and 3
  // breaks off inside the recursion; 6 is the root row, where the count is complete but the build
  // still has to answer false.
  for (int stopAt : {1, 3, 6}) {
    TOrders o;
    TQZTreeToDataRows rows;
    // A finished layout of 4 rows comes first, so that leftovers of it would show after the
    // stopped build.
    ASSERT_TRUE(rows.Build(o.tree.Tree(), PickByName({{"L", {true, false}}}), true));
    ASSERT_EQ(rows.RowCount(), 4);
    int steps = 0;
    EXPECT_FALSE(rows.Build(o.tree.Tree(), PickByName({{"L", {true, false}}}), true, [&] {
      return ++steps < stopAt;
    })) << stopAt;
    // Neither the earlier layout nor a row count without its rows is left.
    EXPECT_EQ(rows.RowCount(), 0) << stopAt;
    EXPECT_EQ(ErrorOf([&] { rows.IsNull(1, 0); }), "Row number 0 is out of [0; -1] range")
        << stopAt;
  }
}

TEST(TreeToDataRowsTest, AFailedBuildKeepsNothing) {
  TOrders o;
  TQZTreeToDataRows rows;
  ASSERT_TRUE(rows.Build(o.tree.Tree(), PickByName({{"L", {true, false}}}), true));
  // The exception leaves from inside the count pass, when the selected nodes are already stored,
  // so the empty Selected() below depends on the release in Build's handler. The return is never
  // reached; it gives the lambda its bool result.
  EXPECT_EQ(ErrorOf([&] {
              rows.Build(o.tree.Tree(), PickByName({{"L", {true, false}}}), true, [] {
                CreateError("stopped by the test")->Raise();
                return true;
              });
            }),
            "stopped by the test");
  EXPECT_EQ(rows.RowCount(), 0);
  EXPECT_TRUE(rows.Selected().empty());
}

TEST(TreeToDataRowsTest, NothingSelectedGivesNoRows) {
  TOrders o;
  TQZTreeToDataRows rows;
  // A Value pick on a container is ignored, and an empty selection is a success, not a stop, hence
  // true with no rows.
  EXPECT_TRUE(rows.Build(o.tree.Tree(), PickByName({{"Orders", {true, false}}}), true));
  EXPECT_EQ(rows.RowCount(), 0);
  EXPECT_TRUE(rows.Selected().empty());
}

TEST(TreeToDataRowsTest, ARootWithoutRowsGivesNoRows) {
  // A run that wrote nothing: no root row.
  TTree tree{{{"A", dtNone, true, prtRequired, {{"V", dtInteger}}}, {"W", dtString}}};
  tree.WriteNothing();
  EXPECT_EQ(tree.Rows("Root"), "0()");
  for (const bool repeat : {true, false}) {
    SCOPED_TRACE(repeat);
    TQZTreeToDataRows rows;
    ASSERT_TRUE(rows.Build(
        tree.Tree(), PickByName({{"A", {false, true}}, {"V", {true, false}}, {"W", {true, false}}}),
        repeat));
    EXPECT_EQ(rows.RowCount(), 0);
    // Unlike an empty selection, the selected nodes stay known here: the build ran both passes and
    // merely counted 0 rows.
    EXPECT_EQ(rows.Selected().size(), 3u);
    EXPECT_EQ(ErrorOf([&] { rows.IsNull(1, 0); }), "Row number 0 is out of [0; -1] range");
  }
}

TEST(TreeToDataRowsTest, TableToTreeToTableGivesTheRowsBack) {
  // Orders indexed by their id (column 0) with the id as a value, Items holding column 1.
  const std::vector<std::vector<Variant>> input = {
      {I(7), S("a")}, {I(7), S("b")}, {I(8), S("c")}, {I(9), S("d")}, {I(9), S("e")}};
  TTree tree({{"Orders",
               dtNone,
               true,
               prtRequired,
               {{"Id", dtInteger}, {"Items", dtNone, true, prtRequired, {{"Item", dtString}}}}}});
  // Orders takes column 0 as its index, so input rows with equal ids share an element: 7, 7, 8, 9,
  // 9 make three orders with 2, 1 and 2 items.
  auto map = tree.Map(
      "Root", -1, -1,
      {tree.Map("Root/Orders", -1, 0,
                {tree.Map("Root/Orders/Id", 0),
                 tree.Map("Root/Orders/Items", -1, -1, {tree.Map("Root/Orders/Items/Item", 1)})})});
  auto table = Table({dtInteger, dtString}, input);
  std::string error;
  TQZDataToTreeOutcome out = tree.Write(static_cast<IQZDataSource*>(table.get()), map, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(out.RowsNotWritten, 0);
  TQZTreeToDataRows rows;
  // Repeating is needed for the round trip; without it the second rows of orders 7 and 9 would
  // give a null Id. The picks are nodes 0, 1 and 2, so Id's value is token 3 and Item's is token
  // 5.
  ASSERT_TRUE(rows.Build(
      tree.Tree(),
      PickByName({{"Orders", {false, true}}, {"Id", {true, false}}, {"Item", {true, false}}}),
      true));
  ASSERT_EQ(rows.RowCount(), static_cast<int64_t>(input.size()));
  for (int64_t r = 0; r < rows.RowCount(); ++r) {
    EXPECT_EQ(rows.GetValueAsVariant(3, r), input[static_cast<size_t>(r)][0]) << r;
    EXPECT_EQ(rows.GetValueAsVariant(5, r), input[static_cast<size_t>(r)][1]) << r;
  }
  // The global index is the element's row number, not the id it was indexed by: 7, 8 and 9 read 0,
  // 1 and 2.
  EXPECT_EQ(Column(rows, 0), "0,0,1,2,2");
}

}  // namespace
}  // namespace qz
