/*
 * Runs a workflow port from its one-time initialization through configuration, activation, change
 * notices and disposal. The base port keeps an atomic status that the operation and activation
 * brackets move along, and that is otherwise worked out again from the configuration. Changes
 * inside an update bracket are gathered in fUpdate and announced when the bracket ends. Input
 * ports add a settable input and constraints built from their definition; output ports add their
 * own definition and reference types. Access references reach a port only while it lives. The
 * vendor lists at the end fill their mapping when their locator is first fetched.
 */
#include "model/ports/ports.h"

#include <exception>
#include <utility>

#include "config/persist_helpers.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/atomics.h"
#include "model/constraints/constraint_items.h"
#include "model/vendors/mapped_vendors.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZModelSocketAccessReference

TQZModelSocket* TQZModelSocketAccessReference::LivePort(Ref<IUnknown>& keep) noexcept {
  TQZObject* obj = nullptr;
  // keep holds the target while the raw pointer is in use, so callers declare it first and let it
  // live to the end of the method. A target that is gone, or that is no TQZModelSocket, gives
  // nullptr.
  if (!TryGetTargetObject(keep, obj)) return nullptr;
  return dynamic_cast<TQZModelSocket*>(obj);
}

// Gives nil when the port is gone and also when it is disposed but still referenced, because
// GetOperationBrackets refuses then. Callers have to test the result.
Ref<IQZOperationBrackets> TQZModelSocketAccessReference::get_OperationBrackets() {
  Ref<IUnknown> keep;
  TQZModelSocket* port = LivePort(keep);
  return port ? port->GetOperationBrackets() : nullptr;
}

Ref<IQZBracketedActivatable> TQZModelSocketAccessReference::get_Activatable() {
  Ref<IUnknown> keep;
  TQZModelSocket* port = LivePort(keep);
  return port ? port->GetActivatable() : nullptr;
}

void TQZModelSocketAccessReference::ResetStatus() {
  Ref<IUnknown> keep;
  if (TQZModelSocket* port = LivePort(keep)) port->ResetStatus();
}

// Does nothing for a port that is gone. A live port may put the disposal off until its operation
// bracket ends.
void TQZModelSocketAccessReference::RequestDispose() {
  Ref<IUnknown> keep;
  if (TQZModelSocket* port = LivePort(keep)) port->RequestDispose();
}

bool TQZModelInputSocketAccessReference::get_Optional() {
  Ref<IUnknown> keep;
  TQZModelSocket* port = LivePort(keep);
  return port && port->get_SocketParameters().Contains(spOptional);
}

// Reads the whole parameter set, changes one flag and hands the set back: {spMultiple} is passed
// on as {spMultiple, spOptional} for true. The cast limits this to input ports; for another port,
// or one that is gone, the call has no effect.
void TQZModelInputSocketAccessReference::set_Optional(bool Value) {
  Ref<IUnknown> keep;
  auto* port = dynamic_cast<TQZModelInputSocket*>(LivePort(keep));
  if (!port) return;
  TQZSocketParameters params = port->get_SocketParameters();
  if (Value) {
    params.Include(spOptional);
  } else {
    params.Exclude(spOptional);
  }
  port->SetOptionalParameters(params);
}

// ---------------------------------------------------------------------------------------
// TQZModelSocket

TQZModelSocket::TQZModelSocket()
    : fScope(TQZInterfacesScope::Create(static_cast<IQZInterfacesScopeContainer*>(this))),
      fOnChange(New<TQZBooleanDelegateConnectionPoint>()),
      fOnStatusChange(New<TQZNotifyExDelegateConnectionPoint>()),
      fOnItemCountChange(New<TQZNotifyExDelegateConnectionPoint>()) {}

// The connection points are freed here and not in DoDispose, so a port that is disposed but still
// referenced can go on handing them out.
TQZModelSocket::~TQZModelSocket() {
  if (auto* p = std::exchange(fOnChange, nullptr)) p->Free();
  if (auto* p = std::exchange(fOnStatusChange, nullptr)) p->Free();
  if (auto* p = std::exchange(fOnItemCountChange, nullptr)) p->Free();
}

// Each pointer is swapped for null before its object is freed, so a second pass finds nothing to
// free and the getters that test these fields see null. The base class is disposed last, after
// everything that belongs to the port.
void TQZModelSocket::DoDispose() {
  if (auto* a = fOperationBrackets.exchange(nullptr)) a->Free();
  if (auto* a = fActivatable.exchange(nullptr)) a->Free();
  if (IQZModelSocketInfo* info = fSocketInfo.exchange(nullptr)) info->Release();
  if (TQZInterfacesScope* s = std::exchange(fScope, nullptr)) s->Free();
  fSocketDef.reset();
  TQZConfigPersistImplements::DoDispose();
}

// The information and reference interfaces are answered by separate objects made on demand; the
// rest goes to the base class. The method is noexcept, so an exception from building such an
// object has to become E_UNEXPECTED here, or the process would terminate.
HRESULT TQZModelSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZModelSocketInfo::IID || iid == IQZInterfaceInfo::IID || iid == IQZTypeInfo::IID) {
    try {
      Ref<IQZModelSocketInfo> info = GetSocketInfo();
      if (!info) return E_NOINTERFACE;
      return info->QueryInterface(iid, obj);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  // detach leaves the reference count as it is, so the caller receives the one reference that a
  // successful query owes it.
  if (iid == IQZModelSocketReference::IID) {
    try {
      Ref<IQZModelSocketReference> r = GetSocketReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZConfigPersistImplements::DoQueryInterface(iid, obj);
}

Ref<IQZInterfacesScope> TQZModelSocket::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

Ref<IQZClassVendor> TQZModelSocket::get_Vendor() {
  Ref<IQZModelSocketVendor> vendor = GetVendor();
  return vendor ? Ref<IQZClassVendor>(vendor.get()) : nullptr;
}

Ref<IQZModelSocketDefVendor> TQZModelSocket::get_SocketDefVendor() {
  return fSocketDef ? fSocketDef->GetSocketDefVendor() : nullptr;
}

Ref<IQZBooleanDelegateConnectionPoint> TQZModelSocket::get_OnChange() {
  return fOnChange ? Ref<IQZBooleanDelegateConnectionPoint>(fOnChange) : nullptr;
}

Ref<IQZNotifyExDelegateConnectionPoint> TQZModelSocket::get_OnStatusChange() {
  return fOnStatusChange ? Ref<IQZNotifyExDelegateConnectionPoint>(fOnStatusChange) : nullptr;
}

Ref<IQZNotifyExDelegateConnectionPoint> TQZModelSocket::get_OnItemCountChange() {
  return fOnItemCountChange ? Ref<IQZNotifyExDelegateConnectionPoint>(fOnItemCountChange) : nullptr;
}

// Yields only ssConfigured, ssPartlyConfigured or ssInactive. The running states come from
// SetStatus alone.
TQZSocketStatus TQZModelSocket::ConfigStatus() {
  switch (GetConfigState()) {
    case TQZModelSocketConfigState::Configured:
      return ssConfigured;
    case TQZModelSocketConfigState::PartlyConfigured:
      return ssPartlyConfigured;
    case TQZModelSocketConfigState::NotConfigured:
      break;
  }
  return ssInactive;
}

// A stored status from ssActive upward is returned as it stands. A lower one may be out of date,
// so it is worked out again from the configuration and written back without a notice to listeners.
TQZSocketStatus TQZModelSocket::get_Status() {
  if (IsDisposed()) return ssInactive;
  uint8_t current = fStatus.load();
  for (;;) {
    if (current >= ssActive) return static_cast<TQZSocketStatus>(current);
    const uint8_t next = ConfigStatus();
    // Fails when another thread changed the status meanwhile, or spuriously as the weak form may.
    // In both cases current is reloaded, so the next pass starts from the newer value and a status
    // such as ssActive is not overwritten.
    if (fStatus.compare_exchange_weak(current, next)) return static_cast<TQZSocketStatus>(next);
  }
}

// The exchange makes one caller the owner of each change: setting ssActive twice notifies
// listeners once. The new status is stored before the notice goes out.
void TQZModelSocket::SetStatus(TQZSocketStatus status) {
  if (fStatus.exchange(status) == status) return;
  if (fOnStatusChange) fOnStatusChange->Notify(GetUnknownEntry());
}

void TQZModelSocket::StoreConfigStatus() { fStatus.store(ConfigStatus()); }

// Listeners are told of ssInactive first, then the port is reset, and last the status that follows
// from the configuration is stored silently. A configured port that was active thus ends at
// ssConfigured after a single notice.
void TQZModelSocket::ResetStatus() {
  SetStatus(ssInactive);
  DoReset(true);
  StoreConfigStatus();
}

void TQZModelSocket::BeginUpdate() { fUpdate.Begin(); }

// The level test makes an unmatched call harmless to the count. Passing false as notify ends the
// bracket without asking for a notice on its behalf.
void TQZModelSocket::EndUpdate(bool notify) {
  if (fUpdate.Level() <= 0) return;  // no bracket open
  if (fUpdate.End(notify) && fOnChange) fOnChange->Notify(get_Marked());
}

// A change makes the current status obsolete, so the port is reset, with two exceptions. A marked
// port is in the middle of its activation preparation, and in ssConfiguring or ssOpening the
// change belongs to the running step, which would be undone by a reset.
void TQZModelSocket::Changed() {
  if (!get_Marked()) {
    const TQZSocketStatus status = get_Status();
    if (status != ssConfiguring && status != ssOpening) ResetStatus();
  }
  // The result of fUpdate.Changed decides whether the notice goes out now; inside an update
  // bracket it is left to EndUpdate.
  if (fUpdate.Changed() && fOnChange) fOnChange->Notify(get_Marked());
}

void TQZModelSocket::ItemCountChanged() {
  if (fOnItemCountChange) fOnItemCountChange->Notify(GetUnknownEntry());
}

// The assist is kept in fOperationBrackets, where RequestDispose looks to learn whether an
// operation is running. After disposal no new one may be made, hence the test.
Ref<IQZOperationBrackets> TQZModelSocket::GetOperationBrackets() {
  if (IsDisposed()) return nullptr;
  TQZContainedOperationBracketsAssist* a =
      CreateBracketsAssist(fOperationBrackets, GetUnknownEntry(),
                           static_cast<IQZOperationBracketsController*>(&fOperationController));
  return Ref<IQZOperationBrackets>(a);
}

Ref<IQZBracketedActivatable> TQZModelSocket::GetActivatable() {
  if (IsDisposed()) return nullptr;
  TQZContainedBracketedActivatableAssist* a =
      CreateBracketsAssist(fActivatable, GetUnknownEntry(),
                           static_cast<IQZBracketedActivatableController*>(&fActivationController));
  return Ref<IQZBracketedActivatable>(a);
}

// Only the call that turns fOperationOpen on begins an update, and only the one that turns it off
// ends it, so the two stay balanced even if this is entered again while open.
void TQZModelSocket::OperationBegin() {
  bool expected = false;
  const bool opened = fOperationOpen.compare_exchange_strong(expected, true);
  if (opened) BeginUpdate();
  try {
    ResetStatus();
    DoOperationBegin();
    // Set last, once DoOperationBegin has succeeded. From here until OperationEnd, Changed leaves
    // the status alone.
    SetStatus(ssConfiguring);
  } catch (...) {
    // The bracket did not open: close the update it opened, so later changes still fire.
    if (opened && fOperationOpen.exchange(false)) EndUpdate(false);
    StoreConfigStatus();
    throw;
  }
}

void TQZModelSocket::OperationEnd(bool failed) {
  // The error is kept until the end, so that a throw from DoOperationEnd cannot skip closing the
  // update bracket or a disposal that is waiting.
  std::exception_ptr error;
  try {
    DoOperationEnd(failed);
  } catch (...) {
    error = std::current_exception();
  }
  if (failed) {
    // Announces ssInactive, then silently stores what the configuration says, since a failed
    // operation may still leave a usable or partial configuration behind.
    SetStatus(ssInactive);
    StoreConfigStatus();
  } else {
    SetStatus(ssConfigured);
    // The flag only ever goes from true to false here. UpdateVirgin gets a local copy to clear,
    // and a port that has lost the flag is not asked again.
    if (fVirgin.load()) {
      bool virgin = true;
      UpdateVirgin(virgin, kVirginAfterConfiguration);
      fVirgin.store(virgin);
    }
  }
  if (fOperationOpen.exchange(false)) EndUpdate(!failed);
  // Carries out a request that RequestDispose put off. It follows EndUpdate, so the closing change
  // notice goes out from a port that is not yet disposed.
  if (fDisposeRequested.load()) DisposeNow();
  // Only the local variable is touched after DisposeNow, because the reference released there may
  // have been the last one to the port.
  if (error) std::rethrow_exception(error);
}

// The mark covers the preparation only: a Changed raised by DoActivationPrepare then does not
// reset the port. It is cleared on both paths, since a mark left behind would keep later changes
// from resetting the status.
void TQZModelSocket::ActivationBegin() {
  SetMarked();
  try {
    DoActivationPrepare();
  } catch (...) {
    ClearMarked();
    throw;
  }
  ClearMarked();
  // Tested after the preparation, which may still alter the configuration. A partly configured
  // port passes, as only ssInactive is refused.
  if (get_Status() == ssInactive) {
    CreateSenderErrorOfClass(this, SModelSocketNotConfigured.Text(),
                             ExceptClassOf<EQZModelSocketNotConfiguredException>)
        ->Raise();
  }
  DoActivationBegin();
  SetStatus(ssOpening);
}

// After a failure the port goes back to its configured state through ResetStatus and keeps its
// virgin flag; only a successful activation may clear that.
void TQZModelSocket::ActivationEnd(bool failed) {
  DoActivationEnd(failed);
  if (failed) {
    ResetStatus();
    return;
  }
  SetStatus(ssActive);
  if (fVirgin.load()) {
    bool virgin = true;
    UpdateVirgin(virgin, kVirginAfterActivation);
    fVirgin.store(virgin);
  }
}

// While an operation bracket is active the request is only noted, because OperationEnd still needs
// the port's fields. Otherwise the port is disposed at once, and a repeated request on a disposed
// port returns early.
void TQZModelSocket::RequestDispose() {
  if (IsDisposed()) return;
  TQZContainedOperationBracketsAssist* brackets = fOperationBrackets.load();
  if (brackets && brackets->Active()) {
    fDisposeRequested.store(true);
    return;
  }
  DisposeNow();
}

void TQZModelSocket::DisposeNow() {
  fDisposeRequested.store(false);
  Ref<IUnknown> keep(GetUnknownEntry());  // the port lives through its own disposal
  Dispose();
}

// The definition is checked before the flag is taken, so a call with a null definition fails
// without using up the single initialization allowed.
void TQZModelSocket::InitializeSocket(IQZModelSocketDef* def, bool dynamic) {
  if (!def) CreateSenderParamNotInitializedError(this, "ASocketDef", "Initialize")->Raise();
  bool expected = false;
  // Of two calls, even from two threads, just one gets past this exchange; the other raises.
  if (!fInitialized.compare_exchange_strong(expected, true)) {
    CreateSenderError(this, SSocketAlreadyInitialized)->Raise();
  }
  fSocketDef = Ref<IQZModelSocketDef>(def);
  TQZSocketParameters params = def->get_SocketParameters();
  // spDynamic is added to a copy of the definition's parameters, so other ports made from the same
  // definition do not get it.
  if (dynamic) params.Include(spDynamic);
  fParams.store(params);
}

TGUID TQZModelSocket::VendorSocketDefVendorGuid() {
  Ref<IQZModelSocketVendor> vendor = GetVendor();
  Ref<IQZModelSocketVendorSocketDefVendorGuid> guid;
  QueryInterfaceOrRaiseNotNil(vendor.get(), IQZModelSocketVendorSocketDefVendorGuid::IID,
                              guid.put_void());
  return guid->get_SocketDefVendorGuid();
}

// Builds the information on first use and keeps it. Its GUID is that of the definition's vendor
// when there is one; a port without a definition, such as one not yet initialized, asks its own
// vendor instead.
Ref<IQZModelSocketInfo> TQZModelSocket::GetSocketInfo() {
  if (IsDisposed()) return nullptr;
  if (IQZModelSocketInfo* info = fSocketInfo.load(std::memory_order_acquire)) {
    return Ref<IQZModelSocketInfo>(info);
  }
  TGUID guid;
  Ref<IQZModelSocketDefVendor> defVendor = get_SocketDefVendor();
  if (defVendor) {
    Ref<IQZVendorInfo> info;
    QueryInterfaceOrRaise(defVendor.get(), IQZVendorInfo::IID, info.put_void());
    guid = info->get_Guid();
  } else {
    guid = VendorSocketDefVendorGuid();
  }
  Ref<IQZModelSocketInfo> fresh =
      Make<TQZModelSocketInfo>(::qz::GetInterfaceInfo(SocketIntfType()), guid)
          .As<IQZModelSocketInfo>();
  // Two threads may both arrive here with a fresh object. The lambda says how to drop one that is
  // not kept, and the field is read again because it may hold the other thread's object.
  PublishOnce(fSocketInfo, fresh.detach(), [](IQZModelSocketInfo* x) { x->Release(); });
  return Ref<IQZModelSocketInfo>(fSocketInfo.load(std::memory_order_acquire));
}

Ref<IQZModelSocketReference> TQZModelSocket::GetSocketReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZModelSocketReference>(this);
  return r.As<IQZModelSocketReference>();
}

Ref<IQZModelSocketAccessReference> TQZModelSocket::GetSocketAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZModelSocketAccessReference>(this);
  return r.As<IQZModelSocketAccessReference>();
}

// Widens the port's reference to the general type, so both kinds of request are served from
// GetSocketReference.
Ref<IQZReference> TQZModelSocket::GetReference() {
  Ref<IQZModelSocketReference> r = GetSocketReference();
  return r ? Ref<IQZReference>(static_cast<IQZReference*>(r.get())) : nullptr;
}

QZ_PUBLISHED_PROPERTIES(
    TQZModelSocket, QZ_PROP(Virgin).Caption("Флаг, указывающий, что сокет никогда не настраивался"))

// ---------------------------------------------------------------------------------------
// TQZModelOutputSocket

namespace {

// Answers a query with the weak reference that getter makes (nil: no interface).
template <class Getter>
HRESULT AnswerReference(Getter&& getter, void** obj) noexcept {
  try {
    auto r = getter();
    if (!r) return E_NOINTERFACE;
    *obj = r.detach();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

// Answers the output reference interface itself, leaving the others to the base class.
HRESULT TQZModelOutputSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZModelOutputSocketReference::IID) {
    return AnswerReference([this] { return GetOutputSocketReference(); }, obj);
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZModelOutputSocket::DoDispose() {
  fVendor.reset();
  TQZImplements::DoDispose();
}

// A port class has to supply its own type. Raise throws, so the return below only satisfies the
// signature.
TQZModelSocketType TQZModelSocket::get_SocketType() {
  CreateAbstractError(this, "get_SocketType")->Raise();
  return stInput;
}

Ref<IUnknown> TQZModelOutputSocket::get_Output() {
  CreateAbstractError(this, "get_Output")->Raise();
  return nullptr;
}

Ref<IQZModelOutputSocketDef> TQZModelOutputSocket::GetOutputSocketDef() {
  return get_SocketDef().As<IQZModelOutputSocketDef>();
}

Ref<IQZModelOutputSocketDefVendor> TQZModelOutputSocket::GetOutputSocketDefVendor() {
  return get_SocketDefVendor().As<IQZModelOutputSocketDefVendor>();
}

// The definition must be in place before AfterInitialize runs, since that step may read it. The
// caller gets an access reference, which does not keep the port alive.
Ref<IQZModelOutputSocketAccessReference> TQZModelOutputSocket::Initialize(
    IQZModelOutputSocketDef* ASocketDef, bool ADynamic) {
  InitializeSocket(ASocketDef, ADynamic);
  AfterInitialize();
  return GetOutputSocketAccessReference();
}

Ref<IQZModelSocketVendor> TQZModelOutputSocket::GetVendor() {
  return fVendor ? Ref<IQZModelSocketVendor>(fVendor.get()) : nullptr;
}

// Builds on the output reference, so code that asks for a general port reference still gets one
// that knows its port as an output port.
Ref<IQZModelSocketReference> TQZModelOutputSocket::GetSocketReference() {
  Ref<IQZModelOutputSocketReference> r = GetOutputSocketReference();
  return r ? Ref<IQZModelSocketReference>(r.get()) : nullptr;
}

Ref<IQZModelSocketAccessReference> TQZModelOutputSocket::GetSocketAccessReference() {
  Ref<IQZModelOutputSocketAccessReference> r = GetOutputSocketAccessReference();
  return r ? Ref<IQZModelSocketAccessReference>(r.get()) : nullptr;
}

Ref<IQZModelOutputSocketReference> TQZModelOutputSocket::GetOutputSocketReference() {
  return FindOrCreateReference<TQZModelOutputSocketReference>(this)
      .As<IQZModelOutputSocketReference>();
}

Ref<IQZModelOutputSocketAccessReference> TQZModelOutputSocket::GetOutputSocketAccessReference() {
  return FindOrCreateReference<TQZModelOutputSocketAccessReference>(this)
      .As<IQZModelOutputSocketAccessReference>();
}

// The output port declares nothing of its own.
const TQZPublishedClass& TQZModelOutputSocket::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelOutputSocket::StaticClass, {}, nullptr);
  return cls;
}

// ---------------------------------------------------------------------------------------
// TQZModelInputSocket

TQZModelInputSocket::TQZModelInputSocket(IQZModelInputSocketVendor* vendor)
    : fVendor(vendor), fConstraintItems(New<TQZModelSocketConstraintItems>()) {
  // Two handles to one object: the raw pointer is used to add and clear constraints, the counted
  // interface to load, save and query them. DoDispose gives up both, the interface first.
  fConstraints = Ref<IQZModelSocketConstraintItems>(fConstraintItems);
}

HRESULT TQZModelInputSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZModelInputSocketReference::IID) {
    return AnswerReference([this] { return GetInputSocketReference(); }, obj);
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZModelInputSocket::DoDispose() {
  fConstraints.reset();
  if (TQZModelSocketConstraintItems* items = std::exchange(fConstraintItems, nullptr)) {
    items->Free();
  }
  fVendor.reset();
  TQZImplements::DoDispose();
}

Ref<IQZModelInputSocketDef> TQZModelInputSocket::GetInputSocketDef() {
  return get_SocketDef().As<IQZModelInputSocketDef>();
}

Ref<IQZModelInputSocketDefVendor> TQZModelInputSocket::GetInputSocketDefVendor() {
  return get_SocketDefVendor().As<IQZModelInputSocketDefVendor>();
}

// The update bracket turns all the steps into one change notice at its end. The old input's status
// and state are dropped before the new input goes in, and the status is worked out afterwards,
// when the configuration is final. Both the normal and the failing path close the bracket.
void TQZModelInputSocket::set_Input(IUnknown* AInput) {
  if (IsDisposed()) return;
  BeginUpdate();
  try {
    SetStatus(ssInactive);
    DoReset(false);
    SetInputInternal(AInput);
    StoreConfigStatus();
    // Clearing the input with null does not count as configuring it, so the flag then stays as it
    // was.
    if (AInput) SetVirgin(false);
    Changed();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

Ref<IQZModelInputSocketAccessReference> TQZModelInputSocket::Initialize(
    IQZModelInputSocketDef* ASocketDef, bool ADynamic) {
  InitializeSocket(ASocketDef, ADynamic);
  AfterInitialize();
  return GetInputSocketAccessReference();
}

// Clears the flag for the two known reasons, and only when the configuration holds something: an
// operation that ends with an empty configuration leaves the port virgin.
void TQZModelInputSocket::UpdateVirgin(bool& virgin, int32_t reason) {
  if (reason != kVirginAfterActivation && reason != kVirginAfterConfiguration) return;
  if (!IsConfigEmpty()) virgin = false;
}

Ref<IQZModelSocketVendor> TQZModelInputSocket::GetVendor() {
  return fVendor ? Ref<IQZModelSocketVendor>(fVendor.get()) : nullptr;
}

Ref<IQZModelSocketReference> TQZModelInputSocket::GetSocketReference() {
  Ref<IQZModelInputSocketReference> r = GetInputSocketReference();
  return r ? Ref<IQZModelSocketReference>(r.get()) : nullptr;
}

Ref<IQZModelSocketAccessReference> TQZModelInputSocket::GetSocketAccessReference() {
  Ref<IQZModelInputSocketAccessReference> r = GetInputSocketAccessReference();
  return r ? Ref<IQZModelSocketAccessReference>(r.get()) : nullptr;
}

// Creates one constraint for each item of the definition. The path leads from the constraint
// definition through its vendor's GUID to the mapped vendor, whose factory makes the constraint.
void TQZModelInputSocket::AfterInitialize() {
  Ref<IQZModelInputSocketDef> def = GetInputSocketDef();
  Ref<IQZModelSocketConstraintDefItems> defs = def ? def->get_ConstraintDefs() : nullptr;
  // Without constraint definitions the mapping locator is not asked for, so such ports also work
  // in a scope that does not offer it.
  if (!defs || defs->get_Count() == 0 || !fConstraintItems) return;
  Ref<IQZInterfacesScope> scope = get_Scope();
  Ref<IQZModelSocketConstraintMappingVendorsLocator> mapping;
  LocatorGetObject(scope.get(), IQZModelSocketConstraintMappingVendorsLocator::IID,
                   mapping.put_void());
  // The constraints receive this weak reference and not the port, because the port owns them and a
  // counted link back would keep both alive.
  Ref<IQZModelInputSocketReference> self = GetInputSocketReference();
  try {
    const int32_t count = defs->get_Count();
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZModelSocketConstraintDefItem> defItem = defs->ConstraintDefItemAt(k);
      Ref<IQZModelSocketConstraintDef> constraintDef = defItem->get_ConstraintDef();
      if (!constraintDef) CreateFieldNotInitializedError(this, "ConstraintDef")->Raise();
      Ref<IQZModelSocketConstraintVendor> vendor;
      mapping->GetObject(GetVendorGuid(constraintDef.get()), vendor);
      Ref<IQZModelSocketConstraint> constraint = vendor->GetConstraintFactory()->CreateConstraint();
      // The constraint's scope is linked to the port's before Initialize is called, so services of
      // the port's scope are within reach during that call.
      Ref<IQZInterfacesScopeContainer> container =
          QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(constraint);
      InitializeChildScope(scope.get(), container->get_Scope().get());
      constraint->Initialize(self.get(), constraintDef.get());
      fConstraintItems->AddConstraint(defItem->get_Guid(), defItem->get_Name(),
                                      defItem->get_DisplayName(), std::move(constraint));
    }
  } catch (...) {
    // No port may check its input against part of its constraints.
    fConstraintItems->Clear();
    throw;
  }
}

// Reads into the constraints that AfterInitialize created, so initialization has to come before
// loading.
void TQZModelInputSocket::LoadConstraints(IQZConfigReaderElement* parent) {
  if (!fConstraints) return;  // disposed
  parent->ReadObject("Constraints", QueryInterfaceOrRaise<IQZConfigPersist>(fConstraints).get());
}

void TQZModelInputSocket::SaveConstraints(IQZConfigWriterElement* parent) {
  if (fConstraints) SaveObjectEx(parent, fConstraints.get(), "Constraints");
}

// The element name matches the one used in LoadConstraints and SaveConstraints; all three have to
// change together.
QZ_PUBLISHED_PROPERTIES(
    TQZModelInputSocket,
    ChildElement<&TQZModelInputSocket::LoadConstraints, &TQZModelInputSocket::SaveConstraints>(
        "Constraints", &TQZModelSocketConstraintItems::PublishedSchemeType, false, true)
        .Caption("Ограничения"))

Ref<IQZModelInputSocketReference> TQZModelInputSocket::GetInputSocketReference() {
  return FindOrCreateReference<TQZModelInputSocketReference>(this)
      .As<IQZModelInputSocketReference>();
}

Ref<IQZModelInputSocketAccessReference> TQZModelInputSocket::GetInputSocketAccessReference() {
  return FindOrCreateReference<TQZModelInputSocketAccessReference>(this)
      .As<IQZModelInputSocketAccessReference>();
}

// ---------------------------------------------------------------------------------------
// Vendors

TGUID TQZModelSocketVendor::get_SocketDefVendorGuid() {
  // A vendor that serves no particular definition vendor reports the constant GUID instead of
  // failing.
  const TQZTypeInfo* type = SocketDefVendorType();
  return type ? type->Guid : kNoSocketDefVendorGuid;
}

// ---------------------------------------------------------------------------------------
// Registration lists

namespace {

// The mapping slots live outside the lists, which only refer to them, so that FinalizeModelSockets
// can release them by name.
TQZSharedLocatorSlot gInputMapping;
TQZSharedLocatorSlot gOutputMapping;

// The definition vendor a port vendor serves.
const TQZTypeInfo* ServedSocketDefVendor(TQZRegiseredSingleton* inst) {
  // Gives null for a singleton that is no port vendor and for a port vendor that names no
  // definition vendor.
  auto* vendor = dynamic_cast<TQZModelSocketVendor*>(inst);
  return vendor ? vendor->SocketDefVendorType() : nullptr;
}

using TInputSocketVendorsList = TQZMappedVendorsList<TQZModelInputSocketVendorsLocator,
                                                     TQZModelInputSocketMappingVendorsLocator>;
using TOutputSocketVendorsList = TQZMappedVendorsList<TQZModelOutputSocketVendorsLocator,
                                                      TQZModelOutputSocketMappingVendorsLocator>;

// Created on first call, which lets vendors register during static initialization without
// depending on the order of source files.
TInputSocketVendorsList& InputList() {
  static TInputSocketVendorsList list("input socket vendor", gInputMapping,
                                      "input socket mapping vendor", &ServedSocketDefVendor);
  return list;
}

TOutputSocketVendorsList& OutputList() {
  static TOutputSocketVendorsList list("output socket vendor", gOutputMapping,
                                       "output socket mapping vendor", &ServedSocketDefVendor);
  return list;
}

template <Interface I>
Ref<I> LocatorAs(TQZVendorsLocator* l) {
  return l ? Ref<IUnknown>(l->GetUnknownEntry()).As<I>() : nullptr;
}

}  // namespace

TQZRegisteredVendorsList& ModelInputSocketVendors() { return InputList(); }
TQZRegisteredVendorsList& ModelOutputSocketVendors() { return OutputList(); }

Ref<IQZModelInputSocketVendorsLocator> ModelInputSocketVendorsLocator() {
  return LocatorAs<IQZModelInputSocketVendorsLocator>(InputList().GetLocator());
}

Ref<IQZModelOutputSocketVendorsLocator> ModelOutputSocketVendorsLocator() {
  return LocatorAs<IQZModelOutputSocketVendorsLocator>(OutputList().GetLocator());
}

Ref<IQZModelInputSocketMappingVendorsLocator> ModelInputSocketMappingVendorsLocator() {
  InputList().GetLocator();  // registers the vendors, and so fills the mapping
  return LocatorAs<IQZModelInputSocketMappingVendorsLocator>(InputList().MappingOf().get());
}

Ref<IQZModelOutputSocketMappingVendorsLocator> ModelOutputSocketMappingVendorsLocator() {
  // As for the inputs, the locator has to be fetched first; its result is not needed, only the
  // mapping it fills.
  OutputList().GetLocator();
  return LocatorAs<IQZModelOutputSocketMappingVendorsLocator>(OutputList().MappingOf().get());
}

namespace {

// Filled by RegisterModelSockets and handed back by FinalizeModelSockets to undo that same
// registration.
TQZInterfaceInfoRegistration gSocketInfoReg;

// The process-wide information of a port interface type: no definition vendor is known for a
// type alone, so its GUID is the null GUID.
Ref<IQZInterfaceInfo> CreateSocketTypeInfo(const TQZTypeInfo* type) {
  return Make<TQZModelSocketInfo>(TQZInterfaceInfo::Create(type), TGUID{}).As<IQZInterfaceInfo>();
}

}  // namespace

void RegisterModelSockets() {
  RegisterPublishedClasses<TQZModelSocket, TQZModelInputSocket, TQZModelOutputSocket>();
  RegisterInterfaceInfoType(gSocketInfoReg, TypeInfoOf<IQZModelSocket>(),
                            TypeInfoOf<IQZModelSocketInfo>(), &CreateSocketTypeInfo);
}

void FinalizeModelSockets() noexcept {
  ReleasePublishedClassTypes<TQZModelSocket, TQZModelInputSocket, TQZModelOutputSocket>();
  UnregisterInterfaceInfo(gSocketInfoReg);
  // The lists let go of their locators before the mapping slots they were built with are released.
  ModelInputSocketVendors().ReleaseLocator();
  ModelOutputSocketVendors().ReleaseLocator();
  gInputMapping.Release();
  gOutputMapping.Release();
}

}  // namespace qz
