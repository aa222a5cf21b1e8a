// Filling the materialised table row by row through its writer (Append, the own-type setters,
// Post) against writing its row store directly, for rows of three String, five Integer and one
// Float column; the strings are counted instances of a dictionary of 100 values (string cache
// on). Sizes 10^3..10^6 rows. The difference per cell is what the table's write path costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"

namespace {

using namespace qz;

constexpr int32_t kColumns = 9;
constexpr TQZDataType kTypes[kColumns] = {dtString,  dtString,  dtString,  dtInteger, dtInteger,
                                          dtInteger, dtInteger, dtInteger, dtFloat};

struct Source {
  std::vector<TQZStringRef> Dictionary;
  std::vector<int32_t> Codes;  // three per row
  std::vector<int64_t> Ints;   // five per row
};

Source MakeSource(int64_t n) {
  Source s;
  for (int i = 0; i < 100; ++i) s.Dictionary.emplace_back("value-" + std::to_string(i * 7919));
  std::mt19937 rng(1);
  for (int64_t i = 0; i < n * 3; ++i) s.Codes.push_back(static_cast<int32_t>(rng() % 100));
  for (int64_t i = 0; i < n * 5; ++i) s.Ints.push_back(static_cast<int64_t>(rng() % 1000));
  return s;
}

void BM_CachedDataSetFill(benchmark::State& state) {
  static const bool registered = [] {
    InitializeModules();
    RegisterDataModule();
    return true;
  }();
  (void)registered;
  const int64_t n = state.range(0);
  const Source s = MakeSource(n);
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = table->ColumnDefs();
  for (int32_t c = 0; c < kColumns; ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(std::string(1, static_cast<char>('a' + c)));
    def->set_DataType(kTypes[c]);
  }
  table->set_CacheStrings(true);
  for (auto _ : state) {
    Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    table->PrepareRowsCapacity(n);
    for (int64_t r = 0; r < n; ++r) {
      table->Append();
      for (int32_t c = 0; c < 3; ++c)
        table->SetAsCountedString(c, s.Dictionary[static_cast<size_t>(s.Codes[r * 3 + c])]);
      for (int32_t c = 0; c < 5; ++c) table->SetAsInteger(3 + c, s.Ints[r * 5 + c]);
      table->SetAsFloat(8, static_cast<double>(r) * 0.5);
      table->Post();
    }
    brackets->EndOperation(cookie);
    state.PauseTiming();
    table->Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n * kColumns);
}
BENCHMARK(BM_CachedDataSetFill)->RangeMultiplier(10)->Range(1000, 1000000);

void BM_CachedRowsFillNine(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Source s = MakeSource(n);
  TQZCachedRows t;
  for (auto _ : state) {
    t.SetColumns(kTypes, nullptr);
    t.SetCacheStrings(true);
    t.PrepareRowsCapacity(n);
    for (int64_t r = 0; r < n; ++r) {
      t.BeginRow();
      for (int32_t c = 0; c < 3; ++c)
        t.WriteString(c, s.Dictionary[static_cast<size_t>(s.Codes[r * 3 + c])]);
      for (int32_t c = 0; c < 5; ++c) t.WriteInteger(3 + c, s.Ints[r * 5 + c]);
      t.WriteFloat(8, static_cast<double>(r) * 0.5);
      t.WriteRow();
    }
    t.Finish();
    state.PauseTiming();
    t.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n * kColumns);
}
BENCHMARK(BM_CachedRowsFillNine)->RangeMultiplier(10)->Range(1000, 1000000);

}  // namespace
