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
//
// An owner stores its list as the child element "Extensions" (SaveExtensionsElement /
// LoadExtensionsElement): one "Item" per extension that has settings, holding the vendor's
// "Guid" and the extension's own configuration "Extension". Chained extensions follow the like
// extension of a source list (a mapped item's source) until the user changes them; the owner
// re-links them through CreateChainedExtensionHelper and SyncExtensionsWithPrompt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/persist_object.h"
#include "config/scheme_service.h"
#include "core/base/reference.h"
#include "core/core_intf_forward.h"
#include "core/events/connection_points.h"
#include "core/registry/class_factory.h"
#include "core/registry/class_factory_forward.h"
#include "core/text/format.h"
#include "core/threads/atomics.h"
#include "core/threads/sync.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extension_types.h"

namespace qz {

inline constexpr TQZMessage<0> SExtensionAlreadyInitialized = "Extension already initialized";
inline constexpr TQZMessage<1> SNoExtensionFound = "No extension for %s base identifier found";
inline constexpr TQZMessage<1> SSeveralExtensions =
    "There are several extensions for %s base identifier";
inline constexpr TQZMessage<1> SExtensionNotSupported = "%s extension not supported";
inline constexpr TQZMessage<1> SExtensionAlreadyExists = "\"%s\" extension already exists";
inline constexpr TQZMessage<1> SFailedToDeleteExtension =
    "Failed to delete extension with index %d";
inline constexpr TQZMessage<1> SExtensionVendorNotFound =
    "Extension not loaded as %s extension vendor not found";
inline constexpr TQZMessage<1> SExtensionConfigNotFound =
    "%s extension not loaded as configuration not found";
inline constexpr TQZMessage<1> SExtensionSourceUnsupported =
    "Failed to assign property values of %s object to the object values of the unsupported "
    "interface";
inline constexpr TQZMessage<1> SSyncExtensionsQuery =
    "The following configured extensions differ from the original ones:\r\n%s.\r\n\r\nDo you "
    "want to sync all extensions?";

// How a chained extension takes a new source.
enum TQZSourceExtensionChangeMode : uint8_t {
  ecmIgnore,       // relink, Overridden kept
  ecmSynchronize,  // follow the source (overridden without one)
  ecmChange,       // follow a different source; a lost source makes it overridden
  ecmRevive,       // relink to a different, present source, Overridden kept
};
// The modes a re-synchronisation may end in: the change modes of the same ordinal, or cancel.
enum TQZSourceExtensionChangeQueryMode : uint8_t {
  ecqmIgnore,
  ecqmSynchronize,
  ecqmChange,
  ecqmRevive,
  ecqmCancel,
};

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
  virtual Ref<IQZExtensionReference> GetExtensionReference();
  // Owner kinds answer an access reference of their own class.
  virtual Ref<IQZExtensionAccessReference> GetExtensionAccessReference();
  Ref<IQZReference> GetReference() override;
  bool Initializing() const noexcept { return fInitializing; }

 protected:
  // The interface by which the owner is held.
  virtual const TGUID& OwnerType() const noexcept { return IUnknown::IID; }
  // The owner as Initialize took it (an owner's access reference, for instance); nil before.
  const Ref<IUnknown>& OwnerReference() const noexcept { return fOwner; }
  // The owner (GetOwnerValue) as T; nil once it is gone or when it answers no T.
  template <Interface T>
  Ref<T> OwnerAs() {
    Ref<IUnknown> owner = GetOwnerValue();
    return owner ? owner.As<T>() : nullptr;
  }
  virtual void AfterInitialize() {}
  // Also answers IQZExtensionReference with the extension reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IUnknown> fOwner;
  bool fInitializing = false;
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

// Extensions whose settings are stored with their owner's: the published table of the class
// (a class with settings declares QZ_PUBLISHED, its table and registers it). The root's table is
// empty, so an extension without a table of its own stores nothing.
class TQZCustomAbstractConfigPersistExtension
    : public TQZConfigPersistVirtuals<TQZCustomExtension> {
  QZ_CLASS(TQZCustomAbstractConfigPersistExtension, TQZCustomExtension)
  QZ_CONFIG_PERSIST_ROOT(TQZCustomAbstractConfigPersistExtension)
};

class TQZCustomConfigPersistExtension
    : public TQZConfigPersistImplements<TQZCustomAbstractConfigPersistExtension> {
  QZ_CLASS(TQZCustomConfigPersistExtension, TQZCustomAbstractConfigPersistExtension)
  QZ_PUBLISHED(TQZCustomConfigPersistExtension)
};

// ---------------------------------------------------------------------------------------
// Chained extensions.

class TQZChainedExtensionReference
    : public TImplements<TQZCustomReference, IQZChainedExtensionReference> {
  QZ_CLASS(TQZChainedExtensionReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZChainedExtension> GetChainedExtensionTarget() override {
    return TryGetTarget().As<IQZChainedExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZChainedExtensionReference*>(this));
  }
};

class TQZChainedExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZChainedExtensionAccessReference> {
  QZ_CLASS(TQZChainedExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZChainedExtension> GetChainedExtensionTarget() override {
    return TryGetTarget().As<IQZChainedExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZChainedExtensionAccessReference*>(this));
  }
  bool IsSynchronizedWith(IQZExtensions* sourceExtensions) override;
  void SetSource(IQZChainedExtension* source, uint8_t mode) override;
  void SynchronizeWith(IQZExtensions* sourceExtensions, uint8_t mode) override;
};

// An extension that copies the like extension of a source list until the user changes it
// (Overridden). A kind overrides AssignFromSource (copy the source's values), ValuesEqual and,
// to find its counterpart by its own interface, ChainedType; its setters call Changed. The owner
// is held as an IQZAccessReference. Stored: "Overridden".
class TQZCustomChainedExtension
    : public TQZForwarding<TQZImplements<TQZCustomConfigPersistExtension, IQZChainedExtension>,
                           TQZForwardTo<TQZCustomExtension, IQZExtension>> {
  QZ_CLASS(TQZCustomChainedExtension, TQZCustomConfigPersistExtension)
  QZ_PUBLISHED(TQZCustomChainedExtension)

 public:
  TQZCustomChainedExtension();
  ~TQZCustomChainedExtension() override;
  Ref<IQZChainedExtension> get_Source() override { return GetSource(); }
  bool get_Overridden() override { return fOverridden; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;

  Ref<IQZExtensionReference> GetExtensionReference() override;
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;
  Ref<IQZChainedExtensionReference> GetChainedReference();
  Ref<IQZChainedExtensionAccessReference> GetChainedAccessReference();

  // The source while it lives.
  Ref<IQZChainedExtension> GetSource();
  // True when sourceExtensions has no counterpart, else whether its values equal these.
  bool IsSynchronizedWith(IQZExtensions* sourceExtensions);
  void SetSource(IQZChainedExtension* source, uint8_t mode);
  // SetSource with the counterpart in sourceExtensions (nil when it has none).
  void SynchronizeWith(IQZExtensions* sourceExtensions, uint8_t mode);

  // The stored flag (a load sets it without relinking).
  bool Overridden() const noexcept { return fOverridden; }
  void StoreOverridden(bool value) noexcept { fOverridden = value; }

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZAccessReference::IID; }
  // The interface by which the counterpart is found in a source list.
  virtual const TGUID& ChainedType() const noexcept { return IQZChainedExtension::IID; }
  // The reference to the source that is kept (the source is queried for it).
  virtual const TGUID& ChainedReferenceType() const noexcept {
    return IQZChainedExtensionReference::IID;
  }
  // Copies the source's values into this extension: nothing here.
  virtual void AssignFromSource(IQZChainedExtension* /*source*/) {}
  virtual bool ValuesEqual(IQZChainedExtension* /*counterpart*/) { return true; }
  virtual void NotifyOnChange();
  // Runs on every change; notifies OnChange.
  virtual void DoChanged() { NotifyOnChange(); }
  // A setter's report of a change: nothing while initialising; else DoChanged and, unless the
  // change is a copy of the source, the extension becomes overridden and stops following.
  void Changed();
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  void Relink(IQZChainedExtension* source);
  void CopyFromSource();
  void SourceChanged() { CopyFromSource(); }

  Ref<IQZChainedExtensionReference> fSource;
  TQZNotifyDelegateConnectionPoint* fOnChange = nullptr;  // owned
  Ref<IQZDelegateConnectionCookie> fSourceCookie;
  bool fOverridden = true;
  bool fAssigningFromSource = false;
};

class TQZChainedExtension : public TQZCustomChainedExtension {
  QZ_CLASS(TQZChainedExtension, TQZCustomChainedExtension)
};

// ---------------------------------------------------------------------------------------
// Null extensions.

// The empty extension of a kind (NullIntf, an extension interface): one shared instance serves
// every owner, so it takes none (Initialize stores nothing and answers nil) and its owner
// getters answer nil. A kind answers the rest of NullIntf with nil and names its vendor, the
// kind's vendor singleton, through IQZClassVendorObject (get_Vendor).
template <Interface NullIntf>
class TQZCustomNullExtension
    : public TQZImplements<TQZCustomInterfacedObject, IQZClassVendorObject, NullIntf> {
  QZ_CLASS(TQZCustomNullExtension, TQZCustomInterfacedObject)

 public:
  Ref<IUnknown> GetOwnerValue() override { return nullptr; }
  Ref<IQZExtensionAccessReference> Initialize(IUnknown* /*parent*/) override { return nullptr; }
};

// ---------------------------------------------------------------------------------------
// Vendors.

// The vendor of one extension kind; its GUID is that of its vendor interface. A concrete
// vendor names its vendor interface (VendorInterfaceType), the product interface
// (ObjectInterfaceType) and creates the extension (DoCreateInstance).
class TQZExtensionVendor
    : public TQZForwarding<
          TQZImplements<TQZLabeledClassVendor, IQZExtensionFactory, IQZExtensionVendor>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZExtensionVendor, TQZLabeledClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZExtensionFactory> GetExtensionFactory() override {
    return Ref<IQZExtensionFactory>(static_cast<IQZExtensionFactory*>(this));
  }
  // A new extension (raises when the created object is no extension).
  Ref<IQZExtension> CreateExtension() override { return CreateInstanceOf<IQZExtension>(); }
};

// A new Product answering iid; nil when it answers none.
template <class Product>
Ref<IUnknown> NewExtensionAnswering(const TGUID& iid) {
  Ref<IUnknown> r;
  Make<Product>()->QueryInterface(iid, r.put_void());
  return r;
}

// A vendor of VendorIntf whose extensions are Products, answering ObjectIntf; it also answers
// the vendor interfaces AlsoIntfs (those of the kinds its products stand in for).
template <Interface VendorIntf, Interface ObjectIntf, class Product, Interface... AlsoIntfs>
class TQZExtensionVendorOf
    : public TQZForwarding<TQZImplements<TQZExtensionVendor, VendorIntf, AlsoIntfs...>,
                           TQZForwardTo<TQZExtensionVendor, IQZExtensionVendor>> {
  QZ_CLASS(TQZExtensionVendorOf, TQZExtensionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ObjectIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    return NewExtensionAnswering<Product>(iid);
  }
};

// A TQZExtensionVendorOf that also answers FactoryIntf, the factory interface of its kind's
// family (a descendant of IQZExtensionFactory without members of its own).
template <Interface VendorIntf, Interface FactoryIntf, Interface ObjectIntf, class Product,
          Interface... AlsoIntfs>
class TQZFactoryExtensionVendorOf
    : public TQZClassFactoryForwarding<TQZImplements<
          TQZExtensionVendorOf<VendorIntf, ObjectIntf, Product, AlsoIntfs...>, FactoryIntf>> {
  QZ_CLASS(TQZFactoryExtensionVendorOf, TQZExtensionVendor)

 public:
  Ref<IQZExtension> CreateExtension() override {
    return this->template CreateInstanceOf<IQZExtension>();
  }
};

// The vendor of a chained extension kind (common to every owner kind).
class TQZChainedExtensionVendor
    : public TQZForwarding<
          TQZImplements<TQZExtensionVendor, IQZChainedExtensionFactory, IQZChainedExtensionVendor>,
          TQZForwardTo<TQZExtensionVendor, IQZExtensionVendor>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZChainedExtensionVendor, TQZExtensionVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  Ref<IQZChainedExtensionFactory> GetChainedExtensionFactory() override {
    return Ref<IQZChainedExtensionFactory>(static_cast<IQZChainedExtensionFactory*>(this));
  }
  Ref<IQZExtension> CreateExtension() override { return CreateInstanceOf<IQZExtension>(); }
  // A new chained extension (raises when the created object is none).
  Ref<IQZChainedExtension> CreateChainedExtension() override {
    return CreateInstanceOf<IQZChainedExtension>();
  }
  bool get_Common() override { return true; }
};

// A chained vendor of VendorIntf whose extensions are Products, answering ObjectIntf.
template <Interface VendorIntf, Interface ObjectIntf, class Product>
class TQZChainedExtensionVendorOf
    : public TQZForwarding<TQZImplements<TQZChainedExtensionVendor, VendorIntf>,
                           TQZForwardTo<TQZChainedExtensionVendor, IQZChainedExtensionVendor>> {
  QZ_CLASS(TQZChainedExtensionVendorOf, TQZChainedExtensionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override { return TypeInfoOf<VendorIntf>(); }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<ObjectIntf>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    return NewExtensionAnswering<Product>(iid);
  }
};

class TQZExtensionVendorsLocator
    : public TQZImplementsForwarding<TQZClassVendorsLocator, TQZForwards<IQZClassVendorsLocator>,
                                     IQZExtensionVendorsLocator> {
  QZ_CLASS(TQZExtensionVendorsLocator, TQZClassVendorsLocator)

 public:
  using TQZForward::TQZForward;
  std::string_view ItemKindName() const override { return "extension vendor"; }

  using TQZForward::FindObject;
  using TQZForward::GetObject;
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

// The extension vendor list of a vendor (its every-item list, its unique-values list ...):
// collected on the first request and published once; a thread that loses the race releases its
// own list and answers the published one. Clear (the owner's DoDispose) lets it go.
//
//     TQZExtensionVendorsCache fExtensionVendors;  // a vendor's member
//     return fExtensionVendors.Get([&](std::vector<Ref<IQZExtensionVendor>>& v) { Collect(v); });
class TQZExtensionVendorsCache {
 public:
  TQZExtensionVendorsCache() = default;
  TQZExtensionVendorsCache(const TQZExtensionVendorsCache&) = delete;
  TQZExtensionVendorsCache& operator=(const TQZExtensionVendorsCache&) = delete;
  ~TQZExtensionVendorsCache() { Clear(); }

  template <class Collect>
  Ref<IQZExtensionVendors> Get(Collect&& collect) {
    if (IQZExtensionVendors* v = fList.load(std::memory_order_acquire)) return Ref(v);
    std::vector<Ref<IQZExtensionVendor>> vendors;
    collect(vendors);
    Ref<IQZExtensionVendors> made(Make<TQZInterfacedExtensionVendors>(std::move(vendors)).get());
    PublishOnce(fList, made.detach(), [](IQZExtensionVendors* loser) { loser->Release(); });
    return Ref(fList.load(std::memory_order_acquire));
  }
  void Clear() noexcept {
    if (IQZExtensionVendors* v = fList.exchange(nullptr, std::memory_order_acq_rel)) v->Release();
  }

 private:
  std::atomic<IQZExtensionVendors*> fList{nullptr};  // counted, set once
};

// ---------------------------------------------------------------------------------------
// Lists.

// The stored form of the extension lists of one owner kind: the list's type, named after the
// list class, is the sequence "Item" ("Элемент") of the type named after the class with "_Item":
// the vendor's "Guid" and the extension's configuration "Extension", written with the
// extension's own type. Objects live as long as the process (statics of the owner kinds).
class TQZExtensionListScheme {
 public:
  explicit TQZExtensionListScheme(std::string listClassName);
  TQZExtensionListScheme(const TQZExtensionListScheme&) = delete;
  TQZExtensionListScheme& operator=(const TQZExtensionListScheme&) = delete;
  const std::string& Name() const noexcept { return fName; }
  Ref<IQZConfigSchemeType> ListType();
  Ref<IQZConfigSchemeType> ItemType();

 private:
  std::string fName, fItemName;
  TQZSchemeTypeCell fListCell, fItemCell;
};
// The form of lists whose owner kind names none ("TQZExtensions").
TQZExtensionListScheme& DefaultExtensionListScheme();

// The owner an extension list hands its new extensions (the owner's access reference).
using TQZExtensionOwnerProvider = std::function<Ref<IUnknown>()>;
// The vendors locator a loading list creates unknown entries through.
using TQZExtensionLocatorProvider = std::function<Ref<IQZExtensionVendorsLocator>()>;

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
  TQZExtensions(bool storeAll, int32_t fixedCount,
                TQZExtensionListScheme* scheme = nullptr) noexcept
      : fFixedCount(fixedCount), fStoreAll(storeAll), fScheme(scheme) {}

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
  // The vendor GUID of the entry holding extension (the same object); false when none does.
  bool FindVendorGuidOf(IQZExtension* extension, TGUID& guid);
  // The access reference of the entry holding extension (the same object); nil when none
  // does or the entry has none.
  Ref<IQZExtensionAccessReference> AccessOf(IUnknown* extension);

  // Persistence. True when some extension stores settings (its type is not empty).
  bool HasStoredData();
  Ref<IQZConfigSchemeType> GetSchemeType();
  // One "Item" per extension with settings; without StoreAll a chained extension that follows
  // its source is left out.
  void SaveConfig(IQZConfigWriterElement* writer);
  // Items load into the entries of their vendor GUIDs; an item of another vendor creates its
  // extension through locator (a vendor it does not know: the warning "Extension not loaded as
  // %s extension vendor not found", queued or logged). An entry without an item takes the
  // defaults of its type when all of it is optional, else the hint "%s extension not loaded as
  // configuration not found" is queued (raised outside a queued-exceptions block).
  void LoadConfig(IQZConfigReaderElement* reader, const TQZExtensionLocatorProvider& locator,
                  const TQZExtensionOwnerProvider& owner);

 protected:
  struct TEntry {
    Ref<IQZExtension> Extension;
    Ref<IQZExtensionAccessReference> Access;
    TGUID VendorGuid;
  };
  std::vector<TEntry> fEntries;
  int32_t fFixedCount;
  bool fStoreAll;
  TQZExtensionListScheme* fScheme;

  void DoDispose() override;
};

// A list the user extends beyond the entries built from the owner kind's vendors.
class TQZCustomExtensionsEx
    : public TQZImplementsForwarding<TQZExtensions, TQZForwards<IQZExtensions>, IQZExtensionsEx> {
  QZ_CLASS(TQZCustomExtensionsEx, TQZExtensions)

 public:
  TQZCustomExtensionsEx(bool storeAll, int32_t fixedCount, TQZExtensionOwnerProvider owner,
                        TQZExtensionListScheme* scheme = nullptr)
      : TQZForward(storeAll, fixedCount, scheme), fOwner(std::move(owner)) {}

  Ref<IUnknown> getItem(int32_t index) override { return ExtensionAt(index); }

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
// scheme names the stored form of the list (nil: the default one).
bool BuildExtensions(bool userExtensible, const TQZExtensionOwnerProvider& owner,
                     std::span<IQZExtensionVendor* const> vendors,
                     IQZExtensionVendors* extraVendors, std::atomic<IQZExtensions*>& target,
                     TQZExtensionListScheme* scheme = nullptr);

// An owner's load of its list: when reader has the child element name, the list (from
// listProvider, built when needed) loads from it and true is answered; otherwise the cached
// list is released (cache emptied), so that the next use builds it with its defaults.
bool LoadExtensionsElement(std::atomic<IQZExtensions*>& cache,
                           const std::function<Ref<IQZExtensions>()>& listProvider,
                           const TQZExtensionLocatorProvider& locator,
                           const TQZExtensionOwnerProvider& owner, IQZConfigReaderElement* reader,
                           std::string_view name);
// An owner's save: the child element name with the list, when the list exists and has stored
// data; answers whether it wrote.
bool SaveExtensionsElement(IQZExtensions* list, IQZConfigWriterElement* writer,
                           std::string_view name);

// The chained-extensions access over a list (which it keeps alive); nil for a nil list.
Ref<IQZChainedExtensionsAccess> CreateChainedExtensionHelper(IQZExtensions* list);

// The mode in which the chained extensions behind access follow a new source, given those that
// differ from their counterparts there: ecqmChange when none differs; ecqmIgnore without a
// query; otherwise query is asked (the differing extensions' captions listed) whether to
// synchronise them all: yes gives ecqmSynchronize, no ecqmIgnore, cancel ecqmCancel, any other
// answer ecqmChange.
TQZSourceExtensionChangeQueryMode DecideChainedUpdateMode(
    IQZChainedExtensionsAccess* access, const std::vector<Ref<IQZExtension>>& differing,
    IQZMessageQueryDelegate* query);
// Re-links the chained extensions behind access to sourceExtensions in the mode
// DecideChainedUpdateMode chooses; cancel changes nothing and sets cancelled.
void SyncExtensionsWithPrompt(IQZChainedExtensionsAccess* access, IQZExtensions* sourceExtensions,
                              IQZMessageQueryDelegate* query, bool& cancelled);

// The same two steps with a source item (a column, a variable, a tree node: anything answering
// get_Extensions; none for nil), whose list is only read when there is an access: the chained
// extensions follow the source's with mode, or in the mode the query decides (a cancel changes
// nothing and sets cancelled).
template <class Source>
void UpdateExtensionsFrom(IQZChainedExtensionsAccess* access, Source* source, uint8_t mode) {
  if (!access) return;
  Ref<IQZExtensions> sourceExtensions = source ? source->get_Extensions() : nullptr;
  access->UpdateExtensions(sourceExtensions.get(), mode);
}
template <class Source>
void SyncExtensionsFrom(IQZChainedExtensionsAccess* access, Source* source,
                        IQZMessageQueryDelegate* query, bool& cancelled) {
  cancelled = false;
  if (!access) return;
  Ref<IQZExtensions> sourceExtensions = source ? source->get_Extensions() : nullptr;
  SyncExtensionsWithPrompt(access, sourceExtensions.get(), query, cancelled);
}

// The access reference list holds for extension (the same object); nil for a nil list, a list
// of another kind or an extension it does not hold with an access reference.
Ref<IQZExtensionAccessReference> ExtensionAccessOf(IQZExtensions* list, IUnknown* extension);

// The single extension of the list supporting I; nil for none or several (or a nil list).
template <Interface I>
Ref<I> FindExtensionAs(IQZExtensions* list) {
  Ref<IUnknown> e;
  if (!list || !list->FindExtension(I::IID, e)) return nullptr;
  return Ref<I>::Adopt(static_cast<I*>(e.detach()));
}

// The single extension of interface Ext that an owner's extension list holds, with its access
// reference as Access, kept under a lock for the owner's readers. Take replaces them with what a
// (new) list holds; Take and Clear release the replaced ones outside the lock.
template <Interface Ext, Interface Access>
class TQZExtensionSlot {
 public:
  void Take(IQZExtensions* list) {
    Ref<Ext> extension = FindExtensionAs<Ext>(list);
    Ref<IQZExtensionAccessReference> entry = ExtensionAccessOf(list, extension.get());
    Ref<Access> access = entry ? entry.template As<Access>() : nullptr;
    std::unique_lock lock(fLock);
    std::swap(fAccess, access);
    std::swap(fExtension, extension);
  }
  void Clear() {
    Ref<Ext> extension;
    Ref<Access> access;
    std::unique_lock lock(fLock);
    std::swap(fAccess, access);
    std::swap(fExtension, extension);
  }
  Ref<Ext> Extension() const {
    std::shared_lock lock(fLock);
    return fExtension;
  }
  Ref<Access> AccessReference() const {
    std::shared_lock lock(fLock);
    return fAccess;
  }

 private:
  mutable TQZSRWLock fLock;
  Ref<Ext> fExtension;
  Ref<Access> fAccess;
};

// Module initialisation: IQZExtensionVendor's information interface; finalisation releases
// the locator and the shared empty list.
void RegisterExtensions();
void FinalizeExtensions() noexcept;

}  // namespace qz
