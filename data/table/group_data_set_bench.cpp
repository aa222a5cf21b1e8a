// Grouping a materialised table: rows of a String key of 100 values, an Integer key, an
// Integer and a Float fact, sizes 10^4..10^6 rows. Low cardinality (100 string groups, sum and
// average), high cardinality (n / 10 integer groups, sum and count; and with the String key
// beside it, keys re-read from the rows instead of cached), every key distinct with keys
// re-read, runs of equal keys (sorted input) and medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/group_data_set.h"

namespace {

using namespace qz;

enum TShape { kShuffled, kSorted };

// The table of n rows: (id1 String of 100, id3 Integer of n / 10 values or all distinct, v1
// Integer 1..5, v3 Float).
TQZVariantCachedDataSet* MakeTable(int64_t n, TShape shape, bool distinct) {
  static std::map<std::tuple<int64_t, int, bool>, Owned<TQZVariantCachedDataSet>> tables;
  static const bool registered = [] {
    InitializeModules();
    RegisterDataModule();
    return true;
  }();
  (void)registered;
  auto& slot = tables[{n, shape, distinct}];
  if (slot) return slot.get();
  slot = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = slot->ColumnDefs();
  const TQZDataType types[] = {dtString, dtInteger, dtInteger, dtFloat};
  for (int32_t c = 0; c < 4; ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(std::string(1, static_cast<char>('a' + c)));
    def->set_DataType(types[c]);
  }
  slot->set_CacheStrings(true);
  std::vector<TQZStringRef> dictionary;
  for (int i = 0; i < 100; ++i) dictionary.emplace_back("id" + std::to_string(1000 + i));
  std::mt19937_64 rng(7);
  const int64_t groups = distinct ? n : std::max<int64_t>(1, n / 10);
  Ref<IQZBracketedActivatable> brackets = slot->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  slot->PrepareRowsCapacity(n);
  for (int64_t r = 0; r < n; ++r) {
    slot->Append();
    const int64_t key = shape == kSorted ? r * groups / n : static_cast<int64_t>(rng() % groups);
    const int64_t id3 = distinct && shape == kShuffled ? (r * 2654435761) % n : key;
    slot->SetAsCountedString(
        0, dictionary[static_cast<size_t>(shape == kSorted ? r * 100 / n : rng() % 100)]);
    slot->SetAsInteger(1, id3);
    slot->SetAsInteger(2, static_cast<int64_t>(rng() % 5) + 1);
    slot->SetAsFloat(3, static_cast<double>(rng() % 10000) / 100);
    slot->Post();
  }
  brackets->EndOperation(cookie);
  return slot.get();
}

void Run(benchmark::State& state, TQZVariantCachedDataSet* table, std::vector<int32_t> keys,
         std::vector<int32_t> facts, std::vector<TQZGroupDataFunction> functions, bool cached,
         bool medians = false) {
  const int64_t n = state.range(0);
  int64_t groups = 0;
  for (auto _ : state) {
    Owned<TQZGroupDataSet> g(New<TQZGroupDataSet>(
        Ref<IQZDataSource>(static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(table))),
        keys, facts, functions, std::vector<TQZGroupDataConcatInfo>{}, nullptr, nullptr, cached));
    if (medians) g->CalculateMedians();
    groups = g->Count();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_GroupLowCardinality(benchmark::State& state) {
  Run(state, MakeTable(state.range(0), kShuffled, false), {0}, {2, 3}, {gdSum, gdAvg}, true);
}
BENCHMARK(BM_GroupLowCardinality)->RangeMultiplier(10)->Range(10000, 1000000);

void BM_GroupHighCardinality(benchmark::State& state) {
  Run(state, MakeTable(state.range(0), kShuffled, false), {1}, {2, 2}, {gdSum, gdCount}, true);
}
BENCHMARK(BM_GroupHighCardinality)->RangeMultiplier(10)->Range(10000, 1000000);

void BM_GroupHighCardinalityReRead(benchmark::State& state) {
  Run(state, MakeTable(state.range(0), kShuffled, false), {1, 0}, {2}, {gdSum}, false);
}
BENCHMARK(BM_GroupHighCardinalityReRead)->RangeMultiplier(10)->Range(10000, 1000000);

void BM_GroupDistinctKeysReRead(benchmark::State& state) {
  Run(state, MakeTable(state.range(0), kShuffled, true), {1}, {3}, {gdSum}, false);
}
BENCHMARK(BM_GroupDistinctKeysReRead)->RangeMultiplier(10)->Range(10000, 1000000);

void BM_GroupSortedRuns(benchmark::State& state) {
  Run(state, MakeTable(state.range(0), kSorted, false), {0, 1}, {3}, {gdSum}, true);
}
BENCHMARK(BM_GroupSortedRuns)->RangeMultiplier(10)->Range(10000, 1000000);

void BM_GroupMedianAndStdDev(benchmark::State& state) {
  Run(state, MakeTable(state.range(0), kShuffled, false), {0}, {3, 3}, {gdMedian, gdStdDev}, true,
      true);
}
BENCHMARK(BM_GroupMedianAndStdDev)->RangeMultiplier(10)->Range(10000, 1000000);

}  // namespace
