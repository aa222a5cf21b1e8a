// Saving and loading a model workflow of 1,000 nodes and 2,000 links in both stored forms (XML
// and binary), and loading one of 10,000 nodes and 20,000 links. The nodes are workflow-variables
// nodes (a real component with five outputs); the links order execution through the nodes'
// synchronisation ports: node i to i + 1 and i + 2, and node 0 to 10, 20 and 30. Loading includes
// the end of the load (every link found again by its stored GUIDs, with the cycle check of each
// restored side, under the restore pass's lock of the whole workflow).
//
// With TAVRELO_BENCH_WORKFLOW_XML set, the XML form is also written to that file (the larger
// workflow's to that name with ".10000" added), for the plain lxml parse beside it
// (bench/workflow/lxml_parse.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/load_config_context.h"
#include "config/scheme_builder.h"
#include "config/testing/config_forms.h"
#include "core/base/modules.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/workflow/model_workflow.h"

namespace {

using namespace qz;

constexpr int kNodes = 1000;
// The links of a workflow of n nodes (n - 1 + n - 2 + 3).
constexpr int LinksOf(int n) { return 2 * n; }

void Init() {
  static bool done = [] {
    InitializeModules();
    RegisterModelModule();
    return true;
  }();
  (void)done;
}

// The workflow's scope chain as a module's: the root scope with the process-wide locators.
struct TBench {
  qz::testing::TModelRootScope Root;
  TBench() {
    Root.Serve(ModelComponentVendors());
    Root.Serve(ModelComponentEngineVendors());
    Root.Serve(ModelInputSocketDefVendors());
    Root.Serve(ModelOutputSocketDefVendors());
  }
  TQZModelWorkFlow* NewFlow() {
    auto* flow = New<TQZModelWorkFlow>();
    Root.Place(flow->GetScope()->AsScope());
    return flow;
  }
  TQZModelWorkFlow* Build(int count = kNodes) {
    Ref<IQZModelComponentVendor> vendor;
    ModelComponentVendorsLocator()->GetObject(IQZModelVariablesComponentVendor::IID, vendor);
    TQZModelWorkFlow* flow = NewFlow();
    std::vector<TQZModelNode*> nodes;
    for (int i = 0; i < count; ++i) {
      TQZModelNode* node = flow->ModelNodes()->AddModelNode();
      node->SetName("Node" + std::to_string(i));
      node->Initialize(vendor.get());
      node->GetPosition()->SetPosition(40.0 * (i % 25), 60.0 * (i / 25));
      nodes.push_back(node);
    }
    auto link = [&](int from, int to) {
      TQZWorkFlowLink* l = flow->LinksObject()->AddLink();
      l->SetSourcePort(nodes[from]->SynchronizationOutputPort());
      l->SetTargetPort(
          static_cast<IQZWorkFlowMultiInputPort*>(nodes[to]->SynchronizationInputPort()));
    };
    for (int i = 0; i < count; ++i)
      for (int step : {1, 2})
        if (i + step < count) link(i, i + step);
    for (int to : {10, 20, 30}) link(0, to);
    return flow;
  }
};

std::string SaveBytes(TQZModelWorkFlow* flow, bool binary) {
  Ref<IQZConfigSchemeType> type = TQZModelWorkFlow::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
  config->WriteObjectEx("Root", static_cast<IQZConfigPersistEx*>(flow));
  return binary ? qz::testing::WriteConfigBinaryBytes(config.get())
                : qz::testing::WriteConfigXmlBytes(config.get(), true);
}

void LoadBytes(TQZModelWorkFlow* flow, const std::string& bytes, bool binary) {
  TQZLoadConfigFrame load;
  Ref<IQZConfigSchemeType> type = TQZModelWorkFlow::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
  if (binary)
    qz::testing::ReadConfigBinaryBytes(config.get(), bytes);
  else
    qz::testing::ReadConfigXmlBytes(config.get(), bytes);
  config->ReadObject("Root", static_cast<IQZConfigPersist*>(flow));
  load.Finish();
}

void BM_SaveWorkflow(benchmark::State& state) {
  Init();
  const bool binary = state.range(0) != 0;
  TBench bench;
  TQZModelWorkFlow* flow = bench.Build();
  size_t size = 0;
  for (auto _ : state) {
    std::string bytes = SaveBytes(flow, binary);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetLabel(binary ? "binary" : "xml");
  if (!binary)
    if (const char* path = std::getenv("TAVRELO_BENCH_WORKFLOW_XML"))
      std::ofstream(path, std::ios::binary) << SaveBytes(flow, false);
  flow->Free();
}

// Second argument 1: the restoration checks each link for circles with the plain walk; third:
// the nodes.
void BM_LoadWorkflow(benchmark::State& state) {
  Init();
  const bool binary = state.range(0) != 0;
  const bool plainCycleCheck = state.range(1) != 0;
  const int count = static_cast<int>(state.range(2));
  TQZWorkFlowLinks::UseComponentCycleCheck(!plainCycleCheck);
  TBench bench;
  TQZModelWorkFlow* built = bench.Build(count);
  const std::string bytes = SaveBytes(built, binary);
  built->Free();
  if (!binary && count != kNodes)
    if (const char* path = std::getenv("TAVRELO_BENCH_WORKFLOW_XML"))
      std::ofstream(std::string(path) + "." + std::to_string(count), std::ios::binary) << bytes;
  for (auto _ : state) {
    state.PauseTiming();
    TQZModelWorkFlow* flow = bench.NewFlow();
    state.ResumeTiming();
    LoadBytes(flow, bytes, binary);
    state.PauseTiming();
    if (flow->ModelLinks()->GetCount() != LinksOf(count) ||
        !flow->ModelLinks()->LinkAt(0)->SourcePort())
      state.SkipWithError("the links were not restored");
    flow->Free();
    state.ResumeTiming();
  }
  TQZWorkFlowLinks::UseComponentCycleCheck(true);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetLabel(std::string(binary ? "binary" : "xml") +
                 (plainCycleCheck ? ", plain cycle check" : ""));
}

// The plain graph alone (no model nodes, no locks): a chain of n nodes, node i linked to i + 1
// and i + 2, stored as XML and loaded, with the restoration's cycle check by components or
// (second argument 1) by the plain walk of every link.
void BM_LoadPlainGraph(benchmark::State& state) {
  Init();
  const int count = static_cast<int>(state.range(0));
  const bool plainCycleCheck = state.range(1) != 0;
  Ref<IQZConfigSchemeType> type = TQZWorkFlow::PublishedSchemeType();
  std::string bytes;
  {
    auto* flow = New<TQZWorkFlow>();
    std::vector<TQZWorkFlowNode*> nodes;
    for (int i = 0; i < count; ++i) {
      TQZWorkFlowNode* node = flow->NodesObject()->AddNode();
      node->SetName("N" + std::to_string(i));
      node->InputPortsObject()->AddPort("In");
      node->InputPortsObject()->AddPort("In2");
      node->OutputPortsObject()->AddPort("Out");
      nodes.push_back(node);
    }
    for (int i = 0; i < count; ++i)
      for (int step : {1, 2})
        if (i + step < count) {
          TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
          link->SetSourcePort(nodes[i]->OutputPortsObject()->OutputPortObjectAt(0), true);
          link->SetTargetPort(nodes[i + step]->InputPortsObject()->InputPortObjectAt(step - 1),
                              true);
        }
    Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
    config->WriteObjectEx("Root", static_cast<IQZConfigPersistEx*>(flow));
    bytes = qz::testing::WriteConfigXmlBytes(config.get(), true);
    flow->Free();
  }
  TQZWorkFlowLinks::UseComponentCycleCheck(!plainCycleCheck);
  for (auto _ : state) {
    auto* flow = New<TQZWorkFlow>();
    {
      TQZLoadConfigFrame load;
      Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
      qz::testing::ReadConfigXmlBytes(config.get(), bytes);
      config->ReadObject("Root", static_cast<IQZConfigPersist*>(flow));
      load.Finish();
    }
    state.PauseTiming();
    if (flow->LinksObject()->LinkAt(0)->TargetPort() == nullptr)
      state.SkipWithError("the links were not restored");
    flow->Free();
    state.ResumeTiming();
  }
  TQZWorkFlowLinks::UseComponentCycleCheck(true);
  state.SetLabel(plainCycleCheck ? "plain cycle check" : "by components");
}

BENCHMARK(BM_SaveWorkflow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWorkflow)
    ->Args({0, 0, kNodes})
    ->Args({1, 0, kNodes})
    ->Args({0, 1, kNodes})
    ->Args({1, 1, kNodes})
    ->Args({0, 0, 10 * kNodes})
    ->Args({1, 0, 10 * kNodes})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlainGraph)->ArgsProduct({{1000, 4000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
