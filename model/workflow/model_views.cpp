/*
 * Keeps a workflow of view nodes beside the workflow it observes: a link's source is an output
 * port of an observed node, its target an input port of a view node. The observed workflow reports
 * synchronized, deleted and sought nodes through one delegate, and the views answer by restoring
 * links or removing links and view nodes. View nodes pass status, change and deletion on to their
 * dependents unless their collection is suspended, as it is during some loads and on disposal.
 * Links are restored in preliminary and final passes, and only a final pass may delete a view
 * node. A port view runs a single component over an output port without adding a node or link.
 */
#include "model/workflow/model_views.h"

#include <utility>

#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "core/threads/execution_context.h"
#include "model/components/component.h"
#include "model/workflow/package_index.h"

namespace qz {

namespace {

// Null comes back both for a missing port and for a port whose node is not a TQZModelNode, so
// callers test one result for both cases.
TQZModelNode* NodeOfPortIntf(IUnknown* port) {
  return port ? dynamic_cast<TQZModelNode*>(GetPortNode(port)) : nullptr;
}

IQZModelNode* NodeIntf(TQZModelNode* node) {
  return node ? static_cast<IQZModelNode*>(node) : nullptr;
}

Ref<IQZModelViewNode> ViewNodeIntf(TQZModelViewNode* node) {
  return node ? Ref<IQZModelViewNode>(static_cast<IQZModelViewNode*>(node)) : nullptr;
}

Ref<IQZModelViewLink> ViewLinkIntf(TQZModelViewLink* link) {
  return link ? Ref<IQZModelViewLink>(static_cast<IQZModelViewLink*>(link)) : nullptr;
}

// Looks at direct children only and returns the first with that name. A null reader or one without
// elements counts as having no children, so callers need no check of their own.
Ref<IQZConfigReaderElement> FindChild(IQZConfigReaderElement* reader, std::string_view name) {
  Ref<IQZConfigReaderElements> children = reader ? reader->get_Elements() : nullptr;
  const int32_t count = children ? children->get_Count() : 0;
  for (int32_t k = 0; k < count; ++k) {
    Ref<IQZConfigReaderElement> element = children->getItem(k);
    if (element && element->get_Name() == name) return element;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZModelViewNode

TQZModelViews* TQZModelViewNode::Views() const { return dynamic_cast<TQZModelViews*>(WorkFlow()); }

TQZModelViewNodes* TQZModelViewNode::ViewCollection() const {
  return dynamic_cast<TQZModelViewNodes*>(Collection());
}

// A node outside a TQZModelViewNodes collection counts as not suspended, so its dependents are
// still told.
bool TQZModelViewNode::Suspended() const {
  TQZModelViewNodes* nodes = ViewCollection();
  return nodes && nodes->Suspended();
}

// Dependents are told on each call, without comparing the value with the former status. While the
// collection is suspended the base still gets the status, but nothing is queued for the
// dependents: they do not hear of it on resuming.
void TQZModelViewNode::SetStatus(TQZModelNodeStatus value) {
  TQZModelNode::SetStatus(value);
  if (Suspended()) return;
  // A copy: a dependent may leave the list while it is told.
  auto dependents = fDependents;
  for (const auto& dependent : dependents) dependent->ViewStatusChanged(value);
}

// The list is emptied before the first call, so a dependent that comes back to this node finds
// itself already gone from it. The local copy holds the references until all have been told.
void TQZModelViewNode::DependentsViewDeleted() {
  auto dependents = std::exchange(fDependents, {});
  for (const auto& dependent : dependents) dependent->ViewDeleted();
}

// Works on a copy for the same reason as SetStatus; unlike after a deletion, the dependents stay
// registered.
void TQZModelViewNode::DependentsViewChanged() {
  auto dependents = fDependents;
  for (const auto& dependent : dependents) dependent->ViewChanged();
}

Ref<IQZModelViews> TQZModelViewNode::GetViewsWorkFlow() {
  TQZModelViews* views = Views();
  return views ? Ref<IQZModelViews>(static_cast<IQZModelViews*>(views)) : nullptr;
}

// Registers a dependent once, judged by its target and not by the reference object. If a second
// reference leads to a target already listed, the call ends there: it is neither added nor told
// the status.
void TQZModelViewNode::AddDependent(IQZModelViewDependentAccessReference* Reference) {
  if (!Reference) return;
  Ref<IUnknown> target = Reference->GetDependentTarget();
  // References whose dependent is gone are dropped on the way.
  std::erase_if(fDependents, [](const Ref<IQZModelViewDependentAccessReference>& dependent) {
    return !dependent->GetDependentTarget();
  });
  for (const auto& dependent : fDependents)
    if (SameInstance(dependent->GetDependentTarget().get(), target.get())) return;
  // A newcomer gets the present status at once, because SetStatus only tells those already listed.
  // It is told before it is added, so if this call throws, the list does not contain it.
  Reference->ViewStatusChanged(Status());
  // The list grows to twice its count plus 2 when full.
  if (fDependents.size() == fDependents.capacity()) fDependents.reserve(fDependents.size() * 2 + 2);
  // Starting with no capacity, the sizes reserved above are 2 for the first entry, 6 for the third
  // and 14 for the seventh.
  fDependents.emplace_back(Reference);
}

// Disposal drops the references without calling ViewDeleted; telling dependents of a deletion is
// left to the collection's ItemNotify.
void TQZModelViewNode::DoDispose() {
  fDependents.clear();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelViewNodes

void TQZModelViewNodes::Update(TQZBaseCollectionItem* item) {
  TQZModelNodes::Update(item);
  if (Suspended()) return;
  // A null item, or one that is no view node, fails the cast and tells nobody.
  if (auto* node = dynamic_cast<TQZModelViewNode*>(item)) node->DependentsViewChanged();
}

// Dependents hear of a deletion only when a single node goes from a living collection. When the
// whole collection is being destroyed, or is suspended, they keep their registration and are not
// told.
void TQZModelViewNodes::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  TQZModelNodes::ItemNotify(item, action);
  if (action != cnDeleting || Suspended() || IsDestroying()) return;
  if (auto* node = dynamic_cast<TQZModelViewNode*>(item)) node->DependentsViewDeleted();
}

Ref<IQZModelViewNode> TQZModelViewNodes::AddViewNodeItem() { return ViewNodeIntf(AddViewNode()); }

Ref<IQZModelViewNode> TQZModelViewNodes::AddModelNodeByVendor(IQZModelComponentVendor* Vendor,
                                                              bool WithBackup) {
  Ref<IQZModelNode> node = AddModelNodeOf(Vendor, WithBackup);
  return ViewNodeIntf(dynamic_cast<TQZModelViewNode*>(node.get()));
}

// The static cast relies on this collection holding nothing but TQZModelViewNode items.
Ref<IQZModelViewNode> TQZModelViewNodes::ViewNodeItemAt(int32_t Index) {
  return ViewNodeIntf(static_cast<TQZModelViewNode*>(GetItem(Index)));
}

// ---------------------------------------------------------------------------------------
// TQZModelViewLink

TQZModelViews* TQZModelViewLink::Views() const { return dynamic_cast<TQZModelViews*>(WorkFlow()); }

TQZModelNode* TQZModelViewLink::ModelNode() const { return NodeOfPortIntf(SourcePort().get()); }

// Together with ModelNode this fixes the direction of a view link: the source side leads to the
// observed node, the target side to the view node. A side not connected yet gives null.
TQZModelViewNode* TQZModelViewLink::ModelViewNode() const {
  return dynamic_cast<TQZModelViewNode*>(NodeOfPortIntf(TargetPort().get()));
}

Ref<IQZModelNode> TQZModelViewLink::get_ModelNode() {
  return Ref<IQZModelNode>(NodeIntf(ModelNode()));
}

Ref<IQZModelViewNode> TQZModelViewLink::get_ModelViewNode() {
  return ViewNodeIntf(ModelViewNode());
}

// Takes lbAutoDelete out of what the base allows and leaves the rest. View links and their nodes
// are removed explicitly instead, in RestoreSourcePort and ModelNodeDeleting.
TQZModelNodeLinkBehaviors TQZModelViewLink::GetBehaviors() const {
  TQZModelNodeLinkBehaviors behaviors = TQZModelNodeLink::GetBehaviors();
  behaviors.Exclude(lbAutoDelete);
  return behaviors;
}

// The source node lives in the observed workflow, so a search that fails among the link's own
// nodes goes on there. If both workflows know the identifier, the base lookup wins.
IQZWorkFlowNode* TQZModelViewLink::FindNodeByGuid(const TGUID& guid) {
  if (IQZWorkFlowNode* node = TQZModelNodeLink::FindNodeByGuid(guid)) return node;
  TQZModelViews* views = Views();
  TQZModelWorkFlow* observed = views ? views->ModelWorkFlow() : nullptr;
  TQZWorkFlowNode* node = observed ? observed->FindNodeByGuid(guid) : nullptr;
  return node ? static_cast<IQZWorkFlowNode*>(node) : nullptr;
}

// When the source cannot be restored in a final pass, the view node that this link fed is deleted
// as well, provided no other link feeds it. Example: a view node has two inputs and this link
// fails; if the second input still has a link, the node stays and the base result is returned,
// otherwise the node goes and the result is lrrFailedDelete.
TQZWorkFlowLinkRestoreResult TQZModelViewLink::RestoreSourcePort(IQZWorkFlowNode* node) {
  const TQZWorkFlowLinkRestoreResult result = TQZModelNodeLink::RestoreSourcePort(node);
  if (result != lrrFailed && result != lrrFailedDelete) return result;
  TQZModelViews* views = Views();
  // Another handler of the load may still settle the source: only the final pass deletes.
  if (!views || views->InPreliminaryRestore()) return result;
  // The node is found by the stored target identifier, not through the target port. The qualified
  // call bypasses overrides of the lookup.
  auto* viewNode =
      dynamic_cast<TQZModelViewNode*>(views->TQZWorkFlow::FindNodeByGuid(TargetNodeGuid()));
  if (!viewNode) return result;
  TQZWorkFlowInputPorts* inputs = viewNode->InputPortsObject();
  for (int32_t i = 0; inputs && i < inputs->GetCount(); ++i) {
    // This link may itself sit on one of the inputs, so it is left out by identity; any other link
    // keeps the node alive.
    Ref<IQZWorkFlowLink> other = inputs->InputPortObjectAt(i)->get_InputLink();
    if (other && !SameInstance(other.get(), Self())) return result;
  }
  bool failed = false;
  // The link lets go of its target port before the node owning that port is deleted, so it does
  // not keep pointing at it.
  SetTargetPortEx(nullptr, true, true, failed);
  views->ViewNodes()->DeleteNodeObject(viewNode);
  return lrrFailedDelete;
}

namespace {

// The target's input constraints verified against the source's output, raising the first
// refusal (the constraint's own message); a side that is no model port has nothing to verify.
void VerifyViewLinkSides(IQZWorkFlowOutputPort* sourcePort, IQZWorkFlowInputPort* targetPort) {
  // A port that does not offer the model port interface turns into null here, just like a missing
  // port, and ends the check below.
  Ref<IQZModelNodeOutputPort> source =
      sourcePort ? Ref<IQZWorkFlowOutputPort>(sourcePort).As<IQZModelNodeOutputPort>() : nullptr;
  Ref<IQZModelNodeInputPort> target =
      targetPort ? Ref<IQZWorkFlowInputPort>(targetPort).As<IQZModelNodeInputPort>() : nullptr;
  if (!source || !target) return;
  // An output not made yet (its node has not run) is verified when the visualiser runs.
  Ref<IQZModelOutputSocket> output = source->GetOutputSocket();
  if (!output || !output->get_Output()) return;
  Ref<IQZModelInputSocket> socket = target->GetInputSocket();
  Ref<IQZModelSocketConstraintItems> constraints = socket ? socket->get_Constraints() : nullptr;
  if (constraints) constraints->VerifySocket(output.get(), mscmConnectLink, true);
}

}  // namespace

// The check needs both ends, so it happens when the second one is set: with no target yet, setting
// the source verifies nothing, and setting the target later verifies the pair. It comes before the
// base call, so a refusal that raises leaves the source port unchanged.
void TQZModelViewLink::DoSetSourcePort(IQZWorkFlowOutputPort* port, bool queueErrors,
                                       bool skipChecks, bool& failed) {
  if (!skipChecks && port && TargetPort()) VerifyViewLinkSides(port, TargetPort().get());
  TQZModelNodeLink::DoSetSourcePort(port, queueErrors, skipChecks, failed);
}

// Mirror of DoSetSourcePort: the new target is verified against the source already held, before
// the base takes it over.
void TQZModelViewLink::DoSetTargetPort(IQZWorkFlowInputPort* port, bool queueErrors,
                                       bool skipChecks, bool& failed) {
  if (!skipChecks && port && SourcePort()) VerifyViewLinkSides(SourcePort().get(), port);
  TQZModelNodeLink::DoSetTargetPort(port, queueErrors, skipChecks, failed);
}

// ---------------------------------------------------------------------------------------
// TQZModelViewLinks

TQZModelViewLink* TQZModelViewLinks::GetModelViewLinkByNode(const TQZModelNode* viewNode) const {
  // The null test matters: a link without a target also yields null from ModelViewNode and would
  // otherwise match a null argument.
  for (int32_t i = 0; viewNode && i < GetCount(); ++i)
    if (ViewLinkAt(i)->ModelViewNode() == viewNode) return ViewLinkAt(i);
  return nullptr;
}

bool TQZModelViewLinks::ModelViewExists(const TQZModelNode* modelNode) const {
  // Null is ruled out for the same reason as above: an unconnected source would compare equal to
  // it.
  for (int32_t i = 0; modelNode && i < GetCount(); ++i)
    if (ViewLinkAt(i)->ModelNode() == modelNode) return true;
  return false;
}

Ref<IQZModelViewLink> TQZModelViewLinks::AddViewLinkItem() { return ViewLinkIntf(AddViewLink()); }

Ref<IQZModelViewLink> TQZModelViewLinks::ViewLinkItemAt(int32_t Index) {
  return ViewLinkIntf(static_cast<TQZModelViewLink*>(GetItem(Index)));
}

// Serves callers that hold an interface, so nodes are compared by identity and not by pointer
// value. The first matching link is returned.
Ref<IQZModelViewLink> TQZModelViewLinks::GetViewLinkOfNode(IQZModelViewNode* ViewNode) {
  for (int32_t i = 0; ViewNode && i < GetCount(); ++i) {
    TQZModelViewNode* target = ViewLinkAt(i)->ModelViewNode();
    if (target && SameInstance(static_cast<IQZModelViewNode*>(target), ViewNode))
      return ViewLinkIntf(ViewLinkAt(i));
  }
  return nullptr;
}

bool TQZModelViewLinks::ModelViewExistsFor(IQZModelNode* ModelNode) {
  for (int32_t i = 0; ModelNode && i < GetCount(); ++i) {
    TQZModelNode* source = ViewLinkAt(i)->ModelNode();
    if (source && SameInstance(NodeIntf(source), ModelNode)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// TQZModelViews

// The views' subscriptions on the observed workflow; the views clear the pointer when they
// detach, so a notification that arrives later does nothing.
class TQZModelViews::TSyncDelegate
    : public TQZImplements<TQZInterfacedObject, IQZModelNodePortTypesNotifyDelegate,
                           IQZBackupModelNodeNotifyDelegate, IQZFindModelNodeNotifyDelegate> {
  QZ_CLASS(TSyncDelegate, TQZInterfacedObject)

 public:
  // Not counted. SetModelWorkFlow sets it and ReleaseModelWorkFlow clears it, since a subscription
  // may keep this object alive longer than the views.
  TQZModelViews* Views = nullptr;
  void Invoke(IQZModelNode* Node, TQZPortTypes PortTypes) override {
    if (!Views) return;
    Views->ModelNodeSynchronized(Node, PortTypes);
  }
  void Invoke(IQZModelNode* Node, bool WithBackup) override {
    if (!Views || !Views->ModelWorkFlow()) return;
    // The qualified call searches with the base lookup, passing by an override such as the one in
    // TQZModelViews, which looks further. A node not found there is ignored.
    if (TQZModelNode* node = Views->ModelWorkFlow()->TQZModelWorkFlow::FindModelNode(Node))
      Views->ModelNodeDeleting(node, WithBackup);
  }
  void Invoke(IQZModelNode* Node, Ref<IQZModelNode>& Found) override {
    // An answer already given by another handler is kept. Otherwise the views offer their own
    // nodes, which lets a search in the observed workflow arrive at a view node.
    if (!Views || Found || !Node) return;
    TQZModelViewNodes* nodes = Views->ViewNodes();
    for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
      TQZModelNode* own = nodes->ViewNodeAt(i);
      // By identity: the node may come through either of its IQZModelNode entries.
      if (SameInstance(NodeIntf(own), Node)) {
        Found = Ref<IQZModelNode>(NodeIntf(own));
        return;
      }
    }
  }
};

TQZModelViews::TQZModelViews(TQZIntfComponent* owner) : TQZForward(owner) {}

// Switches the observed workflow and subscribes to its synchronize notification. With weak set,
// only a plain pointer is kept, so the views must be detached before that workflow goes; otherwise
// a counted reference keeps it alive. Passing the workflow already observed changes nothing, not
// even the weak choice.
void TQZModelViews::SetModelWorkFlow(TQZModelWorkFlow* workFlow, bool weak) {
  if (!workFlow)
    CreateSenderParamNotInitializedError(this, "WorkFlow", "SetModelWorkFlow")->Raise();
  if (workFlow == fModelWorkFlow) return;
  if (!fDelegate) {
    Ref<TSyncDelegate> made = Make<TSyncDelegate>();
    made->Views = this;
    // Both members refer to one object: fDelegate holds the reference, while the plain pointer
    // gives access to Views and to the object's other delegate interfaces. It is valid only as
    // long as fDelegate is set.
    fDelegateObject = made.get();
    fDelegate = Ref<IQZModelNodePortTypesNotifyDelegate>(
        static_cast<IQZModelNodePortTypesNotifyDelegate*>(made.get()));
  }
  fSynchronizeCookie = nullptr;
  fModelWorkFlow = workFlow;
  fCountedModelWorkFlow = weak ? nullptr : Ref<IQZModelWorkFlow>(workFlow);
  fSynchronizeCookie = workFlow->get_OnSynchronizeNode()->Advise(fDelegate.get());
}

// Adds the backup and find subscriptions to the one SetModelWorkFlow makes. That call has to come
// first, as it creates the delegate object used here. With SetModelWorkFlow alone, the views do
// not hear of deletions or searches.
void TQZModelViews::AttachTo(TQZModelWorkFlow* workFlow) {
  SetModelWorkFlow(workFlow, true);
  fBackupCookie = workFlow->OnBackupModelNode()->Advise(
      static_cast<IQZBackupModelNodeNotifyDelegate*>(fDelegateObject));
  fFindCookie = workFlow->OnFindModelNode()->Advise(
      static_cast<IQZFindModelNodeNotifyDelegate*>(fDelegateObject));
}

void TQZModelViews::ReleaseModelWorkFlow() noexcept {
  // Cleared while fDelegate still holds the object; after the references below are dropped, the
  // plain pointer could no longer be used. The cookies go before the workflow reference. A second
  // call finds everything null and does nothing, and a later SetModelWorkFlow makes a new
  // delegate.
  if (fDelegateObject) fDelegateObject->Views = nullptr;
  fDelegateObject = nullptr;
  fDelegate = nullptr;
  fSynchronizeCookie = nullptr;
  fBackupCookie = nullptr;
  fFindCookie = nullptr;
  fModelWorkFlow = nullptr;
  fCountedModelWorkFlow = nullptr;
}

void TQZModelViews::Detach() noexcept { ReleaseModelWorkFlow(); }

// Returns a separate list, so ModelNodeDeleting can delete links while walking it without
// upsetting the index of the collection. A null node gives an empty list.
std::vector<TQZModelViewLink*> TQZModelViews::GetLinksByModelNode(
    const TQZModelNode* modelNode) const {
  std::vector<TQZModelViewLink*> links;
  TQZModelViewLinks* all = ViewLinks();
  for (int32_t i = 0; modelNode && all && i < all->GetCount(); ++i)
    if (all->ViewLinkAt(i)->ModelNode() == modelNode) links.push_back(all->ViewLinkAt(i));
  return links;
}

Ref<IQZModelViewNodes> TQZModelViews::GetViewNodes() {
  TQZModelViewNodes* nodes = ViewNodes();
  return nodes ? Ref<IQZModelViewNodes>(static_cast<IQZModelViewNodes*>(nodes)) : nullptr;
}

Ref<IQZModelViewLinks> TQZModelViews::GetViewLinks() {
  TQZModelViewLinks* links = ViewLinks();
  return links ? Ref<IQZModelViewLinks>(static_cast<IQZModelViewLinks*>(links)) : nullptr;
}

Ref<IQZModelWorkFlow> TQZModelViews::get_ModelWorkFlow() {
  return fModelWorkFlow ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(fModelWorkFlow))
                        : nullptr;
}

// Counterpart of GetLinksByModelNode for callers outside: it compares by identity and hands out
// counted references.
std::vector<Ref<IQZModelViewLink>> TQZModelViews::GetViewLinksOfNode(IQZModelNode* ModelNode) {
  std::vector<Ref<IQZModelViewLink>> links;
  TQZModelViewLinks* all = ViewLinks();
  for (int32_t i = 0; ModelNode && all && i < all->GetCount(); ++i) {
    TQZModelNode* source = all->ViewLinkAt(i)->ModelNode();
    if (source && SameInstance(NodeIntf(source), ModelNode))
      links.push_back(ViewLinkIntf(all->ViewLinkAt(i)));
  }
  return links;
}

Ref<IQZModelViewNode> TQZModelViews::CloneModelViewNode(IQZModelNode* SourceNode, bool WithBackup) {
  Ref<IQZModelNode> clone = CloneModelNode(SourceNode, WithBackup);
  return ViewNodeIntf(dynamic_cast<TQZModelViewNode*>(clone.get()));
}

// Removes what showed a node of the observed workflow that is about to go. Example: a node with
// two visualisers has two links, and each round removes one link and the view node it feeds.
void TQZModelViews::ModelNodeDeleting(TQZModelNode* modelNode, bool withBackup) {
  // Looked up first: a missing service fails before anything is deleted.
  Ref<IQZConfigBackupService> service = withBackup ? GetConfigBackupService() : nullptr;
  for (TQZModelViewLink* link : GetLinksByModelNode(modelNode)) {
    // Taken before the link is deleted, because the link is the way to the view node. The backup
    // point is likewise made while the link still exists.
    Ref<IQZModelViewNode> viewNode = ViewNodeIntf(link->ModelViewNode());
    if (service)
      service->CreateBackupPoint(ViewLinkIntf(link).get(), IQZDeleteLinkBackupManager::IID);
    ViewLinks()->DeleteItemObject(link);
    // A view node is deleted with a backup only if the link got one too, so both can be brought
    // back or neither.
    if (viewNode) ViewNodes()->DeleteModelNodeBackup(viewNode.get(), service != nullptr);
  }
}

void TQZModelViews::ModelNodeSynchronized(IQZModelNode* node, TQZPortTypes sides) {
  // View links start at output ports, so a change to the input side alone leaves nothing to
  // restore here.
  if (!sides.Contains(ptOutput)) return;
  TQZModelNode* found = FindModelNode(node);
  if (!found) CreateSenderError(this, SRequestedNodeNotInWorkFlow)->Raise();
  RestoreNodeLinks(static_cast<IQZWorkFlowNode*>(static_cast<TQZWorkFlowNode*>(found)),
                   TQZPortTypes{ptOutput});
}

// Searches the views' own nodes first, then the observed workflow. ModelNodeSynchronized depends
// on the second step, as the node it receives belongs to the observed workflow. The qualified call
// keeps the search from going on to whatever an override there would look through.
TQZModelNode* TQZModelViews::FindModelNode(IQZModelNode* node) {
  if (TQZModelNode* found = TQZModelWorkFlow::FindModelNode(node)) return found;
  return fModelWorkFlow ? fModelWorkFlow->TQZModelWorkFlow::FindModelNode(node) : nullptr;
}

bool TQZModelViews::RestoreLinks(bool final) {
  // RestoreSourcePort consults this state to know whether it may delete. The former value is put
  // back on return and on a throw alike, so a nested call does not disturb the pass around it.
  const bool previous = std::exchange(fPreliminaryRestore, !final);
  try {
    const bool result = TQZModelWorkFlow::RestoreLinks(final);
    fPreliminaryRestore = previous;
    return result;
  } catch (...) {
    fPreliminaryRestore = previous;
    throw;
  }
}

namespace {

// Whether a derived component's configuration is being applied again (a copy context that is
// also an update context).
bool UpdatingDerivedConfiguration() {
  Ref<IQZCloneComponentInitializeContext> clone;
  // Both conditions must hold: a copy context without the update interface is an ordinary copy and
  // takes the ordinary load path.
  return TryGetContextValue(clone) && clone.As<IQZUpdateDerivedComponentConfigurationContext>();
}

}  // namespace

// An ordinary load leaves dependents subscribed and keeps unresolved reports; a failure to find
// visualisers again is only logged, since the load itself succeeded. An update of a derived
// component suspends dependents and removes unresolved reports, and there a failure in
// RestoreReports after a successful load reaches the caller.
void TQZModelViews::LoadConfig(IQZConfigReaderElement* reader) {
  if (!UpdatingDerivedConfiguration()) {
    TQZModelWorkFlow::LoadConfig(reader);
    // The reports whose visualisers the load replaced find them again by their identifiers;
    // a report whose node did not come back stays, unresolved.
    try {
      RestoreReports(false);
    } catch (...) {
      LogException(llError, "Failed to find the reports' visualisers again", *CurrentException());
    }
    return;
  }
  // The visualisers are loaded anew: their reports are not told of the old ones going, and
  // look their nodes up again afterwards (a report whose node is gone leaves the tree).
  TQZModelViewNodes* nodes = ViewNodes();
  nodes->SuspendDependents();
  try {
    TQZModelWorkFlow::LoadConfig(reader);
  } catch (...) {
    // Resumed on the failure path too, or the nodes would stay silent for good.
    nodes->ResumeDependents();
    try {
      RestoreReports(true);
    } catch (...) {
      // Logged and not thrown, so that the rethrow below passes on the error of the load itself.
      LogException(llError, "Failed to find the reports' visualisers again", *CurrentException());
    }
    throw;
  }
  nodes->ResumeDependents();
  RestoreReports(true);
}

void TQZModelViews::RestoreReports(bool deleteUnresolved) {
  Ref<IQZModelReports> reports;
  // A scope without a reports object is normal here: there is nothing to restore, and no error is
  // raised.
  if (ScopeFindObject(GetScope(), reports)) reports->RestoreViewNodes(deleteUnresolved);
}

// Adds stored nodes and links to those present, using the merge mode. Nodes are loaded before
// links, since links refer to them. Either element may be absent and is then skipped.
void TQZModelViews::MergeStoredViews(IQZConfigReaderElement* reader) {
  TQZModelViewNodes* nodes = ViewNodes();
  nodes->SuspendDependents();
  try {
    if (Ref<IQZConfigReaderElement> element = FindChild(reader, "Nodes"))
      nodes->LoadItemsEx(element.get(), clmMerge);
    if (Ref<IQZConfigReaderElement> element = FindChild(reader, "Links"))
      ViewLinks()->LoadItemsEx(element.get(), clmMerge);
  } catch (...) {
    nodes->ResumeDependents();
    throw;
  }
  nodes->ResumeDependents();
  if (!HasLinks()) return;
  // The handler runs later, so it captures a counted reference that keeps this object alive until
  // then. If the views were disposed meanwhile, it answers true without touching the links.
  Ref<IQZModelWorkFlow> self(static_cast<IQZModelWorkFlow*>(static_cast<TQZModelWorkFlow*>(this)));
  AddConfigLoadedExHandler([self, this](bool final) { return IsDisposed() || ConfigLoaded(final); },
                           epPriority3);
}

void TQZModelViews::DoDispose() {
  // The observed workflow is let go first; the nodes then go without telling their
  // dependents (closing a module keeps its reports).
  ReleaseModelWorkFlow();
  // ItemNotify reads this suspension when the nodes are deleted. It is not lifted again, as the
  // object is at its end.
  if (TQZModelViewNodes* nodes = ViewNodes()) nodes->SuspendDependents();
  TQZModelWorkFlow::DoDispose();
}

// Opens a view on a port for the component that VendorGuid selects. A missing port or scope raises
// here; a missing vendor is passed on and raises in the constructor of TQZModelPortView.
Ref<IQZModelPortView> TQZModelViews::OpenPortView(IQZModelNodeOutputPort* Port,
                                                  const TGUID& VendorGuid) {
  if (!Port) CreateSenderParamNotInitializedError(this, "Port", "OpenPortView")->Raise();
  TQZInterfacesScope* scope = GetScope();
  if (!scope) CreateSenderParamNotInitializedError(this, "Scope", "OpenPortView")->Raise();
  Ref<IQZModelComponentVendorsLocator> locator;
  ScopeGetObject(scope, locator);
  Ref<IQZModelComponentVendor> vendor;
  locator->GetObject(VendorGuid, vendor);
  return Make<TQZModelPortView>(scope, Port, vendor.get());
}

// ---------------------------------------------------------------------------------------
// TQZModelPortView

TQZModelPortView::TQZModelPortView(TQZInterfacesScope* scope, IQZModelNodeOutputPort* port,
                                   IQZModelComponentVendor* vendor)
    : fPort(port) {
  // Each step hands null on to the next, so the one check below covers a missing vendor, factory
  // and component.
  Ref<IQZModelComponentFactory> factory = vendor ? vendor->GetComponentFactory() : nullptr;
  Ref<IQZModelComponent> component = factory ? factory->CreateComponent() : nullptr;
  if (!component) CreateParamNotInitializedError("Component", "OpenPortView")->Raise();
  // The component's own scope is tied to the caller's before Initialize runs, so that services of
  // the outer scope can be reached during it. A component without a scope skips this step.
  if (Ref<IQZInterfacesScopeContainer> container = component.As<IQZInterfacesScopeContainer>())
    if (Ref<IQZInterfacesScope> own = container->get_Scope())
      InitializeChildScope(scope, own.get());
  fComponent = component;
  fAccess = component->Initialize(nullptr);
  component->get_InputSockets();
  component->get_Engine();
}

TQZModelPortView::~TQZModelPortView() {
  Ref<IQZModelComponent> gone = std::move(fComponent);
  fAccess = nullptr;
  if (!gone) return;
  // Nothing may leave a destructor: an exception escaping it would end the process. Errors from
  // deactivating or disposing are therefore logged.
  try {
    if (Ref<IQZDeactivatable> d = gone.As<IQZDeactivatable>()) d->Deactivate();
    DisposeObject(gone.get(), false);
  } catch (...) {
    LogCurrentException(llError);
  }
}

Ref<IQZModelComponentEngine> TQZModelPortView::get_Engine() {
  // Shares its lock with Refresh, so a caller on another thread waits until a running refresh is
  // over.
  std::lock_guard guard(fLock);
  return fComponent ? fComponent->get_Engine() : nullptr;
}

// Feeds the port's current output to the component and runs it. False means there was no component
// or no usable output; true means the run was called and returned. The lock is held throughout,
// the run included.
bool TQZModelPortView::Refresh() {
  std::lock_guard guard(fLock);
  if (!fComponent) return false;
  // What the view showed goes first: its rows were the port's former table.
  if (Ref<IQZDeactivatable> d = fComponent.As<IQZDeactivatable>()) d->Deactivate();
  Ref<IUnknown> output = fPort->get_Output();
  // A table or a tree that is not open (its node not run yet, configured or running again) is
  // no input until it opens: the view refuses it as it refuses a port without output.
  if (Ref<IQZDataSource> table = output ? output.As<IQZDataSource>() : nullptr) {
    // Example: a table whose get_Active is false becomes null here, the sockets then receive null,
    // the engine's Verify is called and the result is false. An output that is neither table nor
    // tree is passed on as it is.
    if (!table->get_Active()) output = nullptr;
  } else if (Ref<IQZDataTree> tree = output ? output.As<IQZDataTree>() : nullptr) {
    if (!tree->get_Active()) output = nullptr;
  }
  Ref<IQZModelInputSocketItems> inputs = fComponent->get_InputSockets();
  const int32_t n = inputs ? inputs->get_Count() : 0;
  // Every input socket gets the same output, so a component with two inputs sees it on both. Null
  // is written as well, which replaces the output of an earlier refresh.
  for (int32_t i = 0; i < n; ++i)
    if (Ref<IQZModelInputSocket> socket = inputs->InputSocketItemAt(i)->GetInputSocket())
      socket->set_Input(output.get());
  Ref<IQZModelComponentEngine> engine = fComponent->get_Engine();
  if (!output) {
    // Without input the view's own check refuses the run (a view's "No input data set
    // defined"); its ports are not opened over nothing.
    if (engine) engine->Verify();
    return false;
  }
  // The order counts: inputs are set above, then the sockets are activated, then the configured
  // state is broadcast, and only then does the component run.
  if (fAccess) ActivateInputSockets(fComponent.get(), fAccess.get(), nullptr);
  if (engine) engine->BroadcastPortState(ssConfigured);
  if (Ref<IQZActivatable> run = fComponent.As<IQZActivatable>()) run->ExecuteEx(nullptr);
  return true;
}

// Collects the views files of an entry and all models below it, parents before children. An
// explicit stack replaces recursion. Example: an entry with models A and B, where A contains A1,
// is visited as entry, A, A1, B. A null entry gives an empty list.
std::vector<TQZOlderViewsPart> OlderLayoutViewsParts(TQZModelPackageNode* entry) {
  std::vector<TQZOlderViewsPart> parts;
  std::vector<TQZModelPackageNode*> pending;
  if (entry) pending.push_back(entry);
  while (!pending.empty()) {
    TQZModelPackageNode* node = pending.back();
    pending.pop_back();
    // One file name is enough for a part; the other may be empty, so readers of the list must
    // check both.
    if (!node->ViewsBinFile().empty() || !node->ViewsXMLFile().empty())
      parts.push_back({node->ViewsBinFile(), node->ViewsXMLFile()});
    if (!node->HasModels()) continue;
    TQZModelPackageNodes* models = node->Models();
    // Pushed from last to first, because the stack hands back the latest entry first; this keeps
    // the models in their own order.
    for (int32_t i = models->GetCount() - 1; i >= 0; --i) pending.push_back(models->Node(i));
  }
  return parts;
}

}  // namespace qz
