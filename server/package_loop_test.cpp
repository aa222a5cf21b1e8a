// A loop node in a real package: Towns → Next (Id + 1) is the source node, and loops run Next's
// kind on the towns: counted ones and ones by the unique values of "Town", each on one thread
// and in parallel. Saved as a package file and opened again as a new package, the loops keep
// their settings and give the same rows, and saving again writes the same parts.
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
    fFiles = std::make_unique<TPackageFiles>(fFolder.Path, fOwnerScope.get());
  }
  void TearDown() override {
    fFiles.reset();
    fOwnerScope->Remove(static_cast<IQZDerivedModelComponentVendorFactory*>(fFactory.get()));
    EngineBasesModuleFixture::TearDown();
  }
  static Ref<IQZLoopComponent> LoopOf(TQZModelUnit* unit, std::string_view name) {
    return NodeNamed(unit, name)->GetComponent().As<IQZLoopComponent>();
  }
  // The loops: counted (3 iterations) and by "Town", each on one thread and on two.
  static constexpr const char* kLoops[] = {"Count", "Groups", "CountParallel", "GroupsOnOneThread"};
  // Towns → Next; Towns → each loop.
  void BuildLoops(TQZModelUnit* unit) {
    TQZModelWorkFlow* flow = unit->WorkFlow();
    TQZModelNode* towns = AddNode(flow, "Towns", testing::kTownsKind);
    TQZModelNode* next = AddNode(flow, "Next", testing::kNextIdKind);
    Link(flow, towns, next, "DataSource");
    TQZModelComponentVendorItem* item = CreateReferringVendor(unit, next, mvPublic, false);
    ASSERT_TRUE(item);
    DerivedVendorOf(item)->set_Targets(3);
    for (const char* name : kLoops) {
      TQZModelNode* loop = AddNode(flow, name, kLoopComponentVendorGuid);
      LoopOf(unit, name)->set_ReferencedVendor(item->Vendor().get());
      Link(flow, towns, loop, "DataSource");
      LoopOf(unit, name)->set_AppendIterationIdentifiers(true);
    }
    // The group column is chosen among the columns the port shows, so once Towns has run.
    towns->Activate(pmExecute, namSynchronous);
    for (const char* name : kLoops) {
      Ref<IQZLoopComponent> loop = LoopOf(unit, name);
      const bool parallel = name == std::string("CountParallel") || name == std::string("Groups");
      loop->set_ParallelProcessing(parallel);
      loop->set_MaxThreadCount(parallel ? 2 : -1);
      if (name == std::string("Count") || name == std::string("CountParallel")) {
        loop->set_IterationCount(3);
        continue;
      }
      loop->set_LoopKind(lkGroupProcessing);
      loop->set_GroupProcessingKind(gpkGroupByUniqueValues);
      loop->set_GroupDataSourceSocket(loop->get_InputSockets()->InputSocketItemAt(0).get());
      loop->get_GroupColumns()
          ->AddColumnInfoLinkItem()
          ->get_Link()
          .As<IQZColumnInfoLinkDef>()
          ->set_Name("Town");
    }
  }
  // Every loop's rows after a run of the module.
  std::vector<std::vector<TRow>> RunLoops(TQZModelUnit* unit) {
    unit->WorkFlow()->ActivateAll(pmExecute, namSynchronous);
    std::vector<std::vector<TRow>> results;
    for (const char* name : kLoops) {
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
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], rows[0]) << "a counted loop gives the same rows on two threads";
  EXPECT_EQ(rows[3], rows[1]) << "a group loop gives the same rows on one thread";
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
  EXPECT_TRUE(LoopOf(module, "CountParallel")->get_ParallelProcessing());
  EXPECT_FALSE(LoopOf(module, "GroupsOnOneThread")->get_ParallelProcessing());
  EXPECT_EQ(LoopOf(module, "GroupsOnOneThread")->get_LoopKind(), lkGroupProcessing);
  EXPECT_EQ(RunLoops(module), rows);
  fFiles->Save(opened, file);
  EXPECT_EQ(testing::ReadPackageParts(file), saved);
}

}  // namespace
}  // namespace qz
