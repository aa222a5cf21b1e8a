/*
 * Presents an inner component under a vendor of its own and keeps its configuration as a
 * derivation from a base. Most calls are passed to the inner component; what is added is the
 * configuration and its state, the locale settings placed in the inner scope, and the interface
 * queries that choose between wrapper and inner component. Callers that edit or run the node come
 * through the access reference, which brings the derived configuration up to date before it opens
 * the inner component's brackets. Disposal takes the parts down in dependency order, as the state
 * refers to the configuration and the scope is reached through the inner component.
 */
#include "model/control/derived_component.h"

#include <memory>
#include <utility>

#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/registry/locators.h"
#include "core/threads/execution_context.h"
#include "model/components/component.h"
#include "model/control/inner_locks.h"
#include "model/control/supernode.h"
#include "model/workflow/package_context.h"

namespace qz {

namespace {
// The pointer is cleared before Free runs, so code reached from the destructor sees null, and a
// second call does nothing.
template <class T>
void FreeOwned(T*& p) noexcept {
  if (T* x = std::exchange(p, nullptr)) x->Free();
}
Ref<IQZConfigPersistEx> PersistOf(const Ref<IQZModelComponent>& component) {
  return component ? component.As<IQZConfigPersistEx>() : nullptr;
}
// Null means either no inner component or one that does not offer its state; the callers test
// fInner first to tell the two apart.
Ref<IQZModelComponentState> InnerStateOf(const Ref<IQZModelComponent>& inner) {
  Ref<IQZModelComponentState> state;
  if (inner) inner->QueryInterface(IQZModelComponentState::IID, state.put_void());
  return state;
}
}  // namespace

// False for a null component and for one that has no such metadata. A derived component lands in
// its own QueryActivateFlag, which ignores the argument and asks on behalf of its inner component.
bool ComponentActivateFlag(IQZModelComponent* Component) {
  Ref<IQZModelComponentActivateMetadata> own;
  if (!Component ||
      Component->QueryInterface(IQZModelComponentActivateMetadata::IID, own.put_void()) != S_OK)
    return false;
  return own->QueryActivateFlag(Component);
}

// Decides whether a query may be passed on to the inner component. A nested derived component is
// let through for any iid, because its own DoQueryInterface makes the same decision one level
// down. Otherwise the declared interface type is checked first and the component's info second. An
// exception counts as no, since the caller is a noexcept query.
bool InnerAnswersKindInterface(IQZModelComponent* inner, const TGUID& iid) noexcept {
  if (!inner) return false;
  try {
    if (dynamic_cast<TQZDerivedModelComponent*>(inner)) return true;
    if (auto* kind = dynamic_cast<TQZModelComponent*>(inner);
        kind && InterfaceTypeInheritsFromGuid(kind->ComponentInterfaceType(), iid))
      return true;
    Ref<IQZModelComponentInfo> info = Ref<IQZModelComponent>(inner).As<IQZModelComponentInfo>();
    return info && info->InheritsFromGuid(iid);
  } catch (...) {
    return false;
  }
}

// The metadata comes from the inner component's vendor and is given the inner component, so the
// flag is that of the base kind and not of this wrapper.
bool TQZDerivedModelComponent::QueryActivateFlag(IQZModelComponent*) {
  Ref<IQZModelComponentVendor> vendor = fInner ? fInner->GetComponentVendor() : nullptr;
  Ref<IQZModelComponentActivateMetadata> metadata;
  if (!vendor ||
      vendor->QueryInterface(IQZModelComponentActivateMetadata::IID, metadata.put_void()) != S_OK)
    return false;
  return metadata->QueryActivateFlag(fInner.get());
}

Ref<IQZComponentPropBinder> TQZDerivedModelComponent::get_PropBinder() {
  Ref<IQZComponentPropBinderContainer> container;
  if (!fInner ||
      fInner->QueryInterface(IQZComponentPropBinderContainer::IID, container.put_void()) != S_OK)
    return nullptr;
  return container->get_PropBinder();
}

// Without an inner component the answer is false, but an inner component that reports no state
// counts as synchronized. IsReady follows the same rule.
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
  // The member fInner is read here because the parameter of the same role has already been moved
  // from.
  fConfiguration.emplace(PersistOf(fInner), std::move(base), baseNodeGlobalId);
  // A derived inner component (a derived node of a derived kind) is the nested level.
  TQZDerivedComponentState* nested = nullptr;
  if (auto* innerDerived = dynamic_cast<TQZDerivedModelComponent*>(fInner.get()))
    nested = &innerDerived->State();
  // The state keeps working on *fConfiguration, so the configuration must be emplaced before it
  // and reset after it, as DoDispose does.
  fState.emplace(*fConfiguration, std::move(currentBase), nested);
  // The bare this is enough: the callback is stored in fState, a member that DoDispose resets
  // before it frees the connection point.
  fState->OnChangeVendorModified = [this](bool) {
    if (fOnChangeVendorModified && fOnChangeVendorModified->SubscriptionCount() > 0)
      fOnChangeVendorModified->Notify();
  };
}

// Null once the component is disposed, because DoDispose frees the connection point; callers must
// test the result.
Ref<IQZDisposeNotifyExDelegateConnectionPoint> TQZDerivedModelComponent::get_OnDispose() {
  return fOnDispose ? Ref<IQZDisposeNotifyExDelegateConnectionPoint>(fOnDispose) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedModelComponent::get_OnChangeVendorModified() {
  return fOnChangeVendorModified ? Ref<IQZNotifyDelegateConnectionPoint>(fOnChangeVendorModified)
                                 : nullptr;
}

// The wrapper has no scope of its own. This is the inner component's, so it is null after fInner
// is gone, which is why DoDispose withdraws the locale first.
Ref<IQZInterfacesScope> TQZDerivedModelComponent::get_Scope() {
  Ref<IQZInterfacesScopeContainer> container;
  if (!fInner ||
      fInner->QueryInterface(IQZInterfacesScopeContainer::IID, container.put_void()) != S_OK ||
      !container)
    return nullptr;
  return container->get_Scope();
}

void TQZDerivedModelComponent::ExecuteEx(IUnknown* context) {
  if (Ref<IQZActivatable> activatable = fInner ? fInner.As<IQZActivatable>() : nullptr)
    activatable->ExecuteEx(context);
}

void TQZDerivedModelComponent::Deactivate() {
  if (Ref<IQZDeactivatable> deactivatable = fInner ? fInner.As<IQZDeactivatable>() : nullptr)
    deactivatable->Deactivate();
}

Ref<IQZModelComponentReference> TQZDerivedModelComponent::GetComponentReference() {
  return FindOrCreateReference<TQZModelComponentReference>(this).As<IQZModelComponentReference>();
}

Ref<IQZDerivedModelComponentReference> TQZDerivedModelComponent::GetDerivedReference() {
  return FindOrCreateReference<TQZDerivedModelComponentReference>(this)
      .As<IQZDerivedModelComponentReference>();
}

// Puts the base package's locale settings into the inner scope, at most once. Each early return
// leaves fLocaleRegistered false, so a call from Initialize that comes before the base package is
// known can be made good by the handler that Load adds.
void TQZDerivedModelComponent::RegisterLocale() {
  if (!fLocale || fLocaleRegistered) return;
  Ref<IQZInterfacesScope> scope = get_Scope();
  Ref<IQZInterfacesScopeEx> contents = scope ? scope.As<IQZInterfacesScopeEx>() : nullptr;
  if (!contents) return;
  // Loaded is asked only after a fresh Reload, so a later attempt does not go by the outcome of an
  // earlier one.
  fLocale->Reload();
  if (!fLocale->Loaded()) return;  // no base package: the package's own settings apply
  contents->Add(static_cast<IQZLocaleSettings*>(fLocale.get()));
  fLocaleRegistered = true;
}

void TQZDerivedModelComponent::Load(IQZConfigReaderElement* reader) {
  fConfiguration->Load(reader);
  // The node may learn its base package only as the package's load completes.
  if (fLocale && !fLocaleRegistered && ContextHasValue(IQZLoadConfigContext::IID)) {
    // The handler runs after this method has returned, so it holds a reference that keeps the
    // object in memory until then.
    Ref<IQZDerivedModelComponent> self(static_cast<IQZDerivedModelComponent*>(this));
    AddConfigLoadedHandler(
        [self, this] {
          // The reference does not prevent disposal, so a component disposed during the load is
          // left alone.
          if (!IsDisposed()) RegisterLocale();
        },
        epPriority7);
  }
}

// Needs the inner component, which is initialized first: its access is what the access reference
// returned here works through. The locale holder is made once, from the inner scope.
Ref<IQZModelComponentAccessReference> TQZDerivedModelComponent::Initialize(IUnknown* Context) {
  fInnerAccess = fInner->Initialize(Context);
  if (!fLocale) {
    Ref<IQZInterfacesScope> scope = get_Scope();
    if (scope) fLocale = Make<TQZPackageLocaleSettingsRefCacher>(scope.get());
  }
  RegisterLocale();
  // While a configuration is being loaded the settings come through Load, so they are taken from
  // the base only outside a load.
  if (!ContextHasValue(IQZLoadConfigContext::IID)) fConfiguration->InitializeFromBase();
  return FindOrCreateReference<TQZDerivedComponentAccessReference>(this)
      .As<IQZModelComponentAccessReference>();
}

// Translates an input socket definition of this vendor into the inner vendor's definition at the
// same position. With own definitions {A, B} and inner ones {X, Y}, B becomes Y. If the inner list
// is only {X}, or B is not among the own definitions, B comes back unchanged. When both vendors
// share one list there is nothing to translate.
Ref<IQZModelSocketDef> TQZDerivedModelComponent::InnerSocketDef(IQZModelSocketDef* def) {
  Ref<IQZModelSocketDef> same(def);
  Ref<IQZModelInputSocketDefItems> own = fVendor ? fVendor->get_InputSocketDefs() : nullptr;
  Ref<IQZModelComponentVendor> kind = fInner ? fInner->GetComponentVendor() : nullptr;
  Ref<IQZModelInputSocketDefItems> theirs = kind ? kind->get_InputSocketDefs() : nullptr;
  if (!def || !own || !theirs || SameInstance(own.get(), theirs.get())) return same;
  for (int32_t i = 0; i < own->get_Count(); ++i) {
    Ref<IQZModelInputSocketDef> mine = own->InputSocketDefItemAt(i)->GetInputSocketDef();
    if (!SameInstance(mine.get(), def)) continue;
    if (i >= theirs->get_Count()) return same;
    Ref<IQZModelInputSocketDef> base = theirs->InputSocketDefItemAt(i)->GetInputSocketDef();
    return base ? base.As<IQZModelSocketDef>() : same;
  }
  return same;
}

// ---------------------------------------------------------------------------------------
// The node's access

Ref<IQZModelComponentAccessReference> TQZDerivedComponentAccessReference::Inner(
    Ref<IUnknown>& hold, TQZDerivedModelComponent*& derived) {
  // The result and derived differ on purpose: a disposed component that can still be reached gives
  // derived but a null access. A non-null access therefore implies a non-null derived, which the
  // callers rely on. The caller's hold must outlive its use of derived, a plain pointer.
  derived = nullptr;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  derived = dynamic_cast<TQZDerivedModelComponent*>(object);
  return derived ? derived->InnerAccess() : nullptr;
}

Ref<IQZModelComponent> TQZDerivedComponentAccessReference::GetModelComponent() {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  // The returned access is ignored; only derived matters, and the wrapper is handed out rather
  // than the inner component.
  Inner(hold, derived);
  return derived && !derived->IsDisposed()
             ? Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(derived))
             : nullptr;
}

Ref<IQZOperationBrackets> TQZDerivedComponentAccessReference::GetUpdateBrackets() {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  Ref<IQZModelComponentAccessReference> access = Inner(hold, derived);
  if (!access) return nullptr;
  // The update must come before the brackets are opened, so that the work inside them starts from
  // the current base. The second argument asks for the inner nodes of a supernode to be locked
  // during the update; GetTuneBrackets and GetSocketConfigureAssist pass false and lock none.
  derived->UpdateConfiguration(false, true);
  return access->GetUpdateBrackets();
}

Ref<IQZOperationBrackets> TQZDerivedComponentAccessReference::GetTuneBrackets() {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  Ref<IQZModelComponentAccessReference> access = Inner(hold, derived);
  if (!access) return nullptr;
  derived->UpdateConfiguration(false, false);
  return access->GetTuneBrackets();
}

Ref<IQZOperationBrackets> TQZDerivedComponentAccessReference::GetSocketConfigureAssist(
    IQZModelSocket* ASocket) {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  Ref<IQZModelComponentAccessReference> access = Inner(hold, derived);
  if (!access) return nullptr;
  derived->UpdateConfiguration(false, false);
  return access->GetSocketConfigureAssist(ASocket);
}

Ref<IQZModelSocketAccessReference> TQZDerivedComponentAccessReference::GetSocketAccessReference(
    IQZModelSocket* ASocket) {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  Ref<IQZModelComponentAccessReference> access = Inner(hold, derived);
  return access ? access->GetSocketAccessReference(ASocket) : nullptr;
}

Ref<IQZModelInputSocketItem> TQZDerivedComponentAccessReference::AddSocket(
    IQZModelSocketDef* SocketDef) {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  Ref<IQZModelComponentAccessReference> access = Inner(hold, derived);
  // The caller knows this vendor's definitions while the inner component knows its own, so the
  // definition is translated first.
  return access ? access->AddSocket(derived->InnerSocketDef(SocketDef).get()) : nullptr;
}

void TQZDerivedComponentAccessReference::DeleteSocket(IQZModelInputSocketItem* SocketItem) {
  Ref<IUnknown> hold;
  TQZDerivedModelComponent* derived = nullptr;
  if (Ref<IQZModelComponentAccessReference> access = Inner(hold, derived))
    access->DeleteSocket(SocketItem);
}

void TQZDerivedModelComponent::UpdateConfiguration(bool AcceptOnly, bool LockForActivation) {
  // Before an activation a derived supernode is updated only while none of its inner nodes is
  // locked (by a run or an edit elsewhere), and none is locked elsewhere until the update ends.
  auto* supernode = LockForActivation && !AcceptOnly
                        ? dynamic_cast<TQZModelGenericComponent*>(fInner.get())
                        : nullptr;
  // Taken for an accept-only update, for one not meant for activation and for an inner component
  // that is no supernode.
  if (!supernode) {
    fState->UpdateConfiguration(AcceptOnly);
    return;
  }
  // The state is given a function that takes the locks and returns another that releases them, so
  // it can place both around its own work.
  fState->UpdateConfiguration(AcceptOnly, [this, supernode]() -> std::function<void()> {
    try {
      supernode->LockInnerNodes();
    } catch (const Exception&) {
      Ref<IQZApplicationContext> context;
      // A context that cannot be found counts as design mode; only a context in another mode gives
      // the second message.
      const bool design = !ScopeTryGetObject(fInner.get(), context) || !context ||
                          context->get_ApplicationMode() == amDesign;
      CreateSenderError(this, design ? SDerivedSupernodeUpdateFailedDesign
                                     : SDerivedSupernodeUpdateFailedUnsupported)
          ->Raise();
    }
    // The update's own inner locks are the supernode's work on its inner workflow.
    auto flag = std::make_shared<TQZExternalLockFlagGuard>(supernode->InnerWorkFlow());
    // The guard sits in a shared pointer because std::function needs a copyable callable. It is
    // dropped before the nodes are unlocked, the reverse of the order in which both were taken.
    return [supernode, flag]() mutable {
      flag.reset();
      supernode->UnlockInnerNodes();
    };
  });
}

// Answers in a fixed order: the activation interfaces are refused if the inner component lacks
// them, then the wrapper's own interfaces are tried, then the two references made on demand, and
// last the inner component. An interface that both sides have therefore leads to the wrapper,
// which keeps its overrides in effect.
HRESULT TQZDerivedModelComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // A derived node is activatable as its base kind is.
  if ((iid == IQZActivatable::IID || iid == IQZDeactivatable::IID) &&
      !(fInner && Supports(fInner.get(), iid))) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  try {
    if (iid == IQZModelComponentReference::IID) {
      Ref<IQZModelComponentReference> r = GetComponentReference();
      if (!r) return hr;
      *obj = r.detach();
      return S_OK;
    }
    if (iid == IQZDerivedModelComponentReference::IID) {
      Ref<IQZDerivedModelComponentReference> r = GetDerivedReference();
      if (!r) return hr;
      *obj = r.detach();
      return S_OK;
    }
  } catch (...) {
    // An exception must not cross a noexcept query, so a failure while making a reference becomes
    // an error code.
    return E_UNEXPECTED;
  }
  if (!fInner) return hr;
  if (InnerAnswersKindInterface(fInner.get(), iid)) return fInner->QueryInterface(iid, obj);
  return QueryPublicHelper(iid, obj);
}

// The last resort lets just two helper interfaces through to the inner component; any other iid
// gets a null pointer and E_NOINTERFACE.
HRESULT TQZDerivedModelComponent::QueryPublicHelper(const TGUID& iid, void** obj) noexcept {
  if (!fInner ||
      (iid != IQZModelUnitPublicNodesHelper::IID && iid != IQZModelUnitPublicVendorsHelper::IID)) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  return fInner->QueryInterface(iid, obj);
}

// Subscribers are told before DoDispose takes anything away, so a handler can still reach the
// inner component and the scope. Their exceptions are logged and dropped, because leaving a
// noexcept function would end the process.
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
  // The settings must leave the scope while fInner is set, since get_Scope goes through it. The
  // local reference keeps them alive for the Remove call, and a failure there is logged so that
  // the rest of the disposal still runs.
  if (Ref<TQZPackageLocaleSettingsRefCacher> locale = std::exchange(fLocale, nullptr);
      locale && fLocaleRegistered) {
    fLocaleRegistered = false;
    try {
      if (Ref<IQZInterfacesScope> scope = get_Scope())
        if (Ref<IQZInterfacesScopeEx> contents = scope.As<IQZInterfacesScopeEx>())
          contents->Remove(static_cast<IQZLocaleSettings*>(locale.get()));
    } catch (...) {
      LogCurrentException();
    }
  }
  fInnerAccess = nullptr;
  // The state goes before the configuration it refers to, and both before the inner component
  // whose persistence they were built on.
  fState.reset();
  fConfiguration.reset();
  // The member is emptied first, so calls that come back during the disposal find no inner
  // component and take their null paths.
  if (Ref<IQZModelComponent> inner = std::exchange(fInner, nullptr))
    DisposeObject(inner.get(), false);
  FreeOwned(fOnChangeVendorModified);
  FreeOwned(fOnDispose);
  TQZImplements::DoDispose();
}

}  // namespace qz
