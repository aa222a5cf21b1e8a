// The system's in-place sorts against the standard library and, as the reference for the
// value sorts, Boost's pattern-defeating quicksort: 10M random values, and the value sorts on
// the shapes that trouble quicksorts at 10^4..10^7 elements.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/sort/pdqsort/pdqsort.hpp>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "core/containers/sorting.h"
#include "core/testing/sort_inputs.h"

namespace {

// Each of the 10M elements takes 8 bytes, so a run holds about 80 MB of source data plus a working
// copy of the same size.
constexpr int64_t kCount = 10'000'000;

// The vector is built on the first call and kept for the life of the process. Because the seed is
// fixed, the integer benchmarks all start from identical data. The result is const and shared, so
// a sort has to work on a copy, which Run makes.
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
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> v(kCount);
    for (auto& x : v) x = dist(rng);
    return v;
  }();
  return data;
}

// Times sort on a fresh copy of source in every iteration. Without the copy, the second iteration
// would receive the output of the first and measure already sorted input.
template <class T, class Sort>
void Run(benchmark::State& state, const std::vector<T>& source, Sort sort) {
  // Declared outside the loop so that later assignments can reuse the capacity gained in the first
  // one.
  std::vector<T> v;
  for (auto _ : state) {
    // The copy is made while the clock is stopped, so only the sort itself is timed.
    state.PauseTiming();
    v = source;
    state.ResumeTiming();
    sort(v);
    // The sorted values are not read afterwards; this keeps the compiler from treating the sort as
    // dead work.
    benchmark::DoNotOptimize(v.data());
  }
  // Reports throughput in elements: 3 iterations over 10M values count as 30M items.
  state.SetItemsProcessed(state.iterations() * std::ssize(source));
}

void BM_SortInt64Buffer(benchmark::State& s) {
  Run(s, Int64Data(), [](auto& v) { qz::SortInt64Buffer(v.data(), std::ssize(v)); });
}
void BM_StdSortInt64(benchmark::State& s) {
  Run(s, Int64Data(), [](auto& v) { std::sort(v.begin(), v.end()); });
}
void BM_PdqSortInt64(benchmark::State& s) {
  Run(s, Int64Data(), [](auto& v) { boost::sort::pdqsort_branchless(v.begin(), v.end()); });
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
void BM_PdqSortDouble(benchmark::State& s) {
  Run(s, DoubleData(), [](auto& v) { boost::sort::pdqsort_branchless(v.begin(), v.end()); });
}
void BM_StdStableSortDouble(benchmark::State& s) {
  Run(s, DoubleData(), [](auto& v) { std::stable_sort(v.begin(), v.end()); });
}
// The stable index sort against std::stable_sort of an index permutation.
void BM_MergeSortIndexByFloat(benchmark::State& s) {
  // Fetched before the loop so that generating the data on first use is not timed.
  const auto& d = DoubleData();
  for (auto _ : s) {
    qz::TArray<int64_t> index;
    // The second argument is the highest index, not the count: 10,000,000 elements give 9,999,999.
    // The sort leaves the data in place, so no untimed copy is needed here.
    qz::MergeSortIndexByFloat(d.data(), std::ssize(d) - 1, index);
    benchmark::DoNotOptimize(index.Data());
  }
}
void BM_StdStableSortIndexDouble(benchmark::State& s) {
  const auto& d = DoubleData();
  for (auto _ : s) {
    // Allocating and filling the index is timed, as the rival above also starts each iteration
    // with an empty index array.
    std::vector<int64_t> index(d.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int64_t>(i);
    // The index starts in ascending order, so stability leaves equal values in input order, the
    // same rule the merge sort follows.
    std::stable_sort(index.begin(), index.end(), [&](int64_t a, int64_t b) { return d[a] < d[b]; });
    benchmark::DoNotOptimize(index.data());
  }
}

BENCHMARK(BM_SortInt64Buffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortInt64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PdqSortInt64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdStableSortInt64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortDoubleBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PdqSortDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdStableSortDouble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeSortIndexByFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdStableSortIndexDouble)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------------------
// Value sorts by input shape. Argument 0 selects the shape, argument 1 the size.

enum Shape : int64_t {
  // The enumerators serve as benchmark arguments and as subscripts of kShapeNames, so a new shape
  // needs its name at the same position and must come before kShapeCount, which bounds the
  // registration loops.
  kRandom,
  kSorted,
  kReversed,
  kAllEqual,
  kDistinct16,
  kOrganPipe,
  kSawtooth,
  kSortedPlusRandom,
  kAgainstMiddlePivot,
  kShapeCount
};

const char* const kShapeNames[] = {"random",    "sorted",      "reversed",
                                   "all_equal", "16_distinct", "organ_pipe",
                                   "sawtooth",  "sorted+1%",   "anti_quicksort"};

// Builds n values of the given shape. An unlisted shape yields n zeros, since the vector starts
// out zeroed.
std::vector<int64_t> MakeShape(int64_t shape, int64_t n) {
  // The seed depends only on shape and size, so competing sorts get the same data: shape 7 at
  // 10,000 elements seeds with 17,000.
  std::mt19937_64 rng(static_cast<uint64_t>(shape * 1000 + n));
  std::vector<int64_t> v(n);
  switch (shape) {
    case kRandom:
      for (auto& x : v) x = static_cast<int64_t>(rng());
      break;
    case kSorted:
      std::iota(v.begin(), v.end(), 0);
      break;
    case kReversed:
      for (int64_t i = 0; i < n; ++i) v[i] = n - i;
      break;
    case kAllEqual:
      std::fill(v.begin(), v.end(), 42);
      break;
    case kDistinct16:
      for (auto& x : v) x = static_cast<int64_t>(rng() % 16);
      break;
    case kOrganPipe:
      // Rises, then falls: n = 10 gives 0 1 2 3 4 5 4 3 2 1.
      for (int64_t i = 0; i < n; ++i) v[i] = i < n / 2 ? i : n - i;
      break;
    case kSawtooth:
      // Repeated ascending runs: n = 10,000 gives a period of 313, hence 31 full teeth and a
      // shorter last one. Adding 1 keeps the divisor above zero when n is under 32.
      for (int64_t i = 0; i < n; ++i) v[i] = i % (n / 32 + 1);
      break;
    case kSortedPlusRandom:
      std::iota(v.begin(), v.end(), 0);
      // Overwrites at most 1% of the positions, as a position may be drawn twice; below 100
      // elements nothing changes.
      for (int64_t k = 0; k < n / 100; ++k)
        v[rng() % static_cast<uint64_t>(n)] = static_cast<int64_t>(rng());
      break;
    case kAgainstMiddlePivot:
      v = qz::testing::AgainstMiddlePivot(n);
      break;
    default:
      break;
  }
  return v;
}

// Argument 0 is the shape and argument 1 the size. The source is built once per call, ahead of the
// timed loop.
template <class Sort>
void RunShape(benchmark::State& state, Sort sort) {
  const auto source = MakeShape(state.range(0), state.range(1));
  state.SetLabel(kShapeNames[state.range(0)]);
  Run(state, source, sort);
}

void BM_ShapeSortInt64Buffer(benchmark::State& s) {
  RunShape(s, [](auto& v) { qz::SortInt64Buffer(v.data(), std::ssize(v)); });
}
void BM_ShapeStdSort(benchmark::State& s) {
  RunShape(s, [](auto& v) { std::sort(v.begin(), v.end()); });
}
void BM_ShapePdqSort(benchmark::State& s) {
  RunShape(s, [](auto& v) { boost::sort::pdqsort_branchless(v.begin(), v.end()); });
}
// The same shapes as reals (without NaN or mixed zeros).
void BM_ShapeSortDoubleBuffer(benchmark::State& s) {
  // Converting from integers cannot produce NaN or -0, since integer 0 becomes +0, so this input
  // stays off the path for mixed zeros.
  const auto ints = MakeShape(s.range(0), s.range(1));
  const std::vector<double> source(ints.begin(), ints.end());
  s.SetLabel(kShapeNames[s.range(0)]);
  Run(s, source, [](auto& v) { qz::SortDoubleBuffer(v.data(), std::ssize(v)); });
}
void BM_ShapePdqSortDouble(benchmark::State& s) {
  const auto ints = MakeShape(s.range(0), s.range(1));
  const std::vector<double> source(ints.begin(), ints.end());
  s.SetLabel(kShapeNames[s.range(0)]);
  Run(s, source, [](auto& v) { boost::sort::pdqsort_branchless(v.begin(), v.end()); });
}

// Reals with both signed zeros (one -0 and one +0 placed in the shape) keep the quicksort
// steps; the reference sorts the same data.
std::vector<double> ShapeWithBothZeros(int64_t shape, int64_t n) {
  const auto ints = MakeShape(shape, n);
  std::vector<double> v(ints.begin(), ints.end());
  // For n = 10,000 the zeros go to positions 3,333 and 6,666, so a sorted shape gains two values
  // out of place.
  v[static_cast<size_t>(n / 3)] = -0.0;
  v[static_cast<size_t>(2 * n / 3)] = 0.0;
  return v;
}
void BM_ShapeSortDoubleBothZeros(benchmark::State& s) {
  s.SetLabel(kShapeNames[s.range(0)]);
  Run(s, ShapeWithBothZeros(s.range(0), s.range(1)),
      [](auto& v) { qz::SortDoubleBuffer(v.data(), std::ssize(v)); });
}
void BM_ShapePdqSortDoubleBothZeros(benchmark::State& s) {
  s.SetLabel(kShapeNames[s.range(0)]);
  Run(s, ShapeWithBothZeros(s.range(0), s.range(1)),
      [](auto& v) { boost::sort::pdqsort_branchless(v.begin(), v.end()); });
}

// Registers 9 shapes at 3 sizes, 27 runs in all. The order within Args must match the range(0) and
// range(1) reads in the benchmarks.
void ShapesUpToAMillion(benchmark::internal::Benchmark* b) {
  for (int64_t shape = 0; shape < kShapeCount; ++shape)
    for (int64_t n : {10'000, 100'000, 1'000'000}) b->Args({shape, n});
  b->Unit(benchmark::kMicrosecond);
}

// The same grid with a fourth size of 10M, giving 36 runs.
void Shapes(benchmark::internal::Benchmark* b) {
  for (int64_t shape = 0; shape < kShapeCount; ++shape)
    for (int64_t n : {10'000, 100'000, 1'000'000, 10'000'000}) b->Args({shape, n});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ShapeSortInt64Buffer)->Apply(Shapes);
BENCHMARK(BM_ShapePdqSort)->Apply(Shapes);
BENCHMARK(BM_ShapeStdSort)->Apply(Shapes);
BENCHMARK(BM_ShapeSortDoubleBuffer)->Apply(Shapes);
BENCHMARK(BM_ShapePdqSortDouble)->Apply(Shapes);
// Both signed-zero benchmarks use the same smaller grid, so each result has a counterpart of equal
// shape and size.
BENCHMARK(BM_ShapeSortDoubleBothZeros)->Apply(ShapesUpToAMillion);
BENCHMARK(BM_ShapePdqSortDoubleBothZeros)->Apply(ShapesUpToAMillion);

}  // namespace
