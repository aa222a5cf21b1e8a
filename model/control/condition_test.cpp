// The condition of a condition node: combining items, aggregating fields of tables and
// variables (one scan per table, typed block reads giving the cell-by-cell results), choosing
// the branch, the debug flags, the setters' adjustments and the collected validation errors.
#include "model/control/condition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "core/text/locale_format.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/test_tables.h"
#include "model/testing/variables_port_fixtures.h"

namespace qz {
namespace {

using testing::TFixedInputTable;
using testing::TTestRows;

// Counts the cells read through its readers and directly, per column.
class TCountingTable : public TFixedInputTable {
  QZ_CLASS(TCountingTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;
  std::map<int32_t, int64_t> CellReads;    // through a column reader
  std::map<int32_t, int64_t> DirectReads;  // AsVariant(row, column)
  Variant AsVariant(int64_t row, int32_t column) override {
    // The base class reads through the column's reader, so one direct read adds 1 here and 1 to
    // CellReads.
    ++DirectReads[column];
    return TFixedInputTable::AsVariant(row, column);
  }

 protected:
  // Forwards to the table's own reader and counts what passes. It declares IQZValuesReader but not
  // IQZValuesBatchReader, the interface block reads need, so a scan of this table goes cell by
  // cell and can be counted.
  class TCountingReader : public TImplements<TCustomInterfacedObject, IQZValuesReader> {
    QZ_CLASS(TCountingReader, TCustomInterfacedObject)

   public:
    TCountingReader(Ref<IQZValuesReader> inner, int64_t* reads) noexcept
        : fInner(std::move(inner)), fReads(reads) {}
    // Asking for the size or the type reads no cell and is not counted.
    int64_t get_Count() override { return fInner->get_Count(); }
    TQZDataType get_DataType() override { return fInner->get_DataType(); }
    bool GetValueAsBoolean(int64_t i, bool& v) override {
      // The comma operator counts first and then returns the inner reader's answer, so a Null or a
      // refused conversion counts as a read too.
      return Count(), fInner->GetValueAsBoolean(i, v);
    }
    bool GetValueAsDateTime(int64_t i, double& v) override {
      return Count(), fInner->GetValueAsDateTime(i, v);
    }
    bool GetValueAsFloat(int64_t i, double& v) override {
      return Count(), fInner->GetValueAsFloat(i, v);
    }
    bool GetValueAsInteger(int64_t i, int64_t& v) override {
      return Count(), fInner->GetValueAsInteger(i, v);
    }
    bool GetValueAsString(int64_t i, std::string& v) override {
      return Count(), fInner->GetValueAsString(i, v);
    }
    Variant AsVariant(int64_t i) override { return Count(), fInner->AsVariant(i); }
    bool IsNull(int64_t i) override { return Count(), fInner->IsNull(i); }

   private:
    void Count() { ++*fReads; }
    Ref<IQZValuesReader> fInner;
    // Points at the column's entry in the table's CellReads, so a reader must not be used after
    // its table is gone.
    int64_t* fReads;
  };
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    // Taking the address of CellReads[column] creates the entry with 0. The pointer stays good
    // when other columns are added, because std::map does not move its elements.
    return Ref<IQZValuesReader>(
        Make<TCountingReader>(TFixedInputTable::CreateColumnReader(column, type),
                              &CellReads[column])
            .get());
  }
};

// The counts that are not zero (readers made at the open register their column with 0).
std::map<int32_t, int64_t> Read(const std::map<int32_t, int64_t>& counts,
                                const std::map<int32_t, int64_t>& before = {}) {
  // Subtracting the counts in before isolates one run from the running totals: 52 reads now and 1
  // before give 51. A column missing from before counts from 0.
  std::map<int32_t, int64_t> result;
  for (const auto& [column, n] : counts) {
    const auto it = before.find(column);
    const int64_t d = n - (it == before.end() ? 0 : it->second);
    if (d != 0) result[column] = d;
  }
  return result;
}

// A table of the columns (name, type) and rows, opened.
Owned<TCountingTable> MakeTable(const std::vector<std::pair<std::string, TQZDataType>>& columns,
                                TTestRows rows) {
  // Columns and rows are set before the open, since the column readers are made there.
  Owned<TCountingTable> t = NewOwned<TCountingTable>();
  for (const auto& [name, type] : columns) t->AddDef(type, name);
  t->Rows = std::move(rows);
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

Ref<IQZColumnInfo> ColumnOf(TQZDataSource* table, const std::string& name) {
  return testing::AsSource(table)->get_ColumnDefs()->FindColumnInfo(name);
}

TQZConditionInput InputOf(TQZDataSource* table) {
  // Fills the table side alone; an input that stands for variables sets Variables instead.
  TQZConditionInput input;
  input.Table = Ref<IQZDataSource>(testing::AsSource(table));
  return input;
}

// The items of the aggregate the check of the condition raises (none when it passes).
std::vector<std::string> ErrorsOf(const TQZCondition& condition) {
  // Validate raises one aggregate exception; its items are the single errors, in the order they
  // were found.
  return testing::ErrorItemsOf<EQZAggregateException>([&] { condition.Validate(); });
}

// An item comparing an aggregate of a column with a value.
TQZConditionItem* AddCompare(TQZConditionBranch* branch, TQZDataSource* table,
                             const std::string& column, TQZAggregationType aggregation,
                             TQZRelationType relation, Variant value,
                             TQZConcatenationType op = ctAnd) {
  // The order of the setters matters. The column decides which aggregations are valid, column and
  // aggregation decide the relations and the compare type, and the value is converted to that
  // type. Set too early, a setting would be ignored or converted for the wrong field.
  TQZConditionItem* item = branch->AddItem();
  item->SetColumn(ColumnOf(table, column));
  item->SetAggregationType(aggregation);
  item->SetRelationType(relation);
  item->SetCompareValue(value);
  item->SetConcatenationType(op);
  return item;
}

// ---------------------------------------------------------------------------------------
// Combining.

TEST(ConditionCombine, AndBindsTighterThanOrOverEveryCombination) {
  // a AND b OR c OR d AND e is (a and b) or c or (d and e).
  const std::vector<TQZConcatenationType> ops = {ctOr, ctAnd, ctOr, ctOr, ctAnd};
  // Bit i is the value of item i, so 2^5 = 32 rounds cover every combination. For example 12 sets
  // items 2 and 3, and the result is true through c alone. The first entry of ops has nothing on
  // its left to join.
  for (int bits = 0; bits < 32; ++bits) {
    bool v[5];
    for (int i = 0; i < 5; ++i) v[i] = (bits >> i) & 1;
    const bool expected = (v[0] && v[1]) || v[2] || (v[3] && v[4]);
    EXPECT_EQ(CombineConditionResults(std::span<const bool>(v, 5), ops), expected) << bits;
  }
  struct Case {
    std::vector<TQZConcatenationType> Ops;
    std::vector<int> Values;
    bool Expected;
  };
  // The fifth case tells precedence from plain left to right order: (a or b) and c would be false
  // for 1, 1, 0, while a or (b and c) is true.
  const std::vector<Case> cases = {
      {{}, {}, false},                           // no items
      {{ctOr}, {1}, true},                       // the first operator is ignored
      {{ctAnd, ctOr}, {0, 1}, true},             // a OR b
      {{ctAnd, ctAnd, ctOr}, {1, 0, 1}, true},   // (a and b) or c
      {{ctAnd, ctOr, ctAnd}, {1, 1, 0}, true},   // a or (b and c)
      {{ctAnd, ctOr, ctAnd}, {0, 1, 0}, false},  // a or (b and c)
      {{ctAnd, ctOr, ctOr}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // The values are copied into a plain array because std::vector<bool> cannot be viewed as a
    // span of bool. The spare element keeps the array from being empty when there are no items;
    // the span leaves it out.
    std::unique_ptr<bool[]> v(new bool[c.Values.size() + 1]);
    for (size_t i = 0; i < c.Values.size(); ++i) v[i] = c.Values[i] != 0;
    EXPECT_EQ(CombineConditionResults(std::span<const bool>(v.get(), c.Values.size()), c.Ops),
              c.Expected);
  }
}

// ---------------------------------------------------------------------------------------
// Choosing the branch.

class ConditionRun : public ::testing::Test {
 protected:
  // The tests count on these figures: A has the sum 25 and the maximum 20, the first B is "x", and
  // C has one Null.
  void SetUp() override {
    fTable = MakeTable({{"A", dtInteger}, {"B", dtString}, {"C", dtVariant}},
                       {{Variant(int64_t{20}), Variant("x"), Variant::Null()},
                        {Variant(int64_t{5}), Variant("x"), Variant(int64_t{1})}});
  }
  // Answers one flag per branch in order, followed by the flag of "Otherwise", so two branches
  // give three flags.
  std::vector<bool> Run() {
    const TQZConditionInput input = InputOf(fTable.get());
    fCondition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
    return fCondition.ActiveBranches();
  }
  // Declared before the condition so that it is destroyed after it, since the condition's items
  // link to this table's columns.
  Owned<TCountingTable> fTable;
  TQZCondition fCondition;
};

TEST_F(ConditionRun, ItemsCombineAndTheFirstTrueBranchWins) {
  // (sum A > 10 and first B = "x") or null count C > 5
  TQZConditionBranch* first = fCondition.AddBranch();
  AddCompare(first, fTable.get(), "A", atSum, rtGreater, Variant(int64_t{10}));
  AddCompare(first, fTable.get(), "B", atFirst, rtEqual, Variant("x"));
  // An item's operator joins it to the items before it. The null count 1 is not above 5, so at
  // first the branch holds through its AND group: 25 > 10 and "x" = "x".
  AddCompare(first, fTable.get(), "C", atNullCount, rtGreater, Variant(int64_t{5}), ctOr);
  TQZConditionBranch* second = fCondition.AddBranch();
  AddCompare(second, fTable.get(), "A", atMax, rtEqual, Variant(int64_t{20}));
  EXPECT_EQ(first->DisplayName(), "Branch1");
  EXPECT_EQ(second->DisplayName(), "Branch2");
  EXPECT_TRUE(ErrorsOf(fCondition).empty());
  EXPECT_EQ(Run(), (std::vector<bool>{true, false, false}));  // both hold: the first wins

  first->Item(1)->SetCompareValue(Variant("y"));  // the AND group fails, the OR item too
  EXPECT_EQ(Run(), (std::vector<bool>{false, true, false}));

  // The maximum is 20, so the second branch fails as well and only "Otherwise" is left.
  second->Item(0)->SetCompareValue(Variant(int64_t{21}));  // none holds
  EXPECT_EQ(Run(), (std::vector<bool>{false, false, true}));

  // The null count 1 is above 0, and the OR item carries the branch although its AND group still
  // fails.
  first->Item(2)->SetCompareValue(Variant(int64_t{0}));  // OR null count C > 0
  EXPECT_EQ(Run(), (std::vector<bool>{true, false, false}));
}

TEST_F(ConditionRun, DebugModeTakesTheFlagsFromTheSettingsAndReadsNoData) {
  TQZConditionBranch* a = fCondition.AddBranch("A");
  AddCompare(a, fTable.get(), "A", atSum, rtGreater, Variant(int64_t{0}));
  TQZConditionBranch* b = fCondition.AddBranch("B");
  AddCompare(b, fTable.get(), "A", atSum, rtGreater, Variant(int64_t{0}));
  fCondition.SetDebugMode(true);
  // Debug mode needs something marked to run, either a branch or the else branch; until then the
  // check reports an error although both items are complete.
  EXPECT_EQ(ErrorsOf(fCondition),
            (std::vector<std::string>{
                "No condition branches are specified for execution in the debug mode"}));
  fCondition.SetDebugElseBranch(true);
  EXPECT_TRUE(ErrorsOf(fCondition).empty());
  EXPECT_EQ(Run(), (std::vector<bool>{false, false, true}));  // only "Otherwise"

  // Called without its second argument, this also clears the else flag set just before.
  fCondition.SetSingleDebugBranch(b);
  EXPECT_EQ(fCondition.FirstDebugBranch(), b);
  EXPECT_FALSE(fCondition.DebugElseBranch());
  EXPECT_EQ(Run(), (std::vector<bool>{false, true, false}));

  // In debug mode several flags can be true at once, unlike a real run, where the first branch
  // that holds takes them all.
  fCondition.SetDebugAllBranches(true);
  EXPECT_EQ(fCondition.FirstDebugBranch(), a);
  EXPECT_EQ(Run(), (std::vector<bool>{true, true, true}));  // "Otherwise" too
  // Covers all three runs above: although both items ask for a sum, no cell was read through a
  // reader or directly.
  EXPECT_TRUE(Read(fTable->CellReads).empty());
  EXPECT_TRUE(Read(fTable->DirectReads).empty());
}

// ---------------------------------------------------------------------------------------
// Aggregates.

TEST(ConditionAggregates, ValuesAndComparisonsOfEveryAggregation) {
  // By column, the rows hold: I 1, 2, Null; V 1, "x", 3; S Null, "b", "a"; F Null, 2.5, 0.5; W
  // Null, "x", 1.
  Owned<TCountingTable> t = MakeTable(
      {{"I", dtInteger}, {"V", dtVariant}, {"S", dtString}, {"F", dtFloat}, {"W", dtVariant}},
      {{Variant(int64_t{1}), Variant(int64_t{1}), Variant::Null(), Variant::Null(),
        Variant::Null()},
       {Variant(int64_t{2}), Variant("x"), Variant("b"), Variant(2.5), Variant("x")},
       {Variant::Null(), Variant(int64_t{3}), Variant("a"), Variant(0.5), Variant(int64_t{1})}});
  Owned<TCountingTable> empty = MakeTable({{"I", dtInteger}}, {});
  struct Case {
    const char* Name;
    TQZDataSource* Table;
    const char* Column;  // nullptr: the row count
    TQZAggregationType Aggregation;
    Variant Value;  // the finished aggregate (Null: Null)
    TQZRelationType Relation;
    Variant Compare;
    bool Holds;
  };
  const std::vector<Case> cases = {
      {"average of 1 and 2 is 1.5", t.get(), "I", atAvg, Variant(1.5), rtEqual, Variant(1.5), true},
      {"compared as a float", t.get(), "I", atAvg, Variant(1.5), rtGreater, Variant(int64_t{1}),
       true},
      {"sum skips nulls", t.get(), "I", atSum, Variant(int64_t{3}), rtEqual, Variant(int64_t{3}),
       true},
      {"sum over a string is Null", t.get(), "V", atSum, Variant::Null(), rtGreater,
       Variant(int64_t{0}), false},
      {"... not less", t.get(), "V", atSum, Variant::Null(), rtLess, Variant(int64_t{100}), false},
      {"... not equal", t.get(), "V", atSum, Variant::Null(), rtNotEqual, Variant(int64_t{0}),
       false},
      {"... null", t.get(), "V", atSum, Variant::Null(), rtIsNull, Variant::Null(), true},
      {"null count without nulls", t.get(), "V", atNullCount, Variant(int64_t{0}), rtEqual,
       Variant(int64_t{0}), true},
      {"null count", t.get(), "I", atNullCount, Variant(int64_t{1}), rtEqual, Variant(int64_t{1}),
       true},
      {"minimum of strings", t.get(), "S", atMin, Variant("a"), rtEqual, Variant("a"), true},
      {"maximum of strings", t.get(), "S", atMax, Variant("b"), rtEqual, Variant("b"), true},
      {"minimum of floats", t.get(), "F", atMin, Variant(0.5), rtLess, Variant(1.0), true},
      {"first over a Null first row", t.get(), "F", atFirst, Variant::Null(), rtIsNull,
       Variant::Null(), true},
      {"last", t.get(), "F", atLast, Variant(0.5), rtEqual, Variant(0.5), true},
      {"count", t.get(), nullptr, atCount, Variant(int64_t{3}), rtEqual, Variant(int64_t{3}), true},
      {"count over an empty table", empty.get(), nullptr, atCount, Variant(int64_t{0}), rtEqual,
       Variant(int64_t{0}), true},
      {"first over an empty table", empty.get(), "I", atFirst, Variant::Null(), rtIsNull,
       Variant::Null(), true},
      {"last over an empty table", empty.get(), "I", atLast, Variant::Null(), rtIsNotNull,
       Variant::Null(), false},
      {"sum over an empty table", empty.get(), "I", atSum, Variant::Null(), rtIsNull,
       Variant::Null(), true},
      {"average over an empty table", empty.get(), "I", atAvg, Variant::Null(), rtEqual,
       Variant(0.0), false},
      {"maximum of a variant column", t.get(), "V", atMax, Variant("x"), rtIsNotNull,
       Variant::Null(), true},
      {"string and number are not equal", t.get(), "V", atMax, Variant("x"), rtNotEqual,
       Variant(int64_t{1}), true},
      {"... nor ordered", t.get(), "V", atMax, Variant("x"), rtGreater, Variant(int64_t{1}), false},
      {"Null is never unequal", t.get(), "F", atFirst, Variant::Null(), rtNotEqual, Variant("1"),
       false},
      {"... to a string, compared as variants", t.get(), "W", atFirst, Variant::Null(), rtNotEqual,
       Variant("x"), false},
      {"... to a number, compared as variants", t.get(), "W", atFirst, Variant::Null(), rtNotEqual,
       Variant(int64_t{1}), false},
      {"a variant string is unequal to a number", t.get(), "W", atMax, Variant("x"), rtNotEqual,
       Variant(int64_t{1}), true},
  };
  for (const Case& c : cases) {
    TQZCondition condition;
    TQZConditionItem* item = condition.AddBranch()->AddItem();
    if (c.Column)
      item->SetColumn(ColumnOf(c.Table, c.Column));
    else
      item->SetRowCountOf(testing::AsSource(c.Table)->get_ColumnDefs());
    item->SetAggregationType(c.Aggregation);
    item->SetRelationType(c.Relation);
    item->SetCompareValue(c.Compare);
    // The setters ignore a choice the field does not allow. Without these two checks a wrongly
    // built case would quietly test the setting the item kept instead of its own.
    ASSERT_EQ(item->AggregationType(), c.Aggregation) << c.Name;
    ASSERT_EQ(item->RelationType(), c.Relation) << c.Name;
    // The W cases are about comparing as variants, so the test makes sure that no conversion to
    // another compare type is involved.
    if (c.Column && std::string_view(c.Column) == "W") {
      EXPECT_EQ(item->CompareDataType(), dtVariant) << c.Name;
    }
    // Goes through the steps of a run by hand so that the aggregate itself can be looked at. The
    // result is indexed by branch, then by item, and its Value is compared only after
    // FinishAggregates.
    TQZConditionAggregates aggregates = condition.NewAggregates();
    condition.AggregateDataSet(aggregates, testing::AsSource(c.Table));
    condition.FinishAggregates(aggregates);
    // The type has to match as well as the value, so an average that came out as an integer would
    // not pass for a float.
    const Variant& value = aggregates[0][0].Value;
    if (c.Value.IsNull())
      EXPECT_TRUE(value.IsNull()) << c.Name << ": " << VarToStr(value);
    else
      EXPECT_TRUE(VarSameTypeAndValue(value, c.Value) ||
                  (VarDataType(value) == VarDataType(c.Value) && VarSameValue(value, c.Value)))
          << c.Name << ": " << VarToStr(value);
    EXPECT_EQ(item->Evaluate(aggregates[0][0]), c.Holds) << c.Name;
  }
}

TEST(ConditionAggregates, TheAverageOfIntegersIsComparedAsAFloat) {
  Owned<TCountingTable> t =
      MakeTable({{"I", dtInteger}}, {{Variant(int64_t{1})}, {Variant(int64_t{2})}});
  TQZCondition condition;
  TQZConditionItem* item = condition.AddBranch()->AddItem();
  item->SetColumn(ColumnOf(t.get(), "I"));
  item->SetAggregationType(atAvg);
  EXPECT_EQ(item->CompareDataType(), dtFloat);
  item->SetRelationType(rtEqual);
  // An average has the compare type float even over an integer column, so the text becomes 1.5 and
  // equals (1 + 2) / 2.
  item->SetCompareValue(Variant("1.5"));
  EXPECT_EQ(VarDataType(item->CompareValue()), dtFloat);
  const TQZConditionInput input = InputOf(t.get());
  condition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
  EXPECT_EQ(condition.ActiveBranches(), (std::vector<bool>{true, false}));
}

TEST(ConditionAggregates, ATableIsScannedOnceAndOnlyForScanningAggregations) {
  TTestRows rows;
  // Row i holds i, i / 2 and "r" followed by i. A therefore starts at 0 and C ends with "r49", the
  // values the first branch compares with.
  for (int i = 0; i < 50; ++i)
    rows.push_back({Variant(int64_t{i}), Variant(double(i) / 2), Variant("r" + std::to_string(i))});
  Owned<TCountingTable> t = MakeTable({{"A", dtInteger}, {"B", dtFloat}, {"C", dtString}}, rows);
  Owned<TCountingTable> other = MakeTable({{"A", dtInteger}}, {{Variant(int64_t{7})}});
  TQZCondition condition;
  // Count, first and last only: no scan.
  TQZConditionBranch* direct = condition.AddBranch();
  // Relation and value keep their defaults, so 50 = Null is false and this branch never holds,
  // although its other two items do.
  direct->AddItem()->SetRowCountOf(testing::AsSource(t.get())->get_ColumnDefs());
  AddCompare(direct, t.get(), "A", atFirst, rtEqual, Variant(int64_t{0}));
  AddCompare(direct, t.get(), "C", atLast, rtEqual, Variant("r49"));
  std::vector<TQZConditionInput> inputs = {InputOf(t.get()), InputOf(other.get())};
  condition.CalculateActiveBranches(inputs);
  // One cell of each column, read directly (a direct read goes through the column's reader).
  EXPECT_EQ(Read(t->DirectReads), (std::map<int32_t, int64_t>{{0, 1}, {2, 1}}));
  // Equal counts mean that the readers saw nothing but the direct reads, so no scan took place.
  EXPECT_EQ(Read(t->CellReads), Read(t->DirectReads));

  // Sum, minimum, maximum, average and null count in several branches over two columns: each
  // needed cell is read once.
  const std::map<int32_t, int64_t> cellsBefore = t->CellReads, directBefore = t->DirectReads;
  TQZConditionBranch* a = condition.AddBranch();
  AddCompare(a, t.get(), "A", atSum, rtGreater, Variant(int64_t{0}));
  AddCompare(a, t.get(), "A", atMin, rtGreater, Variant(int64_t{0}));
  AddCompare(a, t.get(), "B", atMax, rtGreater, Variant(int64_t{0}));
  TQZConditionBranch* b = condition.AddBranch();
  AddCompare(b, t.get(), "B", atAvg, rtGreater, Variant(int64_t{0}));
  AddCompare(b, t.get(), "A", atNullCount, rtEqual, Variant(int64_t{0}));
  // This item belongs to the second input and must be served by that table's own pass, not by the
  // scan of t.
  AddCompare(b, other.get(), "A", atSum, rtEqual, Variant(int64_t{7}));  // another table
  condition.CalculateActiveBranches(inputs);
  // Column 0 has 50 cells from the scan and 1 for the first value, column 1 has 50, and column 2
  // has 1 for the last value. Sum, minimum and null count of A share their 50 reads although they
  // sit in different branches.
  EXPECT_EQ(Read(t->CellReads, cellsBefore),
            (std::map<int32_t, int64_t>{{0, 51}, {1, 50}, {2, 1}}));
  EXPECT_EQ(Read(t->DirectReads, directBefore), (std::map<int32_t, int64_t>{{0, 1}, {2, 1}}));
  // One row gives one read, which shows that the second table is scanned once too.
  EXPECT_EQ(Read(other->CellReads), (std::map<int32_t, int64_t>{{0, 1}}));
  // The direct branch counts rows against Null; a: min A > 0 fails; b holds.
  EXPECT_EQ(condition.ActiveBranches(), (std::vector<bool>{false, false, true, false}));
}

TEST(ConditionAggregates, AnItemOfAnotherInputIsLeftAloneByATablesAggregation) {
  Owned<TCountingTable> t = MakeTable({{"A", dtInteger}}, {{Variant(int64_t{1})}});
  Owned<TCountingTable> other = MakeTable({{"A", dtInteger}}, {{Variant(int64_t{9})}});
  TQZCondition condition;
  AddCompare(condition.AddBranch(), other.get(), "A", atSum, rtEqual, Variant(int64_t{9}));
  TQZConditionAggregates aggregates = condition.NewAggregates();
  // Both tables have a column named A, so the match has to go by table and not by name alone. The
  // item links to the other table, and its entry keeps the Null value and the count 0 it started
  // with.
  condition.AggregateDataSet(aggregates, testing::AsSource(t.get()));
  EXPECT_TRUE(aggregates[0][0].Value.IsNull());
  EXPECT_EQ(aggregates[0][0].Count, 0);
}

TEST(ConditionAggregates, BlockReadsOfNumericColumnsGiveTheCellByCellResults) {
  // Unlike the counting table, this data set offers readers with block reads, which the assertion
  // further down makes sure of.
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  const std::vector<std::pair<const char*, TQZDataType>> columns = {
      {"I", dtInteger}, {"F", dtFloat}, {"Big", dtInteger}, {"Nan", dtFloat}};
  for (const auto& [name, type] : columns) {
    auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
    def->set_Name(name);
    def->set_DataType(type);
  }
  const int64_t n = 10000;  // several blocks
  {
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    // The rows are appended within one operation, which EndOperation closes with the same cookie
    // before anything is read.
    brackets->BeginOperation(cookie);
    for (int64_t r = 0; r < n; ++r) {
      table->Append();
      if (r % 7 != 3) table->SetAsInteger(0, (r * 7919) % 1000 - 500);
      if (r % 11 != 5) table->SetAsFloat(1, static_cast<double>((r * 104729) % 997) / 8.0 - 60);
      // Four of these values still fit into 64 bits, the fifth does not, so the integer sum
      // overflows early in the 10000 rows.
      table->SetAsInteger(2, std::numeric_limits<int64_t>::max() / 4);  // the sum overflows
      // Row 0 stays Null, so the first value is Null, and row 17 is the single NaN; the others run
      // from 0 to 12.
      if (r != 0) table->SetAsFloat(3, r == 17 ? std::nan("") : static_cast<double>(r % 13));
      table->Post();
    }
    brackets->EndOperation(cookie);
  }
  IQZDataSource* source = testing::AsSource(table.get());
  Ref<IQZValuesReader> reader;
  source->GetColumnReader(0, reader);
  ASSERT_TRUE(reader.As<IQZValuesBatchReader>()) << "the block path would not be tested";
  TQZCondition condition;
  for (const auto& [name, type] : columns) {
    TQZConditionBranch* branch = condition.AddBranch();
    // The branches follow the columns and the items follow this list, so [2][0] is the sum of Big,
    // [3][1] the minimum of Nan and [3][2] its maximum.
    for (TQZAggregationType a : {atSum, atMin, atMax, atAvg, atNullCount, atFirst, atLast}) {
      TQZConditionItem* item = branch->AddItem();
      item->SetColumn(source->get_ColumnDefs()->FindColumnInfo(name));
      item->SetAggregationType(a);
      ASSERT_EQ(item->AggregationType(), a);
    }
  }
  // One condition gets two sets of aggregates over the same table. The last argument of
  // AggregateDataSet switches block reads on or off, so any difference comes from the way of
  // reading.
  TQZConditionAggregates batched = condition.NewAggregates(), cells = condition.NewAggregates();
  condition.AggregateDataSet(batched, source, true);
  condition.AggregateDataSet(cells, source, false);
  condition.FinishAggregates(batched);
  condition.FinishAggregates(cells);
  for (size_t b = 0; b < batched.size(); ++b) {
    for (size_t i = 0; i < batched[b].size(); ++i) {
      const Variant& x = batched[b][i].Value;
      const Variant& y = cells[b][i].Value;
      EXPECT_EQ(VarDataType(x), VarDataType(y)) << b << " " << i;
      // Compared by order, not with ==, because a NaN is never == to itself; here two NaN minimums
      // have to count as the same result.
      EXPECT_EQ(VarCompareValues(x, y), 0)
          << b << " " << i << ": " << VarToStr(x) << " vs " << VarToStr(y);
      EXPECT_EQ(batched[b][i].Count, cells[b][i].Count) << b << " " << i;
    }
  }
  EXPECT_EQ(VarDataType(cells[2][0].Value), dtFloat);      // the overflowed sum
  EXPECT_TRUE(std::isnan(cells[3][1].Value.RawDouble()));  // NaN sorts first
  // The highest r % 13 is 12, and the NaN in row 17 must not replace it.
  EXPECT_EQ(cells[3][2].Value.RawDouble(), 12.0);
}

// Compares texts under a real locale (no owner: the default settings, bytewise).
class TLocaleOwner : public IQZConditionOwner {
 public:
  void ConditionChanged() override {}
  const TQZLocaleSettings* ConditionFormatSettings() override { return &fSettings; }
  std::vector<TQZConditionInput> ConditionInputs() override { return {}; }

 private:
  // ConditionFormatSettings hands out a pointer to this member, so the owner has to outlive its
  // condition; the test below declares it first for that reason.
  TQZLocaleSettings fSettings = BuildLocaleSettings("en_US");
};

TEST(ConditionAggregates, VariablesAreReadOncePerItemByName) {
  Owned<TQZVariables> vars = testing::NewVariables(
      {{"Limit", dtInteger, Variant(int64_t{10})}, {"Name", dtString, Variant("abc")}});
  Ref<IQZVariableItems> elements = testing::Vars(vars)->get_Elements();
  TLocaleOwner owner;
  TQZCondition condition(&owner);
  TQZConditionBranch* branch = condition.AddBranch();
  TQZConditionItem* limit = branch->AddItem();
  limit->SetVariable(Ref<IQZVariableInfo>(elements->FindVariableItem("Limit").get()));
  // A variable has a single value, so "first" is its one valid aggregation, and linking the
  // variable selects it without a call of the setter.
  EXPECT_EQ(limit->ValidAggregations(), TQZAggregationTypes({atFirst}));
  EXPECT_EQ(limit->AggregationType(), atFirst);
  limit->SetRelationType(rtGreaterOrEqual);
  limit->SetCompareValue(Variant(int64_t{10}));
  TQZConditionItem* name = branch->AddItem();
  name->SetVariable(Ref<IQZVariableInfo>(elements->FindVariableItem("Name").get()));
  name->SetRelationType(rtEqual);
  name->SetCompareValue(Variant("ABC"));
  TQZConditionInput input;
  // The input has variables and no table. The items find their values in it by the variables'
  // names.
  input.Variables = Ref<IQZVariables>(testing::Vars(vars));
  condition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
  EXPECT_EQ(condition.ActiveBranches(), (std::vector<bool>{true, false}));  // case-insensitive
  // With case respected, "abc" and "ABC" differ. The item joins by AND, so 10 >= 10 alone no
  // longer carries the branch and "Otherwise" takes over.
  name->SetCaseSensitive(true);
  condition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
  EXPECT_EQ(condition.ActiveBranches(), (std::vector<bool>{false, true}));
}

// A column renamed in the description of an open table: the item follows the new name, which
// the table's open columns do not have; the evaluation fails rather than reading another column
// or taking a branch on no data.
TEST(ConditionAggregates, AColumnTheTableDoesNotHaveUnderTheLinkedNameFailsTheEvaluation) {
  Owned<TCountingTable> t = NewOwned<TCountingTable>();
  // Built without MakeTable because the test needs the column definition to rename it after the
  // open.
  TQZColumnDef* a = t->AddDef(dtInteger, "A");
  t->AddDef(dtInteger, "C");
  t->Rows = {{Variant(int64_t{1}), Variant(int64_t{1})}};
  t->UpdateConfigState(false);
  t->Open();
  // The sum looks its column up for a scan and the first value for a direct read, so both ways
  // have to refuse the unknown name. C is there as the column that could be read by mistake.
  for (const TQZAggregationType aggregation : {atSum, atFirst}) {
    SCOPED_TRACE(static_cast<int>(aggregation));
    TQZCondition condition;
    AddCompare(condition.AddBranch(), t.get(), "A", aggregation, rtEqual, Variant(int64_t{1}));
    // Renamed after the item was linked, so the link now answers a name that the open table does
    // not know.
    a->SetName(aggregation == atSum ? "B" : "D");
    const std::string expected =
        std::string("Column with \"") + (aggregation == atSum ? "B" : "D") + "\" name not found";
    TQZConditionInput input = InputOf(t.get());
    EXPECT_EQ(testing::ErrorOf([&] {
                condition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
              }),
              expected);
    // The next round looks the column up as A again.
    a->SetName("A");
  }
}

// ---------------------------------------------------------------------------------------
// Settings.

TEST(ConditionSettings, SettersAdjustTheItemToItsField) {
  // The table has no rows: the setters go by the field's type and never by its data.
  Owned<TCountingTable> t = MakeTable({{"I", dtInteger}, {"S", dtString}, {"B", dtBoolean}}, {});
  TQZCondition condition;
  TQZConditionItem* item = condition.AddBranch()->AddItem();
  EXPECT_EQ(item->AggregationType(), atCount);
  EXPECT_EQ(item->RelationType(), rtEqual);
  EXPECT_TRUE(item->CompareValue().IsNull());

  item->SetColumn(ColumnOf(t.get(), "S"));
  EXPECT_EQ(item->AggregationType(), atMin);  // the lowest valid ordinal
  item->SetAggregationType(atSum);            // not for strings: ignored
  EXPECT_EQ(item->AggregationType(), atMin);

  item->SetColumn(ColumnOf(t.get(), "I"));
  item->SetAggregationType(atSum);
  item->SetRelationType(rtGreater);
  item->SetRelationType(rtIsTrue);  // not for integers: ignored
  EXPECT_EQ(item->RelationType(), rtGreater);
  item->SetCompareValue(Variant("12"));
  EXPECT_TRUE(VarSameTypeAndValue(item->CompareValue(), Variant(int64_t{12})));
  // Unlike an aggregation or relation that does not fit, which is ignored in silence, a value that
  // cannot be converted raises. In both cases the earlier setting stays.
  EXPECT_THROW(item->SetCompareValue(Variant("twelve")), std::exception);
  EXPECT_TRUE(VarSameTypeAndValue(item->CompareValue(), Variant(int64_t{12})));

  item->SetColumn(ColumnOf(t.get(), "S"));  // Sum turns into Minimum, ">" stays, "12" stays
  EXPECT_EQ(item->AggregationType(), atMin);
  EXPECT_EQ(item->RelationType(), rtGreater);

  item->SetColumn(ColumnOf(t.get(), "B"));  // Boolean: ">" is not valid, "true" is first
  EXPECT_EQ(item->RelationType(), rtIsTrue);

  // Counting rows replaces the Boolean column, so the aggregation and the compare type change
  // along with the field.
  item->SetRowCountOf(testing::AsSource(t.get())->get_ColumnDefs());
  EXPECT_EQ(item->ValidAggregations(), TQZAggregationTypes({atCount}));
  EXPECT_EQ(item->AggregationType(), atCount);
  EXPECT_EQ(item->CompareDataType(), dtInteger);
}

TEST(ConditionSettings, TheFieldLinkIsNeverResolvedInASingleList) {
  // An item's field resolves in the node's port items; a request for one list of fields is
  // refused, and a link with no port items answers no field.
  TQZCondition condition;
  TQZConditionItem* item = condition.AddBranch()->AddItem();
  IQZFieldInfoLinkController* controller = item->FieldLink()->Controller();
  ASSERT_TRUE(controller);
  EXPECT_EQ(testing::ErrorOf([&] { controller->GetLinkedFieldInfos(); }),
            "Invalid operation: GetLinkedFieldInfos method calling");
  EXPECT_TRUE(controller->IsDataTypeAllowed(dtString));
  // A random GUID matches no port item, so the field stays unassigned, while the link keeps the
  // name it was given.
  item->SetLinkedField(NewRandomGuid(), "a");
  EXPECT_FALSE(item->Field().Assigned());
  EXPECT_EQ(item->FieldLink()->StoredName(), "a");
}

TEST(ConditionSettings, ADefaultBranchCountsTheRowsOfTheFirstTable) {
  Owned<TCountingTable> t = MakeTable({{"I", dtInteger}}, {{Variant(int64_t{1})}});
  const TQZConditionInput input = InputOf(t.get());
  TQZCondition condition;
  // Has to come before AddDefaultBranch: it gives the condition the row count field of each table
  // among the inputs, and the default item takes the first one. This condition has no owner that
  // could supply the inputs.
  condition.UpdateRowCountFields(std::span<const TQZConditionInput>(&input, 1));
  TQZConditionBranch* branch = condition.AddDefaultBranch();
  ASSERT_EQ(branch->ItemCount(), 1);
  TQZConditionItem* item = branch->Item(0);
  EXPECT_EQ(item->Field().Name(), "*");
  EXPECT_EQ(item->AggregationType(), atCount);
  EXPECT_EQ(item->RelationType(), rtEqual);
  EXPECT_TRUE(ErrorsOf(condition).empty());
  condition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
  EXPECT_EQ(condition.ActiveBranches(), (std::vector<bool>{false, true}));  // Null = 1 is false
  // One row, so the count 1 = 1 now holds.
  item->SetCompareValue(Variant(int64_t{1}));
  condition.CalculateActiveBranches(std::span<const TQZConditionInput>(&input, 1));
  EXPECT_EQ(condition.ActiveBranches(), (std::vector<bool>{true, false}));

  // This table was not among the inputs passed to UpdateRowCountFields, so asking for its row
  // count field raises, while the known table answers.
  Owned<TCountingTable> unknown = MakeTable({{"I", dtInteger}}, {});
  EXPECT_NO_THROW(condition.RowCountField(testing::AsSource(t.get())->get_ColumnDefs().get()));
  try {
    condition.RowCountField(testing::AsSource(unknown.get())->get_ColumnDefs().get());
    ADD_FAILURE();
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "No row count aggregation column found for the specified data set");
  }
}

// Counts the owner's change reports.
class TCountingOwner : public IQZConditionOwner {
 public:
  int Changes = 0;
  void ConditionChanged() override { ++Changes; }
  const TQZLocaleSettings* ConditionFormatSettings() override { return nullptr; }
  std::vector<TQZConditionInput> ConditionInputs() override { return {}; }
};

TEST(ConditionSettings, EditsReachTheOwnerOncePerBracket) {
  TCountingOwner owner;
  TQZCondition condition(&owner);
  // Adds a branch, its item and the item's settings, yet the owner hears of it once, when the
  // outermost bracket closes.
  condition.AddDefaultBranch();  // one bracket
  EXPECT_EQ(owner.Changes, 1);
  condition.Branch(0)->Item(0)->SetConcatenationType(ctOr);
  condition.Branch(0)->Item(0)->SetConcatenationType(ctOr);  // unchanged: no report
  EXPECT_EQ(owner.Changes, 2);
  // Marks the branch and sets the else flag: two settings, one report.
  condition.SetSingleDebugBranch(condition.Branch(0), true);
  EXPECT_EQ(owner.Changes, 3);
}

// ---------------------------------------------------------------------------------------
// Validation.

TEST(ConditionValidation, EveryErrorIsCollectedIntoOneAggregate) {
  Owned<TCountingTable> t = MakeTable({{"I", dtInteger}, {"S", dtString}}, {});
  TQZCondition condition;
  // A condition without branches is an error by itself.
  EXPECT_EQ(ErrorsOf(condition), (std::vector<std::string>{"No condition branches specified"}));
  // The exception has its own heading besides the collected items, and the heading stays the same
  // however many errors there are.
  EXPECT_EQ(testing::ErrorOf<EQZAggregateException>([&] { condition.Validate(); }),
            "The condition list contains errors");

  condition.AddBranch()->AddItem();  // no field
  condition.AddBranch();             // empty
  TQZConditionItem* avg = condition.AddBranch()->AddItem();
  avg->SetColumn(ColumnOf(t.get(), "I"));
  avg->SetAggregationType(atAvg);
  // No compare value is given and none is demanded: the expected list has no entry for this item.
  avg->SetRelationType(rtLess);
  // Despite its name the item links to the string column S, not to a variable.
  TQZConditionItem* variableLike = condition.Branch(2)->AddItem();
  variableLike->SetColumn(ColumnOf(t.get(), "S"));
  // LoadSettings stores what it is given. SetAggregationType would ignore a sum over strings, so
  // the mismatch could not reach the check by way of the setters.
  variableLike->LoadSettings(ctAnd, atSum, rtEqual, Variant::Null(), false);  // a stored form
  TQZConditionItem* relation = condition.Branch(2)->AddItem();
  relation->SetColumn(ColumnOf(t.get(), "S"));
  relation->LoadSettings(ctAnd, atMin, rtIsTrue, Variant::Null(), false);
  TQZConditionItem* value = condition.Branch(2)->AddItem();
  value->SetColumn(ColumnOf(t.get(), "I"));
  // SetCompareValue would raise for "abc" at once; loaded this way, the text stays until Validate
  // reports it.
  value->LoadSettings(ctAnd, atSum, rtEqual, Variant("abc"), false);
  // No branch is marked and the else flag is off, which adds one more error.
  condition.SetDebugMode(true);
  // The errors follow the order of branches and items, and the one about debug mode comes last. A
  // faulty branch does not end the check, so the later ones are reported as well.
  EXPECT_EQ(ErrorsOf(condition),
            (std::vector<std::string>{
                "No comparison field specified",
                "Condition branch cannot be empty",
                "\"Sum\" aggregation function does not apply to the specified field",
                "\"true\" relation type is not applicable to the specified field and aggregation "
                "function",
                "\"abc\" value is not compatible with \"Integer\" data type",
                "No condition branches are specified for execution in the debug mode",
            }));
  EXPECT_EQ(testing::ErrorOf<EQZAggregateException>([&] { condition.Validate(); }),
            "The condition list contains errors");
}

}  // namespace
}  // namespace qz
