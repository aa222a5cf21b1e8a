// The grouping on several threads against the one-thread grouping over random tables.
#include "data/table/group_parallel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::TFixedInputTable;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns of the random tables.
enum : int32_t { cKeyInt, cKeyText, cKeyFloat, cInt, cFloat, cText, cBool, cVar, cColumns };

struct TTableShape {
  int64_t Rows;
  int64_t KeyRange;  // distinct integer keys
  uint64_t Seed;
};

// Nulls in every column; NaN in the float columns (with its sign bit in the facts); texts that
// differ in case only and the empty text; float facts whose sums depend on the order of adding.
Owned<TFixedInputTable> RandomTable(const TTableShape& shape) {
  Owned<TFixedInputTable> t = NewOwned<TFixedInputTable>();
  t->AddDef(dtInteger, "KeyInt");
  t->AddDef(dtString, "KeyText");
  t->AddDef(dtFloat, "KeyFloat");
  t->AddDef(dtInteger, "Int");
  t->AddDef(dtFloat, "Float");
  t->AddDef(dtString, "Text");
  t->AddDef(dtBoolean, "Bool");
  t->AddDef(dtVariant, "Var");
  std::mt19937_64 rng(shape.Seed);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  const char* keyTexts[] = {"a", "A", "b", "", "a somewhat longer key text"};
  const double keyFloats[] = {1.5, 0.0, kNaN, -2.25, 1e300};
  const double floats[] = {0.1, 1e16, -1e16, 3.3, kNaN, -kNaN, 2.5, -0.5};
  const char* texts[] = {"x", "y", "Y", "zz", "", "x"};
  const Variant vars[] = {Variant(int64_t{1}), Variant("a"),         Variant(2.5),
                          Variant("B"),        Variant(int64_t{-7}), Variant(1.0)};
  for (int64_t r = 0; r < shape.Rows; ++r) {
    std::vector<Variant> row(cColumns, Variant::Null());
    auto nullOr = [&](int32_t percent, auto value) {
      return pick(100) < percent ? Variant::Null() : Variant(value);
    };
    row[cKeyInt] = nullOr(5, pick(shape.KeyRange));
    row[cKeyText] = nullOr(5, std::string(keyTexts[pick(5)]));
    row[cKeyFloat] = nullOr(5, keyFloats[pick(5)]);
    row[cInt] = nullOr(15, pick(7) - 3);
    row[cFloat] = nullOr(15, floats[pick(8)]);
    row[cText] = nullOr(15, std::string(texts[pick(6)]));
    row[cBool] = nullOr(15, pick(2) == 1);
    row[cVar] = pick(100) < 15 ? Variant::Null() : vars[pick(6)];
    t->Rows.push_back(std::move(row));
  }
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

struct TAggregate {
  int32_t Column;
  TQZGroupDataFunction Function;
  TQZGroupDataConcatInfo Concat;
};

// Every function over the columns it is defined for, List with and without sorting and
// uniqueness.
std::vector<TAggregate> AllAggregates() {
  std::vector<TAggregate> list;
  for (int32_t c : {cInt, cFloat})
    for (TQZGroupDataFunction f : {gdSum, gdCount, gdMin, gdMax, gdAvg, gdMedian, gdMode, gdStdDev,
                                   gdUniqueCount, gdNullCount, gdFirst, gdLast, gdOnly})
      list.push_back({c, f, {}});
  for (TQZGroupDataFunction f :
       {gdCount, gdMin, gdMax, gdMode, gdUniqueCount, gdNullCount, gdFirst, gdLast, gdOnly})
    list.push_back({cText, f, {}});
  list.push_back({cText, gdConcat, {", ", false, false, sdAsc, ""}});
  list.push_back({cText, gdConcat, {";", true, false, sdAsc, "'"}});
  list.push_back({cText, gdConcat, {"|", false, true, sdDesc, "\""}});
  list.push_back({cText, gdConcat, {"/", true, true, sdAsc, ""}});
  for (TQZGroupDataFunction f : {gdMin, gdMax, gdMode, gdFirst, gdLast, gdOnly})
    list.push_back({cBool, f, {}});
  for (TQZGroupDataFunction f : {gdMin, gdMax, gdMode, gdUniqueCount, gdFirst, gdLast, gdOnly})
    list.push_back({cVar, f, {}});
  return list;
}

// The same value: kind, state and the stored bits (a Double bit for bit, so a sum added in
// another order or another NaN shows).
::testing::AssertionResult SameValue(const TQZGroupDataValue& a, const TQZGroupDataValue& b) {
  if (a.Kind != b.Kind || a.State != b.State)
    return ::testing::AssertionFailure() << "kind/state " << int{a.Kind} << "/" << int{a.State}
                                         << " against " << int{b.Kind} << "/" << int{b.State};
  if (a.State != gvsValue) return ::testing::AssertionSuccess();
  switch (a.Kind) {
    case gvkFloat:
      if (std::bit_cast<uint64_t>(a.Value.Float) == std::bit_cast<uint64_t>(b.Value.Float))
        return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << a.Value.Float << " against " << b.Value.Float;
    case gvkInteger:
      if (a.Value.Integer == b.Value.Integer) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << a.Value.Integer << " against " << b.Value.Integer;
    case gvkString:
      if (GroupValueStringView(a) == GroupValueStringView(b)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "'" << GroupValueStringView(a) << "' against '" << GroupValueStringView(b) << "'";
    default: {
      const Variant va = GroupValueGetAsVariant(a), vb = GroupValueGetAsVariant(b);
      if (va.VarType() == vb.VarType() && VarToStr(va) == VarToStr(vb))
        return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << VarToStr(va) << " against " << VarToStr(vb);
    }
  }
}

struct TCase {
  const char* Name;
  TTableShape Shape;
  std::vector<int32_t> Keys;
  int32_t Threads;
  bool NoSummaryGroup = false;
};

void CompareWithPlain(const TCase& c) {
  SCOPED_TRACE(c.Name);
  Owned<TFixedInputTable> table = RandomTable(c.Shape);
  const std::vector<TAggregate> aggregates = AllAggregates();
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  std::vector<TQZGroupDataConcatInfo> concats;
  for (const TAggregate& a : aggregates) {
    columns.push_back(a.Column);
    functions.push_back(a.Function);
    concats.push_back(a.Concat);
  }
  const Ref<IQZDataSource> source(table.get());
  Owned<TQZGroupDataSet> plain =
      NewOwned<TQZGroupDataSet>(source, c.Keys, columns, functions, concats, nullptr, nullptr,
                                false, nullptr, c.NoSummaryGroup);
  plain->CalculateMedians();
  TQZParallelGroupDataSet parallel(source, c.Keys, columns, functions, concats, nullptr, nullptr,
                                   c.NoSummaryGroup, c.Threads);
  parallel.CalculateMedians();

  ASSERT_EQ(parallel.Count(), plain->Count());
  EXPECT_EQ(parallel.DataTypes(), plain->DataTypes());
  EXPECT_EQ(parallel.ValueKinds(), plain->ValueKinds());
  for (int64_t g = 0; g < plain->Count(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    if (c.Shape.Rows > 0) {
      ASSERT_EQ(parallel.FirstRow(g), plain->Item(g)->Key.FirstRow);
    }
    for (int32_t k = 0; k < static_cast<int32_t>(c.Keys.size()); ++k) {
      const Variant a = parallel.KeyValue(g, k), b = plain->KeyValue(g, k);
      EXPECT_EQ(VarToStr(a), VarToStr(b)) << "key " << k;
      EXPECT_EQ(a.IsNull(), b.IsNull()) << "key " << k;
    }
    for (int32_t j = 0; j < static_cast<int32_t>(aggregates.size()); ++j)
      EXPECT_TRUE(SameValue(parallel.Value(g, j), plain->Value(g, j)))
          << "aggregate " << j << " (" << GroupDataFunctionCaption(functions[j]) << " of column "
          << columns[j] << ")";
  }
}

TEST(ParallelGroupDataSet, GivesTheGroupsAndValuesOfThePlainGrouping) {
  const TCase cases[] = {
      {"integer key, few groups", {3000, 12, 1}, {cKeyInt}, 4},
      {"integer key, many groups over many parts", {20000, 6000, 2}, {cKeyInt}, 8},
      {"text key: case and the empty text", {3000, 1, 3}, {cKeyText}, 3},
      {"float key: NaN, zero, null", {3000, 1, 4}, {cKeyFloat}, 5},
      {"three keys", {8000, 40, 5}, {cKeyText, cKeyInt, cKeyFloat}, 8},
      {"Variant key: the integer 1 and the real 1.0", {3000, 1, 14}, {cVar}, 4},
      {"Boolean and integer keys (keys read as tuples)", {3000, 20, 15}, {cBool, cKeyInt}, 4},
      {"two threads", {5000, 300, 6}, {cKeyInt, cKeyText}, 2},
      {"more parts than rows", {7, 3, 7}, {cKeyInt}, 16},
      {"one row", {1, 3, 8}, {cKeyInt}, 4},
      {"one thread", {2000, 50, 9}, {cKeyInt}, 1},
      {"no key: one group", {2000, 1, 10}, {}, 4},
      {"no rows with a key: no group", {0, 1, 11}, {cKeyInt}, 4},
      {"no rows without a key: the summary group", {0, 1, 12}, {}, 4},
      {"no rows without a key and without the summary group", {0, 1, 13}, {}, 4, true},
  };
  for (const TCase& c : cases) CompareWithPlain(c);
}

// Medians of more than a thousand values per group take the histogram path in each part.
TEST(ParallelGroupDataSet, MediansOfLargeGroupsAreThoseOfThePlainGrouping) {
  CompareWithPlain({"large groups", {30000, 9, 21}, {cKeyInt}, 6});
}

// Lists too long in several parts at once: the grouping's own message, as the one-thread
// grouping raises it, not an aggregate of failed subtasks.
TEST(ParallelGroupDataSet, ATooLongListRaisesTheGroupingsMessage) {
  Owned<TFixedInputTable> table = RandomTable({4000, 40, 31});
  const Ref<IQZDataSource> source(table.get());
  const std::vector<int32_t> keys = {cKeyInt}, facts = {cText};
  const std::vector<TQZGroupDataFunction> functions = {gdConcat};
  const std::vector<TQZGroupDataConcatInfo> concats = {{",", false, false, sdAsc, ""}};
  struct Case {
    const char* name;
    int64_t limit;
    const char* error;
  };
  const Case cases[] = {
      {"every group too long", 20, "Maximum string length of 1073741823 characters exceeded"},
      {"no group too long", 0, testing::kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQZGroupDataSet::SetConcatLimitForTesting(c.limit);
    const std::string plain = testing::ErrorOf(
        [&] { NewOwned<TQZGroupDataSet>(source, keys, facts, functions, concats); });
    const std::string parallel = testing::ErrorOf([&] {
      TQZParallelGroupDataSet groups(source, keys, facts, functions, concats, nullptr, nullptr,
                                     false, 8);
    });
    TQZGroupDataSet::SetConcatLimitForTesting(0);
    EXPECT_EQ(plain, c.error);
    EXPECT_EQ(parallel, c.error);
  }
}

}  // namespace
}  // namespace qz
