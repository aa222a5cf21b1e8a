// Packages saved as real package files and opened again, for the tests that take a module
// through the package's own save and open:
//
//     testing::TPackageFiles files(folder, ownerScope);  // ownerScope: where the kinds are found
//     TQZModelPackage* package = files.NewPackage();
//     ...
//     files.Save(package, file);
//     TQZModelPackage* opened = files.Open(file);
//     EXPECT_EQ(testing::ReadPackageParts(file), parts);
//
// The packages made or opened are released with the helper.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/registry/scopes.h"
#include "server/package.h"
#include "server/package_modified.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"
#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz::testing {

// The entries of a package file, by name.
using TPackageParts = std::map<std::string, std::string>;

inline TPackageParts ReadPackageParts(const std::string& file) {
  TPackageParts parts;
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
inline void WritePackageParts(const std::string& file, const TPackageParts& parts) {
  auto* stream = new TQZFileStream(file, TQZFileStreamMode::CreateReplacing);
  TQZZipArchive zip;
  zip.CreateNew(stream);
  for (const auto& [name, data] : parts) {
    std::unique_ptr<TQZZipOutputStream> out = zip.CreateWriteStream(name);
    out->Write(data.data(), static_cast<int32_t>(data.size()));
  }
  zip.Close();
}

// Package files in folder, packages below ownerScope.
class TPackageFiles {
 public:
  TPackageFiles(const std::string& folder, TQZInterfacesScope* ownerScope)
      : fOwnerScope(ownerScope) {
    fStorage = Make<TQZSimpleRootFileStorage>();
    fStorage->SetRootPath(folder);
    fStorage->Connect();
  }
  ~TPackageFiles() {
    for (TQZModelPackage* package : fPackages) package->ReleasePackageRef();
  }
  TPackageFiles(const TPackageFiles&) = delete;
  TPackageFiles& operator=(const TPackageFiles&) = delete;

  IQZFileStorage* Storage() const { return static_cast<IQZFileStorage*>(fStorage.get()); }
  // A new package whose modules find what the owner scope offers.
  TQZModelPackage* NewPackage() {
    TQZModelPackage* package = TQZModelPackage::Create();
    InitializeChildScope(fOwnerScope, package->GetScope()->AsScope());
    fPackages.push_back(package);
    return package;
  }
  // The package saved as file through the package's atomic save.
  void Save(TQZModelPackage* package, const std::string& file) {
    TQZPackageSaveRequest request;
    request.FileName = file;
    request.UserName = "tester";
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(package, Storage(), request, time, lock);
    if (lock) lock->Unlock();
  }
  // The package file read as a new package below the owner scope.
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

 private:
  TQZInterfacesScope* fOwnerScope;
  Ref<TQZSimpleRootFileStorage> fStorage;
  std::vector<TQZModelPackage*> fPackages;
};

}  // namespace qz::testing
