// The package around the modules of a test, as the backup managers reach it (found in the
// modules' interfaces scope):
//
//     auto package = Make<testing::TTestBackupPackage>();
//     package->Units.emplace_back(NewRandomGuid(), unit);
//     ownerScope->Add(static_cast<IQZBackupPackage*>(package.get()));
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/reference.h"
#include "model/control/backup_managers.h"
#include "model/workflow/module.h"
#include "model/workflow/package_variables.h"

namespace qz::testing {

// Stands in for a real package: the test fills the public fields directly, and the overrides read
// them afresh at each call, so a change made between two calls shows in the next one.
class TTestBackupPackage : public TQZImplements<TQZInterfacedObject, IQZBackupPackage> {
  QZ_CLASS(TTestBackupPackage, TQZInterfacedObject)

 public:
  std::string Name = "Sales";
  // Raw pointers: the package does not own the units, so each must outlive its entry.
  std::vector<std::pair<TGUID, TQZModelUnit*>> Units;
  Owned<TQZPackageEditableVariables> Variables;

  std::string GetBackupPackageName() override { return Name; }
  int32_t GetBackupUnitCount() override { return static_cast<int32_t>(Units.size()); }
  // An index outside the list, negative ones included, makes at() throw: -1 becomes a huge size_t.
  Ref<IQZModelUnit> GetBackupUnit(int32_t Index) override {
    return Ref<IQZModelUnit>(
        static_cast<IQZModelUnit*>(Units.at(static_cast<size_t>(Index)).second));
  }
  TGUID GetBackupUnitGuid(int32_t Index) override {
    return Units.at(static_cast<size_t>(Index)).first;
  }
  // Null until the test sets Variables, which is how a package without variables is played.
  Ref<IQZConfigPersistEx> GetBackupVariables() override {
    return Variables ? Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(Variables.get()))
                     : nullptr;
  }
  Ref<IQZReference> GetBackupReference() override {
    return FindOrCreateReference(this, static_cast<IQZBackupPackage*>(this));
  }
};

}  // namespace qz::testing
