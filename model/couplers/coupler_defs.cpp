/*
 * Implements coupler definitions, which join port definitions or an engine vendor to a port
 * definition, and registers the vendor of the component socket kind. Each definition translates
 * its ends to GUIDs and back through its own scope: FindInScope reaches the owning vendor, whose
 * port definition items map a GUID to a definition and a definition to its item's GUID. Lookups
 * that find nothing give nil or an empty GUID, while an end of the wrong kind raises when it is
 * coupled. The vendors create the definitions, and RegisterModelCouplerDefs must have run before
 * the locator can offer the registered one.
 */
#include "model/couplers/coupler_defs.h"

#include "core/base/interfaces.h"
#include "core/base/reference.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Definitions

Ref<IQZInterfacesScope> TQZCustomModelElementCouplerDef::get_Scope() {
  if (fDisposed.load(std::memory_order_acquire)) return nullptr;
  // The scope is created on the first request, with this definition as its container. FindInScope
  // only reads fScope, so the owner lookups find nothing until someone has asked for the scope.
  TQZInterfacesScope* scope =
      TQZInterfacesScope::GetOrCreate(fScope, static_cast<IQZInterfacesScopeContainer*>(this));
  return scope ? Ref<IQZInterfacesScope>(scope->AsScope()) : nullptr;
}

void TQZCustomModelElementCouplerDef::DoDispose() {
  // Set before the scope is taken away, so that a later get_Scope returns nil instead of creating
  // a new scope for a disposed definition.
  fDisposed.store(true, std::memory_order_release);
  // The exchange leaves nil behind, so a repeated disposal does not free the scope twice.
  if (TQZInterfacesScope* s = fScope.exchange(nullptr)) s->Free();
  fVendor = nullptr;
  TQZGuidedCoupler::DoDispose();
}

Ref<IQZReference> TQZCustomModelElementCouplerDef::RequiredReference(IUnknown* end,
                                                                     const TGUID& iid) {
  // A nil end is not an error here; whether it may be coupled is left to the nil checks in
  // DoCouple.
  if (!end) return nullptr;
  Ref<IUnknown> ref;
  // A port definition answers its weak reference as IQZModelSocketDefReference; the reference
  // itself tells the direction.
  if (!SupportsIntf(end, iid, ref.put_void())) {
    // Second attempt, in two steps: get the common reference from the end, then ask that reference
    // for iid. An end that answers iid neither directly nor this way raises below, so it is not
    // mistaken for a nil end.
    Ref<IUnknown> common;
    if (SupportsIntf(end, IQZModelSocketDefReference::IID, common.put_void())) {
      SupportsIntf(common.get(), iid, ref.put_void());
    }
  }
  if (!ref) CreateIntfNotSupportedError(iid)->Raise();
  return ref.As<IQZReference>();
}

Ref<IUnknown> TQZCustomModelElementCouplerDef::FindInScope(const TGUID& iid) {
  if (fDisposed.load(std::memory_order_acquire)) return nullptr;
  TQZInterfacesScope* scope = fScope.load(std::memory_order_acquire);
  Ref<IUnknown> found;
  // Uses FindObject, so a missing entry becomes nil and the caller can try another interface, as
  // OwnerInputDefs does.
  if (!scope || !scope->FindObject(iid, found)) return nullptr;
  return found;
}

// Component-socket definitions

Ref<IQZModelInputSocketDef> TQZModelComponentSocketCouplerDef::GetSocketCouplerDefSource() {
  // The source of a component socket coupling is the input port definition and the destination the
  // output one. Only a weak reference is held, so the result is nil once the port definition is
  // gone.
  Ref<IUnknown> source = get_Source();
  return source ? source.As<IQZModelInputSocketDef>() : nullptr;
}

Ref<IQZModelOutputSocketDef> TQZModelComponentSocketCouplerDef::GetSocketCouplerDefDest() {
  Ref<IUnknown> dest = get_Dest();
  return dest ? dest.As<IQZModelOutputSocketDef>() : nullptr;
}

// Owner lookups: the definition items of the vendor that keeps the definition, found in the
// definition's scope chain (a component vendor first, else an engine vendor).

Ref<IQZModelInputSocketDefItems> TQZCustomModelElementCouplerDef::OwnerInputDefs() {
  // A component vendor that is found decides the answer, even if its collection is nil. The engine
  // vendor is asked only when the scope has no component vendor or the object found does not
  // answer that interface.
  if (Ref<IUnknown> v = FindInScope(IQZModelComponentVendor::IID))
    if (auto vendor = v.As<IQZModelComponentVendor>()) return vendor->get_InputSocketDefs();
  if (Ref<IUnknown> v = FindInScope(IQZModelComponentEngineVendor::IID))
    if (auto vendor = v.As<IQZModelComponentEngineVendor>()) return vendor->get_InputSocketDefs();
  return nullptr;
}

Ref<IQZModelOutputSocketDefItems> TQZCustomModelElementCouplerDef::OwnerOutputDefs() {
  if (Ref<IUnknown> v = FindInScope(IQZModelComponentVendor::IID))
    if (auto vendor = v.As<IQZModelComponentVendor>()) return vendor->get_OutputSocketDefs();
  if (Ref<IUnknown> v = FindInScope(IQZModelComponentEngineVendor::IID))
    if (auto vendor = v.As<IQZModelComponentEngineVendor>()) return vendor->get_OutputSocketDefs();
  return nullptr;
}

// Walks from collection to item to definition, and a nil at any step ends in nil. The result is
// the port definition itself, ready to be passed to Couple, not the item that holds it.
Ref<IUnknown> TQZCustomModelElementCouplerDef::OwnerInputDefByGuid(const TGUID& guid) {
  Ref<IQZModelInputSocketDefItems> defs = OwnerInputDefs();
  Ref<IQZModelInputSocketDefItem> item = defs ? defs->FindInputSocketDefItemByGuid(guid) : nullptr;
  Ref<IQZModelInputSocketDef> def = item ? item->GetInputSocketDef() : nullptr;
  return def ? def.As<IUnknown>() : nullptr;
}

Ref<IUnknown> TQZCustomModelElementCouplerDef::OwnerOutputDefByGuid(const TGUID& guid) {
  Ref<IQZModelOutputSocketDefItems> defs = OwnerOutputDefs();
  Ref<IQZModelOutputSocketDefItem> item =
      defs ? defs->FindOutputSocketDefItemByGuid(guid) : nullptr;
  Ref<IQZModelOutputSocketDef> def = item ? item->GetOutputSocketDef() : nullptr;
  return def ? def.As<IUnknown>() : nullptr;
}

// The reverse of OwnerInputDefByGuid: the GUID returned is that of the item holding the
// definition. It is empty when def is nil, when no owner is found or when the owner's input items
// do not hold def.
TGUID TQZCustomModelElementCouplerDef::OwnerInputItemGuid(IQZModelSocketDef* def) {
  if (!def) return TGUID{};
  Ref<IQZModelInputSocketDefItems> defs = OwnerInputDefs();
  Ref<IQZModelSocketDefItem> item = defs ? defs->FindSocketDefItem(def) : nullptr;
  return item ? item->get_Guid() : TGUID{};
}

TGUID TQZCustomModelElementCouplerDef::OwnerOutputItemGuid(IQZModelSocketDef* def) {
  if (!def) return TGUID{};
  Ref<IQZModelOutputSocketDefItems> defs = OwnerOutputDefs();
  Ref<IQZModelSocketDefItem> item = defs ? defs->FindSocketDefItem(def) : nullptr;
  return item ? item->get_Guid() : TGUID{};
}

Ref<IUnknown> TQZModelComponentSocketCouplerDef::GetSourceByGuid(const TGUID& guid) {
  return OwnerInputDefByGuid(guid);
}

Ref<IUnknown> TQZModelComponentSocketCouplerDef::GetDestByGuid(const TGUID& guid) {
  return OwnerOutputDefByGuid(guid);
}

TGUID TQZModelComponentSocketCouplerDef::SourceGuid() {
  // The temporary reference lives until the whole expression ends, so the raw pointer stays valid
  // during the lookup.
  return OwnerInputItemGuid(GetSocketCouplerDefSource().get());
}

TGUID TQZModelComponentSocketCouplerDef::DestGuid() {
  return OwnerOutputItemGuid(GetSocketCouplerDefDest().get());
}

// Engine-to-socket definitions

Ref<IQZModelComponentEngineVendor> TQZModelEngineToSocketCouplerDef::GetEngineVendorSource() {
  Ref<IUnknown> source = get_Source();
  return source ? source.As<IQZModelComponentEngineVendor>() : nullptr;
}

Ref<IQZModelSocketDef> TQZModelEngineToSocketCouplerDef::GetSocketDefDest() {
  Ref<IUnknown> dest = get_Dest();
  return dest ? dest.As<IQZModelSocketDef>() : nullptr;
}

Ref<IQZReference> TQZModelEngineToSocketCouplerDef::GetSourceReference(IUnknown* source) {
  if (!source) return nullptr;
  // A non-nil source that is not an engine vendor raises here, before DoCouple has changed either
  // end.
  Ref<IQZModelComponentEngineVendor> vendor =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(source);
  return TryGetReference(vendor.get());
}

Ref<IUnknown> TQZModelEngineToSocketCouplerDef::GetSourceByGuid(const TGUID& guid) {
  // An engine vendor is not one of the owner's port items, so it is looked up by GUID in the
  // engine vendors locator that the scope offers. A missing locator or an unknown GUID gives nil.
  Ref<IUnknown> found = FindInScope(IQZModelComponentEngineVendorsLocator::IID);
  Ref<IQZClassObjectsLocator> locator = found ? found.As<IQZClassObjectsLocator>() : nullptr;
  Ref<IUnknown> vendor;
  if (!locator || !locator->FindObject(guid, vendor)) return nullptr;
  return vendor;
}

Ref<IUnknown> TQZModelEngineToSocketCouplerDef::GetDestByGuid(const TGUID& guid) {
  // The destination may be a port of either direction, and the GUID alone does not tell which.
  // Inputs are searched first, so an input wins if both collections hold the same GUID.
  if (Ref<IUnknown> def = OwnerInputDefByGuid(guid)) return def;
  return OwnerOutputDefByGuid(guid);
}

TGUID TQZModelEngineToSocketCouplerDef::SourceGuid() {
  Ref<IUnknown> source = get_Source();
  // This is the GUID the vendor itself reports, unlike the port ends, which are identified by the
  // GUID of their item.
  Ref<IQZVendorInfo> info = source ? source.As<IQZVendorInfo>() : nullptr;
  return info ? info->get_Guid() : TGUID{};
}

TGUID TQZModelEngineToSocketCouplerDef::DestGuid() {
  Ref<IQZModelSocketDef> dest = GetSocketDefDest();
  if (!dest) return TGUID{};
  // Here the direction is known from the definition, so only one collection is searched: the
  // outputs for stOutput, the inputs for every other type.
  return dest->get_SocketType() == stOutput ? OwnerOutputItemGuid(dest.get())
                                            : OwnerInputItemGuid(dest.get());
}

HRESULT TQZModelEngineToSocketUniversalCouplerDef::DoQueryInterface(const TGUID& iid,
                                                                    void** obj) noexcept {
  HRESULT hr = TQZModelEngineToSocketCouplerDef::DoQueryInterface(iid, obj);
  // The regular interfaces are tried first; the extra one counts only when they fail and iid
  // matches its GUID.
  if (hr == S_OK || !fExtraIntfType || iid != fExtraIntfType->Guid) return hr;
  // The extra id is answered with the IQZModelEngineToSocketCouplerDef pointer. Callers will use
  // that pointer as the extra interface, so the extra interface must not declare methods beyond
  // those of this one.
  return TQZModelEngineToSocketCouplerDef::DoQueryInterface(IQZModelEngineToSocketCouplerDef::IID,
                                                            obj);
}

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IUnknown> TQZModelComponentSocketCouplerDefVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  // The query puts a counted reference into r before the temporary from Make goes away. If iid is
  // not supported, r stays nil and the new definition is freed with the temporary.
  Make<TQZModelComponentSocketCouplerDef>(SelfVendor())->QueryInterface(iid, r.put_void());
  return r;
}

Ref<IUnknown> TQZModelEngineToSocketUniversalCouplerDefVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  Make<TQZModelEngineToSocketUniversalCouplerDef>(SelfVendor(), ObjectInterfaceType())
      ->QueryInterface(iid, r.put_void());
  return r;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

class TCouplerDefVendorsList : public TQZRegisteredVendorsList {
 protected:
  Ref<TQZVendorsLocator> CreateLocator(bool initContexts) override {
    return Make<TQZModelElementCouplerDefVendorsLocator>("coupler definition vendor", initContexts);
  }
};

TCouplerDefVendorsList& CouplerDefList() {
  // Constructed on the first call, so the list exists whenever it is needed, whatever the order in
  // which static objects are initialised.
  static TCouplerDefVendorsList list;
  return list;
}

// Shared by RegisterModelCouplerDefs, which fills it, and FinalizeModelCouplerDefs, which
// withdraws the same registration.
TQZRegisteredSingletonRegistration gComponentSocketDefVendorReg;

}  // namespace

TQZRegisteredVendorsList& ModelElementCouplerDefVendors() { return CouplerDefList(); }

Ref<IQZModelElementCouplerDefVendorsLocator> ModelElementCouplerDefVendorsLocator() {
  // The list may have no locator to give, and callers then receive nil.
  TQZVendorsLocator* l = CouplerDefList().GetLocator();
  return l ? Ref<IUnknown>(l->GetUnknownEntry()).As<IQZModelElementCouplerDefVendorsLocator>()
           : nullptr;
}

void RegisterModelCouplerDefs() {
  // Makes available the vendor that GetComponentSocketCouplerDef of the definition items looks up
  // on first use, so this has to run before such an item is asked for its definition.
  RegisterVendorClass<TQZModelComponentSocketCouplerDefVendor>(CouplerDefList(),
                                                               gComponentSocketDefVendorReg);
}

void FinalizeModelCouplerDefs() noexcept {
  // The registration is withdrawn before the locator is released, so the vendor is no longer
  // listed when the locator goes.
  WithdrawRegistrations(CouplerDefList(), {&gComponentSocketDefVendorReg});
  CouplerDefList().ReleaseLocator();
}

}  // namespace qz
