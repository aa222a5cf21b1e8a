// The module of test kinds on every engine base (model/engines/testing/engine_bases_module.h)
// in a real package: saved as a package file, opened again as a new package and run, it gives
// the same table and file bytes, and saving it again writes the same parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/registry/scopes.h"
#include "model/engines/testing/engine_bases_module.h"
#include "server/package.h"
#include "server/package_modified.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"
#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The entries of a package file, by name.
using TParts = std::map<std::string, std::string>;

TParts ReadParts(const std::string& file) {
  TParts parts;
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

// A package file holding the entries given (a package as a program that wrote only some forms
// stored it).
void WriteParts(const std::string& file, const TParts& parts) {
  auto* stream = new TQZFileStream(file, TQZFileStreamMode::CreateReplacing);
  TQZZipArchive zip;
  zip.CreateNew(stream);
  for (const auto& [name, data] : parts) {
    std::unique_ptr<TQZZipOutputStream> out = zip.CreateWriteStream(name);
    out->Write(data.data(), static_cast<int32_t>(data.size()));
  }
  zip.Close();
}

class EngineBasesInAPackage : public testing::EngineBasesModuleFixture {
 protected:
  void SetUp() override {
    EngineBasesModuleFixture::SetUp();
    fStorage = Make<TQZSimpleRootFileStorage>();
    fStorage->SetRootPath(fFolder.Path);
    fStorage->Connect();
  }
  void TearDown() override {
    for (TQZModelPackage* package : fPackages) package->ReleasePackageRef();
    fPackages.clear();
    fStorage = nullptr;
    EngineBasesModuleFixture::TearDown();
  }
  IQZFileStorage* Storage() const { return static_cast<IQZFileStorage*>(fStorage.get()); }
  // A new package whose modules find the test's kinds.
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
  // The package file read as a new package below the test's scope.
  TQZModelPackage* Open(const std::string& file) {
    double time = 0;
    fPackages.push_back(OpenPackageFile(Storage(), file, "tester", time, fOwnerScope));
    return fPackages.back();
  }
  bool Modified(TQZModelPackage* package, const std::string& file) {
    return IsPackageModified(package, Storage()->OpenFile(file, fomOpenRead, sfmShareDenyWrite),
                             "tester");
  }
  static TQZModelUnit* ModuleOf(TQZModelPackage* package) {
    return package->ModelUnits()->UnitItem(0)->Unit();
  }

  testing::TTempDir fFolder;
  Ref<TQZSimpleRootFileStorage> fStorage;
  std::vector<TQZModelPackage*> fPackages;
};

TEST_F(EngineBasesInAPackage, APackageFileKeepsTheModuleItsRunAndItsParts) {
  TQZModelPackage* package = NewPackage();
  package->ModelUnits()->AddDefaultUnitItem();
  Build(ModuleOf(package));
  ASSERT_EQ(Run(ModuleOf(package)), Expected());
  const std::string file = (fs::path(fFolder.Path) / "Engines.tvp").string();
  Save(package, file);
  const TParts saved = ReadParts(file);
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
      WriteParts(file, xml);
    }
    TQZModelPackage* opened = Open(file);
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
      EXPECT_FALSE(Modified(opened, file));
    }
    Save(opened, file);
    EXPECT_EQ(ReadParts(file), saved);
  }
}

}  // namespace
}  // namespace qz
