// Modules: saving a module of 100 workflow-variables nodes into a document (binary or XML
// bytes) and loading it into a new module, as a package save and open do for each module part
// (the index, the other parts and the archive are not part of the figure). The nodes find their
// kind through the module's local locator, which asks the process-wide registry above it.
#include <benchmark/benchmark.h>

#include <string>

#include "config/load_config_context.h"
#include "config/testing/config_forms.h"
#include "core/base/modules.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/workflow/module.h"

namespace {

using namespace qz;

void Init() {
  static bool done = [] {
    InitializeModules();
    RegisterModelModule();
    return true;
  }();
  (void)done;
}

struct TBenchUnits {
  qz::testing::TModelRootScope Root;
  TBenchUnits() {
    Root.Serve(ModelComponentVendors());
    Root.Serve(ModelComponentEngineVendors());
    Root.Serve(ModelOutputSocketDefVendors());
  }
  TQZModelUnit* NewUnit() {
    auto* unit = New<TQZModelUnit>();
    Root.Place(unit->GetScope()->AsScope());
    return unit;
  }
};

std::string SaveUnit(TQZModelUnit* unit, bool binary) {
  Ref<IQZConfigSchemeType> type = TQZModelUnit::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Unit", type.get()).get());
  config->WriteObjectEx("Unit", static_cast<IQZConfigPersistEx*>(unit));
  return binary ? qz::testing::WriteConfigBinaryBytes(config.get())
                : qz::testing::WriteConfigXmlBytes(config.get(), true);
}

void LoadUnit(TQZModelUnit* unit, const std::string& bytes, bool binary) {
  Ref<IQZConfigSchemeType> type = TQZModelUnit::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Unit", type.get()).get());
  if (binary)
    qz::testing::ReadConfigBinaryBytes(config.get(), bytes);
  else
    qz::testing::ReadConfigXmlBytes(config.get(), bytes);
  TQZLoadConfigFrame load;
  config->ReadObject("Unit", static_cast<IQZConfigPersist*>(unit));
  load.Finish();
}

// Arg 1: binary, 0: XML.
void BM_SaveAndLoadModuleOf100Nodes(benchmark::State& state) {
  Init();
  const bool binary = state.range(0) != 0;
  TBenchUnits units;
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(IQZModelVariablesComponentVendor::IID, vendor);
  TQZModelUnit* source = units.NewUnit();
  for (int i = 0; i < 100; ++i) {
    TQZModelNode* node = source->WorkFlow()->ModelNodes()->AddModelNode();
    node->SetName("Node" + std::to_string(i));
    node->Initialize(vendor.get());
    node->SetVendorGuid(IQZModelVariablesComponentVendor::IID);
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string stored = SaveUnit(source, binary);
    TQZModelUnit* target = units.NewUnit();
    LoadUnit(target, stored, binary);
    benchmark::DoNotOptimize(target->WorkFlow()->ModelNodes()->GetCount());
    bytes += static_cast<int64_t>(stored.size());
    state.PauseTiming();
    target->Free();
    state.ResumeTiming();
  }
  source->Free();
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_SaveAndLoadModuleOf100Nodes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
