// Reading columns of a materialised table as reals through proxy data sources: one column
// read twice in row order and in a hostile order (alternating between two pages that share a
// slot of the page cache) for each mode of CreateForColumn, and two columns read side by side
// with and without FillTogether. A real column (every 10th cell null) and an integer column;
// sizes 10^3..10^6 rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

#include "core/base/modules.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/proxy_data_source.h"

namespace {

using namespace qz;

void Register() {
  static const bool registered = [] {
    InitializeModules();
    RegisterDataModule();
    return true;
  }();
  (void)registered;
}

IQZDataSource* AsSource(TQZVariantCachedDataSet* t) { return static_cast<TQZCustomDataSource*>(t); }

// One table per size, kept for the whole run.
IQZDataSource* Table(int64_t n) {
  static std::map<int64_t, Owned<TQZVariantCachedDataSet>> tables;
  Owned<TQZVariantCachedDataSet>& t = tables[n];
  if (t) return AsSource(t.get());
  Register();
  t = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = t->ColumnDefs();
  const TQZDataType types[] = {dtFloat, dtInteger};
  for (int32_t c = 0; c < 2; ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(c == 0 ? "x" : "y");
    def->set_DataType(types[c]);
  }
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  t->PrepareRowsCapacity(n);
  for (int64_t r = 0; r < n; ++r) {
    t->Append();
    if (r % 10 != 0) t->SetAsFloat(0, static_cast<double>(r) * 0.25);
    t->SetAsInteger(1, r % 1000);
    t->Post();
  }
  brackets->EndOperation(cookie);
  return AsSource(t.get());
}

void BM_ProxyColumnInOrder(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto mode = static_cast<TQZProxyFloatMode>(state.range(1));
  IQZDataSource* source = Table(n);
  for (auto _ : state) {
    Ref<IArray<double>> a = TQZProxyFloatArray::CreateForColumn(source, 0, mode);
    double sum = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (int64_t r = 0; r < n; ++r) sum += a->get_Items(r);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_ProxyColumnInOrder)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {pfmPlain, pfmCached, pfmFullyCached}});

// Rows r and r + 2048 in turn: in the paged form both pages share a slot, so every read
// refills it.
void BM_ProxyColumnSlotConflicts(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto mode = static_cast<TQZProxyFloatMode>(state.range(1));
  IQZDataSource* source = Table(n);
  const int64_t reads = n - 2048;
  for (auto _ : state) {
    Ref<IArray<double>> a = TQZProxyFloatArray::CreateForColumn(source, 0, mode);
    double sum = 0;
    for (int64_t r = 0; r < reads; ++r) sum += a->get_Items(r) + a->get_Items(r + 2048);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * reads * 2);
}
BENCHMARK(BM_ProxyColumnSlotConflicts)
    ->ArgsProduct({{10000, 100000, 1000000}, {pfmPlain, pfmCached, pfmFullyCached}});

// Both columns side by side, row by row; arg 1: 0 fully cached, 1 paged; arg 2: FillTogether.
void BM_ProxyTwoColumns(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool paged = state.range(1) != 0;
  const bool together = state.range(2) != 0;
  Ref<IQZDataSource> source(Table(n));
  const int32_t both[] = {0, 1};
  for (auto _ : state) {
    Owned<TQZProxyDataSource> p(
        paged ? static_cast<TQZProxyDataSource*>(
                    New<TQZCachedProxyDataSource>(source, both, 7, 4, together))
              : New<TQZFullyCachedProxyDataSource>(source, both, together));
    double sum = 0;
    for (int64_t r = 0; r < n; ++r) sum += p->GetValue(r, 0) * p->GetValue(r, 1);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_ProxyTwoColumns)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}, {0, 1}});

}  // namespace
