// The system's in-place sorts against the standard library on 10M random values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/sorting.h"

namespace {

constexpr int64_t kCount = 10'000'000;

// Built once, on the first call, and shared by the integer benchmarks. The fixed seed gives each
// of them the same values. The call is an argument of Run, so generating the data happens before
// the timed loop starts.
const std::vector<int64_t>& Int64Data() {
  static const std::vector<int64_t> data = [] {
    std::mt19937_64 rng(1);
    std::vector<int64_t> v(kCount);
    for (auto& x : v) x = static_cast<int64_t>(rng());
    return v;
  }();
  return data;
}

const std::vector<double>& DoubleData() {
  static const std::vector<double> data = [] {
    std::mt19937_64 rng(2);
    // The range holds no NaN, which std::sort needs for a valid ordering with <.
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> v(kCount);
    for (auto& x : v) x = dist(rng);
    return v;
  }();
  return data;
}

template <class T, class Sort>
void Run(benchmark::State& state, const std::vector<T>& source, Sort sort) {
  std::vector<T> v;
  for (auto _ : state) {
    state.PauseTiming();
    // The sorts work in place, so every iteration needs a fresh unsorted copy; without it the
    // second one would time already sorted input. The copy is made while the timer is paused.
    v = source;
    state.ResumeTiming();
    sort(v);
    benchmark::DoNotOptimize(v.data());
  }
  // Assumes that source holds kCount elements; three iterations report 30 million items.
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SortInt64Buffer(benchmark::State& s) {
  Run(s, Int64Data(), [](auto& v) { qz::SortInt64Buffer(v.data(), std::ssize(v)); });
}
void BM_StdSortInt64(benchmark::State& s) {
  Run(s, Int64Data(), [](auto& v) { std::sort(v.begin(), v.end()); });
}
void BM_StdStableSortInt64(benchmark::State& s) {
  Run(s, Int64Data(), [](auto& v) { std::stable_sort(v.begin(), v.end()); });
}
void BM_SortDoubleBuffer(benchmark::State& s) {
  Run(s, DoubleData(), [](auto& v) { qz::SortDoubleBuffer(v.data(), std::ssize(v)); });
}
void BM_StdSortDouble(benchmark::State& s) {
  Run(s, DoubleData(), [](auto& v) { std::sort(v.begin(), v.end()); });
}
void BM_StdStableSortDouble(benchmark::State& s) {
  Run(s, DoubleData(), [](auto& v) { std::stable_sort(v.begin(), v.end()); });
}
// The stable index sort against std::stable_sort of an index permutation.
void BM_MergeSortIndexByFloat(benchmark::State& s) {
  const auto& d = DoubleData();
  for (auto _ : s) {
    qz::TArray<int64_t> index;
    // The data is only read, so no copy or pause is needed. The second argument is the last index,
    // hence the - 1.
    qz::MergeSortIndexByFloat(d.data(), std::ssize(d) - 1, index);
    benchmark::DoNotOptimize(index.Data());
  }
}
void BM_StdStableSortIndexDouble(benchmark::State& s) {
  const auto& d = DoubleData();
  for (auto _ : s) {
    // Allocating and filling the permutation stays inside the timed part, because
    // MergeSortIndexByFloat does the same work within its call.
    std::vector<int64_t> index(d.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int64_t>(i);
    std::stable_sort(index.begin(), index.end(), [&](int64_t a, int64_t b) { return d[a] < d[b]; });
    benchmark::DoNotOptimize(index.data());
  }
}

// The iteration count is fixed at 3 instead of being chosen by the library, so the rows rest on
// equally many runs.
BENCHMARK(BM_SortInt64Buffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortInt64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdStableSortInt64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortDoubleBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdStableSortDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeSortIndexByFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdStableSortIndexDouble)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
