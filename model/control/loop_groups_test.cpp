// Loop groups: fixed-size and fixed-count blocks from the row count, groups by the unique
// values of one or two columns in key order with the rows in source order, a missing column,
// a cancelled grouping; checked against a plain map-based grouping on random data.
#include "model/control/loop_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/table/testing/fake_table.h"

namespace qz {
namespace {

using ::qz::testing::ErrorOf;
using ::qz::testing::TFakeTable;
using Groups = std::vector<std::vector<int64_t>>;

Groups AllGroups(const TQZLoopGroupPlan& plan) {
  Ref<TQZLoopGroupRows> rows = CreateGroupRows(plan);
  EXPECT_EQ(rows->get_Count(), 0);  // an empty group before the first SetGroup
  Groups groups;
  for (int64_t g = 0; g < plan.GroupCount; ++g) {
    rows->SetGroup(g);
    std::vector<int64_t> group;
    for (int64_t i = 0; i < rows->get_Count(); ++i) group.push_back(rows->get_Items(i));
    groups.push_back(group);
  }
  return groups;
}

TEST(LoopGroups, FixedSizeAndFixedCountBlocks) {
  struct Case {
    TQZLoopGroupPlan plan;
    Groups expected;
  };
  const std::vector<Case> cases = {
      {FixedGroupSizePlan(10, 3), {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}},
      {FixedGroupSizePlan(9, 3), {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}},
      {FixedGroupCountPlan(10, 3), {{0, 1, 2}, {3, 4, 5}, {6, 7, 8, 9}}},
      {FixedGroupCountPlan(3, 20), {{0}, {1}, {2}}},
      {FixedGroupSizePlan(0, 3), {}},
      {FixedGroupCountPlan(0, 3), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AllGroups(c.plan), c.expected);
  EXPECT_EQ(FixedGroupCountPlan(10, 20).GroupCount, 10);
}

TEST(LoopGroups, FixedCountBlocksOfHugeTablesDoNotOverflow) {
  const int64_t n = int64_t{1} << 62;
  TQZLoopGroupPlan plan = FixedGroupCountPlan(n, 3);
  Ref<TQZLoopGroupRows> rows = CreateGroupRows(plan);
  int64_t total = 0;
  for (int64_t g = 0; g < 3; ++g) {
    rows->SetGroup(g);
    EXPECT_EQ(rows->Start(), total);
    total += rows->get_Count();
  }
  EXPECT_EQ(total, n);
}

TEST(LoopGroups, UniqueValuesGroupInKeyOrderKeepingTheSourceOrder) {
  Ref<TFakeTable> t = TFakeTable::Create({dtString, dtInteger}, false);
  const std::vector<std::pair<const char*, int64_t>> rows = {
      {"B", 2}, {"A", 1}, {"B", 1}, {"C", 5}, {"A", 1}};
  for (auto [s, i] : rows) t->AddRow({Variant(std::string(s)), Variant(i)});

  std::vector<std::string> one = {"COL1"};
  TQZLoopGroupPlan plan;
  ASSERT_TRUE(GroupByUniqueValues(nullptr, t.get(), one, nullptr, plan));
  EXPECT_EQ(AllGroups(plan), (Groups{{1, 4}, {0, 2}, {3}}));
  ASSERT_EQ(plan.Keys->Count(), 3);
  std::vector<std::string> keys;
  for (int64_t g = 0; g < 3; ++g) {
    std::string s;
    plan.Keys->Layout().TryGetAsString(plan.Keys->Get(g), 0, s);
    keys.push_back(s);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "C"}));

  // Two columns: the distinct pairs by the first column, then the second.
  std::vector<std::string> two = {"COL1", "COL2"};
  TQZLoopGroupPlan pairs;
  ASSERT_TRUE(GroupByUniqueValues(nullptr, t.get(), two, nullptr, pairs));
  EXPECT_EQ(AllGroups(pairs), (Groups{{1, 4}, {2}, {0}, {3}}));
}

TEST(LoopGroups, AMissingColumnOrACancelLeavesNoGroups) {
  Ref<TFakeTable> t = TFakeTable::Create({dtInteger}, false);
  for (int64_t i = 0; i < 5; ++i) t->AddRow({Variant(i % 2)});
  std::vector<std::string> missing = {"Gone"};
  TQZLoopGroupPlan plan;
  EXPECT_EQ(ErrorOf([&] { GroupByUniqueValues(nullptr, t.get(), missing, nullptr, plan); }),
            "\"Gone\" column used for data grouping not found");
  std::vector<std::string> col = {"COL1"};
  int steps = 0;
  EXPECT_FALSE(GroupByUniqueValues(
      nullptr, t.get(), col, [&] { return ++steps < 3; }, plan));
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(plan.GroupCount, 0);
  EXPECT_FALSE(plan.Keys);
}

TEST(LoopGroups, NullsAndEmptyTables) {
  Ref<TFakeTable> t = TFakeTable::Create({dtFloat}, false);
  std::vector<std::string> col = {"COL1"};
  TQZLoopGroupPlan plan;
  ASSERT_TRUE(GroupByUniqueValues(nullptr, t.get(), col, nullptr, plan));
  EXPECT_EQ(plan.GroupCount, 0);
  for (Variant v : {Variant(2.0), Variant::Null(), Variant(1.0), Variant::Null()}) t->AddRow({v});
  ASSERT_TRUE(GroupByUniqueValues(nullptr, t.get(), col, nullptr, plan));
  // Nulls group first.
  EXPECT_EQ(AllGroups(plan), (Groups{{1, 3}, {2}, {0}}));
}

TEST(LoopGroups, AgreesWithAPlainGroupingOnRandomData) {
  Ref<TFakeTable> t = TFakeTable::Create({dtInteger, dtString}, false);
  std::mt19937_64 random(7);
  std::map<std::pair<int64_t, std::string>, std::vector<int64_t>> plain;
  for (int64_t j = 0; j < 2000; ++j) {
    const int64_t a = static_cast<int64_t>(random() % 13);
    const std::string b(1, static_cast<char>('a' + random() % 5));
    t->AddRow({Variant(a), Variant(b)});
    plain[{a, b}].push_back(j);
  }
  Groups expected;
  for (auto& [key, rows] : plain) expected.push_back(rows);
  std::vector<std::string> cols = {"COL1", "COL2"};
  TQZLoopGroupPlan plan;
  ASSERT_TRUE(GroupByUniqueValues(nullptr, t.get(), cols, nullptr, plan));
  EXPECT_EQ(AllGroups(plan), expected);
}

TEST(LoopGroups, TheKeyMemoGivesThePlainTreesGroups) {
  // Texts that differ only by case, nulls, NaN and both zeros: whatever the tree calls equal
  // stays one group, with or without the memo in front of it.
  Ref<TFakeTable> t = TFakeTable::Create({dtString, dtFloat}, false);
  std::mt19937_64 random(11);
  const std::vector<Variant> texts = {Variant(std::string("a")), Variant(std::string("A")),
                                      Variant(std::string("b")), Variant::Null(),
                                      Variant(std::string(""))};
  const std::vector<Variant> reals = {Variant(0.0), Variant(-0.0), Variant(std::nan("")),
                                      Variant::Null(), Variant(1.5)};
  for (int64_t j = 0; j < 3000; ++j) {
    t->AddRow({texts[random() % texts.size()], reals[random() % reals.size()]});
  }
  for (std::vector<std::string> cols :
       {std::vector<std::string>{"COL1"}, std::vector<std::string>{"COL2"},
        std::vector<std::string>{"COL1", "COL2"}}) {
    TQZLoopGroupPlan fast;
    TQZLoopGroupPlan plain;
    ASSERT_TRUE(detail::GroupByUniqueValuesImpl(nullptr, t.get(), cols, nullptr, fast, true));
    ASSERT_TRUE(detail::GroupByUniqueValuesImpl(nullptr, t.get(), cols, nullptr, plain, false));
    EXPECT_EQ(AllGroups(fast), AllGroups(plain));
    ASSERT_EQ(fast.Keys->Count(), plain.Keys->Count());
    int32_t column = 0;
    for (int64_t g = 0; g < fast.Keys->Count(); ++g) {
      EXPECT_EQ(fast.Keys->Layout().CompareTuples(fast.Keys->Get(g), plain.Keys->Get(g), column),
                0);
    }
  }
}

TEST(LoopGroups, AnIntegerKeyGroupsAsThePlainTreeDoes) {
  // Values across blocks of rows, nulls, negatives and the extremes, few and many distinct ones:
  // the same groups, in the same order, with the same keys as every row going to the tree.
  const std::vector<int64_t> extremes = {std::numeric_limits<int64_t>::min(), -1, 0, 1,
                                         std::numeric_limits<int64_t>::max()};
  for (int64_t distinct : {int64_t{3}, int64_t{5000}}) {
    SCOPED_TRACE(distinct);
    Ref<TFakeTable> t = TFakeTable::Create({dtInteger}, false);
    std::mt19937_64 random(static_cast<uint64_t>(distinct));
    for (int64_t j = 0; j < 10000; ++j) {
      const uint64_t pick = random() % 20;
      if (pick == 0)
        t->AddRow({Variant::Null()});
      else if (pick == 1)
        t->AddRow({Variant(extremes[random() % extremes.size()])});
      else
        t->AddRow({Variant(static_cast<int64_t>(random() % distinct) - distinct / 2)});
    }
    const std::vector<std::string> cols = {"COL1"};
    TQZLoopGroupPlan fast;
    TQZLoopGroupPlan plain;
    ASSERT_TRUE(detail::GroupByUniqueValuesImpl(nullptr, t.get(), cols, nullptr, fast, true));
    ASSERT_TRUE(detail::GroupByUniqueValuesImpl(nullptr, t.get(), cols, nullptr, plain, false));
    EXPECT_EQ(AllGroups(fast), AllGroups(plain));
    ASSERT_EQ(fast.Keys->Count(), plain.Keys->Count());
    int32_t column = 0;
    for (int64_t g = 0; g < fast.Keys->Count(); ++g)
      EXPECT_EQ(fast.Keys->Layout().CompareTuples(fast.Keys->Get(g), plain.Keys->Get(g), column), 0)
          << g;
    // Cancelled after as many rows either way: no groups.
    int64_t steps = 0;
    TQZLoopGroupPlan cancelled;
    EXPECT_FALSE(detail::GroupByUniqueValuesImpl(
        nullptr, t.get(), cols, [&] { return ++steps < 5000; }, cancelled, true));
    EXPECT_EQ(steps, 5000);
    EXPECT_EQ(cancelled.GroupCount, 0);
  }
}

TEST(LoopGroups, AStringKeyGroupsAsThePlainTreeDoes) {
  // Texts across blocks of rows, more distinct ones than the first hash table holds, the empty
  // text beside the null, prefixes, a zero byte inside, case and accents apart: the same groups,
  // in the same order, with the same keys as every row going to the tree.
  const std::vector<std::string> odd = {"",  "a", std::string("a\0", 2), "ab", "A", "\xc3\xa9",
                                        "e", "E", std::string(300, 'z')};
  for (int64_t distinct : {int64_t{4}, int64_t{6000}}) {
    SCOPED_TRACE(distinct);
    Ref<TFakeTable> t = TFakeTable::Create({dtString}, false);
    std::mt19937_64 random(static_cast<uint64_t>(distinct) + 3);
    for (int64_t j = 0; j < 12000; ++j) {
      const uint64_t pick = random() % 10;
      if (pick == 0)
        t->AddRow({Variant::Null()});
      else if (pick == 1)
        t->AddRow({Variant(odd[random() % odd.size()])});
      else
        t->AddRow({Variant("k" + std::to_string(random() % static_cast<uint64_t>(distinct)))});
    }
    const std::vector<std::string> cols = {"COL1"};
    TQZLoopGroupPlan fast;
    TQZLoopGroupPlan plain;
    ASSERT_TRUE(detail::GroupByUniqueValuesImpl(nullptr, t.get(), cols, nullptr, fast, true));
    ASSERT_TRUE(detail::GroupByUniqueValuesImpl(nullptr, t.get(), cols, nullptr, plain, false));
    EXPECT_EQ(AllGroups(fast), AllGroups(plain));
    ASSERT_EQ(fast.Keys->Count(), plain.Keys->Count());
    const TQZTupleMetaData& layout = fast.Keys->Layout();
    for (int64_t g = 0; g < fast.Keys->Count(); ++g) {
      EXPECT_EQ(layout.IsNull(fast.Keys->Get(g), 0), layout.IsNull(plain.Keys->Get(g), 0)) << g;
      std::string a;
      std::string b;
      layout.TryGetAsString(fast.Keys->Get(g), 0, a);
      plain.Keys->Layout().TryGetAsString(plain.Keys->Get(g), 0, b);
      EXPECT_EQ(a, b) << g;
    }
    // The null group first, then the empty text's.
    EXPECT_TRUE(layout.IsNull(fast.Keys->Get(0), 0));
    EXPECT_FALSE(layout.IsNull(fast.Keys->Get(1), 0));
    // Cancelled after as many rows either way: no groups.
    int64_t steps = 0;
    TQZLoopGroupPlan cancelled;
    EXPECT_FALSE(detail::GroupByUniqueValuesImpl(
        nullptr, t.get(), cols, [&] { return ++steps < 7000; }, cancelled, true));
    EXPECT_EQ(steps, 7000);
    EXPECT_EQ(cancelled.GroupCount, 0);
  }
}

}  // namespace
}  // namespace qz
