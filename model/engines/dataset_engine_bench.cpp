// A computed column a + 1 of a table engine read through its derived output, 10^7 rows of an
// Integer column "a" in the materialised table: the output's reader cell by cell
// (GetValueAsInteger per row) and in blocks of 4,096 rows (ReadIntegerBatch, which the engine
// answers with one block read of its input), beside the same reads of the input column itself
// (what the engine's own work costs on top). Items are rows; ns per row = 10^9 / items per s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/modules.h"
#include "core/values/batch_read.h"
#include "data/table/cached_data_set.h"
#include "model/components/component.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/testing/plus_one_engine.h"
#include "model/model_module.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/model_scope.h"
#include "model/vendors/common_component_vendor.h"

namespace qz {

namespace testing {

// At this size the sums stay far inside int64_t: a adds up to 49,999,995,000,000 over one pass,
// and a + 1 to 10,000,000 more.
constexpr int64_t kRows = 10'000'000;
// Not a divisor of kRows: 2,441 full blocks cover 9,998,336 rows and a last one of 1,664 rows
// remains.
constexpr size_t kBlock = 4096;

// The implementing object behind an interface, or null when intf is null, has no TQZObject behind
// it, or belongs to another class than T.
template <class T>
T* BenchObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// The node over a table of a = 0 … kRows − 1, run, its output open (built once).
struct TBenchNode {
  // Members are destroyed in reverse order, so the scope root, declared first, outlives the table,
  // the vendors and the component.
  TModelRootScope Root;
  Owned<TQZVariantCachedDataSet> Input;
  Ref<TBenchPlusOneVendor> Vendor;
  Ref<TQZModelCommonComponentVendor> ComponentVendor;
  Ref<IQZModelComponent> Component;
  Ref<IQZValuesReader> Computed;
  Ref<IQZValuesReader> Plain;

  TBenchNode() {
    Root.Serve(ModelInputSocketDefVendors());
    Root.Serve(ModelOutputSocketDefVendors());
    Input = NewOwned<TQZVariantCachedDataSet>();
    auto* def = static_cast<TQZColumnDef*>(Input->ColumnDefs()->Add());
    def->set_Name("a");
    def->set_DataType(dtInteger);
    Ref<IQZBracketedActivatable> brackets = Input->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    // The rows are appended between BeginOperation and EndOperation, which share this cookie.
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    Input->PrepareRowsCapacity(kRows);
    for (int64_t r = 0; r < kRows; ++r) {
      Input->Append();
      // Column 0 is "a", the only one defined, and its value equals the row number, so a1 reads 6
      // at row 5.
      Input->SetAsInteger(0, r);
      Input->Post();
    }
    brackets->EndOperation(cookie);

    Vendor = Make<TBenchPlusOneVendor>();
    Root.Place(Vendor->Scope()->AsScope());
    ComponentVendor = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZPlusOneBenchEngineVendor*>(Vendor.get()));
    Component = ComponentVendor->CreateComponent();
    Root.Place(BenchObjectOf<TQZModelCommonComponent>(Component.get())->GetScope()->AsScope());
    IQZDataSource* source = static_cast<TQZCustomDataSource*>(Input.get());
    Component->get_InputSockets()
        ->InputSocketItemByName("DataSource")
        ->GetInputSocket()
        ->set_Input(source);
    Ref<IQZModelSocket> in =
        Component->get_InputSockets()->SocketItemByName("DataSource")->get_Socket();
    Ref<IQZTuneDataSource> tuned = in.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
    // The tuned source is opened before the run, because the engine takes it from the input port
    // in PrepareExecute.
    BenchObjectOf<TQZTuneDataSource>(tuned.get())->Open();
    Ref<IQZModelComponentEngine> engine = Component->get_Engine();
    engine->BroadcastPortState(2);
    engine.As<IQZActivatable>()->ExecuteEx(nullptr);
    Ref<IQZModelSocket> out = Component->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    Ref<IQZDerivedDataSource> view =
        out.As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    auto* derived = BenchObjectOf<TQZDerivedDataSource>(view.get());
    derived->Open();
    Ref<IQZColumnInfos> defs = view->get_ColumnDefs();
    // Columns are looked up by name, so their order in the output does not matter. Both readers
    // come from the derived view: the baseline is "a" as the view serves it, not a direct read of
    // the table.
    for (int32_t i = 0; i < defs->get_Count(); ++i) {
      if (defs->ColumnInfoAt(i)->get_Name() == "a1") view->GetColumnReader(i, Computed);
      if (defs->ColumnInfoAt(i)->get_Name() == "a") view->GetColumnReader(i, Plain);
    }
  }
  // The readers are let go before the component whose output they read is disposed.
  ~TBenchNode() {
    Computed = nullptr;
    Plain = nullptr;
    DisposeObject(Component.get(), false);
  }
};

// The first benchmark to call this builds the node. The call is evaluated as an argument, before
// the timed loop starts, so filling the table is not measured.
TBenchNode& Node() {
  static TBenchNode* node = [] {
    InitializeModules();
    RegisterModelModule();
    return new TBenchNode();  // kept for the process
  }();
  return *node;
}

void ReadRows(benchmark::State& state, IQZValuesReader* reader) {
  for (auto _ : state) {
    int64_t sum = 0;
    int64_t v = 0;
    for (int64_t r = 0; r < kRows; ++r)
      if (reader->GetValueAsInteger(r, v)) sum += v;
    // Keeps the sum observable, so the compiler cannot drop the reads as dead code.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void ReadBlocks(benchmark::State& state, IQZValuesReader* reader) {
  // Allocated once outside the timed loop, so the figures hold no allocation cost.
  std::vector<int64_t> block(kBlock);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t start = 0; start < kRows; start += static_cast<int64_t>(kBlock)) {
      // Shortens the last block: at start = 9,998,336 only 1,664 rows are left. The explicit
      // int64_t is needed because kBlock is unsigned.
      const auto n = static_cast<size_t>(std::min<int64_t>(kRows - start, kBlock));
      ReadIntegerBatch(*reader, start, TQZIntegerBatch(block.data(), n));
      // No null test here, unlike ReadRows, which skips a row whose read returns false; the fill
      // gives every row a value.
      for (size_t i = 0; i < n; ++i) sum += block[i];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DerivedPlusOneRows(benchmark::State& state) { ReadRows(state, Node().Computed.get()); }
void BM_DerivedPlusOneBlocks(benchmark::State& state) { ReadBlocks(state, Node().Computed.get()); }
void BM_DerivedInputRows(benchmark::State& state) { ReadRows(state, Node().Plain.get()); }
void BM_DerivedInputBlocks(benchmark::State& state) { ReadBlocks(state, Node().Plain.get()); }
// The unit changes only how times are printed: 50 ms per iteration means 5 ns per row.
BENCHMARK(BM_DerivedPlusOneRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DerivedPlusOneBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DerivedInputRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DerivedInputBlocks)->Unit(benchmark::kMillisecond);

}  // namespace testing
}  // namespace qz
