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
#include "server/testing/package_files.h"
#include "storage/file_storage_engine.h"
#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using testing::TPackageFiles;
using TRow = std::vector<std::string>;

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
    fFiles = std::make_unique<TPackageFiles>(fFolder.Path, fOwnerScope);
  }
  void TearDown() override {
    fFiles.reset();
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    EngineBasesModuleFixture::TearDown();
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
    // The group column is chosen among the columns the port shows, so once Towns has run.
    towns->Activate(pmExecute, namSynchronous);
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
  std::unique_ptr<TPackageFiles> fFiles;
};

TEST_F(LoopsInAPackage, APackageFileKeepsTheLoopsAndTheirRows) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  BuildLoops(TPackageFiles::ModuleOf(package));
  const std::vector<std::vector<TRow>> rows = RunLoops(TPackageFiles::ModuleOf(package));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 10u) << "three iterations of three towns";
  EXPECT_EQ(rows[0][0], (TRow{"Next", "Id", "Town", "IterationId"}));
  // One group per town (the nameless one first), each row with its group's town.
  EXPECT_EQ(rows[1], (std::vector<TRow>{{"Next", "Id", "Town", "IterationId", "Town_1"},
                                        {"2", "1", "Oslo", "1", "Oslo"},
                                        {"3", "2", "", "0", ""},
                                        {"4", "3", "Riga", "2", "Riga"}}));
  const std::string file = (fs::path(fFolder.Path) / "Loops.tvp").string();
  fFiles->Save(package, file);
  const auto saved = testing::ReadPackageParts(file);

  TQZModelPackage* opened = fFiles->Open(file);
  ASSERT_NE(opened, package);
  TQZModelUnit* module = TPackageFiles::ModuleOf(opened);
  Ref<IQZLoopComponent> groups = LoopOf(module, "Groups");
  ASSERT_TRUE(groups && groups->get_ReferencedVendor());
  EXPECT_EQ(groups->get_LoopKind(), lkGroupProcessing);
  EXPECT_EQ(groups->get_GroupProcessingKind(), gpkGroupByUniqueValues);
  EXPECT_TRUE(groups->get_ParallelProcessing());
  EXPECT_EQ(groups->get_MaxThreadCount(), 2);
  EXPECT_TRUE(groups->get_GroupDataSourceSocket());
  EXPECT_EQ(LoopOf(module, "Count")->get_IterationCount(), 3);
  EXPECT_EQ(RunLoops(module), rows);
  fFiles->Save(opened, file);
  EXPECT_EQ(testing::ReadPackageParts(file), saved);
}

}  // namespace
}  // namespace qz
