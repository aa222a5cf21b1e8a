/*
 * Runs a workflow node whose work is done by an internal component, created from the base kind of
 * a referenced derived vendor (the source). SetReferencedVendorEx is where the reference changes,
 * whether through the setter, a load, a re-creation or the loss of the source; it relies on
 * CreateInternalComponent and ReplaceInternal to swap the component together with its
 * configuration and state. Without a usable source a dummy takes its place, and the node's stored
 * part can wait in fSettings->Held. The flags fStale, fReapply and fInputsReload mark what is out
 * of date, and it is settled when brackets are requested. With SaveOwnConfiguration off, the node
 * saves just its input ports and the rest follows the source.
 */
#include "model/control/exec_node.h"

#include <utility>

#include "config/config_file.h"
#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/registry/locators.h"
#include "core/registry/registries.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/execution_context.h"
#include "model/backup_context.h"
#include "model/control/derived_component.h"
#include "model/control/derived_vendor_settings.h"
#include "model/ports/port_defs.h"
#include "model/ports/socket_items.h"
#include "model/vendors/vendor_groups.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

namespace {

// The field is emptied before Free runs, so code reached from Free that looks at the field finds
// null, and a second call does nothing.
template <class T>
void FreeOwned(T*& p) noexcept {
  if (T* x = std::exchange(p, nullptr)) x->Free();
}

// Accepts null because DoDispose clears the connection point fields; a late notification then ends
// here quietly.
void Notify(TQZNotifyDelegateConnectionPoint* point) {
  if (point && point->SubscriptionCount() > 0) point->Notify();
}

// Null stands both for a null vendor and for one without the interface, so callers need a single
// test.
Ref<IQZDerivedComponentBaseProvider> ProviderOf(IUnknown* vendor) {
  return vendor ? Ref<IUnknown>(vendor).As<IQZDerivedComponentBaseProvider>() : nullptr;
}

// The vendor a derived vendor stands on: the kind of its base node (nil: none known).
Ref<IQZModelComponentVendor> BaseVendorOf(IUnknown* vendor) {
  Ref<IQZDerivedModelComponentVendor> derived =
      vendor ? Ref<IUnknown>(vendor).As<IQZDerivedModelComponentVendor>() : nullptr;
  if (!derived) return nullptr;
  // The provider's answer wins. The base component is asked when there is no provider or when the
  // provider returns null.
  if (Ref<IQZDerivedComponentBaseProvider> provider = ProviderOf(vendor))
    if (Ref<IQZModelComponentVendor> base = provider->GetBaseVendor()) return base;
  Ref<IQZModelComponent> base = derived->get_BaseComponent();
  return base ? base->GetComponentVendor() : nullptr;
}

// Gives the chain check two callbacks: one steps from a vendor to its base, the other tells
// whether a vendor is itself derived. With D2 derived from D1 and D1 from a plain kind K, the
// steps go D2, D1, K; K answers false to the second callback, and the first returns null for it,
// so the chain has an end.
bool IsUsable(IQZDerivedModelComponentVendor* vendor) {
  return IsUsableVendorChain(
      vendor,
      [](IUnknown* v) {
        Ref<IQZModelComponentVendor> base = BaseVendorOf(v);
        return base ? Ref<IUnknown>(base.get()) : nullptr;
      },
      [](IUnknown* v) { return Ref<IUnknown>(v).As<IQZDerivedModelComponentVendor>() != nullptr; });
}

// A derived vendor that settles what its load left pending (its base vendor) answers whether it
// did; one without that state counts as settled.
bool Resolves(IQZDerivedModelComponentVendor* vendor) {
  // A null vendor also answers true, so callers test for null before they rely on this.
  Ref<IQZModelComponentState> state =
      vendor ? Ref<IUnknown>(vendor).As<IQZModelComponentState>() : nullptr;
  return !state || state->IsOutputsSynchronized();
}

// The vendor's copy of its base configuration; a vendor that keeps none: the base component
// as it is now (a new copy, current).
Ref<IQZObjectConfigWrapper> BaseConfigurationOf(IQZDerivedModelComponentVendor* vendor,
                                                bool& isCurrent, TGUID& baseNodeGlobalId) {
  isCurrent = true;
  if (Ref<IQZDerivedComponentBaseProvider> provider = ProviderOf(vendor)) {
    // Without a provider the caller's value stays untouched. Callers pass a zero GUID in, so zero
    // afterwards means that no base node is known.
    baseNodeGlobalId = provider->get_BaseNodeGlobalID();
    Ref<IQZObjectConfigWrapper> base = provider->GetBaseConfiguration(isCurrent);
    if (base) return base;
  }
  auto copy = Make<TQZObjectConfigWrapper>();
  Ref<IQZModelComponent> component = vendor->get_BaseComponent();
  // A base component that is missing or cannot be persisted leaves the new copy unfilled; that is
  // not an error here.
  if (Ref<IQZConfigPersistEx> persist = component ? component.As<IQZConfigPersistEx>() : nullptr)
    copy->SaveObject(persist.get());
  return Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(copy.get()));
}

// Partner of the dummy component: ReplaceInternal builds its configuration over a base wrapper,
// also when there is no source to take one from.
Ref<IQZObjectConfigWrapper> EmptyConfiguration() {
  auto empty = Make<TQZObjectConfigWrapper>();
  return Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(empty.get()));
}

// A null wrapper gives a null root, which LoadInternal reads as "nothing stored".
Ref<IQZConfigReaderElement> RootOf(IQZObjectConfigWrapper* wrapper) {
  Ref<IQZConfigReaderElement> root;
  if (wrapper) wrapper->GetConfigElement(root);
  return root;
}

// The captions end up in error texts. If reading one fails, an empty caption is used, so that the
// failure does not replace the error being reported.
std::string VendorCaption(IUnknown* vendor) {
  try {
    return GetCaption(vendor);
  } catch (const Exception&) {
    return {};
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The dummy

Ref<IQZModelComponentEngine> TQZDummyInternalComponent::CreateEngine() {
  Ref<TQZDummyInternalComponentEngine> engine = Make<TQZDummyInternalComponentEngine>();
  return Ref<IQZModelComponentEngine>(static_cast<IQZModelComponentEngine*>(engine.get()));
}

// ---------------------------------------------------------------------------------------
// The component

TQZExecNodeComponent::TQZExecNodeComponent(IQZModelComponentVendor* ownVendor,
                                           Ref<TQZExecNodeSettings> settings)
    : fOwnVendor(ownVendor),
      fSettings(settings ? std::move(settings) : Make<TQZExecNodeSettings>()),
      fScope(TQZInterfacesScope::Create(nullptr)),
      fOnChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnEngineChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnInputSocketsChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnOutputSocketsChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnChangeVendorModified(New<TQZNotifyDelegateConnectionPoint>()),
      fOnDispose(New<TQZDisposeNotifyExDelegateConnectionPoint>()),
      fPropBinder(Make<TQZComponentPropBinder>()) {
  // Relies on fOwnVendor and fScope: the dummy is made from the first, and ReplaceInternal ties a
  // component's scope to the second.
  CreateInternalComponent(nullptr);
  fBinderWrapper = Make<TQZExecNodePropBinderWrapper>(this, fPropBinder);
}

// Hands out the wrapper, not fPropBinder itself, so that a caller's Bind also reaches the internal
// component's bindings. Null once DoDispose has taken the wrapper down.
Ref<IQZComponentPropBinder> TQZExecNodeComponent::get_PropBinder() {
  return fBinderWrapper ? Ref<IQZComponentPropBinder>(
                              static_cast<IQZComponentPropBinder*>(fBinderWrapper.get()))
                        : nullptr;
}

// ---------------------------------------------------------------------------------------
// The property binder

Ref<IQZComponentPropBinder> TQZExecNodePropBinderWrapper::Internal() const {
  if (!fOwner || IsDisposed()) return nullptr;
  // Asked anew on each call, because ReplaceInternal can swap the internal component between two
  // calls; a remembered binder would belong to the disposed one. Null, for a component without a
  // binder, means to the callers that there is nothing more to bind.
  Ref<IQZModelComponent> internal = fOwner->Internal();
  Ref<IQZComponentPropBinderContainer> container;
  if (!internal ||
      internal->QueryInterface(IQZComponentPropBinderContainer::IID, container.put_void()) != S_OK)
    return nullptr;
  return container->get_PropBinder();
}

// Tree access, lookups and synchronizing concern the node's own binder alone. The internal
// component's binder takes part in get_Empty, Bind and BindForRun.
Ref<IQZPropBindTreeInfo> TQZExecNodePropBinderWrapper::GetPropBindTreeInfo() {
  return fOwn->GetPropBindTreeInfo();
}

// Empty means that both binders are empty: with no own binding but one inside the internal
// component the answer is false. An internal binder that cannot tell, for lack of
// IQZCommonPropBinderInfo, counts as empty.
bool TQZExecNodePropBinderWrapper::get_Empty() {
  if (!fOwn->get_Empty()) return false;
  Ref<IQZComponentPropBinder> internal = Internal();
  Ref<IQZCommonPropBinderInfo> info = internal ? internal.As<IQZCommonPropBinderInfo>() : nullptr;
  return !info || info->get_Empty();
}

Ref<IQZPropBindTree> TQZExecNodePropBinderWrapper::get_PropBindTree() {
  return fOwn->get_PropBindTree();
}

Ref<IQZNotifyDelegateConnectionPoint> TQZExecNodePropBinderWrapper::get_OnChange() {
  return fOwn->get_OnChange();
}

// The node's own bindings go first, the internal component's after them. BindForRun keeps the same
// order.
void TQZExecNodePropBinderWrapper::Bind() {
  fOwn->Bind();
  if (Ref<IQZComponentPropBinder> internal = Internal()) internal->Bind();
}

void TQZExecNodePropBinderWrapper::BindForRun() {
  fOwn->BindForRun();
  if (Ref<IQZComponentPropBinder> internal = Internal()) {
    // An internal binder without a separate run form gets the plain Bind, so its bindings are not
    // skipped in a run.
    if (Ref<IQZRunPropBinder> run = internal.As<IQZRunPropBinder>())
      run->BindForRun();
    else
      internal->Bind();
  }
}

Ref<IQZPropBind> TQZExecNodePropBinderWrapper::FindBind(IUnknown* AObject, std::string_view APath) {
  return fOwn->FindBind(AObject, APath);
}

Ref<IQZPropBind> TQZExecNodePropBinderWrapper::FindBindEditor(IUnknown* AObject,
                                                              Ref<IQZInterfaceEditor>& AEditor,
                                                              std::string_view APath) {
  return fOwn->FindBindEditor(AObject, AEditor, APath);
}

Ref<IQZPropBind> TQZExecNodePropBinderWrapper::FindBindInvoker(
    IUnknown* AObject, Ref<IQZInterfacePropInvoker>& AInvoker, std::string_view APath) {
  return fOwn->FindBindInvoker(AObject, AInvoker, APath);
}

void TQZExecNodePropBinderWrapper::ClearBindTree() {
  // A call that arrives after disposal is ignored.
  if (!IsDisposed()) fOwn->ClearBindTree();
}

void TQZExecNodePropBinderWrapper::PrepareBindTree() { fOwn->PrepareBindTree(); }

void TQZExecNodePropBinderWrapper::Synchronize(IUnknown* AObject) { fOwn->Synchronize(AObject); }

void TQZExecNodePropBinderWrapper::SynchronizeDelete(IUnknown* AObject, int32_t AIndex) {
  fOwn->SynchronizeDelete(AObject, AIndex);
}

Ref<IQZVariableItems> TQZExecNodePropBinderWrapper::get_Variables() {
  return fOwn->get_Variables();
}

void TQZExecNodePropBinderWrapper::DoDispose() {
  // Cleared before the base class disposes, so Internal() returns null from here on and no call
  // reaches the node through the wrapper.
  fOwner = nullptr;
  TQZImplements::DoDispose();
}

Ref<IQZModelComponent> TQZExecNodeComponent::Internal() const { return fInternal; }

bool TQZExecNodeComponent::HasDummyInternal() const {
  // Also true when there is no internal component, as after DoDispose. A false answer therefore
  // guarantees that fInternal is set, and callers use it without a further null test.
  return !fInternal || dynamic_cast<TQZDummyInternalComponent*>(fInternal.get()) != nullptr;
}

// Null after DoDispose, which frees the connection points and clears their fields. The getters
// that follow keep the same rule.
Ref<IQZNotifyDelegateConnectionPoint> TQZExecNodeComponent::get_OnChange() {
  return fOnChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnChange) : nullptr;
}
Ref<IQZNotifyDelegateConnectionPoint> TQZExecNodeComponent::get_OnEngineChange() {
  return fOnEngineChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnEngineChange) : nullptr;
}
Ref<IQZNotifyDelegateConnectionPoint> TQZExecNodeComponent::get_OnInputSocketsChange() {
  return fOnInputSocketsChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnInputSocketsChange)
                               : nullptr;
}
Ref<IQZNotifyDelegateConnectionPoint> TQZExecNodeComponent::get_OnOutputSocketsChange() {
  return fOnOutputSocketsChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnOutputSocketsChange)
                                : nullptr;
}
Ref<IQZNotifyDelegateConnectionPoint> TQZExecNodeComponent::get_OnChangeVendorModified() {
  return fOnChangeVendorModified ? Ref<IQZNotifyDelegateConnectionPoint>(fOnChangeVendorModified)
                                 : nullptr;
}
Ref<IQZDisposeNotifyExDelegateConnectionPoint> TQZExecNodeComponent::get_OnDispose() {
  return fOnDispose ? Ref<IQZDisposeNotifyExDelegateConnectionPoint>(fOnDispose) : nullptr;
}

Ref<IQZInterfacesScope> TQZExecNodeComponent::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

Ref<IQZModelComponentAccessReference> TQZExecNodeComponent::Initialize(IUnknown* Context) {
  // The context and the flag are kept because later internal components need them too:
  // SetReferencedVendorEx initializes a replacement with the same context, but not before the node
  // itself has been initialized.
  fContext = Context;
  fInitialized = true;
  fInternalAccess = fInternal ? fInternal->Initialize(Context) : nullptr;
  // The node's own bindings: rooted at the node, their changes are the node's.
  UnadviseCookie(fBinderCookie, true);
  fPropBinder->SetRootElement(static_cast<IQZExecNodeComponent*>(this));
  // The previous cookie was dropped above, so a repeated Initialize leaves one subscription, and a
  // change of a binding reaches Changed() once.
  AdviseMethod(
      fPropBinder->get_OnChange().get(),
      TQZNotifyMethod{[](void* d) { static_cast<TQZExecNodeComponent*>(d)->Changed(); }, this},
      fBinderCookie);
  return FindOrCreateReference<TQZExecNodeAccessReference>(this)
      .As<IQZModelComponentAccessReference>();
}

// The hold parameter belongs to the caller and keeps the node alive while the returned reference
// is in use. Null when the target is gone or is not an execute node.
Ref<IQZModelComponentAccessReference> TQZExecNodeAccessReference::Internal(Ref<IUnknown>& hold) {
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  auto* exec = dynamic_cast<TQZExecNodeComponent*>(object);
  return exec ? exec->InternalAccess() : nullptr;
}

Ref<IQZModelComponent> TQZExecNodeAccessReference::GetModelComponent() {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  auto* exec = dynamic_cast<TQZExecNodeComponent*>(object);
  // The object can outlive its disposal while references to it remain, so a disposed node is
  // turned away explicitly.
  return exec && !exec->IsDisposed()
             ? Ref<IQZModelComponent>(static_cast<IQZExecNodeComponent*>(exec))
             : nullptr;
}

// The source is settled before the adapter is handed out, because UpdateConfiguration can replace
// the internal component and its access reference. A bracket opened afterwards then belongs to the
// component in use.
Ref<IQZOperationBrackets> TQZExecNodeAccessReference::GetUpdateBrackets() {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  auto* exec = dynamic_cast<TQZExecNodeComponent*>(object);
  if (!exec || exec->IsDisposed()) return nullptr;
  // The source as it is now: a lost one dropped, a pending re-creation made, the newest copy.
  exec->UpdateConfiguration(false, true);
  return exec->GetUpdateAdapter();
}

Ref<IQZOperationBrackets> TQZExecNodeAccessReference::GetTuneBrackets() {
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  auto* exec = dynamic_cast<TQZExecNodeComponent*>(object);
  if (!exec || exec->IsDisposed()) return nullptr;
  // Settled first for the same reason as in GetUpdateBrackets: the adapter must work on the
  // component that stays.
  exec->UpdateConfiguration(false, false);
  return exec->GetTuneAdapter();
}

Ref<IQZOperationBrackets> TQZExecNodeAccessReference::GetSocketConfigureAssist(
    IQZModelSocket* ASocket) {
  // Output ports are refused before the source is touched, so the refusal has no side effect. A
  // null socket passes this test and goes on to the internal component's reference.
  if (ASocket && ASocket->get_SocketType() == stOutput)
    RaiseAbort(std::string(SPortConfigurationNotSupported.Text()));
  Ref<IUnknown> hold;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  auto* exec = dynamic_cast<TQZExecNodeComponent*>(object);
  if (!exec || exec->IsDisposed()) return nullptr;
  exec->UpdateConfiguration(false, false);
  Ref<IQZModelComponentAccessReference> access = exec->InternalAccess();
  return access ? access->GetSocketConfigureAssist(ASocket) : nullptr;
}

// This method, AddSocket and DeleteSocket go straight to the internal component's reference and,
// unlike the bracket getters, do not bring the source up to date first. Without such a reference
// the first two return null and DeleteSocket does nothing.
Ref<IQZModelSocketAccessReference> TQZExecNodeAccessReference::GetSocketAccessReference(
    IQZModelSocket* ASocket) {
  Ref<IUnknown> hold;
  Ref<IQZModelComponentAccessReference> access = Internal(hold);
  return access ? access->GetSocketAccessReference(ASocket) : nullptr;
}

Ref<IQZModelInputSocketItem> TQZExecNodeAccessReference::AddSocket(IQZModelSocketDef* SocketDef) {
  Ref<IUnknown> hold;
  Ref<IQZModelComponentAccessReference> access = Internal(hold);
  return access ? access->AddSocket(SocketDef) : nullptr;
}

void TQZExecNodeAccessReference::DeleteSocket(IQZModelInputSocketItem* SocketItem) {
  Ref<IUnknown> hold;
  if (Ref<IQZModelComponentAccessReference> access = Internal(hold))
    access->DeleteSocket(SocketItem);
}

// ---------------------------------------------------------------------------------------
// The bracket adapters

Ref<IQZOperationBrackets> TQZExecNodeComponent::GetUpdateAdapter() {
  if (IsDisposed() || !fInternalAccess) return nullptr;
  // FireInternalEvent sets fInputsReload when the internal component changes inside an update
  // bracket. Without an own configuration such a change may last in the input ports alone, so the
  // rest is put back to the source's state before the next bracket is handed out.
  if (fInputsReload && !fSettings->SaveOwnConfiguration && !HasDummyInternal())
    ReloadKeepingInputs();
  // Made on first use and then kept: the assist is given a plain pointer to the controller, so the
  // controller stays with the node instead of being made for each bracket.
  if (!fUpdateController) fUpdateController = std::make_unique<TUpdateAdapterController>(this);
  TQZContainedOperationBracketsAssist* a =
      CreateBracketsAssist(fUpdateAdapter, GetUnknownEntry(),
                           static_cast<IQZOperationBracketsController*>(fUpdateController.get()));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

// Unlike GetUpdateAdapter this leaves fInputsReload alone; a pending reload waits for the next
// update bracket.
Ref<IQZOperationBrackets> TQZExecNodeComponent::GetTuneAdapter() {
  if (IsDisposed() || !fInternalAccess) return nullptr;
  if (!fTuneController) fTuneController = std::make_unique<TTuneAdapterController>(this);
  TQZContainedOperationBracketsAssist* a =
      CreateBracketsAssist(fTuneAdapter, GetUnknownEntry(),
                           static_cast<IQZOperationBracketsController*>(fTuneController.get()));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

void TQZExecNodeComponent::BeginInternalUpdate() {
  fUpdateCookie = nullptr;  // a bracket left open before ends with its cookie
  // Stored before BeginOperation runs, so a change the internal component announces while the
  // bracket opens already counts as made inside it (see FireInternalEvent).
  fUpdateBracket = fInternalAccess ? fInternalAccess->GetUpdateBrackets() : nullptr;
  if (!fUpdateBracket) return;
  try {
    fUpdateBracket->BeginOperation(fUpdateCookie);
  } catch (...) {
    // A bracket that failed to open must not stay in the field, or later changes would be taken
    // for changes inside an update.
    fUpdateBracket = nullptr;
    fUpdateCookie = nullptr;
    throw;
  }
}

void TQZExecNodeComponent::EndInternalUpdate(bool cancel) {
  // The bracket counts as held until it has ended: the changes it announces at its end are
  // changes inside it.
  Ref<IQZOperationBrackets> bracket = fUpdateBracket;
  try {
    // Without a cookie there is nothing to end; the fields are cleared in either case.
    if (bracket && fUpdateCookie) bracket->EndOperation(fUpdateCookie, cancel);
  } catch (...) {
    fUpdateBracket = nullptr;
    fUpdateCookie = nullptr;
    throw;
  }
  fUpdateBracket = nullptr;
  fUpdateCookie = nullptr;
}

// Opens three levels: the node's own update, the internal component's tune bracket and the
// binder's update. EndInnerOperation closes them in the reverse order. If the tune bracket cannot
// be opened, the node's update is closed again as unchanged and the error goes on to the caller.
void TQZExecNodeComponent::BeginInnerOperation() {
  BeginUpdate();
  try {
    fTuneCookie = nullptr;
    fTuneBracket = fInternalAccess ? fInternalAccess->GetTuneBrackets() : nullptr;
    if (fTuneBracket) fTuneBracket->BeginOperation(fTuneCookie);
  } catch (...) {
    fTuneBracket = nullptr;
    fTuneCookie = nullptr;
    EndUpdate(false);
    throw;
  }
  // The node's own bindings are written back once, when the operation ends.
  fPropBinder->BeginUpdate();
  // Remembers that the binder's update is open, so that EndInnerOperation closes it once and does
  // not close one that was never begun.
  fBinderBracket = true;
}

void TQZExecNodeComponent::EndInnerOperation(bool cancelled) {
  // Both are moved out of the fields first, so a call to EndHeldTuneBracket reached from the steps
  // below finds nothing left to end a second time.
  Ref<IQZOperationBrackets> bracket = std::move(fTuneBracket);
  Ref<IQZOperationBracketsCookie> cookie = std::move(fTuneCookie);
  try {
    // The binder ends first, while the tune bracket is still open, so what the bindings write back
    // still falls inside that bracket. Note the opposite senses: the binder and EndUpdate take
    // "changed", EndOperation takes "cancelled".
    if (std::exchange(fBinderBracket, false)) fPropBinder->EndUpdate(!cancelled);
    if (bracket && cookie) bracket->EndOperation(cookie, cancelled);
  } catch (...) {
    EndUpdate(!cancelled);
    throw;
  }
  EndUpdate(!cancelled);
}

// Ends a tune bracket early, before the component it belongs to is replaced or reloaded. The
// EndInnerOperation that follows later finds both fields empty and closes just the binder's and
// the node's update.
void TQZExecNodeComponent::EndHeldTuneBracket() {
  Ref<IQZOperationBrackets> bracket = std::move(fTuneBracket);
  Ref<IQZOperationBracketsCookie> cookie = std::move(fTuneCookie);
  if (bracket && cookie) bracket->EndOperation(cookie, false);
}

void TQZExecNodeComponent::NotifyInputSocketsChange() { Notify(fOnInputSocketsChange); }

void TQZExecNodeComponent::NotifyOutputSocketsChange() { Notify(fOnOutputSocketsChange); }

// fBrackets decides whether the end of an update is announced; Changed() asks it in the same way
// for a single change. Code that changes the node therefore goes through these two and does not
// raise fOnChange itself.
void TQZExecNodeComponent::EndUpdate(bool changed) {
  if (fBrackets.EndUpdate(changed)) Notify(fOnChange);
}

void TQZExecNodeComponent::Changed() {
  if (fBrackets.Changed()) Notify(fOnChange);
}

// The number is the event's index in SubscribeInternal: 0 for a change, 1 for the engine, 2 for
// the input sockets and 3 for the output sockets. The two places must be changed together.
void TQZExecNodeComponent::FireInternalEvent(int which) {
  switch (which) {
    case 0:
      // Without an own configuration only the input ports are the node's: a change inside the
      // update bracket is taken back later (GetUpdateAdapter).
      if (!fSettings->SaveOwnConfiguration && fUpdateBracket) fInputsReload = true;
      Changed();
      break;
    case 1:
      Notify(fOnEngineChange);
      break;
    case 2:
      InternalInputSocketsChanged();
      break;
    default:
      InternalOutputSocketsChanged();
      break;
  }
}

// Drops the old cookies first, so calling it again does not deliver an event twice.
void TQZExecNodeComponent::SubscribeInternal() {
  UnsubscribeInternal();
  // The order is shared with kCalls: the point at index 2, the input sockets, is paired with the
  // call that passes 2 to FireInternalEvent.
  Ref<IQZNotifyDelegateConnectionPoint> points[4] = {
      fInternal->get_OnChange(), fInternal->get_OnEngineChange(),
      fInternal->get_OnInputSocketsChange(), fInternal->get_OnOutputSocketsChange()};
  using TCall = void (*)(void*);
  // Lambdas without a capture convert to plain function pointers, and the node travels as the data
  // pointer. A loop variable could not be captured this way, hence one entry for each event.
  static constexpr TCall kCalls[4] = {
      [](void* d) { static_cast<TQZExecNodeComponent*>(d)->FireInternalEvent(0); },
      [](void* d) { static_cast<TQZExecNodeComponent*>(d)->FireInternalEvent(1); },
      [](void* d) { static_cast<TQZExecNodeComponent*>(d)->FireInternalEvent(2); },
      [](void* d) { static_cast<TQZExecNodeComponent*>(d)->FireInternalEvent(3); }};
  for (int k = 0; k < 4; ++k)
    AdviseMethod(points[k].get(), TQZNotifyMethod{kCalls[k], this}, fInternalCookies[k]);
}

// Has to run before the internal component is swapped or disposed, so that events from its
// teardown do not reach the node.
void TQZExecNodeComponent::UnsubscribeInternal() noexcept {
  for (Ref<IQZDelegateConnectionCookie>& cookie : fInternalCookies) UnadviseCookie(cookie, true);
}

void TQZExecNodeComponent::CreateInternalComponent(Ref<IQZDerivedModelComponentVendor> vendor) {
  // A vendor that is not usable leads to the dummy without an error. Callers that want an error
  // test for it beforehand.
  if (vendor && !IsUsable(vendor.get())) vendor = nullptr;
  Ref<IQZModelComponent> made;
  Ref<IQZObjectConfigWrapper> base;
  TGUID baseNodeGlobalId{};
  bool current = true;
  if (vendor) {
    // Checked before the component is made, so a refused execution target leaves nothing behind.
    CheckExecutionAllowed(TargetsFromStored(vendor->get_Targets()), VendorCaption(vendor.get()));
    Ref<IQZModelComponentVendor> baseVendor = BaseVendorOf(vendor.get());
    Ref<IQZModelComponentFactory> factory =
        baseVendor ? baseVendor->GetComponentFactory() : nullptr;
    made = factory ? factory->CreateComponent() : nullptr;
    // A missing base vendor, a missing factory and a factory that returns null all end in this one
    // error.
    if (!made)
      CreateSenderError(
          this, SourceComponentText(SSourceComponentMalfunctioning, VendorCaption(vendor.get()),
                                    vendor->get_VendorGuid()))
          ->Raise();
    base = BaseConfigurationOf(vendor.get(), current, baseNodeGlobalId);
  } else {
    Ref<TQZDummyInternalComponent> dummy = Make<TQZDummyInternalComponent>(fOwnVendor.get());
    made = Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(dummy.get()));
    base = EmptyConfiguration();
  }
  // Until here no field of the node has changed, so an exception above leaves the previous
  // internal component working.
  ReplaceInternal(std::move(made), std::move(base), baseNodeGlobalId);
  // The vendor may hand out a base copy that is not its newest. The node works with it for now,
  // and CurrentBase asks again later.
  fStale = !current;
}

// Swaps the component and what is built on it. fInternalAccess is not renewed here; for an
// initialized node SetReferencedVendorEx does that right afterwards.
void TQZExecNodeComponent::ReplaceInternal(Ref<IQZModelComponent> component,
                                           Ref<IQZObjectConfigWrapper> base,
                                           const TGUID& baseNodeGlobalId) {
  // The new component's scope becomes a child of the node's before anything is built on the
  // component, so that lookups from inside it can reach the node's services.
  if (Ref<IQZInterfacesScopeContainer> container = component.As<IQZInterfacesScopeContainer>())
    if (Ref<IQZInterfacesScope> scope = container->get_Scope())
      InitializeChildScope(fScope, scope.get());
  EndHeldTuneBracket();
  UnsubscribeInternal();
  // fState works on *fConfiguration, so it goes first, and below it is made again after the
  // configuration.
  fState.reset();
  fConfiguration.reset();
  Ref<IQZModelComponent> old = std::exchange(fInternal, std::move(component));
  fConfiguration.emplace(fInternal.As<IQZConfigPersistEx>(), std::move(base), baseNodeGlobalId);
  // A source that is itself a derived node: its state is the nested level.
  TQZDerivedComponentState* nested = nullptr;
  // Stays null for a source of a plain kind, which has no nested level to follow.
  if (auto* derived = dynamic_cast<TQZDerivedModelComponent*>(fInternal.get()))
    nested = &derived->State();
  fState.emplace(
      *fConfiguration, [this](bool& isCurrent) { return CurrentBase(isCurrent); }, nested);
  fState->OnChangeVendorModified = [this](bool) { Notify(fOnChangeVendorModified); };
  SubscribeInternal();
  // Disposed last, when configuration, state and subscriptions already belong to the new
  // component.
  if (old) DisposeObject(old.get(), false);
}

// Gives the base in use unless the node's copy is marked stale; then the vendor is asked for its
// present one.
Ref<IQZObjectConfigWrapper> TQZExecNodeComponent::CurrentBase(bool& isCurrent) {
  isCurrent = true;
  if (!fVendor || !fStale || HasDummyInternal()) return fConfiguration->Base();
  TGUID baseNode{};
  Ref<IQZObjectConfigWrapper> base = BaseConfigurationOf(fVendor.get(), isCurrent, baseNode);
  if (baseNode != TGUID{}) fConfiguration->SetBaseNodeGlobalId(baseNode);
  // The mark goes only when the vendor says that its copy is current; otherwise the next call asks
  // once more.
  if (isCurrent) fStale = false;
  return base;
}

// Without a vendor the reference is settled when no GUID is stored. A GUID still waiting for its
// source gives false.
bool TQZExecNodeComponent::ReferenceSettled() {
  if (!fVendor) return fSettings->ReferencedVendorGuid == TGUID{};
  return fVendor->get_VendorGuid() == fSettings->ReferencedVendorGuid;
}

// More than a lookup: the mapped GUID is written back into fSettings and stays there even when
// nothing is found. Null covers a scope without a locator, an unknown GUID and a vendor that is
// not a derived one.
Ref<IQZDerivedModelComponentVendor> TQZExecNodeComponent::FindReferencedVendor() {
  // Nodes being copied follow a source that was copied along.
  fSettings->ReferencedVendorGuid = MappedReferencedVendorGuid(fSettings->ReferencedVendorGuid);
  Ref<IQZModelComponentVendorsLocator> locator;
  if (!ScopeFindObject(fScope, locator) || !locator) return nullptr;
  Ref<IQZModelComponentVendor> vendor;
  if (!locator->FindObject(fSettings->ReferencedVendorGuid, vendor) || !vendor) return nullptr;
  return vendor.As<IQZDerivedModelComponentVendor>();
}

Ref<IQZModelComponentVendor> TQZExecNodeComponent::get_ReferencedVendor() {
  return fVendor
             ? Ref<IQZModelComponentVendor>(static_cast<IQZModelComponentVendor*>(fVendor.get()))
             : nullptr;
}

// Null clears the reference. A vendor that is not a derived one raises an error before anything
// has changed.
void TQZExecNodeComponent::set_ReferencedVendor(IQZModelComponentVendor* Vendor) {
  Ref<IQZDerivedModelComponentVendor> derived;
  if (Vendor)
    derived = QueryInterfaceOrRaise<IQZDerivedModelComponentVendor>(Ref<IUnknown>(Vendor));
  SetReferencedVendorEx(std::move(derived), false, true);
}

// With loading set, the checks of the vendor and the start from the source's configuration are
// left out, since the caller lays the stored part over afterwards. With check off, a vendor that
// is not usable ends in the dummy instead of an error, which ReapplyReferencedVendor relies on.
void TQZExecNodeComponent::SetReferencedVendorEx(Ref<IQZDerivedModelComponentVendor> vendor,
                                                 bool loading, bool check) {
  const bool same = SameInstance(vendor.get(), fVendor.get());
  // The same vendor needs no new component, with two exceptions. One is a pending re-creation. The
  // other is clearing a reference that was never found: fVendor is already null while fSettings
  // still holds the stored GUID, so a null vendor must go on for that GUID to be erased.
  if (same && !fReapply && !(!vendor && fSettings->ReferencedVendorGuid != TGUID{})) {
    if (!loading) UpdateConfiguration(false, false);
    return;
  }
  bool usable = false;
  if (!loading && vendor) {
    const std::string caption = VendorCaption(vendor.get());
    usable = IsUsable(vendor.get());
    if (check && !usable)
      CreateSenderError(this, SourceComponentText(SSourceComponentMalfunctioning, caption,
                                                  vendor->get_VendorGuid()))
          ->Raise();
    // Tested regardless of check, so a re-creation too is refused when the vendor is sealed.
    if (Ref<IQZModelComponentVendorMetadata> metadata =
            vendor.As<IQZModelComponentVendorMetadata>();
        metadata && metadata->get_IsSealedVendor())
      CreateSenderError(this, Format(SInheritanceNotPossible, {caption}))->Raise();
  }
  // Only a source that gives an internal component of its own kind is announced.
  if (usable) ReferencedVendorChanging(vendor.get());
  // The new internal component first: a refusal leaves the reference as it was.
  CreateInternalComponent(vendor);
  // The old source forgets the node before the new one learns of it. When a re-creation passes the
  // same vendor, this leaves one registration and not two. A node that ended up with the dummy is
  // not registered.
  if (Ref<IQZDerivedComponentBaseProvider> previous = ProviderOf(fVendor.get()))
    previous->RemoveDerivedComponent(static_cast<IQZExecNodeComponent*>(this));
  fVendor = vendor;
  if (!HasDummyInternal())
    if (Ref<IQZDerivedComponentBaseProvider> provider = ProviderOf(fVendor.get()))
      provider->AddDerivedComponent(static_cast<IQZExecNodeComponent*>(this));
  // A null vendor writes the zero GUID here. A caller that must keep the stored reference, as Load
  // does, has to take it aside first and put it back.
  fSettings->ReferencedVendorGuid = vendor ? vendor->get_VendorGuid() : TGUID{};
  // Read before the flag is cleared, because the matching notification is sent at the end, when
  // the node is consistent again.
  const bool wasStale = fReapply;
  fReapply = false;
  fInputsReload = false;
  // Before the node's first Initialize there is no context to pass on; Initialize then takes care
  // of the component in place.
  if (fInitialized) fInternalAccess = fInternal->Initialize(fContext);
  // A new node's internal component starts as the source is; a load lays its stored part over.
  if (!loading && !HasDummyInternal()) {
    TQZContextValueGuard noViews(IQZCancelModelViewsLoadConfigContext::IID,
                                 NewCancelModelViewsLoadContext().get());
    fConfiguration->InitializeFromBase();
  }
  // Announced once vendor, stored GUID, internal component and access reference agree, so a
  // handler that reads the node back sees the new state.
  ReferencedVendorChanged(loading);
  Changed();
  Notify(fOnEngineChange);
  Notify(fOnInputSocketsChange);
  InternalOutputSocketsChanged();
  if (wasStale) Notify(fOnChangeVendorModified);
  // The node depends on the new source's base node. A load brings its stored link; one that
  // lacks it gets it once the load has settled its nodes. An undo of this node's configuration
  // makes it at once.
  if (!loading || RestoringThisNode()) {
    ReconnectToSource();
  } else if (vendor && ContextHasValue(IQZLoadConfigContext::IID)) {
    // The extra reference keeps the node alive until the handler runs. By then it may be disposed,
    // have lost its source or have received its stored link, so the handler tests all three.
    Ref<IQZExecNodeComponent> self(static_cast<IQZExecNodeComponent*>(this));
    AddConfigLoadedHandler(
        [self, this] {
          if (!IsDisposed() && fVendor && !DependsOnSource()) ReconnectToSource();
        },
        epPriority4);
  }
}

bool TQZExecNodeComponent::RestoringThisNode() {
  Ref<IQZBackupContextEx> backup;
  // A restore of some other object answers false, so during a load only the node that is itself
  // being restored reconnects at once.
  if (!TryGetContextValue(backup) || !backup || !backup->get_ItemFlag()) return false;
  Ref<IUnknown> item = backup->get_Item();
  return item && SameInstance(item.get(), static_cast<IQZExecNodeComponent*>(this));
}

// Null before Initialize, or when the node or its workflow is not of the expected class. The node
// parameter can be set even then, so callers go by the returned workflow.
TQZModelWorkFlow* TQZExecNodeComponent::NodeWorkFlow(Ref<IQZModelNode>& node) {
  if (!fContext || !Supports(fContext, node) || !node) return nullptr;
  auto* object = dynamic_cast<TQZModelNode*>(node.get());
  return object ? dynamic_cast<TQZModelWorkFlow*>(object->WorkFlow()) : nullptr;
}

bool TQZExecNodeComponent::DependsOnSource() {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = NodeWorkFlow(node);
  // Without a workflow there is nothing to link in; the answer is true so that the load handler
  // does not try to reconnect.
  return !flow || flow->IsDependentNodeLinked(node.get());
}

void TQZExecNodeComponent::ReconnectToSource() {
  Ref<IQZModelNode> node;
  if (TQZModelWorkFlow* flow = NodeWorkFlow(node))
    flow->ReconnectDependentNode(node.get(), true, false);
}

// Marks and announces, but creates nothing: the re-creation waits for UpdateConfiguration. A
// repeated call sends no second notification, and a call while a load is still settling the
// reference, or after disposal, is ignored.
void TQZExecNodeComponent::InvalidateReferencedVendor() {
  if (fResolving || !fState || fReapply) return;
  fReapply = true;
  Notify(fOnChangeVendorModified);
}

void TQZExecNodeComponent::HoldConfiguration() {
  if (HasDummyInternal()) return;  // nothing of the node's own, or Held already keeps it
  // The tree takes the scheme type of the current configuration, so what WriteInternal writes can
  // be read back by LoadInternal after the component has been replaced.
  Ref<IQZConfigSchemeType> type = fConfiguration->SchemeType();
  Ref<IQZConfig> tree = CreateConfig(kObjectConfigElementName, type.get());
  Ref<IQZConfigWriterElement> root = tree->get_Elements()->Add(kObjectConfigElementName, nullptr);
  WriteInternal(root.get());
  auto held = Make<TQZObjectConfigWrapper>(tree);
  fSettings->Held = Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(held.get()));
}

// Held is cleared after the load has succeeded; if the load throws, the stored part is still
// there.
void TQZExecNodeComponent::RestoreHeldConfiguration() {
  Ref<IQZObjectConfigWrapper> held = fSettings->Held;
  LoadInternal(RootOf(held.get()).get());
  fSettings->Held = nullptr;
}

// Order matters: the node's part is written to Held while the old internal component exists,
// because SetReferencedVendorEx disposes of it.
void TQZExecNodeComponent::ReapplyReferencedVendor() {
  Ref<IQZDerivedModelComponentVendor> vendor = fVendor;
  const bool usable = vendor && IsUsable(vendor.get());
  HoldConfiguration();
  SetReferencedVendorEx(vendor, false, false);
  // A vendor that is not usable leaves the placeholder; Held keeps the node's part meanwhile.
  if (usable && !HasDummyInternal()) RestoreHeldConfiguration();
}

// Returns false, without touching the internal component, when no reference is stored, when the
// source is not found or not usable, or when its own state is not settled yet; the caller may try
// again later.
bool TQZExecNodeComponent::RestoreReferencedVendor() {
  if (!fState || fSettings->ReferencedVendorGuid == TGUID{}) return false;
  Ref<IQZDerivedModelComponentVendor> vendor = FindReferencedVendor();
  if (!vendor || !IsUsable(vendor.get())) return false;
  if (Ref<IQZModelComponentState> state = vendor.As<IQZModelComponentState>();
      state && !state->IsOutputsSynchronized())
    return false;
  TQZLoadConfigFrame frame;
  BeginUpdate();
  try {
    // Passed as not loading, so the vendor is fully checked and the node is linked to its source.
    // The component then starts as the source is, and the held part is laid over it.
    SetReferencedVendorEx(vendor, false, true);
    RestoreHeldConfiguration();
    frame.Finish();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
  return true;
}

// Three tests, each with its own error: a source is set, its chain is usable, and the locator
// still returns this very vendor for the stored GUID. A different vendor found under the same GUID
// counts as not available.
void TQZExecNodeComponent::VerifyReferencedVendor() {
  if (!fVendor) CreateSenderError(this, SSourceComponentNotSet)->Raise();
  const std::string caption = VendorCaption(fVendor.get());
  if (!IsUsable(fVendor.get()))
    CreateSenderError(this, SourceComponentText(SSourceComponentMalfunctioning, caption,
                                                fSettings->ReferencedVendorGuid))
        ->Raise();
  Ref<IQZModelComponentVendorsLocator> locator;
  Ref<IQZModelComponentVendor> found;
  if (!ScopeFindObject(fScope, locator) || !locator ||
      !locator->FindObject(fSettings->ReferencedVendorGuid, found) ||
      !SameInstance(found.get(), static_cast<IQZModelComponentVendor*>(fVendor.get())))
    CreateSenderError(this, SourceComponentText(SSourceComponentNotAvailable, caption,
                                                fSettings->ReferencedVendorGuid))
        ->Raise();
}

// The argument is ignored: the question is passed to the internal component's kind with the
// internal component itself. The dummy, or a kind without this metadata, gives false.
bool TQZExecNodeComponent::QueryActivateFlag(IQZModelComponent*) {
  if (HasDummyInternal()) return false;
  Ref<IQZModelComponentVendor> kind = fInternal->GetComponentVendor();
  Ref<IQZModelComponentActivateMetadata> metadata;
  if (!kind ||
      kind->QueryInterface(IQZModelComponentActivateMetadata::IID, metadata.put_void()) != S_OK)
    return false;
  return metadata->QueryActivateFlag(fInternal.get());
}

void TQZExecNodeComponent::ExecuteEx(IUnknown* context) {
  // Checked at every run, because the source can disappear without the node having been updated
  // since. It also keeps the dummy from being run in the source's place.
  VerifyReferencedVendor();
  if (Ref<IQZActivatable> activatable = fInternal.As<IQZActivatable>())
    activatable->ExecuteEx(context);
}

void TQZExecNodeComponent::Deactivate() {
  // No check of the source here, so a component that was activated can still be deactivated after
  // its source has gone.
  if (Ref<IQZDeactivatable> deactivatable = fInternal.As<IQZDeactivatable>())
    deactivatable->Deactivate();
}

void TQZExecNodeComponent::set_SaveOwnConfiguration(bool Value) {
  if (fSettings->SaveOwnConfiguration == Value) return;
  fSettings->SaveOwnConfiguration = Value;
  // An own configuration kept while the source is missing is not the node's any more.
  if (!Value) fSettings->Held = nullptr;
  // Switching off gives up the node's differences apart from the input ports. Switching on needs
  // no reload: the configuration stays as it is and is saved whole from then on.
  if (!Value && !HasDummyInternal()) {
    EndHeldTuneBracket();
    // An own configuration did not follow the source: its copy is fetched again.
    fStale = true;
    ReloadKeepingInputs();
  }
  Changed();
}

// Lost means that the locator no longer returns this vendor instance for the stored GUID. Without
// a locator nothing can be said, and the answer is false.
bool TQZExecNodeComponent::IsSourceLost() {
  if (HasDummyInternal() || !fVendor) return false;
  Ref<IQZModelComponentVendorsLocator> locator;
  Ref<IQZModelComponentVendor> found;
  return ScopeFindObject(fScope, locator) && locator &&
         !(locator->FindObject(fSettings->ReferencedVendorGuid, found) &&
           SameInstance(found.get(), static_cast<IQZModelComponentVendor*>(fVendor.get())));
}

bool TQZExecNodeComponent::get_VendorModified() {
  if (!fState) return false;
  // Four independent reasons: an outdated copy of the base, a pending re-creation, what fState
  // itself reports, and a lost source.
  return fStale || fReapply || fState->VendorModified() || IsSourceLost();
}

void TQZExecNodeComponent::MarkVendorModified() {
  if (!fState) return;  // disposed
  fState->MarkVendorModified();
  // An own configuration does not follow the source, so its copy is not marked here;
  // set_SaveOwnConfiguration marks it when the node goes back to following.
  if (!fSettings->SaveOwnConfiguration) fStale = true;
}

// One call settles one thing, the gravest first: a lost source is dropped, else a pending
// re-creation is made, else fState updates the configuration. The unnamed second argument has no
// effect here.
void TQZExecNodeComponent::UpdateConfiguration(bool AcceptOnly, bool) {
  if (!fState) return;
  if (IsSourceLost()) {
    // The source's vendor is gone or replaced: back to no source.
    SetReferencedVendorEx(nullptr, false, true);
    return;
  }
  if (fReapply) {
    ReapplyReferencedVendor();
    return;
  }
  BeginUpdate();
  try {
    fState->UpdateConfiguration(AcceptOnly);
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(true);
}

void TQZExecNodeComponent::ResetConfiguration() {
  if (fState) fState->ResetConfiguration();
  // A reload still pending is dropped along with the reset.
  fInputsReload = false;
}

// Brings the node back to the source while keeping its input ports. The ports are saved as
// differences from the base in use, the base is moved to the newest copy, and the differences are
// loaded over it. Say the base has port A and the node added B: the tree holds B. If the source
// has gained C meanwhile, the result is A, C and B.
void TQZExecNodeComponent::ReloadKeepingInputs() {
  Ref<IQZConfigSchemeType> type = fConfiguration->SchemeType();
  Ref<IQZConfig> tree = CreateConfig(kObjectConfigElementName, type.get());
  Ref<IQZConfigWriterElement> root = tree->get_Elements()->Add(kObjectConfigElementName, nullptr);
  Ref<IQZModelInputSocketItems> inputs = fInternal->get_InputSockets();
  if (Ref<IQZConfigPersistEx> persist = inputs ? inputs.As<IQZConfigPersistEx>() : nullptr)
    SaveInputSockets(root.get(), persist.get(), RootOf(fConfiguration->Base().get()).get());
  // The input ports (their differences from the base in use) go over the source's newest copy.
  bool current = true;
  Ref<IQZObjectConfigWrapper> base = CurrentBase(current);
  // The differences must have been taken before this line: once the base is replaced, they would
  // be measured against the wrong copy.
  if (base && fConfiguration->IsOtherBase(base.get())) fConfiguration->Update(base, true);
  // As a reset: objects of the internal component that carry their own identity (derived
  // vendors inside it) keep their GUIDs; the output ports stay as they are while it loads.
  Ref<IQZModelOutputSocketItems> outputs = fInternal->get_OutputSockets();
  Ref<TQZLoadModelSocketsConfigurationContext> sockets =
      Make<TQZLoadModelSocketsConfigurationContext>(
          outputs ? outputs.As<IQZModelSocketItems>() : nullptr, false);
  TQZContextValueGuard keepOutputs(
      IQZLoadModelSocketsConfigurationContext::IID,
      static_cast<IQZLoadModelSocketsConfigurationContext*>(sockets.get()));
  Ref<IQZConfigReaderElement> differences = root.As<IQZConfigReaderElement>();
  // The differences are loaded inside the reset's callback, so they are part of the reset and not
  // a second change on top of it.
  fConfiguration->Reset([&] {
    TQZContextValueGuard noViews(IQZCancelModelViewsLoadConfigContext::IID,
                                 NewCancelModelViewsLoadContext().get());
    fConfiguration->Load(differences.get());
  });
  fInputsReload = false;
}

// ---------------------------------------------------------------------------------------
// Stored form

Ref<IQZConfigSchemeType> TQZExecNodeComponent::get_SchemeType() {
  return TQZExecNodeSettings::PublishedSchemeType();
}

// Serves both Save and HoldConfiguration, so what is held in memory has the same form as what is
// stored.
void TQZExecNodeComponent::WriteInternal(IQZConfigWriterElement* element) {
  if (fSettings->SaveOwnConfiguration) {
    fConfiguration->Save(element);
    return;
  }
  Ref<IQZModelInputSocketItems> inputs = fInternal->get_InputSockets();
  if (Ref<IQZConfigPersistEx> persist = inputs ? inputs.As<IQZConfigPersistEx>() : nullptr)
    SaveInputSockets(element, persist.get(), RootOf(fConfiguration->Base().get()).get());
}

void TQZExecNodeComponent::Save(IQZConfigWriterElement* writer) {
  // Without a vendor the GUID in fSettings stays as it was read, so a node whose source was not
  // found keeps its reference through a save.
  if (fVendor) fSettings->ReferencedVendorGuid = fVendor->get_VendorGuid();
  // With the dummy in place no writer is set, so the dummy's content does not go into the save as
  // the node's own.
  if (!HasDummyInternal()) {
    fSettings->InternalType = fConfiguration->SchemeType();
    fSettings->WriteInternal = [this](IQZConfigWriterElement* e) { WriteInternal(e); };
  }
  // The writer captures this and is meant for this one call, so it and the type are cleared on
  // success and on failure alike.
  try {
    fSettings->Save(writer);
  } catch (...) {
    fSettings->WriteInternal = nullptr;
    fSettings->InternalType = nullptr;
    throw;
  }
  fSettings->WriteInternal = nullptr;
  fSettings->InternalType = nullptr;
  // The node's own bindings: without them a binding made on the node would be lost with the
  // save and its settings run with their stored values.
  SavePropBinderElement(writer, fPropBinder.get());
}

void TQZExecNodeComponent::LoadInternal(IQZConfigReaderElement* element) {
  TQZContextValueGuard noViews(IQZCancelModelViewsLoadConfigContext::IID,
                               NewCancelModelViewsLoadContext().get());
  // Nothing stored: a node that follows its source takes the source's configuration, while one
  // with its own configuration keeps the component as it was created.
  if (!element) {
    if (!fSettings->SaveOwnConfiguration) fConfiguration->InitializeFromBase();
    return;
  }
  if (fSettings->SaveOwnConfiguration) {
    fConfiguration->Load(element);
    return;
  }
  // Only the input ports are the node's: objects of the source that carry their own identity
  // take fresh GUIDs, as in a copy of the source.
  TGUID baseNode{};
  if (Ref<IQZDerivedComponentBaseProvider> provider = ProviderOf(fVendor.get()))
    baseNode = provider->get_BaseNodeGlobalID();
  auto clone = Make<TQZCloneComponentInitializeContext>(baseNode);
  // Registered until the end of the method, so objects created during the load find the copy's
  // context.
  TQZCloneContextRegistration registration(clone.get());
  // What the internal component's objects settle at the end of the load, they settle with the
  // pairs of this copy (its own derived vendors).
  auto* load = BeginLoadConfig<TQZExecNodeComponentLoadConfigContext>();
  load->SetCloneContext(Ref<IQZCloneComponentInitializeContext>(
      static_cast<IQZCloneComponentInitializeContext*>(clone.get())));
  // Finish runs after a successful load, while EndLoadConfig runs on both paths, so a failed load
  // does not leave its context open.
  try {
    fConfiguration->Load(element);
    load->Finish();
  } catch (...) {
    EndLoadConfig(load);
    throw;
  }
  EndLoadConfig(load);
}

// Settings and own bindings are read first, then the reference takes one of three ways: no source
// stored, a source that is ready and is taken at once, or one that has to wait for the end of the
// load. In the last case the stored part stays in Held.
void TQZExecNodeComponent::Load(IQZConfigReaderElement* reader) {
  BeginUpdate();
  try {
    fSettings->Load(reader);
    LoadPropBinderElement(reader, fPropBinder.get());
    if (fSettings->ReferencedVendorGuid == TGUID{}) {
      fSettings->Held = nullptr;
      if (fVendor) SetReferencedVendorEx(nullptr, true, true);
    } else {
      Ref<IQZDerivedModelComponentVendor> vendor = FindReferencedVendor();
      if (vendor && Resolves(vendor.get()) && IsUsable(vendor.get())) {
        SetReferencedVendorEx(vendor, true, true);
        Ref<IQZObjectConfigWrapper> held = fSettings->Held;
        LoadInternal(RootOf(held.get()).get());
        fSettings->Held = nullptr;
      } else {
        // Kept as read (written back unchanged) until the source is found; a source referenced
        // before goes, so nothing of it is run or saved in the stored one's place.
        if (fVendor) {
          // SetReferencedVendorEx with null writes the zero GUID into the settings, so the
          // reference just read is taken aside and put back afterwards.
          const TGUID stored = fSettings->ReferencedVendorGuid;
          Ref<IQZObjectConfigWrapper> held = fSettings->Held;
          SetReferencedVendorEx(nullptr, true, true);
          fSettings->ReferencedVendorGuid = stored;
          fSettings->Held = held;
        }
        // Handlers for the end of a load need a load in progress. Without one, the reference stays
        // stored, and RestoreReferencedVendor can pick it up later.
        if (ContextHasValue(IQZLoadConfigContext::IID)) {
          Ref<IQZExecNodeComponent> self(static_cast<IQZExecNodeComponent*>(this));
          AddConfigLoadedExHandler(
              [self, this](bool force) { return IsDisposed() || ResolveAfterLoad(force); },
              epPriority1);
        }
      }
      // Until the end of the load settles the reference, a change of the source's kind needs
      // no re-creation (the load makes the internal component from the vendor as it is then).
      if (ContextHasValue(IQZLoadConfigContext::IID)) {
        // While this is set, InvalidateReferencedVendor does nothing. The handler below clears it
        // once the source is usable, or in any case when it is called with force.
        fResolving = true;
        Ref<IQZExecNodeComponent> self(static_cast<IQZExecNodeComponent*>(this));
        AddConfigLoadedExHandler(
            [self, this](bool force) {
              if (IsDisposed()) return true;
              fResolving = !force && (!fVendor || !IsUsable(fVendor.get()));
              return !fResolving;
            },
            epPriority7);
      }
    }
  } catch (...) {
    // Reported as changed even on failure, because settings or bindings may already have been
    // replaced.
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

// Returns true once the source is in place and the stored part is loaded. Without force, a source
// that is missing or not ready gives a quiet false. With force, a missing one is reported and an
// unready one is tried as it is.
bool TQZExecNodeComponent::ResolveAfterLoad(bool force) {
  Ref<IQZDerivedModelComponentVendor> vendor = FindReferencedVendor();
  if (!vendor) {
    if (force)
      ReportSourceComponentNotFound(fSettings->ReferencedVendorGuid, RestoringThisNode(), this);
    return false;
  }
  if (!force && !(Resolves(vendor.get()) && IsUsable(vendor.get()))) return false;
  BeginUpdate();
  try {
    SetReferencedVendorEx(vendor, true, true);
    // Reached with force when the vendor is not usable: CreateInternalComponent then chose the
    // dummy. The error is queued or raised, and Held keeps the stored part.
    if (HasDummyInternal()) {
      QueueOrRaise(*CreateSenderError(this, SInternalComponentNotLoaded), false);
      EndUpdate(true);
      return false;
    }
    Ref<IQZObjectConfigWrapper> held = fSettings->Held;
    LoadInternal(RootOf(held.get()).get());
    fSettings->Held = nullptr;
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
  return true;
}

// ---------------------------------------------------------------------------------------
// Interfaces and lifetime

HRESULT TQZExecNodeComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The node's own interfaces come first, so the internal component cannot take over one that the
  // node implements itself.
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  if (iid == IQZInterfaceInfo::IID || iid == IQZModelComponentInfo::IID) {
    // The method is noexcept, so an exception leaving it would end the program; it is turned into
    // "no such interface".
    try {
      Ref<IQZInterfaceInfo> info = ::qz::GetInterfaceInfo(TypeInfoOf<IQZExecNodeComponent>());
      return info ? info->QueryInterface(iid, obj) : E_NOINTERFACE;
    } catch (...) {
      return E_NOINTERFACE;
    }
  }
  // The source kind's interfaces are the internal component's (a condition source's routing).
  // Over a derived source those of the kind its chain ends in, which each derived level passes
  // down; a level's own interfaces (its references, its identity) are not the execute node's.
  if (HasDummyInternal()) return hr;
  IQZModelComponent* kind = fInternal.get();
  // Goes down through the derived levels to the kind at the end. If the internal component is a
  // derived level over another one over a plain component K, the loop stops at K. K decides
  // whether the interface belongs to the kind, but the query below goes to fInternal, so the
  // levels in between still take part.
  while (auto* level = dynamic_cast<TQZDerivedModelComponent*>(kind))
    kind = level->InnerComponent().get();
  if (kind && InnerAnswersKindInterface(kind, iid)) return fInternal->QueryInterface(iid, obj);
  return hr;
}

// Listeners are told while the node is still whole, before DoDispose takes it apart. A handler's
// exception is logged, since it may not leave this noexcept method and should not stop the
// disposal.
void TQZExecNodeComponent::BeforeDispose() noexcept {
  TQZImplements::BeforeDispose();
  if (!fOnDispose) return;
  try {
    fOnDispose->Notify(static_cast<IQZExecNodeComponent*>(this));
  } catch (const std::exception& e) {
    LogException(llError, e);
  } catch (...) {
    LogError("Unknown exception in an OnDispose handler");
  }
}

// Takes the node apart from the outside in: subscriptions first, so that nothing below calls back
// into it, then the binder wrapper before the binder it forwards to, then brackets, source and
// internal component. The connection points and the scope go last.
void TQZExecNodeComponent::DoDispose() {
  UnsubscribeInternal();
  UnadviseCookie(fBinderCookie, true);
  if (Ref<TQZExecNodePropBinderWrapper> wrapper = std::exchange(fBinderWrapper, nullptr))
    DisposeObject(static_cast<IQZComponentPropBinder*>(wrapper.get()), false);
  if (Ref<TQZComponentPropBinder> binder = std::exchange(fPropBinder, nullptr))
    DisposeObject(static_cast<IQZComponentPropBinder*>(binder.get()), false);
  fUpdateBracket = nullptr;
  fUpdateCookie = nullptr;
  fTuneBracket = nullptr;
  fTuneCookie = nullptr;
  ExchangeClear(fUpdateAdapter, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
  ExchangeClear(fTuneAdapter, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
  // The source must forget the node before the reference to it is dropped. A standard exception
  // here is logged so that the remaining fields are still released.
  if (Ref<IQZDerivedComponentBaseProvider> provider = ProviderOf(fVendor.get())) {
    try {
      provider->RemoveDerivedComponent(static_cast<IQZExecNodeComponent*>(this));
    } catch (const std::exception& e) {
      LogException(llError, e);
    }
  }
  fVendor = nullptr;
  fInternalAccess = nullptr;
  // The state goes before the configuration it was built on, and both go before the internal
  // component is disposed.
  fState.reset();
  fConfiguration.reset();
  if (Ref<IQZModelComponent> internal = std::exchange(fInternal, nullptr))
    DisposeObject(internal.get(), false);
  FreeOwned(fOnChange);
  FreeOwned(fOnEngineChange);
  FreeOwned(fOnInputSocketsChange);
  FreeOwned(fOnOutputSocketsChange);
  FreeOwned(fOnChangeVendorModified);
  FreeOwned(fOnDispose);
  FreeOwned(fScope);
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The node kind

void TQZExecNodeComponentVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZFlowControlModelComponentVendorGroup>());
}

TQZExecNodeComponentVendor::~TQZExecNodeComponentVendor() {
  // References to the list count on the vendor, so none is left now.
  if (TQZModelInputSocketDefItems* defs = fInputSocketDefs.exchange(nullptr)) defs->Free();
}

// Builds the list on first use without a lock. Several threads may build one at the same time, but
// a single list is published and the others are freed.
Ref<IQZModelInputSocketDefItems> TQZExecNodeComponentVendor::GetInputSocketDefs() {
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished list.
  if (TQZModelInputSocketDefItems* defs = fInputSocketDefs.load(std::memory_order_acquire))
    return Ref<IQZModelInputSocketDefItems>(defs);
  Ref<IQZModelInputSocketDefVendor> kind;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZDependentNodeInputSocketDefVendor::IID, kind);
  Ref<IQZModelInputSocketDef> def = kind->GetInputSocketDefFactory()->CreateInputSocketDef();
  auto* made = New<TQZModelInputSocketDefItems>(this);
  TQZInterfacesScope* scope = Scope();
  made->SetScope(scope ? scope->AsScope() : nullptr);
  // The list is not published yet, so on an exception nobody else can hold it and it is freed
  // here.
  try {
    made->AddSocketDef(kBaseNodePortName, SBaseNodePortCaption, def.get(), true);
  } catch (...) {
    made->Free();
    throw;
  }
  // On a failed exchange this receives the published pointer. If threads A and B both build a list
  // and A stores first, B finds A's list here, frees its own and returns A's.
  TQZModelInputSocketDefItems* expected = nullptr;
  if (fInputSocketDefs.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    return Ref<IQZModelInputSocketDefItems>(made);
  }
  made->Free();  // another thread published its list first
  return Ref<IQZModelInputSocketDefItems>(expected);
}

bool TQZExecNodeComponentVendor::QueryActivateFlag(IQZModelComponent* Component) {
  return ComponentActivateFlag(Component);
}

// Follows the path from the execute node to its source vendor, from there to the base component
// and on to the node that holds it. A gap anywhere on that path means that no link is needed.
Ref<IQZModelNode> TQZExecNodeComponentVendor::NeedDependenceLink(IQZModelComponent* Component) {
  Ref<IQZExecNodeComponent> exec;
  if (!Component || !Supports(Component, exec)) return nullptr;
  Ref<IQZModelComponentVendor> referenced = exec->get_ReferencedVendor();
  Ref<IQZDerivedModelComponentVendor> vendor =
      referenced ? referenced.As<IQZDerivedModelComponentVendor>() : nullptr;
  Ref<IQZModelComponent> base = vendor ? vendor->get_BaseComponent() : nullptr;
  Ref<IQZModelNode> node;
  if (!base || !ScopeTryGetObject(base.get(), node) || !node) return nullptr;
  // While nodes move, only a base node of the execute node's own workflow: a node moved on its
  // own would otherwise link over the border to a base node that is still to move. The move
  // puts back the links it carries itself, where the module reaches their source.
  if (ContextHasValue(IQZModelNodesMoveContext::IID)) {
    Ref<IQZModelNode> own;
    auto* ownObject =
        ScopeTryGetObject(Component, own) ? dynamic_cast<TQZModelNode*>(own.get()) : nullptr;
    auto* baseObject = dynamic_cast<TQZModelNode*>(node.get());
    // Applies when both workflow nodes are known; if either is not, the base node is returned as
    // it would be outside a move.
    if (ownObject && baseObject && ownObject->WorkFlow() != baseObject->WorkFlow()) return nullptr;
  }
  return node;
}

// The requested interface id is not used: the caller gets the component's IUnknown and queries it
// for what it needs.
Ref<IUnknown> TQZExecNodeComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  Ref<TQZExecNodeComponent> component = Make<TQZExecNodeComponent>(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZExecNodeComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZExecNodeComponent*>(component.get()));
}

namespace {
// Shared by registration and removal: FinalizeExecNodeKind passes this same object's address, so
// it has to live as long as the kind is registered.
TQZRegisteredSingletonRegistration gExecNodeReg;
}  // namespace

void RegisterExecNodeKind() {
  RegisterVendorClass<TQZExecNodeComponentVendor>(ModelComponentVendors(), gExecNodeReg);
  RegisterTargetVendor(cteExecNode, kExecNodeComponentVendorGuid, SExecNodeCaptionFormat);
}

// Undoes RegisterExecNodeKind in the reverse order. An exception from the removal is swallowed
// because the function is noexcept, and the registration record is finalized in any case.
void FinalizeExecNodeKind() noexcept {
  UnregisterTargetVendor(cteExecNode);
  try {
    ModelComponentVendors().RemoveRegistration(&gExecNodeReg);
  } catch (...) {
  }
  gExecNodeReg.Finalize();
}

}  // namespace qz
