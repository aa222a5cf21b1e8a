#include "data/table/string_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(CountedString, TextIsComparesEveryLengthAndPosition) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (size_t n = 0; n <= base.size(); ++n) {
    const TQZStringRef s(std::string_view(base).substr(0, n));
    EXPECT_TRUE(TQZStringRef::TextIs(s.Data(), base.substr(0, n))) << n;
    if (n > 0) {
      EXPECT_FALSE(TQZStringRef::TextIs(s.Data(), base.substr(0, n - 1))) << n;
    }
    EXPECT_FALSE(TQZStringRef::TextIs(s.Data(), base.substr(0, n) + "z")) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string other = base.substr(0, n);
      other[i] = '#';
      EXPECT_FALSE(TQZStringRef::TextIs(s.Data(), other)) << n << " " << i;
    }
  }
  EXPECT_TRUE(TQZStringRef::TextIs(nullptr, std::string_view()));
  EXPECT_FALSE(TQZStringRef::TextIs(nullptr, "a"));
}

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

// Given instances must be answered as their text is: a miss of the text caches (and answers)
// the instance given, a hit answers the instance cached at that miss; while the cache grows,
// turns lossy and evicts, and while other caches take the same instances.
TEST(StringCache, GivenInstancesAreAnsweredAsTheirText) {
  struct Case {
    int64_t MaxSize;
    int Distinct;
  };
  const Case cases[] = {{int64_t{1} << 21, 300}, {256, 300}, {16, 40}, {8, 3}};
  for (const Case& c : cases) {
    // Two instances of every text.
    std::vector<TQZStringRef> dictionary[2];
    for (int k = 0; k < c.Distinct; ++k)
      for (auto& d : dictionary) d.emplace_back("id" + std::to_string(k));
    TQZStringCache byInstance(c.MaxSize);
    TQZStringCache byText(c.MaxSize);
    std::vector<TQZStringRef> given, gotInstance, gotText;
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 6000; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const uint64_t k = (x % 7 == 0 ? x >> 8 : x % 11) % static_cast<uint64_t>(c.Distinct);
      given.push_back(dictionary[(x >> 40) & 1][k]);
      if (i % 500 == 250) {
        // A second cache takes the same instances for a while, and goes.
        TQZStringCache other(c.MaxSize);
        for (const auto& d : dictionary)
          for (const TQZStringRef& s : d) other.Intern(s);
      }
      gotInstance.push_back(byInstance.Intern(given.back()));
      gotText.push_back(byText.Intern(given.back().View()));
    }
    EXPECT_EQ(byInstance.Lossy(), byText.Lossy()) << c.MaxSize;
    EXPECT_EQ(byInstance.Count(), byText.Count()) << c.MaxSize;
    std::map<const char*, size_t> missOf;
    for (size_t i = 0; i < given.size(); ++i) {
      const size_t miss = missOf.try_emplace(gotText[i].Data(), i).first->second;
      const char* expected = miss == i ? given[i].Data() : gotInstance[miss].Data();
      ASSERT_EQ(gotInstance[i].Data(), expected) << c.MaxSize << " " << i;
    }
    // A dictionary instance is counted by itself, by the answers and by the cache only.
    given.clear();
    gotInstance.clear();
    for (const auto& d : dictionary)
      for (const TQZStringRef& s : d) {
        EXPECT_GE(s.RefCount(), 1) << c.MaxSize;
        EXPECT_LE(s.RefCount(), 2) << c.MaxSize;
      }
  }
}

TEST(StringCache, AnInstanceAnotherCacheHoldsIsNotTakenForOwn) {
  const TQZStringRef first("k");
  const TQZStringRef second("k");
  TQZStringCache a(1024), b(1024);
  EXPECT_EQ(a.Intern(first).Data(), first.Data());
  EXPECT_EQ(b.Intern(second).Data(), second.Data());
  EXPECT_EQ(b.Intern(first).Data(), second.Data());
  EXPECT_EQ(a.Intern(second).Data(), first.Data());
  EXPECT_EQ(a.Intern(first).Data(), first.Data());
  EXPECT_EQ(b.Intern(second).Data(), second.Data());
  {
    TQZStringCache c(1024);
    EXPECT_EQ(c.Intern(second).Data(), second.Data());
    EXPECT_EQ(c.Intern(first).Data(), second.Data());
  }
  EXPECT_EQ(b.Intern(first).Data(), second.Data());
  EXPECT_EQ(first.RefCount(), 2);   // itself and a
  EXPECT_EQ(second.RefCount(), 2);  // itself and b
}

TEST(StringCache, ShortLivedInstancesAreAnsweredByTheirText) {
  // Each given instance dies right after its call, so the next one of another text often
  // takes its address.
  TQZStringCache cache(1024);
  std::vector<TQZStringRef> entries;
  for (int k = 0; k < 20; ++k)
    entries.push_back(cache.Intern(TQZStringRef("t" + std::to_string(k))));
  for (int i = 0; i < 2000; ++i) {
    const int k = i * 7 % 20;
    const TQZStringRef got = cache.Intern(TQZStringRef("t" + std::to_string(k)));
    ASSERT_EQ(got.Data(), entries[static_cast<size_t>(k)].Data()) << i;
  }
  for (const TQZStringRef& e : entries) EXPECT_EQ(e.RefCount(), 2);
}

TEST(StringCache, AfterTurningLossyAnInstanceItDroppedIsCachedAnew) {
  TQZStringCache cache(16);
  const auto s = SameBucket(6, 4);
  std::vector<TQZStringRef> given;
  for (const std::string& t : s) given.emplace_back(t);
  // Exact while fewer than 6 distinct strings are cached: the 6th turns it lossy and bucket
  // 0 keeps four of them.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cache.Intern(given[i]).Data(), given[i].Data());
  ASSERT_TRUE(cache.Lossy());
  int held = 0;
  for (const TQZStringRef& g : given) held += g.RefCount() == 2;
  EXPECT_EQ(held, 4);
  // A string it dropped is cached again (and counted) when given again.
  for (const TQZStringRef& g : given) {
    if (g.RefCount() != 1) continue;
    const TQZStringRef again = cache.Intern(g);
    EXPECT_EQ(again.Data(), g.Data());
    EXPECT_EQ(g.RefCount(), 3);
    break;
  }
}

}  // namespace
}  // namespace qz
