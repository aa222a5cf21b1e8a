/*
 * Implements the definitions that couple model elements, the vendors that create them and the
 * registration of those vendors. The base definition keeps a scope made on demand and a disposed
 * flag, and its lookups go through both. The derived definitions give typed views of the source
 * and destination ends, and the engine-to-socket one can also find its source again by GUID
 * through that scope. The vendor list at the end has to be registered before use and finalized at
 * shutdown.
 */
#include "model/coupler_defs.h"

#include "core/base/interfaces.h"
#include "core/base/reference.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Definitions

Ref<IQZInterfacesScope> TQZCustomModelElementCouplerDef::get_Scope() {
  // Without this check a call after disposal would make a new scope that nothing frees.
  if (fDisposed.load(std::memory_order_acquire)) return nullptr;
  TQZInterfacesScope* scope =
      TQZInterfacesScope::GetOrCreate(fScope, static_cast<IQZInterfacesScopeContainer*>(this));
  return scope ? Ref<IQZInterfacesScope>(scope->AsScope()) : nullptr;
}

// The flag is set before the scope is taken, so a get_Scope call starting later returns null. The
// exchange hands the old pointer to one caller only, so a repeated call does not free it twice.
void TQZCustomModelElementCouplerDef::DoDispose() {
  fDisposed.store(true, std::memory_order_release);
  if (TQZInterfacesScope* s = fScope.exchange(nullptr)) s->Free();
  fVendor = nullptr;
  TQZGuidedCoupler::DoDispose();
}

// A null end gives a null reference, while an end that offers iid neither directly nor through its
// socket reference raises an error.
Ref<IQZReference> TQZCustomModelElementCouplerDef::RequiredReference(IUnknown* end,
                                                                     const TGUID& iid) {
  if (!end) return nullptr;
  Ref<IUnknown> ref;
  // A port definition answers its weak reference as IQZModelSocketDefReference; the reference
  // itself tells the direction.
  if (!SupportsIntf(end, iid, ref.put_void())) {
    // Second try: ask the end for its general socket reference, then ask that object for iid. An
    // end of the wrong direction fails here too and ends in the raise below.
    Ref<IUnknown> common;
    if (SupportsIntf(end, IQZModelSocketDefReference::IID, common.put_void())) {
      SupportsIntf(common.get(), iid, ref.put_void());
    }
  }
  if (!ref) CreateIntfNotSupportedError(iid)->Raise();
  return ref.As<IQZReference>();
}

// Reads the scope without creating it, so nothing is found until get_Scope has made one.
Ref<IUnknown> TQZCustomModelElementCouplerDef::FindInScope(const TGUID& iid) {
  if (fDisposed.load(std::memory_order_acquire)) return nullptr;
  TQZInterfacesScope* scope = fScope.load(std::memory_order_acquire);
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(iid, found)) return nullptr;
  return found;
}

// Component-socket definitions

Ref<IQZModelInputSocketDef> TQZModelComponentSocketCouplerDef::GetSocketCouplerDefSource() {
  // An empty end and an end without the wanted interface both come back as null.
  Ref<IUnknown> source = get_Source();
  return source ? source.As<IQZModelInputSocketDef>() : nullptr;
}

Ref<IQZModelOutputSocketDef> TQZModelComponentSocketCouplerDef::GetSocketCouplerDefDest() {
  Ref<IUnknown> dest = get_Dest();
  return dest ? dest.As<IQZModelOutputSocketDef>() : nullptr;
}

// Neither end of this kind can be found by GUID, which matches the empty GUIDs reported below.
Ref<IUnknown> TQZModelComponentSocketCouplerDef::GetSourceByGuid(const TGUID& /*guid*/) {
  return nullptr;
}

Ref<IUnknown> TQZModelComponentSocketCouplerDef::GetDestByGuid(const TGUID& /*guid*/) {
  return nullptr;
}

TGUID TQZModelComponentSocketCouplerDef::SourceGuid() { return TGUID{}; }

TGUID TQZModelComponentSocketCouplerDef::DestGuid() { return TGUID{}; }

// Engine-to-socket definitions

Ref<IQZModelComponentEngineVendor> TQZModelEngineToSocketCouplerDef::GetEngineVendorSource() {
  Ref<IUnknown> source = get_Source();
  return source ? source.As<IQZModelComponentEngineVendor>() : nullptr;
}

Ref<IQZModelSocketDef> TQZModelEngineToSocketCouplerDef::GetSocketDefDest() {
  Ref<IUnknown> dest = get_Dest();
  return dest ? dest.As<IQZModelSocketDef>() : nullptr;
}

// Unlike the typed getter above, a source that is not an engine vendor raises here instead of
// giving null.
Ref<IQZReference> TQZModelEngineToSocketCouplerDef::GetSourceReference(IUnknown* source) {
  if (!source) return nullptr;
  Ref<IQZModelComponentEngineVendor> vendor =
      QueryInterfaceOrRaise<IQZModelComponentEngineVendor>(source);
  return TryGetReference(vendor.get());
}

// Looks the vendor up in the engine vendors locator of this definition's scope. No scope, no
// locator or an unknown GUID all give null.
Ref<IUnknown> TQZModelEngineToSocketCouplerDef::GetSourceByGuid(const TGUID& guid) {
  Ref<IUnknown> found = FindInScope(IQZModelComponentEngineVendorsLocator::IID);
  Ref<IQZClassObjectsLocator> locator = found ? found.As<IQZClassObjectsLocator>() : nullptr;
  Ref<IUnknown> vendor;
  if (!locator || !locator->FindObject(guid, vendor)) return nullptr;
  return vendor;
}

Ref<IUnknown> TQZModelEngineToSocketCouplerDef::GetDestByGuid(const TGUID& /*guid*/) {
  return nullptr;
}

// The GUID comes from the source's vendor info, and is empty when there is no source or it has no
// such info.
TGUID TQZModelEngineToSocketCouplerDef::SourceGuid() {
  Ref<IUnknown> source = get_Source();
  Ref<IQZVendorInfo> info = source ? source.As<IQZVendorInfo>() : nullptr;
  return info ? info->get_Guid() : TGUID{};
}

TGUID TQZModelEngineToSocketCouplerDef::DestGuid() { return TGUID{}; }

HRESULT TQZModelEngineToSocketUniversalCouplerDef::DoQueryInterface(const TGUID& iid,
                                                                    void** obj) noexcept {
  HRESULT hr = TQZModelEngineToSocketCouplerDef::DoQueryInterface(iid, obj);
  // The base answer wins. Only when it fails and iid is the extra type's GUID is the request
  // answered with the IQZModelEngineToSocketCouplerDef pointer, so the extra interface must be
  // callable through that one's layout.
  if (hr == S_OK || !fExtraIntfType || iid != fExtraIntfType->Guid) return hr;
  return TQZModelEngineToSocketCouplerDef::DoQueryInterface(IQZModelEngineToSocketCouplerDef::IID,
                                                            obj);
}

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IUnknown> TQZModelComponentSocketCouplerDefVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  // The temporary from Make lets go at the end of the statement, so r alone keeps the object
  // alive. If iid is not supported, r stays null.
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

// The list is built on first use, so code running during static initialization can already reach
// it.
TCouplerDefVendorsList& CouplerDefList() {
  static TCouplerDefVendorsList list;
  return list;
}

TQZRegisteredSingletonRegistration gComponentSocketDefVendorReg;

}  // namespace

TQZRegisteredVendorsList& ModelElementCouplerDefVendors() { return CouplerDefList(); }

// Null when the list has no locator.
Ref<IQZModelElementCouplerDefVendorsLocator> ModelElementCouplerDefVendorsLocator() {
  TQZVendorsLocator* l = CouplerDefList().GetLocator();
  return l ? Ref<IUnknown>(l->GetUnknownEntry()).As<IQZModelElementCouplerDefVendorsLocator>()
           : nullptr;
}

void RegisterModelCouplerDefs() {
  RegisterVendorClass<TQZModelComponentSocketCouplerDefVendor>(CouplerDefList(),
                                                               gComponentSocketDefVendorReg);
}

// The registration leaves the list before its record is finalized, and the locator goes last. An
// exception from the removal is swallowed so that the two later steps still run, and because
// leaving a noexcept function by exception would end the program.
void FinalizeModelCouplerDefs() noexcept {
  try {
    CouplerDefList().RemoveRegistration(&gComponentSocketDefVendorReg);
  } catch (...) {
  }
  gComponentSocketDefVendorReg.Finalize();
  CouplerDefList().ReleaseLocator();
}

}  // namespace qz
