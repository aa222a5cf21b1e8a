// The connections of a module: a model workflow of connection nodes (database, web-service
// and other connections) that the user defines once and the module's nodes then use, either
// through a connection-reference node (whose component refers to the connection node) or as a
// derived connection node (whose vendor is the vendor item the module keeps for the connection
// node, model/workflow/module_vendors.h).
//
//     auto* connections = New<TQZModelConnectionWorkFlow>();
//     connections->OnConnectionNodeAdded = [](TQZModelConnectionNode* node, const TGUID& id) {...};
//     TQZModelConnectionNode* db = connections->AddConnectionNodeObject(vendor, vendorGuid);
//     Ref<IQZModelNode> ref = connections->CreateConnectionReferenceNode(flow, db, true);
//     connections->ReplaceConnectionReferenceNodeWithDerived(ref.get(), true);
//
// The list keeps no variables node, and neither "ServiceLinks" nor "Annotations" is written.
// Its nodes report their events to the handlers the module installs: an addition with the
// identity of its vendor item, a change of visibility, the beginning of a node's disposal.
#pragma once

#include <functional>

#include "model/workflow/model_workflow.h"

namespace qz {

inline constexpr TQZMessage<1> SConnectionNodeNotInitialized = "\"%s\" node not initialized";
inline constexpr TQZMessage<1> SNotConnectionReference =
    "\"%s\" node is not a connection reference";
inline constexpr TQZMessage<1> SNoConnectionReferenced =
    "\"%s\" node does not refer to any connections";
inline constexpr TQZMessage<1> SConnectionNotInList =
    "\"%s\" connection does not belong to the current connection list";
inline constexpr TQZMessage<1> SReplacedByDerivedCaption =
    "\"%s\" Connection Node Replaced by Derived Node";

class TQZModelConnectionNodes;
class TQZModelConnectionWorkFlow;

class TQZModelConnectionNode
    : public TQZImplementsForwarding<TQZModelNode, TQZForwards<IQZModelNode>,
                                     IQZModelConnectionNode> {
  QZ_CLASS(TQZModelConnectionNode, TQZModelNode)

 public:
  TQZModelConnectionNodes* ConnectionNodes() const;
  // After the inherited setter the list reports the change.
  void SetVisibility(TQZMemberVisibility value) override;
  // Initialize, then the list reports the addition with the identity of the node's vendor item.
  void InitializeWithVendorGuid(IQZModelComponentVendor* vendor, const TGUID& vendorGuid);
};

class TQZModelConnectionNodes
    : public TQZForwarding<TQZImplements<TQZModelNodes, IQZModelConnectionNodes>,
                           TQZForwardTo<TQZModelNodes, IQZModelNodes>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelConnectionNodes, TQZModelNodes)

 public:
  explicit TQZModelConnectionNodes(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelConnectionNode>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelConnectionNode>(); }
  TQZModelConnectionNode* ConnectionNode(int32_t index) const {
    return static_cast<TQZModelConnectionNode*>(GetItem(index));
  }
  const TGUID& AddBackupManagerIid() const override { return IQZAddConnectionBackupManager::IID; }
  const TGUID& DeleteBackupManagerIid() const override {
    return IQZDeleteConnectionBackupManager::IID;
  }
  // Set by the workflow: where the nodes' events go.
  std::function<void(TQZModelConnectionNode*, const TGUID&)> OnNodeAdded;
  std::function<void(TQZModelConnectionNode*)> OnNodeDeleted;
  std::function<void(TQZModelConnectionNode*)> OnNodeChanged;

  // IQZModelConnectionNodes
  Ref<IQZModelConnectionNode> AddConnectionNodeItem() override;
  Ref<IQZModelConnectionNode> ConnectionNodeAt(int32_t Index) override;

 protected:
  // After the inherited handling, a node that begins to dispose is reported.
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
};

class TQZModelConnectionWorkFlow
    : public TQZImplementsForwarding<TQZModelWorkFlow, TQZForwards<IQZModelWorkFlow>,
                                     IQZModelConnectionWorkFlow> {
  QZ_CLASS(TQZModelConnectionWorkFlow, TQZModelWorkFlow)

 public:
  explicit TQZModelConnectionWorkFlow(TQZIntfComponent* owner = nullptr);
  void AfterConstruction() noexcept override;

  TQZModelConnectionNodes* ConnectionNodes() const noexcept {
    return static_cast<TQZModelConnectionNodes*>(NodesObject());
  }
  // Set once by the owning module; nil until then (the events then do nothing).
  std::function<void(TQZModelConnectionNode*, const TGUID&)> OnConnectionNodeAdded;
  std::function<void(TQZModelConnectionNode*)> OnConnectionNodeDeleted;
  std::function<void(TQZModelConnectionNode*)> OnConnectionNodeChanged;
  std::function<Ref<IQZModelComponentVendor>(TQZModelConnectionNode*, bool)>
      OnGetConnectionNodeVendor;

  // Appends a connection node initialised with vendor; with a vendor identity the addition is
  // reported with it.
  TQZModelConnectionNode* AddConnectionNodeObject(IQZModelComponentVendor* vendor);
  TQZModelConnectionNode* AddConnectionNodeObject(IQZModelComponentVendor* vendor,
                                                  const TGUID& vendorGuid);

  bool CanCreateVariablesNode() const override { return false; }
  bool StoreServiceLinks() const override { return false; }
  bool StoreAnnotations() const override { return false; }

  // IQZModelConnectionWorkFlow
  Ref<IQZModelConnectionNodes> GetConnectionNodes() override;
  // A node of the connection-reference kind (found by its GUID in the component-vendor locator
  // of this workflow's scope) added to WorkFlow, referring to ConnectionNode.
  Ref<IQZModelNode> CreateConnectionReferenceNode(IQZModelWorkFlow* WorkFlow,
                                                  IQZModelConnectionNode* ConnectionNode,
                                                  bool WithBackup) override;
  Ref<IQZModelNode> CreateDerivedConnectionNode(IQZModelWorkFlow* WorkFlow,
                                                IQZModelConnectionNode* ConnectionNode,
                                                bool WithBackup) override;
  // Checks the reference node, locks its downstream nodes (kind 4), makes the derived node in
  // the reference node's workflow, moves the links over and deletes the reference node. With
  // WithBackup everything is one backup container captioned ""%s" Connection Node Replaced by
  // Derived Node", closed also when a step fails; the lock is released on every path.
  Ref<IQZModelNode> ReplaceConnectionReferenceNodeWithDerived(
      IQZModelNode* AConnectionReferenceNode, bool WithBackup) override;
  Ref<IQZModelComponentVendor> GetConnectionNodeVendor(IQZModelConnectionNode* Node) override;
  Ref<IQZModelConnectionNode> AddConnectionNode(IQZModelComponentVendor* Vendor) override;
  Ref<IQZModelConnectionNode> AddConnectionNodeWithVendorGuid(IQZModelComponentVendor* Vendor,
                                                              const TGUID& VendorGuid) override;

 protected:
  TQZWorkFlowNodes* NewNodes() override { return New<TQZModelConnectionNodes>(this); }
};

// Moves the links of oldNode to newNode, port kind by port kind (inputs, service inputs,
// outputs, service outputs), each port to the new node's port with the same GUID (a port
// without one keeps its links): entering links are re-targeted (the same link objects, the last
// of a multi-input port first), leaving links are deleted and made again from the new port to
// the same target (from the last to the first). With withBackup each step is recorded.
void MoveNodeLinks(TQZModelNode* oldNode, TQZModelNode* newNode, bool withBackup);

}  // namespace qz
