#include "data/table/group_median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qz {
namespace {

// The median by sorting: the middle value, or the average of the two middle values.
double SortedMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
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
// A large mean with a tiny spread: the deviation is below half a unit in the last place of the
// mean, so mean -/+ deviation collapse onto one double.
std::vector<double> TinySpread(int64_t n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> d(0, 3);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = 1e17 + 16.0 * d(rng);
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
  };
  const std::vector<TFamily> families = {
      {"uniform", Uniform},
      {"few distinct", FewDistinct},
      {"small integers", SmallIntegers},
      {"all equal", AllEqual},
      {"skewed", Skewed},
      {"geometric", Geometric},
      {"huge range", HugeRange},
      {"infinities", WithInfinities},
      {"bin edges", BinEdges},
      {"tiny spread", TinySpread},
      {"two clusters", TwoClusters},
  };
  const std::vector<int64_t> sizes = {1,    2,    3,    4,    999,  1000,  1001, 1002,
                                      1003, 2048, 2049, 5000, 5001, 40000, 40001};
  TQZGroupMedian median;
  for (const TFamily& f : families) {
    for (const int64_t n : sizes) {
      for (uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 rng(seed * 7919 + static_cast<uint64_t>(n));
        std::vector<double> v = f.Make(n, rng);
        const TQZMedianResult r = MedianOf(v, median);
        ASSERT_EQ(r.State, msValue) << f.Name << " n=" << n << " seed=" << seed;
        ASSERT_EQ(r.Value, SortedMedian(v)) << f.Name << " n=" << n << " seed=" << seed;
        // The order of the values does not matter.
        std::shuffle(v.begin(), v.end(), rng);
        ASSERT_EQ(MedianOf(v, median).Value, r.Value) << f.Name << " n=" << n << " shuffled";
      }
    }
  }
}

}  // namespace
}  // namespace qz
