// The grouping on several threads against the one-thread grouping over random tables.
#include "data/table/group_parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/collation.h"
#include "core/text/locale_settings.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/test_tables.h"

namespace qz {
namespace {

using testing::TFixedInputTable;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns of the random tables.
enum : int32_t { cKeyInt, cKeyText, cKeyFloat, cInt, cFloat, cText, cBool, cVar, cSums, cColumns };

struct TTableShape {
  int64_t Rows;
  int64_t KeyRange;  // distinct integer keys
  uint64_t Seed;
  // Nulls of the fact columns Int, Float and Sums: 0 in every row's draw, 1 none, 2 only in
  // every other run of 3000 rows (blocks of rows with and without nulls).
  int32_t FactNulls = 0;
  // 0: integer keys 0 .. KeyRange - 1; else key k is (k - KeyRange / 2) * KeyStride, with the
  // smallest and the largest integer for k = 0 and 1.
  int64_t KeyStride = 0;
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
  t->AddDef(dtFloat, "Sums");
  std::mt19937_64 rng(shape.Seed);
  // Its own sequence, so the other columns stay as they were.
  std::mt19937_64 sumsRng(shape.Seed ^ 0xA5A5A5A5u);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  // The two forms of "é" differ in their bytes and compare equal under a locale's order.
  const char* keyTexts[] = {"a",        "A",        "b", "", "a somewhat longer key text",
                            "\xC3\xA9", "e\xCC\x81"};
  const double keyFloats[] = {1.5, 0.0, kNaN, -2.25, 1e300, -0.0};
  const double floats[] = {0.1, 1e16, -1e16, 3.3, kNaN, -kNaN, 2.5, -0.5};
  const char* texts[] = {"x", "y", "Y", "zz", "", "x"};
  const Variant vars[] = {Variant(int64_t{1}), Variant("a"),         Variant(2.5),
                          Variant("B"),        Variant(int64_t{-7}), Variant(1.0)};
  for (int64_t r = 0; r < shape.Rows; ++r) {
    std::vector<Variant> row(cColumns, Variant::Null());
    auto nullOr = [&](int32_t percent, auto value) {
      return pick(100) < percent ? Variant::Null() : Variant(value);
    };
    const int64_t key = pick(shape.KeyRange);
    row[cKeyInt] = nullOr(5, shape.KeyStride == 0 ? key
                             : key == 0           ? std::numeric_limits<int64_t>::min()
                             : key == 1           ? std::numeric_limits<int64_t>::max()
                                                  : (key - shape.KeyRange / 2) * shape.KeyStride);
    const bool factNulls = shape.FactNulls == 0 || (shape.FactNulls == 2 && (r / 3000) % 2 == 0);
    const int32_t factNull = factNulls ? 15 : 0;
    row[cKeyText] = nullOr(5, std::string(keyTexts[pick(7)]));
    row[cKeyFloat] = nullOr(5, keyFloats[pick(6)]);
    row[cInt] = nullOr(factNull, pick(7) - 3);
    row[cFloat] = nullOr(factNull, floats[pick(8)]);
    row[cText] = nullOr(15, std::string(texts[pick(6)]));
    row[cBool] = nullOr(15, pick(2) == 1);
    row[cVar] = pick(100) < 15 ? Variant::Null() : vars[pick(6)];
    // No NaN: every group's sum shows the order its values were added in.
    const double sums[] = {0.1, 1e16, -1e16, 3.3, 2.5, -0.5, -0.0, 1e-3, 7e15};
    row[cSums] =
        sumsRng() % 100 < (factNulls ? 10u : 0u) ? Variant::Null() : Variant(sums[sumsRng() % 9]);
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
  bool Cached = false;
  // Sorted afterwards under this locale's text order (nil: not sorted).
  const TQZLocaleSettings* Order = nullptr;
};

// chunked: whether the rows are to be grouped in chunks (nil: either road).
void CompareWithPlain(const TCase& c, const std::vector<TAggregate>& aggregates,
                      const bool* chunked = nullptr) {
  SCOPED_TRACE(c.Name);
  Owned<TFixedInputTable> table = RandomTable(c.Shape);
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
                                c.Cached, nullptr, c.NoSummaryGroup);
  plain->CalculateMedians();
  TQZParallelGroupDataSet parallel(source, c.Keys, columns, functions, concats, nullptr, nullptr,
                                   c.NoSummaryGroup, c.Threads, c.Cached);
  EXPECT_TRUE(parallel.CalculateMedians());
  if (chunked) {
    EXPECT_EQ(parallel.GroupedInChunks(), *chunked);
  }
  if (c.Order) {
    plain->SortGroups(nullptr, c.Order);
    parallel.SortGroups(nullptr, c.Order);
  }

  ASSERT_EQ(parallel.Count(), plain->Count());
  EXPECT_EQ(parallel.DataTypes(), plain->DataTypes());
  EXPECT_EQ(parallel.ValueKinds(), plain->ValueKinds());
  for (int64_t g = 0; g < plain->Count(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    if (c.Shape.Rows > 0 && !c.Cached) {
      ASSERT_EQ(parallel.FirstRow(g), plain->Item(g)->Key.FirstRow);
    }
    for (int32_t k = 0; k < static_cast<int32_t>(c.Keys.size()); ++k) {
      const Variant a = parallel.KeyValue(g, k), b = plain->KeyValue(g, k);
      ASSERT_EQ(VarToStr(a), VarToStr(b)) << "key " << k;
      ASSERT_EQ(a.VarType(), b.VarType()) << "key " << k;
      // A zero's sign shows in its bits only.
      if (a.VarType() == varDouble) {
        EXPECT_EQ(std::bit_cast<uint64_t>(a.RawDouble()), std::bit_cast<uint64_t>(b.RawDouble()));
      }
    }
    for (int32_t j = 0; j < static_cast<int32_t>(aggregates.size()); ++j)
      EXPECT_TRUE(SameValue(parallel.Value(g, j), plain->Value(g, j)))
          << "aggregate " << j << " (" << GroupDataFunctionCaption(functions[j]) << " of column "
          << columns[j] << ")";
  }
}

void CompareWithPlain(const TCase& c) { CompareWithPlain(c, AllAggregates()); }

TEST(ParallelGroupDataSet, GivesTheGroupsAndValuesOfThePlainGrouping) {
  const TCase cases[] = {
      {"integer key, few groups", {3000, 12, 1}, {cKeyInt}, 4},
      {"integer key, many groups over many parts", {20000, 6000, 2}, {cKeyInt}, 8},
      {"many groups, buckets joined into parts", {60000, 5000, 16}, {cKeyInt, cKeyText}, 16},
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

// With keys cached the keys are the grouping's own tuples (a negative zero made positive); a sort
// afterwards puts the groups where the one-thread sort does: stable with cached keys, the same
// quicksort without (median of three past 1,024 groups), ties (the Variant keys 1 and 1.0, texts
// equal under the locale's order) included.
TEST(ParallelGroupDataSet, CachedKeysAndTheSortAreThoseOfThePlainGrouping) {
  TQZLocaleSettings english = InvariantLocaleSettings();
  english.LocaleId = PackLocaleName("en_US");
  struct TShape {
    const char* Name;
    TTableShape Shape;
    std::vector<int32_t> Keys;
    int32_t Threads;
  };
  const TShape shapes[] = {
      {"integer key, many groups", {12000, 5000, 41}, {cKeyInt}, 8},
      {"float key: zeros of both signs, NaN", {3000, 1, 42}, {cKeyFloat}, 4},
      {"Variant and integer keys: ties past the insertion runs",
       {6000, 300, 43},
       {cVar, cKeyInt},
       4},
      {"text and integer keys", {5000, 700, 44}, {cKeyText, cKeyInt}, 8},
      {"one thread", {3000, 400, 45}, {cKeyText, cKeyFloat}, 1},
      {"no key", {500, 1, 46}, {}, 4},
  };
  for (const TShape& shape : shapes)
    for (bool cached : {true, false})
      for (const TQZLocaleSettings* order :
           std::initializer_list<const TQZLocaleSettings*>{nullptr, &english}) {
        TCase c{shape.Name, shape.Shape, shape.Keys, shape.Threads};
        c.Cached = cached;
        c.Order = order;
        SCOPED_TRACE(std::string(cached ? "cached" : "re-read") + (order == nullptr ? ""
                                                                   : order == &english
                                                                       ? ", sorted en_US"
                                                                       : ", sorted"));
        CompareWithPlain(c);
      }
}

// The progress of the grouping and of the medians: percentages that only grow, one call at a
// time; a false answer stops the pass and leaves no groups.
TEST(ParallelGroupDataSet, ProgressGrowsAndAStopLeavesNoGroups) {
  Owned<TFixedInputTable> table = RandomTable({40000, 3000, 51});
  const Ref<IQZDataSource> source(table.get());
  const std::vector<int32_t> keys = {cKeyInt}, facts = {cFloat};
  const std::vector<TQZGroupDataFunction> functions = {gdMedian};
  const std::vector<TQZGroupDataConcatInfo> concats;
  for (int32_t threads : {1, 6}) {
    SCOPED_TRACE(threads);
    std::vector<int32_t> seen;
    std::atomic<int32_t> inside{0};
    bool overlapped = false;
    auto record = [&](int32_t percent) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      seen.push_back(percent);
      inside.fetch_sub(1);
      return true;
    };
    TQZParallelGroupDataSet groups(source, keys, facts, functions, concats, nullptr, nullptr, false,
                                   threads, true,
                                   [&](int32_t percent, int64_t) { return record(percent); });
    ASSERT_FALSE(groups.Stopped());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), 100);
    // The parts' rows are all counted once they are grouped (one thread reports as it goes).
    if (threads > 1) {
      EXPECT_EQ(seen.back(), 100);
    }
    seen.clear();
    EXPECT_TRUE(groups.CalculateMedians(record));
    if (threads > 1) {
      ASSERT_FALSE(seen.empty());
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      EXPECT_EQ(seen.back(), 100);
    }
    EXPECT_FALSE(overlapped);

    int32_t calls = 0;
    TQZParallelGroupDataSet stopped(source, keys, facts, functions, concats, nullptr, nullptr,
                                    false, threads, true,
                                    [&](int32_t, int64_t) { return ++calls < 2; });
    EXPECT_TRUE(stopped.Stopped());
    EXPECT_EQ(stopped.Count(), 0);
    EXPECT_FALSE(stopped.CalculateMedians());
    stopped.SortGroups();  // nothing to order
    EXPECT_EQ(stopped.Count(), 0);
  }
}

// Medians of more than a thousand values per group take the histogram path in each part.
TEST(ParallelGroupDataSet, MediansOfLargeGroupsAreThoseOfThePlainGrouping) {
  CompareWithPlain({"large groups", {30000, 9, 21}, {cKeyInt}, 6});
}

// Counts, first values, sums, averages, minima and maxima grouped in chunks of rows and merged: the
// groups, their order, keys and values bit for bit (float sums added in row order, integer sums
// exact, of equal extremes such as both zeros or NaNs the first in row order) of the
// one-thread grouping, with keys cached or re-read and sorted afterwards; chunks meeting more
// groups than their limit, facts of other functions and keys of other types go by parts, with the
// same results.
TEST(ParallelGroupDataSet, ChunkedGroupingGivesTheGroupsAndValuesOfThePlainGrouping) {
  TQZLocaleSettings english = InvariantLocaleSettings();
  english.LocaleId = PackLocaleName("en_US");
  std::vector<TAggregate> sums;
  for (int32_t column : {cSums, cInt, cFloat})
    for (TQZGroupDataFunction f : {gdSum, gdAvg, gdCount, gdNullCount, gdMin, gdMax})
      sums.push_back({column, f, {}});
  sums.push_back({cText, gdCount, {}});
  sums.push_back({cSums, gdSum, {}});  // a column twice
  // The value at each group's first row, null included, of every type.
  for (int32_t column : {cSums, cInt, cFloat, cText, cBool, cVar})
    sums.push_back({column, gdFirst, {}});
  const std::vector<TAggregate> withTextMin = {{cSums, gdSum, {}}, {cText, gdMin, {}}};
  const std::vector<TAggregate> countOfVariant = {{cVar, gdCount, {}}, {cSums, gdAvg, {}}};
  struct TShape {
    TCase Case;
    std::vector<TAggregate> Aggregates;
    int32_t Limit;
    bool Chunked;
    int32_t PairGridBits = TQZParallelGroupDataSet::kChunkPairGridBits;
  };
  const TShape shapes[] = {
      {{"integer key, few groups", {6000, 12, 61}, {cKeyInt}, 4}, sums, 64, true},
      {{"integer key, groups first met in late chunks", {6000, 200, 62}, {cKeyInt}, 8},
       sums,
       4096,
       true},
      {{"text key: case and the empty text beside null", {6000, 1, 63}, {cKeyText}, 3},
       sums,
       64,
       true},
      {{"float key: NaNs, both zeros, null", {6000, 1, 64}, {cKeyFloat}, 5}, sums, 64, true},
      {{"two keys", {8000, 30, 65}, {cKeyText, cKeyInt}, 6}, sums, 4096, true},
      {{"three keys", {8000, 10, 66}, {cKeyText, cKeyInt, cKeyFloat}, 8}, sums, 4096, true},
      {{"more chunks than rows", {5, 3, 67}, {cKeyInt}, 16}, sums, 64, true},
      {{"no facts", {4000, 50, 68}, {cKeyInt, cKeyText}, 4}, {}, 4096, true},
      {{"a count of a Variant column", {4000, 20, 69}, {cKeyInt}, 4}, countOfVariant, 64, true},
      {{"facts without nulls", {9000, 12, 75, 1}, {cKeyInt}, 4}, sums, 64, true},
      {{"nulls in some blocks only", {15000, 30, 76, 2}, {cKeyText}, 4}, sums, 64, true},
      {{"integer keys spread to the extremes", {9000, 40, 77, 0, int64_t{1} << 56}, {cKeyInt}, 4},
       sums,
       64,
       true},
      {{"integer keys near the first one and far from it", {20000, 6000, 78}, {cKeyInt}, 4},
       sums,
       TQZParallelGroupDataSet::kChunkGroupLimit,
       true},
      {{"more groups a chunk than 4,096 and an eighth of its rows: by parts",
        {72000, 6000, 83},
        {cKeyInt},
        2},
       sums,
       TQZParallelGroupDataSet::kChunkGroupLimit,
       false},
      {{"blocks of mostly new groups past 4,096: by parts", {48000, 1000000, 80}, {cKeyInt}, 2},
       sums,
       TQZParallelGroupDataSet::kChunkGroupLimit,
       false},
      {{"small chunks of nearly a group per row: by parts from the merge",
        {40000, 1000000, 85},
        {cKeyInt},
        4},
       sums,
       TQZParallelGroupDataSet::kChunkGroupLimit,
       false},
      {{"two keys, small chunks of nearly a group per row: by parts from the merge",
        {40000, 100000, 86},
        {cKeyInt, cKeyText},
        4},
       sums,
       TQZParallelGroupDataSet::kChunkGroupLimit,
       false},
      {{"many groups, yet not nearly one a row, once 8,192 rows are merged: in chunks",
        {40000, 30000, 89},
        {cKeyInt},
        4},
       sums,
       TQZParallelGroupDataSet::kChunkGroupLimit,
       true},
      {{"two keys past the grid of pairs", {12000, 400, 81}, {cKeyInt, cKeyText}, 3},
       sums,
       4096,
       true,
       6},
      {{"two keys, the grid just wide enough", {12000, 60, 82}, {cKeyText, cKeyInt}, 3},
       sums,
       4096,
       true,
       10},
      {{"a spread integer key beside a text key",
        {12000, 50, 79, 2, 1000003},
        {cKeyInt, cKeyText},
        6},
       sums,
       4096,
       true},
      {{"a chunk over its limit: by parts", {6000, 500, 70}, {cKeyInt}, 4}, sums, 40, false},
      {{"two keys over the limit: by parts", {6000, 40, 71}, {cKeyText, cKeyInt}, 4},
       sums,
       30,
       false},
      {{"a minimum of texts: by parts", {4000, 12, 72}, {cKeyInt}, 4}, withTextMin, 4096, false},
      {{"a Variant key: by parts", {4000, 1, 73}, {cVar}, 4}, sums, 4096, false},
      {{"two text keys and an integer key: by parts, by key tuples",
        {6000, 40, 84},
        {cKeyText, cText, cKeyInt},
        4},
       sums,
       30,
       false},
  };
  TQZParallelGroupDataSet::SetChunkedForTesting(0, 4096);
  for (const TShape& shape : shapes)
    for (bool cached : {false, true})
      for (const TQZLocaleSettings* order :
           std::initializer_list<const TQZLocaleSettings*>{nullptr, &english}) {
        TQZParallelGroupDataSet::SetChunkedForTesting(0, shape.Limit, shape.PairGridBits);
        TCase c = shape.Case;
        c.Cached = cached;
        c.Order = order;
        SCOPED_TRACE(std::string(cached ? "cached" : "re-read") +
                     (order == &english ? ", sorted en_US" : ""));
        CompareWithPlain(c, shape.Aggregates, &shape.Chunked);
      }
  TQZParallelGroupDataSet::SetChunkedForTesting(TQZParallelGroupDataSet::kChunkedMinRows);
  // Below the fewest rows the chunks are not tried.
  const bool byParts = false;
  CompareWithPlain({"few rows", {6000, 12, 74}, {cKeyInt}, 4}, sums, &byParts);
}

// The progress of the grouping in chunks, and of chunks given up for the parts: percentages that
// only grow up to 100, one call at a time; a false answer stops the pass and leaves no groups.
TEST(ParallelGroupDataSet, ChunkedProgressGrowsAndAStopLeavesNoGroups) {
  Owned<TFixedInputTable> table = RandomTable({40000, 300, 75});
  const Ref<IQZDataSource> source(table.get());
  const std::vector<int32_t> keys = {cKeyInt}, facts = {cSums, cInt};
  const std::vector<TQZGroupDataFunction> functions = {gdSum, gdAvg};
  const std::vector<TQZGroupDataConcatInfo> concats;
  struct TLimit {
    const char* Name;
    int32_t Limit;
    bool Chunked;
  };
  for (const TLimit& limit : {TLimit{"in chunks", 4096, true}, TLimit{"given up", 100, false}}) {
    SCOPED_TRACE(limit.Name);
    TQZParallelGroupDataSet::SetChunkedForTesting(0, limit.Limit);
    std::vector<int32_t> seen;
    std::atomic<int32_t> inside{0};
    bool overlapped = false;
    TQZParallelGroupDataSet groups(source, keys, facts, functions, concats, nullptr, nullptr, false,
                                   6, false, [&](int32_t percent, int64_t) {
                                     if (inside.fetch_add(1) != 0) overlapped = true;
                                     seen.push_back(percent);
                                     inside.fetch_sub(1);
                                     return true;
                                   });
    EXPECT_EQ(groups.GroupedInChunks(), limit.Chunked);
    ASSERT_FALSE(groups.Stopped());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(groups.Count(), 301);  // 300 keys and null

    int32_t calls = 0;
    TQZParallelGroupDataSet stopped(source, keys, facts, functions, concats, nullptr, nullptr,
                                    false, 6, false, [&](int32_t, int64_t) { return ++calls < 2; });
    EXPECT_TRUE(stopped.Stopped());
    EXPECT_EQ(stopped.Count(), 0);
    EXPECT_EQ(stopped.AggregateCount(), 2);
    EXPECT_FALSE(stopped.CalculateMedians());
    stopped.SortGroups();
    EXPECT_EQ(stopped.Count(), 0);
  }
  TQZParallelGroupDataSet::SetChunkedForTesting(TQZParallelGroupDataSet::kChunkedMinRows);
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

// The product's table, whose readers answer batch reads (so its Integer, Float and String key
// columns are coded), over random rows: integer keys at the ends of their range, texts that
// differ in case only, in their last byte past the first 16 or not at all, the empty text and
// null in every key column. With shared texts the same text comes at the same address, without
// them at another one each time.
enum : int32_t { tKeyInt, tKeyText, tKeyText2, tInt, tFloat, tText, tColumns };

Owned<TQZVariantCachedDataSet> RandomProductTable(int64_t rows, int64_t keyRange, uint64_t seed,
                                                  bool sharedTexts) {
  RegisterDataModule();
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const TQZDataType types[tColumns] = {dtInteger, dtString, dtString, dtInteger, dtFloat, dtString};
  for (int32_t c = 0; c < tColumns; ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name("C" + std::to_string(c));
    def->set_DataType(types[c]);
  }
  t->set_CacheStrings(sharedTexts);
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  const std::string longText = "a key text longer than sixteen bytes ";
  const char* texts[] = {"a", "A", "b", "B", "", "ab", "aB"};
  const double floats[] = {0.1, 1e16, -1e16, 3.3, kNaN, 2.5, -0.5, -0.0};
  const int64_t ends[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                          0, -1};
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  for (int64_t r = 0; r < rows; ++r) {
    auto text = [&]() -> Variant {
      switch (pick(10)) {
        case 0:
          return Variant::Null();
        case 1:
          return Variant(longText + (pick(2) ? "x" : "X"));
        case 2:
          return Variant("k" + std::to_string(pick(keyRange)));
        default:
          return Variant(std::string(texts[pick(7)]));
      }
    };
    t->Append();
    if (pick(20) != 0)
      t->SetAsVariant(tKeyInt, Variant(pick(8) == 0 ? ends[pick(4)] : pick(keyRange) - 3));
    t->SetAsVariant(tKeyText, text());
    t->SetAsVariant(tKeyText2, text());
    if (pick(7) != 0) t->SetAsVariant(tInt, Variant(pick(1000) - 500));
    if (pick(7) != 0) t->SetAsVariant(tFloat, Variant(floats[pick(8)]));
    t->SetAsVariant(tText, text());
    t->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

// Groups of one table, with the key codes on or off.
struct TCodedRun {
  Owned<TQZGroupDataSet> Groups;
  std::vector<int32_t> Progress;
};

TCodedRun GroupCoded(const Ref<IQZDataSource>& source, const std::vector<int32_t>& keys,
                     const std::vector<TAggregate>& aggregates, bool coded, bool cached,
                     int32_t stopAfter, int32_t codeBits = TQZGroupDataSet::kCodedKeyBits) {
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  std::vector<TQZGroupDataConcatInfo> concats;
  for (const TAggregate& a : aggregates) {
    columns.push_back(a.Column);
    functions.push_back(a.Function);
    concats.push_back(a.Concat);
  }
  TCodedRun run;
  TQZGroupDataSet::SetCodedKeysForTesting(coded, codeBits);
  run.Groups = NewOwned<TQZGroupDataSet>(
      source, keys, columns, functions, concats, nullptr, nullptr, cached,
      [&](int32_t percent, int64_t) {
        run.Progress.push_back(percent);
        return stopAfter < 0 || static_cast<int32_t>(run.Progress.size()) <= stopAfter;
      });
  TQZGroupDataSet::SetCodedKeysForTesting(true);
  if (!run.Groups->Stopped()) run.Groups->CalculateMedians();
  return run;
}

// The groups one after the other: first row, keys and every value.
void ExpectSameGroups(const TQZGroupDataSet& got, const TQZGroupDataSet& plain) {
  ASSERT_EQ(got.Count(), plain.Count());
  EXPECT_EQ(got.DataTypes(), plain.DataTypes());
  EXPECT_EQ(got.ValueKinds(), plain.ValueKinds());
  for (int64_t g = 0; g < plain.Count(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    if (!got.DimValuesCached() && !plain.DimValuesCached()) {
      ASSERT_EQ(got.Item(g)->Key.FirstRow, plain.Item(g)->Key.FirstRow);
    }
    EXPECT_EQ(got.Item(g)->Hash, plain.Item(g)->Hash);
    for (int32_t k = 0; k < got.GroupCount(); ++k) {
      const Variant a = got.KeyValue(g, k), b = plain.KeyValue(g, k);
      ASSERT_EQ(a.IsNull(), b.IsNull()) << "key " << k;
      ASSERT_EQ(VarToStr(a), VarToStr(b)) << "key " << k;
    }
    for (int32_t j = 0; j < plain.AggregateCount(); ++j)
      EXPECT_TRUE(SameValue(got.Value(g, j), plain.Value(g, j)))
          << "aggregate " << j << " (" << GroupDataFunctionCaption(plain.Functions()[j]) << ")";
  }
}

// Coded keys find each row's group by numbers instead of key tuples: the groups, their order,
// keys, hashes and values, the progress and a stop, and the order of SortGroups under a
// locale's text compare (case differences) must be those of the plain lookup.
// The groups of the parallel grouping against the plain grouping's: first rows, keys (type and
// text) and facts, stopping at the first difference.
void ExpectParallelGivesPlainGroups(TQZParallelGroupDataSet& parallel, TQZGroupDataSet& plain,
                                    int32_t keys, int32_t facts) {
  ASSERT_EQ(parallel.Count(), plain.Count());
  for (int64_t g = 0; g < plain.Count(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    ASSERT_EQ(parallel.FirstRow(g), plain.Item(g)->Key.FirstRow);
    for (int32_t k = 0; k < keys; ++k) {
      const Variant a = parallel.KeyValue(g, k), b = plain.KeyValue(g, k);
      ASSERT_EQ(a.VarType(), b.VarType()) << "key " << k;
      ASSERT_EQ(VarToStr(a), VarToStr(b)) << "key " << k;
    }
    for (int32_t j = 0; j < facts; ++j)
      ASSERT_TRUE(SameValue(parallel.Value(g, j), plain.Value(g, j))) << "fact " << j;
  }
}

TEST(GroupDataSet, CodedKeysGiveTheGroupsOfThePlainLookup) {
  struct Case {
    const char* Name;
    int64_t Rows;
    int64_t KeyRange;
    std::vector<int32_t> Keys;
    bool SharedTexts;
    int32_t CodeBits = TQZGroupDataSet::kCodedKeyBits;  // the most bits of the packed codes
    bool Coded = true;  // whether every row is grouped by the codes of its keys
  };
  const Case cases[] = {
      {"integer key, extremes and null", 3000, 40, {tKeyInt}, true},
      {"text key, shared texts", 3000, 30, {tKeyText}, true},
      {"text key, texts of their own", 3000, 30, {tKeyText}, false},
      {"text key, many distinct texts", 6000, 5000, {tKeyText}, false},
      {"integer key, many groups", 9000, 4000, {tKeyInt}, true},
      {"text and integer keys", 5000, 20, {tKeyText, tKeyInt}, true},
      {"integer and text keys, texts of their own", 5000, 20, {tKeyInt, tKeyText2}, false},
      {"two text keys", 5000, 300, {tKeyText, tKeyText2}, true},
      {"three keys, packed in 64 bits", 3000, 1, {tKeyText, tKeyInt, tKeyText2}, true},
      {"three keys past the bits allowed (not coded)",
       3000,
       300,
       {tKeyText, tKeyInt, tKeyText2},
       true,
       30,
       false},
      {"four keys, a float key twice, texts of their own",
       4000,
       5,
       {tFloat, tKeyInt, tKeyText, tFloat},
       false},
      {"five keys, four of texts, packed in 128 bits",
       3000,
       1,
       {tKeyText, tKeyText2, tKeyInt, tKeyText, tKeyText2},
       true},
      {"six keys, nearly a group a row: on by key tuples after the first rows",
       3000,
       2000,
       {tKeyText, tKeyText2, tText, tKeyInt, tInt, tFloat},
       true,
       TQZGroupDataSet::kCodedKeyBits,
       false},
      {"six keys in 64 bits, few rows",
       100,
       4,
       {tKeyInt, tKeyText, tInt, tKeyText2, tFloat, tText},
       false},
      {"five keys, the same column twice",
       2500,
       30,
       {tKeyText, tKeyInt, tKeyText, tKeyInt, tKeyText},
       true},
      {"one row", 1, 3, {tKeyText}, true},
      {"rows off the block size", 257, 9, {tKeyInt, tKeyText}, false},
  };
  std::vector<TAggregate> aggregates;
  for (const TAggregate& a : AllAggregates())
    if (a.Column != cBool && a.Column != cVar)
      aggregates.push_back(
          {a.Column == cInt ? tInt : (a.Column == cFloat ? tFloat : tText), a.Function, a.Concat});
  TQZLocaleSettings english = InvariantLocaleSettings();
  english.LocaleId = PackLocaleName("en_US");
  // Also with the table's columns read through their copies once read through (the row store's
  // column copies), the copies made by one grouping and read by the next.
  const auto check = [&](const Case& c, bool copies) {
    SCOPED_TRACE(::testing::Message() << c.Name << (copies ? ", through column copies" : ""));
    TQZCachedRows::SetColumnCopyMinRowsForTesting(
        copies ? 1 : TQZCachedRows::kDefaultColumnCopyMinRows);
    Owned<TQZVariantCachedDataSet> table = RandomProductTable(
        c.Rows, c.KeyRange, static_cast<uint64_t>(c.Rows * 31 + c.KeyRange), c.SharedTexts);
    const Ref<IQZDataSource> source(testing::AsSource(table.get()));
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TCodedRun coded = GroupCoded(source, c.Keys, aggregates, true, cached, -1, c.CodeBits);
      TCodedRun plain = GroupCoded(source, c.Keys, aggregates, false, cached, -1);
      EXPECT_EQ(coded.Progress, plain.Progress);
      ExpectSameGroups(*coded.Groups, *plain.Groups);
      // The road taken: coded keys leave the table of key tuples at its first size.
      if (plain.Groups->Count() > 192) {
        EXPECT_GT(plain.Groups->Mask(), 255u);
        EXPECT_EQ(coded.Groups->Mask() == 255, c.Coded);
      }
      coded.Groups->SortGroups(nullptr, &english);
      plain.Groups->SortGroups(nullptr, &english);
      {
        SCOPED_TRACE("sorted under en_US");
        ExpectSameGroups(*coded.Groups, *plain.Groups);
      }
      // The parallel grouping's parts read their copies in batches: coded too.
      TQZParallelGroupDataSet parallel(
          source, c.Keys, std::vector<int32_t>(), std::vector<TQZGroupDataFunction>(),
          std::span<const TQZGroupDataConcatInfo>(), nullptr, nullptr, false, 4);
      TCodedRun once = GroupCoded(source, c.Keys, {}, false, cached, -1);
      ASSERT_EQ(parallel.Count(), once.Groups->Count());
      for (int64_t g = 0; g < parallel.Count(); ++g)
        for (int32_t k = 0; k < once.Groups->GroupCount(); ++k)
          ASSERT_EQ(VarToStr(parallel.KeyValue(g, k)), VarToStr(once.Groups->KeyValue(g, k)));
      if (c.Rows > 512) {
        SCOPED_TRACE("stopped by the progress");
        TCodedRun codedStop = GroupCoded(source, c.Keys, aggregates, true, cached, 2, c.CodeBits);
        TCodedRun plainStop = GroupCoded(source, c.Keys, aggregates, false, cached, 2);
        EXPECT_TRUE(codedStop.Groups->Stopped());
        EXPECT_TRUE(plainStop.Groups->Stopped());
        EXPECT_EQ(codedStop.Progress, plainStop.Progress);
        EXPECT_EQ(codedStop.Groups->Count(), plainStop.Groups->Count());
      }
    }
    if (copies) {
      EXPECT_TRUE(table->Rows().HasColumnCopy(c.Keys[0]));
    }
  };
  for (const bool copies : {false, true})
    for (const Case& c : cases) check(c, copies);
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
}

// With coded keys a block of rows goes fact by fact (Count, Sum, Average, Minimum and Maximum in
// tight loops): over random tables with NaN and -0, values of ±1e16 that lose digits when
// added in another order, integers at the ends of their range (exact sums past 64 bits), nulls
// and block edges, every value, the groups' order and the medians' row links are those of the
// row-by-row pass and of the plain lookup.
TEST(GroupDataSet, CodedKeysFactByFactGiveTheRowByRowValues) {
  struct Case {
    const char* Name;
    int64_t Rows;
    int64_t KeyRange;
    std::vector<int32_t> Keys;
    bool SharedTexts;
  };
  const Case cases[] = {
      {"one group", 700, 1, {tKeyInt}, true},
      {"integer key, few groups", 3000, 6, {tKeyInt}, true},
      {"text key, few groups", 2999, 5, {tKeyText}, false},
      {"text key, many groups", 5000, 3000, {tKeyText}, true},
      {"two keys", 4100, 12, {tKeyText, tKeyInt}, true},
      {"a block less one", 255, 4, {tKeyInt}, true},
      {"one block", 256, 4, {tKeyText2}, false},
      {"a block and one", 257, 4, {tKeyInt, tKeyText2}, true},
      {"four keys, packed", 3000, 8, {tKeyText, tKeyInt, tKeyText2, tText}, false},
  };
  const std::vector<TAggregate> aggregates = {
      {tKeyInt, gdSum, {}},   {tKeyInt, gdAvg, {}},
      {tKeyInt, gdMin, {}},   {tKeyInt, gdMax, {}},
      {tInt, gdSum, {}},      {tInt, gdAvg, {}},
      {tInt, gdMin, {}},      {tInt, gdMax, {}},
      {tInt, gdCount, {}},    {tInt, gdMedian, {}},
      {tInt, gdStdDev, {}},   {tFloat, gdSum, {}},
      {tFloat, gdAvg, {}},    {tFloat, gdMin, {}},
      {tFloat, gdMax, {}},    {tFloat, gdMedian, {}},
      {tFloat, gdStdDev, {}}, {tFloat, gdFirst, {}},
      {tFloat, gdLast, {}},   {tFloat, gdNullCount, {}},
      {tText, gdMin, {}},     {tText, gdMax, {}},
      {tText, gdFirst, {}},   {tText, gdConcat, {",", false, false, sdAsc, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZVariantCachedDataSet> table = RandomProductTable(
        c.Rows, c.KeyRange, static_cast<uint64_t>(c.Rows * 7 + c.KeyRange), c.SharedTexts);
    const Ref<IQZDataSource> source(testing::AsSource(table.get()));
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TCodedRun factByFact = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TQZGroupDataSet::SetBlockWiseForTesting(false);
      TCodedRun rowByRow = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TQZGroupDataSet::SetBlockWiseForTesting(true);
      TCodedRun plain = GroupCoded(source, c.Keys, aggregates, false, cached, -1);
      {
        SCOPED_TRACE("against row by row");
        ExpectSameGroups(*factByFact.Groups, *rowByRow.Groups);
      }
      {
        SCOPED_TRACE("against the plain lookup");
        ExpectSameGroups(*factByFact.Groups, *plain.Groups);
      }
    }
  }
}

// The medians of a Float column read in blocks come from its values gathered per group in one
// pass: over random tables with NaN, -0, nulls, groups past a thousand values (the histogram's
// several walks), no keys, coded keys and three keys, beside an Integer column's medians (read
// along the links), every median is bit for bit the one read along the previous-row links, and
// a false progress stops both.
TEST(GroupDataSet, GatheredMediansAreThoseReadAlongTheRowLinks) {
  struct Case {
    const char* Name;
    int64_t Rows;
    int64_t KeyRange;
    std::vector<int32_t> Keys;
  };
  const Case cases[] = {
      {"no keys", 3000, 5, {}},
      {"integer key", 3000, 40, {tKeyInt}},
      {"text key, large groups", 7000, 2, {tKeyText}},
      {"two keys, many groups", 5000, 900, {tKeyText, tKeyInt}},
      {"three keys (not coded)", 4000, 6, {tKeyText, tKeyInt, tKeyText2}},
  };
  const std::vector<TAggregate> aggregates = {{tFloat, gdMedian, {}},
                                              {tFloat, gdSum, {}},
                                              {tInt, gdMedian, {}},
                                              {tFloat, gdMedian, {}},
                                              {tText, gdFirst, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZVariantCachedDataSet> table = RandomProductTable(
        c.Rows, c.KeyRange, static_cast<uint64_t>(c.Rows * 5 + c.KeyRange), true);
    const Ref<IQZDataSource> source(testing::AsSource(table.get()));
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TQZGroupDataSet::SetGatheredMediansForTesting(0);
      TCodedRun gathered = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TQZGroupDataSet::SetGatheredMediansForTesting(INT64_MAX);
      TCodedRun walked = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TQZGroupDataSet::SetGatheredMediansForTesting(TQZGroupDataSet::kGatheredMediansMinRows);
      ExpectSameGroups(*gathered.Groups, *walked.Groups);
      for (bool gather : {true, false}) {
        SCOPED_TRACE(gather ? "stopped, gathered" : "stopped, walked");
        TQZGroupDataSet::SetGatheredMediansForTesting(gather ? 0 : INT64_MAX);
        std::vector<int32_t> columns;
        std::vector<TQZGroupDataFunction> functions;
        for (const TAggregate& a : aggregates) {
          columns.push_back(a.Column);
          functions.push_back(a.Function);
        }
        Owned<TQZGroupDataSet> groups = NewOwned<TQZGroupDataSet>(
            source, c.Keys, columns, functions, std::span<const TQZGroupDataConcatInfo>(), nullptr,
            nullptr, cached);
        TQZGroupDataSet::SetGatheredMediansForTesting(TQZGroupDataSet::kGatheredMediansMinRows);
        EXPECT_FALSE(groups->CalculateMedians([](int32_t) { return false; }));
      }
    }
  }
}

// Readers of fixed rows that answer batch reads by converting each text into the batch's store:
// the store is emptied before each block, so one address holds other texts block after block.
class TConvertingReader
    : public TImplements<TCustomInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TConvertingReader, TCustomInterfacedObject)

 public:
  explicit TConvertingReader(Ref<IQZValuesReader> cells) : fCells(std::move(cells)) {}
  int64_t get_Count() override { return fCells->get_Count(); }
  TQZDataType get_DataType() override { return fCells->get_DataType(); }
  bool GetValueAsBoolean(int64_t i, bool& v) override { return fCells->GetValueAsBoolean(i, v); }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return fCells->GetValueAsDateTime(i, v);
  }
  bool GetValueAsFloat(int64_t i, double& v) override { return fCells->GetValueAsFloat(i, v); }
  bool GetValueAsInteger(int64_t i, int64_t& v) override { return fCells->GetValueAsInteger(i, v); }
  bool GetValueAsString(int64_t i, std::string& v) override {
    return fCells->GetValueAsString(i, v);
  }
  Variant AsVariant(int64_t i) override { return fCells->AsVariant(i); }
  bool IsNull(int64_t i) override { return fCells->IsNull(i); }
  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    return ReadCellsBatch(start, values, nulls, 0.0,
                          [&](int64_t r, double& v) { return GetValueAsFloat(r, v); });
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    return ReadCellsBatch(start, values, nulls, int64_t{0},
                          [&](int64_t r, int64_t& v) { return GetValueAsInteger(r, v); });
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    return ReadCellsBatch(start, values, nulls, std::string_view(),
                          [&](int64_t r, std::string_view& v) {
                            std::string text;
                            if (!GetValueAsString(r, text)) return false;
                            v = store.emplace_back(std::move(text));
                            return true;
                          });
  }

 private:
  Ref<IQZValuesReader> fCells;
};

class TConvertingTable : public TFixedInputTable {
  QZ_CLASS(TConvertingTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(
        Make<TConvertingReader>(TFixedInputTable::CreateColumnReader(column, type)).get());
  }
};

// Readers of fixed rows whose batch reads alternate block by block: views into the reader's
// own copies of the texts (one address per row for the reader's life), then texts converted
// into the batch's store (addresses reused block after block).
class TMixedTextReader : public TConvertingReader {
  QZ_CLASS(TMixedTextReader, TConvertingReader)

 public:
  explicit TMixedTextReader(Ref<IQZValuesReader> cells) : TConvertingReader(cells) {
    const int64_t n = cells->get_Count();
    fOwn.resize(static_cast<size_t>(n));
    fHas.resize(static_cast<size_t>(n));
    for (int64_t r = 0; r < n; ++r)
      fHas[static_cast<size_t>(r)] = cells->GetValueAsString(r, fOwn[static_cast<size_t>(r)]);
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    if ((start / 256) % 3 == 2) return TConvertingReader::ReadStrings(start, values, nulls, store);
    return ReadCellsBatch(start, values, nulls, std::string_view(),
                          [&](int64_t r, std::string_view& v) {
                            if (!fHas[static_cast<size_t>(r)]) return false;
                            v = fOwn[static_cast<size_t>(r)];
                            return true;
                          });
  }

 private:
  std::vector<std::string> fOwn;
  std::vector<uint8_t> fHas;
};

class TMixedTextTable : public TFixedInputTable {
  QZ_CLASS(TMixedTextTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(
        Make<TMixedTextReader>(TFixedInputTable::CreateColumnReader(column, type)).get());
  }
};

// Texts at the reader's own addresses are coded by address across blocks, converted texts by
// their bytes: over blocks of both kinds, few and many distinct texts (the address cache
// growing past its first size), texts differing in case, in their last byte or in length only,
// empty and null, one and two key columns give the groups of the plain lookup.
TEST(GroupDataSet, CodedTextsOfTheReadersOwnDataAndConvertedOnesGiveThePlainGroups) {
  struct Case {
    const char* Name;
    int Rows;
    int Distinct;
    std::vector<int32_t> Keys;
  };
  const Case cases[] = {
      {"few texts", 3000, 5, {0}},
      {"many texts", 9000, 3000, {0}},
      {"two text keys", 6000, 40, {0, 2}},
      {"a text and an integer key", 6000, 900, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TMixedTextTable> t = NewOwned<TMixedTextTable>();
    t->AddDef(dtString, "Key");
    t->AddDef(dtInteger, "Value");
    t->AddDef(dtString, "Other");
    std::mt19937_64 rng(static_cast<uint64_t>(c.Rows + c.Distinct));
    const auto text = [&]() -> Variant {
      const auto k = static_cast<int>(rng() % static_cast<uint64_t>(c.Distinct + 3));
      if (k == 0) return Variant::Null();
      if (k == 1) return Variant(std::string());
      const std::string base = "text " + std::to_string(k % 2 ? k : k / 2);
      if (k % 4 == 0) return Variant(base + "X");
      if (k % 4 == 2) return Variant(base + "x");
      return Variant(k % 3 ? base : "TEXT " + std::to_string(k));
    };
    for (int r = 0; r < c.Rows; ++r)
      t->Rows.push_back({text(), Variant(static_cast<int64_t>(rng() % 1000) - 500), text()});
    t->UpdateConfigState(false);
    t->Open();
    const Ref<IQZDataSource> source(t.get());
    const std::vector<TAggregate> aggregates = {
        {1, gdSum, {}}, {1, gdCount, {}}, {0, gdFirst, {}}, {2, gdLast, {}}};
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TCodedRun coded = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TCodedRun plain = GroupCoded(source, c.Keys, aggregates, false, cached, -1);
      ExpectSameGroups(*coded.Groups, *plain.Groups);
    }
  }
}

// Float keys are coded by their bits with every NaN one value and -0 the same as 0, as the kept
// keys compare them: NaNs of other signs and payloads, both zeros, the infinities, the smallest
// subnormal, nulls and many distinct values, alone and beside a text key, give the groups, their
// order, keys and values of the plain lookup.
TEST(GroupDataSet, CodedFloatKeysGiveTheGroupsOfThePlainLookup) {
  const double specials[] = {kNaN,
                             -kNaN,
                             std::bit_cast<double>(uint64_t{0x7FF8000000000123}),
                             std::bit_cast<double>(uint64_t{0xFFF0000000000001}),
                             0.0,
                             -0.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1.5,
                             std::numeric_limits<double>::denorm_min()};
  struct Case {
    const char* Name;
    int Rows;
    int Distinct;  // values besides the special ones
    std::vector<int32_t> Keys;
  };
  const Case cases[] = {
      {"special values only", 2000, 0, {0}},
      {"many distinct values", 6000, 4000, {0}},
      {"a float and a text key", 5000, 30, {0, 2}},
      {"a text and a float key", 5000, 30, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TConvertingTable> t = NewOwned<TConvertingTable>();
    t->AddDef(dtFloat, "Key");
    t->AddDef(dtFloat, "Value");
    t->AddDef(dtString, "Text");
    std::mt19937_64 rng(static_cast<uint64_t>(c.Rows * 3 + c.Distinct));
    const uint64_t choices = std::size(specials) + 1 + static_cast<uint64_t>(c.Distinct);
    for (int r = 0; r < c.Rows; ++r) {
      const uint64_t k = rng() % choices;
      const Variant key = k < std::size(specials)    ? Variant(specials[k])
                          : k == std::size(specials) ? Variant::Null()
                                                     : Variant(static_cast<double>(k) / 8.0 - 99);
      const Variant text = Variant(std::string(rng() % 2 ? "a" : "A"));
      t->Rows.push_back({key, Variant(static_cast<double>(rng() % 2000) / 3.0 - 300), text});
    }
    t->UpdateConfigState(false);
    t->Open();
    const Ref<IQZDataSource> source(t.get());
    const std::vector<TAggregate> aggregates = {{1, gdSum, {}},  {1, gdCount, {}}, {0, gdFirst, {}},
                                                {0, gdLast, {}}, {0, gdMin, {}},   {0, gdMax, {}}};
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TCodedRun coded = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TCodedRun plain = GroupCoded(source, c.Keys, aggregates, false, cached, -1);
      ExpectSameGroups(*coded.Groups, *plain.Groups);
      if (c.Distinct == 0 && c.Keys.size() == 1) {
        // One NaN, one zero, two infinities, 1.5, the subnormal and null.
        EXPECT_EQ(coded.Groups->Count(), 7);
      }
    }
  }
}

// Texts converted into the batch's store come at addresses other texts had in earlier blocks:
// a text is known by its bytes, never by its address alone.
TEST(GroupDataSet, CodedTextsAtReusedAddressesAreToldApartByTheirBytes) {
  Owned<TConvertingTable> t = NewOwned<TConvertingTable>();
  t->AddDef(dtString, "Key");
  t->AddDef(dtInteger, "Value");
  std::mt19937_64 rng(5);
  const char* texts[] = {"p", "q", "P", "", "pq"};
  for (int r = 0; r < 5000; ++r) {
    // Runs of one text over whole blocks, so each block's first address holds another text.
    const Variant key = (r / 256) % 6 == 5 ? Variant::Null() : Variant(texts[(r / 256) % 5]);
    t->Rows.push_back(
        {rng() % 3 == 0 ? Variant(texts[rng() % 5]) : key, Variant(static_cast<int64_t>(r))});
  }
  t->UpdateConfigState(false);
  t->Open();
  const Ref<IQZDataSource> source(t.get());
  const std::vector<TAggregate> aggregates = {{1, gdSum, {}}, {1, gdCount, {}}, {0, gdFirst, {}}};
  for (bool cached : {true, false}) {
    TCodedRun coded = GroupCoded(source, {0}, aggregates, true, cached, -1);
    TCodedRun plain = GroupCoded(source, {0}, aggregates, false, cached, -1);
    EXPECT_EQ(coded.Groups->Count(), 6);
    ExpectSameGroups(*coded.Groups, *plain.Groups);
  }
}

// Readers of fixed rows whose batch reads give, in two blocks of every three, views into one
// instance per distinct text held by the reader (equal texts at one address, as a table's shared
// texts), and in the third texts converted into the batch's store (addresses reused block after
// block).
class TSharedTextReader : public TConvertingReader {
  QZ_CLASS(TSharedTextReader, TConvertingReader)

 public:
  explicit TSharedTextReader(Ref<IQZValuesReader> cells) : TConvertingReader(cells) {
    const int64_t n = cells->get_Count();
    fText.resize(static_cast<size_t>(n), nullptr);
    std::string text;
    for (int64_t r = 0; r < n; ++r)
      if (cells->GetValueAsString(r, text))
        fText[static_cast<size_t>(r)] = &*fInstances.insert(text).first;
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    if ((start / 256) % 3 == 2) return TConvertingReader::ReadStrings(start, values, nulls, store);
    return ReadCellsBatch(start, values, nulls, std::string_view(),
                          [&](int64_t r, std::string_view& v) {
                            const std::string* text = fText[static_cast<size_t>(r)];
                            if (!text) return false;
                            v = *text;
                            return true;
                          });
  }

 private:
  std::set<std::string> fInstances;
  std::vector<const std::string*> fText;
};

class TSharedTextTable : public TFixedInputTable {
  QZ_CLASS(TSharedTextTable, TFixedInputTable)

 public:
  using TFixedInputTable::TFixedInputTable;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType type) override {
    return Ref<IQZValuesReader>(
        Make<TSharedTextReader>(TFixedInputTable::CreateColumnReader(column, type)).get());
  }
};

// Three or more keys go by key tuples; a text met again at the same address of the reader's own
// data takes its hash and shared instance from the address, and the last group's key borrows its
// texts. Over blocks of shared and converted texts, few texts and more than the addresses kept,
// texts longer than 16 bytes differing in their last byte, in case or in length only, empty and
// null, keys cached and re-read: the groups, their order, hashes, keys and values of every text
// hashed and looked up; the grouping by parts over the same table gives them too.
TEST(GroupDataSet, KeyTuplesOfSharedAndConvertedTextsGiveThePlainGroups) {
  struct Case {
    const char* Name;
    int Rows;
    int Distinct;
    std::vector<int32_t> Keys;
  };
  const Case cases[] = {
      {"few texts", 4000, 6, {0, 1, 2}},
      {"more texts than addresses kept", 12000, 5000, {0, 2, 1}},
      {"two texts and a float", 6000, 60, {2, 3, 0}},
      {"four keys", 6000, 30, {0, 1, 2, 3}},
  };
  const std::string longPrefix = "a key text of more than sixteen bytes ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TSharedTextTable> t = NewOwned<TSharedTextTable>();
    t->AddDef(dtString, "Key");
    t->AddDef(dtInteger, "Value");
    t->AddDef(dtString, "Other");
    t->AddDef(dtFloat, "Float");
    std::mt19937_64 rng(static_cast<uint64_t>(c.Rows * 7 + c.Distinct));
    const auto text = [&]() -> Variant {
      const auto k = static_cast<int>(rng() % static_cast<uint64_t>(c.Distinct + 3));
      if (k == 0) return Variant::Null();
      if (k == 1) return Variant(std::string());
      const std::string base = (k % 5 == 0 ? longPrefix : "text ") + std::to_string(k / 2);
      if (k % 4 == 0) return Variant(base + "X");
      if (k % 4 == 2) return Variant(base + "x");
      return Variant(k % 3 ? base : "TEXT " + std::to_string(k));
    };
    const double floats[] = {0.1, 1e16, -1e16, 3.3, -0.0, 0.0, kNaN};
    for (int r = 0; r < c.Rows; ++r) {
      Variant key = text(), other = text();
      const Variant value(static_cast<int64_t>(rng() % 7) - 3);
      const Variant number = rng() % 10 == 0 ? Variant::Null() : Variant(floats[rng() % 7]);
      t->Rows.push_back({key, value, other, number});
    }
    t->UpdateConfigState(false);
    t->Open();
    const Ref<IQZDataSource> source(t.get());
    const std::vector<TAggregate> aggregates = {{1, gdSum, {}},   {1, gdCount, {}}, {3, gdSum, {}},
                                                {0, gdFirst, {}}, {2, gdLast, {}},  {2, gdMode, {}},
                                                {0, gdMin, {}},   {3, gdMedian, {}}};
    for (bool cached : {true, false}) {
      SCOPED_TRACE(cached ? "keys cached" : "keys re-read");
      TCodedRun shared = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TQZGroupDataSet::SetSharedTextsForTesting(false);
      TCodedRun plain = GroupCoded(source, c.Keys, aggregates, true, cached, -1);
      TQZGroupDataSet::SetSharedTextsForTesting(true);
      ExpectSameGroups(*shared.Groups, *plain.Groups);
      if (cached) continue;
      // The parts read their copies in batches: views into the reader's instances, and texts
      // converted into kept stores.
      std::vector<int32_t> columns;
      std::vector<TQZGroupDataFunction> functions;
      for (const TAggregate& a : aggregates) {
        columns.push_back(a.Column);
        functions.push_back(a.Function);
      }
      TQZParallelGroupDataSet parallel(source, c.Keys, columns, functions,
                                       std::span<const TQZGroupDataConcatInfo>(), nullptr, nullptr,
                                       false, 4, false);
      EXPECT_TRUE(parallel.CalculateMedians());
      EXPECT_FALSE(parallel.GroupedInChunks());
      ExpectParallelGivesPlainGroups(parallel, *plain.Groups, static_cast<int32_t>(c.Keys.size()),
                                     static_cast<int32_t>(columns.size()));
    }
  }
}

// The grouping in chunks over texts at the reader's own addresses (trusted by address across
// blocks), texts converted into the batch's store (addresses reused block after block) and
// blocks of both kinds: few and many distinct texts, texts differing in case or length only,
// empty and null, one and two key columns give the groups, first rows, keys and values bit for
// bit of the one-thread grouping.
TEST(ParallelGroupDataSet, ChunkedGroupingOfOwnAndConvertedTextsGivesThePlainGroups) {
  struct Case {
    const char* Name;
    bool Mixed;  // blocks of own and converted texts; else every text converted
    int Rows;
    int Distinct;
    std::vector<int32_t> Keys;
  };
  const Case cases[] = {
      {"own and converted, few texts", true, 20000, 5, {0}},
      {"own and converted, many texts", true, 30000, 3000, {0}},
      {"own and converted, two text keys", true, 20000, 40, {0, 2}},
      {"converted, few texts", false, 20000, 5, {0}},
      {"converted, a text and an integer key", false, 20000, 300, {0, 1}},
  };
  TQZParallelGroupDataSet::SetChunkedForTesting(0, 4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TFixedInputTable> t = c.Mixed ? Owned<TFixedInputTable>(NewOwned<TMixedTextTable>())
                                        : Owned<TFixedInputTable>(NewOwned<TConvertingTable>());
    t->AddDef(dtString, "Key");
    t->AddDef(dtInteger, "Value");
    t->AddDef(dtString, "Other");
    t->AddDef(dtFloat, "Float");
    std::mt19937_64 rng(static_cast<uint64_t>(c.Rows + c.Distinct));
    const auto text = [&]() -> Variant {
      const auto k = static_cast<int>(rng() % static_cast<uint64_t>(c.Distinct + 3));
      if (k == 0) return Variant::Null();
      if (k == 1) return Variant(std::string());
      const std::string base = "text " + std::to_string(k % 2 ? k : k / 2);
      if (k % 4 == 0) return Variant(base + "X");
      if (k % 4 == 2) return Variant(base + "x");
      return Variant(k % 3 ? base : "TEXT " + std::to_string(k));
    };
    const double floats[] = {0.1, 1e16, -1e16, 3.3, -0.0, 7e15};
    for (int r = 0; r < c.Rows; ++r) {
      Variant key = text(), other = text();
      const Variant value(static_cast<int64_t>(rng() % 1000) - 500);
      const Variant number = rng() % 10 == 0 ? Variant::Null() : Variant(floats[rng() % 6]);
      t->Rows.push_back({key, value, other, number});
    }
    t->UpdateConfigState(false);
    t->Open();
    const Ref<IQZDataSource> source(t.get());
    const std::vector<int32_t> columns = {1, 1, 3, 3, 3, 0};
    const std::vector<TQZGroupDataFunction> functions = {gdSum, gdAvg,   gdSum,
                                                         gdAvg, gdCount, gdFirst};
    Owned<TQZGroupDataSet> plain = NewOwned<TQZGroupDataSet>(
        source, c.Keys, columns, functions, std::span<const TQZGroupDataConcatInfo>(), nullptr,
        nullptr, false);
    TQZParallelGroupDataSet parallel(source, c.Keys, columns, functions,
                                     std::span<const TQZGroupDataConcatInfo>(), nullptr, nullptr,
                                     false, 4, false);
    EXPECT_TRUE(parallel.GroupedInChunks());
    ExpectParallelGivesPlainGroups(parallel, *plain, static_cast<int32_t>(c.Keys.size()),
                                   static_cast<int32_t>(columns.size()));
  }
  TQZParallelGroupDataSet::SetChunkedForTesting(TQZParallelGroupDataSet::kChunkedMinRows);
}

// The chunks read the row store's cells where they lie (its column copies, a text by its data
// pointer) and, where a block of theirs is not in one filled block of a copy, in buffers: over
// texts shared and not (equal texts at other addresses), the empty text and null, case, -0 and
// NaN keys, the groups and values are those of the one-thread grouping, before the copies are
// made, while they are, and read through them again.
TEST(ParallelGroupDataSet, ChunkedGroupingOverTheRowStoresCellsGivesThePlainGroups) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Keys;
    bool SharedTexts;
  };
  const Case cases[] = {
      {"a text key, shared texts", {tKeyText}, true},
      {"a text key, every text its own", {tKeyText}, false},
      {"an integer key", {tKeyInt}, false},
      {"a float key", {tFloat}, true},
      {"two text keys", {tKeyText, tKeyText2}, false},
      {"an integer and a text key", {tKeyInt, tKeyText2}, true},
  };
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  for (int32_t c : {tInt, tFloat})
    for (TQZGroupDataFunction f : {gdSum, gdAvg, gdCount, gdMin, gdMax, gdNullCount, gdFirst}) {
      columns.push_back(c);
      functions.push_back(f);
    }
  columns.push_back(tText);
  functions.push_back(gdFirst);
  TQZParallelGroupDataSet::SetChunkedForTesting(0, 4096);
  for (const bool copies : {false, true}) {
    TQZCachedRows::SetColumnCopyMinRowsForTesting(
        copies ? 1 : TQZCachedRows::kDefaultColumnCopyMinRows);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.Name << (copies ? ", with column copies" : ""));
      // Rows over two blocks of a copy, in chunks whose blocks of rows cross them.
      Owned<TQZVariantCachedDataSet> table = RandomProductTable(40001, 40, 77, c.SharedTexts);
      const Ref<IQZDataSource> source(testing::AsSource(table.get()));
      Owned<TQZGroupDataSet> plain = NewOwned<TQZGroupDataSet>(
          source, c.Keys, columns, functions, std::span<const TQZGroupDataConcatInfo>(), nullptr,
          nullptr, false);
      for (const int run : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        TQZParallelGroupDataSet parallel(source, c.Keys, columns, functions,
                                         std::span<const TQZGroupDataConcatInfo>(), nullptr,
                                         nullptr, false, 4, false);
        EXPECT_TRUE(parallel.GroupedInChunks());
        ExpectParallelGivesPlainGroups(parallel, *plain, static_cast<int32_t>(c.Keys.size()),
                                       static_cast<int32_t>(columns.size()));
      }
      EXPECT_EQ(table->Rows().HasColumnCopy(c.Keys[0]), copies);
      EXPECT_EQ(table->Rows().HasColumnCopy(tInt), copies);
    }
  }
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
  TQZParallelGroupDataSet::SetChunkedForTesting(TQZParallelGroupDataSet::kChunkedMinRows);
}

// Grouped by parts, a row store's text keys are numbered once for every part (each part groups
// its rows' codes): over texts shared and not (equal texts at other addresses), texts that differ
// in case or past their first 16 bytes, the empty text and null, keys with many rows and keys all
// but unique, one to three text keys beside an integer key, few and many parts, with and
// without column copies, the groups, their keys and values (keys cached or re-read) and the sort
// under a locale's text compare are those of the one-thread grouping.
TEST(ParallelGroupDataSet, PartsOverTheRowStoresNumberedTextsGiveThePlainGroups) {
  TQZLocaleSettings english = InvariantLocaleSettings();
  english.LocaleId = PackLocaleName("en_US");
  struct Case {
    const char* Name;
    std::vector<int32_t> Keys;
    int64_t KeyRange;
    int32_t Threads;
  };
  const Case cases[] = {
      {"a text key, many rows a key", {tKeyText}, 40, 4},
      {"a text key, keys all but unique", {tKeyText}, 100000, 16},
      {"two text keys", {tKeyText, tKeyText2}, 300, 8},
      {"three keys, all but unique", {tKeyText, tKeyInt, tKeyText2}, 100000, 16},
      {"an integer and a text key, many parts", {tKeyInt, tKeyText}, 3000, 16},
  };
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  for (TQZGroupDataFunction f : {gdSum, gdCount, gdMin, gdFirst}) {
    columns.push_back(tInt);
    functions.push_back(f);
  }
  for (int32_t c : {tKeyText, tText})
    for (TQZGroupDataFunction f : {gdFirst, gdLast, gdConcat}) {
      columns.push_back(c);
      functions.push_back(f);
    }
  TQZParallelGroupDataSet::SetChunkedForTesting(INT64_MAX);
  for (const bool copies : {false, true}) {
    TQZCachedRows::SetColumnCopyMinRowsForTesting(
        copies ? 1 : TQZCachedRows::kDefaultColumnCopyMinRows);
    for (const bool sharedTexts : {true, false})
      for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Name << (sharedTexts ? ", shared texts" : "")
                                          << (copies ? ", with column copies" : ""));
        Owned<TQZVariantCachedDataSet> table = RandomProductTable(
            30001, c.KeyRange, 91 + static_cast<uint64_t>(c.KeyRange), sharedTexts);
        const Ref<IQZDataSource> source(testing::AsSource(table.get()));
        Owned<TQZGroupDataSet> plain = NewOwned<TQZGroupDataSet>(
            source, c.Keys, columns, functions, std::span<const TQZGroupDataConcatInfo>(), nullptr,
            nullptr, false);
        // Cached keys first, then re-read keys and the sort; the parts' keys coded or (without
        // column copies) looked up as key tuples from their first rows.
        for (const bool coded : {true, false})
          for (const bool cached : {true, false}) {
            if (!coded && copies) continue;
            SCOPED_TRACE(::testing::Message() << (cached ? "cached keys" : "keys re-read")
                                              << (coded ? "" : ", key tuples"));
            TQZGroupDataSet::SetCodedKeysForTesting(coded);
            TQZParallelGroupDataSet parallel(source, c.Keys, columns, functions,
                                             std::span<const TQZGroupDataConcatInfo>(), nullptr,
                                             nullptr, false, c.Threads, cached);
            TQZGroupDataSet::SetCodedKeysForTesting(true);
            EXPECT_FALSE(parallel.GroupedInChunks());
            EXPECT_GT(parallel.PartCount(), 1);
            ExpectParallelGivesPlainGroups(parallel, *plain, static_cast<int32_t>(c.Keys.size()),
                                           static_cast<int32_t>(columns.size()));
            if (cached) continue;
            // The plain groups sorted once, in creation order each time.
            Owned<TQZGroupDataSet> sorted = NewOwned<TQZGroupDataSet>(
                source, c.Keys, columns, functions, std::span<const TQZGroupDataConcatInfo>(),
                nullptr, nullptr, false);
            sorted->SortGroups(nullptr, &english);
            parallel.SortGroups(nullptr, &english);
            ExpectParallelGivesPlainGroups(parallel, *sorted, static_cast<int32_t>(c.Keys.size()),
                                           static_cast<int32_t>(columns.size()));
          }
      }
  }
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
  TQZParallelGroupDataSet::SetChunkedForTesting(TQZParallelGroupDataSet::kChunkedMinRows);
}

// A table of sums whose bits tell their order: an Integer key of groups of different sizes (group
// k about twice as likely as group k + 1 for the first few), Float values whose sum depends on the
// order of adding (1e16, 1, -1e16) with rare NaNs of both signs and infinities (by the key's
// remainder by 3: NaNs, infinities, infinities of both signs), Integer values near
// 2^62 whose sums leave the range of int64_t, and a second Integer column; nulls in none of the
// rows, in every other run of 3,000 rows, or now and then.
enum : int32_t { sKey, sFloat, sInt, sInt2, sColumns };

Owned<TQZVariantCachedDataSet> SumsTable(int64_t rows, int64_t groups, uint64_t seed,
                                         int32_t nulls) {
  RegisterDataModule();
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const TQZDataType types[sColumns] = {dtInteger, dtFloat, dtInteger, dtInteger};
  for (int32_t c = 0; c < sColumns; ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name("S" + std::to_string(c));
    def->set_DataType(types[c]);
  }
  std::mt19937_64 rng(seed);
  auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  const double floats[] = {1e16, 1, -1e16, 0.5, 3.3, -0.0, 1e-3, 7e15, -2.5};
  const double rare[] = {kNaN, -kNaN, std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};
  const int64_t big = int64_t{1} << 62;
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  for (int64_t r = 0; r < rows; ++r) {
    const bool nullable = nulls == 2 || (nulls == 1 && (r / 3000) % 2 == 0);
    int64_t key = 0;
    while (key + 1 < groups && pick(2) == 0 && key < 6) ++key;
    if (key == 6) key += pick(groups - 6);
    t->Append();
    t->SetAsVariant(sKey, Variant(key));
    if (!nullable || pick(10) != 0)
      t->SetAsVariant(sFloat, Variant(pick(3000) != 0 ? floats[pick(9)]
                                      : key % 3 == 0  ? rare[pick(2)]        // a NaN of either sign
                                      : key % 3 == 1  ? rare[2]              // an infinity
                                                      : rare[2 + pick(2)]));  // both: a NaN
    if (!nullable || pick(10) != 0)
      t->SetAsVariant(sInt, Variant(pick(3) == 0 ? pick(2001) - 1000 : pick(2) ? big : -big - 7));
    if (!nullable || pick(10) != 0) t->SetAsVariant(sInt2, Variant(pick(1000) - 500));
    t->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

// The Float sums of the grouping in chunks, added per group in row order with several groups side
// by side on each thread, and its Integer sums, in int64_t until they would leave its range: bit
// for bit those of the one-thread grouping (NaNs of either sign, infinities, nulls), for one group
// to thousands, on few threads and on many, over the row store's column copies and its plain
// reads.
TEST(ParallelGroupDataSet, ChunkedSumsAddedSideBySideAreThoseOfThePlainGrouping) {
  struct Case {
    const char* Name;
    int64_t Rows;
    int64_t Groups;
    int32_t Nulls;
    int32_t Threads;
  };
  const Case cases[] = {
      {"one group", 30000, 1, 0, 4},
      {"five groups on three threads", 30000, 5, 1, 3},
      {"a hundred groups of different sizes", 60000, 100, 1, 4},
      {"a hundred groups, nulls now and then, on many threads", 60000, 100, 2, 16},
      {"thousands of groups", 60000, 3000, 1, 6},
  };
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  for (int32_t c : {sFloat, sInt})
    for (TQZGroupDataFunction f : {gdSum, gdAvg, gdNullCount}) {
      columns.push_back(c);
      functions.push_back(f);
    }
  for (TQZGroupDataFunction f : {gdMin, gdMax, gdNullCount, gdCount}) {
    columns.push_back(sInt2);
    functions.push_back(f);
  }
  TQZParallelGroupDataSet::SetChunkedForTesting(0, 4096);
  for (const bool copies : {false, true}) {
    TQZCachedRows::SetColumnCopyMinRowsForTesting(
        copies ? 1 : TQZCachedRows::kDefaultColumnCopyMinRows);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.Name << (copies ? ", with column copies" : ""));
      Owned<TQZVariantCachedDataSet> table = SumsTable(c.Rows, c.Groups, 91, c.Nulls);
      const Ref<IQZDataSource> source(testing::AsSource(table.get()));
      Owned<TQZGroupDataSet> plain = NewOwned<TQZGroupDataSet>(
          source, std::vector<int32_t>{sKey}, columns, functions,
          std::span<const TQZGroupDataConcatInfo>(), nullptr, nullptr, false);
      TQZParallelGroupDataSet parallel(source, std::vector<int32_t>{sKey}, columns, functions,
                                       std::span<const TQZGroupDataConcatInfo>(), nullptr, nullptr,
                                       false, c.Threads, false);
      EXPECT_TRUE(parallel.GroupedInChunks());
      ExpectParallelGivesPlainGroups(parallel, *plain, 1, static_cast<int32_t>(columns.size()));
      // Sums that met a NaN, an infinity or neither.
      std::set<int> kinds;
      for (int64_t g = 0; g < plain->Count(); ++g) {
        const double sum = plain->Value(g, 0).Value.Float;
        kinds.insert(std::isnan(sum) ? 0 : std::isinf(sum) ? 1 : 2);
      }
      if (c.Groups >= 100) {
        EXPECT_EQ(kinds.size(), 3u);
      }
    }
  }
  TQZCachedRows::SetColumnCopyMinRowsForTesting(TQZCachedRows::kDefaultColumnCopyMinRows);
  TQZParallelGroupDataSet::SetChunkedForTesting(TQZParallelGroupDataSet::kChunkedMinRows);
}

// A List too long on the coded road raises the grouping's message and frees what was made, as
// on the plain road.
TEST(GroupDataSet, ATooLongListOnCodedKeysRaisesTheGroupingsMessage) {
  Owned<TQZVariantCachedDataSet> table = RandomProductTable(3000, 12, 41, true);
  const Ref<IQZDataSource> source(testing::AsSource(table.get()));
  const std::vector<TAggregate> aggregates = {{tText, gdConcat, {",", false, false, sdAsc, ""}}};
  for (const std::vector<int32_t>& keys :
       {std::vector<int32_t>{tKeyText}, std::vector<int32_t>{tKeyInt, tKeyText}}) {
    for (bool coded : {true, false}) {
      SCOPED_TRACE(::testing::Message() << keys.size() << " key columns, coded " << coded);
      TQZGroupDataSet::SetConcatLimitForTesting(40);
      const std::string error =
          testing::ErrorOf([&] { GroupCoded(source, keys, aggregates, coded, true, -1); });
      TQZGroupDataSet::SetConcatLimitForTesting(0);
      TQZGroupDataSet::SetCodedKeysForTesting(true);
      EXPECT_EQ(error, "Maximum string length of 1073741823 characters exceeded");
    }
  }
}

}  // namespace
}  // namespace qz
