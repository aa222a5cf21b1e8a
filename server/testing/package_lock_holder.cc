// A second process for the package tests:
//   package_lock_holder lock <file>
//       takes the edit lock of <file>, prints "locked" (or "busy"), and holds it until its
//       standard input closes;
//   package_lock_holder save-and-stop <file> <modules> <entries>
//       saves a package of <modules> modules over <file> and, after <entries> parts of the
//       archive, prints "midway" and waits to be killed;
//   package_lock_holder acquire <file> <allow read-only: 0 or 1>
//       as another user (nobody, when started by root), takes the edit lock of <file> for
//       opening and prints "locked", "read-only" or the error;
//   package_lock_holder save-as <file>
//       as another user, saves a new package under <file> and prints "saved" or the error.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/base/modules.h"
#include "server/package.h"
#include "server/package_file.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server_module.h"
#include "storage/file_storage_engine.h"

namespace qz {
namespace {

// A ZIP package file that stops the process in the middle of a save.
class TStoppingZipFile : public TQZPackageZipFile {
 public:
  TStoppingZipFile(int entries, TQZPackageStreamHook write)
      : TQZPackageZipFile(std::move(write), nullptr, nullptr), fLeft(entries) {}
  bool CreateWriteStream(const std::string& entryName, Ref<IQZStream>& stream) override {
    if (fLeft-- == 0) {
      std::cout << "midway" << std::endl;
      for (;;) ::pause();
    }
    return TQZPackageZipFile::CreateWriteStream(entryName, stream);
  }

 private:
  int fLeft;
};

int WaitForStdinEnd() {
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

int LockFile(const std::string& file) {
  Ref<TQZPackageEditLock> lock;
  const bool locked = TryLockPackageFile(file, lock);
  std::cout << (locked ? "locked" : "busy") << std::endl;
  return WaitForStdinEnd();
}

int SaveAndStop(const std::string& file, int modules, int entries) {
  Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
  storage->SetRootPath("/");
  storage->Connect();
  TQZModelPackage* package = TQZModelPackage::Create();
  package->SetFileName(file);
  for (int i = 0; i < modules; ++i) package->ModelUnits()->AddDefaultUnitItem();
  TQZModelPackageManager manager;
  manager.Package = package;
  BindPackageManager(manager, static_cast<IQZFileStorage*>(storage.get()), true, false);
  manager.OnCreatePackageFile = [entries](int32_t, TQZPackageStreamHook write, TQZPackageStreamHook,
                                          TQZPackageExistsHook) {
    return std::unique_ptr<TQZPackageFile>(new TStoppingZipFile(entries, std::move(write)));
  };
  manager.Save(file);
  package->ReleasePackageRef();
  std::cout << "saved" << std::endl;
  return 0;
}

// Root passes every permission check: the files of another user are met as nobody.
void BecomeAnotherUser() {
  if (::geteuid() != 0) return;
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
  ::prctl(PR_SET_DUMPABLE, 1);  // the leak checker traces the process at its end
}

Ref<TQZSimpleRootFileStorage> RootStorage() {
  Ref<TQZSimpleRootFileStorage> storage = Make<TQZSimpleRootFileStorage>();
  storage->SetRootPath("/");
  storage->Connect();
  return storage;
}

int Acquire(const std::string& file, bool allowReadOnly) {
  BecomeAnotherUser();
  Ref<TQZSimpleRootFileStorage> storage = RootStorage();
  Ref<TQZPackageEditLock> lock;
  const bool locked = AcquirePackageEditLock(static_cast<IQZFileStorage*>(storage.get()), file,
                                             "Locked", allowReadOnly, lock);
  std::cout << (locked ? "locked" : "read-only") << std::endl;
  return 0;
}

int SaveAs(const std::string& file) {
  BecomeAnotherUser();
  Ref<TQZSimpleRootFileStorage> storage = RootStorage();
  TQZModelPackage* package = TQZModelPackage::Create();
  package->ModelUnits()->AddDefaultUnitItem();
  TQZPackageSaveRequest request;
  request.FileName = file;
  request.UserName = "another";
  double time = 0;
  Ref<TQZPackageEditLock> lock;
  try {
    SavePackageFile(package, static_cast<IQZFileStorage*>(storage.get()), request, time, lock);
  } catch (...) {
    package->ReleasePackageRef();
    throw;
  }
  package->ReleasePackageRef();
  std::cout << "saved" << std::endl;
  return 0;
}

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qz::InitializeModules();
  qz::RegisterServerModule();
  const std::string mode = argv[1];
  int rc = 2;
  try {
    if (mode == "lock") rc = qz::LockFile(argv[2]);
    if (mode == "acquire" && argc >= 4) rc = qz::Acquire(argv[2], std::string(argv[3]) == "1");
    if (mode == "save-as") rc = qz::SaveAs(argv[2]);
    if (mode == "save-and-stop" && argc >= 5)
      rc = qz::SaveAndStop(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  } catch (const std::exception& e) {
    std::cout << (mode == "lock" || mode == "save-and-stop" ? "error: " : "") << e.what()
              << std::endl;
    rc = 1;
  }
  std::_Exit(rc);
}
