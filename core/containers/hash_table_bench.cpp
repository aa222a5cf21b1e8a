// Insert and find of 1M keys: the ordered table (plain and thread-safe) against std::map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "core/containers/hash_table.h"

namespace {

// SetItemsProcessed multiplies this by the iteration count, so the reported rate is per key and
// not per pass.
constexpr int kKeys = 1'000'000;

const std::vector<int64_t>& IntKeys() {
  // Built once on the first call and shared by the benchmarks that follow. The fixed seed gives
  // the table and the map the same keys in the same order, and callers fetch the keys before their
  // timed loop, so generation is not measured.
  static const std::vector<int64_t> keys = [] {
    std::vector<int64_t> k(kKeys);
    std::mt19937_64 rng(1);
    for (auto& x : k) x = static_cast<int64_t>(rng());
    return k;
  }();
  return keys;
}

const std::vector<std::string>& StringKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(kKeys);
    // Each string comes from the integer key at the same index, for example -5 gives "key-5". The
    // shared prefix makes a comparison pass three equal characters before two keys can differ.
    for (int64_t x : IntKeys()) k.push_back("key" + std::to_string(x));
    return k;
  }();
  return keys;
}

// Runs at the start of each table benchmark, before the table is created, so it has to tolerate
// repeated calls.
void Init() { qz::InitializeModules(); }

template <class K>
const std::vector<K>& Keys() {
  if constexpr (std::is_same_v<K, int64_t>)
    return IntKeys();
  else
    return StringKeys();
}

template <class K>
void BM_TableInsert(benchmark::State& state) {
  Init();
  const auto& keys = Keys<K>();
  for (auto _ : state) {
    // The table is created and destroyed inside the timed loop, so freeing its nodes counts too,
    // as it does for the map.
    qz::THashTable<K, int64_t> t(state.range(0) != 0);
    for (int i = 0; i < kKeys; ++i) t.AddValue(keys[i], i);
    benchmark::DoNotOptimize(t.Count());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class K>
void BM_MapInsert(benchmark::State& state) {
  const auto& keys = Keys<K>();
  for (auto _ : state) {
    std::map<K, int64_t> m;
    for (int i = 0; i < kKeys; ++i) m.emplace(keys[i], i);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class K>
void BM_TableFind(benchmark::State& state) {
  Init();
  const auto& keys = Keys<K>();
  qz::THashTable<K, int64_t> t(state.range(0) != 0);
  for (int i = 0; i < kKeys; ++i) t.AddValue(keys[i], i);
  for (auto _ : state) {
    int64_t sum = 0, v = 0;
    // Every lookup hits. With distinct keys the sum is 499,999,500,000, which needs 64 bits.
    for (int i = 0; i < kKeys; ++i)
      if (t.TryGetValue(keys[i], v)) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class K>
void BM_MapFind(benchmark::State& state) {
  const auto& keys = Keys<K>();
  std::map<K, int64_t> m;
  for (int i = 0; i < kKeys; ++i) m.emplace(keys[i], i);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) {
      auto it = m.find(keys[i]);
      if (it != m.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Argument: 0 plain table, 1 thread-safe table.
BENCHMARK(BM_TableInsert<int64_t>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The map benchmarks read no range, so they take no argument.
BENCHMARK(BM_MapInsert<int64_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFind<int64_t>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind<int64_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableInsert<std::string>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapInsert<std::string>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFind<std::string>)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFind<std::string>)->Unit(benchmark::kMillisecond);

}  // namespace
