/*
 * Checks the counted lists of unique values from the inside out: first the count indicators, the
 * counts, the user order and the choice of the reference as separate pieces that get their sizes
 * and indexes from the caller, then the list classes that join them. Two kinds of index run
 * through it: the sorted index, where a counted null is 0 and moves the values up by one, and the
 * user index, which the user order maps to a sorted one. The list tests fill a list, mostly
 * through a builder, then edit, copy, synchronise or save it, and read it back as values with
 * their counts, so that a count that left its value shows up.
 */
#include "data/table/stat_unique_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/testing/error_of.h"
#include "core/testing/file_text.h"
#include "core/text/locale_settings.h"
#include "data/table/testing/built_stat_lists.h"

namespace qz {
namespace {

using testing::Built;
using testing::ErrorOf;
using testing::I;

// ---------------------------------------------------------------------------------------
// Count indicators

TEST(StatUniqueIndicators, MinimumMaximumAndMedians) {
  using V = std::vector<int64_t>;
  // In counts, nullopt means that nothing was counted, which differs from an empty array. The
  // expected indicators are the minimum, the maximum and the two medians, as indexes that include
  // the null when it counts as a value.
  struct Case {
    std::string name;
    std::optional<V> counts;
    bool nullAsValue;
    bool nullExists;
    int64_t nullCount;
    TQZCountIndicators expected;
  };
  // The medians are where the running sum of the counts passes half the total. For 2, 5, 5 the
  // half is 6 and the sums are 2, 7, so both are 1. If a sum hits the half exactly, the upper
  // median is the next index: 3, 3 has the half 3 and gives 0 and 1. The null is an exception:
  // with 2 of a total of 4 it reaches the half but both medians are 1. A lone null gets the
  // extremes but no medians.
  const std::vector<Case> cases = {
      {"2 5 5", V{2, 5, 5}, true, false, 0, {0, 1, 1, 1}},
      {"even total split exactly", V{3, 3}, true, false, 0, {0, 0, 0, 1}},
      {"exact half on the last value", V{1, 1, 2}, true, false, 0, {0, 2, 1, 2}},
      {"odd total", V{1, 1, 1}, true, false, 0, {0, 0, 1, 1}},
      {"single value", V{4}, true, false, 0, {0, 0, 0, 0}},
      {"ties: the lowest index wins", V{5, 1, 5, 1}, true, false, 0, {1, 0, 1, 2}},
      {"null alone over half", V{1, 1}, true, true, 7, {1, 0, 0, 0}},
      {"null reaches half without exceeding it", V{1, 1}, true, true, 2, {1, 0, 1, 1}},
      {"null smallest", V{3, 4}, true, true, 1, {0, 2, 1, 2}},
      {"null not counted without NullAsValue", V{3, 4}, false, true, 100, {0, 1, 1, 1}},
      {"all zero counts", V{0, 0}, true, false, 0, {0, 0, 0, 1}},
      {"no counts, counted null", std::nullopt, true, true, 5, {0, 0, -1, -1}},
      {"no counts, no null", std::nullopt, true, false, 0, {-1, -1, -1, -1}},
      {"no counts, null not counted", std::nullopt, false, true, 5, {-1, -1, -1, -1}},
      {"only the null, below half", V{}, true, true, 1, {0, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without counts the size can't come from the array, so two values are assumed.
    const int64_t values = c.counts ? static_cast<int64_t>(c.counts->size()) : 2;
    // The count passed on includes the null only if it exists and is treated as a value, which
    // keeps it in step with the indexes expected.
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
  // An empty array and a null pointer must give the same result once there are no values.
  const std::vector<int64_t> none;
  EXPECT_EQ(ComputeCountIndicators(0, true, false, 0, &none), TQZCountIndicators{});
  EXPECT_EQ(ComputeCountIndicators(0, true, false, 0, nullptr), TQZCountIndicators{});
}

TEST(StatUniqueCounts, InsertAndDeleteKeepCountsAndExtremesInPlace) {
  TQZValueCounts c;
  c.RefCounts = std::vector<int64_t>{4, 1, 9};
  c.Indicators = {1, 2, -1, -1};
  // The arguments are whether it is the null, the sorted index and the shift caused by a counted
  // null, here 0. The new value starts at count 0, yet the minimum stays on the value with count 1
  // and only moves with it from 1 to 2. Insertion shifts the indicators without comparing counts,
  // so the 0 becomes the minimum only when a later deletion searches again.
  c.ValueInserted(false, 1, 0);  // a new value between the first two
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{4, 0, 1, 9}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 2);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 3);
  // Neither extreme is on the deleted value, so both just move down by one with their values.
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

// The null's count lives in NullCount and never in the array, so with a shift of 1 the list index
// i stands for array entry i - 1. Inserting the null therefore leaves the array as it is and only
// raises the indicators.
TEST(StatUniqueCounts, CountedNullShiftsTheValues) {
  TQZValueCounts c;
  c.RefCounts = std::vector<int64_t>{3, 5};
  c.Indicators = {0, 1, -1, -1};
  c.ValueInserted(true, 0, 1);  // the null arrives as index 0
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 2);
  c.NullCount = 9;
  // The fourth argument is the number of values without the null, 2 here, and the last is the
  // shift.
  c.SetCount(0, 9, true, 2, 1);
  EXPECT_EQ(c.NullCount, 9);
  EXPECT_EQ(c.CountAt(0, 1), 9);
  // Index 2 less the shift is array entry 1, which holds 5.
  EXPECT_EQ(c.CountAt(2, 1), 5);
  c.SetCount(1, 0, false, 2, 1);
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
  // Puts the maximum on the null by hand, so that deleting the null has to search for it again.
  // The counts left are 0 and 5, which gives the minimum 0 and the maximum 1 in indexes without
  // the shift.
  c.Indicators.MaxRefCountIndex = 0;
  c.ValueDeleted(true, 0, 1);  // the null goes: the maximum was it
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 0);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 1);
}

TEST(StatUniqueCounts, SetCountCreatesTheCounts) {
  TQZValueCounts c;
  // The first count set creates an array of the given size, 3, filled with zeros. Both extremes go
  // to the value just set, although the zeros beside it are lower.
  c.SetCount(2, 7, false, 3, 0);
  ASSERT_TRUE(c.RefCounts.has_value());
  EXPECT_EQ(*c.RefCounts, (std::vector<int64_t>{0, 0, 7}));
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 2);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 2);
  // Each later count is compared with the current extremes: 9 beats 7 and takes the maximum, while
  // the minimum stays on the 7. The 1 set below is under 7 and takes the minimum.
  c.SetCount(0, 9, false, 3, 0);
  EXPECT_EQ(c.Indicators.MaxRefCountIndex, 0);
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 2);
  c.SetCount(1, 1, false, 3, 0);
  EXPECT_EQ(c.Indicators.MinRefCountIndex, 1);
}

// ---------------------------------------------------------------------------------------
// User order

std::vector<int64_t> UserToUnderlying(const TQZUserOrder& o, int64_t count) {
  // The count is handed in with each call and has to match the length of an order list, if one is
  // set.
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
  // True means reversed: user index i maps to count - 1 - i, so 0 becomes 2 in a list of 3.
  o.SetNatural(true);
  EXPECT_EQ(o.Indexes(0, 3, nullptr), 2);
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{2, 1, 0}));
  ExpectInverse(o, 3);
  // An order list replaces the reversed flag. The one used here is not its own inverse: user index
  // 0 maps to 1, but sorted index 0 maps back to 2. Mixing up the two directions would thus be
  // noticed.
  o.SetOrderList({1, 2, 0});
  EXPECT_FALSE(o.Reversed());
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{1, 2, 0}));
  ExpectInverse(o, 3);
}

// The upper bound in the message is the count less one. The check is needed with and without an
// order list, so both are tried.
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
  // A swap can't be expressed by the flag, so the reversed order 2, 1, 0 is first written out as a
  // list. The result 0, 1, 2 equals the natural order, but it stays an explicit list.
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
    // The sorted index at which the new value was inserted.
    int64_t k;
    int64_t count;                  // after the insertion
    std::vector<int64_t> expected;  // user -> underlying after it
    bool orderList;
  };
  // Entries at or above k go up by one and k is appended: the list 2, 0, 1 with k = 1 becomes 3,
  // 0, 2 and then 3, 0, 2, 1. No list is made when the plain order already puts the new value
  // last, which holds for the greatest value in a natural order and the smallest in a reversed
  // one.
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
    // The rule shared by all the cases: the last user position shows the new value.
    EXPECT_EQ(o.Indexes(c.count - 1, c.count, nullptr), c.k);
    EXPECT_EQ(o.HasOrderList(), c.orderList);
    ExpectInverse(o, c.count);
  }
}

TEST(StatUniqueUserOrder, DeletedValueLeavesTheOthersInOrder) {
  TQZUserOrder o;
  o.SetOrderList({3, 0, 2, 1});
  // The second argument is the count after the deletion. Entry 2 is taken out, leaving 3, 0, 1,
  // and the 3 above it drops to 2.
  o.ValueDeleted(2, 3);
  EXPECT_EQ(UserToUnderlying(o, 3), (std::vector<int64_t>{2, 0, 1}));
  ExpectInverse(o, 3);

  TQZUserOrder r;
  r.SetNatural(true);
  // Taking a value out of a reversed order leaves a reversed order, so no list is needed.
  r.ValueDeleted(1, 2);
  EXPECT_FALSE(r.HasOrderList());
  EXPECT_EQ(UserToUnderlying(r, 2), (std::vector<int64_t>{1, 0}));
}

TEST(StatUniqueUserOrder, DamagedOrderListStaysInBounds) {
  TQZUserOrder o;
  // The 7 is out of range, 1 appears twice, and 0 and 2 are absent. The inverse mapping returns
  // the first position of a repeated entry and -1 for an absent one, without failing.
  o.SetOrderList({7, 1, 1});
  EXPECT_EQ(o.InvIndexes(1, 3, nullptr), 1);
  EXPECT_EQ(o.InvIndexes(0, 3, nullptr), -1);
  EXPECT_EQ(o.InvIndexes(2, 3, nullptr), -1);
}

// ---------------------------------------------------------------------------------------
// Reference value

TEST(StatUniqueReference, DeterminedByType) {
  // The result is a sorted index, or -1 for no reference. The field exactId matters only for
  // etExact.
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
  // The minimum is at sorted index 2 and the maximum at 0, away from where the other types mostly
  // lead.
  const TQZCountIndicators counts{2, 0, 1, 1};
  // First and last depend on the user order: they take user position 0 or count - 1 and map it, so
  // first under the list 1, 2, 0 gives 1. Rare and frequent use the indicators as they are,
  // whatever the order. An empty list gives -1 even when the indicators passed with it are set.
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

// ---------------------------------------------------------------------------------------
// The lists

// Occurrences: value v repeated n times, in the order given.
std::vector<Variant> Repeat(std::initializer_list<std::pair<int64_t, int>> runs) {
  std::vector<Variant> r;
  for (auto [v, n] : runs)
    for (int i = 0; i < n; ++i) r.push_back(I(v));
  return r;
}

// The list as the user sees it: value or -999 for the null, with its count.
std::vector<std::pair<int64_t, int64_t>> Seen(TQZStatUniqueValues& l) {
  // The calls below take user indexes in the ordered classes, so the same helper shows the user
  // order there and the sorted order elsewhere. Test data must not use -999 as a value, or it
  // would look like the null.
  std::vector<std::pair<int64_t, int64_t>> r;
  for (int64_t i = 0; i < l.get_Count(); ++i)
    r.emplace_back(l.IsNull(i) ? -999 : l.AsInteger(i), l.RefCounts(i));
  return r;
}

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// For lists without a null, as each item is read as an integer.
std::vector<int64_t> UserValues(IQZOrderedStatUniqueValues* l) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < l->get_Count(); ++i) r.push_back(l->AsInteger(i));
  return r;
}

using StringCounts = std::vector<std::pair<std::string, int64_t>>;

// The strings with their counts in the user order.
StringCounts UserStrings(TQZRefOrderedStatUniqueValues& l) {
  StringCounts r;
  for (int64_t i = 0; i < l.get_Count(); ++i) r.emplace_back(l.AsString(i), l.RefCounts(i));
  return r;
}

// Strings in bytewise order (B < C < a) with the counts B 1, C 2, a 3, the user order a, C, B
// and C as the explicit reference.
Ref<TQZRefOrderedStatUniqueValues> TunedStrings() {
  Ref<TQZRefOrderedStatUniqueValues> l = Built<TQZRefOrderedStatUniqueValues>(
      {Variant("C"), Variant("a"), Variant("a"), Variant("B"), Variant("a"), Variant("C")},
      dtString);
  // Position 0 and position 2 change places, which makes the order list 2, 1, 0.
  l->Move(0, 2);  // a, C, B
  l->set_ReferenceType(etExact);
  l->set_OrderedReferenceId(1);  // C
  return l;
}

class StatUniqueValuesTest : public ::testing::Test {
 protected:
  // The list tests need the registration, while the tests of the separate pieces above do without
  // it.
  void SetUp() override { RegisterStatUniqueValues(); }
};

TEST_F(StatUniqueValuesTest, BuilderCountsEachValue) {
  struct Case {
    std::string name;
    std::vector<Variant> data;
    Pairs seen;
    int64_t nullCount;
    TQZCountIndicators indicators;
  };
  // The occurrences come unsorted on purpose, while the indicators refer to the sorted list. With
  // seven nulls out of nine the null is both maximum and median at index 0, and the minimum is the
  // first of the two values counted once.
  const std::vector<Case> cases = {
      {"2 5 5", Repeat({{3, 5}, {1, 2}, {2, 5}}), {{1, 2}, {2, 5}, {3, 5}}, 0, {0, 1, 1, 1}},
      {"3 3", Repeat({{4, 3}, {9, 3}}), {{4, 3}, {9, 3}}, 0, {0, 0, 0, 1}},
      {"null over half",
       {I(1), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), I(2)},
       {{-999, 7}, {1, 1}, {2, 1}},
       7,
       {1, 0, 0, 0}},
      {"null at half",
       {Variant(), I(1), Variant(), I(2)},
       {{-999, 2}, {1, 1}, {2, 1}},
       2,
       {1, 0, 1, 1}},
      {"nothing", {}, {}, 0, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZStatUniqueValues> l = Built<TQZStatUniqueValues>(c.data);
    EXPECT_EQ(Seen(*l), c.seen);
    EXPECT_EQ(l->get_NullCount(), c.nullCount);
    EXPECT_EQ(l->get_MinRefCountIndex(), c.indicators.MinRefCountIndex);
    EXPECT_EQ(l->get_MaxRefCountIndex(), c.indicators.MaxRefCountIndex);
    EXPECT_EQ(l->get_MedianIndex(), c.indicators.MedianIndex);
    EXPECT_EQ(l->get_MedianIndexUp(), c.indicators.MedianIndexUp);
  }
}

TEST_F(StatUniqueValuesTest, EditsKeepCountsBesideTheirValues) {
  Ref<TQZStatEditableUniqueValues> l =
      Built<TQZStatEditableUniqueValues>(Repeat({{10, 4}, {30, 1}, {50, 9}}));
  // Each event is an index with an action. Seen below are 0 for an addition, 2 for a deletion, and
  // 1 with the index -1 for a reset of the whole list.
  std::vector<std::pair<int64_t, int32_t>> events;
  int changes = 0;
  l->SetOnChange([&](int64_t index, int32_t action) { events.emplace_back(index, action); });
  l->SetOnValuesChanged([&](TQZStatUniqueValues*) { ++changes; });
  EXPECT_EQ(l->AddVariant(I(20)), 1);
  EXPECT_EQ(Seen(*l), (Pairs{{10, 4}, {20, 0}, {30, 1}, {50, 9}}));
  // The new value has count 0, but the minimum remains on 30 with its count of 1.
  EXPECT_EQ(l->get_MinRefCountIndex(), 2);  // moved with its value
  EXPECT_EQ(l->get_MaxRefCountIndex(), 3);
  // The 12 beats the 9 of value 50, so the maximum moves here. Setting a count raises neither of
  // the two notifications, which is why three are expected after four edits.
  l->SetRefCount(1, 12);
  EXPECT_EQ(l->get_MaxRefCountIndex(), 1);
  l->Delete(0);
  // Value 10 held neither extreme, so both move down by one.
  EXPECT_EQ(Seen(*l), (Pairs{{20, 12}, {30, 1}, {50, 9}}));
  EXPECT_EQ(l->get_MinRefCountIndex(), 1);
  EXPECT_EQ(l->get_MaxRefCountIndex(), 0);
  EXPECT_EQ(l->AddVariant(Variant()), 0);  // the null comes first and moves the values up
  EXPECT_EQ(Seen(*l), (Pairs{{-999, 0}, {20, 12}, {30, 1}, {50, 9}}));
  EXPECT_EQ(l->get_MaxRefCountIndex(), 1);
  EXPECT_EQ(events, (std::vector<std::pair<int64_t, int32_t>>{{1, 0}, {0, 2}, {0, 0}}));
  EXPECT_EQ(changes, 3);

  // Inside a bracket one reset at the end.
  events.clear();
  // BeginUpdate fills the cookie, and the same one has to go back to EndUpdate.
  Ref<IQZUpdateCookie> cookie;
  l->BeginUpdate(cookie);
  l->AddVariant(I(60));
  l->RemoveVariant(I(30));
  l->EndUpdate(cookie, true);
  EXPECT_EQ(events, (std::vector<std::pair<int64_t, int32_t>>{{-1, 1}}));
  EXPECT_EQ(Seen(*l), (Pairs{{-999, 0}, {20, 12}, {50, 9}, {60, 0}}));
}

// A null removed and added again is a new value: its count starts at 0.
TEST_F(StatUniqueValuesTest, NullAddedAgainStartsAtZero) {
  struct Case {
    std::string name;
    // If false, the null is counted but has no index of its own, so it can't be deleted by index
    // and is not among the items Seen returns.
    bool nullAsValue;
    std::function<void(TQZStatEditableUniqueValues&)> remove;
  };
  const std::vector<Case> cases = {
      {"removed by value", true,
       [](TQZStatEditableUniqueValues& l) { l.RemoveVariant(Variant()); }},
      {"deleted by index", true, [](TQZStatEditableUniqueValues& l) { l.Delete(0); }},
      {"not a value", false, [](TQZStatEditableUniqueValues& l) { l.RemoveVariant(Variant()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZStatEditableUniqueValues> l = Make<TQZStatEditableUniqueValues>();
    l->SetNullAsValue(c.nullAsValue);
    l->SetDataType(dtInteger, true);
    // The order of calls is BeginBuild, the additions, Finish, EndBuild, and the list is read only
    // afterwards.
    TQZStatUniqueValuesBuilder builder(l.get());
    builder.BeginBuild();
    for (const Variant& v : {Variant(), I(1), Variant(), I(1), I(2)}) {
      bool existed = false;
      builder.Add(v, existed);
    }
    builder.Finish();
    builder.EndBuild();
    // Confirms that there is an old count to lose; otherwise the 0 expected at the end would prove
    // nothing.
    ASSERT_EQ(l->get_NullCount(), 2);
    c.remove(*l);
    ASSERT_FALSE(l->get_NullExists());
    l->AddVariant(Variant());
    EXPECT_TRUE(l->get_NullExists());
    EXPECT_EQ(l->get_NullCount(), 0);
    if (c.nullAsValue) {
      EXPECT_EQ(Seen(*l), (Pairs{{-999, 0}, {1, 2}, {2, 1}}));
    }
  }
}

// The typed adds count repeated values as the Variant add does, whether the value's type is
// the list's (the typed search) or not (the search by Variant).
TEST_F(StatUniqueValuesTest, TypedAddsCountRepeatedValues) {
  struct Case {
    const char* name;
    TQZDataType listType;
    // The flag reports whether the value was already in the list.
    std::function<void(TQZStatUniqueValuesBuilder&, int, bool&)> add;  // value 0 or 1
  };
  const std::vector<Case> cases = {
      {"integer", dtInteger,
       [](TQZStatUniqueValuesBuilder& b, int v, bool& e) { b.AddInteger(v, e); }},
      {"float", dtFloat,
       [](TQZStatUniqueValuesBuilder& b, int v, bool& e) { b.AddFloat(v + 0.5, e); }},
      {"string", dtString,
       [](TQZStatUniqueValuesBuilder& b, int v, bool& e) { b.AddString(v ? "b" : "a", e); }},
      {"boolean", dtBoolean,
       [](TQZStatUniqueValuesBuilder& b, int v, bool& e) { b.AddBoolean(v != 0, e); }},
      {"integer into a float list", dtFloat,
       [](TQZStatUniqueValuesBuilder& b, int v, bool& e) { b.AddInteger(v, e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZStatUniqueValues> l = Make<TQZStatUniqueValues>();
    l->SetDataType(c.listType, true);
    TQZStatUniqueValuesBuilder builder(l.get());
    builder.BeginBuild();
    std::vector<bool> existed;
    // The value for 0 is added three times and the one for 1 once. In each type the first sorts
    // before the second, so the counts expected are 3 at index 0 and 1 at index 1.
    for (int v : {0, 1, 0, 0}) {
      bool e = false;
      c.add(builder, v, e);
      existed.push_back(e);
    }
    builder.Finish();
    builder.EndBuild();
    EXPECT_EQ(existed, (std::vector<bool>{false, false, true, true}));
    ASSERT_EQ(l->get_Count(), 2);
    EXPECT_EQ(l->RefCounts(0), 3);
    EXPECT_EQ(l->RefCounts(1), 1);
  }
}

TEST_F(StatUniqueValuesTest, ConversionCarriesCountsWithTheirValues) {
  // As integers the order is 9, 10, 100 with the counts 2, 1, 1. The conversion sorts the values
  // anew as text, so the 9 and its count of 2 go from index 0 to 2, and the maximum goes with
  // them.
  Ref<TQZStatUniqueValues> l = Built<TQZStatUniqueValues>({I(10), I(9), I(9), I(100)});
  l->SetDataType(dtString);  // "10" < "100" < "9"
  std::vector<std::pair<std::string, int64_t>> seen;
  for (int64_t i = 0; i < l->get_Count(); ++i) seen.emplace_back(l->AsString(i), l->RefCounts(i));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"10", 1}, {"100", 1}, {"9", 2}}));
  EXPECT_EQ(l->get_MaxRefCountIndex(), 2);
}

// An item of another list added through the base's item path reaches the counted list's own
// add, so the counts stay beside their values.
TEST_F(StatUniqueValuesTest, ItemOfAnotherListKeepsCountsInStep) {
  Ref<TQZStatUniqueValues> l = Built<TQZStatUniqueValues>({I(10), I(30), I(30)});
  Ref<TQZStatUniqueValues> other = Built<TQZStatUniqueValues>({I(20)});
  // Starts as true, so the check below shows that the call really wrote false.
  bool existed = true;
  EXPECT_EQ(l->AddValuesItemInternal(other->UniqueValuesIntf(), 0, existed, false), 1);
  EXPECT_FALSE(existed);
  // The item enters with count 0 and not with the count of 1 it has in the other list.
  EXPECT_EQ(Seen(*l), (Pairs{{10, 1}, {20, 0}, {30, 2}}));
}

TEST_F(StatUniqueValuesTest, OrderedListReadsInUserOrder) {
  Ref<TQZOrderedStatUniqueValues> l =
      Built<TQZOrderedStatUniqueValues>(Repeat({{1, 1}, {2, 2}, {3, 3}}));
  // The result tells that there was something to sort, not that the order changed: it is true here
  // and false for the empty list at the end.
  EXPECT_TRUE(l->Sort(sdAsc));  // already ascending: nothing changes
  EXPECT_TRUE(l->get_SortedAsc());
  EXPECT_FALSE(l->Order().HasOrderList());
  EXPECT_TRUE(l->Sort(sdDesc));
  EXPECT_EQ(l->Indexes(0), 2);
  EXPECT_EQ(Seen(*l), (Pairs{{3, 3}, {2, 2}, {1, 1}}));
  EXPECT_EQ(l->IndexOfInt(3), 0);
  // The extremes are also reported as user indexes. Value 3 has the highest count and is at sorted
  // index 2, but at user index 0.
  EXPECT_EQ(l->get_MaxRefCountIndex(), 0);
  EXPECT_EQ(l->get_MinRefCountIndex(), 2);
  int64_t v = 0;
  EXPECT_TRUE(l->GetValueAsInteger(0, v));  // sorted index
  EXPECT_EQ(v, 1);

  // The order is 3, 2, 1 before this. Afterwards the values read 1, 2, 3, but through an explicit
  // order list, so the list does not report itself as sorted ascending.
  l->Move(0, 2);  // swaps the first and last user positions
  EXPECT_TRUE(l->Order().HasOrderList());
  EXPECT_EQ(Seen(*l), (Pairs{{1, 1}, {2, 2}, {3, 3}}));
  EXPECT_FALSE(l->get_SortedAsc());
  // Each parameter is checked and named in its own message.
  EXPECT_EQ(ErrorOf([&] { l->Move(3, 0); }),
            "Value 3 of \"CurIndex\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { l->Move(0, -1); }),
            "Value -1 of \"NewIndex\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { l->AsInteger(3); }),
            "Index value 3 of \"Indexes\" parameter is out of [0; 2] range");

  Ref<TQZOrderedStatUniqueValues> empty = Make<TQZOrderedStatUniqueValues>();
  empty->SetDataType(dtInteger, true);
  EXPECT_FALSE(empty->Sort(sdDesc));
}

TEST_F(StatUniqueValuesTest, NewValueGoesLastInUserOrder) {
  Ref<TQZOrderedStatUniqueValues> l = Built<TQZOrderedStatUniqueValues>({I(1), I(5), I(9)});
  l->Sort(sdDesc);
  EXPECT_EQ(l->AddVariant(I(0)), 3);  // first sorted value, last user position, no order list
  EXPECT_FALSE(l->Order().HasOrderList());
  // Sorted, the values are now 0, 1, 5, 7, 9 and the new one is at 3. Neither the natural nor the
  // reversed order puts it last, so the order list 4, 2, 1, 0, 3 is needed.
  EXPECT_EQ(l->AddVariant(I(7)), 4);
  EXPECT_EQ(Seen(*l), (Pairs{{9, 1}, {5, 1}, {1, 1}, {0, 0}, {7, 0}}));
  EXPECT_EQ(l->AddVariant(I(5)), 1);  // present: its user index
  // Takes a user index, so this deletes 5 and not the value at sorted index 1.
  l->Delete(1);
  EXPECT_EQ(Seen(*l), (Pairs{{9, 1}, {1, 1}, {0, 0}, {7, 0}}));
  // The index returned is the user position the value had.
  EXPECT_EQ(l->RemoveVariant(I(9)), 0);
  EXPECT_EQ(Seen(*l), (Pairs{{1, 1}, {0, 0}, {7, 0}}));
}

TEST_F(StatUniqueValuesTest, ReferenceByType) {
  struct Case {
    std::string name;
    TQZEventType type;
    bool reversed;
    // A sorted index, while ordered is the user position of the same value. In a reversed list of
    // three they add up to 2: the last value there is 1, at sorted index 0 and user position 2.
    int64_t referenceId;
    int64_t ordered;
  };
  // Values 1, 2, 3 counted 4, 9, 1.
  const std::vector<Case> cases = {
      {"first", etFirst, false, 0, 0},       {"last", etLast, false, 2, 2},
      {"last reversed", etLast, true, 0, 2}, {"first reversed", etFirst, true, 2, 0},
      {"rare", etRare, false, 2, 2},         {"frequent reversed", etFrequent, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZRefOrderedStatUniqueValues> l =
        Built<TQZRefOrderedStatUniqueValues>(Repeat({{1, 4}, {2, 9}, {3, 1}}));
    if (c.reversed) l->Sort(sdDesc);
    l->set_ReferenceType(c.type);
    EXPECT_EQ(l->get_ReferenceId(), c.referenceId);
    EXPECT_EQ(l->get_OrderedReferenceId(), c.ordered);
  }
}

TEST_F(StatUniqueValuesTest, ReferenceFollowsItsValue) {
  Ref<TQZRefOrderedStatUniqueValues> l =
      Built<TQZRefOrderedStatUniqueValues>(Repeat({{10, 1}, {20, 1}, {30, 1}}));
  l->set_ReferenceType(etExact);
  // Sorted index 1 is the value 20. The id has to be adjusted with each edit before it: adding 5
  // raises it to 2, and removing 10 brings it back to 1.
  l->set_ReferenceId(1);
  l->AddVariant(I(5));  // before the reference in sorted order
  EXPECT_EQ(l->AsInteger(l->get_OrderedReferenceId()), 20);
  l->RemoveVariant(I(10));
  EXPECT_EQ(l->AsInteger(l->get_OrderedReferenceId()), 20);
  // Removing the reference's own value clears the reference; it does not pass to a neighbour.
  l->RemoveVariant(I(20));
  EXPECT_EQ(l->get_ReferenceId(), -1);
  // Two values are left, and -1 is allowed because it means no reference.
  EXPECT_EQ(ErrorOf([&] { l->set_ReferenceId(2); }),
            "Value 2 of \"RefId\" parameter is out of [-1; 1] range");
  EXPECT_EQ(UserValues(l->OrderedIntf()), (std::vector<int64_t>{30, 5}));  // 5 came last
  // User position 0 holds 30, whose sorted index is 1.
  l->set_OrderedReferenceId(0);
  EXPECT_EQ(l->AsInteger(l->get_OrderedReferenceId()), 30);
  l->Move(0, 1);  // an explicit reference stays on its value
  EXPECT_EQ(l->AsInteger(l->get_OrderedReferenceId()), 30);
  // Puts the reference type back to etFrequent and drops the order list made by the move.
  l->Reset();
  EXPECT_EQ(l->get_ReferenceType(), etFrequent);
  EXPECT_FALSE(l->Order().HasOrderList());
}

// Refills by either builder: counts stay one per value (none from the builder that counts
// nothing) and an explicit reference stays on its value, or is dropped with it.
TEST_F(StatUniqueValuesTest, RefillKeepsCountsInStepAndTheReferenceOnItsValue) {
  struct Case {
    std::string name;
    // Chooses the builder: true for the one that counts, false for the base builder that doesn't.
    bool counting;
    std::vector<Variant> refill;
    Pairs seen;
    int64_t reference;  // the value the reference is on, -1 for none
  };
  // The reference starts on 3 at sorted index 2. In the cases where 3 is kept, its index changes
  // to 3 or 0. Where it is gone, index 2 exists but holds another value, 2 or 7, so a reference
  // kept by index alone would be caught.
  const std::vector<Case> cases = {
      {"counting, value kept",
       true,
       Repeat({{0, 2}, {-1, 1}, {1, 1}, {3, 3}}),
       {{-1, 1}, {0, 2}, {1, 1}, {3, 3}},
       3},
      {"counting, value gone",
       true,
       Repeat({{0, 1}, {1, 1}, {2, 1}}),
       {{0, 1}, {1, 1}, {2, 1}},
       -1},
      {"plain, value kept",
       false,
       Repeat({{5, 1}, {3, 2}, {6, 1}, {7, 1}}),
       {{3, 0}, {5, 0}, {6, 0}, {7, 0}},
       3},
      {"plain, value gone",
       false,
       Repeat({{5, 1}, {6, 1}, {7, 1}, {8, 1}}),
       {{5, 0}, {6, 0}, {7, 0}, {8, 0}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZRefOrderedStatUniqueValues> l =
        Built<TQZRefOrderedStatUniqueValues>(Repeat({{1, 1}, {2, 4}, {3, 1}}));
    l->set_ReferenceType(etExact);
    l->set_ReferenceId(2);  // 3
    // Both builders are driven through the base pointer with the same calls, so the counting has
    // to happen in the overridden steps.
    std::unique_ptr<TQZCustomUniqueValuesBuilder> b =
        c.counting ? std::make_unique<TQZStatUniqueValuesBuilder>(l.get())
                   : std::make_unique<TQZCustomUniqueValuesBuilder>(l.get());
    b->BeginBuild();
    for (const Variant& v : c.refill) {
      bool existed = false;
      b->Add(v, existed);
    }
    b->Finish();
    b->EndBuild();
    EXPECT_EQ(Seen(*l), c.seen);
    EXPECT_EQ(l->Counts().RefCounts.has_value(), c.counting);
    // Also 0 after the plain builder, unlike a list assigned from a plain one, which reports -1.
    EXPECT_EQ(l->get_NullCount(), 0);
    const int64_t id = l->get_ReferenceId();
    // The reference id is a sorted index, so the base class's AsInteger is named outright; the
    // list's own would take the index as a user position.
    EXPECT_EQ(id < 0 ? -1 : l->TQZUniqueValues::AsInteger(id), c.reference);
    // A value added later gets its count in step.
    l->AddVariant(I(100));
    EXPECT_EQ(l->RefCounts(l->IndexOfInt(100)), 0);
    // With the plain builder there is still no array after the addition, and RefCounts above then
    // reads 0. None of the refills holds a null, so the array size can be compared with the whole
    // count.
    if (l->Counts().RefCounts) {
      EXPECT_EQ(l->Counts().RefCounts->size(), static_cast<size_t>(l->get_Count()));
    }
  }
}

TEST_F(StatUniqueValuesTest, CountlessListHasNoFrequencyReference) {
  // A plain list assigned without counts: the count indexes stay undetermined.
  Ref<TQZEditableUniqueValues> plain = Make<TQZEditableUniqueValues>();
  plain->SetDataType(dtInteger, true);
  plain->AddVariants({I(4), I(8)});
  for (TQZEventType type : {etRare, etFrequent}) {
    Ref<TQZRefOrderedStatUniqueValues> l = Make<TQZRefOrderedStatUniqueValues>();
    // The source has no counts to copy, so none may be made up: the null count and the extremes
    // must be -1 and not 0, which would look like a real count or index.
    l->AssignFrom(plain->UniqueValuesIntf());
    l->set_ReferenceType(type);
    EXPECT_EQ(l->get_Count(), 2);
    EXPECT_EQ(l->get_NullCount(), -1);
    EXPECT_EQ(l->get_MinRefCountIndex(), -1);
    EXPECT_EQ(l->get_ReferenceId(), -1);
    EXPECT_EQ(l->get_OrderedReferenceId(), -1);
  }
}

// The user's list: values 1, 2, 3 with 3 moved first and the reference on 2.
Ref<TQZRefOrderedStatUniqueValues> UserList() {
  Ref<TQZRefOrderedStatUniqueValues> user =
      Built<TQZRefOrderedStatUniqueValues>(Repeat({{1, 1}, {2, 1}, {3, 1}}));
  // Exchanges 1 and 3, giving 3, 2, 1. That looks like a reversed list but is an explicit order,
  // which is what HasUserTuning requires.
  user->Move(0, 2);
  user->set_ReferenceType(etExact);
  user->set_ReferenceId(1);
  return user;
}

TEST_F(StatUniqueValuesTest, TuningSurvivesRecomputation) {
  Ref<TQZRefOrderedStatUniqueValues> user = UserList();
  ASSERT_TRUE(user->HasUserTuning());

  // Fresh statistics over the same values.
  Ref<TQZRefOrderedStatUniqueValues> fresh =
      Built<TQZRefOrderedStatUniqueValues>(Repeat({{2, 6}, {1, 2}, {3, 4}}));
  // The setup is matched by value: the user's order 3, 2, 1 and the reference on 2 are laid over
  // the new values, whose counts are 2, 6 and 4 for 1, 2 and 3.
  EXPECT_TRUE(fresh->SynchroniseWith(user.get()));
  Ref<IQZRefOrderedStatUniqueValues> setup = fresh->get_RefOrderedSetupValues();
  EXPECT_EQ(UserValues(setup.get()), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(setup->AsInteger(setup->get_OrderedReferenceId()), 2);
  EXPECT_EQ(setup->get_ReferenceType(), etExact);
  EXPECT_EQ(setup->RefCounts(0), 4);  // the fresh counts, in the user's order
  EXPECT_EQ(setup->RefCounts(1), 6);
  EXPECT_FALSE(fresh->get_OutOfSync());

  // Fewer values: the setup follows them by value; the reference's value is gone.
  Ref<TQZRefOrderedStatUniqueValues> fewer =
      Built<TQZRefOrderedStatUniqueValues>(Repeat({{1, 1}, {3, 2}}));
  // Losing a value still counts as success. The order closes up to 3, 1, and the reference becomes
  // -1 because 2 is no longer there.
  EXPECT_TRUE(fewer->SynchroniseWith(user.get()));
  setup = fewer->get_RefOrderedSetupValues();
  EXPECT_EQ(UserValues(setup.get()), (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(setup->get_ReferenceId(), -1);

  // A new value: the setup no longer fits.
  const TQZLocaleSettings* settings = nullptr;
  Ref<TQZRefOrderedStatUniqueValues> more =
      Make<TQZRefOrderedStatUniqueValues>(nullptr, &settings, nullptr, uint8_t{1});
  more->SetDataType(dtInteger, true);
  more->AddVariants({I(1), I(2), I(3), I(4)});
  // The user's setup has no place for 4. The order and the reference were both set by hand, so
  // each adds its own error to the set.
  EXPECT_FALSE(more->SynchroniseWith(user.get()));
  EXPECT_TRUE(more->get_OutOfSync());
  EXPECT_EQ(more->get_SyncErrors(),
            (TQZStatUniqueValuesSyncErrors{uvseUserTunedOrder, uvseUserTunedRefId}));
  // Giving up the tuning also ends the out-of-sync state and empties the errors.
  more->Reset();
  EXPECT_FALSE(more->get_OutOfSync());
  EXPECT_TRUE(more->get_SyncErrors().IsEmpty());
}

TEST_F(StatUniqueValuesTest, UntunedSourceHandsOverItsSortOrder) {
  Ref<TQZOrderedStatUniqueValues> user = Built<TQZOrderedStatUniqueValues>({I(1), I(2)});
  // A reversed sort alone is not tuning that has to fit the values. It can therefore be handed
  // over to a list with the extra value 3, which an explicit order could not.
  user->Sort(sdDesc);
  Ref<TQZOrderedStatUniqueValues> fresh = Built<TQZOrderedStatUniqueValues>({I(1), I(2), I(3)});
  EXPECT_TRUE(fresh->SynchroniseWith(user.get()));
  EXPECT_TRUE(fresh->Reversed());
  EXPECT_EQ(UserValues(fresh.get()), (std::vector<int64_t>{3, 2, 1}));

  // The source must be an ordered list or a class derived from it. This one comes from outside
  // that branch, and the message names both the expected and the actual class.
  Ref<TQZSyncEditableStatUniqueValues> other = Make<TQZSyncEditableStatUniqueValues>();
  EXPECT_EQ(ErrorOf([&] { fresh->ApplySync(other.get()); }),
            "Invalid synchronization source class. Expected instance of "
            "TQZOrderedStatUniqueValues class, actually TQZSyncEditableStatUniqueValues");
}

// Saves src and loads the image into dest.
void RoundTrip(TQZStatUniqueValues& src, TQZStatUniqueValues& dest) {
  Ref<IQZConfigSchemeType> type = src.get_SchemeType();
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  src.SaveConfig(root.get());
  dest.LoadConfig(root.As<IQZConfigReaderElement>().get());
}

TEST_F(StatUniqueValuesTest, CountsSurviveSaving) {
  Ref<TQZStatUniqueValues> built = Built<TQZStatUniqueValues>(Repeat({{7, 3}, {8, 1}}));
  Ref<TQZStatUniqueValues> countless = Make<TQZStatUniqueValues>();
  Ref<TQZEditableUniqueValues> plain = Make<TQZEditableUniqueValues>();
  plain->SetDataType(dtInteger, true);
  plain->AddVariants({I(7), I(8)});
  countless->AssignFrom(plain->UniqueValuesIntf());
  struct Case {
    std::string name;
    TQZStatUniqueValues* src;
    Pairs seen;
    int64_t max;
  };
  for (const Case& c :
       std::vector<Case>{{"counted", built.get(), {{7, 3}, {8, 1}}, 0},
                         {"without counts", countless.get(), {{7, 0}, {8, 0}}, -1}}) {
    SCOPED_TRACE(c.name);
    // Starts with a value of its own, so the load has to replace the contents and not add to them.
    Ref<TQZStatUniqueValues> dest = Built<TQZStatUniqueValues>({I(1)});
    RoundTrip(*c.src, *dest);
    EXPECT_EQ(Seen(*dest), c.seen);
    EXPECT_EQ(dest->get_MaxRefCountIndex(), c.max);
    // Holds for the source without counts too, so the loaded null count does not tell whether
    // anything was counted; the missing extremes do.
    EXPECT_EQ(dest->get_NullCount(), 0);
  }
}

TEST_F(StatUniqueValuesTest, ConfigurationKeepsCountsOrderAndReference) {
  const std::vector<Variant> data = {I(1), Variant(), I(2), I(2), I(3)};
  // The user's setup: the values in another order, the reference on 3.
  Ref<TQZRefOrderedStatUniqueValues> user = Built<TQZRefOrderedStatUniqueValues>(data);
  // The null is at index 0, so this exchanges 1 and 3 and gives null, 3, 2, 1. The reference id 3
  // is the sorted index of the value 3.
  user->Move(1, 3);
  user->set_ReferenceType(etExact);
  user->set_ReferenceId(3);
  Ref<TQZRefOrderedStatUniqueValues> src = Built<TQZRefOrderedStatUniqueValues>(data);
  ASSERT_TRUE(src->SynchroniseWith(user.get()));
  // Changes only the list's own order. The setup taken from the user stays in the stored copy, so
  // the two must be saved separately.
  src->Sort(sdDesc);

  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", src->get_SchemeType().get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  src->SaveConfig(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  int64_t nullCount = 0;
  int32_t referenceId = 0;
  int32_t referenceType = 0;
  bool reverse = false;
  EXPECT_TRUE(reader->TryReadInt64("NullCount", nullCount));
  EXPECT_EQ(nullCount, 1);
  EXPECT_TRUE(reader->TryReadInt32("ReferenceId", referenceId));
  EXPECT_TRUE(reader->TryReadEnum("ReferenceType", referenceType));
  // The list's own type, untouched by the user's etExact, which belongs to the stored copy.
  EXPECT_EQ(referenceType, etFrequent);
  EXPECT_TRUE(reader->TryReadBoolean("StoredReverse", reverse));
  EXPECT_TRUE(reverse);
  // Has one entry per value without the null: 1, 2 and 3 are counted 1, 2 and 1. The null's count
  // is saved on its own as NullCount.
  EXPECT_EQ(reader->ReadNativeIntArray("RefCounts"), (std::vector<int64_t>{1, 2, 1}));
  EXPECT_FALSE(reader->get_Elements()->FindReader("OrderIndexes"));  // no order list here
  Ref<IQZConfigReaderElement> stored = reader->get_Elements()->FindReader("StoredValues");
  ASSERT_TRUE(stored);
  // The stored copy holds the explicit order, with four entries because the null takes a position
  // as well.
  EXPECT_EQ(stored->ReadIntegerArray("OrderIndexes").size(), 4u);

  Ref<TQZRefOrderedStatUniqueValues> dest = Make<TQZRefOrderedStatUniqueValues>();
  dest->LoadConfig(reader.get());
  EXPECT_EQ(Seen(*dest), Seen(*src));
  EXPECT_EQ(dest->get_NullCount(), 1);
  EXPECT_EQ(dest->get_MaxRefCountIndex(), src->get_MaxRefCountIndex());
  EXPECT_EQ(dest->get_ReferenceId(), src->get_ReferenceId());
  Ref<IQZRefOrderedStatUniqueValues> setup = dest->get_RefOrderedSetupValues();
  Ref<IQZRefOrderedStatUniqueValues> userSetup = user->get_RefOrderedSetupValues();
  // Makes sure that the setup is a copy of its own. If it were the list itself, the checks below
  // would look at the reversed order and not at the user's.
  ASSERT_NE(setup.get(), static_cast<IQZRefOrderedStatUniqueValues*>(dest.get()));
  std::vector<Variant> seen, expected;
  // Compared as Variants, since one of the items is the null.
  for (int64_t i = 0; i < setup->get_Count(); ++i) seen.push_back(setup->AsVariant(i));
  for (int64_t i = 0; i < userSetup->get_Count(); ++i) expected.push_back(userSetup->AsVariant(i));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(setup->get_ReferenceType(), etExact);
  EXPECT_EQ(setup->AsVariant(setup->get_OrderedReferenceId()), Variant(int64_t{3}));
}

// Strings saved in bytewise order (B < C < a) load into a list that collates (a < B < C):
// counts, user order and reference stay with their values.
TEST_F(StatUniqueValuesTest, LoadingUnderOtherSettingsKeepsEverythingWithItsValue) {
  Ref<TQZRefOrderedStatUniqueValues> src = TunedStrings();
  ASSERT_EQ(UserStrings(*src), (StringCounts{{"a", 3}, {"C", 2}, {"B", 1}}));

  TQZLocaleSettings collating;
  const TQZLocaleSettings* settings = &collating;
  Ref<TQZRefOrderedStatUniqueValues> dest =
      Make<TQZRefOrderedStatUniqueValues>(nullptr, &settings, nullptr, uint8_t{1});
  RoundTrip(*src, *dest);
  std::string sorted;
  // Reads by sorted index, so the text shows the collated order and not the user's.
  for (int64_t u = 0; u < dest->get_Count(); ++u) {
    std::string v;
    dest->GetValueAsString(u, v);
    sorted += v;
  }
  EXPECT_EQ(sorted, "aBC");
  // The order list can't be taken over as it is: a, C, B is 2, 1, 0 in bytewise order but 0, 2, 1
  // once the values collate. The reference on C likewise goes from sorted index 1 to 2.
  EXPECT_EQ(UserStrings(*dest), UserStrings(*src));
  EXPECT_EQ(dest->AsString(dest->get_OrderedReferenceId()), "C");
  EXPECT_EQ(dest->AsString(dest->get_MaxRefCountIndex()), "a");
}

TEST_F(StatUniqueValuesTest, CopyThroughTheInterfaceKeepsOrderAndReference) {
  Ref<TQZRefOrderedStatUniqueValues> src =
      Built<TQZRefOrderedStatUniqueValues>(Repeat({{1, 2}, {2, 1}, {3, 4}, {4, 1}}));
  src->Move(0, 3);  // 4, 2, 3, 1
  src->set_ReferenceType(etExact);
  // A user position, so it means the third value in the order 4, 2, 3, 1.
  src->set_OrderedReferenceId(2);  // 3
  Ref<TQZRefOrderedStatUniqueValues> dest =
      Built<TQZRefOrderedStatUniqueValues>(Repeat({{9, 1}, {8, 1}}));
  // Gives the destination an order list for two values, which would not fit the four copied in.
  dest->Move(0, 1);
  dest->AssignFrom(src->UniqueValuesIntf());
  EXPECT_EQ(Seen(*dest), Seen(*src));
  EXPECT_EQ(dest->get_ReferenceType(), etExact);
  EXPECT_EQ(dest->AsInteger(dest->get_OrderedReferenceId()), 3);
  EXPECT_EQ(dest->AsInteger(dest->get_MaxRefCountIndex()), 3);

  // From a plain list: the natural order, no leftover order list.
  Ref<TQZEditableUniqueValues> plain = Make<TQZEditableUniqueValues>();
  plain->SetDataType(dtInteger, true);
  plain->AddVariants({I(5), I(6), I(7), I(8), I(9)});
  // Five values go into a list whose order had four entries, so a leftover order list would show
  // in the result.
  dest->AssignFrom(plain->UniqueValuesIntf());
  EXPECT_EQ(UserValues(dest->OrderedIntf()), (std::vector<int64_t>{5, 6, 7, 8, 9}));
}

// A copy of a list that has no counts has none either, by either copy: no frequency
// reference, and nothing counted is saved.
TEST_F(StatUniqueValuesTest, CopyOfACountlessListHasNoCounts) {
  Ref<TQZEditableUniqueValues> plain = Make<TQZEditableUniqueValues>();
  plain->SetDataType(dtInteger, true);
  plain->AddVariants({I(7), I(8)});
  Ref<TQZStatUniqueValues> countless = Make<TQZStatUniqueValues>();
  countless->AssignFrom(plain->UniqueValuesIntf());
  ASSERT_FALSE(countless->Counts().RefCounts.has_value());
  // The destination has counts before each copy, so both ways have to clear them and not just skip
  // them.
  struct Case {
    std::string name;
    std::function<void(TQZRefOrderedStatUniqueValues&)> copy;
  };
  const std::vector<Case> cases = {
      {"through the interface",
       [&](TQZRefOrderedStatUniqueValues& d) { d.AssignFrom(countless->UniqueValuesIntf()); }},
      {"object", [&](TQZRefOrderedStatUniqueValues& d) { d.Assign(countless.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZRefOrderedStatUniqueValues> dest =
        Built<TQZRefOrderedStatUniqueValues>(Repeat({{1, 2}, {2, 1}}));
    c.copy(*dest);
    EXPECT_EQ(dest->get_Count(), 2);
    EXPECT_FALSE(dest->Counts().RefCounts.has_value());
    EXPECT_EQ(dest->get_NullCount(), -1);
    EXPECT_EQ(dest->get_MaxRefCountIndex(), -1);
    // The reference type is etFrequent here, which finds nothing without a maximum.
    EXPECT_EQ(dest->get_ReferenceId(), -1);
    Ref<TQZStatUniqueValues> loaded = Make<TQZStatUniqueValues>();
    RoundTrip(*dest, *loaded);
    // The missing counts also survive saving: they must not come back as an array of zeros.
    EXPECT_FALSE(loaded->Counts().RefCounts.has_value());
  }
}

// Copies between lists whose settings order the values otherwise (bytewise B < C < a,
// collated a < B < C), and copies of a list onto itself: counts, user order and an explicit
// reference stay with their values.
TEST_F(StatUniqueValuesTest, CopiesKeepOrderAndReferenceWithTheirValues) {
  TQZLocaleSettings collating;
  const TQZLocaleSettings* collatingRef = &collating;
  // With self set, source and destination are one object, so a copy that cleared the destination
  // first would lose what it has yet to read.
  struct Case {
    std::string name;
    bool self;
    bool collated;
    bool object;
  };
  const std::vector<Case> cases = {
      {"object, other settings", false, true, true},
      {"interface, other settings", false, true, false},
      {"object, same settings", false, false, true},
      {"object, onto itself", true, false, true},
      {"interface, onto itself", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZRefOrderedStatUniqueValues> src = TunedStrings();
    // Fixed values and not the source's own, because after a copy onto itself a comparison with
    // the source would compare the list with itself.
    const StringCounts want{{"a", 3}, {"C", 2}, {"B", 1}};
    ASSERT_EQ(UserStrings(*src), want);
    Ref<TQZRefOrderedStatUniqueValues> dest =
        c.self ? src
               : Make<TQZRefOrderedStatUniqueValues>(nullptr, c.collated ? &collatingRef : nullptr,
                                                     nullptr, uint8_t{1});
    if (c.object)
      dest->Assign(src.get());
    else
      dest->AssignFrom(src->UniqueValuesIntf());
    EXPECT_EQ(UserStrings(*dest), want);
    EXPECT_EQ(dest->get_ReferenceType(), etExact);
    // Fatal, because -1 would be out of range for AsString below.
    ASSERT_GE(dest->get_OrderedReferenceId(), 0);
    EXPECT_EQ(dest->AsString(dest->get_OrderedReferenceId()), "C");
    EXPECT_EQ(dest->AsString(dest->get_MaxRefCountIndex()), "a");
  }
}

TEST_F(StatUniqueValuesTest, WhatCountsAsUserTuning) {
  // Two separate questions: tuned is whether anything differs from the defaults, and hasTuning
  // whether the setup is tied to particular values, as an explicit order or reference is.
  struct Case {
    std::string name;
    std::function<void(TQZRefOrderedStatUniqueValues&)> tune;
    bool tuned;
    bool hasTuning;
    TQZStatUniqueValuesSyncErrors errors;
  };
  // A reversed sort and a move both leave 2, 1 here, but only the move makes an order list, so
  // only it sets hasTuning. Both report an order error, whereas choosing another type by frequency
  // reports none.
  const std::vector<Case> cases = {
      {"none", [](TQZRefOrderedStatUniqueValues&) {}, false, false, {}},
      {"reversed",
       [](TQZRefOrderedStatUniqueValues& l) { l.Sort(sdDesc); },
       true,
       false,
       {uvseUserTunedOrder}},
      {"moved",
       [](TQZRefOrderedStatUniqueValues& l) { l.Move(0, 1); },
       true,
       true,
       {uvseUserTunedOrder}},
      {"rarer",
       [](TQZRefOrderedStatUniqueValues& l) { l.set_ReferenceType(etRare); },
       true,
       false,
       {}},
      {"explicit",
       [](TQZRefOrderedStatUniqueValues& l) {
         l.set_ReferenceType(etExact);
         l.set_ReferenceId(0);
       },
       true,
       true,
       {uvseUserTunedRefId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TQZRefOrderedStatUniqueValues> l = Built<TQZRefOrderedStatUniqueValues>({I(1), I(2)});
    c.tune(*l);
    EXPECT_EQ(l->IsUserTuned(), c.tuned);
    EXPECT_EQ(l->HasUserTuning(), c.hasTuning);
    EXPECT_EQ(l->TuningErrors(), c.errors);
    l->Reset();
    EXPECT_FALSE(l->IsUserTuned());
  }
}

TEST_F(StatUniqueValuesTest, WriterFormsKeepCountsAligned) {
  Ref<TQZStatEditableUniqueValues> l = Built<TQZStatEditableUniqueValues>(Repeat({{2, 3}, {4, 5}}));
  Ref<TQZEditableUniqueValues> other = Make<TQZEditableUniqueValues>();
  other->SetDataType(dtInteger, true);
  other->AddVariants({I(3), I(4), Variant()});
  // The result is false as soon as one value was present, but the others are still added, each
  // with count 0. The 4 already there keeps its 5.
  EXPECT_FALSE(l->AddValues(other->UniqueValuesIntf()));  // 4 was there
  EXPECT_EQ(Seen(*l), (Pairs{{-999, 0}, {2, 3}, {3, 0}, {4, 5}}));
  int64_t oldIndex = 0;
  // The replacement counts as a new value: 1 takes the place of 2 at index 1 but starts at 0 and
  // does not inherit the 3.
  EXPECT_EQ(l->ReplaceVariantEx(I(2), I(1), oldIndex), 1);
  EXPECT_EQ(oldIndex, 1);
  EXPECT_EQ(Seen(*l), (Pairs{{-999, 0}, {1, 0}, {3, 0}, {4, 5}}));
  EXPECT_EQ(l->get_MaxRefCountIndex(), 3);
  bool existed = true;
  EXPECT_EQ(l->AddValuesItemEx(other->UniqueValuesIntf(), 0, existed), 0);  // the null
  EXPECT_TRUE(existed);
}

TEST_F(StatUniqueValuesTest, ReferenceTypesHaveTheirCaptions) {
  // The captions are pinned as plain text, so a change of wording has to be made here too.
  EXPECT_EQ(GetEnumTypeCaption(EnumInfoOf<TQZEventType>()), "Event Type");
  std::vector<std::string> captions;
  for (TQZEventType t : {etFirst, etLast, etRare, etFrequent, etExact})
    captions.push_back(GetEnumValueCaption(EnumInfoOf<TQZEventType>(), t));
  EXPECT_EQ(captions, (std::vector<std::string>{"First listed", "Last listed", "Rarer",
                                                "More frequent", "Explicitly set"}));
}

TEST_F(StatUniqueValuesTest, StoredArraysMustFitTheValues) {
  Ref<TQZOrderedStatUniqueValues> src = Built<TQZOrderedStatUniqueValues>({I(1), I(2), I(3)});
  struct Case {
    std::string name;
    std::function<void(IQZConfigWriterElement*)> write;
    std::string error;
  };
  // Each case first writes the properties of an ancestor class that does not write the array in
  // question, then adds that array by hand with a wrong length: one count, or two order entries,
  // for three values. The second goes through the counted class, so that its counts are valid and
  // only the order is refused.
  const std::vector<Case> cases = {
      {"counts",
       [&](IQZConfigWriterElement* w) {
         SavePublishedProperties(w, src.get(), TQZUniqueValues::PublishedClass());
         w->WriteNativeIntArray("RefCounts", std::vector<int64_t>{1});
       },
       "The array length of the values count does not match the unique values count"},
      {"order",
       [&](IQZConfigWriterElement* w) {
         SavePublishedProperties(w, src.get(), TQZStatUniqueValues::PublishedClass());
         w->WriteIntegerArray("OrderIndexes", std::vector<int32_t>{0, 1});
       },
       "The index array length does not match the unique values count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", src->get_SchemeType().get()).get());
    Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
    c.write(root.get());
    Ref<TQZOrderedStatUniqueValues> dest = Make<TQZOrderedStatUniqueValues>();
    EXPECT_EQ(ErrorOf([&] { dest->LoadConfig(root.As<IQZConfigReaderElement>().get()); }), c.error);
  }
}

// Saved to a file and loaded back through the global scheme, where every element names its
// type: the values, counts, stored copy, user order and reference come back.
TEST_F(StatUniqueValuesTest, FileRoundTripKeepsEverything) {
  struct Case {
    std::string name;
    // A plain pointer: the lists made further down own the objects and live longer than the cases.
    TQZUniqueValues* src;
    Ref<TQZUniqueValues> dest;
    // What the user sees of a list, and of its stored copy when it has one.
    std::function<std::string(TQZUniqueValues&)> seen;
  };
  // The cast is unchecked, so this may only be paired with counted lists; the same goes for tuned
  // and lists with a reference.
  auto counted = [](TQZUniqueValues& l) {
    auto& s = static_cast<TQZStatUniqueValues&>(l);
    std::string r;
    for (auto [v, n] : Seen(s)) r += std::to_string(v) + "x" + std::to_string(n) + " ";
    return r + "max " + std::to_string(s.get_MaxRefCountIndex());
  };
  auto tuned = [counted](TQZUniqueValues& l) {
    auto& s = static_cast<TQZRefOrderedStatUniqueValues&>(l);
    std::string r = counted(l) + " | ";
    Ref<IQZRefOrderedStatUniqueValues> setup = s.get_RefOrderedSetupValues();
    for (int64_t i = 0; i < setup->get_Count(); ++i) r += std::to_string(setup->AsInteger(i)) + " ";
    // Reads the value the reference is on, so the setup must have one. The user's list puts it on
    // 2.
    r += "ref " + std::to_string(setup->get_ReferenceType()) + " on " +
         std::to_string(setup->AsInteger(setup->get_OrderedReferenceId()));
    return r + (s.HasUserTuning() ? " tuned" : " untuned");
  };

  Ref<TQZEditableUniqueValues> plain = Make<TQZEditableUniqueValues>();
  plain->SetDataType(dtInteger, true);
  plain->AddVariants({I(4), Variant(), I(6), I(5)});
  Ref<TQZStatUniqueValues> stat = Built<TQZStatUniqueValues>(Repeat({{7, 3}, {8, 1}}));
  const std::vector<Variant> data = Repeat({{1, 1}, {2, 2}, {3, 1}});
  Ref<TQZRefOrderedStatUniqueValues> ref = Built<TQZRefOrderedStatUniqueValues>(data);
  // The user's list is a temporary that nothing here keeps after this statement, so whatever ref
  // needs of it later it has to hold itself.
  ASSERT_TRUE(ref->SynchroniseWith(UserList().get()));
  ASSERT_TRUE(ref->HasUserTuning());

  const std::vector<Case> cases = {
      {"plain", plain.get(), Make<TQZEditableUniqueValues>(),
       [](TQZUniqueValues& l) {
         std::string r;
         for (int64_t i = 0; i < l.get_Count(); ++i)
           r += l.IsNull(i) ? "null " : std::to_string(l.AsInteger(i)) + " ";
         return r;
       }},
      {"counted", stat.get(), Make<TQZStatUniqueValues>(), counted},
      {"tuned", ref.get(), Make<TQZRefOrderedStatUniqueValues>(), tuned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is part of the file name, so the cases don't write to the same file.
    const std::string file = qz::ProcessTempPath("unique_values_") + c.name + ".cfg";
    ASSERT_TRUE(SaveConfigFileDefault(
        file, [&](IQZConfigWriterElement* w) { c.src->SaveConfig(w); },
        c.src->get_SchemeType().get(), "List", false));
    // A failed load is turned into its message and reported as a mismatch, without ending the
    // test.
    EXPECT_EQ(ErrorOf([&] {
                LoadConfigFileDefault(
                    file, [&](IQZConfigReaderElement* r) { c.dest->LoadConfig(r); },
                    c.dest->get_SchemeType().get(), "List", false, llError);
              }),
              testing::kNoError);
    EXPECT_EQ(c.seen(*c.dest), c.seen(*c.src));
    // Two empty lists would describe themselves alike, so the comparison above means something
    // only if values were loaded.
    EXPECT_NE(c.dest->get_Count(), 0);
    std::remove(file.c_str());
  }
}

// The identifier of the editable unique values of a column's statistics, as other processes
// know it.
TEST(StatUniqueValuesInterfaces, IdentifiersAreTheSystemOnes) {
  // Compares the whole text of the identifier and needs no list, so the test does without the
  // fixture and its registration.
  EXPECT_EQ(GuidToString(IQZSyncEditableStatUniqueValues::IID),
            "{516EEDA6-CA3C-4ECD-8069-DC783CC652D7}");
}

}  // namespace
}  // namespace qz
