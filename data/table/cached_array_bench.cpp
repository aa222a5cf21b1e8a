// Cached arrays against std::vector at 10^3..10^6 items: appending one by one (the class's
// Add and the interface's), sizing once and filling, appending strings, and reading back
// through the interface.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/table/cached_array.h"

namespace {

using qz::IArrayBuilder;
using qz::Make;
using qz::Ref;
using qz::TQZBaseIntCachedArray;
using qz::TQZStringCachedArray;

// The baseline reserves nothing, so the timing includes the reallocations of a growing vector, as
// well as its destruction at the end of each pass.
void BM_VectorPushBack(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::vector<int64_t> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CachedIntAdd(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    auto a = Make<TQZBaseIntCachedArray>();
    for (int64_t i = 0; i < n; ++i) a->Add(i);
    // Handing the data pointer to the library keeps the compiler from dropping the fill as dead
    // work.
    benchmark::DoNotOptimize(a->Data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CachedIntAddByInterface(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    // The builder reference keeps the array alive once the temporary returned by Make is gone.
    Ref<IArrayBuilder<int64_t>> a = Make<TQZBaseIntCachedArray>()->AsBuilder();
    // The raw pointer takes the Ref's own access out of the loop, so the difference from
    // BM_CachedIntAdd is the call through the interface.
    IArrayBuilder<int64_t>* b = a.get();
    for (int64_t i = 0; i < n; ++i) b->Add(i);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CachedIntSetCountAndFill(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    auto a = Make<TQZBaseIntCachedArray>();
    // On a new array this allocates room for exactly n items, so the fill never grows it. The data
    // pointer must be fetched afterwards, since the buffer is made here.
    a->set_Count(n);
    int64_t* p = a->Data();
    for (int64_t i = 0; i < n; ++i) p[i] = i;
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorResizeAndFill(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    // The vector's constructor zeroes the n items before the loop overwrites them, and that extra
    // pass is part of the measured time.
    std::vector<int64_t> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CachedIntReadByInterface(benchmark::State& state) {
  const int64_t n = state.range(0);
  // The array is built and filled before the timed loop, so only the reads count.
  auto a = Make<TQZBaseIntCachedArray>();
  a->set_Count(n);
  for (int64_t i = 0; i < n; ++i) (*a)[i] = i;
  Ref<IArrayBuilder<int64_t>> r = a->AsBuilder();
  for (auto _ : state) {
    // The sum gives each read a use; at 1,000,000 items it is 499,999,500,000, far inside 64 bits.
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += r->get_Items(i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_CachedStringAdd(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string text(24, 's');  // a heap string each
  for (auto _ : state) {
    auto a = Make<TQZStringCachedArray>();
    for (int64_t i = 0; i < n; ++i) a->Add(text);
    benchmark::DoNotOptimize(a->Data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorStringPushBack(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string text(24, 's');
  for (auto _ : state) {
    std::vector<std::string> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(text);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Stands for a chain of two calls on the registered benchmark, so it fits only after an arrow. It
// gives four runs each: 1,000, 10,000, 100,000 and 1,000,000 items.
#define SIZES RangeMultiplier(10)->Range(1000, 1'000'000)
BENCHMARK(BM_VectorPushBack)->SIZES;
BENCHMARK(BM_CachedIntAdd)->SIZES;
BENCHMARK(BM_CachedIntAddByInterface)->SIZES;
BENCHMARK(BM_VectorResizeAndFill)->SIZES;
BENCHMARK(BM_CachedIntSetCountAndFill)->SIZES;
BENCHMARK(BM_CachedIntReadByInterface)->SIZES;
BENCHMARK(BM_VectorStringPushBack)->SIZES;
BENCHMARK(BM_CachedStringAdd)->SIZES;

}  // namespace
