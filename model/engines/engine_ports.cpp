/*
 * Binds an engine's ports weakly to sockets of its component, tracks which of them are out of
 * step, and keeps a collection of port items aligned with the component's socket items. Binding
 * stores a socket reference and subscribes to the socket's changes; a change sets SyncRequired,
 * and a later SyncToInside or SyncToOutside runs DoSync and clears the flag once the step reports
 * it is done. Output ports also pass invalidations down to their socket, numbering them so that
 * one wave handles a port once. SyncWithSocketItems matches items to sockets, asks the engine
 * through a callback to create missing ports, and binds them. A port's fLock guards its socket
 * reference and its subscription cookie, and disposal ends the subscription before the reference
 * is dropped.
 */
#include "model/engines/engine_ports.h"

#include <utility>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/connection_points.h"
#include "core/events/delegates.h"
#include "core/registry/registries.h"
#include "core/threads/atomics.h"
#include "data/table/derived_types.h"
#include "data/table/proxy_types.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZCustomModelEnginePort

void TQZCustomModelEnginePort::SocketChangeHandler(void* target, bool marked) {
  // The void pointer goes back to TQZObject first and is then cast down to the port. A direct cast
  // to the port type would be right only if both started at the same address.
  static_cast<TQZCustomModelEnginePort*>(static_cast<TQZObject*>(target))->OnSocketChange(marked);
}

// Advises the new socket before the old subscription ends, so no change is missed in between. A
// null socket, or one without a connection point, leaves the cookie null, and the call then only
// ends the old subscription.
void TQZCustomModelEnginePort::SubscribeSocket(IQZModelSocket* socket) {
  Ref<IQZDelegateConnectionCookie> cookie;
  if (socket) {
    Ref<IQZBooleanDelegateConnectionPoint> point = socket->get_OnChange();
    if (point) {
      // Held raw: the subscription ends before the port goes (DoDispose).
      Ref<IQZBooleanDelegate> sink = TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(
          this, &SocketChangeHandler, udmNoReference);
      cookie = point->Advise(sink.get());
    }
  }
  Ref<IQZDelegateConnectionCookie> old;
  {
    // Only the cookie swap happens under fLock. Advise and UnadviseCookie run outside it, because
    // they call into other objects, which could call back into this port.
    std::lock_guard guard(fLock);
    old = std::exchange(fCookie, std::move(cookie));
  }
  UnadviseCookie(old, true);
}

// Takes the cookie out under the lock and ends the subscription outside it. After this the port
// holds no subscription until SubscribeSocket runs again.
void TQZCustomModelEnginePort::UnsubscribeSocket() noexcept {
  Ref<IQZDelegateConnectionCookie> old;
  {
    std::lock_guard guard(fLock);
    old = std::move(fCookie);
  }
  UnadviseCookie(old, true);
}

// Looks the information up on first use and keeps one counted pointer in fPortInfo, which later
// calls read without a lock. Null means that the port is disposed or that no information was found
// for its type; neither result is kept, so a later call looks again.
Ref<IQZInterfaceInfo> TQZCustomModelEnginePort::GetPortInfo() {
  if (IQZInterfaceInfo* info = fPortInfo.load(std::memory_order_acquire)) {
    return Ref<IQZInterfaceInfo>(info);
  }
  if (IsDisposed()) return nullptr;
  Ref<IQZInterfaceInfo> fresh = GetInterfaceInfo(PortInterfaceType());
  if (!fresh) return nullptr;
  // detach hands the count of fresh over to the field; the lambda is how a surplus object gives
  // its count back. The field is then read again, because fresh is empty by now and another thread
  // may have published first.
  PublishOnce(fPortInfo, fresh.detach(), [](IQZInterfaceInfo* x) { x->Release(); });
  return Ref<IQZInterfaceInfo>(fPortInfo.load(std::memory_order_acquire));
}

// Both accepted IIDs lead to the same information object: a request for IQZInterfaceInfo is passed
// on as it is, and otherwise infoIid is asked for. Being noexcept, the method must turn exceptions
// into E_UNEXPECTED.
HRESULT TQZCustomModelEnginePort::QueryPortInfo(const TGUID& iid, const TGUID& infoIid,
                                                void** obj) noexcept {
  try {
    Ref<IQZInterfaceInfo> info = GetPortInfo();
    if (!info) return E_NOINTERFACE;
    return info->QueryInterface(iid == IQZInterfaceInfo::IID ? iid : infoIid, obj);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Unsubscribing comes first because the sink holds this port as a raw pointer, and a change
// arriving later would reach a port already being taken down. The exchange with null makes sure
// the information is released once, even if this runs again.
void TQZCustomModelEnginePort::DoDispose() {
  UnsubscribeSocket();
  if (IQZInterfaceInfo* info = fPortInfo.exchange(nullptr)) info->Release();
  TQZCustomReferencedContainedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelEngineInputPort

Ref<IQZModelSocket> TQZModelEngineInputPort::get_Socket() {
  Ref<IQZModelInputSocket> s = GetInputSocket();
  return s ? Ref<IQZModelSocket>(s.get()) : nullptr;
}

// Copies the reference under fLock and resolves it after the lock is released. The result is null
// when the port was not bound or when its socket is gone, so callers must test it on each use.
Ref<IQZModelInputSocket> TQZModelEngineInputPort::GetInputSocket() {
  Ref<IQZModelInputSocketReference> r;
  {
    std::lock_guard guard(fLock);
    r = fReference;
  }
  return r ? r->GetInputSocketTarget() : nullptr;
}

// A reference that offers no input side becomes null here and then acts like a null argument: it
// raises if a live socket is bound, and otherwise clears the binding.
void TQZModelEngineInputPort::Initialize(IQZModelSocketReference* ASocket) {
  Ref<IQZModelInputSocketReference> typed =
      ASocket ? Ref<IQZModelSocketReference>(ASocket).As<IQZModelInputSocketReference>() : nullptr;
  InitializeInput(typed.get());
}

// Binding again to the same live socket is allowed: the stored reference stays and the
// subscription is renewed. With a live socket bound, a null argument or another socket raises.
// With none bound, or only a gone one, the argument is stored, even if it is null.
void TQZModelEngineInputPort::InitializeInput(IQZModelInputSocketReference* ASocket) {
  Ref<IQZModelInputSocket> target = ASocket ? ASocket->GetInputSocketTarget() : nullptr;
  {
    std::lock_guard guard(fLock);
    if (fReference) {
      Ref<IQZModelInputSocket> present = fReference->GetInputSocketTarget();
      if (present && (!ASocket || !SameInstance(present.get(), target.get()))) {
        CreateSenderError(this, SInputPortAlreadyInitialized.Text())->Raise();
      }
      if (!present) fReference = Ref<IQZModelInputSocketReference>(ASocket);
    } else {
      fReference = Ref<IQZModelInputSocketReference>(ASocket);
    }
  }
  // Must come after the locked block, since SubscribeSocket takes fLock itself and std::mutex is
  // not recursive. A null target ends the former subscription.
  SubscribeSocket(target.get());
}

void TQZModelEngineInputPort::Verify() {
  if (Ref<IQZModelInputSocket> s = GetInputSocket()) s->Verify();
}

// keep starts as true, so a step that does not touch it leaves SyncRequired set and runs again
// next time. An exception from the step leaves the flag set as well.
void TQZModelEngineInputPort::SyncToInside(uint8_t State) {
  if (!SyncRequired()) return;
  bool keep = true;
  DoSync(State, keep);
  if (!keep) SetSyncRequired(false);
}

void TQZModelEngineInputPort::DoSync(uint8_t state, bool& keep) {
  // Without an assigned event keep stays true, so the port goes on asking for synchronisation.
  if (fOnSyncToInside) fOnSyncToInside(state, keep);
}

// The mark is ignored on the input side, because SyncToInside does not mark the socket and so has
// no changes of its own to filter out. SocketChanged runs before the flag is set.
void TQZModelEngineInputPort::OnSocketChange(bool /*marked*/) {
  SocketChanged();
  SetSyncRequired(true);
}

Ref<IQZModelEngineInputPortReference> TQZModelEngineInputPort::GetPortReference() {
  return FindOrCreateReference<TQZModelEngineInputPortReference>(this)
      .As<IQZModelEngineInputPortReference>();
}

Ref<IQZReference> TQZModelEngineInputPort::GetReference() {
  Ref<IQZModelEngineInputPortReference> r = GetPortReference();
  return r ? Ref<IQZReference>(static_cast<IQZReference*>(r.get())) : nullptr;
}

// Information requests go to the shared port information, and a request for the reference
// interface yields the separate reference object, not the port. Port items depend on the latter to
// hold ports weakly.
HRESULT TQZModelEngineInputPort::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZInterfaceInfo::IID || iid == IQZModelEngineInputPortInfo::IID) {
    return QueryPortInfo(iid, IQZModelEngineInputPortInfo::IID, obj);
  }
  if (iid == IQZModelEngineInputPortReference::IID) {
    try {
      Ref<IQZModelEngineInputPortReference> r = GetPortReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      // detach passed the count on to the caller, who has to release it.
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

// The base part runs first: it ends the change subscription, so no notification finds a
// half-cleared port, and it takes fLock itself, so the lock below may only be taken afterwards.
void TQZModelEngineInputPort::DoDispose() {
  TQZCustomModelEnginePort::DoDispose();
  std::lock_guard guard(fLock);
  fReference = nullptr;
  fOnSyncToInside = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZModelEngineOutputPort

Ref<IQZModelSocket> TQZModelEngineOutputPort::get_Socket() {
  Ref<IQZModelOutputSocket> s = GetOutputSocket();
  return s ? Ref<IQZModelSocket>(s.get()) : nullptr;
}

Ref<IQZModelOutputSocket> TQZModelEngineOutputPort::GetOutputSocket() {
  Ref<IQZModelOutputSocketReference> r;
  {
    std::lock_guard guard(fLock);
    r = fReference;
  }
  return r ? r->GetOutputSocketTarget() : nullptr;
}

void TQZModelEngineOutputPort::Initialize(IQZModelSocketReference* ASocket) {
  Ref<IQZModelOutputSocketReference> typed =
      ASocket ? Ref<IQZModelSocketReference>(ASocket).As<IQZModelOutputSocketReference>() : nullptr;
  InitializeOutput(typed.get());
}

// Follows the same rules as InitializeInput: a live socket may only be bound again to itself,
// while an empty or gone binding takes the new reference, null included.
void TQZModelEngineOutputPort::InitializeOutput(IQZModelOutputSocketReference* ASocket) {
  Ref<IQZModelOutputSocket> target = ASocket ? ASocket->GetOutputSocketTarget() : nullptr;
  {
    std::lock_guard guard(fLock);
    if (fReference) {
      Ref<IQZModelOutputSocket> present = fReference->GetOutputSocketTarget();
      if (present && (!ASocket || !SameInstance(present.get(), target.get()))) {
        CreateSenderError(this, SOutputPortAlreadyInitialized.Text())->Raise();
      }
      if (!present) fReference = Ref<IQZModelOutputSocketReference>(ASocket);
    } else {
      fReference = Ref<IQZModelOutputSocketReference>(ASocket);
    }
  }
  SubscribeSocket(target.get());
}

void TQZModelEngineOutputPort::Verify() {
  if (Ref<IQZModelOutputSocket> s = GetOutputSocket()) s->Verify();
}

// The socket is held in a local for the whole step, so the object that was marked is the one
// unmarked, even if the binding changes meanwhile. While the mark is set, OnSocketChange ignores
// notifications; without it the step's own writes would set SyncRequired again.
void TQZModelEngineOutputPort::SyncToOutside(uint8_t State) {
  if (!SyncRequired()) return;
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  if (socket) socket->SetMarked();
  bool keep = true;
  try {
    DoSync(State, keep);
  } catch (...) {
    // The mark has to be cleared on failure too, or later outside changes would be taken for the
    // port's own. SyncRequired stays set, so the step is tried again.
    if (socket) socket->ClearMarked();
    throw;
  }
  if (socket) socket->ClearMarked();
  if (!keep) SetSyncRequired(false);
}

namespace {

// The invalidation open on this thread (0: none) and the source of the next one's number.
thread_local uint64_t tOpenInvalidation = 0;
// Numbers start at 1 because the fetched value is raised by one, which leaves 0 free to mean that
// no invalidation is open.
std::atomic<uint64_t> gLastInvalidation{0};

}  // namespace

// If the last number was 6, an outermost call takes 7 and stores it in the port. Calls it sets off
// on the same thread find 7 open and reuse it, so a port reached over a second path swaps 7 for 7
// and returns at once. The next outermost call takes 8 and passes through every port again.
void TQZModelEngineOutputPort::Invalidate() {
  const bool outermost = tOpenInvalidation == 0;
  const uint64_t current = outermost ? gLastInvalidation.fetch_add(1) + 1 : tOpenInvalidation;
  if (fInvalidation.exchange(current) == current) return;
  struct TOpen {
    bool Outermost;
    ~TOpen() {
      // Only the outermost call closes the invalidation, and it does so on exceptions too. If a
      // nested call reset the number, the remaining paths would get new numbers and visit ports
      // twice.
      if (Outermost) tOpenInvalidation = 0;
    }
  } open{outermost};
  tOpenInvalidation = current;
  SocketChanged();
  SetSyncRequired(true);
  // The flag is set before the socket is told, so code reached through this call already sees the
  // port as needing synchronisation.
  if (Ref<IQZModelOutputSocket> s = GetOutputSocket()) s->Invalidate();
}

void TQZModelEngineOutputPort::OnSocketChange(bool marked) {
  // A marked change comes while SyncToOutside is writing, so it is the port's own work and must
  // not set the flag again.
  if (marked) return;
  SocketChanged();
  SetSyncRequired(true);
}

Ref<IQZModelEngineOutputPortReference> TQZModelEngineOutputPort::GetPortReference() {
  return FindOrCreateReference<TQZModelEngineOutputPortReference>(this)
      .As<IQZModelEngineOutputPortReference>();
}

Ref<IQZReference> TQZModelEngineOutputPort::GetReference() {
  Ref<IQZModelEngineOutputPortReference> r = GetPortReference();
  return r ? Ref<IQZReference>(static_cast<IQZReference*>(r.get())) : nullptr;
}

HRESULT TQZModelEngineOutputPort::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZInterfaceInfo::IID || iid == IQZModelEngineOutputPortInfo::IID) {
    return QueryPortInfo(iid, IQZModelEngineOutputPortInfo::IID, obj);
  }
  if (iid == IQZModelEngineOutputPortReference::IID) {
    try {
      Ref<IQZModelEngineOutputPortReference> r = GetPortReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

// Same order as on the input side: the base ends the subscription under its own use of fLock, and
// only then is the reference cleared under the lock.
void TQZModelEngineOutputPort::DoDispose() {
  TQZCustomModelEnginePort::DoDispose();
  std::lock_guard guard(fLock);
  fReference = nullptr;
}

// ---------------------------------------------------------------------------------------
// Connection ports

Ref<IQZConnection> TQZConnectionEngineInputPort::get_Connection() {
  // The socket is looked up on each call and nothing is cached, so a new binding shows at once. An
  // unbound port, a gone socket and a socket of another kind all give null.
  Ref<IQZModelInputSocket> s = GetInputSocket();
  Ref<IQZConnectionInputSocket> c = s ? s.As<IQZConnectionInputSocket>() : nullptr;
  return c ? c->get_Connection() : nullptr;
}

Ref<IQZConnection> TQZConnectionEngineOutputPort::get_Connection() {
  Ref<IQZModelOutputSocket> s = GetOutputSocket();
  Ref<IQZConnectionOutputSocket> c = s ? s.As<IQZConnectionOutputSocket>() : nullptr;
  return c ? c->get_Connection() : nullptr;
}

Ref<IQZTuneVariables> TQZTuneVariablesEngineInputPort::get_TuneVariables() {
  Ref<IQZModelInputSocket> s = GetInputSocket();
  Ref<IQZTuneVariablesSocket> t = s ? s.As<IQZTuneVariablesSocket>() : nullptr;
  return t ? t->get_Variables() : nullptr;
}

Ref<IQZTuneVariableItems> TQZTuneVariablesEngineInputPort::get_TuneVariableItems() {
  Ref<IQZTuneVariables> v = get_TuneVariables();
  return v ? v->GetTuneElements() : nullptr;
}

Ref<IQZVariables> TQZVariablesEngineOutputPort::get_Variables() {
  Ref<IQZModelOutputSocket> s = GetOutputSocket();
  Ref<IQZVariablesOutputSocket> v = s ? s.As<IQZVariablesOutputSocket>() : nullptr;
  return v ? v->get_Variables() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Variables mapping ports

bool DecodeMappingSyncState(uint8_t state, TQZMappingSyncLevels& levels) {
  // levels is written only for states 0 to 3. On false it keeps its former content, so a caller
  // must not read it then.
  switch (state) {
    case 0:
      levels = {gpmGenerate, {}, false};
      return true;
    case 1:
      levels = {gpmFastGenerate, {}, false};
      return true;
    case 2:
      levels = {gpmGenerate, TQZReviveOptions{roCanRaiseError}, true};
      return true;
    case 3:
      levels = {gpmReviveLinks, {}, false};
      return true;
    default:
      return false;
  }
}

// Target variables, source variables and the synchronisation step all get their object through
// this virtual method, so an override redirects the three together.
Ref<IUnknown> TQZVariablesMappingEngineOutputPort::OutputObject() {
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket->get_Output() : nullptr;
}

Ref<IQZDerivedVariables> TQZVariablesMappingEngineOutputPort::get_TargetVariables() {
  Ref<IUnknown> output = OutputObject();
  return output ? output.As<IQZDerivedVariables>() : nullptr;
}

Ref<IQZDeriveProxyVariableInfos> TQZVariablesMappingEngineOutputPort::get_SourceVariables() {
  Ref<IQZDerivedVariables> target = get_TargetVariables();
  return target ? target->get_ProxyVariableInfos() : nullptr;
}

// For state 2, proxies are generated with gpmGenerate, SyncVariables runs with roCanRaiseError and
// empty false, and Verify follows. If Verify raises, SyncToOutside does not reach the point where
// it clears SyncRequired.
void TQZVariablesMappingEngineOutputPort::DoSync(uint8_t state, bool& keep) {
  TQZMappingSyncLevels levels;
  // Leaving here, or for want of a target below, keeps the caller's keep at true, so the port
  // stays marked as needing synchronisation.
  if (!DecodeMappingSyncState(state, levels)) return;
  Ref<IQZDerivedVariables> target = get_TargetVariables();
  if (!target) return;
  target->GenerateProxyVariableInfos(levels.generation);
  // Set before SyncVariables, which receives keep and can turn it back on for work it could not
  // finish.
  keep = false;
  Ref<IQZEditableVariableItems> elements = target->GetEditableElements();
  // Counted only after the proxies were generated, and only for states 0 and 1. A missing element
  // list counts as empty.
  const bool empty = state <= 1 && (!elements || elements->get_Count() == 0);
  target->SyncVariables(levels.options, empty, keep);
  if (levels.verify) target->Verify(nullptr, nullptr, false);
}

Ref<IQZDerivedVariablesOutputSocket>
TQZDerivedVariablesMappingEngineOutputPort::GetDerivedVariablesSocket() {
  Ref<IQZModelOutputSocket> socket = GetOutputSocket();
  return socket ? socket.As<IQZDerivedVariablesOutputSocket>() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Port items

TGUID TQZModelEnginePortItem::GuidFromKey(std::string_view key) const {
  return NameGuid(key, {coIdentifiers});
}

Ref<IQZModelSocket> TQZModelEnginePortItem::PortSocket() const {
  Ref<IQZModelEnginePort> port = GetPort();
  return port ? port->get_Socket() : nullptr;
}

// The returned pointer carries no count, and the local Ref that resolved the port ends with the
// call. A caller must know that the port is kept alive elsewhere.
TQZObject* TQZModelEnginePortItem::PortObject() const {
  Ref<IQZModelEnginePort> port = GetPort();
  TQZObject* object = nullptr;
  return port && TryGetInterfaceObject(port.get(), object) ? object : nullptr;
}

Ref<IQZModelEnginePort> TQZModelEngineInputPortItem::GetPort() const {
  Ref<IQZModelEngineInputPort> p =
      fPortReference ? fPortReference->GetInputPortTarget() : Ref<IQZModelEngineInputPort>();
  return p ? Ref<IQZModelEnginePort>(p.get()) : nullptr;
}

// Asks the port for its reference interface, which it answers with a separate reference object, so
// the item does not keep the port alive. An object without that interface raises; null clears the
// item.
void TQZModelEngineInputPortItem::SetPort(IUnknown* port) {
  fPortReference = port ? QueryInterfaceOrRaise<IQZModelEngineInputPortReference>(port) : nullptr;
}

Ref<IQZModelEngineInputPort> TQZModelEngineInputPortItem::GetInputPort() {
  return fPortReference ? fPortReference->GetInputPortTarget() : nullptr;
}

Ref<IQZModelEnginePort> TQZModelEngineOutputPortItem::GetPort() const {
  Ref<IQZModelEngineOutputPort> p =
      fPortReference ? fPortReference->GetOutputPortTarget() : Ref<IQZModelEngineOutputPort>();
  return p ? Ref<IQZModelEnginePort>(p.get()) : nullptr;
}

void TQZModelEngineOutputPortItem::SetPort(IUnknown* port) {
  fPortReference = port ? QueryInterfaceOrRaise<IQZModelEngineOutputPortReference>(port) : nullptr;
}

Ref<IQZModelEngineOutputPort> TQZModelEngineOutputPortItem::GetOutputPort() {
  return fPortReference ? fPortReference->GetOutputPortTarget() : nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZModelEnginePortItems

TQZModelEnginePortItem* TQZModelEnginePortItems::AddPortItem(std::string_view name,
                                                             std::string_view displayName,
                                                             IUnknown* port) {
  // The cast holds because the input and output collections pass a port item class to their
  // constructor, and Add creates items of that class.
  auto* item = static_cast<TQZModelEnginePortItem*>(Add());
  item->SetName(name);
  item->SetDisplayName(displayName);
  item->SetPort(port);
  return item;
}

// With hint 2 and five items the order of tests is 2, 0, 1, 3, 4. A hint out of range, such as -1,
// is skipped and the scan covers all items. Items whose port or socket is gone do not match.
TQZModelEnginePortItem* TQZModelEnginePortItems::FindItemBySocketObject(IQZModelSocket* socket,
                                                                        int32_t hintIndex) const {
  if (!socket) return nullptr;
  const int32_t n = GetCount();
  auto matches = [&](int32_t i) {
    Ref<IQZModelSocket> s = PortItemObjectAt(i)->PortSocket();
    return s && SameInstance(s.get(), socket);
  };
  if (hintIndex >= 0 && hintIndex < n && matches(hintIndex)) return PortItemObjectAt(hintIndex);
  for (int32_t i = 0; i < n; ++i) {
    if (i != hintIndex && matches(i)) return PortItemObjectAt(i);
  }
  return nullptr;
}

// Has the engine make a port through the callback, stores it in the item and binds it to the
// socket. The item holds the port only weakly, so the engine has to own it once record goes out of
// scope.
void TQZModelEnginePortItems::CreateItemPort(int32_t index, TQZModelEnginePortItem* item,
                                             IQZModelSocket* socket, bool isNew,
                                             const TQZEnginePortCallback& callback) {
  if (!callback) {
    CreateParamNotInitializedError("PortCallback", "SyncWithSocketItems")->Raise();
  }
  TQZEnginePortCallbackRecord record;
  record.Socket = Ref<IQZModelSocket>(socket);
  record.IsNew = isNew;
  callback(index, TQZEnginePortAction::Create, record);
  // The callback may leave Port null. The item then ends up without a port and nothing is bound.
  item->SetPort(record.Port.get());
  if (record.Port && socket) {
    Ref<IQZModelEnginePort> port = QueryInterfaceOrRaise<IQZModelEnginePort>(record.Port.get());
    Ref<IQZModelSocketReference> ref = QueryInterfaceOrRaise<IQZModelSocketReference>(socket);
    port->Initialize(ref.get());
  }
}

// Works in three passes: match existing items from the end and delete the rest, move the matched
// ones into socket order, then insert items for sockets still without one. The third pass needs a
// callback; without it, missing items are not added.
void TQZModelEnginePortItems::SyncWithSocketItems(IQZModelSocketItems* socketItems,
                                                  const TQZEnginePortCallback& callback,
                                                  bool matchBySocket, bool matchByGuid) {
  // Checked before BeginUpdate, so this error leaves no update open.
  if (!socketItems) CreateParamNotInitializedError("SocketItems", "SyncWithSocketItems")->Raise();
  auto report = [&](int32_t index, TQZEnginePortAction action, int32_t former = -1) {
    if (!callback) return;
    TQZEnginePortCallbackRecord record;
    record.FormerIndex = former;
    callback(index, action, record);
  };
  BeginUpdate();
  try {
    const int32_t n = socketItems->get_Count();
    // placed[j] is the item that belongs to socket item j. A null left after the first pass means
    // that this socket still needs an item.
    std::vector<TQZModelEnginePortItem*> placed(static_cast<size_t>(n), nullptr);
    // Where each placed item stood when the synchronisation began: a deletion below an item
    // shifts it at once, and that shift is a move its engine hears of.
    std::vector<int32_t> formerIndex(static_cast<size_t>(n), -1);
    // The index of the socket item expected next. Both lists are walked backwards in step, so when
    // nothing has changed each item meets its partner without a search.
    int32_t next = n - 1;
    bool changed = false;
    // Going down matters because Delete(i) shifts only items above i, which have been visited
    // already.
    for (int32_t i = GetCount() - 1; i >= 0; --i) {
      TQZModelEnginePortItem* item = PortItemObjectAt(i);
      Ref<IQZModelSocketItem> candidate;
      if (next >= 0 && next < n && !placed[static_cast<size_t>(next)]) {
        candidate = socketItems->SocketItemAt(next);
      }
      bool matched = false;
      Ref<IQZModelEnginePort> port = item->GetPort();
      Ref<IQZModelSocket> socket = port ? port->get_Socket() : nullptr;
      // An item with a live socket is judged by that socket alone. If the socket is no longer
      // listed, the item is deleted, even if another socket item has its GUID.
      if (matchBySocket && socket) {
        Ref<IQZModelSocket> cs = candidate ? candidate->get_Socket() : nullptr;
        if (!cs || !SameInstance(cs.get(), socket.get())) {
          candidate = socketItems->FindSocketItem(socket.get());
          // Moves the expected position to where the match was found, so the items before it can
          // follow on from there without searching.
          if (candidate) next = candidate->get_Index();
        }
        if (candidate) {
          // The socket is the same but may have been renamed. The item takes over GUID and name
          // and keeps its engine port.
          if (item->SetGuidAndName(candidate->get_Guid(), candidate->get_Name())) {
            report(i, TQZEnginePortAction::Changed);
            changed = true;
          }
          matched = true;
        }
      } else if (matchByGuid) {
        // Reached by items without a live socket, or by all items when matching by socket is off.
        // The GUID alone decides which socket item belongs to them.
        if (!candidate || candidate->get_Guid() != item->Guid()) {
          candidate = socketItems->FindSocketItemByGuid(item->Guid());
          if (candidate) next = candidate->get_Index();
        }
        if (candidate) {
          matched = true;
          Ref<IQZModelSocket> cs = candidate->get_Socket();
          if (!port) {
            // The item exists and only its port is missing, so IsNew is false. If the callback
            // makes no port, the item still keeps its place but no change is reported.
            CreateItemPort(i, item, cs.get(), false, callback);
            if (item->GetPort()) {
              report(i, TQZEnginePortAction::Changed);
              changed = true;
            }
          } else if (!socket) {
            // The port has outlived its former socket. Initialize accepts the new one because a
            // reference to a gone socket may be replaced.
            if (cs) {
              port->Initialize(QueryInterfaceOrRaise<IQZModelSocketReference>(cs.get()).get());
            }
            report(i, TQZEnginePortAction::Changed);
            changed = true;
          } else if (!cs || !SameInstance(cs.get(), socket.get())) {
            // The port is bound to another live socket and Initialize would raise, so the item is
            // given up. Its slot stays empty, and the last pass makes a new item there if a
            // callback is given.
            matched = false;
          }
        }
      }
      // Two items can match the same socket item. The one visited first, which has the higher
      // index, takes the slot, and the other is deleted below.
      if (matched && next >= 0 && next < n && !placed[static_cast<size_t>(next)]) {
        item->SetDisplayName(candidate->get_DisplayName());
        placed[static_cast<size_t>(next)] = item;
        formerIndex[static_cast<size_t>(next)] = i;
        --next;
      } else {
        Delete(i);
        report(i, TQZEnginePortAction::Deleted);
        changed = true;
      }
    }
    // Counts only slots that have an item, so sockets still waiting for one leave no gaps.
    // Positions below this one are final.
    int32_t position = 0;
    for (int32_t j = 0; j < n; ++j) {
      TQZModelEnginePortItem* item = placed[static_cast<size_t>(j)];
      if (!item) continue;
      if (item->GetIndex() != position) item->SetIndex(position);
      const int32_t former = formerIndex[static_cast<size_t>(j)];
      // Compared with the index at the start, not the current one. If items A, B, C lose B, C
      // already stands at 1 after the deletion, yet it began at 2 and is reported as moved from 2
      // to 1.
      if (former != position) {
        report(position, TQZEnginePortAction::Moved, former);
        changed = true;
      }
      ++position;
    }
    if (callback) {
      // Ascending order makes j the right index, since all lower slots are filled by then. With
      // sockets A, B, C and items A, C, B is inserted at 1 and C shifts to 2; the engine hears
      // Create at 1, not a move of C.
      for (int32_t j = 0; j < n; ++j) {
        if (placed[static_cast<size_t>(j)]) continue;
        Ref<IQZModelSocketItem> socketItem = socketItems->SocketItemAt(j);
        auto* item = static_cast<TQZModelEnginePortItem*>(Insert(j));
        item->SetGuidAndName(socketItem->get_Guid(), socketItem->get_Name());
        item->SetDisplayName(socketItem->get_DisplayName());
        Ref<IQZModelSocket> s = socketItem->get_Socket();
        CreateItemPort(j, item, s.get(), true, callback);
        changed = true;
      }
      // Index -1 stands for the collection as a whole: one closing report after the single ones,
      // sent only if something changed.
      if (changed) report(-1, TQZEnginePortAction::Changed);
    }
  } catch (...) {
    // An error from the callback or from a binding must still close the update. Changes made up to
    // then stay in the collection.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---------------------------------------------------------------------------------------
// Typed collections

Ref<IQZModelEngineInputPortItem> TQZModelEngineInputPortItems::InputPortItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelEngineInputPortItem>(PortItemObjectAt(Index));
}
Ref<IQZModelEngineInputPortItem> TQZModelEngineInputPortItems::FindInputPortItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelEngineInputPortItem>(FindItemByNameInternal(Name));
}
Ref<IQZModelEngineInputPortItem> TQZModelEngineInputPortItems::InputPortItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelEngineInputPortItem>(GetItemByName(Name));
}

Ref<IQZModelEngineOutputPortItem> TQZModelEngineOutputPortItems::OutputPortItemAt(int32_t Index) {
  return QueryItemInterface<IQZModelEngineOutputPortItem>(PortItemObjectAt(Index));
}
Ref<IQZModelEngineOutputPortItem> TQZModelEngineOutputPortItems::FindOutputPortItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelEngineOutputPortItem>(FindItemByNameInternal(Name));
}
Ref<IQZModelEngineOutputPortItem> TQZModelEngineOutputPortItems::OutputPortItemByName(
    std::string_view Name) {
  return QueryItemInterface<IQZModelEngineOutputPortItem>(GetItemByName(Name));
}

// ---------------------------------------------------------------------------------------
// Module

namespace {
// Filled by RegisterModelEnginePorts and handed back by FinalizeModelEnginePorts, so both must use
// the same two objects.
TQZInterfaceInfoRegistration gInputPortInfoReg;
TQZInterfaceInfoRegistration gOutputPortInfoReg;
}  // namespace

void RegisterModelEnginePorts() {
  RegisterInterfaceInfo<IQZModelEngineInputPort, IQZModelEngineInputPortInfo>(gInputPortInfoReg);
  RegisterInterfaceInfo<IQZModelEngineOutputPort, IQZModelEngineOutputPortInfo>(gOutputPortInfoReg);
}

void FinalizeModelEnginePorts() noexcept {
  UnregisterInterfaceInfo(gInputPortInfoReg);
  UnregisterInterfaceInfo(gOutputPortInfoReg);
}

}  // namespace qz
