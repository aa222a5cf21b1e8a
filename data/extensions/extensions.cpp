#include "data/extensions/extensions.h"

#include <mutex>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/threads/atomics.h"

namespace qz {

namespace {

std::string IidText(const TGUID& iid) { return InterfaceIdToString(iid, true); }

std::string VendorCaption(IUnknown* vendor) {
  Ref<IQZCaptionInfo> caption = Ref<IUnknown>(vendor).As<IQZCaptionInfo>();
  return caption ? caption->get_Caption() : std::string();
}

TGUID VendorGuid(IUnknown* vendor) {
  Ref<IQZVendorInfo> info = Ref<IUnknown>(vendor).As<IQZVendorInfo>();
  return info ? info->get_Guid() : TGUID{};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZCustomExtension

Ref<IUnknown> TQZCustomExtension::GetOwnerValue() {
  if (!fOwner) return nullptr;
  if (Ref<IQZReference> ref = fOwner.As<IQZReference>()) return ref->get_Target();
  return fOwner;
}

Ref<IQZExtensionAccessReference> TQZCustomExtension::Initialize(IUnknown* AParent) {
  struct TInitializing {
    bool& Flag;
    ~TInitializing() { Flag = false; }
  } scope{fInitializing = true};
  if (!AParent) CreateSenderParamNotInitializedError(this, "AParent", "Initialize")->Raise();
  Ref<IUnknown> owner;
  if (OwnerType() == IUnknown::IID)
    owner = Ref<IUnknown>(AParent);
  else
    QueryInterfaceOrRaise(AParent, OwnerType(), owner.put_void());
  if (fOwner) CreateSenderError(this, SExtensionAlreadyInitialized)->Raise();
  fOwner = std::move(owner);
  Ref<IQZExtensionAccessReference> access = GetExtensionAccessReference();
  AfterInitialize();
  return access;
}

Ref<IQZExtensionReference> TQZCustomExtension::GetExtensionReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZExtensionReference>(this);
  return r ? Ref<IQZExtensionReference>(static_cast<IQZExtensionReference*>(r.get())) : nullptr;
}

Ref<IQZExtensionAccessReference> TQZCustomExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(static_cast<IQZExtensionAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZReference> TQZCustomExtension::GetReference() {
  Ref<IQZExtensionReference> r = GetExtensionReference();
  return r ? Ref<IQZReference>(r.get()) : nullptr;
}

HRESULT TQZCustomExtension::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZExtensionReference::IID) return hr;
  try {
    Ref<IQZExtensionReference> r = GetExtensionReference();
    if (!r) return E_NOINTERFACE;
    *obj = r.detach();
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

void TQZCustomExtension::DoDispose() {
  fOwner = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Vendors

bool TQZExtensionVendorsLocator::FindObject(const TGUID& guid, Ref<IQZExtensionVendor>& vendor) {
  vendor.reset();
  Ref<IUnknown> obj;
  if (!FindEntry(guid, obj)) return false;
  vendor = obj.As<IQZExtensionVendor>();
  return static_cast<bool>(vendor);
}

void TQZExtensionVendorsLocator::GetObject(const TGUID& guid, Ref<IQZExtensionVendor>& vendor) {
  Ref<IUnknown> obj;
  TQZClassObjectsLocator::GetObject(guid, obj);
  vendor = QueryInterfaceOrRaise<IQZExtensionVendor>(obj);
}

TQZRegisteredExtensionVendorsList& ExtensionVendors() {
  static TQZRegisteredExtensionVendorsList list;
  return list;
}

Ref<IQZExtensionVendorsLocator> ExtensionVendorsLocator() {
  TQZVendorsLocator* locator = ExtensionVendors().GetLocator();
  return locator ? Ref<IUnknown>(locator->GetUnknownEntry()).As<IQZExtensionVendorsLocator>()
                 : nullptr;
}

Ref<IQZExtensionVendor> TQZInterfacedExtensionVendors::VendorAt(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return fVendors[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------
// TQZCustomExtensions

bool TQZCustomExtensions::Exists(const TGUID& iid) {
  Ref<IUnknown> e;
  int32_t position;
  return FindByInterface(iid, e, position);
}

bool TQZCustomExtensions::FindExtension(const TGUID& iid, Ref<IUnknown>& extension) {
  int32_t position;
  extension.reset();
  return FindByInterface(iid, extension, position) && position >= 0;
}

void TQZCustomExtensions::GetExtension(const TGUID& iid, Ref<IUnknown>& extension) {
  int32_t position;
  extension.reset();
  if (!FindByInterface(iid, extension, position))
    CreateSenderErrorFmt(this, SNoExtensionFound, {IidText(iid)})->Raise();
  if (position < 0) CreateSenderErrorFmt(this, SSeveralExtensions, {IidText(iid)})->Raise();
}

bool TQZCustomExtensions::FindExtensions(const TGUID& iid, std::vector<Ref<IUnknown>>& extensions) {
  extensions.clear();
  const int32_t count = get_Count();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZExtension> e = ExtensionAt(i);
    Ref<IUnknown> asked;
    if (e && e->QueryInterface(iid, asked.put_void()) == S_OK) extensions.push_back(asked);
  }
  return !extensions.empty();
}

void TQZCustomExtensions::GetExtensions(const TGUID& iid, std::vector<Ref<IUnknown>>& extensions) {
  if (!FindExtensions(iid, extensions))
    CreateSenderErrorFmt(this, SNoExtensionFound, {IidText(iid)})->Raise();
}

HRESULT TQZCustomExtensions::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  try {
    Ref<IUnknown> e;
    if (!FindExtension(iid, e)) return hr;
    *obj = e.detach();
    return S_OK;
  } catch (...) {
    return hr;
  }
}

// ---------------------------------------------------------------------------------------
// TQZExtensions

Ref<IQZExtension> TQZExtensions::ExtensionAt(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "Items", index, 0, get_Count() - 1)->Raise();
  return fEntries[static_cast<size_t>(index)].Extension;
}

Ref<IQZExtensionAccessReference> TQZExtensions::GetItemAccess(int32_t index) {
  if (index < 0 || index >= get_Count())
    CreateIndexError(this, "ItemsAccess", index, 0, get_Count() - 1)->Raise();
  return fEntries[static_cast<size_t>(index)].Access;
}

bool TQZExtensions::FindByInterface(const TGUID& iid, Ref<IUnknown>& extension, int32_t& position) {
  position = -1;
  Ref<IUnknown> found;
  for (size_t i = 0; i < fEntries.size(); ++i) {
    Ref<IUnknown> asked;
    if (!fEntries[i].Extension ||
        fEntries[i].Extension->QueryInterface(iid, asked.put_void()) != S_OK)
      continue;
    if (position >= 0) {
      position = -2;
      return true;
    }
    position = static_cast<int32_t>(i);
    found = std::move(asked);
  }
  if (position >= 0) extension = std::move(found);
  return position != -1;
}

bool TQZExtensions::FindByVendorGuid(const TGUID& guid, Ref<IQZExtension>& extension,
                                     int32_t& position) {
  position = -1;
  for (size_t i = 0; i < fEntries.size(); ++i) {
    if (fEntries[i].VendorGuid != guid) continue;
    if (position >= 0) {
      position = -2;
      return true;
    }
    position = static_cast<int32_t>(i);
  }
  if (position >= 0) extension = fEntries[static_cast<size_t>(position)].Extension;
  return position != -1;
}

void TQZExtensions::Append(Ref<IQZExtension> extension, Ref<IQZExtensionAccessReference> access,
                           const TGUID& vendorGuid) {
  fEntries.push_back({std::move(extension), std::move(access), vendorGuid});
}

void TQZExtensions::DoDispose() {
  fEntries.clear();
  TQZCustomExtensions::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZCustomExtensionsEx

Ref<IQZExtension> TQZCustomExtensionsEx::AddByGuid(const TGUID& guid) {
  Ref<IQZExtensionVendor> vendor;
  GetVendorsLocator()->GetObject(guid, vendor);
  return Add(vendor.get());
}

Ref<IQZExtension> TQZCustomExtensionsEx::AddByVendor(IQZExtensionVendor* vendor) {
  if (!vendor) CreateSenderParamNotInitializedError(this, "Vendor", "AddByVendor")->Raise();
  Ref<IQZExtensionVendor> registered;
  GetVendorsLocator()->GetObject(VendorGuid(vendor), registered);
  if (!SameInterfaceInstance(registered.get(), vendor))
    CreateSenderErrorFmt(this, SExtensionNotSupported, {VendorCaption(vendor)})->Raise();
  return Add(vendor);
}

Ref<IQZExtension> TQZCustomExtensionsEx::Add(IQZExtensionVendor* vendor) {
  Ref<IQZExtension> present;
  int32_t position;
  if (FindByVendorGuid(VendorGuid(vendor), present, position))
    CreateSenderErrorFmt(this, SExtensionAlreadyExists, {VendorCaption(vendor)})->Raise();
  Ref<IQZExtension> extension = vendor->GetExtensionFactory()->CreateExtension();
  Ref<IUnknown> owner = GetOwner();
  Ref<IQZExtensionAccessReference> access = extension->Initialize(owner.get());
  Append(extension, std::move(access), VendorGuid(vendor));
  return extension;
}

void TQZCustomExtensionsEx::Clear() {
  if (get_Count() > FixedCount()) fEntries.resize(static_cast<size_t>(FixedCount()));
}

void TQZCustomExtensionsEx::Delete(int32_t index) {
  if (index < FixedCount() || index >= get_Count())
    CreateSenderErrorFmt(this, SFailedToDeleteExtension, {index})->Raise();
  fEntries.erase(fEntries.begin() + index);
}

void TQZCustomExtensionsEx::DeleteItem(IQZExtension* extension) {
  for (int32_t i = FixedCount(); i < get_Count(); ++i) {
    if (SameInterfaceInstance(fEntries[static_cast<size_t>(i)].Extension.get(), extension)) {
      Delete(i);
      return;
    }
  }
  Delete(-1);
}

// ---------------------------------------------------------------------------------------
// Building

namespace {

class TQZDummyExtensions : public TQZCustomExtensions {
  QZ_CLASS(TQZDummyExtensions, TQZCustomExtensions)

 public:
  int32_t get_Count() override { return 0; }
  Ref<IQZExtension> ExtensionAt(int32_t index) override {
    CreateIndexError(this, "Items", index, 0, -1)->Raise();
  }
  bool FindByInterface(const TGUID&, Ref<IUnknown>&, int32_t& position) override {
    position = -1;
    return false;
  }
};

std::atomic<IQZExtensions*> gDummyExtensions{nullptr};  // counted

TQZInterfaceInfoRegistration gExtensionVendorInfoReg;

}  // namespace

Ref<IQZExtensions> DummyExtensions() {
  if (IQZExtensions* list = gDummyExtensions.load(std::memory_order_acquire)) return Ref(list);
  Ref<IQZExtensions> fresh = Make<TQZDummyExtensions>();
  IQZExtensions* raw = fresh.detach();
  PublishOnce(gDummyExtensions, raw, [](IQZExtensions* x) { x->Release(); });
  return Ref(gDummyExtensions.load(std::memory_order_acquire));
}

bool BuildExtensions(bool userExtensible, const TQZExtensionOwnerProvider& owner,
                     std::span<IQZExtensionVendor* const> vendors,
                     IQZExtensionVendors* extraVendors, std::atomic<IQZExtensions*>& target) {
  const int32_t extra = extraVendors ? extraVendors->get_Count() : 0;
  const int32_t fixed = static_cast<int32_t>(vendors.size()) + extra;
  Ref<IQZExtensions> list;
  if (fixed > 0 || userExtensible) {
    Ref<TQZExtensions> built;
    if (userExtensible)
      built = Make<TQZCustomExtensionsEx>(true, fixed, owner);
    else
      built = Make<TQZExtensions>(true, fixed);
    Ref<IUnknown> ownerValue;
    bool ownerAsked = false;
    const auto add = [&](IQZExtensionVendor* vendor) {
      Ref<IQZExtension> extension = vendor->GetExtensionFactory()->CreateExtension();
      if (!ownerAsked) {
        ownerValue = owner ? owner() : nullptr;
        ownerAsked = true;
      }
      Ref<IQZExtensionAccessReference> access = extension->Initialize(ownerValue.get());
      built->Append(extension, std::move(access), VendorGuid(vendor));
    };
    for (IQZExtensionVendor* vendor : vendors) add(vendor);
    for (int32_t i = 0; i < extra; ++i) add(extraVendors->VendorAt(i).get());
    list = built.As<IQZExtensions>();
  } else {
    list = DummyExtensions();
  }
  return PublishOnce(target, list.detach(), [](IQZExtensions* x) { x->Release(); });
}

void RegisterExtensions() {
  RegisterInterfaceInfo<IQZExtensionVendor, IQZExtensionVendorInfo>(gExtensionVendorInfoReg);
}

void FinalizeExtensions() noexcept {
  ExtensionVendors().ReleaseLocator();
  if (IQZExtensions* list = gDummyExtensions.exchange(nullptr)) list->Release();
  UnregisterInterfaceInfo(gExtensionVendorInfoReg);
}

}  // namespace qz
