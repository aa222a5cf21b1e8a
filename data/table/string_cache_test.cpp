#include "data/table/string_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(StringCache, Construction) {
  struct Case {
    int64_t MaxSize;
    bool Lossy;
    int64_t Capacity, Buckets, Threshold, Mask, RoundedMax;
  };
  const Case cases[] = {
      {2097152, false, 8, 0, 5, 7, 2097152}, {5, true, 0, 2, 8, 1, 8},
      {16, false, 8, 0, 5, 7, 16},           {1, true, 0, 1, 4, 0, 4},
      {1000, false, 8, 0, 5, 7, 1024},
  };
  for (const Case& c : cases) {
    TQZStringCache cache(c.MaxSize, 4, 0.7, false);
    EXPECT_EQ(cache.Lossy(), c.Lossy) << c.MaxSize;
    EXPECT_EQ(cache.Capacity(), c.Capacity) << c.MaxSize;
    EXPECT_EQ(cache.BucketCount(), c.Buckets) << c.MaxSize;
    EXPECT_EQ(cache.Threshold(), c.Threshold) << c.MaxSize;
    EXPECT_EQ(cache.Mask(), c.Mask) << c.MaxSize;
    EXPECT_EQ(cache.MaxSize(), c.RoundedMax) << c.MaxSize;
  }
}

TEST(StringCache, ConstructionErrors) {
  EXPECT_NE(ErrorOf([] { TQZStringCache c(0, 4, 0.7, false); }), testing::kNoError);
  EXPECT_NE(ErrorOf([] { TQZStringCache c(16, 0, 0.7, false); }), testing::kNoError);
}

TEST(StringCache, SixthDistinctStringGrowsTheExactTable) {
  TQZStringCache cache(2097152);
  for (int i = 0; i < 5; ++i) cache.Intern("s" + std::to_string(i));
  EXPECT_EQ(cache.Capacity(), 8);
  cache.Intern(std::string_view("s5"));
  EXPECT_EQ(cache.Capacity(), 16);
  EXPECT_EQ(cache.Threshold(), 11);
  EXPECT_EQ(cache.Mask(), 15);
  EXPECT_EQ(cache.Count(), 6);
  EXPECT_FALSE(cache.Lossy());
}

TEST(StringCache, SixthDistinctStringSwitchesToLossyAtMaxSize16) {
  TQZStringCache cache(16);
  std::vector<TQZStringRef> kept;
  for (int i = 0; i < 6; ++i) kept.push_back(cache.Intern("v" + std::to_string(i)));
  EXPECT_TRUE(cache.Lossy());
  EXPECT_EQ(cache.BucketCount(), 4);
  EXPECT_EQ(cache.Capacity(), 0);
  EXPECT_EQ(cache.Threshold(), 16);
  EXPECT_EQ(cache.Mask(), 3);
}

TEST(StringCache, SameStringTwiceGivesTheFirstInstanceInBothModes) {
  for (int64_t maxSize : {int64_t{2097152}, int64_t{4}}) {
    TQZStringCache cache(maxSize);
    const TQZStringRef a("hello");
    const TQZStringRef b("hello");
    EXPECT_EQ(cache.Intern(a).Data(), a.Data());
    EXPECT_EQ(cache.Intern(b).Data(), a.Data());
    EXPECT_EQ(cache.Intern(std::string_view("hello")).Data(), a.Data());
    EXPECT_TRUE(cache.Intern(std::string_view()).IsEmpty());
  }
}

TEST(StringCache, GrowthKeepsEveryString) {
  TQZStringCache cache(1 << 20);
  std::vector<TQZStringRef> first;
  for (int i = 0; i < 5000; ++i) first.push_back(cache.Intern("k" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(cache.Intern("k" + std::to_string(i)).Data(), first[i].Data());
  EXPECT_EQ(cache.Count(), 5000);
}

// Strings that fall into bucket 0 of a lossy cache with `buckets` buckets.
std::vector<std::string> SameBucket(int count, int64_t buckets) {
  std::vector<std::string> out;
  for (int i = 0; static_cast<int>(out.size()) < count; ++i) {
    std::string s = "b" + std::to_string(i);
    if ((TQZStringCache::Hash(s) & static_cast<uint64_t>(buckets - 1)) == 0) out.push_back(s);
  }
  return out;
}

TEST(StringCache, LossyEvictsTheLeastRecentlyUsed) {
  TQZStringCache cache(8);  // lossy from the start, 2 buckets
  ASSERT_TRUE(cache.Lossy());
  const auto s = SameBucket(5, 2);
  std::vector<TQZStringRef> first;
  for (int i = 0; i < 4; ++i) first.push_back(cache.Intern(s[i]));
  // Touch s[0] so that s[1] becomes the least recently used.
  EXPECT_EQ(cache.Intern(s[0]).Data(), first[0].Data());
  cache.Intern(s[4]);
  EXPECT_EQ(cache.Intern(s[0]).Data(), first[0].Data());
  EXPECT_EQ(cache.Intern(s[2]).Data(), first[2].Data());
  // s[1] was evicted: interning it again gives the new instance.
  const TQZStringRef again(s[1]);
  EXPECT_EQ(cache.Intern(again).Data(), again.Data());
  EXPECT_NE(again.Data(), first[1].Data());
}

TEST(StringCache, AlwaysCountsItsReferences) {
  // An owner that drops its only reference while the cache lives (a cell written twice) must
  // not leave the cache with a dangling entry, whatever the weak-references setting.
  for (bool weak : {false, true}) {
    for (int64_t maxSize : {int64_t{1024}, int64_t{8}}) {
      TQZStringCache cache(maxSize, 4, 0.7, weak);
      EXPECT_EQ(cache.WeakRefs(), weak);
      const char* data;
      {
        TQZStringRef cell = cache.Intern(std::string_view("dropped"));
        data = cell.Data();
        EXPECT_EQ(cell.RefCount(), 2);
      }
      const TQZStringRef again = cache.Intern(std::string_view("dropped"));
      EXPECT_EQ(again.Data(), data);
      EXPECT_EQ(again.View(), "dropped");
    }
  }
}

TEST(StringCache, ReleasesItsReferencesWhenDestroyedAndEvicting) {
  TQZStringRef outlive("keep");
  {
    TQZStringCache cache(8);
    cache.Intern(outlive);
    EXPECT_EQ(outlive.RefCount(), 2);
  }
  EXPECT_EQ(outlive.RefCount(), 1);
  TQZStringCache cache(16);
  const TQZStringRef a("a0");
  cache.Intern(a);
  for (int i = 0; i < 200; ++i) cache.Intern("x" + std::to_string(i));
  EXPECT_TRUE(cache.Lossy());
  EXPECT_LE(a.RefCount(), 2);
}

}  // namespace
}  // namespace qz
