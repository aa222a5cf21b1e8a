// A package: the unit users open, edit, run and save. It holds its info (identity, version,
// options, locale), the module list (server/package_units.h), the links to other packages,
// the reports and the editable package variables. The server creates it
// (TQZModelPackage::Create), the package file manager (server/package_file.h) fills and writes
// it, and sessions hold it through its use count.
//
//     TQZModelPackage* package = TQZModelPackage::Create();    // use count 1
//     package->ModelUnits()->AddDefaultUnitItem();
//     package->SetFileName("/data/Sales report.tvp");           // name "Sales_report"
//     package->ReleasePackageRef();                              // destroyed at 0
//
// Naming: a file name gives the package its name (the file name without folder, cut before
// its first "."; "_" when that is empty; every character that is neither a letter nor a digit
// becomes "_"; "_" in front of a leading digit); from then on set_Name from clients is ignored.
// A name is never empty, starts with "_" or a letter and holds only "_", letters and digits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/component.h"
#include "config/config_backup.h"
#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "config/persist_object.h"
#include "core/base/reference.h"
#include "core/text/locales.h"
#include "model/control/control_intf.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/model_reports.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module_locators.h"
#include "model/workflow/package_context.h"
#include "model/workflow/package_variables.h"
#include "model/workflow/workflow_editing.h"
#include "server/server_intf.h"
#include "storage/file_storage_common.h"
#include "storage/storage_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SPackageNameEmpty = "Package name cannot be empty";
inline constexpr TQZMessage<0> SNodeNotOfCurrentPackage =
    "Node does not belong to the current package";
inline constexpr TQZMessage<2> SPackageNameStartsInvalid =
    "\"%s\" package name starts with the invalid \"%s\" character";
inline constexpr TQZMessage<2> SPackageNameContainsInvalid =
    "\"%s\" package name contains the invalid \"%s\" character";
inline constexpr TQZMessage<2> SPackageVersionChanged = "%s package version changed to %s";
inline constexpr TQZMessage<1> SPackageLocaleNotSupported =
    "\"%s\" locale is not supported by the system";
inline constexpr TQZMessage<0> SPackageSelfReference = "Package cannot have a self-reference";
inline constexpr TQZMessage<1> SPackageReferenceExists =
    "Reference to \"%s\" package already exists";
inline constexpr TQZMessage<1> SPackageLinkNameExists =
    "Link to the package with \"%s\" name already exists";
inline constexpr TQZMessage<2> SPackageCircularReferences =
    "Circular references between packages \"%s\" and \"%s\" are not possible";
inline constexpr TQZMessage<1> SPackageNotFound = "Failed to find %s package";
inline constexpr TQZMessage<2> SPackageReferenceNotRestored =
    "Failed to restore the reference to the package with %s name and %s version";
inline constexpr TQZMessage<3> SPackageReferenceFoundElsewhere =
    "Failed to restore reference to the package with \"%s\" file name and %s version. Instead "
    "\"%s\" file was found. Perhaps, invalid path to the file was specified in the package "
    "reference settings.";
inline constexpr TQZMessage<1> SNodeNotFound = "Node %s not found";
inline constexpr std::string_view SRestoreVariablesProcess =
    "Restore Values of the Package Variables";

class TQZModelPackage;
class TQZModelPackageInfo;
class TQZModelUnitItems;
class TQZModelPackageLinks;
class TQZModelUnit;

// The package's name as a file name gives it (see the file's header).
std::string PackageNameFromFileName(std::string_view fileName);
// Raises the name rules' errors for a name that breaks them, with sender (the package's info)
// as their sender.
void CheckPackageName(std::string_view name, const TQZObject* sender = nullptr);

// The package's locale name as clients choose it (contained in the package info): empty for
// the locale of the package's surroundings, "root", or a locale the system knows.
class TQZModelPackageLocaleSettingsConfigurator : public TQZLocaleSettingsConfigurator {
  QZ_CLASS(TQZModelPackageLocaleSettingsConfigurator, TQZLocaleSettingsConfigurator)

 public:
  explicit TQZModelPackageLocaleSettingsConfigurator(IUnknown* controller)
      : TQZLocaleSettingsConfigurator(controller, false) {}
  // As read from a file: no check, no report.
  void Store(std::string_view name) { StoreLocaleName(name); }
};

// The package info: the part "PackageInfo". Name, version and GUID are read and written under
// a lock. Saving writes "ApplicationVersion" as the version of the stored form this program
// writes, not the stored one.
class TQZModelPackageInfo
    : public TQZImplements<TQZConfigPersistInterfacedObject, IQZModelPackageName> {
  QZ_CLASS(TQZModelPackageInfo, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZModelPackageInfo)

 public:
  // A new GUID, version "1.0.0", UseBasePackageFileStorage on.
  TQZModelPackageInfo();
  ~TQZModelPackageInfo() override;

  TGUID GetGuid() const;
  void SetGuid(const TGUID& value);
  std::string GetName() const;
  // The name rules; an equal name changes nothing.
  void SetName(std::string_view value);
  std::string GetNamespace() const;
  void SetNamespace(std::string_view value);
  std::string GetVersion() const;
  // Checks the semantic version, stores it, calls OnChange and logs the change.
  void SetVersion(std::string_view value);
  // As read from a file.
  std::string GetApplicationVersion() const;
  void SetApplicationVersion(std::string_view value);
  // What a save writes: the version of the stored form this program writes
  // (PackageFormatVersion, server/package_file.h).
  std::string GetSavedApplicationVersion() const;
  bool GetUseBasePackageFileStorage() const noexcept { return fUseBaseFileStorage; }
  void SetUseBasePackageFileStorage(bool value) noexcept { fUseBaseFileStorage = value; }
  bool GetBinaryCmpUniqValues() const noexcept { return fBinaryCmpUniqValues; }
  void SetBinaryCmpUniqValues(bool value) noexcept { fBinaryCmpUniqValues = value; }
  // The locale configurator's name.
  std::string GetLocale() const;
  // "-" becomes "_"; stored in the configurator without its check.
  void SetLocale(std::string_view value);
  TQZModelPackageLocaleSettingsConfigurator* LocaleConfigurator() const noexcept {
    return fLocaleConfigurator;
  }
  bool Encrypted() const noexcept { return fEncrypted; }
  void SetEncrypted(bool value) noexcept { fEncrypted = value; }

  // The name taken from a file name; from then on set_Name is ignored.
  void SetNameFromFile(std::string_view fileName);
  bool NameFollowsFile() const noexcept { return fNameFollowsFile; }
  // Restores the mark (a save that failed takes back what its new file name did).
  void SetNameFollowsFile(bool value) noexcept { fNameFollowsFile = value; }

  // After Name, Version or Guid changed; after loading (the locale).
  std::function<void()> OnChange;
  std::function<void()> OnLocaleLoaded;

  // The keys, then the locale check (a locale the system does not know is queued, or raised
  // outside a queued block, and kept all the same) and OnLocaleLoaded.
  void LoadConfig(IQZConfigReaderElement* reader) override;

  // IQZModelPackageName
  TGUID get_Guid() override { return GetGuid(); }
  std::string get_Name() override { return GetName(); }
  std::string get_Version() override { return GetVersion(); }
  void set_Name(std::string_view Value) override;
  void set_Version(std::string_view Value) override { SetVersion(Value); }

 private:
  void Changed();
  mutable std::mutex fLock;
  TGUID fGuid{};
  std::string fName;
  std::string fNamespace;
  std::string fVersion = "1.0.0";
  std::string fApplicationVersion;
  TQZModelPackageLocaleSettingsConfigurator* fLocaleConfigurator = nullptr;  // contained
  bool fUseBaseFileStorage = true;
  bool fBinaryCmpUniqValues = false;
  bool fEncrypted = false;
  bool fNameFollowsFile = false;
};

// The name of a linked package and the versions the link accepts.
class TQZModelPackageLinkName
    : public TQZImplements<TQZConfigPersistInterfacedObject, IQZModelPackageLinkName> {
  QZ_CLASS(TQZModelPackageLinkName, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZModelPackageLinkName)

 public:
  TGUID GetGuid() const noexcept { return fGuid; }
  void SetGuid(const TGUID& value) noexcept { fGuid = value; }
  std::string GetName() const { return fName; }
  void SetName(std::string_view value) { fName = value; }
  std::string GetVersionMask() const { return fVersionMask; }
  // Checks the mask's syntax, then calls OnChange.
  void SetVersionMask(std::string_view value);
  std::function<void()> OnChange;

  // Calls OnChange after the keys are read.
  void LoadConfig(IQZConfigReaderElement* reader) override;

  TGUID get_Guid() override { return fGuid; }
  std::string get_Name() override { return fName; }
  std::string get_VersionMask() override { return fVersionMask; }
  void set_VersionMask(std::string_view Value) override { SetVersionMask(Value); }

 private:
  TGUID fGuid{};
  std::string fName;
  std::string fVersionMask = "*";
};

// One link of a package to another: the link name, the hint path and a weak reference to the
// linked package.
class TQZModelPackageLink : public TQZImplements<TQZGuidedCollectionItem, IQZModelPackageLink> {
  QZ_CLASS(TQZModelPackageLink, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelPackageLink)

 public:
  using TQZImplements::TQZImplements;
  void AfterConstruction() noexcept override;

  TQZModelPackageLinkName* LinkName() const noexcept { return fLinkName.get(); }
  std::string GetHintPath() const { return fHintPath; }
  void StoreHintPath(std::string_view value) { fHintPath = value; }
  // The linked package while it lives; nil otherwise.
  TQZModelPackage* Package() const;
  // Links the package (the checks of the links); byUser: the mask becomes "^" + its version,
  // and once the package is linked every module of the owner restores the references it could
  // not resolve (nodes and kinds of the newly linked package among them).
  void SetPackage(TQZModelPackage* package, bool byUser);
  // Drops the linked package (nothing to do when there is none).
  void Unlink();
  TQZModelPackage* OwnerPackage() const;

  // The item keys, "Name" (the link name's keys), "HintPath"; loading resolves the link through
  // the package's locator.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // Copies the linked package's GUID and name and renews the hint path first.
  void SaveConfig(IQZConfigWriterElement* writer) override;

  // IQZModelPackageLink
  Ref<IQZModelPackage> get_Package() override;
  Ref<IQZModelPackageLinkName> get_PackageName() override { return fLinkName; }
  std::string get_HintPath() override { return fHintPath; }
  void set_HintPath(std::string_view Value) override;

  void LoadNameElement(IQZConfigReaderElement* parent);
  void SaveNameElement(IQZConfigWriterElement* parent);

 protected:
  void DoDispose() override;

 private:
  friend class TQZModelPackage;
  void ResolveLoaded();
  // Follows the linked package's vendor, connection, name and file-name changes.
  void Subscribe(TQZModelPackage* package);
  void Unsubscribe() noexcept;
  // The linked package's GUID and name copied into the link name.
  void LinkedNameChanged();
  Ref<TQZModelPackageLinkName> fLinkName;
  std::string fHintPath;
  Ref<IQZReference> fPackage;  // weak
  std::vector<Ref<IQZDelegateConnectionCookie>> fSubscriptions;
};

class TQZModelPackageLinks
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZGuidedCollection>,
                                     IQZModelPackageLinks> {
  QZ_CLASS(TQZModelPackageLinks, TQZGuidedCollection)
  QZ_PUBLISHED(TQZModelPackageLinks)

 public:
  explicit TQZModelPackageLinks(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelPackageLink>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelPackageLink>(); }
  TQZModelPackageLink* Link(int32_t index) const {
    return static_cast<TQZModelPackageLink*>(GetItem(index));
  }
  TQZModelPackage* Package() const noexcept { return fPackage; }
  void SetPackage(TQZModelPackage* package) noexcept { fPackage = package; }

  // IQZModelPackageLinks
  Ref<IQZModelPackageLink> AddLink() override;
  Ref<IQZModelPackageLink> LinkAt(int32_t Index) override;
  // Unlinks the item first.
  void DeleteLink(int32_t Index) override;
  Ref<IQZModelPackageLink> AddModelPackageLink(std::string_view HintPath) override;

 private:
  TQZModelPackage* fPackage = nullptr;
};

class TQZOwnedObjectChangeDelegateConnectionPoint
    : public TQZWorkFlowDelegatePoint<IQZOwnedObjectChangeDelegate,
                                      IQZOwnedObjectChangeDelegateConnectionPoint> {
  QZ_CLASS(TQZOwnedObjectChangeDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZWorkFlowDelegatePoint::TQZWorkFlowDelegatePoint;
};

// The package's weak reference: the target is nil once the package is gone.
class TQZModelPackageReference : public TImplements<TQZCustomReference, IQZModelPackageReference> {
  QZ_CLASS(TQZModelPackageReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZModelPackage> GetPackageTarget() override { return TryGetTarget().As<IQZModelPackage>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelPackageReference*>(this));
  }
};

// The package's read-only mark as its scope answers it.
class TQZInterfacedModelPackageAccessMode
    : public TQZImplements<TQZInterfacedObject, IQZModelPackageAccessMode> {
  QZ_CLASS(TQZInterfacedModelPackageAccessMode, TQZInterfacedObject)

 public:
  explicit TQZInterfacedModelPackageAccessMode(TQZModelPackage* package) : fPackage(package) {}
  bool get_ReadOnly() override;
  void Detach() noexcept { fPackage.store(nullptr); }

 private:
  std::atomic<TQZModelPackage*> fPackage;
};

// The package is the package context of its nodes (model/workflow/package_context.h): its scope
// holds its own file storage, whose current directory is the package file's folder (the base
// storage's current directory while the package has no file).
//
// Its scope also holds the package's component-vendor locator, the outer locator of its
// modules: the public and published vendors of its modules, then those of every package its
// links reach (breadth first), each remembered with the package it comes from, then what the
// scope above offers. It is rebuilt on every vendor change of a module or of a linked package
// and on every link change. As the modules' client vendor filter the package hides vendors
// whose caption starts with "__", except its own, and the vendors of packages it does not link
// directly.
class TQZModelPackage
    : public TQZImplements<TQZComponent, IQZModelPackage, IQZModelPackageNodesMetadata,
                           IQZModelPackageContext, IQZBackupPackage,
                           IQZClientModelComponentVendorsLocatorFilter> {
  QZ_CLASS(TQZModelPackage, TQZComponent)
  QZ_PUBLISHED(TQZModelPackage)

 public:
  explicit TQZModelPackage(TQZIntfComponent* owner = nullptr);
  void AfterConstruction() noexcept override;
  // A new empty package (use count 1, no module).
  static TQZModelPackage* Create();

  TQZModelPackageInfo* Info() const noexcept { return fInfo.get(); }
  TQZModelUnitItems* ModelUnits() const noexcept { return fUnits; }
  TQZModelPackageLinks* References() const noexcept { return fLinks; }
  TQZModelReports* Reports() const noexcept { return fReports; }
  TQZPackageEditableVariables* Variables() const noexcept { return fVariables.get(); }
  // PackageName, PackageVersion, PackageGuid, PackageFileName and PackageFilePath (the
  // absolute path through the package's base storage when it has one, else the file name);
  // found in the package's scope as IQZPackageVariables.
  TQZServiceVariables* PackageVariables() const noexcept { return fPackageVariables.get(); }
  // The request-context variables (UserName, SessionGuid, RequestId): a session-kind set,
  // made on first use and found in the package's scope as IQZSessionVariables. Each name is
  // found or added as a string variable; a Null value clears it, any other value is set.
  void SetCustomVariables(const std::vector<std::string>& names,
                          const std::vector<Variant>& values);
  // Nil until SetCustomVariables first ran.
  TQZServiceVariables* CustomVariables() const;
  // The storage PackageFilePath is resolved through (the session's or the server's), and the
  // base of the package's own storage.
  void SetFileStorage(IQZFileStorage* storage);
  // The base storage (nil until set).
  Ref<IQZFileStorage> BaseFileStorage() const;
  // The package's own storage, as its scope answers it: without a base storage it is not
  // connected.
  Ref<IQZFileStorage> OwnFileStorage() const;

  std::string FileName() const;
  // Names the package after the file (see the file's header) and notifies OnFileNameChange.
  void SetFileName(std::string_view value);
  bool GetReadOnly() const;
  void SetReadOnly(bool value);
  // The undo service of the session the package is in: its edits' backup points go there,
  // through the wrapper the package's scope answers as IQZConfigBackupService (made on first
  // use). Nil leaves the wrapper without target: edits record nothing.
  void SetBackupService(Ref<IQZConfigBackupService> service);
  // The service the wrapper forwards to; nil without one.
  Ref<IQZConfigBackupService> BackupService() const;
  // Refreshes the package's variables after an open.
  void AfterLoad();
  // The locale of the package's nodes, found in its scope as IQZLocaleSettings.
  TQZLocaleSettingsContainer* LocaleSettings() const noexcept { return fLocaleSettings.get(); }
  // When CanChangeLocaleImmidiately: an empty info locale copies the locale settings of the
  // scope's parent (the process's defaults without one), any other takes the info's locale
  // name; then the binary compare of unique values follows the info. Runs after the info
  // loads and after BinaryCmpUniqValues changes.
  void ApplyLocale();
  // Called after the links were read, before the reports and modules: resolves them.
  void ReferencesLoaded();

  // The links changed (link gained or dropped a package).
  std::function<void(TQZModelPackage*, TQZModelPackage*)> OnReferenceAdded;
  std::function<void(TQZModelPackage*, TQZModelPackage*)> OnReferenceRemoved;

  // Packages reachable through the links, breadth first, each once (this one not included).
  std::vector<TQZModelPackage*> LinkedPackages() const;
  // Whether target is reachable from this package through links.
  bool References(const TQZModelPackage* target) const;
  // The directly linked packages.
  std::vector<TQZModelPackage*> DirectLinks() const;

  // Rebuilds the vendor locator, then notifies OnVendorChange (kind 0).
  void NotifyVendorsChanged();
  // The package's component-vendor locator (see the class comment).
  TQZLocalModelComponentVendorsLocator* VendorsLocator() const noexcept {
    return fVendorsLocator.get();
  }
  // The package a vendor of the locator comes from: this package for the vendors of its own
  // modules (of any visibility), the linked package for the vendors registered from it; nil
  // for any other vendor.
  TQZModelPackage* PackageOfVendor(IQZModelComponentVendor* vendor) const;

  // What a module of the package reaches beyond itself (its owner's part of the trees and of
  // the find): a package entry for this package holding its other modules that are internal,
  // public or published, then one per directly linked package holding its public and
  // published modules (with private nodes asked for, modules of every visibility). A module
  // of another package raises "Node does not belong to the current package".
  void AddOwnerPublicNodes(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                           TQZModelWorkFlowKinds kinds, const std::vector<TGUID>& excludeGroups,
                           TQZModelItemTreeOptions options);
  void AddOwnerPublicVendors(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                             const std::vector<TGUID>& excludeGroups,
                             IQZModelComponentVendorAcceptDelegate* accept,
                             TQZModelItemTreeOptions options);
  // The first node of that identity in the same modules, in the same order; nil when none.
  TQZModelNode* FindOwnerNode(TQZModelUnit* unit, const TGUID& globalNodeID, bool anyVisibility);
  void NotifyConnectionsChanged();
  // Every module restores the references it holds unresolved (RestoreReferences): nodes that
  // find their kind now, references to nodes and to derived kinds.
  void RefreshModules();

  // Use count.
  int32_t UseCount() const noexcept { return fUseCount.load(); }
  // The package's weak references; the package answers both from QueryInterface
  // (IQZModelPackageReference, IQZModelPackageContextReference), and IQZReference with the
  // first.
  Ref<IQZModelPackageReference> GetPackageReference();
  Ref<IQZModelPackageContextReference> GetPackageContextReference();
  Ref<IQZReference> GetReference() override;

  // IQZModelPackage
  Ref<IQZModelPackageName> get_Name() override { return fInfo; }
  std::string get_FileName() override { return FileName(); }
  bool get_Encrypted() override { return fInfo->Encrypted(); }
  Ref<IQZModelUnitItems> get_ModelUnits() override;
  Ref<IQZModelPackageLinks> get_References() override;
  Ref<IQZModelReports> get_Reports() override;
  Ref<IQZPackageEditableVariables> get_Variables() override;
  std::vector<Ref<IQZModelComponentVendor>> GetVendors(TQZMemberVisibilities Visibility) override;
  std::vector<Ref<IQZModelNode>> GetNodes(TQZMemberVisibilities Visibility) override;
  Ref<IQZOwnedObjectChangeDelegateConnectionPoint> get_OnVendorChange() override;
  Ref<IQZOwnedObjectChangeDelegateConnectionPoint> get_OnConnectionChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnNameChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnFileNameChange() override;
  Ref<IQZLocaleSettingsConfigurator> get_Locale() override;
  bool get_UseBasePackageFileStorage() override { return fInfo->GetUseBasePackageFileStorage(); }
  void set_UseBasePackageFileStorage(bool Value) override {
    fInfo->SetUseBasePackageFileStorage(Value);
  }
  bool get_BinaryCmpUniqValues() override { return fInfo->GetBinaryCmpUniqValues(); }
  // A change re-applies the locale.
  void set_BinaryCmpUniqValues(bool Value) override;
  // While no one else holds the package's current locale record.
  bool CanChangeLocaleImmidiately() override;
  void Activate(Ref<IQZWorkItem>& WorkItem, TQZNodeActivateMode Mode, int32_t RunOption) override;
  void ActivateAllCancellable(Ref<IQZWorkItem>& WorkItem, Ref<IQZCancellationCookie>& Cookie,
                              TQZNodeActivateMode Mode, int32_t RunOption) override;
  void ActivateWithVariables(Ref<IQZWorkItem>& WorkItem, const std::vector<std::string>& Names,
                             const std::vector<Variant>& Values, TQZNodeActivateMode Mode,
                             int32_t RunOption) override;
  Ref<IQZModelItemTreeNode> GetAvailablePublicNodeTree(int32_t Option, IUnknown* Filter,
                                                       TQZMemberVisibilities Visibility,
                                                       int32_t Flags) override;
  // The names are checked before any value changes. The result is the undo point of the
  // package variables taken before the first value was set: an IQZConfigBackupManager whose
  // RollBack brings the previous values back.
  Ref<IUnknown> SetVariables(const std::vector<std::string>& Names,
                             const std::vector<std::string>& StringValues,
                             const std::vector<Variant>& Values, bool SkipMissing) override;
  int32_t AddPackageRef() override;
  int32_t ReleasePackageRef() override;
  // IQZModelPackageNodesMetadata
  std::vector<TQZPackageInputVariable> GetInputVariablesByNodeName(std::string_view Name) override;
  std::vector<TQZPackageInputVariable> GetInputVariablesByNodeGuid(const TGUID& Guid) override;
  // IQZModelPackageContext (get_UseBasePackageFileStorage above answers it too): the base
  // package of the package's own nodes is the package itself.
  bool FindBasePackage(Ref<IUnknown>& Package) override;
  // IQZClientModelComponentVendorsLocatorFilter: the package's own vendors; a linked package's
  // vendor when that package is linked directly and its caption does not start with "__"; any
  // other vendor unless its caption starts with "__".
  bool Accept(IQZModelComponentVendor* Vendor) override;

  // IQZBackupPackage: what the backup managers know of the package (its modules in order, its
  // variables, a weak reference).
  std::string GetBackupPackageName() override { return GetPackageName(); }
  int32_t GetBackupUnitCount() override;
  Ref<IQZModelUnit> GetBackupUnit(int32_t Index) override;
  TGUID GetBackupUnitGuid(int32_t Index) override;
  Ref<IQZConfigPersistEx> GetBackupVariables() override;
  Ref<IQZReference> GetBackupReference() override;

  void LoadUnitsElement(IQZConfigReaderElement* parent);
  void SaveUnitsElement(IQZConfigWriterElement* parent);
  void LoadReferencesElement(IQZConfigReaderElement* parent);
  void SaveReferencesElement(IQZConfigWriterElement* parent);
  std::string GetPackageName() const { return fInfo->GetName(); }
  void SetPackageName(std::string_view value) { fInfo->SetName(value); }

 protected:
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  void InfoChanged();
  void RefreshVariables();
  void RebuildVendorsLocator();
  // Points the own storage at the folder of FileName over the base storage.
  void UpdateOwnFileStorage() noexcept;
  std::vector<TQZModelWorkFlow*> ModuleWorkFlows() const;
  std::vector<TQZPackageInputVariable> InputVariablesOf(IQZModelNode* node);

  Ref<TQZModelPackageInfo> fInfo;
  TQZModelUnitItems* fUnits = nullptr;
  TQZModelPackageLinks* fLinks = nullptr;
  TQZModelReports* fReports = nullptr;
  Owned<TQZPackageEditableVariables> fVariables;
  Owned<TQZServiceVariables> fPackageVariables;
  Owned<TQZServiceVariables> fCustomVariables;
  Ref<IQZFileStorage> fFileStorage;
  Owned<TQZFileStorageThreadSafeWrapper> fOwnStorage;
  Ref<TQZInterfacedModelPackageAccessMode> fAccessMode;
  Ref<TQZLocaleSettingsContainer> fLocaleSettings;
  Ref<TQZConfigBackupServiceWrapper> fBackupService;
  TQZOwnedObjectChangeDelegateConnectionPoint* fOnVendorChange = nullptr;
  TQZOwnedObjectChangeDelegateConnectionPoint* fOnConnectionChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnNameChange = nullptr;
  TQZNotifyDelegateConnectionPoint* fOnFileNameChange = nullptr;
  // The vendor locator and its table (read by the locator as one of its inner locators).
  struct TQZVendorOrigin {
    TGUID Guid;
    IQZModelComponentVendor* Vendor;
    TQZModelPackage* Package;
  };
  Ref<TQZOrderedClassVendorsLocatorOf<IQZModelComponentVendorsLocator, IQZModelComponentVendor>>
      fVendorTable;
  TQZInnerVendorLocators fVendorTables;
  Ref<TQZLocalModelComponentVendorsLocator> fVendorsLocator;
  // The origins are rebuilt on the editing thread and read by the vendor filter and the
  // locator's users on any thread.
  mutable std::shared_mutex fVendorsLock;
  std::vector<TQZVendorOrigin> fVendorOrigins;
  mutable std::mutex fLock;  // FileName, ReadOnly, the base storage
  std::string fFileName;
  bool fReadOnly = false;
  std::atomic<int32_t> fUseCount{1};
  Ref<IQZModelNode> fLastNode;
  TGUID fLastNodeGuid{};
};

// A package named "Package" + a 32-bit integer (case ignored), without file name, version
// "1.0.0", no links and exactly one module with an empty workflow.
bool IsPristineDraft(TQZModelPackage* package);
// The object behind a package interface; nil when it is not one of this process's packages.
TQZModelPackage* PackageOfInterface(IUnknown* package) noexcept;

void RegisterServerPackageClasses();
void FinalizeServerPackageClasses() noexcept;

}  // namespace qz
