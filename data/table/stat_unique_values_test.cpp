#include "data/table/stat_unique_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// ---------------------------------------------------------------------------------------
// Count indicators

TEST(StatUniqueIndicators, MinimumMaximumAndMedians) {
  struct Case {
    std::string name;
    std::optional<std::vector<int64_t>> counts;
    bool nullAsValue;
    bool nullExists;
    int64_t nullCount;
    TQZCountIndicators expected;
  };
  const std::vector<Case> cases = {
      {"2 5 5", std::vector<int64_t>{2, 5, 5}, true, false, 0, {0, 1, 1, 1}},
      {"even total split exactly", std::vector<int64_t>{3, 3}, true, false, 0, {0, 0, 0, 1}},
      {"exact half on the last value", std::vector<int64_t>{1, 1, 2}, true, false, 0, {0, 2, 1, 2}},
      {"odd total", std::vector<int64_t>{1, 1, 1}, true, false, 0, {0, 0, 1, 1}},
      {"single value", std::vector<int64_t>{4}, true, false, 0, {0, 0, 0, 0}},
      {"ties: the lowest index wins",
       std::vector<int64_t>{5, 1, 5, 1},
       true,
       false,
       0,
       {1, 0, 1, 2}},
      {"null alone over half", std::vector<int64_t>{1, 1}, true, true, 7, {1, 0, 0, 0}},
      {"null reaches half without exceeding it",
       std::vector<int64_t>{1, 1},
       true,
       true,
       2,
       {1, 0, 1, 1}},
      {"null smallest", std::vector<int64_t>{3, 4}, true, true, 1, {0, 2, 1, 2}},
      {"null not counted without NullAsValue",
       std::vector<int64_t>{3, 4},
       false,
       true,
       100,
       {0, 1, 1, 1}},
      {"all zero counts", std::vector<int64_t>{0, 0}, true, false, 0, {0, 0, 0, 1}},
      {"no counts, counted null", std::nullopt, true, true, 5, {0, 0, -1, -1}},
      {"no counts, no null", std::nullopt, true, false, 0, {-1, -1, -1, -1}},
      {"no counts, null not counted", std::nullopt, false, true, 5, {-1, -1, -1, -1}},
      {"only the null, below half", std::vector<int64_t>{}, true, true, 1, {0, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t values = c.counts ? static_cast<int64_t>(c.counts->size()) : 2;
    const int64_t count = values + (c.nullAsValue && c.nullExists ? 1 : 0);
    const TQZCountIndicators got = ComputeCountIndicators(
        count, c.nullAsValue, c.nullExists, c.nullCount, c.counts ? &*c.counts : nullptr);
    EXPECT_EQ(got.MinRefCountIndex, c.expected.MinRefCountIndex);
    EXPECT_EQ(got.MaxRefCountIndex, c.expected.MaxRefCountIndex);
    EXPECT_EQ(got.MedianIndex, c.expected.MedianIndex);
    EXPECT_EQ(got.MedianIndexUp, c.expected.MedianIndexUp);
  }
}

TEST(StatUniqueIndicators, EmptyListHasNone) {
  const std::vector<int64_t> none;
  EXPECT_EQ(ComputeCountIndicators(0, true, false, 0, &none), TQZCountIndicators{});
  EXPECT_EQ(ComputeCountIndicators(0, true, false, 0, nullptr), TQZCountIndicators{});
}

TEST(StatUniqueCounts, InsertAndDeleteKeepCountsAndExtremesInPlace) {
  TQZValueCounts c;
  c.RefCounts = std::vector<int64_t>{4, 1, 9};
  c.Indicators = {1, 2, -1, -1};
  c.ValueInserted(false, 1, 0);  // a new value between the first two
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{4, 0, 1, 9}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 2);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 3);
  c.ValueDeleted(false, 0, 0);
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{0, 1, 9}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 2);
  // Deleting the maximum finds both anew.
  c.ValueDeleted(false, 2, 0);
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 0);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 1);
}

TEST(StatUniqueCounts, CountedNullShiftsTheValues) {
  TQZValueCounts c;
  c.RefCounts = std::vector<int64_t>{3, 5};
  c.Indicators = {0, 1, -1, -1};
  c.ValueInserted(true, 0, 1);  // the null arrives as index 0
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 2);
  c.NullCount = 9;
  c.SetCount(0, 9, true, 2, 1);
  EXPECT_EQ(c.NullCount, 9);
  EXPECT_EQ(c.CountAt(0, 1), 9);
  EXPECT_EQ(c.CountAt(2, 1), 5);
  c.SetCount(1, 0, false, 2, 1);
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
  c.Indicators.MaxRefCountIndex = 0;
  c.ValueDeleted(true, 0, 1);  // the null goes: the maximum was it
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 0);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 1);
}

TEST(StatUniqueCounts, SetCountCreatesTheCounts) {
  TQZValueCounts c;
  c.SetCount(2, 7, false, 3, 0);
  ASSERT_TRUE(c.RefCounts.has_value());
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{0, 0, 7}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 2);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 2);
  c.SetCount(0, 9, false, 3, 0);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 0);
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 2);
  c.SetCount(1, 1, false, 3, 0);
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
}

// ---------------------------------------------------------------------------------------
// User order

std::vector<int64_t> UserToUnderlying(const TQZUserOrder& o, int64_t count) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < count; ++i) r.push_back(o.Indexes(i, count, nullptr));
  return r;
}

// InvIndexes undoes Indexes for every user index.
void ExpectInverse(const TQZUserOrder& o, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    EXPECT_EQ(o.InvIndexes(o.Indexes(i, count, nullptr), count, nullptr), i) << "user index " << i;
}

TEST(StatUniqueUserOrder, NaturalReversedAndExplicit) {
  TQZUserOrder o;
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{0, 1, 2}));
  o.SetNatural(true);
  EXPECT_EQ(o.Indexes(0, 3, nullptr), 2);
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{2, 1, 0}));
  ExpectInverse(o, 3);
  o.SetOrderList({1, 2, 0});
  EXPECT_FALSE(o.Reversed());
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{1, 2, 0}));
  ExpectInverse(o, 3);
}

TEST(StatUniqueUserOrder, IndexErrorsNameTheMapping) {
  TQZUserOrder o;
  EXPECT_EQ(ErrorOf([&] { o.Indexes(3, 3, nullptr); }),
            "Index value 3 of \"Indexes\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { o.InvIndexes(-1, 3, nullptr); }),
            "Index value -1 of \"InvIndexes\" parameter is out of [0; 2] range");
  o.SetOrderList({0, 1});
  EXPECT_EQ(ErrorOf([&] { o.Indexes(2, 2, nullptr); }),
            "Index value 2 of \"Indexes\" parameter is out of [0; 1] range");
}

TEST(StatUniqueUserOrder, SwapOnReversedListMakesAnOrderList) {
  TQZUserOrder o;
  o.SetNatural(true);
  o.Swap(0, 2, 3);
  EXPECT_TRUE(o.HasOrderList());
  EXPECT_FALSE(o.Reversed());
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{0, 1, 2}));
  o.Swap(0, 1, 3);
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{1, 0, 2}));
  ExpectInverse(o, 3);
}

TEST(StatUniqueUserOrder, InsertedValueGoesLast) {
  struct Case {
    std::string name;
    bool reversed;
    std::optional<std::vector<int64_t>> order;  // before the insertion (count - 1 entries)
    int64_t k;
    int64_t count;                  // after the insertion
    std::vector<int64_t> expected;  // user -> underlying after it
    bool orderList;
  };
  const std::vector<Case> cases = {
      {"natural, new last value", false, std::nullopt, 3, 4, {0, 1, 2, 3}, false},
      {"natural, new first value", false, std::nullopt, 0, 4, {1, 2, 3, 0}, true},
      {"natural, new middle value", false, std::nullopt, 2, 4, {0, 1, 3, 2}, true},
      {"reversed, new first value", true, std::nullopt, 0, 4, {3, 2, 1, 0}, false},
      {"reversed, new last value", true, std::nullopt, 3, 4, {2, 1, 0, 3}, true},
      {"order list", false, std::vector<int64_t>{2, 0, 1}, 1, 4, {3, 0, 2, 1}, true},
      {"into an empty list", false, std::nullopt, 0, 1, {0}, false},
      {"into an empty reversed list", true, std::nullopt, 0, 1, {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQZUserOrder o;
    o.SetNatural(c.reversed);
    if (c.order) o.SetOrderList(*c.order);
    o.ValueInserted(c.k, c.count);
    EXPECT_EQ(UserToUnderlying(o, c.count), c.expected);
    EXPECT_EQ(o.Indexes(c.count - 1, c.count, nullptr), c.k);
    EXPECT_EQ(o.HasOrderList(), c.orderList);
    ExpectInverse(o, c.count);
  }
}

TEST(StatUniqueUserOrder, DeletedValueLeavesTheOthersInOrder) {
  TQZUserOrder o;
  o.SetOrderList({3, 0, 2, 1});
  o.ValueDeleted(2, 3);
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{2, 0, 1}));
  ExpectInverse(o, 3);

  TQZUserOrder r;
  r.SetNatural(true);
  r.ValueDeleted(1, 2);
  EXPECT_FALSE(r.HasOrderList());
  EXPECT_EQ(UserToUnderlying(r, 2), (std::vector<int64_t>{1, 0}));
}

TEST(StatUniqueUserOrder, DamagedOrderListStaysInBounds) {
  TQZUserOrder o;
  o.SetOrderList({7, 1, 1});
  EXPECT_EQ(o.InvIndexes(1, 3, nullptr), 1);
  EXPECT_EQ(o.InvIndexes(0, 3, nullptr), -1);
  EXPECT_EQ(o.InvIndexes(2, 3, nullptr), -1);
}

// ---------------------------------------------------------------------------------------
// Reference value

TEST(StatUniqueReference, DeterminedByType) {
  struct Case {
    std::string name;
    TQZEventType type;
    bool reversed;
    std::optional<std::vector<int64_t>> order;
    TQZCountIndicators indicators;
    int64_t exactId;
    int64_t count;
    int64_t expected;
  };
  const TQZCountIndicators counts{2, 0, 1, 1};
  const std::vector<Case> cases = {
      {"first", etFirst, false, std::nullopt, counts, -1, 3, 0},
      {"last", etLast, false, std::nullopt, counts, -1, 3, 2},
      {"last of a reversed list", etLast, true, std::nullopt, counts, -1, 3, 0},
      {"first of a reversed list", etFirst, true, std::nullopt, counts, -1, 3, 2},
      {"first of an ordered list", etFirst, false, std::vector<int64_t>{1, 2, 0}, counts, -1, 3, 1},
      {"rare", etRare, false, std::nullopt, counts, -1, 3, 2},
      {"frequent", etFrequent, true, std::vector<int64_t>{1, 2, 0}, counts, -1, 3, 0},
      {"rare without counts", etRare, false, std::nullopt, {}, -1, 3, -1},
      {"frequent without counts", etFrequent, true, std::nullopt, {}, -1, 3, -1},
      {"exact", etExact, false, std::nullopt, counts, 1, 3, 1},
      {"exact, cleared", etExact, false, std::nullopt, counts, -1, 3, -1},
      {"empty list", etFirst, false, std::nullopt, {}, -1, 0, -1},
      {"empty list, frequent", etFrequent, false, std::nullopt, counts, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQZUserOrder o;
    o.SetNatural(c.reversed);
    if (c.order) o.SetOrderList(*c.order);
    EXPECT_EQ(DetermineReferenceId(c.type, c.count, o, c.indicators, c.exactId, nullptr),
              c.expected);
  }
}

}  // namespace
}  // namespace qz
