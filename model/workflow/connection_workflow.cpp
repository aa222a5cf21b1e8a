/*
 * Adds connection nodes to a workflow, reports what happens to them, and creates nodes in other
 * workflows that use a connection, either by reference or as a derived node. Events go from a node
 * to its collection's handlers and from there to the workflow's callbacks. The vendors of
 * connection nodes come from a callback too. Replacing a reference node joins these parts: it
 * locks the nodes downstream, creates the derived node, moves the links over and deletes the
 * reference node last, since moving links needs both nodes. With backup on, these steps run inside
 * one backup container.
 */
#include "model/workflow/connection_workflow.h"

#include <optional>
#include <utility>
#include <vector>

#include "config/config_backup.h"
#include "core/errors/except_utils.h"
#include "core/registry/locators.h"
#include "core/text/format.h"
#include "model/workflow/module_vendors.h"

namespace qz {

namespace {

constexpr uint8_t kReplaceLock = 4;

Ref<IQZModelNode> NodeIntf(TQZModelNode* node) {
  return node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(node)) : nullptr;
}

Ref<IQZModelConnectionNode> ConnectionIntf(TQZModelConnectionNode* node) {
  return node ? Ref<IQZModelConnectionNode>(static_cast<IQZModelConnectionNode*>(node)) : nullptr;
}

// Null gives null, an object without IQZModelNode raises, and another implementation of that
// interface gives null. The pointer returned holds no reference, so the caller must keep the node
// alive.
TQZModelNode* ModelNodeOf(IUnknown* node) {
  return node ? dynamic_cast<TQZModelNode*>(static_cast<IQZModelNode*>(
                    QueryInterfaceOrRaise<IQZModelNode>(Ref<IUnknown>(node)).get()))
              : nullptr;
}

// Does not return null: a missing workflow and one of another class each raise their own error, so
// callers use the result without a test.
TQZModelWorkFlow* ModelWorkFlowOf(IQZModelWorkFlow* flow) {
  if (!flow) CreateParamNotInitializedError("WorkFlow", "CreateConnectionNode")->Raise();
  auto* object = dynamic_cast<TQZModelWorkFlow*>(flow);
  if (!object) CreateError(SItemNotInList)->Raise();
  return object;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Connection nodes

TQZModelConnectionNodes* TQZModelConnectionNode::ConnectionNodes() const {
  // Null when the node is in no collection or in one of another class, which is why the callers
  // test it before they notify.
  return dynamic_cast<TQZModelConnectionNodes*>(Collection());
}

void TQZModelConnectionNode::SetVisibility(TQZMemberVisibility value) {
  // The base class stores the value first, so the handler already sees the new visibility. No
  // comparison is made here: setting the same value again also notifies.
  TQZModelNode::SetVisibility(value);
  if (TQZModelConnectionNodes* nodes = ConnectionNodes(); nodes && nodes->OnNodeChanged)
    nodes->OnNodeChanged(this);
}

void TQZModelConnectionNode::InitializeWithVendorGuid(IQZModelComponentVendor* vendor,
                                                      const TGUID& vendorGuid) {
  // Comes before the notification, so a vendor that fails to initialise the node raises without an
  // added event.
  Initialize(vendor);
  if (TQZModelConnectionNodes* nodes = ConnectionNodes(); nodes && nodes->OnNodeAdded)
    nodes->OnNodeAdded(this, vendorGuid);
}

Ref<IQZModelConnectionNode> TQZModelConnectionNodes::AddConnectionNodeItem() {
  // The node is in the collection but has no vendor yet; initialising it is left to the caller.
  return ConnectionIntf(static_cast<TQZModelConnectionNode*>(Add()));
}

Ref<IQZModelConnectionNode> TQZModelConnectionNodes::ConnectionNodeAt(int32_t Index) {
  return ConnectionIntf(ConnectionNode(Index));
}

void TQZModelConnectionNodes::ItemNotify(TQZBaseCollectionItem* item,
                                         TCollectionNotification action) {
  TQZModelNodes::ItemNotify(item, action);
  // Other actions stop here; the base class has already handled them all.
  if (action != cnDeleting || !OnNodeDeleted) return;
  if (auto* node = dynamic_cast<TQZModelConnectionNode*>(item)) OnNodeDeleted(node);
}

// ---------------------------------------------------------------------------------------
// The connection workflow

TQZModelConnectionWorkFlow::TQZModelConnectionWorkFlow(TQZIntfComponent* owner)
    : TQZForward(owner) {}

void TQZModelConnectionWorkFlow::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  TQZModelConnectionNodes* nodes = ConnectionNodes();
  // The handlers read the workflow's callbacks at the time of the event, so a callback may be set,
  // replaced or cleared after construction. They capture this and are therefore valid only while
  // the workflow lives.
  nodes->OnNodeAdded = [this](TQZModelConnectionNode* node, const TGUID& vendorGuid) {
    if (OnConnectionNodeAdded) OnConnectionNodeAdded(node, vendorGuid);
  };
  nodes->OnNodeDeleted = [this](TQZModelConnectionNode* node) {
    if (OnConnectionNodeDeleted) OnConnectionNodeDeleted(node);
  };
  nodes->OnNodeChanged = [this](TQZModelConnectionNode* node) {
    if (OnConnectionNodeChanged) OnConnectionNodeChanged(node);
  };
}

TQZModelConnectionNode* TQZModelConnectionWorkFlow::AddConnectionNodeObject(
    IQZModelComponentVendor* vendor) {
  auto* node = static_cast<TQZModelConnectionNode*>(ConnectionNodes()->Add());
  try {
    node->Initialize(vendor);
  } catch (...) {
    // Add has already put the node in the collection, so a failed initialisation must free it
    // before the error goes on.
    node->Free();
    throw;
  }
  return node;
}

TQZModelConnectionNode* TQZModelConnectionWorkFlow::AddConnectionNodeObject(
    IQZModelComponentVendor* vendor, const TGUID& vendorGuid) {
  auto* node = static_cast<TQZModelConnectionNode*>(ConnectionNodes()->Add());
  try {
    node->InitializeWithVendorGuid(vendor, vendorGuid);
  } catch (...) {
    // The added handler runs inside this try as well, so the node may already be disposed when the
    // error arrives. The test avoids freeing it a second time.
    if (!node->IsDisposed()) node->Free();
    throw;
  }
  return node;
}

Ref<IQZModelConnectionNodes> TQZModelConnectionWorkFlow::GetConnectionNodes() {
  return Ref<IQZModelConnectionNodes>(static_cast<IQZModelConnectionNodes*>(ConnectionNodes()));
}

Ref<IQZModelConnectionNode> TQZModelConnectionWorkFlow::AddConnectionNode(
    IQZModelComponentVendor* Vendor) {
  return ConnectionIntf(AddConnectionNodeObject(Vendor));
}

Ref<IQZModelConnectionNode> TQZModelConnectionWorkFlow::AddConnectionNodeWithVendorGuid(
    IQZModelComponentVendor* Vendor, const TGUID& VendorGuid) {
  return ConnectionIntf(AddConnectionNodeObject(Vendor, VendorGuid));
}

Ref<IQZModelComponentVendor> TQZModelConnectionWorkFlow::GetConnectionNodeVendor(
    IQZModelConnectionNode* Node) {
  auto* node = dynamic_cast<TQZModelConnectionNode*>(Node);
  // Null when the node is of another class or no callback is set. The second argument is false
  // here and true in CreateDerivedConnectionNode, so the callback can tell the two requests apart.
  return node && OnGetConnectionNodeVendor ? OnGetConnectionNodeVendor(node, false) : nullptr;
}

Ref<IQZModelNode> TQZModelConnectionWorkFlow::CreateConnectionReferenceNode(
    IQZModelWorkFlow* WorkFlow, IQZModelConnectionNode* ConnectionNode, bool WithBackup) {
  Ref<IQZModelComponentVendorsLocator> locator;
  ScopeGetObject(GetScope(), locator);
  Ref<IQZModelComponentVendor> vendor;
  // The vendor is found by interface id through the scope's locator, so it does not depend on the
  // connection node.
  locator->GetObject(IQZModelConnectionReferenceComponentVendor::IID, vendor);
  TQZModelWorkFlow* flow = ModelWorkFlowOf(WorkFlow);
  Ref<IQZModelNode> result = flow->ModelNodes()->AddModelNodeOf(vendor.get(), WithBackup);
  Ref<IQZModelConnectionReferenceComponent> component =
      QueryInterfaceOrRaise<IQZModelConnectionReferenceComponent>(result->get_Component());
  // The new node refers to the connection through its component, so the reference can be set only
  // once the node and its component exist.
  QueryInterfaceOrRaise<IQZModelNodeReferenceContainer>(component)->set_ReferencedNode(
      ConnectionNode);
  return result;
}

Ref<IQZModelNode> TQZModelConnectionWorkFlow::CreateDerivedConnectionNode(
    IQZModelWorkFlow* WorkFlow, IQZModelConnectionNode* ConnectionNode, bool WithBackup) {
  auto* node = dynamic_cast<TQZModelConnectionNode*>(ConnectionNode);
  // Unlike a reference node, the derived node takes its vendor from the callback for this
  // particular connection.
  Ref<IQZModelComponentVendor> vendor =
      node && OnGetConnectionNodeVendor ? OnGetConnectionNodeVendor(node, true) : nullptr;
  TQZModelWorkFlow* flow = ModelWorkFlowOf(WorkFlow);
  return flow->ModelNodes()->AddModelNodeOf(vendor.get(), WithBackup);
}

namespace {

// The nodes the links of the node's output and service output ports lead to, each once, in
// port and link order.
std::vector<Ref<IQZModelNode>> DownstreamNodes(TQZModelNode* node) {
  std::vector<Ref<IQZModelNode>> nodes;
  for (TQZWorkFlowOutputPorts* ports :
       {static_cast<TQZWorkFlowOutputPorts*>(node->ModelOutputPorts()),
        static_cast<TQZWorkFlowOutputPorts*>(node->ServiceOutputPorts())}) {
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
      auto* output = static_cast<TQZWorkFlowOutputPort*>(ports->GetItem(i));
      TQZWorkFlowLinkArray* links = output->OutputLinks();
      for (int32_t j = 0; links && j < links->Count(); ++j) {
        auto* link = dynamic_cast<TQZWorkFlowLink*>(links->GetItemRaw(j));
        // A link without a target port, or with a port of another class, ends in a null model and
        // is skipped.
        auto* port = link ? dynamic_cast<TQZWorkFlowPort*>(link->TargetPort().get()) : nullptr;
        Ref<IQZModelNode> model =
            NodeIntf(port ? dynamic_cast<TQZModelNode*>(port->Node()) : nullptr);
        if (!model) continue;
        bool known = false;
        // Pointers can be compared because each one was made by NodeIntf from the node object.
        // Links to X and Y on one port and to X on the next give X, Y.
        for (const Ref<IQZModelNode>& n : nodes) known = known || n.get() == model.get();
        if (!known) nodes.push_back(std::move(model));
      }
    }
  }
  return nodes;
}

Ref<IQZConfigBackupService> BackupOf(TQZModelNode* node) {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow());
  // Raises for a node outside a model workflow. MoveNodeLinks calls this before it touches a link,
  // so nothing has moved by then.
  if (!flow) CreateParamNotInitializedError("WorkFlow", "MoveNodeLinks")->Raise();
  return flow->GetConfigBackupService();
}

IUnknown* LinkUnknown(TQZWorkFlowLink* link) { return link->GetUnknownEntry(); }

void MoveInputLinks(TQZWorkFlowPorts* from, TQZWorkFlowPorts* to, bool withBackup,
                    const Ref<IQZConfigBackupService>& backup) {
  for (int32_t i = 0; from && to && i < from->GetCount(); ++i) {
    auto* port = static_cast<TQZWorkFlowInputPort*>(from->GetItem(i));
    // Ports are paired by GUID and not by position. Links on a port that has no counterpart stay
    // on the old node.
    auto* target = dynamic_cast<TQZWorkFlowInputPort*>(to->FindItemByGuidInternal(port->Guid()));
    if (!target) continue;
    // The links are gathered first because retargeting one changes the port's own links while they
    // would be read. The references also keep the links alive meanwhile.
    std::vector<Ref<IQZWorkFlowLink>> links;
    if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
      for (int32_t j = multi->InputLinks()->Count() - 1; j >= 0; --j)
        links.emplace_back(multi->InputLinks()->GetItemRaw(j));
    } else if (Ref<IQZWorkFlowLink> link = port->get_InputLink()) {
      links.push_back(std::move(link));
    }
    for (const Ref<IQZWorkFlowLink>& intf : links) {
      auto* link = dynamic_cast<TQZWorkFlowLink*>(intf.get());
      if (!link) continue;
      // Recorded before the change, while the link still has its old target.
      if (withBackup) backup->CreateBackupPoint(LinkUnknown(link), IQZMoveLinkBackupManager::IID);
      // The link object itself survives; its source end is not touched.
      link->SetTargetPort(static_cast<IQZWorkFlowInputPort*>(target));
    }
  }
}

// Unlike an input link, an output link is not re-pointed: it is deleted, and a new link is made
// from the new node's port to the same target.
void MoveOutputLinks(TQZWorkFlowPorts* from, TQZWorkFlowPorts* to, bool withBackup,
                     const Ref<IQZConfigBackupService>& backup) {
  for (int32_t i = 0; from && to && i < from->GetCount(); ++i) {
    auto* port = static_cast<TQZWorkFlowOutputPort*>(from->GetItem(i));
    auto* source = dynamic_cast<TQZWorkFlowOutputPort*>(to->FindItemByGuidInternal(port->Guid()));
    if (!source) continue;
    TQZWorkFlowLinkArray* array = port->OutputLinks();
    // Runs backwards because each pass deletes a link from the array. With three links, j goes 2,
    // 1, 0, and a deletion does not shift the ones still to come. Without an array, j starts at -1
    // and the loop is skipped.
    for (int32_t j = array ? array->Count() - 1 : -1; j >= 0; --j) {
      auto* link = dynamic_cast<TQZModelNodeLink*>(array->GetItemRaw(j));
      auto* links = link ? dynamic_cast<TQZModelNodeLinks*>(link->Collection()) : nullptr;
      if (!links) continue;
      // Must be read before the deletion, since the new link needs this port afterwards.
      Ref<IQZWorkFlowInputPort> target = link->TargetPort();
      if (withBackup) backup->CreateBackupPoint(LinkUnknown(link), IQZDeleteLinkBackupManager::IID);
      links->DeleteItemIntf(LinkUnknown(link));
      TQZModelNodeLink* made = links->AddLinkWithGuid({});
      Ref<IQZBackupPointCookie> cookie;
      if (withBackup)
        backup->CreateBackupPointUpdateCookie(LinkUnknown(made), IQZAddLinkBackupManager::IID,
                                              cookie);
      made->SetSourcePort(static_cast<IQZWorkFlowOutputPort*>(source));
      made->SetTargetPort(target.get());
      if (cookie) backup->UpdateBackupPoint(cookie);
    }
  }
}

}  // namespace

void MoveNodeLinks(TQZModelNode* oldNode, TQZModelNode* newNode, bool withBackup) {
  // Stays null without backup. The helpers use it only under withBackup or with a cookie, which is
  // itself made only under withBackup.
  Ref<IQZConfigBackupService> backup = withBackup ? BackupOf(oldNode) : nullptr;
  MoveInputLinks(oldNode->ModelInputPorts(), newNode->ModelInputPorts(), withBackup, backup);
  MoveInputLinks(oldNode->ServiceInputPorts(), newNode->ServiceInputPorts(), withBackup, backup);
  MoveOutputLinks(oldNode->ModelOutputPorts(), newNode->ModelOutputPorts(), withBackup, backup);
  MoveOutputLinks(oldNode->ServiceOutputPorts(), newNode->ServiceOutputPorts(), withBackup, backup);
}

Ref<IQZModelNode> TQZModelConnectionWorkFlow::ReplaceConnectionReferenceNodeWithDerived(
    IQZModelNode* AConnectionReferenceNode, bool WithBackup) {
  if (!AConnectionReferenceNode)
    CreateParamNotInitializedError("AConnectionReferenceNode",
                                   "ReplaceConnectionReferenceNodeWithDerived")
        ->Raise();
  TQZModelNode* reference = ModelNodeOf(AConnectionReferenceNode);
  // Taken now because the error messages and the backup caption below all use it.
  const std::string name = reference->GetDisplayName();
  // This and the checks that follow come before the lock and before any change, so a refused node
  // leaves the workflow as it was.
  if (reference->Status() == mnsNotInitialized || reference->Status() == mnsVendorMalfunction)
    CreateErrorFmt(SConnectionNodeNotInitialized, {name})->Raise();
  Ref<IQZModelComponent> component = reference->GetComponent();
  if (!component || !component.As<IQZModelConnectionReferenceComponent>())
    CreateErrorFmt(SNotConnectionReference, {name})->Raise();
  Ref<IQZModelNodeReferenceContainer> container =
      QueryInterfaceOrRaise<IQZModelNodeReferenceContainer>(component);
  Ref<IQZModelNode> referenced = container->get_ReferencedNode();
  Ref<IQZModelConnectionNode> connection =
      referenced ? referenced.As<IQZModelConnectionNode>() : nullptr;
  if (!connection) CreateErrorFmt(SNoConnectionReferenced, {name})->Raise();
  auto* connectionNode = dynamic_cast<TQZModelConnectionNode*>(connection.get());
  // The connection must belong to this very workflow, because its vendor is then asked from this
  // workflow's callback.
  if (!connectionNode || connectionNode->WorkFlow() != this)
    CreateErrorFmt(SConnectionNotInList, {connection->get_DisplayName()})->Raise();

  // Collected before the links move; afterwards the reference node's output ports no longer lead
  // to these nodes.
  std::vector<Ref<IQZModelNode>> downstream = DownstreamNodes(reference);
  Ref<IQZModelLockCookie> cookie;
  LockNodes(downstream, kReplaceLock, cookie);
  // Holds the reference node through its own deletion, whatever the caller does with its pointer.
  Ref<IQZModelNode> keep(AConnectionReferenceNode);
  Ref<IQZModelNode> result;
  try {
    auto* flow = dynamic_cast<TQZModelWorkFlow*>(reference->WorkFlow());
    // Declared inside the try so that the container closes before the nodes are unlocked, on the
    // normal way out as well as when an error passes.
    std::optional<TQZBackupContainerScope> container;
    if (WithBackup)
      container.emplace(flow->GetConfigBackupService(), Format(SReplacedByDerivedCaption, {name}));
    // The derived node goes into the workflow that holds the reference node, which need not be
    // this one.
    result = CreateDerivedConnectionNode(static_cast<IQZModelWorkFlow*>(flow), connection.get(),
                                         WithBackup);
    // Has to come before the deletion: what is still linked to the reference node afterwards goes
    // with it.
    MoveNodeLinks(reference, ModelNodeOf(result.get()), WithBackup);
    // The workflow's own deletion: locked, bracketed, and its visualisers and the links left on
    // it recorded, so that an undo brings them back with the node.
    flow->DeleteItems({keep}, {}, WithBackup, false);
  } catch (...) {
    // The dropped cookie releases the lock.
    cookie = nullptr;
    throw;
  }
  UnlockNodes(cookie);
  return result;
}

}  // namespace qz
