/*
 * Lets one model node stand in for another: the engine keeps a reference to a source node together
 * with its GUID, and the output socket passes reads on to a source socket. The GUID outlives the
 * held reference, so a missing node can be looked up again or named in an error. Setting a node by
 * hand checks it and relinks at once, while loading a configuration may postpone both the lookup
 * and the link until the load has ended. Registration at the end makes the engine and socket
 * vendors known and withdraws them in reverse order.
 */
#include "model/components/reference_node.h"

#include <utility>

#include "config/load_config_context.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_types.h"

namespace qz {

namespace {
constexpr TGUID kZeroGuid{};

// Null gives an empty name, so error messages can be built even when the node is gone.
std::string DisplayNameOf(IQZModelNode* node) { return node ? node->get_DisplayName() : ""; }

// A node whose outputs can be mirrored now: its own answer when it reports its state (a
// workflow node does), else its status.
bool IsNodeUsable(IQZModelNode* node) {
  // A node that reports its own state is judged by that alone; its status is not consulted, even
  // when it would give another answer.
  if (Ref<IQZModelComponentState> state = Ref<IQZModelNode>(node).As<IQZModelComponentState>())
    return state->IsOutputsSynchronized();
  return IsNodeStatusUsable(node->get_Status());
}

// True when node lies inside (directly or through nested supernodes) the node of guid.
bool LiesInside(IQZModelNode* node, const TGUID& guid) {
  // The walk starts at the owner, so a node does not lie inside itself. For a node N in supernode
  // B, itself in A, the GUIDs of B and A give true and that of N gives false.
  for (Ref<IQZModelNode> owner = node->get_OwnerNode(); owner; owner = owner->get_OwnerNode())
    if (owner->get_GlobalNodeID() == guid) return true;
  return false;
}
}  // namespace

// Only the first call counts. Even a null context sets the flag, and a later call is then ignored.
void TQZReferenceNodeComponentEngine::SetInitializeContext(IUnknown* Context) {
  if (fContextSet) return;
  fContextSet = true;
  fInitializeContext = Ref<IUnknown>(Context).As<IQZModelNodeInitializeContext>();
}

// The target is asked for on every call and can be null although fReferencedNode is set. Callers
// therefore test the result and not the field.
Ref<IQZModelNode> TQZReferenceNodeComponentEngine::get_ReferencedNode() {
  return fReferencedNode ? fReferencedNode->GetNodeTarget() : nullptr;
}

// Leaves fReferencedNodeGuid alone; callers keep the GUID in step themselves.
void TQZReferenceNodeComponentEngine::Hold(IQZModelNode* node) {
  fReferencedNode = node ? Ref<IQZModelNode>(node).As<IQZModelNodeReference>() : nullptr;
}

void TQZReferenceNodeComponentEngine::set_ReferencedNode(IQZModelNode* Node) {
  Ref<IQZModelNode> current = get_ReferencedNode();
  // Both checks come before the first change, so a rejected node leaves the old link, GUID and
  // reference in place. Setting the node already held skips the checks but still signals Changed.
  if (Node != current.get()) {
    if (Node) {
      if (!IsNodeStatusUsable(Node->get_Status()))
        CreateSenderErrorFmt(this, SReferenceNodeNotInitialized, {Node->get_DisplayName()})
            ->Raise();
      if (Node->get_Locked())
        CreateSenderErrorFmt(this, SReferenceNodeLocked, {Node->get_DisplayName()})->Raise();
    }
    UpdateReferenceLink(current.get(), Node);
    fReferencedNodeGuid = Node ? Node->get_GlobalNodeID() : kZeroGuid;
    Hold(Node);
  } else if (!Node) {
    // Reached when null is set and no live node is held. A GUID may still remain from a deleted or
    // unresolved node, and clearing it here really empties the reference.
    fReferencedNode = nullptr;
    fReferencedNodeGuid = kZeroGuid;
  }
  Changed();
}

void TQZReferenceNodeComponentEngine::UpdateReferenceLink(IQZModelNode* current,
                                                          IQZModelNode* node) {
  if (!fInitializeContext) return;
  // Going from A to B repoints the existing link, and the next test adds one only if none is
  // there. Going from nothing to B skips this step and just adds. Going from A to null sets the
  // source to null and adds nothing.
  if (current) fInitializeContext->SetReferenceLinkSource(kNodeReferencePortName, node);
  if (node && !fInitializeContext->HasReferenceLink(kNodeReferencePortName))
    fInitializeContext->AddReferenceLink(node, kNodeReferencePortName, false);
}

bool TQZReferenceNodeComponentEngine::BackupOfThisComponentRuns() {
  Ref<IQZBackupContextEx> backup;
  if (!TryGetContextValue(backup) || !backup->get_ItemFlag()) return false;
  Ref<IQZModelComponent> item = backup->get_Item().As<IQZModelComponent>();
  // The state is tested first, so the engine is asked for only once the component has created one.
  if (!item || !item->get_States().Contains(mcsEngineCreated)) return false;
  Ref<IQZModelComponentEngine> engine = item->get_Engine();
  // Both sides are brought to the same interface before comparing, because one object can have
  // different addresses for its different base interfaces.
  return engine && engine.As<IQZReferenceNodeComponentEngine>().get() ==
                       static_cast<IQZReferenceNodeComponentEngine*>(this);
}

void TQZReferenceNodeComponentEngine::UpdateReferenceLinkSafely(IQZModelNode* current,
                                                                IQZModelNode* node) {
  // During a backup of this very component the link changes at once. Otherwise it waits for the
  // end of the load, and a null node changes no link at all.
  if (BackupOfThisComponentRuns()) {
    UpdateReferenceLink(current, node);
    return;
  }
  if (!node) return;
  // Once the whole configuration is loaded (after the lookups of priority 2).
  Ref<IQZReferenceNodeComponentEngine> self(this);
  // The captured self keeps the engine alive until the handler has run; the raw this only gives
  // access to members.
  AddConfigLoadedHandler(
      [self, this] {
        // The engine may have been disposed or given another node since the handler was queued, so
        // everything is read afresh and the node passed in earlier is not used.
        if (IsDisposed() || !fInitializeContext) return;
        Ref<IQZModelNode> n = get_ReferencedNode();
        if (n && !fInitializeContext->HasReferenceLink(kNodeReferencePortName))
          fInitializeContext->AddReferenceLink(n.get(), kNodeReferencePortName, true);
      },
      epPriority4);
}

Ref<IQZModelUnit> TQZReferenceNodeComponentEngine::Unit() {
  Ref<IQZModelUnit> unit;
  ScopeGetObject(GetScope(), unit);
  return unit;
}

// Does more than look up: while a component is being cloned, it replaces the stored GUID by its
// mapped one. If the clone maps G1 to G2, fReferencedNodeGuid becomes G2 and stays so for later
// calls.
Ref<IQZModelNode> TQZReferenceNodeComponentEngine::FindReferencedNode() {
  Ref<IQZCloneComponentInitializeContext> clone;
  TryGetContextValue(clone);
  if (clone) {
    TGUID mapped{};
    if (clone->TryGetMappedGuid(fReferencedNodeGuid, mapped, true)) fReferencedNodeGuid = mapped;
  }
  Ref<IQZModelNode> node = Unit()->FindAvailableNode(fReferencedNodeGuid);
  // A node inside the node being copied is the original's own: the copy does not reach it.
  if (clone && node)
    for (Ref<IQZCloneComponentInitializeContext> c = clone; c; c = c->GetParentContext())
      if (LiesInside(node.get(), c->GetBaseNodeGlobalId())) return nullptr;
  return node;
}

bool TQZReferenceNodeComponentEngine::RestoreNodeReference(bool Relink) {
  if (fReferencedNodeGuid == kZeroGuid) return false;
  Ref<IQZModelNode> node = FindReferencedNode();
  if (!node) return false;
  // Must come before Hold: afterwards get_ReferencedNode would give the new node, and the link
  // update would no longer see the old one.
  if (Relink) UpdateReferenceLink(get_ReferencedNode().get(), node.get());
  Hold(node.get());
  Changed();
  return true;
}

void TQZReferenceNodeComponentEngine::Verify() {
  Ref<IQZModelNode> held = get_ReferencedNode();
  // A node that was deleted leaves its GUID: that is a reference whose node is missing.
  if (!held && fReferencedNodeGuid == kZeroGuid)
    CreateSenderError(this, SNoNodeReference.Text())->Raise();
  // The lookup runs even when a node is held, so a live node that the unit no longer offers fails
  // as well.
  if (!FindReferencedNode())
    CreateSenderErrorFmt(this, SSourceNodeNotAvailable,
                         {DisplayNameOf(held.get()), GuidToString(fReferencedNodeGuid)})
        ->Raise();
}

// Computes nothing itself: it only makes sure that the source node is active. The progress process
// is optional.
void TQZReferenceNodeComponentEngine::Execute() {
  Ref<IQZProgressTrackerProcess> process = GetExecutionContext();
  if (process) process->StartInfiniteProcess(-1);
  Ref<IQZModelNode> node = get_ReferencedNode();
  if (!node || node->get_Status() != mnsActive)
    CreateSenderErrorFmt(this, SSourceNodeNotActive,
                         {DisplayNameOf(node.get()), GuidToString(fReferencedNodeGuid)})
        ->Raise();
  if (process) process->Complete(kNoStatuses);
}

// The live node's ID wins over the stored one. The stored GUID is the fallback, so a configuration
// saved while the node is missing keeps the reference.
TGUID TQZReferenceNodeComponentEngine::GetGlobalNodeID() const {
  auto* self = const_cast<TQZReferenceNodeComponentEngine*>(this);
  if (Ref<IQZModelNode> node = self->get_ReferencedNode()) return node->get_GlobalNodeID();
  return fReferencedNodeGuid;
}

// Only parks the value for LoadConfig, which decides what to do with it. The flag tells a GUID
// that was read from one that was absent.
void TQZReferenceNodeComponentEngine::SetGlobalNodeID(const TGUID& value) {
  fLoadedGuidSeen = true;
  fLoadedGuid = value;
}

bool TQZReferenceNodeComponentEngine::IsGlobalNodeIDStored() const {
  return GetGlobalNodeID() != kZeroGuid;
}

void TQZReferenceNodeComponentEngine::LoadConfig(IQZConfigReaderElement* reader) {
  fLoadedGuidSeen = false;
  // The base class reads the published properties, which brings a stored GUID in through
  // SetGlobalNodeID. The flag has to be reset before this call and tested after it.
  TQZImplements::LoadConfig(reader);
  Ref<IQZModelNode> current = get_ReferencedNode();
  if (std::exchange(fLoadedGuidSeen, false)) {
    fReferencedNodeGuid = fLoadedGuid;
    Ref<IQZModelNode> node = FindReferencedNode();
    if (node && IsNodeUsable(node.get())) {
      UpdateReferenceLinkSafely(current.get(), node.get());
      Hold(node.get());
      Changed();
      return;
    }
    // The node is missing or not usable yet. The reference is dropped but the new GUID stays,
    // since the handler below searches by it.
    UpdateReferenceLinkSafely(current.get(), nullptr);
    fReferencedNode = nullptr;
    Ref<IQZReferenceNodeComponentEngine> self(this);
    AddConfigLoadedExHandler(
        [self, this](bool last) { return IsDisposed() || ResolveAfterLoad(last); }, epPriority2);
  } else if (current || fReferencedNodeGuid != kZeroGuid) {
    // No GUID was read, which is how an empty reference is stored, so any earlier reference is
    // cleared. If there was none, Changed is not signalled.
    UpdateReferenceLinkSafely(current.get(), nullptr);
    fReferencedNode = nullptr;
    fReferencedNodeGuid = kZeroGuid;
    Changed();
  }
}

bool TQZReferenceNodeComponentEngine::ResolveAfterLoad(bool last) {
  Ref<IQZModelNode> node = FindReferencedNode();
  if (node) {
    // A reference node whose own mirrored outputs are not settled yet: try again later.
    if (IsNodeStatusUsable(node->get_Status())) {
      Ref<IQZModelComponent> component = node->get_Component();
      Ref<IQZModelComponentState> state = component.As<IQZModelComponentState>();
      if (state && component.As<IQZReferenceNodeComponent>() && !state->IsOutputsSynchronized())
        return false;
    }
    UpdateReferenceLinkSafely(get_ReferencedNode().get(), node.get());
    Hold(node.get());
    Changed();
    return true;
  }
  // A missing node is reported only on the last pass, and not during a backup, clone or move. The
  // GUID is kept in each case.
  if (!last || BackupOfThisComponentRuns()) return false;
  Ref<IQZCloneComponentInitializeContext> clone;
  Ref<IQZModelNodesMoveContext> move;
  if (TryGetContextValue(clone) || TryGetContextValue(move)) return false;
  QueueOrRaise(
      *CreateSenderErrorFmt(this, SReferencedNodeNotFound, {GuidToString(fReferencedNodeGuid)}),
      false);
  return false;
}

void TQZReferenceNodeComponentEngine::DoDispose() {
  // Handlers still queued after this find the engine disposed and do nothing.
  fReferencedNode = nullptr;
  fInitializeContext = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZReferenceNodeOutputSocket

Ref<IQZModelOutputSocket> TQZReferenceNodeOutputSocket::get_SourceSocket() {
  return fSource ? fSource->GetOutputSocketTarget() : nullptr;
}

Ref<IUnknown> TQZReferenceNodeOutputSocket::get_Output() {
  Ref<IQZModelOutputSocket> source = get_SourceSocket();
  return source ? source->get_Output() : nullptr;
}

void TQZReferenceNodeOutputSocket::InitializeSourceSocket(IQZModelOutputSocket* Socket) {
  // The old subscription goes first, so changes in the former source's data no longer reach this
  // socket, also when the new source has no data to watch.
  DropSubscription();
  Ref<IQZModelOutputSocket> source(Socket);
  fSource = source ? source.As<IQZModelOutputSocketReference>() : nullptr;
  if (Ref<IQZCustomDataSourceOutputSocket> table = source.As<IQZCustomDataSourceOutputSocket>())
    if (Ref<IQZDataSource> data = table->get_DataSource())
      AdviseMethod(data->get_OnChange().get(),
                   MakeNotifyMethod<&TQZReferenceNodeOutputSocket::SourceDataChanged>(this),
                   fDataSubscription);
  Changed();
}

int64_t TQZReferenceNodeOutputSocket::get_ItemCount() {
  Ref<IQZOutputSocketHint> hint = get_SourceSocket().As<IQZOutputSocketHint>();
  return hint ? hint->get_ItemCount() : 0;
}

std::vector<TQZOutputSocketHintParameter> TQZReferenceNodeOutputSocket::get_HintInfo() {
  Ref<IQZOutputSocketHint> hint = get_SourceSocket().As<IQZOutputSocketHint>();
  return hint ? hint->get_HintInfo() : std::vector<TQZOutputSocketHintParameter>{};
}

bool TQZReferenceNodeOutputSocket::get_InstantItemCount() {
  Ref<IQZOutputSocketHint> hint = get_SourceSocket().As<IQZOutputSocketHint>();
  // Without a hint the count is the constant 0 from get_ItemCount, which is available at once,
  // hence true.
  return hint ? hint->get_InstantItemCount() : true;
}

bool TQZReferenceNodeOutputSocket::get_AutoMapping() {
  Ref<IQZModelSocketAutoMappingInfo> info = get_SourceSocket().As<IQZModelSocketAutoMappingInfo>();
  return info ? info->get_AutoMapping() : true;
}

// The three information interfaces come from the source, so the pointer handed out belongs to that
// object and not to this one. A refusal by the source is returned as it is; the base class answers
// only when there is no source. Exceptions become E_UNEXPECTED, since one leaving a noexcept
// method would end the process.
HRESULT TQZReferenceNodeOutputSocket::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZModelSocketInfo::IID || iid == IQZInterfaceInfo::IID || iid == IQZTypeInfo::IID) {
    try {
      if (Ref<IQZModelOutputSocket> source = get_SourceSocket())
        return source->QueryInterface(iid, obj);
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

// Releasing the cookie ends the subscription.
void TQZReferenceNodeOutputSocket::DropSubscription() noexcept { fDataSubscription = nullptr; }

void TQZReferenceNodeOutputSocket::DoDispose() {
  DropSubscription();
  fSource = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Engine vendors

Ref<IUnknown> TQZReferenceNodeComponentEngineVendor::DoCreateInstance(const TGUID&) {
  auto engine = Make<TQZReferenceNodeComponentEngine>();
  // The cast names the interface through which IUnknown is reached. The returned reference keeps
  // the engine alive after the local one is gone.
  return Ref<IUnknown>(static_cast<IQZReferenceNodeComponentEngine*>(engine.get()));
}

void TQZReferenceNodeComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder*,
    IQZModelComponentSocketCouplerDefItemsBuilder*) {
  // The process-wide locator: in a scope chain the mapping locators answer its interface too
  // (they derive from it), so a lookup by interface could meet one of them first.
  Ref<IQZModelInputSocketDefVendor> vendor;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZReferenceNodeInputSocketDefVendor::IID, vendor);
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
  // Must be the same name that UpdateReferenceLink uses, or links would be sought on a port that
  // was never declared.
  item->set_Name(kNodeReferencePortName);
  item->set_DisplayName("Reference to node");
  item->set_SocketDef(vendor->GetInputSocketDefFactory()->CreateBuilder().get());
}

QZ_PUBLISHED_PROPERTIES(TQZReferenceNodeComponentEngine,
                        QZ_PROP(GlobalNodeID)
                            .StoredIf<&TQZReferenceNodeComponentEngine::IsGlobalNodeIDStored>()
                            .Caption("Глобально уникальный идентификатор узла"))

namespace {
// These live at namespace scope because Withdraw later passes their addresses to the vendor lists
// to remove the entries.
TQZRegisteredSingletonRegistration gInputDefReg;
TQZRegisteredSingletonRegistration gInputPortReg;
TQZRegisteredSingletonRegistration gOutputDefReg;
TQZRegisteredSingletonRegistration gOutputPortReg;
TQZRegisteredSingletonRegistration gEngineVendorRegs[2];

// A failed removal is swallowed so that Finalize still runs and the remaining withdrawals go on.
void Withdraw(TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) noexcept {
  try {
    list.RemoveRegistration(&reg);
  } catch (...) {
  }
  reg.Finalize();
}
}  // namespace

void RegisterReferenceNodes() {
  RegisterPublishedClass<TQZReferenceNodeComponentEngine>();
  RegisterVendorClass<TQZReferenceNodeInputSocketDefVendor>(ModelInputSocketDefVendors(),
                                                            gInputDefReg);
  RegisterVendorClass<TQZReferenceNodeInputSocketVendor>(ModelInputSocketVendors(), gInputPortReg);
  RegisterVendorClass<TQZReferenceNodeOutputSocketDefVendor>(ModelOutputSocketDefVendors(),
                                                             gOutputDefReg);
  RegisterVendorClass<TQZReferenceNodeOutputSocketVendor>(ModelOutputSocketVendors(),
                                                          gOutputPortReg);
  RegisterVendorClass<TQZReferenceNodeComponentEngineVendor>(ModelComponentEngineVendors(),
                                                             gEngineVendorRegs[0]);
  RegisterVendorClass<TQZModelConnectionReferenceComponentEngineVendor>(
      ModelComponentEngineVendors(), gEngineVendorRegs[1]);
}

// Undoes RegisterReferenceNodes from last to first. The published class types go at the very end,
// after the vendor that creates the engines has been withdrawn.
void FinalizeReferenceNodes() noexcept {
  Withdraw(ModelComponentEngineVendors(), gEngineVendorRegs[1]);
  Withdraw(ModelComponentEngineVendors(), gEngineVendorRegs[0]);
  Withdraw(ModelOutputSocketVendors(), gOutputPortReg);
  Withdraw(ModelOutputSocketDefVendors(), gOutputDefReg);
  Withdraw(ModelInputSocketVendors(), gInputPortReg);
  Withdraw(ModelInputSocketDefVendors(), gInputDefReg);
  ReleasePublishedClassTypes<TQZReferenceNodeComponentEngine>();
}

}  // namespace qz
