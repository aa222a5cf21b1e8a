#include "data/table/group_median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace qz {
namespace {

// The median by sorting (NaN before every number): the middle value, or the average of the two
// middle values.
double SortedMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end(),
            [](double a, double b) { return (std::isnan(a) && !std::isnan(b)) || a < b; });
  const size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return MedianAverage(v[n / 2 - 1], v[n / 2]);
}

TQZMedianStats StatsOf(const std::vector<double>& v) {
  TQZMedianStats s;
  for (const double x : v) s.Add(x);
  return s;
}

// Feeds the values in their order; counts the walks.
struct TVectorWalk {
  const std::vector<double>* Values;
  int32_t Walks = 0;
  bool operator()(TQZMedianSink& sink) {
    ++Walks;
    for (const double x : *Values) sink.Add(x);
    return true;
  }
};

TQZMedianResult MedianOf(const std::vector<double>& v, TQZGroupMedian& median) {
  TVectorWalk walk{&v};
  return median.Calculate(StatsOf(v), walk);
}

TEST(GroupMedianTest, SmallGroupsAreSelected) {
  struct TCase {
    std::vector<double> Values;
    double Median;
  };
  const std::vector<TCase> cases = {
      {{5}, 5},
      {{2, 1}, 1.5},
      {{3, 1, 2}, 2},
      {{4, 1, 3, 2}, 2.5},
      {{1, 1, 2, 2}, 1.5},
      {{7, 7, 7}, 7},
      {{-1, 5, 5, 5, 100}, 5},
  };
  TQZGroupMedian median;
  for (const TCase& c : cases) {
    const TQZMedianResult r = MedianOf(c.Values, median);
    EXPECT_EQ(r.State, msValue);
    EXPECT_EQ(r.Value, c.Median);
  }
}

constexpr double Largest = std::numeric_limits<double>::max();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Equal as doubles, or both NaN.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Families of values, n values each, from a seeded generator.
using TMaker = std::vector<double> (*)(int64_t n, std::mt19937_64& rng);

std::vector<double> Uniform(int64_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> d(-1000, 1000);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(rng);
  return v;
}
// Few distinct values, each repeated many times.
std::vector<double> FewDistinct(int64_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 4);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(rng) * 0.25;
  return v;
}
// Small integers: long runs of ties.
std::vector<double> SmallIntegers(int64_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(-50, 50);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(rng);
  return v;
}
std::vector<double> AllEqual(int64_t n, std::mt19937_64&) {
  return std::vector<double>(static_cast<size_t>(n), 3.5);
}
// Strongly skewed: a long right tail.
std::vector<double> Skewed(int64_t n, std::mt19937_64& rng) {
  std::lognormal_distribution<double> d(0, 3);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(rng);
  return v;
}
// Values 2^-k: every bin but the lowest empty, narrowing after narrowing.
std::vector<double> Geometric(int64_t n, std::mt19937_64& rng) {
  std::geometric_distribution<int> d(0.05);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = std::ldexp(1.0, -std::min(d(rng), 1000));
  return v;
}
// The whole range of doubles, both signs, with the extremes themselves.
std::vector<double> HugeRange(int64_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> e(-1020, 1020);
  std::bernoulli_distribution sign(0.5);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = (sign(rng) ? -1 : 1) * std::exp2(e(rng));
  if (n >= 2) {
    v[0] = Largest;
    v[1] = -Largest;
  }
  return v;
}
// Infinities among ordinary values.
std::vector<double> WithInfinities(int64_t n, std::mt19937_64& rng) {
  std::vector<double> v = Uniform(n, rng);
  for (size_t i = 0; i < v.size(); i += 7) v[i] = i % 2 ? Inf : -Inf;
  return v;
}
// Values on the edges of the 128 bins of [0, 128] and of the bins of the narrowed windows.
std::vector<double> BinEdges(int64_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 128 * 128);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = d(rng) / 128.0;
  if (n >= 2) {
    v[0] = 0;
    v[1] = 128;
  }
  return v;
}
// Many zeros pull mean - deviation below the minimum, so the window is [0, 128] and every value
// lies on a bin edge (two values per bin, a narrowed bin's edges again on values).
std::vector<double> MinMaxEdges(int64_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(1, 256);
  std::bernoulli_distribution zero(0.45);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = zero(rng) ? 0 : d(rng) / 2.0;
  return v;
}
// A large mean with a tiny spread: the deviation is below half a unit in the last place of the
// mean, so mean -/+ deviation collapse onto one double.
std::vector<double> TinySpread(int64_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 3);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = 1e17 + 16.0 * d(rng);
  return v;
}
// Some NaNs among ordinary values: they order first.
std::vector<double> SomeNaNs(int64_t n, std::mt19937_64& rng) {
  std::vector<double> v = Uniform(n, rng);
  for (size_t i = 0; i < v.size(); i += 5) v[i] = NaN;
  return v;
}
// NaN at about half the places: the middle falls on either side of the last NaN.
std::vector<double> HalfNaNs(int64_t n, std::mt19937_64& rng) {
  std::vector<double> v = SmallIntegers(n, rng);
  std::bernoulli_distribution nan(0.5);
  for (double& x : v)
    if (nan(rng)) x = NaN;
  return v;
}
// A wide spread around a cluster in [0, 1) that holds a tighter cluster at 0.5: the first walk's
// middle bin is narrowed into and kept, and the kept values are narrowed into once more.
std::vector<double> NestedClusters(int64_t n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> wide(1, 1000);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_real_distribution<double> tight(0.5, 0.5 + 1e-6);
  std::vector<double> v(static_cast<size_t>(n));
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t r = i % 200;
    v[i] = r < 1 ? tight(rng) : r < 3 ? unit(rng) : (r % 2 ? -1 : 1) * wide(rng);
  }
  return v;
}
// Two clusters far apart with the middle between them.
std::vector<double> TwoClusters(int64_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> d(0, 1);
  std::vector<double> v(static_cast<size_t>(n));
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? 1e6 : -1e6) + d(rng);
  return v;
}

TEST(GroupMedianTest, EqualsTheMedianBySorting) {
  struct TFamily {
    const char* Name;
    TMaker Make;
    bool Large;  // also at sizes where the first walk's middle bin is narrowed into
  };
  const std::vector<TFamily> families = {
      {"uniform", Uniform, true},
      {"few distinct", FewDistinct, false},
      {"small integers", SmallIntegers, false},
      {"all equal", AllEqual, false},
      {"skewed", Skewed, false},
      {"geometric", Geometric, false},
      {"huge range", HugeRange, false},
      {"infinities", WithInfinities, false},
      {"bin edges", BinEdges, true},
      {"edges of the minimum-maximum window", MinMaxEdges, true},
      {"tiny spread", TinySpread, false},
      {"two clusters", TwoClusters, false},
      {"some NaNs", SomeNaNs, true},
      {"half NaNs", HalfNaNs, false},
      {"nested clusters", NestedClusters, true},
  };
  const std::vector<int64_t> sizes = {1,    2,    3,    4,    999,  1000,  1001,  1002,   1003,
                                      2048, 2049, 5000, 8000, 8001, 40000, 40001, 300000, 300001};
  TQZGroupMedian median;
  for (const TFamily& f : families) {
    for (const int64_t n : sizes) {
      const bool large = n > 100000;
      if (large && !f.Large) continue;
      for (uint64_t seed = 1; seed <= (n >= 40000 ? 1 : 2); ++seed) {
        std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(n));
        std::vector<double> v = f.Make(n, rng);
        const TQZMedianResult r = MedianOf(v, median);
        ASSERT_EQ(r.State, msValue) << f.Name << " n=" << n << " seed=" << seed;
        const double expected = SortedMedian(v);
        ASSERT_TRUE(Same(r.Value, expected))
            << f.Name << " n=" << n << " seed=" << seed << ": " << r.Value << " for " << expected;
        // The order of the values does not matter.
        if (large) continue;
        std::shuffle(v.begin(), v.end(), rng);
        ASSERT_TRUE(Same(MedianOf(v, median).Value, expected))
            << f.Name << " n=" << n << " shuffled";
      }
    }
  }
}

// Data sets on which a histogram loses the median when it ends its gathering at the window's
// upper edge, looks for the middle only inside the window, bins values by an offset that
// overflows, or adds the two middle values before halving.
TEST(GroupMedianTest, HostileDataSets) {
  struct TCase {
    const char* Name;
    std::vector<double> Values;
    double Median;
  };
  std::vector<TCase> cases;
  for (const int half : {1500, 5000}) {
    // Values i / 1024 and as many far above: after narrowing into the low cluster the lower
    // middle value is the last inside the window and the upper one lies above it.
    std::vector<double> v;
    for (int i = 0; i < half; ++i) v.push_back(i / 1024.0);
    v.insert(v.end(), half - 1, 1000.0);
    v.push_back(2000.0);
    cases.push_back({"next value above the window", v, ((half - 1) / 1024.0 + 1000.0) / 2});
  }
  {
    // The same with an odd count: the middle value is the last one inside the window.
    std::vector<double> v;
    for (int i = 0; i < 1500; ++i) v.push_back(i / 1024.0);
    v.insert(v.end(), 1499, 1000.0);
    cases.push_back({"middle value last in the window", v, 1499 / 1024.0});
  }
  {
    // Offsets from the window's lower end overflow a double.
    std::vector<double> v;
    for (int i = 0; i < 1001; ++i) v.push_back(i % 2 ? -Largest / (i + 1) : Largest);
    cases.push_back({"whole range", v, Largest});
  }
  {
    // Both middle values are the largest double: their sum overflows, their average does not.
    std::vector<double> v(1002, Largest);
    v[0] = -1;
    v[1] = 0;
    cases.push_back({"average of the largest", v, Largest});
    std::vector<double> w(4, Largest);
    w[0] = 0;
    cases.push_back({"average of the largest, selected", w, Largest});
  }
  {
    // Infinite values, the middle among them.
    std::vector<double> v(1001, Inf);
    for (int i = 0; i < 400; ++i) v[i] = i;
    cases.push_back({"infinite middle", v, Inf});
    std::vector<double> w(2000, -Inf);
    for (int i = 1000; i < 2000; ++i) w[i] = i;
    cases.push_back({"infinite and finite middle", w, -Inf});
  }
  {
    // Two values alternating: mean -/+ deviation round to a window just inside them, so the
    // lower middle value lies below the window (and the upper one above it).
    std::vector<double> v;
    for (int i = 0; i < 501; ++i) v.insert(v.end(), {0.1, 1.1});
    cases.push_back({"middle below a rounded window", v, MedianAverage(0.1, 1.1)});
    std::vector<double> w;
    for (int i = 0; i < 1500; ++i) w.insert(w.end(), {-4.9, 2.71});
    cases.push_back({"middle values outside a rounded window", w, MedianAverage(-4.9, 2.71)});
  }
  {
    // 1,001 values: 500 below, 501 equal to the greatest.
    std::vector<double> v(1001, 7);
    for (int i = 0; i < 500; ++i) v[i] = -i;
    cases.push_back({"middle equal to the maximum", v, 7});
  }
  TQZGroupMedian median;
  for (const TCase& c : cases) {
    ASSERT_EQ(SortedMedian(c.Values), c.Median) << c.Name;
    const TQZMedianResult r = MedianOf(c.Values, median);
    EXPECT_EQ(r.State, msValue) << c.Name;
    EXPECT_EQ(r.Value, c.Median) << c.Name;
  }
}

// The first window only says where to look: a window that misses the middle (a rounded spread,
// a skewed mean) still finds it below or above the window.
TEST(GroupMedianTest, WindowMissingTheMiddle) {
  std::mt19937_64 rng(3);
  struct TCase {
    const char* Name;
    double Mean, M2PerValue;
  };
  const std::vector<TCase> cases = {
      {"narrow window below the middle", -900, 1},
      {"narrow window above the middle", 900, 1},
      {"window on the minimum", -1000, 1e-6},
      {"window on the maximum", 1000, 1e-6},
  };
  TQZGroupMedian median;
  for (const int64_t n : {int64_t{1001}, int64_t{1002}, int64_t{20000}, int64_t{20001}}) {
    const std::vector<double> v = Uniform(n, rng);
    for (const TCase& c : cases) {
      TQZMedianStats stats = StatsOf(v);
      stats.Shift = c.Mean;
      stats.Sum = 0;
      stats.Squares = c.M2PerValue * static_cast<double>(n);
      TVectorWalk walk{&v};
      const TQZMedianResult r = median.Calculate(stats, walk);
      EXPECT_EQ(r.State, msValue) << c.Name << " n=" << n;
      EXPECT_EQ(r.Value, SortedMedian(v)) << c.Name << " n=" << n;
    }
  }
}

TEST(GroupMedianTest, WalksAndGatheredValues) {
  std::mt19937_64 rng(42);
  struct TCase {
    const char* Name;
    std::vector<double> Values;
    int32_t MinWalks, MaxWalks;
    int64_t MaxGathered;
  };
  const std::vector<TCase> cases = {
      {"no values", {}, 0, 0, 0},
      {"all equal", std::vector<double>(5000, 2.0), 0, 0, 0},
      {"1,000 values: selected whole", Uniform(1000, rng), 1, 1, 1000},
      {"1,001 values: histogram over kept values", Uniform(1001, rng), 1, 1, MedianSelectionLimit},
      {"8,000 values: kept", Skewed(MedianKeptLimit, rng), 1, 1, MedianSelectionLimit},
      {"8,001 values: not kept", Skewed(MedianKeptLimit + 1, rng), 1, 4, MedianSelectionLimit},
      // The first walk's middle bin holds about 4,600 values: the narrowing walk keeps them.
      {"10^6 smooth values", Uniform(1000000, rng), 1, 2, MedianSelectionLimit},
      {"nested clusters", NestedClusters(300001, rng), 2, 2, MedianSelectionLimit},
      {"10^5 smooth values", Uniform(100000, rng), 1, 4, MedianSelectionLimit},
      // Three narrowings into a long tail leave a bin of a few thousand values.
      {"10^5 skewed values", Skewed(100000, rng), 1, 4, 5000},
      {"10^5 in two clusters", TwoClusters(100000, rng), 1, 4, MedianSelectionLimit},
  };
  TQZGroupMedian median;
  for (const TCase& c : cases) {
    TVectorWalk walk{&c.Values};
    const TQZMedianResult r = median.Calculate(StatsOf(c.Values), walk);
    EXPECT_EQ(r.State, c.Values.empty() ? msNull : msValue) << c.Name;
    EXPECT_EQ(walk.Walks, median.LastWalks()) << c.Name;
    EXPECT_GE(walk.Walks, c.MinWalks) << c.Name;
    EXPECT_LE(walk.Walks, c.MaxWalks) << c.Name;
    EXPECT_LE(median.LastGathered(), c.MaxGathered) << c.Name;
  }
}

TEST(GroupMedianTest, StoppedWalkAnswersStopped) {
  std::mt19937_64 rng(9);
  const std::vector<std::vector<double>> sets = {
      Uniform(500, rng), Uniform(50000, rng), Geometric(50000, rng), NestedClusters(300001, rng)};
  TQZGroupMedian median;
  for (const std::vector<double>& v : sets) {
    const TQZMedianStats stats = StatsOf(v);
    const double expected = SortedMedian(v);
    ASSERT_EQ(MedianOf(v, median).Value, expected);
    const int32_t walks = median.LastWalks();
    for (int32_t stopAt = 1; stopAt <= walks; ++stopAt) {
      int32_t walk = 0;
      const TQZMedianResult r = median.Calculate(stats, [&](TQZMedianSink& sink) {
        if (++walk == stopAt) return false;
        for (const double x : v) sink.Add(x);
        return true;
      });
      EXPECT_EQ(r.State, msStopped) << "n=" << v.size() << " stop at walk " << stopAt;
      EXPECT_EQ(walk, stopAt);
      // The next calculation starts afresh.
      EXPECT_EQ(MedianOf(v, median).Value, expected);
    }
  }
}

TEST(GroupMedianTest, StatsKeepTheSpreadOfLargeValues) {
  // Values offset + i: a sum of squares cancels to noise and a running sum rounds away the
  // spread here; the deviations from the running mean keep the variance.
  struct TCase {
    double Offset;
    int32_t N;
  };
  for (const TCase c : {TCase{0, 1000}, TCase{1e9, 1000}, TCase{1e12, 2001}, TCase{-1e15, 999}}) {
    TQZMedianStats s;
    for (int32_t i = 0; i < c.N; ++i) s.Add(c.Offset + i);
    const double n = c.N;
    const double variance = (n * n - 1) / 12;  // of 0 .. n - 1
    EXPECT_EQ(s.Count, c.N);
    EXPECT_EQ(s.Minimum, c.Offset);
    EXPECT_EQ(s.Maximum, c.Offset + c.N - 1);
    EXPECT_NEAR(s.M2() / n, variance, variance * 1e-9) << "offset " << c.Offset;
  }
  TQZMedianStats one;
  one.Add(-4);
  EXPECT_EQ(one.Count, 1);
  EXPECT_EQ(one.Mean(), -4);
  EXPECT_EQ(one.Minimum, -4);
  EXPECT_EQ(one.Maximum, -4);
  EXPECT_EQ(one.M2(), 0);

  // A NaN is counted and becomes the minimum; the numbers keep mean, maximum and spread.
  TQZMedianStats mixed;
  for (const double x : {NaN, 1.0, 3.0, NaN}) mixed.Add(x);
  EXPECT_EQ(mixed.Count, 4);
  EXPECT_TRUE(std::isnan(mixed.Minimum));
  EXPECT_EQ(mixed.Maximum, 3);
}

TEST(GroupMedianTest, NaNsOrderFirst) {
  struct TCase {
    std::vector<double> Values;
    double Median;
  };
  const std::vector<TCase> cases = {
      {{NaN}, NaN},         {{NaN, 1}, NaN},       {{NaN, 1, 2}, 1},
      {{2, NaN, NaN}, NaN}, {{NaN, 1, 2, 3}, 1.5}, {{3, NaN, 2, NaN}, NaN},
  };
  TQZGroupMedian median;
  for (const TCase& c : cases) {
    const TQZMedianResult r = MedianOf(c.Values, median);
    EXPECT_EQ(r.State, msValue);
    EXPECT_TRUE(Same(r.Value, c.Median)) << r.Value << " for " << c.Median;
  }
}

}  // namespace
}  // namespace qz
