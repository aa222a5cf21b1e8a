/*
 * Gives a reference node the same outputs as the node it stands for, by building mirror ports that
 * are bound to that node's ports. The engine holds the reference; its change notification leads to
 * EngineChanged, and a change of the "NodeReference" input port leads to ReferencePortChanged.
 * Both compare the mirrors with a component's outputs through CompareOutputs and then rebuild,
 * detach or keep them. The kinds in fSocketTypes are the memory behind that comparison: they
 * outlive released ports and are saved with the component, so they must be recomputed after a
 * rebuild but not after a detach. The vendors take their port definitions from a shared engine
 * vendor and create the components.
 */
#include "model/components/reference_node_component.h"

#include <algorithm>
#include <utility>

#include "config/item_refs.h"
#include "config/published_arrays.h"
#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/threads/atomics.h"

namespace qz {

namespace {

constexpr TGUID kZeroGuid{};

// Slot 0 belongs to the plain reference vendor and slot 1 to the connection reference vendor; the
// finaliser walks them in reverse.
TQZRegisteredSingletonRegistration gComponentVendorRegs[2];

// The components whose IQZCustomConditionComponent request is being passed on by this thread:
// references that form a cycle answer no instead of asking each other forever.
thread_local std::vector<const void*> tForwardingConditionRequest;

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZReferenceNodeOutputSocketItem

Ref<IQZModelOutputSocketItem> TQZReferenceNodeOutputSocketItem::SourceItem() const {
  // Null covers both cases, no source set and a source that no longer resolves, so callers need a
  // single check.
  Ref<IQZItem> target = fSourceItem ? fSourceItem->GetItemTarget() : nullptr;
  return target ? target.As<IQZModelOutputSocketItem>() : nullptr;
}

// Keeps the item's IQZItemReference instead of the item interface, so every use has to resolve it
// again through SourceItem. Passing null clears the source.
void TQZReferenceNodeOutputSocketItem::SetSourceItem(IQZModelOutputSocketItem* item) {
  fSourceItem = item ? Ref<IQZModelOutputSocketItem>(item).As<IQZItemReference>() : nullptr;
}

// The item's own interfaces win; just the condition interface is looked up on the source, and the
// pointer then handed out is the source item's own. Without a source the base class's refusal is
// returned unchanged.
HRESULT TQZReferenceNodeOutputSocketItem::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TQZModelOutputSocketItem::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZConditionOutputSocketItem::IID) return hr;
  try {
    // A mirror of a condition output is one, with the source's branch.
    if (Ref<IQZModelOutputSocketItem> source = SourceItem())
      return source->QueryInterface(iid, obj);
  } catch (...) {
    // The method is noexcept, so an exception leaving it would end the process; it has to become a
    // result code here.
    return E_UNEXPECTED;
  }
  return hr;
}

void TQZReferenceNodeOutputSocketItem::DoDispose() {
  fSourceItem = nullptr;
  TQZModelOutputSocketItem::DoDispose();
}

// The mirror takes over the source's GUID, name and display name, so it can be looked up under the
// same identity as the source port. The cast is unchecked: this collection must create its items
// as TQZReferenceNodeOutputSocketItem. The port itself is not created here but in
// RebuildOutputSockets.
TQZReferenceNodeOutputSocketItem* TQZReferenceNodeOutputSocketItems::AddMirrorItem(
    IQZModelOutputSocketItem* source) {
  auto* item = static_cast<TQZReferenceNodeOutputSocketItem*>(
      AddItemWithGuidAndName(source->get_Guid(), source->get_Name()));
  item->SetDisplayName(source->get_DisplayName());
  item->SetSourceItem(source);
  return item;
}

// ---------------------------------------------------------------------------------------
// TQZReferenceNodeComponent

TQZReferenceNodeComponent::TQZReferenceNodeComponent(IQZModelComponentVendor* vendor)
    : TQZForward(vendor) {}

// The unchecked cast relies on NewOutputSocketItems creating exactly this collection class; change
// the two together. Callers treat null as having no collection to work on.
TQZReferenceNodeOutputSocketItems* TQZReferenceNodeComponent::Outputs() const noexcept {
  return static_cast<TQZReferenceNodeOutputSocketItems*>(OutputSocketsObject());
}

TQZModelOutputSocketItems* TQZReferenceNodeComponent::NewOutputSocketItems(
    IQZInterfacesScope* scope, bool dynamic, bool customizable) {
  return New<TQZReferenceNodeOutputSocketItems>(this, scope, dynamic, customizable);
}

// Asks get_Engine without looking at the creation state, so code that can run during the creation
// step has to use CreatedEngine instead.
Ref<IQZReferenceNodeComponentEngine> TQZReferenceNodeComponent::GetReferenceNodeEngine() {
  Ref<IQZModelComponentEngine> engine = get_Engine();
  return engine ? engine.As<IQZReferenceNodeComponentEngine>() : nullptr;
}

Ref<IQZReferenceNodeComponentEngine> TQZReferenceNodeComponent::CreatedEngine() {
  // While the creation step runs (it holds the creation lock) the engine is not published yet.
  if (!get_States().Contains(mcsEngineCreated)) return nullptr;
  return GetReferenceNodeEngine();
}

// A node in vendor malfunction counts as having no component. For CompareOutputs that means it
// matches only when there are no mirror ports.
Ref<IQZModelComponent> TQZReferenceNodeComponent::ReferencedComponent(IQZModelNode* node) {
  if (!node || node->get_Status() == mnsVendorMalfunction) return nullptr;
  return node->get_Component();
}

Ref<IQZModelComponentEngine> TQZReferenceNodeComponent::CreateEngine() {
  Ref<IQZReferenceNodeComponentVendor> vendor = GetReferenceNodeVendor();
  Ref<IQZModelComponentEngineVendor> engineVendor = vendor ? vendor->get_EngineVendor() : nullptr;
  Ref<IQZModelComponentEngine> engine =
      engineVendor ? engineVendor->GetEngineFactory()->CreateEngine() : nullptr;
  // An engine of another kind raises here, before anything is subscribed to it.
  Ref<IQZReferenceNodeComponentEngine> reference =
      QueryInterfaceOrRaise<IQZReferenceNodeComponentEngine>(engine);
  // A component created before it is initialised hands the context over in DoInitialize.
  if (fInitializeContext) reference->SetInitializeContext(fInitializeContext.get());
  UnadviseCookie(fEngineCookie, true);  // a failed earlier step's
  // This subscription is what makes the ports follow the engine: setting or restoring the
  // reference there arrives in EngineChanged.
  AdviseMethod(engine->GetChangeNotifier().get(),
               MakeNotifyMethod<&TQZReferenceNodeComponent::EngineChanged>(this), fEngineCookie);
  return engine;
}

// The ancestor has to create the ports first, since "NodeReference" is looked up among them. The
// old subscription is ended beforehand because it belongs to a port of an earlier call.
void TQZReferenceNodeComponent::CreateInputSockets(TQZModelInputSocketItems* sockets) {
  TQZBaseModelComponent::CreateInputSockets(sockets);
  UnadviseCookie(fPortCookie, true);
  auto* item =
      dynamic_cast<TQZModelSocketItem*>(sockets->FindItemByNameInternal(kNodeReferencePortName));
  Ref<IQZModelSocket> port = item ? item->GetSocket() : nullptr;
  Ref<IQZBooleanDelegateConnectionPoint> point = port ? port->get_OnChange() : nullptr;
  // Without the port or its change event the component simply runs unsubscribed; no error is
  // raised.
  if (!point) return;
  if (!fPortSink) {
    // Held raw: the subscription ends before the component goes.
    fPortSink = TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(
        this, &ReferencePortChangeHandler, udmNoReference);
  }
  // The sink is created once and reused by later calls; only the cookie changes.
  fPortCookie = point->Advise(fPortSink.get());
}

// Covers both orders of creation: an engine that already exists gets the context now, and one
// created later gets the kept context in CreateEngine.
void TQZReferenceNodeComponent::DoInitialize(IUnknown* context) {
  fInitializeContext = Ref<IUnknown>(context);
  if (Ref<IQZReferenceNodeComponentEngine> engine = CreatedEngine())
    engine->SetInitializeContext(context);
}

// The pointer must go back through TQZObject, the type the sink holds it as; a direct cast from
// void to the component could give a wrong address when that base does not lie at the start of the
// object.
void TQZReferenceNodeComponent::ReferencePortChangeHandler(void* target, bool /*marked*/) {
  static_cast<TQZReferenceNodeComponent*>(static_cast<TQZObject*>(target))->ReferencePortChanged();
}

void TQZReferenceNodeComponent::EngineChanged() {
  if (IsDisposed() || !Outputs()) return;
  Ref<IQZReferenceNodeComponentEngine> engine = CreatedEngine();
  if (!engine) return;
  Ref<IQZModelNode> node = engine->get_ReferencedNode();
  // Outside a tuning bracket a missing or unusable node leaves the ports as they are (a load
  // that finds the node only later rebuilds them then).
  if (!InTuneBracket() && (!node || !IsNodeStatusUsable(node->get_Status()))) return;
  Ref<IQZModelComponent> referenced = ReferencedComponent(node.get());
  // Unlike ReferencePortChanged, this rebuilds for OtherSources as well as Different. Inside a
  // tuning bracket with no node, two existing mirrors compare as Different against nothing, and
  // the rebuild leaves zero ports.
  if (CompareOutputs(referenced.get()) != TQZMirroredOutputsMatch::Same) RebuildOutputSockets();
}

// Reacts to the link, so it compares with the component joined to the input port and not with the
// one the engine holds. With no mirror ports there is nothing to detach or rebind, and building
// the first ones is left to EngineChanged.
void TQZReferenceNodeComponent::ReferencePortChanged() {
  if (IsDisposed() || InTuneBracket()) return;
  TQZReferenceNodeOutputSocketItems* outputs = Outputs();
  if (!outputs || outputs->GetCount() == 0) return;
  Ref<IQZReferenceNodeComponentEngine> engine = CreatedEngine();
  if (!engine) return;
  auto* item = dynamic_cast<TQZModelSocketItem*>(
      InputSocketsObject()->FindItemByNameInternal(kNodeReferencePortName));
  Ref<IQZModelSocket> port = item ? item->GetSocket() : nullptr;
  Ref<IQZComponentInputSocket> input = port ? port.As<IQZComponentInputSocket>() : nullptr;
  Ref<IQZModelComponent> linked = input ? input->get_Component() : nullptr;
  // A node of another workflow (inside a supernode, in the connection list, in another module)
  // is joined by no link: nothing linked is then no sign of a reference gone, and the ports
  // stay with the node the engine holds.
  if (!linked && LiesInAnotherWorkFlow(engine->get_ReferencedNode().get())) return;
  // Example: three mirrors exist and the link from the same workflow is removed. Nothing is
  // linked, the count is 3, so the answer is Different and the ports are released while their
  // three items stay.
  switch (CompareOutputs(linked.get())) {
    case TQZMirroredOutputsMatch::Different:
      DetachOutputSockets();
      break;
    case TQZMirroredOutputsMatch::OtherSources:
      if (engine->get_ReferencedNode()) {
        // The kinds still fit but the mirrors are bound elsewhere or to nothing, as after a detach
        // followed by a new link; the node is known, so they can be rebuilt at once.
        RebuildOutputSockets();
      } else {
        // The engine has no live node, so it searches by its stored GUID. When it finds one it
        // reports a change, and EngineChanged does the rebuild. False is passed because the link
        // is already there.
        engine->RestoreNodeReference(false);
      }
      break;
    case TQZMirroredOutputsMatch::Same:
      break;
  }
}

// Answers false when there is no node or when the component's own node is not found in its scope;
// the caller then goes on with the comparison as for a node of the same workflow.
bool TQZReferenceNodeComponent::LiesInAnotherWorkFlow(IQZModelNode* node) {
  if (!node) return false;
  Ref<IQZModelNode> own;
  if (!ScopeFindObject(GetScope(), own) || !own) return false;
  Ref<IQZModelWorkFlow> theirs = node->GetModelWorkFlow();
  Ref<IQZModelWorkFlow> ours = own->GetModelWorkFlow();
  return !SameInstance(theirs.get(), ours.get());
}

// The kind of a port is the GUID of its definition vendor. A null port and a port without kind
// information get the same key, so they match each other.
TGUID TQZReferenceNodeComponent::GetSocketTypeKey(IQZModelSocket* socket) {
  Ref<IQZModelSocketInfo> info =
      socket ? Ref<IQZModelSocket>(socket).As<IQZModelSocketInfo>() : Ref<IQZModelSocketInfo>();
  return info ? info->get_ModelSocketDefVendorGuid() : kZeroGuid;
}

// Compares count, then kind by position, then the bound source. Order matters: stored kinds A, B
// against source kinds B, A are Different at position 0. Two ports of fitting kinds bound to
// another node's ports give OtherSources.
TQZMirroredOutputsMatch TQZReferenceNodeComponent::CompareOutputs(IQZModelComponent* referenced) {
  TQZReferenceNodeOutputSocketItems* outputs = Outputs();
  const int32_t count = outputs ? outputs->GetCount() : 0;
  // No component equals an empty set of ports, so a node without a reference and without mirrors
  // is already in step.
  if (!referenced)
    return count == 0 ? TQZMirroredOutputsMatch::Same : TQZMirroredOutputsMatch::Different;
  Ref<IQZModelOutputSocketItems> sources = referenced->get_OutputSockets();
  if ((sources ? sources->get_Count() : 0) != count) return TQZMirroredOutputsMatch::Different;
  TQZMirroredOutputsMatch result = TQZMirroredOutputsMatch::Same;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZModelOutputSocketItem> source = sources->OutputSocketItemAt(i);
    Ref<IQZModelOutputSocket> sourcePort = source ? source->GetOutputSocket() : nullptr;
    // A kind stored for no position never matches.
    const auto at = static_cast<size_t>(i);
    // The source is checked against the stored kinds and not against the mirror ports, which may
    // have been released. With three ports and only two stored kinds, position 2 answers
    // Different.
    if (at >= fSocketTypes.size() || GetSocketTypeKey(sourcePort.get()) != fSocketTypes[at])
      return TQZMirroredOutputsMatch::Different;
    Ref<IQZModelOutputSocket> mirror = outputs->OutputItemAt(i)->GetOutputSocket();
    Ref<IQZReferenceNodeOutputSocket> mirrored =
        mirror ? mirror.As<IQZReferenceNodeOutputSocket>() : nullptr;
    Ref<IQZModelOutputSocket> bound = mirrored ? mirrored->get_SourceSocket() : nullptr;
    // Equal pointers settle the usual case, including two nulls. Otherwise identity is asked for,
    // since one object can be reached through different interface pointers. The loop goes on after
    // a mismatch because a later kind difference must still turn the answer into Different.
    if (bound.get() != sourcePort.get() &&
        !(bound && sourcePort && SameInstance(bound.get(), sourcePort.get())))
      result = TQZMirroredOutputsMatch::OtherSources;
  }
  return result;
}

// Builds the mirrors from scratch from the node the engine holds; without a usable component the
// result is an empty collection. All changes lie in one update bracket that is closed on success
// and on failure.
void TQZReferenceNodeComponent::RebuildOutputSockets() {
  TQZReferenceNodeOutputSocketItems* outputs = Outputs();
  if (!outputs) return;
  Ref<IQZReferenceNodeComponentEngine> engine = CreatedEngine();
  Ref<IQZModelNode> node = engine ? engine->get_ReferencedNode() : nullptr;
  Ref<IQZModelComponent> referenced = ReferencedComponent(node.get());
  std::vector<Ref<IQZModelOutputSocketItem>> added;
  outputs->BeginUpdate();
  try {
    outputs->Clear();
    Ref<IQZModelOutputSocketItems> sources = referenced ? referenced->get_OutputSockets() : nullptr;
    const int32_t n = sources ? sources->get_Count() : 0;
    Ref<IQZModelOutputSocketDef> def;
    Ref<IQZModelOutputSocketMappingVendorsLocator> locator;
    for (int32_t i = 0; i < n; ++i) {
      Ref<IQZModelOutputSocketItem> source = sources->OutputSocketItemAt(i);
      // The mirror item is added even when the source item has no port, which keeps count and
      // positions equal for CompareOutputs.
      TQZReferenceNodeOutputSocketItem* item = outputs->AddMirrorItem(source.get());
      Ref<IQZModelOutputSocket> sourcePort = source->GetOutputSocket();
      if (sourcePort) {
        if (!def) {
          // One definition of the registered mirrored-port kind serves every port.
          Ref<IQZModelOutputSocketDefVendor> defVendor;
          ModelOutputSocketDefVendorsLocator()->GetObject(
              IQZReferenceNodeOutputSocketDefVendor::IID, defVendor);
          def = defVendor->GetOutputSocketDefFactory()->CreateOutputSocketDef();
          locator = outputs->MappingLocator();
        }
        // The port has to exist before it can be bound; until InitializeSourceSocket it has no
        // source and cannot present the source's kind.
        item->CreateSocket(def.get(), locator.get(), false);
        QueryInterfaceOrRaise<IQZReferenceNodeOutputSocket>(item->GetOutputSocket())
            ->InitializeSourceSocket(sourcePort.get());
      }
      added.push_back(QueryItemInterface<IQZModelOutputSocketItem>(item));
    }
  } catch (...) {
    // On failure the bracket is still closed and the kinds are recomputed for the ports built so
    // far, so the two lists keep the same length. The exception then goes on, and SocketAdded is
    // not called for these ports.
    outputs->EndUpdateEx(true);
    RebuildSocketTypes();
    throw;
  }
  outputs->EndUpdateEx(true);
  // Has to follow the binding, because a mirror reports the kind of its source, and comes before
  // SocketAdded so that code run from there finds kinds that fit the ports.
  RebuildSocketTypes();
  // Ports added at run time: the component subscribes to them and couples them.
  for (const Ref<IQZModelOutputSocketItem>& item : added) SocketAdded(item.get());
}

// Releases the ports but keeps the items and leaves fSocketTypes alone. That is why linking a
// fitting node again yields OtherSources, which rebinds, rather than Different, which would detach
// again.
void TQZReferenceNodeComponent::DetachOutputSockets() {
  TQZReferenceNodeOutputSocketItems* outputs = Outputs();
  if (!outputs) return;
  outputs->BeginUpdate();
  for (int32_t i = 0; i < outputs->GetCount(); ++i) outputs->OutputItemAt(i)->ReleaseSocket();
  outputs->EndUpdateEx(true);
}

void TQZReferenceNodeComponent::RebuildSocketTypes() {
  TQZReferenceNodeOutputSocketItems* outputs = Outputs();
  const int32_t n = outputs ? outputs->GetCount() : 0;
  std::vector<TGUID> types;
  types.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    types.push_back(GetSocketTypeKey(outputs->OutputItemAt(i)->GetSocket().get()));
  // The list is completed locally and then moved in, so an exception on the way leaves the
  // previous kinds in place.
  fSocketTypes = std::move(types);
}

// Compares with the node held by the engine, not with the linked component, and changes nothing.
TQZMirroredOutputsMatch TQZReferenceNodeComponent::MatchReferencedOutputs() {
  Ref<IQZReferenceNodeComponentEngine> engine = GetReferenceNodeEngine();
  Ref<IQZModelNode> node = engine ? engine->get_ReferencedNode() : nullptr;
  Ref<IQZModelComponent> referenced = ReferencedComponent(node.get());
  return CompareOutputs(referenced.get());
}

// OtherSources also counts as not synchronized: ports of the right kinds bound to another node
// answer false.
bool TQZReferenceNodeComponent::IsOutputsSynchronized() {
  return MatchReferencedOutputs() == TQZMirroredOutputsMatch::Same;
}

// Asks for relinking as well, unlike the call in ReferencePortChanged. False means either that
// there is no engine or that the node was not found.
bool TQZReferenceNodeComponent::RestoreReference() {
  Ref<IQZReferenceNodeComponentEngine> engine = GetReferenceNodeEngine();
  return engine && engine->RestoreNodeReference(true);
}

Ref<IQZModelNode> TQZReferenceNodeComponent::get_ReferencedNode() {
  Ref<IQZReferenceNodeComponentEngine> engine = GetReferenceNodeEngine();
  return engine ? engine->get_ReferencedNode() : nullptr;
}

// The component keeps no reference of its own. The engine checks the node, raises for one that is
// uninitialised or locked, and its change notification brings the ports into line through
// EngineChanged.
void TQZReferenceNodeComponent::set_ReferencedNode(IQZModelNode* Node) {
  QueryInterfaceOrRaise<IQZReferenceNodeComponentEngine>(GetReferenceNodeEngine())
      ->set_ReferencedNode(Node);
}

// Makes the reference node count as a condition component when the referenced component is one;
// the interface returned is then the referenced component's own.
HRESULT TQZReferenceNodeComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZCustomConditionComponent::IID) return hr;
  auto& forwarding = tForwardingConditionRequest;
  // Example: A refers to B and B to A. A enters itself and asks B, B enters itself and asks A, and
  // A finds itself listed and returns its own refusal, which ends the round.
  if (std::find(forwarding.begin(), forwarding.end(), this) != forwarding.end()) return hr;
  try {
    Ref<IQZReferenceNodeComponentEngine> engine = CreatedEngine();
    Ref<IQZModelNode> node = engine ? engine->get_ReferencedNode() : nullptr;
    Ref<IQZModelComponent> referenced = ReferencedComponent(node.get());
    if (!referenced) return hr;
    forwarding.push_back(this);
    const HRESULT forwarded = referenced->QueryInterface(iid, obj);
    forwarding.pop_back();
    return forwarded;
  } catch (...) {
    // The exception may have come before the entry was pushed, so it is removed only when it is on
    // top. It cannot be an outer call's entry, because the search above would have returned
    // already.
    if (!forwarding.empty() && forwarding.back() == this) forwarding.pop_back();
    return E_UNEXPECTED;
  }
}

// Both subscriptions end first: the port sink holds this object without a reference, so no event
// may reach it once disposal goes on.
void TQZReferenceNodeComponent::DoDispose() {
  UnadviseCookie(fEngineCookie, true);
  UnadviseCookie(fPortCookie, true);
  fPortSink = nullptr;
  fInitializeContext = nullptr;
  TQZImplements::DoDispose();
}

// "SocketTypes" is assigned as it is read, before the engine's load (an ancestor's line) compares
// the ports with the stored kinds; it is written after the ancestors' lines. An element without
// it reads as no kinds.
QZ_PUBLISHED_PROPERTIES(
    TQZReferenceNodeComponent,
    ArrayElement<&TQZReferenceNodeComponent::fSocketTypes, &TQZReferenceNodeComponent::fSocketTypes,
                 TQZArrayAssigned::WhenRead>("SocketTypes")
        .Caption("Типы сокетов"))

// ---------------------------------------------------------------------------------------
// TQZReferenceNodeComponentVendor

Ref<IQZModelComponentEngineVendor> TQZReferenceNodeComponentVendor::get_EngineVendor() {
  // After the first successful lookup the vendor comes from the slot without going to the locator.
  // The caller gets a counted reference of its own, and the slot's is released in DoDispose.
  if (IQZModelComponentEngineVendor* kept = fEngineVendor.load(std::memory_order_acquire))
    return Ref<IQZModelComponentEngineVendor>(kept);
  Ref<IQZModelComponentEngineVendorsLocator> locator;
  ScopeGetObject(Scope(), locator);
  Ref<IQZModelComponentEngineVendor> vendor;
  locator->GetObject(GetEngineVendorGuid(), vendor);
  PublishOnce(fEngineVendor, vendor.get(), [](IQZModelComponentEngineVendor*) {});
  IQZModelComponentEngineVendor* kept = fEngineVendor.load(std::memory_order_acquire);
  if (kept == vendor.get()) vendor.detach();  // the published reference is the slot's
  return Ref<IQZModelComponentEngineVendor>(kept);
}

void TQZReferenceNodeComponentVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZFlowControlModelComponentVendorGroup>());
}

// This and the next three methods pass on the engine vendor's definitions, so component and engine
// cannot disagree about their ports. The mirrored outputs are not among them, as
// RebuildOutputSockets adds those at run time.
Ref<IQZModelInputSocketDefItems> TQZReferenceNodeComponentVendor::GetInputSocketDefs() {
  return get_EngineVendor()->get_InputSocketDefs();
}

Ref<IQZModelOutputSocketDefItems> TQZReferenceNodeComponentVendor::GetOutputSocketDefs() {
  return get_EngineVendor()->get_OutputSocketDefs();
}

Ref<IQZModelElementCouplerDefItems> TQZReferenceNodeComponentVendor::GetCouplerDefs() {
  return get_EngineVendor()->get_CouplerDefs();
}

Ref<IQZModelComponentSocketCouplerDefItems>
TQZReferenceNodeComponentVendor::GetSocketCouplerDefs() {
  return get_EngineVendor()->get_SocketCouplerDefs();
}

Ref<IUnknown> TQZReferenceNodeComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  // The two casts fix the interface path by which this vendor is passed as
  // IQZModelComponentVendor.
  Ref<TQZReferenceNodeComponent> component = Make<TQZReferenceNodeComponent>(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZReferenceNodeComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZReferenceNodeComponent*>(component.get()));
}

void TQZReferenceNodeComponentVendor::DoDispose() {
  // Emptying the slot in one atomic step means a repeated call finds null and releases nothing
  // twice.
  if (IQZModelComponentEngineVendor* kept = fEngineVendor.exchange(nullptr)) kept->Release();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelConnectionReferenceComponentVendor

Ref<IQZModelConnectionReferenceComponentEngineVendor>
TQZModelConnectionReferenceComponentVendor::GetConnectionReferenceEngineVendor() {
  // Raises when the engine vendor found is not of the connection reference kind.
  return QueryInterfaceOrRaise<IQZModelConnectionReferenceComponentEngineVendor>(
      get_EngineVendor());
}

// Replaces the ancestor's answer without calling it, so connection references are listed in the
// connection group and not under flow control.
void TQZModelConnectionReferenceComponentVendor::GetGroupTypes(
    std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelComponentVendorConnectionGroup>());
}

Ref<IUnknown> TQZModelConnectionReferenceComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  Ref<TQZModelConnectionReferenceComponent> component =
      Make<TQZModelConnectionReferenceComponent>(static_cast<IQZModelComponentVendor*>(
          static_cast<IQZModelConnectionReferenceComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZModelConnectionReferenceComponent*>(component.get()));
}

// ---------------------------------------------------------------------------------------
// Module

void RegisterReferenceNodeComponents() {
  // The published description is registered before the vendors that can create the component, and
  // the finaliser releases it after they are withdrawn.
  RegisterPublishedClass<TQZReferenceNodeComponent>();
  RegisterVendorClass<TQZReferenceNodeComponentVendor>(ModelComponentVendors(),
                                                       gComponentVendorRegs[0]);
  RegisterVendorClass<TQZModelConnectionReferenceComponentVendor>(ModelComponentVendors(),
                                                                  gComponentVendorRegs[1]);
}

void FinalizeReferenceNodeComponents() noexcept {
  for (int i = 1; i >= 0; --i) {
    // An exception is swallowed for each slot separately, so a failed removal keeps neither the
    // other slot nor the published types from being released.
    try {
      ModelComponentVendors().RemoveRegistration(&gComponentVendorRegs[i]);
    } catch (...) {
    }
    // Finalized only after the removal, which still identifies the registration by the address of
    // this slot.
    gComponentVendorRegs[i].Finalize();
  }
  ReleasePublishedClassTypes<TQZReferenceNodeComponent>();
}

}  // namespace qz
