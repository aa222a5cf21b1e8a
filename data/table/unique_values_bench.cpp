// Unique values: the distinct values of 10^3..10^6 values (one distinct value per 4 values, in
// random order) through the list builder (nodes in a linear heap), and value by value through
// the editable list's sorted inserts (10^3..10^5: each new value moves the later ones).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data/table/sys_heap.h"
#include "data/table/unique_values.h"

namespace {

using namespace qz;

// The generator starts from a constant seed, so equal n gives the same sequence in each run and in
// both integer benchmarks.
std::vector<int64_t> Values(int64_t n) {
  std::vector<int64_t> v(static_cast<size_t>(n));
  std::mt19937_64 rng(11);
  // The values fall in [0; n / 4]: for n = 1000 the remainder is taken by 251. The added 1 also
  // keeps the divisor above zero for n below 4.
  for (auto& x : v) x = static_cast<int64_t>(rng() % static_cast<uint64_t>(n / 4 + 1));
  return v;
}

void BM_BuildIntegers(benchmark::State& state) {
  const auto values = Values(state.range(0));
  for (auto _ : state) {
    // Declared before the list and the builder, so it is destroyed after them. A new heap per
    // iteration puts its allocations into the measured time.
    TQZLinearHeap heap;
    Owned<TQZCustomTypedList> list(NewTypedList(dtInteger));
    TQZUniqueValuesListBuilder b(list.get());
    b.SetHeap(&heap);
    b.BeginBuild();
    bool existed = false;
    for (int64_t v : values) b.AddInteger(v, existed);
    b.Finish();
    b.EndBuild();
    benchmark::DoNotOptimize(list->get_Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BuildStrings(benchmark::State& state) {
  const auto ints = Values(state.range(0));
  std::vector<std::string> values;
  values.reserve(ints.size());
  // The texts are made before the timed loop, so formatting them is not measured.
  for (int64_t v : ints) values.push_back("value " + std::to_string(v));
  for (auto _ : state) {
    TQZLinearHeap heap;
    Owned<TQZCustomTypedList> list(NewTypedList(dtString));
    TQZUniqueValuesListBuilder b(list.get());
    b.SetHeap(&heap);
    b.BeginBuild();
    bool existed = false;
    for (const std::string& v : values) b.AddString(v, existed);
    b.Finish();
    b.EndBuild();
    benchmark::DoNotOptimize(list->get_Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AddIntegers(benchmark::State& state) {
  const auto values = Values(state.range(0));
  for (auto _ : state) {
    Ref<TQZEditableUniqueValues> l = Make<TQZEditableUniqueValues>();
    l->SetDataType(dtInteger, true);
    for (int64_t v : values) l->AddVariant(Variant(v));
    // Reading the count through DoNotOptimize keeps the compiler from dropping the work as unused.
    benchmark::DoNotOptimize(l->get_Count());
  }
  // Counts the values offered, not the distinct ones, so the rates of the benchmarks compare
  // directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BuildIntegers)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_BuildStrings)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_AddIntegers)->RangeMultiplier(10)->Range(1000, 100000);

}  // namespace
