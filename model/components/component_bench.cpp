// Components and engines: one run of an engine that does nothing (the cost of the run's frame:
// context, steps, brackets); making 10,000 components as a package index lists them (vendor,
// Initialize, states) without touching their ports, which lazy creation keeps to the
// component's own objects; and loading 10,000 components from a stored configuration. Loading
// a component always starts from the ports, couplers and engine its definitions give (the load
// opens the update of both port lists, whose getters build them), so the load figure includes
// building each component once: no port is asked for beyond what the load itself needs.
#include <benchmark/benchmark.h>

#include <vector>

#include "config/config_tree.h"
#include "config/scheme_builder.h"
#include "core/base/modules.h"
#include "model/components/component.h"
#include "model/components/workflow_variables_component.h"
#include "model/engines/engine.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/vendors/common_component_vendor.h"

namespace {

using namespace qz;

class TEmptyEngine : public TQZModelComponentEngine {
  QZ_CLASS(TEmptyEngine, TQZModelComponentEngine)

 protected:
  void Execute() override {}
};

void Init() {
  static bool done = [] {
    InitializeModules();
    RegisterModelModule();
    return true;
  }();
  (void)done;
}

void BM_EmptyEngineRun(benchmark::State& state) {
  Init();
  Ref<TEmptyEngine> engine = Make<TEmptyEngine>();
  Ref<IUnknown> process = Make<TQZInterfacedObject>().As<IUnknown>();
  for (auto _ : state) {
    engine->ExecuteEx(process.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MakeComponentsWithoutPorts(benchmark::State& state) {
  Init();
  const auto count = static_cast<size_t>(state.range(0));
  Ref<TQZModelCommonComponentVendor> vendor = Make<TQZModelCommonComponentVendor>(nullptr);
  std::vector<Ref<IQZModelComponent>> components;
  components.reserve(count);
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      Ref<IQZModelComponent> c = vendor->CreateComponent();
      c->Initialize(nullptr);
      benchmark::DoNotOptimize(c->get_States());
      components.push_back(std::move(c));
    }
    state.PauseTiming();
    for (auto& c : components) DisposeObject(c.get(), false);
    components.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// Workflow-variables nodes (five output ports, no input): the stored form of one, read into
// each new component as a package load reads its nodes.
void BM_LoadComponentsFromStoredConfig(benchmark::State& state) {
  Init();
  const auto count = static_cast<size_t>(state.range(0));
  qz::testing::TModelRootScope root;
  root.Serve(ModelComponentVendors());
  root.Serve(ModelComponentEngineVendors());
  root.Serve(ModelOutputSocketDefVendors());
  Ref<IQZModelComponentVendor> found;
  ModelComponentVendorsLocator()->GetObject(IQZModelVariablesComponentVendor::IID, found);
  Ref<IQZModelVariablesComponentFactory> factory =
      found.As<IQZModelVariablesComponentVendor>()->GetVariablesComponentFactory();
  auto objectOf = [](IQZModelComponent* c) {
    TQZObject* object = nullptr;
    TryGetInterfaceObject(c, object);
    return dynamic_cast<TQZModelComponent*>(object);
  };
  auto make = [&] {
    Ref<IQZModelComponent> c(factory->CreateVariablesComponent());
    root.Place(objectOf(c.get())->GetScope()->AsScope());
    c->Initialize(nullptr);
    return c;
  };
  Ref<IQZModelComponent> model = make();
  TQZModelComponent* modelObject = objectOf(model.get());
  Ref<IQZConfigSchemeType> type = modelObject->GetConfigSchemeType();
  Ref<IQZConfig> stored = CreateConfig(CreateScheme("Node", type.get()).get());
  stored->WriteObjectEx("Node", static_cast<IQZConfigPersistEx*>(modelObject));
  DisposeObject(model.get(), false);

  std::vector<Ref<IQZModelComponent>> components;
  components.reserve(count);
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      Ref<IQZModelComponent> c = make();
      stored->ReadObject("Node", static_cast<IQZConfigPersist*>(objectOf(c.get())));
      components.push_back(std::move(c));
    }
    state.PauseTiming();
    for (auto& c : components) DisposeObject(c.get(), false);
    components.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

BENCHMARK(BM_EmptyEngineRun);
BENCHMARK(BM_MakeComponentsWithoutPorts)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadComponentsFromStoredConfig)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
