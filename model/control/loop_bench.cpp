// Loops: the per-iteration cost of a run at 10^3 .. 10^5 iterations, sequential and on four
// workers, each iteration appending a 10-row table with its identifier (fit: linear), and
// grouping 10^6 and 10^7 rows by the unique values of an Integer key of 10^5 values and a
// String key of 1,000 values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "core/threads/thread_pool.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/testing/fake_table.h"
#include "model/control/loop_groups.h"
#include "model/control/loop_outputs.h"
#include "model/control/loop_runner.h"

namespace {

using namespace qz;

// The function-local static runs the registration on the first call and not again, so every
// benchmark can call Init without keeping an order among them.
void Init() {
  static const bool done = [] {
    InitializeModules();
    RegisterDataModule();
    return true;
  }();
  (void)done;
}

void RunIterations(benchmark::State& state, int32_t workers) {
  Init();
  const int64_t n = state.range(0);
  Ref<qz::testing::TFakeTable> src = qz::testing::TFakeTable::Create({dtInteger, dtFloat}, false);
  // Ten rows per iteration fix the expected result: 1,000 iterations leave 10,000 rows in the
  // output, the number shown by the rows counter.
  for (int64_t r = 0; r < 10; ++r) src->AddRow({Variant(r), Variant(r * 0.5)});
  TQZThreadPool pool(4, -1);
  int64_t rows = 0;
  for (auto _ : state) {
    // Each timed pass gets a new output table. Reusing one would carry rows over from the pass
    // before, and the counter would no longer be ten times n.
    Ref<qz::testing::TFakeTable> out =
        qz::testing::TFakeTable::Create({dtInteger, dtFloat, dtInteger}, true);
    std::mutex lock;
    RunLoopParallel(
        nullptr, &pool, n, workers,
        [&](int32_t) -> TQZLoopIterationFunc {
          return [&](int64_t i) {
            // All workers append to the one output table, so the appends take turns even with four
            // workers. The parallel figures therefore contain the waiting for this lock as well as
            // the handing out of iterations.
            std::lock_guard<std::mutex> guard(lock);
            AppendIterationRows(out.get(), src.get(), i, true, nullptr, nullptr);
            return TQZLoopIterationEnd::Completed;
          };
        },
        [] { return true; });
    rows = out->get_RowCount();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetComplexityN(n);
}

void BM_LoopIterationsSequential(benchmark::State& state) { RunIterations(state, 1); }
void BM_LoopIterationsParallel(benchmark::State& state) { RunIterations(state, 4); }
BENCHMARK(BM_LoopIterationsSequential)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoopIterationsParallel)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// n rows of (Integer key of 10^5 values, String key of 1,000 values).
TQZVariantCachedDataSet* KeyTable(int64_t n) {
  Init();
  static std::map<int64_t, Owned<TQZVariantCachedDataSet>> tables;
  // Indexing the map creates an empty slot for a size not seen before, and a filled slot is
  // returned at once. The map keeps ownership, so callers get a plain pointer they must not free.
  auto& slot = tables[n];
  if (slot) return slot.get();
  slot = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = slot->ColumnDefs();
  const TQZDataType types[] = {dtInteger, dtString};
  for (int32_t c = 0; c < 2; ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(c == 0 ? "i" : "s");
    def->set_DataType(types[c]);
  }
  slot->set_CacheStrings(true);
  std::vector<TQZStringRef> dictionary;
  // Counting from 10000 gives every key the same length, from key10000 to key10999, so string
  // length does not vary between groups.
  for (int i = 0; i < 1000; ++i) dictionary.emplace_back("key" + std::to_string(10000 + i));
  // The fixed seed produces the same rows in every process, which keeps timings of separate runs
  // comparable.
  std::mt19937_64 rng(7);
  Ref<IQZBracketedActivatable> brackets = slot->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  slot->PrepareRowsCapacity(n);
  for (int64_t r = 0; r < n; ++r) {
    slot->Append();
    slot->SetAsInteger(0, static_cast<int64_t>(rng() % 100000));
    slot->SetAsCountedString(1, dictionary[static_cast<size_t>(rng() % 1000)]);
    slot->Post();
  }
  brackets->EndOperation(cookie);
  return slot.get();
}

void Group(benchmark::State& state, const char* column) {
  const int64_t n = state.range(0);
  // The table is fetched before the timed loop, so the cost of filling up to 10^7 rows stays out
  // of the measurement.
  IQZDataSource* source = static_cast<TQZCustomDataSource*>(KeyTable(n));
  const std::string columns[] = {column};
  int64_t groups = 0;
  for (auto _ : state) {
    TQZLoopGroupPlan plan;
    GroupByUniqueValues(nullptr, source, columns, nullptr, plan);
    groups = plan.GroupCount;
  }
  state.counters["groups"] = static_cast<double>(groups);
  // Passes times rows makes the library report a rate in rows per second, comparable between the
  // two sizes.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_GroupByUniqueIntegers(benchmark::State& state) { Group(state, "i"); }
void BM_GroupByUniqueStrings(benchmark::State& state) { Group(state, "s"); }
// Iterations(2) fixes the number of passes instead of letting the library repeat until its time
// target is met, which bounds the run time at 10^7 rows.
BENCHMARK(BM_GroupByUniqueIntegers)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_GroupByUniqueStrings)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
