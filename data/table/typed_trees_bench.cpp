// Typed AVL trees: counting distinct keys of 10^3..10^6 values (one distinct key per 4 values)
// in random and ascending order (the path that rebalances most), nodes in a linear heap (arg 1)
// or from the memory manager (arg 0), with an 8-byte count per key. The tree is dropped in a
// release scope of the linear heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/table/typed_trees.h"

namespace {

using namespace qz;

std::vector<int64_t> Values(int64_t n, bool ascending) {
  std::vector<int64_t> v(static_cast<size_t>(n));
  std::mt19937_64 rng(7);
  for (int64_t i = 0; i < n; ++i)
    v[static_cast<size_t>(i)] = ascending ? i / 4 : static_cast<int64_t>(rng() % (n / 4 + 1));
  return v;
}

template <class Tree, class Add>
void Count(benchmark::State& state, const Add& add) {
  const bool useHeap = state.range(1) != 0;
  for (auto _ : state) {
    TQZLinearHeap heap;
    Tree tree;
    tree.SetHeap(useHeap ? &heap : nullptr);
    tree.SetDataSize(8);
    add(tree);
    benchmark::DoNotOptimize(tree.Count());
    HeapScope(useHeap ? &heap : nullptr, [&] { tree.Clear(); });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntegerKeys(benchmark::State& state, bool ascending) {
  const auto values = Values(state.range(0), ascending);
  Count<TQZValueIntAVLTree>(state, [&](TQZValueIntAVLTree& tree) {
    for (int64_t v : values) ++*static_cast<int64_t*>(tree.DataOf(tree.FindOrAddInteger(v)));
  });
}

void BM_FloatKeys(benchmark::State& state, bool ascending) {
  const auto ints = Values(state.range(0), ascending);
  std::vector<double> values(ints.begin(), ints.end());
  for (size_t i = 0; i < values.size(); i += 97)
    values[i] = std::numeric_limits<double>::quiet_NaN();
  Count<TQZFloatAVLTree>(state, [&](TQZFloatAVLTree& tree) {
    for (double v : values) ++*static_cast<int64_t*>(tree.DataOf(tree.FindOrAddFloat(v)));
  });
}

void BM_StringKeys(benchmark::State& state, bool ascending) {
  const auto ints = Values(state.range(0), ascending);
  std::vector<std::string> values;
  values.reserve(ints.size());
  char buf[32];
  for (int64_t v : ints) {
    std::snprintf(buf, sizeof buf, "id%012lld", static_cast<long long>(v));
    values.emplace_back(buf);
  }
  Count<TQZStringAVLTree>(state, [&](TQZStringAVLTree& tree) {
    for (const auto& v : values) ++*static_cast<int64_t*>(tree.DataOf(tree.FindOrAddString(v)));
  });
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1'000, 10'000, 100'000, 1'000'000})
    for (int64_t heap : {0, 1}) b->Args({n, heap});
  b->ArgNames({"n", "heap"})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_IntegerKeys, random, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_IntegerKeys, ascending, true)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_FloatKeys, random, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_StringKeys, random, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_StringKeys, ascending, true)->Apply(Sizes);

}  // namespace
