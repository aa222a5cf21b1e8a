// Loop nodes run by their workflow: Src (a table the benchmark gives: Id, Key) → Next (a
// computed column "Next" = Id + 1) is the source node, and Src → Loop runs Next's kind on its
// own input, appending what each iteration gives, with its identifiers, to its own output. What
// an iteration costs there: the iteration's processes, the internal component's activation, its
// computed output, the appending of its rows.
//
// BM_LoopNodeCount: a counted loop over a table of 10 rows, 10^3 .. 10^5 iterations (10^4 ..
// 10^6 rows out), on one thread and on four workers of a pool of four; the per-iteration cost
// with a linear fit (a step whose cost grew with the earlier iterations would bend it).
// BM_LoopNodeGroups: a group loop by the unique values of Key over 10^3 .. 10^5 groups of 10
// rows (the table in key order), the same two ways; each group's rows come out with Next,
// IterationId and Key. Its peers do the same per group: pandas groupby().apply() and Dask's
// threaded scheduler (bench/control/loop_groups_pandas.py).
//
// Every run's output is checked (row count, the identifiers' sum); a wrong one stops the
// benchmark with an error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "core/threads/thread_pool.h"
#include "data/table/testing/test_tables.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/loop_component.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/model_node.h"
#include "model/workflow/module_vendors.h"

namespace qz {
namespace {

const TGUID kBenchRowsKind = Guid("{3C7D1E52-9A40-4B6E-8F21-6D0B5A9C3E71}");

void InitModules() {
  static const bool done = [] {
    InitializeModules();
    RegisterModelControlModule();
    return true;
  }();
  (void)done;
}

// The module of the loop, set up as the node tests set up theirs.
class TLoopBenchModule : public testing::EngineBasesModuleFixture {
 public:
  TLoopBenchModule() {
    InitModules();
    SetUp();
    fVendors->Vendors[kLoopComponentVendorGuid] = Kind(IQZLoopComponentVendor::IID);
    AddSourceKind(kBenchRowsKind, "Table", IQZOutputDataSourceSocketDefVendor::IID);
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fUnit = NewUnit();
    TQZModelWorkFlow* flow = fUnit->WorkFlow();
    fSrc = AddNode(flow, "Src", kBenchRowsKind);
    TQZModelNode* next = AddNode(flow, "Next", testing::kNextIdKind);
    Link(flow, fSrc, next, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(fUnit, next, mvPublic, false);
    DerivedVendorOf(item)->set_Targets(3);
    TQZModelNode* loop = AddNode(flow, "Loop", kLoopComponentVendorGuid);
    fLoop = loop->GetComponent().As<IQZLoopComponent>();
    fLoop->set_ReferencedVendor(item->Vendor().get());
    Link(flow, fSrc, loop, "DataSource");
    fLoop->set_AppendIterationIdentifiers(true);
  }
  ~TLoopBenchModule() override {
    fLoop = nullptr;
    fUnits.clear();
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fTable.reset();
    TearDown();
  }
  void TestBody() override {}

  // Src shows rows (Id = 0 .. n - 1, Key = Id / keyRows).
  void SetRows(int64_t n, int64_t keyRows) {
    Owned<testing::TFixedInputTable> table = NewOwned<testing::TFixedInputTable>();
    table->AddDef(dtInteger, "Id");
    table->AddDef(dtInteger, "Key");
    table->Rows.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) table->Rows.push_back({Variant(i), Variant(i / keyRows)});
    table->UpdateConfigState(false);
    table->Open();
    Show(fUnit, "Src", static_cast<IQZDataSource*>(table.get()));
    fTable = std::move(table);
  }
  // One thread, or `workers` workers of a pool of as many threads.
  void SetWorkers(int32_t workers) {
    fPool = workers > 1 ? std::make_unique<TQZThreadPool>(workers, workers) : nullptr;
    auto* loop = dynamic_cast<TQZLoopComponent*>(fLoop.get());
    loop->SetThreadPool(fPool.get());
    fLoop->set_ParallelProcessing(workers > 1);
    fLoop->set_MaxThreadCount(workers > 1 ? workers : LoopMaxThreadCountAutodetect);
  }
  void GroupByKey() {
    fLoop->set_LoopKind(lkGroupProcessing);
    fLoop->set_GroupProcessingKind(gpkGroupByUniqueValues);
    fLoop->set_GroupDataSourceSocket(fLoop->get_InputSockets()->InputSocketItemAt(0).get());
    dynamic_cast<TQZLoopComponent*>(fLoop.get())->SetGroupColumnNames({"Key"});
  }
  void Deactivate() {
    Ref<IQZWorkItem> off =
        fUnit->WorkFlow()->DeactivateNode(static_cast<IQZModelNode*>(fSrc), namSynchronous);
    if (off) off->WaitForAndRaise(kWaitInfinite);
  }
  void Run() { fUnit->WorkFlow()->ActivateAll(pmExecute, namSynchronous); }
  // The loop's output: its row count and the sum of its IterationId column (-1: no table).
  std::pair<int64_t, int64_t> Output() {
    Ref<IUnknown> output =
        fLoop->get_OutputSockets()->OutputSocketItemAt(0)->GetOutputSocket()->get_Output();
    Ref<IQZDataSource> table = output ? output.As<IQZDataSource>() : nullptr;
    if (!table) return {-1, -1};
    Ref<IQZColumnInfo> id = table->get_ColumnDefs()->FindColumnInfo(kIterationIdColumn);
    if (!id) return {table->get_RowCount(), -1};
    int64_t sum = 0;
    for (int64_t r = 0; r < table->get_RowCount(); ++r) {
      int64_t v = 0;
      if (table->GetValueAsInteger(r, id->get_Index(), v)) sum += v;
    }
    return {table->get_RowCount(), sum};
  }

  Ref<IQZLoopComponent> fLoop;

 private:
  static Ref<IQZModelComponentVendor> Kind(const TGUID& iid) {
    Ref<IQZModelComponentVendor> vendor;
    ModelComponentVendorsLocator()->GetObject(iid, vendor);
    return vendor;
  }

  Ref<TQZDerivedModelComponentVendorFactory> fFactory =
      Make<TQZDerivedModelComponentVendorFactory>();
  Owned<testing::TFixedInputTable> fTable;
  std::unique_ptr<TQZThreadPool> fPool;
  TQZModelUnit* fUnit = nullptr;
  TQZModelNode* fSrc = nullptr;
};

// range(0): iterations (counted) or groups of 10 rows (grouped).
void RunLoopNode(benchmark::State& state, bool grouped, int32_t workers) {
  const int64_t n = state.range(0);
  TLoopBenchModule module;
  if (grouped) {
    module.SetRows(n * 10, 10);
    module.GroupByKey();
  } else {
    module.SetRows(10, 10);
    module.fLoop->set_IterationCount(n);
  }
  module.SetWorkers(workers);
  // Every iteration gives ten rows; identifiers 0 .. n - 1, ten of each.
  const int64_t rows = n * 10;
  const int64_t idSum = 10 * (n * (n - 1) / 2);
  for (auto _ : state) {
    state.PauseTiming();
    module.Deactivate();
    state.ResumeTiming();
    module.Run();
    state.PauseTiming();
    const auto [count, sum] = module.Output();
    if (count != rows || sum != idSum) {
      state.SkipWithError(("wrong output: " + std::to_string(count) + " rows, identifiers' sum " +
                           std::to_string(sum))
                              .c_str());
      break;
    }
    state.ResumeTiming();
  }
  module.Deactivate();
  state.SetComplexityN(n);
  // Seconds per iteration: the inverse of the iterations per second.
  state.counters["per_iteration"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoopNodeCountSequential(benchmark::State& state) { RunLoopNode(state, false, 1); }
void BM_LoopNodeCountParallel(benchmark::State& state) { RunLoopNode(state, false, 4); }
void BM_LoopNodeGroupsSequential(benchmark::State& state) { RunLoopNode(state, true, 1); }
void BM_LoopNodeGroupsParallel(benchmark::State& state) { RunLoopNode(state, true, 4); }

#define QZ_LOOP_NODE_BENCHMARK(name)  \
  BENCHMARK(name)                     \
      ->RangeMultiplier(10)           \
      ->Range(1000, 100000)           \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->Complexity(benchmark::oN)
QZ_LOOP_NODE_BENCHMARK(BM_LoopNodeCountSequential);
QZ_LOOP_NODE_BENCHMARK(BM_LoopNodeCountParallel);
QZ_LOOP_NODE_BENCHMARK(BM_LoopNodeGroupsSequential);
QZ_LOOP_NODE_BENCHMARK(BM_LoopNodeGroupsParallel);

}  // namespace
}  // namespace qz
