// Activation runs over a layered DAG: 10,000 nodes in 100 layers of 100, each node of a layer
// fed by two nodes of the layer before (j and j + 1, wrapping). ActivateAll runs every node
// once, in the calling thread, with the node tasks on a pool of a fixed number of workers
// (no growth manager). Two kinds of node: engines that do nothing (the run's own cost per
// node: claim, ports, progress processes, task hand-over, release of the dependents) and
// engines that sleep 100 µs (how far the run spreads independent nodes over the workers). The
// same DAG under Dask's threaded scheduler is bench/workflow/dask_dag.py.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/modules.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "model/engines/engine.h"
#include "model/model_module.h"
#include "model/testing/engine_fixtures.h"
#include "model/testing/socket_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace {

using namespace qz;
using qz::testing::IQZItemsTestEngineVendor;
using qz::testing::TPortSpec;

constexpr int kLayers = 100;
constexpr int kWidth = 100;

// An engine with one engine port per port definition of its vendor; its run sleeps for the
// vendor's work time (nothing for 0).
class TBenchEngine : public qz::testing::TSpecPortsEngine {
  QZ_CLASS(TBenchEngine, qz::testing::TSpecPortsEngine)

 public:
  TBenchEngine(IQZModelComponentEngineVendor* vendor, int workMicros)
      : TSpecPortsEngine(vendor), fWorkMicros(workMicros) {}

 protected:
  void Execute() override {
    if (fWorkMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(fWorkMicros));
  }

 private:
  int fWorkMicros;
};

class TBenchEngineVendor : public qz::testing::TSpecEngineVendor {
  QZ_CLASS(TBenchEngineVendor, qz::testing::TSpecEngineVendor)

 public:
  TBenchEngineVendor(std::vector<TPortSpec> inputs, int workMicros)
      : TSpecEngineVendor(std::move(inputs), {{"Out", "Output"}}), fWorkMicros(workMicros) {}
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TBenchEngine> engine =
        Make<TBenchEngine>(static_cast<IQZItemsTestEngineVendor*>(this), fWorkMicros);
    return Ref<IUnknown>(static_cast<IQZModelComponentEngine*>(engine.get()));
  }

 private:
  int fWorkMicros;
};

// The process-wide parts, made once: the module, the test port kinds, the root scope chain.
struct TBenchModule {
  TBenchModule() {
    InitializeModules();
    RegisterModelModule();
    RegisterVendorClass<qz::testing::TItemsTestInputDefVendor>(ModelInputSocketDefVendors(),
                                                               fRegs[0]);
    RegisterVendorClass<qz::testing::TItemsTestOutputDefVendor>(ModelOutputSocketDefVendors(),
                                                                fRegs[1]);
    RegisterVendorClass<qz::testing::TItemsTestInputVendor>(ModelInputSocketVendors(), fRegs[2]);
    RegisterVendorClass<qz::testing::TItemsTestOutputVendor>(ModelOutputSocketVendors(), fRegs[3]);
    Root = std::make_unique<qz::testing::TModelRootScope>();
    Root->Serve(ModelInputSocketDefVendors());
    Root->Serve(ModelOutputSocketDefVendors());
  }
  TQZRegisteredSingletonRegistration fRegs[4];
  std::unique_ptr<qz::testing::TModelRootScope> Root;
};

TBenchModule& Module() {
  static TBenchModule module;
  return module;
}

// The layered DAG in a workflow of its own, whose scope provides the node kinds and a
// progress tracker.
class TLayeredDag {
 public:
  explicit TLayeredDag(int workMicros) {
    Module();
    fVendors = Make<qz::testing::TTestComponentVendors>();
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    options.MaxSavedProcesses = 2;
    fTracker = New<TQZProgressTracker>(options);
    fScope = TQZInterfacesScope::Create(nullptr);
    Module().Root->Place(fScope->AsScope());
    fScope->Add(ModelInputSocketMappingVendorsLocator().get());
    fScope->Add(ModelOutputSocketMappingVendorsLocator().get());
    fScope->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fScope->Add(static_cast<IQZProgressTracker*>(fTracker));
    Ref<IQZModelComponentVendor> source = Kind({}, workMicros);
    Ref<IQZModelComponentVendor> join = Kind({{"Left", "Left"}, {"Right", "Right"}}, workMicros);
    Flow = New<TQZModelWorkFlow>();
    InitializeChildScope(fScope->AsScope(), Flow->GetScope()->AsScope());
    std::vector<TQZModelNode*> previous, layer;
    for (int l = 0; l < kLayers; ++l) {
      layer.clear();
      for (int j = 0; j < kWidth; ++j) {
        TQZModelNode* node = Flow->ModelNodes()->AddModelNode();
        node->SetName("N" + std::to_string(l) + "_" + std::to_string(j));
        node->Initialize(l == 0 ? source.get() : join.get());
        if (l > 0) {
          Link(previous[j], node, 0);
          Link(previous[(j + 1) % kWidth], node, 1);
        }
        layer.push_back(node);
      }
      previous.swap(layer);
    }
  }
  ~TLayeredDag() {
    Flow->Free();
    fScope->Free();
    fTracker->Free();
  }
  void Deactivate() { Flow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite); }

  TQZModelWorkFlow* Flow = nullptr;

 private:
  Ref<IQZModelComponentVendor> Kind(std::vector<TPortSpec> inputs, int workMicros) {
    fEngines.push_back(Make<TBenchEngineVendor>(std::move(inputs), workMicros));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZItemsTestEngineVendor*>(fEngines.back().get()));
    fKinds.push_back(vendor);
    Ref<IQZModelComponentVendor> intf(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
    fVendors->Vendors[NewRandomGuid()] = intf;
    return intf;
  }
  void Link(TQZModelNode* from, TQZModelNode* to, int32_t input) {
    TQZWorkFlowLink* link = Flow->LinksObject()->AddLink();
    link->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    link->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  }

  Ref<qz::testing::TTestComponentVendors> fVendors;
  std::vector<Ref<TBenchEngineVendor>> fEngines;
  std::vector<Ref<TQZModelCommonComponentVendor>> fKinds;
  TQZProgressTracker* fTracker = nullptr;
  TQZInterfacesScope* fScope = nullptr;
};

// range(0): workers of the pool; range(1): work per node in µs.
void BM_ActivateAllLayeredDag(benchmark::State& state) {
  const auto workers = static_cast<int64_t>(state.range(0));
  const auto work = static_cast<int>(state.range(1));
  TQZThreadPoolOptions options;
  options.Threads = workers;
  options.ThreadLimit = workers;
  options.ManualManager = true;
  TQZThreadPool pool(options);
  TLayeredDag dag(work);
  dag.Flow->ActivationPool = &pool;
  for (auto _ : state) {
    state.PauseTiming();
    dag.Deactivate();
    state.ResumeTiming();
    dag.Flow->ActivateAll(pmExecute, namSynchronous);
  }
  dag.Deactivate();
  dag.Flow->ActivationPool = nullptr;
  const int64_t nodes = int64_t{kLayers} * kWidth;
  state.SetItemsProcessed(state.iterations() * nodes);
  state.counters["us_per_node"] = benchmark::Counter(
      static_cast<double>(state.iterations() * nodes),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ActivateAllLayeredDag)
    ->ArgsProduct({{1, 4, 16}, {0, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
