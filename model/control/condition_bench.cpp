// One evaluation of a condition whose items sum, take the minimum, the maximum, the average and
// the null count of five columns of a materialised table (10^7 rows: four Integer columns and
// one Float column with a null every 97th row): one scan of the table. "Blocks" reads the
// numeric columns through their block readers (the evaluation's way), "Cells" cell by cell as
// Variants (the plain way, same results). The peers compute the same five aggregates on the
// same values: bench/control/condition_scan_duckdb.mjs (DuckDB, SELECT sum(a), min(b), ...) and
// bench/control/condition_scan_pandas.py (pandas, df.agg(...)).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/base/modules.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "model/control/condition.h"

namespace {

using namespace qz;

constexpr int64_t kRows = 10'000'000;

// The values every peer builds: a, b, c, d integers, e a float with nulls.
int64_t A(int64_t i) { return i % 1000; }
int64_t B(int64_t i) { return (i * 7919) % 100003; }
int64_t C(int64_t i) { return (i * 104729) % 1000003; }
int64_t D(int64_t i) { return i % 9973; }
bool ENull(int64_t i) { return i % 97 == 0; }
double E(int64_t i) { return static_cast<double>(i % 10007) / 8.0; }

TQZVariantCachedDataSet* Table() {
  static TQZVariantCachedDataSet* table = [] {
    InitializeModules();
    RegisterDataModule();
    TQZVariantCachedDataSet* t = New<TQZVariantCachedDataSet>();
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (int c = 0; c < 5; ++c) {
      auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
      def->set_Name(names[c]);
      def->set_DataType(c < 4 ? dtInteger : dtFloat);
    }
    Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    t->PrepareRowsCapacity(kRows);
    for (int64_t i = 0; i < kRows; ++i) {
      t->Append();
      t->SetAsInteger(0, A(i));
      t->SetAsInteger(1, B(i));
      t->SetAsInteger(2, C(i));
      t->SetAsInteger(3, D(i));
      if (!ENull(i)) t->SetAsFloat(4, E(i));
      t->Post();
    }
    brackets->EndOperation(cookie);
    return t;
  }();
  return table;
}

void Scan(benchmark::State& state, bool batched) {
  IQZDataSource* source = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(Table()));
  TQZCondition condition;
  TQZConditionBranch* branch = condition.AddBranch();
  const std::pair<const char*, TQZAggregationType> items[] = {
      {"a", atSum}, {"b", atMin}, {"c", atMax}, {"d", atAvg}, {"e", atNullCount}};
  for (const auto& [name, aggregation] : items) {
    TQZConditionItem* item = branch->AddItem();
    item->SetColumn(source->get_ColumnDefs()->FindColumnInfo(name));
    item->SetAggregationType(aggregation);
  }
  Variant results[5];
  for (auto _ : state) {
    TQZConditionAggregates aggregates = condition.NewAggregates();
    condition.AggregateDataSet(aggregates, source, batched);
    condition.FinishAggregates(aggregates);
    for (int k = 0; k < 5; ++k) results[k] = aggregates[0][static_cast<size_t>(k)].Value;
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(VarToStr(results[0]) + " " + VarToStr(results[1]) + " " + VarToStr(results[2]) +
                 " " + VarToStr(results[3]) + " " + VarToStr(results[4]));
}

void BM_ConditionScanBlocks(benchmark::State& state) { Scan(state, true); }
void BM_ConditionScanCells(benchmark::State& state) { Scan(state, false); }
BENCHMARK(BM_ConditionScanBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConditionScanCells)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
