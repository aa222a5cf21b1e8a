// The sampling builders: sizes and their rounding, the selections against a plain selection
// sampling over the wyrand state routines, blocks, strata, sequences, biased draws with
// replacement, the interquantile intervals and the grouping of a real table's rows.
#include "nodes/mining/sampling_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"
#include "model/engines/random_config.h"
#include "model/model_module.h"
#include "nodes/mining/sampling_grouping.h"

namespace qz {
namespace {

using namespace QZ_SamplingBuilder;

Ref<IQZRandom> Seeded(uint64_t seed) { return Make<TQZInterfacedRandom>(seed); }

std::vector<int64_t> Counts(const TQZRowList& rows, const std::vector<int64_t>& groupOf) {
  std::vector<int64_t> counts;
  for (int64_t r : rows) {
    const auto g = static_cast<size_t>(groupOf[static_cast<size_t>(r)]);
    if (counts.size() <= g) counts.resize(g + 1);
    ++counts[g];
  }
  return counts;
}

TEST(SamplingBuilder, CountsRoundHalvesToEven) {
  struct Case {
    TQZSamplingType Type;
    double Value;
    int64_t Rows, Count;
  };
  for (const Case& c :
       {Case{stRelative, 50, 7, 4}, Case{stRelative, 50, 5, 2}, Case{stRelative, 10, 1050, 105},
        Case{stAbsolute, 2.5, 9, 2}, Case{stAbsolute, 3.5, 9, 4}, Case{stRelative, 100, 0, 0}})
    EXPECT_EQ(CountToTake(c.Type, c.Value, c.Rows), c.Count) << c.Value << " of " << c.Rows;
}

TEST(SamplingBuilder, RandomIsPlainSelectionSamplingOfTheSeed) {
  for (uint64_t seed : {1ull, 42ull, 1234567ull}) {
    TQZRowList source = AllRows(1000);
    TQZRowList out;
    Ref<IQZRandom> random = Seeded(seed);
    BuildRandomSampling(stRelative, 10, 1000, source, out, nullptr, random.get());
    // The reference: position i taken when a draw is below remaining / (N - i).
    uint64_t state = seed;
    TQZRowList expected;
    int64_t need = 100;
    for (int64_t i = 0; i < 1000 && need > 0; ++i)
      if (RandomNextDouble(state) < static_cast<double>(need) / static_cast<double>(1000 - i)) {
        expected.push_back(i);
        --need;
      }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.size(), 100u);
  }
}

TEST(SamplingBuilder, RandomWholeSourceDrawsNothingAndLargerCountsTakeAll) {
  TQZRowList source = {5, 3, 9, 1};
  Ref<TQZInterfacedRandom> random = Make<TQZInterfacedRandom>(uint64_t{7});
  TQZRowList out = {77};  // never emptied
  BuildRandomSampling(stAbsolute, 4, 4, source, out, nullptr, random.get());
  EXPECT_EQ(out, (TQZRowList{77, 5, 3, 9, 1}));
  EXPECT_EQ(random->State(), 7u);
  out.clear();
  BuildRandomSampling(stAbsolute, 10, 4, source, out, nullptr, random.get());
  EXPECT_EQ(out, source);
  out.clear();
  BuildRandomSampling(stAbsolute, 0, 4, source, out, nullptr, random.get());
  EXPECT_TRUE(out.empty());
}

TEST(SamplingBuilder, RandomBins) {
  TQZRowList out, bins;
  Ref<IQZRandom> random = Seeded(1);
  BuildRandomSampling(stRelative, 10, 100, AllRows(100), out, &bins, random.get());
  // Round(2 * 3.32 + 1) = 8 bins of Round(100 / 8) = 12 (12.5 to even).
  EXPECT_EQ(bins, (TQZRowList{0, 12, 24, 36, 48, 60, 72, 84, 99}));
}

TEST(SamplingBuilder, RandomUniformBlocks) {
  struct Case {
    int64_t Rows;
    double GroupSize;
    TQZSamplingType GroupType;
    std::vector<int64_t> Blocks;  // rows per block
  };
  for (const Case& c :
       {Case{1050, 100, stAbsolute, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 50}},
        Case{100, 30, stAbsolute, {30, 30, 30, 10}}, Case{100, 25, stRelative, {25, 25, 25, 25}}}) {
    TQZRowList out, bins;
    Ref<IQZRandom> random = Seeded(3);
    BuildRandomUniformSampling(stRelative, 10, c.Rows, c.GroupSize, c.GroupType, c.Rows,
                               AllRows(c.Rows), out, &bins, random.get());
    ASSERT_EQ(bins.size(), c.Blocks.size() + 1);
    EXPECT_EQ(static_cast<int64_t>(out.size()), CountToTake(stRelative, 10, c.Rows));
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    std::vector<int64_t> blockOf;
    for (size_t b = 0; b < c.Blocks.size(); ++b)
      for (int64_t k = 0; k < c.Blocks[b]; ++k) blockOf.push_back(static_cast<int64_t>(b));
    std::vector<int64_t> perBlock = Counts(out, blockOf);
    perBlock.resize(c.Blocks.size());
    for (size_t b = 0; b < c.Blocks.size(); ++b) EXPECT_GE(perBlock[b], 1) << b;
  }
}

TEST(SamplingBuilder, RandomUniformBlockRoundingToNoRowsSelectsNothing) {
  TQZRowList out;
  Ref<IQZRandom> random = Seeded(3);
  BuildRandomUniformSampling(stRelative, 50, 10, 1, stRelative, 10, AllRows(10), out, nullptr,
                             random.get());
  EXPECT_TRUE(out.empty());
}

TEST(SamplingBuilder, StratifiedSharesAndTheLargestGivesTheSurplusBack) {
  std::vector<int64_t> groupOf(100, 0);  // strata of 91, 5 and 4 rows
  for (int64_t r : {3, 17, 40, 61, 88}) groupOf[static_cast<size_t>(r)] = 1;
  for (int64_t r : {9, 50, 70, 99}) groupOf[static_cast<size_t>(r)] = 2;
  const std::vector<int64_t> sizes = {91, 5, 4};
  for (bool keep : {true, false}) {
    TQZRowList out;
    Ref<IQZRandom> random = Seeded(11);
    BuildStratifiedSampling(stRelative, 10, 100, keep, groupOf, sizes, AllRows(100), out,
                            random.get());
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    EXPECT_EQ(std::set<int64_t>(out.begin(), out.end()).size(), out.size());
    std::vector<int64_t> counts = Counts(out, groupOf);
    counts.resize(3);
    // With every stratum kept: 9, 1, 1 makes 11, one fewer from the largest. Without: 9, 0
    // (0.5 to even), 0, the missing one to the largest.
    EXPECT_EQ(counts, keep ? (std::vector<int64_t>{8, 1, 1}) : (std::vector<int64_t>{10, 0, 0}));
  }
}

TEST(SamplingBuilder, StratifiedAbsoluteShares) {
  std::vector<int64_t> groupOf = {0, 1, 0, 1, 0, 1, 0, 0};  // 5 and 3
  TQZRowList out;
  Ref<IQZRandom> random = Seeded(5);
  BuildStratifiedSampling(stAbsolute, 4, 8, false, groupOf, {5, 3}, AllRows(8), out, random.get());
  std::vector<int64_t> counts = Counts(out, groupOf);
  EXPECT_EQ(out.size(), 4u);  // 2.5 -> 2 and 1.5 -> 2
  EXPECT_EQ(counts, (std::vector<int64_t>{2, 2}));
}

TEST(SamplingBuilder, SequenceRunsAndNeverPassTheEnd) {
  TQZRowList out;
  BuildSequenceSampling(stAbsolute, 10, 100, 90, out, nullptr);
  EXPECT_EQ(out, (TQZRowList{90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
  out.clear();
  BuildSequenceSampling(stAbsolute, 20, 10, 0, out, nullptr);
  EXPECT_EQ(out, AllRows(10));
  out.clear();
  BuildSequenceSampling(stRelative, 30, 10, 2, out, nullptr);
  EXPECT_EQ(out, (TQZRowList{2, 3, 4}));
}

TEST(SamplingBuilder, BiasedResamplesEachGroupByItsFactor) {
  // Group 0: rows 0, 2, 4; group 1: rows 1, 3, 5; group 2: rows 6..9.
  const std::vector<int64_t> groupOf = {0, 1, 0, 1, 0, 1, 2, 2, 2, 2};
  TQZRowList out;
  Ref<IQZRandom> random = Seeded(9);
  BuildBiasedSampling(stRelative, 100, 10, groupOf, {3, 3, 4}, AllRows(10), out, nullptr,
                      {2.0, 0.5, 2.5}, random.get());
  std::vector<int64_t> counts = Counts(out, groupOf);
  EXPECT_EQ(counts, (std::vector<int64_t>{6, 2, 10}));
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));  // repeated rows adjacent
  std::set<int64_t> ofOne;
  for (int64_t r : out)
    if (groupOf[static_cast<size_t>(r)] == 1) ofOne.insert(r);
  EXPECT_EQ(ofOne.size(), 2u);  // 0.5 of 3 draws 2 distinct rows
  // Factors missing count as 1.0.
  out.clear();
  BuildBiasedSampling(stRelative, 100, 10, groupOf, {3, 3, 4}, AllRows(10), out, nullptr, {},
                      random.get());
  EXPECT_EQ(out, AllRows(10));
}

// Any real is a factor: its product with the group's rows rounded up, so a negative or zero
// factor (or one that is no number) takes none of the group's rows and a tiny positive one a
// row; a product past what a row list can hold is refused as out of memory, asking for nothing.
TEST(SamplingBuilder, BiasedFactorsOfAnyRealTakeTheirProductRoundedUp) {
  const std::vector<int64_t> groupOf = {0, 1, 0, 1, 0, 1};  // 3 rows each
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    double factor;
    int64_t rows;  // of group 0
  };
  for (const TCase c :
       {TCase{-2.5, 0}, TCase{-0.1, 0}, TCase{-0.0, 0}, TCase{0.0, 0}, TCase{1e-300, 1},
        TCase{0.4, 2}, TCase{-inf, 0}, TCase{nan, 0}, TCase{1.0, 3}, TCase{2.1, 7}}) {
    TQZRowList out;
    Ref<IQZRandom> random = Seeded(3);
    BuildBiasedSampling(stRelative, 100, 6, groupOf, {3, 3}, AllRows(6), out, nullptr,
                        {c.factor, 1.0}, random.get());
    const std::vector<int64_t> counts = Counts(out, groupOf);
    EXPECT_EQ(counts.size() > 1 ? counts[0] : -1, c.rows) << c.factor;
    EXPECT_EQ(counts.size() > 1 ? counts[1] : -1, 3) << c.factor;
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end())) << c.factor;
  }
  for (const double huge : {1e300, inf, 4e18}) {
    TQZRowList out = {42};
    Ref<IQZRandom> random = Seeded(3);
    EXPECT_EQ(testing::ErrorOf([&] {
                BuildBiasedSampling(stRelative, 100, 6, groupOf, {3, 3}, AllRows(6), out, nullptr,
                                    {1.0, huge}, random.get());
              }),
              "Out of memory")
        << huge;
    EXPECT_EQ(out, TQZRowList{42}) << huge;  // nothing appended
  }
}

TEST(SamplingBuilder, WithReplacementSortsItsDraws) {
  TQZRowList positions = {42};
  Ref<IQZRandom> random = Seeded(2);
  SelectWithReplacement(20, 3, positions, random.get());
  ASSERT_EQ(positions.size(), 20u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  for (int64_t p : positions) EXPECT_LT(p, 3);
  SelectWithReplacement(3, 3, positions, random.get());
  EXPECT_EQ(positions, (TQZRowList{0, 1, 2}));
}

TEST(SamplingBuilder, InterquantileIntervals) {
  std::vector<double> values(100);
  for (int i = 0; i < 100; ++i) values[static_cast<size_t>(i)] = 99 - i;
  std::vector<int64_t> iv = InterquantileIntervals(values);
  EXPECT_EQ(*std::max_element(iv.begin(), iv.end()), 7);  // 8 intervals
  EXPECT_EQ(iv[99], 0);                                   // the smallest value
  EXPECT_EQ(iv[0], 7);                                    // the largest
  // 1000 values of which 17 are not null: 11 intervals, steps of 2 that would pass the last
  // value stay on it; nulls after the last interval.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sparse(1000, nan);
  for (int i = 0; i < 17; ++i) sparse[static_cast<size_t>(i * 50)] = i;
  iv = InterquantileIntervals(sparse);
  for (size_t r = 0; r < sparse.size(); ++r) {
    if (std::isnan(sparse[r]))
      EXPECT_EQ(iv[r], 12);
    else
      EXPECT_LE(iv[r], 10);
  }
  EXPECT_LT(iv[0], iv[16 * 50]);
}

// Over many rows (sorted in blocks of 65536 and merged) the intervals are those of the plain way:
// the non-null values sorted by std::sort and the boundaries looked up as documented.
TEST(SamplingBuilder, InterquantileIntervalsOfManyRowsMatchThePlainWay) {
  std::mt19937_64 rng(11);
  for (const size_t total : {size_t{1025}, size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(total);
    std::vector<double> values(total);
    for (double& v : values)
      v = rng() % 53 == 0 ? std::numeric_limits<double>::quiet_NaN()
                          : static_cast<double>(rng() % 3000) - 1500;
    std::vector<double> sorted;
    for (double v : values)
      if (!std::isnan(v)) sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    const auto n = static_cast<int64_t>(
        std::max<int64_t>(1, SamplingRound(std::log10(static_cast<double>(total)) * 3.32 + 1)));
    const auto m = static_cast<int64_t>(sorted.size());
    const int64_t step = SamplingRound(static_cast<double>(m) / static_cast<double>(n));
    std::vector<double> b(static_cast<size_t>(n + 1));
    b.front() = sorted.front();
    b.back() = sorted.back();
    for (int64_t j = 1; j < n; ++j)
      b[static_cast<size_t>(j)] = sorted[static_cast<size_t>(std::min(step * j, m - 1))];
    std::vector<int64_t> plain(total);
    for (size_t r = 0; r < total; ++r) {
      if (std::isnan(values[r])) {
        plain[r] = n + 1;
        continue;
      }
      plain[r] = n - 1;
      for (int64_t j = 0; j + 1 < n; ++j)
        if (b[static_cast<size_t>(j)] <= values[r] && values[r] < b[static_cast<size_t>(j + 1)]) {
          plain[r] = j;
          break;
        }
    }
    EXPECT_EQ(InterquantileIntervals(values), plain);
  }
}

class SamplingGrouping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
};

// Over many rows the groups are the plain way's: the keys' tuples numbered in ascending order
// (nulls first, texts by bytes).
TEST_F(SamplingGrouping, ManyRowsGroupAsThePlainWay) {
  std::mt19937_64 rng(5);
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtString, "S");
  t->AddDef(dtInteger, "I")->SetDataKind(dkDiscrete);
  constexpr int n = 70000;  // sorted in blocks of 65536 and merged
  std::vector<std::tuple<bool, std::string, bool, int64_t>> tuples;
  for (int r = 0; r < n; ++r) {
    const bool nullText = rng() % 31 == 0, nullNumber = rng() % 29 == 0;
    const std::string text = "v" + std::to_string(rng() % 200);
    const auto number = static_cast<int64_t>(rng() % 60) - 30;
    t->Rows.push_back({nullText ? Variant::Null() : Variant(text),
                       nullNumber ? Variant::Null() : Variant(number)});
    // Nulls first: a null is the tuple (false, "", ...).
    tuples.emplace_back(!nullText, nullText ? "" : text, !nullNumber, nullNumber ? 0 : number);
  }
  t->UpdateConfigState(false);
  t->Open();
  for (const int key : {0, 1, 2}) {
    SCOPED_TRACE(key);
    std::map<std::tuple<bool, std::string, bool, int64_t>, int64_t> numbers;
    auto tupleOf = [&](size_t r) {
      auto k = tuples[r];
      if (key == 0) k = {std::get<0>(k), std::get<1>(k), false, 0};
      if (key == 1) k = {false, "", std::get<2>(k), std::get<3>(k)};
      return k;
    };
    for (size_t r = 0; r < tuples.size(); ++r) numbers[tupleOf(r)] = 0;
    int64_t next = 0;
    for (auto& [k, number] : numbers) number = next++;
    std::vector<int64_t> plain, plainSizes(numbers.size(), 0);
    for (size_t r = 0; r < tuples.size(); ++r) {
      plain.push_back(numbers[tupleOf(r)]);
      ++plainSizes[static_cast<size_t>(plain.back())];
    }
    const std::vector<int32_t> columns =
        key == 0 ? std::vector<int32_t>{0}
                 : (key == 1 ? std::vector<int32_t>{1} : std::vector<int32_t>{0, 1});
    std::vector<int64_t> groups, sizes;
    ASSERT_TRUE(GroupRowsByColumns(t.get(), columns, nullptr, groups, sizes));
    EXPECT_EQ(groups, plain);
    EXPECT_EQ(sizes, plainSizes);
  }
}

TEST_F(SamplingGrouping, GroupsInAscendingKeyOrderWithNullsFirst) {
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtString, "S");
  t->AddDef(dtInteger, "I")->SetDataKind(dkDiscrete);
  t->Rows = {{Variant("b"), Variant(int64_t{2})},    {Variant("a"), Variant(int64_t{1})},
             {Variant::Null(), Variant(int64_t{1})}, {Variant("b"), Variant(int64_t{1})},
             {Variant("a"), Variant(int64_t{1})},    {Variant("B"), Variant::Null()}};
  t->UpdateConfigState(false);
  t->Open();
  std::vector<int64_t> groups, sizes;
  ASSERT_TRUE(GroupRowsByColumns(t.get(), {0}, nullptr, groups, sizes));
  // null, "B", "a", "b" (bytes: upper case first).
  EXPECT_EQ(groups, (std::vector<int64_t>{3, 2, 0, 3, 2, 1}));
  EXPECT_EQ(sizes, (std::vector<int64_t>{1, 1, 2, 2}));
  ASSERT_TRUE(GroupRowsByColumns(t.get(), {0, 1}, nullptr, groups, sizes));
  // (null,1) (B,null) (a,1) (b,1) (b,2)
  EXPECT_EQ(groups, (std::vector<int64_t>{4, 2, 0, 3, 2, 1}));
  EXPECT_EQ(sizes, (std::vector<int64_t>{1, 1, 2, 1, 1}));
}

// A Variant column groups by its values: nulls first, numbers numerically, texts apart; the
// stratified and biased methods then see one stratum per value.
TEST_F(SamplingGrouping, VariantColumnsGroupByTheirValues) {
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtVariant, "V")->SetDataKind(dkDiscrete);
  t->Rows = {{Variant("a")}, {Variant("a")}, {Variant("b")}, {Variant("b")}, {Variant("c")}};
  t->UpdateConfigState(false);
  t->Open();
  std::vector<int64_t> groups, sizes;
  ASSERT_TRUE(GroupRowsByColumns(t.get(), {0}, nullptr, groups, sizes));
  EXPECT_EQ(groups, (std::vector<int64_t>{0, 0, 1, 1, 2}));
  EXPECT_EQ(sizes, (std::vector<int64_t>{2, 2, 1}));
  Ref<IQZRandom> random = Seeded(4);
  TQZRowList rows;
  BuildStratifiedSampling(stAbsolute, 3, 5, true, groups, sizes, AllRows(5), rows, random.get());
  ASSERT_EQ(rows.size(), 3u);  // one of each value
  EXPECT_LT(rows[0], 2);
  EXPECT_TRUE(rows[1] == 2 || rows[1] == 3) << rows[1];
  EXPECT_EQ(rows[2], 4);
  rows.clear();
  BuildBiasedSampling(stRelative, 100, 5, groups, sizes, AllRows(5), rows, nullptr, {1, 2, 3},
                      random.get());
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](int64_t r) { return r < 2; }), 2);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](int64_t r) { return r == 2 || r == 3; }), 4);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 4), 3);
  // Nulls first, numbers by value, texts after them as the unique values order them.
  t->Close();
  t->Rows = {{Variant(int64_t{10})},
             {Variant::Null()},
             {Variant(2.5)},
             {Variant("x")},
             {Variant(int64_t{10})}};
  t->Open();
  ASSERT_TRUE(GroupRowsByColumns(t.get(), {0}, nullptr, groups, sizes));
  EXPECT_EQ(groups[1], 0);
  EXPECT_EQ(groups[0], groups[4]);
  EXPECT_LT(groups[2], groups[0]);
  EXPECT_EQ(sizes.size(), 4u);
}

TEST_F(SamplingGrouping, ContinuousColumnsGroupByInterval) {
  Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
  t->AddDef(dtFloat, "X")->SetDataKind(dkContinuous);
  for (int i = 0; i < 100; ++i) t->Rows.push_back({Variant(static_cast<double>(i) / 10)});
  t->Rows.push_back({Variant::Null()});
  t->UpdateConfigState(false);
  t->Open();
  std::vector<int64_t> groups, sizes;
  ASSERT_TRUE(GroupRowsByColumns(t.get(), {0}, nullptr, groups, sizes));
  EXPECT_EQ(sizes.size(), 9u);  // 8 intervals (101 values) and the nulls
  EXPECT_EQ(groups.back(), 8);  // nulls after the intervals
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end() - 1));
}

}  // namespace
}  // namespace qz
