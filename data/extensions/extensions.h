// Extensions: pluggable blocks of settings and behaviour attached to one model element, the
// owner (a column, a variable, a tree node). Each kind has an extension vendor, found by the GUID
// of its vendor interface in the extension vendors locator; the owner kind's vendor lists the
// vendors that apply and the owner builds its list from them on first use. Callers find an
// extension by the interface they need, never by class:
//
//     Ref<IQZFooExtension> foo = FindExtensionAs<IQZFooExtension>(column->get_Extensions());
//
// A kind registers its vendor from its module's initialisation:
//     static TQZRegisteredSingletonRegistration reg;
//     RegisterVendorClass<TFooExtensionVendor>(ExtensionVendors(), reg);
// Extensions hold their owner weakly: owners pass their access reference to Initialize.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "config/persist_object.h"
#include "core/base/reference.h"
#include "core/registry/class_factory.h"
#include "core/text/format.h"
#include "data/data_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SExtensionAlreadyInitialized = "Extension already initialized";
inline constexpr TQZMessage<1> SNoExtensionFound = "No extension for %s base identifier found";
inline constexpr TQZMessage<1> SSeveralExtensions =
    "There are several extensions for %s base identifier";
inline constexpr TQZMessage<1> SExtensionNotSupported = "%s extension not supported";
inline constexpr TQZMessage<1> SExtensionAlreadyExists = "\"%s\" extension already exists";
inline constexpr TQZMessage<1> SFailedToDeleteExtension =
    "Failed to delete extension with index %d";

// ---------------------------------------------------------------------------------------
// Extensions.

class TQZCustomExtension : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZExtension> {
  QZ_CLASS(TQZCustomExtension, TQZCustomReferencedInterfacedObject)

 public:
  // The owner's target (through the owner's IQZReference; the owner itself when it is no
  // reference); nil before Initialize.
  Ref<IUnknown> GetOwnerValue() override;
  // Once: a nil parent raises the argument error, a second call "Extension already
  // initialized". The owner is the parent queried for OwnerType (the parent itself for
  // IUnknown). Answers the extension's access reference.
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* AParent) override;
  // The extension's weak references (one shared object each).
  Ref<IQZExtensionReference> GetExtensionReference();
  // Owner kinds answer an access reference of their own class.
  virtual Ref<IQZExtensionAccessReference> GetExtensionAccessReference();
  Ref<IQZReference> GetReference() override;
  bool Initializing() const noexcept { return fInitializing; }

 protected:
  // The interface by which the owner is held.
  virtual const TGUID& OwnerType() const noexcept { return IUnknown::IID; }
  virtual void AfterInitialize() {}
  // Also answers IQZExtensionReference with the extension reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IUnknown> fOwner;
  bool fInitializing = false;
};

// An extension whose settings are stored in the configuration: its class's published table
// (config/persist_object.h) describes the stored form.
class TQZCustomConfigPersistExtension
    : public TQZConfigPersistImplements<TQZConfigPersistVirtuals<TQZCustomExtension>> {
  QZ_CLASS(TQZCustomConfigPersistExtension, TQZCustomExtension)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomConfigPersistExtension)
};

class TQZExtensionReference : public TImplements<TQZCustomReference, IQZExtensionReference> {
  QZ_CLASS(TQZExtensionReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZExtensionReference*>(this));
  }
};

class TQZExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZExtensionAccessReference> {
  QZ_CLASS(TQZExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZExtensionAccessReference*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Vendors.

// The vendor of one extension kind; its GUID is that of its vendor interface. A concrete
// vendor names its vendor interface (VendorInterfaceType), the product interface
// (ObjectInterfaceType) and creates the extension (DoCreateInstance).
class TQZExtensionVendor
    : public TQZImplements<TQZLabeledClassVendor, IQZExtensionFactory, IQZExtensionVendor> {
  QZ_CLASS(TQZExtensionVendor, TQZLabeledClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZExtensionFactory> GetExtensionFactory() override {
    return Ref<IQZExtensionFactory>(static_cast<IQZExtensionFactory*>(this));
  }
  Ref<IQZInterfaceInfo> get_ObjectType() override { return TQZClassVendor::get_ObjectType(); }
  Ref<IUnknown> CreateInstance() override { return TQZClassVendor::CreateInstance(); }
  // A new extension (raises when the created object is no extension).
  Ref<IQZExtension> CreateExtension() override { return CreateInstanceOf<IQZExtension>(); }
};

// A vendor of VendorIntf whose extensions are Products, answering ObjectIntf.
template <Interface VendorIntf, Interface ObjectIntf, class Product>
class TQZExtensionVendorOf : public TQZImplements<TQZExtensionVendor, VendorIntf> {
  QZ_CLASS(TQZExtensionVendorOf, TQZExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return this->GetClassFactory(); }
  Ref<IQZExtensionFactory> GetExtensionFactory() override {
    return TQZExtensionVendor::GetExtensionFactory();
  }
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ObjectIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<Product>()->QueryInterface(iid, r.put_void());
    return r;
  }
};

class TQZExtensionVendorsLocator
    : public TQZImplements<TQZClassVendorsLocator, IQZExtensionVendorsLocator> {
  QZ_CLASS(TQZExtensionVendorsLocator, TQZClassVendorsLocator)

 public:
  using TQZImplements::TQZImplements;
  std::string_view ItemKindName() const override { return "extension vendor"; }

  QZ_VENDORS_LOCATOR_MEMBERS(TQZClassVendorsLocator)
  bool FindObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) override {
    return TQZClassVendorsLocator::FindObject(guid, vendor);
  }
  void GetObject(const TGUID& guid, Ref<IQZClassVendor>& vendor) override {
    TQZClassVendorsLocator::GetObject(guid, vendor);
  }
  bool FindObject(const TGUID& guid, Ref<IQZExtensionVendor>& vendor) override;
  void GetObject(const TGUID& guid, Ref<IQZExtensionVendor>& vendor) override;
};

// The registration list of extension vendors; its locator is built on first use.
class TQZRegisteredExtensionVendorsList : public TQZRegisteredVendorsList {
 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<TQZExtensionVendorsLocator>(initContexts);
  }
};
TQZRegisteredExtensionVendorsList& ExtensionVendors();
// The process-wide locator of registered extension vendors.
Ref<IQZExtensionVendorsLocator> ExtensionVendorsLocator();

// A fixed list of vendors.
class TQZInterfacedExtensionVendors
    : public TQZImplements<TQZCustomInterfacedObject, IQZExtensionVendors> {
  QZ_CLASS(TQZInterfacedExtensionVendors, TQZCustomInterfacedObject)

 public:
  explicit TQZInterfacedExtensionVendors(std::vector<Ref<IQZExtensionVendor>> vendors)
      : fVendors(std::move(vendors)) {}
  int32_t get_Count() override { return static_cast<int32_t>(fVendors.size()); }
  Ref<IUnknown> getItem(int32_t index) override { return VendorAt(index); }
  Ref<IQZExtensionVendor> VendorAt(int32_t index) override;

 private:
  std::vector<Ref<IQZExtensionVendor>> fVendors;
};

// ---------------------------------------------------------------------------------------
// Lists.

class TQZCustomExtensions : public TQZImplements<TQZCustomInterfacedObject, IQZExtensions> {
  QZ_CLASS(TQZCustomExtensions, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> getItem(int32_t index) override { return ExtensionAt(index); }
  bool Exists(const TGUID& iid) override;
  bool FindExtension(const TGUID& iid, Ref<IUnknown>& extension) override;
  void GetExtension(const TGUID& iid, Ref<IUnknown>& extension) override;
  bool FindExtensions(const TGUID& iid, std::vector<Ref<IUnknown>>& extensions) override;
  void GetExtensions(const TGUID& iid, std::vector<Ref<IUnknown>>& extensions) override;
  // True when any entry matches; position: the only match, -2 for several (the scan stops at
  // the second), -1 for none; the extension (as iid) only when position is not negative.
  virtual bool FindByInterface(const TGUID& iid, Ref<IUnknown>& extension, int32_t& position) = 0;

 protected:
  // An interface the list does not implement is answered by its single extension supporting it.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

class TQZExtensions : public TQZCustomExtensions {
  QZ_CLASS(TQZExtensions, TQZCustomExtensions)

 public:
  TQZExtensions(bool storeAll, int32_t fixedCount) noexcept
      : fFixedCount(fixedCount), fStoreAll(storeAll) {}

  int32_t get_Count() override { return static_cast<int32_t>(fEntries.size()); }
  Ref<IQZExtension> ExtensionAt(int32_t index) override;
  // The access reference of an entry (index error naming "ItemsAccess").
  Ref<IQZExtensionAccessReference> GetItemAccess(int32_t index);
  bool FindByInterface(const TGUID& iid, Ref<IUnknown>& extension, int32_t& position) override;
  // As FindByInterface, by the GUID of the entries' vendors.
  bool FindByVendorGuid(const TGUID& guid, Ref<IQZExtension>& extension, int32_t& position);
  int32_t FixedCount() const noexcept { return fFixedCount; }
  // Whether every chained extension is saved (True after construction); when False only those
  // that ask to be saved are.
  bool StoreAll() const noexcept { return fStoreAll; }
  void SetStoreAll(bool value) noexcept { fStoreAll = value; }
  // Appends an entry created by the vendor of vendorGuid.
  void Append(Ref<IQZExtension> extension, Ref<IQZExtensionAccessReference> access,
              const TGUID& vendorGuid);

 protected:
  struct TEntry {
    Ref<IQZExtension> Extension;
    Ref<IQZExtensionAccessReference> Access;
    TGUID VendorGuid;
  };
  std::vector<TEntry> fEntries;
  int32_t fFixedCount;
  bool fStoreAll;

  void DoDispose() override;
};

// The owner an extension list hands its new extensions (the owner's access reference).
using TQZExtensionOwnerProvider = std::function<Ref<IUnknown>()>;

// A list the user extends beyond the entries built from the owner kind's vendors.
class TQZCustomExtensionsEx : public TQZImplements<TQZExtensions, IQZExtensionsEx> {
  QZ_CLASS(TQZCustomExtensionsEx, TQZExtensions)

 public:
  TQZCustomExtensionsEx(bool storeAll, int32_t fixedCount, TQZExtensionOwnerProvider owner)
      : TQZImplements(storeAll, fixedCount), fOwner(std::move(owner)) {}

  int32_t get_Count() override { return TQZExtensions::get_Count(); }
  Ref<IUnknown> getItem(int32_t index) override { return ExtensionAt(index); }
  Ref<IQZExtension> ExtensionAt(int32_t index) override {
    return TQZExtensions::ExtensionAt(index);
  }
  bool Exists(const TGUID& iid) override { return TQZExtensions::Exists(iid); }
  bool FindExtension(const TGUID& iid, Ref<IUnknown>& e) override {
    return TQZExtensions::FindExtension(iid, e);
  }
  void GetExtension(const TGUID& iid, Ref<IUnknown>& e) override {
    TQZExtensions::GetExtension(iid, e);
  }
  bool FindExtensions(const TGUID& iid, std::vector<Ref<IUnknown>>& e) override {
    return TQZExtensions::FindExtensions(iid, e);
  }
  void GetExtensions(const TGUID& iid, std::vector<Ref<IUnknown>>& e) override {
    TQZExtensions::GetExtensions(iid, e);
  }

  // The vendor from the vendors locator ("%s does not exist in extension vendor identifier
  // list" when unknown), then added: "\"%s\" extension already exists" for a second entry of
  // one vendor.
  Ref<IQZExtension> AddByGuid(const TGUID& guid) override;
  // The vendor must be the one the locator holds under its GUID ("%s extension not supported").
  Ref<IQZExtension> AddByVendor(IQZExtensionVendor* vendor) override;
  void Clear() override;
  void Delete(int32_t index) override;
  void DeleteItem(IQZExtension* extension) override;

  virtual Ref<IQZExtensionVendorsLocator> GetVendorsLocator() { return ExtensionVendorsLocator(); }
  virtual Ref<IUnknown> GetOwner() { return fOwner ? fOwner() : nullptr; }

 private:
  Ref<IQZExtension> Add(IQZExtensionVendor* vendor);
  TQZExtensionOwnerProvider fOwner;
};

// The shared empty list of owner kinds without extension vendors.
Ref<IQZExtensions> DummyExtensions();

// Builds an owner's list from the vendors (then the extra vendors, nil for none): each
// extension is created by its vendor and initialised with the owner (asked once, on first
// need). Without any vendor the list is the shared empty one, or an empty user-extensible list
// when userExtensible. Publishes into target (a counted slot) when it is empty; answers
// whether this call stored it.
bool BuildExtensions(bool userExtensible, const TQZExtensionOwnerProvider& owner,
                     std::span<IQZExtensionVendor* const> vendors,
                     IQZExtensionVendors* extraVendors, std::atomic<IQZExtensions*>& target);

// The single extension of the list supporting I; nil for none or several (or a nil list).
template <Interface I>
Ref<I> FindExtensionAs(IQZExtensions* list) {
  Ref<IUnknown> e;
  if (!list || !list->FindExtension(I::IID, e)) return nullptr;
  return Ref<I>::Adopt(static_cast<I*>(e.detach()));
}

// Module initialisation: IQZExtensionVendor's information interface; finalisation releases
// the locator and the shared empty list.
void RegisterExtensions();
void FinalizeExtensions() noexcept;

}  // namespace qz
