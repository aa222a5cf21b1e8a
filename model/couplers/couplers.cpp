#include "model/couplers/couplers.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/threads/sync.h"
#include "model/vendors/mapped_vendors.h"

namespace qz {

namespace {

Ref<IUnknown> TargetOf(const Ref<IQZReference>& ref) { return ref ? ref->get_Target() : nullptr; }

// The end's weak reference of the given reference interface (nil when it has none).
Ref<IQZReference> ReferenceOf(IUnknown* end, const TQZTypeInfo* type) {
  if (!end) return nullptr;
  if (!type || type->Guid == IQZReference::IID) return TryGetReference(end);
  Ref<IUnknown> ref;
  if (!SupportsIntf(end, type->Guid, ref.put_void())) return nullptr;
  return ref.As<IQZReference>();
}

// The end's answer to the (derived) interface type, as I; nil when it has none. I is taken
// from that answer, not from the end: an end with plugs of several kinds (an engine with its
// control-variables plug and a column-vendor plug) answers the base interfaces with only one.
template <Interface I>
Ref<I> AnswerOf(const Ref<IUnknown>& end, const TQZTypeInfo* type) {
  if (!end) return nullptr;
  if (!type) return end.As<I>();
  Ref<IUnknown> answer;
  if (!SupportsIntf(end.get(), type->Guid, answer.put_void())) return nullptr;
  return answer.As<I>();
}

}  // namespace

Ref<IQZReference> TQZCoupler::SourceReference() {
  TQZSpinLockGuard guard(fLock);
  return fSourceReference;
}

Ref<IQZReference> TQZCoupler::DestReference() {
  TQZSpinLockGuard guard(fLock);
  return fDestReference;
}

Ref<IUnknown> TQZCoupler::get_Source() { return TargetOf(SourceReference()); }

Ref<IUnknown> TQZCoupler::get_Dest() { return TargetOf(DestReference()); }

void TQZCoupler::Couple(IUnknown* ASource, IUnknown* ADest) { DoCouple(ASource, ADest, false); }

void TQZCoupler::Recouple(IUnknown* ASource, IUnknown* ADest) {
  Ref<IUnknown> source = get_Source();
  Ref<IUnknown> dest = get_Dest();
  if ((!source && !dest) || !SameInterfaceInstance(source.get(), ASource) ||
      !SameInterfaceInstance(dest.get(), ADest)) {
    DoCouple(ASource, ADest, true);
  }
}

Ref<IQZReference> TQZCoupler::GetSourceReference(IUnknown* source) {
  return ReferenceOf(source, SourceReferenceType());
}

Ref<IQZReference> TQZCoupler::GetDestReference(IUnknown* dest) {
  return ReferenceOf(dest, DestReferenceType());
}

bool TQZCoupler::GetSourcePlug(Ref<IQZCouplerPlug>& plug) {
  plug = AnswerOf<IQZCouplerPlug>(get_Source(), PlugType());
  return plug != nullptr;
}

bool TQZCoupler::GetDestSlot(Ref<IQZCouplerSlot>& slot) {
  slot = AnswerOf<IQZCouplerSlot>(get_Dest(), SlotType());
  return slot != nullptr;
}

void TQZCoupler::Coupled() {
  Ref<IQZCouplerSlot> slot;
  Ref<IQZCouplerPlug> plug;
  if (GetDestSlot(slot) && GetSourcePlug(plug)) Transfer(plug.get(), slot.get());
}

void TQZCoupler::Transfer(IQZCouplerPlug* plug, IQZCouplerSlot* slot) {
  Ref<IUnknown> output = plug->get_Output();
  slot->set_Input(output.get());
}

void TQZCoupler::DoCouple(IUnknown* ASource, IUnknown* ADest, bool force) {
  Ref<IQZReference> source = GetSourceReference(ASource);
  Ref<IQZReference> dest = GetDestReference(ADest);
  if (!source && !AllowNilSource()) {
    CreateSenderParamNotInitializedError(this, "ASource", "DoCouple")->Raise();
  }
  if (!dest && !AllowNilDest()) {
    CreateSenderParamNotInitializedError(this, "ADest", "DoCouple")->Raise();
  }
  // Old ends leave the lock before they are released.
  Ref<IQZReference> oldSource;
  Ref<IQZReference> oldDest;
  bool already = false;
  {
    TQZSpinLockGuard guard(fLock);
    if (force || AlwaysRecouple()) {
      oldSource = std::move(fSourceReference);
      oldDest = std::move(fDestReference);
      fSourceReference = nullptr;
      fDestReference = nullptr;
    }
    if (!source) {
      oldSource = std::move(fSourceReference);
      fSourceReference = nullptr;
    } else if (fSourceReference) {
      already = true;
    } else {
      fSourceReference = source;
    }
    if (!already) {
      if (!dest) {
        oldDest = std::move(fDestReference);
        fDestReference = nullptr;
      } else if (fDestReference) {
        already = true;
      } else {
        fDestReference = dest;
      }
    }
  }
  if (already) CreateSenderError(this, SAlreadyCoupled)->Raise();
  Coupled();
}

// ---------------------------------------------------------------------------------------
// Element couplers

Ref<IQZModelElementCouplerDef> TQZModelElementCoupler::get_CouplerDef() {
  TQZSpinLockGuard guard(fDefLock);
  return fCouplerDef;
}

void TQZModelElementCoupler::Initialize(IQZModelElementCouplerDef* ACouplerDef) {
  if (!ACouplerDef) {
    CreateSenderParamNotInitializedError(this, "CouplerDef", "Initialize")->Raise();
  }
  bool published = false;
  {
    TQZSpinLockGuard guard(fDefLock);
    if (!fCouplerDef) {
      fCouplerDef = Ref<IQZModelElementCouplerDef>(ACouplerDef);
      published = true;
    }
  }
  if (!published) CreateSenderError(this, SCouplerAlreadyInitialized)->Raise();
}

void TQZModelElementCoupler::DoDispose() {
  Ref<IQZModelElementCouplerDef> def;
  {
    TQZSpinLockGuard guard(fDefLock);
    def = std::move(fCouplerDef);
    fCouplerDef = nullptr;
  }
  def = nullptr;
  fVendor = nullptr;
  TQZCoupler::DoDispose();
}

// Component-socket couplers

Ref<IQZModelSocketCouplerDef> TQZModelComponentSocketCoupler::GetSocketCouplerDef() {
  Ref<IQZModelElementCouplerDef> def = get_CouplerDef();
  return def ? def.As<IQZModelSocketCouplerDef>() : nullptr;
}

Ref<IQZModelComponentSocketCouplerDef>
TQZModelComponentSocketCoupler::GetComponentSocketCouplerDef() {
  Ref<IQZModelElementCouplerDef> def = get_CouplerDef();
  return def ? def.As<IQZModelComponentSocketCouplerDef>() : nullptr;
}

Ref<IQZModelInputSocket> TQZModelComponentSocketCoupler::GetSocketCouplerSource() {
  Ref<IUnknown> source = get_Source();
  return source ? source.As<IQZModelInputSocket>() : nullptr;
}

Ref<IQZModelOutputSocket> TQZModelComponentSocketCoupler::GetSocketCouplerDest() {
  Ref<IUnknown> dest = get_Dest();
  return dest ? dest.As<IQZModelOutputSocket>() : nullptr;
}

void TQZModelComponentSocketCoupler::CoupleSockets(IQZModelInputSocket* ASource,
                                                   IQZModelOutputSocket* ADest) {
  TQZCoupler::Couple(ASource, ADest);
}

void TQZModelComponentSocketCoupler::InitializeComponentSocketCoupler(
    IQZModelElementCouplerDef* ACouplerDef) {
  Ref<IQZModelComponentSocketCouplerDef> def =
      QueryInterfaceOrRaise<IQZModelComponentSocketCouplerDef>(ACouplerDef);
  TQZModelElementCoupler::Initialize(def.get());
}

void TQZModelComponentSocketCoupler::Recouple(IQZModelInputSocket* ASource,
                                              IQZModelOutputSocket* ADest) {
  TQZCoupler::Recouple(ASource, ADest);
}

// Engine-to-socket couplers

Ref<IQZModelEngineToSocketCouplerDef> TQZModelEngineToSocketCoupler::GetEngineToSocketCouplerDef() {
  Ref<IQZModelElementCouplerDef> def = get_CouplerDef();
  return def ? def.As<IQZModelEngineToSocketCouplerDef>() : nullptr;
}

Ref<IQZModelComponentEngine> TQZModelEngineToSocketCoupler::GetEngineSource() {
  Ref<IUnknown> source = get_Source();
  return source ? source.As<IQZModelComponentEngine>() : nullptr;
}

Ref<IQZModelSocket> TQZModelEngineToSocketCoupler::GetSocketDest() {
  Ref<IUnknown> dest = get_Dest();
  return dest ? dest.As<IQZModelSocket>() : nullptr;
}

void TQZModelEngineToSocketCoupler::InitializeEngineToSocketCoupler(
    IQZModelElementCouplerDef* ACouplerDef) {
  Ref<IQZModelEngineToSocketCouplerDef> def =
      QueryInterfaceOrRaise<IQZModelEngineToSocketCouplerDef>(ACouplerDef);
  TQZModelElementCoupler::Initialize(def.get());
}

void TQZModelEngineToSocketCoupler::CoupleEngineToSocket(IQZModelComponentEngine* ASource,
                                                         IQZModelSocket* ADest) {
  TQZCoupler::Couple(ASource, ADest);
}

HRESULT TQZModelEngineToSocketUniversalCoupler::DoQueryInterface(const TGUID& iid,
                                                                 void** obj) noexcept {
  HRESULT hr = TQZModelEngineToSocketCoupler::DoQueryInterface(iid, obj);
  if (hr == S_OK || !fExtraIntfType || iid != fExtraIntfType->Guid) return hr;
  return TQZModelEngineToSocketCoupler::DoQueryInterface(IQZModelEngineToSocketCoupler::IID, obj);
}

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IUnknown> TQZModelElementCouplerInstanceVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  Make<TQZModelElementCoupler>(SelfVendor())->QueryInterface(iid, r.put_void());
  return r;
}

Ref<IUnknown> TQZModelComponentSocketCouplerVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  Make<TQZModelComponentSocketCoupler>(SelfVendor())->QueryInterface(iid, r.put_void());
  return r;
}

Ref<IUnknown> TQZModelEngineToSocketUniversalCouplerVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  Make<TQZModelEngineToSocketUniversalCoupler>(SelfVendor(), ObjectInterfaceType(), PlugType(),
                                               SlotType())
      ->QueryInterface(iid, r.put_void());
  return r;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

TQZSharedLocatorSlot gCouplerMapping;

// The coupler-definition vendor a coupler vendor serves.
const TQZTypeInfo* ServedCouplerDefVendor(TQZRegiseredSingleton* inst) {
  auto* vendor = dynamic_cast<TQZModelElementCouplerVendor*>(inst);
  return vendor ? vendor->CouplerDefVendorType() : nullptr;
}

using TCouplerVendorsList = TQZMappedVendorsList<TQZModelElementCouplerVendorsLocator,
                                                 TQZModelElementCouplerMappingVendorsLocator>;

TCouplerVendorsList& CouplerList() {
  static TCouplerVendorsList list("coupler vendor", gCouplerMapping, "coupler mapping vendor",
                                  &ServedCouplerDefVendor);
  return list;
}

template <Interface I>
Ref<I> LocatorAs(TQZVendorsLocator* l) {
  return l ? Ref<IUnknown>(l->GetUnknownEntry()).As<I>() : nullptr;
}

TQZRegisteredSingletonRegistration gInstanceVendorReg;
TQZRegisteredSingletonRegistration gComponentSocketVendorReg;

}  // namespace

TQZRegisteredVendorsList& ModelElementCouplerVendors() { return CouplerList(); }

Ref<IQZModelElementCouplerVendorsLocator> ModelElementCouplerVendorsLocator() {
  return LocatorAs<IQZModelElementCouplerVendorsLocator>(CouplerList().GetLocator());
}

Ref<IQZModelElementCouplerMappingVendorsLocator> ModelElementCouplerMappingVendorsLocator() {
  CouplerList().GetLocator();  // registers the vendors, and so fills the mapping
  return LocatorAs<IQZModelElementCouplerMappingVendorsLocator>(CouplerList().MappingOf().get());
}

void RegisterModelCouplers() {
  RegisterVendorClass<TQZModelElementCouplerInstanceVendor>(CouplerList(), gInstanceVendorReg);
  RegisterVendorClass<TQZModelComponentSocketCouplerVendor>(CouplerList(),
                                                            gComponentSocketVendorReg);
}

void FinalizeModelCouplers() noexcept {
  WithdrawRegistrations(CouplerList(), {&gComponentSocketVendorReg, &gInstanceVendorReg});
  CouplerList().ReleaseLocator();
  gCouplerMapping.Release();
}

}  // namespace qz
