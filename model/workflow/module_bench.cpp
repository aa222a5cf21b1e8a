// Modules: saving a module of 100 workflow-variables nodes into a document (binary or XML
// bytes) and loading it into a new module, as a package save and open do for each module part;
// and the whole round trip of a package of that module through a ZIP archive in memory (the
// index part, the module part at the index's name, the archive's compression and directory).
// The nodes find their kind through the module's local locator, which asks the process-wide
// registry above it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "config/load_config_context.h"
#include "config/testing/config_forms.h"
#include "core/base/modules.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/workflow/module.h"
#include "model/workflow/package_index.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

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
    Root.Serve(ModelInputSocketDefVendors());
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

// A package in a ZIP archive (in memory): the index part and the module's part at the name the
// index gives it. The index's own entry name is the package manager's; this one stands in.
constexpr std::string_view kIndexEntry = "Index.bin";

template <class T>
std::string SavePart(T* object, std::string_view name, bool binary) {
  Ref<IQZConfigSchemeType> type = T::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme(name, type.get()).get());
  config->WriteObjectEx(name, static_cast<IQZConfigPersistEx*>(object));
  return binary ? qz::testing::WriteConfigBinaryBytes(config.get())
                : qz::testing::WriteConfigXmlBytes(config.get(), true);
}

template <class T>
void LoadPart(T* object, std::string_view name, const std::string& bytes, bool binary) {
  Ref<IQZConfigSchemeType> type = T::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme(name, type.get()).get());
  if (binary)
    qz::testing::ReadConfigBinaryBytes(config.get(), bytes);
  else
    qz::testing::ReadConfigXmlBytes(config.get(), bytes);
  TQZLoadConfigFrame load;
  config->ReadObject(name, static_cast<IQZConfigPersist*>(object));
  load.Finish();
}

// "\Unit_0\Unit.bin" is the entry "Unit_0/Unit.bin".
std::string EntryName(std::string_view part) {
  std::string name(part.substr(part.starts_with('\\') ? 1 : 0));
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

void WriteEntry(TQZZipArchive& zip, std::string_view name, const std::string& bytes) {
  std::unique_ptr<TQZZipOutputStream> out = zip.CreateWriteStream(name);
  out->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string ReadEntry(TQZZipArchive& zip, std::string_view name) {
  std::unique_ptr<TQZZipInputStream> in;
  if (!zip.OpenReadStream(name, in)) return {};
  std::string bytes;
  char buffer[65536];
  for (int32_t n; (n = in->Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// Arg 1: binary parts, 0: XML. One iteration saves the package (index and module of 100 nodes)
// into a new archive and opens it into a new index and module: the archive, the index with its
// name checks and the module's load with every node's component.
void BM_SaveAndOpenZipPackageOf100Nodes(benchmark::State& state) {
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
  auto* index = New<TQZModelPackageIndex>();
  index->Units()->AddNode()->SetGuid(NewRandomGuid());
  int64_t bytes = 0;
  for (auto _ : state) {
    TQZMemoryStream stream;
    {
      TQZZipArchive zip;
      zip.CreateNew(&stream);
      WriteEntry(zip, kIndexEntry, SavePart(index, "Index", true));
      const TQZModelPackageNode* entry = index->Units()->Node(0);
      WriteEntry(zip, EntryName(binary ? entry->UnitBinFile() : entry->UnitXMLFile()),
                 SavePart(source, "Unit", binary));
      zip.Deactivate();
    }
    bytes += stream.GetSize();
    stream.Seek(0, soBeginning);
    TQZZipArchive zip;
    zip.Open(&stream);
    auto* opened = New<TQZModelPackageIndex>();
    LoadPart(opened, "Index", ReadEntry(zip, kIndexEntry), true);
    const TQZModelPackageNode* entry = opened->Units()->Node(0);
    TQZModelUnit* target = units.NewUnit();
    LoadPart(target, "Unit",
             ReadEntry(zip, EntryName(binary ? entry->UnitBinFile() : entry->UnitXMLFile())),
             binary);
    if (target->WorkFlow()->ModelNodes()->GetCount() != 100) state.SkipWithError("lost nodes");
    zip.Deactivate();
    state.PauseTiming();
    target->Free();
    opened->Free();
    state.ResumeTiming();
  }
  index->Free();
  source->Free();
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_SaveAndOpenZipPackageOf100Nodes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
