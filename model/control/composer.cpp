/*
 * Moves chosen nodes and annotations into a new supernode and, the other way, moves a supernode's
 * content back into the workflow around it. Both directions first record the links that cross the
 * supernode's border as port references (node id, index, service flag), then move the items, look
 * the ports up again through a map of node ids and make the links anew. The recording has to come
 * first, while the old links still stand. Meanwhile the supernode is locked and the module's
 * vendor list is held in an update bracket. A link that cannot be restored is reported.
 */
#include "model/control/composer.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/registry/scopes.h"
#include "core/registry/service_wrappers.h"
#include "model/control/copy_graph.h"
#include "model/control/copy_utils.h"
#include "model/control/generic_socket_items.h"
#include "model/control/supernode.h"
#include "model/ports/port_defs.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_views.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_links.h"
#include "model/workflow/node_locking.h"

namespace qz {

namespace {

IQZModelNode* NodeIntf(TQZModelNode* node) noexcept { return static_cast<IQZModelNode*>(node); }

// Keeps the module's vendor list in an update bracket while nodes move; the move ends it as
// soon as the moved items are loaded (Invoke), the operation at its end otherwise.
class TQZModelUnitEndUpdateHelper : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TQZModelUnitEndUpdateHelper, TQZInterfacedObject)

 public:
  explicit TQZModelUnitEndUpdateHelper(IQZModelUnit* module)
      : fUnit(module ? dynamic_cast<TQZModelUnit*>(module) : nullptr) {}
  void BeginUpdate() {
    if (fUnit) fUnit->BeginUpdate(fCookie);
  }
  void EndUpdate() {
    // fUnit is cleared before the call, so the bracket is ended at most once: Invoke ends it
    // during the move and the guard's later call then finds null. This holds even if the unit's
    // EndUpdate throws.
    TQZModelUnit* unit = std::exchange(fUnit, nullptr);
    if (unit && fCookie) unit->EndUpdate(fCookie, true);
  }
  void Invoke() override { EndUpdate(); }

 private:
  TQZModelUnit* fUnit;
  Ref<IQZUpdateCookie> fCookie;
};

// The helper ended when the operation ends, also after a failure.
struct TEndUpdateGuard {
  TQZModelUnitEndUpdateHelper* Helper;
  ~TEndUpdateGuard() {
    // A destructor that lets an exception out during unwinding ends the program, so a failure here
    // is only logged.
    try {
      Helper->EndUpdate();
    } catch (...) {
      LogException(llError, "Failed to end the vendors' update", *CurrentException());
    }
  }
};

TQZModelWorkFlow* WorkFlowOfUnit(IQZModelUnit* unit) {
  Ref<IQZModelWorkFlow> flow = unit ? unit->get_WorkFlow() : nullptr;
  return flow ? dynamic_cast<TQZModelWorkFlow*>(flow.get()) : nullptr;
}

// The test for a supernode used throughout: the class of the node's component decides, and null
// means the node is none.
TQZModelGenericComponent* SupernodeComponentOf(IQZModelNode* node) {
  TQZModelNode* object = ModelNodeObject(node);
  Ref<IQZModelComponent> component = object ? object->GetComponent() : nullptr;
  return component ? dynamic_cast<TQZModelGenericComponent*>(component.get()) : nullptr;
}

bool IsServicePort(TQZWorkFlowPort* port) {
  if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port))
    return in->Parameters().Contains(ppService);
  if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port))
    return out->Parameters().Contains(ppService);
  return false;
}

// Describes a port by position instead of by pointer, so that it can be found again after the
// move. This works as long as the node keeps its global id and its port order.
TQZNodePortReference ReferenceOf(TQZWorkFlowPort* port) {
  TQZNodePortReference r;
  TQZWorkFlowNode* owner = nullptr;
  if (auto* in = dynamic_cast<TQZWorkFlowInputPort*>(port))
    owner = GetPortNode(static_cast<IQZWorkFlowInputPort*>(in));
  else if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(port))
    owner = GetPortNode(static_cast<IQZWorkFlowOutputPort*>(out));
  auto* node = dynamic_cast<TQZModelNode*>(owner);
  if (!node) CreateError("The node port list does not belong to any node")->Raise();
  r.NodeID = node->GetGlobalNodeID();
  TQZBaseCollection* list = port->Collection();
  r.Index = port->GetIndex();
  // IsService also tells FindInputPort and FindOutputPort which of the node's two port lists Index
  // counts in.
  r.IsService = IsServicePort(port) || list == node->ServiceInputPorts() ||
                list == node->ServiceOutputPorts();
  return r;
}

using TNodeMap = std::map<TGUID, TQZModelNode*>;

// Can be called for several workflows on one map, as Compose does; on equal ids the later entry
// wins. The pointers are raw, so a map is good only until the nodes move again.
void AddToNodeMap(TNodeMap& map, TQZModelWorkFlow* flow) {
  if (!flow) return;
  for (int32_t i = 0; i < flow->ModelNodes()->GetCount(); ++i) {
    TQZModelNode* node = flow->ModelNodes()->ModelNodeAt(i);
    map[node->GetGlobalNodeID()] = node;
  }
  for (int32_t i = 0; flow->ServiceNodesObject() && i < flow->ServiceNodesObject()->GetCount();
       ++i) {
    TQZModelNode* node = flow->ServiceNodesObject()->ModelNodeAt(i);
    map[node->GetGlobalNodeID()] = node;
  }
}

TQZModelNode* MapFind(const TNodeMap& map, const TGUID& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second;
}

// A null node or an index outside the list gives null, so the result of MapFind can be passed
// straight in. With two ports, index 2 finds nothing.
TQZWorkFlowInputPort* FindInputPort(TQZModelNode* node, const TQZNodePortReference& r) {
  if (!node) return nullptr;
  TQZWorkFlowPorts* ports = r.IsService ? static_cast<TQZWorkFlowPorts*>(node->ServiceInputPorts())
                                        : node->InputPortsObject();
  return ports && r.Index >= 0 && r.Index < ports->GetCount()
             ? dynamic_cast<TQZWorkFlowInputPort*>(ports->PortAt(r.Index))
             : nullptr;
}

TQZWorkFlowOutputPort* FindOutputPort(TQZModelNode* node, const TQZNodePortReference& r) {
  if (!node) return nullptr;
  TQZWorkFlowPorts* ports = r.IsService ? static_cast<TQZWorkFlowPorts*>(node->ServiceOutputPorts())
                                        : node->OutputPortsObject();
  return ports && r.Index >= 0 && r.Index < ports->GetCount()
             ? dynamic_cast<TQZWorkFlowOutputPort*>(ports->PortAt(r.Index))
             : nullptr;
}

std::string NameOfNode(TQZModelNode* node) {
  return node ? node->GetDisplayName() : std::string(SUnknownNode.Text());
}

void QueueLinkError(TQZModelNode* from, TQZModelNode* to) {
  QueueOrRaise(*CreateErrorFmt(SLinkNotRestored, {NameOfNode(from), NameOfNode(to)}), true);
}

// A new link of the workflow from out to in, under guid when that is given and free; a refused
// end deletes it again and reports the link error.
void MakeLink(TQZModelWorkFlow* flow, TQZWorkFlowOutputPort* out, TQZWorkFlowInputPort* in,
              const TGUID& guid = {}) {
  auto* from =
      out ? dynamic_cast<TQZModelNode*>(GetPortNode(static_cast<IQZWorkFlowOutputPort*>(out)))
          : nullptr;
  auto* to = in ? dynamic_cast<TQZModelNode*>(GetPortNode(static_cast<IQZWorkFlowInputPort*>(in)))
                : nullptr;
  // The end nodes are looked up before this test so that the message can name the end that exists;
  // the missing one appears as the unknown node.
  if (!flow || !out || !in) {
    QueueLinkError(from, to);
    return;
  }
  auto* links = dynamic_cast<TQZModelNodeLinks*>(flow->LinksObject());
  TQZWorkFlowLink* link = links && guid != TGUID{} && !links->ExistsGuid(guid)
                              ? links->AddLinkWithGuid(guid)
                              : flow->LinksObject()->AddLink();
  bool failed = false;
  // The target is tried only after the source was accepted; failed carries either refusal to the
  // clean-up below.
  link->SetSourcePortEx(out, true, false, failed);
  if (!failed) link->SetTargetPortEx(in, true, false, failed);
  if (failed) {
    flow->LinksObject()->DeleteWorkFlowLink(static_cast<IQZWorkFlowLink*>(link));
    QueueLinkError(from, to);
  }
}

// The links that end at an input port.
std::vector<TQZWorkFlowLink*> LinksInto(TQZWorkFlowPort* port) {
  std::vector<TQZWorkFlowLink*> links;
  // Tested before the plain input port because a multi-input port can hold several links, while
  // get_InputLink gives one. A null port fails both casts and yields an empty list.
  if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
    for (int32_t i = 0; multi->InputLinks() && i < multi->InputLinks()->Count(); ++i)
      if (auto* link = dynamic_cast<TQZWorkFlowLink*>(multi->InputLinks()->GetItemRaw(i)))
        links.push_back(link);
  } else if (auto* in = dynamic_cast<TQZWorkFlowInputPort*>(port)) {
    if (Ref<IQZWorkFlowLink> link = in->get_InputLink())
      if (auto* object = dynamic_cast<TQZWorkFlowLink*>(link.get())) links.push_back(object);
  }
  return links;
}

// Returns an empty list for a null port; Expand relies on that when a port has no counterpart on
// the other side of the border.
std::vector<TQZWorkFlowLink*> LinksOutOf(TQZWorkFlowPort* port) {
  std::vector<TQZWorkFlowLink*> links;
  if (auto* out = dynamic_cast<TQZWorkFlowOutputPort*>(port))
    for (int32_t k = 0; out->OutputLinks() && k < out->OutputLinks()->Count(); ++k)
      if (auto* link = dynamic_cast<TQZWorkFlowLink*>(out->OutputLinks()->GetItemRaw(k)))
        links.push_back(link);
  return links;
}

TQZModelNode* NodeOfPort(IUnknown* port) {
  return port ? dynamic_cast<TQZModelNode*>(GetPortNode(port)) : nullptr;
}

bool IsServiceNode(TQZModelNode* node) {
  return node && dynamic_cast<TQZModelServiceNodes*>(node->Collection());
}

// The family of an outside port kind: the interface on its chain whose parent is root (the
// input or output port-definition vendor interface).
bool FindPortKindGuid(IQZInterfaceInfo* info, const TGUID& root, TGUID& family) {
  // For a chain K, F, root the walk starts at K, sees that F's parent is root and returns F. The
  // root itself is no family. The output is set only on success, and the limit of 64 steps ends a
  // chain that loops.
  Ref<IQZInterfaceInfo> current(info);
  for (int depth = 0; current && depth < 64; ++depth) {
    Ref<IQZInterfaceInfo> parent = current->get_Parent();
    if (!parent) return false;
    if (parent->get_Guid() == root) {
      family = current->get_Guid();
      return true;
    }
    current = parent;
  }
  return false;
}

// The supernode port kind for an inner socket: the first registered kind that may serve
// outside (spOutside) and whose family the socket's own kind belongs to.
template <class Kinds, class Vendor>
Ref<Vendor> SupernodePortKind(IQZModelSocket* socket, Ref<Kinds> (*kinds)()) {
  // Null comes back when the socket has no definition with a vendor id, when that kind is not
  // registered or when no outside kind fits; Compose then reports that the port could not be made.
  Ref<IQZModelSocketDef> def = socket ? socket->get_SocketDef() : nullptr;
  TGUID guid{};
  if (!def || !TryGetVendorGuid(def.get(), guid)) return nullptr;
  Ref<Kinds> registered = kinds();
  Ref<Vendor> own;
  if (!registered || !registered->FindObject(guid, own) || !own) return nullptr;
  Ref<IQZEnumerable> all = registered.template As<IQZEnumerable>();
  Ref<IQZEnumerator> it = all ? all->GetEnumerator() : nullptr;
  while (it && it->MoveNext()) {
    Ref<IUnknown> element = it->get_Current();
    Ref<Vendor> candidate = element ? element.template As<Vendor>() : nullptr;
    if (!candidate || !candidate->get_SocketParameters().Contains(spOutside)) continue;
    Ref<IQZInterfaceInfo> info = candidate.template As<IQZInterfaceInfo>();
    TGUID family{};
    // The socket's own kind needs to support only the candidate's family, not the candidate
    // itself. With two outside kinds in one family the one enumerated first is taken, so the order
    // of the registry matters.
    if (info && FindPortKindGuid(info.get(), Vendor::IID, family) && Supports(own.get(), family))
      return candidate;
  }
  return nullptr;
}

// Connection nodes sit in the inner module's Connections workflow and not in inner's own node
// list, so Expand has to gather them separately.
std::vector<TQZModelNode*> ConnectionNodesOf(TQZModelWorkFlow* inner) {
  std::vector<TQZModelNode*> nodes;
  Ref<IQZModelUnit> unit = inner ? inner->GetModelUnit() : nullptr;
  auto* module = unit ? dynamic_cast<TQZModelUnit*>(unit.get()) : nullptr;
  if (module && module->Connections())
    for (int32_t i = 0; i < module->Connections()->ModelNodes()->GetCount(); ++i)
      nodes.push_back(module->Connections()->ModelNodes()->ModelNodeAt(i));
  return nodes;
}

// Visibility across the new border of a supernode S made of nodes: whatever a moved node uses
// outside (and whatever outside uses of what moves) stays reachable through S's border.
void AdjustVisibility(TQZModelUnit* unit, TQZModelNode* s,
                      const std::vector<Ref<IQZModelNode>>& nodes) {
  // Visibility is only ever widened here, so repeated calls leave a node at the widest level asked
  // for. This depends on the values of TQZMemberVisibility being ordered from narrow to wide.
  auto raiseNode = [](TQZModelNode* node, TQZMemberVisibility level) {
    if (node && node->GetVisibility() < level) node->SetVisibility(level);
  };
  // A vendor item, and the connection node a derived connection vendor is made of.
  auto raiseItem = [&](TQZModelComponentVendorItem* item, TQZMemberVisibility level) {
    if (!item) return;
    if (item->GetVisibility() < level) item->SetVisibility(level);
    Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
    Ref<IQZModelComponent> base = derived ? derived->get_BaseComponent() : nullptr;
    if (!base || !base.As<IQZModelConnectionComponent>()) return;
    Ref<IQZModelNode> node;
    if (ScopeTryGetObject(base.get(), node)) raiseNode(ModelNodeObject(node.get()), level);
  };
  auto baseNodeOf = [](TQZModelComponentVendorItem* item) -> TQZModelNode* {
    Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
    Ref<IQZModelComponent> base = derived ? derived->get_BaseComponent() : nullptr;
    Ref<IQZModelNode> node;
    return base && ScopeTryGetObject(base.get(), node) ? ModelNodeObject(node.get()) : nullptr;
  };
  auto itemOf = [&](IQZModelComponentVendor* vendor) -> TQZModelComponentVendorItem* {
    Ref<IQZModelComponentVendorItem> item =
        vendor ? unit->FindReferringVendorItem(vendor) : nullptr;
    return item ? dynamic_cast<TQZModelComponentVendorItem*>(item.get()) : nullptr;
  };
  auto infoGuid = [](IQZModelComponentVendor* vendor, TGUID& guid) {
    Ref<IQZModelComponentVendorInfo> info =
        vendor ? Ref<IQZModelComponentVendor>(vendor).As<IQZModelComponentVendorInfo>() : nullptr;
    if (info) guid = info->get_Guid();
    return info != nullptr;
  };

  // The moved items: those made from a selected node, and everything inside a selected
  // supernode.
  std::set<TQZModelNode*> sel;
  for (const Ref<IQZModelNode>& node : nodes)
    if (TQZModelNode* x = ModelNodeObject(node.get())) sel.insert(x);
  // moved holds the items of this unit that are made from a selected node, and only these are
  // examined further down. movedSet also takes in the items of nested modules and answers whether
  // something goes along with the selection.
  std::vector<TQZModelComponentVendorItem*> moved;
  std::set<TQZModelComponentVendorItem*> movedSet;
  std::map<TGUID, TQZModelComponentVendorItem*> byInfo;
  TQZModelComponentVendors* vendors = unit->Vendors();
  for (int32_t i = 0; i < vendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = vendors->VendorItem(i);
    // An item without a base node gives null here, which sel never contains because only non-null
    // nodes are inserted above.
    if (!sel.contains(baseNodeOf(item))) continue;
    moved.push_back(item);
    movedSet.insert(item);
    if (TGUID guid{}; infoGuid(item->Vendor().get(), guid)) byInfo.emplace(guid, item);
  }
  std::vector<TQZModelNode*> pending;
  for (const Ref<IQZModelNode>& node : nodes)
    if (NodeUsable(node.get()) && SupernodeComponentOf(node.get()))
      pending.push_back(ModelNodeObject(node.get()));
  // A work list in place of recursion: each supernode adds its inner nodes to sel and its own
  // inner supernodes to pending, so nesting of any depth counts as inside.
  while (!pending.empty()) {
    TQZModelNode* supernode = pending.back();
    pending.pop_back();
    TQZModelWorkFlow* inner = SupernodeInnerWorkFlow(NodeIntf(supernode));
    Ref<IQZModelUnit> innerUnit = inner ? inner->GetModelUnit() : nullptr;
    auto* module = innerUnit ? dynamic_cast<TQZModelUnit*>(innerUnit.get()) : nullptr;
    if (!module) continue;
    for (TQZModelWorkFlow* flow : {inner, module->Connections()})
      for (int32_t i = 0; flow && i < flow->ModelNodes()->GetCount(); ++i) {
        TQZModelNode* node = flow->ModelNodes()->ModelNodeAt(i);
        sel.insert(node);
        if (NodeUsable(NodeIntf(node)) && SupernodeComponentOf(NodeIntf(node)))
          pending.push_back(node);
      }
    for (int32_t i = 0; i < module->Vendors()->GetCount(); ++i)
      movedSet.insert(module->Vendors()->VendorItem(i));
  }

  for (const Ref<IQZModelNode>& node : nodes) {
    TQZModelNode* x = ModelNodeObject(node.get());
    if (!x) continue;
    // After the move x is reached from outside by way of s, so an x that is wider than mvInternal
    // takes s to mvPublic.
    if (x->GetVisibility() > mvInternal) raiseNode(s, mvPublic);
    if (NodeUsable(node.get())) {
      Ref<IQZModelComponent> component = x->GetComponent();
      Ref<IQZModelNodeReferenceContainer> reference =
          component ? component.As<IQZModelNodeReferenceContainer>() : nullptr;
      Ref<IQZModelNode> referenced = reference ? reference->get_ReferencedNode() : nullptr;
      // The component of a moved node may point at a node that stays behind. That reference then
      // crosses the border, and the node it names is opened to mvProtected; a node that moves
      // along needs nothing.
      if (TQZModelNode* r = ModelNodeObject(referenced.get()); r && !sel.contains(r))
        raiseNode(r, mvProtected);
      Ref<IQZDerivedModelComponentVendorReferenceContainer> vendorReference =
          component ? component.As<IQZDerivedModelComponentVendorReferenceContainer>() : nullptr;
      Ref<IQZModelComponentVendor> runs =
          vendorReference ? vendorReference->get_ReferencedVendor() : nullptr;
      if (TQZModelComponentVendorItem* item = itemOf(runs.get()); item && !movedSet.contains(item))
        raiseItem(item, mvProtected);
      if (x->GetVisibility() > mvProtected && SupernodeComponentOf(node.get()))
        raiseNode(s, mvInternal);
    }
    // A node that starts a node left outside through a service link must still reach it from
    // inside.
    TQZWorkFlowPorts* ports = static_cast<TQZWorkFlowPorts*>(x->ServiceOutputPorts());
    for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
      for (TQZWorkFlowLink* link : LinksOutOf(ports->PortAt(p))) {
        auto* service = dynamic_cast<TQZModelNodeServiceLink*>(link);
        // Service links that are not activatable or that report GetCreateOnInitNode raise nothing.
        // The link's target counts only if it stays outside, and then both x and s are raised.
        if (!service || !service->GetActivatable() || service->GetCreateOnInitNode()) continue;
        TQZModelNode* to = NodeOfPort(link->TargetPort().get());
        if (!to || sel.contains(to)) continue;
        raiseNode(x, mvInternal);
        raiseNode(s, mvInternal);
      }
    // A derived node inside must still see the component it is made of.
    if (x->Vendor() && x->Vendor().As<IQZDerivedModelComponentVendor>())
      if (TQZModelComponentVendorItem* item = itemOf(x->Vendor().get());
          item && !movedSet.contains(item))
        raiseItem(item, mvProtected);
  }
  // Now the opposite direction: a node outside may be made from an item that moves in. Both the
  // item and s have to be visible to it, hence the two calls.
  for (TQZModelComponentVendorItem* item : moved) {
    if (item->GetVisibility() >= mvPublic) raiseNode(s, mvPublic);
    Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
    for (const Ref<IQZModelNode>& user :
         derived ? derived->GetDerivedNodes() : std::vector<Ref<IQZModelNode>>{})
      if (TQZModelNode* node = ModelNodeObject(user.get()); node && !sel.contains(node)) {
        raiseItem(item, mvInternal);
        raiseNode(s, mvInternal);
      }
  }
  // A component derived from a moved one stays outside: the one it comes from must reach it.
  for (int32_t i = 0; i < vendors->GetCount(); ++i) {
    TQZModelComponentVendorItem* item = vendors->VendorItem(i);
    if (movedSet.contains(item) || !DerivedVendorOf(item)) continue;
    // Compares the parent in the item's vendor info with the ids collected in byInfo. If B stays
    // outside and its parent is the moved A, A's item and s are raised to mvInternal and B is left
    // alone.
    Ref<IQZModelComponentVendorInfo> info =
        item->Vendor() ? item->Vendor().As<IQZModelComponentVendorInfo>() : nullptr;
    Ref<IQZInterfaceInfo> parent = info ? info->get_Parent() : nullptr;
    auto found = parent ? byInfo.find(parent->get_Guid()) : byInfo.end();
    if (found == byInfo.end()) continue;
    raiseItem(found->second, mvInternal);
    raiseNode(s, mvInternal);
  }
}

}  // namespace

Ref<IQZModelWorkFlowSubModelComposer> TQZModelWorkFlowSubModelComposer::Make(IQZModelUnit* module) {
  // Qualified because inside the class the plain name Make finds this static function and not the
  // template of the namespace.
  Ref<TQZModelWorkFlowSubModelComposer> composer =
      qz::Make<TQZModelWorkFlowSubModelComposer>(module);
  return Ref<IQZModelWorkFlowSubModelComposer>(
      static_cast<IQZModelWorkFlowSubModelComposer*>(composer.get()));
}

// ---------------------------------------------------------------------------------------
// Compose

Ref<IQZModelNode> TQZModelWorkFlowSubModelComposer::Compose(
    const std::vector<Ref<IQZModelNode>>& Nodes,
    const std::vector<Ref<IQZModelAnnotation>>& Annotations) {
  if (Nodes.empty() && Annotations.empty()) return nullptr;
  TQZModelWorkFlow* outer = WorkFlowOfUnit(fModule.get());
  auto* unit = fModule ? dynamic_cast<TQZModelUnit*>(fModule.get()) : nullptr;
  Ref<IQZModelComponentVendorsLocator> locator;
  Ref<IQZModelComponentVendor> kind;
  // Checked before the first change, so a module without a workflow, a locator or the supernode's
  // vendor raises while the workflow is still untouched.
  if (!outer || !unit || !ScopeFindObject(unit->UnitScope(), locator) ||
      !locator->FindObject(IQZModelGenericComponentVendor::IID, kind) || !kind)
    CreateSenderError(this, SSupernodeNotCreated.Text())->Raise();

  Ref<IQZModelNode> result;
  RunQueued(qeaQueueRaise, [&] {
    Ref<IQZModelNode> made = outer->ModelNodes()->AddModelNodeOf(kind.get(), false);
    TQZModelNode* s = ModelNodeObject(made.get());
    TQZModelGenericComponent* c = SupernodeComponentOf(made.get());
    if (!s || !c) CreateSenderError(this, SSupernodeNotCreated.Text())->Raise();
    if (s->Name().empty()) {
      Ref<IQZCaptionInfo> caption = kind.As<IQZCaptionInfo>();
      const std::string base = caption ? caption->get_Caption() : std::string("Supernode");
      s->SetName(outer->ModelNodes()->MakeUniqueItemName(s, base));
    }
    TQZModelGenericWorkFlow* inner = c->InnerWorkFlow();
    Ref<IQZModelItemsCopyUtils> copyUtils =
        inner->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(outer));
    Ref<TQZModelUnitEndUpdateHelper> helper = qz::Make<TQZModelUnitEndUpdateHelper>(fModule.get());
    helper->BeginUpdate();
    // The order of these three declarations matters, since locals are destroyed in reverse: first
    // the lock, then this guard, last the reference that keeps the helper alive for the guard.
    TEndUpdateGuard endUpdate{helper.get()};
    // The supernode stays locked for its configuration until its ports and links stand; the
    // lock goes before the vendors' bracket ends.
    TQZModelLockGuard lock = LockModelNode(s, lkConfigure);

    // The links across the border, while both sides still stand.
    std::set<TQZModelNode*> selected;
    // Filled completely before any link is examined, so that a link between two selected nodes is
    // recognised whichever of them is visited first.
    for (const Ref<IQZModelNode>& node : Nodes)
      if (TQZModelNode* object = ModelNodeObject(node.get())) selected.insert(object);
    TLinks links;
    for (const Ref<IQZModelNode>& node : Nodes) {
      TQZModelNode* x = ModelNodeObject(node.get());
      if (!x) continue;
      for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(x->InputPortsObject()),
                                      static_cast<TQZWorkFlowPorts*>(x->ServiceInputPorts())})
        for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
          for (TQZWorkFlowLink* link : LinksInto(ports->PortAt(p))) {
            if (Supports(static_cast<IQZWorkFlowLink*>(link), IQZModelNodeServiceLink::IID))
              continue;
            TQZModelNode* from = NodeOfPort(link->SourcePort().get());
            if (!from || selected.contains(from)) continue;
            // For an outside node A whose output 0 feeds input 1 of selected B, the entry is
            // source A/0, target B/1, Outgoing false. The guid is kept so that one of the new
            // links can take it over.
            links.push_back({ReferenceOf(dynamic_cast<TQZWorkFlowPort*>(link->SourcePort().get())),
                             ReferenceOf(ports->PortAt(p)), false, link->Guid()});
          }
      for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(x->OutputPortsObject()),
                                      static_cast<TQZWorkFlowPorts*>(x->ServiceOutputPorts())})
        for (int32_t p = 0; ports && p < ports->GetCount(); ++p)
          for (TQZWorkFlowLink* link : LinksOutOf(ports->PortAt(p))) {
            auto* intf = static_cast<IQZWorkFlowLink*>(link);
            if (Supports(intf, IQZModelNodeServiceLink::IID) ||
                dynamic_cast<TQZModelViewLink*>(link))
              continue;
            TQZModelNode* to = NodeOfPort(link->TargetPort().get());
            if (!to || selected.contains(to)) continue;
            links.push_back({ReferenceOf(ports->PortAt(p)),
                             ReferenceOf(dynamic_cast<TQZWorkFlowPort*>(link->TargetPort().get())),
                             true, link->Guid()});
          }
    }

    // Has to run before the move: it looks for the selection's items in the vendor list of the
    // outer module and follows the service links at the nodes' present ports.
    AdjustVisibility(unit, s, Nodes);

    copyUtils->ForceMoveItems(Nodes, Annotations, false, false,
                              static_cast<IQZNotifyDelegate*>(helper.get()));

    // The supernode's ports, one per distinct source port across the border.
    TNodeMap nodeMap;
    // The two ends of a recorded link now lie in different workflows, so the map has to cover
    // both.
    AddToNodeMap(nodeMap, outer);
    AddToNodeMap(nodeMap, inner);
    // Tells for a source port which port of the supernode stands for it. The index counts socket
    // items and is used for the supernode's port and for its inner mirror alike; IsService marks a
    // path that runs through the synchronization ports.
    std::map<TQZWorkFlowOutputPort*, TQZNodePortReference> portMap;
    std::set<std::string> usedNames;
    auto uniqueName = [&](const std::string& base) {
      for (int n = 1;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        // insert reports whether the name is new, so base "Data" gives "Data 1" and then "Data 2".
        // The set knows only names made by this function.
        if (usedNames.insert(candidate).second) return candidate;
      }
    };
    try {
      for (const auto& e : links) {
        TQZModelNode* srcNode = MapFind(nodeMap, e.Source.NodeID);
        TQZWorkFlowOutputPort* src = FindOutputPort(srcNode, e.Source);
        // A source left out of portMap here or below is not lost: the link loop finds no entry for
        // it and reports the link.
        if (!src) continue;
        if (auto known = portMap.find(src); known != portMap.end()) {
          // Further links of a known source share its port. An outgoing or synchronization port
          // needs no change; an input port now serves several targets, so its name becomes the
          // kind's caption with a number in place of the first target's name.
          if (e.Outgoing || known->second.IsService) continue;
          TQZModelGenericInputSocketItem* item = c->Inputs()->GenericItemAt(known->second.Index);
          TQZModelNode* tgtNode = MapFind(nodeMap, e.Target.NodeID);
          auto* tgt = dynamic_cast<TQZModelNodeInputPort*>(FindInputPort(tgtNode, e.Target));
          // One target that is not optional makes the shared port required. If the first target
          // was optional and the second is not, the item goes from optional to required and no
          // later link sets it back.
          if (item->AllowChangeOptional() && tgt && tgt->Socket() &&
              !tgt->Socket()->get_SocketParameters().Contains(spOptional))
            item->SetOptional(false);
          Ref<IQZModelInputSocketDefVendor> itemKind = item->SocketDefVendor();
          Ref<IQZCaptionInfo> caption = itemKind ? itemKind.As<IQZCaptionInfo>() : nullptr;
          item->SetDisplayName(uniqueName(caption ? caption->get_Caption() : std::string()));
          continue;
        }
        // Uses the supernode's own synchronization port, so no socket item is added; without one
        // the source stays out of portMap.
        if (src == srcNode->SynchronizationOutputPort()) {
          TQZWorkFlowPort* sync =
              e.Outgoing ? static_cast<TQZWorkFlowPort*>(s->SynchronizationOutputPort())
                         : static_cast<TQZWorkFlowPort*>(s->SynchronizationInputPort());
          if (sync) portMap[src] = ReferenceOf(sync);
          continue;
        }
        if (!e.Outgoing) {
          TQZModelNode* tgtNode = MapFind(nodeMap, e.Target.NodeID);
          auto* tgt = dynamic_cast<TQZModelNodeInputPort*>(FindInputPort(tgtNode, e.Target));
          Ref<IQZModelInputSocket> socket = tgt ? tgt->Socket() : nullptr;
          if (!socket) continue;
          Ref<IQZModelInputSocketDefVendor> portKind =
              SupernodePortKind<IQZModelInputSocketDefVendorsLocator, IQZModelInputSocketDefVendor>(
                  socket.get(), &ModelInputSocketDefVendorsLocator);
          if (!portKind) {
            QueueOrRaise(*CreateErrorFmt(SInputPortNotCreated, {tgt->GetDisplayName()}), true);
            continue;
          }
          TQZModelGenericInputSocketItem* item = c->Inputs()->AddGenericInputItem();
          item->SetSocketDefVendor(portKind.get());
          if (item->AllowChangeOptional())
            item->SetOptional(socket->get_SocketParameters().Contains(spOptional));
          item->SetDisplayName(tgt->GetDisplayName());
          portMap[src] = TQZNodePortReference{s->GetGlobalNodeID(), item->GetIndex(), false};
        } else {
          auto* out = dynamic_cast<TQZModelNodeOutputPort*>(src);
          Ref<IQZModelOutputSocket> socket = out ? out->Socket() : nullptr;
          // The output of a reference node stands for another node's socket. The chain is followed
          // to its last socket so that the port gets the kind of the real source; 64 steps bound a
          // chain that loops.
          for (int depth = 0; socket && depth < 64; ++depth) {
            Ref<IQZReferenceNodeOutputSocket> referring = socket.As<IQZReferenceNodeOutputSocket>();
            Ref<IQZModelOutputSocket> next = referring ? referring->get_SourceSocket() : nullptr;
            if (!next) break;
            socket = next;
          }
          if (!socket) continue;
          Ref<IQZModelOutputSocketDefVendor> portKind =
              SupernodePortKind<IQZModelOutputSocketDefVendorsLocator,
                                IQZModelOutputSocketDefVendor>(socket.get(),
                                                               &ModelOutputSocketDefVendorsLocator);
          if (!portKind) {
            QueueOrRaise(*CreateErrorFmt(SOutputPortNotCreated, {src->GetDisplayName()}), true);
            continue;
          }
          TQZModelGenericOutputSocketItem* item = c->Outputs()->AddGenericOutputItem();
          item->SetSocketDefVendor(portKind.get());
          item->SetDisplayName(src->GetDisplayName());
          portMap[src] = TQZNodePortReference{s->GetGlobalNodeID(), item->GetIndex(), false};
        }
      }
    } catch (...) {
      c->Apply();
      throw;
    }
    // Must precede the link loop, which looks for the supernode's ports and their mirrors at the
    // indexes of the socket items.
    c->Apply();

    // The links again: outside to the supernode's port, inside from the mirror port.
    TQZModelNode* inNode = inner->InputNode();
    TQZModelNode* outNode = inner->OutputNode();
    std::set<TQZWorkFlowOutputPort*> linkedSources;
    for (const auto& e : links) {
      TQZModelNode* srcNode = MapFind(nodeMap, e.Source.NodeID);
      TQZModelNode* tgtNode = MapFind(nodeMap, e.Target.NodeID);
      TQZWorkFlowOutputPort* src = FindOutputPort(srcNode, e.Source);
      TQZWorkFlowInputPort* tgt = FindInputPort(tgtNode, e.Target);
      auto known = src ? portMap.find(src) : portMap.end();
      if (!src || !tgt || known == portMap.end()) {
        QueueLinkError(srcNode, tgtNode);
        continue;
      }
      // All four ports are looked up, but only the pair for the link's direction is used: sIn and
      // innerFrom for an incoming link, innerTo and sOut for an outgoing one.
      const TQZNodePortReference& r = known->second;
      // Limits the shared half to one link. If source A feeds X and Y inside, the result is one
      // link from A to the supernode and two from the inner input node, which keep the old guids;
      // an outgoing source is handled in mirror image.
      const bool first = linkedSources.insert(src).second;
      // A synchronization path passes the synchronization ports of both sides.
      TQZWorkFlowInputPort* sIn =
          r.IsService ? static_cast<TQZWorkFlowInputPort*>(s->SynchronizationInputPort())
                      : FindInputPort(s, r);
      TQZWorkFlowOutputPort* sOut =
          r.IsService ? static_cast<TQZWorkFlowOutputPort*>(s->SynchronizationOutputPort())
                      : FindOutputPort(s, r);
      TQZWorkFlowOutputPort* innerFrom =
          r.IsService ? static_cast<TQZWorkFlowOutputPort*>(inNode->SynchronizationOutputPort())
                      : FindOutputPort(inNode, r);
      TQZWorkFlowInputPort* innerTo =
          r.IsService ? static_cast<TQZWorkFlowInputPort*>(outNode->SynchronizationInputPort())
                      : FindInputPort(outNode, r);
      // Each link keeps its identity on the side that has one link for it.
      if (!e.Outgoing) {
        if (first) MakeLink(outer, src, sIn);
        MakeLink(inner, innerFrom, tgt, e.LinkGuid);
      } else {
        if (first) MakeLink(inner, src, innerTo);
        MakeLink(outer, sOut, tgt, e.LinkGuid);
      }
    }
    result = made;
  });
  return result;
}

// ---------------------------------------------------------------------------------------
// Expand

bool TQZModelWorkFlowSubModelComposer::CanExpand(IQZModelNode* Supernode) {
  return SupernodeComponentOf(Supernode) && ModelNodeObject(Supernode);
}

Ref<IQZModelWorkflowItems> TQZModelWorkFlowSubModelComposer::Expand(IQZModelNode* Supernode) {
  // Becomes true only after the content has been moved, so an early return leaves false.
  fChanged = false;
  TQZModelGenericComponent* c = SupernodeComponentOf(Supernode);
  TQZModelNode* node = ModelNodeObject(Supernode);
  if (!c || !node) return nullptr;
  Ref<IQZModelWorkflowItems> items;
  RunQueued(qeaQueueRaise, [&] {
    TQZModelGenericWorkFlow* inner = c->InnerWorkFlow();
    auto* outer = dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow());
    if (!inner || !outer) return;
    Ref<IQZModelItemsCopyUtils> copyUtils =
        outer->GetModelItemsCopyUtils(static_cast<IQZModelWorkFlow*>(inner));
    Ref<TQZModelUnitEndUpdateHelper> helper = qz::Make<TQZModelUnitEndUpdateHelper>(fModule.get());
    helper->BeginUpdate();
    TEndUpdateGuard endUpdate{helper.get()};
    // Keeps the supernode's object alive until the lock on it is released, even after DeleteItems;
    // for this it must be declared before the lock.
    Ref<IQZModelNode> held(Supernode);
    // The supernode and what lies below it stay locked from the first look at its paths until
    // the direct links stand (also after the supernode itself is gone).
    TQZModelLockGuard lock = LockModelNode(node, lkDelete);

    // Every path through a port of the supernode, while it still stands.
    TLinks links;
    // Joins a link that ends at one side of a port with each link that leaves the other side. One
    // link from A and two inner links to X and Y give A to X and A to Y, with the guids of the two
    // inner links. Compose puts the original guid on those same links, so composing and then
    // expanding gives a link its identity back.
    auto pair = [&](TQZWorkFlowLink* first, const std::vector<TQZWorkFlowLink*>& seconds,
                    bool outgoing) {
      auto* src = first ? dynamic_cast<TQZWorkFlowPort*>(first->SourcePort().get()) : nullptr;
      if (!src) return;
      for (TQZWorkFlowLink* second : seconds) {
        auto* tgt = dynamic_cast<TQZWorkFlowPort*>(second->TargetPort().get());
        if (!tgt || dynamic_cast<TQZModelViewLink*>(second)) continue;
        TQZModelNode* innerEnd = outgoing ? NodeOfPort(first->SourcePort().get())
                                          : NodeOfPort(second->TargetPort().get());
        // Service nodes are not in the list of moved nodes below, so a path that ends at one
        // inside gets no direct link.
        if (!innerEnd || IsServiceNode(innerEnd)) continue;
        // The direct link takes the identity of the link that stood for it alone.
        links.push_back({ReferenceOf(src), ReferenceOf(tgt), outgoing, second->Guid()});
      }
    };
    TQZModelNode* inNode = inner->InputNode();
    TQZModelNode* outNode = inner->OutputNode();
    for (int32_t i = 0; i < node->ModelInputPorts()->GetCount(); ++i) {
      std::vector<TQZWorkFlowLink*> outerLinks = LinksInto(node->ModelInputPorts()->ModelPortAt(i));
      // A mirror may be missing; LinksOutOf then gives no links and the input port yields no path.
      TQZWorkFlowPort* mirror = i < inNode->ModelOutputPorts()->GetCount()
                                    ? inNode->ModelOutputPorts()->ModelPortAt(i)
                                    : nullptr;
      for (TQZWorkFlowLink* link : outerLinks) pair(link, LinksOutOf(mirror), false);
    }
    for (TQZWorkFlowLink* link : LinksInto(node->SynchronizationInputPort()))
      pair(link, LinksOutOf(inNode->SynchronizationOutputPort()), false);
    // Outgoing paths start from the inner output node: the link into its input i is the first
    // half, the links out of the supernode's output i are the second.
    for (int32_t i = 0; i < outNode->ModelInputPorts()->GetCount(); ++i) {
      TQZWorkFlowPort* own = i < node->ModelOutputPorts()->GetCount()
                                 ? node->ModelOutputPorts()->ModelPortAt(i)
                                 : nullptr;
      for (TQZWorkFlowLink* link : LinksInto(outNode->ModelInputPorts()->ModelPortAt(i)))
        pair(link, LinksOutOf(own), true);
    }
    for (TQZWorkFlowLink* link : LinksInto(outNode->SynchronizationInputPort()))
      pair(link, LinksOutOf(node->SynchronizationOutputPort()), true);

    // The derived components made from the supernode follow it no more: it goes.
    if (auto* unit = dynamic_cast<TQZModelUnit*>(fModule.get()))
      for (TQZModelComponentVendorItem* item :
           GetDerivedVendorItems(unit, node->GetComponent().get()))
        if (Ref<IQZDerivedModelComponentVendor> vendor = DerivedVendorOf(item))
          vendor->ReleaseBaseNode();

    std::vector<Ref<IQZModelNode>> nodes;
    for (int32_t i = 0; i < inner->ModelNodes()->GetCount(); ++i)
      nodes.emplace_back(NodeIntf(inner->ModelNodes()->ModelNodeAt(i)));
    const std::vector<TQZModelNode*> connections = ConnectionNodesOf(inner);
    for (TQZModelNode* connection : connections) nodes.emplace_back(NodeIntf(connection));
    std::vector<Ref<IQZModelAnnotation>> annotations;
    for (int32_t i = 0; i < inner->AnnotationsObject()->GetCount(); ++i)
      annotations.push_back(inner->AnnotationsObject()->AnnotationAt(i));

    // Also with nothing inside: the inner module's components come out before it goes.
    items = copyUtils->ForceMoveItems(nodes, annotations, false, true,
                                      static_cast<IQZNotifyDelegate*>(helper.get()));
    if (!items)
      items = Ref<IQZModelWorkflowItems>(static_cast<IQZModelWorkflowItems*>(
          qz::Make<TQZModelWorkFlowItemList>(std::vector<Ref<IQZModelNode>>{},
                                             std::vector<Ref<IQZModelAnnotation>>{})
              .get()));
    // Connection nodes have been moved with the rest but are left out of the returned list.
    if (!connections.empty()) {
      std::vector<Ref<IQZModelNode>> kept;
      for (const Ref<IQZModelNode>& moved : NodesOf(items.get()))
        if (!Supports(moved.get(), IQZModelConnectionNode::IID)) kept.push_back(moved);
      items->set_ModelNodeList(
          static_cast<IQZModelNodeList*>(qz::Make<TQZModelNodeList>(std::move(kept)).get()));
    }
    // A node that could not come out is still inside: the supernode stays with it (its paths
    // through the supernode's ports still stand; the direct links of the others are made).
    Ref<IQZModelUnit> innerUnit = inner->GetModelUnit();
    // Compares the module each node is in now with the inner one; a single node still there keeps
    // the supernode. For an empty list none_of is true, so an empty supernode is deleted.
    const bool emptied = std::none_of(nodes.begin(), nodes.end(), [&](const Ref<IQZModelNode>& n) {
      return ModelNodeObject(n.get()) && SameInstance(ModelUnitOf(n.get()).get(), innerUnit.get());
    });
    // Comes before the direct links because MakeLink reuses a guid only when no link of the
    // workflow has it, and the supernode's outer links may still hold one.
    if (emptied) outer->DeleteItems({held}, {}, false, true);
    fChanged = true;

    // Only outer is mapped. A path to a node that stayed inside is therefore not found and goes to
    // QueueLinkError.
    TNodeMap nodeMap;
    AddToNodeMap(nodeMap, outer);
    for (const auto& e : links) {
      TQZModelNode* srcNode = MapFind(nodeMap, e.Source.NodeID);
      TQZModelNode* tgtNode = MapFind(nodeMap, e.Target.NodeID);
      TQZWorkFlowOutputPort* src = FindOutputPort(srcNode, e.Source);
      TQZWorkFlowInputPort* tgt = FindInputPort(tgtNode, e.Target);
      if (!src || !tgt) {
        QueueLinkError(srcNode, tgtNode);
        continue;
      }
      // If two sources share a multi-input port, their paths bring the same guid: the first link
      // gets it and the next one a new one, as ExistsGuid then finds it taken.
      MakeLink(outer, src, tgt, e.LinkGuid);
    }
  });
  return items;
}

}  // namespace qz
