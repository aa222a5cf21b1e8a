// Loop outputs: iterations appended with their identifiers, the group key after them, the
// column checks of later iterations, a cancelled append, and status rows with and without
// the columns a user removed.
#include "model/control/loop_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/table/testing/fake_table.h"
#include "model/control/loop_groups.h"

namespace qz {
namespace {

using ::qz::testing::ErrorOf;
using ::qz::testing::kNoError;
using ::qz::testing::TFakeTable;

// Two rows, the second with a null string, so that an append goes through both the set and the
// clear path.
Ref<TFakeTable> Source() {
  Ref<TFakeTable> src = TFakeTable::Create({dtString, dtInteger}, false);
  src->AddRow({Variant(std::string("a")), Variant(int64_t{1})});
  src->AddRow({Variant::Null(), Variant(int64_t{2})});
  return src;
}

std::vector<Variant> ColumnOf(TFakeTable* t, int32_t c) { return t->Cells.at(c); }

TEST(LoopOutputs, IterationsAppendWithTheirIdentifiers) {
  Ref<TFakeTable> src = Source();
  Ref<TFakeTable> out = TFakeTable::Create({dtString, dtInteger, dtInteger}, true);
  // The output already has its identifier column, so the check passes before the first append as
  // well as before the later ones.
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ErrorOf([&] { CheckIterationColumns(nullptr, out.get(), src.get(), true, nullptr); }),
              kNoError);
    EXPECT_TRUE(AppendIterationRows(out.get(), src.get(), i, true, nullptr, nullptr));
  }
  std::vector<Variant> ids;
  // Two source rows per iteration give each identifier twice in a row.
  for (int64_t i : {0, 0, 1, 1, 2, 2}) ids.push_back(Variant(i));
  EXPECT_EQ(ColumnOf(out.get(), 2), ids);
  // Row 3 is the second row of iteration 1, hence the source's 2; row 4 below opens iteration 2
  // and holds "a" again.
  EXPECT_EQ(ColumnOf(out.get(), 1)[3], Variant(int64_t{2}));
  EXPECT_TRUE(out->Cell(1, 0).IsNull());  // a null cell stays null
  EXPECT_EQ(out->Cell(4, 0), Variant(std::string("a")));
}

TEST(LoopOutputs, LaterIterationsMustKeepTheColumns) {
  Ref<TFakeTable> src = Source();
  Ref<TFakeTable> out = TFakeTable::Create({dtString, dtInteger}, true);
  EXPECT_EQ(ErrorOf([&] { CheckIterationColumns(nullptr, out.get(), src.get(), false, nullptr); }),
            kNoError);
  // With the identifier, 2 + 1 = 3 columns are expected, but the output has 2.
  EXPECT_EQ(ErrorOf([&] { CheckIterationColumns(nullptr, out.get(), src.get(), true, nullptr); }),
            "The column count in the data set differs from the previous iteration");
  Ref<TFakeTable> wider = TFakeTable::Create({dtString, dtInteger, dtFloat}, false);
  EXPECT_EQ(
      ErrorOf([&] { CheckIterationColumns(nullptr, out.get(), wider.get(), false, nullptr); }),
      "The column count in the data set differs from the previous iteration");
  // The count matches here, so the check gets as far as the types and stops at the second column,
  // float against integer.
  Ref<TFakeTable> retyped = TFakeTable::Create({dtString, dtFloat}, false);
  EXPECT_EQ(
      ErrorOf([&] { CheckIterationColumns(nullptr, out.get(), retyped.get(), false, nullptr); }),
      "The column data types in the data set differ from the previous iteration");
}

TEST(LoopOutputs, GroupKeysFollowTheIdentifierAndACancelStopsTheAppend) {
  Ref<TFakeTable> keysSource = TFakeTable::Create({dtString}, false);
  keysSource->AddRow({Variant(std::string("K"))});
  std::vector<std::string> cols = {"COL1"};
  TQZLoopGroupPlan plan;
  ASSERT_TRUE(GroupByUniqueValues(nullptr, keysSource.get(), cols, nullptr, plan));
  // The object keeps bare pointers to the layout and the key tuple, both reached through
  // plan.Keys, so the plan has to outlive it.
  TQZGroupIdentifiers ids(&plan.Keys->Layout());
  ids.SetCurrent(plan.Keys->Get(0));

  Ref<TFakeTable> src = Source();
  Ref<TFakeTable> out = TFakeTable::Create({dtString, dtInteger, dtInteger, dtString}, true);
  EXPECT_EQ(ErrorOf([&] { CheckIterationColumns(nullptr, out.get(), src.get(), true, &ids); }),
            kNoError);
  int steps = 0;
  // The first call makes steps 1, and 1 < 1 is false: the append stops after one of the two rows,
  // and that row stays because it was posted before the step.
  EXPECT_FALSE(
      AppendIterationRows(out.get(), src.get(), 7, true, &ids, [&] { return ++steps < 1; }));
  EXPECT_EQ(out->get_RowCount(), 1);
  // Columns 0 and 1 are the source's, 2 is the iteration index and 3 the group key.
  EXPECT_EQ(out->Cell(0, 2), Variant(int64_t{7}));
  EXPECT_EQ(out->Cell(0, 3), Variant(std::string("K")));
}

TEST(LoopOutputs, StatusRowsWriteTheColumnsThatArePresent) {
  Ref<TFakeTable> status = TFakeTable::Create({dtInteger, dtBoolean, dtString, dtString}, true);
  // Without group keys the order is identifier, success, message, details, so the success flag is
  // at position 1.
  const int32_t all[] = {0, 1, 2, 3};
  WriteIterationStatus(status.get(), all, 0, nullptr, true, "", "");
  WriteIterationStatus(status.get(), all, 1, nullptr, false, "boom", "at line 1");
  EXPECT_EQ(ColumnOf(status.get(), 1), (std::vector<Variant>{Variant(true), Variant(false)}));
  EXPECT_EQ(status->Cell(1, 2), Variant(std::string("boom")));
  EXPECT_EQ(status->Cell(1, 3), Variant(std::string("at line 1")));
  EXPECT_EQ(status->Cell(0, 2), Variant(std::string("")));

  // Without the details column.
  Ref<TFakeTable> trimmed = TFakeTable::Create({dtInteger, dtBoolean, dtString}, true);
  // The table has three columns, and -1 at position 3 drops the details text instead of writing it
  // to a column that does not exist.
  const int32_t some[] = {0, 1, 2, -1};
  WriteIterationStatus(trimmed.get(), some, 4, nullptr, false, "boom", "lost");
  // The columns before the dropped one still get their values.
  EXPECT_EQ(trimmed->Cell(0, 0), Variant(int64_t{4}));
  EXPECT_EQ(trimmed->Cell(0, 2), Variant(std::string("boom")));
}

}  // namespace
}  // namespace qz
