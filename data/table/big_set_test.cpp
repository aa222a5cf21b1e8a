/*
 * Checks the bit set and then the sorted index set, with bit sizes around the 64-bit word borders
 * and value counts on both sides of 20. Change notifications are captured by a small recording
 * subclass, and one long randomised test compares the index set with a std::set after every step.
 * Each test builds its own sets, so no state passes between tests and they can run in any order.
 */
#include "data/table/big_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The count of bits to set must not exceed size, because SetBit neither checks its index nor grows
// the set.
TBigSet FirstBitsSet(int64_t size, int64_t set) {
  TBigSet b(size);
  for (int64_t i = 0; i < set; ++i) b.SetBit(i, true);
  return b;
}

TEST(BigSet, ToStringWritesBitZeroFirst) {
  TBigSet b(10);
  b.SetBit(0, true);
  b.SetBit(9, true);
  EXPECT_EQ(b.ToString(), "1000000001");
  EXPECT_EQ(TBigSet().ToString(), "");
  // Bit i is bit (i mod 8) of byte (i div 8).
  EXPECT_EQ(b.Bytes()[0], 0x01);
  // Bit 9 is bit 1 of byte 1, so that byte reads 2.
  EXPECT_EQ(b.Bytes()[1], 0x02);
}

TEST(BigSet, FirstClear) {
  struct Case {
    int64_t size, set, expected;
  } cases[] = {{0, 0, -1},      {1, 0, 0},       {1, 1, -1},   {63, 63, -1},
               {64, 64, -1},    {65, 64, 64},    {65, 65, -1}, {70, 69, 69},
               {128, 127, 127}, {129, 128, 128}, {200, 3, 3}};
  // With 63 of 63 bits set, bit 63 of the word is clear but lies beyond Size and must not be
  // reported. With 64 of 65 set, the search has to pass a full first word and answer 64.
  for (const Case& c : cases) {
    EXPECT_EQ(FirstBitsSet(c.size, c.set).FirstClear(), c.expected) << c.size << " " << c.set;
  }
  TBigSet b(100);
  b.SetAll();
  b.SetBit(77, false);
  EXPECT_EQ(b.FirstClear(), 77);
}

TEST(BigSet, SetAllSetsExactlySizeBits) {
  // Size 70 takes (70 + 63) / 64 = 2 words, and only 6 bits of the second may be set.
  for (int64_t size : {0, 1, 63, 64, 65, 70, 128, 129}) {
    TBigSet b(size);
    b.SetAll();
    EXPECT_EQ(b.CountSet(), size) << size;
    EXPECT_EQ(b.ToString(), std::string(static_cast<size_t>(size), '1')) << size;
    EXPECT_EQ(b.FirstClear(), -1) << size;
    EXPECT_EQ(b.WordCount(), (size + 63) / 64) << size;
  }
}

TEST(BigSet, BitsCutOffDoNotComeBackWhenTheSetGrows) {
  struct Case {
    int64_t from, to;
  } cases[] = {{70, 3}, {70, 64}, {70, 65}, {200, 100}, {64, 1}, {10, 0}};
  for (const Case& c : cases) {
    TBigSet b(c.from);
    b.SetAll();
    // Going from 70 to 65 keeps both words, so bits 65 to 69 must be cleared inside the second
    // one; going to 64 drops that word whole.
    b.SetSize(c.to);
    EXPECT_EQ(b.CountSet(), c.to) << c.from << " -> " << c.to;
    b.SetSize(c.from);
    EXPECT_EQ(b.CountSet(), c.to) << c.from << " -> " << c.to << " -> " << c.from;
    // The bits below the cut are still set, so the first clear one is exactly where the cut was: 0
    // for 10 -> 0 -> 10.
    EXPECT_EQ(b.FirstClear(), c.to) << c.from << " -> " << c.to;
  }
}

TEST(BigSet, SetBitGrowing) {
  TBigSet b;
  b.SetBitGrowing(69, true);
  EXPECT_EQ(b.Size(), 70);
  EXPECT_EQ(b.WordCount(), 2);
  EXPECT_EQ(b.CountSet(), 1);
  b.SetBitGrowing(3, true);  // inside: no growth
  EXPECT_EQ(b.Size(), 70);
  // Clearing the top bit does not shrink the set.
  b.SetBitGrowing(69, false);
  EXPECT_EQ(b.Size(), 70);
  EXPECT_EQ(b.CountSet(), 1);
  EXPECT_TRUE(b.Bit(3));
  b.SetBitGrowing(100, false);  // growing to clear a bit still sizes the set
  EXPECT_EQ(b.Size(), 101);
  EXPECT_EQ(b.CountSet(), 1);
}

TEST(BigSet, NegativeSizesAndIndexesRaise) {
  TBigSet b(5);
  EXPECT_EQ(ErrorOf([&] { b.SetSize(-1); }), "Bit index is out of range");
  EXPECT_EQ(ErrorOf([&] { b.SetBitGrowing(-1, true); }), "Bit index is out of range");
  EXPECT_EQ(ErrorOf([&] { TBigSet().SetBitGrowing(-1, false); }), "Bit index is out of range");
  // INT64_MAX is not negative, but the size index + 1 would overflow, so it has to raise the same
  // error.
  EXPECT_EQ(ErrorOf([&] { b.SetBitGrowing(INT64_MAX, true); }), "Bit index is out of range");
  // The failed calls left the size alone.
  EXPECT_EQ(b.Size(), 5);
}

TEST(BigSet, ClearAndAssign) {
  TBigSet a = FirstBitsSet(70, 66);
  TBigSet b;
  b.Assign(a);
  EXPECT_EQ(b, a);
  EXPECT_EQ(b.CountSet(), 66);
  // Clearing the source afterwards shows that the copy has its own words.
  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.WordCount(), 0);
  EXPECT_EQ(b.Size(), 70);
}

// ---------------------------------------------------------------------------------------
// Records the change notifications.
class TRecordingIndexSet : public TIndexSet {
 public:
  std::vector<std::pair<int64_t, bool>> changes;
  using TIndexSet::Grow;

 protected:
  // Silent calls do not get here, so a missing entry is as telling as a recorded one.
  void Changed(int64_t value, bool added) override { changes.emplace_back(value, added); }
};

// The braces select the vector's iterator-range constructor; the result is a copy that later
// changes to the set do not touch.
std::vector<int64_t> Values(const TIndexSet& s) { return {s.Items().begin(), s.Items().end()}; }

TEST(IndexSet, IncludeAndExcludeKeepOrderAndReportChanges) {
  TRecordingIndexSet s;
  EXPECT_FALSE(s.IncludeEx(5));
  EXPECT_FALSE(s.IncludeEx(1));
  EXPECT_FALSE(s.IncludeEx(9));
  EXPECT_FALSE(s.IncludeEx(3, /*silent=*/true));
  EXPECT_TRUE(s.IncludeEx(5));
  EXPECT_EQ(Values(s), (std::vector<int64_t>{1, 3, 5, 9}));
  EXPECT_TRUE(s.ExcludeEx(1));
  EXPECT_FALSE(s.ExcludeEx(2));
  EXPECT_TRUE(s.SetIncludedEx(9, false, /*silent=*/true));
  EXPECT_EQ(Values(s), (std::vector<int64_t>{3, 5}));
  // Absent from the list are the silent include of 3, the silent removal of 9, the repeated
  // include of 5 and the exclusion of 2, which was never stored.
  EXPECT_EQ(s.changes,
            (std::vector<std::pair<int64_t, bool>>{{5, true}, {1, true}, {9, true}, {1, false}}));
}

TEST(IndexSet, SearchAgreesWithAReferenceAcrossTheLinearAndBisectionSizes) {
  // Values spread over a range so lookups hit below, between, on and above the stored ones,
  // while the count rises and falls through 20.
  std::mt19937_64 rng(42);
  TRecordingIndexSet s;
  std::set<int64_t> ref;
  for (int step = 0; step < 4000; ++step) {
    // Values run from -5 to 54, few enough that repeats are frequent.
    const int64_t v = static_cast<int64_t>(rng() % 60) - 5;
    // Blocks of 500 steps alternate: about three steps in four add in one block, about one in four
    // in the next, so the count climbs and then falls.
    const bool add = (step / 500) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
    const bool existed = ref.count(v) != 0;
    s.changes.clear();
    if (add) {
      ASSERT_EQ(s.IncludeEx(v), existed) << step;
      ref.insert(v);
    } else {
      ASSERT_EQ(s.ExcludeEx(v), existed) << step;
      ref.erase(v);
    }
    // existed == add holds for including a present value and for excluding an absent one; neither
    // may notify.
    ASSERT_EQ(s.changes.size(), existed == add ? 0u : 1u) << step;
    ASSERT_EQ(Values(s), std::vector<int64_t>(ref.begin(), ref.end())) << step;
    // The queries reach two below the smallest possible value and three above the largest.
    for (int64_t q = -7; q <= 57; ++q) {
      const auto it = ref.find(q);
      const int64_t expected = it == ref.end() ? -1 : std::distance(ref.begin(), it);
      ASSERT_EQ(s.IndexOf(q), expected) << step << " " << q;
    }
  }
}

TEST(IndexSet, TwentyOneValuesBisectAndAnExistingValueFiresNothing) {
  TRecordingIndexSet s;
  // The stored values are 0, 3, ..., 60, so v * 3 + 1 falls into a gap or, as 61, above the last
  // one.
  for (int64_t v = 0; v < 21; ++v) s.Include(v * 3);
  s.changes.clear();
  for (int64_t v = 0; v < 21; ++v) {
    EXPECT_EQ(s.IndexOf(v * 3), v);
    EXPECT_EQ(s.IndexOf(v * 3 + 1), -1);
  }
  EXPECT_TRUE(s.IncludeEx(30));
  EXPECT_TRUE(s.changes.empty());
}

TEST(IndexSet, IndexesBeyond32Bits) {
  TIndexSet s;
  // The low 32 bits are zero: cut to 32 bits, this value would become 0 and sort before 7.
  const int64_t big = int64_t{5} << 32;
  s.Include(big + 1);
  s.Include(7);
  s.Include(big);
  EXPECT_EQ(Values(s), (std::vector<int64_t>{7, big, big + 1}));
  EXPECT_EQ(s.IndexOf(big + 1), 2);
  EXPECT_EQ(s.IndexOf(big + 2), -1);
  EXPECT_FALSE(s.Contains(static_cast<int64_t>(static_cast<int32_t>(big))));
}

TEST(IndexSet, GrowthAndCapacity) {
  struct Case {
    int64_t count, capacity;
  } cases[] = {{1, 5}, {8, 12}, {9, 25}, {64, 80}, {65, 81}, {100, 125}};
  // The spare room is 4 slots for counts 1 and 8, 16 for 9, 64 and 65, and 25 for 100.
  for (const Case& c : cases) {
    TIndexSet s;
    s.SetCount(c.count);
    EXPECT_EQ(s.Count(), c.count);
    EXPECT_EQ(s.Capacity(), c.capacity) << c.count;
  }
  TIndexSet s;
  for (int64_t v : {4, 2, 8}) s.Include(v);
  // Slots are ascending, so cutting to two drops the largest value, 8.
  s.SetCapacity(2);
  EXPECT_EQ(Values(s), (std::vector<int64_t>{2, 4}));
  s.SetCapacity(6);
  // Five values fit the capacity of 6. The zeros break the ascending order, so from here on the
  // values are only read, not searched.
  s.SetCount(5);
  EXPECT_EQ(Values(s), (std::vector<int64_t>{2, 4, 0, 0, 0}));  // new slots are zero
  EXPECT_NE(ErrorOf([&] { s.SetCount(-1); }), testing::kNoError);
  EXPECT_NE(ErrorOf([&] { s.SetCapacity(-1); }), testing::kNoError);
}

TEST(IndexSet, ItemChecksThePosition) {
  TIndexSet s;
  s.Include(10);
  s.Include(20);
  EXPECT_EQ(s.Item(1), 20);
  // The upper bound in the message is Count - 1.
  EXPECT_EQ(ErrorOf([&] { s.Item(2); }),
            "Index value 2 of \"Index\" parameter is out of [0; 1] range");
  EXPECT_EQ(ErrorOf([&] { s.Item(-1); }),
            "Index value -1 of \"Index\" parameter is out of [0; 1] range");
}

TEST(IndexSet, ToBigSetAndToString) {
  TIndexSet s;
  EXPECT_EQ(s.ToString(), "");
  s.Include(9);
  s.Include(0);
  EXPECT_EQ(s.ToString(), "1000000001");
  s.Include(69);
  const TBigSet b = s.ToBigSet();
  EXPECT_EQ(b.Size(), 70);
  EXPECT_EQ(b.CountSet(), 3);
  EXPECT_TRUE(b.Bit(0) && b.Bit(9) && b.Bit(69));
}

TEST(IndexSet, AssignCopiesAndReportsAWholeChange) {
  TIndexSet source;
  for (int64_t v : {3, 1, 2}) source.Include(v);
  TRecordingIndexSet s;
  s.Include(50);
  s.changes.clear();
  s.Assign(source);
  EXPECT_EQ(Values(s), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(s.changes, (std::vector<std::pair<int64_t, bool>>{{-1, true}}));
  // Assigning a set to itself must not lose its values.
  s.Assign(s);
  EXPECT_EQ(Values(s), (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace qz
