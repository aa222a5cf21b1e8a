#include "data/extensions/extensions.h"

#include <mutex>

#include "config/config_tree.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/platform/sysutils.h"
#include "core/threads/atomics.h"
#include "core/threads/execution_context.h"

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

TQZExtensions* ExtensionsObject(IUnknown* list) {
  return list ? dynamic_cast<TQZExtensions*>(InterfaceToObject(list)) : nullptr;
}

// The counterpart of a chained kind in a list: the single extension answering type.
Ref<IQZChainedExtension> Counterpart(IQZExtensions* list, const TGUID& type) {
  Ref<IUnknown> found;
  if (!list || !list->FindExtension(type, found)) return nullptr;
  return found.As<IQZChainedExtension>();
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
// TQZCustomConfigPersistExtension

const TQZPublishedClass& TQZCustomConfigPersistExtension::PublishedClass() {
  static const TQZPublishedClass cls(&TQZCustomConfigPersistExtension::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Chained extensions

bool TQZChainedExtensionAccessReference::IsSynchronizedWith(IQZExtensions* sourceExtensions) {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return false;
  auto* e = dynamic_cast<TQZCustomChainedExtension*>(object);
  return e && e->IsSynchronizedWith(sourceExtensions);
}

void TQZChainedExtensionAccessReference::SetSource(IQZChainedExtension* source, uint8_t mode) {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return;
  if (auto* e = dynamic_cast<TQZCustomChainedExtension*>(object)) e->SetSource(source, mode);
}

void TQZChainedExtensionAccessReference::SynchronizeWith(IQZExtensions* sourceExtensions,
                                                         uint8_t mode) {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return;
  if (auto* e = dynamic_cast<TQZCustomChainedExtension*>(object))
    e->SynchronizeWith(sourceExtensions, mode);
}

QZ_PUBLISHED_PROPERTIES(TQZCustomChainedExtension,
                        Prop<&TQZCustomChainedExtension::Overridden,
                             &TQZCustomChainedExtension::StoreOverridden>("Overridden")
                            .Default(true)
                            .Caption("Переопределенный"))

TQZCustomChainedExtension::TQZCustomChainedExtension()
    : fOnChange(New<TQZNotifyDelegateConnectionPoint>()) {}

TQZCustomChainedExtension::~TQZCustomChainedExtension() {
  if (fOnChange) std::exchange(fOnChange, nullptr)->Free();
}

Ref<IQZNotifyDelegateConnectionPoint> TQZCustomChainedExtension::get_OnChange() {
  return fOnChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnChange) : nullptr;
}

Ref<IQZChainedExtensionReference> TQZCustomChainedExtension::GetChainedReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZChainedExtensionReference>(this);
  return r ? Ref<IQZChainedExtensionReference>(static_cast<IQZChainedExtensionReference*>(r.get()))
           : nullptr;
}

Ref<IQZChainedExtensionAccessReference> TQZCustomChainedExtension::GetChainedAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZChainedExtensionAccessReference>(this);
  return r ? Ref<IQZChainedExtensionAccessReference>(
                 static_cast<IQZChainedExtensionAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZExtensionReference> TQZCustomChainedExtension::GetExtensionReference() {
  Ref<IQZChainedExtensionReference> r = GetChainedReference();
  return r ? Ref<IQZExtensionReference>(r.get()) : nullptr;
}

Ref<IQZExtensionAccessReference> TQZCustomChainedExtension::GetExtensionAccessReference() {
  Ref<IQZChainedExtensionAccessReference> r = GetChainedAccessReference();
  return r ? Ref<IQZExtensionAccessReference>(r.get()) : nullptr;
}

Ref<IQZChainedExtension> TQZCustomChainedExtension::GetSource() {
  return fSource ? fSource->GetChainedExtensionTarget() : nullptr;
}

bool TQZCustomChainedExtension::IsSynchronizedWith(IQZExtensions* sourceExtensions) {
  Ref<IQZChainedExtension> counterpart = Counterpart(sourceExtensions, ChainedType());
  return !counterpart || ValuesEqual(counterpart.get());
}

void TQZCustomChainedExtension::SynchronizeWith(IQZExtensions* sourceExtensions, uint8_t mode) {
  Ref<IQZChainedExtension> counterpart = Counterpart(sourceExtensions, ChainedType());
  SetSource(counterpart.get(), mode);
}

void TQZCustomChainedExtension::SetSource(IQZChainedExtension* source, uint8_t mode) {
  switch (mode) {
    case ecmIgnore:
      Relink(source);
      break;
    case ecmSynchronize:
      fOverridden = source == nullptr;
      Relink(source);
      break;
    case ecmChange: {
      Ref<IQZChainedExtension> current = GetSource();
      if (!source) {
        fOverridden = true;
        if (current) Relink(nullptr);
      } else if (!SameInterfaceInstance(source, current.get())) {
        fOverridden = false;
        Relink(source);
      }
      break;
    }
    case ecmRevive: {
      Ref<IQZChainedExtension> current = GetSource();
      if (source && !SameInterfaceInstance(source, current.get())) Relink(source);
      break;
    }
    default:
      break;
  }
}

void TQZCustomChainedExtension::Relink(IQZChainedExtension* source) {
  Ref<IQZChainedExtensionReference> reference;
  if (source) {
    Ref<IUnknown> asked;
    QueryInterfaceOrRaise(source, ChainedReferenceType(), asked.put_void());
    reference = asked.As<IQZChainedExtensionReference>();
  }
  fSource = std::move(reference);
  if (fOverridden) {
    UnadviseCookie(fSourceCookie, true);
    return;
  }
  CopyFromSource();
  Ref<IQZChainedExtension> current = GetSource();
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(current->get_OnChange().get(),
               MakeNotifyMethod<&TQZCustomChainedExtension::SourceChanged>(this), cookie);
  UnadviseCookie(fSourceCookie, true);
  fSourceCookie = std::move(cookie);
}

void TQZCustomChainedExtension::CopyFromSource() {
  Ref<IQZChainedExtension> source = GetSource();
  if (!source)
    CreateSenderErrorFmt(this, SExtensionSourceUnsupported, {std::string(ClassName())})->Raise();
  struct TAssigning {
    bool& Flag;
    ~TAssigning() { Flag = false; }
  } scope{fAssigningFromSource = true};
  AssignFromSource(source.get());
}

void TQZCustomChainedExtension::NotifyOnChange() {
  if (fOnChange) fOnChange->Notify();
}

void TQZCustomChainedExtension::Changed() {
  if (Initializing()) return;
  DoChanged();
  if (fAssigningFromSource) return;
  fOverridden = true;
  UnadviseCookie(fSourceCookie, true);
}

HRESULT TQZCustomChainedExtension::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZChainedExtensionReference::IID) return hr;
  try {
    Ref<IQZChainedExtensionReference> r = GetChainedReference();
    if (!r) return E_NOINTERFACE;
    *obj = r.detach();
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

void TQZCustomChainedExtension::DoDispose() {
  UnadviseCookie(fSourceCookie, true);
  fSource = nullptr;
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

bool TQZExtensions::FindVendorGuidOf(IQZExtension* extension, TGUID& guid) {
  for (const TEntry& entry : fEntries) {
    if (!SameInterfaceInstance(entry.Extension.get(), extension)) continue;
    guid = entry.VendorGuid;
    return true;
  }
  return false;
}

Ref<IQZExtensionAccessReference> TQZExtensions::AccessOf(IUnknown* extension) {
  if (!extension) return nullptr;
  for (const TEntry& entry : fEntries)
    if (SameInterfaceInstance(entry.Extension.get(), extension)) return entry.Access;
  return nullptr;
}

Ref<IQZExtensionAccessReference> ExtensionAccessOf(IQZExtensions* list, IUnknown* extension) {
  auto* extensions = list ? dynamic_cast<TQZExtensions*>(InterfaceToObject(list)) : nullptr;
  return extensions ? extensions->AccessOf(extension) : nullptr;
}

namespace {

// The scheme type of an extension that stores settings; nil for one that stores none.
Ref<IQZConfigSchemeType> StoredType(IQZExtension* extension, Ref<IQZConfigPersistEx>& persist) {
  persist = Ref<IUnknown>(extension).As<IQZConfigPersistEx>();
  if (!persist) return nullptr;
  Ref<IQZConfigSchemeType> type = persist->get_SchemeType();
  return type && !type->IsEmpty() ? type : nullptr;
}

}  // namespace

bool TQZExtensions::HasStoredData() {
  for (const TEntry& entry : fEntries) {
    Ref<IQZConfigPersistEx> persist;
    if (StoredType(entry.Extension.get(), persist)) return true;
  }
  return false;
}

Ref<IQZConfigSchemeType> TQZExtensions::GetSchemeType() {
  return (fScheme ? *fScheme : DefaultExtensionListScheme()).ListType();
}

void TQZExtensions::SaveConfig(IQZConfigWriterElement* writer) {
  TQZExtensionListScheme& scheme = fScheme ? *fScheme : DefaultExtensionListScheme();
  Ref<IQZConfigElementSequenceWriter> items = writer->get_Elements()->GetSequence("Item");
  if (!items) return;
  Ref<IQZConfigSchemeType> itemType = scheme.ItemType();
  for (const TEntry& entry : fEntries) {
    Ref<IQZConfigPersistEx> persist;
    Ref<IQZConfigSchemeType> type = StoredType(entry.Extension.get(), persist);
    if (!type) continue;
    if (!fStoreAll) {
      Ref<IQZChainedExtension> chained = entry.Extension.As<IQZChainedExtension>();
      if (chained && !chained->get_Overridden()) continue;
    }
    Ref<IQZConfigWriterElement> item = items->Add(itemType.get());
    item->WriteGuid("Guid", entry.VendorGuid);
    Ref<IQZConfigWriterElement> element = item->get_Elements()->Add("Extension", type.get());
    element->WriteObject(persist.get());
  }
}

void TQZExtensions::LoadConfig(IQZConfigReaderElement* reader,
                               const TQZExtensionLocatorProvider& locator,
                               const TQZExtensionOwnerProvider& owner) {
  std::vector<bool> matched(fEntries.size(), false);
  Ref<IQZExtensionVendorsLocator> vendors;
  bool vendorsAsked = false;
  Ref<IUnknown> ownerValue;
  bool ownerAsked = false;
  if (Ref<IQZConfigElementSequenceReader> items = reader->get_Elements()->GetSequence("Item")) {
    while (items->MoveNext()) {
      Ref<IQZConfigReaderElement> item = items->get_Current();
      const TGUID guid = item->ReadGuid("Guid");
      Ref<IQZExtension> extension;
      int32_t position = -1;
      // Looked up even when every entry is matched: a second item of one vendor loads into
      // the same entry instead of adding a second entry of that vendor.
      if (FindByVendorGuid(guid, extension, position) && position >= 0) {
        matched[static_cast<size_t>(position)] = true;
      } else {
        extension = nullptr;
        if (!vendorsAsked) {
          vendors = locator ? locator() : nullptr;
          vendorsAsked = true;
        }
        Ref<IQZExtensionVendor> vendor;
        if (vendors) vendors->FindObject(guid, vendor);
        if (!vendor) {
          QueueOrRaise(*CreateSenderErrorFmt(this, SExtensionVendorNotFound, {GuidToString(guid)},
                                             etWarning),
                       false);
          continue;
        }
        extension = vendor->GetExtensionFactory()->CreateExtension();
        if (!ownerAsked) {
          ownerValue = owner ? owner() : nullptr;
          ownerAsked = true;
        }
        Ref<IQZExtensionAccessReference> access = extension->Initialize(ownerValue.get());
        Append(extension, std::move(access), guid);
        matched.push_back(true);
      }
      if (Ref<IQZConfigPersistEx> persist = extension.As<IQZConfigPersistEx>())
        item->get_Elements()->ReadObject("Extension", persist.get());
    }
  }
  for (size_t i = 0; i < matched.size() && i < fEntries.size(); ++i) {
    if (matched[i]) continue;
    Ref<IQZConfigPersistEx> persist;
    Ref<IQZConfigSchemeType> type = StoredType(fEntries[i].Extension.get(), persist);
    if (!type) continue;
    if (type->IsOptional()) {
      // The defaults of the type: a load from an empty configuration.
      Ref<IQZConfig> config = CreateConfig(CreateScheme("Extension", type.get()).get());
      config->get_Elements()->Add("Extension", type.get());
      config->ReadObject("Extension", persist.get());
    } else {
      QueueOrRaise(*CreateSenderErrorFmt(this, SExtensionConfigNotFound,
                                         {GuidToString(fEntries[i].VendorGuid)}, etHint),
                   true);
    }
  }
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
TQZInterfaceInfoRegistration gChainedExtensionVendorInfoReg;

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
                     IQZExtensionVendors* extraVendors, std::atomic<IQZExtensions*>& target,
                     TQZExtensionListScheme* scheme) {
  const int32_t extra = extraVendors ? extraVendors->get_Count() : 0;
  const int32_t fixed = static_cast<int32_t>(vendors.size()) + extra;
  Ref<IQZExtensions> list;
  if (fixed > 0 || userExtensible) {
    Ref<TQZExtensions> built;
    if (userExtensible)
      built = Make<TQZCustomExtensionsEx>(true, fixed, owner, scheme);
    else
      built = Make<TQZExtensions>(true, fixed, scheme);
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

// ---------------------------------------------------------------------------------------
// Stored form

TQZExtensionListScheme::TQZExtensionListScheme(std::string listClassName)
    : fName(std::move(listClassName)), fItemName(fName + "_Item") {}

Ref<IQZConfigSchemeType> TQZExtensionListScheme::ItemType() {
  return GetClassSchemeType(
      fItemCell, TQZSchemeBuildProc([this](IQZPublishedConfigSchemeTypeBuilder* builder) {
        builder->SetName(fItemName);
        builder->get_Attributes()->AddGuid("Guid", "Guid вендора расширения");
        builder->get_Elements()->AddElement(
            "Extension", TQZCustomConfigPersistExtension::PublishedSchemeType().get(), false,
            "Расширение");
      }));
}

Ref<IQZConfigSchemeType> TQZExtensionListScheme::ListType() {
  return GetClassSchemeType(
      fListCell, TQZSchemeBuildProc([this](IQZPublishedConfigSchemeTypeBuilder* builder) {
        builder->SetName(fName);
        builder->get_Elements()->AddSequence("Item", ItemType().get(), "Элемент");
      }));
}

TQZExtensionListScheme& DefaultExtensionListScheme() {
  static TQZExtensionListScheme scheme("TQZExtensions");
  return scheme;
}

bool LoadExtensionsElement(std::atomic<IQZExtensions*>& cache,
                           const std::function<Ref<IQZExtensions>()>& listProvider,
                           const TQZExtensionLocatorProvider& locator,
                           const TQZExtensionOwnerProvider& owner, IQZConfigReaderElement* reader,
                           std::string_view name) {
  if (Ref<IQZConfigReaderElement> element = reader->get_Elements()->FindReader(name)) {
    Ref<IQZExtensions> list = listProvider();
    if (TQZExtensions* object = ExtensionsObject(list.get()))
      object->LoadConfig(element.get(), locator, owner);
    return true;
  }
  if (IQZExtensions* old = cache.exchange(nullptr)) old->Release();
  return false;
}

bool SaveExtensionsElement(IQZExtensions* list, IQZConfigWriterElement* writer,
                           std::string_view name) {
  TQZExtensions* object = ExtensionsObject(list);
  if (!object || !object->HasStoredData()) return false;
  Ref<IQZConfigWriterElement> element =
      writer->get_Elements()->Add(name, object->GetSchemeType().get());
  object->SaveConfig(element.get());
  return true;
}

// ---------------------------------------------------------------------------------------
// Chained-extensions access

namespace {

class TQZChainedExtensionHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZChainedExtensionsAccess> {
  QZ_CLASS(TQZChainedExtensionHelper, TQZCustomInterfacedObject)

 public:
  explicit TQZChainedExtensionHelper(Ref<IQZExtensions> list) : fList(std::move(list)) {}

  void GetUnsynchronizedExtensions(IQZExtensions* sourceExtensions,
                                   std::vector<Ref<IQZExtension>>& extensions) override {
    extensions.clear();
    if (!sourceExtensions) return;
    for (const Ref<IQZChainedExtensionAccessReference>& access : ChainedAccesses()) {
      Ref<IQZChainedExtension> target = access->GetChainedExtensionTarget();
      if (target && !access->IsSynchronizedWith(sourceExtensions))
        extensions.push_back(Ref<IQZExtension>(target.get()));
    }
  }

  void UpdateExtensions(IQZExtensions* sourceExtensions, uint8_t mode) override {
    for (const Ref<IQZChainedExtensionAccessReference>& access : ChainedAccesses())
      access->SynchronizeWith(sourceExtensions, mode);
    if (!sourceExtensions || mode >= ecqmCancel) return;
    auto* list = dynamic_cast<TQZCustomExtensionsEx*>(InterfaceToObject(fList.get()));
    TQZExtensions* source = ExtensionsObject(sourceExtensions);
    if (!list || !source) return;
    Ref<IQZExtensionVendorsLocator> vendors = list->GetVendorsLocator();
    if (!vendors) return;
    for (int32_t i = 0; i < source->get_Count(); ++i) {
      Ref<IQZChainedExtension> sourceExtension = source->ExtensionAt(i).As<IQZChainedExtension>();
      TGUID guid{};
      if (!sourceExtension || !source->FindVendorGuidOf(sourceExtension.get(), guid)) continue;
      Ref<IQZExtension> present;
      int32_t position;
      if (list->FindByVendorGuid(guid, present, position)) continue;
      Ref<IQZExtensionVendor> vendor;
      vendors->FindObject(guid, vendor);
      if (!vendor || !vendor.As<IQZChainedExtensionVendor>()) continue;
      Ref<IQZExtension> extension = vendor->GetExtensionFactory()->CreateExtension();
      Ref<IUnknown> owner = list->GetOwner();
      Ref<IQZExtensionAccessReference> access = extension->Initialize(owner.get());
      list->Append(extension, access, guid);
      if (Ref<IQZChainedExtensionAccessReference> chained =
              access.As<IQZChainedExtensionAccessReference>())
        chained->SetSource(sourceExtension.get(), ecmSynchronize);
    }
  }

  IQZExtensions* List() const noexcept { return fList.get(); }

 private:
  // The access references of the list's chained extensions, in list order.
  std::vector<Ref<IQZChainedExtensionAccessReference>> ChainedAccesses() {
    std::vector<Ref<IQZChainedExtensionAccessReference>> result;
    TQZExtensions* list = ExtensionsObject(fList.get());
    if (!list) return result;
    for (int32_t i = 0; i < list->get_Count(); ++i) {
      if (Ref<IQZChainedExtensionAccessReference> access =
              list->GetItemAccess(i).As<IQZChainedExtensionAccessReference>())
        result.push_back(std::move(access));
    }
    return result;
  }

  Ref<IQZExtensions> fList;
};

// An extension's caption: its own, else its vendor's.
std::string ExtensionCaption(IQZExtensions* list, IQZExtension* extension) {
  if (Ref<IQZCaptionInfo> own = Ref<IUnknown>(extension).As<IQZCaptionInfo>())
    return own->get_Caption();
  TGUID guid{};
  TQZExtensions* object = ExtensionsObject(list);
  if (!object || !object->FindVendorGuidOf(extension, guid)) return {};
  Ref<IQZExtensionVendorsLocator> vendors = ExtensionVendorsLocator();
  if (auto* ex = dynamic_cast<TQZCustomExtensionsEx*>(object)) vendors = ex->GetVendorsLocator();
  Ref<IQZExtensionVendor> vendor;
  if (vendors) vendors->FindObject(guid, vendor);
  return vendor ? VendorCaption(vendor.get()) : std::string();
}

}  // namespace

Ref<IQZChainedExtensionsAccess> CreateChainedExtensionHelper(IQZExtensions* list) {
  if (!list) return nullptr;
  return Make<TQZChainedExtensionHelper>(Ref<IQZExtensions>(list));
}

TQZSourceExtensionChangeQueryMode DecideChainedUpdateMode(
    IQZChainedExtensionsAccess* access, const std::vector<Ref<IQZExtension>>& differing,
    IQZMessageQueryDelegate* query) {
  if (differing.empty()) return ecqmChange;
  if (!query) return ecqmIgnore;
  auto* helper =
      access ? dynamic_cast<TQZChainedExtensionHelper*>(InterfaceToObject(access)) : nullptr;
  std::string captions;
  for (const Ref<IQZExtension>& e : differing) {
    if (!captions.empty()) captions += "\r\n";
    captions += ExtensionCaption(helper ? helper->List() : nullptr, e.get());
  }
  switch (query->Invoke(Format(SSyncExtensionsQuery, {captions}))) {
    case mqrYes:
      return ecqmSynchronize;
    case mqrNo:
      return ecqmIgnore;
    case mqrCancel:
      return ecqmCancel;
    default:
      return ecqmChange;
  }
}

void SyncExtensionsWithPrompt(IQZChainedExtensionsAccess* access, IQZExtensions* sourceExtensions,
                              IQZMessageQueryDelegate* query, bool& cancelled) {
  cancelled = false;
  if (!access) return;
  std::vector<Ref<IQZExtension>> differing;
  access->GetUnsynchronizedExtensions(sourceExtensions, differing);
  const TQZSourceExtensionChangeQueryMode mode = DecideChainedUpdateMode(access, differing, query);
  if (mode == ecqmCancel) {
    cancelled = true;
    return;
  }
  access->UpdateExtensions(sourceExtensions, mode);
}

void RegisterExtensions() {
  RegisterInterfaceInfo<IQZExtensionVendor, IQZExtensionVendorInfo>(gExtensionVendorInfoReg);
  RegisterInterfaceInfo<IQZChainedExtensionVendor, IQZChainedExtensionVendorInfo>(
      gChainedExtensionVendorInfoReg);
  RegisterPublishedClasses<TQZCustomConfigPersistExtension, TQZCustomChainedExtension>();
}

void FinalizeExtensions() noexcept {
  ExtensionVendors().ReleaseLocator();
  if (IQZExtensions* list = gDummyExtensions.exchange(nullptr)) list->Release();
  UnregisterInterfaceInfo(gChainedExtensionVendorInfoReg);
  UnregisterInterfaceInfo(gExtensionVendorInfoReg);
}

}  // namespace qz
