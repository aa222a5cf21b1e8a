/*
 * Copies or moves nodes, visualisers, derived vendors, annotations and links between modules
 * through a graph of infos owned by a context. Build collects the selection and what it touches;
 * Prepare then ties nodes to the vendors they use. An info saves its source to a storage, creates
 * an empty object in the target and loads the storage into it. ResolveAll repeats passes over
 * vendors and nodes until their Processed flags settle, binding copies as they become usable.
 * RestoreLinks joins ports by node info and index, and PrepareRepeat turns copies into sources for
 * a run the other way.
 */
#include "model/control/copy_graph.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "config/load_config_context.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/threads/execution_context.h"
#include "model/control/copy_utils.h"
#include "model/control/derived_vendor.h"
#include "model/control/supernode.h"
#include "model/workflow/blocks.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_views.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_links.h"
#include "model/workflow/node_locking.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Helpers

TQZModelNode* ModelNodeObject(IQZModelNode* node) noexcept {
  // Null, a disposed node and a node of another class all give null, so callers need one test
  // before they use the concrete object.
  return node && !IsDisposed(node) ? dynamic_cast<TQZModelNode*>(node) : nullptr;
}

TQZModelWorkFlow* ModelWorkFlowOf(IQZModelNode* node) noexcept {
  TQZModelNode* object = ModelNodeObject(node);
  return object ? dynamic_cast<TQZModelWorkFlow*>(object->WorkFlow()) : nullptr;
}

Ref<IQZModelUnit> ModelUnitOf(IQZModelNode* node) {
  TQZModelWorkFlow* flow = ModelWorkFlowOf(node);
  return flow ? flow->GetModelUnit() : nullptr;
}

// A node counts as a supernode here when its component is a TQZModelGenericComponent. Null means
// either that it is not one or that it has no inner workflow at the moment.
TQZModelWorkFlow* SupernodeInnerWorkFlow(IQZModelNode* node) {
  TQZModelNode* object = ModelNodeObject(node);
  Ref<IQZModelComponent> component = object ? object->GetComponent() : nullptr;
  auto* supernode = component ? dynamic_cast<TQZModelGenericComponent*>(component.get()) : nullptr;
  return supernode ? supernode->InnerWorkFlow() : nullptr;
}

TQZModelUnit* UnitOfVendorItem(IQZModelComponentVendorItem* item) {
  auto* object =
      item && !IsDisposed(item) ? dynamic_cast<TQZModelComponentVendorItem*>(item) : nullptr;
  // A disposed item has already become null above, so this also stops an item whose vendor is
  // gone.
  if (!object || !object->Vendor()) return nullptr;
  Ref<IQZModelUnit> found;
  if (!ScopeTryGetObject(object->Vendor().get(), found) || !found) return nullptr;
  auto* unit = dynamic_cast<TQZModelUnit*>(found.get());
  auto* vendors = dynamic_cast<TQZModelComponentVendors*>(object->CustomCollection());
  // The unit found through the vendor's scope must also own the collection the item sits in. An
  // item of some other collection gives null even though its vendor names a unit.
  return unit && vendors && unit->Vendors() == vendors ? unit : nullptr;
}

// Usable means one of three statuses: inactive, inactive with an error, or active. Any other
// status, such as mnsVendorMalfunction, gives false, and the infos then stay unprocessed and are
// tried again in the next pass.
bool NodeUsable(IQZModelNode* node) {
  TQZModelNode* object = ModelNodeObject(node);
  if (!object) return false;
  const TQZModelNodeStatus status = object->Status();
  return status == mnsInactive || status == mnsInactiveError || status == mnsActive;
}

bool IsConnectionNode(IQZModelNode* node) noexcept {
  return dynamic_cast<TQZModelConnectionNode*>(ModelNodeObject(node)) != nullptr;
}

TQZModelWorkFlow* ConnectionsOf(IQZModelUnit* unit) noexcept {
  auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit) : nullptr;
  return module ? module->Connections() : nullptr;
}

namespace {

IQZModelNode* NodeIntf(TQZModelNode* node) noexcept { return static_cast<IQZModelNode*>(node); }

Ref<IQZModelNodeReferenceContainer> ReferenceContainerOf(IQZModelNode* node) {
  TQZModelNode* object = ModelNodeObject(node);
  Ref<IQZModelComponent> component = object ? object->GetComponent() : nullptr;
  return component ? component.As<IQZModelNodeReferenceContainer>() : nullptr;
}

std::string NameOrUnknown(const std::string& name) {
  return name.empty() ? std::string(SUnknownNode.Text()) : name;
}

// The links that end at an input port: each of a multi-input port's, else its one link.
std::vector<Ref<IQZWorkFlowLink>> LinksInto(TQZWorkFlowPort* port) {
  // The multi-input test comes first, so the second branch sees just the ports that hold a single
  // link. The result holds its own references, which lets RestoreLink delete a link after walking
  // them.
  std::vector<Ref<IQZWorkFlowLink>> links;
  if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
    TQZWorkFlowLinkArray* array = multi->InputLinks();
    for (int32_t i = 0; array && i < array->Count(); ++i) links.emplace_back(array->GetItemRaw(i));
  } else if (auto* input = dynamic_cast<TQZWorkFlowInputPort*>(port)) {
    if (Ref<IQZWorkFlowLink> link = input->get_InputLink()) links.push_back(std::move(link));
  }
  return links;
}

std::vector<Ref<IQZWorkFlowLink>> LinksOutOf(TQZWorkFlowPort* port) {
  std::vector<Ref<IQZWorkFlowLink>> links;
  if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(port))
    for (int32_t k = 0; out->OutputLinks() && k < out->OutputLinks()->Count(); ++k)
      links.emplace_back(out->OutputLinks()->GetItemRaw(k));
  return links;
}

// The port of a node in the ordinary or service list by index; nil out of range.
TQZWorkFlowPort* PortAt(TQZWorkFlowPorts* ports, int32_t index) {
  // Indices are checked because they were recorded on the source node, and its copy may have fewer
  // ports. PortIndex gives -1 for a missing port, which ends here as null too.
  return ports && index >= 0 && index < ports->GetCount() ? ports->PortAt(index) : nullptr;
}

// Service and ordinary ports are numbered in separate lists, so an index means nothing without
// this answer. A port of neither node port class counts as ordinary.
bool IsServicePort(TQZWorkFlowPort* port) {
  if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port))
    return in->Parameters().Contains(ppService);
  if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port))
    return out->Parameters().Contains(ppService);
  return false;
}

// The index of a port in its own list.
int32_t PortIndex(TQZWorkFlowPort* port) { return port ? port->GetIndex() : -1; }

std::unique_ptr<TQZCopyUtilsNodeInfo> NewNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* node,
                                                  bool inner, bool external) {
  // External is tested before inner: the content of a supernode outside the selection is asked for
  // with both flags set and must become external infos, which are not copied.
  if (external) return std::make_unique<TQZCopyUtilsExternalNodeInfo>(context, node);
  // Inner is tested before the connection case. A connection node inside a selected supernode
  // comes along with the supernode's content, so it must not get the info class that adds a
  // connection node to the target by itself.
  if (inner) return std::make_unique<TQZCopyUtilsInnerNodeInfo>(context, node, true);
  if (IsConnectionNode(node))
    return std::make_unique<TQZCopyUtilsConnectionNodeInfo>(context, node);
  return std::make_unique<TQZCopyUtilsNodeInfo>(context, node, true);
}

// The nodes of a supernode's inner module: its workflow nodes, its service nodes, then its
// connection nodes, each in collection order.
std::vector<TQZModelNode*> InnerContent(IQZModelNode* supernode) {
  // The nodes are returned as raw pointers into the live inner module, so the result is meant to
  // be used up before that module changes. A node that is not a supernode gives an empty list.
  std::vector<TQZModelNode*> nodes;
  TQZModelWorkFlow* inner = SupernodeInnerWorkFlow(supernode);
  if (!inner) return nodes;
  for (int32_t i = 0; i < inner->ModelNodes()->GetCount(); ++i)
    nodes.push_back(inner->ModelNodes()->ModelNodeAt(i));
  for (int32_t i = 0; inner->ServiceNodesObject() && i < inner->ServiceNodesObject()->GetCount();
       ++i)
    nodes.push_back(inner->ServiceNodesObject()->ModelNodeAt(i));
  if (Ref<IQZModelUnit> unit = inner->GetModelUnit())
    if (auto* module = dynamic_cast<TQZModelUnit*>(unit.get()); module && module->Connections())
      for (int32_t i = 0; i < module->Connections()->ModelNodes()->GetCount(); ++i)
        nodes.push_back(module->Connections()->ModelNodes()->ModelNodeAt(i));
  return nodes;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Resolution

bool TQZCopyUtilsGraphNode::Resolve() {
  // Processed works as a cache: a settled info costs nothing in later passes until something
  // clears the flag again.
  if (Processed) return true;
  // Coming back here while Visiting is set means the chain of owners and dependencies leads back
  // to this info. The circle is reported and broken with false instead of recursing without end.
  if (Visiting) {
    QueueOrRaise(*CreateError(SCircularNodeLink.Text()), false);
    return false;
  }
  Visiting = true;
  // Clears Visiting on every way out, an exception included. A flag left set would make the next
  // pass report a circle that does not exist.
  struct TClear {
    bool& Flag;
    ~TClear() { Flag = false; }
  } clear{Visiting};
  // The owner goes first because an inner node or vendor is looked up in the owner's copy. The
  // dependency follows, since Process binds to what it has produced. If either is not ready, this
  // info waits for another pass.
  if (Owner && !Owner->Resolve()) return false;
  if (Dependency && !Dependency->Resolve()) return false;
  return Process();
}

TQZCopyUtilsNodeInfo::TQZCopyUtilsNodeInfo(TQZCopyUtilsContext* context, IQZModelNode* source,
                                           bool included)
    : TQZCopyUtilsGraphNode(context), Source(source) {
  // Names, GUID and references are read now, while the source exists. After a move the source may
  // be gone, yet error texts and the renaming in LoadCopy still need these values.
  Included = included;
  TQZModelNode* node = ModelNodeObject(source);
  if (!node) return;
  Caption = node->GetDisplayName();
  OriginalName = node->Name();
  OriginalGuid = node->Guid();
  SourceVendor = node->Vendor();
  Ref<IQZModelComponent> component = node->GetComponent();
  IsSupernode = component && dynamic_cast<TQZModelGenericComponent*>(component.get());
  if (Ref<IQZModelNodeReferenceContainer> reference =
          component ? component.As<IQZModelNodeReferenceContainer>() : nullptr) {
    IsReferenceNode = true;
    ReferencedNode = reference->get_ReferencedNode();
  }
  Ref<IQZDerivedModelComponentVendorReferenceContainer> vendorReference =
      component ? component.As<IQZDerivedModelComponentVendorReferenceContainer>() : nullptr;
  // Set from the interface alone, so it holds even when the component refers to no vendor yet and
  // ReferencedVendor stays null.
  ReferencesDerivedVendor = vendorReference != nullptr;
  if (vendorReference) ReferencedVendor = vendorReference->get_ReferencedVendor();
}

TQZCopyUtilsViewNodeInfo::TQZCopyUtilsViewNodeInfo(TQZCopyUtilsContext* context,
                                                   IQZModelNode* source, TQZCopyUtilsNodeInfo* node)
    : TQZCopyUtilsNodeInfo(context, source, true) {
  IsView = true;
  // The visualiser takes over the place of the node it shows, and depends on that node, so Resolve
  // settles the node before it reaches Process here.
  Owner = node->Owner;
  Inner = node->Inner;
  Dependency = node;
}

void TQZCopyUtilsViewNodeInfo::CreateCopy(IQZModelUnit* target) {
  // A visualiser cannot be made before its node is settled. The target is remembered instead, and
  // Process makes the copy once Resolve has found the dependency processed.
  if (!Dependency || !Dependency->Processed) {
    PendingModule = Ref<IQZModelUnit>(target);
    return;
  }
  auto* unit = target ? dynamic_cast<TQZModelUnit*>(target) : nullptr;
  auto* views = unit ? dynamic_cast<TQZModelViews*>(unit->Views()) : nullptr;
  if (!views) return;
  // Cleared once a views collection has been found, so that Process does not create a second
  // visualiser.
  PendingModule = nullptr;
  Copy = Ref<IQZModelNode>(NodeIntf(views->ViewNodes()->AddViewNode()));
}

bool TQZCopyUtilsViewNodeInfo::LoadCopy() {
  // Set even when CreateCopy put the work off and there is nothing to load. Process refuses to run
  // while Done is false, so without this the postponed copy would not be made.
  Done = true;
  return TQZCopyUtilsNodeInfo::LoadCopy();
}

bool TQZCopyUtilsViewNodeInfo::Process() {
  if (!Done) {
    Processed = false;
    return false;
  }
  // The postponed case: CreateCopy left a target behind, and by now the dependency is processed,
  // so the same two steps run again, this time for real.
  if (!Copy && PendingModule) {
    Ref<IQZModelUnit> target = PendingModule;
    CreateCopy(target.get());
    if (Copy && !LoadCopy()) {
      // No half-made visualiser stays behind.
      if (TQZModelNode* copy = ModelNodeObject(Copy.get()))
        if (auto* owner = dynamic_cast<TQZModelNodes*>(copy->Collection()))
          owner->DeleteNodeObject(copy);
      // Dropping both the copy and the pending target makes the failure final: later passes find
      // nothing to create, and Processed stays false.
      Copy = nullptr;
      PendingModule = nullptr;
    }
    MarkCopied();
  }
  Processed = Copy != nullptr;
  return Processed;
}

void TQZCopyUtilsNodeInfo::SaveToStorage() {
  TQZModelNode* node = ModelNodeObject(Source.get());
  if (!node) return;
  try {
    // The new storage replaces the old one after the save has succeeded, so a failed save leaves
    // the previous storage as it was.
    Ref<TQZObjectConfigWrapper> storage = Make<TQZObjectConfigWrapper>();
    storage->SaveObject(static_cast<IQZConfigPersistEx*>(node));
    Storage = std::move(storage);
  } catch (...) {
    OwnedException error =
        CreateErrorFmt(SNodeCopyFailed, {node->GetDisplayName(), GuidToString(node->Guid())});
    error->SetInnerException(CurrentException());
    QueueOrRaise(*error, true);
  }
}

// Adds an empty node; its kind, name and settings arrive with LoadCopy. When the target has no
// workflow, Copy stays as it is and LoadCopy finds nothing to load into.
void TQZCopyUtilsNodeInfo::CreateCopy(IQZModelUnit* target) {
  Ref<IQZModelWorkFlow> flow = target ? target->get_WorkFlow() : nullptr;
  auto* workFlow = flow ? dynamic_cast<TQZModelWorkFlow*>(flow.get()) : nullptr;
  if (!workFlow) return;
  Copy = Ref<IQZModelNode>(NodeIntf(workFlow->ModelNodes()->AddModelNode()));
}

bool TQZCopyUtilsNodeInfo::LoadCopy() {
  TQZModelNode* copy = ModelNodeObject(Copy.get());
  if (!copy || !Storage) return false;
  TQZModelNode* source = ModelNodeObject(Source.get());
  // Taken before the load because the failure message names the source, and the source can be gone
  // by then. In that case the stored caption is used and the GUID stays unset.
  const std::string name = source ? source->GetDisplayName() : Caption;
  const TGUID guid = source ? source->Guid() : TGUID{};
  bool failed = false;
  ExceptionPtr cause;
  // What the load reports is the failure's cause when the copy fails, else it is passed on.
  TQZQueuedExceptionsBlock block;
  try {
    // A name (and so a GUID) taken in the target is replaced by a free one before the load.
    auto* nodes = dynamic_cast<TQZModelNodes*>(copy->Collection());
    // The root is edited in place, so a changed name or GUID stays in Storage and is seen by a
    // later load from it. Renamed keeps track of that.
    Ref<IQZConfigWriterElement> root =
        Storage->Config() ? Storage->Config()->get_Elements()->FindWriter(kObjectConfigElementName)
                          : nullptr;
    // The stored name is the original one unless an earlier load renamed it; where the
    // original is free again (a node moved back) it is taken back. A node without a name (one
    // added by its kind alone) has a GUID of its own: where that is taken, the copy gets a new
    // one.
    if (nodes && root) {
      const TQZObject* named =
          OriginalName.empty() ? nullptr : nodes->FindItemByNameInternal(OriginalName);
      // Name and GUID are looked up apart, since a different node of the target may hold either
      // one. Finding the copy itself is no conflict.
      const TQZObject* identified = nodes->FindItemByGuidInternal(OriginalGuid);
      const TQZObject* self = copy;
      const bool guidTaken = identified && identified != self;
      // Say the source is named A and the target holds another node A with a different GUID, so
      // named is set and guidTaken is false. A plain copy gets a new name and a new GUID. In a
      // move newGuid is false, so the name changes and the GUID stays.
      if ((named && named != self) || guidTaken) {
        // A moved node keeps its identity while no node of the target has it.
        const bool newGuid = !ContextHasValue(IQZModelNodesMoveContext::IID) || guidTaken;
        if (!OriginalName.empty()) {
          const std::string unique = nodes->MakeUniqueItemName(copy, OriginalName);
          root->WriteString("Name", unique);
          // The GUID is derived from the new name, so the two stay a pair. A node without a name
          // has nothing to derive from and gets a random GUID below.
          if (newGuid) root->WriteGuid("Guid", copy->GuidFromKey(unique));
        } else if (newGuid) {
          root->WriteGuid("Guid", NewRandomGuid());
        }
        Renamed = true;
      } else if (Renamed) {
        // Storage still carries the replacement from an earlier load. With no conflict left, the
        // original name and GUID are written back before loading.
        if (!OriginalName.empty()) root->WriteString("Name", OriginalName);
        root->WriteGuid("Guid", OriginalGuid);
        Renamed = false;
      }
    }
    // The copy is held as a node under configuration while it loads (a visualiser is not: it
    // is made once its node is ready).
    std::optional<TQZModelLockGuard> lock;
    if (!IsView) lock.emplace(LockModelNode(copy, lkConfigure));
    // A load of its own unless one is running (a move loads everything in one, so that the
    // copies' deferred steps run together).
    if (ContextHasValue(IQZLoadConfigContext::IID)) {
      Storage->LoadObject(static_cast<IQZConfigPersist*>(copy));
    } else {
      // Finish is reached when LoadObject has not thrown. On an exception the frame is simply left
      // and the catch below records the cause.
      TQZLoadConfigFrame frame;
      Storage->LoadObject(static_cast<IQZConfigPersist*>(copy));
      frame.Finish();
    }
    // A component that does not load although the source's did is a failed copy.
    failed = copy->Status() == mnsVendorMalfunction &&
             (!source || source->Status() != mnsVendorMalfunction);
  } catch (...) {
    failed = true;
    // Kept as the first choice for the inner exception. What the block has queued is used when
    // nothing was thrown.
    cause = CurrentException();
  }
  if (!failed) {
    // The load worked, so what it queued is passed on to the surrounding queue and does not count
    // against the copy.
    block.End(qeaQueueRaise);
    return true;
  }
  try {
    // Ends the block by raising what it holds, so that the catch can take that as the cause. An
    // exception caught earlier has priority and is not overwritten.
    block.End(qeaRaise);
  } catch (...) {
    if (!cause) cause = CurrentException();
  }
  OwnedException error = CreateErrorFmt(SNodeCopyFailed, {name, GuidToString(guid)});
  if (cause) error->SetInnerException(std::move(cause));
  QueueOrRaise(*error, true);
  return false;
}

void TQZCopyUtilsNodeInfo::InvalidateDependents() {
  // Inner nodes are found by GUID in this node's inner workflow. After a change of vendor or
  // reference that lookup has to be repeated, and clearing Processed makes the next ResolveAll
  // pass do it.
  for (TQZCopyUtilsNodeInfo* inner : InnerNodes) inner->Processed = false;
}

// Points a reference node at the right node and records the outcome in ResolvedReference, which
// ReportFailure reads. There are two cases: the referenced node was copied or has gone, so its
// info supplies the node to use, or it stayed and the original reference is judged as it stands.
void TQZCopyUtilsNodeInfo::BindReferencedNode() {
  IQZModelNode* at = ActualNode();
  Ref<IQZModelNodeReferenceContainer> container = ReferenceContainerOf(at);
  if (!container) return;
  auto* dependency = static_cast<TQZCopyUtilsNodeInfo*>(Dependency);
  // The referenced node's copy, when one was made, or the node itself when it went away.
  const bool referencedGone = !ReferencedNode || IsDisposed(ReferencedNode.get());
  IQZModelNode* target = nullptr;
  // Example: nodes R and N are both copied and R refers to N. Once N is Done, target is N's copy,
  // and R's copy is moved over to it. If N was not selected and still exists, target stays null.
  if (dependency && ((dependency->Included && dependency->Done) || referencedGone))
    target = dependency->ActualNode();
  if (target) {
    ResolvedReference = Ref<IQZModelNode>(target);
    // A node that cannot be reached from here must not be referenced. Leaving ResolvedReference
    // empty is what makes ReportFailure speak up.
    if (!TQZCopyUtilsContext::AvailableNode(target, at)) {
      ResolvedReference = nullptr;
      return;
    }
    Ref<IQZModelNode> present = container->get_ReferencedNode();
    // Already bound. Returning without clearing the inner nodes matters, because ResolveAll ends
    // when a pass changes no flag.
    if (present && SameInstance(present.get(), target)) return;
    TQZModelNode* node = ModelNodeObject(at);
    {
      // The node is locked for configuration and synchronously deactivated before its reference
      // changes, so it is not running while its content is exchanged. The inner block releases the
      // lock before the dependents are invalidated.
      TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
      node->Deactivate(namSynchronous);
      container->set_ReferencedNode(target);
    }
    InvalidateDependents();
    return;
  }
  // The reference was not redirected. It is kept as resolved when the original node can be reached
  // from where this node now is, and otherwise counts as lost.
  ResolvedReference = ReferencedNode && TQZCopyUtilsContext::AvailableNode(ReferencedNode.get(), at)
                          ? ReferencedNode
                          : nullptr;
}

void TQZCopyUtilsNodeInfo::BindReferencedVendor() {
  TQZCopyUtilsNodeInfo* base = BaseNodeInfo;
  // Works on a pair that was copied together: this node and the node its vendor is built on. When
  // the base stayed behind or is not copied yet, the present vendor is left alone.
  if (!Included || !Done || !base || !base->Included || !base->Done) return;
  IQZModelNode* baseCopy = base->ActualNode();
  TQZModelNode* baseNode = ModelNodeObject(baseCopy);
  TQZModelNode* node = ModelNodeObject(ActualNode());
  if (!baseNode || !node || !NodeUsable(baseCopy)) return;
  Ref<IQZModelComponent> component = node->GetComponent();
  Ref<IQZDerivedModelComponentVendorReferenceContainer> container =
      component ? component.As<IQZDerivedModelComponentVendorReferenceContainer>() : nullptr;
  Ref<IQZDerivedModelComponentVendor> source =
      ReferencedVendor ? ReferencedVendor.As<IQZDerivedModelComponentVendor>() : nullptr;
  Ref<IQZModelUnit> unit = ModelUnitOf(baseCopy);
  auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
  if (!container || !source || !module) return;
  Ref<IQZModelComponentVendor> referenced = container->get_ReferencedVendor();
  Ref<IQZDerivedModelComponentVendor> derived =
      referenced ? referenced.As<IQZDerivedModelComponentVendor>() : nullptr;
  Ref<IQZModelComponent> present = derived ? derived->get_BaseComponent() : nullptr;
  Ref<IQZModelComponent> wantedBase = baseNode->GetComponent();
  // Compared by the base component, not by the vendor: a vendor built on the base's copy is
  // already the wanted one. This return also keeps repeated passes from changing anything.
  if (present && wantedBase && SameInstance(present.get(), wantedBase.get())) return;
  // The count before and after tells whether the call added an entry. With 3 entries before and 4
  // after, the new one is recorded in GeneratedVendorItems; with 3 and 3 an existing entry was
  // reused and nothing is recorded.
  const int32_t vendorsBefore = module->Vendors()->GetCount();
  TQZModelComponentVendorItem* item = GetOrCreateReferringVendor(
      module, baseNode, TQZDerivedModelComponentTargets::FromBits(source->get_Targets()));
  if (item && module->Vendors()->GetCount() > vendorsBefore)
    Context()->GeneratedVendorItems.emplace_back(static_cast<IQZModelComponentVendorItem*>(item));
  Ref<IQZDerivedModelComponentVendor> wanted = item ? DerivedVendorOf(item) : nullptr;
  if (!wanted) return;
  {
    TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
    node->Deactivate(namSynchronous);
    container->set_ReferencedVendor(wanted.As<IQZModelComponentVendor>().get());
  }
  InvalidateDependents();
}

// A node whose dependency is a derived vendor wants whatever that info holds as its actual vendor,
// and null while it holds none. Any other node wants the vendor it had at the source.
Ref<IQZModelComponentVendor> TQZCopyUtilsNodeInfo::WantedVendor() const {
  auto* vendorInfo = dynamic_cast<TQZCopyUtilsDerivedVendorInfo*>(Dependency);
  if (!vendorInfo) return SourceVendor;
  IQZDerivedModelComponentVendor* actual = vendorInfo->ActualVendor();
  return actual ? Ref<IQZDerivedModelComponentVendor>(actual).As<IQZModelComponentVendor>()
                : nullptr;
}

// Gives the node its wanted vendor and leaves one of three results: bound, not bound, or waiting
// for a moved vendor's old entry to go. Waiting is not a failure; BindAfterMovedEntry settles it
// later.
void TQZCopyUtilsNodeInfo::BindVendor() {
  TQZModelNode* node = ModelNodeObject(ActualNode());
  if (!node) return;
  Ref<IQZModelComponentVendor> wanted = WantedVendor();
  Ref<IQZModelComponent> component = node->GetComponent();
  Ref<IQZDerivedModelComponentVendorReferenceContainer> container =
      ReferencesDerivedVendor && component
          ? component.As<IQZDerivedModelComponentVendorReferenceContainer>()
          : nullptr;
  // A component that refers to a vendor is judged by that reference. For other nodes it is the
  // vendor the node is made of.
  Ref<IQZModelComponentVendor> present =
      container ? container->get_ReferencedVendor() : node->Vendor();
  if (wanted && present && SameInstance(wanted.get(), present.get())) {
    VendorBound = true;
    return;
  }
  // This node stays behind while its vendor moves. As long as the old entry is still listed, a
  // lookup could find that one, so the decision is put off until BindAfterMovedEntries has set
  // MovedEntriesGone.
  if (auto* moved = dynamic_cast<TQZCopyUtilsDerivedVendorInfo*>(Dependency);
      !Context()->MovedEntriesGone && !Included && moved && moved->Included && moved->Done) {
    VendorBound = false;
    AwaitsMovedEntry = true;
    return;
  }
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow());
  // VendorAvailable takes wanted by reference and may replace it with the vendor the node's own
  // workflow finds under the same GUID. The lines below bind to that one.
  VendorBound = wanted && flow &&
                TQZCopyUtilsContext::VendorAvailable(wanted, static_cast<IQZModelWorkFlow*>(flow));
  // The entry of a moved vendor goes once the move is done: what finds it does not keep it.
  AwaitsMovedEntry = false;
  if (VendorBound)
    if (TQZCopyUtilsDerivedVendorInfo* moved =
            Context()->VendorInfos.Find(static_cast<IUnknown*>(wanted.get()));
        moved && moved->Included && moved->Done && moved->Vendor &&
        SameInstance(static_cast<IUnknown*>(moved->Vendor.get()),
                     static_cast<IUnknown*>(wanted.get()))) {
      // The lookup ended at the source entry of a vendor that has already been moved. Binding to
      // it would tie the node to an entry about to go, so the node waits instead.
      VendorBound = false;
      AwaitsMovedEntry = true;
    }
  // While a move is taken back, a node that stayed may hold a vendor that is listed nowhere. That
  // is treated as waiting too, so that BindAfterMovedEntry can hand the vendor back.
  if (!VendorBound && wanted && Context()->Restoring && !Included &&
      IsDerivedVendorListedNowhere(present.get()))
    AwaitsMovedEntry = true;
  if (VendorBound) {
    try {
      TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
      node->Deactivate(namSynchronous);
      // A referring component keeps its own kind and gets a new reference. For other nodes the
      // vendor itself is exchanged, and the component with it.
      if (ReferencesDerivedVendor) {
        if (container) container->set_ReferencedVendor(wanted.get());
      } else {
        node->ChangeVendor(wanted.get());
      }
    } catch (...) {
      VendorBound = false;
      // A failed change leaves the node unbound, so Process tries again on a later call and
      // ReportFailure can name it.
      QueueOrRaise(std::current_exception(), false);
    }
  }
  InvalidateDependents();
  // The vendors inside this node and those built on it depend on its component, so they are looked
  // at again as well. This happens whether or not the binding succeeded.
  for (TQZCopyUtilsDerivedVendorInfo* vendor : OwnedVendors) vendor->Processed = false;
  for (TQZCopyUtilsDerivedVendorInfo* vendor : DerivedVendors) vendor->Processed = false;
}

bool TQZCopyUtilsNodeInfo::Process() {
  IQZModelNode* node = ActualNode();
  if (!node || IsDisposed(node)) return false;
  // A node whose vendor is not bound gets that first. The actual node is then read and tested
  // again, since the binding may have changed what is there.
  if (!VendorBound) {
    BindVendor();
    node = ActualNode();
    if (!node || IsDisposed(node)) return false;
  } else if (IsReferenceNode) {
    BindReferencedNode();
  }
  if (ReferencesDerivedVendor) {
    // Bound only once the base's copy exists.
    if (Included && BaseNodeInfo && BaseNodeInfo->Included && !BaseNodeInfo->Done) {
      // Returning here leaves the flag false, so the node is taken up again after the base has
      // been copied.
      Processed = false;
      return false;
    }
    BindReferencedVendor();
  }
  // Binding alone does not settle a node: its status must be usable as well. Until then, whatever
  // depends on it keeps waiting.
  Processed = NodeUsable(node);
  return Processed;
}

void TQZCopyUtilsNodeInfo::MarkCopied() {
  TQZCopyUtilsGraphNode::MarkCopied();
  // Inner nodes and owned vendors are not copied one by one; they arrive inside the supernode's
  // content. Marking them here, down through nested supernodes, lets their Process look for their
  // counterparts.
  for (TQZCopyUtilsNodeInfo* inner : InnerNodes) inner->MarkCopied();
  for (TQZCopyUtilsDerivedVendorInfo* vendor : OwnedVendors) vendor->MarkCopied();
}

void TQZCopyUtilsNodeInfo::PrepareRepeat() {
  TQZCopyUtilsGraphNode::PrepareRepeat();
  // For the next run the copy is the source. An inner node keeps its old Source here, as it is
  // found again by GUID through its owner.
  if (Included && !Inner && Copy) Source = Copy;
  Copy = nullptr;
  // Starts the next run with the vendor taken as bound, so Process does not rebind a node unless
  // its vendor is invalidated in between.
  VendorBound = true;
}

void TQZCopyUtilsNodeInfo::BindAfterMovedEntry() {
  // Nodes that were not waiting have been settled already and are left untouched.
  if (!AwaitsMovedEntry) return;
  // The old entries are gone by now, so the early exit for moved vendors no longer applies and the
  // lookup gives its real answer.
  BindVendor();
  // Taken back: the node had the vendor before the move, so it gets it again.
  if (TQZModelNode* node = ModelNodeObject(ActualNode());
      !VendorBound && AwaitsMovedEntry && Context()->Restoring && node && !ReferencesDerivedVendor)
    if (Ref<IQZModelComponentVendor> wanted = WantedVendor()) {
      try {
        TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
        node->Deactivate(namSynchronous);
        // Here the vendor is set without asking the workflow for it. This is limited to a restore
        // and to nodes made of the vendor; referring components are left out by the condition
        // above.
        node->ChangeVendor(wanted.get());
        VendorBound = true;
      } catch (...) {
        QueueOrRaise(std::current_exception(), false);
      }
    }
  // The old entry is gone: what the node's workflow finds now is final.
  AwaitsMovedEntry = false;
  IQZModelNode* node = ActualNode();
  Processed = VendorBound && node && !IsDisposed(node) && NodeUsable(node);
  // AwaitsMovedEntry must be cleared before this call, because ReportFailure stays silent while it
  // is set.
  ReportFailure();
}

void TQZCopyUtilsNodeInfo::ReportFailure() {
  // A waiting node has no final result yet. BindAfterMovedEntry calls this again once it has one.
  if (AwaitsMovedEntry) return;
  if (!VendorBound) {
    const std::string component = Dependency && !Dependency->Caption.empty()
                                      ? Dependency->Caption
                                      : std::string(SUnknownComponent.Text());
    // Done picks the message: a node that was copied or moved lost its vendor at the new place,
    // whereas a node that stayed lost it because the vendor moved away.
    QueueOrRaise(*CreateErrorFmt(Done ? SDerivedUnavailableForMovedNode : SMovedDerivedUnavailable,
                                 {component, NameOrUnknown(Caption)}),
                 false);
    return;
  }
  // The dependency supplies the name of the missing node, so a reference node that had no
  // referenced node to begin with reports nothing.
  if (IsReferenceNode && !ResolvedReference && Dependency)
    QueueOrRaise(*CreateErrorFmt(SReferenceNotRestored,
                                 {NameOrUnknown(Caption), NameOrUnknown(Dependency->Caption)}),
                 false);
}

TQZCopyUtilsConnectionNodeInfo::TQZCopyUtilsConnectionNodeInfo(TQZCopyUtilsContext* context,
                                                               IQZModelNode* source)
    : TQZCopyUtilsNodeInfo(context, source, true) {
  TQZModelNode* node = ModelNodeObject(source);
  Ref<IQZModelUnit> unit = ModelUnitOf(source);
  auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
  TQZConnectionVendorItems* items = module ? module->ConnectionVendorItems() : nullptr;
  // The entry is looked up while the source is still in its module. Without an entry the GUID
  // stays unset, and LoadCopy then has no vendor identity to carry over.
  if (TQZModelComponentVendorItem* item = items ? items->ItemOf(node) : nullptr)
    ConnectionVendorGuid = item->VendorGuid();
}

// A connection node is created from its vendor straight away, in the module's connections and not
// in its workflow. Without a vendor there is no copy, and LoadCopy returns false.
void TQZCopyUtilsConnectionNodeInfo::CreateCopy(IQZModelUnit* target) {
  auto* connections = dynamic_cast<TQZModelConnectionWorkFlow*>(ConnectionsOf(target));
  Ref<IQZModelComponentVendor> vendor = WantedVendor();
  if (!connections || !vendor) return;
  Copy = Ref<IQZModelNode>(NodeIntf(connections->AddConnectionNodeObject(vendor.get())));
}

bool TQZCopyUtilsConnectionNodeInfo::LoadCopy() {
  if (!TQZCopyUtilsNodeInfo::LoadCopy()) return false;
  // The node takes the source's vendor identity along wherever its module has no entry of it
  // (a move, a copy into another module), so that the nodes derived from the source and copied
  // or moved with it find it again. In the source's own module the identity stays the
  // source's: the copy gets an entry of its own when one is first asked for. The entry is keyed
  // by the node's identity, so it is made once the node has its own.
  if (ConnectionVendorGuid == TGUID{}) return true;
  auto* copy = dynamic_cast<TQZModelConnectionNode*>(ModelNodeObject(Copy.get()));
  Ref<IQZModelUnit> unit = ModelUnitOf(Copy.get());
  auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
  TQZConnectionVendorItems* items = module ? module->ConnectionVendorItems() : nullptr;
  // Adds an entry when the copy has none of its own and the GUID is free in the module. Copying
  // within one module finds the source's entry under that GUID, so nothing is added there.
  if (copy && items && !items->ItemOf(copy) && !module->FindItemByVendorGuid(ConnectionVendorGuid))
    items->NodeAdded(copy, ConnectionVendorGuid);
  return true;
}

void TQZCopyUtilsConnectionNodeInfo::MarkCopied() {
  TQZCopyUtilsNodeInfo::MarkCopied();
  // With exactly one derived vendor, that vendor's entry is taken to have come with the node and
  // is marked too. With none or several, the vendors are left as they are.
  if (DerivedVendors.size() == 1) DerivedVendors.front()->MarkCopied();
}

TQZCopyUtilsInnerNodeInfo::TQZCopyUtilsInnerNodeInfo(TQZCopyUtilsContext* context,
                                                     IQZModelNode* source, bool included)
    : TQZCopyUtilsNodeInfo(context, source, included) {
  Inner = true;
  // The GUID is the sole way to find this node's counterpart, since the supernode's copy brings
  // its content along without telling which node became which.
  if (TQZModelNode* node = ModelNodeObject(source)) NodeGuid = node->Guid();
}

bool TQZCopyUtilsInnerNodeInfo::Process() {
  // An included node waits until its owner has been marked as copied. A node outside the selection
  // has both flags false and goes on.
  if (Included != Done) return false;
  if (Owner && Owner->Processed) {
    auto* owner = static_cast<TQZCopyUtilsNodeInfo*>(Owner);
    TQZModelWorkFlow* inner = SupernodeInnerWorkFlow(owner->ActualNode());
    // Looked up afresh in every call while the owner is processed. For an included node the result
    // becomes the copy; for another it replaces Source, so the info follows the supernode's
    // present content. A node not found gives null, and the base Process then returns false.
    Ref<IQZModelNode> found = inner ? inner->FindModelNodeByGuid(NodeGuid) : nullptr;
    // An inner connection node is among the inner module's connections.
    if (TQZModelWorkFlow* connections =
            inner ? ConnectionsOf(inner->GetModelUnit().get()) : nullptr;
        !found && connections)
      found = connections->FindModelNodeByGuid(NodeGuid);
    (Included ? Copy : Source) = found;
  }
  return TQZCopyUtilsNodeInfo::Process();
}

// ---------------------------------------------------------------------------------------
// Derived vendors

namespace {

TQZModelUnit* InnerUnitOf(IQZModelNode* supernode) {
  TQZModelWorkFlow* inner = SupernodeInnerWorkFlow(supernode);
  Ref<IQZModelUnit> unit = inner ? inner->GetModelUnit() : nullptr;
  return unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
}

Ref<IQZDerivedModelComponentVendor> AsDerived(IQZModelComponentVendor* vendor) {
  return vendor ? Ref<IQZModelComponentVendor>(vendor).As<IQZDerivedModelComponentVendor>()
                : nullptr;
}

// The base node of a derived vendor (nil when it has none or it is gone).
Ref<IQZModelNode> VendorBaseNode(IQZDerivedModelComponentVendor* vendor) {
  // Goes from the vendor to its base component and from there, through the component's scope, to
  // the node that holds it. A disposed node counts as none.
  Ref<IQZModelComponent> base = vendor ? vendor->get_BaseComponent() : nullptr;
  Ref<IQZModelNode> node;
  if (!base || !ScopeTryGetObject(base.get(), node) || !ModelNodeObject(node.get())) return nullptr;
  return node;
}

// The vendor a node's component refers to (an execute node), else the node's own vendor.
Ref<IQZModelComponentVendor> UsedVendorOf(IQZModelNode* node) {
  TQZModelNode* object = ModelNodeObject(node);
  if (!object) return nullptr;
  Ref<IQZModelComponent> component = object->GetComponent();
  // A component that refers to a vendor gives the referenced one even if that is null. There is no
  // falling back to the node's own vendor, which is a different thing.
  if (Ref<IQZDerivedModelComponentVendorReferenceContainer> container =
          component ? component.As<IQZDerivedModelComponentVendorReferenceContainer>() : nullptr)
    return container->get_ReferencedVendor();
  return object->Vendor();
}

}  // namespace

TQZCopyUtilsDerivedVendorInfo::TQZCopyUtilsDerivedVendorInfo(
    TQZCopyUtilsContext* context, TQZModelComponentVendorItem* item,
    Ref<IQZDerivedModelComponentVendor> vendor)
    : TQZCopyUtilsGraphNode(context), Vendor(std::move(vendor)) {
  // The item may be null: GetVendorInfo makes infos for vendors met through a node, without a
  // module entry at hand. Such an info has no VendorItem, so SaveToStorage does nothing for it.
  if (item) {
    VendorItem = Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item));
    ItemGuid = item->Guid();
    VendorGuid = item->VendorGuid();
  }
  if (Vendor) {
    // The item's vendor GUID has priority; the vendor's own one fills in where the item gave none.
    if (Ref<IQZModelComponentVendorInfo> info = Vendor.As<IQZModelComponentVendorInfo>();
        info && VendorGuid == TGUID{})
      VendorGuid = info->get_Guid();
    Caption = Vendor->get_Caption();
  }
}

void TQZCopyUtilsDerivedVendorInfo::FillDerivedNodes() {
  std::vector<Ref<IQZModelNode>> nodes =
      Vendor ? Vendor->GetDerivedNodes() : std::vector<Ref<IQZModelNode>>{};
  // Walked from last to first, so DerivedNodes holds the reverse of the order the vendor reports.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    Ref<IQZModelComponentVendor> used = UsedVendorOf(it->get());
    // Keeps nodes that use this very vendor. A node reported here that uses another one belongs to
    // that vendor's info.
    if (!used || !SameInstance(used.get(), Vendor.get())) continue;
    // A node outside the selection gets an external info at this point, so the node list can grow
    // while vendors are being collected. The loops in Collect allow for that.
    TQZCopyUtilsNodeInfo* info = Context()->NodeInfos.GetExternal(it->get());
    if (info && std::find(DerivedNodes.begin(), DerivedNodes.end(), info) == DerivedNodes.end())
      DerivedNodes.push_back(info);
  }
}

void TQZCopyUtilsDerivedVendorInfo::SaveToStorage() {
  auto* item = VendorItem ? dynamic_cast<TQZModelComponentVendorItem*>(VendorItem.get()) : nullptr;
  if (!item || item->IsDisposed()) return;
  try {
    Ref<TQZObjectConfigWrapper> storage = Make<TQZObjectConfigWrapper>();
    storage->SaveObject(static_cast<IQZConfigPersistEx*>(item));
    Storage = std::move(storage);
    // Reset before the base is saved, so that a second save of a vendor without a base does not
    // keep the base configuration of the first.
    BaseStorage = nullptr;
    BaseNodeID = {};
    if (TQZModelNode* base = ModelNodeObject(VendorBaseNode(Vendor.get()).get())) {
      Ref<TQZObjectConfigWrapper> baseStorage = Make<TQZObjectConfigWrapper>();
      baseStorage->SaveObject(static_cast<IQZConfigPersistEx*>(base));
      BaseStorage = std::move(baseStorage);
      // The node ID is kept next to the configuration: CreateCopy uses the ID when the base moves
      // too, and the configuration as the vendor's own basis.
      BaseNodeID = base->GetGlobalNodeID();
    }
  } catch (...) {
    // No storage means no copy: CreateCopy stops at its test for Storage instead of making an
    // entry from half the data.
    Storage = nullptr;
    OwnedException error = CreateErrorFmt(SDerivedVendorCopyFailed, {Caption});
    error->SetInnerException(CurrentException());
    QueueOrRaise(*error, true);
  }
}

void TQZCopyUtilsDerivedVendorInfo::CreateCopy(IQZModelUnit* target) {
  // Inner vendors arrive with their supernode or connection node, and a vendor that is Done has
  // its entry. Going on would list the same vendor twice.
  if (Inner || Done) return;
  TargetModule = Ref<IQZModelUnit>(target);
  auto* unit = target ? dynamic_cast<TQZModelUnit*>(target) : nullptr;
  if (!unit || !Storage) return;
  try {
    Ref<IQZConfigReaderElement> element;
    Storage->GetConfigElement(element);
    Ref<IQZConfigReaderElement> baseElement;
    if (BaseStorage) BaseStorage->GetConfigElement(baseElement);
    // A base node that stays behind is not the vendor's base at the destination: the vendor
    // keeps working from the base configuration it takes along.
    TQZCopyUtilsNodeInfo* movedBase = BaseInfo();
    const bool baseMoves = movedBase && movedBase->Included;
    // Example: vendor V is built on node B. If B moves along, B's ID is passed and V can find it
    // again at the destination. If B stays, an unset ID is passed and V is left with the saved
    // base configuration.
    TQZModelComponentVendorItem* item =
        unit->LoadVendorItem(element.get(), baseMoves ? BaseNodeID : TGUID{}, baseElement.get());
    Ref<IQZDerivedModelComponentVendor> made = item ? DerivedVendorOf(item) : nullptr;
    if (!made) CreateError(SDerivedVendorCopyFailed.Text())->Raise();
    NewVendorItem =
        Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item));
    NewVendor = made;
    // The vendor binds to its moved base node as soon as that is usable, before the nodes made
    // of it settle their components in the same load.
    TQZCopyUtilsNodeInfo* base = BaseInfo();
    if (base && base->Included && base->Done && ContextHasValue(IQZLoadConfigContext::IID)) {
      Ref<IQZModelNode> baseNode(base->ActualNode());
      // The handler runs after this method has returned, so made and baseNode are captured by
      // value and keep their objects referenced. It gives true when the node or the vendor has
      // gone, as there is nothing left to bind, and force while the base is not usable yet.
      AddConfigLoadedExHandler(
          [made, baseNode](bool force) {
            TQZModelNode* node = ModelNodeObject(baseNode.get());
            if (!node || IsDisposed(made.get())) return true;
            auto* flow = dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow());
            if (!flow || !NodeUsable(baseNode.get())) return force;
            return made->ResolveBaseNode(static_cast<IQZModelWorkFlow*>(flow), false) || force;
          },
          epPriority0);
    }
  } catch (...) {
    OwnedException error = CreateErrorFmt(SDerivedVendorCopyFailed, {Caption});
    error->SetInnerException(CurrentException());
    QueueOrRaise(*error, true);
    // Leaving before MarkCopied keeps Done false. Process then returns false for this vendor, and
    // the nodes made of it are not told to rebind.
    return;
  }
  MarkCopied();
}

bool TQZCopyUtilsDerivedVendorInfo::Process() {
  // A selected vendor has nothing to offer before its copy is made. Its derived nodes depend on
  // it, so Resolve holds them back as well.
  if (Included && !Done) return false;
  auto* owner = static_cast<TQZCopyUtilsNodeInfo*>(Owner);
  if (owner && owner->Processed) {
    // The entry came with the supernode's copy.
    TQZModelUnit* inner = InnerUnitOf(owner->ActualNode());
    // Found by the item GUID, which the entry keeps inside the supernode's copy. As with inner
    // nodes, the result goes to the new vendor for an included info and otherwise refreshes the
    // old one.
    TQZModelComponentVendorItem* item = inner ? inner->FindVendorItemByGuid(ItemGuid) : nullptr;
    (Included ? NewVendor : Vendor) = item ? DerivedVendorOf(item) : nullptr;
    if (Included)
      NewVendorItem =
          item ? Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item))
               : nullptr;
  } else if (auto* connection = dynamic_cast<TQZCopyUtilsConnectionNodeInfo*>(Dependency);
             Inner && connection && connection->Processed) {
    // The entry was made with the moved connection node.
    TQZModelNode* node = ModelNodeObject(connection->ActualNode());
    Ref<IQZModelUnit> unit = ModelUnitOf(connection->ActualNode());
    auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
    TQZConnectionVendorItems* items = module ? module->ConnectionVendorItems() : nullptr;
    // Looked up by the node and not by ItemGuid, because a connection node's entry is keyed by the
    // node's own identity, and the copy may have been given a new one.
    TQZModelComponentVendorItem* item = items ? items->ItemOf(node) : nullptr;
    NewVendor = item ? DerivedVendorOf(item) : nullptr;
    NewVendorItem =
        item ? Ref<IQZModelComponentVendorItem>(static_cast<IQZModelComponentVendorItem*>(item))
             : nullptr;
  }
  IQZDerivedModelComponentVendor* vendor = ActualVendor();
  if (!vendor || IsDisposed(vendor)) return false;
  // A moved vendor follows its moved base node.
  TQZCopyUtilsNodeInfo* base = BaseInfo();
  if (Included && Done && !Inner && base && base->Included && base->Done) {
    IQZModelNode* baseNode = base->ActualNode();
    Ref<IQZModelComponent> present = vendor->get_BaseComponent();
    TQZModelNode* baseObject = ModelNodeObject(baseNode);
    // Skipped when the vendor already sits on the base's present component. Otherwise the vendor
    // is asked to find its base in the workflow that now holds it; inner vendors are excluded,
    // since they come with their content.
    if (baseObject && NodeUsable(baseNode) &&
        !(present && SameInstance(present.get(), baseObject->GetComponent().get())))
      if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(baseObject->WorkFlow()))
        vendor->ResolveBaseNode(static_cast<IQZModelWorkFlow*>(flow), false);
  }
  Ref<IQZModelComponentState> state =
      Ref<IQZDerivedModelComponentVendor>(vendor).As<IQZModelComponentState>();
  // A derived vendor is ready when its outputs are synchronized. One that reports no state has
  // nothing to wait for and counts as ready.
  Processed = state ? state->IsOutputsSynchronized() : true;
  // The nodes made of this vendor are bound again after it has settled. They depend on it, so
  // Resolve reaches their Process after this point.
  if (Processed)
    for (TQZCopyUtilsNodeInfo* node : DerivedNodes) node->InvalidateVendor();
  return Processed;
}

void TQZCopyUtilsDerivedVendorInfo::MarkCopied() {
  TQZCopyUtilsGraphNode::MarkCopied();
  // From here on ActualVendor can give a different vendor, so the nodes made of it may not go on
  // with the binding they had.
  for (TQZCopyUtilsNodeInfo* node : DerivedNodes) node->InvalidateVendor();
}

void TQZCopyUtilsDerivedVendorInfo::PrepareRepeat() {
  TQZCopyUtilsGraphNode::PrepareRepeat();
  // A copied vendor becomes the source of the next run, item and vendor together. Inner ones are
  // found again through their owner or connection node.
  if (Included && !Inner && NewVendorItem) {
    VendorItem = NewVendorItem;
    Vendor = NewVendor;
  }
  NewVendorItem = nullptr;
  NewVendor = nullptr;
}

TQZCopyUtilsDerivedVendorInfo* TQZCopyUtilsDerivedVendorInfoList::Add(
    std::unique_ptr<TQZCopyUtilsDerivedVendorInfo> info) {
  TQZCopyUtilsDerivedVendorInfo* raw = info.get();
  // Casting to const void gives the address of the complete object. The same vendor is therefore
  // found whichever of its interfaces a caller holds, where plain interface pointers could differ.
  fIndex[dynamic_cast<const void*>(info->Vendor.get())] = raw;
  fItems.push_back(std::move(info));
  return raw;
}

TQZCopyUtilsDerivedVendorInfo* TQZCopyUtilsDerivedVendorInfoList::Find(IUnknown* vendor) const {
  if (!vendor) return nullptr;
  // Must use the same cast as Add, or the addresses would not match.
  auto it = fIndex.find(dynamic_cast<const void*>(vendor));
  return it == fIndex.end() ? nullptr : it->second;
}

void TQZCopyUtilsDerivedVendorInfoList::Scan(TQZModelUnit* unit, bool force,
                                             TQZCopyUtilsNodeInfo* owner) {
  TQZModelComponentVendors* vendors = unit ? unit->Vendors() : nullptr;
  for (int32_t i = 0; vendors && i < vendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = vendors->VendorItem(i);
    Ref<IQZDerivedModelComponentVendor> vendor = DerivedVendorOf(item);
    // A vendor can be met more than once, so one already listed is skipped and keeps its first
    // owner and base.
    if (!vendor || Find(static_cast<IUnknown*>(vendor.get()))) continue;
    TQZCopyUtilsNodeInfo* base = fContext->NodeInfos.Find(VendorBaseNode(vendor.get()).get());
    // In the top module a vendor matters when its base node is already listed or when all vendors
    // are wanted. In a supernode each unlisted derived vendor is taken, since the whole content
    // goes along.
    if (!owner && !force && !base) continue;
    auto info = std::make_unique<TQZCopyUtilsDerivedVendorInfo>(fContext, item, vendor);
    info->Owner = owner;
    info->Dependency = base;
    // Three ways to be included: the base is, the owning supernode is, or everything is forced. A
    // vendor whose base is merely external is listed but stays.
    info->Included = (base && base->Included) || (owner && owner->Included) || force;
    // The vendor of a selected connection node counts as inner even without an owner: its entry is
    // made together with the node, so CreateCopy must pass it by.
    info->Inner =
        owner || (base && base->Included &&
                  dynamic_cast<TQZModelConnectionNode*>(ModelNodeObject(base->Source.get())));
    TQZCopyUtilsDerivedVendorInfo* raw = Add(std::move(info));
    raw->FillDerivedNodes();
    if (owner) owner->OwnedVendors.push_back(raw);
    if (base) base->DerivedVendors.push_back(raw);
  }
}

// Gives the existing info where there is one, and otherwise lists the vendor without a module
// entry. With a listed base it takes over that node's owner, so a vendor inside a supernode is
// resolved after the supernode.
TQZCopyUtilsDerivedVendorInfo* TQZCopyUtilsDerivedVendorInfoList::GetVendorInfo(
    IQZDerivedModelComponentVendor* vendor) {
  if (!vendor) return nullptr;
  if (TQZCopyUtilsDerivedVendorInfo* found = Find(static_cast<IUnknown*>(vendor))) return found;
  auto info = std::make_unique<TQZCopyUtilsDerivedVendorInfo>(
      fContext, nullptr, Ref<IQZDerivedModelComponentVendor>(vendor));
  TQZCopyUtilsNodeInfo* base = fContext->NodeInfos.Find(VendorBaseNode(vendor).get());
  info->Dependency = base;
  if (base) info->Owner = base->Owner;
  TQZCopyUtilsDerivedVendorInfo* raw = Add(std::move(info));
  raw->FillDerivedNodes();
  if (base) base->DerivedVendors.push_back(raw);
  return raw;
}

void TQZCopyUtilsDerivedVendorInfoList::Collect(IQZModelUnit* source, bool moveAllVendors) {
  // The modules are scanned first so that vendors with an entry get infos that know it. The last
  // loop then adds vendors that are met solely as the vendor of a listed node; GetVendorInfo gives
  // back those already there.
  Scan(source ? dynamic_cast<TQZModelUnit*>(source) : nullptr, moveAllVendors, nullptr);
  // New infos join the node list meanwhile: walk by index.
  const auto& nodes = fContext->NodeInfos.Items();
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i]->IsSupernode) Scan(InnerUnitOf(nodes[i]->Source.get()), false, nodes[i].get());
  for (size_t i = 0; i < nodes.size(); ++i) {
    TQZModelNode* node = ModelNodeObject(nodes[i]->Source.get());
    if (Ref<IQZDerivedModelComponentVendor> vendor =
            node ? AsDerived(node->Vendor().get()) : nullptr)
      GetVendorInfo(vendor.get());
  }
}

// Kept apart from Collect because these vendors are reached through what a component refers to,
// not through what a node is made of. The list can grow here too, so it is walked by index.
void TQZCopyUtilsDerivedVendorInfoList::AddReferencedVendors() {
  const auto& nodes = fContext->NodeInfos.Items();
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i]->ReferencesDerivedVendor)
      if (Ref<IQZDerivedModelComponentVendor> vendor =
              AsDerived(UsedVendorOf(nodes[i]->Source.get()).get()))
        GetVendorInfo(vendor.get());
}

void TQZCopyUtilsDerivedVendorInfoList::Prepare() {
  for (const auto& vendor : fItems)
    for (TQZCopyUtilsNodeInfo* node : vendor->DerivedNodes) {
      // Replaces a dependency set earlier, so that the node waits for its vendor. The vendor in
      // turn depends on its base node, which gives the order base, vendor, node.
      node->Dependency = vendor.get();
      node->BaseNodeInfo = vendor->BaseInfo();
    }
}

std::vector<TQZCopyUtilsDerivedVendorInfo*> TQZCopyUtilsDerivedVendorInfoList::SelectedTopLevel()
    const {
  std::vector<TQZCopyUtilsDerivedVendorInfo*> result;
  // These are the vendors that need a CreateCopy of their own. Inner ones are left out, as another
  // copy brings them.
  for (const auto& info : fItems)
    if (info->Included && !info->Inner) result.push_back(info.get());
  return result;
}

// ---------------------------------------------------------------------------------------
// Annotations

void TQZCopyUtilsAnnotationInfo::SaveToStorage() {
  Ref<IQZConfigPersistEx> persist = Source ? Source.As<IQZConfigPersistEx>() : nullptr;
  // An annotation that cannot be saved is reported and passed over; Storage stays unset, so
  // LoadCopy will fail for it as well.
  if (!persist) {
    QueueOrRaise(*CreateErrorFmt(SAnnotationCopyFailed,
                                 {GuidToString(Source ? Source->get_Guid() : TGUID{})}),
                 true);
    return;
  }
  try {
    Ref<TQZObjectConfigWrapper> storage = Make<TQZObjectConfigWrapper>();
    storage->SaveObject(persist.get());
    Storage = std::move(storage);
  } catch (...) {
    // Not copied: the others are.
    Storage = nullptr;
    OwnedException error =
        CreateErrorFmt(SAnnotationCopyFailed, {GuidToString(Source->get_Guid())});
    error->SetInnerException(CurrentException());
    QueueOrRaise(*error, true);
  }
}

void TQZCopyUtilsAnnotationInfo::CreateCopy(IQZModelUnit* target) {
  Ref<IQZModelWorkFlow> flow = target ? target->get_WorkFlow() : nullptr;
  Ref<IQZModelAnnotations> annotations = flow ? flow->get_Annotations() : nullptr;
  // May be null when the target has no workflow or no annotations. LoadCopy turns that into a
  // reported failure.
  Copy = annotations ? annotations->AddAnnotation() : nullptr;
}

bool TQZCopyUtilsAnnotationInfo::LoadCopy() {
  Ref<IQZConfigPersist> persist = Copy ? Copy.As<IQZConfigPersist>() : nullptr;
  try {
    // Raised into the catch below, so a missing copy or storage is reported in the same way as a
    // load that fails.
    if (!persist || !Storage) CreateError("")->Raise();
    // An identity taken in the target is replaced by a free one before the load.
    auto* copy = dynamic_cast<TQZModelAnnotation*>(Copy.get());
    auto* annotations = copy ? dynamic_cast<TQZModelAnnotations*>(copy->Collection()) : nullptr;
    Ref<IQZConfigWriterElement> root =
        Storage->Config() ? Storage->Config()->get_Elements()->FindWriter(kObjectConfigElementName)
                          : nullptr;
    if (annotations && root && Source) {
      const TQZObject* identified = annotations->FindItemByGuidInternal(Source->get_Guid());
      const TQZObject* named = Source->get_Name().empty()
                                   ? nullptr
                                   : annotations->FindItemByNameInternal(Source->get_Name());
      const TQZObject* self = copy;
      // One conflict is enough to replace both name and GUID. A moved annotation whose name is
      // taken therefore gets a new GUID as well, unlike a moved node, which keeps a free one.
      if ((identified && identified != self) || (named && named != self)) {
        if (!Source->get_Name().empty()) {
          const std::string unique = annotations->MakeUniqueItemName(copy, Source->get_Name());
          root->WriteString("Name", unique);
          root->WriteGuid("Guid", copy->GuidFromKey(unique));
        } else {
          root->WriteGuid("Guid", NewRandomGuid());
        }
      }
    }
    Storage->LoadObject(persist.get());
    // Set after the load, so CopiedAnnotations leaves out an annotation whose load threw.
    Done = true;
    return true;
  } catch (...) {
    OwnedException error = CreateErrorFmt(SAnnotationCopyFailed,
                                          {GuidToString(Source ? Source->get_Guid() : TGUID{})});
    error->SetInnerException(CurrentException());
    QueueOrRaise(*error, true);
    return false;
  }
}

void TQZCopyUtilsAnnotationInfo::PrepareRepeat() {
  Done = false;
  // An annotation that was not copied keeps its old source for the next run.
  if (Copy) Source = Copy;
  Copy = nullptr;
}

void TQZCopyUtilsAnnotationInfoList::Build(
    const std::vector<Ref<IQZModelAnnotation>>& annotations) {
  for (const Ref<IQZModelAnnotation>& annotation : annotations) {
    // A missing or deleted annotation stops the whole build, since the selection no longer matches
    // what the caller asked for.
    if (!annotation || IsDisposed(annotation.get()))
      CreateError(SSourceAnnotationsDeleted.Text())->Raise();
    auto info = std::make_unique<TQZCopyUtilsAnnotationInfo>();
    info->Source = annotation;
    fItems.push_back(std::move(info));
  }
}

std::vector<Ref<IQZModelAnnotation>> TQZCopyUtilsAnnotationInfoList::CopiedAnnotations() const {
  std::vector<Ref<IQZModelAnnotation>> result;
  for (const auto& info : fItems)
    if (info->Done) result.emplace_back(info->ActualAnnotation());
  return result;
}

// ---------------------------------------------------------------------------------------
// Node infos

TQZCopyUtilsNodeInfo* TQZCopyUtilsNodeInfoList::Add(std::unique_ptr<TQZCopyUtilsNodeInfo> info) {
  TQZCopyUtilsNodeInfo* raw = info.get();
  // Indexed by the concrete node object, so different interface pointers to one node lead to the
  // same info. The list owns the infos through unique pointers, and the raw pointers in the index
  // and graph survive its growth.
  fIndex[ModelNodeObject(info->Source.get())] = raw;
  fItems.push_back(std::move(info));
  return raw;
}

void TQZCopyUtilsNodeInfoList::AddSelection(const std::vector<Ref<IQZModelNode>>& nodes,
                                            bool withInnerNodes) {
  for (const Ref<IQZModelNode>& node : nodes) {
    // Checked before an info is made. One deleted node ends the operation with an error instead of
    // a partial copy.
    if (!ModelNodeObject(node.get())) CreateError(SSourceNodesDeleted.Text())->Raise();
    AddNode(node.get(), withInnerNodes);
  }
}

TQZCopyUtilsNodeInfo* TQZCopyUtilsNodeInfoList::AddNode(IQZModelNode* node, bool withInnerNodes) {
  // A node named twice in the selection gets one info and is copied once.
  if (TQZCopyUtilsNodeInfo* found = Find(node)) return found;
  TQZCopyUtilsNodeInfo* info = Add(NewNodeInfo(fContext, node, false, false));
  if (withInnerNodes) AddInnerNodes(info, false);
  return info;
}

void TQZCopyUtilsNodeInfoList::AddInnerNodes(TQZCopyUtilsNodeInfo* info, bool external) {
  if (!info->IsSupernode) return;
  // Goes down through nested supernodes. If S holds node A and supernode T, and T holds B, then S
  // gets A and T as inner nodes and T gets B, whose owner is T and not S.
  for (TQZModelNode* node : InnerContent(info->Source.get())) {
    if (Find(NodeIntf(node))) continue;
    TQZCopyUtilsNodeInfo* child = Add(NewNodeInfo(fContext, NodeIntf(node), true, external));
    child->Owner = info;
    info->InnerNodes.push_back(child);
    AddInnerNodes(child, external);
  }
}

// Gives the info of a node that the selection merely touches, making an external one if needed.
// The content of an external supernode is listed too, so vendors and references inside it can be
// followed.
TQZCopyUtilsNodeInfo* TQZCopyUtilsNodeInfoList::GetExternal(IQZModelNode* node) {
  if (!node) return nullptr;
  if (TQZCopyUtilsNodeInfo* found = Find(node)) return found;
  TQZCopyUtilsNodeInfo* info = Add(NewNodeInfo(fContext, node, false, true));
  AddInnerNodes(info, true);
  return info;
}

void TQZCopyUtilsNodeInfoList::AddReferencedNodes() {
  // New external infos join the list meanwhile: walk by index.
  for (size_t i = 0; i < fItems.size(); ++i) {
    TQZCopyUtilsNodeInfo* info = fItems[i].get();
    // A dependency set earlier is left alone. GetExternal gives null for a missing node, and then
    // the reference node has nothing to wait for.
    if (info->IsReferenceNode && !info->Dependency)
      info->Dependency = GetExternal(info->ReferencedNode.get());
  }
}

void TQZCopyUtilsNodeInfoList::AddReferencedVendors() {
  for (const auto& info : fItems) {
    Ref<IQZDerivedModelComponentVendor> vendor =
        info->ReferencedVendor ? info->ReferencedVendor.As<IQZDerivedModelComponentVendor>()
                               : nullptr;
    Ref<IQZModelComponent> base = vendor ? vendor->get_BaseComponent() : nullptr;
    Ref<IQZModelNode> node;
    if (!base || !ScopeTryGetObject(base.get(), node)) continue;
    TQZCopyUtilsNodeInfo* baseInfo = Find(node.get());
    // A base that is not listed plays no part in this copy. A node that is its own base is left
    // out, because depending on itself would count as a circle in Resolve.
    if (!baseInfo || baseInfo == info.get()) continue;
    info->BaseNodeInfo = baseInfo;
    // The base's copy goes first.
    if (!info->Dependency) info->Dependency = baseInfo;
  }
}

TQZCopyUtilsNodeInfo* TQZCopyUtilsNodeInfoList::Find(IQZModelNode* node) const {
  // Looks up the concrete object without asking whether it is disposed of, so an info can still be
  // found after its node has been.
  auto it = fIndex.find(node ? dynamic_cast<TQZModelNode*>(node) : nullptr);
  return it == fIndex.end() ? nullptr : it->second;
}

std::vector<TQZCopyUtilsNodeInfo*> TQZCopyUtilsNodeInfoList::SelectedTopLevel() const {
  std::vector<TQZCopyUtilsNodeInfo*> result;
  // Inner nodes and visualisers are left out, because they are copied along with their supernode
  // or with the node they show.
  for (const auto& info : fItems)
    if (info->Included && !info->Inner && !info->IsView) result.push_back(info.get());
  return result;
}

void TQZCopyUtilsNodeInfoList::AddViewNode(TQZModelNode* viewNode, TQZCopyUtilsNodeInfo* node) {
  // The visualisers of the nodes inside a supernode come with the supernode's inner module.
  if (!viewNode || !node || !node->Included || node->Inner || Find(NodeIntf(viewNode))) return;
  // Add returns the pointer it was given, so the cast goes back to the class made in this very
  // statement.
  auto* info = static_cast<TQZCopyUtilsViewNodeInfo*>(
      Add(std::make_unique<TQZCopyUtilsViewNodeInfo>(fContext, NodeIntf(viewNode), node)));
  node->Views.push_back(info);
}

std::vector<Ref<IQZModelNode>> TQZCopyUtilsNodeInfoList::CopiedNodes() const {
  std::vector<Ref<IQZModelNode>> result;
  for (TQZCopyUtilsNodeInfo* info : SelectedTopLevel())
    if (info->Done) result.emplace_back(info->ActualNode());
  return result;
}

// ---------------------------------------------------------------------------------------
// Links

void TQZCopyUtilsLinkInfoList::Collect() {
  // Fixed before the loop, because AddLink and AddViewNode append infos. Without the limit the
  // walk would go on into external neighbours and gather their links as well, far beyond the
  // selection.
  const size_t count = fContext->NodeInfos.Items().size();
  for (size_t i = 0; i < count; ++i) {
    TQZModelNode* node = ModelNodeObject(fContext->NodeInfos.Items()[i]->ActualNode());
    if (!node) continue;
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->InputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceInputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        for (const Ref<IQZWorkFlowLink>& link : LinksInto(ports->PortAt(p))) AddLink(link.get());
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->OutputPortsObject()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceOutputPorts())})
      for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
        for (const Ref<IQZWorkFlowLink>& link : LinksOutOf(ports->PortAt(p))) {
          // A visualiser goes with the node it shows; those of inner nodes come with their
          // supernode.
          if (auto* view = dynamic_cast<TQZModelViewLink*>(link.get())) {
            // Fetched again through the list instead of holding a reference to its element, as
            // earlier links in this loop may have made the list grow.
            TQZCopyUtilsNodeInfo* info = fContext->NodeInfos.Items()[i].get();
            if (!info->Included || info->Inner) continue;
            fContext->NodeInfos.AddViewNode(view->ModelViewNode(), info);
          }
          AddLink(link.get());
        }
  }
}

void TQZCopyUtilsLinkInfoList::AddLink(IQZWorkFlowLink* link) {
  auto* object = link ? dynamic_cast<TQZWorkFlowLink*>(link) : nullptr;
  if (!object) return;
  auto* source =
      object->SourcePort() ? dynamic_cast<TQZWorkFlowPort*>(object->SourcePort().get()) : nullptr;
  auto* target =
      object->TargetPort() ? dynamic_cast<TQZWorkFlowPort*>(object->TargetPort().get()) : nullptr;
  auto* sourceNode =
      source ? dynamic_cast<TQZModelNode*>(GetPortNode(object->SourcePort().get())) : nullptr;
  auto* targetNode =
      target ? dynamic_cast<TQZModelNode*>(GetPortNode(object->TargetPort().get())) : nullptr;
  // A link with a loose end or an unknown node cannot be made again. It is reported and left out,
  // and the others are still collected.
  if (!sourceNode || !targetNode) {
    QueueOrRaise(*CreateErrorFmt(SLinkPortNotConnected, {GuidToString(object->Guid())}), true);
    return;
  }
  auto info = std::make_unique<TQZCopyUtilsLinkInfo>();
  info->LinkGuid = object->Guid();
  info->LinkName = object->Name();
  // An endpoint is kept as node info, port index and port list, not as a port. That way
  // RestoreLink can find the matching port on a copy that does not exist yet.
  auto end = [&](TQZModelNode* node, TQZWorkFlowPort* port) {
    TQZCopyUtilsEndpoint e;
    // Makes an external info for a neighbour outside the selection. External is then read from
    // Included, which also covers nodes that were listed earlier.
    e.Info = fContext->NodeInfos.GetExternal(NodeIntf(node));
    e.Index = PortIndex(port);
    e.ServicePort = IsServicePort(port);
    e.External = !e.Info->Included;
    return e;
  };
  info->Target = end(targetNode, target);
  info->Source = end(sourceNode, source);
  Ref<IQZModelNodeServiceLink> service;
  info->IsServiceLink = Supports(link, service);
  if (Ref<IQZModelNodeLink> model; Supports(link, model)) {
    const TQZModelNodeLinkBehaviors behaviors = model->get_Behaviors();
    info->Activatable = behaviors.Contains(lbActivatable);
    info->CreateOnInitNode = behaviors.Contains(lbCreateOnInitNode);
  }
  const TKey key{info->Target.Info, info->Target.Index, info->Target.ServicePort,
                 info->Source.Info, info->Source.Index, info->Source.ServicePort};
  // A link between two listed nodes is met twice. From output 0 of A to input 1 of B, it turns up
  // in A's outputs and in B's inputs with the same key, and the second one is dropped.
  if (!fKeys.insert(key).second) return;
  fItems.push_back(std::move(info));
}

void TQZCopyUtilsLinkInfoList::Prepare() {
  // Needs the BaseNodeInfo that VendorInfos.Prepare fills in, so it must run after that. A base
  // link is the service link from a vendor's base node to a node that uses the vendor.
  for (const auto& link : fItems)
    link->IsBaseLink = link->IsServiceLink && link->Target.Info &&
                       link->Target.Info->BaseNodeInfo == link->Source.Info;
}

// ---------------------------------------------------------------------------------------
// The context

TQZCopyUtilsContext::TQZCopyUtilsContext(Ref<IQZModelUnit> source, Ref<IQZModelUnit> target)
    : SourceModule(std::move(source)), TargetModule(std::move(target)) {}

void TQZCopyUtilsContext::Build(const std::vector<Ref<IQZModelNode>>& nodes,
                                const std::vector<Ref<IQZModelAnnotation>>& annotations,
                                bool withInnerNodes, bool moveAllVendors) {
  // An empty selection is allowed when all vendors are to be moved, as there is work to do without
  // nodes.
  if (nodes.empty() && annotations.empty() && !moveAllVendors)
    CreateError(SNodesAndAnnotationsNotSpecified.Text())->Raise();
  RestoredLinks.clear();
  NodeInfos.AddSelection(nodes, withInnerNodes);
  // The links come before the referenced nodes, so that Collect walks the selection and its
  // content and not the links of nodes added for their references.
  LinkInfos.Collect();
  NodeInfos.AddReferencedNodes();
  NodeInfos.AddReferencedVendors();
  // Derived vendors are gathered together with inner nodes. Without them a node keeps the vendor
  // it had at the source as its wanted one.
  if (withInnerNodes) {
    VendorInfos.Collect(SourceModule.get(), moveAllVendors);
    VendorInfos.AddReferencedVendors();
  }
  AnnotationInfos.Build(annotations);
}

void TQZCopyUtilsContext::Prepare() {
  // Order matters: the links compare their source with the base node that this call assigns.
  VendorInfos.Prepare();
  LinkInfos.Prepare();
}

void TQZCopyUtilsContext::CopyNode(TQZCopyUtilsNodeInfo* info, IQZModelUnit* target,
                                   bool withProcess) {
  info->CreateCopy(target);
  // The result is not used: a failed load has been queued or raised already, and the info is
  // marked as copied all the same. The storage must have been filled by SaveToStorage beforehand.
  info->LoadCopy();
  info->MarkCopied();
  if (withProcess) info->Process();
  // Visualisers follow their node. If the node is not processed yet, the visualiser remembers the
  // target and is made during ResolveAll.
  for (TQZCopyUtilsViewNodeInfo* view : info->Views) CopyNode(view, target, withProcess);
}

void TQZCopyUtilsContext::FinishPorts(const std::vector<TQZCopyUtilsNodeInfo*>& infos) {
  for (TQZCopyUtilsNodeInfo* info : infos) {
    // Inner nodes are passed over here; the walk covers the included nodes that stand at the top
    // level.
    if (!info->Included || info->Inner) continue;
    // A queue of its own for each node gathers what that node's ports report.
    RunQueued(qeaQueueRaise, [&] {
      TQZModelNode* node = ModelNodeObject(info->ActualNode());
      Ref<IQZModelComponent> component = node ? node->GetComponent() : nullptr;
      Ref<IQZModelComponentEngine> engine = component ? component->get_Engine() : nullptr;
      Ref<IQZModelEngineOutputPortItems> ports = engine ? engine->get_OutputPorts() : nullptr;
      for (int32_t i = 0; ports && i < ports->get_Count(); ++i) {
        Ref<IQZModelEngineOutputPortItem> item = ports->OutputPortItemAt(i);
        if (Ref<IQZModelEngineOutputPort> port = item ? item->GetOutputPort() : nullptr)
          port->SyncToOutside(3);
      }
    });
  }
}

// Repeats passes until one leaves the flags as they were. With a vendor and a node at 0 0, passes
// may give 1 0, then 1 1, then 1 1 again, which ends the loop. Repetition is needed because a
// binding can clear flags of infos visited earlier.
void TQZCopyUtilsContext::ResolveAll() {
  const auto& items = NodeInfos.Items();
  const auto& vendors = VendorInfos.Items();
  std::vector<bool> recorded;
  auto flags = [&] {
    std::vector<bool> now;
    for (const auto& info : vendors) now.push_back(info->Processed);
    for (const auto& info : items) now.push_back(info->Processed);
    return now;
  };
  recorded = flags();
  for (;;) {
    // Walked by index, since the lists belong to the graph and may change while an info resolves.
    // Vendors go before nodes, as nodes bind to them.
    for (size_t i = 0; i < vendors.size(); ++i) vendors[i]->Resolve();
    for (size_t i = 0; i < items.size(); ++i) items[i]->Resolve();
    std::vector<bool> now = flags();
    // The comparison sees the state at the end of a pass. If infos were added, the lengths differ
    // and one more pass follows.
    if (now == recorded) break;
    recorded = std::move(now);
  }
}

bool TQZCopyUtilsContext::VendorAvailable(Ref<IQZModelComponentVendor>& vendor,
                                          IQZModelWorkFlow* flow) {
  if (!vendor) return false;
  // A vendor that is not derived does not hang on a module's entries and counts as available
  // wherever the node is.
  if (!AsDerived(vendor.get())) return true;
  Ref<IQZModelComponentVendorInfo> info = vendor.As<IQZModelComponentVendorInfo>();
  Ref<IQZInterfacesScopeContainer> container =
      flow ? Ref<IQZModelWorkFlow>(flow).As<IQZInterfacesScopeContainer>() : nullptr;
  Ref<IQZInterfacesScope> scope = container ? container->get_Scope() : nullptr;
  Ref<IUnknown> object;
  if (!info || !scope || !scope->FindObject(IQZModelComponentVendorsLocator::IID, object) ||
      !object)
    return false;
  Ref<IQZModelComponentVendorsLocator> locator = object.As<IQZModelComponentVendorsLocator>();
  Ref<IQZModelComponentVendor> found;
  // The workflow's own scope decides: the vendor is looked up by GUID with the locator found
  // there. Missing information, scope or locator means not available.
  if (!locator || !locator->FindObject(info->get_Guid(), found) || !found) return false;
  // Hands back the instance found at this place, which need not be the one passed in. The caller's
  // reference changes, so callers must go on with the new value.
  vendor = std::move(found);
  return true;
}

void TQZCopyUtilsContext::ReportFailures() {
  for (const auto& info : NodeInfos.Items()) info->ReportFailure();
}

void TQZCopyUtilsContext::BindAfterMovedEntries() {
  // Set before the loop, because BindVendor reads it to decide whether a node still has to wait.
  MovedEntriesGone = true;
  for (const auto& info : NodeInfos.Items()) info->BindAfterMovedEntry();
}

bool TQZCopyUtilsContext::AvailableNode(IQZModelNode* node, IQZModelNode* at) {
  if (!node || !at) return false;
  TQZModelWorkFlow* flow = ModelWorkFlowOf(node);
  // Nodes of one workflow can see each other, so the lookup by ID is not needed.
  if (flow && flow == ModelWorkFlowOf(at)) return true;
  Ref<IQZModelUnit> unit = ModelUnitOf(at);
  Ref<IQZModelNode> found = unit ? unit->FindAvailableNode(node->get_GlobalNodeID()) : nullptr;
  // The lookup goes by global ID, and another node could answer to it. The result counts when it
  // is this very instance.
  return found && SameInstance(found.get(), node);
}

bool TQZCopyUtilsContext::AvailableNode(IQZModelNode* node, IQZModelNode* at,
                                        const TQZCopyUtilsLinkInfo* link) {
  // A base node is linked to only where its module finds it again: a base node of another
  // module gets no link, whatever the vendor.
  if (!AvailableNode(node, at)) return false;
  // For other links, reaching the node is enough. A base link also needs the vendor to be
  // available at the target node.
  if (!link || !link->IsBaseLink || !link->Target.Info) return true;
  // The vendor an execute node runs is the one its component refers to by now.
  TQZCopyUtilsNodeInfo* target = link->Target.Info;
  Ref<IQZModelComponentVendor> wanted =
      target->ReferencesDerivedVendor ? UsedVendorOf(at) : target->WantedVendor();
  auto* flow = ModelWorkFlowOf(at);
  return flow && VendorAvailable(wanted, static_cast<IQZModelWorkFlow*>(flow));
}

// Restores the links that belong to one phase. Ordinary links with both ends selected go in the
// inner phase, those with one end outside in the crossing phase. With A selected and B not, a link
// from B to A is crossing. Service links have their own two phases.
void TQZCopyUtilsContext::RestoreLinks(TPhase phase) {
  RunQueued(qeaQueueRaise, [&] {
    for (const auto& link : LinkInfos.Items()) {
      const bool external = link->Source.External || link->Target.External;
      bool pass = false;
      switch (phase) {
        case kServicePhase:
          pass = link->IsServiceLink;
          break;
        case kInnerPhase:
          pass = !external && !link->IsServiceLink;
          break;
        case kCrossingPhase:
          // Exactly one end is external. A link with both ends outside the selection passes in
          // neither this phase nor the inner one, as it was not touched.
          pass = link->Source.External != link->Target.External && !link->IsServiceLink;
          break;
        case kInboundServicePhase:
          // Asks about the target end alone, so the source may be selected or not. RestoreLink is
          // then told to take the original source node.
          pass = !link->Target.External && link->IsServiceLink;
          break;
      }
      if (!pass) continue;
      try {
        RestoreLink(*link, phase == kInboundServicePhase);
      } catch (...) {
        // A failure is recorded for its own link and the loop goes on with the next.
        QueueOrRaise(std::current_exception(), true);
      }
    }
  });
}

void TQZCopyUtilsContext::RestoreLink(const TQZCopyUtilsLinkInfo& link, bool fromSource) {
  TQZCopyUtilsNodeInfo* from = link.Source.Info;
  TQZCopyUtilsNodeInfo* to = link.Target.Info;
  // A selected source that is not copied yet has no port to link from.
  if (!from || !to || (from->Included && !from->Done)) return;
  // In the inbound service phase the link starts at the original node even if it has a copy.
  // Otherwise it starts at the copy where there is one.
  TQZModelNode* fromNode = ModelNodeObject(fromSource ? from->Source.get() : from->ActualNode());
  TQZModelNode* toNode = ModelNodeObject(to->ActualNode());
  if (!fromNode || !toNode) return;
  // Copies are matched by position: the index recorded at the source is looked up in the same kind
  // of port list on this node. If it is out of range, the link is quietly left out below.
  auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(PortAt(
      link.Source.ServicePort ? static_cast<TQZWorkFlowPorts*>(fromNode->ServiceOutputPorts())
                              : fromNode->OutputPortsObject(),
      link.Source.Index));
  auto* in = dynamic_cast<TQZWorkFlowInputPort*>(
      PortAt(link.Target.ServicePort ? static_cast<TQZWorkFlowPorts*>(toNode->ServiceInputPorts())
                                     : toNode->InputPortsObject(),
             link.Target.Index));
  if (!out || !in) return;
  if (!AvailableNode(NodeIntf(fromNode), NodeIntf(toNode), &link)) return;
  // A link already in place (the copy brought it, or an earlier phase made it).
  Ref<IQZWorkFlowLink> present;
  for (const Ref<IQZWorkFlowLink>& existing : LinksInto(in)) {
    auto* object = dynamic_cast<TQZWorkFlowLink*>(existing.get());
    if (object && object->SourcePort() &&
        SameInstance(static_cast<IUnknown*>(object->SourcePort().get()),
                     static_cast<IUnknown*>(static_cast<IQZWorkFlowOutputPort*>(out)))) {
      // The same output port already feeds this input, so the link is in place. With an external
      // target the method goes on, and on a single-input port the link found is then replaced.
      if (!link.Target.External) return;
    }
    // A single-input port can hold one link, so the one found has to give way. A multi-input port
    // keeps its links and gets another.
    if (!dynamic_cast<TQZModelNodeMultiInputPort*>(in)) present = existing;
  }
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(toNode->WorkFlow());
  if (!flow) return;
  TQZModelNodeLinks* links = link.IsServiceLink
                                 ? static_cast<TQZModelNodeLinks*>(flow->ServiceLinksObject())
                                 : flow->ModelLinks();
  bool replaced = false;
  if (present) {
    // Deleted before the new link is made. That clears the port and, if the old link was in the
    // same collection with the same GUID, frees the GUID for the lookup below.
    if (Ref<IQZWorkFlowLinks> owner = present->GetWorkFlowLinks())
      owner->DeleteWorkFlowLink(present.get());
    replaced = true;
  }
  // The original GUID is used again while it is free in this collection. A copy within the same
  // workflow finds it taken by the original link and gets a link with a GUID of its own.
  TQZModelNodeLink* made = links->FindItemByGuidInternal(link.LinkGuid)
                               ? static_cast<TQZModelNodeLink*>(links->AddLink())
                               : links->AddLinkWithGuid(link.LinkGuid);
  if (!link.LinkName.empty() && made->Name() != link.LinkName) {
    try {
      made->SetName(link.LinkName);
    } catch (...) {
      // The name is taken in the target: the link keeps the one it was given.
    }
  }
  bool failed = false;
  made->SetSourcePortEx(out, true, false, failed);
  // The target end is attached after the source end, and not at all if that failed, so one check
  // below covers both.
  if (!failed) made->SetTargetPortEx(in, true, false, failed);
  if (failed) {
    QueueOrRaise(*CreateErrorFmt(SLinkNotRestored,
                                 {NameOrUnknown(from->Caption), NameOrUnknown(to->Caption)}),
                 true);
    // A link with a loose end must not stay in the workflow, so the failed one is removed after
    // the report.
    links->DeleteWorkFlowLink(static_cast<IQZWorkFlowLink*>(static_cast<IQZModelNodeLink*>(made)));
    return;
  }
  TQZModelNodeLinkBehaviors behaviors = made->GetBehaviors();
  if (auto* service = dynamic_cast<TQZModelNodeServiceLink*>(made)) {
    service->SetActivatable(link.Activatable);
    service->SetCreateOnInitNode(link.CreateOnInitNode);
    // Read again, because the two setters above change the behaviours that the next test looks at.
    behaviors = service->GetBehaviors();
  }
  // RestoredLinks gathers links between two settled nodes that took no other link's place and are
  // not created when a node initialises. Build empties the list.
  if (from->Processed && to->Processed && !replaced && !behaviors.Contains(lbCreateOnInitNode))
    RestoredLinks.emplace_back(static_cast<IQZWorkFlowLink*>(static_cast<IQZModelNodeLink*>(made)));
}

// Readies the graph for a run back. Infos make their copies the new sources, and the modules
// change places to match, so what was the target is now the source. The graph itself is kept, and
// Build is not needed again.
void TQZCopyUtilsContext::PrepareRepeat() {
  for (const auto& info : NodeInfos.Items()) info->PrepareRepeat();
  for (const auto& info : VendorInfos.Items()) info->PrepareRepeat();
  for (const auto& info : AnnotationInfos.Items()) info->PrepareRepeat();
  std::swap(SourceModule, TargetModule);
}

}  // namespace qz
