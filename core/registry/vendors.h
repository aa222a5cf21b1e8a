// Vendors and vendor groups. A vendor is a process-wide singleton standing for one kind of
// thing the system makes or uses (a node kind, an engine, a port kind, a palette group) and
// carries its description. Every vendor class names the vendor interface it implements; the
// GUID of that interface is the key under which the vendor is registered and found.
//
// Registration is explicit: a module's Register...() function appends a singleton
// registration to a registered vendor list, which turns into a locator on first use:
//
//     TQZRegisteredVendorsList& FooVendors();        // the kind's list (owned by its module)
//     void RegisterFooVendors() {
//       static TQZRegisteredSingletonRegistration reg;
//       RegisterVendorClass<TBarVendor>(FooVendors(), reg);
//     }
//     ... FooVendors().GetLocator()->FindObject(IQZBarVendor::IID, vendor);
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_intf.h"
#include "core/core_intf_forward.h"
#include "core/registry/intf_metadata.h"
#include "core/registry/locators.h"
#include "core/registry/registries.h"
#include "core/registry/vendor_types.h"
#include "core/values/enum_registry.h"

namespace qz {

// IQZCaptionInfo, IQZDescriptionInfo, IQZPriorityInfo, IQZBetaInfo, IQZVendor, IQZVendorInfo,
// IQZVendorGroup, IQZVendorGroupInfo, IQZVendorsLocator, IQZVendorGroupsLocator,
// IQZVendorGroupList and IQZVendorGroupsMember are declared by the generated
// core/core_intf.h (described in core/core.idl); TQZBetaEnableType by core/registry/vendor_types.h.

// ---------------------------------------------------------------------------------------
// Vendor bases.
class TQZBaseInterfacedVendor : public TQZImplements<TQZCustomInterfacedObject, IQZVendor> {
  QZ_CLASS(TQZBaseInterfacedVendor, TQZCustomInterfacedObject)
};

class TQZBaseRegisteredInterfacedVendor : public TQZImplements<TQZRegiseredSingleton, IQZVendor> {
  QZ_CLASS(TQZBaseRegisteredInterfacedVendor, TQZRegiseredSingleton)
};

// A vendor with its own scope and its vendor information.
class TQZInterfacedVendor
    : public TQZImplements<TQZBaseRegisteredInterfacedVendor, IQZInterfacesScopeContainer> {
  QZ_CLASS(TQZInterfacedVendor, TQZBaseRegisteredInterfacedVendor)

 public:
  TQZInterfacedVendor();

  // Also answers IQZVendorInfo and IQZInterfaceInfo with GetVendorInfo.
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  Ref<IQZInterfacesScope> get_Scope() override;
  TQZInterfacesScope* Scope() const noexcept { return fScope; }

  // The type description of the vendor interface the concrete vendor implements.
  virtual const TQZTypeInfo* VendorInterfaceType() const = 0;
  // True when the vendor supplies its own information object.
  virtual bool GetCustomInfo(Ref<IQZVendorInfo>& /*info*/) { return false; }
  // GetCustomInfo, else the process-wide info object of VendorInterfaceType (cached).
  Ref<IQZVendorInfo> GetVendorInfo();

 protected:
  void DoDispose() override;

 private:
  TQZInterfacesScope* fScope = nullptr;              // owned
  std::atomic<IQZVendorInfo*> fVendorInfo{nullptr};  // counted cache
};

// Vendors declare their vendor interface with this helper:
//   const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<IQZFoo>(); }

class TQZVendorGroup : public TQZImplements<TQZInterfacedVendor, IQZVendorGroup> {
  QZ_CLASS(TQZVendorGroup, TQZInterfacedVendor)

 public:
  // Also answers IQZVendorGroupInfo with the info object of VendorInterfaceType.
 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 public:
  Ref<IQZVendorGroupInfo> GetGroupInfo();

 protected:
  void DoDispose() override;

 private:
  std::atomic<IQZVendorGroupInfo*> fGroupInfo{nullptr};  // counted cache
};

// Base with the labels of a vendor: IQZCaptionInfo and IQZDescriptionInfo answered from
// GetCaption (here the class name) and GetDescription (here empty), which subclasses override.
//     class TFooVendor : public TQZLabeled<TQZClassVendor> { ... };
template <class Base>
class TQZLabeled : public TQZImplements<Base, IQZCaptionInfo, IQZDescriptionInfo> {
  using Inherited = TQZImplements<Base, IQZCaptionInfo, IQZDescriptionInfo>;

 public:
  using Inherited::Inherited;
  std::string get_Caption() override { return GetCaption(); }
  std::string get_Description() override { return GetDescription(); }
  virtual std::string GetCaption() { return std::string(this->ClassName()); }
  virtual std::string GetDescription() { return {}; }
};

class TQZLabeledVendorGroup : public TQZImplements<TQZLabeled<TQZVendorGroup>, IQZPriorityInfo> {
  QZ_CLASS(TQZLabeledVendorGroup, TQZVendorGroup)

 public:
  int32_t get_Priority() override { return GetPriority(); }
  virtual int32_t GetPriority() { return 0; }
};

// ---------------------------------------------------------------------------------------
// Locators.
class TQZVendorsLocator
    : public TQZForwarding<TQZImplements<TQZInterfacesLocator, IQZVendorsLocator>,
                           TQZForwardTo<TQZClassObjectsLocator, IQZClassObjectsLocator>> {
  QZ_CLASS(TQZVendorsLocator, TQZInterfacesLocator)

 public:
  using TQZForward::TQZForward;

  // Registers strictly (a duplicate raises and keeps the first vendor).
  void Register(const TGUID& guid, IQZVendor* vendor) {
    TQZClassObjectsLocator::Register(guid, vendor, true);
  }
  std::string_view ItemKindName() const override { return "vendor"; }

  using TQZForward::FindObject;
  using TQZForward::GetObject;
  bool FindObject(const TGUID& guid, Ref<IQZVendor>& vendor) override;
  void GetObject(const TGUID& guid, Ref<IQZVendor>& vendor) override;
};

// A vendors locator that also answers Intf, a descendant of IQZVendorsLocator: the methods
// Intf inherits from IQZVendorsLocator are answered by TQZVendorsLocator.
template <class Intf>
class TQZVendorsLocatorWith
    : public TQZImplementsForwarding<TQZVendorsLocator, TQZForwards<IQZVendorsLocator>, Intf> {
  using Inherited =
      TQZImplementsForwarding<TQZVendorsLocator, TQZForwards<IQZVendorsLocator>, Intf>;

 public:
  using Inherited::Inherited;
};

class TQZVendorGroupsLocator : public TQZVendorsLocatorWith<IQZVendorGroupsLocator> {
  QZ_CLASS(TQZVendorGroupsLocator, TQZVendorsLocator)

 public:
  using TQZVendorsLocatorWith::FindObject;
  using TQZVendorsLocatorWith::GetObject;
  using TQZVendorsLocatorWith::TQZVendorsLocatorWith;
  std::string_view ItemKindName() const override { return "vendor group"; }

  bool FindObject(const TGUID& guid, Ref<IQZVendorGroup>& group) override;
  void GetObject(const TGUID& guid, Ref<IQZVendorGroup>& group) override;
};

// Answers IQZVendorGroupsLocator from the interfaces it holds: the first one that supports
// the requested GUID.
class TQZVendorGroupsContainer
    : public TQZImplements<TQZCustomInterfacedObject, IQZVendorGroupsLocator> {
  QZ_CLASS(TQZVendorGroupsContainer, TQZCustomInterfacedObject)

 public:
  explicit TQZVendorGroupsContainer(std::vector<Ref<IUnknown>> items = {})
      : fItems(std::move(items)) {}
  void Add(IUnknown* item) { fItems.emplace_back(item); }

  bool Exist(const TGUID& id) override;
  bool FindObject(const TGUID& id, Ref<IUnknown>& obj) override;
  void GetObject(const TGUID& id, Ref<IUnknown>& obj) override;
  bool FindObject(const TGUID& guid, Ref<IQZVendor>& vendor) override;
  void GetObject(const TGUID& guid, Ref<IQZVendor>& vendor) override;
  bool FindObject(const TGUID& guid, Ref<IQZVendorGroup>& group) override;
  void GetObject(const TGUID& guid, Ref<IQZVendorGroup>& group) override;

 protected:
  void DoDispose() override;

 private:
  [[noreturn]] void RaiseMissing(const TGUID& guid);
  std::vector<Ref<IUnknown>> fItems;
};

// ---------------------------------------------------------------------------------------
// Group lists and membership.
class TQZVendorGroupList : public TQZImplements<TQZCustomInterfacedObject, IQZVendorGroupList> {
  QZ_CLASS(TQZVendorGroupList, TQZCustomInterfacedObject)

 public:
  explicit TQZVendorGroupList(std::vector<Ref<IQZVendorGroup>> groups) noexcept
      : fGroups(std::move(groups)) {}
  int32_t get_Count() override { return static_cast<int32_t>(fGroups.size()); }
  Ref<IQZVendorGroup> getItem(int32_t index) override;
  bool Contains(const TGUID& guid) override;

 protected:
  void DoDispose() override;

 private:
  std::vector<Ref<IQZVendorGroup>> fGroups;
};

// The cached group list a grouped vendor embeds. GetGroups builds it once: the groups
// locator is found through the vendor's scope, the groups named by type come first, then
// those named by GUID; the list is published by compare-and-swap.
class TQZVendorGroupsMemberHelper {
 public:
  using TGroupTypes = std::function<void(std::vector<const TQZTypeInfo*>&)>;
  using TGroupGuids = std::function<void(std::vector<TGUID>&)>;
  using TGroupsBuilt = std::function<void(IQZVendorGroupList*)>;

  TQZVendorGroupsMemberHelper() noexcept = default;
  ~TQZVendorGroupsMemberHelper() { Clear(); }
  TQZVendorGroupsMemberHelper(const TQZVendorGroupsMemberHelper&) = delete;
  TQZVendorGroupsMemberHelper& operator=(const TQZVendorGroupsMemberHelper&) = delete;

  Ref<IQZVendorGroupList> GetGroups(TQZInterfacesScope* scope, const TGroupTypes& groupTypes,
                                    const TGroupGuids& groupGuids,
                                    const TGroupsBuilt& built = nullptr);
  void Clear() noexcept;

 private:
  std::atomic<IQZVendorGroupList*> fGroups{nullptr};  // counted
};

// ---------------------------------------------------------------------------------------
// Registered vendor lists: singleton registrations that turn into a locator on demand.
class TQZBaseRegisteredVendorsList : public TQZRegistrationList {
 public:
  TQZBaseRegisteredVendorsList() noexcept { Init(false); }
  ~TQZBaseRegisteredVendorsList() override;

  // The locator, built on first use: every registered vendor under its key, in list order.
  // A duplicate key raises "%s already exists in %s identifier list".
  TQZVendorsLocator* GetLocator();
  // Appends the registration; with a built locator its vendor is registered at once.
  void AddRegistration(TQZRegisteredSingletonRegistration* node);
  // Unlinks the registration; with a built locator its vendor is unregistered.
  void RemoveRegistration(TQZRegisteredSingletonRegistration* node);
  // Releases the locator (module finalisation).
  void ReleaseLocator() noexcept;

 protected:
  virtual Ref<IQZVendor> GetVendor(TQZRegiseredSingleton* instance);
  virtual TGUID GetKey(TQZRegiseredSingleton* instance) = 0;
  // A new locator holding the list's (owner's) reference.
  virtual Ref<TQZVendorsLocator> CreateLocator(bool initContexts) = 0;
  virtual bool InitializesContexts() = 0;
  virtual void AfterRegister(TQZVendorsLocator* /*locator*/, TQZRegiseredSingleton* /*inst*/) {}
  virtual void BeforeUnregister(TQZVendorsLocator* /*locator*/, TQZRegiseredSingleton* /*inst*/) {}

 private:
  void RegisterInstance(TQZVendorsLocator* locator, TQZRegisteredSingletonRegistration* node);

  std::atomic<TQZVendorsLocator*> fLocator{nullptr};  // one owner's reference
  std::mutex fBuildLock;
};

// Keys by the instance's IQZVendorInfo GUID; initialises contexts.
class TQZRegisteredVendorsList : public TQZBaseRegisteredVendorsList {
 protected:
  virtual Ref<IQZVendorInfo> GetVendorInfo(TQZRegiseredSingleton* instance);
  TGUID GetKey(TQZRegiseredSingleton* instance) override;
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override;
  bool InitializesContexts() override { return true; }
};

// Keys by the instance's IQZVendorGroupInfo GUID; builds a TQZVendorGroupsLocator.
class TQZRegisteredVendorGroupsList : public TQZRegisteredVendorsList {
 protected:
  Ref<IQZVendorInfo> GetVendorInfo(TQZRegiseredSingleton* instance) override;
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override;
};

// A vendor wrapper's answer to a query for iid: its own answer own, unless that failed for
// IQZVendorInfo or IQZInterfaceInfo, which the wrapped vendor (what wrapped() answers) gives; own
// stays when wrapped() answers nil or raises.
template <class Wrapped>
HRESULT QueryWrappedVendorInfo(HRESULT own, const TGUID& iid, void** obj,
                               Wrapped&& wrapped) noexcept {
  if (own == S_OK || (iid != IQZInterfaceInfo::IID && iid != IQZVendorInfo::IID)) return own;
  try {
    auto vendor = wrapped();
    return vendor ? vendor->QueryInterface(iid, obj) : own;
  } catch (...) {
    return own;
  }
}

// Initialises the registration record for T and appends it to the list.
template <class T>
void RegisterVendorClass(TQZBaseRegisteredVendorsList& list,
                         TQZRegisteredSingletonRegistration& registration) {
  registration.Init(&SingletonClassOf<T>);
  list.AddRegistration(&registration);
}

// The registration's instance as I (made on first demand); nil before the registration was
// initialised (RegisterVendorClass) or when the instance answers no I.
template <Interface I>
Ref<I> RegisteredInstanceAs(TQZRegisteredSingletonRegistration& registration) {
  Ref<I> result;
  if (TQZRegiseredSingleton* instance = registration.GetInstance())
    instance->QueryInterface(I::IID, result.put_void());
  return result;
}

// Module finalisation: every registration leaves the list, in the order given, and is finalised.
// A failure to leave the list is swallowed, so the other registrations are withdrawn too.
void WithdrawRegistrations(
    TQZBaseRegisteredVendorsList& list,
    std::initializer_list<TQZRegisteredSingletonRegistration*> registrations) noexcept;

// Module initialisation: the information interfaces of IQZVendor and IQZVendorGroup.
void RegisterVendors();
void UnregisterVendors() noexcept;

}  // namespace qz
