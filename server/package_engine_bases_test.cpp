// The module of test kinds on every engine base (model/engines/testing/engine_bases_module.h)
// in a real package: saved as a package file, opened again as a new package and run, it gives
// the same table and file bytes, and saving it again writes the same parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/engines/testing/engine_bases_module.h"
#include "model/workflow/model_views.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/testing/derived_vendor_fixtures.h"
#include "server/testing/package_files.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

using testing::ReadPackageParts;
using TParts = testing::TPackageParts;

class EngineBasesInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fFiles = std::make_unique<testing::TPackageFiles>(fFolder.Path, fOwnerScope);
  }
  void TearDown() override {
    fFiles.reset();
    EngineBasesModuleFixture::TearDown();
  }
  static TQZModelUnit* ModuleOf(TQZModelPackage* package) {
    return testing::TPackageFiles::ModuleOf(package);
  }

  testing::TTempDir fFolder;
  std::unique_ptr<testing::TPackageFiles> fFiles;
};

TEST_F(EngineBasesInAPackage, APackageFileKeepsTheModuleItsRunAndItsParts) {
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  Build(ModuleOf(package));
  ASSERT_EQ(Run(ModuleOf(package)), Expected());
  const std::string file = (fs::path(fFolder.Path) / "Engines.tvp").string();
  fFiles->Save(package, file);
  const TParts saved = ReadPackageParts(file);
  ASSERT_TRUE(saved.contains("Unit_0/Unit.bin"));
  ASSERT_TRUE(saved.contains("Unit_0/Unit.xml"));
  // The save replaced nothing but the file: no temporary file or backup is left beside it.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(fFolder.Path))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Engines.tvp"});

  struct TCase {
    const char* Name;
    bool XmlOnly;  // the file keeps only the XML form of every part
  };
  for (const TCase& c : {TCase{"both forms", false}, TCase{"XML forms only", true}}) {
    SCOPED_TRACE(c.Name);
    if (c.XmlOnly) {
      TParts xml;
      for (const auto& [name, data] : saved)
        if (name.ends_with(".xml")) xml[name] = data;
      testing::WritePackageParts(file, xml);
    }
    TQZModelPackage* opened = fFiles->Open(file);
    ASSERT_NE(opened, package);
    ASSERT_EQ(opened->ModelUnits()->GetCount(), 1);
    TQZModelUnit* module = ModuleOf(opened);
    EXPECT_EQ(module->WorkFlow()->ModelNodes()->GetCount(), 11);
    EXPECT_EQ(module->WorkFlow()->ModelLinks()->GetCount(), 9);
    // Every node found its kind below the scope the package was opened under.
    TQZModelNodes* nodes = module->WorkFlow()->ModelNodes();
    for (int32_t i = 0; i < nodes->GetCount(); ++i)
      ASSERT_TRUE(nodes->ModelNodeAt(i)->GetComponent()) << nodes->ModelNodeAt(i)->Name();
    EXPECT_EQ(Run(module), Expected());
    if (!c.XmlOnly) {
      EXPECT_FALSE(fFiles->Modified(opened, file));
    }
    fFiles->Save(opened, file);
    EXPECT_EQ(ReadPackageParts(file), saved);
  }
}

// The whole module in a package file: the diamond Towns → Next → Append (Towns → Append too)
// with the rest of the kinds, a connection in the connection list, a derived vendor of Next and
// a visualiser fed by Towns. The file opens into a new package whose module has them all bound
// again and runs as the first one did; once run, the opened package and the first one save the
// same parts, and so does a package opened from that save, run and saved again.
TEST_F(EngineBasesInAPackage, AWholeModuleInAPackageFileOpensRunsAndSavesTheSameParts) {
  Ref<IQZModelComponentEngineVendor> engine =
      fEngineVendors.front().As<IQZModelComponentEngineVendor>();
  ASSERT_TRUE(engine);
  auto factory = Make<testing::TTestDerivedVendorFactory>(engine.get());
  fOwnerScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
  TQZModelPackage* package = fFiles->NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnit* unit = ModuleOf(package);
  Build(unit);
  AddNode(unit->Connections(), "Shared", testing::kNextFolderKind);
  TQZModelComponentVendorItem* derived =
      CreateReferringVendor(unit, NodeNamed(unit, "Next"), mvPublic, false);
  ASSERT_TRUE(derived);
  derived->SetDisplayName("Next again");
  auto* fake = dynamic_cast<testing::TTestDerivedVendor*>(
      static_cast<IQZDerivedModelComponentVendor*>(DerivedVendorOf(derived).get()));
  ASSERT_NE(fake, nullptr);
  fake->BaseNodeGuid = NodeNamed(unit, "Next")->Guid();
  auto* views = dynamic_cast<TQZModelViews*>(unit->Views());
  ASSERT_NE(views, nullptr);
  TQZModelNode* view = AddNode(views, "View", testing::kNextIdKind);
  TQZModelViewLink* feed = views->ViewLinks()->AddViewLink();
  feed->SetSourcePort(NodeNamed(unit, "Towns")->ModelOutputPorts()->ModelPortAt(0));
  feed->SetTargetPort(view->ModelInputPorts()->ModelPortAt(0));
  const TResults expected = Expected();
  // A run and its results, with one progress process per node in the caller's tracker.
  auto counted = [&](TQZModelUnit* module) {
    const size_t before = ProcessRoots();
    TResults results = Run(module);
    EXPECT_EQ(NodeProcessCounts(before), EveryNodeOnce());
    return results;
  };
  const std::string file = (fs::path(fFolder.Path) / "Whole.tvp").string();
  // The package's parts once opened from the file: the module with all it had, bound again.
  auto open = [&]() -> TQZModelPackage* {
    TQZModelPackage* opened = fFiles->Open(file);
    EXPECT_NE(opened, package);
    TQZModelUnit* module = ModuleOf(opened);
    EXPECT_EQ(module->WorkFlow()->ModelNodes()->GetCount(), 11);
    EXPECT_EQ(module->WorkFlow()->ModelLinks()->GetCount(), 9);
    EXPECT_EQ(module->Connections()->ModelNodes()->GetCount(), 1);
    EXPECT_EQ(module->Vendors()->GetCount(), 1);
    if (module->Vendors()->GetCount() == 1) {
      TQZModelComponentVendorItem* item = module->Vendors()->VendorItem(0);
      EXPECT_EQ(item->GetDisplayName(), "Next again");
      Ref<IQZDerivedModelComponentVendor> bound = DerivedVendorOf(item);
      EXPECT_TRUE(bound && bound->get_BaseComponent().get() ==
                               NodeNamed(module, "Next")->GetComponent().get());
    }
    auto* openedViews = dynamic_cast<TQZModelViews*>(module->Views());
    EXPECT_TRUE(openedViews && openedViews->ViewLinks()->GetCount() == 1 &&
                openedViews->ViewLinks()->ViewLinkAt(0)->ModelNode() == NodeNamed(module, "Towns"));
    return opened;
  };
  // Saved before any run and opened, it saves the parts it was opened from, so it is not
  // modified: opened from that save and saved again, the same parts. Run, it gives what the
  // first package gives.
  fFiles->Save(package, file);
  const TParts fresh = ReadPackageParts(file);
  for (const char* part :
       {"PackageInfo.bin", "PackageInfo.xml", "Unit_0/Unit.bin", "Unit_0/Unit.xml"})
    EXPECT_TRUE(fresh.contains(part)) << part;
  TQZModelPackage* first = open();
  EXPECT_FALSE(fFiles->Modified(first, file));
  fFiles->Save(first, file);
  const TParts opening = ReadPackageParts(file);
  EXPECT_EQ(opening, fresh);
  TQZModelPackage* opened = open();
  fFiles->Save(opened, file);
  EXPECT_EQ(ReadPackageParts(file), opening);
  EXPECT_EQ(counted(ModuleOf(opened)), expected);
  const TParts openedAndRun = [&] {
    fFiles->Save(opened, file);
    return ReadPackageParts(file);
  }();
  // The first package run and saved writes what the opened one wrote after its run; opened
  // from that file, run and saved again, the parts stay byte for byte.
  ASSERT_EQ(counted(unit), expected);
  fFiles->Save(package, file);
  const TParts run = ReadPackageParts(file);
  EXPECT_EQ(run, openedAndRun);
  TQZModelPackage* again = open();
  EXPECT_EQ(counted(ModuleOf(again)), expected);
  fFiles->Save(again, file);
  EXPECT_EQ(ReadPackageParts(file), run);
}

}  // namespace
}  // namespace qz
