#include "model/control/derived_component.h"

#include <utility>

#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/registry/locators.h"
#include "core/threads/execution_context.h"
#include "model/component.h"
#include "model/control/supernode.h"

namespace qz {

namespace {
template <class T>
void FreeOwned(T*& p) noexcept {
  if (T* x = std::exchange(p, nullptr)) x->Free();
}
Ref<IQZConfigPersistEx> PersistOf(const Ref<IQZModelComponent>& component) {
  return component ? component.As<IQZConfigPersistEx>() : nullptr;
}
Ref<IQZModelComponentState> InnerStateOf(const Ref<IQZModelComponent>& inner) {
  Ref<IQZModelComponentState> state;
  if (inner) inner->QueryInterface(IQZModelComponentState::IID, state.put_void());
  return state;
}
}  // namespace

bool ComponentActivateFlag(IQZModelComponent* Component) {
  Ref<IQZModelComponentActivateMetadata> own;
  if (!Component ||
      Component->QueryInterface(IQZModelComponentActivateMetadata::IID, own.put_void()) != S_OK)
    return false;
  return own->QueryActivateFlag(Component);
}

bool TQZDerivedModelComponent::QueryActivateFlag(IQZModelComponent*) {
  Ref<IQZModelComponentVendor> vendor = fInner ? fInner->GetComponentVendor() : nullptr;
  Ref<IQZModelComponentActivateMetadata> metadata;
  if (!vendor ||
      vendor->QueryInterface(IQZModelComponentActivateMetadata::IID, metadata.put_void()) != S_OK)
    return false;
  return metadata->QueryActivateFlag(fInner.get());
}

bool TQZDerivedModelComponent::IsOutputsSynchronized() {
  if (!fInner) return false;
  Ref<IQZModelComponentState> state = InnerStateOf(fInner);
  return !state || state->IsOutputsSynchronized();
}

bool TQZDerivedModelComponent::IsReady() {
  if (!fInner) return false;
  Ref<IQZModelComponentState> state = InnerStateOf(fInner);
  return !state || state->IsReady();
}

TQZDerivedModelComponent::TQZDerivedModelComponent(
    Ref<IQZModelComponentVendor> vendor, Ref<IQZModelComponent> inner,
    Ref<IQZObjectConfigWrapper> base, const TGUID& baseNodeGlobalId,
    TQZDerivedComponentState::TCurrentBase currentBase)
    : fVendor(std::move(vendor)),
      fInner(std::move(inner)),
      fOnChangeVendorModified(New<TQZNotifyDelegateConnectionPoint>()),
      fOnDispose(New<TQZDisposeNotifyExDelegateConnectionPoint>()) {
  fConfiguration.emplace(PersistOf(fInner), std::move(base), baseNodeGlobalId);
  // A derived inner component (a derived node of a derived kind) is the nested level.
  TQZDerivedComponentState* nested = nullptr;
  if (auto* innerDerived = dynamic_cast<TQZDerivedModelComponent*>(fInner.get()))
    nested = &innerDerived->State();
  fState.emplace(*fConfiguration, std::move(currentBase), nested);
  fState->OnChangeVendorModified = [this](bool) {
    if (fOnChangeVendorModified && fOnChangeVendorModified->SubscriptionCount() > 0)
      fOnChangeVendorModified->Notify();
  };
}

Ref<IQZDisposeNotifyExDelegateConnectionPoint> TQZDerivedModelComponent::get_OnDispose() {
  return fOnDispose ? Ref<IQZDisposeNotifyExDelegateConnectionPoint>(fOnDispose) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedModelComponent::get_OnChangeVendorModified() {
  return fOnChangeVendorModified ? Ref<IQZNotifyDelegateConnectionPoint>(fOnChangeVendorModified)
                                 : nullptr;
}

Ref<IQZModelComponentAccessReference> TQZDerivedModelComponent::Initialize(IUnknown* Context) {
  Ref<IQZModelComponentAccessReference> access = fInner->Initialize(Context);
  if (!ContextHasValue(IQZLoadConfigContext::IID)) fConfiguration->InitializeFromBase();
  return access;
}

void TQZDerivedModelComponent::UpdateConfiguration(bool AcceptOnly, bool LockForActivation) {
  // Before an activation a derived supernode is updated only while none of its inner nodes is
  // locked (by a run or an edit elsewhere); the update then takes its own inner locks.
  auto* supernode = LockForActivation && !AcceptOnly && fState->VendorModified()
                        ? dynamic_cast<TQZModelGenericComponent*>(fInner.get())
                        : nullptr;
  if (!supernode) {
    fState->UpdateConfiguration(AcceptOnly);
    return;
  }
  try {
    supernode->LockInnerNodes();
  } catch (const Exception&) {
    Ref<IQZApplicationContext> context;
    const bool design = !ScopeTryGetObject(fInner.get(), context) || !context ||
                        context->get_ApplicationMode() == amDesign;
    CreateSenderError(this, design ? SDerivedSupernodeUpdateFailedDesign
                                   : SDerivedSupernodeUpdateFailedUnsupported)
        ->Raise();
  }
  supernode->UnlockInnerNodes();
  fState->UpdateConfiguration(AcceptOnly);
}

HRESULT TQZDerivedModelComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || !fInner) return hr;
  if (iid == IQZActivatable::IID || iid == IQZDeactivatable::IID ||
      iid == IQZInterfacesScopeContainer::IID)
    return fInner->QueryInterface(iid, obj);
  // The interfaces of the base kind (the condition node's, say): those its kind information
  // inherits from, and every interface of an inner derived level.
  try {
    if (dynamic_cast<TQZDerivedModelComponent*>(fInner.get()))
      return fInner->QueryInterface(iid, obj);
    if (auto* kind = dynamic_cast<TQZModelComponent*>(fInner.get());
        kind && InterfaceTypeInheritsFromGuid(kind->ComponentInterfaceType(), iid))
      return fInner->QueryInterface(iid, obj);
    Ref<IQZModelComponentInfo> info = fInner.As<IQZModelComponentInfo>();
    if (info && info->InheritsFromGuid(iid)) return fInner->QueryInterface(iid, obj);
  } catch (...) {
  }
  return hr;
}

void TQZDerivedModelComponent::BeforeDispose() noexcept {
  TQZImplements::BeforeDispose();
  if (!fOnDispose) return;
  try {
    fOnDispose->Notify(static_cast<IQZModelComponent*>(this));
  } catch (const std::exception& e) {
    LogException(llError, e);
  } catch (...) {
    LogError("Unknown exception in an OnDispose handler");
  }
}

void TQZDerivedModelComponent::DoDispose() {
  fState.reset();
  fConfiguration.reset();
  if (Ref<IQZModelComponent> inner = std::exchange(fInner, nullptr))
    DisposeObject(inner.get(), false);
  FreeOwned(fOnChangeVendorModified);
  FreeOwned(fOnDispose);
  TQZImplements::DoDispose();
}

}  // namespace qz
