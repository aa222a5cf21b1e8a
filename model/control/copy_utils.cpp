/*
 * Copies or moves workflow nodes, with their visualisers, derived vendors and annotations, from
 * one module to another. The entry points all go through ProcessItems, which opens the target's
 * updates and backup container, runs RunCopy or RunMove, then makes names unique and records the
 * additions. Both paths save the sources to storage, load copies from it in the target and then
 * resolve references and links; a move deletes a source only after its copy has loaded. A move
 * that fails without force is run backwards, after which ForceRepeatMoveItems may be called once.
 * All steps share fContext, which must be built before it is prepared.
 */
#include "model/control/copy_utils.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "config/config_backup.h"
#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"
#include "model/control/derived_vendor.h"
#include "model/control/supernode.h"
#include "model/workflow/blocks.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/collection_update.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_reports.h"
#include "model/workflow/model_views.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_links.h"
#include "model/workflow/node_locking.h"

namespace qz {

namespace {

// A null pointer stays null through the cast, so the result of a lookup can be passed straight in.
IQZModelNode* NodeIntf(TQZModelNode* node) noexcept { return static_cast<IQZModelNode*>(node); }

// Null comes back for a missing unit, a unit without a workflow and a workflow of another
// implementation alike. The pointer outlives the local reference, so it is good only while the
// unit keeps its workflow.
TQZModelWorkFlow* WorkFlowOfUnit(IQZModelUnit* unit) {
  Ref<IQZModelWorkFlow> flow = unit ? unit->get_WorkFlow() : nullptr;
  return flow ? dynamic_cast<TQZModelWorkFlow*>(flow.get()) : nullptr;
}

// The update bracket of a module's vendor list.
class TVendorsUpdate {
 public:
  // A unit that is null or of another implementation leaves fUnit null, and the whole bracket then
  // does nothing.
  explicit TVendorsUpdate(IQZModelUnit* unit)
      : fUnit(unit ? dynamic_cast<TQZModelUnit*>(unit) : nullptr) {
    if (fUnit) fUnit->BeginUpdate(fCookie);
  }
  // The update is ended only if BeginUpdate handed out a cookie. An exception must not leave a
  // destructor, which may be running while another one unwinds, so a failure here is logged and
  // goes no further.
  ~TVendorsUpdate() {
    try {
      if (fUnit && fCookie) fUnit->EndUpdate(fCookie, true);
    } catch (...) {
      LogException(llError, "Failed to end the vendors' update", *CurrentException());
    }
  }
  // Two objects with the same cookie would end one update twice, so the bracket cannot be copied.
  TVendorsUpdate(const TVendorsUpdate&) = delete;
  TVendorsUpdate& operator=(const TVendorsUpdate&) = delete;

 private:
  TQZModelUnit* fUnit;
  Ref<IQZUpdateCookie> fCookie;
};

// The supernode whose inner module unit is (nil for a top-level module).
TQZModelNode* OwnerNodeOf(IQZModelUnit* unit) {
  auto* generic = unit ? dynamic_cast<TQZModelGenericUnit*>(unit) : nullptr;
  TQZModelGenericWorkFlow* flow = generic ? generic->InnerWorkFlow() : nullptr;
  TQZModelGenericComponent* supernode = flow ? flow->Supernode() : nullptr;
  return supernode ? supernode->OuterNode() : nullptr;
}

// Null means that there is no vendor, that it has no base component, or that the base component
// does not resolve to a node.
Ref<IQZModelNode> BaseNodeOf(IQZDerivedModelComponentVendor* vendor) {
  Ref<IQZModelComponent> base = vendor ? vendor->get_BaseComponent() : nullptr;
  Ref<IQZModelNode> node;
  if (!base || !ScopeTryGetObject(base.get(), node)) return nullptr;
  return node;
}

// The next vendor down a chain of derived vendors (nil where the chain ends). A vendor that
// no module lists any more cannot be followed: it was deleted while something still used it.
Ref<IQZDerivedModelComponentVendor> NextInChain(IQZDerivedModelComponentVendor* vendor,
                                                TQZModelNode* referring) {
  // A vendor that does not offer the component vendor interface is treated like one that is listed
  // nowhere: both raise, with a placeholder caption if the vendor has none.
  Ref<IQZModelComponentVendor> intf =
      Ref<IQZDerivedModelComponentVendor>(vendor).As<IQZModelComponentVendor>();
  if (!intf || IsDerivedVendorListedNowhere(intf.get())) {
    std::string caption = vendor->get_Caption();
    if (caption.empty()) caption = SUnknownComponent.Text();
    // When the referring node is known the message names it as well; otherwise it names the
    // missing vendor alone.
    if (referring)
      CreateErrorFmt(SDerivedReferencedNotFound, {caption, referring->GetDisplayName()})->Raise();
    CreateErrorFmt(SDerivedNotFound, {caption})->Raise();
  }
  // Null here is the regular end of the chain and is what stops the callers' loops.
  return vendor->get_BaseDerivedVendor();
}

// The nodes ordered so that every node comes before the nodes of the set that feed it: a
// deletion in this order never hands a changed input down a chain that goes next.
std::vector<Ref<IQZModelNode>> DownstreamFirst(const std::vector<Ref<IQZModelNode>>& nodes) {
  // For A feeding B feeding C, all in the set, the answer is C, B, A: A is pushed with target B, B
  // with target C, and C has no targets, so it is placed first and the others follow as the stack
  // unwinds. Entries that no longer resolve to a node object are dropped.
  std::unordered_set<TQZModelNode*> members, visited;
  for (const Ref<IQZModelNode>& node : nodes)
    if (TQZModelNode* object = ModelNodeObject(node.get())) members.insert(object);
  std::vector<Ref<IQZModelNode>> ordered;
  // Follows the links of both the regular and the service output ports, but keeps just the targets
  // that are in the set. A node fed through two links is found twice; the visited set filters that
  // out later.
  auto targets = [&](TQZModelNode* node) {
    std::vector<TQZModelNode*> found;
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->OutputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceOutputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(ports->PortAt(p)))
          for (int32_t k = 0; out->OutputLinks() && k < out->OutputLinks()->Count(); ++k) {
            auto* link = dynamic_cast<TQZWorkFlowLink*>(out->OutputLinks()->GetItemRaw(k));
            auto* target = link && link->TargetPort()
                               ? dynamic_cast<TQZModelNode*>(GetPortNode(link->TargetPort().get()))
                               : nullptr;
            if (target && members.contains(target)) found.push_back(target);
          }
    return found;
  };
  for (const Ref<IQZModelNode>& start : nodes) {
    TQZModelNode* first = ModelNodeObject(start.get());
    // A start already reached from an earlier one has its place by now. The insertion also marks
    // the node before its targets are walked, so a loop of links cannot run forever.
    if (!first || !visited.insert(first).second) continue;
    // Depth first, each node placed after everything below it.
    std::vector<std::pair<TQZModelNode*, std::vector<TQZModelNode*>>> stack;
    stack.emplace_back(first, targets(first));
    while (!stack.empty()) {
      // These names refer into the last stack entry, and emplace_back below may reallocate the
      // stack. That is why the child is taken out and popped first, and why neither name may be
      // used after the push.
      auto& [node, next] = stack.back();
      if (next.empty()) {
        ordered.emplace_back(NodeIntf(node));
        stack.pop_back();
        continue;
      }
      TQZModelNode* child = next.back();
      next.pop_back();
      if (visited.insert(child).second) stack.emplace_back(child, targets(child));
    }
  }
  return ordered;
}

// Deletes nodes of a module without backup points: the workflow's nodes downstream first, then
// the connection nodes from the module's connections (the nodes derived from them went first).
void DeleteModuleNodes(IQZModelUnit* unit, const std::vector<Ref<IQZModelNode>>& nodes) {
  // The split is needed because the two kinds live in different workflows of the module, and
  // because derived nodes have to be gone before the connection they were made of.
  std::vector<Ref<IQZModelNode>> flowNodes, connectionNodes;
  for (const Ref<IQZModelNode>& node : nodes)
    (IsConnectionNode(node.get()) ? connectionNodes : flowNodes).push_back(node);
  if (!flowNodes.empty())
    if (TQZModelWorkFlow* flow = WorkFlowOfUnit(unit))
      flow->DeleteItems(DownstreamFirst(flowNodes), {}, false, false);
  if (!connectionNodes.empty())
    if (TQZModelWorkFlow* connections = ConnectionsOf(unit))
      connections->DeleteItems(connectionNodes, {}, false, false);
}

// The link from a base node to a node made of it: the workflow makes it again whenever the node
// is bound to its vendor, so an undo leaves it to the workflow.
bool IsDependenceLink(IUnknown* link) {
  // Told by two signs together: the link is a service link, and its source port carries the
  // reserved name for dependent nodes. A null link or one without a source port answers false.
  auto* service = link ? dynamic_cast<TQZModelNodeServiceLink*>(link) : nullptr;
  auto* source = service && service->SourcePort()
                     ? dynamic_cast<TQZWorkFlowPort*>(service->SourcePort().get())
                     : nullptr;
  return source && source->Name() == kDependentNodeOutputPortName;
}

// The links are gathered into a list that holds references, so a caller can go through them
// without depending on the port's live list. A port that is not an output port gives an empty
// list.
std::vector<Ref<IQZWorkFlowLink>> OutputLinksOf(TQZWorkFlowPort* port) {
  std::vector<Ref<IQZWorkFlowLink>> links;
  if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(port))
    for (int32_t k = 0; out->OutputLinks() && k < out->OutputLinks()->Count(); ++k)
      links.emplace_back(out->OutputLinks()->GetItemRaw(k));
  return links;
}

TQZModelViewNodes* ViewNodesOf(IQZModelUnit* unit) {
  auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit) : nullptr;
  auto* views = module ? dynamic_cast<TQZModelViews*>(module->Views()) : nullptr;
  return views ? views->ViewNodes() : nullptr;
}

// While nodes move, the visualisers of the source module (and those inside the moved
// supernodes) leave their reports alone: a visualiser deleted with its source node is made
// again in the target under its identity, and the reports of the package find it there
// afterwards.
class TViewsSuspension {
 public:
  // Suspension happens in the constructor, before a node is touched. The guard keeps its own
  // reference to the source module, because the context may swap source and target during a move
  // back while the module to resume stays the same.
  explicit TViewsSuspension(TQZCopyUtilsContext& context)
      : fSource(context.SourceModule), fSourceViews(ViewNodesOf(fSource.get())) {
    if (fSourceViews) fSourceViews->SuspendDependents();
    for (TQZCopyUtilsNodeInfo* info : context.NodeInfos.SelectedTopLevel())
      if (info->IsSupernode && ModelNodeObject(info->Source.get())) {
        // Remembered so that the destructor resumes exactly the supernodes that were suspended
        // here, and not whatever the context lists by then.
        fSupernodes.push_back(info->Source);
        Walk(info->Source.get(), true);
      }
  }
  ~TViewsSuspension() {
    try {
      // The supernodes that did not move keep their own visualisers talking again.
      for (const Ref<IQZModelNode>& node : fSupernodes)
        if (ModelNodeObject(node.get())) Walk(node.get(), false);
      // The view list is held as a plain pointer, so it is used only if the module still answers
      // with that very object. Otherwise it was replaced or is gone, and there is nothing to
      // resume.
      if (fSourceViews && ViewNodesOf(fSource.get()) == fSourceViews)
        fSourceViews->ResumeDependents();
      // This comes after the visualisers are resumed, so that the reports are bound to views that
      // respond again.
      Ref<IQZModelReports> reports;
      if (fSource && ScopeTryGetObject(fSource.get(), reports) && reports)
        reports->RestoreViewNodes(false);
    } catch (...) {
      LogException(llError, "Failed to bind the reports to the moved views", *CurrentException());
    }
  }
  TViewsSuspension(const TViewsSuspension&) = delete;
  TViewsSuspension& operator=(const TViewsSuspension&) = delete;

 private:
  // Goes down through every nested level: each inner node is tried as a supernode, and one without
  // an inner workflow ends its branch at once. Suspending and resuming take the same route, so the
  // calls pair up for a supernode whose content did not change.
  static void Walk(IQZModelNode* supernode, bool suspend) {
    TQZModelWorkFlow* inner = SupernodeInnerWorkFlow(supernode);
    if (!inner) return;
    if (TQZModelViewNodes* views = ViewNodesOf(inner->GetModelUnit().get())) {
      if (suspend)
        views->SuspendDependents();
      else
        views->ResumeDependents();
    }
    for (int32_t i = 0; i < inner->ModelNodes()->GetCount(); ++i)
      Walk(static_cast<IQZModelNode*>(inner->ModelNodes()->ModelNodeAt(i)), suspend);
  }
  // This reference keeps the module reachable until the destructor has compared and resumed its
  // views.
  Ref<IQZModelUnit> fSource;
  TQZModelViewNodes* fSourceViews;
  std::vector<Ref<IQZModelNode>> fSupernodes;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Answers

TQZModelWorkFlowItemList::TQZModelWorkFlowItemList(std::vector<Ref<IQZModelNode>> nodes,
                                                   std::vector<Ref<IQZModelAnnotation>> annotations)
    : fNodes(static_cast<IQZModelNodeList*>(Make<TQZModelNodeList>(std::move(nodes)).get())),
      fAnnotations(static_cast<IQZModelAnnotationList*>(
          Make<TQZModelAnnotationList>(std::move(annotations)).get())) {}

// A null argument, a missing list and a list of another implementation all give an empty vector,
// so callers can loop over the answer without a check.
std::vector<Ref<IQZModelNode>> NodesOf(IQZModelWorkflowItems* items) {
  Ref<IQZModelNodeList> list = items ? items->get_ModelNodeList() : nullptr;
  auto* object = list ? dynamic_cast<TQZModelNodeList*>(list.get()) : nullptr;
  return object ? object->Items() : std::vector<Ref<IQZModelNode>>{};
}

std::vector<Ref<IQZModelAnnotation>> AnnotationsOf(IQZModelWorkflowItems* items) {
  Ref<IQZModelAnnotationList> list = items ? items->get_ModelAnnotationList() : nullptr;
  auto* object = list ? dynamic_cast<TQZModelAnnotationList*>(list.get()) : nullptr;
  return object ? object->Items() : std::vector<Ref<IQZModelAnnotation>>{};
}

// ---------------------------------------------------------------------------------------
// The object

TQZModelItemsCopyUtils::TQZModelItemsCopyUtils(IQZModelUnit* source, IQZModelUnit* target)
    : fContext(Ref<IQZModelUnit>(source), Ref<IQZModelUnit>(target)) {}

// Both modules are checked before anything is built, and a disposed module counts as not found.
// The helper is written as qz::Make because the plain name means this method inside the class.
Ref<IQZModelItemsCopyUtils> TQZModelItemsCopyUtils::Make(IQZModelUnit* source,
                                                         IQZModelUnit* target) {
  if (!source || qz::IsDisposed(source)) CreateError(SSourceModuleNotFound.Text())->Raise();
  if (!target || qz::IsDisposed(target)) CreateError(STargetModuleNotFound.Text())->Raise();
  Ref<TQZModelItemsCopyUtils> utils = qz::Make<TQZModelItemsCopyUtils>(source, target);
  return Ref<IQZModelItemsCopyUtils>(static_cast<IQZModelItemsCopyUtils*>(utils.get()));
}

// Null when the module's workflow cannot be reached; the callers then go on without recording
// backup points.
Ref<IQZConfigBackupService> TQZModelItemsCopyUtils::BackupServiceOf(IQZModelUnit* unit) const {
  TQZModelWorkFlow* flow = WorkFlowOfUnit(unit);
  return flow ? flow->GetConfigBackupService() : nullptr;
}

Ref<IQZModelWorkflowItems> TQZModelItemsCopyUtils::CopyItems(
    const std::vector<Ref<IQZModelNode>>& Nodes,
    const std::vector<Ref<IQZModelAnnotation>>& Annotations, bool CreateBackupPoint) {
  return ProcessItems(Nodes, Annotations, TMode::Copy, CreateBackupPoint);
}

// If an unforced move fails, the objects are moved back and an error is raised. The same object
// may then be asked to repeat the move through ForceRepeatMoveItems, so the caller should keep it.
Ref<IQZModelWorkflowItems> TQZModelItemsCopyUtils::MoveItems(
    const std::vector<Ref<IQZModelNode>>& Nodes,
    const std::vector<Ref<IQZModelAnnotation>>& Annotations, bool CreateBackupPoint) {
  return ProcessItems(Nodes, Annotations, TMode::Move, CreateBackupPoint);
}

// In a forced move errors are queued and raised at the end, and whatever did move stays in the
// target. AfterLoad is called once the copies are loaded, before their references are resolved and
// before the sources are deleted.
Ref<IQZModelWorkflowItems> TQZModelItemsCopyUtils::ForceMoveItems(
    const std::vector<Ref<IQZModelNode>>& Nodes,
    const std::vector<Ref<IQZModelAnnotation>>& Annotations, bool CreateBackupPoint,
    bool MoveAllVendors, IQZNotifyDelegate* AfterLoad) {
  fForced = true;
  fMoveAllVendors = MoveAllVendors;
  fAfterLoad = Ref<IQZNotifyDelegate>(AfterLoad);
  return ProcessItems(Nodes, Annotations, TMode::ForcedMove, CreateBackupPoint);
}

// The permission is granted in MoveSteps after an unforced move has failed. It is taken away here
// before the work starts, and a forced run does not grant it again, so one failed move allows one
// repeat.
Ref<IQZModelWorkflowItems> TQZModelItemsCopyUtils::ForceRepeatMoveItems() {
  if (!fAllowRepeat) CreateSenderError(this, SRepeatedForcedMoveForbidden.Text())->Raise();
  fForced = true;
  fRepeatPending = true;
  fAllowRepeat = false;
  // The modules are swapped back first, so that the brackets and the point are the target's.
  fContext.PrepareRepeat();
  // The lists are empty because RunMove skips building the context while a repeat is pending: the
  // items of the first attempt are still in it. The choice about the backup point is also that of
  // the first attempt.
  return ProcessItems({}, {}, TMode::ForcedMove, fCreateBackupPoint);
}

Ref<IQZModelWorkflowItems> TQZModelItemsCopyUtils::ProcessItems(
    const std::vector<Ref<IQZModelNode>>& nodes,
    const std::vector<Ref<IQZModelAnnotation>>& annotations, TMode mode, bool createBackupPoint) {
  // Kept in a field because ExecuteMove needs it for the deletions and a later repeat takes it
  // over.
  fCreateBackupPoint = createBackupPoint;
  TQZModelWorkFlow* target = WorkFlowOfUnit(fContext.TargetModule.get());
  if (!target) CreateError(STargetModuleNotFound.Text())->Raise();
  // Without a wish for a backup point, or without a service to make one, this stays null and no
  // additions are registered below.
  Ref<IQZConfigBackupService> service =
      createBackupPoint ? BackupServiceOf(fContext.TargetModule.get()) : nullptr;
  TQZBackupContainerScope container(service, mode == TMode::Copy ? SNodesCopied : SNodesMoved);
  std::vector<Ref<IQZModelNode>> resultNodes;
  std::vector<Ref<IQZModelAnnotation>> resultAnnotations;
  try {
    // Both updates close when the try block is left, whether normally or by an exception, so they
    // have ended before the names are compared and before the additions are recorded.
    TQZCollectionUpdateScope nodesUpdate(target->ModelNodes());
    TQZCollectionUpdateScope annotationsUpdate(target->AnnotationsObject());
    if (mode == TMode::Copy) {
      RunCopy(nodes, annotations);
    } else if (!RunMove(nodes, annotations)) {
      // RunMove answers false when source and target are the same module. Nothing has changed
      // then, so the empty point is dropped and the caller gets its own items back.
      container.Finish(true);
      return Ref<IQZModelWorkflowItems>(static_cast<IQZModelWorkflowItems*>(
          qz::Make<TQZModelWorkFlowItemList>(nodes, annotations).get()));
    }
    resultNodes = fContext.NodeInfos.CopiedNodes();
    resultAnnotations = fContext.AnnotationInfos.CopiedAnnotations();
  } catch (...) {
    // A failed operation answers nothing: its point goes with whatever it recorded.
    container.Finish(true);
    throw;
  }
  // The answered nodes whose names collide with another node of the target get new ones.
  for (const Ref<IQZModelNode>& node : resultNodes)
    if (TQZModelNode* object = ModelNodeObject(node.get()); object && !object->Name().empty())
      if (auto* owner = dynamic_cast<TQZModelNodes*>(object->Collection())) {
        // The object itself is passed along with its name, so that a node does not collide with
        // itself. An unchanged answer means the name was free.
        const std::string unique = owner->MakeUniqueItemName(object, object->Name());
        // A moved node keeps its identity under its new name; a copy takes the name's.
        if (unique != object->Name()) object->SetNameEx(unique, mode == TMode::Copy);
      }
  // Recorded after the renaming, so the points are made of nodes that already bear their final
  // names.
  if (service) RegisterAdditions(resultNodes, resultAnnotations);
  // A run that brought nothing into the target leaves no point behind.
  container.Finish(resultNodes.empty() && resultAnnotations.empty());
  return Ref<IQZModelWorkflowItems>(static_cast<IQZModelWorkflowItems*>(
      qz::Make<TQZModelWorkFlowItemList>(std::move(resultNodes), std::move(resultAnnotations))
          .get()));
}

// ---------------------------------------------------------------------------------------
// Copy

namespace {

// The supernode's own identity is left to the caller; only the nodes below it are renewed. Every
// pair of old and new identity goes through the clone context of the node being copied, so one
// context covers the whole tree.
void RenewInnerGlobalNodeIDs(TQZModelNode* supernode, TQZCloneComponentInitializeContext& clone) {
  TQZModelWorkFlow* inner = SupernodeInnerWorkFlow(NodeIntf(supernode));
  TQZModelNodes* nodes = inner ? inner->ModelNodes() : nullptr;
  for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    TGUID fresh{};
    clone.MapGuid(node->GetGlobalNodeID(), fresh);
    node->SetGlobalNodeID(fresh);
    RenewInnerGlobalNodeIDs(node, clone);
  }
}

}  // namespace

void TQZModelItemsCopyUtils::RunCopy(const std::vector<Ref<IQZModelNode>>& nodes,
                                     const std::vector<Ref<IQZModelAnnotation>>& annotations) {
  // Unlike a move, a copy may have the same module as source and target, so no step here may
  // assume that they differ.
  fContext.Build(nodes, annotations, false, false);
  fContext.Prepare();
  IQZModelUnit* target = fContext.TargetModule.get();
  RunQueued(qeaQueueRaise, [&] {
    TVendorsUpdate vendors(target);
    const std::vector<TQZCopyUtilsNodeInfo*> selected = fContext.NodeInfos.SelectedTopLevel();
    // All sources are saved before the first copy is made. Copies appearing in the target
    // therefore cannot alter what is saved, which matters when the target is also the source.
    for (TQZCopyUtilsNodeInfo* info : selected) {
      info->SaveToStorage();
      for (TQZCopyUtilsViewNodeInfo* view : info->Views) view->SaveToStorage();
    }
    // The connections first: the nodes derived from them and copied with them are made of the
    // copies.
    std::vector<TQZCopyUtilsNodeInfo*> ordered = selected;
    // The partition is stable, so within each group the selection order is kept: node N1,
    // connection C1, node N2, connection C2 becomes C1, C2, N1, N2. The original order stays in
    // "selected" for the port step at the end.
    std::stable_partition(ordered.begin(), ordered.end(), [](TQZCopyUtilsNodeInfo* info) {
      return dynamic_cast<TQZCopyUtilsConnectionNodeInfo*>(info) != nullptr;
    });
    for (TQZCopyUtilsNodeInfo* info : ordered) {
      TQZModelNode* source = ModelNodeObject(info->Source.get());
      // Every copied node gets a clone context of its own, started with the source's identity and
      // registered until the end of the iteration. The loading of the node and the copying of its
      // visualisers both happen within it.
      Ref<TQZCloneComponentInitializeContext> clone = qz::Make<TQZCloneComponentInitializeContext>(
          source ? source->GetGlobalNodeID() : TGUID{});
      TQZCloneContextRegistration registration(clone.get());
      info->CreateCopy(target);
      if (info->LoadCopy()) {
        // A copy is a node of its own: its global identity is new.
        TQZModelNode* copy = ModelNodeObject(info->Copy.get());
        // Replaced only where the copy still bears the source's identity; if loading has already
        // given it another one, that one is kept.
        if (copy && source && copy->GetGlobalNodeID() == source->GetGlobalNodeID()) {
          TGUID fresh{};
          clone->MapGuid(source->GetGlobalNodeID(), fresh);
          copy->SetGlobalNodeID(fresh);
        }
        // So are those of the nodes inside a copied supernode, at every depth.
        if (copy) RenewInnerGlobalNodeIDs(copy, *clone);
      } else if (TQZModelNode* copy = ModelNodeObject(info->Copy.get())) {
        // No half-made copy stays behind.
        if (auto* owner = dynamic_cast<TQZModelNodes*>(copy->Collection()))
          owner->DeleteNodeObject(copy);
        // The cleared reference is what the following steps take as the sign of a failed copy.
        info->Copy = nullptr;
      }
      // Called for a failed copy too, which is why Done has to be taken back just below.
      info->MarkCopied();
      if (info->Copy)
        info->Process();
      else
        info->Done = false;  // nothing to answer for it
      // The visualisers it feeds are copies of their own too.
      for (TQZCopyUtilsViewNodeInfo* view : info->Views) {
        // The visualiser may come out with its original's identity as well, so it gets the same
        // comparison and renewal as the node, through the same clone context.
        fContext.CopyNode(view, target, true);
        TQZModelNode* copy = ModelNodeObject(view->Copy.get());
        TQZModelNode* original = ModelNodeObject(view->Source.get());
        if (copy && original && copy->GetGlobalNodeID() == original->GetGlobalNodeID()) {
          TGUID fresh{};
          clone->MapGuid(original->GetGlobalNodeID(), fresh);
          copy->SetGlobalNodeID(fresh);
        }
      }
    }
    // These steps wait until the loop is over because a copy may refer to another one that is made
    // later in it. References are resolved before links are restored, and the ports are finished
    // last, when the links are in place.
    fContext.ResolveAll();
    fContext.ReportFailures();
    fContext.BindAfterMovedEntries();
    fContext.RestoreInboundServiceLinks();
    fContext.RestoreInnerLinks();
    fContext.FinishPorts(selected);
    // Saved in a pass of their own before the first one is created, for the same reason as the
    // nodes.
    for (const auto& info : fContext.AnnotationInfos.Items()) info->SaveToStorage();
    for (const auto& info : fContext.AnnotationInfos.Items()) {
      if (!info->Storage) continue;  // reported by its save
      info->CreateCopy(target);
      // An annotation that was created but failed to load is removed from the target, and the
      // cleared reference keeps it out of the answer.
      if (!info->LoadCopy() && info->Copy) {
        if (TQZModelWorkFlow* flow = WorkFlowOfUnit(target))
          flow->AnnotationsObject()->DeleteAnnotation(info->Copy.get(), false);
        info->Copy = nullptr;
      }
    }
  });
}

// ---------------------------------------------------------------------------------------
// Move

bool TQZModelItemsCopyUtils::RunMove(const std::vector<Ref<IQZModelNode>>& nodes,
                                     const std::vector<Ref<IQZModelAnnotation>>& annotations) {
  // A repeat goes straight to preparing, with the items of the first attempt. For a move within
  // one module the items are still checked, so deleted ones raise an error and are not handed back
  // as a result.
  if (!fRepeatPending) {
    if (SameInstance(fContext.SourceModule.get(), fContext.TargetModule.get())) {
      for (const Ref<IQZModelNode>& node : nodes)
        if (!ModelNodeObject(node.get())) CreateError(SSourceNodesDeleted.Text())->Raise();
      for (const Ref<IQZModelAnnotation>& annotation : annotations)
        if (!annotation || qz::IsDisposed(annotation.get()))
          CreateError(SSourceAnnotationsDeleted.Text())->Raise();
      return false;
    }
    fContext.Build(nodes, annotations, true, fMoveAllVendors);
  }
  fContext.Prepare();

  // The outermost moved sources stay locked for the whole move (they are deleted by it).
  std::vector<Ref<IQZModelNode>> outermost;
  // A node counts if it is included itself or depends on something included. Only those whose
  // owner does not count are locked: with supernode S and its inner node N both moving, S is
  // listed and N is not, because it goes with S. A source that is not in the source module, as can
  // happen in a repeat, is left out.
  auto qualifies = [](TQZCopyUtilsGraphNode* info) {
    return info && (info->Included || (info->Dependency && info->Dependency->Included));
  };
  for (const auto& info : fContext.NodeInfos.Items())
    if (qualifies(info.get()) && !qualifies(info->Owner) && ModelNodeObject(info->Source.get()) &&
        SameInstance(ModelUnitOf(info->Source.get()).get(), fContext.SourceModule.get()))
      outermost.push_back(info->Source);
  TQZModelWorkFlow* source = WorkFlowOfUnit(fContext.SourceModule.get());
  Ref<IQZModelLockCookie> cookie;
  // The cookie passes to the guard at once, so the lock is released on every way out. The guard
  // sits outside the queued block and therefore outlasts both the move and a move back.
  if (source && !outermost.empty()) source->LockNodes(outermost, lkDelete, cookie);
  TQZModelLockGuard lock(source, std::move(cookie));

  RunQueued(qeaQueueRaise, [&] {
    // Declared first and so destroyed last: the reports are bound again once the move context
    // below is gone.
    TViewsSuspension views(fContext);
    Ref<TQZModelNodesMoveContext> move = qz::Make<TQZModelNodesMoveContext>();
    // While this value is registered, code called from the steps can look it up and tell that
    // nodes are being moved. It also covers the move back, which runs inside MoveSteps.
    TQZContextValueGuard moving(IQZModelNodesMoveContext::IID,
                                static_cast<IQZModelNodesMoveContext*>(move.get()));
    MoveSteps();
  });
  return true;
}

void TQZModelItemsCopyUtils::MoveSteps() {
  // Stands outside the try block on purpose: a failure while checking or saving happens before
  // anything has moved, so there is nothing to move back and no repeat is granted.
  PrepareMove();
  try {
    // The block gathers errors that are queued during the move and is ended on both paths: with
    // the current exception if ExecuteMove throws, plainly if it returns.
    TQZQueuedExceptionsBlock block;
    const TQZQueuedExceptionsAction action = fForced ? qeaQueueRaise : qeaRaise;
    const std::string_view message = fForced ? std::string_view{} : SErrorsWhileNodesMoving.Text();
    try {
      ExecuteMove(false);
    } catch (...) {
      block.EndWithCurrent(action, message);
      throw;
    }
    // Queued errors come out here although ExecuteMove returned. It lies inside the outer try
    // block, so in an unforced move they lead to the move back just as a thrown error does.
    block.End(action, message);
  } catch (...) {
    // A forced move is not undone: its errors go to the caller and the moved objects stay.
    if (fForced) throw;
    // Taken before the move back starts, since the handler inside it deals with a current
    // exception of its own.
    ExceptionPtr error = CurrentException();
    // Everything goes back to where it was; the move may then be repeated by force.
    ExceptionPtr backError;
    try {
      // Preparing the repeat swaps source and target, so the same ExecuteMove carries the objects
      // home. ForceRepeatMoveItems prepares once more to turn the direction forward again.
      fContext.PrepareRepeat();
      RunQueued(qeaRaise, [&] { ExecuteMove(true); });
    } catch (...) {
      LogException(llError, SMoveBackFailed.Text(), *CurrentException());
      OwnedException back = CreateError(SMoveBackFailed.Text());
      back->SetInnerException(CurrentException());
      backError = std::move(back);
    }
    // Granted even if the move back failed, because a repeat skips the nodes that are already in
    // the target.
    fAllowRepeat = true;
    if (backError) {
      // Part of the objects may still be in the target: the caller learns both failures.
      EQZAggregateException canceled(std::string(SOperationCanceled.Text()));
      canceled.AddItem(std::move(error));
      canceled.AddItem(std::move(backError));
      throw canceled;
    }
    // When everything is back in place, the caller gets a cancellation with the original failure
    // as its inner exception.
    OwnedException canceled = CreateError(SOperationCanceled.Text());
    canceled->SetInnerException(std::move(error));
    canceled->Raise();
  }
}

void TQZModelItemsCopyUtils::PrepareMove() {
  const std::vector<TQZCopyUtilsNodeInfo*> selected = fContext.NodeInfos.SelectedTopLevel();
  // A repeat needs no new check: it is allowed only after a first attempt that got past this
  // point.
  if (!fRepeatPending) CheckDestination();
  for (TQZCopyUtilsNodeInfo* info : selected) {
    // In a repeat, a node that never got back already sits in the target, and ExecuteMove will
    // skip it, so its storage is kept. A node in the source is saved again in its present state.
    // The visualisers follow the same rule.
    if (!info->Storage ||
        !SameInstance(ModelUnitOf(info->Source.get()).get(), fContext.TargetModule.get()))
      info->SaveToStorage();
    for (TQZCopyUtilsViewNodeInfo* view : info->Views)
      if (!view->Storage ||
          !SameInstance(ModelUnitOf(view->Source.get()).get(), fContext.TargetModule.get()))
        view->SaveToStorage();
  }
  // Vendors are saved just once and keep that storage through a repeat, whereas annotations are
  // saved again on every attempt.
  for (TQZCopyUtilsDerivedVendorInfo* info : fContext.VendorInfos.SelectedTopLevel())
    if (!info->Storage) info->SaveToStorage();
  for (const auto& info : fContext.AnnotationInfos.Items()) info->SaveToStorage();
}

// Refuses three destinations: the inside of a moved node, the inside of a supernode made of a
// derived vendor that is moving, and the inside of a supernode on which a moved node is based. A
// top-level target has no owner and passes at once.
void TQZModelItemsCopyUtils::CheckDestination() {
  TQZModelNode* owner = OwnerNodeOf(fContext.TargetModule.get());
  if (!owner) return;
  if (TQZCopyUtilsNodeInfo* info = fContext.NodeInfos.Find(NodeIntf(owner)); info && info->Included)
    CreateErrorFmt(SMoveNodeInsideItself, {owner->GetDisplayName()})->Raise();
  // The derived components the target's supernode is made of stay outside it.
  Ref<IQZDerivedModelComponentVendor> chain =
      owner->Vendor() ? owner->Vendor().As<IQZDerivedModelComponentVendor>() : nullptr;
  // The walk goes from the owner's vendor down to what it is derived from. The limit of 64 steps
  // ends it even if the chain runs in a circle.
  for (int depth = 0; chain && depth < 64; ++depth) {
    TQZCopyUtilsDerivedVendorInfo* info =
        fContext.VendorInfos.Find(static_cast<IUnknown*>(chain.get()));
    if (info && info->Included)
      CreateErrorFmt(SMoveBaseInsideDerived, {chain->get_Caption(), owner->GetDisplayName()})
          ->Raise();
    chain = NextInChain(chain.get(), nullptr);
  }
  // The supernodes around the target, from the nearest out.
  std::vector<TQZModelNode*> around;
  // For a target inside S2, which itself lies inside S1, the list becomes S2, S1. It ends at the
  // top-level module, which has no owner node, or after 64 levels.
  for (TQZModelNode* node = owner; node && around.size() < 64;
       node = OwnerNodeOf(ModelUnitOf(NodeIntf(node)).get()))
    around.push_back(node);
  for (const auto& info : fContext.NodeInfos.Items()) {
    if (!info->Included) continue;
    TQZModelNode* node = ModelNodeObject(info->Source.get());
    // An execute node is made of the vendor it runs.
    Ref<IQZModelComponentVendor> used =
        info->ReferencesDerivedVendor ? info->ReferencedVendor : (node ? node->Vendor() : nullptr);
    Ref<IQZDerivedModelComponentVendor> vendor =
        used ? used.As<IQZDerivedModelComponentVendor>() : nullptr;
    // Example: D is derived from supernode S and is to be moved into S. The list around the target
    // holds S, the first base found for D is S, and the move is refused. The walk goes on down the
    // chain because D may rest on S through other derived vendors.
    for (int depth = 0; node && vendor && depth < 64; ++depth) {
      Ref<IQZModelNode> base = BaseNodeOf(vendor.get());
      TQZModelNode* baseObject = ModelNodeObject(base.get());
      if (baseObject && std::find(around.begin(), around.end(), baseObject) != around.end())
        CreateErrorFmt(SMoveDerivedInsideBase, {node->GetDisplayName(), owner->GetDisplayName()})
            ->Raise();
      vendor = NextInChain(vendor.get(), baseObject);
    }
  }
}

// Runs one pass in either direction: load the copies, resolve and link them, delete the sources,
// then move the annotations. A move back differs in that it restores the crossing links and
// records no deletions.
void TQZModelItemsCopyUtils::ExecuteMove(bool rollback) {
  // The context is shared by the move, the way back and a repeat, so both flags are set anew for
  // every pass.
  fContext.Restoring = rollback;
  fContext.MovedEntriesGone = false;
  IQZModelUnit* target = fContext.TargetModule.get();
  const std::vector<TQZCopyUtilsNodeInfo*> selected = fContext.NodeInfos.SelectedTopLevel();
  // A vendor whose move failed before stayed where it was (it may be the destination now).
  std::vector<TQZCopyUtilsDerivedVendorInfo*> vendors;
  for (TQZCopyUtilsDerivedVendorInfo* info : fContext.VendorInfos.SelectedTopLevel())
    if (info->Storage && UnitOfVendorItem(info->VendorItem.get()) &&
        !SameInstance(static_cast<IQZModelUnit*>(UnitOfVendorItem(info->VendorItem.get())), target))
      vendors.push_back(info);
  // The copies first: a source goes only once its copy is loaded and linked.
  std::vector<TQZCopyUtilsNodeInfo*> moved;
  {
    TQZLoadConfigFrame frame;
    for (TQZCopyUtilsNodeInfo* info : selected) {
      // A node whose copy failed before stayed where it was (it may be the destination now).
      if (!info->Storage || !ModelNodeObject(info->Source.get()) ||
          SameInstance(ModelUnitOf(info->Source.get()).get(), target))
        continue;
      info->CreateCopy(target);
      const bool loaded = info->LoadCopy();
      info->MarkCopied();
      // Only nodes in this list lose their source later. A node that failed to load stays out of
      // it, so its original survives.
      if (loaded)
        moved.push_back(info);
      else
        info->Done = false;  // its copy goes again below; the source stays
      // Its visualisers are made once it is processed there.
      for (TQZCopyUtilsViewNodeInfo* view : info->Views) {
        // Visualisers of a node that did not load stay with the source, as do those that have no
        // storage.
        if (!loaded || !view->Storage) continue;
        view->CreateCopy(target);
        view->LoadCopy();
        view->MarkCopied();
      }
    }
    // The moved vendors, before the deferred steps: the nodes made of them find them there.
    for (TQZCopyUtilsDerivedVendorInfo* info : vendors) info->CreateCopy(target);
    // Reached only when nodes, visualisers and vendors have all been created in the target. If an
    // exception comes first, the frame is left without being finished.
    frame.Finish();
  }
  // At this moment copies and sources exist side by side and references are not resolved yet.
  if (fAfterLoad) fAfterLoad->Invoke();
  fContext.ResolveAll();
  fContext.ReportFailures();
  fContext.RestoreServiceLinks();
  fContext.RestoreInnerLinks();
  if (rollback) fContext.RestoreCrossingLinks();
  fContext.FinishPorts(selected);

  // The copies that failed go; the sources of the others go.
  std::vector<Ref<IQZModelNode>> failed, sources;
  // Suppose A loaded, B was created but failed to load, and C was skipped because it is already in
  // the target. Then A's source is listed for deletion, B's copy is listed and forgotten, and C is
  // left untouched.
  for (TQZCopyUtilsNodeInfo* info : selected) {
    const bool made = std::find(moved.begin(), moved.end(), info) != moved.end();
    if (made) {
      info->Done = true;
      if (ModelNodeObject(info->Source.get())) sources.push_back(info->Source);
    } else if (info->Copy) {
      failed.push_back(info->Copy);
      info->Copy = nullptr;
      info->Done = false;
    }
  }
  if (!failed.empty()) DeleteModuleNodes(target, failed);
  // Only what really goes from the source is recorded as deleted from it.
  std::vector<TQZCopyUtilsDerivedVendorInfo*> movedVendors;
  // A vendor counts as moved only if it is done and has a new entry; otherwise its old entry stays
  // in the source.
  for (TQZCopyUtilsDerivedVendorInfo* info : vendors)
    if (info->Done && info->NewVendorItem) movedVendors.push_back(info);
  // Has to come before the deletions below, because it reads links, ports and places from the live
  // source objects.
  if (fCreateBackupPoint && !rollback) RegisterDeletions(moved, movedVendors);
  if (!sources.empty()) DeleteModuleNodes(fContext.SourceModule.get(), sources);
  // The entries of the moved vendors go from the source (their nodes were bound anew).
  for (TQZCopyUtilsDerivedVendorInfo* info : movedVendors) {
    // The item and its unit are looked up again, since the entry may have gone together with its
    // node; without a unit there is nothing left to delete.
    auto* item = dynamic_cast<TQZModelComponentVendorItem*>(info->VendorItem.get());
    if (TQZModelUnit* unit = UnitOfVendorItem(info->VendorItem.get()); unit && item)
      DeleteReferringVendor(unit, item, false, false);
  }
  // The nodes that found those entries find the moved ones now.
  fContext.BindAfterMovedEntries();

  std::vector<Ref<IQZModelAnnotation>> movedAnnotations;
  for (const auto& info : fContext.AnnotationInfos.Items()) {
    // Annotations come after the nodes and vendors. One that was not saved, or whose source has
    // been disposed of, is passed over.
    if (!info->Storage || !info->Source || qz::IsDisposed(info->Source.get())) continue;
    info->CreateCopy(target);
    if (info->LoadCopy()) {
      // The source goes only if its copy loaded. In the other case the half-made copy is deleted
      // and the source stays.
      movedAnnotations.push_back(info->Source);
    } else if (info->Copy) {
      if (TQZModelWorkFlow* flow = WorkFlowOfUnit(target))
        flow->AnnotationsObject()->DeleteAnnotation(info->Copy.get(), false);
      info->Copy = nullptr;
    }
  }
  // As with the nodes, the places are read from the live collection, so this precedes the
  // deletion.
  if (fCreateBackupPoint && !rollback) RegisterAnnotationDeletions(movedAnnotations);
  if (!movedAnnotations.empty())
    if (TQZModelWorkFlow* flow = WorkFlowOfUnit(fContext.SourceModule.get()))
      flow->DeleteAnnotations(movedAnnotations, false);
}

// ---------------------------------------------------------------------------------------
// Backup points

void TQZModelItemsCopyUtils::RegisterAdditions(
    const std::vector<Ref<IQZModelNode>>& nodes,
    const std::vector<Ref<IQZModelAnnotation>>& annotations) {
  // Points are made in the order connections, nodes with their visualisers, links, vendors,
  // annotations. An undo takes them in reverse, so a link goes before the nodes at its ends.
  Ref<IQZConfigBackupService> service = BackupServiceOf(fContext.TargetModule.get());
  if (!service) return;
  // The connections first: an undo goes last to first, so the nodes derived from a connection
  // go before it (and a redo makes them after it).
  for (const Ref<IQZModelNode>& node : nodes)
    if (IsConnectionNode(node.get()))
      service->CreateBackupPoint(node.get(), IQZAddConnectionBackupManager::IID);
  for (const Ref<IQZModelNode>& node : nodes) {
    if (IsConnectionNode(node.get())) continue;
    service->CreateBackupPoint(node.get(), IQZAddNodeBackupManager::IID);
    TQZModelNode* object = ModelNodeObject(node.get());
    TQZModelNodeOutputPorts* outputs = object ? object->ModelOutputPorts() : nullptr;
    // The visualisers fed by a node are recorded right after it, so an undo removes them before
    // the node that feeds them.
    for (int32_t p = 0; outputs && p < outputs->GetCount(); ++p)
      for (const Ref<IQZWorkFlowLink>& link : OutputLinksOf(outputs->ModelPortAt(p)))
        if (auto* view = dynamic_cast<TQZModelViewLink*>(link.get()))
          if (TQZModelViewNode* shown = view->ModelViewNode())
            service->CreateBackupPoint(static_cast<IQZModelViewNode*>(shown),
                                       IQZAddViewBackupManager::IID);
  }
  // Links restored during the run may have been disposed of since, for instance together with a
  // failed copy; those are left out.
  for (const Ref<IUnknown>& link : fContext.RestoredLinks)
    if (!qz::IsDisposed(link.get()) && !IsDependenceLink(link.get()))
      service->CreateBackupPoint(link.get(), IQZAddLinkBackupManager::IID);
  for (TQZCopyUtilsDerivedVendorInfo* info : fContext.VendorInfos.SelectedTopLevel())
    if (info->NewVendorItem && !qz::IsDisposed(info->NewVendorItem.get()))
      service->CreateBackupPoint(info->NewVendorItem.get(), IQZAddVendorBackupManager::IID);
  for (const Ref<IQZModelComponentVendorItem>& item : fContext.GeneratedVendorItems)
    if (!qz::IsDisposed(item.get()))
      service->CreateBackupPoint(item.get(), IQZAddVendorBackupManager::IID);
  for (const Ref<IQZModelAnnotation>& annotation : annotations)
    service->CreateBackupPoint(annotation.get(), IQZAddAnnotationBackupManager::IID);
}

namespace {

// An undo restores a point's deletions last to first, each object at the place it had: so
// that every place exists again when its object comes back, the objects of a collection are
// registered from its last place to its first.
void RegisterFromLastPlace(IQZConfigBackupService* service,
                           std::vector<std::pair<int32_t, Ref<IUnknown>>> objects,
                           const TGUID& kind) {
  // Objects at places 2, 5 and 3 are registered as 5, 3, 2. The undo runs last to first and puts
  // back 2, then 3, then 5, so no object returns before those of lower places. The stable sort
  // keeps the given order among equal places.
  std::stable_sort(objects.begin(), objects.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [index, object] : objects) service->CreateBackupPoint(object.get(), kind);
}

// An object that is not a collection item gets -1 and is therefore registered after those with a
// real place.
int32_t PlaceOf(TQZCustomCollectionItem* item) { return item ? item->GetIndex() : -1; }

}  // namespace

// Collects first and registers afterwards, one kind at a time: links, visualisers, nodes,
// connections, vendors. The undo runs in reverse, so vendors and connections are back before the
// nodes made of them, and links return last, when both ends exist.
void TQZModelItemsCopyUtils::RegisterDeletions(
    const std::vector<TQZCopyUtilsNodeInfo*>& selected,
    const std::vector<TQZCopyUtilsDerivedVendorInfo*>& vendorInfos) {
  Ref<IQZConfigBackupService> service = BackupServiceOf(fContext.SourceModule.get());
  if (!service) return;
  auto register_ = [&](std::vector<std::pair<int32_t, Ref<IUnknown>>> objects, const TGUID& kind) {
    RegisterFromLastPlace(service.get(), std::move(objects), kind);
  };
  auto indexOf = PlaceOf;
  std::vector<std::pair<int32_t, Ref<IUnknown>>> links, views, nodes, connections, vendors,
      annotations;
  // A link between two moved nodes is met twice, as an output of one and as an input of the other,
  // and must be recorded once. The plain pointers serve for comparison only, while the links are
  // still alive.
  std::vector<IQZWorkFlowLink*> seen;
  auto addLink = [&](IQZWorkFlowLink* link) {
    if (!link || std::find(seen.begin(), seen.end(), link) != seen.end()) return;
    seen.push_back(link);
    if (IsDependenceLink(link)) return;
    Ref<IQZModelNodeLink> model;
    // Links with this behavior are left out just like dependence links. They are already noted as
    // seen, so meeting them from the other end costs no second test.
    if (Supports(link, model) && model->get_Behaviors().Contains(lbCreateOnInitNode)) return;
    links.emplace_back(indexOf(dynamic_cast<TQZCustomCollectionItem*>(link)), Ref<IUnknown>(link));
  };
  for (TQZCopyUtilsNodeInfo* info : selected) {
    TQZModelNode* node = ModelNodeObject(info->Source.get());
    if (!node) continue;
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->InputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceInputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p) {
        TQZWorkFlowPort* port = ports->PortAt(p);
        // A multi input port holds a list of links, any other input port a single one, which may
        // be null; addLink ignores null.
        if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
          for (int32_t i = 0; multi->InputLinks() && i < multi->InputLinks()->Count(); ++i)
            addLink(multi->InputLinks()->GetItemRaw(i));
        } else if (auto* in = dynamic_cast<TQZWorkFlowInputPort*>(port)) {
          addLink(in->get_InputLink().get());
        }
      }
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->OutputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceOutputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(ports->PortAt(p)))
          for (int32_t k = 0; out->OutputLinks() && k < out->OutputLinks()->Count(); ++k)
            addLink(out->OutputLinks()->GetItemRaw(k));
  }
  for (TQZCopyUtilsNodeInfo* info : selected) {
    TQZModelNode* node = ModelNodeObject(info->Source.get());
    if (!node) continue;
    for (TQZCopyUtilsViewNodeInfo* view : info->Views)
      if (TQZModelNode* shown = ModelNodeObject(view->Source.get()))
        views.emplace_back(indexOf(shown), Ref<IUnknown>(view->Source.get()));
    (IsConnectionNode(info->Source.get()) ? connections : nodes)
        .emplace_back(indexOf(node), Ref<IUnknown>(info->Source.get()));
  }
  // The infos passed in are those whose vendors really moved. An entry already disposed of has no
  // place left to record.
  for (TQZCopyUtilsDerivedVendorInfo* info : vendorInfos)
    if (info->VendorItem && !qz::IsDisposed(info->VendorItem.get()))
      vendors.emplace_back(indexOf(dynamic_cast<TQZCustomCollectionItem*>(info->VendorItem.get())),
                           Ref<IUnknown>(info->VendorItem.get()));
  register_(std::move(links), IQZDeleteLinkBackupManager::IID);
  register_(std::move(views), IQZDeleteViewBackupManager::IID);
  register_(std::move(nodes), IQZDeleteNodeBackupManager::IID);
  // Undone before the nodes: a node derived from a connection finds it back.
  register_(std::move(connections), IQZDeleteConnectionBackupManager::IID);
  register_(std::move(vendors), IQZDeleteVendorBackupManager::IID);
}

// Separate from RegisterDeletions because annotations move later, after the node deletions have
// been carried out. It must be called before they are deleted from the source, and only for those
// whose copies loaded.
void TQZModelItemsCopyUtils::RegisterAnnotationDeletions(
    const std::vector<Ref<IQZModelAnnotation>>& moved) {
  Ref<IQZConfigBackupService> service = BackupServiceOf(fContext.SourceModule.get());
  if (!service || moved.empty()) return;
  std::vector<std::pair<int32_t, Ref<IUnknown>>> annotations;
  for (const Ref<IQZModelAnnotation>& annotation : moved)
    if (annotation && !qz::IsDisposed(annotation.get()))
      annotations.emplace_back(PlaceOf(dynamic_cast<TQZCustomCollectionItem*>(annotation.get())),
                               Ref<IUnknown>(annotation.get()));
  RegisterFromLastPlace(service.get(), std::move(annotations),
                        IQZDeleteAnnotationBackupManager::IID);
}

}  // namespace qz
