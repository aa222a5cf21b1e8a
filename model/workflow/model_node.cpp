/*
 * Keeps a node of a model workflow in step with the component its vendor makes: the component's
 * sockets become the node's ports, and its events are passed on to the workflow. Whether a vendor
 * is given, changed, loaded or found later, the path is much the same: fVendor is set,
 * GetComponent makes the component on demand, SyncPorts matches ports to sockets,
 * SubscribeComponentEvents listens for later changes and SetStatus tells the workflow. When a
 * vendor goes, the component's configuration is kept in fStoredComponentElement, so that it can be
 * saved unchanged or loaded into a later component. Edits run under workflow locks and, for
 * configuring, inside brackets whose begin and end reach the node through two small controllers.
 * The node collection adds name checks, undo points and creation or deletion notices, and the
 * controller reference lets a component reach its node's service links without holding the node
 * itself.
 */
#include "model/workflow/model_node.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/collection.h"
#include "config/config_backup.h"
#include "config/derived_scheme.h"
#include "config/item_refs.h"
#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/scheme_service.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/connection_points.h"
#include "core/events/delegates.h"
#include "core/platform/sysutils.h"
#include "core/registry/scopes.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/execution_context.h"
#include "model/components/component.h"
#include "model/components/reference_node.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/ports/service_ports.h"
#include "model/ports/socket_def_items.h"
#include "model/ports/socket_items.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"

namespace qz {

namespace {

// Each of these names is used by both the load and the save of its child element, and again in the
// published properties, so a changed name would no longer find what earlier configurations stored.
constexpr std::string_view kServiceInputPortsElement = "ServiceInputPorts";
constexpr std::string_view kServiceOutputPortsElement = "ServiceOutputPorts";
constexpr std::string_view kComponentElement = "Component";
constexpr std::string_view kPositionElement = "Position";
constexpr std::string_view kCommentElement = "Comment";

// Leaves out mnsNotInitialized and mnsVendorMalfunction, the two states in which the node has no
// working component. Callers use it before they touch the component, since those states can occur
// while fStoredComponentElement still holds a configuration.
bool IsUsableStatus(TQZModelNodeStatus status) noexcept {
  return status == mnsInactive || status == mnsInactiveError || status == mnsActive;
}

// The component's access reference of a socket item (nil without one).
template <class Access>
Ref<Access> SocketAccessOf(IUnknown* item) {
  // A null item and an item of another class both end up as a null object, so a socket item
  // without an access reference simply gives its port none.
  auto* object = item ? dynamic_cast<TQZModelSocketItem*>(item) : nullptr;
  return object && object->SocketAccess() ? object->SocketAccess().As<Access>() : nullptr;
}

}  // namespace

// The controllers of the two configuring brackets (what their assists call).
class TQZModelNode::TConfigureController final : public IQZOperationBracketsExController {
 public:
  explicit TConfigureController(TQZModelNode* node) noexcept : fNode(node) {}
  // The cookie is of the node's own class because LockForConfigure casts it back to store the lock
  // context in it. With a cookie of another class that cast gives null and the context is not kept
  // there.
  Ref<TQZOperationBracketsExCookie> CreateCookie() override {
    return Ref<TQZOperationBracketsExCookie>(Make<TQZModelNodeConfigureCookie>().get());
  }
  void BeginOperation(TQZOperationBracketsExCookie* cookie) override {
    fNode->BeginConfigure(cookie);
  }
  void EndOperation(IQZEndOperationDelegate* endDelegate, bool cancel) override {
    fNode->EndConfigure(endDelegate, cancel);
  }

 private:
  // A plain back pointer is enough: the node owns this controller through a unique_ptr, so the
  // controller goes with the node.
  TQZModelNode* fNode;
};

// The same forwarding for the bracket that configures one socket. It is a separate controller
// because that bracket has its own lock, inner cookie and claimed socket in the node.
class TQZModelNode::TSocketConfigureController final : public IQZOperationBracketsExController {
 public:
  explicit TSocketConfigureController(TQZModelNode* node) noexcept : fNode(node) {}
  Ref<TQZOperationBracketsExCookie> CreateCookie() override {
    return Ref<TQZOperationBracketsExCookie>(Make<TQZModelNodeConfigureCookie>().get());
  }
  void BeginOperation(TQZOperationBracketsExCookie* cookie) override {
    fNode->BeginSocketConfigure(cookie);
  }
  void EndOperation(IQZEndOperationDelegate* endDelegate, bool cancel) override {
    fNode->EndSocketConfigure(endDelegate, cancel);
  }

 private:
  TQZModelNode* fNode;
};

TQZModelNode::TQZModelNode()
    : fConfigureController(std::make_unique<TConfigureController>(this)),
      fSocketConfigureController(std::make_unique<TSocketConfigureController>(this)) {}

TQZModelNode::~TQZModelNode() = default;

// Runs after the base creation step because the service port collections take the node as their
// owner and the identifier comes from Guid(). The null checks keep collections or a processing
// context that are already there. A node without a GUID gets a random global identifier instead.
void TQZModelNode::AfterCreate() {
  TQZImplements::AfterCreate();
  if (!fServiceInputPorts) fServiceInputPorts = New<TQZModelNodeServiceInputPorts>(this);
  if (!fServiceOutputPorts) fServiceOutputPorts = New<TQZModelNodeServiceOutputPorts>(this);
  fGlobalNodeID = Guid() != TGUID{} ? Guid() : NewRandomGuid();
  if (!fProcessingContext) fProcessingContext = Make<TQZInterfacedProcessingContext>();
}

// The base class answers first. Position and comment are separate objects made on the first
// request for their interface, and the reference interface is served by a reference object found
// or created for this node. A disposed node makes none of them, since DoDispose has already freed
// what it held.
HRESULT TQZModelNode::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || IsDisposed()) return hr;
  try {
    if (iid == IQZModelNodePosition::IID) return GetPosition()->QueryInterface(iid, obj);
    if (iid == IQZModelNodeComment::IID) return GetComment()->QueryInterface(iid, obj);
  } catch (...) {
    // The function is noexcept, so a failure to build the helper object is turned into the result
    // the base class gave instead of leaving the function.
    return hr;
  }
  if (iid != IQZModelNodeReference::IID) return hr;
  try {
    *obj = FindOrCreateReference<TQZModelNodeReference>(this).As<IQZModelNodeReference>().detach();
    // detach hands the reference count to the caller through obj. A null result falls back to the
    // base class's answer rather than reporting success.
    return *obj ? S_OK : hr;
  } catch (...) {
    return hr;
  }
}

Ref<IQZProgressTrackerProcessInfo> TQZModelNode::get_ProgressTrackerProcessInfo() {
  Ref<IQZProgressTrackerProcess> process = RunningActivation();
  return process ? Ref<IQZProgressTrackerProcessInfo>(process.get()) : nullptr;
}

Ref<IQZInterfacesScope> TQZModelNode::get_Scope() {
  TQZInterfacesScope* scope = Scope();
  return scope ? Ref<IQZInterfacesScope>(scope->AsScope()) : nullptr;
}

// A component that does not offer IQZModelComponentState counts as synchronized, because there is
// nothing to ask. A node whose status is not usable answers false, unlike IsReady, which answers
// true there.
bool TQZModelNode::IsOutputsSynchronized() {
  if (!IsNodeStatusUsable(Status())) return false;
  Ref<IQZModelComponent> component = GetComponent();
  Ref<IQZModelComponentState> state = component ? component.As<IQZModelComponentState>() : nullptr;
  return !state || state->IsOutputsSynchronized();
}

// False only while a vendor search is still pending or the component itself says so. Once the load
// is settled, a node with an unusable status is ready in the sense that nothing more is to be
// waited for; fLoadSettled is cleared when a vendor is not found and set again by
// DeferredInitialize.
bool TQZModelNode::IsReady() {
  if (!fLoadSettled) return false;
  if (!IsNodeStatusUsable(Status())) return true;
  Ref<IQZModelComponent> component = GetComponent();
  Ref<IQZModelComponentState> state = component ? component.As<IQZModelComponentState>() : nullptr;
  return !state || state->IsReady();
}

// The scope is made on first use, and several threads may ask at once: each builds its own, one
// compare-exchange installs the winner and the losers free theirs. The processing context is added
// before the exchange, so no thread can see the scope without it.
TQZInterfacesScope* TQZModelNode::Scope() {
  if (IsDisposed()) return nullptr;
  TQZInterfacesScope* scope = fScope.load();
  if (!scope) {
    TQZInterfacesScope* created = TQZInterfacesScope::Create(GetUnknownEntry());
    if (fProcessingContext)
      created->Add(static_cast<IQZEditableProcessingContext*>(fProcessingContext.get()));
    TQZInterfacesScope* expected = nullptr;
    if (fScope.compare_exchange_strong(expected, created)) {
      scope = created;
    } else {
      created->Free();  // another thread installed one first
      scope = expected;
    }
  }
  // Tried on each call until there is a parent, because a scope may be asked for before the node
  // belongs to a workflow. Services found through the workflow become visible to the node from
  // then on.
  if (!scope->get_Parent())
    if (TQZWorkFlow* flow = WorkFlow())
      if (TQZInterfacesScope* parent = flow->GetScope())
        InitializeChildScope(parent, scope->AsScope());
  return scope;
}

namespace {

// Made on first request and published once; a racing thread's object is freed.
template <class T>
T* PublishOnce(std::atomic<T*>& field) {
  if (T* existing = field.load()) return existing;
  T* made = New<T>();
  T* expected = nullptr;
  // When the exchange fails, it has written the winner's pointer into expected, which is why that
  // is returned after the own object is freed.
  if (field.compare_exchange_strong(expected, made)) return made;
  made->Free();
  return expected;
}

// The exchange takes the pointer out before freeing it, so two callers cannot free the same object
// and a later read finds null.
template <class T>
void FreeOnce(std::atomic<T*>& field) noexcept {
  if (T* object = field.exchange(nullptr)) object->Free();
}

}  // namespace

TQZModelNodePosition* TQZModelNode::GetPosition() { return PublishOnce(fPosition); }

TQZModelNodeComment* TQZModelNode::GetComment() { return PublishOnce(fComment); }

Ref<IQZNotifyExDelegateConnectionPoint> TQZModelNode::GetOnVendorChange() {
  // DoDispose frees the connection point. Without this check a request after that would publish a
  // new one that nothing frees.
  if (IsDisposed()) return nullptr;
  return Ref<IQZNotifyExDelegateConnectionPoint>(PublishOnce(fOnVendorChange));
}

// Reads the field directly instead of calling GetOnVendorChange, so a node nobody listens to does
// not build a connection point just to notify it.
void TQZModelNode::VendorChanged() {
  TQZNotifyExDelegateConnectionPoint* point = fOnVendorChange.load();
  if (point && point->SubscriptionCount() > 0) point->Notify(static_cast<IQZModelNode*>(this));
}

Ref<IQZModelWorkFlow> TQZModelNode::GetModelWorkFlow() {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  return flow ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow)) : nullptr;
}

Ref<IQZModelNodeInputPorts> TQZModelNode::GetModelInputPorts() {
  return Ref<IQZModelNodeInputPorts>(ModelInputPorts());
}

Ref<IQZModelNodeOutputPorts> TQZModelNode::GetModelOutputPorts() {
  return Ref<IQZModelNodeOutputPorts>(ModelOutputPorts());
}

Ref<IQZModelNodeInputPorts> TQZModelNode::get_ServiceInputPorts() {
  return Ref<IQZModelNodeInputPorts>(fServiceInputPorts);
}

Ref<IQZModelNodeOutputPorts> TQZModelNode::get_ServiceOutputPorts() {
  return Ref<IQZModelNodeOutputPorts>(fServiceOutputPorts);
}

Ref<IQZModelNodeMultiInputPort> TQZModelNode::get_SynchronizationInputPort() {
  TQZModelNodeMultiInputPort* port = SynchronizationInputPort();
  return port ? Ref<IQZModelNodeMultiInputPort>(port) : nullptr;
}

Ref<IQZModelNodeOutputPort> TQZModelNode::get_SynchronizationOutputPort() {
  TQZModelNodeOutputPort* port = SynchronizationOutputPort();
  return port ? Ref<IQZModelNodeOutputPort>(port) : nullptr;
}

// The vendor's own metadata comes first. Without it the node answers for itself from the values
// DetachVendor copied or the load read, and an empty original GUID means there are no such values,
// so the result is null.
Ref<IQZModelComponentVendorMetadata> TQZModelNode::get_VendorMetadata() {
  if (fVendor)
    if (Ref<IQZModelComponentVendorMetadata> own = fVendor.As<IQZModelComponentVendorMetadata>())
      return own;
  if (fOriginalVendorGuid == TGUID{}) return nullptr;
  return Ref<IQZModelComponentVendorMetadata>(static_cast<IQZModelComponentVendorMetadata*>(this));
}

TQZRegisterInnerCookieWrapper::TQZRegisterInnerCookieWrapper(TQZModelNode* node, bool vendors)
    : fNodeReference(FindOrCreateReference<TQZModelNodeReference>(node)), fVendors(vendors) {}

// Dropping the cookie withdraws the registration it stands for. ReleaseInner marks a cookie as
// released once its registration is gone, and then there is nothing left to do here.
TQZRegisterInnerCookieWrapper::~TQZRegisterInnerCookieWrapper() {
  if (Released()) return;
  Ref<IUnknown> hold;
  if (TQZModelNode* node = LiveNode(hold)) node->RevokeInner(fVendors, this);
}

// The cookie holds a reference object rather than the node, so the node may have gone. The
// caller's hold keeps the target alive for as long as the returned plain pointer is used; a
// disposed node counts as gone.
TQZModelNode* TQZRegisterInnerCookieWrapper::LiveNode(Ref<IUnknown>& hold) const noexcept {
  auto* reference = dynamic_cast<TQZCustomReference*>(fNodeReference.get());
  TQZObject* object = nullptr;
  if (!reference || !reference->TryGetTargetObject(hold, object)) return nullptr;
  auto* node = dynamic_cast<TQZModelNode*>(object);
  return node && !node->IsDisposed() ? node : nullptr;
}

Ref<IUnknown> TQZRegisterInnerCookieWrapper::get_Owner() {
  return fNodeReference ? fNodeReference->get_Target() : nullptr;
}

// Builds the whole registration in a local record, then swaps it with the stored one under the
// lock, so a failure on the way leaves the previous registration untouched. Returns null when the
// node is in no model workflow or the workflow gives back no registration. For connections the
// locator is null and no wrapper is made.
Ref<IQZCookie> TQZModelNode::RegisterInner(TInnerRegistration& registration, bool vendors,
                                           IUnknown* locator,
                                           IQZNotifyDelegateConnectionPoint* changePoint) {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (!flow) return nullptr;
  // The new registration is made before the previous one goes, so the module never misses
  // what the nested workflow offers.
  TInnerRegistration made;
  // The node's own connection point stands between the nested workflow and the module. Changes of
  // the nested side arrive through the subscription, and InnerChanged decides whether to pass them
  // on at once or hold them until the update ends.
  made.Point = New<TQZNotifyDelegateConnectionPoint>();
  auto* point = static_cast<IQZNotifyDelegateConnectionPoint*>(made.Point);
  try {
    if (changePoint)
      AdviseMethod(changePoint,
                   vendors ? MakeNotifyMethod<&TQZModelNode::OnInnerVendorsChange>(this)
                           : MakeNotifyMethod<&TQZModelNode::OnInnerConnectionsChange>(this),
                   made.Subscription);
    // The module sees the nested vendors through the node, as far as its visibility allows.
    if (vendors && locator) {
      auto wrapper =
          Make<TQZInnerModelComponentVendorsLocatorWrapper>(Ref<IUnknown>(locator), this);
      made.Locator =
          Ref<IUnknown>(static_cast<IQZInnerModelComponentVendorsLocator*>(wrapper.get()));
    }
    made.Registration = vendors ? flow->RegisterInnerVendors(made.Locator.get(), point)
                                : flow->RegisterInnerConnections(point);
  } catch (...) {
    // The local record is released with the same method as a stored one: it withdraws the
    // subscription, and the point is freed. Its cookie is still null here, so there is none to
    // mark.
    ReleaseInner(made, vendors);
    throw;
  }
  if (!made.Registration) {
    // Outside a module nothing is registered.
    ReleaseInner(made, vendors);
    return nullptr;
  }
  Ref<TQZRegisterInnerCookieWrapper> cookie;
  if (vendors)
    cookie = Make<TQZRegisterInnerVendorsCookieWrapper>(this);
  else
    cookie = Make<TQZRegisterInnerConnectionsCookieWrapper>(this);
  // The stored cookie pointer is the identity of this registration: RevokeInner compares against
  // it, so a cookie of a replaced registration can no longer withdraw the current one.
  made.Cookie = cookie.get();
  {
    std::lock_guard guard(fInnerLock);
    // After the swap, made holds the previous registration, empty on the first call. The guard's
    // block ends before ReleaseInner, because that method takes fInnerLock itself and then calls
    // into the workflow.
    std::swap(made, registration);
  }
  ReleaseInner(made, vendors);
  return Ref<IQZCookie>(static_cast<IQZCookie*>(cookie.get()));
}

// With a cookie, the caller's reference is cleared in any case and the registration goes only if
// the cookie is the current one. With a null cookie, as DoDispose passes, whatever is registered
// is released. Which of the two registrations is meant is told by the record's address.
void TQZModelNode::UnregisterInner(TInnerRegistration& registration, Ref<IQZCookie>& cookie) {
  const bool vendors = &registration == &fInnerVendors;
  if (cookie) {
    // Only a cookie of the node's own kind for that registration is taken.
    const TClassInfo* kind = vendors ? TQZRegisterInnerVendorsCookieWrapper::StaticClass()
                                     : TQZRegisterInnerConnectionsCookieWrapper::StaticClass();
    auto* own = dynamic_cast<TQZRegisterInnerCookieWrapper*>(
        InterfaceToObject(static_cast<IUnknown*>(cookie.get()), kind));
    Ref<IQZCookie> taken = std::move(cookie);
    if (own) RevokeInner(vendors, own);
    return;
  }
  ReleaseInner(registration, vendors);
}

// The comparison and the swap happen under one lock, so two holders of the same cookie cannot both
// take the registration. Suppose vendors are registered twice: the first cookie no longer equals
// registration.Cookie, and revoking it leaves the second registration in place.
void TQZModelNode::RevokeInner(bool vendors, const TQZRegisterInnerCookieWrapper* cookie) noexcept {
  TInnerRegistration& registration = vendors ? fInnerVendors : fInnerConnections;
  TInnerRegistration taken;
  {
    std::lock_guard guard(fInnerLock);
    if (registration.Cookie != cookie) return;
    std::swap(taken, registration);
  }
  ReleaseInner(taken, vendors);
}

// The record is emptied first, so a second call finds nothing to release. The order after that
// matters: the cookie is marked so that its destructor does not come back here, the subscription
// ends so that no change arrives any more, and the workflow gives up the registration before the
// point it was given is freed.
void TQZModelNode::ReleaseInner(TInnerRegistration& registration, bool vendors) noexcept {
  TInnerRegistration taken;
  {
    std::lock_guard guard(fInnerLock);
    std::swap(taken, registration);
  }
  if (taken.Cookie) taken.Cookie->fReleased.store(true, std::memory_order_release);
  UnadviseCookie(taken.Subscription, true);
  try {
    // The workflow withdraws the registration (the module reports the change).
    if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()); flow && taken.Registration) {
      if (vendors)
        flow->UnregisterInnerVendors(taken.Registration);
      else
        flow->UnregisterInnerConnections(taken.Registration);
    }
  } catch (const std::exception& e) {
    // The method is noexcept and also runs from a cookie's destructor and from disposal, so a
    // refusal by the workflow is logged and the release goes on.
    LogException(llError, e);
  }
  // The registration reference is dropped before the point is freed, because the registration was
  // made with that point.
  taken.Registration = nullptr;
  if (taken.Point) taken.Point->Free();
}

// While an update is open the change is only noted in Pending, and EndUpdate sends one notice for
// however many came in. A record without a point has no registration and nothing to tell.
void TQZModelNode::InnerChanged(TInnerRegistration& registration) {
  if (!registration.Point) return;
  if (fUpdateCount > 0) {
    registration.Pending = true;
    return;
  }
  registration.Point->Notify();
}

Ref<IQZCookie> TQZModelNode::RegisterInnerVendors(IUnknown* Locator,
                                                  IQZNotifyDelegateConnectionPoint* ChangePoint) {
  return RegisterInner(fInnerVendors, true, Locator, ChangePoint);
}

void TQZModelNode::UnregisterInnerVendors(Ref<IQZCookie>& Cookie) {
  UnregisterInner(fInnerVendors, Cookie);
}

Ref<IQZCookie> TQZModelNode::RegisterInnerConnections(
    IQZNotifyDelegateConnectionPoint* ChangePoint) {
  return RegisterInner(fInnerConnections, false, nullptr, ChangePoint);
}

void TQZModelNode::UnregisterInnerConnections(Ref<IQZCookie>& Cookie) {
  UnregisterInner(fInnerConnections, Cookie);
}

// Info is written in both cases: without an error it is reset to an empty record, so a caller does
// not read details of an earlier failure.
bool TQZModelNode::GetLastActivateExceptionInfo(TQZExceptionInfo& Info) {
  ExceptionPtr error = LastActivateException();
  Info = error ? ExceptionToInfo(*error) : TQZExceptionInfo{};
  return error != nullptr;
}

// Null until SyncServicePorts has added the port, which it does only with the
// spoSynchronizationInput option, and null again once DoDispose has taken the collection. Callers
// have to check.
TQZModelNodeMultiInputPort* TQZModelNode::SynchronizationInputPort() const {
  return fServiceInputPorts
             ? dynamic_cast<TQZModelNodeMultiInputPort*>(
                   fServiceInputPorts->FindItemByNameInternal(kSynchronizationInputPortName))
             : nullptr;
}

TQZModelNodeOutputPort* TQZModelNode::SynchronizationOutputPort() const {
  return fServiceOutputPorts
             ? static_cast<TQZModelNodeOutputPort*>(
                   fServiceOutputPorts->FindItemByNameInternal(kSynchronizationOutputPortName))
             : nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendor and component

void TQZModelNode::Initialize(IQZModelComponentVendor* vendor) { InitializeCore(vendor, true); }

// Differs from Initialize in one point: the caption is set through the base class, without taking
// the display name lock of the workflow.
void TQZModelNode::InitializeUnshared(IQZModelComponentVendor* vendor) {
  InitializeCore(vendor, false);
}

// Gives a fresh node its vendor, once: a second call raises, and a later change has to go through
// ChangeVendor or ReplaceVendor. The vendor and its GUID are set before SyncPorts, because that
// call makes the component from them.
void TQZModelNode::InitializeCore(IQZModelComponentVendor* vendor, bool lockCaption) {
  if (!vendor) CreateSenderParamNotInitializedError(this, "Vendor", "Initialize")->Raise();
  if (fVendor) CreateSenderError(this, SNodeAlreadyInitialized)->Raise();
  fVendor = Ref<IQZModelComponentVendor>(vendor);
  if (Ref<IQZModelComponentVendorInfo> info = fVendor.As<IQZModelComponentVendorInfo>())
    fVendorGuid = info->get_Guid();
  bool changed = false;
  SyncPorts(TQZPortTypes{ptInput, ptOutput}, changed);
  // Comes after SyncPorts because subscribing does not create a component, it only uses the one
  // that is there. During that first sync fComponentChangeCookie is still empty, so SyncPorts
  // leaves the socket subscriptions to this call.
  SubscribeComponentEvents();
  SetStatus(mnsInactive);
  try {
    if (lockCaption)
      SetDisplayName(GetCaption(vendor));
    else
      TQZImplements::SetDisplayName(GetCaption(vendor));
  } catch (const Exception&) {
    // A vendor without caption leaves the display name.
  }
  // Done last, when the ports exist that the dependence link needs at this node.
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
    flow->ConnectDependentNode(this, true, TGUID{});
}

// Returns null when the node is disposed or has no vendor, or when the vendor has no factory or
// the factory gives nothing. It publishes the component but neither syncs ports nor subscribes to
// events; the callers do that. The component is put into the node's scope before it is
// initialised, so it can find the services it needs.
Ref<IQZModelComponent> TQZModelNode::CreateComponent() {
  if (IsDisposed() || !fVendor) return nullptr;
  Ref<IQZModelComponentFactory> factory = fVendor->GetComponentFactory();
  Ref<IQZModelComponent> made = factory ? factory->CreateComponent() : nullptr;
  if (!made) return nullptr;
  if (Ref<IQZInterfacesScopeContainer> container = made.As<IQZInterfacesScopeContainer>())
    if (Ref<IQZInterfacesScope> scope = container->get_Scope())
      if (TQZInterfacesScope* own = Scope()) InitializeChildScope(own, scope.get());
  // A derived component is attached to the node once it is in the node's scope: it takes the
  // base configuration then, unless a load into it follows. A reference node's component is
  // initialised with the node's controller reference as its context
  // (IQZModelNodeInitializeContext: it keeps its service link through it). The inner nodes of
  // a supernode are initialised by their workflow.
  Ref<IQZModelComponentAccessReference> access;
  if (made.As<IQZDerivedModelComponent>())
    access = made->Initialize(static_cast<IQZModelNode*>(this));
  else if (made.As<IQZReferenceNodeComponent>())
    made->Initialize(Ref<IUnknown>(GetControllerReference().get()).get());
  IQZModelComponent* expected = nullptr;
  // Only one component may be installed, even if two threads arrive together. The field is a plain
  // pointer, so the winner adds a reference of its own, which DisposeComponent releases again. The
  // loser disposes the component it made and returns the installed one; its access reference is
  // not stored.
  if (fComponent.compare_exchange_strong(expected, made.get())) {
    made->AddRef();
    fComponentAccess = std::move(access);
    return made;
  }
  DisposeObject(made.get(), false);
  return Ref<IQZModelComponent>(expected);
}

// May create the component. Code that must work with an existing component only, such as
// SaveComponent, DetachVendor or SubscribeComponentEvents, reads fComponent directly instead.
Ref<IQZModelComponent> TQZModelNode::GetComponent() {
  if (IQZModelComponent* component = fComponent.load()) return Ref<IQZModelComponent>(component);
  return CreateComponent();
}

// The subscriptions and the access reference go before the component is disposed, so its closing
// does not come back to the node as a change. The exchange lets one caller alone dispose and
// release it. The ports keep their sockets, which is why callers usually follow with
// DetachSockets.
void TQZModelNode::DisposeComponent() {
  UnsubscribeComponentEvents();
  fComponentAccess = nullptr;
  if (IQZModelComponent* component = fComponent.exchange(nullptr)) {
    DisposeObject(component, false);
    component->Release();
  }
}

// Takes the sockets off but leaves the ports, with their identity and links, in place. A later
// component's sockets can then be matched to them by GUID, which is how links survive a change of
// vendor.
void TQZModelNode::DetachSockets() {
  auto detachInputs = [](TQZModelNodeInputPorts* ports) {
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
      ports->ModelPortAt(i)->AttachSocket(nullptr, nullptr);
  };
  auto detachOutputs = [](TQZModelNodeOutputPorts* ports) {
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
      ports->ModelPortAt(i)->AttachSocket(nullptr, nullptr);
  };
  detachInputs(ModelInputPorts());
  detachInputs(fServiceInputPorts);
  detachOutputs(ModelOutputPorts());
  detachOutputs(fServiceOutputPorts);
}

namespace {
// The clone context of the load running on this thread (nil outside a copy).
Ref<IQZCloneComponentInitializeContext> CurrentCloneContext() {
  Ref<IQZCloneComponentInitializeContext> clone;
  return TryGetContextValue(clone) ? clone : nullptr;
}
}  // namespace

// Outside a copy the identifier stays as it was loaded. Within one, an identifier the context has
// already mapped is kept when a derived node is updated, or when the workflow already contains a
// vendor of that mapped GUID; otherwise the identifier that MapGuid gives is taken. Must run
// before the vendor search, as LoadComponent does.
void TQZModelNode::RemapGlobalNodeID() {
  Ref<IQZCloneComponentInitializeContext> clone = CurrentCloneContext();
  if (!clone) return;
  TGUID mapped{};
  const bool known = clone->TryGetMappedGuid(fGlobalNodeID, mapped, false);
  bool keepMapped = false;
  if (known && IsDerivedItem(GetUnknownEntry()))
    keepMapped = static_cast<bool>(clone.As<IQZUpdateDerivedComponentConfigurationContext>());
  if (known && !keepMapped)
    if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
      keepMapped = flow->ContainsVendor(mapped);
  if (keepMapped) {
    fGlobalNodeID = mapped;
  } else if (TGUID fresh{}; clone->MapGuid(fGlobalNodeID, fresh)) {
    fGlobalNodeID = fresh;
  }
}

// Searches the node's scope for the vendor named by fVendorGuid and returns true only if it can be
// used now. fVendor is cleared first, so a failed search leaves none. fVendorFound tells a vendor
// that was found but is not initialised yet from one that was not found, and DeferredInitialize
// picks its error by it.
bool TQZModelNode::FindVendor() {
  // A copy's vendor is the one its clone context maps the stored vendor to.
  if (Ref<IQZCloneComponentInitializeContext> clone = CurrentCloneContext()) {
    TGUID mapped{};
    // The mapped GUID replaces the stored one for good, so a copy is also saved with the vendor it
    // really uses and a repeated search starts from it.
    if (clone->TryGetMappedGuid(fVendorGuid, mapped, true)) fVendorGuid = mapped;
  }
  fVendor = nullptr;
  fVendorFound = false;
  TQZInterfacesScope* scope = Scope();
  Ref<IUnknown> object;
  if (!scope || !scope->FindObject(IQZModelComponentVendorsLocator::IID, object) || !object)
    return false;
  Ref<IQZModelComponentVendorsLocator> locator = object.As<IQZModelComponentVendorsLocator>();
  Ref<IQZModelComponentVendor> vendor;
  if (!locator || !locator->FindObject(fVendorGuid, vendor) || !vendor) return false;
  fVendorFound = true;
  // A derived vendor is used once it is initialised (its base vendor is known); until then it
  // is not kept, so that no component is made from it.
  if (Ref<IQZModelComponentVendorMetadata> metadata = vendor.As<IQZModelComponentVendorMetadata>();
      metadata && metadata->get_IsDerivedVendor()) {
    Ref<IQZModelComponentState> state = vendor.As<IQZModelComponentState>();
    if (!state || !state->IsOutputsSynchronized()) return false;
  }
  fVendor = vendor;
  return true;
}

// Needs fVendor set and the old component gone. It has two stages: the kept configuration is
// loaded into a new component, then ports, events and links follow with a strict match. On success
// the status becomes mnsInactive; on failure an exception leaves with no component and no sockets
// attached, and the caller has to set the status.
void TQZModelNode::ReloadComponent() {
  // The kept configuration goes into a new component; the cause of a failure stays attached.
  // A component the node refuses gives the kept configuration back, so a later vendor finds
  // it unchanged.
  const decltype(fStoredComponentElement) kept = fStoredComponentElement;
  if (fStoredComponentElement) {
    try {
      TQZLoadConfigFrame frame;
      Ref<IQZModelComponent> component = GetComponent();
      Ref<IQZConfigPersist> persist = component ? component.As<IQZConfigPersist>() : nullptr;
      // A vendor whose component cannot be made or cannot load is a failure here, because the kept
      // configuration would otherwise be dropped without a word.
      if (!persist) throw std::runtime_error("the component cannot load a configuration");
      persist->Load(fStoredComponentElement.get());
      frame.Finish();
    } catch (...) {
      // Taken before the clean-up so that the original failure becomes the inner exception of the
      // one raised below. fStoredComponentElement has not been cleared yet at this point, so it
      // needs no restoring.
      ExceptionPtr cause = CurrentException();
      DisposeComponent();
      DetachSockets();
      OwnedException error = CreateSenderError(this, SFailedLoadNodeConfiguration);
      error->SetInnerException(std::move(cause));
      error->Raise();
    }
    // From here on the live component holds the configuration and SaveComponent writes from it.
    // The local copy stays for the second stage, which may still refuse the component.
    fStoredComponentElement = nullptr;
  }
  try {
    bool changed = false;
    // Strict: the component's sockets must fit the ports the node already has. For a node with
    // ports A and B and a component with sockets A, B and C, socket C finds no port and the call
    // raises, where a plain sync would have added one.
    SyncPorts(TQZPortTypes{ptInput, ptOutput}, changed, true);
    SubscribeComponentEvents();
    ReattachLinks();
    SetStatus(mnsInactive);
  } catch (...) {
    DisposeComponent();
    DetachSockets();
    // Puts back the element cleared after the first stage, so the node still saves what it had
    // read and a later vendor can load it.
    if (!fStoredComponentElement) fStoredComponentElement = kept;
    throw;
  }
}

// Used after a component has been replaced under existing ports. Both the plain and the service
// ports take part, first the node's inputs, then the inputs its outputs are linked to.
void TQZModelNode::ReattachLinks() {
  // The new sockets take what the links bring, and what the node's outputs give goes again to
  // the ports they are linked to.
  for (TQZModelNodeInputPorts* ports :
       {ModelInputPorts(), static_cast<TQZModelNodeInputPorts*>(fServiceInputPorts)})
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) ports->ModelPortAt(i)->RefreshInput();
  // The targets are gathered before the first one is refreshed. If a refresh then fails, the
  // handler can clear the input of the whole list, including targets that had already taken the
  // new output.
  std::vector<TQZModelNodeInputPort*> targets;
  for (TQZModelNodeOutputPorts* ports :
       {ModelOutputPorts(), static_cast<TQZModelNodeOutputPorts*>(fServiceOutputPorts)})
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
      if (Ref<IQZWorkFlowLinkArray> links =
              static_cast<TQZWorkFlowOutputPort*>(ports->ModelPortAt(i))->get_OutputLinks())
        for (int32_t k = 0; k < links->get_Count(); ++k)
          if (Ref<IQZWorkFlowLink> link = links->getItem(k))
            if (auto* target = dynamic_cast<TQZModelNodeInputPort*>(link->get_TargetPort().get()))
              targets.push_back(target);
  try {
    for (TQZModelNodeInputPort* target : targets) target->RefreshInput();
  } catch (...) {
    for (TQZModelNodeInputPort* target : targets) target->set_Input(nullptr);
    throw;
  }
}

// The comparison is a quick test that decides whether to sync; the matching itself is done by
// SyncPortsAndNotify, which stays quiet if nothing really changed. Without a component or a socket
// list the expected count is 0.
void TQZModelNode::CheckInputPortCount() {
  Ref<IQZModelComponent> component = GetComponent();
  Ref<IQZModelInputSocketItems> sockets = component ? component->get_InputSockets() : nullptr;
  const int32_t count = sockets ? sockets->get_Count() : 0;
  if (ModelInputPorts() && ModelInputPorts()->GetCount() != count)
    SyncPortsAndNotify(TQZPortTypes{ptInput});
}

// A failure is shown in the node's status and passed to QueueOrRaise instead of being thrown on
// directly, so one node that cannot be rebuilt need not stop a load. The status is set before the
// error is reported, and the vendor change is announced only after a success.
void TQZModelNode::RefreshVendor() {
  TQZModelLockGuard lock = LockModelNode(this, lkConfigure);
  try {
    ReloadComponent();
  } catch (...) {
    SetStatus(mnsVendorMalfunction);
    QueueOrRaise(std::current_exception(), false);
    return;
  }
  VendorChanged();
}

// Turns a working node into one that only remembers its configuration. The order is needed: the
// configuration is written while the component lives, and the vendor's metadata is copied before
// fVendor is cleared. Ports and links stay, the sockets go.
void TQZModelNode::DetachVendor() {
  UnsubscribeComponentEvents();
  // Skipped without a component, so a node whose vendor was not found keeps the element it read at
  // load instead of losing it.
  if (IQZModelComponent* component = fComponent.load()) {
    // The component's configuration is kept as a detached element of its own document.
    Ref<IQZConfigSchemeType> type = TQZAnyConfigSchemeType::SchemeType();
    Ref<IQZConfig> config = CreateConfig(CreateScheme(kComponentElement, type.get()).get());
    config->WriteObjectEx(kComponentElement,
                          Ref<IQZModelComponent>(component).As<IQZConfigPersistEx>().get());
    Ref<IQZConfigWriterElement> root = config->get_Elements()->FindWriter(kComponentElement);
    Ref<IQZConfigReaderElement> reader = root ? root.As<IQZConfigReaderElement>() : nullptr;
    fStoredComponentElement = reader ? DetachReaderElement(reader.get()) : nullptr;
  }
  DisposeComponent();
  if (Ref<IQZModelComponentVendorMetadata> metadata =
          fVendor ? fVendor.As<IQZModelComponentVendorMetadata>() : nullptr) {
    // With these three values the node can answer get_VendorMetadata itself once the vendor is
    // gone, and they are among the properties it stores.
    fOriginalVendorGuid = metadata->get_OriginalVendorGuid();
    fIsDerivedVendor = metadata->get_IsDerivedVendor();
    fIsSealedVendor = metadata->get_IsSealedVendor();
  }
  fVendor = nullptr;
  SetStatus(mnsNotInitialized);
  DetachSockets();
}

// Does nothing without a vendor, so a second call neither takes a lock nor announces a status
// again.
void TQZModelNode::ReleaseVendor() {
  if (!fVendor) return;
  TQZModelLockGuard lock = LockModelNode(this, lkConfigure);
  DetachVendor();
}

namespace {
// A failed edit leaves no undo point: the point it opened goes again.
void DiscardBackupPoint(Ref<IQZBackupPointCaptionCookie>& cookie) noexcept {
  // An empty cookie is normal here: edits made without backup, or in a node without a backup
  // service, reach the same handlers.
  if (!cookie) return;
  try {
    Ref<IQZConfigBackupPoint> owner = cookie->get_PointOwner();
    if (auto* point = dynamic_cast<TQZConfigBackupPoint*>(owner.get()); point && point->Tree())
      point->Tree()->Delete(point);
  } catch (...) {
    // The edit's own failure is the one to report.
  }
  cookie = nullptr;
}
}  // namespace

// Gives an empty cookie when no backup is wanted or the workflow has no backup service. The
// callers go on in the same way, with the edit simply not undoable.
Ref<IQZBackupPointCaptionCookie> TQZModelNode::OpenVendorBackupPoint(bool withBackup) {
  Ref<IQZBackupPointCaptionCookie> backup;
  if (Ref<IQZConfigBackupService> service = withBackup ? BackupService() : nullptr)
    service->CreateBackupPointCaptionCookie(static_cast<IQZModelNode*>(this),
                                            kConfigureNodeBackupManagerGuid, backup);
  return backup;
}

// Takes exactly the vendor it is given, unlike ReplaceVendor, which looks it up in the scope. The
// undo point is opened while the old vendor and component are still there; then the old
// configuration is detached and loaded into the new component.
void TQZModelNode::ChangeVendor(IQZModelComponentVendor* vendor, bool withBackup) {
  if (!vendor) CreateSenderParamNotInitializedError(this, "Vendor", "ChangeVendor")->Raise();
  TQZModelLockGuard lock = LockModelNode(this, lkConfigure);
  Ref<IQZBackupPointCaptionCookie> backup = OpenVendorBackupPoint(withBackup);
  const TGUID oldGuid = fVendorGuid;
  if (fVendor) DetachVendor();
  fVendor = Ref<IQZModelComponentVendor>(vendor);
  // A vendor without IQZModelComponentVendorInfo leaves the GUID as it was.
  if (Ref<IQZModelComponentVendorInfo> info = fVendor.As<IQZModelComponentVendorInfo>())
    fVendorGuid = info->get_Guid();
  try {
    ReloadComponent();
  } catch (...) {
    DiscardBackupPoint(backup);
    // The refused vendor leaves no trace: the node still names the one it had.
    fVendorGuid = oldGuid;
    // After a refusal the node has no vendor at all, not the old one. ReloadComponent has left the
    // configuration in fStoredComponentElement and oldGuid is back, so a later search can rebuild
    // the node as it was.
    fVendor = nullptr;
    SetStatus(mnsNotInitialized);
    throw;
  }
  // The dependence link follows the vendor, so it is renewed before listeners are told of the
  // change.
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
    flow->ReconnectDependentNode(this, true, false);
  VendorChanged();
}

// True for a derived vendor whose base component is known. Until then there is no base node a
// dependence link could go to.
bool TQZModelNode::NamesBaseNode() const {
  Ref<IQZDerivedModelComponentVendor> derived =
      fVendor ? fVendor.As<IQZDerivedModelComponentVendor>() : nullptr;
  return derived && derived->get_BaseComponent();
}

// Changes the vendor also in the middle of a load, when the new one may not be usable yet. If the
// search succeeds the component is rebuilt at once; if not, the node waits as uninitialised and
// tries again when configurations have been loaded.
void TQZModelNode::ReplaceVendor(IQZModelComponentVendor* vendor, bool withBackup) {
  if (!vendor) CreateSenderParamNotInitializedError(this, "Vendor", "ChangeVendor")->Raise();
  Ref<IQZModelComponentVendor> given(vendor);
  TQZModelLockGuard lock = LockModelNode(this, lkConfigure);
  // The undo point records the node as it was, its vendor GUID included.
  Ref<IQZBackupPointCaptionCookie> backup = OpenVendorBackupPoint(withBackup);
  const TGUID oldGuid = fVendorGuid;
  const bool oldLoadSettled = fLoadSettled;
  // Set before the search, because FindVendor looks by this GUID. Detaching the old vendor does
  // not touch it.
  if (Ref<IQZModelComponentVendorInfo> info = given.As<IQZModelComponentVendorInfo>())
    fVendorGuid = info->get_Guid();
  if (fVendor) DetachVendor();
  fVendor = given;
  try {
    // FindVendor clears fVendor and fills it from the scope's locator, so the vendor used from
    // here on is the one found under the GUID, not simply the object that was passed in.
    if (FindVendor()) {
      ReloadComponent();
      // The base node is already known, so the dependence link is made now and no handler is left
      // behind for the end of the load.
      if (NamesBaseNode()) {
        if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
          flow->ReconnectDependentNode(this, true, false);
        VendorChanged();
        return;
      }
    } else {
      SetStatus(mnsNotInitialized);
      // Makes IsReady answer false until DeferredInitialize has found the vendor or has made its
      // final attempt.
      fLoadSettled = false;
      // The handler runs after this method has returned. The captured reference keeps the node
      // alive until then, and a node disposed in the meantime reports itself as finished.
      Ref<IQZModelNode> self(this);
      AddConfigLoadedExHandler(
          [self, this](bool final) { return IsDisposed() || DeferredInitialize(final); },
          epPriority0);
    }
    // Once the whole load is read, a derived vendor knows its base node: the dependence link
    // follows it.
    Ref<IQZModelNode> self(this);
    AddConfigLoadedHandler(
        [self, this] {
          if (IsDisposed() || !NamesBaseNode()) return;
          if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
            flow->ReconnectDependentNode(this, true, false);
        },
        epPriority5);
  } catch (...) {
    DiscardBackupPoint(backup);
    // A component made meanwhile gives its configuration back, so nothing of it is lost.
    if (fComponent.load()) DetachVendor();
    // The refused vendor leaves no trace: the node still names the one it had.
    fVendorGuid = oldGuid;
    // The deferred branch may have cleared the flag before something failed. Left false, it would
    // make IsReady answer false for a node that was settled before the call.
    fLoadSettled = oldLoadSettled;
    fVendor = nullptr;
    SetStatus(mnsNotInitialized);
    throw;
  }
  // In the deferred case fVendor is null here, and the notice comes from RefreshVendor once the
  // vendor has been found.
  if (fVendor) VendorChanged();
}

// Tells the two unusable states apart: a node without a vendor and one whose component failed get
// different messages, both naming the node by its caption.
void TQZModelNode::CheckComponentReady() const {
  if (fStatus == mnsNotInitialized || !fVendor)
    CreateSenderErrorFmt(this, SNoComponentSpecified, {Caption()})->Raise();
  if (fStatus == mnsVendorMalfunction)
    CreateSenderErrorFmt(this, SNodeComponentMalfunctioning, {Caption()})->Raise();
}

// Tells the workflow on each call, even if the value is the one already set.
void TQZModelNode::SetStatus(TQZModelNodeStatus value) {
  fStatus = value;
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow())) flow->NodeStatusChanged(this);
}

// The flag records that an identifier was really read. Without it LoadConfig and LoadComponent
// fall back to the node's GUID, which covers configurations that store none.
void TQZModelNode::SetGlobalNodeID(const TGUID& value) {
  fGlobalNodeID = value;
  fGlobalNodeIDLoaded = true;
}

void TQZModelNode::SetBatchProcModes(TQZProcessingModes value) {
  if (value == fBatchProcModes) return;
  fBatchProcModes = value;
  Changed(false);
}

void TQZModelNode::SetBatchProcOverrideMode(TQZProcessingOverrideMode value) {
  if (value == fBatchProcOverrideMode) return;
  fBatchProcOverrideMode = value;
  Changed(false);
}

void TQZModelNode::SetVisibility(TQZMemberVisibility value) {
  if (value == fVisibility) return;
  fVisibility = value;
  // The module reconsiders what the node's inner registrations offer.
  InnerChanged(fInnerVendors);
  InnerChanged(fInnerConnections);
  Changed(false);
}

void TQZModelNode::SetDisplayName(std::string_view value) {
  TQZModelLockGuard lock = LockModelNode(this, lkDisplayName);
  TQZImplements::SetDisplayName(value);
}

// Brings line ends to a single line feed before comparing, so a text that differs only in its line
// ends is no change. With the four characters a, CR, LF, b, the CR at index 1 writes a line feed
// and the LF at index 2 is skipped, which leaves three characters; a CR standing alone becomes a
// line feed as well.
void TQZModelNode::SetDescription(std::string_view value) {
  TQZModelLockGuard lock = LockModelNode(this, lkDisplayName);
  std::string text;
  text.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      text.push_back(value[i]);
    }
  }
  if (text == fDescription) return;
  fDescription = std::move(text);
  Changed(false);
}

// ---------------------------------------------------------------------------------------
// Component events

void TQZModelNode::SubscribeComponentEvents() {
  // Starting with a clean slate makes the call repeatable after a component was replaced. A filled
  // fComponentChangeCookie later tells SyncPorts that the node is subscribed and that changed
  // socket lists need new socket subscriptions.
  UnsubscribeComponentEvents();
  IQZModelComponent* component = fComponent.load();
  if (!component) return;
  AdviseMethod(component->get_OnChange().get(),
               MakeNotifyMethod<&TQZModelNode::ReportComponentChange>(this),
               fComponentChangeCookie);
  SubscribeSocketEvents(component, TQZPortTypes{ptInput, ptOutput});
  AdviseMethod(component->get_OnInputSocketsChange().get(),
               MakeNotifyMethod<&TQZModelNode::OnInputSocketsChange>(this), fInputSocketsCookie);
  AdviseMethod(component->get_OnOutputSocketsChange().get(),
               MakeNotifyMethod<&TQZModelNode::OnOutputSocketsChange>(this), fOutputSocketsCookie);
  // Only a derived component can report that it has moved away from its vendor, so for others
  // fVendorModifiedCookie stays empty.
  if (Ref<IQZDerivedModelComponent> derived =
          Ref<IQZModelComponent>(component).As<IQZDerivedModelComponent>())
    AdviseMethod(derived->get_OnChangeVendorModified().get(),
                 MakeNotifyMethod<&TQZModelNode::OnVendorModifiedChange>(this),
                 fVendorModifiedCookie);
}

void TQZModelNode::UnsubscribeComponentEvents() {
  UnsubscribeSocketEvents(TQZPortTypes{ptInput, ptOutput});
  UnadviseCookie(fComponentChangeCookie, true);
  UnadviseCookie(fInputSocketsCookie, true);
  UnadviseCookie(fOutputSocketsCookie, true);
  UnadviseCookie(fVendorModifiedCookie, true);
}

void TQZModelNode::UnsubscribeSocketEvents(TQZPortTypes kinds) {
  auto drop = [](std::vector<Ref<IQZDelegateConnectionCookie>>& cookies) {
    for (Ref<IQZDelegateConnectionCookie>& cookie : cookies) UnadviseCookie(cookie, true);
    cookies.clear();
  };
  if (kinds.Contains(ptInput)) drop(fInputSocketCookies);
  if (kinds.Contains(ptOutput)) {
    drop(fOutputSocketCookies);
    drop(fOutputSocketCookies2);
  }
}

// Replaces the subscriptions of the given sides only. Inputs report status changes, outputs report
// status and item count, which is why outputs fill two cookie lists. A socket item without a
// socket adds an empty cookie, so the lists stay as long as the socket lists.
void TQZModelNode::SubscribeSocketEvents(IQZModelComponent* component, TQZPortTypes kinds) {
  UnsubscribeSocketEvents(kinds);
  if (!component || IsDisposed()) return;
  // Subscribed only once the component's sockets exist: asking for them builds nothing here.
  auto advise = [](IQZModelSocket* socket, bool itemCount, TQZNotifyExMethod method) {
    Ref<IQZNotifyExDelegateConnectionPoint> point =
        itemCount ? socket->get_OnItemCountChange() : socket->get_OnStatusChange();
    if (!point) return Ref<IQZDelegateConnectionCookie>();
    return point->Advise(TQZNotifyExDelegateHelper::New(method).get());
  };
  const TQZNotifyExMethod status = MakeNotifyExMethod<&TQZModelNode::OnSocketStatusChange>(this);
  const TQZNotifyExMethod count = MakeNotifyExMethod<&TQZModelNode::OnSocketItemCountChange>(this);
  if (kinds.Contains(ptInput))
    if (Ref<IQZModelInputSocketItems> items = component->get_InputSockets())
      for (int32_t i = 0; i < items->get_Count(); ++i) {
        Ref<IQZModelSocketItem> item = items->SocketItemAt(i);
        Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
        fInputSocketCookies.push_back(socket ? advise(socket.get(), false, status) : nullptr);
      }
  if (kinds.Contains(ptOutput))
    if (Ref<IQZModelOutputSocketItems> items = component->get_OutputSockets())
      for (int32_t i = 0; i < items->get_Count(); ++i) {
        Ref<IQZModelSocketItem> item = items->SocketItemAt(i);
        Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
        fOutputSocketCookies.push_back(socket ? advise(socket.get(), false, status) : nullptr);
        fOutputSocketCookies2.push_back(socket ? advise(socket.get(), true, count) : nullptr);
      }
}

// Tells whether a socket change should leave an active node running. With a lock of kind
// lkConfigure alone it answers true, since neither lkDelete nor lkLinkChange is held; if
// lkLinkChange is held too it answers false, because a changed link does make the results stale.
// Without locks it answers false as well, but a node outside a living workflow is left alone.
bool TQZModelNode::IsAutoDeactivateSuppressed() {
  if (fNoAutoDeactivate) return true;
  TQZWorkFlow* flow = WorkFlow();
  if (!flow || flow->IsDisposed()) return true;
  TQZModelLockKinds held;
  if (!GetLockKinds(held)) return false;
  return !held.Contains(lkDelete) && !held.Contains(lkLinkChange);
}

// Changes during an update are gathered into one flag, so a load that triggers many of them
// reaches the workflow as a single change.
void TQZModelNode::ReportComponentChange() {
  if (fUpdateCount > 0) {
    fChangePending = true;
    return;
  }
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow())) flow->NodeChanged(this);
}

// Calls may nest; only the outermost one opens an update of the collection. The collection is
// remembered in fUpdateCollection so that EndUpdate closes the same one that was opened here.
void TQZModelNode::BeginUpdate() {
  if (fUpdateCount++ > 0) return;
  fChangePending = false;
  fUpdateCollection = CustomCollection();
  if (fUpdateCollection) fUpdateCollection->BeginUpdate();
}

void TQZModelNode::EndUpdate() {
  // The count reaches 0 before the held notices are sent, and that is needed:
  // ReportComponentChange and InnerChanged would only note them again while it is above 0. A call
  // without a matching BeginUpdate is ignored.
  if (fUpdateCount <= 0 || --fUpdateCount > 0) return;
  TQZCustomCollection* collection = std::exchange(fUpdateCollection, nullptr);
  try {
    if (std::exchange(fChangePending, false) && !IsDisposed()) ReportComponentChange();
    for (TInnerRegistration* registration : {&fInnerVendors, &fInnerConnections})
      if (std::exchange(registration->Pending, false)) InnerChanged(*registration);
  } catch (...) {
    // The collection's update is closed on failure too, otherwise it would stay open and hold back
    // its own notices.
    if (collection) collection->EndUpdate();
    throw;
  }
  if (collection) collection->EndUpdate();
}

// Searches inputs before outputs and on each side the plain ports before the service ports. Null
// means that no port of this node carries the socket, and the callers then send no notice.
Ref<IQZModelNodePort> TQZModelNode::FindPortOfSocket(IUnknown* socket) const {
  if (!socket) return nullptr;
  for (TQZModelNodeInputPorts* ports :
       {ModelInputPorts(), static_cast<TQZModelNodeInputPorts*>(fServiceInputPorts)})
    if (TQZModelNodeInputPort* port = ports ? ports->FindPortBySocket(socket, -1) : nullptr)
      return QueryItemInterface<IQZModelNodePort>(port);
  for (TQZModelNodeOutputPorts* ports :
       {ModelOutputPorts(), static_cast<TQZModelNodeOutputPorts*>(fServiceOutputPorts)})
    if (TQZModelNodeOutputPort* port = ports ? ports->FindPortBySocket(socket, -1) : nullptr)
      return QueryItemInterface<IQZModelNodePort>(port);
  return nullptr;
}

namespace {

// The status changes of a component's sockets are not reported while the execution context
// holds a value naming that component.
bool SocketStatusIgnored(IQZModelComponent* component) {
  Ref<IQZIgnoreSocketStatusChangeContext> context;
  if (!component || !TryGetContextValue(context) || !context) return false;
  Ref<IQZModelComponent> named = context->get_Component();
  return named && SameInstance(named.get(), component);
}

}  // namespace

// Deactivation comes first and does not depend on listeners or on the ignore context; both of
// these affect only the notice to the workflow. The port is looked up last, after it is known that
// someone wants to hear of it.
void TQZModelNode::OnSocketStatusChange(IUnknown* sender) {
  if (IsDisposed()) return;
  if (Status() == mnsActive && !IsAutoDeactivateSuppressed()) Deactivate(namSynchronous);
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  TQZModelNodePortNotifyDelegateConnectionPoint* point =
      flow ? flow->OnSocketStatusChange() : nullptr;
  if (!point || !point->HasSubscribers() || SocketStatusIgnored(fComponent.load())) return;
  if (Ref<IQZModelNodePort> port = FindPortOfSocket(sender)) point->Notify(port.get());
}

// An item count alone does not make the node stale, so it is passed on to the workflow without a
// look at the node's status.
void TQZModelNode::OnSocketItemCountChange(IUnknown* sender) {
  if (IsDisposed()) return;
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  TQZModelNodePortNotifyDelegateConnectionPoint* point =
      flow ? flow->OnSocketItemCountChange() : nullptr;
  if (!point || !point->HasSubscribers()) return;
  if (Ref<IQZModelNodePort> port = FindPortOfSocket(sender)) point->Notify(port.get());
}

// Handles the execution-order input, whose sources give no data but must have run. One linked
// source node that is not active is enough to deactivate this node, so the walk over the links
// stops at the first. The change is announced for the port whether or not the node was
// deactivated.
void TQZModelNode::OnSyncSocketChange(IUnknown* /*sender*/) {
  TQZModelNodeMultiInputPort* port = SynchronizationInputPort();
  if (IsDisposed() || !port) return;
  // A node that has to run after one that is no longer active is stale too.
  bool sourceInactive = false;
  Ref<IQZWorkFlowLinkArray> links = port->get_InputLinks();
  for (int32_t i = 0; links && i < links->get_Count() && !sourceInactive; ++i) {
    Ref<IQZWorkFlowLink> link = links->getItem(i);
    Ref<IQZWorkFlowOutputPort> source = link ? link->get_SourcePort() : nullptr;
    Ref<IQZModelNodeOutputPort> model = source ? source.As<IQZModelNodeOutputPort>() : nullptr;
    Ref<IQZModelNodePorts> ports = model ? model->GetModelNodePorts() : nullptr;
    Ref<IQZModelNode> node = ports ? ports->GetModelParentNode() : nullptr;
    sourceInactive = node && node->get_Status() != mnsActive;
  }
  if (sourceInactive && Status() == mnsActive && !IsAutoDeactivateSuppressed())
    Deactivate(namSynchronous);
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (TQZModelNodePortNotifyDelegateConnectionPoint* point =
          flow ? flow->OnSocketStatusChange() : nullptr)
    if (Ref<IQZModelNodePort> intf = QueryItemInterface<IQZModelNodePort>(port))
      point->Notify(intf.get());
}

// Marked changes come from a restore and must not make the workflow look edited; the others count
// as a change of the node's configuration.
void TQZModelNode::OnSyncSocketMarkedChange(bool marked) {
  if (!marked && !IsDisposed()) ReportComponentChange();
}

void TQZModelNode::UnsubscribeSyncSocket() {
  UnadviseCookie(fSyncSocketCookie, true);
  UnadviseCookie(fSyncSocketChangeCookie, true);
}

void TQZModelNode::OnVendorModifiedChange() {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (TQZModelNodeNotifyDelegateConnectionPoint* point =
          flow ? flow->OnChangeVendorModified() : nullptr)
    point->Notify(static_cast<IQZModelNode*>(this));
}

// ---------------------------------------------------------------------------------------
// Derived components

bool TQZModelNode::GetVendorModified() {
  // Asks an existing component only. A node that is not usable, has no component, or has one that
  // is not derived counts as unmodified.
  if (!IsUsableStatus(fStatus)) return false;
  IQZModelComponent* component = fComponent.load();
  Ref<IQZDerivedModelComponent> derived =
      component ? Ref<IQZModelComponent>(component).As<IQZDerivedModelComponent>() : nullptr;
  return derived && derived->get_VendorModified();
}

// The common frame of the operations on a derived component: it checks, locks, deactivates and
// then runs the step. It raises without a usable component and returns false for one that is not
// derived, in which case the step has not run.
bool TQZModelNode::UpdateDerivedComponent(
    const std::function<void(IQZDerivedModelComponent*)>& step) {
  if (!IsUsableStatus(fStatus) || !fComponent.load())
    CreateSenderError(this, SBaseComponentNotInitialized)->Raise();
  TQZModelLockGuard lock = LockModelNode(this, lkConfigure);
  if (fStatus == mnsActive) Deactivate(namSynchronous);
  // Read again after the deactivation instead of being kept from the check above, so the step
  // works on the component the node has now.
  IQZModelComponent* component = fComponent.load();
  Ref<IQZDerivedModelComponent> derived =
      component ? Ref<IQZModelComponent>(component).As<IQZDerivedModelComponent>() : nullptr;
  if (!derived) return false;
  step(derived.get());
  return true;
}

bool TQZModelNode::UpdateConfiguration() {
  return UpdateDerivedComponent(
      [](IQZDerivedModelComponent* derived) { derived->UpdateConfiguration(false, false); });
}

Ref<IQZConfigBackupService> TQZModelNode::BackupService() {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  return flow ? flow->GetConfigBackupService() : nullptr;
}

// The undo point is made inside the step, thus under the lock and only for a component that really
// is derived, and before the reset so that it records the state to go back to.
bool TQZModelNode::ResetConfiguration(bool withBackup) {
  return UpdateDerivedComponent([&](IQZDerivedModelComponent* derived) {
    Ref<IQZConfigBackupService> service = withBackup ? BackupService() : nullptr;
    if (service)
      service->CreateBackupPoint(derived, kConfigureComponentBackupManagerGuid,
                                 Format(SNodeConfigurationReset, {Caption()}));
    derived->ResetConfiguration();
  });
}

void TQZModelNode::OnInputSocketsChange() { SyncPortsAndNotify(TQZPortTypes{ptInput}); }
void TQZModelNode::OnOutputSocketsChange() { SyncPortsAndNotify(TQZPortTypes{ptOutput}); }

// ---------------------------------------------------------------------------------------
// Ports

void TQZModelNode::SyncServicePorts(TQZPortTypes kinds, bool withSockets) {
  // A new socket of the definition vendor's kind, in the node's scope.
  auto placed = [this](IUnknown* socket) {
    // A socket needs its scope linked before it is initialised. One that is no scope container is
    // left as it is.
    if (Ref<IQZInterfacesScopeContainer> container =
            Ref<IUnknown>(socket).As<IQZInterfacesScopeContainer>())
      if (Ref<IQZInterfacesScope> scope = container->get_Scope())
        if (TQZInterfacesScope* own = Scope()) InitializeChildScope(own, scope.get());
  };
  // Adds what the node lacks and leaves existing ports and sockets alone, so it can run on every
  // sync. The socket part is skipped unless withSockets is set, as when ports have to exist before
  // stored ones are read into them.
  if (kinds.Contains(ptInput)) {
    auto* port = SynchronizationInputPort();
    // The port's GUID is derived from its name, so the same service port has the same GUID in each
    // node and after each load, and stored links find it again.
    if (fServicePortOptions.Contains(spoSynchronizationInput) && !port) {
      port = static_cast<TQZModelNodeMultiInputPort*>(fServiceInputPorts->AddPort(
          NameGuid(kSynchronizationInputPortName, {coIdentifiers}, kNodeServiceInputPortNamespace),
          kSynchronizationInputPortName, ItemClassOf<TQZModelNodeMultiInputPort>()));
      port->SetDisplayName("Execution order");
      port->SetParameters(TQZModelNodePortParameters{ppService});
    }
    if (withSockets && port && !port->Socket()) {
      const TGUID& kind = IQZSynchronizationInputSocketDefVendor::IID;
      Ref<IQZModelInputSocketDefVendor> defVendor;
      ModelInputSocketDefVendorsLocator()->GetObject(kind, defVendor);
      Ref<IQZModelInputSocketVendor> vendor;
      ModelInputSocketMappingVendorsLocator()->GetObject(kind, vendor);
      // The order is fixed: make the socket, link its scope, initialise it with its definition,
      // subscribe, and attach it to the port last. Attaching last means the port receives a socket
      // that is ready.
      Ref<IQZModelInputSocket> socket = vendor->GetInputSocketFactory()->CreateInputSocket();
      placed(socket.get());
      socket->Initialize(defVendor->GetInputSocketDefFactory()->CreateInputSocketDef().get(),
                         false);
      // A subscription left from an earlier socket would otherwise be overwritten and lost.
      UnsubscribeSyncSocket();
      // Two subscriptions: a status change of the socket (a link to it came or went, or its
      // source stopped being active) may leave the node stale; a change that is not a marked
      // one (a restore marks what it sets) is a change of the node's configuration.
      if (Ref<IQZNotifyExDelegateConnectionPoint> status = socket->get_OnStatusChange())
        fSyncSocketCookie =
            status->Advise(TQZNotifyExDelegateHelper::New(
                               MakeNotifyExMethod<&TQZModelNode::OnSyncSocketChange>(this))
                               .get());
      // The helper carries this node as a plain pointer without a reference, so the subscription
      // does not keep the node alive. UnsubscribeSyncSocket in DoDispose has to end it in time.
      if (Ref<IQZBooleanDelegateConnectionPoint> changes = socket->get_OnChange())
        fSyncSocketChangeCookie =
            changes->Advise(TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(
                                this,
                                [](void* target, bool marked) {
                                  static_cast<TQZModelNode*>(static_cast<TQZObject*>(target))
                                      ->OnSyncSocketMarkedChange(marked);
                                },
                                udmNoReference)
                                .get());
      port->AttachSocket(socket.get(), nullptr);
    }
    if (withSockets) SyncIndependentPorts(TQZPortTypes{ptInput});
  }
  if (!kinds.Contains(ptOutput)) return;
  // The output side needs three ports that are handled alike, so they are described in a table.
  // Kind is a reference to an interface identifier with static storage, and it names both the
  // definition vendor and the socket vendor to ask.
  struct TService {
    std::string_view Name;
    std::string_view Caption;
    TQZModelNodePortParameters Parameters;
    bool Wanted;
    const TGUID& Kind;
  } services[] = {
      {kSynchronizationOutputPortName,
       "Execution order",
       {ppService},
       fServicePortOptions.Contains(spoSynchronizationOutput),
       IQZSynchronizationOutputSocketDefVendor::IID},
      {kComponentOutputPortName,
       "Component",
       {ppService},
       true,
       IQZComponentOutputSocketDefVendor::IID},
      {kDependentNodeOutputPortName,
       "Dependent nodes",
       {ppService, ppDependenceLink},
       true,
       IQZDependentNodeOutputSocketDefVendor::IID},
  };
  for (const TService& s : services) {
    // An output that is not wanted is not added. One that is already there is left as it stands.
    if (!s.Wanted) continue;
    auto* port =
        static_cast<TQZModelNodeOutputPort*>(fServiceOutputPorts->FindItemByNameInternal(s.Name));
    if (!port) {
      port = fServiceOutputPorts->AddPort(
          NameGuid(s.Name, {coIdentifiers}, kNodeServiceOutputPortNamespace), s.Name);
      port->SetDisplayName(s.Caption);
      port->SetParameters(s.Parameters);
    }
    // A port that has its socket keeps it, and with it what its links rely on; one that was stored
    // without a socket gets it here.
    if (!withSockets || port->Socket()) continue;
    Ref<IQZModelOutputSocketDefVendor> defVendor;
    ModelOutputSocketDefVendorsLocator()->GetObject(s.Kind, defVendor);
    Ref<IQZModelOutputSocketVendor> vendor;
    ModelOutputSocketMappingVendorsLocator()->GetObject(s.Kind, vendor);
    Ref<IQZModelOutputSocket> socket = vendor->GetOutputSocketFactory()->CreateOutputSocket();
    placed(socket.get());
    socket->Initialize(defVendor->GetOutputSocketDefFactory()->CreateOutputSocketDef().get(),
                       false);
    port->AttachSocket(socket.get(), nullptr);
  }
  if (withSockets) SyncIndependentPorts(TQZPortTypes{ptOutput});
}

namespace {

// A port of another class or without a socket counts as not independent, which ends the walk over
// the leading ports in SyncIndependentSide.
bool HasIndependentSocket(TQZWorkFlowPort* port) {
  Ref<IQZModelSocket> socket;
  if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port))
    socket = in->Socket();
  else if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port))
    socket = out->Socket();
  return socket && socket->get_SocketParameters().Contains(spIndependent);
}

// One side's independent definitions. Item: the definition item type; Socket: the socket type;
// make(def) gives a new socket for the definition, initialised in the node's scope.
template <class Ports, class Port, class Items, class Socket, class Make>
void SyncIndependentSide(Items* defs, Ports* plain, Ports* service, std::string_view dependence,
                         const std::function<bool(const TGUID&)>& brought, std::vector<TGUID>& made,
                         Make&& make) {
  // Collects the definitions that have a port after this pass. Compared with the list of the pass
  // before, it shows which ports belong to definitions that have gone and must be deleted.
  std::vector<TGUID> now;
  for (int32_t i = 0; defs && i < defs->get_Count(); ++i) {
    // Input and output definition items name their accessors differently, so the right one is
    // chosen at compile time and one template serves both sides.
    auto item = [&] {
      if constexpr (std::is_same_v<Socket, IQZModelInputSocket>)
        return defs->InputSocketDefItemAt(i);
      else
        return defs->OutputSocketDefItemAt(i);
    }();
    auto def = [&] {
      if constexpr (std::is_same_v<Socket, IQZModelInputSocket>)
        return item ? item->GetInputSocketDef() : nullptr;
      else
        return item ? item->GetOutputSocketDef() : nullptr;
    }();
    if (!def) continue;
    const TQZSocketParameters params = def->get_SocketParameters();
    // The definition named as the dependence port is left to SyncDependencePort, which makes that
    // port with its own kind of socket.
    if (!params.Contains(spIndependent) || (!dependence.empty() && item->get_Name() == dependence))
      continue;
    const TGUID guid = item->get_Guid();
    // A socket the component brings itself for the definition is the component's.
    if (brought(guid)) continue;
    Ports* ports = params.Contains(spService) ? service : plain;
    auto* port = static_cast<Port*>(ports->FindItemByGuidInternal(guid));
    // A re-sync over the same definition keeps the socket (and what it holds). The socket is
    // made before a new port, so a definition whose socket cannot be made leaves no port.
    Ref<Socket> socket;
    // A socket is needed for a new port, for a port that lost its socket, and for a port whose
    // socket belongs to another definition object. In the remaining case the old socket stays.
    if (!port || !port->Socket() ||
        !SameInstance(port->Socket()->get_SocketDef().get(), def.get())) {
      try {
        socket = make(def.get());
      } catch (...) {
        // The ports made so far stay known, so a later sync still removes them when they go.
        for (const TGUID& known : made)
          if (std::find(now.begin(), now.end(), known) == now.end()) now.push_back(known);
        made = std::move(now);
        throw;
      }
    }
    if (!port) port = ports->AddPort(guid, item->get_Name());
    auto* defItem = dynamic_cast<TQZModelSocketDefItem*>(item.get());
    const std::string caption = defItem ? defItem->get_DisplayName() : std::string();
    port->SetDisplayName(caption.empty() ? item->get_Name() : caption);
    if (socket) port->AttachSocket(socket.get(), nullptr);
    // Among the independent ports at the front of the collection, after those before it.
    int32_t front = 0;
    while (front < ports->GetCount() && ports->GetItem(front) != port &&
           HasIndependentSocket(static_cast<TQZWorkFlowPort*>(ports->GetItem(front))))
      ++front;
    if (port->GetIndex() > front) port->SetIndex(front);
    now.push_back(guid);
  }
  // The ports of definitions that went (the vendor changed; its sockets may be detached
  // already): gone, with their links.
  for (const TGUID& guid : made) {
    if (std::find(now.begin(), now.end(), guid) != now.end()) continue;
    // Both collections are searched because the definition that would tell whether the port was a
    // service port is gone.
    for (Ports* ports : {plain, service})
      if (auto* port = static_cast<Port*>(ports->FindItemByGuidInternal(guid)))
        ports->Delete(port->GetIndex());
  }
  made = std::move(now);
}

}  // namespace

// Looks after sockets that exist independently of the component and so belong to the node: they
// are made from the vendor's definitions, not taken from the component. The two sides differ in
// interfaces but share SyncIndependentSide, and the GUID lists fIndependentInputs and
// fIndependentOutputs carry what was made from one call to the next.
void TQZModelNode::SyncIndependentPorts(TQZPortTypes kinds) {
  Ref<IQZDependentModelComponentVendor> dependent =
      fVendor ? fVendor.As<IQZDependentModelComponentVendor>() : nullptr;
  const std::string dependence = dependent ? dependent->get_InputPortName() : std::string();
  // A new socket of the definition's vendor, in the node's scope.
  auto placed = [this](IUnknown* socket) {
    if (Ref<IQZInterfacesScopeContainer> container =
            Ref<IUnknown>(socket).As<IQZInterfacesScopeContainer>())
      if (Ref<IQZInterfacesScope> scope = container->get_Scope())
        if (TQZInterfacesScope* own = Scope()) InitializeChildScope(own, scope.get());
  };
  // Asked only when the vendor has independent definitions; the question makes the component
  // (and its sockets), which a first sync has not made yet.
  auto brought = [this](auto sockets) {
    return [this, sockets](const TGUID& guid) {
      Ref<IQZModelComponent> component = GetComponent();
      if (!component) return false;
      Ref<IQZModelSocketItems> items = sockets(component.get());
      return items && items->FindSocketItemByGuid(guid);
    };
  };
  if (kinds.Contains(ptInput)) {
    Ref<IQZModelInputSocketDefItems> defs = fVendor ? fVendor->get_InputSocketDefs() : nullptr;
    // Also runs without definitions if an earlier vendor had some, since that is the pass that
    // removes their ports.
    if (defs || !fIndependentInputs.empty())
      SyncIndependentSide<TQZModelNodeInputPorts, TQZModelNodeInputPort,
                          IQZModelInputSocketDefItems, IQZModelInputSocket>(
          defs.get(), ModelInputPorts(), fServiceInputPorts, dependence,
          brought([](IQZModelComponent* c) {
            Ref<IQZModelInputSocketItems> items = c->get_InputSockets();
            return items ? Ref<IQZModelSocketItems>(items.get()) : nullptr;
          }),
          fIndependentInputs, [&](IQZModelInputSocketDef* def) {
            // The socket vendor is looked up by the definition's own vendor GUID in the node's
            // scope, so a vendor that is known only within this workflow can be found.
            Ref<IQZModelInputSocketMappingVendorsLocator> locator;
            ScopeGetObject(Scope(), locator);
            Ref<IQZModelInputSocketVendor> vendor;
            locator->GetObject(::qz::GetVendorGuid(def), vendor);
            Ref<IQZModelInputSocket> socket = vendor->GetInputSocketFactory()->CreateInputSocket();
            placed(socket.get());
            socket->Initialize(def, false);
            return socket;
          });
  }
  if (kinds.Contains(ptOutput)) {
    Ref<IQZModelOutputSocketDefItems> defs = fVendor ? fVendor->get_OutputSocketDefs() : nullptr;
    if (defs || !fIndependentOutputs.empty())
      SyncIndependentSide<TQZModelNodeOutputPorts, TQZModelNodeOutputPort,
                          IQZModelOutputSocketDefItems, IQZModelOutputSocket>(
          defs.get(), ModelOutputPorts(), fServiceOutputPorts, {},
          brought([](IQZModelComponent* c) {
            Ref<IQZModelOutputSocketItems> items = c->get_OutputSockets();
            return items ? Ref<IQZModelSocketItems>(items.get()) : nullptr;
          }),
          fIndependentOutputs, [&](IQZModelOutputSocketDef* def) {
            Ref<IQZModelOutputSocketMappingVendorsLocator> locator;
            ScopeGetObject(Scope(), locator);
            Ref<IQZModelOutputSocketVendor> vendor;
            locator->GetObject(::qz::GetVendorGuid(def), vendor);
            Ref<IQZModelOutputSocket> socket =
                vendor->GetOutputSocketFactory()->CreateOutputSocket();
            placed(socket.get());
            socket->Initialize(def, false);
            return socket;
          });
  }
}

// Gives a dependent component the service input through which its base node is linked. The port's
// name comes from the vendor; a vendor that is not dependent has an empty name, and then only a
// port left from an earlier vendor is removed.
void TQZModelNode::SyncDependencePort() {
  if (!fServiceInputPorts) return;
  Ref<IQZDependentModelComponentVendor> dependent =
      fVendor ? fVendor.As<IQZDependentModelComponentVendor>() : nullptr;
  const std::string name = dependent ? dependent->get_InputPortName() : std::string();
  // A port made here for an earlier vendor goes (with its link); one of the component's stays.
  for (int32_t i = fServiceInputPorts->GetCount() - 1; i >= 0; --i) {
    auto* port = static_cast<TQZModelNodeInputPort*>(fServiceInputPorts->GetItem(i));
    // A port is taken as made here only if its GUID is the one derived from its name and it
    // carries a dependent-node socket. A service port the component brought has its own GUID and
    // stays. The loop runs backwards because a deletion shifts the ports behind it.
    if (port->Name() != name &&
        port->Guid() == NameGuid(port->Name(), {coIdentifiers}, kNodeServiceInputPortNamespace) &&
        port->Socket() && Supports(port->Socket().get(), IQZDependentNodeInputSocket::IID))
      fServiceInputPorts->Delete(i);
  }
  if (name.empty()) return;
  auto* port =
      static_cast<TQZModelNodeInputPort*>(fServiceInputPorts->FindItemByNameInternal(name));
  // A stored port of that name without its socket (loaded before the component) takes one.
  if (port && port->Socket()) return;
  Ref<IQZModelInputSocketDefItems> defs = fVendor->get_InputSocketDefs();
  Ref<IQZModelInputSocketDefItem> item = defs ? defs->FindInputSocketDefItemByName(name) : nullptr;
  Ref<IQZModelInputSocketDef> def = item ? item->GetInputSocketDef() : nullptr;
  const TGUID& kind = IQZDependentNodeInputSocketDefVendor::IID;
  // The vendor may name the port without defining a socket for it. Then a definition of the
  // dependent-node kind is made, so the port can still be linked.
  if (!def) {
    Ref<IQZModelInputSocketDefVendor> defVendor;
    ModelInputSocketDefVendorsLocator()->GetObject(kind, defVendor);
    def = defVendor->GetInputSocketDefFactory()->CreateInputSocketDef();
  }
  // The GUID made from the name here is what the clean-up above recognises the port by, so both
  // have to use the same namespace.
  if (!port) {
    port = fServiceInputPorts->AddPort(
        NameGuid(name, {coIdentifiers}, kNodeServiceInputPortNamespace), name);
    auto* defItem = item ? dynamic_cast<TQZModelSocketDefItem*>(item.get()) : nullptr;
    std::string caption = defItem ? defItem->get_DisplayName() : std::string();
    port->SetDisplayName(caption.empty() ? name : caption);
    port->SetParameters(TQZModelNodePortParameters{ppService, ppDependenceLink});
  }
  Ref<IQZModelInputSocketVendor> vendor;
  ModelInputSocketMappingVendorsLocator()->GetObject(kind, vendor);
  Ref<IQZModelInputSocket> socket = vendor->GetInputSocketFactory()->CreateInputSocket();
  if (Ref<IQZInterfacesScopeContainer> container = socket.As<IQZInterfacesScopeContainer>())
    if (Ref<IQZInterfacesScope> scope = container->get_Scope())
      if (TQZInterfacesScope* own = Scope()) InitializeChildScope(own, scope.get());
  socket->Initialize(def.get(), false);
  port->AttachSocket(socket.get(), nullptr);
  // Right after the node's own service input port, as the component's independent ports are:
  // the stored order then stays the same across a load.
  const int32_t index = SynchronizationInputPort() ? 1 : 0;
  if (port->GetIndex() != index && index < fServiceInputPorts->GetCount()) port->SetIndex(index);
}

// Brings the ports in line with the sockets; changed is set if a port was added, moved, renamed or
// removed and is left alone otherwise. The node's own service ports come first, since the
// component's sockets are placed behind them, and they are kept up even if there is no component.
void TQZModelNode::SyncPorts(TQZPortTypes kinds, bool& changed, bool strict) {
  SyncServicePorts(kinds, true);
  Ref<IQZModelComponent> component = GetComponent();
  if (!component) return;
  if (kinds.Contains(ptInput)) {
    // The dependence port first: a stored one takes its socket, so it counts among the node's
    // own ports that come before the component's service ports.
    SyncDependencePort();
    SyncInputs(component.get(), changed, strict);
  }
  if (kinds.Contains(ptOutput)) SyncOutputs(component.get(), changed, strict);
  // On a first sync the events are not subscribed yet and SubscribeComponentEvents follows. Later
  // the socket list may have changed, so the subscriptions are taken anew for the sides just
  // synced.
  if (fComponentChangeCookie) SubscribeSocketEvents(component.get(), kinds);
}

namespace {

// One side's matching: the port of each socket, by socket, by GUID, or none (chosen once for
// the whole list), moved to its place and given the socket's identity.
template <class Ports, class Port, class Items, class Socket, class Access>
void SyncSide(TQZModelNode* node, Items* items, Ports* plain, Ports* service, bool& changed,
              bool strict) {
  // The strict caller wants a component that fits as it is. Each place that would alter a port
  // calls this first, so a strict sync raises before that alteration, while a lenient one goes on
  // and repairs.
  auto refuse = [&] {
    if (strict) CreateSenderError(node, SIncompatibleComponentPorts)->Raise();
  };
  const int32_t count = items ? items->get_Count() : 0;
  struct TSocket {
    Ref<IQZModelSocketItem> Item;
    Ref<Socket> Object;
    bool Service;
  };
  // A snapshot with the kind of each socket, so that choosing the mode and placing the ports work
  // on the same list.
  std::vector<TSocket> sockets;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZModelSocketItem> item = items->SocketItemAt(i);
    Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
    Ref<Socket> typed = socket ? socket.As<Socket>() : nullptr;
    const bool isService = socket && socket->get_SocketParameters().Contains(spService);
    sockets.push_back({item, typed, isService});
  }
  // The way of matching holds for the whole list. If one socket still sits on a port, the
  // component is the same and its list has changed, so sockets decide. If not, one known GUID is
  // enough to match by GUID, as after a load or a change of vendor. Failing both, new ports are
  // made for each socket.
  enum { kBySocket, kByGuid, kNone } mode = kNone;
  for (size_t i = 0; i < sockets.size() && mode == kNone; ++i) {
    Ports* target = sockets[i].Service ? service : plain;
    if (target->FindPortBySocket(sockets[i].Object.get(), static_cast<int32_t>(i)))
      mode = kBySocket;
  }
  if (mode == kNone)
    for (const TSocket& s : sockets)
      if ((s.Service ? service : plain)->FindItemByGuidInternal(s.Item->get_Guid())) {
        mode = kByGuid;
        break;
      }
  // The ports of independent sockets the node made (its own service ports among them) come
  // first and stay; an independent socket the component brings is placed as its other sockets.
  auto independent = [&sockets](Ports* ports) {
    // The number of ports the node made itself gives the index at which the component's ports
    // begin. With two such ports at the front, the component's first plain socket belongs at index
    // 2.
    int32_t count = 0;
    for (int32_t i = 0; i < ports->GetCount(); ++i) {
      auto* port = static_cast<Port*>(ports->GetItem(i));
      if (!port->Socket() || !port->Socket()->get_SocketParameters().Contains(spIndependent))
        continue;
      const bool brought = std::any_of(sockets.begin(), sockets.end(), [&](const TSocket& s) {
        return s.Object && SameInstance(s.Object.get(), port->Socket().get());
      });
      if (!brought) ++count;
    }
    return count;
  };
  // Both collections are held in one update while ports are added, moved and deleted, so listeners
  // do not see the steps between.
  plain->BeginUpdate();
  service->BeginUpdate();
  try {
    int32_t nextPlain = independent(plain), nextService = independent(service);
    // Takes the sockets in order and puts each one's port at the next index of its collection.
    // Take ports A, B and sockets B, C, matched by socket: B moves from 1 to 0, C gets a new port
    // that is put at 1, and A, pushed back to 2, is deleted below.
    for (size_t i = 0; i < sockets.size(); ++i) {
      const TSocket& s = sockets[i];
      Ports* target = s.Service ? service : plain;
      int32_t& next = s.Service ? nextService : nextPlain;
      Port* port = nullptr;
      if (mode == kBySocket)
        port = target->FindPortBySocket(s.Object.get(), static_cast<int32_t>(i));
      else if (mode == kByGuid)
        port = static_cast<Port*>(target->FindItemByGuidInternal(s.Item->get_Guid()));
      if (!port) {
        refuse();
        port = target->AddPort(s.Item->get_Guid(), s.Item->get_Name());
        changed = true;
      } else if (port->GetIndex() != next) {
        refuse();
      }
      // Reached for a found port in the wrong place and for a new one that was not added where it
      // belongs.
      if (port->GetIndex() != next) {
        port->SetIndex(next);
        changed = true;
      }
      ++next;
      // A port found by its socket may carry an older GUID. A strict sync refuses that; otherwise
      // the port takes over the identity of the socket item and keeps its links.
      if (port->Guid() != s.Item->get_Guid()) refuse();
      if (port->SetGuidAndName(s.Item->get_Guid(), s.Item->get_Name())) changed = true;
      port->SetDisplayName(s.Item->get_DisplayName());
      port->AttachSocket(s.Object.get(), SocketAccessOf<Access>(s.Item.get()).get());
    }
    // The ports no socket has any more (their links lose them). The service collection keeps
    // the node's own service ports.
    for (int32_t i = plain->GetCount() - 1; i >= nextPlain; --i) {
      refuse();
      plain->Delete(i);
      changed = true;
    }
    // Deletes backwards so that the indexes still to come stay valid. Ports without a socket or
    // with an independent one are not the component's and are passed over.
    for (int32_t i = service->GetCount() - 1; i >= nextService; --i) {
      Port* port = static_cast<Port*>(service->GetItem(i));
      if (!port->Socket() || port->Socket()->get_SocketParameters().Contains(spIndependent))
        continue;
      refuse();
      service->Delete(i);
      changed = true;
    }
  } catch (...) {
    // Both updates are closed before the error leaves, otherwise the collections would stay
    // silent.
    service->EndUpdate();
    plain->EndUpdate();
    throw;
  }
  service->EndUpdate();
  plain->EndUpdate();
}

}  // namespace

void TQZModelNode::SyncInputs(IQZModelComponent* component, bool& changed, bool strict) {
  Ref<IQZModelInputSocketItems> items = component->get_InputSockets();
  SyncSide<TQZModelNodeInputPorts, TQZModelNodeInputPort, IQZModelInputSocketItems,
           IQZModelInputSocket, IQZModelInputSocketAccessReference>(
      this, items.get(), ModelInputPorts(), fServiceInputPorts, changed, strict);
}

void TQZModelNode::SyncOutputs(IQZModelComponent* component, bool& changed, bool strict) {
  Ref<IQZModelOutputSocketItems> items = component->get_OutputSockets();
  SyncSide<TQZModelNodeOutputPorts, TQZModelNodeOutputPort, IQZModelOutputSocketItems,
           IQZModelOutputSocket, IQZModelOutputSocketAccessReference>(
      this, items.get(), ModelOutputPorts(), fServiceOutputPorts, changed, strict);
}

// The entry point for changes after the first sync. If the ports already fit, nothing is
// announced; otherwise the links are restored where that is due, and the change is reported after
// that.
void TQZModelNode::SyncPortsAndNotify(TQZPortTypes kinds) {
  bool changed = false;
  SyncPorts(kinds, changed);
  if (!changed) return;
  // The links follow the new ports where an edit of the node changed them: at the end of its
  // configuring bracket, or under a lock (every edit holds one). While the node loads, the
  // load's own last pass restores the links of the whole workflow.
  if (TQZWorkFlow* flow = WorkFlow()) {
    bool restore = ConfigureEnding();
    if (TQZModelLockKinds held; !restore && GetLockKinds(held)) restore = !held.Contains(lkLoad);
    if (restore) flow->RestoreNodeLinks(static_cast<TQZWorkFlowNode*>(this), kinds);
  }
  PortsChanged();
}

// ---------------------------------------------------------------------------------------
// Configuring brackets

Ref<IQZModelComponentAccessReference> TQZModelNode::ComponentAccess() {
  // A derived component hands out its access when it is initialised and the node keeps it. For the
  // others it is asked of the component object, and a component of a foreign class has none, so
  // callers have to expect null.
  if (fComponentAccess) return fComponentAccess;
  Ref<IQZModelComponent> component = GetComponent();
  auto* object = component ? dynamic_cast<TQZModelComponent*>(component.get()) : nullptr;
  return object ? object->GetAccessReference() : nullptr;
}

// Returns the bracket object through which callers configure the component. Beginning and ending
// an operation on it comes back through fConfigureController to BeginConfigure and EndConfigure;
// the object itself is held in fConfigureAssist until DoDispose frees it.
Ref<IQZOperationBracketsEx> TQZModelNode::GetConfigureAssist() {
  CheckComponentReady();
  TQZContainedOperationBracketsCookieExAssist* assist = CreateBracketsAssist(
      fConfigureAssist, GetUnknownEntry(),
      static_cast<IQZOperationBracketsExController*>(fConfigureController.get()));
  return Ref<IQZOperationBracketsEx>(static_cast<IQZOperationBracketsEx*>(assist));
}

Ref<IQZOperationBracketsEx> TQZModelNode::GetSocketConfigureAssist(IQZModelSocket* socket) {
  CheckComponentReady();
  if (!socket)
    CreateSenderParamNotInitializedError(this, "ASocket", "GetSocketConfigureAssist")->Raise();
  // Only one socket can be configured at a time, and the exchange claims the place for it. Asking
  // again for the same socket is allowed and takes no second reference; another socket raises. The
  // claim ends with the bracket, with a begin that fails, or with the node.
  IQZModelSocket* expected = nullptr;
  if (fConfiguringSocket.compare_exchange_strong(expected, socket))
    socket->AddRef();
  else if (expected != socket)
    CreateSenderErrorFmt(this, SNodePortConfiguring, {Caption()})->Raise();
  TQZContainedOperationBracketsCookieExAssist* assist = CreateBracketsAssist(
      fSocketConfigureAssist, GetUnknownEntry(),
      static_cast<IQZOperationBracketsExController*>(fSocketConfigureController.get()));
  return Ref<IQZOperationBracketsEx>(static_cast<IQZOperationBracketsEx*>(assist));
}

// Takes the workflow's lock if the workflow is the one that locks this node, and then stops a
// running node. The lock context is stored in the caller's cookie so that it lasts as long as the
// bracket.
void TQZModelNode::LockForConfigure(TQZOperationBracketsExCookie* cookie,
                                    Ref<IQZModelLockCookie>& lock) {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (flow && !flow->IsDisposed() && flow->OwnsLockNode(this)) {
    Ref<IQZModelLockContext> context;
    flow->LockNodesWithContext({Ref<IQZModelNode>(static_cast<IQZModelNode*>(this))}, lkConfigure,
                               context, lock);
    if (auto* own = dynamic_cast<TQZModelNodeConfigureCookie*>(cookie))
      own->LockContext = std::move(context);
  }
  try {
    if (HasActiveInput()) Deactivate(namSynchronous);
  } catch (...) {
    // The bracket has not been opened yet, so no end will follow that could give the lock back.
    UnlockNode(lock);
    throw;
  }
}

// Opens three things in order: the node lock, the component's own bracket, and the workflow's
// agreement. A failure at one of them undoes those before it and leaves the node as if nothing had
// begun.
void TQZModelNode::BeginConfigure(TQZOperationBracketsExCookie* cookie) {
  LockForConfigure(cookie, fConfigureLock);
  try {
    Ref<IQZModelComponentAccessReference> access = ComponentAccess();
    fConfigureBrackets = access ? access->GetTuneBrackets() : nullptr;
    if (fConfigureBrackets) fConfigureBrackets->BeginOperation(fConfigureCookie);
  } catch (...) {
    fConfigureBrackets = nullptr;
    fConfigureCookie = nullptr;
    UnlockNode(fConfigureLock);
    throw;
  }
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (!flow || flow->IsDisposed()) return;
  try {
    flow->NodeConfigureBegun(this);
  } catch (...) {
    // Moved into a local first, so the member is already empty while the component's bracket is
    // cancelled. An error of that cancelling is swallowed because the workflow's refusal is
    // already on its way out.
    if (Ref<IQZOperationBrackets> brackets = std::move(fConfigureBrackets); brackets) {
      try {
        if (fConfigureCookie) brackets->EndOperation(fConfigureCookie, true);
      } catch (...) {
        // The workflow's refusal is the error to report.
      }
    }
    fConfigureCookie = nullptr;
    UnlockNode(fConfigureLock);
    throw;
  }
}

void TQZModelNode::EndConfigure(IQZEndOperationDelegate* endDelegate, bool cancel) {
  // The workflow hears the end first; the bracket closes whatever it answers.
  std::exception_ptr refused;
  // The answer is kept back instead of leaving at once. If it left here, the component's bracket
  // and the lock would stay open.
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()); flow && !flow->IsDisposed()) {
    try {
      flow->NodeConfigureEnding(this, cancel);
    } catch (...) {
      refused = std::current_exception();
    }
  }
  EndConfigureBracket(endDelegate, cancel);
  if (refused) std::rethrow_exception(refused);
}

void TQZModelNode::EndConfigureBracket(IQZEndOperationDelegate* endDelegate, bool cancel) {
  // The component announces the changes of its socket lists as its bracket ends; the node
  // follows them with its links while ConfigureEnding holds.
  ++fConfigureEnding;
  // The destructor does the clean-up, so it happens on a normal return and on an exception alike.
  // It runs after the rest of the method, which means the port sync and the caller's delegate
  // still see the lock held and ConfigureEnding true.
  struct TEnd {
    TQZModelNode* Node;
    ~TEnd() {
      --Node->fConfigureEnding;
      Node->fConfigureBrackets = nullptr;
      Node->UnlockNode(Node->fConfigureLock);
    }
  } end{this};
  // (Nothing is open when the bracket's begin failed.)
  const bool opened = fConfigureBrackets && fConfigureCookie;
  if (Ref<IQZOperationBrackets> brackets = fConfigureBrackets; opened)
    brackets->EndOperation(fConfigureCookie, cancel);
  // A cancelled bracket ends the component's lists without announcing what changed in them:
  // the ports follow the sockets all the same.
  if (opened && cancel && !IsDisposed() && fComponent.load())
    SyncPortsAndNotify(TQZPortTypes{ptInput, ptOutput});
  if (endDelegate) endDelegate->Invoke(cancel);
}

// Like BeginConfigure, but for the socket claimed by GetSocketConfigureAssist and without asking
// the workflow. Each failure also gives up the claim; if it stayed, a request for another socket
// would be refused from then on.
void TQZModelNode::BeginSocketConfigure(TQZOperationBracketsExCookie* cookie) {
  auto clearSocket = [this] {
    if (IQZModelSocket* socket = fConfiguringSocket.exchange(nullptr)) socket->Release();
  };
  IQZModelSocket* socket = fConfiguringSocket.load();
  try {
    LockForConfigure(cookie, fSocketConfigureLock);
  } catch (...) {
    clearSocket();
    throw;
  }
  try {
    Ref<IQZModelComponentAccessReference> access = ComponentAccess();
    fSocketConfigureBrackets =
        access && socket ? access->GetSocketConfigureAssist(socket) : nullptr;
    if (fSocketConfigureBrackets) fSocketConfigureBrackets->BeginOperation(fSocketConfigureCookie);
  } catch (...) {
    fSocketConfigureBrackets = nullptr;
    fSocketConfigureCookie = nullptr;
    clearSocket();
    UnlockNode(fSocketConfigureLock);
    throw;
  }
}

// Ends the component's socket bracket and then, through the guard object, gives up the claimed
// socket and the lock, also when the end fails. As in the other bracket, the delegate is called
// before the lock goes.
void TQZModelNode::EndSocketConfigure(IQZEndOperationDelegate* endDelegate, bool cancel) {
  ++fConfigureEnding;
  struct TEnd {
    TQZModelNode* Node;
    ~TEnd() {
      --Node->fConfigureEnding;
      Node->fSocketConfigureBrackets = nullptr;
      if (IQZModelSocket* socket = Node->fConfiguringSocket.exchange(nullptr)) socket->Release();
      Node->UnlockNode(Node->fSocketConfigureLock);
    }
  } end{this};
  if (Ref<IQZOperationBrackets> brackets = fSocketConfigureBrackets;
      brackets && fSocketConfigureCookie)
    brackets->EndOperation(fSocketConfigureCookie, cancel);
  if (endDelegate) endDelegate->Invoke(cancel);
}

// ---------------------------------------------------------------------------------------
// Published names

std::string PublishedNameBase(std::string_view typeName) {
  // Cuts a vendor's type name down to a readable word. IQZFilterComponentVendor followed by an
  // underscore and 32 hexadecimal digits loses the prefix, then the digits with their underscore,
  // then Vendor, then Component, and Filter is left. The digits must go first, since the endings
  // are looked for at the end of the text.
  std::string_view base = typeName;
  if (StartsText("IQZ", base)) base.remove_prefix(3);
  if (const size_t bar = base.find('_'); bar != std::string_view::npos) {
    const std::string_view suffix = base.substr(bar + 1);
    // The suffix is cut only if it is exactly 32 characters of digits and capital A to F, so an
    // ordinary name that happens to contain an underscore keeps it.
    const bool hex = suffix.size() == 32 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                     });
    if (hex) base = base.substr(0, bar);
  }
  if (EndsText("Vendor", base)) base.remove_suffix(6);
  if (EndsText("Component", base)) base.remove_suffix(9);
  return std::string(base);
}

// The names already published in the package, without this node's own, so that publishing a node
// again under its present name is not refused as a duplicate.
std::vector<std::string> TQZModelNode::CollectPublishedNames() {
  std::vector<std::string> names;
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (!flow) return names;
  for (const Ref<IQZModelNode>& node : flow->GetPackagePublishedNodes()) {
    auto* object = node ? dynamic_cast<TQZModelNode*>(node.get()) : nullptr;
    if (object && object != this) names.push_back(object->Name());
  }
  return names;
}

// Tries the base name and then numbers from 2 on. If Filter and Filter2 are taken, the result is
// Filter3. A name must be free both among the published nodes of the package and in the node's own
// collection.
std::string TQZModelNode::GeneratePublishedName() {
  CheckComponentReady();
  Ref<IQZModelComponentVendorInfo> info = fVendor.As<IQZModelComponentVendorInfo>();
  const std::string base = PublishedNameBase(info ? info->get_Name() : std::string());
  const std::vector<std::string> published = CollectPublishedNames();
  auto* nodes = dynamic_cast<TQZNamedGuidedCollection*>(Collection());
  for (int32_t n = 1;; ++n) {
    std::string candidate = n == 1 ? base : base + std::to_string(n);
    if (std::find(published.begin(), published.end(), candidate) != published.end()) continue;
    if (nodes && nodes->FindItemByNameInternal(candidate)) continue;
    return candidate;
  }
}

// Both checks come before the first change, so a refused name leaves the node as it was. The name
// is set before the visibility, so the node becomes published under its final name.
void TQZModelNode::Publish(std::string_view publishedName) {
  CheckComponentReady();
  if (publishedName.empty()) CreateSenderError(this, SNoPublishedNodeName)->Raise();
  const std::vector<std::string> published = CollectPublishedNames();
  if (std::find(published.begin(), published.end(), publishedName) != published.end())
    CreateSenderErrorFmt(this, SPublishedNodeNameExists, {std::string(publishedName)})->Raise();
  SetName(publishedName);
  SetVisibility(mvPublished);
}

Ref<IQZModelInputSocketItem> TQZModelNode::AddInputSocket(IQZModelSocketDef* socketDef,
                                                          bool withBackup) {
  if (!socketDef)
    CreateSenderParamNotInitializedError(this, "ASocketDef", "AddInputSocket")->Raise();
  // The status and the existing component are checked before ComponentAccess is called, because
  // that method may create a component.
  Ref<IQZModelComponentAccessReference> access =
      IsUsableStatus(fStatus) && fComponent.load() ? ComponentAccess() : nullptr;
  if (!access) CreateSenderError(this, SBaseComponentNotInitialized)->Raise();
  Ref<IQZOperationBracketsEx> assist = GetConfigureAssist();
  Ref<IQZOperationBracketsExCookie> cookie;
  // Opens the configuring bracket, so the node is locked and stopped before the component is
  // touched. From here on the bracket must be ended on each path, with cancel set to true after a
  // failure.
  assist->BeginOperationEx(cookie);
  Ref<IQZModelInputSocketItem> item;
  Ref<IQZBackupPointCaptionCookie> backup;
  try {
    // One undo point of the component, captioned once the new input is known.
    Ref<IQZConfigBackupService> service = withBackup ? BackupService() : nullptr;
    if (service)
      service->CreateBackupPointCaptionCookie(fComponent.load(),
                                              kConfigureComponentBackupManagerGuid, backup);
    item = access->AddSocket(socketDef);
    // The undo point has to be made before the socket is added, but its caption names the new
    // socket, so the text is filled in afterwards.
    if (backup)
      service->UpdateBackupPointCaption(
          backup.get(), Format(SNodeInputAdded, {item ? item->get_DisplayName() : "", Caption()}));
  } catch (...) {
    DiscardBackupPoint(backup);
    assist->EndOperationEx(cookie, true);
    throw;
  }
  // Ending the bracket lets the component announce its changed socket list, and the node's ports
  // follow it. The new port can be relied on only after this call.
  assist->EndOperationEx(cookie, false);
  return item;
}

// Mirrors AddInputSocket. Here the caption can be given at once, and it has to be: the socket's
// display name is read while the socket is still part of the component.
void TQZModelNode::DeleteInputSocket(IQZModelInputSocketItem* socketItem, bool withBackup) {
  if (!socketItem)
    CreateSenderParamNotInitializedError(this, "ASocketItem", "DeleteInputSocket")->Raise();
  Ref<IQZModelComponentAccessReference> access =
      IsUsableStatus(fStatus) && fComponent.load() ? ComponentAccess() : nullptr;
  if (!access) CreateSenderError(this, SBaseComponentNotInitialized)->Raise();
  Ref<IQZOperationBracketsEx> assist = GetConfigureAssist();
  Ref<IQZOperationBracketsExCookie> cookie;
  assist->BeginOperationEx(cookie);
  Ref<IQZBackupPointCaptionCookie> backup;
  try {
    if (Ref<IQZConfigBackupService> service = withBackup ? BackupService() : nullptr)
      service->CreateBackupPointCaptionCookie(
          fComponent.load(), kConfigureComponentDeleteLinksBackupManagerGuid, backup,
          Format(SNodeInputDeleted, {socketItem->get_DisplayName(), Caption()}));
    access->DeleteSocket(socketItem);
  } catch (...) {
    DiscardBackupPoint(backup);
    assist->EndOperationEx(cookie, true);
    throw;
  }
  assist->EndOperationEx(cookie, false);
}

// The base class knows the plain ports only. Service ports are recognised by the collection they
// are in, and without this check links to them would seem to belong to a foreign node.
bool TQZModelNode::ContainsInputPortObject(TQZWorkFlowPort* port) const {
  return TQZImplements::ContainsInputPortObject(port) ||
         (port && port->Collection() == fServiceInputPorts);
}

bool TQZModelNode::ContainsOutputPortObject(TQZWorkFlowPort* port) const {
  return TQZImplements::ContainsOutputPortObject(port) ||
         (port && port->Collection() == fServiceOutputPorts);
}

// Looks among the plain ports first and then among the service ports, so a link stored by port
// GUID can end at either kind.
TQZWorkFlowInputPort* TQZModelNode::FindInputPort(const TGUID& guid) const {
  if (TQZWorkFlowInputPort* port = TQZImplements::FindInputPort(guid)) return port;
  return fServiceInputPorts
             ? static_cast<TQZWorkFlowInputPort*>(fServiceInputPorts->FindPortByGuid(guid))
             : nullptr;
}

TQZWorkFlowOutputPort* TQZModelNode::FindOutputPort(const TGUID& guid) const {
  if (TQZWorkFlowOutputPort* port = TQZImplements::FindOutputPort(guid)) return port;
  return fServiceOutputPorts
             ? static_cast<TQZWorkFlowOutputPort*>(fServiceOutputPorts->FindPortByGuid(guid))
             : nullptr;
}

// ---------------------------------------------------------------------------------------
// Stored form

void TQZModelNode::LoadConfig(IQZConfigReaderElement* reader) {
  // What the component and the execution-order socket announce while the node loads is
  // reported once, at the end.
  BeginUpdate();
  // The lock lives inside this block and is gone when EndUpdate runs, on success as on failure, so
  // the gathered change is reported after the load lock has been released.
  try {
    TQZModelLockGuard lock = LockModelNode(this, lkLoad);
    fGlobalNodeIDLoaded = false;
    // The derived mark is known before the identity is settled: a derived node loaded under
    // an update of its derived component takes the identifier the update mapped.
    SetDerived(IsDerivedConfigElement(reader) || InCreateDerivedItemsContext());
    TQZImplements::LoadConfig(reader);
    // Reached with the flag still false if neither a stored identifier nor the component step has
    // settled the identity. The node's own GUID then serves.
    if (!fGlobalNodeIDLoaded) fGlobalNodeID = Guid();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TQZModelNode::SaveConfig(IQZConfigWriterElement* writer) {
  TQZModelLockGuard lock = LockModelNode(this, lkSave);
  TQZImplements::SaveConfig(writer);
}

void TQZModelNode::LoadServiceInputPorts(IQZConfigReaderElement* parent) {
  // The node's own service ports are made first, and the stored items are then merged with them.
  // Without a stored element the ports just made remain.
  SyncServicePorts(TQZPortTypes{ptInput});
  if (Ref<IQZConfigReaderElement> element =
          parent->GetReaderElements()->FindReader(kServiceInputPortsElement))
    fServiceInputPorts->LoadItemsEx(element.get(), clmMerge);
}

void TQZModelNode::SaveServiceInputPorts(IQZConfigWriterElement* parent) {
  SaveObject(parent, static_cast<IQZConfigPersist*>(fServiceInputPorts), kServiceInputPortsElement);
}

void TQZModelNode::LoadServiceOutputPorts(IQZConfigReaderElement* parent) {
  SyncServicePorts(TQZPortTypes{ptOutput});
  if (Ref<IQZConfigReaderElement> element =
          parent->GetReaderElements()->FindReader(kServiceOutputPortsElement))
    fServiceOutputPorts->LoadItemsEx(element.get(), clmMerge);
}

void TQZModelNode::SaveServiceOutputPorts(IQZConfigWriterElement* parent) {
  SaveObject(parent, static_cast<IQZConfigPersist*>(fServiceOutputPorts),
             kServiceOutputPortsElement);
}

// Settles the identity, drops the present component and looks for the vendor. If it is there, the
// component is made and loaded at once; if it is not, the configuration is put aside and the
// search is repeated once configurations have been loaded.
void TQZModelNode::LoadComponent(IQZConfigReaderElement* parent) {
  // The identity is settled before the vendor is looked for: a copy's is mapped.
  if (!fGlobalNodeIDLoaded) fGlobalNodeID = Guid();
  // Set although nothing may have been read, so that LoadConfig does not overwrite the identifier
  // mapped in the next step with the plain GUID.
  fGlobalNodeIDLoaded = true;
  RemapGlobalNodeID();
  DisposeComponent();
  fStoredComponentElement = nullptr;
  Ref<IQZConfigReaderElement> element = parent->GetReaderElements()->FindReader(kComponentElement);
  if (FindVendor()) {
    try {
      Ref<IQZModelComponent> component = GetComponent();
      // Without a stored element the component keeps the state it was created with.
      if (element)
        if (Ref<IQZConfigPersist> persist = component ? component.As<IQZConfigPersist>() : nullptr)
          persist->Load(element.get());
      bool changed = false;
      // Not strict, unlike in ReloadComponent: ports read from the configuration that no longer
      // fit the component are adjusted rather than refused.
      SyncPorts(TQZPortTypes{ptInput, ptOutput}, changed);
      SubscribeComponentEvents();
      SetStatus(mnsInactive);
    } catch (...) {
      DisposeComponent();
      DetachSockets();
      SetStatus(mnsVendorMalfunction);
      // Detached from the document being read so that it outlives the load. SaveComponent writes
      // it back unchanged, and a later RefreshVendor loads it into a new component.
      if (element) fStoredComponentElement = DetachReaderElement(element.get());
      OwnedException error = CreateSenderErrorFmt(this, SNodeComponentMalfunctioning, {Caption()});
      error->SetInnerException(CurrentException());
      QueueOrRaise(*error, false);
    }
    return;
  }
  SetStatus(mnsNotInitialized);
  fLoadSettled = false;
  if (element) fStoredComponentElement = DetachReaderElement(element.get());
  Ref<IQZModelNode> self(this);
  // The handler's result tells whether the node is finished with waiting, and final marks the last
  // attempt. The captured reference keeps the node alive until then.
  AddConfigLoadedExHandler(
      [self, this](bool final) { return IsDisposed() || DeferredInitialize(final); }, epPriority0);
}

void TQZModelNode::SaveComponent(IQZConfigWriterElement* parent) {
  if (IQZModelComponent* component = fComponent.load()) {
    SaveObjectEx(parent, static_cast<IUnknown*>(component), kComponentElement);
    return;
  }
  // Without a component the node writes the configuration it read, unchanged.
  if (fStoredComponentElement)
    if (Ref<IQZConfigPersistEx> stored = fStoredComponentElement.As<IQZConfigPersistEx>())
      SaveObjectEx(parent, stored.get(), kComponentElement);
}

// Without a stored position an existing one goes back to its default, but none is created just for
// that.
void TQZModelNode::LoadPosition(IQZConfigReaderElement* parent) {
  if (Ref<IQZConfigReaderElement> element =
          parent->GetReaderElements()->FindReader(kPositionElement))
    GetPosition()->LoadConfig(element.get());
  else if (TQZModelNodePosition* position = fPosition.load())
    position->Reset();
}

void TQZModelNode::SavePosition(IQZConfigWriterElement* parent) {
  TQZModelNodePosition* position = fPosition.load();
  // A position at 0, 0 is not written. Loading such a node finds no element and resets the
  // position, so the result is the same.
  if (!position || (position->GetLeft() == 0 && position->GetTop() == 0)) return;
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(position), kPositionElement);
}

void TQZModelNode::LoadComment(IQZConfigReaderElement* parent) {
  if (Ref<IQZConfigReaderElement> element =
          parent->GetReaderElements()->FindReader(kCommentElement))
    GetComment()->LoadConfig(element.get());
  else if (TQZModelNodeComment* comment = fComment.load())
    comment->Reset();
}

void TQZModelNode::SaveComment(IQZConfigWriterElement* parent) {
  TQZModelNodeComment* comment = fComment.load();
  // An empty description writes no comment element, even if the comment object exists.
  if (!comment || fDescription.empty()) return;
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(comment), kCommentElement);
}

// One attempt of a waiting node. RefreshVendor reports its own failures, so the error here covers
// a vendor that could not be used at the last attempt: found but not initialised gives the
// malfunction message, not found at all gives the one for no component.
bool TQZModelNode::DeferredInitialize(bool final) {
  bool result = false;
  if (FindVendor()) {
    RefreshVendor();
    result = IsUsableStatus(fStatus);
  } else if (final) {
    OwnedException error = fVendorFound
                               ? CreateSenderErrorFmt(this, SNodeComponentMalfunctioning, {Name()})
                               : CreateSenderErrorFmt(this, SNoComponentSpecified, {Name()});
    QueueOrRaise(*error, false);
  }
  // Settled after a success or after the last attempt, whatever came of it. A node that could not
  // be built then no longer keeps IsReady false.
  fLoadSettled = final || result;
  return result;
}

void TQZModelNode::DoDispose() {
  {
    // An empty cookie asks UnregisterInner to release whatever is registered. This comes first,
    // while the node can still reach its workflow to withdraw the registrations.
    Ref<IQZCookie> none;
    UnregisterInner(fInnerVendors, none);
    UnregisterInner(fInnerConnections, none);
  }
  // A bracket still open lets its locks go with the node.
  fConfigureCookie = nullptr;
  fSocketConfigureCookie = nullptr;
  fConfigureBrackets = nullptr;
  fSocketConfigureBrackets = nullptr;
  fConfigureLock = nullptr;
  fSocketConfigureLock = nullptr;
  if (IQZModelSocket* socket = fConfiguringSocket.exchange(nullptr)) socket->Release();
  // The bracket assists point to the two controllers of this node, so they are freed here, before
  // the node and its controllers go.
  ExchangeClear(fConfigureAssist,
                [](TQZContainedOperationBracketsCookieExAssist* a) { a->Free(); });
  ExchangeClear(fSocketConfigureAssist,
                [](TQZContainedOperationBracketsCookieExAssist* a) { a->Free(); });
  ForgetLocks();
  // The node's own failure may name the node as its sender: the reference it holds would keep
  // the node alive.
  SetLastActivateException(nullptr);
  UnsubscribeSyncSocket();
  // The component goes before the ports and the scope, because its own scope was linked to the
  // node's. The stored configuration and the vendor are dropped after it.
  DisposeComponent();
  fStoredComponentElement = nullptr;
  fVendor = nullptr;
  // The field is emptied before the collection is freed, so the lookups that test it for null find
  // nothing while the ports are going.
  if (auto* ports = std::exchange(fServiceInputPorts, nullptr)) ports->Free();
  if (auto* ports = std::exchange(fServiceOutputPorts, nullptr)) ports->Free();
  if (TQZInterfacesScope* scope = fScope.exchange(nullptr)) scope->Free();
  FreeOnce(fPosition);
  FreeOnce(fComment);
  FreeOnce(fOnVendorChange);
  TQZImplements::DoDispose();
}

namespace {
Ref<IQZConfigSchemeType> ServiceInputPortsType() {
  return TQZModelNodeInputPorts::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> ServiceOutputPortsType() {
  return TQZModelNodeOutputPorts::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> PositionType() { return TQZCustomBlockPosition::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> CommentType() { return TQZModelNodeComment::PublishedSchemeType(); }
void DefineModelNodes(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelNode::StaticClass());
}
}  // namespace

// The stored form of a node. The Component step uses the vendor GUID and the global identifier and
// matches sockets to ports by GUID, so it needs those values and the service ports to be read
// before it. The two StoredIf conditions decide at saving time whether a GUID is written.
QZ_PUBLISHED_PROPERTIES(
    TQZModelNode, QZ_PROP(VendorGuid).Caption("GUID компонента"),
    QZ_PROP(OriginalVendorGuid)
        .Caption("GUID Исходного компонента")
        .StoredIf<&TQZModelNode::IsOriginalVendorGuidStored>(),
    QZ_PROP(IsDerivedVendor).Default(false).Caption("Компонент является производным"),
    QZ_PROP(IsSealedVendor).Default(false).Caption("Запечатанный"),
    QZ_PROP(GlobalNodeID)
        .Caption("Глобально уникальный идентификатор узла")
        .StoredIf<&TQZModelNode::IsGlobalNodeIDStored>(),
    QZ_PROP(BatchProcModes)
        .Default(TQZProcessingModes{pmExecute, pmTeach})
        .Caption("Допустимые режимы пакетной обработки"),
    QZ_PROP(BatchProcOverrideMode).Default(omDefault).Caption("Собственный режим активации"),
    QZ_PROP(Visibility).Default(mvPrivate).Caption("Видимость"),
    QZ_PROP(Description).Default("").Caption("Описание"),
    ChildElement<&TQZModelNode::LoadServiceInputPorts, &TQZModelNode::SaveServiceInputPorts>(
        kServiceInputPortsElement, &ServiceInputPortsType, false, true)
        .Caption("Служебные входные порты"),
    ChildElement<&TQZModelNode::LoadServiceOutputPorts, &TQZModelNode::SaveServiceOutputPorts>(
        kServiceOutputPortsElement, &ServiceOutputPortsType, false, true)
        .Caption("Служебные выходные порты"),
    ChildElement<&TQZModelNode::LoadComponent, &TQZModelNode::SaveComponent>(
        kComponentElement, &TQZAnyConfigSchemeType::SchemeType, false, true)
        .Caption("Компонент"),
    ChildElement<&TQZModelNode::LoadPosition, &TQZModelNode::SavePosition>(kPositionElement,
                                                                           &PositionType, false,
                                                                           true)
        .Caption("Position"),
    ChildElement<&TQZModelNode::LoadComment, &TQZModelNode::SaveComment>(kCommentElement,
                                                                         &CommentType, false, true)
        .Caption("Комментарий"))

const TQZPublishedClass& TQZModelNodes::PublishedClass() {
  // Built on the first call; the language guarantees that a local static is initialised once even
  // if several threads arrive together.
  static const TQZPublishedClass cls(&TQZModelNodes::StaticClass, {}, &DefineModelNodes);
  return cls;
}

// The lock is held over the whole removal. lkDelete is one of the two lock kinds under which
// IsAutoDeactivateSuppressed still lets a node be deactivated.
void TQZModelNodes::DeleteNodeObject(TQZWorkFlowNode* node) {
  TQZModelLockGuard lock = LockModelNode(dynamic_cast<TQZModelNode*>(node), lkDelete);
  TQZWorkFlowNodes::DeleteNodeObject(node);
}

// The item goes on to the workflow as a null pointer if it is null or of another class.
void TQZModelNodes::Update(TQZBaseCollectionItem* item) {
  TQZWorkFlowNodes::Update(item);
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
    flow->NodeChanged(dynamic_cast<TQZModelNode*>(item));
}

// Tells listeners of a node's arrival and of its disposal; other collection notices are not passed
// on. The base class has dealt with the notice by then.
void TQZModelNodes::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  TQZWorkFlowNodes::ItemNotify(item, action);
  if (action != cnAdded && action != cnDisposing) return;
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  auto* node = dynamic_cast<TQZModelNode*>(item);
  if (!flow || !node) return;
  TQZModelNodeNotifyDelegateConnectionPoint* point =
      action == cnAdded ? flow->OnCreateModelNode() : flow->OnDeleteModelNode();
  if (point) point->Notify(static_cast<IQZModelNode*>(node));
}

// A name is taken twice if the search by name returns another node than the one being looked at.
// With nodes 0 and 2 both called A and the search returning node 0, node 0 passes and node 2
// raises. Empty names may repeat.
void TQZModelNodes::CheckNodeNames() const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZModelNode* node = ModelNodeAt(i);
    const std::string& name = node->Name();
    if (name.empty()) continue;
    TQZNamedGuidedCollectionItem* first = FindItemByNameInternal(name);
    if (first && first != node)
      CreateSenderErrorFmt(const_cast<TQZModelNodes*>(this), SSameNames,
                           {first->GetDisplayName(), node->GetDisplayName(), name})
          ->Raise();
  }
}

void TQZModelNodes::EndUpdate() {
  // Checks when the last open bracket is about to close, because names may clash for a while
  // during an edit. With one update and one change open, this call skips the check and EndChange,
  // which then finds the counts 0 and 1, makes it.
  if (UpdateCount() == 1 && ChangeCount() == 0 && !IsDestroying()) {
    try {
      CheckNodeNames();
    } catch (...) {
      // The base class must close the update even if the names clash, otherwise the count would
      // stay at 1 and the collection would remain in its update.
      TQZWorkFlowNodes::EndUpdate();
      throw;
    }
  }
  TQZWorkFlowNodes::EndUpdate();
}

// The counterpart of EndUpdate for change brackets, with the two counts in exchanged roles. A
// collection being destroyed is not checked.
void TQZModelNodes::EndChange(bool notify) {
  if (ChangeCount() == 1 && UpdateCount() == 0 && !IsDestroying()) {
    try {
      CheckNodeNames();
    } catch (...) {
      TQZWorkFlowNodes::EndChange(notify);
      throw;
    }
  }
  TQZWorkFlowNodes::EndChange(notify);
}

namespace {

Ref<IQZModelNode> NodeRef(TQZBaseCollectionItem* item) {
  return QueryItemInterface<IQZModelNode>(item);
}

}  // namespace

void TQZModelNodes::MakeNamesUnique() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZModelNode* node = ModelNodeAt(i);
    // Copied rather than referred to, because SetName changes the node's own string while this one
    // is still in use.
    const std::string name = node->Name();
    if (name.empty()) continue;
    const std::string unique = MakeUniqueItemName(node, name);
    if (unique != name) node->SetName(unique);
  }
}

Ref<IQZModelNode> TQZModelNodes::AddModelNodeItem() { return NodeRef(AddModelNode()); }

Ref<IQZModelWorkFlow> TQZModelNodes::GetModelWorkFlow() {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  return flow ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow)) : nullptr;
}

Ref<IQZModelNode> TQZModelNodes::ModelNodeItemAt(int32_t Index) { return NodeRef(GetItem(Index)); }

Ref<IQZModelNode> TQZModelNodes::FindModelNodeByName(std::string_view Name) {
  return NodeRef(FindItemByNameInternal(Name));
}

Ref<IQZModelNode> TQZModelNodes::ModelNodeByName(std::string_view Name) {
  return NodeRef(GetItemByName(Name));
}

Ref<IQZModelNode> TQZModelNodes::FindModelNodeByGuid(const TGUID& Guid) {
  return NodeRef(FindItemByGuidInternal(Guid));
}

Ref<IQZModelNode> TQZModelNodes::ModelNodeByGuid(const TGUID& Guid) {
  return NodeRef(GetItemByGuid(Guid));
}

// The one place where nodes are added with a vendor, an undo point or a callback. All steps run in
// one update of the collection, so its checks and notices come when the node is complete. The
// cookie is handed over only after a success.
Ref<IQZModelNode> TQZModelNodes::AddNodeWithBackup(
    IQZModelComponentVendor* vendor, bool initialize, bool withBackup,
    Ref<IQZBackupPointCookie>* cookie, const std::function<void(IQZModelNode*)>& callback) {
  Ref<IQZConfigBackupService> service;
  if (withBackup) {
    auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
    // A workflow is required only for an undo point. This is checked before the node is added, so
    // the refusal leaves nothing to clean up.
    if (!flow) CreateParamNotInitializedError("WorkFlow", "AddModelNode")->Raise();
    service = flow->GetConfigBackupService();
  }
  Ref<IQZBackupPointCookie> point;
  Ref<IQZModelNode> result;
  BeginUpdate();
  TQZModelNode* node = nullptr;
  try {
    node = AddModelNode();
    result = NodeRef(node);
    // The point refers to the new node, so it can be made only now, and it is made before
    // Initialize so that giving the vendor falls inside it.
    if (service) service->CreateBackupPointUpdateCookie(result.get(), AddBackupManagerIid(), point);
    if (initialize) node->Initialize(vendor);
    if (callback) callback(result.get());
  } catch (...) {
    // The undo point and the result reference are given up before the node is deleted.
    point = nullptr;
    result = nullptr;
    // Deleted rather than freed, so that the workflow hears of the removal too.
    if (node && !node->IsDisposed()) DeleteItemObject(node);
    EndUpdate();
    throw;
  }
  EndUpdate();
  if (cookie) *cookie = std::move(point);
  return result;
}

Ref<IQZModelNode> TQZModelNodes::AddModelNodeOf(IQZModelComponentVendor* Vendor, bool WithBackup) {
  // A nil vendor is refused by the node's Initialize (and the node goes again).
  return AddNodeWithBackup(Vendor, true, WithBackup, nullptr);
}

Ref<IQZModelNode> TQZModelNodes::AddModelNodeEx(
    IQZModelComponentVendor* vendor, bool withBackup,
    const std::function<void(IQZModelNode*)>& callback) {
  return AddNodeWithBackup(vendor, true, withBackup, nullptr, callback);
}

Ref<IQZModelNode> TQZModelNodes::AddModelNodeWithCallback(IQZModelComponentVendor* Vendor,
                                                          bool WithBackup,
                                                          IQZModelNodeNotifyDelegate* Callback) {
  Ref<IQZModelNodeNotifyDelegate> sink(Callback);
  std::function<void(IQZModelNode*)> step;
  // The reference captured by the lambda is good because the call below runs it before returning,
  // while sink still exists.
  if (sink) step = [&sink](IQZModelNode* node) { sink->Invoke(node); };
  return AddModelNodeEx(Vendor, WithBackup, step);
}

// Adds a node without a vendor; the caller initialises it later and holds the cookie of the undo
// point meanwhile.
Ref<IQZModelNode> TQZModelNodes::AddModelNodeBackup(Ref<IQZBackupPointCookie>& Cookie) {
  return AddNodeWithBackup(nullptr, false, true, &Cookie);
}

Ref<IQZModelNode> TQZModelNodes::AddModelNodeBackupEx(IQZModelComponentVendor* Vendor,
                                                      Ref<IQZBackupPointCookie>& Cookie) {
  return AddNodeWithBackup(Vendor, true, true, &Cookie);
}

void TQZModelNodes::DeleteModelNode(IQZModelNode* Node) {
  Ref<IQZWorkFlowNode> node = Node ? Ref<IQZModelNode>(Node).As<IQZWorkFlowNode>() : nullptr;
  DeleteWorkFlowNode(node.get());
}

void TQZModelNodes::DeleteModelNodeBackup(IQZModelNode* Node, bool WithBackup) {
  // The caller's pointer may depend on the collection holding the node. This reference keeps it
  // valid through the backup and the deletion.
  Ref<IQZModelNode> keep(Node);
  if (WithBackup) {
    // Checked first, so that a foreign node leaves no backup point behind.
    Ref<IQZWorkFlowNode> node = Node ? keep.As<IQZWorkFlowNode>() : nullptr;
    GetCollectionItem(node.get());
    auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
    if (!flow) CreateParamNotInitializedError("WorkFlow", "DeleteModelNodeBackup")->Raise();
    flow->GetConfigBackupService()->CreateBackupPoint(Node, DeleteBackupManagerIid());
  }
  DeleteModelNode(Node);
}

Ref<IQZModelComponentControllerReference> TQZModelNode::GetControllerReference() {
  return FindOrCreateReference<TQZModelComponentControllerReference>(this)
      .As<IQZModelComponentControllerReference>();
}

// The factory gets the controller reference instead of the node, so the port it makes does not
// have to hold the node. Without a factory the result is null.
Ref<IUnknown> TQZModelNode::CreateControllerPort(const TQZControllerPortFactory& factory) {
  if (!factory) return nullptr;
  Ref<IQZModelComponentControllerReference> reference = GetControllerReference();
  return factory(reference.get());
}

// The start of nearly each operation here: it finds the node and its workflow, or returns false if
// the node is gone or in no model workflow. The caller's node reference keeps the node alive while
// the plain workflow pointer is used. Operations that get false do nothing or answer false.
bool TQZModelComponentControllerReference::Resolve(Ref<IQZModelNode>& node,
                                                   TQZModelWorkFlow*& flow) {
  Ref<IUnknown> target = TryGetTarget();
  node = target ? target.As<IQZModelNode>() : nullptr;
  auto* object = node ? dynamic_cast<TQZModelNode*>(node.get()) : nullptr;
  flow = object ? dynamic_cast<TQZModelWorkFlow*>(object->WorkFlow()) : nullptr;
  return flow != nullptr;
}

// Names are looked up among the service inputs only, so a plain input of the same name is not
// touched.
TQZModelNodeInputPort* TQZModelComponentControllerReference::ServicePort(IQZModelNode* node,
                                                                         std::string_view name) {
  auto* object = dynamic_cast<TQZModelNode*>(node);
  TQZModelNodeServiceInputPorts* ports = object ? object->ServiceInputPorts() : nullptr;
  return ports ? static_cast<TQZModelNodeInputPort*>(ports->FindItemByNameInternal(name)) : nullptr;
}

void TQZModelComponentControllerReference::ReconnectDependentNode(bool NewGuid) {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  if (Resolve(node, flow)) flow->ReconnectDependentNode(node.get(), false, NewGuid);
}

bool TQZModelComponentControllerReference::IsDependentNodeLinked() {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  return Resolve(node, flow) && flow->IsDependentNodeLinked(node.get());
}

void TQZModelComponentControllerReference::ConnectComponentOutputPort(IQZModelNode* SourceNode,
                                                                      std::string_view PortName,
                                                                      bool NewGuid) {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  if (!Resolve(node, flow)) return;
  if (TQZModelNodeInputPort* port = ServicePort(node.get(), PortName))
    if (Ref<IQZModelNodeInputPort> target = QueryItemInterface<IQZModelNodeInputPort>(port))
      flow->ConnectComponentOutputPort(SourceNode, target.get(), NewGuid);
}

void TQZModelComponentControllerReference::DeleteServiceLinkOfPort(std::string_view PortName) {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  if (!Resolve(node, flow)) return;
  if (TQZModelNodeInputPort* port = ServicePort(node.get(), PortName))
    if (Ref<IQZModelNodeInputPort> target = QueryItemInterface<IQZModelNodeInputPort>(port))
      flow->DeleteServiceLinkOfPort(target.get());
}

bool TQZModelComponentControllerReference::IsServiceInputPortLinked(std::string_view PortName) {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  if (!Resolve(node, flow)) return false;
  TQZModelNodeInputPort* port = ServicePort(node.get(), PortName);
  return port && port->get_InputLink() != nullptr;
}

namespace {
// A node of that workflow (a link joins nodes of one workflow only).
bool IsNodeOf(IQZModelNode* node, TQZModelWorkFlow* flow) {
  auto* object = node ? dynamic_cast<TQZModelNode*>(node) : nullptr;
  return object && object->WorkFlow() == flow;
}
}  // namespace

void TQZModelComponentControllerReference::AddReferenceLink(IQZModelNode* Source,
                                                            std::string_view PortName,
                                                            bool Deferred) {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  // A source from another workflow is passed over without an error, and an existing link then
  // stays as it is. SetReferenceLinkSource treats the same case differently.
  if (!Resolve(node, flow) || !IsNodeOf(Source, flow)) return;
  try {
    ConnectComponentOutputPort(Source, PortName, false);
  } catch (...) {
    // Made at the end of a load: a refusal is reported, the load goes on.
    if (!Deferred) throw;
    QueueOrRaise(std::current_exception(), false);
  }
}

void TQZModelComponentControllerReference::SetReferenceLinkSource(std::string_view PortName,
                                                                  IQZModelNode* Source) {
  Ref<IQZModelNode> node;
  TQZModelWorkFlow* flow = nullptr;
  if (!Resolve(node, flow)) return;
  TQZModelNodeInputPort* port = ServicePort(node.get(), PortName);
  Ref<IQZModelNodeInputPort> target =
      port ? QueryItemInterface<IQZModelNodeInputPort>(port) : nullptr;
  if (!target) return;
  // A source that is null or belongs to another workflow is passed on as null, so the request
  // still reaches the workflow and clears the port's source instead of being ignored.
  flow->SetComponentOutputPortSource(target.get(), IsNodeOf(Source, flow) ? Source : nullptr);
}

bool TQZModelComponentControllerReference::HasReferenceLink(std::string_view PortName) {
  return IsServiceInputPortLinked(PortName);
}

QZ_PUBLISHED_NO_PROPERTIES(TQZModelServiceNodes)

void RegisterModelNodes() {
  RegisterPublishedClasses<TQZModelNode, TQZModelNodes, TQZModelServiceNodes>();
}

// Has to name the same classes as RegisterModelNodes, so that the types registered there are
// released again.
void FinalizeModelNodes() noexcept {
  ReleasePublishedClassTypes<TQZModelNode, TQZModelNodes, TQZModelServiceNodes>();
}

}  // namespace qz
