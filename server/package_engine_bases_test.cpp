// The module of test kinds on every engine base (model/engines/testing/engine_bases_module.h)
// in a real package: saved as a package file, opened again as a new package and run, it gives
// the same table and file bytes, and saving it again writes the same parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/engines/testing/engine_bases_module.h"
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

}  // namespace
}  // namespace qz
