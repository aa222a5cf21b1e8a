// Components and engines: one run of an engine that does nothing (the cost of the run's frame:
// context, steps, brackets), and making 10,000 components as a package load makes them
// (vendor, Initialize, states) without touching their ports, which lazy creation keeps to the
// component's own objects.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/base/modules.h"
#include "model/common_component_vendor.h"
#include "model/component.h"
#include "model/engine.h"
#include "model/model_module.h"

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

void BM_LoadComponentsWithoutPorts(benchmark::State& state) {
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

BENCHMARK(BM_EmptyEngineRun);
BENCHMARK(BM_LoadComponentsWithoutPorts)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
