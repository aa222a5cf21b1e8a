// A package as the model layer of a test sees it through its scope: a name (its info's) and
// nothing else; every other call answers nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "model/workflow/package_intf.h"

namespace qz::testing {

// Only the name is stored. The GUID is empty, the version is an empty string, and set_Version
// drops what it gets, so a test cannot tell two packages apart by these.
class TTestPackageName : public TQZImplements<TQZInterfacedObject, IQZModelPackageName> {
  QZ_CLASS(TTestPackageName, TQZInterfacedObject)

 public:
  TGUID get_Guid() override { return {}; }
  std::string get_Name() override { return Name; }
  std::string get_Version() override { return {}; }
  void set_Name(std::string_view value) override { Name = value; }
  void set_Version(std::string_view /*value*/) override {}
  // Public so that TTestModelPackage can write it directly, without an interface call.
  std::string Name;
};

// The name object is made in the constructor and kept for the package's life, so fName is not null
// in any method here.
class TTestModelPackage : public TQZImplements<TQZInterfacedObject, IQZModelPackage> {
  QZ_CLASS(TTestModelPackage, TQZInterfacedObject)

 public:
  explicit TTestModelPackage(std::string_view name) : fName(Make<TTestPackageName>()) {
    fName->Name = name;
  }
  // Changes the shared name object rather than replacing it: a name Ref taken earlier from
  // get_Name shows the new name. Nobody is notified, as get_OnNameChange has no connection point
  // to offer.
  void SetName(std::string_view name) { fName->Name = name; }

  Ref<IQZModelPackageName> get_Name() override {
    return Ref<IQZModelPackageName>(static_cast<IQZModelPackageName*>(fName.get()));
  }
  std::string get_FileName() override { return {}; }
  bool get_Encrypted() override { return false; }
  // Null means there is no list at all, not an empty one, so a caller has to test it before asking
  // for a count. TTestUnitsContainer overrides this one.
  Ref<IQZModelUnitItems> get_ModelUnits() override { return nullptr; }
  Ref<IQZModelPackageLinks> get_References() override { return nullptr; }
  Ref<IQZModelReports> get_Reports() override { return nullptr; }
  Ref<IQZPackageEditableVariables> get_Variables() override { return nullptr; }
  // Lists returned by value are empty, so a loop over them simply does nothing.
  std::vector<Ref<IQZModelComponentVendor>> GetVendors(TQZMemberVisibilities) override {
    return {};
  }
  std::vector<Ref<IQZModelNode>> GetNodes(TQZMemberVisibilities) override { return {}; }
  Ref<IQZOwnedObjectChangeDelegateConnectionPoint> get_OnVendorChange() override { return nullptr; }
  Ref<IQZOwnedObjectChangeDelegateConnectionPoint> get_OnConnectionChange() override {
    return nullptr;
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnNameChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnFileNameChange() override { return nullptr; }
  Ref<IQZLocaleSettingsConfigurator> get_Locale() override { return nullptr; }
  bool get_UseBasePackageFileStorage() override { return false; }
  void set_UseBasePackageFileStorage(bool) override {}
  bool get_BinaryCmpUniqValues() override { return false; }
  void set_BinaryCmpUniqValues(bool) override {}
  bool CanChangeLocaleImmidiately() override { return false; }
  // The work item reference is left as the caller passed it; no activation sets or clears it.
  void Activate(Ref<IQZWorkItem>&, TQZNodeActivateMode, int32_t) override {}
  void ActivateAllCancellable(Ref<IQZWorkItem>&, Ref<IQZCancellationCookie>&, TQZNodeActivateMode,
                              int32_t) override {}
  void ActivateWithVariables(Ref<IQZWorkItem>&, const std::vector<std::string>&,
                             const std::vector<Variant>&, TQZNodeActivateMode, int32_t) override {}
  Ref<IQZModelItemTreeNode> GetAvailablePublicNodeTree(int32_t, IUnknown*, TQZMemberVisibilities,
                                                       int32_t) override {
    return nullptr;
  }
  Ref<IUnknown> SetVariables(const std::vector<std::string>&, const std::vector<std::string>&,
                             const std::vector<Variant>&, bool) override {
    return nullptr;
  }
  // No count is kept: 0 from either call says nothing about the package's lifetime, which follows
  // its Refs.
  int32_t AddPackageRef() override { return 0; }
  int32_t ReleasePackageRef() override { return 0; }

 private:
  Ref<TTestPackageName> fName;
};

}  // namespace qz::testing
