// Group medians at 10^3..10^7 values: one group of n values in several patterns (smooth,
// skewed, few distinct values, two far clusters, ascending, geometric) beside copying and
// std::nth_element, and 10^6 / 10^7 values split into groups of 10 to 10^5 values.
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

enum TPattern : int64_t { pUniform, pSkewed, pFewDistinct, pTwoClusters, pAscending, pGeometric };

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
      std::lognormal_distribution<double> d(0, 3);
      for (double& x : v) x = d(rng);
      break;
    }
    case pFewDistinct: {
      std::uniform_int_distribution<int> d(0, 9);
      for (double& x : v) x = d(rng);
      break;
    }
    case pTwoClusters: {
      std::normal_distribution<double> d(0, 1);
      for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? 1e6 : -1e6) + d(rng);
      break;
    }
    case pAscending:
      for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
      break;
    case pGeometric: {
      std::geometric_distribution<int> d(0.05);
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
  const TQZMedianStats stats = StatsOf(v.data(), v.data() + n);
  TQZGroupMedian median;
  for (auto _ : state) {
    const auto r = median.Calculate(stats, [&](TQZMedianSink& sink) {
      for (const double x : v) sink.Add(x);
      return true;
    });
    benchmark::DoNotOptimize(r.Value);
  }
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
    work.assign(v.begin(), v.end());
    const auto mid = work.begin() + (n - 1) / 2;
    std::nth_element(work.begin(), mid, work.end());
    double m = *mid;
    if (n % 2 == 0) m = (m + *std::min_element(mid + 1, work.end())) / 2;
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void OneGroupArgs(benchmark::internal::Benchmark* b) {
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

BENCHMARK(BM_MedianOneGroup)->Apply(OneGroupArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NthElementOneGroup)->Apply(OneGroupArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MedianManyGroups)->Apply(ManyGroupsArgs)->Unit(benchmark::kMillisecond);

}  // namespace
