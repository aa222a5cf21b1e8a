/*
 * Implements a component that builds its socket lists, couplers and engine on first need, in one
 * locked step that publishes the engine last. From then on, changes of the engine and the sockets
 * meet in Changed, which notifies at once or waits for the outermost update to end. Tuning, socket
 * configuring and loading all run inside such an update. The derived classes at the end take
 * sockets and couplers from the vendor's definitions, and the engine from its engine vendor.
 * Disposal ends the subscriptions before it frees the parts.
 */
#include "model/components/component.h"

#include <exception>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/scheme_service.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "core/threads/atomics.h"
#include "model/components/component_prop_binder.h"
#include "model/components/component_sockets.h"

namespace qz {

namespace {

constexpr std::string_view kEngineElement = "Engine";
constexpr std::string_view kPropBinderElement = "PropBinder";

// Frees an owned object and clears the pointer.
template <class T>
void FreeOwned(T*& p) noexcept {
  // The pointer is cleared before Free runs, so code reached from Free already sees nil and a
  // second call does nothing.
  if (T* x = std::exchange(p, nullptr)) x->Free();
}

// The list may hold nil entries: SubscribeSockets leaves a slot empty where an index has no socket
// or the socket has no change point.
void UnadviseAll(std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) {
  for (auto& c : cookies) UnadviseCookie(c, true);
  cookies.clear();
}

}  // namespace

// The update controller of the update brackets: begin BeginUpdate, end EndUpdate(true).
class TQZModelComponent::TUpdateController final : public IQZOperationBracketsController {
 public:
  explicit TUpdateController(TQZModelComponent* owner) noexcept : fOwner(owner) {}
  void BeginOperation() override { fOwner->BeginUpdate(); }
  // The cancel flag is not passed on: changes noted inside a cancelled update bracket are still
  // reported. The tune and configure controllers do forward it.
  void EndOperation(bool /*cancel*/) override { fOwner->EndUpdate(true); }

 private:
  TQZModelComponent* fOwner;
};

// Turns the brackets from GetTuneBrackets into BeginTune and EndTune calls. The owner is held as a
// plain pointer because the component itself owns the controller.
class TQZModelComponent::TTuneController final : public IQZOperationBracketsController {
 public:
  explicit TTuneController(TQZModelComponent* owner) noexcept : fOwner(owner) {}
  void BeginOperation() override { fOwner->BeginTune(); }
  void EndOperation(bool cancel) override { fOwner->EndTune(cancel); }

 private:
  TQZModelComponent* fOwner;
};

// Carries no socket of its own: the operation applies to the item that GetSocketConfigureAssist
// has stored in fConfiguringItem before handing out the brackets.
class TQZModelComponent::TConfigureController final : public IQZOperationBracketsController {
 public:
  explicit TConfigureController(TQZModelComponent* owner) noexcept : fOwner(owner) {}
  void BeginOperation() override { fOwner->BeginSocketConfiguring(); }
  void EndOperation(bool cancel) override { fOwner->EndSocketConfiguring(cancel); }

 private:
  TQZModelComponent* fOwner;
};

// Ends the operation of a cookie (nothing for nil) and clears it.
void EndSocketOperation(Ref<IQZOperationBracketsCookie>& cookie, bool cancel) {
  if (!cookie) return;
  Ref<IQZOperationBrackets> owner = cookie->get_OperationOwner();
  // A cookie that reports no owner has nothing left to end and is only cleared.
  if (owner) {
    owner->EndOperation(cookie, cancel);
  }
  cookie = nullptr;
}

// Begins an operation of the live port behind an item (nil when there is none).
Ref<IQZOperationBracketsCookie> BeginSocketItemOperation(TQZModelSocketItem* item) {
  const Ref<IQZModelSocketAccessReference>& access = item ? item->SocketAccess() : nullptr;
  // An access reference can remain after its socket has gone, so the target is tested as well as
  // the reference.
  if (!access || !access->GetSocketTarget()) return nullptr;
  Ref<IQZOperationBrackets> brackets = access->get_OperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  if (brackets) brackets->BeginOperation(cookie);
  return cookie;
}

// What one creation step made, published only at its end.
struct TQZModelComponent::TCreated {
  TQZModelInputSocketItems* Inputs = nullptr;
  TQZModelOutputSocketItems* Outputs = nullptr;
  TQZModelElementCouplerItems* Couplers = nullptr;
  TQZModelComponentSocketCouplerItems* SocketCouplers = nullptr;
  Ref<IQZModelComponentEngine> Engine;
  Ref<IQZModelComponentMultipleInputPortsEngineAccessReference> MultiplePorts;
  Ref<IQZDelegateConnectionCookie> EngineCookie;
  std::vector<Ref<IQZDelegateConnectionCookie>> InputCookies;
  std::vector<Ref<IQZDelegateConnectionCookie>> OutputCookies;

  // Undoes a creation step that failed partway. Subscriptions end before the objects they listen
  // to are freed, and couplers go before the socket lists they connect. Parts that were not
  // reached are still nil or empty, so this works from whatever point Create stopped at.
  void Discard() noexcept {
    UnadviseCookie(EngineCookie, true);
    UnadviseAll(InputCookies);
    UnadviseAll(OutputCookies);
    FreeOwned(Couplers);
    FreeOwned(SocketCouplers);
    FreeOwned(Inputs);
    FreeOwned(Outputs);
    if (Engine) {
      DisposeObject(Engine.get(), false);
      Engine = nullptr;
    }
  }
};

// ---------------------------------------------------------------------------------------
// TQZModelComponentAccessReference

TQZModelComponent* TQZModelComponentAccessReference::Live(Ref<IUnknown>& hold) {
  // Fills hold with a reference that keeps the component alive while the caller uses the plain
  // pointer returned, so hold must outlast that pointer. Nil means that the target has gone or is
  // not a TQZModelComponent.
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZModelComponent*>(object);
}

// As with the methods below, a component that has gone gives nil and no error; DeleteSocket then
// does nothing.
Ref<IQZModelComponent> TQZModelComponentAccessReference::GetModelComponent() {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  return c ? Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(c)) : nullptr;
}

Ref<IQZOperationBrackets> TQZModelComponentAccessReference::GetUpdateBrackets() {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  return c ? c->GetUpdateBrackets() : nullptr;
}

Ref<IQZOperationBrackets> TQZModelComponentAccessReference::GetTuneBrackets() {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  return c ? c->GetTuneBrackets() : nullptr;
}

Ref<IQZOperationBrackets> TQZModelComponentAccessReference::GetSocketConfigureAssist(
    IQZModelSocket* ASocket) {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  return c ? c->GetSocketConfigureAssist(ASocket) : nullptr;
}

Ref<IQZModelSocketAccessReference> TQZModelComponentAccessReference::GetSocketAccessReference(
    IQZModelSocket* ASocket) {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  return c ? c->GetSocketAccessReference(ASocket) : nullptr;
}

Ref<IQZModelInputSocketItem> TQZModelComponentAccessReference::AddSocket(
    IQZModelSocketDef* SocketDef) {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  if (!c) return nullptr;
  // The getter builds the component if that has not happened yet. The cast then leads from the
  // interface back to the list class, whose AddSocket is needed here; a list of another class
  // gives nil.
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  auto* items = dynamic_cast<TQZModelInputSocketItems*>(static_cast<IUnknown*>(inputs.get()));
  if (!items) return nullptr;
  return QueryItemInterface<IQZModelInputSocketItem>(items->AddSocket(SocketDef));
}

void TQZModelComponentAccessReference::DeleteSocket(IQZModelInputSocketItem* SocketItem) {
  Ref<IUnknown> hold;
  TQZModelComponent* c = Live(hold);
  if (!c) return;
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  auto* items = dynamic_cast<TQZModelInputSocketItems*>(static_cast<IUnknown*>(inputs.get()));
  if (items) items->DeleteSocket(SocketItem);
}

// ---------------------------------------------------------------------------------------
// TQZModelComponent

TQZModelComponent::TQZModelComponent(IQZModelComponentVendor* vendor)
    : TQZImplements(nullptr),
      fVendor(vendor),
      fOnChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnDispose(New<TQZDisposeNotifyExDelegateConnectionPoint>()),
      fOnInputSocketsChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnOutputSocketsChange(New<TQZNotifyDelegateConnectionPoint>()),
      fUpdateController(std::make_unique<TUpdateController>(this)),
      fTuneController(std::make_unique<TTuneController>(this)),
      fConfigureController(std::make_unique<TConfigureController>(this)) {}

// Defined here because the controller classes are complete only in this file, and the unique_ptr
// members need complete types to delete them.
TQZModelComponent::~TQZModelComponent() = default;

// The list counts as dynamic when the component declares its sockets dynamic, when the inputs are
// customizable, or when the vendor has at least one spMultiple definition. Without a vendor or
// definitions, only the first two reasons can apply.
bool TQZModelComponent::GetInputSocketsDynamic() {
  if (GetSocketsDynamic() || GetInputSocketsCustomizable()) return true;
  Ref<IQZModelInputSocketDefItems> defs = fVendor ? fVendor->get_InputSocketDefs() : nullptr;
  return defs && defs->ExistsSocketDefs(TQZSocketParameters{spMultiple});
}

bool TQZModelComponent::GetOutputSocketsDynamic() {
  if (GetSocketsDynamic() || GetOutputSocketsCustomizable()) return true;
  Ref<IQZModelOutputSocketDefItems> defs = fVendor ? fVendor->get_OutputSocketDefs() : nullptr;
  return defs && defs->ExistsSocketDefs(TQZSocketParameters{spMultiple});
}

// The component passes itself as the list's IQZModelSocketItemsOwner, the role in which
// SocketAdded and SocketDeleted are called to keep couplers, ports and subscriptions in step with
// the list.
TQZModelInputSocketItems* TQZModelComponent::NewInputSocketItems(IQZInterfacesScope* scope,
                                                                 bool dynamic, bool customizable) {
  return New<TQZModelInputSocketItems>(this, scope, dynamic, customizable,
                                       static_cast<IQZModelSocketItemsOwner*>(this));
}

TQZModelOutputSocketItems* TQZModelComponent::NewOutputSocketItems(IQZInterfacesScope* scope,
                                                                   bool dynamic,
                                                                   bool customizable) {
  return New<TQZModelOutputSocketItems>(this, scope, dynamic, customizable, nullptr);
}

// -- creation ---------------------------------------------------------------------------

void TQZModelComponent::EnsureCreated() {
  // This test needs no lock: the acquire load pairs with the release store at the end, so a thread
  // that sees the engine also sees the lists, cookies and binder written before it. The test is
  // repeated under the lock, so only one thread builds. If building throws, nothing has been
  // stored and a later call tries again.
  if (fEngine.load(std::memory_order_acquire)) return;
  std::lock_guard guard(fCreationLock);
  if (fEngine.load(std::memory_order_acquire)) return;  // another thread finished first
  // A disposed component builds nothing, which is why the getters can still return nil after
  // calling this method.
  if (IsDisposed()) return;
  TCreated made;
  std::unique_ptr<TQZComponentPropBinderSlot> binder;
  try {
    Create(made);
    // Made and attached before anything is published, so a thread that finds the engine
    // finds the binder too.
    if (!fPropBinder) binder = CreatePropBinder();
    if (binder) binder->Attach(this);
  } catch (...) {
    // The binder is already attached to this component, so it is dropped before the parts made
    // with it are discarded.
    binder.reset();
    made.Discard();
    throw;
  }
  if (binder) fPropBinder = std::move(binder);
  // Published: everything before the engine, which the getters test.
  {
    // The cookie lists have a lock of their own because RenewSocketSubscriptions swaps them
    // without taking the creation lock.
    std::lock_guard cookies(fCookieLock);
    fInputSocketCookies = std::move(made.InputCookies);
    fOutputSocketCookies = std::move(made.OutputCookies);
  }
  fEngineChangeCookie = std::move(made.EngineCookie);
  fMultiplePorts = std::move(made.MultiplePorts);
  fInputSockets.store(std::exchange(made.Inputs, nullptr), std::memory_order_release);
  fOutputSockets.store(std::exchange(made.Outputs, nullptr), std::memory_order_release);
  fCouplers.store(std::exchange(made.Couplers, nullptr), std::memory_order_release);
  fSocketCouplers.store(std::exchange(made.SocketCouplers, nullptr), std::memory_order_release);
  // detach hands the engine's reference over to the plain atomic pointer without releasing it;
  // DoDispose gives that reference back with its Release call.
  fEngine.store(made.Engine.detach(), std::memory_order_release);
}

// The order of the steps matters. Sockets come first because couplers and engine ports are matched
// against them, and the engine's ports are settled before couplers are attached to the engine.
// Subscriptions come last, so building does not reach Changed through them. Everything is
// collected in made, so a failure at any step leaves the component's own fields as they were.
void TQZModelComponent::Create(TCreated& made) {
  TQZInterfacesScope* scopeObject = GetScope();
  IQZInterfacesScope* scope = scopeObject ? scopeObject->AsScope() : nullptr;
  made.Inputs = NewInputSocketItems(scope, GetInputSocketsDynamic(), GetInputSocketsCustomizable());
  made.Outputs =
      NewOutputSocketItems(scope, GetOutputSocketsDynamic(), GetOutputSocketsCustomizable());
  made.Couplers = New<TQZModelElementCouplerItems>(this, scope);
  made.SocketCouplers = New<TQZModelComponentSocketCouplerItems>(this, scope);
  CreateInputSockets(made.Inputs);
  CreateOutputSockets(made.Outputs);
  // Two nil sockets mean no filter: every coupler definition is processed. SocketAdded later
  // passes the one new item instead.
  CreateSocketCouplers(made.Inputs, made.Outputs, made.SocketCouplers, nullptr, nullptr);
  // Set only after the sockets were built, so building them does not notify. The pointer test
  // inside matters at disposal, where the connection point is freed and cleared before the list
  // that holds this handler.
  made.Inputs->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) {
    if (fOnInputSocketsChange && fOnInputSocketsChange->SubscriptionCount() > 0)
      fOnInputSocketsChange->Notify();
  };
  made.Outputs->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) {
    if (fOnOutputSocketsChange && fOnOutputSocketsChange->SubscriptionCount() > 0)
      fOnOutputSocketsChange->Notify();
  };
  made.Engine = CreateEngine();
  // The exception travels through EnsureCreated, which discards the lists made so far.
  if (!made.Engine) CreateError(SInvalidComponentEngine.Text())->Raise();
  if (scopeObject) InitializeInterfaceContext(scopeObject, made.Engine.get());
  // Ports and sockets are matched in one of two ways: an engine with multiple ports forms its
  // ports from the lists, while the ports of any other engine already exist and are paired with
  // the sockets by index.
  if (Ref<IQZModelComponentMultipleInputPortsEngine> multiple =
          made.Engine.As<IQZModelComponentMultipleInputPortsEngine>()) {
    // The engine makes its ports to match the lists.
    made.MultiplePorts = multiple->Initialize();
    made.MultiplePorts->SyncInputPorts(made.Inputs);
    made.MultiplePorts->SyncOutputPorts(made.Outputs);
  } else {
    BindEnginePorts(made.Engine.get(), made.Inputs, made.Outputs);
  }
  CreateCouplers(made.Inputs, made.Outputs, made.Engine.get(), made.Couplers, nullptr, nullptr);
  made.Engine->SyncPorts();
  AdviseMethod(made.Engine->GetChangeNotifier().get(),
               MakeNotifyMethod<&TQZModelComponent::Changed>(this), made.EngineCookie);
  SubscribeSockets(made.Inputs, made.InputCookies);
  SubscribeSockets(made.Outputs, made.OutputCookies);
}

// Pairs port i with socket i, for inputs and outputs alike. A socket without a port at its index
// is an error, while a port without a socket is initialised with nil. An engine with no port list
// is accepted only when the socket list is empty. With three ports and two sockets, for example,
// the lookup at index 2 fails.
void TQZModelComponent::BindEnginePorts(IQZModelComponentEngine* engine,
                                        TQZModelInputSocketItems* inputs,
                                        TQZModelOutputSocketItems* outputs) {
  auto bind = [this](IQZModelEnginePortItems* ports, TQZModelSocketItems* sockets) {
    if (!ports) {
      if (sockets->GetCount() > 0) CreateError(SInvalidComponentEngine.Text())->Raise();
      return;
    }
    const int32_t n = ports->get_Count();
    for (int32_t i = 0; i < n; ++i) {
      Ref<IQZModelEnginePortItem> portItem = ports->PortItemAt(i);
      Ref<IQZModelEnginePort> port = portItem ? portItem->get_Port() : nullptr;
      // An index past the socket list is the list's range error.
      TQZModelSocketItem* socketItem = sockets->SocketItemObjectAt(i);
      Ref<IQZModelSocket> socket = socketItem ? socketItem->GetSocket() : nullptr;
      if (port) {
        Ref<IQZModelSocketReference> ref =
            socket ? socket.As<IQZModelSocketReference>() : Ref<IQZModelSocketReference>();
        port->Initialize(ref.get());
      } else if (socket) {
        CreateError(SInvalidComponentEngine.Text())->Raise();
      }
    }
  };
  Ref<IQZModelEngineInputPortItems> in = engine->get_InputPorts();
  bind(in.get(), inputs);
  Ref<IQZModelEngineOutputPortItems> out = engine->get_OutputPorts();
  bind(out.get(), outputs);
}

void TQZModelComponent::SocketChangeHandler(void* target, bool marked) {
  // Only unmarked notifications count as a change. The pointer is turned back into TQZObject first
  // and only then narrowed, because a void pointer cannot be cast straight along a class
  // hierarchy.
  if (!marked) static_cast<TQZModelComponent*>(static_cast<TQZObject*>(target))->Changed();
}

// Gives cookies one slot for each socket index, nil where there was nothing to subscribe to. All
// sockets, inputs and outputs, share one sink, which is made when the first subscription needs it.
void TQZModelComponent::SubscribeSockets(TQZModelSocketItems* items,
                                         std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) {
  const int32_t n = items ? items->GetCount() : 0;
  cookies.assign(static_cast<size_t>(n), nullptr);
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZModelSocket> socket = items->SocketItemObjectAt(i)->GetSocket();
    if (!socket) continue;
    Ref<IQZBooleanDelegateConnectionPoint> point = socket->get_OnChange();
    if (!point) continue;
    if (!fSocketSink) {
      // Held raw: the subscriptions end before the component goes.
      fSocketSink = TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(this, &SocketChangeHandler,
                                                                        udmNoReference);
    }
    cookies[static_cast<size_t>(i)] = point->Advise(fSocketSink.get());
  }
}

// The new subscriptions are made before the old ones end, so no change of a remaining socket is
// missed in between; at worst one is reported twice. The lock covers only the swap, and the old
// cookies are ended outside it, so no connection point is called while it is held.
void TQZModelComponent::RenewSocketSubscriptions(bool inputs) {
  std::vector<Ref<IQZDelegateConnectionCookie>> fresh;
  SubscribeSockets(inputs ? static_cast<TQZModelSocketItems*>(fInputSockets.load())
                          : static_cast<TQZModelSocketItems*>(fOutputSockets.load()),
                   fresh);
  std::vector<Ref<IQZDelegateConnectionCookie>> old;
  {
    std::lock_guard guard(fCookieLock);
    old = std::exchange(inputs ? fInputSocketCookies : fOutputSocketCookies, std::move(fresh));
  }
  UnadviseAll(old);
}

// -- getters ----------------------------------------------------------------------------

Ref<IQZModelComponentEngine> TQZModelComponent::get_Engine() {
  // Several methods call get_Engine only for this effect: once it returns, the component is built
  // unless it is disposed, and the list pointers can be read directly.
  EnsureCreated();
  return Ref<IQZModelComponentEngine>(fEngine.load(std::memory_order_acquire));
}

// Only reads the pointers and never builds anything, so asking for the states leaves an untouched
// component unbuilt.
TQZModelComponentStates TQZModelComponent::get_States() {
  TQZModelComponentStates states;
  if (fEngine.load(std::memory_order_acquire)) states.Include(mcsEngineCreated);
  if (fInputSockets.load(std::memory_order_acquire)) states.Include(mcsInputSocketsCreated);
  if (fOutputSockets.load(std::memory_order_acquire)) states.Include(mcsOutputSocketsCreated);
  return states;
}

Ref<IQZModelInputSocketItems> TQZModelComponent::get_InputSockets() {
  // The list is read again afterwards because EnsureCreated may have built nothing: on a disposed
  // component the result is nil. The three getters below work the same way.
  if (!fInputSockets.load(std::memory_order_acquire)) EnsureCreated();
  TQZModelInputSocketItems* p = fInputSockets.load(std::memory_order_acquire);
  return p ? Ref<IQZModelInputSocketItems>(p) : nullptr;
}

Ref<IQZModelOutputSocketItems> TQZModelComponent::get_OutputSockets() {
  if (!fOutputSockets.load(std::memory_order_acquire)) EnsureCreated();
  TQZModelOutputSocketItems* p = fOutputSockets.load(std::memory_order_acquire);
  return p ? Ref<IQZModelOutputSocketItems>(p) : nullptr;
}

Ref<IQZModelElementCouplerItems> TQZModelComponent::get_Couplers() {
  if (!fCouplers.load(std::memory_order_acquire)) EnsureCreated();
  TQZModelElementCouplerItems* p = fCouplers.load(std::memory_order_acquire);
  return p ? Ref<IQZModelElementCouplerItems>(p) : nullptr;
}

Ref<IQZModelComponentSocketCouplerItems> TQZModelComponent::get_SocketCouplers() {
  if (!fSocketCouplers.load(std::memory_order_acquire)) EnsureCreated();
  TQZModelComponentSocketCouplerItems* p = fSocketCouplers.load(std::memory_order_acquire);
  return p ? Ref<IQZModelComponentSocketCouplerItems>(p) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZModelComponent::get_OnChange() {
  return fOnChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnChange) : nullptr;
}

Ref<IQZDisposeNotifyExDelegateConnectionPoint> TQZModelComponent::get_OnDispose() {
  return fOnDispose ? Ref<IQZDisposeNotifyExDelegateConnectionPoint>(fOnDispose) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZModelComponent::get_OnEngineChange() {
  // This event point belongs to the engine, so asking for it builds the component; the other event
  // getters return points made in the constructor.
  Ref<IQZModelComponentEngine> engine = get_Engine();
  return engine ? engine->GetChangeNotifier() : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZModelComponent::get_OnInputSocketsChange() {
  return fOnInputSocketsChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnInputSocketsChange)
                               : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZModelComponent::get_OnOutputSocketsChange() {
  return fOnOutputSocketsChange ? Ref<IQZNotifyDelegateConnectionPoint>(fOnOutputSocketsChange)
                                : nullptr;
}

Ref<IQZModelComponentAccessReference> TQZModelComponent::Initialize(IUnknown* Context) {
  bool expected = false;
  // The atomic exchange lets one caller through even when two threads arrive together; the others
  // raise. The flag is set before DoInitialize runs and is not reset here if that throws.
  if (!fInitialized.compare_exchange_strong(expected, true))
    CreateError(SComponentAlreadyInitialized.Text())->Raise();
  DoInitialize(Context);
  return GetAccessReference();
}

Ref<IQZModelComponentReference> TQZModelComponent::GetComponentReference() {
  return FindOrCreateReference<TQZModelComponentReference>(this).As<IQZModelComponentReference>();
}

Ref<IQZModelComponentAccessReference> TQZModelComponent::GetAccessReference() {
  return FindOrCreateReference<TQZModelComponentAccessReference>(this)
      .As<IQZModelComponentAccessReference>();
}

// The assist is kept in fUpdateAssist, which DoDispose frees. A disposed component therefore
// answers nil, since an assist made after that point would not be freed. The tune and configure
// brackets follow the same rule.
Ref<IQZOperationBrackets> TQZModelComponent::GetUpdateBrackets() {
  if (IsDisposed()) return nullptr;
  TQZContainedOperationBracketsAssist* a =
      CreateBracketsAssist(fUpdateAssist, GetUnknownEntry(),
                           static_cast<IQZOperationBracketsController*>(fUpdateController.get()));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

Ref<IQZOperationBrackets> TQZModelComponent::GetTuneBrackets() {
  if (IsDisposed()) return nullptr;
  TQZContainedOperationBracketsAssist* a =
      CreateBracketsAssist(fTuneAssist, GetUnknownEntry(),
                           static_cast<IQZOperationBracketsController*>(fTuneController.get()));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

// Reserves the socket's item as well as returning the brackets, because the brackets themselves do
// not say which socket they are for. One socket can be configured at a time, and
// EndSocketConfiguring gives up the reservation.
Ref<IQZOperationBrackets> TQZModelComponent::GetSocketConfigureAssist(IQZModelSocket* ASocket) {
  if (!ASocket) {
    CreateSenderParamNotInitializedError(this, "ASocket", "GetSocketConfigureAssist")->Raise();
  }
  get_Engine();
  TQZModelSocketItem* item = nullptr;
  if (ASocket->get_SocketType() == stOutput) {
    if (auto* out = fOutputSockets.load()) item = out->GetSocketItemObject(ASocket);
  } else if (auto* in = fInputSockets.load()) {
    item = in->GetSocketItemObject(ASocket);
  }
  TQZModelSocketItem* expected = nullptr;
  // When the exchange fails, expected holds the item already reserved. With socket A reserved,
  // asking for A again is accepted, while asking for B raises until A's configuring has ended.
  if (!fConfiguringItem.compare_exchange_strong(expected, item) && expected != item)
    CreateError(SComponentPortConfiguring.Text())->Raise();
  if (IsDisposed()) return nullptr;
  TQZContainedOperationBracketsAssist* a = CreateBracketsAssist(
      fConfigureAssist, GetUnknownEntry(),
      static_cast<IQZOperationBracketsController*>(fConfigureController.get()));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

// Opens nested operations on the component, the input list and its sockets, the output list, the
// engine, the output sockets and the binder. Each flag is set only after its step has succeeded,
// so EndTune can tell which steps were reached and closes no others.
void TQZModelComponent::BeginTune() {
  get_Engine();
  BeginUpdate();
  fTuneUpdateOpen = true;
  auto* inputs = fInputSockets.load();
  auto* outputs = fOutputSockets.load();
  if (inputs) {
    inputs->BeginUpdate();
    fInputTuneOpen = true;
    // Filled with nil up front: if a socket's operation throws, the later slots stay nil and
    // EndSocketOperation passes over them.
    fInputTuneCookies.assign(static_cast<size_t>(inputs->GetCount()), nullptr);
    for (int32_t i = 0; i < inputs->GetCount(); ++i)
      fInputTuneCookies[static_cast<size_t>(i)] =
          BeginSocketItemOperation(inputs->SocketItemObjectAt(i));
  }
  if (outputs) {
    outputs->BeginUpdate();
    fOutputTuneOpen = true;
  }
  if (IQZModelComponentEngine* engine = fEngine.load()) {
    if (Ref<IQZOperationBrackets> b = engine->GetOperationBrackets())
      b->BeginOperation(fEngineTuneCookie);
  }
  if (outputs) {
    fOutputTuneCookies.assign(static_cast<size_t>(outputs->GetCount()), nullptr);
    for (int32_t i = 0; i < outputs->GetCount(); ++i)
      fOutputTuneCookies[static_cast<size_t>(i)] =
          BeginSocketItemOperation(outputs->SocketItemObjectAt(i));
  }
  if (fPropBinder) {
    fPropBinder->BeginOperation();
    fBinderTuneOpen = true;
  }
}

// Sockets, engine and binder finish before the lists' updates end, and the component's own update
// ends last, so its notification comes when the rest has settled. Each flag is cleared as it is
// read, so a second call finds nothing to close. Cancelling passes changed as false, which drops
// the changes noted at this level.
void TQZModelComponent::EndTune(bool cancel) {
  const bool changed = !cancel;
  if (std::exchange(fBinderTuneOpen, false) && fPropBinder) fPropBinder->EndOperation(changed);
  for (auto& c : fInputTuneCookies) EndSocketOperation(c, cancel);
  fInputTuneCookies.clear();
  EndSocketOperation(fEngineTuneCookie, cancel);
  for (auto& c : fOutputTuneCookies) EndSocketOperation(c, cancel);
  fOutputTuneCookies.clear();
  if (std::exchange(fInputTuneOpen, false)) {
    if (auto* inputs = fInputSockets.load()) inputs->EndUpdateEx(changed);
  }
  if (std::exchange(fOutputTuneOpen, false)) {
    if (auto* outputs = fOutputSockets.load()) outputs->EndUpdateEx(changed);
  }
  if (std::exchange(fTuneUpdateOpen, false)) EndUpdate(changed);
}

void TQZModelComponent::BeginSocketConfiguring() {
  BeginUpdate();
  fConfigureUpdateOpen = true;
  TQZModelSocketItem* item = fConfiguringItem.load();
  fConfiguringCookie = BeginSocketItemOperation(item);
  // Set before the hook is called, so EndSocketConfigure still runs if BeginSocketConfigure throws
  // partway.
  fConfigureHookOpen = true;
  BeginSocketConfigure(item);
}

void TQZModelComponent::EndSocketConfiguring(bool cancel) {
  TQZModelSocketItem* item = fConfiguringItem.load();
  // Needed on both paths: if the EndSocketConfigure hook throws, the reservation and the update
  // must still be given up, or no other socket could be configured and OnChange would stay held
  // back. The hook runs first, while the item is still reserved.
  auto close = [&]() {
    EndSocketOperation(fConfiguringCookie, cancel);
    fConfiguringItem.store(nullptr);  // another port may be configured now
    if (std::exchange(fConfigureUpdateOpen, false)) EndUpdate(!cancel);
  };
  try {
    if (std::exchange(fConfigureHookOpen, false)) EndSocketConfigure(item, cancel);
  } catch (...) {
    close();
    throw;
  }
  close();
}

Ref<IQZModelSocketAccessReference> TQZModelComponent::GetSocketAccessReference(
    IQZModelSocket* ASocket) {
  if (!ASocket) {
    CreateSenderParamNotInitializedError(this, "ASocket", "GetSocketAccessReference")->Raise();
  }
  get_Engine();
  TQZModelSocketItem* item = nullptr;
  // Searches the inputs first, then the outputs; a socket found in neither list gives nil.
  if (auto* in = fInputSockets.load()) item = in->FindSocketItemObject(ASocket);
  if (!item) {
    if (auto* out = fOutputSockets.load()) item = out->FindSocketItemObject(ASocket);
  }
  return item ? item->SocketAccess() : nullptr;
}

Ref<IQZClassVendor> TQZModelComponent::get_Vendor() {
  return fVendor ? Ref<IQZClassVendor>(static_cast<IQZClassVendor*>(fVendor.get())) : nullptr;
}

Ref<IQZInterfaceInfo> TQZModelComponent::GetInterfaceInfo() {
  if (IQZInterfaceInfo* info = fInterfaceInfo.load(std::memory_order_acquire)) {
    return Ref<IQZInterfaceInfo>(info);
  }
  if (IsDisposed()) return nullptr;
  Ref<IQZInterfaceInfo> fresh = ::qz::GetInterfaceInfo(ComponentInterfaceType());
  if (!fresh) return nullptr;
  // Two threads may each make an info at the same time. One is published and the other is released
  // by the callback, so the result is read back from the field and not taken from the local
  // object.
  PublishOnce(fInterfaceInfo, fresh.detach(), [](IQZInterfaceInfo* x) { x->Release(); });
  return Ref<IQZInterfaceInfo>(fInterfaceInfo.load(std::memory_order_acquire));
}

HRESULT TQZModelComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The component's own interfaces are answered first; the rest are made on request. Building the
  // engine can raise, and this method is noexcept, so exceptions become E_UNEXPECTED below and do
  // not end the process.
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  try {
    if (iid == IQZInterfaceInfo::IID || iid == IQZModelComponentInfo::IID) {
      Ref<IQZInterfaceInfo> info = GetInterfaceInfo();
      return info ? info->QueryInterface(iid, obj) : E_NOINTERFACE;
    }
    if (iid == IQZModelComponentReference::IID) {
      Ref<IQZModelComponentReference> r = GetComponentReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    }
    if (iid == IQZActivatable::IID || iid == IQZDeactivatable::IID) {
      // A node activates its component as if it were the engine.
      Ref<IQZModelComponentEngine> engine = get_Engine();
      return engine ? engine->QueryInterface(iid, obj) : E_NOINTERFACE;
    }
  } catch (...) {
    return E_UNEXPECTED;
  }
  return hr;
}

// -- port items' owner ------------------------------------------------------------------

void TQZModelComponent::SocketAdded(IQZModelSocketItem* Item) {
  if (!Item) return;
  auto* inputs = fInputSockets.load();
  auto* outputs = fOutputSockets.load();
  // Holds a counted reference, so the engine stays alive through the calls below.
  Ref<IQZModelComponentEngine> engine(fEngine.load());
  if (!inputs || !outputs || !engine) return;  // building: the creation step couples
  if (Ref<IQZModelInputSocketItem> in =
          Ref<IQZModelSocketItem>(Item).As<IQZModelInputSocketItem>()) {
    RenewSocketSubscriptions(true);
    CreateSocketCouplers(inputs, outputs, fSocketCouplers.load(), in.get(), nullptr);
    // The ports are synchronised before CreateCouplers, so a multiple-port engine has been told of
    // the new socket by the time a coupler joins the two.
    if (fMultiplePorts) fMultiplePorts->SyncInputPorts(inputs);
    CreateCouplers(inputs, outputs, engine.get(), fCouplers.load(), in.get(), nullptr);
  } else if (Ref<IQZModelOutputSocketItem> out =
                 Ref<IQZModelSocketItem>(Item).As<IQZModelOutputSocketItem>()) {
    RenewSocketSubscriptions(false);
    CreateSocketCouplers(inputs, outputs, fSocketCouplers.load(), nullptr, out.get());
    if (fMultiplePorts) fMultiplePorts->SyncOutputPorts(outputs);
    CreateCouplers(inputs, outputs, engine.get(), fCouplers.load(), nullptr, out.get());
  }
}

void TQZModelComponent::SocketDeleted(IQZModelSocketItems* Items, int32_t /*Index*/) {
  if (!Items) return;
  auto* inputs = fInputSockets.load();
  // Compared by object identity, since Items arrives through a different interface. Any list that
  // is not the input list is treated as the output list.
  const bool isInput =
      inputs &&
      SameInstance(static_cast<IUnknown*>(Items),
                   static_cast<IUnknown*>(static_cast<IQZModelInputSocketItems*>(inputs)));
  // Cookies are kept by index and a deletion shifts the indexes after it, so the whole list is
  // subscribed anew.
  RenewSocketSubscriptions(isInput);
  if (!fMultiplePorts) return;
  if (isInput)
    fMultiplePorts->SyncInputPorts(inputs);
  else if (auto* outputs = fOutputSockets.load())
    fMultiplePorts->SyncOutputPorts(outputs);
}

Ref<IQZModelInputSocketDefItem> TQZModelComponent::FindSocketDefItem(IQZModelSocketDef* SocketDef) {
  if (!SocketDef || !fVendor) return nullptr;
  // Only input definitions can be found here; a definition without the input interface gives nil.
  Ref<IQZModelInputSocketDef> def = Ref<IQZModelSocketDef>(SocketDef).As<IQZModelInputSocketDef>();
  if (!def) return nullptr;
  Ref<IQZModelInputSocketDefItems> defs = fVendor->get_InputSocketDefs();
  return defs ? defs->FindInputSocketDefItem(SocketDef) : nullptr;
}

Ref<IQZModelInputSocketDefItem> TQZModelComponent::FindSocketDefItemByGuid(const TGUID& Guid) {
  Ref<IQZModelInputSocketDefItems> defs = fVendor ? fVendor->get_InputSocketDefs() : nullptr;
  return defs ? defs->FindInputSocketDefItemByGuid(Guid) : nullptr;
}

Ref<IQZModelInputSocketDefItems> TQZModelComponent::GetSocketDefItems() {
  return fVendor ? fVendor->get_InputSocketDefs() : nullptr;
}

// -- update nesting ---------------------------------------------------------------------

void TQZModelComponent::BeginUpdate() {
  // fPendingBits keeps one "changed" bit for each open level, the innermost in bit 0. Opening a
  // level shifts the outer bits up and starts with a clear bit; the outermost level clears them
  // all. The field has room for 32 levels, so deeper ones shift nothing and share bit 0.
  if (fUpdateCount == 0) {
    fPendingBits = 0;
  } else if (fUpdateCount < 32) {
    fPendingBits <<= 1;
  }
  ++fUpdateCount;
}

// Ends the innermost level and hands its change to the next one out, unless changed is false,
// which drops that level's change alone. Example: a change at level 1, then one at level 2, gives
// bits 11. EndUpdate(false) leaves 01, because level 1's own change survives, and the final
// EndUpdate(true) then notifies once.
void TQZModelComponent::EndUpdate(bool changed) {
  const int32_t n = fUpdateCount;
  const bool c = changed && (fPendingBits & 1u) != 0;
  if (n == 1) {
    fPendingBits = 0;
  } else if (n <= 32) {
    fPendingBits = (fPendingBits >> 1) | (c ? 1u : 0u);
  }
  // An end without a begin leaves the count at 0 and notifies nobody.
  if (fUpdateCount > 0) --fUpdateCount;
  if (n == 1 && c) FireOnChange();
}

void TQZModelComponent::Changed() {
  // Inside an update, any number of changes sets the same bit, so they lead to a single
  // notification at the end.
  if (fUpdateCount != 0) {
    fPendingBits |= 1u;
  } else {
    FireOnChange();
  }
}

void TQZModelComponent::FireOnChange() {
  if (fOnChange && fOnChange->SubscriptionCount() > 0) fOnChange->Notify();
}

// -- configuration ----------------------------------------------------------------------

void TQZModelComponent::LoadEngine(IQZConfigReaderElement* reader) {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  if (!engine) return;
  Ref<IQZConfigPersist> persist = engine.As<IQZConfigPersist>();
  // An engine that does not support IQZConfigPersist is passed over without an error.
  if (persist) TryLoadObject(reader, persist.get(), kEngineElement);
}

void TQZModelComponent::SaveEngine(IQZConfigWriterElement* writer) {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  Ref<IQZConfigPersistEx> persist =
      engine ? engine.As<IQZConfigPersistEx>() : Ref<IQZConfigPersistEx>();
  if (!persist) return;
  // An engine with random numbers always stores its "Random"; others only what their
  // configuration type declares.
  if (engine->get_Random()) {
    SaveObjectEx(writer, persist.get(), kEngineElement);
  } else {
    SaveObjectExUnlessEmpty(writer, persist.get(), kEngineElement, true);
  }
}

// Does for all dynamic sockets together what SocketAdded does for one: socket couplers, then
// ports, then engine couplers, then subscriptions. The items are collected first, so the ports are
// synchronised once against the full lists and not once for each socket.
void TQZModelComponent::AfterLoadConfig() {
  auto* inputs = fInputSockets.load();
  auto* outputs = fOutputSockets.load();
  Ref<IQZModelComponentEngine> engine(fEngine.load());
  if (!inputs || !outputs || !engine) return;
  std::vector<Ref<IQZModelInputSocketItem>> addedInputs;
  std::vector<Ref<IQZModelOutputSocketItem>> addedOutputs;
  if (GetInputSocketsDynamic()) {
    for (int32_t i = 0; i < inputs->GetCount(); ++i) {
      // Only dynamic ports need this; the sockets from fixed definitions were coupled in the
      // creation step.
      if (inputs->SocketItemObjectAt(i)->DynamicPort())
        addedInputs.push_back(inputs->InputSocketItemAt(i));
    }
  }
  if (GetOutputSocketsDynamic()) {
    for (int32_t i = 0; i < outputs->GetCount(); ++i) {
      if (outputs->SocketItemObjectAt(i)->DynamicPort())
        addedOutputs.push_back(outputs->OutputSocketItemAt(i));
    }
  }
  for (auto& item : addedInputs)
    CreateSocketCouplers(inputs, outputs, fSocketCouplers.load(), item.get(), nullptr);
  for (auto& item : addedOutputs)
    CreateSocketCouplers(inputs, outputs, fSocketCouplers.load(), nullptr, item.get());
  if (fMultiplePorts) {
    fMultiplePorts->SyncInputPorts(inputs);
    fMultiplePorts->SyncOutputPorts(outputs);
  }
  for (auto& item : addedInputs)
    CreateCouplers(inputs, outputs, engine.get(), fCouplers.load(), item.get(), nullptr);
  for (auto& item : addedOutputs)
    CreateCouplers(inputs, outputs, engine.get(), fCouplers.load(), nullptr, item.get());
  if (!addedInputs.empty()) RenewSocketSubscriptions(true);
  if (!addedOutputs.empty()) RenewSocketSubscriptions(false);
  engine->BroadcastPortState(3);
}

void TQZModelComponent::LoadConfig(IQZConfigReaderElement* reader) {
  BeginUpdate();
  TQZModelInputSocketItems* inputs = nullptr;
  TQZModelOutputSocketItems* outputs = nullptr;
  // Closes the updates on success and on failure. The list pointers stay nil until the component
  // has been built, so when building fails only the component's own update is ended. All changes
  // made while loading are reported at most once through OnChange.
  auto finish = [&]() {
    if (inputs) inputs->EndUpdateEx(true);
    if (outputs) outputs->EndUpdateEx(true);
    EndUpdate(true);
  };
  try {
    get_Engine();  // loading starts from what the definitions give
    inputs = fInputSockets.load();
    outputs = fOutputSockets.load();
    if (inputs) inputs->BeginUpdate();
    if (outputs) outputs->BeginUpdate();
    // The children, in the order of the table: "InputSockets", "OutputSockets", "Engine",
    // "PropBinder".
    TQZComponent::LoadConfig(reader);
    AfterLoadConfig();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TQZModelComponent::SaveConfig(IQZConfigWriterElement* writer) {
  get_Engine();  // saving makes what a load would start from
  TQZComponent::SaveConfig(writer);
}

void TQZModelComponent::LoadInputSocketsChild(IQZConfigReaderElement* parent) {
  TQZModelInputSocketItems* inputs = fInputSockets.load();
  if (!inputs) return;
  // When nothing was loaded, dynamic sockets from an earlier state must go, or the component would
  // keep ports that the configuration does not have. Sockets from fixed definitions are left
  // alone.
  if (!TryLoadObject(parent, static_cast<IQZConfigPersist*>(inputs), kInputSocketsElement) &&
      GetInputSocketsDynamic())
    inputs->DeleteDynamicSockets();
}

void TQZModelComponent::SaveInputSocketsChild(IQZConfigWriterElement* parent) {
  // An empty list writes no element, and loading reads a missing element as "no dynamic sockets",
  // so the two agree.
  if (auto* inputs = fInputSockets.load(); inputs && inputs->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(inputs), kInputSocketsElement);
}

void TQZModelComponent::LoadOutputSocketsChild(IQZConfigReaderElement* parent) {
  TQZModelOutputSocketItems* outputs = fOutputSockets.load();
  if (!outputs) return;
  // Same rule as for the inputs: without a loaded element, dynamic output sockets are removed.
  if (!TryLoadObject(parent, static_cast<IQZConfigPersist*>(outputs), kOutputSocketsElement) &&
      GetOutputSocketsDynamic())
    outputs->DeleteDynamicSockets();
}

void TQZModelComponent::SaveOutputSocketsChild(IQZConfigWriterElement* parent) {
  if (auto* outputs = fOutputSockets.load(); outputs && outputs->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(outputs), kOutputSocketsElement);
}

void TQZModelComponent::LoadEngineChild(IQZConfigReaderElement* parent) { LoadEngine(parent); }

void TQZModelComponent::SaveEngineChild(IQZConfigWriterElement* parent) { SaveEngine(parent); }

std::unique_ptr<TQZComponentPropBinderSlot> TQZModelComponent::CreatePropBinder() {
  return NewComponentPropBinder();
}

void TQZModelComponent::LoadPropBinderChild(IQZConfigReaderElement* parent) {
  // There may be no binder, because CreatePropBinder can be overridden to return nil; the element
  // is then ignored.
  if (fPropBinder) fPropBinder->LoadElement(parent);
}

void TQZModelComponent::SavePropBinderChild(IQZConfigWriterElement* parent) {
  if (fPropBinder) fPropBinder->SaveElement(parent);
}

Ref<IQZComponentPropBinder> TQZModelComponent::get_PropBinder() {
  EnsureCreated();
  return fPropBinder ? fPropBinder->GetBinder() : nullptr;
}

// Each entry ties an element name to its load and save methods. The order of entries is the
// loading order and has to stay: both socket lists are read before the engine and the binder.
QZ_PUBLISHED_PROPERTIES(
    TQZModelComponent,
    ChildElement<&TQZModelComponent::LoadInputSocketsChild,
                 &TQZModelComponent::SaveInputSocketsChild>(
        kInputSocketsElement, &TQZModelInputSocketItems::PublishedSchemeType, false, true)
        .Caption("Входные сокеты"),
    ChildElement<&TQZModelComponent::LoadOutputSocketsChild,
                 &TQZModelComponent::SaveOutputSocketsChild>(
        kOutputSocketsElement, &TQZModelOutputSocketItems::PublishedSchemeType, false, true)
        .Caption("Выходные сокеты"),
    ChildElement<&TQZModelComponent::LoadEngineChild, &TQZModelComponent::SaveEngineChild>(
        kEngineElement, &TQZAnyConfigSchemeType::SchemeType, false, true)
        .Caption("Движок"),
    ChildElement<&TQZModelComponent::LoadPropBinderChild, &TQZModelComponent::SavePropBinderChild>(
        kPropBinderElement, &TQZCommonPropBinder::PublishedSchemeType, false, true)
        .Caption("Менеджер свойств"))

namespace {
TQZInterfaceInfoRegistration gComponentInfoReg;
}  // namespace

void RegisterModelComponents() {
  RegisterPublishedClass<TQZModelComponent>();
  RegisterInterfaceInfo<IQZModelComponent, IQZModelComponentInfo>(gComponentInfoReg);
}

void FinalizeModelComponents() noexcept {
  // Undoes the two registrations of RegisterModelComponents in reverse order.
  UnregisterInterfaceInfo(gComponentInfoReg);
  ReleasePublishedClassTypes<TQZModelComponent>();
}

// -- disposal ---------------------------------------------------------------------------

void TQZModelComponent::BeforeDispose() noexcept {
  // Handlers are called while the component still has its parts, since DoDispose frees them, along
  // with this connection point, later. The method is noexcept, so a handler's exception is logged
  // and goes no further; disposal continues after it.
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

// Takes the component apart from the outside in: binder and subscriptions first, then connection
// points and bracket assists, then the lists and the engine. Each pointer is cleared as its object
// is freed, so a late callback finds nil.
void TQZModelComponent::DoDispose() {
  fPropBinder.reset();
  UnadviseCookie(fEngineChangeCookie, true);
  {
    // The cookies are moved out under the lock and ended after it is released, as in
    // RenewSocketSubscriptions, so no connection point is called with the lock held.
    std::vector<Ref<IQZDelegateConnectionCookie>> in, out;
    {
      std::lock_guard guard(fCookieLock);
      in = std::move(fInputSocketCookies);
      out = std::move(fOutputSocketCookies);
    }
    UnadviseAll(in);
    UnadviseAll(out);
  }
  // The sink holds the component without a reference, so it may be dropped only here, after the
  // subscriptions that use it have ended.
  fSocketSink = nullptr;
  FreeOwned(fOnChange);
  FreeOwned(fOnDispose);
  FreeOwned(fOnInputSocketsChange);
  FreeOwned(fOnOutputSocketsChange);
  ExchangeClear(fUpdateAssist, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
  ExchangeClear(fTuneAssist, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
  ExchangeClear(fConfigureAssist, [](TQZContainedOperationBracketsAssist* a) { a->Free(); });
  fInputTuneCookies.clear();
  fOutputTuneCookies.clear();
  fEngineTuneCookie = nullptr;
  fConfiguringCookie = nullptr;
  fConfiguringItem.store(nullptr);
  fMultiplePorts = nullptr;
  // Waits for a creation step still running in another thread, so that the parts it publishes are
  // freed below and not left behind.
  std::lock_guard guard(fCreationLock);
  auto freeList = [](auto& slot) {
    if (auto* p = slot.exchange(nullptr)) p->Free();
  };
  freeList(fInputSockets);
  freeList(fOutputSockets);
  freeList(fCouplers);
  freeList(fSocketCouplers);
  if (IQZModelComponentEngine* engine = fEngine.exchange(nullptr)) {
    // Others may still hold references to the engine, so it is disposed explicitly; Release then
    // returns the reference that EnsureCreated had detached into this field.
    DisposeObject(engine, false);
    engine->Release();
  }
  if (IQZInterfaceInfo* info = fInterfaceInfo.exchange(nullptr)) info->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZBaseModelComponent

void TQZBaseModelComponent::CreateInputSockets(TQZModelInputSocketItems* sockets) {
  Ref<IQZModelComponentVendor> vendor = GetComponentVendor();
  Ref<IQZModelInputSocketDefItems> defs = vendor ? vendor->get_InputSocketDefs() : nullptr;
  // Without a vendor or definitions the list simply stays empty, which is no error.
  if (defs) sockets->BuildSockets(defs.get());
}

void TQZBaseModelComponent::CreateOutputSockets(TQZModelOutputSocketItems* sockets) {
  Ref<IQZModelComponentVendor> vendor = GetComponentVendor();
  Ref<IQZModelOutputSocketDefItems> defs = vendor ? vendor->get_OutputSocketDefs() : nullptr;
  if (defs) sockets->BuildSockets(defs.get());
}

namespace {

// The port of a definition: the given item's port when its definition is def (else none);
// otherwise the port item of the definition's name, where a multiple input definition with a
// minimum of 0 may have none and every other definition must have one.
Ref<IQZModelSocket> ResolveInput(TQZModelInputSocketItems* inputs,
                                 IQZModelInputSocketDefItems* defs, IQZModelSocketDef* def,
                                 IQZModelInputSocketItem* given) {
  if (!def) return nullptr;
  if (given) {
    Ref<IQZModelInputSocket> s = given->GetInputSocket();
    Ref<IQZModelSocketDef> sd = s ? s->get_SocketDef() : nullptr;
    return sd && SameInstance(sd.get(), def) ? Ref<IQZModelSocket>(s.get()) : nullptr;
  }
  IQZModelInputSocketItems* items = inputs;
  Ref<IQZModelMultipleSocketDef> multiple =
      Ref<IQZModelSocketDef>(def).As<IQZModelMultipleSocketDef>();
  Ref<IQZModelInputSocketItem> item;
  if (def->get_SocketParameters().Contains(spMultiple) && multiple &&
      multiple->get_MinOccurs() == 0) {
    item = FindInputSocketItemForDef(items, defs, def);
  } else {
    item = GetInputSocketItemForDef(items, defs, def);
  }
  return item ? item->get_Socket() : nullptr;
}

Ref<IQZModelSocket> ResolveOutput(TQZModelOutputSocketItems* outputs,
                                  IQZModelOutputSocketDefItems* defs, IQZModelSocketDef* def,
                                  IQZModelOutputSocketItem* given) {
  if (!def) return nullptr;
  if (given) {
    Ref<IQZModelOutputSocket> s = given->GetOutputSocket();
    Ref<IQZModelSocketDef> sd = s ? s->get_SocketDef() : nullptr;
    return sd && SameInstance(sd.get(), def) ? Ref<IQZModelSocket>(s.get()) : nullptr;
  }
  // Unlike ResolveInput, this makes no exception for multiple definitions: the lookup that insists
  // on an item is used for every output definition.
  Ref<IQZModelOutputSocketItem> item = GetOutputSocketItemForDef(outputs, defs, def);
  return item ? item->get_Socket() : nullptr;
}

}  // namespace

void TQZBaseModelComponent::CreateSocketCouplers(TQZModelInputSocketItems* inputs,
                                                 TQZModelOutputSocketItems* outputs,
                                                 TQZModelComponentSocketCouplerItems* couplers,
                                                 IQZModelInputSocketItem* inputSocket,
                                                 IQZModelOutputSocketItem* outputSocket) {
  // inputSocket and outputSocket act as filters. With both nil, every definition is coupled; with
  // one given, only definitions whose end on that side is the given socket's definition. For
  // definitions A to X and B to X, adding a socket of B makes only the coupler from B to X, and X
  // is looked up among the existing outputs.
  Ref<IQZModelComponentVendor> vendor = GetComponentVendor();
  Ref<IQZModelComponentSocketCouplerDefItems> defs =
      vendor ? vendor->get_SocketCouplerDefs() : nullptr;
  if (!defs || !couplers) return;
  Ref<IQZModelInputSocketDefItems> inputDefs = vendor->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> outputDefs = vendor->get_OutputSocketDefs();
  couplers->BeginUpdate();
  try {
    const int32_t n = defs->get_Count();
    for (int32_t i = 0; i < n; ++i) {
      Ref<IQZModelComponentSocketCouplerDefItem> defItem = defs->ComponentSocketCouplerDefItemAt(i);
      Ref<IQZModelComponentSocketCouplerDef> def =
          defItem ? defItem->GetComponentSocketCouplerDef() : nullptr;
      if (!def) continue;
      Ref<IQZModelInputSocketDef> source = def->GetComponentSocketCouplerDefSource();
      Ref<IQZModelOutputSocketDef> dest = def->GetComponentSocketCouplerDefDest();
      auto definitionOf = [](IQZModelSocket* s) {
        return s ? s->get_SocketDef() : Ref<IQZModelSocketDef>();
      };
      if (inputSocket) {
        Ref<IQZModelInputSocket> s = inputSocket->GetInputSocket();
        Ref<IQZModelSocketDef> sd = definitionOf(s.get());
        if (!sd || !SameInstance(sd.get(), source.get())) continue;
      }
      if (outputSocket) {
        Ref<IQZModelOutputSocket> s = outputSocket->GetOutputSocket();
        Ref<IQZModelSocketDef> sd = definitionOf(s.get());
        if (!sd || !SameInstance(sd.get(), dest.get())) continue;
      }
      Ref<IQZModelSocket> from = ResolveInput(inputs, inputDefs.get(), source.get(), inputSocket);
      Ref<IQZModelSocket> to = ResolveOutput(outputs, outputDefs.get(), dest.get(), outputSocket);
      TQZModelComponentSocketCouplerItem* item = couplers->Add();
      Ref<IQZModelElementCoupler> coupler = item->get_Coupler();
      coupler->Initialize(def.get());
      coupler->Couple(from.get(), to.get());
    }
  } catch (...) {
    // The list's update has to end on failure too, or the list would stay in update and hold back
    // its notifications.
    couplers->EndUpdateEx(true);
    throw;
  }
  couplers->EndUpdateEx(true);
}

void TQZBaseModelComponent::CreateCouplers(TQZModelInputSocketItems* inputs,
                                           TQZModelOutputSocketItems* outputs,
                                           IQZModelComponentEngine* engine,
                                           TQZModelElementCouplerItems* couplers,
                                           IQZModelInputSocketItem* inputSocket,
                                           IQZModelOutputSocketItem* outputSocket) {
  Ref<IQZModelComponentVendor> vendor = GetComponentVendor();
  Ref<IQZModelElementCouplerDefItems> defs = vendor ? vendor->get_CouplerDefs() : nullptr;
  if (!defs || !couplers) return;
  Ref<IQZModelInputSocketDefItems> inputDefs = vendor->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> outputDefs = vendor->get_OutputSocketDefs();
  // Finds the socket at the one socket end of an engine coupler. When a single new socket is
  // given, an end on the opposite side resolves to nil, so couplers that already exist there are
  // not made again. Adding an input, for instance, skips every coupler from the engine to an
  // output.
  auto resolve = [&](IQZModelSocketDef* def) -> Ref<IQZModelSocket> {
    if (!def) return nullptr;
    if (def->get_SocketType() == stOutput) {
      if (inputSocket && !outputSocket) return nullptr;
      return ResolveOutput(outputs, outputDefs.get(), def, outputSocket);
    }
    if (outputSocket && !inputSocket) return nullptr;
    return ResolveInput(inputs, inputDefs.get(), def, inputSocket);
  };
  couplers->BeginUpdate();
  try {
    const int32_t n = defs->get_Count();
    for (int32_t i = 0; i < n; ++i) {
      Ref<IQZModelElementCouplerDefItem> defItem = defs->CouplerDefItemAt(i);
      Ref<IQZModelElementCouplerDef> def = defItem ? defItem->get_CouplerDef() : nullptr;
      if (!def) continue;
      if (auto sc = def.As<IQZModelComponentSocketCouplerDef>()) {
        Ref<IQZModelInputSocketDef> src = sc->GetComponentSocketCouplerDefSource();
        Ref<IQZModelOutputSocketDef> dst = sc->GetComponentSocketCouplerDefDest();
        Ref<IQZModelSocket> from = ResolveInput(inputs, inputDefs.get(), src.get(), inputSocket);
        Ref<IQZModelSocket> to = ResolveOutput(outputs, outputDefs.get(), dst.get(), outputSocket);
        // Both ends are required: a multiple input without sockets yet, or an end that does not
        // belong to the given socket, makes no coupler.
        if (from && to)
          couplers->AddCoupler(def.get())->get_Coupler()->Couple(from.get(), to.get());
      } else if (auto es = def.As<IQZModelEngineToSocketCouplerDef>()) {
        Ref<IQZModelSocketDef> dst = es->GetSocketDefDest();
        Ref<IQZModelSocket> to = resolve(dst.get());
        if (to) couplers->AddCoupler(def.get())->get_Coupler()->Couple(engine, to.get());
      } else if (auto se = def.As<IQZModelSocketToEngineCouplerDef>()) {
        Ref<IQZModelSocketDef> src = se->GetSocketDefSource();
        Ref<IQZModelSocket> from = resolve(src.get());
        if (from) couplers->AddCoupler(def.get())->get_Coupler()->Couple(from.get(), engine);
      } else {
        // A definition must be one of the three kinds above; any other stops the whole step with
        // an error and is not skipped.
        CreateError(SUnknownCouplerDefType.Text())->Raise();
      }
    }
  } catch (...) {
    couplers->EndUpdateEx(true);
    throw;
  }
  couplers->EndUpdateEx(true);
}

// ---------------------------------------------------------------------------------------
// TQZModelCommonComponent

TQZModelCommonComponent::TQZModelCommonComponent(IQZModelCommonComponentVendor* vendor)
    : TQZForward(vendor), fCommonVendor(vendor) {}

// A missing vendor, engine vendor or factory gives nil, which Create reports as an invalid
// component engine.
Ref<IQZModelComponentEngine> TQZModelCommonComponent::CreateEngine() {
  Ref<IQZModelComponentEngineVendor> engineVendor =
      fCommonVendor ? fCommonVendor->get_EngineVendor() : nullptr;
  if (!engineVendor) return nullptr;
  Ref<IQZModelComponentEngineFactory> factory = engineVendor->GetEngineFactory();
  return factory ? factory->CreateEngine() : nullptr;
}

void TQZModelCommonComponent::DoDispose() {
  // The base class frees the engine and the lists first; the vendor reference is given up only
  // after that.
  TQZImplements::DoDispose();
  fCommonVendor = nullptr;
}

void ActivateInputSockets(IQZModelComponent* component, IQZModelComponentAccessReference* access,
                          IQZProgressTrackerProcess* process) {
  // Sockets are opened one after another in list order. If one throws, the exception leaves the
  // loop, the sockets after it are not opened, and those before it are not closed here.
  Ref<IQZModelInputSocketItems> inputs = component->get_InputSockets();
  for (int32_t i = 0; inputs && access && i < inputs->get_Count(); ++i) {
    Ref<IQZModelInputSocket> socket = inputs->InputSocketItemAt(i)->GetInputSocket();
    Ref<IQZModelSocketAccessReference> ref =
        socket ? access->GetSocketAccessReference(Ref<IQZModelSocket>(socket.get()).get())
               : nullptr;
    OpenSocket(ref.get(), process);
  }
}

void OpenSocket(IQZModelSocketAccessReference* access, IQZProgressTrackerProcess* process) {
  Ref<IQZBracketedActivatable> activatable = access ? access->get_Activatable() : nullptr;
  if (!activatable) return;
  Ref<IQZOperationBracketsCookie> cookie;
  // The bracket is closed in every case: as cancelled when the activation throws, with the
  // exception passed on, and as completed otherwise. A socket without an activatable is left
  // alone.
  activatable->BeginOperation(cookie);
  try {
    activatable->ExecuteEx(process);
  } catch (...) {
    activatable->EndOperation(cookie, true);
    throw;
  }
  activatable->EndOperation(cookie, false);
}

}  // namespace qz
