// The manager kinds (model/control/backup_managers.h): what each records and how it rolls
// back.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "config/load_config_context.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/registry/scopes.h"
#include "model/backup_context.h"
#include "model/control/backup_managers.h"
#include "model/control/derived_vendor.h"
#include "model/control/supernode.h"
#include "model/ports/ports.h"
#include "model/workflow/connection_workflow.h"
#include "model/workflow/module_vendors.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/workflow_editing.h"

namespace qz {

namespace {

using TManager = Ref<TQZCustomPackageItemBackupManager>;

// Null passes through as null, so the result of a failed lookup can be handed on without a check
// of its own. The managers' Init methods get the null in turn and answer False.
Ref<IQZConfigPersistEx> Persist(IUnknown* object) {
  return object ? Ref<IUnknown>(object).As<IQZConfigPersistEx>() : nullptr;
}
// Goes through IQZModelNode to name one interface path, as the other casts of nodes in this file
// do.
IUnknown* Unknown(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }

// Steps from an interface to the implementing node, with null for null, for another kind of object
// and for a foreign implementation. The temporary reference ends with the call, so the pointer
// returned is borrowed and needs the node's collection or the caller to keep the node alive.
TQZModelNode* ModelNodeOf(IUnknown* object) {
  Ref<IQZModelNode> node = object ? Ref<IUnknown>(object).As<IQZModelNode>() : nullptr;
  return node ? dynamic_cast<TQZModelNode*>(node.get()) : nullptr;
}
TQZModelNodeLink* ModelLinkOf(IUnknown* object) {
  Ref<IQZModelNodeLink> link = object ? Ref<IUnknown>(object).As<IQZModelNodeLink>() : nullptr;
  return link ? dynamic_cast<TQZModelNodeLink*>(link.get()) : nullptr;
}
// Null for a null node as well as for a node outside a model workflow. Init methods pass the
// result straight to InitUnit, so both cases are refused at that one place.
TQZModelWorkFlow* FlowOf(TQZModelNode* node) {
  return node ? dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow()) : nullptr;
}
TQZModelWorkFlow* FlowOf(TQZWorkFlowLink* link) {
  return link ? dynamic_cast<TQZModelWorkFlow*>(link->WorkFlow()) : nullptr;
}
TQZWorkFlowPort* PortObject(IUnknown* port) {
  return port ? dynamic_cast<TQZWorkFlowPort*>(port) : nullptr;
}
// Null when the port is null, is not a workflow port or does not belong to a model node. An
// unattached link end therefore shows up as a missing node.
TQZModelNode* NodeOf(IUnknown* port) {
  TQZWorkFlowPort* p = PortObject(port);
  return p ? dynamic_cast<TQZModelNode*>(p->Node()) : nullptr;
}
// An empty name for a missing node or port lets captions and link names be put together without
// checks at each part.
std::string NodeName(TQZModelNode* node) { return node ? node->GetDisplayName() : std::string(); }
std::string PortName(IUnknown* port) {
  TQZWorkFlowPort* p = PortObject(port);
  return p ? p->GetDisplayName() : std::string();
}

// What the scope of object (an IQZInterfacesScopeContainer) finds under I; nil when nothing.
template <Interface I>
Ref<I> LookUpFrom(IUnknown* object) {
  // Each step may come up empty: no object, an object without a scope, or a scope that finds
  // nothing. All of them give null, so callers test one result.
  Ref<IQZInterfacesScopeContainer> container =
      object ? Ref<IUnknown>(object).As<IQZInterfacesScopeContainer>() : nullptr;
  Ref<IQZInterfacesScope> scope = container ? container->get_Scope() : nullptr;
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(I::IID, found) || !found) return nullptr;
  return found.As<I>();
}

// A named node gives the text with its name in it. A node without a name, or an object that is no
// node, falls back to the plain text, so a caption is never left with a gap where the name
// belongs.
std::string NodeCaption(IUnknown* object, const TQZMessage<1>& format, const TQZMessage<0>& plain) {
  TQZModelNode* node = ModelNodeOf(object);
  return node && !node->GetDisplayName().empty() ? Format(format, {node->GetDisplayName()})
                                                 : std::string(plain.Text());
}

// The four arguments are source node, source port, target node and target port, in that order. A
// link with one end loose cannot be described this way and takes the plain text.
std::string LinkCaption(IUnknown* object, const TQZMessage<4>& format, const TQZMessage<0>& plain) {
  TQZModelNodeLink* link = ModelLinkOf(object);
  IUnknown* source = link ? link->SourcePort().get() : nullptr;
  IUnknown* target = link ? link->TargetPort().get() : nullptr;
  if (!source || !target) return std::string(plain.Text());
  return Format(format, {NodeName(NodeOf(source)), PortName(source), NodeName(NodeOf(target)),
                         PortName(target)});
}

// "source.port - target.port": how a link is named in a warning.
std::string LinkName(TQZModelNodeLink* link) {
  // For a link from port Out of node Load to port In of node Sort this gives "Load.Out - Sort.In".
  // It is formed when a manager is initialised, since by the time of a warning the link may be
  // gone.
  IUnknown* source = link->SourcePort().get();
  IUnknown* target = link->TargetPort().get();
  return NodeName(NodeOf(source)) + "." + PortName(source) + " - " + NodeName(NodeOf(target)) +
         "." + PortName(target);
}

// Kind 2 selects the views and any other kind the workflow. The node managers pass
// CollectionKind() here and use the same test when they choose where to search, so the two must
// agree.
TQZModelWorkFlow* CollectionFlow(TQZModelUnit* unit, int kind) {
  if (!unit) return nullptr;
  return kind == 2 ? unit->Views() : unit->WorkFlow();
}

// Leaves the locator null when there is no flow or its scope has none. Callers test for null
// before they use it.
Ref<IQZModelComponentVendorsLocator> LocatorOf(TQZModelWorkFlow* flow) {
  Ref<IQZModelComponentVendorsLocator> locator;
  if (flow) ScopeFindObject(flow->GetScope(), locator);
  return locator;
}

// The links of a node's ports: the link (or links) of each input port, the links of each
// output port; with service, those of the service ports after them.
void CollectLinks(TQZModelNodeInputPorts* inputs, TQZModelNodeOutputPorts* outputs,
                  std::vector<TQZModelNodeLink*>& links) {
  // An input port that takes several links is asked for its array, any other for its one link.
  // Only links backed by a TQZModelNodeLink are collected, so callers can use the pointers without
  // a null check.
  for (int32_t i = 0; inputs && i < inputs->GetCount(); ++i) {
    TQZModelNodeInputPort* port = inputs->ModelPortAt(i);
    if (auto multi = Ref<IQZModelNodeInputPort>(static_cast<IQZModelNodeInputPort*>(port))
                         .As<IQZModelNodeMultiInputPort>()) {
      Ref<IQZModelNodeLinkArray> array = multi->GetModelInputLinks();
      for (int32_t k = 0; array && k < array->get_Count(); ++k)
        if (TQZModelNodeLink* link = ModelLinkOf(array->ModelNodeLinkAt(k).get()))
          links.push_back(link);
    } else if (TQZModelNodeLink* link = ModelLinkOf(port->get_InputLink().get())) {
      links.push_back(link);
    }
  }
  // A link that runs from a node back to itself is met at its input port and again at its output
  // port, so it appears twice in the list.
  for (int32_t i = 0; outputs && i < outputs->GetCount(); ++i) {
    TQZWorkFlowLinkArray* array = outputs->ModelPortAt(i)->OutputLinks();
    for (int32_t k = 0; array && k < array->Count(); ++k)
      if (TQZModelNodeLink* link = ModelLinkOf(array->GetItemRaw(k))) links.push_back(link);
  }
}
// The list is a copy of borrowed pointers. It does not change when links are later tied elsewhere
// or removed, and it does not keep them alive, so a caller that needs them for longer takes
// references, as the rollback of a configured node does.
std::vector<TQZModelNodeLink*> NodeLinks(TQZModelNode* node, bool service = false) {
  std::vector<TQZModelNodeLink*> links;
  CollectLinks(node->ModelInputPorts(), node->ModelOutputPorts(), links);
  if (service) CollectLinks(node->ServiceInputPorts(), node->ServiceOutputPorts(), links);
  return links;
}

// The node of a module that holds component (its workflow, then its connections).
TQZModelNode* NodeOfComponent(TQZModelUnit* unit, IQZModelComponent* component) {
  if (!unit || !component) return nullptr;
  for (TQZModelWorkFlow* flow : {unit->WorkFlow(), unit->Connections()}) {
    TQZModelNodes* nodes = flow ? flow->ModelNodes() : nullptr;
    for (int32_t i = 0; nodes && i < nodes->GetCount(); ++i) {
      TQZModelNode* node = nodes->ModelNodeAt(i);
      // The status is tested first, so nodes below mnsInactive are passed over without being asked
      // for their component.
      if (node->Status() >= mnsInactive && node->GetComponent().get() == component) return node;
    }
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Configure node

// Runs of a node on given data restore the node through this kind.
static_assert(IQZConfigureNodeBackupManager::IID == kConfigureNodeBackupKindGuid);

// Refuses before anything is recorded when the object is no node, may not be configured or has no
// unit. The node is kept by GUID and not by pointer, because it may be deleted and made again
// between recording and undoing.
bool TQZConfigureNodeBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNode* node = ModelNodeOf(object);
  if (!node || !CheckNodeUnderConfiguration(static_cast<IQZModelNode*>(node))) return false;
  if (!InitUnit(FlowOf(node))) return false;
  fNodeGuid = node->Guid();
  fName = node->GetDisplayName();
  TakeSnapshot(object);
  return true;
}

// Called with the object itself and independent of Init, so it reads the current name and not the
// recorded one.
std::string TQZConfigureNodeBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SConfiguredNodeCaption, SNodeConfiguredCaption);
}

TManager TQZConfigureNodeBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  // Looks in the workflow alone; views and connections have manager kinds of their own.
  TQZModelNode* node = FindNode(unit, fNodeGuid, TQZUnitFlows{ufWorkFlow});
  if (!node) {
    ReportNotFound("node", fName);
    return nullptr;
  }
  // An active node is stopped before the load lock is taken, and synchronously, so the load does
  // not begin while the node is still active.
  if (node->Status() == mnsActive) node->Deactivate(namSynchronous);
  TQZModelLockGuard lock = LockModelNode(node, lkLoad);
  // The inverse takes its snapshot before anything is restored. Taken afterwards it would hold the
  // state just restored, and a redo would change nothing.
  TManager inverse = CreateInverse<TQZConfigureNodeBackupManager>(Persist(Unknown(node)).get());
  // Loading makes the node's ports again: its links are tied to the new ports of the same
  // GUIDs afterwards.
  struct TEnd {
    // A counted reference, so the link outlives the replacement of the ports it was tied to.
    Ref<IQZWorkFlowLink> Link;
    bool Source;
    TGUID Port;
  };
  std::vector<TEnd> ends;
  // Which end belongs to this node is worked out from the link itself, not from the list it came
  // from. A link from the node to itself yields both a source and a target entry.
  for (TQZModelNodeLink* link : NodeLinks(node)) {
    Ref<IQZWorkFlowLink> keep(static_cast<IQZModelNodeLink*>(link));
    if (NodeOf(link->SourcePort().get()) == node)
      ends.push_back({keep, true, PortObject(link->SourcePort().get())->Guid()});
    if (NodeOf(link->TargetPort().get()) == node)
      ends.push_back({keep, false, PortObject(link->TargetPort().get())->Guid()});
  }
  RestoreSnapshot(Persist(Unknown(node)).get(), false);
  // The new ports are found by the GUIDs noted before the load. When the restored node has no port
  // of that GUID, the link end is left untouched.
  for (const TEnd& end : ends) {
    if (end.Source) {
      if (TQZWorkFlowOutputPort* port = node->FindOutputPort(end.Port))
        end.Link->set_SourcePort(static_cast<IQZWorkFlowOutputPort*>(port));
    } else if (TQZWorkFlowInputPort* port = node->FindInputPort(end.Port)) {
      end.Link->set_TargetPort(static_cast<IQZWorkFlowInputPort*>(port));
    }
  }
  // Released by hand, after the links are tied again, so that the whole exchange of ports happens
  // under one lock.
  lock.Release();
  return inverse;
}

// ---------------------------------------------------------------------------------------
// Configure component

bool TQZConfigureComponentBackupManager::Init(IQZConfigPersistEx* object) {
  // The object is the component, but the manager records the node that holds it: a rollback looks
  // the node up by GUID and takes whatever component it has then. The snapshot covers the
  // component's state, not the node's.
  Ref<IQZModelComponent> component =
      object ? Ref<IQZConfigPersistEx>(object).As<IQZModelComponent>() : nullptr;
  if (!component) return false;
  // The node is found through the component's scope. A component outside a node gives null here,
  // which goes on to the configuration check.
  TQZModelNode* node = ModelNodeOf(LookUpFrom<IQZModelNode>(component.get()).get());
  if (!CheckNodeUnderConfiguration(node ? static_cast<IQZModelNode*>(node) : nullptr)) return false;
  if (!InitUnit(FlowOf(node))) return false;
  fNodeGuid = node->Guid();
  fName = node->GetDisplayName();
  TakeSnapshot(object);
  return true;
}

// Takes the name through the node interface, without the implementing class that Init needs, so a
// caption can also be given for a node for which Init would refuse.
std::string TQZConfigureComponentBackupManager::GetCaption(IQZConfigPersistEx* object) {
  Ref<IQZModelComponent> component =
      object ? Ref<IQZConfigPersistEx>(object).As<IQZModelComponent>() : nullptr;
  Ref<IQZModelNode> node = component ? LookUpFrom<IQZModelNode>(component.get()) : nullptr;
  const std::string name = node ? node->get_DisplayName() : std::string();
  return !name.empty() ? Format(SConfiguredNodeCaption, {name})
                       : std::string(SNodeConfiguredCaption.Text());
}

// Returns the node and its current component together, or reports and returns null. Callers test
// the node alone, so the component is set whenever the node is returned.
TQZModelNode* TQZConfigureComponentBackupManager::FindConfiguredNode(
    Ref<IQZModelComponent>& component) const {
  component = nullptr;
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  TQZModelNode* node = FindNode(unit, fNodeGuid, TQZUnitFlows{ufWorkFlow});
  // A node that is still there but below mnsInactive counts as not found: without a component
  // there is nothing to load the snapshot into.
  if (node && node->Status() >= mnsInactive) component = node->GetComponent();
  if (!node || !component) {
    ReportNotFound("node", fName);
    return nullptr;
  }
  return node;
}

namespace {

// The never-configured marks of sockets, as they stand.
struct TVirginMarks {
  // Holds references, because the marks are put back after the configuring bracket has ended.
  std::vector<std::pair<Ref<IQZModelSocket>, bool>> Marks;

  // Sockets of another implementation carry no mark that could be read here and are left out.
  // PutBack relies on this: its cast cannot fail for an entry of the list.
  void Add(IQZModelSocket* socket) {
    if (auto* object = dynamic_cast<TQZModelSocket*>(socket))
      Marks.emplace_back(Ref<IQZModelSocket>(socket), object->GetVirgin());
  }
  // Covers the input and the output sockets, since the bracket of a whole component concerns both.
  // Either list may be missing.
  void AddAll(IQZModelComponent* component) {
    Ref<IQZModelSocketItems> lists[] = {component->get_InputSockets(),
                                        component->get_OutputSockets()};
    for (const Ref<IQZModelSocketItems>& items : lists)
      for (int32_t i = 0; items && i < items->get_Count(); ++i)
        if (Ref<IQZModelSocketItem> item = items->SocketItemAt(i)) Add(item->get_Socket().get());
  }
  // Works from the list of sockets noted in the restored state, so sockets replaced by the restore
  // do not appear in it.
  void PutBack() const {
    for (const auto& [socket, virgin] : Marks)
      dynamic_cast<TQZModelSocket*>(socket.get())->SetVirgin(virgin);
  }
};

// Runs restore inside the configuring bracket assist gives, as a configuration runs: the node
// is locked for it, and the sockets' changes are announced once, when the bracket ends. The
// end of a bracket marks the sockets as configured; an undo gives back the marks the restored
// state holds (a socket never configured before the undone edit takes its input's whole
// structure again).
template <class F>
void InConfiguringBracket(IQZOperationBracketsEx* assist,
                          const std::function<void(TVirginMarks&)>& marks, F&& restore) {
  // The cookie ties the end of the bracket to its beginning, and exactly one of the two
  // EndOperationEx calls below is reached with it, unless ending the bracket itself throws.
  Ref<IQZOperationBracketsExCookie> cookie;
  assist->BeginOperationEx(cookie);
  TVirginMarks kept;
  try {
    restore();
    // Read after the restore and before the bracket ends. Earlier the sockets would still show the
    // state being undone; later the bracket would have marked them as configured.
    marks(kept);
  } catch (...) {
    // The flag tells the bracket that the operation failed. The exception then goes on to the
    // caller, and no marks are put back, since the restored state was not reached.
    assist->EndOperationEx(cookie, true);
    throw;
  }
  assist->EndOperationEx(cookie, false);
  // Comes after the bracket's end on purpose: put back any earlier, the marks would be overwritten
  // by it.
  kept.PutBack();
}

}  // namespace

// The template argument is the kind that undoes this undo. The plain kind names itself, while the
// two kinds with links name each other, so undo and redo alternate between adding and deleting
// links. The inverse is returned even when nothing differs.
template <class Inverse>
TManager TQZConfigureComponentBackupManager::RestoreComponent(TQZModelNode* node,
                                                              IQZModelComponent* component) {
  Ref<IQZConfigPersistEx> persist = Persist(component);
  // Settled before any lock or bracket is taken, because it decides which of the two is used.
  const bool differs = SnapshotDiffers(persist.get());
  TManager inverse;
  auto restore = [&] {
    // Made inside the lock or bracket but before the load, so it records the state that a redo has
    // to bring back.
    inverse = CreateInverse<Inverse>(persist.get());
    if (!differs) return;
    // An active node runs again from the restored configuration.
    if (node->Status() == mnsActive) node->Deactivate(namSynchronous);
    // Puts a backup context for this component in place while the snapshot loads and takes it away
    // when the lambda returns, also when the load throws.
    TQZContextValueGuard guard(IQZBackupContextEx::IID, CreateBackupContext(component, true).get());
    RestoreSnapshot(persist.get(), false);
  };
  // Nothing to load leaves the node as it is (an active node stays active). A supernode's
  // bracket holds the brackets of its inner input and output nodes, which loading its component
  // makes anew: it is restored under the configuration lock alone.
  if (!differs || dynamic_cast<TQZModelGenericComponent*>(component)) {
    // This path serves two cases: with no difference restore() only makes the inverse, and for a
    // supernode it makes the inverse and then loads.
    TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
    restore();
    lock.Release();
    return inverse;
  }
  // The marks are gathered from the component through a callback, because they can be read only
  // once restore has run inside the bracket.
  InConfiguringBracket(
      node->GetConfigureAssist().get(), [&](TVirginMarks& marks) { marks.AddAll(component); },
      restore);
  return inverse;
}

// Looks the component up again instead of keeping the one seen at Init: the node may hold another
// instance by now.
TManager TQZConfigureComponentBackupManager::DoRollBack() {
  Ref<IQZModelComponent> component;
  TQZModelNode* node = FindConfiguredNode(component);
  if (!node) return nullptr;
  return RestoreComponent<TQZConfigureComponentBackupManager>(node, component.get());
}

// The base records the component first, since CaptureLinks needs the unit and the node GUID that
// it sets. CaptureLinks is the step in which the two kinds differ: one snapshots each link, the
// other notes which links are there.
bool TQZAbstractConfigureComponentWithLinksBackupManager::Init(IQZConfigPersistEx* object) {
  if (!TQZConfigureComponentBackupManager::Init(object)) return false;
  TQZModelNode* node = FindNode(Unit(), fNodeGuid, TQZUnitFlows{ufWorkFlow});
  if (!node) return false;
  CaptureLinks(node);
  return true;
}

// Leaves out the links of service ports, so a configuration's undo neither removes nor restores
// those.
std::vector<TQZModelNodeLink*> TQZAbstractConfigureComponentWithLinksBackupManager::LinksOf(
    TQZModelNode* node) {
  return NodeLinks(node);
}

void TQZConfigureComponentDeleteLinksBackupManager::CaptureLinks(TQZModelNode* node) {
  // Records every link the node has before the configuration, because it is not yet known which of
  // them will be removed. A link whose manager cannot be initialised is skipped and will not come
  // back. Example: with links L1 and L2 recorded and L2 removed by the configuration, the rollback
  // finds L1 present and makes only L2 again.
  for (TQZModelNodeLink* link : LinksOf(node))
    if (TManager manager = CreateInverse<TQZDeleteLinkBackupManager>(
            Persist(static_cast<IQZModelNodeLink*>(link)).get()))
      LinkManagers[link->Guid()] = manager;
}

TManager TQZConfigureComponentDeleteLinksBackupManager::DoRollBack() {
  Ref<IQZModelComponent> component;
  TQZModelNode* node = FindConfiguredNode(component);
  if (!node) return nullptr;
  // The component comes first, since the ports that the links return to may exist only in the
  // restored configuration. The inverse is made inside this call, before any link is back. Its set
  // of present links therefore lacks the returning ones, and that is how a redo knows which links
  // to remove again.
  TManager inverse =
      RestoreComponent<TQZConfigureComponentAddLinksBackupManager>(node, component.get());
  auto* links = dynamic_cast<TQZConfigureComponentAddLinksBackupManager*>(inverse.get());
  if (!links) return inverse;
  // The links the configuration removed come back. The component is restored by now, so a link
  // that cannot come back (its manager said why) leaves the redo point with those that did.
  for (auto& [guid, manager] : LinkManagers) {
    // Links that survived the configuration are left alone; only the missing ones are made again.
    if (FindLink(Unit(), guid, kAllUnitFlows)) continue;
    if (TManager made = manager->DoRollBack()) links->LinkManagers[guid] = made;
  }
  return inverse;
}

void TQZConfigureComponentAddLinksBackupManager::CaptureLinks(TQZModelNode* node) {
  // GUIDs are enough here: a rollback removes the links that are not in this set and needs no
  // state of those that are.
  for (TQZModelNodeLink* link : LinksOf(node)) fPresent.insert(link->Guid());
}

TManager TQZConfigureComponentAddLinksBackupManager::DoRollBack() {
  Ref<IQZModelComponent> component;
  TQZModelNode* node = FindConfiguredNode(component);
  if (!node) return nullptr;
  // The links the configuration added go first.
  std::map<TGUID, TManager> removed;
  // Walks a list collected beforehand, because the loop deletes links from the ports it was
  // collected from.
  for (TQZModelNodeLink* link : LinksOf(node)) {
    if (fPresent.contains(link->Guid())) continue;
    // Copied before the rollback below, which deletes the link and leaves the pointer unusable.
    const TGUID guid = link->Guid();
    // An add-link manager set up for an existing link deletes it when rolled back, and hands over
    // the delete-link manager that can bring it back. That inverse is what is kept for the redo.
    TManager add =
        CreateInverse<TQZAddLinkBackupManager>(Persist(static_cast<IQZModelNodeLink*>(link)).get());
    TManager made = add ? add->DoRollBack() : nullptr;
    if (!made) {
      // All or nothing: the links removed so far come back before the undo gives up.
      for (auto& [gone, back] : removed) {
        // Each inverse made while the links are brought back is disposed of at once, as no undo
        // step will use it. The component has not been touched yet, so leaving here keeps the
        // configuration as it was.
        if (TManager again = back->DoRollBack()) again->Dispose();
        back->Dispose();
      }
      return nullptr;
    }
    removed[guid] = made;
  }
  // Restored after the links are gone, as their ports may disappear with the old configuration.
  TManager inverse =
      RestoreComponent<TQZConfigureComponentDeleteLinksBackupManager>(node, component.get());
  // The inverse captured the links still on the node when it was made. They are replaced by the
  // managers of the links removed above, so a redo brings back exactly those.
  if (auto* links = dynamic_cast<TQZConfigureComponentDeleteLinksBackupManager*>(inverse.get()))
    links->LinkManagers = std::move(removed);
  return inverse;
}

// ---------------------------------------------------------------------------------------
// Configure port

namespace {

// The socket of object (a socket or a socket item) and the node port that stands for it.
Ref<IQZModelSocket> SocketOf(IUnknown* object) {
  // Accepts either a socket or the item that holds one, so the caller may start from whichever it
  // has. Anything else gives null.
  if (!object) return nullptr;
  if (auto socket = Ref<IUnknown>(object).As<IQZModelSocket>()) return socket;
  if (auto item = Ref<IUnknown>(object).As<IQZModelSocketItem>()) return item->get_Socket();
  return nullptr;
}

// Compares by interface identity, inputs before outputs. The type is written only on a match, so
// on a null result the caller's value stands.
TQZWorkFlowPort* PortOfSocket(TQZModelNode* node, IQZModelSocket* socket,
                              TQZModelSocketType& type) {
  TQZModelNodeInputPorts* inputs = node->ModelInputPorts();
  for (int32_t i = 0; inputs && i < inputs->GetCount(); ++i)
    if (SameInterfaceInstance(inputs->ModelPortAt(i)->Socket().get(), socket)) {
      type = stInput;
      return inputs->ModelPortAt(i);
    }
  TQZModelNodeOutputPorts* outputs = node->ModelOutputPorts();
  for (int32_t i = 0; outputs && i < outputs->GetCount(); ++i)
    if (SameInterfaceInstance(outputs->ModelPortAt(i)->Socket().get(), socket)) {
      type = stOutput;
      return outputs->ModelPortAt(i);
    }
  return nullptr;
}

}  // namespace

bool TQZConfigureSocketBackupManager::Init(IQZConfigPersistEx* object) {
  Ref<IQZModelSocket> socket = SocketOf(object);
  Ref<IQZConfigPersistEx> persist = Persist(socket.get());
  if (!socket || !persist) return false;
  TQZModelNode* node = ModelNodeOf(LookUpFrom<IQZModelNode>(socket.get()).get());
  // The second attempt starts from the object given. It matters when that is a socket item, whose
  // own scope can lead to the node where the socket's does not.
  if (!node) node = ModelNodeOf(LookUpFrom<IQZModelNode>(object).get());
  if (!CheckNodeUnderConfiguration(node ? static_cast<IQZModelNode*>(node) : nullptr)) return false;
  // Sets fSocketType as a side effect, and the rollback uses it to search the right side of the
  // node. The port GUID is recorded because the socket itself may be another instance by then.
  TQZWorkFlowPort* port = PortOfSocket(node, socket.get(), fSocketType);
  if (!port || !InitUnit(FlowOf(node))) return false;
  fNodeGuid = node->Guid();
  fPortGuid = port->Guid();
  fName = port->GetDisplayName();
  // The snapshot is of the socket, even when a socket item was handed in.
  TakeSnapshot(persist.get());
  return true;
}

// Needs both names. If either is empty the plain text is used, rather than a caption with one part
// missing.
std::string TQZConfigureSocketBackupManager::GetCaption(IQZConfigPersistEx* object) {
  Ref<IQZModelSocket> socket = SocketOf(object);
  TQZModelNode* node = socket ? ModelNodeOf(LookUpFrom<IQZModelNode>(socket.get()).get()) : nullptr;
  TQZModelSocketType type = stInput;
  TQZWorkFlowPort* port = node ? PortOfSocket(node, socket.get(), type) : nullptr;
  if (!port || port->GetDisplayName().empty() || node->GetDisplayName().empty())
    return std::string(SNodePortConfiguredCaption.Text());
  return Format(SConfiguredPortCaption, {port->GetDisplayName(), node->GetDisplayName()});
}

TManager TQZConfigureSocketBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  TQZModelNode* node = FindNode(unit, fNodeGuid, TQZUnitFlows{ufWorkFlow});
  TQZWorkFlowPort* port = nullptr;
  // The recorded side decides which list is searched. A node that is gone leaves the port null,
  // and both cases end in the same port-not-found report below.
  if (node)
    port = fSocketType == stInput ? static_cast<TQZWorkFlowPort*>(node->FindInputPort(fPortGuid))
                                  : static_cast<TQZWorkFlowPort*>(node->FindOutputPort(fPortGuid));
  Ref<IQZModelSocket> socket;
  // At most one of the two casts succeeds; with a null port neither does and the socket stays
  // null.
  if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port)) socket = in->Socket();
  if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port)) socket = out->Socket();
  if (!socket) {
    ReportNotFound("port", fName);
    return nullptr;
  }
  Ref<IQZConfigPersistEx> persist = Persist(socket.get());
  const bool differs = SnapshotDiffers(persist.get());
  TManager inverse;
  // The same order as for a component: inverse first, then deactivation, then the load. With
  // nothing to load, the inverse is still made, so the undo step has its counterpart.
  auto restore = [&] {
    inverse = CreateInverse<TQZConfigureSocketBackupManager>(persist.get());
    if (!differs) return;
    if (node->Status() == mnsActive) node->Deactivate(namSynchronous);
    RestoreSnapshot(persist.get(), false);
  };
  // No bracket is opened when nothing changes: it would announce changes and mark the socket as
  // configured without cause.
  if (!differs) {
    TQZModelLockGuard lock = LockModelNode(node, lkConfigure);
    restore();
    lock.Release();
    return inverse;
  }
  // The bracket belongs to this one socket, and just its mark is kept, so the other sockets of the
  // node are not touched by the undo.
  InConfiguringBracket(
      node->GetSocketConfigureAssist(socket.get()).get(),
      [&](TVirginMarks& marks) { marks.Add(socket.get()); }, restore);
  return inverse;
}

// ---------------------------------------------------------------------------------------
// Add and delete node or view

bool TQZAddNodeBackupManager::Init(IQZConfigPersistEx* object) {
  // No snapshot is taken, since undoing an addition needs only the node's identity. Its state is
  // captured at rollback, when the inverse is made, and so includes later changes.
  TQZModelNode* node = ModelNodeOf(object);
  if (!node || !InitUnit(FlowOf(node))) return false;
  fNodeGuid = node->Guid();
  fName = node->GetDisplayName();
  return true;
}

std::string TQZAddNodeBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SNodeAddedCaption, SNodeAddedPlainCaption);
}

std::string TQZAddViewBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SViewAddedCaption, SViewAddedPlainCaption);
}

// A hook, so that views share the rollback below while their undo steps carry the captions of
// views. Each kind names its partner: adding a node pairs with deleting a node, adding a view with
// deleting a view.
TManager TQZAddNodeBackupManager::Inverse(IQZConfigPersistEx* object) {
  return CreateInverse<TQZDeleteNodeBackupManager>(object);
}
TManager TQZAddViewBackupManager::Inverse(IQZConfigPersistEx* object) {
  return CreateInverse<TQZDeleteViewBackupManager>(object);
}

TManager TQZAddNodeBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  // Must look in the same collection that the inverse puts the node back into, which
  // CollectionFlow picks by the same kind.
  TQZModelNode* node = FindNode(
      unit, fNodeGuid, CollectionKind() == 2 ? TQZUnitFlows{ufViews} : TQZUnitFlows{ufWorkFlow});
  if (!node) {
    ReportNotFound("node", fName);
    return nullptr;
  }
  // Runs before the lock and the inverse, so a refusal leaves nothing to clean up.
  if (!CheckEditableNode(static_cast<IQZModelNode*>(node))) return nullptr;
  TQZModelWorkFlow* flow = FlowOf(node);
  TQZModelLockGuard lock = LockModelNode(node, lkDelete);
  // Made while the node still exists, under the delete lock, for it snapshots the node with its
  // links and its position.
  TManager inverse = Inverse(Persist(Unknown(node)).get());
  if (!inverse) {
    // Nothing could bring it back: it stays.
    ReportNotRestored("node", fName);
    return nullptr;
  }
  // The list holds its own reference to the node, so the object lasts through the deletion and
  // until the lock on it is released.
  flow->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(node))}, {}, false);
  lock.Release();
  return inverse;
}

bool TQZDeleteNodeBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNode* node = ModelNodeOf(object);
  TQZModelWorkFlow* flow = FlowOf(node);
  // A node without a component is refused: the derived vendors below are found through the
  // component.
  if (!node || !flow || node->Status() < mnsInactive || !node->GetComponent()) return false;
  if (!InitUnit(flow)) return false;
  fNodeGuid = node->Guid();
  fName = node->GetDisplayName();
  // The derived vendors made from the node point at the restored node again.
  fDerivedVendors.clear();
  Ref<IQZModelUnit> owner = flow->GetModelUnit();
  // Kept as GUIDs, because the vendors may be deleted and made again before the node returns.
  if (auto* unit = dynamic_cast<TQZModelUnit*>(owner.get()))
    for (TQZModelComponentVendorItem* item :
         GetDerivedVendorItems(unit, node->GetComponent().get()))
      fDerivedVendors.push_back(item->VendorGuid());
  RecordIndex(node);
  // The links that go with the node (auto-deleted) come back with it.
  fLinks.clear();
  // Includes the service ports, since their links go with the node as well. Links without the
  // auto-delete behaviour are left to undo steps of their own.
  for (TQZModelNodeLink* link : NodeLinks(node, true))
    if (link->get_Behaviors().Contains(lbAutoDelete))
      if (TManager manager = CreateInverse<TQZDeleteLinkBackupManager>(
              Persist(static_cast<IQZModelNodeLink*>(link)).get()))
        fLinks.push_back(manager);
  // Held while the vendor and the state are read, so both describe the same moment.
  TQZModelLockGuard lock = LockModelNode(node, lkSave);
  Ref<IQZModelComponentVendorMetadata> metadata =
      node->Vendor() ? node->Vendor().As<IQZModelComponentVendorMetadata>() : nullptr;
  // Remembered because the rollback requires a plain vendor to be present, but does not insist on
  // a derived one.
  fVendorIsDerived = metadata && metadata->get_IsDerivedVendor();
  fVendorGuid = node->GetVendorGuid();
  // The node's own vendor GUID is preferred, and the vendor object is asked when that is empty.
  if (fVendorGuid == TGUID{}) fVendorGuid = VendorGuidOf(node->Vendor().get());
  TakeSnapshot(object);
  lock.Release();
  return true;
}

std::string TQZDeleteNodeBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SNodeDeletedCaption, SNodeDeletedPlainCaption);
}

std::string TQZDeleteViewBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SViewDeletedCaption, SViewDeletedPlainCaption);
}

// The mirror of the add kinds: the inverse of bringing a node back is an add manager, whose
// rollback deletes it again.
TManager TQZDeleteNodeBackupManager::Inverse(IQZConfigPersistEx* object) {
  return CreateInverse<TQZAddNodeBackupManager>(object);
}
TManager TQZDeleteViewBackupManager::Inverse(IQZConfigPersistEx* object) {
  return CreateInverse<TQZAddViewBackupManager>(object);
}

namespace {

// The restored node's derived vendors, once the node is initialised (a configuration-loaded
// step): the vendors found point at it; those not found stay for a later pass.
bool RestoreDerivedVendors(TQZModelNode* node, IQZModelComponentVendorsLocator* locator,
                           std::vector<TGUID>& pending) {
  // Answers False while the node is in any other status, such as one still loading, and leaves the
  // pending list as it was.
  const TQZModelNodeStatus status = node->Status();
  if (status != mnsInactive && status != mnsInactiveError && status != mnsActive) return false;
  std::vector<TGUID> left;
  for (const TGUID& guid : pending) {
    Ref<IQZModelComponentVendor> vendor;
    // A vendor that cannot be found keeps its GUID in the list. One that is found but is not a
    // derived vendor is dropped without effect. The result is True either way: it says that the
    // node was ready, not that the list is empty.
    if (!locator || !locator->FindObject(guid, vendor) || !vendor) {
      left.push_back(guid);
      continue;
    }
    if (auto* derived = dynamic_cast<TQZDerivedModelComponentVendor*>(
            vendor.As<IQZDerivedModelComponentVendor>().get()))
      derived->ReplaceBaseNode(static_cast<IQZModelNode*>(node));
  }
  pending = std::move(left);
  return true;
}

}  // namespace

TManager TQZDeleteNodeBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  // Picks views or workflow by kind. A missing unit comes through as a missing flow and ends the
  // rollback.
  TQZModelWorkFlow* flow = CollectionFlow(unit, CollectionKind());
  if (!flow) return nullptr;
  // A node of that identity is there already: a second one is not made beside it.
  if (FindNode(unit, fNodeGuid,
               CollectionKind() == 2 ? TQZUnitFlows{ufViews} : TQZUnitFlows{ufWorkFlow})) {
    ReportExists("node", fName);
    return nullptr;
  }
  Ref<IQZModelComponentVendorsLocator> locator = LocatorOf(flow);
  // Checked before a node is added, so a missing vendor leaves no half-made node behind.
  if (!fVendorIsDerived) {
    Ref<IQZModelComponentVendor> vendor;
    if (!locator || !locator->FindObject(fVendorGuid, vendor) || !vendor) {
      ReportNotFound("vendor", fName);
      return nullptr;
    }
  }
  // The node starts out blank; its identity and settings come from the snapshot loaded next.
  TQZModelNode* node = flow->ModelNodes()->AddModelNode();
  {
    TQZModelLockGuard lock = LockModelNode(node, lkLoad);
    try {
      Snapshot()->LoadObject(Persist(Unknown(node)).get());
    } catch (...) {
      // The lock is given up before the deletion, since it refers to the node about to be removed.
      // Then the blank node goes and the exception continues, so a failed load leaves the workflow
      // without it.
      lock.Release();
      flow->ModelNodes()->DeleteItemIntf(Unknown(node));
      throw;
    }
  }
  // Follows the load, and comes before the links, the vendors and the inverse, all of which expect
  // a finished node.
  RestoreIndex(node);
  // A link whose other end is not there (yet) comes back with that end.
  for (const TManager& link : fLinks)
    if (auto* manager = dynamic_cast<TQZDeleteLinkBackupManager*>(link.get());
        manager && manager->EndsPresent())
      link->DoRollBack();
  // Handled later, since loading may leave the node short of the statuses in which
  // RestoreDerivedVendors does its work.
  if (!fDerivedVendors.empty()) {
    Ref<IQZModelNode> keep(static_cast<IQZModelNode*>(node));
    // Shared, so each run of the handler sees the list as the last one left it, also when the
    // handler itself is copied. The reference in keep holds the node in memory for the raw
    // pointer, and IsDisposed tells whether it is still in use.
    auto pending = std::make_shared<std::vector<TGUID>>(fDerivedVendors);
    AddConfigLoadedExHandler(
        [node, keep, locator, pending](bool) {
          return node->IsDisposed() || RestoreDerivedVendors(node, locator.get(), *pending);
        },
        epPriority5);
  }
  // Made last, when the node has its old GUID again: an add manager reads that GUID from it. The
  // inverses of the links are not kept, because deleting the node again records its links afresh.
  return Inverse(Persist(Unknown(node)).get());
}

// ---------------------------------------------------------------------------------------
// Annotations

namespace {

// The counterpart of ModelNodeOf for annotations, with the same borrowed result.
TQZModelAnnotation* AnnotationOf(IUnknown* object) {
  Ref<IQZModelAnnotation> a = object ? Ref<IUnknown>(object).As<IQZModelAnnotation>() : nullptr;
  return a ? dynamic_cast<TQZModelAnnotation*>(a.get()) : nullptr;
}
TQZModelWorkFlow* FlowOf(TQZModelAnnotation* annotation) {
  return annotation ? dynamic_cast<TQZModelWorkFlow*>(annotation->WorkFlow()) : nullptr;
}

}  // namespace

bool TQZAddAnnotationBackupManager::Init(IQZConfigPersistEx* object) {
  // Identity and name are enough for the undo; the content is recorded by the delete manager made
  // at rollback.
  TQZModelAnnotation* annotation = AnnotationOf(object);
  if (!annotation || !InitUnit(FlowOf(annotation))) return false;
  fAnnotationGuid = annotation->Guid();
  fName = annotation->GetDisplayName();
  return true;
}

TManager TQZAddAnnotationBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  Ref<IQZModelAnnotation> annotation = unit->WorkFlow()->FindAnnotationByGuid(fAnnotationGuid);
  if (!annotation) {
    ReportNotFound("annotation", fName);
    return nullptr;
  }
  // Has to come before the deletion, because its snapshot and index are read from the live
  // annotation.
  TManager inverse =
      CreateInverse<TQZDeleteAnnotationBackupManager>(Persist(annotation.get()).get());
  unit->WorkFlow()->DeleteAnnotations({annotation}, false);
  return inverse;
}

bool TQZDeleteAnnotationBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelAnnotation* annotation = AnnotationOf(object);
  if (!annotation || !InitUnit(FlowOf(annotation))) return false;
  fName = annotation->GetDisplayName();
  // The index is kept apart from the state, so that the annotation returns to its old place in the
  // list and not to the end.
  RecordIndex(annotation);
  TakeSnapshot(object);
  return true;
}

TManager TQZDeleteAnnotationBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  // Without its recorded state the annotation would come back empty.
  if (!Snapshot() || Snapshot()->IsEmpty()) {
    ReportNotRestored("annotation", fName);
    return nullptr;
  }
  // Added blank, then filled from the snapshot and moved to its index. The inverse comes last,
  // since it reads the GUID of the annotation as it stands by then.
  auto* annotation = static_cast<TQZModelAnnotation*>(unit->WorkFlow()->AnnotationsObject()->Add());
  Ref<IQZConfigPersistEx> persist = Persist(static_cast<IQZModelAnnotation*>(annotation));
  RestoreSnapshot(persist.get(), false);
  RestoreIndex(annotation);
  return CreateInverse<TQZAddAnnotationBackupManager>(persist.get());
}

// ---------------------------------------------------------------------------------------
// Links

bool TQZAddLinkBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNodeLink* link = ModelLinkOf(object);
  // The name is formed now, while both ends are attached; after a deletion no warning could name
  // them.
  if (!link || !InitUnit(FlowOf(link))) return false;
  fLinkGuid = link->Guid();
  fName = LinkName(link);
  return true;
}

std::string TQZAddLinkBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return LinkCaption(object, SLinkAddedCaption, SLinkAddedPlainCaption);
}

TManager TQZAddLinkBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  // Searches all flows of the unit, service links included, because the link may belong to any of
  // them.
  TQZModelNodeLink* link = FindLink(unit, fLinkGuid, kAllUnitFlows);
  if (!link) {
    ReportNotFound("link", fName);
    return nullptr;
  }
  if (!CheckLinkEnds(static_cast<IQZModelNodeLink*>(link))) return nullptr;
  // The collection is taken from the link itself, so one path serves both plain and service links.
  auto* links = dynamic_cast<TQZWorkFlowLinks*>(link->CustomCollection());
  if (!links) {
    ReportNotRestored("link", fName);
    return nullptr;
  }
  // The lock is on the target node, as in the delete and move kinds, since it is the target's
  // input that changes.
  TQZModelLockGuard lock = LockModelNode(NodeOf(link->TargetPort().get()), lkLinkChange);
  // Created under the lock and before the deletion: its Init needs both ends still attached.
  TManager inverse = CreateInverse<TQZDeleteLinkBackupManager>(
      Persist(static_cast<IQZModelNodeLink*>(link)).get());
  links->DeleteItemIntf(link->GetUnknownEntry());
  lock.Release();
  return inverse;
}

bool TQZDeleteLinkBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNodeLink* link = ModelLinkOf(object);
  if (!link) return false;
  TQZModelNode* source = NodeOf(link->SourcePort().get());
  TQZModelNode* target = NodeOf(link->TargetPort().get());
  // The unit recorded is that of the target. The source gets a location of its own next, because
  // it may lie in another unit and is resolved separately at rollback.
  if (!source || !target || !InitUnit(FlowOf(target))) return false;
  if (!fSourceLocation.Locate(FlowOf(source))) return false;
  fLinkGuid = link->Guid();
  fTargetNode = target->Guid();
  // Both ends are recorded as node GUID and port GUID, and both have to be found again for the
  // link to return.
  fTargetPort = PortObject(link->TargetPort().get())->Guid();
  fSourceNode = source->Guid();
  fSourcePort = PortObject(link->SourcePort().get())->Guid();
  TQZModelWorkFlow* flow = FlowOf(link);
  // Tells which of the flow's two link collections held the link, so the rollback adds it to the
  // same one.
  fServiceLink = flow && link->CustomCollection() == flow->ServiceLinksObject();
  RecordIndex(link);
  fName = LinkName(link);
  fSourceName = source->GetDisplayName();
  fTargetName = target->GetDisplayName();
  TakeSnapshot(object);
  return true;
}

std::string TQZDeleteLinkBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return LinkCaption(object, SLinkDeletedCaption, SLinkDeletedPlainCaption);
}

// Asks for the nodes only, not their ports, and reports nothing. It lets the restore of a node
// pass over links whose other end is still missing, where DoRollBack would give warnings.
bool TQZDeleteLinkBackupManager::EndsPresent() const {
  TQZModelUnit* unit = Unit();
  TQZModelUnit* sourceUnit = unit ? fSourceLocation.ResolveUnit() : nullptr;
  return sourceUnit && FindNode(sourceUnit, fSourceNode, kAllUnitFlows) &&
         FindNode(unit, fTargetNode, kAllUnitFlows);
}

TManager TQZDeleteLinkBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  TQZModelUnit* sourceUnit = unit ? fSourceLocation.ResolveUnit() : nullptr;
  if (!unit || !sourceUnit) return nullptr;
  // Already back (with the node it belongs to): nothing to make again.
  if (TQZModelNodeLink* present = FindLink(unit, fLinkGuid, kAllUnitFlows))
    return CreateInverse<TQZAddLinkBackupManager>(
        Persist(static_cast<IQZModelNodeLink*>(present)).get());
  // The report names the missing node, and the check after it, given null, has to answer False:
  // the next line uses the node without a test of its own. The target below follows the same
  // pattern.
  TQZModelNode* source = FindNode(sourceUnit, fSourceNode, kAllUnitFlows);
  if (!source) ReportNotFound("node", fSourceName);
  if (!CheckEditableNode(source ? static_cast<IQZModelNode*>(source) : nullptr)) return nullptr;
  TQZWorkFlowOutputPort* sourcePort = source->FindOutputPort(fSourcePort);
  TQZModelNode* target = FindNode(unit, fTargetNode, kAllUnitFlows);
  if (!target) ReportNotFound("node", fTargetName);
  if (!CheckEditableNode(target ? static_cast<IQZModelNode*>(target) : nullptr)) return nullptr;
  TQZWorkFlowInputPort* targetPort = target->FindInputPort(fTargetPort);
  if (!sourcePort || !targetPort) {
    ReportNotFound("port", fName);
    return nullptr;
  }
  TQZModelWorkFlow* flow = FlowOf(target);
  // A service link goes back among the service links and any other among the model links, as noted
  // when it was recorded.
  TQZModelNodeLinks* links = fServiceLink
                                 ? static_cast<TQZModelNodeLinks*>(flow->ServiceLinksObject())
                                 : flow->ModelLinks();
  TQZModelLockGuard lock = LockModelNode(target, lkLinkChange);
  // The old GUID is given at creation, so that other recorded steps which know the link by GUID
  // find it again.
  TQZModelNodeLink* link = links->AddLinkWithGuid(fLinkGuid);
  Ref<IQZConfigPersistEx> persist = Persist(static_cast<IQZModelNodeLink*>(link));
  // The stored state is loaded before the ends are set, so the ports set below are what finally
  // holds, whatever the snapshot says about them.
  RestoreSnapshot(persist.get(), false);
  link->set_SourcePort(static_cast<IQZWorkFlowOutputPort*>(sourcePort));
  link->set_TargetPort(static_cast<IQZWorkFlowInputPort*>(targetPort));
  // The index is restored once the link is complete, and the inverse is made last, when the GUID
  // and both end names can be read.
  RestoreIndex(link);
  lock.Release();
  return CreateInverse<TQZAddLinkBackupManager>(persist.get());
}

bool TQZMoveLinkBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNodeLink* link = ModelLinkOf(object);
  // Only the target end is recorded, because that is the end this kind moves back. The source is
  // left as it stands.
  TQZModelNode* target = link ? NodeOf(link->TargetPort().get()) : nullptr;
  if (!target || !InitUnit(FlowOf(link))) return false;
  fLinkGuid = link->Guid();
  fTargetNode = target->Guid();
  fTargetPort = PortObject(link->TargetPort().get())->Guid();
  fName = LinkName(link);
  fTargetName = target->GetDisplayName();
  return true;
}

std::string TQZMoveLinkBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return LinkCaption(object, SLinkMovedCaption, SLinkMovedPlainCaption);
}

TManager TQZMoveLinkBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  // Unlike the add and delete kinds, this one looks in the workflow only. A missing link is
  // reported, then refused by the check on its ends.
  TQZModelNodeLink* link = FindLink(unit, fLinkGuid, TQZUnitFlows{ufWorkFlow});
  if (!link) ReportNotFound("link", fName);
  if (!CheckLinkEnds(link ? static_cast<IQZModelNodeLink*>(link) : nullptr)) return nullptr;
  TQZModelNode* target = FindNode(unit, fTargetNode, TQZUnitFlows{ufWorkFlow});
  if (!target) ReportNotFound("node", fTargetName);
  if (!CheckEditableNode(target ? static_cast<IQZModelNode*>(target) : nullptr)) return nullptr;
  TQZWorkFlowInputPort* port = target->FindInputPort(fTargetPort);
  if (!port) {
    ReportNotFound("port", fName);
    return nullptr;
  }
  // A manager of the same kind, taken before the move. Example: a link went from B to C and this
  // manager holds B. The inverse records C, then the link goes back to B, and rolling back the
  // inverse moves it to C again.
  TManager inverse =
      CreateInverse<TQZMoveLinkBackupManager>(Persist(static_cast<IQZModelNodeLink*>(link)).get());
  TQZModelLockGuard lock = LockModelNode(target, lkLinkChange);
  link->set_TargetPort(static_cast<IQZWorkFlowInputPort*>(port));
  lock.Release();
  return inverse;
}

// ---------------------------------------------------------------------------------------
// Connections

bool TQZAddConnectionBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNode* node = ModelNodeOf(object);
  if (!node || !InitUnit(FlowOf(node))) return false;
  fNodeGuid = node->Guid();
  fName = node->GetDisplayName();
  return true;
}

std::string TQZAddConnectionBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SConnectionAddedCaption, SConnectionAddedPlainCaption);
}

TManager TQZAddConnectionBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  TQZModelNode* node = FindNode(unit, fNodeGuid, TQZUnitFlows{ufConnections});
  // The node must also support the connection interface; otherwise it is reported as not found and
  // left in place.
  if (!node || !Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)).As<IQZModelConnectionNode>()) {
    ReportNotFound("node", fName);
    return nullptr;
  }
  TQZModelLockGuard lock = LockModelNode(node, lkDelete);
  // Comes before the deletion, since it records the node's vendor entry and the users of that
  // entry, which must still be there.
  TManager inverse = CreateInverse<TQZDeleteConnectionBackupManager>(Persist(Unknown(node)).get());
  unit->Connections()->DeleteItems({Ref<IQZModelNode>(static_cast<IQZModelNode*>(node))}, {},
                                   false);
  lock.Release();
  return inverse;
}

bool TQZDeleteConnectionBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNode* node = ModelNodeOf(object);
  if (!node || !Ref<IQZConfigPersistEx>(object).As<IQZModelConnectionNode>()) return false;
  // A connection without a vendor is refused, because the rollback makes the node from its vendor.
  if (!CheckNodeUnderConfiguration(static_cast<IQZModelNode*>(node)) || !node->Vendor())
    return false;
  if (!InitUnit(FlowOf(node))) return false;
  fName = node->GetDisplayName();
  fVendorGuid = node->GetVendorGuid();
  if (fVendorGuid == TGUID{}) fVendorGuid = VendorGuidOf(node->Vendor().get());
  // The entry fields are cleared first, so a manager initialised again does not carry over values
  // from another connection. An ID of -1 means that no entry was found, and the rollback then
  // leaves the ID alone.
  fDerivedVendorGuid = {};
  fEntryGuid = {};
  fEntryId = -1;
  fEntryCaption.clear();
  if (TQZModelUnit* unit = Unit())
    if (TQZConnectionVendorItems* items = unit->ConnectionVendorItems())
      if (TQZModelComponentVendorItem* item = items->ItemOf(node)) {
        // The entry has two identities, the GUID of the vendor it offers and its own, and both are
        // kept. The caption is kept as well, since it may differ from the one a new entry gets.
        fDerivedVendorGuid = item->VendorGuid();
        fEntryGuid = item->Guid();
        fEntryId = item->ID();
        if (Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item))
          fEntryCaption = derived->get_Caption();
        // Notes who uses the derived vendor, so Reattach can tie them to the vendor made at
        // rollback.
        fUsers.Record(DerivedVendorOf(item).get(), unit, node->GetVisibility());
      }
  RecordIndex(node);
  TQZModelLockGuard lock = LockModelNode(node, lkSave);
  TakeSnapshot(object);
  lock.Release();
  return true;
}

std::string TQZDeleteConnectionBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SConnectionDeletedCaption, SConnectionDeletedPlainCaption);
}

TManager TQZDeleteConnectionBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  auto* connections =
      unit ? dynamic_cast<TQZModelConnectionWorkFlow*>(unit->Connections()) : nullptr;
  // With a unit but no connection workflow the failure is reported here. A missing unit just ends
  // the rollback.
  if (!connections) {
    if (unit) ReportNotRestored("connection", fName);
    return nullptr;
  }
  Ref<IQZModelComponentVendorsLocator> locator = LocatorOf(connections);
  Ref<IQZModelComponentVendor> vendor;
  // Checked before a node is added, so nothing has to be removed again when the vendor is gone.
  if (!locator || !locator->FindObject(fVendorGuid, vendor) || !vendor) {
    ReportNotFound("vendor", fName);
    return nullptr;
  }
  TQZModelConnectionNode* node = connections->AddConnectionNodeObject(vendor.get());
  {
    // The block ends the load lock before the index and the vendor entry are dealt with.
    TQZModelLockGuard lock = LockModelNode(node, lkLoad);
    RestoreSnapshot(Persist(Unknown(node)).get(), false);
  }
  RestoreIndex(node);
  // The entry is keyed by the node's identity: it is made once the node has its own again, and
  // takes back the identity and identifier it had.
  if (TQZConnectionVendorItems* items = unit->ConnectionVendorItems();
      items && fDerivedVendorGuid != TGUID{} && !items->ItemOf(node)) {
    // Makes the entry with the recorded vendor GUID, so references to that GUID find the new
    // vendor. Skipped when no entry was recorded, or when the node has one already.
    items->NodeAdded(node, fDerivedVendorGuid);
    if (TQZModelComponentVendorItem* item = items->ItemOf(node)) {
      // The old entry GUID is taken back only when no other entry has it by now. Enter follows, so
      // the collection knows the item under its changed GUID.
      if (fEntryGuid != TGUID{} && !unit->FindVendorItemByGuid(fEntryGuid)) {
        item->SetGuid(fEntryGuid);
        items->Enter(node, item);
      }
      // Tried only for a recorded ID that differs from the new one. Zero is a usable ID, hence the
      // comparison with >= 0.
      if (fEntryId >= 0 && fEntryId != item->ID()) {
        try {
          item->SetID(fEntryId);
        } catch (...) {
          // Another entry has it meanwhile: this one keeps the identifier it was given.
        }
      }
      // Set only when a caption was recorded and differs, which avoids a change without effect.
      if (Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
          derived && !fEntryCaption.empty() && derived->get_Caption() != fEntryCaption)
        derived->set_Caption(fEntryCaption);
    }
  }
  TQZModelComponentVendorItem* entry =
      unit->ConnectionVendorItems() ? unit->ConnectionVendorItems()->ItemOf(node) : nullptr;
  // Runs after the entry has its final identity. Without an entry the vendor handed over is null.
  fUsers.Reattach(unit, node->GetVisibility(), entry ? entry->Vendor().get() : nullptr);
  return CreateInverse<TQZAddConnectionBackupManager>(Persist(Unknown(node)).get());
}

// ---------------------------------------------------------------------------------------
// Vendors

namespace {

TQZModelComponentVendorItem* VendorItemOf(IUnknown* object) {
  Ref<IQZModelComponentVendorItem> item =
      object ? Ref<IUnknown>(object).As<IQZModelComponentVendorItem>() : nullptr;
  return item ? dynamic_cast<TQZModelComponentVendorItem*>(item.get()) : nullptr;
}
// The module of an item, found from the item's vendor (whose scope lies in the module's).
TQZModelUnit* UnitOfItem(TQZModelComponentVendorItem* item) {
  // The last comparison makes sure that the module found through the vendor's scope really holds
  // this item in its own list. An item from another collection, such as a connection's entry,
  // gives null.
  auto* vendors =
      item ? dynamic_cast<TQZModelComponentVendors*>(item->CustomCollection()) : nullptr;
  if (!vendors || !item->Vendor()) return nullptr;
  Ref<IQZModelUnit> found = LookUpFrom<IQZModelUnit>(item->Vendor().get());
  auto* unit = dynamic_cast<TQZModelUnit*>(found.get());
  return unit && unit->Vendors() == vendors ? unit : nullptr;
}

}  // namespace

bool TQZAddVendorBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelComponentVendorItem* item = VendorItemOf(object);
  TQZModelUnit* unit = UnitOfItem(item);
  // A vendor item has no flow of its own, so the module's workflow stands in for it when the unit
  // is located.
  if (!unit || !InitUnit(unit->WorkFlow())) return false;
  fVendorGuid = item->VendorGuid();
  fName = item->GetDisplayName();
  return true;
}

std::string TQZAddVendorBackupManager::GetCaption(IQZConfigPersistEx* object) {
  TQZModelComponentVendorItem* item = VendorItemOf(object);
  return item && !item->GetDisplayName().empty()
             ? Format(SComponentAddedCaption, {item->GetDisplayName()})
             : std::string(SComponentAddedPlainCaption.Text());
}

TManager TQZAddVendorBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  TQZModelComponentVendorItem* item = unit->FindItemByVendorGuid(fVendorGuid);
  if (!item) {
    ReportNotFound("vendor", fName);
    return nullptr;
  }
  // Made before the deletion, so it can still read the item, its base node and its users.
  TManager inverse = CreateInverse<TQZDeleteVendorBackupManager>(
      Persist(static_cast<IQZModelComponentVendorItem*>(item)).get());
  DeleteReferringVendor(unit, item, false, false);
  return inverse;
}

bool TQZDeleteVendorBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelComponentVendorItem* item = VendorItemOf(object);
  TQZModelUnit* unit = UnitOfItem(item);
  if (!unit || !DerivedVendorOf(item) || !InitUnit(unit->WorkFlow())) return false;
  fVendorGuid = item->VendorGuid();
  fName = item->GetDisplayName();
  // Cleared first, because only one of the two branches below fills them: either the base node is
  // known or the parent type is.
  fBaseNodeGuid = fBaseNodeGlobalID = fParentGuid = {};
  fBaseConfiguration = nullptr;
  RecordIndex(item);
  Ref<IQZDerivedModelComponentVendor> vendor = DerivedVendorOf(item);
  fUsers.Record(vendor.get(), unit, item->GetVisibility());
  TQZModelNode* node = nullptr;
  // The base component leads to its node, which is searched for in the workflow and then among the
  // connections. A vendor without a base, or with one outside these flows, takes the other branch.
  if (Ref<IQZModelComponent> base = vendor->get_BaseComponent())
    node = NodeOfComponent(unit, base.get());
  if (node) {
    // Two identities of the base node are kept, together with the base configuration, so the
    // vendor can be loaded even when the node itself is gone.
    fBaseNodeGuid = node->Guid();
    fBaseNodeGlobalID = node->GetGlobalNodeID();
    bool current = true;
    fBaseConfiguration = vendor->GetBaseConfiguration(current);
  } else {
    // Without a base node the parent type's GUID is what identifies the base. It stays empty when
    // any step of the chain is missing.
    Ref<IQZModelComponentVendorInfo> info = vendor.As<IQZModelComponentVendorInfo>();
    Ref<IQZInterfaceInfo> type = info ? info.As<IQZInterfaceInfo>() : nullptr;
    Ref<IQZInterfaceInfo> parent = type ? type->get_Parent() : nullptr;
    if (parent) fParentGuid = parent->get_Guid();
  }
  TakeSnapshot(object);
  return true;
}

std::string TQZDeleteVendorBackupManager::GetCaption(IQZConfigPersistEx* object) {
  TQZModelComponentVendorItem* item = VendorItemOf(object);
  return item && !item->GetDisplayName().empty()
             ? Format(SComponentDeletedCaption, {item->GetDisplayName()})
             : std::string(SComponentDeletedPlainCaption.Text());
}

TManager TQZDeleteVendorBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  // Tested before the snapshot is read, as everything the item is rebuilt from is in it.
  if (!Snapshot()) {
    ReportNotRestored("vendor", fName);
    return nullptr;
  }
  Ref<IQZConfigReaderElement> element;
  Snapshot()->GetConfigElement(element);
  // Gathers what was recorded about the base in the form the unit's loader takes. The base
  // configuration is left null here and filled in next if one was kept.
  TQZModelUnit::TQZKeptVendorBase kept{fVendorGuid, fBaseNodeGuid, fBaseNodeGlobalID, nullptr,
                                       fParentGuid};
  if (fBaseConfiguration) fBaseConfiguration->GetConfigElement(kept.BaseConfiguration);
  TQZModelComponentVendorItem* item = unit->LoadVendorItem(element.get(), kept);
  if (!item) {
    ReportNotFound("vendor", fName);
    return nullptr;
  }
  // As a module's load does once its nodes are there: the vendor binds to its base node when
  // that is still (or again) in the workflow.
  if (Ref<IQZDerivedModelComponentVendor> vendor = DerivedVendorOf(item);
      vendor && !vendor->get_BaseComponent())
    unit->RestoreVendorItem(item, false);
  RestoreIndex(item);
  // Comes after the item is loaded and bound, so the users are tied to a vendor that is complete.
  fUsers.Reattach(unit, item->GetVisibility(), item->Vendor().get());
  return CreateInverse<TQZAddVendorBackupManager>(
      Persist(static_cast<IQZModelComponentVendorItem*>(item)).get());
}

// ---------------------------------------------------------------------------------------
// Supernodes

bool TQZComposeGenericModelBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNode* node = ModelNodeOf(object);
  // Accepts a node only if its vendor is one for supernodes. Its content need not be recorded: the
  // rollback expands the node, and the inverse made there notes what is inside.
  if (!node || !node->Vendor() || !node->Vendor().As<IQZModelGenericComponentVendor>())
    return false;
  if (!InitUnit(FlowOf(node))) return false;
  fSupernodeGuid = node->Guid();
  fName = node->GetDisplayName();
  return true;
}

std::string TQZComposeGenericModelBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SNodesComposedCaption, SNodesComposedPlainCaption);
}

TManager TQZComposeGenericModelBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  TQZModelNode* node = FindNode(unit, fSupernodeGuid, TQZUnitFlows{ufWorkFlow});
  if (!node) ReportNotFound("supernode", fName);
  if (!CheckEditableNode(node ? static_cast<IQZModelNode*>(node) : nullptr)) return nullptr;
  // Must precede the expansion, as the list of inner nodes, annotations and connections is read
  // from the supernode while it still exists.
  TManager inverse =
      CreateInverse<TQZExplodeGenericModelBackupManager>(Persist(Unknown(node)).get());
  if (!inverse) {
    ReportNotRestored("supernode", fName);
    return nullptr;
  }
  Ref<IQZModelWorkflowItems> items =
      unit->WorkFlow()->ExplodeGenericModel(static_cast<IQZModelNode*>(node), false);
  if (!items) {
    // The supernode was not expanded, so the inverse has nothing to undo and is disposed of here.
    inverse->Dispose();
    ReportNotRestored("supernode", fName);
    return nullptr;
  }
  // The connections out again take the entry IDs they had outside, where those are still free.
  for (const auto& [guid, id] : fConnectionEntryIDs) {
    // The IDs were handed over by the explode kind through KeepConnectionEntryIDs. A manager made
    // when the user composed the supernode has whatever was kept for it, and an empty list makes
    // this loop do nothing.
    TQZModelNode* connection = FindNode(unit, guid, TQZUnitFlows{ufConnections});
    TQZModelComponentVendorItem* item =
        connection ? unit->ConnectionVendorItems()->ItemOf(connection) : nullptr;
    TQZCustomCollection* entries = item ? item->CustomCollection() : nullptr;
    // Example: a connection had ID 4 outside and got 9 on the way out. If no entry holds 4 now it
    // goes back to 4, else it stays at 9.
    if (entries && !entries->FindItemByID(id)) item->SetID(id);
  }
  return inverse;
}

bool TQZExplodeGenericModelBackupManager::Init(IQZConfigPersistEx* object) {
  TQZModelNode* node = ModelNodeOf(object);
  TQZModelGenericComponent* super =
      node && node->Status() >= mnsInactive
          ? dynamic_cast<TQZModelGenericComponent*>(node->GetComponent().get())
          : nullptr;
  // Only a node whose component is a supernode's passes; for any other the cast leaves super null.
  if (!super || !InitUnit(FlowOf(node))) return false;
  fName = node->GetDisplayName();
  fNodeName = node->Name();
  fGlobalNodeID = node->GetGlobalNodeID();
  RecordIndex(node);
  TQZModelGenericWorkFlow* inner = super->InnerWorkFlow();
  // An inner input or output node may be absent. An empty GUID records that, and the rollback then
  // leaves the new node's own ID.
  fInputNodeID = inner->InputNodeIfAny() ? inner->InputNodeIfAny()->GetGlobalNodeID() : TGUID{};
  fOutputNodeID = inner->OutputNodeIfAny() ? inner->OutputNodeIfAny()->GetGlobalNodeID() : TGUID{};
  fNodes.clear();
  fAnnotations.clear();
  fNodeNames.clear();
  // GUIDs and names are kept in two parallel lists: the GUID finds the node again and the name at
  // the same index serves the warning. Both are filled in the same loop so the indexes match.
  for (int32_t i = 0; i < inner->ModelNodes()->GetCount(); ++i) {
    fNodes.push_back(inner->ModelNodes()->ModelNodeAt(i)->Guid());
    fNodeNames.push_back(inner->ModelNodes()->ModelNodeAt(i)->GetDisplayName());
  }
  TQZModelAnnotations* annotations = inner->AnnotationsObject();
  for (int32_t i = 0; annotations && i < annotations->GetCount(); ++i)
    fAnnotations.push_back(annotations->AnnotationItem(i)->Guid());
  fConnections.clear();
  fConnectionNames.clear();
  Ref<IQZModelUnit> innerOwner = inner->GetModelUnit();
  // The connections belong to the unit inside the supernode, not to its inner workflow, and are
  // therefore collected separately.
  auto* innerUnit = dynamic_cast<TQZModelUnit*>(innerOwner.get());
  TQZModelNodes* connections =
      innerUnit && innerUnit->Connections() ? innerUnit->Connections()->ModelNodes() : nullptr;
  for (int32_t i = 0; connections && i < connections->GetCount(); ++i) {
    fConnections.push_back(connections->ModelNodeAt(i)->Guid());
    fConnectionNames.push_back(connections->ModelNodeAt(i)->GetDisplayName());
  }
  fBasedVendors.clear();
  Ref<IQZModelUnit> owner = FlowOf(node)->GetModelUnit();
  // Vendors derived from the supernode itself lose their base when it is expanded. Each is
  // recorded with a delete manager, which can either make the vendor again or just supply its
  // GUID.
  if (auto* unit = dynamic_cast<TQZModelUnit*>(owner.get()))
    for (TQZModelComponentVendorItem* item :
         GetDerivedVendorItems(unit, node->GetComponent().get()))
      if (TManager manager = CreateInverse<TQZDeleteVendorBackupManager>(
              Persist(static_cast<IQZModelComponentVendorItem*>(item)).get()))
        fBasedVendors.push_back(manager);
  return true;
}

std::string TQZExplodeGenericModelBackupManager::GetCaption(IQZConfigPersistEx* object) {
  return NodeCaption(object, SSupernodeExpandedCaption, SSupernodeExpandedPlainCaption);
}

TManager TQZExplodeGenericModelBackupManager::DoRollBack() {
  TQZModelUnit* unit = Unit();
  if (!unit) return nullptr;
  std::vector<Ref<IQZModelNode>> nodes;
  // All parts are found and checked before anything is composed, so a missing or locked one ends
  // the rollback with the workflow unchanged.
  for (size_t i = 0; i < fNodes.size(); ++i) {
    TQZModelNode* node = FindNode(unit, fNodes[i], TQZUnitFlows{ufWorkFlow});
    if (!node) ReportNotFound("node", fNodeNames[i]);
    if (!CheckEditableNode(node ? static_cast<IQZModelNode*>(node) : nullptr)) return nullptr;
    nodes.emplace_back(static_cast<IQZModelNode*>(node));
  }
  // The connections that came out go back in with them.
  std::vector<std::pair<TGUID, int32_t>> entryIDs;
  for (size_t i = 0; i < fConnections.size(); ++i) {
    TQZModelNode* connection = FindNode(unit, fConnections[i], TQZUnitFlows{ufConnections});
    if (!connection) ReportNotFound("connection", fConnectionNames[i]);
    if (!CheckEditableNode(connection ? static_cast<IQZModelNode*>(connection) : nullptr))
      return nullptr;
    nodes.emplace_back(static_cast<IQZModelNode*>(connection));
    // The entry's ID is read while the connection is still outside; once composed, its entry no
    // longer stands in this unit. The pairs go to the inverse at the end.
    if (TQZModelComponentVendorItem* item = unit->ConnectionVendorItems()->ItemOf(connection))
      entryIDs.emplace_back(fConnections[i], item->ID());
  }
  std::vector<Ref<IQZModelAnnotation>> annotations;
  for (const TGUID& guid : fAnnotations) {
    Ref<IQZModelAnnotation> annotation = unit->WorkFlow()->FindAnnotationByGuid(guid);
    // Annotations have no recorded names, so the warning gives the GUID.
    if (!annotation) {
      ReportNotFound("annotation", GuidToString(guid));
      return nullptr;
    }
    annotations.push_back(std::move(annotation));
  }
  Ref<IQZModelNode> supernode = unit->WorkFlow()->ComposeGenericModel(nodes, annotations, false);
  if (!supernode) {
    ReportNotRestored("supernode", fName);
    return nullptr;
  }
  // Composing makes a new supernode. The steps in this block give it back the identity, name,
  // position and dependants of the old one.
  if (TQZModelNode* made = ModelNodeOf(Persist(supernode.get()).get())) {
    // Where nothing else took them meanwhile.
    if (!unit->FindAvailableNode(fGlobalNodeID)) made->SetGlobalNodeID(fGlobalNodeID);
    // So do its inner input and output nodes.
    auto* super = dynamic_cast<TQZModelGenericComponent*>(made->GetComponent().get());
    TQZModelGenericWorkFlow* inner = super ? super->InnerWorkFlow() : nullptr;
    if (inner && inner->InputNodeIfAny() && fInputNodeID != TGUID{})
      inner->InputNodeIfAny()->SetGlobalNodeID(fInputNodeID);
    if (inner && inner->OutputNodeIfAny() && fOutputNodeID != TGUID{})
      inner->OutputNodeIfAny()->SetGlobalNodeID(fOutputNodeID);
    // The old name is taken only if it differs and no other node has it. The display name goes
    // with it, so the two do not come apart.
    if (!fNodeName.empty() && made->Name() != fNodeName &&
        !unit->WorkFlow()->ModelNodes()->FindItemByNameInternal(fNodeName)) {
      made->SetName(fNodeName);
      made->SetDisplayName(fName);
    }
    RestoreIndex(made);
    // The derived components made from it stand on it again; those that went with it come
    // back.
    for (const TManager& vendor : fBasedVendors) {
      auto* manager = dynamic_cast<TQZDeleteVendorBackupManager*>(vendor.get());
      if (!manager) continue;
      // Looked up by GUID, which shows whether the vendor is still in the module. If it is
      // missing, the recorded manager makes it again.
      TQZModelComponentVendorItem* item = unit->FindItemByVendorGuid(manager->VendorGuid());
      if (!item) {
        vendor->DoRollBack();
        continue;
      }
      // Only a vendor that has lost its base is tied to the new supernode; one that has a base
      // meanwhile keeps it.
      if (Ref<IQZDerivedModelComponentVendor> derived = DerivedVendorOf(item);
          derived && !derived->get_BaseComponent())
        derived->ReplaceBaseNode(static_cast<IQZModelNode*>(made));
    }
  }
  TManager inverse =
      CreateInverse<TQZComposeGenericModelBackupManager>(Persist(supernode.get()).get());
  // Closes the circle: the IDs collected above travel with the inverse, so the next expansion can
  // give them back to the connections.
  if (auto* compose = dynamic_cast<TQZComposeGenericModelBackupManager*>(inverse.get()))
    compose->KeepConnectionEntryIDs(std::move(entryIDs));
  return inverse;
}

// ---------------------------------------------------------------------------------------
// Package variables

bool TQZConfigurePackageVariablesBackupManager::Init(IQZConfigPersistEx* object) {
  if (!object) return false;
  // The object may be the package itself or something inside it, such as its variables. In the
  // second case the package is found through the scope.
  Ref<IQZBackupPackage> package = Ref<IQZConfigPersistEx>(object).As<IQZBackupPackage>();
  if (!package) package = LookUpFrom<IQZBackupPackage>(object);
  Ref<IQZConfigPersistEx> variables = package ? package->GetBackupVariables() : nullptr;
  if (!variables) return false;
  // This kind records a reference to the package and not a unit, as the variables belong to the
  // package as a whole.
  fPackage = package->GetBackupReference();
  if (!fPackage) return false;
  // The snapshot covers all variables of the package, so a rollback restores them together.
  TakeSnapshot(variables.get());
  return true;
}

std::string TQZConfigurePackageVariablesBackupManager::GetCaption(IQZConfigPersistEx* object) {
  Ref<IQZBackupPackage> package =
      object ? Ref<IQZConfigPersistEx>(object).As<IQZBackupPackage>() : nullptr;
  if (!package) package = LookUpFrom<IQZBackupPackage>(object);
  return package ? Format(SPackageVariablesSetCaption, {package->GetBackupPackageName()})
                 : std::string(SPackageVariablesSetPlainCaption.Text());
}

TManager TQZConfigurePackageVariablesBackupManager::DoRollBack() {
  TQZBackupLocation location;
  // Only the package part of the location is filled, which is all that LivePackage is asked to
  // resolve here.
  location.Package = fPackage;
  Ref<IQZBackupPackage> package = location.LivePackage();
  Ref<IQZConfigPersistEx> variables = package ? package->GetBackupVariables() : nullptr;
  if (!variables) {
    // A report is given only when the package is there but has no variables; the name in it comes
    // from the package.
    if (package) ReportNotFound("variables of package", package->GetBackupPackageName());
    return nullptr;
  }
  // Set up by hand: the package reference and the variables are already known, so the search in
  // Init is not needed. The snapshot is taken before the restore, so it holds the values a redo
  // must bring back.
  Ref<TQZConfigurePackageVariablesBackupManager> inverse =
      Make<TQZConfigurePackageVariablesBackupManager>();
  inverse->fPackage = fPackage;
  inverse->TakeSnapshot(variables.get());
  RestoreSnapshot(variables.get(), false);
  return TManager(inverse.get());
}

// ---------------------------------------------------------------------------------------
// Registration

const std::vector<TQZBackupManagerKind>& BackupManagerKinds() {
  using C = TQZBackupManagerClass;
  // Built on the first call and kept for the life of the program, so the reference returned stays
  // valid. Each row joins a name, the address of an interface identifier and the class that
  // implements it. A new kind needs a row here to be registered by RegisterBackupManagers.
  static const std::vector<TQZBackupManagerKind> kinds{
      {"IQZConfigureComponentBackupManager", &IQZConfigureComponentBackupManager::IID,
       C::Of<TQZConfigureComponentBackupManager>()},
      {"IQZConfigureComponentAddLinksBackupManager",
       &IQZConfigureComponentAddLinksBackupManager::IID,
       C::Of<TQZConfigureComponentAddLinksBackupManager>()},
      {"IQZConfigureComponentDeleteLinksBackupManager",
       &IQZConfigureComponentDeleteLinksBackupManager::IID,
       C::Of<TQZConfigureComponentDeleteLinksBackupManager>()},
      {"IQZConfigureSocketBackupManager", &IQZConfigureSocketBackupManager::IID,
       C::Of<TQZConfigureSocketBackupManager>()},
      {"IQZMoveLinkBackupManager", &IQZMoveLinkBackupManager::IID,
       C::Of<TQZMoveLinkBackupManager>()},
      {"IQZAddLinkBackupManager", &IQZAddLinkBackupManager::IID, C::Of<TQZAddLinkBackupManager>()},
      {"IQZDeleteLinkBackupManager", &IQZDeleteLinkBackupManager::IID,
       C::Of<TQZDeleteLinkBackupManager>()},
      {"IQZConfigureNodeBackupManager", &IQZConfigureNodeBackupManager::IID,
       C::Of<TQZConfigureNodeBackupManager>()},
      {"IQZAddNodeBackupManager", &IQZAddNodeBackupManager::IID, C::Of<TQZAddNodeBackupManager>()},
      {"IQZDeleteNodeBackupManager", &IQZDeleteNodeBackupManager::IID,
       C::Of<TQZDeleteNodeBackupManager>()},
      {"IQZAddViewBackupManager", &IQZAddViewBackupManager::IID, C::Of<TQZAddViewBackupManager>()},
      {"IQZDeleteViewBackupManager", &IQZDeleteViewBackupManager::IID,
       C::Of<TQZDeleteViewBackupManager>()},
      {"IQZAddVendorBackupManager", &IQZAddVendorBackupManager::IID,
       C::Of<TQZAddVendorBackupManager>()},
      {"IQZDeleteVendorBackupManager", &IQZDeleteVendorBackupManager::IID,
       C::Of<TQZDeleteVendorBackupManager>()},
      {"IQZAddConnectionBackupManager", &IQZAddConnectionBackupManager::IID,
       C::Of<TQZAddConnectionBackupManager>()},
      {"IQZDeleteConnectionBackupManager", &IQZDeleteConnectionBackupManager::IID,
       C::Of<TQZDeleteConnectionBackupManager>()},
      {"IQZComposeGenericModelBackupManager", &IQZComposeGenericModelBackupManager::IID,
       C::Of<TQZComposeGenericModelBackupManager>()},
      {"IQZExplodeGenericModelBackupManager", &IQZExplodeGenericModelBackupManager::IID,
       C::Of<TQZExplodeGenericModelBackupManager>()},
      {"IQZConfigurePackageVariablesBackupManager", &IQZConfigurePackageVariablesBackupManager::IID,
       C::Of<TQZConfigurePackageVariablesBackupManager>()},
      {"IQZAddAnnotationBackupManager", &IQZAddAnnotationBackupManager::IID,
       C::Of<TQZAddAnnotationBackupManager>()},
      {"IQZDeleteAnnotationBackupManager", &IQZDeleteAnnotationBackupManager::IID,
       C::Of<TQZDeleteAnnotationBackupManager>()},
  };
  return kinds;
}

void RegisterBackupManagers() {
  // Repeated or concurrent calls register the kinds once. If a registration throws, the flag stays
  // unset and the next call starts again from the first kind.
  static std::once_flag once;
  std::call_once(once, [] {
    for (const TQZBackupManagerKind& kind : BackupManagerKinds())
      RegisterBackupManagerClass(kind.Name, *kind.Iid, kind.Class);
  });
}

}  // namespace qz
