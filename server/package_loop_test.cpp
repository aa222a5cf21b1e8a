// A loop node in a real package: Towns → Next (Id + 1) is the source node, and two loops run
// Next's kind on the towns, a counted one and a parallel one by the unique values of "Town".
// Saved as a package file and opened again as a new package, the loops keep their settings and
// give the same rows, and saving again writes the same parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/registry/scopes.h"
#include "model/control/control_module.h"
#include "model/control/derived_vendor.h"
#include "model/control/loop_component.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/module_vendors.h"
#include "server/package.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"
#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using TRow = std::vector<std::string>;

std::map<std::string, std::string> ReadParts(const std::string& file) {
  std::map<std::string, std::string> parts;
  auto* stream = new TQZFileStream(file, TQZFileStreamMode::OpenRead);
  TQZZipArchive zip;
  zip.Open(stream, false);
  for (int32_t i = 0; i < zip.EntryCount(); ++i) {
    const std::string name = zip.GetEntry(i)->Name;
    std::unique_ptr<TQZZipInputStream> in;
    EXPECT_TRUE(zip.OpenReadStream(name, in)) << name;
    std::string& data = parts[name];
    char buffer[4096];
    for (int32_t n; in && (n = in->Read(buffer, sizeof buffer)) > 0;)
      data.append(buffer, static_cast<size_t>(n));
  }
  zip.Close();
  return parts;
}

Ref<IQZModelComponentVendor> RegisteredKind(const TGUID& iid) {
  Ref<IQZModelComponentVendor> vendor;
  ModelComponentVendorsLocator()->GetObject(iid, vendor);
  return vendor;
}

// The rows of a table as texts ("" for null), the column names first, the rest in order.
std::vector<TRow> SortedRowsOf(IQZDataSource* table) {
  std::vector<TRow> rows;
  if (!table) return rows;
  Ref<IQZColumnInfos> defs = table->get_ColumnDefs();
  TRow names;
  for (int32_t c = 0; c < defs->get_Count(); ++c)
    names.push_back(defs->ColumnInfoAt(c)->get_Name());
  rows.push_back(names);
  for (int64_t r = 0; r < table->get_RowCount(); ++r) {
    TRow row;
    for (int32_t c = 0; c < defs->get_Count(); ++c) {
      Variant v = table->AsVariant(r, c);
      row.push_back(v.IsNullOrEmpty() ? std::string() : VarToStr(v));
    }
    rows.push_back(row);
  }
  std::sort(rows.begin() + 1, rows.end());
  return rows;
}

class LoopsInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  static void SetUpTestSuite() { RegisterModelControlModule(); }
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fVendors->Vendors[kLoopComponentVendorGuid] = RegisteredKind(IQZLoopComponentVendor::IID);
    fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    fStorage = Make<TQZSimpleRootFileStorage>();
    fStorage->SetRootPath(fFolder.Path);
    fStorage->Connect();
  }
  void TearDown() override {
    for (TQZModelPackage* package : fPackages) package->ReleasePackageRef();
    fPackages.clear();
    fStorage = nullptr;
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    EngineBasesModuleFixture::TearDown();
  }
  IQZFileStorage* Storage() const { return static_cast<IQZFileStorage*>(fStorage.get()); }
  TQZModelPackage* NewPackage() {
    TQZModelPackage* package = TQZModelPackage::Create();
    InitializeChildScope(fOwnerScope, package->GetScope()->AsScope());
    fPackages.push_back(package);
    return package;
  }
  void Save(TQZModelPackage* package, const std::string& file) {
    TQZPackageSaveRequest request;
    request.FileName = file;
    request.UserName = "tester";
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, Storage(), request, time, lock);
    if (lock) lock->Unlock();
  }
  TQZModelPackage* Open(const std::string& file) {
    double time = 0;
    fPackages.push_back(OpenPackageFile(Storage(), file, "tester", time, fOwnerScope));
    return fPackages.back();
  }
  static TQZModelUnit* ModuleOf(TQZModelPackage* package) {
    return package->ModelUnits()->UnitItem(0)->Unit();
  }
  static Ref<IQZLoopComponent> LoopOf(TQZModelUnit* unit, std::string_view name) {
    return NodeNamed(unit, name)->GetComponent().As<IQZLoopComponent>();
  }
  // Towns → Next; Towns → Count (3 iterations), Towns → Groups (by "Town", parallel).
  void BuildLoops(TQZModelUnit* unit) {
    TQZModelWorkFlow* flow = unit->WorkFlow();
    TQZModelNode* towns = AddNode(flow, "Towns", testing::kTownsKind);
    TQZModelNode* next = AddNode(flow, "Next", testing::kNextIdKind);
    Link(flow, towns, next, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(unit, next, mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);
    for (const char* name : {"Count", "Groups"}) {
      TQZModelNode* loop = AddNode(flow, name, kLoopComponentVendorGuid);
      LoopOf(unit, name)->set_ReferencedVendor(item->Vendor().get());
      Link(flow, towns, loop, "DataSource");
      LoopOf(unit, name)->set_AppendIterationIdentifiers(true);
    }
    Ref<IQZLoopComponent> count = LoopOf(unit, "Count");
    count->set_IterationCount(3);
    Ref<IQZLoopComponent> groups = LoopOf(unit, "Groups");
    groups->set_LoopKind(lkGroupProcessing);
    groups->set_GroupProcessingKind(gpkGroupByUniqueValues);
    groups->set_GroupDataSourceSocket(groups->get_InputSockets()->InputSocketItemAt(0).get());
    groups->get_GroupColumns()
        ->AddColumnInfoLinkItem()
        ->get_Link()
        .As<IQZColumnInfoLinkDef>()
        ->set_Name("Town");
    groups->set_ParallelProcessing(true);
    groups->set_MaxThreadCount(2);
  }
  // Both loops' rows after a run of the module.
  std::vector<std::vector<TRow>> RunLoops(TQZModelUnit* unit) {
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    std::vector<std::vector<TRow>> results;
    for (const char* name : {"Count", "Groups"}) {
      EXPECT_EQ(NodeNamed(unit, name)->Status(), mnsActive) << name;
      Ref<IUnknown> output = LoopOf(unit, name)
                                 ->get_OutputSockets()
                                 ->OutputSocketItemAt(0)
                                 ->GetOutputSocket()
                                 ->get_Output();
      results.push_back(SortedRowsOf(output.As<IQZDataSource>().get()));
    }
    return results;
  }

  Ref<TQZDerivedModelComponentVendorFactory> fFactory =
      Make<TQZDerivedModelComponentVendorFactory>();
  testing::TTempDir fFolder;
  Ref<TQZSimpleRootFileStorage> fStorage;
  std::vector<TQZModelPackage*> fPackages;
};

TEST_F(LoopsInAPackage, APackageFileKeepsTheLoopsAndTheirRows) {
  TQZModelPackage* package = NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  BuildLoops(ModuleOf(package));
  const std::vector<std::vector<TRow>> rows = RunLoops(ModuleOf(package));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 10u) << "three iterations of three towns";
  EXPECT_EQ(rows[0][0], (TRow{"Next", "Id", "Town", "IterationId"}));
  // One group per town (the nameless one first), each row with its group's town.
  EXPECT_EQ(rows[1], (std::vector<TRow>{{"Next", "Id", "Town", "IterationId", "Town_1"},
                                        {"2", "1", "Oslo", "1", "Oslo"},
                                        {"3", "2", "", "0", ""},
                                        {"4", "3", "Riga", "2", "Riga"}}));
  const std::string file = (fs::path(fFolder.Path) / "Loops.tvp").string();
  Save(package, file);
  const auto saved = ReadParts(file);

  TQZModelPackage* opened = Open(file);
  ASSERT_NE(opened, package);
  TQZModelUnit* module = ModuleOf(opened);
  Ref<IQZLoopComponent> groups = LoopOf(module, "Groups");
  ASSERT_TRUE(groups && groups->get_ReferencedVendor());
  EXPECT_EQ(groups->get_LoopKind(), lkGroupProcessing);
  EXPECT_EQ(groups->get_GroupProcessingKind(), gpkGroupByUniqueValues);
  EXPECT_TRUE(groups->get_ParallelProcessing());
  EXPECT_EQ(groups->get_MaxThreadCount(), 2);
  EXPECT_TRUE(groups->get_GroupDataSourceSocket());
  EXPECT_EQ(LoopOf(module, "Count")->get_IterationCount(), 3);
  EXPECT_EQ(RunLoops(module), rows);
  Save(opened, file);
  EXPECT_EQ(ReadParts(file), saved);
}

}  // namespace
}  // namespace qz
