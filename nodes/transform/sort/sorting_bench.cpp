// The sorting kernel on a materialised table of n rows (10^5 .. 10^7): a Float key through the
// typed road (whole buffer) shuffled, already sorted, reversed, all equal and half null; an
// Integer key of n / 10 values through the keyed road with the default 4096 slots and with the
// whole buffer; two keys (String of 100 values, then Float) through the keyed road; a String
// key through the typed road.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/modules.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "nodes/transform/sort/sorting.h"

namespace {

using namespace qz;

enum TShape { kShuffled, kSorted, kReversed, kEqual, kHalfNull };

// (s String of 100 values, i Integer of n / 10 values, f Float shaped as asked).
TQZVariantCachedDataSet* MakeTable(int64_t n, TShape shape) {
  static std::map<std::tuple<int64_t, int>, Owned<TQZVariantCachedDataSet>> tables;
  static const bool registered = [] {
    InitializeModules();
    RegisterDataModule();
    return true;
  }();
  (void)registered;
  auto& slot = tables[{n, shape}];
  if (slot) return slot.get();
  slot = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = slot->ColumnDefs();
  const TQZDataType types[] = {dtString, dtInteger, dtFloat};
  for (int32_t c = 0; c < 3; ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(std::string(1, static_cast<char>('a' + c)));
    def->set_DataType(types[c]);
  }
  slot->set_CacheStrings(true);
  std::vector<TQZStringRef> dictionary;
  for (int i = 0; i < 100; ++i)
    dictionary.emplace_back("id" + std::to_string(1000 + (i * 37) % 100));
  std::mt19937_64 rng(7);
  Ref<IQZBracketedActivatable> brackets = slot->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  slot->PrepareRowsCapacity(n);
  for (int64_t r = 0; r < n; ++r) {
    slot->Append();
    slot->SetAsCountedString(0, dictionary[static_cast<size_t>(rng() % 100)]);
    slot->SetAsInteger(
        1, static_cast<int64_t>(rng() % static_cast<uint64_t>(std::max<int64_t>(1, n / 10))));
    const double f = static_cast<double>(rng() % 1000000) / 100;
    switch (shape) {
      case kSorted:
        slot->SetAsFloat(2, static_cast<double>(r));
        break;
      case kReversed:
        slot->SetAsFloat(2, static_cast<double>(n - r));
        break;
      case kEqual:
        slot->SetAsFloat(2, 1.0);
        break;
      case kHalfNull:
        if (r % 2 == 0) slot->SetAsFloat(2, f);
        break;
      default:
        slot->SetAsFloat(2, f);
        break;
    }
    slot->Post();
  }
  brackets->EndOperation(cookie);
  return slot.get();
}

void Run(benchmark::State& state, TShape shape, std::vector<TQZSortKey> keys,
         TQZSortingBufferingType buffering) {
  const int64_t n = state.range(0);
  IQZDataSource* source =
      static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(MakeTable(n, shape)));
  for (auto _ : state) {
    Ref<TQZBaseIntCachedArray> rows;
    SortDataSourceByKeys(source, keys, rows, nullptr, buffering, 12, nullptr);
    benchmark::DoNotOptimize(rows->Data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SortFloatTyped(benchmark::State& state) {
  Run(state, static_cast<TShape>(state.range(1)), {{2, dtFloat}}, sbtWhole);
}
BENCHMARK(BM_SortFloatTyped)
    ->ArgsProduct({{100000, 1000000, 10000000}, {kShuffled, kSorted, kReversed, kEqual, kHalfNull}})
    ->Unit(benchmark::kMillisecond);

void BM_SortIntegerKeyedDefault(benchmark::State& state) {
  Run(state, kShuffled, {{1, dtInteger}}, sbtDefault);
}
BENCHMARK(BM_SortIntegerKeyedDefault)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SortIntegerKeyedWhole(benchmark::State& state) {
  Run(state, kShuffled, {{1, dtInteger}, {2, dtFloat}}, sbtWhole);
}
BENCHMARK(BM_SortIntegerKeyedWhole)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SortStringThenFloatKeyed(benchmark::State& state) {
  Run(state, kShuffled, {{0, dtString}, {2, dtFloat, sdDesc}}, sbtWhole);
}
BENCHMARK(BM_SortStringThenFloatKeyed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SortStringTyped(benchmark::State& state) {
  Run(state, kShuffled, {{0, dtString, sdAsc, false}}, sbtWhole);
}
BENCHMARK(BM_SortStringTyped)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
