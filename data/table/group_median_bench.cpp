// Group medians at 10^3..10^7 values: one group of n values in several patterns (smooth,
// skewed, few distinct values, two far clusters, ascending, geometric) beside copying and
// std::nth_element; 10^6 / 10^7 values split into groups of 10 to 10^5 values, contiguous and
// (as the group set walks them) linked row by row across the whole array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "data/table/group_median.h"

namespace {

using qz::TQZGroupMedian;
using qz::TQZMedianSink;
using qz::TQZMedianStats;

// The underlying type is int64_t because a pattern travels as a benchmark argument and comes back
// through state.range(1).
enum TPattern : int64_t { pUniform, pSkewed, pFewDistinct, pTwoClusters, pAscending, pGeometric };

// The fixed default seed gives the histogram and the std::nth_element benchmarks the same values
// for the same n and pattern.
std::vector<double> MakeValues(int64_t n, int64_t pattern, uint64_t seed = 17) {
  std::mt19937_64 rng(seed);
  std::vector<double> v(static_cast<size_t>(n));
  switch (pattern) {
    case pUniform: {
      std::uniform_real_distribution<double> d(0, 1000);
      for (double& x : v) x = d(rng);
      break;
    }
    case pSkewed: {
      // The distribution's median is 1 but its mean is e^4.5, about 90, and its deviation is far
      // larger still. Mean - deviation then falls below the minimum, so the first window is the
      // whole range and the median sits in its lowest part.
      std::lognormal_distribution<double> d(0, 3);
      for (double& x : v) x = d(rng);
      break;
    }
    case pFewDistinct: {
      // Ten distinct values: the bin with the median holds equal values, so the bins can answer
      // without gathering.
      std::uniform_int_distribution<int> d(0, 9);
      for (double& x : v) x = d(rng);
      break;
    }
    case pTwoClusters: {
      std::normal_distribution<double> d(0, 1);
      // Even indexes lie around -1e6 and odd ones around 1e6. For an even n the two middle values
      // come from different clusters, and the median lies near 0, far from the values themselves.
      for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? 1e6 : -1e6) + d(rng);
      break;
    }
    case pAscending:
      for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
      break;
    case pGeometric: {
      std::geometric_distribution<int> d(0.05);
      // Powers of two crowd towards 0: in a window of about 0 to 1 a bin is 1/128 wide, so 2^-8
      // and everything smaller share the lowest bin until the window narrows. The cap of 1000
      // keeps the results above the subnormal range.
      for (double& x : v) x = std::ldexp(1.0, -std::min(d(rng), 1000));
      break;
    }
  }
  return v;
}

TQZMedianStats StatsOf(const double* first, const double* last) {
  TQZMedianStats s;
  for (const double* p = first; p != last; ++p) s.Add(*p);
  return s;
}

void BM_MedianOneGroup(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<double> v = MakeValues(n, state.range(1));
  // Computed outside the timed loop, as a caller would have gathered them while reading its rows.
  const TQZMedianStats stats = StatsOf(v.data(), v.data() + n);
  // Declared outside the loop so that its working storage is reused from one iteration to the
  // next.
  TQZGroupMedian median;
  for (auto _ : state) {
    const auto r = median.Calculate(stats, [&](TQZMedianSink& sink) {
      for (const double x : v) sink.Add(x);
      return true;
    });
    benchmark::DoNotOptimize(r.Value);
  }
  // Both counters describe the last calculation; the iterations repeat the same work, so it stands
  // for them all.
  state.counters["walks"] = median.LastWalks();
  state.counters["gathered"] = static_cast<double>(median.LastGathered());
  state.SetItemsProcessed(state.iterations() * n);
}

// The plain way: copy the values and select with std::nth_element (plus the next value for an
// even count).
void BM_NthElementOneGroup(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<double> v = MakeValues(n, state.range(1));
  std::vector<double> work;
  for (auto _ : state) {
    // std::nth_element reorders its input, so each iteration needs a fresh copy, and the copying
    // is part of the measured cost.
    work.assign(v.begin(), v.end());
    const auto mid = work.begin() + (n - 1) / 2;
    std::nth_element(work.begin(), mid, work.end());
    double m = *mid;
    // After the selection nothing behind mid is smaller than *mid, so the least value there is the
    // upper middle one. For n = 1000, mid is index 499 and the minimum is what sorting would put
    // at 500.
    if (n % 2 == 0) m = (m + *std::min_element(mid + 1, work.end())) / 2;
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void OneGroupArgs(benchmark::internal::Benchmark* b) {
  // 1000 values are still selected whole. 10000 already exceeds MedianKeptLimit (8000), so from
  // there on the first walk goes to the histogram without keeping values.
  for (const int64_t n : {1000, 10000, 100000, 1000000, 10000000}) b->Args({n, pUniform});
  for (const int64_t p : {pSkewed, pFewDistinct, pTwoClusters, pAscending, pGeometric})
    for (const int64_t n : {1000000, 10000000}) b->Args({n, p});
}

// Values in groups of g values each (contiguous), a median per group.
void BM_MedianManyGroups(benchmark::State& state) {
  const int64_t total = state.range(0);
  const int64_t g = state.range(1);
  const std::vector<double> v = MakeValues(total, pUniform);
  std::vector<TQZMedianStats> stats;
  for (int64_t first = 0; first < total; first += g)
    stats.push_back(StatsOf(v.data() + first, v.data() + std::min(total, first + g)));
  TQZGroupMedian median;
  for (auto _ : state) {
    double acc = 0;
    for (size_t i = 0; i < stats.size(); ++i) {
      const double* first = v.data() + static_cast<int64_t>(i) * g;
      // Add counts each value, so Count is the group's length and a shorter last group needs no
      // case of its own.
      const double* last = first + stats[i].Count;
      acc += median
                 .Calculate(stats[i],
                            [&](TQZMedianSink& sink) {
                              for (const double* p = first; p != last; ++p) sink.Add(*p);
                              return true;
                            })
                 .Value;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.counters["groups"] = static_cast<double>(stats.size());
  state.SetItemsProcessed(state.iterations() * total);
}

void ManyGroupsArgs(benchmark::internal::Benchmark* b) {
  for (const int64_t total : {1000000, 10000000})
    for (const int64_t g : {10, 100, 1000, 10000, 100000}) b->Args({total, g});
}

// Rows spread over groups at random and linked per group from the last row back to the first,
// as the group set links them: every walk follows the chain through the whole value array.
struct TChainedGroups {
  std::vector<double> Values;
  // The previous row of the same group, or -1 at the group's first row.
  std::vector<int64_t> Prev;
  // The row where a group's chain starts, or -1 for a group that got no rows.
  std::vector<int64_t> Last;
  std::vector<TQZMedianStats> Stats;
};

TChainedGroups MakeChained(int64_t rows, int64_t groupSize) {
  TChainedGroups t;
  t.Values = MakeValues(rows, pUniform);
  // At least one group, since the group number below is taken modulo this count.
  const int64_t groups = std::max<int64_t>(1, rows / groupSize);
  t.Prev.assign(static_cast<size_t>(rows), -1);
  t.Last.assign(static_cast<size_t>(groups), -1);
  t.Stats.assign(static_cast<size_t>(groups), TQZMedianStats{});
  std::mt19937_64 rng(5);
  for (int64_t r = 0; r < rows; ++r) {
    // Random assignment makes group sizes vary around groupSize, so with 1000 some groups are
    // selected whole and others go through the histogram.
    const size_t g = static_cast<size_t>(rng() % static_cast<uint64_t>(groups));
    // The old chain start must be saved before the next line replaces it. If a group gets rows 3
    // and then 7, Prev[3] is -1, Prev[7] is 3 and Last is 7, so a walk visits 7, then 3.
    t.Prev[static_cast<size_t>(r)] = t.Last[g];
    t.Last[g] = r;
    t.Stats[g].Add(t.Values[static_cast<size_t>(r)]);
  }
  return t;
}

void BM_MedianChained(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const TChainedGroups t = MakeChained(rows, state.range(1));
  TQZGroupMedian median;
  int64_t walks = 0;
  for (auto _ : state) {
    double acc = 0;
    // Reset per iteration, so the counter below reports the walks of one round over the groups,
    // not of the whole run.
    walks = 0;
    for (size_t g = 0; g < t.Last.size(); ++g) {
      acc +=
          median
              .Calculate(t.Stats[g],
                         [&](TQZMedianSink& sink) {
                           // An empty group starts at -1 and feeds nothing; its result has Value 0
                           // and leaves acc unchanged.
                           for (int64_t r = t.Last[g]; r >= 0; r = t.Prev[static_cast<size_t>(r)])
                             sink.Add(t.Values[static_cast<size_t>(r)]);
                           return true;
                         })
              .Value;
      walks += median.LastWalks();
    }
    benchmark::DoNotOptimize(acc);
  }
  state.counters["groups"] = static_cast<double>(t.Last.size());
  state.counters["walks/group"] = static_cast<double>(walks) / static_cast<double>(t.Last.size());
  state.SetItemsProcessed(state.iterations() * rows);
}

// The plain way over the same chains: gather every value of a group, then std::nth_element.
void BM_NthElementChained(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const TChainedGroups t = MakeChained(rows, state.range(1));
  std::vector<double> work;
  for (auto _ : state) {
    double acc = 0;
    for (size_t g = 0; g < t.Last.size(); ++g) {
      work.clear();
      for (int64_t r = t.Last[g]; r >= 0; r = t.Prev[static_cast<size_t>(r)])
        work.push_back(t.Values[static_cast<size_t>(r)]);
      // An empty group has no middle value, and size() - 1 would wrap around in unsigned
      // arithmetic.
      if (work.empty()) continue;
      const auto mid = work.begin() + static_cast<std::ptrdiff_t>((work.size() - 1) / 2);
      std::nth_element(work.begin(), mid, work.end());
      double m = *mid;
      if (work.size() % 2 == 0) m = (m + *std::min_element(mid + 1, work.end())) / 2;
      acc += m;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.counters["groups"] = static_cast<double>(t.Last.size());
  state.SetItemsProcessed(state.iterations() * rows);
}

void ChainedArgs(benchmark::internal::Benchmark* b) {
  // The sizes straddle the limits: about 1000 rows lies at the selection limit, 2000 is normally
  // answered by one walk from kept values, and 10000 and more usually start without keeping any.
  for (const int64_t rows : {1000000, 10000000})
    for (const int64_t g : {10, 1000, 2000, 10000, 100000}) b->Args({rows, g});
}

BENCHMARK(BM_MedianOneGroup)->Apply(OneGroupArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NthElementOneGroup)->Apply(OneGroupArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MedianManyGroups)->Apply(ManyGroupsArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianChained)->Apply(ChainedArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NthElementChained)->Apply(ChainedArgs)->Unit(benchmark::kMillisecond);

}  // namespace
