/*
 * Checks the bit set template at compile time for size and layout, and at run time for membership,
 * set algebra, ordering and iteration. Two storages are compared: 8 bits, where some members have
 * no bit, and the default 64 bits, where all the declared members fit.
 */
#include "core/values/sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qz {
namespace {

// The ordinals mark the edges of the storages: 7 is the last bit of one byte, 8 the first member
// beyond it, and 63 the last bit of 64.
enum TSetTestMember : uint8_t { stA = 0, stB = 1, stH = 7, stI = 8, stLast = 63 };

using TByteSet = TQZSet<TSetTestMember, uint8_t>;
using TWideSet = TQZSet<TSetTestMember>;

static_assert(sizeof(TByteSet) == 1);
static_assert(sizeof(TQZSet<TSetTestMember, uint16_t>) == 2);
static_assert(sizeof(TWideSet) == 8);
// Members 0 and 7 give 0x01 + 0x80 = 0x81.
static_assert(TByteSet{stA, stH}.Bits() == 0x81);
static_assert(TWideSet{stLast}.Bits() == uint64_t{1} << 63);

TEST(Sets, BitNHoldsMemberN) {
  TByteSet s{stB, stH};
  EXPECT_EQ(s.Bits(), 0x82);
  EXPECT_TRUE(s.Contains(stB));
  EXPECT_TRUE(s.Contains(stH));
  EXPECT_FALSE(s.Contains(stA));
  // Exclude and Include return the set itself, so they chain: 0x82 loses bit 1 and gains bit 0,
  // which gives 0x81.
  s.Exclude(stB).Include(stA);
  EXPECT_EQ(s.Bits(), 0x81);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_TRUE(TByteSet{}.IsEmpty());
}

TEST(Sets, MemberBeyondTheStorageHasNoBit) {
  TByteSet s = TByteSet::FromBits(0xFF);
  EXPECT_FALSE(s.Contains(stI));
  EXPECT_THROW(s.Include(stI), std::out_of_range);
  // Exclude raises as well, even though a member without a bit could not be in the set.
  EXPECT_THROW(s.Exclude(stI), std::out_of_range);
  EXPECT_EQ(s.Bits(), 0xFF);  // no other member's bit touched
  EXPECT_THROW((TByteSet{stA, stI}), std::out_of_range);
  EXPECT_TRUE(TWideSet{stI}.Contains(stI));
  // Ordinal 64 is one past the widest storage, so even a full set does not contain it.
  EXPECT_FALSE(TWideSet::FromBits(~uint64_t{0}).Contains(static_cast<TSetTestMember>(64)));
}

TEST(Sets, FromBitsKeepsTheBitsThatFit) {
  // 0x1FF has nine bits set, and the ninth does not fit in one byte.
  EXPECT_EQ(TByteSet::FromBits(0x1FF).Bits(), 0xFF);
  EXPECT_EQ(TWideSet::FromBits(0x1FF).Bits(), 0x1FFu);
}

TEST(Sets, UnionIntersectionAndDifference) {
  const TByteSet ab{stA, stB}, bh{stB, stH};
  EXPECT_EQ(ab | bh, (TByteSet{stA, stB, stH}));
  EXPECT_EQ(ab & bh, TByteSet{stB});
  EXPECT_EQ(ab - bh, TByteSet{stA});
  TByteSet s = ab;
  s |= bh;
  s -= TByteSet{stA};
  EXPECT_EQ(s, bh);
  s &= ab;
  EXPECT_EQ(s, TByteSet{stB});
}

TEST(Sets, SubsetsAndSupersets) {
  const TByteSet a{stA}, ab{stA, stB}, bh{stB, stH};
  EXPECT_TRUE(a <= ab);
  EXPECT_FALSE(ab <= a);
  EXPECT_TRUE(ab >= a);
  EXPECT_TRUE(ab <= ab);
  EXPECT_TRUE(TByteSet{} <= a);
  // The two sets share only stB, so neither contains the other and both comparisons are false. The
  // order is partial.
  EXPECT_FALSE(ab <= bh);
  EXPECT_FALSE(ab >= bh);
  EXPECT_EQ(ab.Count(), 2);
  EXPECT_EQ(TByteSet::FromBits(0xFF).Count(), 8);
  EXPECT_EQ(TByteSet{}.Count(), 0);
}

TEST(Sets, IterationGivesTheMembersInOrder) {
  const auto members = [](auto set) {
    std::vector<int> r;
    for (auto e : set) r.push_back(static_cast<int>(e));
    return r;
  };
  EXPECT_EQ(members(TByteSet{}), std::vector<int>{});
  // The initialiser order does not matter, because iteration takes the lowest remaining bit each
  // time.
  EXPECT_EQ(members(TByteSet{stH, stA, stB}), (std::vector<int>{0, 1, 7}));
  EXPECT_EQ(members(TWideSet{stLast, stI, stA}), (std::vector<int>{0, 8, 63}));
}

}  // namespace
}  // namespace qz
