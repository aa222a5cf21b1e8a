/*
 * Turns engine vendors into component vendors. EnumerateCommonComponentVendors filters the engine
 * vendors it walks, wraps each one that passes in a new vendor object and hands that to a
 * callback. The wrapper holds a reference to its engine vendor and forwards definition requests, a
 * few interface queries and the activation question to it. The component vendor GUID is copied at
 * construction, so it stays readable after disposal, while the definition getters answer null once
 * the engine vendor is released.
 */
#include "model/vendors/common_component_vendor.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/platform/beta_features.h"
#include "model/components/component.h"

namespace qz {

TQZModelCommonComponentVendor::TQZModelCommonComponentVendor(
    IQZModelComponentEngineVendor* engineVendor)
    : fEngineVendor(engineVendor) {
  // Reads through fEngineVendor, which the initializer list has already set. Without vendor
  // information the GUID keeps its default value.
  if (Ref<IQZModelComponentVendorInfo> info = GetComponentVendorInfo())
    fComponentVendorGuid = info->get_Guid();
}

Ref<IQZModelComponentVendorInfo> TQZModelCommonComponentVendor::GetComponentVendorInfo() {
  return fEngineVendor ? fEngineVendor->get_ComponentVendorInfo() : nullptr;
}

bool TQZModelCommonComponentVendor::GetCustomInfo(Ref<IQZVendorInfo>& info) {
  Ref<IQZModelComponentVendorInfo> component = GetComponentVendorInfo();
  // Without an engine vendor the result is still true, with info set to null.
  info = component ? component.As<IQZVendorInfo>() : nullptr;
  return true;
}

Ref<IUnknown> TQZModelCommonComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  Ref<TQZModelCommonComponent> component =
      Make<TQZModelCommonComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
  return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
}

Ref<IQZModelInputSocketDefItems> TQZModelCommonComponentVendor::GetInputSocketDefs() {
  return fEngineVendor ? fEngineVendor->get_InputSocketDefs() : nullptr;
}

Ref<IQZModelOutputSocketDefItems> TQZModelCommonComponentVendor::GetOutputSocketDefs() {
  return fEngineVendor ? fEngineVendor->get_OutputSocketDefs() : nullptr;
}

Ref<IQZModelElementCouplerDefItems> TQZModelCommonComponentVendor::GetCouplerDefs() {
  return fEngineVendor ? fEngineVendor->get_CouplerDefs() : nullptr;
}

Ref<IQZModelComponentSocketCouplerDefItems> TQZModelCommonComponentVendor::GetSocketCouplerDefs() {
  return fEngineVendor ? fEngineVendor->get_SocketCouplerDefs() : nullptr;
}

bool TQZModelCommonComponentVendor::QueryActivateFlag(IQZModelComponent*) {
  int flag = fActivateFlag.load(std::memory_order_acquire);
  if (flag == 0) {
    Ref<IQZModelComponentEngineActivateMetadata> metadata;
    const bool has =
        fEngineVendor && fEngineVendor->QueryInterface(IQZModelComponentEngineActivateMetadata::IID,
                                                       metadata.put_void()) == S_OK;
    // Example: an engine vendor without the metadata interface gives has = false, so 2 is stored
    // and the result is false; one that answers true gives 1. Storing 2 for "no", not 0, keeps
    // later calls from asking again.
    flag = has && metadata->QueryActivateFlag() ? 1 : 2;
    fActivateFlag.store(flag, std::memory_order_release);
  }
  return flag == 1;
}

HRESULT TQZModelCommonComponentVendor::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !obj) return hr;
  // The IsEmpty test keeps an empty iid from matching a vendor that was built without an engine
  // vendor.
  if (!fComponentVendorGuid.IsEmpty() && iid == fComponentVendorGuid)
    return TQZImplements::DoQueryInterface(IQZModelCommonComponentVendor::IID, obj);
  // Reached only after the inherited lookup has failed, so an interface this class answers itself
  // wins over the engine vendor's.
  if (fEngineVendor && (iid == IQZVendorGroupsMember::IID || iid == IQZCaptionInfo::IID ||
                        iid == IQZDescriptionInfo::IID))
    return fEngineVendor->QueryInterface(iid, obj);
  *obj = nullptr;
  return hr;
}

void TQZModelCommonComponentVendor::DoDispose() {
  fEngineVendor.reset();
  TQZImplements::DoDispose();
}

void EnumerateCommonComponentVendors(IQZEnumerable* engineVendors,
                                     const TQZVendorCallback& callback,
                                     IQZBetaTestingService* betaService) {
  if (!engineVendors) return;
  Ref<IQZEnumerator> e = engineVendors->GetEnumerator();
  while (e && e->MoveNext()) {
    Ref<IUnknown> item = e->get_Current();
    Ref<IQZModelComponentEngineVendor> engineVendor;
    if (!item ||
        item->QueryInterface(IQZModelComponentEngineVendor::IID, engineVendor.put_void()) != S_OK)
      continue;
    Ref<IQZModelComponentVendorInfo> info = engineVendor->get_ComponentVendorInfo();
    if (!info || !info->InheritsFromGuid(IQZModelBaseComponentVendor::IID)) continue;
    if (!IsBetaComponentListed(item.get(), betaService)) continue;
    // The engine vendor is kept as its own vendor interface when it answers it.
    Ref<IQZModelComponentEngineVendorInfo> ownInfo;
    Ref<IQZModelComponentEngineVendor> own;
    // The inheritance test must come before the query: put_void stores whatever pointer is
    // answered for the GUID into a Ref of the family type, which fits only if that interface
    // derives from it. If a condition fails, the family pointer found above is kept.
    if (Supports(item.get(), ownInfo) &&
        ownInfo->InheritsFromGuid(IQZModelComponentEngineVendor::IID) &&
        item->QueryInterface(ownInfo->get_Guid(), own.put_void()) == S_OK && own)
      engineVendor = std::move(own);
    Ref<TQZModelCommonComponentVendor> vendor =
        Make<TQZModelCommonComponentVendor>(engineVendor.get());
    // The local reference ends with this iteration, so a callback that wants to keep the vendor
    // must take its own.
    callback(vendor->ComponentVendorGuid(), vendor->GetUnknownEntry());
  }
}

}  // namespace qz
