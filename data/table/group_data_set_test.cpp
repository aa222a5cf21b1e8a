/*
 * Groups small fixed tables and seeded random ones with TQZGroupDataSet and compares the groups
 * with written-out texts, with a plain reference grouping of the same rows, or with a second pass
 * that has a shortcut switched off. Rows of Variants go into a fixed table that is read cell by
 * cell or into a cached table that answers batch reads, the constructor runs the pass, and small
 * helpers turn keys and aggregates into strings. Medians and sorted order exist after a separate
 * call following construction. The ForTesting switches are static, so a test that changes one sets
 * it back to its default before it ends. Tables are declared before the groups made from them and
 * so outlive them, as a grouping reads its source for its whole life.
 */
#include "data/table/group_data_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "core/text/collation.h"
#include "core/text/date_periods.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TFixedInputTable;
using testing::TTestRows;

const Variant N = Variant::Null();
Variant I(int64_t v) { return Variant(v); }
Variant F(double v) { return Variant(v); }
Variant S(const char* v) { return Variant(std::string(v)); }

// Columns are defined first, then the rows are handed over, and the table is configured and opened
// last. Each row needs a value for each column. Tests use this table where cells are to be read
// one at a time, for example to reach the lookup by key tuples.
Owned<TFixedInputTable> MakeTable(std::vector<TQZDataType> types, TTestRows rows) {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  for (TQZDataType type : types) t->AddDef(type);
  t->Rows = std::move(rows);
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

// The rows as a cached table (columns C0, C1...) whose readers answer batch reads.
Owned<TQZVariantCachedDataSet> MakeCachedTable(const std::vector<TQZDataType>& types,
                                               const TTestRows& rows) {
  // Unlike the fixed table, this one is filled through its own writing calls: the rows are
  // appended between BeginOperation and EndOperation, after ExecuteEx. A row needs at least
  // types.size() values, because row[c] is not range-checked.
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = table->ColumnDefs();
  for (size_t c = 0; c < types.size(); ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name("C" + std::to_string(c));
    def->set_DataType(types[c]);
  }
  Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  for (const auto& row : rows) {
    table->Append();
    for (size_t c = 0; c < types.size(); ++c) table->SetAsVariant(static_cast<int32_t>(c), row[c]);
    table->Post();
  }
  brackets->EndOperation(cookie);
  return table;
}

// The constructor's arguments with the defaults most tests want: keys cached, a summary group
// allowed, no progress callback. Concat may stay empty or be shorter than Facts, since missing
// entries are defaults, but Functions must have exactly one entry per fact.
struct TGroupArgs {
  std::vector<int32_t> Keys;
  std::vector<int32_t> Facts;
  std::vector<TQZGroupDataFunction> Functions;
  std::vector<TQZGroupDataConcatInfo> Concat;
  bool Cached = true;
  bool NoSummary = false;
  TQZGroupProgress Progress;
};

// Both format settings are passed as nil, so values and keys are ordered under the run-time
// defaults. Tests that depend on a locale call the constructor themselves. The whole pass runs
// inside this call, so whatever the pass raises comes out of here.
Owned<TQZGroupDataSet> GroupSource(IQZDataSource* source, const TGroupArgs& a) {
  return Owned<TQZGroupDataSet>(New<TQZGroupDataSet>(Ref<IQZDataSource>(source), a.Keys, a.Facts,
                                                     a.Functions, a.Concat, nullptr, nullptr,
                                                     a.Cached, a.Progress, a.NoSummary));
}

// The same call for a fixed table. Median columns still hold their sums when it returns, and a
// test that checks medians has to call CalculateMedians on the result first.
Owned<TQZGroupDataSet> Group(TFixedInputTable* table, const TGroupArgs& a) {
  return Owned<TQZGroupDataSet>(New<TQZGroupDataSet>(Ref<IQZDataSource>(table), a.Keys, a.Facts,
                                                     a.Functions, a.Concat, nullptr, nullptr,
                                                     a.Cached, a.Progress, a.NoSummary));
}

// "null", or the value's text.
std::string Text(const TQZGroupDataValue& v) {
  // State is looked at before the value is read, as a value is there only for gvsValue. An empty
  // text is a value and gives "", so it stays apart from "null": a List over nothing but nulls
  // shows as "", the List of an empty summary group as "null".
  if (v.State != gvsValue) return "null";
  return GroupValueGetAsString(v);
}

// Every aggregate of every group as text, group after group.
std::vector<std::vector<std::string>> Texts(const TQZGroupDataSet& g) {
  // The outer index is the group in output order, the inner one the position in Facts, so
  // Texts(g)[0][2] is the third aggregate of the first group.
  std::vector<std::vector<std::string>> out;
  for (int64_t i = 0; i < g.Count(); ++i) {
    std::vector<std::string> row;
    for (int32_t j = 0; j < g.AggregateCount(); ++j) row.push_back(Text(g.Value(i, j)));
    out.push_back(row);
  }
  return out;
}

// Key texts of one key column in group order. With keys that are not cached this reads the table
// again at each group's first row, so the table must still be there and unchanged.
std::vector<std::string> KeyTexts(const TQZGroupDataSet& g, int32_t key = 0) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < g.Count(); ++i) {
    const Variant v = g.KeyValue(i, key);
    out.push_back(v.IsNullOrEmpty() ? "null" : VarToStr(v));
  }
  return out;
}

// The order matters: expected rows below are written position by position against it, and gdConcat
// stands last so that a test can point Facts.back() at a String column while the other functions
// take a number column.
const std::vector<TQZGroupDataFunction> kAll = {
    gdSum,    gdCount,       gdMin,       gdMax,   gdAvg,  gdMedian, gdMode,
    gdStdDev, gdUniqueCount, gdNullCount, gdFirst, gdLast, gdOnly,   gdConcat};

// Only the combination of no rows, no keys and no NoSummaryGroup gives a group. With a key column
// there is no key value to make a group from, so the count is 0 even though a summary group is
// allowed.
TEST(GroupDataSet, AnEmptyInputWithoutKeysGivesOneSummaryGroup) {
  struct Case {
    const char* what;
    std::vector<int32_t> keys;
    bool noSummary;
    int64_t groups;
  };
  const Case cases[] = {
      {"no keys", {}, false, 1},
      {"no keys, no summary group", {}, true, 0},
      {"a key", {0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = MakeTable({dtInteger, dtString}, {});
    TGroupArgs a;
    a.Keys = c.keys;
    a.Facts.assign(kAll.size(), 0);
    a.Facts.back() = 1;  // List over the string column
    a.Functions = kAll;
    a.NoSummary = c.noSummary;
    auto g = Group(t.get(), a);
    ASSERT_EQ(g->Count(), c.groups);
    // Without a group Texts returns an empty vector, and taking its element 0 below would be out
    // of range.
    if (c.groups == 0) continue;
    // The three zeros stand at positions 1, 8 and 9 of kAll: Count, Unique count and Null count.
    // All other functions, List included, have no value without a row.
    const std::vector<std::string> expected = {"null", "0", "null", "null", "null", "null", "null",
                                               "null", "0", "0",    "null", "null", "null", "null"};
    EXPECT_EQ(Texts(*g)[0], expected);
  }
}

TEST(GroupDataSet, AGroupOfNullsAggregatesToNullsAndCounts) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
    auto t =
        MakeTable({dtInteger, dtInteger, dtString}, {{I(1), N, N}, {I(1), N, N}, {I(1), N, N}});
    TGroupArgs a;
    a.Keys = {0};
    a.Facts.assign(kAll.size(), 1);
    a.Facts.back() = 2;
    a.Functions = kAll;
    a.Cached = cached;
    auto g = Group(t.get(), a);
    ASSERT_EQ(g->Count(), 1);
    // Count takes rows, not values, so three nulls give 3, and Null count gives 3 too, while
    // Unique count gives 0. List differs from the empty input: the group has rows but no text to
    // join, so it is an empty text and not null.
    const std::vector<std::string> expected = {"null", "3", "null", "null", "null", "null", "null",
                                               "null", "0", "3",    "null", "null", "null", ""};
    EXPECT_EQ(Texts(*g)[0], expected);
  }
}

// One group per case over one fact column: the values in row order and the result.
struct TFunctionCase {
  // A case puts all its values into one group, so expected is a single text. The order of values
  // counts for First, Last and List; for the other functions it sets the order in which the
  // running state is updated.
  const char* what;
  TQZGroupDataFunction function;
  TQZDataType type;
  std::vector<Variant> values;
  std::string expected;
};

TEST(GroupDataSet, FunctionsOverOneGroup) {
  const double big = 9007199254740992.0;  // 2^53
  // Some results by hand. The eight deviation values have mean 5 and squared deviations
  // 9+1+1+1+0+0+4+16 = 32, so the sample deviation is sqrt(32/7). Three times the largest int64,
  // once negative, plus 3 passes through sums wider than 64 bits. The exact average of 2^53, 1, 1
  // and 2 is 2^51+1. Nine values of 2^53+2 and one of 2^53+1 average 2^53+1.9, and as doubles are
  // 2 apart there, the nearest is 2^53+2.
  const TFunctionCase cases[] = {
      {"sum skips nulls", gdSum, dtFloat, {F(1.5), N, F(2)}, "3.5"},
      {"count counts nulls", gdCount, dtFloat, {F(1.5), N, F(2)}, "3"},
      {"min", gdMin, dtInteger, {I(3), N, I(-2), I(7)}, "-2"},
      {"max", gdMax, dtInteger, {I(3), N, I(-2), I(7)}, "7"},
      {"min of strings", gdMin, dtString, {S("b"), S("a"), S("c")}, "a"},
      {"max of strings", gdMax, dtString, {S("b"), S("a"), S("c")}, "c"},
      {"min with an empty string", gdMin, dtString, {S("b"), S(""), S("a")}, ""},
      {"max after an empty string", gdMax, dtString, {S(""), S("a"), S("")}, "a"},
      {"only over empty strings", gdOnly, dtString, {S(""), N, S("")}, ""},
      {"average skips nulls", gdAvg, dtFloat, {F(1), N, F(2)}, "1.5"},
      {"mode: the lowest of the most frequent", gdMode, dtInteger, {I(2), I(1), I(1), I(2)}, "1"},
      {"mode of strings", gdMode, dtString, {S("x"), S("y"), S("y"), N, N, N}, "y"},
      {"standard deviation of one value", gdStdDev, dtFloat, {F(4)}, "0"},
      {"standard deviation",
       gdStdDev,
       dtFloat,
       {F(2), F(4), F(4), F(4), F(5), F(5), F(7), F(9)},
       VarToStr(Variant(std::sqrt(32.0 / 7)))},
      {"unique count", gdUniqueCount, dtString, {S("a"), S("b"), S("a"), N}, "2"},
      {"null count", gdNullCount, dtString, {S("a"), N, N}, "2"},
      {"first keeps a null", gdFirst, dtInteger, {N, I(1), I(2)}, "null"},
      {"first", gdFirst, dtInteger, {I(5), I(1), N}, "5"},
      {"last keeps a null", gdLast, dtInteger, {I(1), I(2), N}, "null"},
      {"last", gdLast, dtInteger, {N, I(1), I(2)}, "2"},
      {"only over equal values and a null", gdOnly, dtString, {S("a"), S("a"), N}, "a"},
      {"only over different values", gdOnly, dtString, {S("a"), S("b")}, "null"},
      {"only stays null after a conflict", gdOnly, dtString, {S("a"), S("b"), S("a")}, "null"},
      {"list", gdConcat, dtString, {S("a"), N, S("b"), S("a")}, "a,b,a"},
      {"median of an odd count", gdMedian, dtFloat, {F(5), F(1), N, F(3)}, "3"},
      {"median of an even count", gdMedian, dtFloat, {F(5), F(1), F(4), F(3)}, "3.5"},
      {"minimum of date-times",
       gdMin,
       dtDateTime,
       {Variant::Date(3), N, Variant::Date(1.5)},
       "1.5"},
      {"median of date-times", gdMedian, dtDateTime, {Variant::Date(3), Variant::Date(1)}, "2"},
      {"median of integers", gdMedian, dtInteger, {I(4), I(1), N, I(2), I(10)}, "3"},
      {"median of a single NaN", gdMedian, dtFloat, {F(std::nan("")), N}, "Nan"},
      // Integer sums add exactly: adding 1 to 2^53 in doubles is lost twice.
      {"integer sum is exact",
       gdSum,
       dtInteger,
       {I(int64_t{1} << 53), I(1), I(1)},
       VarToStr(Variant(big + 2))},
      {"integer sum beyond 64 bits",
       gdSum,
       dtInteger,
       {I(std::numeric_limits<int64_t>::max()), I(std::numeric_limits<int64_t>::max()),
        I(-std::numeric_limits<int64_t>::max()), I(3)},
       VarToStr(Variant(static_cast<double>(std::numeric_limits<int64_t>::max()) + 3))},
      {"integer average is exact",
       gdAvg,
       dtInteger,
       {I(int64_t{1} << 53), I(1), I(1), I(2)},
       "2251799813685249"},
      {"integer average above 2^53 is rounded once",
       gdAvg,
       dtInteger,
       {I((int64_t{1} << 53) + 2), I((int64_t{1} << 53) + 2), I((int64_t{1} << 53) + 2),
        I((int64_t{1} << 53) + 2), I((int64_t{1} << 53) + 2), I((int64_t{1} << 53) + 2),
        I((int64_t{1} << 53) + 2), I((int64_t{1} << 53) + 2), I((int64_t{1} << 53) + 2),
        I((int64_t{1} << 53) + 1)},
       VarToStr(Variant(static_cast<double>((int64_t{1} << 53) + 2)))},
      {"boolean mode", gdMode, dtBoolean, {Variant(true), Variant(false), Variant(true)}, "1"},
  };
  for (const TFunctionCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTestRows rows;
    for (const Variant& v : c.values) rows.push_back({I(0), v});
    auto t = MakeTable({dtInteger, c.type}, rows);
    // Each case runs with the key tuples kept and with the keys re-read from the rows; the way
    // keys are held must not show in an aggregate.
    for (bool cached : {true, false}) {
      TGroupArgs a;
      a.Keys = {0};
      a.Facts = {1};
      a.Functions = {c.function};
      // Passed for every function, though List alone reads it. The fields are the separator,
      // unique, sorted, the sort direction and the wrapper put around each text.
      a.Concat = {TQZGroupDataConcatInfo{",", false, false, sdAsc, ""}};
      a.Cached = cached;
      auto g = Group(t.get(), a);
      // Called for all cases, since without a Median column it has nothing to do and still answers
      // true. Without it a Median case would be compared with its sum.
      ASSERT_TRUE(g->CalculateMedians());
      ASSERT_EQ(g->Count(), 1);
      EXPECT_EQ(Text(g->Value(0, 0)), c.expected);
    }
  }
}

// Sum, Average, Standard deviation and Median give Float even over an Integer column, while Count,
// Minimum and First keep Integer. Types and kinds are known once the constructor is done. The Kind
// of a value tells which member of Value to read, so the sum of the single 2 is read as Float 2.0.
TEST(GroupDataSet, ResultTypesFollowTheFunctions) {
  auto t = MakeTable({dtInteger, dtInteger}, {{I(1), I(2)}});
  TGroupArgs a;
  a.Keys = {0};
  a.Functions = {gdSum, gdAvg, gdStdDev, gdMedian, gdCount, gdMin, gdFirst};
  a.Facts.assign(a.Functions.size(), 1);
  auto g = Group(t.get(), a);
  const std::vector<TQZDataType> types = {dtFloat,   dtFloat,   dtFloat,  dtFloat,
                                          dtInteger, dtInteger, dtInteger};
  const std::vector<TQZGroupValueKind> kinds = {gvkFloat,   gvkFloat,   gvkFloat,  gvkFloat,
                                                gvkInteger, gvkInteger, gvkInteger};
  EXPECT_EQ(g->DataTypes(), types);
  EXPECT_EQ(g->ValueKinds(), kinds);
  EXPECT_EQ(g->Value(0, 0).Kind, gvkFloat);
  EXPECT_EQ(g->Value(0, 0).Value.Float, 2.0);
}

TEST(GroupDataSet, StandardDeviationKeepsItsDigitsFarFromZero) {
  // Sum-of-squares formulas lose everything here; the deviations from the mean do not.
  const double base = 1e9;
  // The values lie at -6, -3, +3 and +6 from their mean, so the squares add to 36+9+9+36 = 90 and
  // the result is sqrt(90/3). Their plain squares are near 1e18, where neighbouring doubles are
  // 128 apart, so a difference of 90 cannot survive in a sum of squares.
  auto t = MakeTable(
      {dtInteger, dtFloat},
      {{I(0), F(base + 4)}, {I(0), F(base + 7)}, {I(0), F(base + 13)}, {I(0), F(base + 16)}});
  TGroupArgs a;
  a.Keys = {0};
  a.Facts = {1};
  a.Functions = {gdStdDev};
  auto g = Group(t.get(), a);
  EXPECT_NEAR(g->Value(0, 0).Value.Float, std::sqrt(30.0), 1e-9);
}

TEST(GroupDataSet, GroupsComeInTheOrderOfTheirFirstRows) {
  const double nan1 = std::numeric_limits<double>::quiet_NaN();
  // Negating flips the sign bit, so nan1 and nan2 differ in their bits. They still have to fall
  // into one group, which means that the key is brought to one NaN before it is hashed and
  // compared.
  const double nan2 = -std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    TQZDataType type;
    std::vector<Variant> keys;
    std::vector<std::string> groups;
    std::vector<std::string> counts;
  };
  // The groups are listed in the order of their first rows, not sorted: 3, 3, 1, 3, 2, 1 gives 3,
  // 1, 2 with counts 3, 2, 1. The repeated 3 at the start is a run; the later 3 comes after
  // another group was created and has to be found again.
  const Case cases[] = {
      {"integers with runs",
       dtInteger,
       {I(3), I(3), I(1), I(3), I(2), I(1)},
       {"3", "1", "2"},
       {"3", "2", "1"}},
      {"nulls are one key", dtInteger, {N, I(1), N, N}, {"null", "1"}, {"3", "1"}},
      {"all NaNs are one key",
       dtFloat,
       {F(nan1), F(1), F(nan2), F(nan1)},
       {"NAN", "1"},
       {"3", "1"}},
      {"NaN is not null", dtFloat, {F(nan1), N, F(nan1)}, {"NAN", "null"}, {"2", "1"}},
      {"minus zero is zero", dtFloat, {F(0.0), F(-0.0), F(1)}, {"0", "1"}, {"2", "1"}},
      {"variants",
       dtVariant,
       {I(1), S("x"), N, I(1), S("x"), F(2.5)},
       {"1", "x", "null", "2.5"},
       {"2", "2", "1", "1"}},
      {"strings respect case",
       dtString,
       {S("a"), S("A"), S("a"), S("b")},
       {"a", "A", "b"},
       {"2", "1", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestRows rows;
    for (const Variant& k : c.keys) rows.push_back({k});
    auto t = MakeTable({c.type}, rows);
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TGroupArgs a;
      a.Keys = {0};
      // The key column is its own fact. Count includes nulls, so the group of the null key reports
      // its number of rows and not 0.
      a.Facts = {0};
      a.Functions = {gdCount};
      a.Cached = cached;
      auto g = Group(t.get(), a);
      // NaN's text is compared without regard to case.
      std::vector<std::string> keys = KeyTexts(*g);
      std::vector<std::string> expected = c.groups;
      // Both lists are upper-cased, so "nan", "Nan" and "NAN" agree. String keys are left as they
      // are, because that case expects "a" and "A" as two groups and folding them would hide a
      // mix-up.
      for (auto* list : {&keys, &expected})
        for (auto& k : *list)
          if (c.type != dtString) std::transform(k.begin(), k.end(), k.begin(), ::toupper);
      EXPECT_EQ(keys, expected);
      std::vector<std::string> counts;
      for (auto& row : Texts(*g)) counts.push_back(row[0]);
      EXPECT_EQ(counts, c.counts);
    }
  }
}

TEST(GroupDataSet, SeveralKeyColumns) {
  // By hand: rows 1 and 4 share (1, "a") and sum to 5, row 2 alone gives 2, rows 3 and 6 share (2,
  // "a") and sum to 9, and the null text makes a group of its own with 5. Two groups sum to 5, so
  // the key texts are needed to tell them apart.
  auto t = MakeTable({dtInteger, dtString, dtFloat}, {{I(1), S("a"), F(1)},
                                                      {I(1), S("b"), F(2)},
                                                      {I(2), S("a"), F(3)},
                                                      {I(1), S("a"), F(4)},
                                                      {I(1), N, F(5)},
                                                      {I(2), S("a"), F(6)}});
  for (bool cached : {true, false}) {
    TGroupArgs a;
    a.Keys = {0, 1};
    a.Facts = {2};
    a.Functions = {gdSum};
    a.Cached = cached;
    auto g = Group(t.get(), a);
    EXPECT_EQ(KeyTexts(*g, 0), (std::vector<std::string>{"1", "1", "2", "1"}));
    EXPECT_EQ(KeyTexts(*g, 1), (std::vector<std::string>{"a", "b", "a", "null"}));
    EXPECT_EQ(Texts(*g), (std::vector<std::vector<std::string>>{{"5"}, {"2"}, {"9"}, {"5"}}));
  }
}

TEST(GroupDataSet, TheTableGrowsAtTheHundredAndNinetySecondGroup) {
  struct Case {
    int groups;
    uint64_t mask;
  };
  // The table doubles when 3/4 of its slots are taken: 192 of 256 gives 512 slots, 384 of 512
  // gives 1024, and 1000 groups pass 768 of 1024 but not 1536 of 2048, so the mask ends at 2047.
  // This needs the fixed table, since coded keys from a table read in blocks would leave the mask
  // at 255.
  for (const Case& c : {Case{191, 255}, Case{192, 511}, Case{384, 1023}, Case{1000, 2047}}) {
    SCOPED_TRACE(c.groups);
    TTestRows rows;
    // Every key twice, the second time after all others, so the lookups cross the growth.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < c.groups; ++k) rows.push_back({I(k * 7919 % 100003), I(k)});
    auto t = MakeTable({dtInteger, dtInteger}, rows);
    for (bool cached : {true, false}) {
      TGroupArgs a;
      a.Keys = {0};
      a.Facts = {1};
      a.Functions = {gdCount};
      a.Cached = cached;
      auto g = Group(t.get(), a);
      EXPECT_EQ(g->Mask(), c.mask);
      ASSERT_EQ(g->Count(), c.groups);
      // Creation order equals k, because the first round over the keys meets them in that order.
      // 100003 is prime, so k * 7919 % 100003 gives distinct keys for k below it. A count of 2
      // shows that the second round found each group after the slots had moved.
      for (int k = 0; k < c.groups; ++k) {
        EXPECT_EQ(g->KeyValue(k, 0), Variant(int64_t{k * 7919 % 100003}));
        EXPECT_EQ(g->Value(k, 0).Value.Integer, 2);
      }
    }
  }
}

TEST(GroupDataSet, ListOptions) {
  struct Case {
    const char* what;
    TQZGroupDataConcatInfo info;
    std::string expected;
  };
  // The null gives no entry and no separator in any variant. Unique without sorting keeps the
  // first place of each text, so b, a, c, a, b becomes b,a,c.
  const std::vector<Variant> values = {S("b"), S("a"), N, S("c"), S("a"), S("b")};
  const Case cases[] = {
      {"plain", {", ", false, false, sdAsc, ""}, "b, a, c, a, b"},
      {"wrapped", {";", false, false, sdAsc, "'"}, "'b';'a';'c';'a';'b'"},
      {"unique", {",", true, false, sdAsc, ""}, "b,a,c"},
      {"sorted", {",", false, true, sdAsc, ""}, "a,a,b,b,c"},
      {"sorted descending", {",", false, true, sdDesc, ""}, "c,b,b,a,a"},
      {"unique sorted", {"|", true, true, sdAsc, "\""}, "\"a\"|\"b\"|\"c\""},
      {"unique sorted descending", {"", true, true, sdDesc, ""}, "cba"},
  };
  TTestRows rows;
  for (const Variant& v : values) rows.push_back({I(0), v});
  auto t = MakeTable({dtInteger, dtString}, rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1};
    a.Functions = {gdConcat};
    a.Concat = {c.info};
    auto g = Group(t.get(), a);
    EXPECT_EQ(Text(g->Value(0, 0)), c.expected);
  }
}

// A sorted List of a number column is in the numbers' order, not the texts' (5 before 35).
TEST(GroupDataSet, ASortedListOfNumbersIsInTheirOrder) {
  struct Case {
    const char* what;
    TQZDataType type;
    std::vector<Variant> values;
    TQZGroupDataConcatInfo info;
    std::string expected;
  };
  // As texts, "100" would come before "35" and "35" before "5"; the last case shows exactly that
  // for a String column. The number columns must give 5, 35, 100, so the List has to order by the
  // value while it joins the text.
  const Case cases[] = {
      {"integers",
       dtInteger,
       {I(35), I(5), N, I(100), I(-2), I(5)},
       {",", true, true, sdAsc, ""},
       "-2,5,35,100"},
      {"integers descending, repeated",
       dtInteger,
       {I(35), I(5), I(100), I(5)},
       {",", false, true, sdDesc, ""},
       "100,35,5,5"},
      {"floats",
       dtFloat,
       {F(10.5), F(9.25), F(-1), F(100)},
       {";", true, true, sdAsc, ""},
       "-1;9.25;10.5;100"},
      {"texts keep the text order",
       dtString,
       {S("35"), S("5"), S("100")},
       {",", true, true, sdAsc, ""},
       "100,35,5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestRows rows;
    for (const Variant& v : c.values) rows.push_back({I(0), v});
    auto t = MakeTable({dtInteger, c.type}, rows);
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1};
    a.Functions = {gdConcat};
    a.Concat = {c.info};
    auto g = Group(t.get(), a);
    EXPECT_EQ(Text(g->Value(0, 0)), c.expected);
  }
}

// A sorted List of a date-time column is in the date-times' order, read back with the format
// settings the table wrote its texts with (its surroundings' locale, the grouping's too),
// whatever order the texts have.
TEST(GroupDataSet, ASortedListOfDateTimesIsInTheirOrder) {
  // Four moments whose text order differs from their time order. With the day first, 31 December
  // 2023 would come last as a text although it is the earliest. The time of day in morning, 10:30
  // on 9 March, keeps it ahead of 10 March at midnight.
  const TDateTime newYearsEve = EncodeDate(2023, 12, 31);
  const TDateTime february = EncodeDate(2024, 2, 1);
  const TDateTime morning = EncodeDate(2024, 3, 9) + 10.5 / 24;
  const TDateTime march = EncodeDate(2024, 3, 10);
  struct Case {
    const char* what;
    const char* dateFormat;  // empty: the invariant settings
    char separator;
    std::vector<TDateTime> values;
    TQZGroupDataConcatInfo info;
    std::vector<TDateTime> expected;
  };
  const Case cases[] = {
      {"day first",
       "DD/MM/YYYY",
       '.',
       {march, morning, newYearsEve, february},
       {",", true, true, sdAsc, ""},
       {newYearsEve, february, morning, march}},
      {"day first, descending, repeated",
       "DD/MM/YYYY",
       '.',
       {february, march, newYearsEve, march},
       {";", false, true, sdDesc, ""},
       {march, march, february, newYearsEve}},
      {"month first, unique",
       "M/D/YYYY",
       '/',
       {march, february, newYearsEve, morning, february},
       {",", true, true, sdAsc, ""},
       {newYearsEve, february, morning, march}},
      {"the invariant settings",
       "",
       '.',
       {march, newYearsEve, morning},
       {",", true, true, sdAsc, ""},
       {newYearsEve, morning, march}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<testing::TCopyingLocale> locale = Make<testing::TCopyingLocale>();
    if (*c.dateFormat) {
      locale->Settings.FormatSettings.ShortDateFormat = c.dateFormat;
      locale->Settings.FormatSettings.DateSeparator = c.separator;
    }
    Owned<TQZInterfacesScope> parent(
        TQZInterfacesScope::Create(static_cast<IQZLocaleSettings*>(locale.get())));
    {
      // The table takes the parent's scope before it is configured and opened, so the locale is in
      // place when its values become texts. The inner block ends the table and the grouping before
      // the scope and the locale above go.
      Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
      t->GetScope()->Initialize(parent->GetScopeReference().get());
      t->AddDef(dtInteger);
      t->AddDef(dtDateTime);
      for (TDateTime v : c.values) t->Rows.push_back({I(0), Variant::Date(v)});
      // A null date-time that has no counterpart in expected: it must add neither a text nor a
      // separator.
      t->Rows.push_back({I(0), N});
      t->UpdateConfigState(false);
      t->Open();
      const TQZLocaleSettings* settings = &t->GetLocaleSettings();
      // The expected List is written with the same settings the table hands out, a separator
      // before each text but the first, so the case checks the order and not one particular date
      // format.
      std::string expected;
      for (TDateTime v : c.expected)
        expected += (expected.empty() ? "" : c.info.Separator) +
                    DateTimeToStr(v, &settings->FormatSettings);
      const int32_t keys[] = {0}, facts[] = {1};
      const TQZGroupDataFunction functions[] = {gdConcat};
      const TQZGroupDataConcatInfo infos[] = {c.info};
      // The constructor is called directly because the settings have to reach the grouping: the
      // sorted List reads the texts back under them, and the nil that the helpers pass would mean
      // the run-time defaults instead.
      Owned<TQZGroupDataSet> g(New<TQZGroupDataSet>(Ref<IQZDataSource>(t.get()), keys, facts,
                                                    functions, infos, settings, settings, true,
                                                    TQZGroupProgress(), false));
      EXPECT_EQ(Text(g->Value(0, 0)), expected);
    }
  }
}

TEST(GroupDataSet, AListLongerThanTheLimitRaises) {
  struct Case {
    const char* what;
    TQZGroupDataConcatInfo info;
    int64_t limit;
    bool raises;
  };
  // Five values "abc": 15 characters plain, 19 with separators, 29 wrapped as well.
  const Case cases[] = {
      {"exactly at the limit", {"", false, false, sdAsc, ""}, 15, false},
      {"one above", {"", false, false, sdAsc, ""}, 14, true},
      {"separators count", {",", false, false, sdAsc, ""}, 18, true},
      {"wrappers count", {",", false, false, sdAsc, "\""}, 28, true},
      {"wrapped at the limit", {",", false, false, sdAsc, "\""}, 29, false},
      {"sorted lists are checked too", {",", false, true, sdAsc, ""}, 18, true},
  };
  TTestRows rows(5, {I(0), S("abc")});
  auto t = MakeTable({dtInteger, dtString}, rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is static and lasts until it is set again. It is lowered for one grouping and
    // restored right after it, before the expectation. The message still names the built-in number
    // and not the lowered limit.
    TQZGroupDataSet::SetConcatLimitForTesting(c.limit);
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1};
    a.Functions = {gdConcat};
    a.Concat = {c.info};
    // The check happens while the constructor builds the List, so the grouping has to be made
    // inside the lambda for ErrorOf to see the exception. A case that does not raise gives
    // kNoError.
    const std::string error = ErrorOf<EQZException>([&] { Group(t.get(), a); });
    TQZGroupDataSet::SetConcatLimitForTesting(0);
    EXPECT_EQ(error, c.raises ? "Maximum string length of 1073741823 characters exceeded"
                              : testing::kNoError);
  }
}

TEST(GroupDataSet, AFalseProgressStopsThePass) {
  TTestRows rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({I(i % 10), S("x")});
  auto t = MakeTable({dtInteger, dtString}, rows);
  for (int stopAt : {0, 2}) {
    SCOPED_TRACE(stopAt);
    std::vector<int32_t> seen;
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1, 1};
    a.Functions = {gdConcat, gdMode};
    a.Progress = [&](int32_t percent, int64_t total) {
      EXPECT_EQ(total, 1000);
      seen.push_back(percent);
      // The call just recorded is already in seen, so stopAt is the number of calls answered true.
      // With 0 the first call stops the pass; with 2 the calls at 0 and 25 go on and the third
      // stops it.
      return static_cast<int>(seen.size()) <= stopAt;
    };
    auto g = Group(t.get(), a);
    EXPECT_TRUE(g->Stopped());
    // The percentages fit a report every 256 rows, rounded down: 256 of 1000 is 25 and 512 of 1000
    // is 51. After a stop nothing but Stopped() is read, since the object may then only be freed,
    // here with the List and Mode state of its groups unfinished.
    EXPECT_EQ(seen, (stopAt == 0 ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 25, 51}));
  }
}

TEST(GroupDataSet, EveryFactColumnNeedsItsFunction) {
  auto t = MakeTable({dtInteger, dtInteger}, {{I(1), I(2)}});
  // Two fact columns with one function and with three: too few and too many are refused with the
  // same message, before any group can be used.
  for (const std::vector<TQZGroupDataFunction>& functions :
       {std::vector<TQZGroupDataFunction>{gdSum},
        std::vector<TQZGroupDataFunction>{gdSum, gdMax, gdMin}}) {
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1, 1};
    a.Functions = functions;
    EXPECT_EQ(ErrorOf([&] { Group(t.get(), a); }),
              "Every fact column needs one aggregation function");
  }
}

// Texts the collation calls equal (a precomposed "é" and "e" with a combining accent) but whose
// bytes differ are two keys wherever they stand: the hash sees bytes, so the equality must too.
TEST(GroupDataSet, TextKeysAreTheSameOnlyWhenTheirBytesAre) {
  TQZLocaleSettings english = InvariantLocaleSettings();
  english.LocaleId = PackLocaleName("en_US");
  // A precondition of the test: if the collation did not call the two spellings equal, two groups
  // would prove nothing about comparing by bytes.
  ASSERT_EQ(CompareStrings("\xC3\xA9", "e\xCC\x81", &english), 0);
  // The two lists reach the comparison by different ways. When the spellings follow each other,
  // the second is compared with the key of the group created last. With "b" between them, that
  // group is "b" and the second spelling has to be looked up among all groups.
  for (const std::vector<const char*>& keys :
       {std::vector<const char*>{"\xC3\xA9", "e\xCC\x81"},
        std::vector<const char*>{"\xC3\xA9", "b", "e\xCC\x81"}}) {
    TTestRows rows;
    for (const char* k : keys) rows.push_back({S(k), I(1)});
    auto t = MakeTable({dtString, dtInteger}, rows);
    const int32_t keyColumns[] = {0}, facts[] = {1};
    const TQZGroupDataFunction functions[] = {gdCount};
    for (bool cached : {true, false}) {
      Owned<TQZGroupDataSet> g(
          New<TQZGroupDataSet>(Ref<IQZDataSource>(t.get()), keyColumns, facts, functions,
                               std::span<const TQZGroupDataConcatInfo>(), &english, &english,
                               cached, TQZGroupProgress(), false));
      EXPECT_EQ(g->Count(), static_cast<int64_t>(keys.size())) << keys.size() << cached;
    }
  }
}

TEST(GroupDataSet, VariantColumns) {
  auto t = MakeTable({dtInteger, dtVariant},
                     {{I(0), I(3)}, {I(0), S("x")}, {I(0), F(1.5)}, {I(0), N}, {I(0), I(3)}});
  TGroupArgs a;
  a.Keys = {0};
  a.Functions = {gdMin, gdMax, gdMode, gdFirst, gdLast, gdUniqueCount, gdOnly};
  a.Facts.assign(a.Functions.size(), 1);
  auto g = Group(t.get(), a);
  // Values of different types have one order in which the numbers 1.5 and 3 come before the text
  // "x", hence Minimum 1.5 and Maximum x. 3 occurs twice and is the Mode, the three distinct
  // values give Unique count 3 without the null, and Only is null as they differ.
  EXPECT_EQ(Texts(*g)[0], (std::vector<std::string>{"1.5", "x", "3", "3", "3", "3", "null"}));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Keys of the groups after SortGroups, as texts.
std::vector<std::string> SortedKeys(TFixedInputTable* t, bool cached, std::vector<int32_t> keys,
                                    const TQZGroupStepProgress& progress = nullptr) {
  // Groups, sorts and joins each group's key columns with "/", so (1, null) becomes "1/null". The
  // progress goes to SortGroups and not to the grouping pass, and an EAbort raised by a false
  // answer leaves through this function to the caller.
  TGroupArgs a;
  a.Keys = keys;
  a.Facts = {0};
  a.Functions = {gdCount};
  a.Cached = cached;
  auto g = Group(t, a);
  g->SortGroups(progress);
  std::vector<std::string> out;
  for (int64_t i = 0; i < g->Count(); ++i) {
    std::string row;
    for (int32_t k = 0; k < g->GroupCount(); ++k) {
      const Variant v = g->KeyValue(i, k);
      row += (k ? "/" : "") + (v.IsNullOrEmpty() ? std::string("null") : VarToStr(v));
    }
    out.push_back(row);
  }
  return out;
}

TEST(GroupDataSetSort, SmallSetsOrderByKeyWithNullsFirst) {
  // Six rows whose first column has four distinct values, so sorting by column 0 alone gives four
  // groups and sorting by both columns gives six. With the columns swapped the text decides first:
  // 1/null becomes null/1 and moves to the front, ahead of a/null.
  auto t = MakeTable(
      {dtInteger, dtString},
      {{I(3), S("b")}, {N, S("a")}, {I(1), S("b")}, {I(3), S("a")}, {I(1), N}, {I(-5), S("z")}});
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
    EXPECT_EQ(SortedKeys(t.get(), cached, {0}), (std::vector<std::string>{"null", "-5", "1", "3"}));
    EXPECT_EQ(SortedKeys(t.get(), cached, {0, 1}),
              (std::vector<std::string>{"null/a", "-5/z", "1/null", "1/b", "3/a", "3/b"}));
    EXPECT_EQ(SortedKeys(t.get(), cached, {1, 0}),
              (std::vector<std::string>{"null/1", "a/null", "a/3", "b/1", "b/3", "z/-5"}));
  }
}

TEST(GroupDataSetSort, LargeSetsOfEveryShapeSortLikeTheStandardSort) {
  struct Case {
    const char* what;
    int n;
    std::function<int64_t(int)> key;
  };
  std::mt19937_64 random(42);
  std::vector<int64_t> shuffled(5000);
  for (int i = 0; i < 5000; ++i) shuffled[i] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  // Shapes that are hard on a sort. The organ pipe rises from 0 to 1499 and then falls from 3001
  // to 1501. The saw jumps by 1000 from row to row and starts again after 97 rows, one higher. In
  // the last case 7 and 25 have no common factor, so the keys are 0 to 24 in mixed order.
  const Case cases[] = {
      {"ascending", 3000, [](int i) { return i; }},
      {"descending", 3000, [](int i) { return 3000 - i; }},
      {"organ pipe", 3001, [](int i) { return i < 1500 ? i : 3001 - i + 1500; }},
      {"saw", 4000, [](int i) { return (i % 97) * 1000 + i / 97; }},
      {"shuffled", 5000, [&](int i) { return shuffled[i]; }},
      {"two", 2, [](int i) { return 1 - i; }},
      {"twenty-five", 25, [](int i) { return (i * 7) % 25; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestRows rows;
    std::vector<int64_t> keys;
    for (int i = 0; i < c.n; ++i) {
      rows.push_back({I(c.key(i))});
      keys.push_back(c.key(i));
    }
    std::sort(keys.begin(), keys.end());
    // A grouping has one group per key, so a repeated key must appear once in the expected order
    // as well. The shapes above give distinct keys, so the number of groups sorted equals n.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> expected;
    for (int64_t k : keys) expected.push_back(std::to_string(k));
    auto t = MakeTable({dtInteger}, rows);
    // The way the keys are held also picks the algorithm: cached tuples go through the merge sort,
    // re-read keys through the quicksort. Both must give the same order.
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "merge sort" : "quicksort");
      EXPECT_EQ(SortedKeys(t.get(), cached, {0}), expected);
    }
  }
}

TEST(GroupDataSetSort, ProgressEndsAtAHundredAndAFalseAnswerAborts) {
  TTestRows rows;
  // 7919 shares no factor with 2000, so the keys are 0 to 1999, each once, in mixed order: 2000
  // groups, enough for several progress calls.
  for (int i = 0; i < 2000; ++i) rows.push_back({I((i * 7919) % 2000)});
  auto t = MakeTable({dtInteger}, rows);
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "merge sort" : "quicksort");
    std::vector<int32_t> seen;
    SortedKeys(t.get(), cached, {0}, [&](int32_t p) {
      seen.push_back(p);
      return true;
    });
    ASSERT_FALSE(seen.empty());
    // Percentages may repeat but must not fall, and a sort that runs to its end reports 100 last.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    int calls = 0;
    const std::string error = ErrorOf<EAbort>(
        [&] { SortedKeys(t.get(), cached, {0}, [&](int32_t) { return ++calls < 3; }); });
    EXPECT_NE(error, testing::kNoError);
    EXPECT_EQ(calls, 3);
  }
}

TEST(GroupDataSetMedian, MediansOfInterleavedGroups) {
  // Group g holds the values g, g + 10, ..., spread over the rows in turn with nulls between.
  struct Case {
    const char* what;
    int perGroup;
  };
  for (const Case& c : {Case{"one value", 1}, Case{"odd", 7}, Case{"even", 8},
                        Case{"above a thousand", 1001}, Case{"even, large", 1500}}) {
    SCOPED_TRACE(c.what);
    TTestRows rows;
    for (int i = 0; i < c.perGroup; ++i)
      for (int g = 0; g < 3; ++g) {
        // 37 shares no factor with any of the group sizes, so i * 37 % perGroup visits each place
        // once. Group g thus holds g, g+10, g+20 and so on in mixed order, and the nulls put in
        // after every fifth value must not shift its middle.
        rows.push_back({I(g), F(((i * 37) % c.perGroup) * 10.0 + g)});
        if (i % 5 == 0) rows.push_back({I(g), N});
      }
    auto t = MakeTable({dtInteger, dtFloat}, rows);
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1, 1, 1};
    // Two Medians of one column with a Sum between them: each has its own working area in the
    // group, and both must come out the same.
    a.Functions = {gdMedian, gdSum, gdMedian};
    auto g = Group(t.get(), a);
    ASSERT_TRUE(g->CalculateMedians());
    for (int k = 0; k < 3; ++k) {
      std::vector<double> values;
      for (int i = 0; i < c.perGroup; ++i) values.push_back(i * 10.0 + k);
      // m is the lower middle. For 8 values it is 3, so group 0 averages 30 and 40 to 35; for 7
      // values it is 3 as well and is the answer itself.
      const size_t m = (values.size() - 1) / 2;
      const double expected =
          values.size() % 2 ? values[m] : values[m] + (values[m + 1] - values[m]) / 2;
      EXPECT_EQ(g->Value(k, 0).Value.Float, expected);
      EXPECT_EQ(g->Value(k, 2).Value.Float, expected);
    }
  }
}

TEST(GroupDataSetMedian, RandomGroupsWithOneHugeGroupMatchSorting) {
  // Group 0 holds most rows (a group far above the selection limit, narrowed by the histogram);
  // groups 1..40 hold a few to a few thousand rows. Values carry a large offset and many ties,
  // every seventh row is null. Each group's median is compared with the middle of its sorted
  // values.
  struct Case {
    const char* what;
    double offset;
    double step;
  };
  for (const Case& c : {Case{"spread", 0, 0.37}, Case{"large offset", 1e12, 1},
                        Case{"negative, coarse ties", -5e9, 1000}}) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 rng(20270104);
    std::uniform_int_distribution<int> small(1, 40);
    std::uniform_int_distribution<int> level(-3000, 3000);
    TTestRows rows;
    std::map<int, std::vector<double>> values;
    for (int i = 0; i < 60001; ++i) {
      // Every fourth row goes to one of 40 small groups and the rest to group 0, about 45000 of
      // 60001 rows before the nulls are taken out. The 6001 possible levels then repeat several
      // times in group 0, which gives the ties.
      const int g = i % 4 == 0 ? small(rng) : 0;
      if (i % 7 == 3) {
        rows.push_back({I(g), N});
        continue;
      }
      const double v = c.offset + level(rng) * c.step;
      rows.push_back({I(g), F(v)});
      values[g].push_back(v);
    }
    // With fewer rows than kGatheredMediansMinRows and cells read one by one, the medians are read
    // along each group's previous-row links and not gathered in one pass over the rows.
    auto t = MakeTable({dtInteger, dtFloat}, rows);
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1};
    a.Functions = {gdMedian};
    auto grouped = Group(t.get(), a);
    ASSERT_TRUE(grouped->CalculateMedians());
    // values has an entry only for groups with a value that is not null. The counts agree because
    // each small group gets some hundreds of rows, so none consists of nulls alone.
    ASSERT_EQ(grouped->Count(), static_cast<int64_t>(values.size()));
    for (int32_t k = 0; k < static_cast<int32_t>(grouped->Count()); ++k) {
      // The index k follows the first rows and not the group numbers, so the number is read back
      // from the key before the values are looked up.
      const int g = static_cast<int>(VarToInt64Def(grouped->KeyValue(k, 0)));
      std::vector<double>& v = values.at(g);
      std::sort(v.begin(), v.end());
      const size_t m = (v.size() - 1) / 2;
      const double expected = v.size() % 2 ? v[m] : MedianAverage(v[m], v[m + 1]);
      EXPECT_EQ(grouped->Value(k, 0).Value.Float, expected) << "group " << g << " of " << v.size();
    }
  }
}

TEST(GroupDataSetMedian, AFalseProgressStopsTheMedians) {
  TTestRows rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({I(i % 2), F(i)});
  auto t = MakeTable({dtInteger, dtFloat}, rows);
  TGroupArgs a;
  a.Keys = {0};
  a.Facts = {1};
  a.Functions = {gdMedian};
  auto g = Group(t.get(), a);
  // A refused progress shows in the return value and raises nothing, unlike in SortGroups. Groups
  // not reached by then still hold their sums, so no median is read here.
  EXPECT_FALSE(g->CalculateMedians([](int32_t) { return false; }));
}

TEST(GroupDataSet, TheKeyHashIsSeeded) {
  auto t = MakeTable({dtInteger}, {{I(1)}, {I(2)}});
  TGroupArgs a;
  a.Keys = {0};
  a.Facts = {0};
  a.Functions = {gdCount};
  auto g = Group(t.get(), a);
  // HashTuple is called without the process seed here, so the stored hash must differ from it.
  // Reading Key.KeyTuple is right only because keys are cached by default; with re-read keys the
  // same union member holds the group's first row number.
  for (int64_t i = 0; i < g->Count(); ++i)
    EXPECT_NE(g->Item(i)->Hash, g->KeyMetaData().HashTuple(g->Item(i)->Key.KeyTuple));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A reference grouping over the same rows: keys compared as texts ("null", NaN as one text,
// -0 as 0), groups in the order of their first rows.
struct TReferenceGroup {
  // Row numbers in ascending order, so front() and back() are the rows First and Last must report.
  std::vector<int64_t> Rows;
};

// Reduces a key to the text under which the grouping must treat it as one: both signs of NaN give
// "nan" and both zeros give "0". All else is told apart by its text.
std::string KeyText(const Variant& v) {
  if (v.IsNullOrEmpty()) return "null";
  if (v.ValueType() == varDouble) {
    const double d = v.RawDouble();
    if (std::isnan(d)) return "nan";
    if (d == 0) return "0";
  }
  return VarToStr(v);
}

TEST(GroupDataSet, RandomTablesAgreeWithAReferenceGrouping) {
  std::mt19937_64 random(2024);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The largest int64 is among the facts, so a group's sum soon passes 64 bits. The reference
  // therefore adds in __int128 and converts to double once at the end, as the grouping has to.
  const std::vector<Variant> ints = {N,    I(0),  I(1),
                                     I(2), I(-3), I(std::numeric_limits<int64_t>::max())};
  const std::vector<Variant> floats = {N, F(nan), F(-nan), F(-0.0), F(0.0), F(1.5), F(-2.25)};
  const std::vector<Variant> strings = {N, S("a"), S("b"), S("A"), S("ab")};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    TTestRows rows;
    const int n = 200 + round * 400;
    for (int i = 0; i < n; ++i) {
      // The last column takes index 0 to 2 or 4 to 6 of floats: null and the two NaNs, or 0, 1.5
      // and -2.25. Its Unique count must take both NaNs as one value.
      rows.push_back({ints[random() % ints.size()], floats[random() % floats.size()],
                      strings[random() % strings.size()], ints[random() % ints.size()],
                      floats[random() % 3 + (random() % 2 ? 4 : 0)]});
    }
    auto t = MakeTable({dtInteger, dtFloat, dtString, dtInteger, dtFloat}, rows);
    const std::vector<int32_t> keys =
        round % 2 ? std::vector<int32_t>{0, 1, 2} : std::vector<int32_t>{2, 1};
    // Reference.
    std::vector<std::string> order;
    std::map<std::string, TReferenceGroup> groups;
    for (int i = 0; i < n; ++i) {
      std::string key;
      // The bar ends each part, and no key text contains one, so two different keys cannot join to
      // the same string.
      for (int32_t k : keys) key += KeyText(rows[i][k]) + "|";
      auto [it, added] = groups.try_emplace(key);
      if (added) order.push_back(key);
      it->second.Rows.push_back(i);
    }
    // A table being written hands out no readers: the values come through value proxies.
    Owned<testing::TTestTable> edited = NewOwned<testing::TTestTable>();
    for (TQZDataType type : {dtInteger, dtFloat, dtString, dtInteger, dtFloat})
      edited->AddDef(type);
    edited->UpdateConfigState(false);
    std::vector<Owned<TQZGroupDataSet>> results;
    TGroupArgs a;
    a.Keys = keys;
    a.Facts = {3, 3, 3, 3, 3, 3, 3, 2, 4, 4};
    a.Functions = {gdSum,  gdCount, gdMin,  gdMax,         gdFirst,
                   gdLast, gdMode,  gdOnly, gdUniqueCount, gdNullCount};
    for (bool cached : {true, false}) {
      a.Cached = cached;
      results.push_back(Group(t.get(), a));
    }
    // The edited table is grouped while it is still being written; the state check before it makes
    // sure of that. The results so far are, in order, fixed cached and fixed re-read, then edited
    // cached and edited re-read, and the traced variant number counts them that way.
    edited->Write([&] {
      for (const auto& row : rows) {
        edited->Append();
        for (int32_t c = 0; c < 5; ++c) edited->SetAsVariant(c, row[c]);
        edited->Post();
      }
      ASSERT_EQ(edited->State(), dssEdit);
      for (bool cached : {true, false}) {
        a.Cached = cached;
        results.push_back(GroupSource(testing::AsSource(edited.get()), a));
      }
    });
    for (size_t variant = 0; variant < results.size(); ++variant) {
      SCOPED_TRACE(variant);
      const auto& g = results[variant];
      ASSERT_EQ(g->Count(), static_cast<int64_t>(order.size()));
      const std::vector<std::vector<std::string>> got = Texts(*g);
      for (int64_t gi = 0; gi < g->Count(); ++gi) {
        std::string key;
        for (int32_t k = 0; k < g->GroupCount(); ++k) key += KeyText(g->KeyValue(gi, k)) + "|";
        ASSERT_EQ(key, order[gi]);
        // The key was matched with the reference order just before, so it is in the map and this
        // lookup adds no empty group.
        const std::vector<int64_t>& members = groups[key].Rows;
        // Expected aggregates of the integer fact.
        __int128 sum = 0;
        bool any = false;
        int64_t mn = 0, mx = 0;
        std::map<int64_t, int64_t> counts;
        std::set<std::string> only;
        std::set<std::string> unique;
        int64_t nulls = 0;
        for (int64_t r : members) {
          const Variant& v = rows[r][3];
          if (!v.IsNullOrEmpty()) {
            const int64_t x = v.RawInt64();
            sum += x;
            mn = any ? std::min(mn, x) : x;
            mx = any ? std::max(mx, x) : x;
            any = true;
            ++counts[x];
          }
          if (!rows[r][2].IsNullOrEmpty()) only.insert(VarToStr(rows[r][2]));
          if (!rows[r][4].IsNullOrEmpty()) unique.insert(KeyText(rows[r][4]));
          if (rows[r][4].IsNullOrEmpty()) ++nulls;
        }
        int64_t mode = 0, best = 0;
        // The map runs through the values in ascending order and a later one wins only with a
        // strictly higher count, so a tie keeps the lowest value, as Mode is defined.
        for (auto [x, c] : counts)
          if (c > best) mode = x, best = c;
        const auto text = [](const Variant& v) {
          return v.IsNullOrEmpty() ? std::string("null") : VarToStr(v);
        };
        // One entry per function in a.Functions, in that order. First and Last go through text()
        // because they may be null in a group that has other values, while Minimum, Maximum, Mode
        // and Sum are null only if the group has no integer at all.
        const std::vector<std::string> expected = {
            any ? VarToStr(Variant(static_cast<double>(sum))) : "null",
            std::to_string(members.size()),
            any ? std::to_string(mn) : "null",
            any ? std::to_string(mx) : "null",
            text(rows[members.front()][3]),
            text(rows[members.back()][3]),
            any ? std::to_string(mode) : "null",
            only.size() == 1 ? *only.begin() : "null",
            std::to_string(unique.size()),
            std::to_string(nulls)};
        ASSERT_EQ(got[gi], expected) << key;
      }
    }
  }
}

// A materialised table's readers answer batch reads: the pass reads its columns a block of rows
// at a time and shares the key texts. Its groups must be those of the same rows read cell by
// cell: texts alike in their first 16 bytes, the empty text and null, both zeros, many distinct
// texts, row counts off the block and batch sizes, keys cached and re-read.
TEST(GroupDataSet, BatchReadsGiveTheGroupsOfCellReads) {
  RegisterDataModule();
  std::mt19937_64 random(77);
  const std::vector<TQZDataType> types = {dtString, dtInteger, dtFloat,
                                          dtString, dtInteger, dtFloat};
  const std::string prefix = "a text of sixteen";  // longer than the bytes an entry keeps
  // 6000 rows: past the first 1,500 the key columns repeat earlier rows, so that groups come at
  // nearly one a row at first and then stop (the table of keys is sized for many more).
  for (int rows : {1, 255, 257, 1000, 3001, 6000}) {
    SCOPED_TRACE(rows);
    TTestRows data;
    for (int i = 0; i < rows; ++i) {
      const auto pick = [&](int n) { return static_cast<int>(random() % n); };
      if (rows == 6000 && i >= 1500) {
        // Copied and not held by reference: push_back may move the rows and leave a reference into
        // data dangling. Columns 0 to 3, which serve as keys, repeat the earlier row as a whole,
        // so no new key combination arises from here on; the two facts are drawn anew.
        const std::vector<Variant> earlier = data[static_cast<size_t>(pick(1500))];
        data.push_back({earlier[0], earlier[1], earlier[2], earlier[3],
                        pick(6) == 0 ? N : I(static_cast<int64_t>(random() >> 20) - (1ll << 42)),
                        pick(6) == 0 ? N : F(static_cast<double>(pick(1000)) / 7.0)});
        continue;
      }
      Variant key = N;
      // One row in six has a null key and one in six the empty text, which must be two groups. Two
      // more sixths share a 17-character start and differ after it, so texts alike in their first
      // 16 bytes have to be compared to the end.
      switch (pick(6)) {
        case 0:
          break;
        case 1:
          key = S("");
          break;
        case 2:
          key = Variant(prefix + std::to_string(pick(3)));
          break;
        case 3:
          key = Variant(prefix + std::to_string(pick(3)) + "x");
          break;
        default:
          key = Variant("k" + std::to_string(pick(rows / 2 + 1)));  // many distinct texts
          break;
      }
      const double floats[] = {0.0, -0.0, 1.5, -2.25, 1e300};
      // The elements of a braced list are evaluated from left to right, so the random numbers are
      // used in a fixed order. The large integers lie between -2^42 and 3 * 2^42, so a few
      // thousand of them can pass 2^53, and their sums are exact only if added as integers.
      data.push_back({key, pick(8) == 0 ? N : I(pick(5)), pick(8) == 0 ? N : F(floats[pick(5)]),
                      pick(5) == 0 ? N : Variant("v" + std::to_string(pick(4))),
                      pick(6) == 0 ? N : I(static_cast<int64_t>(random() >> 20) - (1ll << 42)),
                      pick(6) == 0 ? N : F(static_cast<double>(pick(1000)) / 7.0)});
    }
    auto cells = MakeTable(types, data);
    Owned<TQZVariantCachedDataSet> table = MakeCachedTable(types, data);

    // One String key, three keys of three types, two String keys out of column order, and one
    // Integer key with few values, so that single and combined keys are both met.
    for (const std::vector<int32_t>& keys : {std::vector<int32_t>{0}, std::vector<int32_t>{0, 1, 2},
                                             std::vector<int32_t>{3, 0}, std::vector<int32_t>{1}}) {
      for (bool cached : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "key columns " << keys.size() << " from " << keys[0]
                                          << (cached ? ", cached" : ", re-read"));
        TGroupArgs a;
        a.Keys = keys;
        a.Facts = {4, 4, 4, 5, 5, 5, 3, 3, 3, 3, 5, 4};
        a.Functions = {gdSum, gdAvg,   gdMin,  gdSum,         gdStdDev, gdMax,
                       gdMin, gdFirst, gdLast, gdUniqueCount, gdMedian, gdMode};
        a.Cached = cached;
        Owned<TQZGroupDataSet> expected = Group(cells.get(), a);
        Owned<TQZGroupDataSet> got = GroupSource(testing::AsSource(table.get()), a);
        expected->CalculateMedians();
        got->CalculateMedians();
        ASSERT_EQ(got->Count(), expected->Count());
        for (int64_t g = 0; g < got->Count(); ++g) {
          SCOPED_TRACE(g);
          for (int32_t k = 0; k < got->GroupCount(); ++k) {
            const Variant x = got->KeyValue(g, k), y = expected->KeyValue(g, k);
            // The null flag is compared apart from the text, so a null key and an empty text
            // cannot pass for each other whatever text VarToStr gives a null.
            ASSERT_EQ(x.IsNull(), y.IsNull()) << "key " << k;
            ASSERT_EQ(VarToStr(x), VarToStr(y)) << "key " << k;
          }
          for (int32_t j = 0; j < got->AggregateCount(); ++j) {
            const TQZGroupDataValue& x = got->Value(g, j);
            const TQZGroupDataValue& y = expected->Value(g, j);
            ASSERT_EQ(x.Kind, y.Kind) << "aggregate " << j;
            ASSERT_EQ(x.State, y.State) << "aggregate " << j;
            if (x.State != gvsValue) continue;
            // Floats are compared by their bits: values added in another order, or a -0 in place
            // of 0, would show here although they compare as equal or nearly so.
            if (x.Kind == gvkFloat)
              EXPECT_EQ(std::bit_cast<uint64_t>(x.Value.Float),
                        std::bit_cast<uint64_t>(y.Value.Float))
                  << "aggregate " << j;
            else if (x.Kind == gvkInteger)
              EXPECT_EQ(x.Value.Integer, y.Value.Integer) << "aggregate " << j;
            else
              EXPECT_EQ(GroupValueStringView(x), GroupValueStringView(y)) << "aggregate " << j;
          }
        }
      }
    }
  }
}

// Past its first texts a pass makes the key texts it meets side by side (one allocation for
// many): around that point and far past it, with texts of every length class (short, of an
// entry's 16 bytes, longer, long enough to get a block of their own), read by cells and in
// blocks, the groups, their keys (kept beyond the pass or re-read) and their counts are those
// of a plain grouping of the same rows.
TEST(GroupDataSet, KeysOfManyDistinctTextsAreTheTextsOfTheRows) {
  RegisterDataModule();
  std::mt19937_64 random(404);
  const std::string sixteen(16, 'p');
  const std::string huge(5000, 'h');
  for (int distinct : {63, 64, 65, 66, 1000, 20000}) {
    SCOPED_TRACE(distinct);
    // Text v of the table's distinct ones.
    const auto textOf = [&](int v) {
      // Four kinds of text by v % 4: the bare number; exactly 16 bytes, such as fifteen p and "5";
      // 34 bytes for v = 6, with the number in the middle; and "t3" style short texts, of which v
      // % 20 == 3 becomes one of more than 5000 bytes. The number is in each of them, so different
      // v give different texts.
      switch (v % 4) {
        case 0:
          return std::to_string(v);
        case 1:
          return sixteen.substr(0, 16 - std::min<size_t>(16, std::to_string(v).size())) +
                 std::to_string(v);
        case 2:
          return sixteen + "-" + std::to_string(v) + sixteen;
        default:
          return v % 20 == 3 ? huge + std::to_string(v) : "t" + std::to_string(v);
      }
    };
    TTestRows data;
    std::vector<std::string> order;
    std::map<std::string, int64_t> counts;
    const int rows = distinct * 2 + 7;
    for (int i = 0; i < rows; ++i) {
      // Every text at least once (in a shuffled order), the rest drawn again; a few nulls.
      const int v = i < distinct ? static_cast<int>((static_cast<int64_t>(i) * 7919) % distinct)
                                 : static_cast<int>(random() % distinct);
      const bool null = i >= distinct && random() % 9 == 0;
      const std::string text = null ? "null" : textOf(v);
      data.push_back({null ? N : Variant(text), I(i)});
      // The first sight of a text fixes its place in order, and the count goes up either way. A
      // null is counted under "null", a text that textOf does not give.
      if (counts[text]++ == 0) order.push_back(text);
    }
    auto cells = MakeTable({dtString, dtInteger}, data);
    Owned<TQZVariantCachedDataSet> table = MakeCachedTable({dtString, dtInteger}, data);
    TGroupArgs a;
    a.Keys = {0};
    a.Facts = {1};
    a.Functions = {gdCount};
    for (bool blocks : {false, true})
      for (bool cached : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << (blocks ? "blocks" : "cells") << (cached ? ", cached" : ", re-read"));
        a.Cached = cached;
        Owned<TQZGroupDataSet> g =
            blocks ? GroupSource(testing::AsSource(table.get()), a) : Group(cells.get(), a);
        ASSERT_EQ(g->Count(), static_cast<int64_t>(order.size()));
        const std::vector<std::string> keys = KeyTexts(*g);
        const std::vector<std::vector<std::string>> values = Texts(*g);
        for (size_t i = 0; i < order.size(); ++i) {
          ASSERT_EQ(keys[i], order[i]) << i;
          ASSERT_EQ(values[i][0], std::to_string(counts[order[i]])) << i;
        }
      }
  }
}

// A List remembers the tree nodes of the texts it met last by their bytes: over random tables
// of texts with canonically equal spellings (é composed and decomposed, equal under en_US),
// case variants, empty texts, nulls and many distinct texts, with and without keys, read by
// cells and in blocks, every List option gives the List of the tree's own compares.
TEST(GroupDataSet, RememberedListTextsGiveTheListsOfTheTreesCompares) {
  RegisterDataModule();
  TQZLocaleSettings english = InvariantLocaleSettings();
  english.LocaleId = PackLocaleName("en_US");
  const std::string composed = "caf\xC3\xA9", decomposed = "cafe\xCC\x81";
  ASSERT_EQ(CompareStrings(composed, decomposed, &english), 0);
  ASSERT_NE(composed, decomposed);
  // All six options run as six Lists over the same column in one grouping, so their remembered
  // texts must not get mixed up between them.
  const std::vector<TQZGroupDataConcatInfo> options = {
      {",", false, false, sdAsc, ""}, {",", true, false, sdAsc, ""}, {";", false, true, sdAsc, "'"},
      {",", false, true, sdDesc, ""}, {"|", true, true, sdAsc, ""},  {"", true, true, sdDesc, ""}};
  std::mt19937_64 random(68);
  for (int rows : {0, 1, 7, 300, 2500}) {
    SCOPED_TRACE(rows);
    TTestRows data;
    for (int i = 0; i < rows; ++i) {
      const auto pick = [&](int n) { return static_cast<int>(random() % n); };
      Variant text = N;
      switch (pick(7)) {
        case 0:
          break;
        case 1:
          text = Variant(composed);
          break;
        case 2:
          text = Variant(decomposed);
          break;
        case 3:
          text = S(pick(2) ? "Cafe" : "cafe");
          break;
        case 4:
          text = S("");
          break;
        default:
          text = Variant("t" + std::to_string(pick(rows / 3 + 2)));  // many distinct texts
          break;
      }
      data.push_back({pick(6) == 0 ? N : I(pick(3)), text});
    }
    auto cells = MakeTable({dtInteger, dtString}, data);
    Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
    const TQZDataType types[] = {dtInteger, dtString};
    for (int32_t c = 0; c < 2; ++c) {
      auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
      def->set_Name("C" + std::to_string(c));
      def->set_DataType(types[c]);
    }
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    for (const auto& row : data) {
      table->Append();
      for (int32_t c = 0; c < 2; ++c) table->SetAsVariant(c, row[static_cast<size_t>(c)]);
      table->Post();
    }
    brackets->EndOperation(cookie);
    for (const bool keyed : {false, true}) {
      for (IQZDataSource* source :
           {static_cast<IQZDataSource*>(cells.get()), testing::AsSource(table.get())}) {
        SCOPED_TRACE(::testing::Message() << (keyed ? "keyed" : "no keys")
                                          << (source == cells.get() ? ", cells" : ", blocks"));
        std::vector<int32_t> keys;
        if (keyed) keys = {0};
        const std::vector<int32_t> facts(options.size(), 1);
        const std::vector<TQZGroupDataFunction> functions(options.size(), gdConcat);
        const auto group = [&] {
          return Owned<TQZGroupDataSet>(New<TQZGroupDataSet>(
              Ref<IQZDataSource>(source), keys, facts, functions, options, &english, &english));
        };
        // The plain grouping runs with the remembered texts off, the second with them on, which is
        // also the default that stays set for later tests.
        TQZGroupDataSet::SetListTextCacheForTesting(false);
        Owned<TQZGroupDataSet> plain = group();
        TQZGroupDataSet::SetListTextCacheForTesting(true);
        Owned<TQZGroupDataSet> remembered = group();
        // Without keys there is no key column 0 to read, so the key texts are compared in the
        // keyed runs alone.
        if (keyed) {
          EXPECT_EQ(KeyTexts(*remembered), KeyTexts(*plain));
        }
        EXPECT_EQ(remembered->Count(), plain->Count());
        // Where a unique List takes both spellings of the accented text as one, the joined bytes
        // show which of them it kept, and that has to agree as well.
        EXPECT_EQ(Texts(*remembered), Texts(*plain));
      }
    }
  }
}

// Without keys a block of rows goes fact by fact: over random tables read in blocks (Float,
// Integer and String columns with nulls, NaNs, -0 and 0, ±∞, huge integers, sizes around the
// block of 256 rows) every function gives bit for bit what the row-by-row pass gives, sums
// added in the same order, each column alone and all together (their blocks read once, the
// deviations side by side).
TEST(GroupDataSet, ABlockWisePassWithoutKeysGivesTheRowByRowValues) {
  RegisterDataModule();
  std::mt19937_64 random(6868);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""), -0.0, 0.0, inf, -inf, 1e300, 0.1};
  const std::vector<TQZDataType> types = {dtFloat, dtInteger, dtString};
  for (int rows : {0, 1, 255, 256, 257, 1300}) {
    SCOPED_TRACE(rows);
    Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
    for (size_t c = 0; c < types.size(); ++c) {
      auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
      def->set_Name("C" + std::to_string(c));
      def->set_DataType(types[c]);
    }
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    TTestRows data;
    for (int i = 0; i < rows; ++i) {
      const auto pick = [&](int n) { return static_cast<int>(random() % n); };
      // Starts as three nulls; each column then gets a value five times out of six, so nulls fall
      // independently in the three columns.
      std::vector<Variant> row(3, N);
      if (pick(6) != 0)
        row[0] =
            pick(5) == 0 ? F(specials[pick(7)]) : F(static_cast<double>(pick(2000)) / 7.0 - 100);
      if (pick(6) != 0)
        row[1] = pick(4) == 0 ? I(static_cast<int64_t>(random())) : I(pick(50) - 25);
      if (pick(6) != 0) row[2] = Variant("s" + std::to_string(pick(40)));
      table->Append();
      for (int32_t c = 0; c < 3; ++c) table->SetAsVariant(c, row[static_cast<size_t>(c)]);
      table->Post();
      data.push_back(row);
    }
    brackets->EndOperation(cookie);
    auto cells = MakeTable(types, data);
    // Column 3: every column's functions together, five times over (facts of one column apart
    // share its block; more deviations than run side by side at a time).
    for (int32_t column = 0; column < 4; ++column) {
      SCOPED_TRACE(column);
      TGroupArgs a;
      for (int times = 0; times < (column == 3 ? 5 : 1); ++times) {
        for (int32_t c = column == 3 ? 0 : column; c <= (column == 3 ? 2 : column); ++c) {
          // A List of a number column would read its texts through value proxies, which
          // take the whole pass row by row: Lists of the String column alone.
          for (TQZGroupDataFunction fn : kAll) {
            // The String column gets no Sum, Average, Median or Standard deviation. That leaves 13
            // facts for each number column and 10 for the String column, plus one more List below.
            // Column 3 thus groups 5 * 37 = 185 facts at once, 10 of them deviations.
            if (c == 2 && (fn == gdSum || fn == gdAvg || fn == gdMedian || fn == gdStdDev))
              continue;
            if (c != 2 && fn == gdConcat) continue;
            a.Facts.push_back(c);
            a.Functions.push_back(fn);
            a.Concat.push_back(TQZGroupDataConcatInfo{",", false, false, sdAsc, ""});
          }
          if (c != 2) continue;
          a.Facts.push_back(c);
          a.Functions.push_back(gdConcat);
          a.Concat.push_back({";", true, true, sdDesc, "'"});
        }
      }
      // The switch is read by the pass, which runs in the constructor, so it is set around the one
      // grouping that goes row by row and is back on before the next.
      TQZGroupDataSet::SetBlockWiseForTesting(false);
      Owned<TQZGroupDataSet> rowWise = GroupSource(testing::AsSource(table.get()), a);
      TQZGroupDataSet::SetBlockWiseForTesting(true);
      Owned<TQZGroupDataSet> got = GroupSource(testing::AsSource(table.get()), a);
      // And the cells read one by one through value proxies.
      Owned<TQZGroupDataSet> byCells = Group(cells.get(), a);
      rowWise->CalculateMedians();
      got->CalculateMedians();
      byCells->CalculateMedians();
      // One group in each way, for 0 rows too: without keys an empty input still gives its summary
      // group, whose values are compared like the others.
      ASSERT_EQ(got->Count(), 1);
      ASSERT_EQ(rowWise->Count(), 1);
      ASSERT_EQ(byCells->Count(), 1);
      // Goes through the aggregates twice: the first half compares with the row-by-row pass, the
      // second with the cells, using the same index modulo the number of aggregates.
      for (int32_t j = 0; j < 2 * got->AggregateCount(); ++j) {
        SCOPED_TRACE(::testing::Message()
                     << j % got->AggregateCount()
                     << (j < got->AggregateCount() ? " row by row" : " cells"));
        const TQZGroupDataValue& x = got->Value(0, j % got->AggregateCount());
        const TQZGroupDataValue& y =
            (j < got->AggregateCount() ? rowWise : byCells)->Value(0, j % got->AggregateCount());
        ASSERT_EQ(x.Kind, y.Kind);
        ASSERT_EQ(x.State, y.State);
        if (x.State != gvsValue) continue;
        // A NaN is one value whatever its sign and payload (which NaN a sum of NaNs and ∞s
        // ends with is the compiler's choice of operand order): bits elsewhere.
        if (x.Kind == gvkFloat && std::isnan(x.Value.Float))
          EXPECT_TRUE(std::isnan(y.Value.Float)) << y.Value.Float;
        else if (x.Kind == gvkFloat)
          EXPECT_EQ(std::bit_cast<uint64_t>(x.Value.Float), std::bit_cast<uint64_t>(y.Value.Float));
        else if (x.Kind == gvkInteger)
          EXPECT_EQ(x.Value.Integer, y.Value.Integer);
        else
          EXPECT_EQ(GroupValueGetAsString(x), GroupValueGetAsString(y));
      }
    }
  }
}

// Welford's steps written out plainly, row by row: the values not null, each as a double.
void PlainDeviationSteps(TQZDeviationState& s, const double* x, const uint8_t* nulls, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (nulls[i]) continue;
    ++s.Count;
    // delta is taken from the old mean and the second factor of M2 from the new one. For 2 and
    // then 4: the first value gives mean 2 and M2 0, the second gives delta 2, mean 3 and M2 = 2 *
    // (4 - 3) = 2. The order of operations is part of the reference, since results are compared to
    // the bit.
    const double delta = x[i] - s.Mean;
    const double mean = s.Mean + delta / static_cast<double>(s.Count);
    s.M2 += delta * (x[i] - mean);
    s.Mean = mean;
  }
}
TQZDeviationState PlainDeviation(const std::vector<double>& x, const std::vector<uint8_t>& nulls) {
  TQZDeviationState s;
  PlainDeviationSteps(s, x.data(), nulls.data(), x.size());
  return s;
}

// The same number to the bit (a NaN as any NaN: which one a step ends with is the compiler's
// choice of operand order).
void ExpectSameBits(double got, double want, const char* what) {
  // Bits tell 0 from -0, which == does not, while a NaN would fail == even against itself and is
  // therefore tested by kind.
  if (std::isnan(want))
    EXPECT_TRUE(std::isnan(got)) << what << " " << got;
  else
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
        << what << " " << got << " " << want;
}

// A deviation over runs of equal values takes a value equal to the mean in a count alone: over
// random runs (a constant, few values ascending, values meeting the mean of those before them,
// zeros of both signs, ±∞, NaN, subnormals, huge and tiny values, nulls among them, Float and
// Integer columns) the state after each block of values and the pass's deviations, block-wise
// and row by row, are the plain steps' bit for bit.
TEST(GroupDataSet, ADeviationOverRunsOfEqualValuesTakesThePlainSteps) {
  RegisterDataModule();
  std::mt19937_64 random(7272);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {0.0, -0.0, inf, -inf, std::nan(""), 4.9e-320, 1e300, -1e-300, 0.1};
  const auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Every third round uses an Integer column. x and ints are filled side by side in all rounds:
    // ints is what an Integer column stores, and x is what the plain steps run over.
    const bool integers = round % 3 == 2;
    const int shape = pick(4);
    std::vector<double> x;
    std::vector<int64_t> ints;
    std::vector<uint8_t> nulls;
    const int rows = 1 + pick(round < 50 ? 900 : 20000);
    double level = 1;
    while (static_cast<int>(x.size()) < rows) {
      // One run: its value, its length, its nulls.
      int64_t i = pick(9) - 4;
      double v = static_cast<double>(i);
      if (shape == 1) {
        level += pick(2);  // few values ascending
        v = level, i = static_cast<int64_t>(level);
      } else if (shape == 2 && !x.empty()) {
        // The mean of the values before (their nearest integer in an Integer column).
        const TQZDeviationState before = PlainDeviation(x, nulls);
        // A value equal to the mean has delta 0, so mean and M2 stay and the count alone moves.
        // This shape makes runs of just such values. If the mean is infinite or NaN, the run keeps
        // the small integer drawn above.
        if (std::isfinite(before.Mean)) {
          v = before.Mean;
          i = static_cast<int64_t>(std::nearbyint(before.Mean));
        }
      } else if (shape == 3 && pick(3) == 0) {
        v = specials[pick(static_cast<int>(std::size(specials)))];
        // 2^53 + 1 has no exact double, so converting it rounds. The plain steps must start from
        // the rounded value the pass uses, which is why x is taken from the converted integer
        // below.
        i = pick(2) == 0 ? (int64_t{1} << 53) + 1 : -(int64_t{1} << 62) - pick(5);
      }
      if (integers) v = Int64ToFloat(i, true);
      // One run in four may be up to 2000 values long, the others at most 12. The last run is
      // added whole, so a column can end up longer than rows.
      const int length = 1 + pick(pick(4) == 0 ? 2000 : 12);
      const bool gaps = pick(4) == 0;
      for (int k = 0; k < length; ++k) {
        x.push_back(v);
        ints.push_back(i);
        nulls.push_back(gaps && pick(3) == 0 ? 1 : 0);
      }
    }
    // Makes the whole column one run but leaves the nulls where they are, so a constant may still
    // have gaps.
    if (shape == 0 && pick(2) == 0) {  // a constant
      std::fill(x.begin(), x.end(), x[0]);
      std::fill(ints.begin(), ints.end(), ints[0]);
    }
    // The state block after block (blocks of random lengths, many of a few values).
    TQZDeviationState got, steps;
    for (size_t at = 0; at < x.size();) {
      // About half of the blocks have at most 3 values and the others up to 700, so runs are cut
      // at many places and a state must carry on correctly from one block to the next.
      const int most = pick(2) == 0 ? 3 : 700;
      const size_t n = std::min(x.size() - at, static_cast<size_t>(1 + pick(most)));
      if (integers)
        AddDeviationValues(got, ints.data() + at, nulls.data() + at, n);
      else
        AddDeviationValues(got, x.data() + at, nulls.data() + at, n);
      // Both states take the same slice and are compared after each block, so a difference shows
      // at the block where it arises and not just in the final result.
      PlainDeviationSteps(steps, x.data() + at, nulls.data() + at, n);
      at += n;
      ASSERT_EQ(got.Count, steps.Count);
      ExpectSameBits(got.Mean, steps.Mean, "mean");
      ExpectSameBits(got.M2, steps.M2, "M2");
    }
    // The pass's deviation, block-wise and row by row (twice: the deviations side by side).
    TTestRows data;
    for (size_t r = 0; r < x.size(); ++r)
      data.push_back({nulls[r] ? N : integers ? I(ints[r]) : F(x[r])});
    Owned<TQZVariantCachedDataSet> table = MakeCachedTable({integers ? dtInteger : dtFloat}, data);
    TGroupArgs a;
    // Two deviations of the same column and no keys: one group, with the two facts worked side by
    // side in the block-wise pass.
    a.Facts = {0, 0};
    a.Functions = {gdStdDev, gdStdDev};
    const TQZDeviationState want = PlainDeviation(x, nulls);
    for (const bool blockWise : {true, false}) {
      SCOPED_TRACE(blockWise ? "block-wise" : "row by row");
      TQZGroupDataSet::SetBlockWiseForTesting(blockWise);
      Owned<TQZGroupDataSet> g = GroupSource(testing::AsSource(table.get()), a);
      TQZGroupDataSet::SetBlockWiseForTesting(true);
      ASSERT_EQ(g->Count(), 1);
      for (int32_t j = 0; j < 2; ++j) {
        const TQZGroupDataValue& v = g->Value(0, j);
        // If every row drawn is null there is no value to deviate and the aggregate is null.
        // GroupStandardDeviation needs a count above 0, so it is called under the same condition.
        ASSERT_EQ(v.State == gvsValue, want.Count > 0);
        if (want.Count > 0)
          ExpectSameBits(v.Value.Float, GroupStandardDeviation(want.Count, want.M2), "deviation");
      }
    }
  }
}

}  // namespace
}  // namespace qz
