// The reports of a real package: saved in the package file and opened into a new package, the
// report views find their visualisers in the package's modules again, and the package saves
// the parts it was opened from.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/testing/error_of.h"
#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/model_reports.h"
#include "model/workflow/model_views.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::ReadPackageParts;
using TParts = testing::TPackageParts;

class ReportsInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fFiles = std::make_unique<testing::TPackageFiles>(fFolder.Path, fOwnerScope.get());
  }
  void TearDown() override {
    fFiles.reset();
    EngineBasesModuleFixture::TearDown();
  }
  static TQZModelUnit* Module(TQZModelPackage* package, int32_t index) {
    return package->ModelUnits()->UnitItem(index)->Unit();
  }
  static TQZModelViewNode* ViewNamed(TQZModelUnit* unit, std::string_view name) {
    auto* views = dynamic_cast<TQZModelViews*>(unit->Views());
    for (int32_t i = 0; views && i < views->ViewNodes()->GetCount(); ++i)
      if (views->ViewNodes()->ViewNodeAt(i)->Name() == name)
        return views->ViewNodes()->ViewNodeAt(i);
    return nullptr;
  }
  // A visualiser of the module fed by its node "Towns".
  TQZModelViewNode* AddVisualiser(TQZModelUnit* unit, std::string_view name) {
    auto* views = dynamic_cast<TQZModelViews*>(unit->Views());
    TQZModelNode* view = AddNode(views, name, testing::kNextIdKind);
    TQZModelViewLink* feed = views->ViewLinks()->AddViewLink();
    feed->SetSourcePort(NodeNamed(unit, "Towns")->ModelOutputPorts()->ModelPortAt(0));
    feed->SetTargetPort(view->ModelInputPorts()->ModelPortAt(0));
    return dynamic_cast<TQZModelViewNode*>(view);
  }

  testing::TTempDir fFolder;
  std::unique_ptr<testing::TPackageFiles> fFiles;
};

// The visualisers live in the second module; one report is directly under the reports, one in
// a group, and one names a visualiser that is gone.
TEST_F(ReportsInAPackage, ReportViewsFindTheirVisualisersInTheOpenedPackage) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  package->ModelUnits()->AddDefaultUnitItem();
  Build(Module(package, 1));
  TQZModelReports* reports = package->Reports();
  reports->ReportViews()->AddReportFor(AddVisualiser(Module(package, 1), "Table"));
  TQZModelReportGroup* group = reports->Groups()->AddReportGroup();
  group->SetDisplayName("Quarter");
  group->ReportViews()->AddReportFor(AddVisualiser(Module(package, 1), "Chart"));
  auto* gone = static_cast<TQZModelReportView*>(reports->ReportViews()->Add());
  gone->SetViewGlobalNodeId(NewRandomGuid());
  gone->SetDisplayName("Gone");
  const std::string file = (fs::path(fFolder.Path) / "Reports.tvp").string();
  fFiles->Save(package, file);
  const TParts saved = ReadPackageParts(file);
  ASSERT_TRUE(saved.contains("Reports.bin"));

  TQZModelPackage* opened = fFiles->Open(file);
  ASSERT_NE(opened, package);
  TQZModelReports* back = opened->Reports();
  ASSERT_EQ(back->ReportViews()->GetCount(), 2);
  TQZModelViewNode* table = ViewNamed(Module(opened, 1), "Table");
  TQZModelViewNode* chart = ViewNamed(Module(opened, 1), "Chart");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(back->ReportViews()->ReportViewItem(0)->ViewNode(), table);
  EXPECT_EQ(back->ReportViews()->ReportViewItem(1)->ViewNode(), nullptr);
  ASSERT_EQ(back->Groups()->GetCount(), 1);
  ASSERT_EQ(back->Groups()->GroupItem(0)->ReportViews()->GetCount(), 1);
  EXPECT_EQ(back->Groups()->GroupItem(0)->ReportViews()->ReportViewItem(0)->ViewNode(), chart);
  // Found again, a report follows its visualiser: renaming the report renames the node.
  Ref<IQZModelReportView> first = back->ReportViews()->ReportViewAt(0);
  ASSERT_TRUE(first->get_ViewNode());
  EXPECT_FALSE(fFiles->Modified(opened, file));
  fFiles->Save(opened, file);
  EXPECT_EQ(ReadPackageParts(file), saved);

  // Only the report whose visualiser is gone leaves the tree.
  back->RestoreViewNodes(true);
  ASSERT_EQ(back->ReportViews()->GetCount(), 1);
  EXPECT_EQ(back->ReportViews()->ReportViewItem(0)->ViewNode(), table);
  EXPECT_EQ(back->Groups()->GroupItem(0)->ReportViews()->GetCount(), 1);
  first->SetReportDisplayName("Sales");
  EXPECT_EQ(table->GetDisplayName(), "Sales");
}

}  // namespace
}  // namespace qz
