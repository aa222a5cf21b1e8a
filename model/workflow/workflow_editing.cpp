// The editing operations of a model workflow: cloning a node, deleting nodes, links and
// annotations, moving a selection to an anchor, composing and expanding supernodes, and the
// service links of dependent nodes.
#include <algorithm>
#include <limits>
#include <utility>

#include "config/config_backup.h"
#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "core/threads/execution_context.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/collection_update.h"
#include "model/workflow/inner_workflow_intf.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

namespace {

// The distance from the canvas edge that a centred selection keeps on both axes.
constexpr double kMinCenteredPosition = 70;

// Gives null both for a null node and for one that is not implemented by TQZModelNode, so callers
// need a single test for the two cases.
TQZModelNode* NodeObjectOf(IQZModelNode* node) {
  return node ? dynamic_cast<TQZModelNode*>(node) : nullptr;
}

IQZModelNode* NodeIntfOf(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }

// The links that end at an input port: each of a multi-input port's, else its one link.
std::vector<Ref<IQZWorkFlowLink>> InputLinksOf(TQZWorkFlowPort* port) {
  // The result is a snapshot that holds references: callers can delete the links they walk over,
  // which changes the port's own list, without disturbing their loop. An unlinked port, or one
  // that is neither kind of input, gives an empty list.
  std::vector<Ref<IQZWorkFlowLink>> links;
  if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
    TQZWorkFlowLinkArray* array = multi->InputLinks();
    for (int32_t i = 0; array && i < array->Count(); ++i) links.emplace_back(array->GetItemRaw(i));
  } else if (auto* input = dynamic_cast<TQZWorkFlowInputPort*>(port)) {
    if (Ref<IQZWorkFlowLink> link = input->get_InputLink()) links.push_back(std::move(link));
  }
  return links;
}

// Returns the first port of that name, or null when the list is null or has no match. The return
// type follows ModelPortAt, so an input list yields input ports and an output list output ports;
// the cast on the last return keeps both returns at one deduced type.
template <class TPorts>
auto* PortByName(TPorts* ports, std::string_view name) {
  using TPort = decltype(ports->ModelPortAt(0));
  for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
    if (TPort port = ports->ModelPortAt(i); port->Name() == name) return port;
  return static_cast<TPort>(nullptr);
}

// The node of a link's target port, as the workflow's node.
TQZModelNode* TargetNodeOf(IQZWorkFlowLink* link) {
  // Null comes back for a null link, a link of another class, a link with no target yet, or a port
  // whose node is not a TQZModelNode.
  auto* object = link ? dynamic_cast<TQZWorkFlowLink*>(link) : nullptr;
  if (!object || !object->TargetPort()) return nullptr;
  return dynamic_cast<TQZModelNode*>(GetPortNode(object->TargetPort().get()));
}

// The link is removed through the collection that owns it, so the same helper serves ordinary
// links and service links. A link that belongs to no collection is left as it is.
void DeleteLinkObject(IQZWorkFlowLink* link) {
  if (!link) return;
  if (Ref<IQZWorkFlowLinks> owner = link->GetWorkFlowLinks()) owner->DeleteWorkFlowLink(link);
}

// The position object of a node or an annotation.
Ref<IQZBlockPosition> PositionOf(IQZModelNode* node) {
  // Null stands for "has no position"; MoveItemsToAnchor leaves such items out.
  Ref<IQZModelNodePosition> position;
  return node && Supports(node, position) ? Ref<IQZBlockPosition>(position.get()) : nullptr;
}
Ref<IQZBlockPosition> PositionOf(IQZModelAnnotation* annotation) {
  Ref<IQZBlockRect> rect = annotation ? annotation->get_Position() : nullptr;
  return rect ? Ref<IQZBlockPosition>(rect.get()) : nullptr;
}

// A null result is how the methods for dependent nodes recognise a node that is not dependent: no
// node, no vendor, or a vendor without the dependent interface.
Ref<IQZDependentModelComponentVendor> DependentVendorOf(TQZModelNode* node) {
  return node && node->Vendor() ? node->Vendor().As<IQZDependentModelComponentVendor>() : nullptr;
}

// The service input port that carries a dependent node's dependency.
TQZModelNodeInputPort* DependencyPortOf(TQZModelNode* node,
                                        IQZDependentModelComponentVendor* vendor) {
  return vendor ? PortByName(node->ServiceInputPorts(), vendor->get_InputPortName()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Cloning

Ref<IQZModelNode> TQZModelWorkFlow::CloneModelNode(IQZModelNode* SourceNode, bool WithBackup) {
  // Copies the node's vendor, configuration, display settings and incoming links. Outgoing links
  // are not repeated, so the nodes that read from the source go on reading from it alone. The
  // checks come before the new node is added, so a failure in them leaves nothing to remove.
  if (!SourceNode)
    CreateSenderParamNotInitializedError(this, "ASourceNode", "CloneModelNode")->Raise();
  TQZModelNode* source = NodeObjectOf(SourceNode);
  if (!source) CreateSenderError(this, SRequestedNodeNotInWorkFlow)->Raise();
  source->CheckComponentReady();
  const std::string caption = source->GetDisplayName();

  TQZCollectionUpdateScope update(ModelNodes());
  // Stays null without backup; the container and the link points below take their cue from this
  // one pointer.
  Ref<IQZConfigBackupService> service = WithBackup ? GetConfigBackupService() : nullptr;
  TQZBackupContainerScope container(service, Format(SElementCopied, {caption}));
  // From here on the workflow holds an extra node, so the rest runs inside a try whose handler
  // takes it out again.
  Ref<IQZModelNode> made = ModelNodes()->AddModelNodeOf(source->Vendor().get(), WithBackup);
  TQZModelNode* clone = NodeObjectOf(made.get());
  try {
    // The component's configuration, loaded with new identities where it asks for them.
    Ref<TQZObjectConfigWrapper> kept = Make<TQZObjectConfigWrapper>();
    Ref<IQZModelComponent> from = source->GetComponent();
    Ref<IQZModelComponent> to = clone->GetComponent();
    // The configuration travels by saving the source component into a wrapper and loading the
    // clone's component from it. If either side lacks a component or the persistence interface,
    // this step is skipped and the node settings and links are still copied.
    Ref<IQZConfigPersistEx> saved = from ? from.As<IQZConfigPersistEx>() : nullptr;
    Ref<IQZConfigPersist> target = to ? to.As<IQZConfigPersist>() : nullptr;
    if (saved && target) {
      kept->SaveObject(saved.get());
      // Inside the new node's configuring bracket: the node follows the socket lists the
      // loaded configuration gives once, when the bracket ends.
      Ref<IQZOperationBracketsEx> assist = clone->GetConfigureAssist();
      Ref<IQZOperationBracketsExCookie> cookie;
      assist->BeginOperationEx(cookie);
      try {
        // The context names the node being copied and is registered just for the load. Context,
        // registration and frame are local to this try, so they are gone before the bracket is
        // ended, on success and on failure alike.
        Ref<TQZCloneComponentInitializeContext> context =
            Make<TQZCloneComponentInitializeContext>(source->GetGlobalNodeID());
        TQZCloneContextRegistration registration(context.get());
        TQZLoadConfigFrame frame;
        kept->LoadObject(target.get());
        // Reached only when the load returned normally; after an exception the frame is destroyed
        // without being finished.
        frame.Finish();
      } catch (...) {
        // The bracket has to be closed on this path too. The flag is true here and false after a
        // good load, which is how the bracket learns of the failure.
        assist->EndOperationEx(cookie, true);
        throw;
      }
      assist->EndOperationEx(cookie, false);
    }
    // Set after the load, so that the values of the source node are the ones that stay.
    clone->SetDisplayName(caption);
    clone->SetDescription(source->GetDescription());
    clone->SetVisibility(source->GetVisibility());
    clone->SetBatchProcModes(source->GetBatchProcModes());
    clone->SetBatchProcOverrideMode(source->GetBatchProcOverrideMode());
    // Must come before the links are repeated: they are matched by port index against the clone's
    // port lists.
    clone->SyncPortsAndNotify(TQZPortTypes{ptInput, ptOutput});

    // Every input link again, from the same source port to the clone's port of that index.
    auto repeat = [&](TQZWorkFlowPorts* from, TQZWorkFlowPorts* to) {
      // The loop stops at the shorter list. With three ports on the source and two on the clone,
      // the links of ports 0 and 1 are repeated and those of port 2 are left out.
      for (int32_t p = 0; from && to && p < from->GetCount() && p < to->GetCount(); ++p)
        for (const Ref<IQZWorkFlowLink>& link : InputLinksOf(from->PortAt(p))) {
          // Service links are passed over, even when the service ports are walked; what gets
          // repeated there are the other links that end at those ports.
          if (Supports(link.get(), IQZModelNodeServiceLink::IID)) continue;
          auto* old = dynamic_cast<TQZWorkFlowLink*>(link.get());
          if (!old || !old->SourcePort()) continue;
          TQZWorkFlowLink* fresh = LinksObject()->AddLink();
          fresh->SetSourcePort(old->SourcePort().get());
          fresh->SetTargetPort(dynamic_cast<TQZWorkFlowInputPort*>(to->PortAt(p)));
          // The point is made after both ends are set, so it describes a complete link.
          if (service)
            service->CreateBackupPoint(static_cast<IQZWorkFlowLink*>(fresh),
                                       IQZAddLinkBackupManager::IID);
        }
    };
    repeat(source->InputPortsObject(), clone->InputPortsObject());
    repeat(source->ServiceInputPorts(), clone->ServiceInputPorts());
  } catch (...) {
    // No half-made copy stays behind, nor an undo step for it.
    container.Finish(true);
    // A failure to remove the copy is logged and swallowed here, so that the rethrow below still
    // passes on the error that stopped the cloning.
    try {
      ModelNodes()->DeleteModelNode(made.get());
    } catch (...) {
      LogException(llError, "Failed to remove a partly made copy", *CurrentException());
    }
    throw;
  }
  container.Finish();
  return made;
}

// ---------------------------------------------------------------------------------------
// Deleting

void TQZModelWorkFlow::DeleteItems(const std::vector<Ref<IQZModelNode>>& Nodes,
                                   const std::vector<Ref<IQZModelNodeLink>>& Links, bool WithBackup,
                                   bool DeleteReferences) {
  // Collects what has to be locked: the nodes to delete and the target node of each link, whose
  // input changes. Deleting node A and the link B to C locks A and C, not B. A node can appear
  // twice, once for itself and once as a target.
  std::vector<Ref<IQZModelNode>> affected;
  for (const Ref<IQZModelNode>& node : Nodes) {
    // Null entries are refused in these two loops, before the lock is taken and before anything is
    // deleted.
    if (!node) CreateSenderParamNotInitializedError(this, "ANodes", "Delete")->Raise();
    affected.push_back(node);
  }
  for (const Ref<IQZModelNodeLink>& link : Links) {
    if (!link) CreateSenderParamNotInitializedError(this, "ALinks", "Delete")->Raise();
    if (TQZModelNode* target = TargetNodeOf(link.get())) affected.emplace_back(NodeIntfOf(target));
  }
  Ref<IQZConfigBackupService> service = WithBackup ? GetConfigBackupService() : nullptr;
  TQZBackupContainerScope container(service, SElementsDeleted);
  Ref<IQZModelLockCookie> cookie;
  // LockNodes is skipped for an empty list, in which case the guard is given an empty cookie.
  if (!affected.empty()) LockNodes(affected, lkDelete, cookie);
  TQZModelLockGuard lock(this, std::move(cookie));
  // Runs under the lock. The object that calls the end handler is created after this, so the end
  // handler is called only if the begin handler returned.
  if (DeleteBeginHandler) DeleteBeginHandler();
  // The end of the delete bracket comes before the lock goes, also after a failure.
  struct TEndDelete {
    TQZModelWorkFlow* Flow;
    ~TEndDelete() {
      // An exception that left a destructor would end the program, so a failing end handler is
      // logged instead.
      try {
        if (Flow->DeleteEndHandler) Flow->DeleteEndHandler();
      } catch (...) {
        LogException(llError, "Failed to end the deletion", *CurrentException());
      }
    }
  } endDelete{this};

  // The listed links go before the nodes, so the sweeps below no longer meet them in the port
  // lists and make no second undo point for them.
  for (const Ref<IQZModelNodeLink>& link : Links) {
    // The point is taken while the link still exists, since the backup has to read it. The same
    // order holds in the sweep.
    if (service) service->CreateBackupPoint(link.get(), IQZDeleteLinkBackupManager::IID);
    DeleteLinkObject(link.get());
  }
  for (const Ref<IQZModelNode>& intf : Nodes) {
    TQZModelNode* node = NodeObjectOf(intf.get());
    if (!node || node->WorkFlow() != this)
      CreateSenderError(this, SRequestedNodeNotInWorkFlow)->Raise();
    // With backup the links go as points of their own, so that an undo brings them back with
    // the node.
    auto sweep = [&service](std::vector<Ref<IQZWorkFlowLink>> links) {
      for (auto it = links.rbegin(); it != links.rend(); ++it) {
        Ref<IQZModelNodeLink> link;
        if (!Supports(it->get(), link) || !link->get_Behaviors().Contains(lbAutoDelete)) continue;
        if (service) service->CreateBackupPoint(link.get(), IQZDeleteLinkBackupManager::IID);
        DeleteLinkObject(link.get());
      }
    };
    // The casts give both lists one common type, which the braced list needs. Either list may be
    // null, hence the test in the inner loop.
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->InputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceInputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        sweep(InputLinksOf(ports->PortAt(p)));
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->OutputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceOutputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(ports->PortAt(p))) {
          // An output port can feed many links, so they are copied out before the sweep starts
          // deleting from the port.
          std::vector<Ref<IQZWorkFlowLink>> links;
          for (int32_t k = 0; out->OutputLinks() && k < out->OutputLinks()->Count(); ++k)
            links.emplace_back(out->OutputLinks()->GetItemRaw(k));
          sweep(std::move(links));
        }
    // The references and the backup listeners are dealt with while the node is still in the
    // workflow; its removal comes last.
    if (DeleteReferences) DeleteReferringVendorOf(node->GetGlobalNodeID(), false, WithBackup);
    if (fOnBackupModelNode) fOnBackupModelNode->Notify(intf.get(), WithBackup);
    ModelNodes()->DeleteModelNodeBackup(intf.get(), WithBackup);
  }
}

void TQZModelWorkFlow::DeleteAnnotations(const std::vector<Ref<IQZModelAnnotation>>& Annotations,
                                         bool WithBackup) {
  // One container spans the whole list. Without backup it gets a null service, and the same flag
  // tells the collection how to delete each annotation.
  TQZBackupContainerScope container(WithBackup ? GetConfigBackupService() : nullptr,
                                    SElementsDeleted);
  for (const Ref<IQZModelAnnotation>& annotation : Annotations)
    AnnotationsObject()->DeleteAnnotation(annotation.get(), WithBackup);
}

// ---------------------------------------------------------------------------------------
// Moving

std::vector<TQZPointFloat> TQZModelWorkFlow::MoveItemsToAnchor(
    std::span<IQZModelNode* const> nodes, std::span<IQZModelAnnotation* const> annotations,
    TQZPointFloat anchor, bool center) {
  // Nodes come first, then annotations, and the result follows this order. Items without a
  // position are dropped, so the result can be shorter than the two inputs together and its
  // indexes then no longer match theirs.
  std::vector<Ref<IQZBlockPosition>> items;
  for (IQZModelNode* node : nodes)
    if (Ref<IQZBlockPosition> p = PositionOf(node)) items.push_back(std::move(p));
  for (IQZModelAnnotation* annotation : annotations)
    if (Ref<IQZBlockPosition> p = PositionOf(annotation)) items.push_back(std::move(p));
  std::vector<TQZPointFloat> result;
  if (items.empty()) return result;
  // Starting from the largest double lets the first item replace it on both axes.
  TQZPointFloat least{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  TQZPointFloat sum;
  for (const Ref<IQZBlockPosition>& item : items) {
    const double x = item->get_Left(), y = item->get_Top();
    least = {std::min(least.X, x), std::min(least.Y, y)};
    sum = {sum.X + x, sum.Y + y};
  }
  // Finds the shift for one axis. Take left edges 100 and 200. Anchor 300 without centring shifts
  // by 200, giving 300 and 400. With centring the mean of 150 goes to the anchor: the shift is
  // 150, giving 250 and 350. Centred on anchor 100 the shift would be -50 and the smallest edge
  // 50, below 70, so the shift becomes -30, giving 70 and 170.
  auto offset = [&](double anchorValue, double total, double smallest) {
    if (!center) return anchorValue - smallest;
    const double shift = anchorValue - total / static_cast<double>(items.size());
    return shift + smallest < kMinCenteredPosition ? kMinCenteredPosition - smallest : shift;
  };
  // The axes are worked out separately, so one can be held back at the edge while the other is
  // centred. All items get the same shift, which keeps their layout relative to one another.
  const TQZPointFloat by{offset(anchor.X, sum.X, least.X), offset(anchor.Y, sum.Y, least.Y)};
  for (const Ref<IQZBlockPosition>& item : items) {
    const TQZPointFloat moved{item->get_Left() + by.X, item->get_Top() + by.Y};
    item->SetPosition(moved.X, moved.Y);
    result.push_back(moved);
  }
  return result;
}

std::vector<TQZPointFloat> TQZModelWorkFlow::MoveListedItemsToAnchor(
    IQZModelNodeList* Nodes, IQZModelAnnotationList* Annotations, const TQZPointFloat& Anchor,
    bool Center) {
  // These vectors hold the references that keep the items alive while the plain pointers made
  // below are in use. A null list counts as an empty one.
  std::vector<Ref<IQZModelNode>> nodes;
  for (int32_t i = 0, n = Nodes ? Nodes->get_Count() : 0; i < n; ++i)
    nodes.push_back(Nodes->getItem(i));
  std::vector<Ref<IQZModelAnnotation>> annotations;
  for (int32_t i = 0, n = Annotations ? Annotations->get_Count() : 0; i < n; ++i)
    annotations.push_back(Annotations->getItem(i));
  std::vector<IQZModelNode*> nodePointers;
  for (const Ref<IQZModelNode>& node : nodes) nodePointers.push_back(node.get());
  std::vector<IQZModelAnnotation*> annotationPointers;
  for (const Ref<IQZModelAnnotation>& annotation : annotations)
    annotationPointers.push_back(annotation.get());
  return MoveItemsToAnchor(nodePointers, annotationPointers, Anchor, Center);
}

// ---------------------------------------------------------------------------------------
// Supernodes

Ref<IQZModelWorkFlowSubModelComposer> TQZModelWorkFlow::CreateSubModelComposer(IQZModelUnit* unit) {
  // The composer comes from a maker in the registered control hooks; without hooks or without a
  // maker an error is raised instead of a null being returned.
  const TQZModelControlHooks* hooks = ModelControlHooks();
  TQZSubModelComposerMaker maker = hooks ? hooks->Composer : nullptr;
  if (!maker) CreateAbstractError(this, "CreateSubModelComposer")->Raise();
  return maker(unit);
}

Ref<IQZModelUnit> TQZModelWorkFlow::GetModelUnit() {
  // Stays null when the scope offers no model unit; the callers take that as "not possible here"
  // and return quietly.
  Ref<IQZModelUnit> unit;
  ScopeFindObject(GetScope(), unit);
  return unit;
}

Ref<IQZModelNode> TQZModelWorkFlow::ComposeGenericModel(
    const std::vector<Ref<IQZModelNode>>& Nodes,
    const std::vector<Ref<IQZModelAnnotation>>& Annotations, bool WithBackup) {
  // An empty selection or a missing model unit gives null with no error, so callers have to test
  // the result.
  if (Nodes.empty() && Annotations.empty()) return nullptr;
  Ref<IQZModelUnit> unit = GetModelUnit();
  if (!unit) return nullptr;
  Ref<IQZModelWorkFlowSubModelComposer> composer = CreateSubModelComposer(unit.get());
  Ref<IQZModelNode> supernode;
  // Ports and links that could not be made are reported once the supernode stands, and it
  // stays: its point comes first, so that the composition can be undone.
  TQZQueuedExceptionsBlock failures;
  try {
    {
      // Both update scopes sit in a block of their own, so the collections have finished updating
      // before the undo point is made.
      TQZCollectionUpdateScope nodesUpdate(ModelNodes());
      TQZCollectionUpdateScope annotationsUpdate(AnnotationsObject());
      supernode = composer->Compose(Nodes, Annotations);
    }
    if (WithBackup && supernode)
      GetConfigBackupService()->CreateBackupPoint(supernode.get(),
                                                  IQZComposeGenericModelBackupManager::IID);
  } catch (...) {
    // An exception that ends the composition is handed to the block together with whatever was
    // queued before it, so the earlier failures are not lost.
    failures.EndWithCurrent(qeaQueueRaise);
    throw;
  }
  failures.End(qeaQueueRaise);
  return supernode;
}

Ref<IQZModelWorkflowItems> TQZModelWorkFlow::ExplodeGenericModel(IQZModelNode* Supernode,
                                                                 bool WithBackup) {
  if (!Supernode) return nullptr;
  Ref<IQZModelUnit> unit = GetModelUnit();
  if (!unit) return nullptr;
  Ref<IQZModelWorkFlowSubModelComposer> composer = CreateSubModelComposer(unit.get());
  // A node that is no supernode is left alone, with no point and no error.
  if (!composer->CanExpand(Supernode)) return nullptr;
  Ref<IQZConfigBackupService> service = WithBackup ? GetConfigBackupService() : nullptr;
  TQZBackupContainerScope container(service,
                                    Format(SSupernodeExpanded, {Supernode->get_DisplayName()}));
  // The point is made before the expansion, while the supernode is still whole. Whether it is kept
  // is decided afterwards.
  if (service) service->CreateBackupPoint(Supernode, IQZExplodeGenericModelBackupManager::IID);
  // The name and a reference are kept because the expansion can remove the supernode, while the
  // message and the check in partial() still need them.
  const std::string name = Supernode->get_DisplayName();
  const Ref<IQZModelNode> held(Supernode);
  // A supernode that kept a node which could not come out stands beside the nodes that did:
  // composing those again would make a second supernode, so the expansion has no undo point.
  // What could not come out is reported once the point is settled, with no block of the
  // caller as well.
  const auto partial = [&] {
    // True only if something changed, an undo point is at stake, and the supernode is neither
    // disposed nor out of this workflow. Without backup there is no point to lose, so the answer
    // is false.
    if (!composer->get_Changed() || !service || qz::IsDisposed(held.get())) return false;
    TQZModelNode* standing = NodeObjectOf(held.get());
    return standing && standing->WorkFlow() == this;
  };
  Ref<IQZModelWorkflowItems> items;
  TQZQueuedExceptionsBlock failures;
  try {
    // Declared inside the try, so the update has ended before the handler or the code below looks
    // at the workflow.
    TQZCollectionUpdateScope update(ModelNodes());
    items = composer->Expand(Supernode);
  } catch (...) {
    if (partial()) {
      // The point is dropped before the message is queued, so the report matches the state of the
      // undo list.
      container.Finish(true);
      QueueOrRaise(*CreateErrorFmt(SSupernodeExpansionNotUndoable, {name}), false);
    }
    failures.EndWithCurrent(qeaQueueRaise);
    throw;
  }
  // Three outcomes follow. Nothing changed: the point is dropped without a message. Everything
  // came out: the point stays. Something changed but the supernode still stands: the point is
  // dropped and the message says that the expansion cannot be undone.
  const bool kept = partial();
  container.Finish(!composer->get_Changed() || kept);
  if (kept) QueueOrRaise(*CreateErrorFmt(SSupernodeExpansionNotUndoable, {name}), false);
  failures.End(qeaQueueRaise);
  return items;
}

// ---------------------------------------------------------------------------------------
// Dependent nodes and service links

bool TQZModelWorkFlow::ReachesDependenceMaster(TQZModelNode* master) {
  // A service link finds its source again through the module, so a master of another
  // workflow that the module does not reach (a node of another module, a private node of a
  // supernode) would make a link that no load can restore.
  if (master->WorkFlow() == this) return true;
  Ref<IQZModelUnit> unit = GetModelUnit();
  if (!unit) return false;
  Ref<IQZModelNode> found = unit->FindAvailableNode(master->GetGlobalNodeID());
  // The object itself is compared, not just its identifier: a different node found under the same
  // identifier does not count as the master.
  return found && NodeObjectOf(found.get()) == master;
}

// Links the dependent node to the master its vendor names. It returns quietly if the node is not
// dependent, has no master, cannot reach it, or lacks a port on either side; nothing has been
// added by then. The caller supplies the identity of the link, which lets ReconnectDependentNode
// carry an old one over.
void TQZModelWorkFlow::ConnectDependentNode(IQZModelNode* node, bool behavior, const TGUID& guid) {
  TQZModelNode* dependent = NodeObjectOf(node);
  Ref<IQZDependentModelComponentVendor> vendor = DependentVendorOf(dependent);
  if (!vendor) return;
  TQZModelNode* master =
      NodeObjectOf(vendor->NeedDependenceLink(dependent->GetComponent().get()).get());
  if (!master || !ReachesDependenceMaster(master)) return;
  TQZModelNodeOutputPort* from =
      PortByName(master->ServiceOutputPorts(), kDependentNodeOutputPortName);
  TQZModelNodeInputPort* to = DependencyPortOf(dependent, vendor.get());
  if (!from || !to) return;
  TQZModelNodeServiceLink* link =
      static_cast<TQZModelNodeServiceLink*>(ServiceLinksObject()->AddLinkWithGuid(guid));
  link->SetActivatable(behavior);
  link->SetSourcePort(from);
  link->SetTargetPort(to);
  // Sent after both ends are set, so that listeners find a finished link.
  if (fOnSynchronize) fOnSynchronize->Notify(TQZItemSyncTypes{istAdd, istChange});
}

// Removes the first link at the dependency port and hands its identity back through guid. When
// there is no such link, guid keeps the value the caller gave it and no notification goes out.
void TQZModelWorkFlow::DisconnectDependentNode(IQZModelNode* node, TGUID& guid) {
  TQZModelNode* dependent = NodeObjectOf(node);
  Ref<IQZDependentModelComponentVendor> vendor = DependentVendorOf(dependent);
  TQZModelNodeInputPort* port = vendor ? DependencyPortOf(dependent, vendor.get()) : nullptr;
  std::vector<Ref<IQZWorkFlowLink>> links = port ? InputLinksOf(port) : decltype(links){};
  if (links.empty()) return;
  if (auto* link = dynamic_cast<TQZWorkFlowLink*>(links.front().get())) guid = link->Guid();
  DeleteLinkObject(links.front().get());
  if (fOnSynchronize) fOnSynchronize->Notify(TQZItemSyncTypes{istChange, istDelete});
}

// Tells whether the first link at the dependency port starts at the output port of the master that
// the vendor names now. A link to some other node gives false, as does a missing link or master.
bool TQZModelWorkFlow::IsLinkedToOwnMaster(TQZModelNode* dependent) {
  Ref<IQZDependentModelComponentVendor> vendor = DependentVendorOf(dependent);
  TQZModelNodeInputPort* port = vendor ? DependencyPortOf(dependent, vendor.get()) : nullptr;
  std::vector<Ref<IQZWorkFlowLink>> links = port ? InputLinksOf(port) : decltype(links){};
  TQZModelNode* master =
      vendor ? NodeObjectOf(vendor->NeedDependenceLink(dependent->GetComponent().get()).get())
             : nullptr;
  if (links.empty() || !master) return false;
  auto* link = dynamic_cast<TQZWorkFlowLink*>(links.front().get());
  TQZModelNodeOutputPort* from =
      PortByName(master->ServiceOutputPorts(), kDependentNodeOutputPortName);
  // SameInstance is used because two interface pointers to one object may hold different
  // addresses.
  return link && from &&
         SameInstance(link->SourcePort().get(), static_cast<IQZWorkFlowOutputPort*>(from));
}

// Replaces the dependency link by removing it and making it again. Whether to keep its identity
// must be decided before the removal, since IsLinkedToOwnMaster reads the link that is about to
// go.
void TQZModelWorkFlow::ReconnectDependentNode(IQZModelNode* node, bool behavior, bool newGuid) {
  // A link keeps its identity while nodes move between workflows, and while a load (an undo
  // or redo among them) re-makes a link that already joins the node to its master: the
  // restored link is the one the backup points know.
  const bool keep =
      ContextHasValue(IQZModelNodesMoveContext::IID) ||
      (ContextHasValue(IQZLoadConfigContext::IID) && IsLinkedToOwnMaster(NodeObjectOf(node)));
  TGUID guid{};
  DisconnectDependentNode(node, guid);
  // Suppose the old link had identity G. During a move G is passed on, whatever newGuid says.
  // Outside a move or load G is dropped, and newGuid then decides whether a random one takes its
  // place. If there was no old link, newGuid decides in the same way even during a move.
  if (!keep) guid = TGUID{};
  if (newGuid && guid == TGUID{}) guid = NewRandomGuid();
  ConnectDependentNode(node, behavior, guid);
}

// Any link at the dependency port counts here, whichever node it comes from; IsLinkedToOwnMaster
// is the stricter test.
bool TQZModelWorkFlow::IsDependentNodeLinked(IQZModelNode* node) {
  TQZModelNode* dependent = NodeObjectOf(node);
  Ref<IQZDependentModelComponentVendor> vendor = DependentVendorOf(dependent);
  TQZModelNodeInputPort* port = vendor ? DependencyPortOf(dependent, vendor.get()) : nullptr;
  return port && !InputLinksOf(port).empty();
}

void TQZModelWorkFlow::ConnectComponentOutputPort(IQZModelNode* node,
                                                  IQZModelNodeInputPort* targetPort, bool newGuid) {
  TQZModelNode* source = NodeObjectOf(node);
  TQZModelNodeOutputPort* from =
      source ? PortByName(source->ServiceOutputPorts(), kComponentOutputPortName) : nullptr;
  Ref<IQZWorkFlowInputPort> to;
  // Both ends are checked before the link is added, so a missing port leaves the collection
  // unchanged.
  if (!from || !targetPort || !Supports(targetPort, to)) return;
  TQZModelNodeLink* link =
      ServiceLinksObject()->AddLinkWithGuid(newGuid ? NewRandomGuid() : TGUID{});
  try {
    link->SetSourcePort(from);
    link->SetTargetPort(to.get());
  } catch (...) {
    // A refused link (a circle, an occupied port) leaves no half-made link behind.
    DeleteLinkObject(QueryItemInterface<IQZWorkFlowLink>(link).get());
    throw;
  }
  if (fOnSynchronize) fOnSynchronize->Notify(TQZItemSyncTypes{istAdd, istChange});
}

// Makes the node the source of the port's service link. A null node removes the link, an existing
// service link is given the new source and so stays the same link object, and a port without one
// gets a new link.
void TQZModelWorkFlow::SetComponentOutputPortSource(IQZModelNodeInputPort* port,
                                                    IQZModelNode* node) {
  auto* object = port ? dynamic_cast<TQZWorkFlowPort*>(port) : nullptr;
  if (!object) return;
  if (!node) {
    DeleteServiceLinkOfPort(port);
    return;
  }
  TQZModelNode* source = NodeObjectOf(node);
  TQZModelNodeOutputPort* from =
      source ? PortByName(source->ServiceOutputPorts(), kComponentOutputPortName) : nullptr;
  // A node without the component output port leaves the port's present link alone.
  if (!from) return;
  for (const Ref<IQZWorkFlowLink>& held : InputLinksOf(object)) {
    if (!Supports(held.get(), IQZModelNodeServiceLink::IID)) continue;
    // Checked as every link: a circle is refused and the link keeps its source.
    if (auto* link = dynamic_cast<TQZWorkFlowLink*>(held.get())) link->SetSourcePort(from);
    if (fOnSynchronize) fOnSynchronize->Notify(TQZItemSyncTypes{istChange});
    // The first service link found settles the matter; a new link is made only when the loop finds
    // none.
    return;
  }
  ConnectComponentOutputPort(node, port, false);
}

// Removes the first service link at the port and leaves its other links in place. The notification
// at the end is sent even if nothing was found.
void TQZModelWorkFlow::DeleteServiceLinkOfPort(IQZModelNodeInputPort* port) {
  auto* object = port ? dynamic_cast<TQZWorkFlowPort*>(port) : nullptr;
  for (const Ref<IQZWorkFlowLink>& link :
       object ? InputLinksOf(object) : decltype(InputLinksOf(object)){})
    if (Supports(link.get(), IQZModelNodeServiceLink::IID)) {
      DeleteLinkObject(link.get());
      break;
    }
  if (fOnSynchronize) fOnSynchronize->Notify(TQZItemSyncTypes{istChange, istDelete});
}

// Resolves references that are still open, in this workflow and in the workflows nested in its
// nodes.
void TQZModelWorkFlow::RestoreReferences() {
  TQZModelNodes* nodes = ModelNodes();
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    // A node below mnsInactive gets one attempt at its deferred initialization; if it is still
    // below that afterwards it is skipped, and its inner workflow with it.
    if (node->Status() < mnsInactive) node->DeferredInitialize(false);
    if (node->Status() < mnsInactive) continue;
    Ref<IQZModelComponent> component = node->GetComponent();
    if (!component) continue;
    Ref<IQZModelNodeReferenceContainer> container;
    // Restored only while no node is referenced, so a repeated call leaves resolved references as
    // they are. The vendor reference below follows the same rule.
    if (Supports(component.get(), container) && !container->get_ReferencedNode())
      container->RestoreReference();
    Ref<IQZDerivedModelComponentVendorReferenceContainer> vendorContainer;
    if (component && Supports(component.get(), vendorContainer) &&
        !vendorContainer->get_ReferencedVendor())
      vendorContainer->RestoreReferencedVendor();
    // Goes down into a nested workflow. The comparison with this stops a component that hands back
    // the very workflow it sits in from causing endless recursion.
    Ref<IQZModelInnerWorkFlowContainer> inner;
    if (component && Supports(component.get(), inner))
      if (Ref<IQZModelWorkFlow> flow = inner->GetInnerWorkFlow())
        if (auto* innerFlow = dynamic_cast<TQZModelWorkFlow*>(flow.get()); innerFlow != this)
          innerFlow->RestoreReferences();
  }
}

}  // namespace qz
