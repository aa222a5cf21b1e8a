// The backup managers over the server's packages: the start-up registration of the manager
// kinds and a package's modules as the managers find them again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_backup.h"
#include "core/errors/queued_exceptions.h"
#include "model/control/backup_managers.h"
#include "model/control/testing/backup_messages.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "server/package.h"
#include "server/package_units.h"

namespace qz {
namespace {

// Drives the backup service through undo and redo and compares what the service, the module and
// the stored bytes show after each step. The first test only walks the table of manager classes;
// the other two each build a package and a service of their own. A backup point is made from an
// object and a manager's IID, then the service's undo and redo are called and the object is read
// again. The points live in the service, not in the package, so they can outlast it.
TEST(BackupManagerRegistration, TheServerStartUpRegistersTheKindsInOrder) {
  // Vector equality compares length and order too, so a kind that is added, dropped, repeated or
  // moved fails the test until this list is changed to match.
  const std::vector<std::string> expected{"IQZConfigureComponentBackupManager",
                                          "IQZConfigureComponentAddLinksBackupManager",
                                          "IQZConfigureComponentDeleteLinksBackupManager",
                                          "IQZConfigureSocketBackupManager",
                                          "IQZMoveLinkBackupManager",
                                          "IQZAddLinkBackupManager",
                                          "IQZDeleteLinkBackupManager",
                                          "IQZConfigureNodeBackupManager",
                                          "IQZAddNodeBackupManager",
                                          "IQZDeleteNodeBackupManager",
                                          "IQZAddViewBackupManager",
                                          "IQZDeleteViewBackupManager",
                                          "IQZAddVendorBackupManager",
                                          "IQZDeleteVendorBackupManager",
                                          "IQZAddConnectionBackupManager",
                                          "IQZDeleteConnectionBackupManager",
                                          "IQZComposeGenericModelBackupManager",
                                          "IQZExplodeGenericModelBackupManager",
                                          "IQZConfigurePackageVariablesBackupManager",
                                          "IQZAddAnnotationBackupManager",
                                          "IQZDeleteAnnotationBackupManager"};
  std::vector<std::string> names;
  for (const TQZBackupManagerClassEntry& e : BackupManagerClasses()) {
    names.push_back(e.Name);
    // A service made now can make each of them by its GUID.
    EXPECT_TRUE(e.Class) << e.Name;
  }
  EXPECT_EQ(names, expected);
}

// An annotation of the second module is added and undone, redone, and after the package went
// the undo reports the closed package and changes nothing.
TEST(BackupManagerRegistration, APackagesModuleIsFoundAgainUntilThePackageCloses) {
  TQZModelPackage* package = TQZModelPackage::Create();
  package->ModelUnits()->AddDefaultUnitItem();
  // The first module's item is ignored on purpose: with two modules, the undo has to find the
  // right one. This is a plain pointer into the package, so it is not used after the package is
  // released below.
  TQZModelWorkFlow* flow = package->ModelUnits()->AddDefaultUnitItem()->Unit()->WorkFlow();
  Ref<TQZConfigBackupService> service = Make<TQZConfigBackupService>();
  Ref<IQZModelAnnotation> note = flow->AnnotationsObject()->AddAnnotation();
  // The point comes after the addition, since this manager records an annotation that already
  // exists. The count then goes 1, 0 after the undo, 1 after the redo.
  service->CreateBackupPoint(note.get(), IQZAddAnnotationBackupManager::IID);
  ASSERT_EQ(service->get_UndoPointsCount(), 1);
  EXPECT_EQ(service->get_UndoStack()->getItem(0)->get_DisplayName(), "Annotation Added");
  service->UndoBackupHistory();
  EXPECT_EQ(flow->AnnotationsObject()->GetCount(), 0);
  service->RedoBackupHistory();
  EXPECT_EQ(flow->AnnotationsObject()->GetCount(), 1);
  // Drops the test's own reference, so that it holds no object of the package when the package is
  // released.
  note = nullptr;
  // The redo has put the point back on the undo stack; without it the last undo would have nothing
  // to attempt.
  ASSERT_EQ(service->get_UndoPointsCount(), 1);
  package->ReleasePackageRef();
  std::vector<std::string> messages = testing::Reported([&] { service->UndoBackupHistory(); });
  EXPECT_EQ(messages,
            (std::vector<std::string>{"The package to which the object belonged was closed",
                                      "Failed to restore point: \"Annotation Added\""}));
}

// The package's variables: a new variable is undone and redone, the stored variables the same
// byte for byte each time.
TEST(BackupManagerRegistration, PackageVariablesAreUndoneAndRedone) {
  TQZModelPackage* package = TQZModelPackage::Create();
  Ref<TQZConfigBackupService> service = Make<TQZConfigBackupService>();
  TQZPackageEditableVariables* variables = package->Variables();
  // Each call serializes the variables afresh, so the results are snapshots that can be compared
  // across the steps.
  auto saved = [&] {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(variables), false);
  };
  const std::string before = saved();
  // Unlike the annotation's point, this one is made before the change, because undoing must bring
  // back the state from before the edit.
  service->CreateBackupPoint(static_cast<IQZModelPackage*>(package),
                             IQZConfigurePackageVariablesBackupManager::IID);
  ASSERT_EQ(service->get_UndoPointsCount(), 1);
  EXPECT_EQ(service->get_UndoStack()->getItem(0)->get_DisplayName(),
            "\"" + package->GetPackageName() + "\" Package Variables Set");
  variables->Edit();
  variables->PackageItems()->AddPackageVariableInternal()->SetName("Limit");
  variables->Post();
  const std::string after = saved();
  // Guards the checks below: were the two snapshots equal, an undo that did nothing would pass.
  ASSERT_NE(before, after);
  EXPECT_EQ(testing::Reported([&] { service->UndoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(saved(), before);
  // The point was made before the edit, so the edited state this brings back must have been
  // captured later than that.
  EXPECT_EQ(testing::Reported([&] { service->RedoBackupHistory(); }), std::vector<std::string>{});
  EXPECT_EQ(saved(), after);
  package->ReleasePackageRef();
}

}  // namespace
}  // namespace qz
