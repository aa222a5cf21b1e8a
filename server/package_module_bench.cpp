// Opening, running and saving a package file whose one module holds a growing workflow: a
// layered DAG of 10^2 nodes (in layers of 10), 10^3, 10^4 and 10^5 nodes (in layers of 100),
// each node of a layer fed by nodes j and j + 1 of the layer before (wrapping), with engines
// that do nothing. One iteration reads
// the file into a new package (both stored forms of every part: the binary one is read), runs
// ActivateAll in the calling thread on a pool of 4 workers, and saves the package to its file
// through the storage's replacing stream. The three steps are also timed apart (counters
// open_ms, run_ms, save_ms: the means per iteration) so that a change in one shows. Before the
// timed iterations one untimed open checks that every link came back and that the run
// activates each node only after both its sources.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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
#include "model/workflow/module.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "server/package.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server_module.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::IQZItemsTestEngineVendor;
using testing::TPortSpec;

// The nodes of a layer of a workflow of nodes nodes.
constexpr int WidthOf(int nodes) { return nodes < 1000 ? 10 : 100; }

class TNoOpEngineVendor : public testing::TSpecEngineVendor {
  QZ_CLASS(TNoOpEngineVendor, testing::TSpecEngineVendor)

 public:
  explicit TNoOpEngineVendor(std::vector<TPortSpec> inputs)
      : TSpecEngineVendor(std::move(inputs), {{"Out", "Output"}}) {}
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<testing::TSpecPortsEngine> engine =
        Make<testing::TSpecPortsEngine>(static_cast<IQZItemsTestEngineVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelComponentEngine*>(engine.get()));
  }
};

const TGUID kSourceKind = Guid("{6B3F1D27-8C4A-4E59-9B02-3A7E5C1D8F61}");
const TGUID kJoinKind = Guid("{6B3F1D27-8C4A-4E59-9B02-3A7E5C1D8F62}");

// The process-wide parts, made once: the modules, the test port kinds, the root scope chain,
// the node kinds and a progress tracker in the scope packages are opened under.
struct TBenchModule {
  TBenchModule() {
    InitializeModules();
    RegisterServerModule();
    RegisterVendorClass<testing::TItemsTestInputDefVendor>(ModelInputSocketDefVendors(), fRegs[0]);
    RegisterVendorClass<testing::TItemsTestOutputDefVendor>(ModelOutputSocketDefVendors(),
                                                            fRegs[1]);
    RegisterVendorClass<testing::TItemsTestInputVendor>(ModelInputSocketVendors(), fRegs[2]);
    RegisterVendorClass<testing::TItemsTestOutputVendor>(ModelOutputSocketVendors(), fRegs[3]);
    Root = std::make_unique<testing::TModelRootScope>();
    Root->Serve(ModelInputSocketDefVendors());
    Root->Serve(ModelOutputSocketDefVendors());
    Vendors = Make<testing::TTestComponentVendors>();
    Kind(kSourceKind, {});
    // Optional inputs: the test outputs publish nothing, and a required test input takes only
    // an output that publishes an engine, so restoring a stored link onto it is refused.
    Kind(kJoinKind, {{"Left", "Left", false, 1, -1, TGUID{}, true},
                     {"Right", "Right", false, 1, -1, TGUID{}, true}});
    TQZProgressTrackerOptions options;
    options.ManualNotifier = true;
    options.MaxSavedProcesses = 2;
    Tracker = New<TQZProgressTracker>(options);
    Scope = TQZInterfacesScope::Create(nullptr);
    Root->Place(Scope->AsScope());
    Scope->Add(ModelInputSocketMappingVendorsLocator().get());
    Scope->Add(ModelOutputSocketMappingVendorsLocator().get());
    Scope->Add(static_cast<IQZModelComponentVendorsLocator*>(Vendors.get()));
    Scope->Add(static_cast<IQZProgressTracker*>(Tracker));
    Dir = fs::temp_directory_path() / ("qzmodbench." + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Files = std::make_unique<testing::TPackageFiles>(Dir.string(), Scope);
  }
  ~TBenchModule() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  void Kind(const TGUID& guid, std::vector<TPortSpec> inputs) {
    Engines.push_back(Make<TNoOpEngineVendor>(std::move(inputs)));
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<IQZItemsTestEngineVendor*>(Engines.back().get()));
    Kinds.push_back(vendor);
    Vendors->Vendors[guid] =
        Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  }

  TQZRegisteredSingletonRegistration fRegs[4];
  std::unique_ptr<testing::TModelRootScope> Root;
  Ref<testing::TTestComponentVendors> Vendors;
  std::vector<Ref<TNoOpEngineVendor>> Engines;
  std::vector<Ref<TQZModelCommonComponentVendor>> Kinds;
  TQZProgressTracker* Tracker = nullptr;
  TQZInterfacesScope* Scope = nullptr;
  fs::path Dir;
  // The package files' storage and their save (the benchmark releases its packages itself).
  std::unique_ptr<testing::TPackageFiles> Files;
};

TBenchModule& Module() {
  static TBenchModule module;
  return module;
}

// A package file of one module with the layered DAG of nodes nodes; answers the file's name.
std::string WriteLayeredPackage(int nodes) {
  TBenchModule& m = Module();
  const std::string file = (m.Dir / ("Dag" + std::to_string(nodes) + ".tvp")).string();
  if (fs::exists(file)) return file;
  TQZModelPackage* package = CreatePackageObject(m.Scope);
  TQZModelUnit* unit = package->ModelUnits()->AddDefaultUnitItem()->Unit();
  TQZModelWorkFlow* flow = unit->WorkFlow();
  auto link = [&](TQZModelNode* from, TQZModelNode* to, int32_t input) {
    TQZWorkFlowLink* l = flow->LinksObject()->AddLink();
    l->SetSourcePort(from->ModelOutputPorts()->ModelPortAt(0));
    l->SetTargetPort(to->ModelInputPorts()->ModelPortAt(input));
  };
  std::vector<TQZModelNode*> previous, layer;
  const int width = WidthOf(nodes);
  for (int l = 0; l < nodes / width; ++l) {
    layer.clear();
    for (int j = 0; j < width; ++j) {
      const TGUID& kind = l == 0 ? kSourceKind : kJoinKind;
      TQZModelNode* node = flow->ModelNodes()->AddModelNode();
      node->SetName("N" + std::to_string(l) + "_" + std::to_string(j));
      node->Initialize(m.Vendors->Vendors.at(kind).get());
      node->SetVendorGuid(kind);
      if (l > 0) {
        link(previous[j], node, 0);
        link(previous[(j + 1) % width], node, 1);
      }
      layer.push_back(node);
    }
    previous.swap(layer);
  }
  m.Files->Save(package, file);
  package->ReleasePackageRef();
  return file;
}

// The links of the layered DAG of nodes nodes.
constexpr int LinksOf(int nodes) { return 2 * (nodes - WidthOf(nodes)); }

// The order in which the nodes of a workflow became active.
class TActivationOrder : public TQZImplements<TQZInterfacedObject, IQZModelNodeNotifyDelegate> {
  QZ_CLASS(TActivationOrder, TQZInterfacedObject)

 public:
  void Invoke(IQZModelNode* Node) override {
    if (Node->get_Status() != mnsActive) return;
    std::lock_guard guard(fLock);
    fOrder.emplace(Node, static_cast<int>(fOrder.size()));
  }
  // The place of the node among the activated ones (-1: never activated).
  int Place(IQZModelNode* node) const {
    auto it = fOrder.find(node);
    return it == fOrder.end() ? -1 : it->second;
  }
  int Count() const { return static_cast<int>(fOrder.size()); }

 private:
  std::mutex fLock;
  std::unordered_map<IQZModelNode*, int> fOrder;
};

IQZModelNode* ModelNodeOfPort(IUnknown* port) {
  auto* node = dynamic_cast<TQZModelNode*>(GetPortNode(port));
  return node ? static_cast<IQZModelNode*>(node) : nullptr;
}

// Opens the file, checks that the workflow has all its nodes and links, each link with both
// sides, runs it and checks that every node became active after the sources of its links;
// answers what is wrong (empty: nothing).
std::string CheckOpenedWorkflow(const std::string& file, int nodes, TQZThreadPool& pool) {
  double time = 0;
  TQZModelPackage* package =
      OpenPackageFile(Module().Files->Storage(), file, "tester", time, Module().Scope);
  TQZModelWorkFlow* flow = package->ModelUnits()->UnitItem(0)->Unit()->WorkFlow();
  std::string wrong;
  const int32_t links = flow->LinksObject()->GetCount();
  if (flow->ModelNodes()->GetCount() != nodes)
    wrong = "the package opened with " + std::to_string(flow->ModelNodes()->GetCount()) + " nodes";
  else if (links != LinksOf(nodes))
    wrong = "the package opened with " + std::to_string(links) + " of " +
            std::to_string(LinksOf(nodes)) + " links";
  for (int32_t i = 0; wrong.empty() && i < links; ++i) {
    TQZWorkFlowLink* link = flow->LinksObject()->LinkAt(i);
    if (!link->SourcePort() || !link->TargetPort()) wrong = "an opened link lacks a side";
  }
  if (wrong.empty()) {
    auto order = Make<TActivationOrder>();
    Ref<IQZDelegateConnectionCookie> cookie = flow->get_OnNodeStatusChange()->Advise(
        static_cast<IQZModelNodeNotifyDelegate*>(order.get()));
    flow->ActivationPool = &pool;
    flow->ActivateAll(pmExecute, namSynchronous);
    cookie = nullptr;
    if (order->Count() != nodes)
      wrong = "the run activated " + std::to_string(order->Count()) + " nodes";
    for (int32_t i = 0; wrong.empty() && i < links; ++i) {
      TQZWorkFlowLink* link = flow->LinksObject()->LinkAt(i);
      const int source = order->Place(ModelNodeOfPort(link->SourcePort().get()));
      const int target = order->Place(ModelNodeOfPort(link->TargetPort().get()));
      if (source < 0 || target < 0 || source >= target)
        wrong = "the run activated a node before the source of its link";
    }
    flow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
    flow->ActivationPool = nullptr;
  }
  package->ReleasePackageRef();
  return wrong;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// range(0): the nodes of the module's workflow.
void BM_PackageFileOpenRunSave(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const std::string file = WriteLayeredPackage(nodes);
  TQZThreadPoolOptions options;
  options.Threads = 4;
  options.ThreadLimit = 4;
  options.ManualManager = true;
  TQZThreadPool pool(options);
  if (std::string wrong = CheckOpenedWorkflow(file, nodes, pool); !wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return;
  }
  double open = 0, run = 0, save = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double time = 0;
    TQZModelPackage* package =
        OpenPackageFile(Module().Files->Storage(), file, "tester", time, Module().Scope);
    TQZModelWorkFlow* flow = package->ModelUnits()->UnitItem(0)->Unit()->WorkFlow();
    if (flow->ModelNodes()->GetCount() != nodes ||
        flow->LinksObject()->GetCount() != LinksOf(nodes)) {
      state.SkipWithError("the package opened with another workflow");
      package->ReleasePackageRef();
      break;
    }
    open += Since(start);
    start = std::chrono::steady_clock::now();
    flow->ActivationPool = &pool;
    flow->ActivateAll(pmExecute, namSynchronous);
    run += Since(start);
    start = std::chrono::steady_clock::now();
    Module().Files->Save(package, file);
    save += Since(start);
    state.PauseTiming();
    flow->DeactivateAllAsync()->WaitForAndRaise(kWaitInfinite);
    flow->ActivationPool = nullptr;
    package->ReleasePackageRef();
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["open_ms"] = open / n;
  state.counters["run_ms"] = run / n;
  state.counters["save_ms"] = save / n;
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
  state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_PackageFileOpenRunSave)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qz
