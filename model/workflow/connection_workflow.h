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

class TQZModelConnectionNode : public TQZImplements<TQZModelNode, IQZModelConnectionNode> {
  QZ_CLASS(TQZModelConnectionNode, TQZModelNode)

 public:
  TQZModelConnectionNodes* ConnectionNodes() const;
  // After the inherited setter the list reports the change.
  void SetVisibility(TQZMemberVisibility value) override;
  // Initialize, then the list reports the addition with the identity of the node's vendor item.
  void InitializeWithVendorGuid(IQZModelComponentVendor* vendor, const TGUID& vendorGuid);

  // IQZModelNode, again for this entry.
  QZ_MODEL_NODE_MEMBERS(TQZModelNode)
};

// IQZModelNodes and its ancestors again, for an interface that derives from it.
#define QZ_MODEL_NODES_MEMBERS(Base)                                                              \
  QZ_NAMED_GUIDED_COLLECTION_MEMBERS(TQZNamedGuidedCollection)                                    \
  ::qz::Ref<::qz::IQZWorkFlowNode> AddWorkFlowNode() override { return Base::AddWorkFlowNode(); } \
  ::qz::Ref<::qz::IQZWorkFlow> get_WorkFlow() override { return Base::get_WorkFlow(); }           \
  ::qz::Ref<::qz::IQZWorkFlowNode> WorkFlowNodeAt(int32_t Index) override {                       \
    return Base::WorkFlowNodeAt(Index);                                                           \
  }                                                                                               \
  void DeleteWorkFlowNode(::qz::IQZWorkFlowNode* Node) override {                                 \
    Base::DeleteWorkFlowNode(Node);                                                               \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> AddModelNodeItem() override { return Base::AddModelNodeItem(); }  \
  ::qz::Ref<::qz::IQZModelWorkFlow> GetModelWorkFlow() override {                                 \
    return Base::GetModelWorkFlow();                                                              \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> ModelNodeItemAt(int32_t Index) override {                         \
    return Base::ModelNodeItemAt(Index);                                                          \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> FindModelNodeByName(std::string_view Name) override {             \
    return Base::FindModelNodeByName(Name);                                                       \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> ModelNodeByName(std::string_view Name) override {                 \
    return Base::ModelNodeByName(Name);                                                           \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> FindModelNodeByGuid(const ::qz::TGUID& Guid) override {           \
    return Base::FindModelNodeByGuid(Guid);                                                       \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> ModelNodeByGuid(const ::qz::TGUID& Guid) override {               \
    return Base::ModelNodeByGuid(Guid);                                                           \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> AddModelNodeOf(::qz::IQZModelComponentVendor* Vendor,             \
                                               bool WithBackup) override {                        \
    return Base::AddModelNodeOf(Vendor, WithBackup);                                              \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> AddModelNodeWithCallback(                                         \
      ::qz::IQZModelComponentVendor* Vendor, bool WithBackup,                                     \
      ::qz::IQZModelNodeNotifyDelegate* Callback) override {                                      \
    return Base::AddModelNodeWithCallback(Vendor, WithBackup, Callback);                          \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> AddModelNodeBackup(::qz::Ref<::qz::IQZBackupPointCookie>& Cookie) \
      override {                                                                                  \
    return Base::AddModelNodeBackup(Cookie);                                                      \
  }                                                                                               \
  ::qz::Ref<::qz::IQZModelNode> AddModelNodeBackupEx(                                             \
      ::qz::IQZModelComponentVendor* Vendor, ::qz::Ref<::qz::IQZBackupPointCookie>& Cookie)       \
      override {                                                                                  \
    return Base::AddModelNodeBackupEx(Vendor, Cookie);                                            \
  }                                                                                               \
  void DeleteModelNode(::qz::IQZModelNode* Node) override { Base::DeleteModelNode(Node); }        \
  void MakeNamesUnique() override { Base::MakeNamesUnique(); }                                    \
  void DeleteModelNodeBackup(::qz::IQZModelNode* Node, bool WithBackup) override {                \
    Base::DeleteModelNodeBackup(Node, WithBackup);                                                \
  }

class TQZModelConnectionNodes : public TQZImplements<TQZModelNodes, IQZModelConnectionNodes> {
  QZ_CLASS(TQZModelConnectionNodes, TQZModelNodes)

 public:
  explicit TQZModelConnectionNodes(TQZObject* owner = nullptr) noexcept
      : TQZImplements(owner, ItemClassOf<TQZModelConnectionNode>()) {}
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

  QZ_MODEL_NODES_MEMBERS(TQZModelNodes)
  // IQZModelConnectionNodes
  Ref<IQZModelConnectionNode> AddConnectionNodeItem() override;
  Ref<IQZModelConnectionNode> ConnectionNodeAt(int32_t Index) override;

 protected:
  // After the inherited handling, a node that begins to dispose is reported.
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
};

// IQZModelWorkFlow and IQZWorkFlow again, for an interface that derives from them.
#define QZ_MODEL_WORKFLOW_MEMBERS(Base)                                                            \
  ::qz::Ref<::qz::IQZWorkFlowNodes> get_Nodes() override { return Base::get_Nodes(); }             \
  ::qz::Ref<::qz::IQZWorkFlowLinks> get_Links() override { return Base::get_Links(); }             \
  ::qz::Ref<::qz::IQZModelNodes> GetModelNodes() override { return Base::GetModelNodes(); }        \
  ::qz::Ref<::qz::IQZModelNodeLinks> GetModelLinks() override { return Base::GetModelLinks(); }    \
  ::qz::Ref<::qz::IQZModelAnnotations> get_Annotations() override {                                \
    return Base::get_Annotations();                                                                \
  }                                                                                                \
  ::qz::Ref<::qz::IQZEditableVariables> get_UserVariables() override {                             \
    return Base::get_UserVariables();                                                              \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelNode> get_VariablesNode() override { return Base::get_VariablesNode(); } \
  int32_t get_ServiceNodeCount() override { return Base::get_ServiceNodeCount(); }                 \
  ::qz::Ref<::qz::IQZModelNodes> get_ServiceNodes() override { return Base::get_ServiceNodes(); }  \
  ::qz::Ref<::qz::IQZModelNodeServiceLinks> get_ServiceLinks() override {                          \
    return Base::get_ServiceLinks();                                                               \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelNode> FindModelNodeByGuid(const ::qz::TGUID& Guid) override {            \
    return Base::FindModelNodeByGuid(Guid);                                                        \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelNodeLink> FindLinkByGuid(const ::qz::TGUID& Guid) override {             \
    return Base::FindLinkByGuid(Guid);                                                             \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelAnnotation> FindAnnotationByGuid(const ::qz::TGUID& Guid) override {     \
    return Base::FindAnnotationByGuid(Guid);                                                       \
  }                                                                                                \
  bool get_Locked() override { return Base::get_Locked(); }                                        \
  void ActivateAllNodes(::qz::TQZProcessingMode ProcessingMode,                                    \
                        ::qz::TQZNodeActivateMode ActivateMode) override {                         \
    Base::ActivateAllNodes(ProcessingMode, ActivateMode);                                          \
  }                                                                                                \
  void ActivateNodeList(const std::vector<::qz::Ref<::qz::IQZModelNode>>& Nodes,                   \
                        ::qz::TQZProcessingMode ProcessingMode,                                    \
                        ::qz::TQZNodeActivateMode ActivateMode) override {                         \
    Base::ActivateNodeList(Nodes, ProcessingMode, ActivateMode);                                   \
  }                                                                                                \
  void ActivateFromNode(::qz::IQZModelNode* Node, ::qz::TQZProcessingMode ProcessingMode,          \
                        ::qz::TQZNodeActivateMode ActivateMode) override {                         \
    Base::ActivateFromNode(Node, ProcessingMode, ActivateMode);                                    \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> DeactivateBefore(::qz::IQZModelNode* Node,                          \
                                                ::qz::TQZNodeActivateMode ActivateMode) override { \
    return Base::DeactivateBefore(Node, ActivateMode);                                             \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> ActivateAllCancellable(                                             \
      ::qz::TQZProcessingMode ProcessingMode, ::qz::Ref<::qz::IQZCancellationCookie>& Cookie,      \
      ::qz::TQZNodeActivateMode ActivateMode) override {                                           \
    return Base::ActivateAllCancellable(ProcessingMode, Cookie, ActivateMode);                     \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> DeactivateAllAsync() override {                                     \
    return Base::DeactivateAllAsync();                                                             \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> ActivateInputs(::qz::IQZModelNode* Node,                            \
                                              ::qz::TQZProcessingMode ProcessingMode,              \
                                              ::qz::TQZNodeActivateMode ActivateMode) override {   \
    return Base::ActivateInputs(Node, ProcessingMode, ActivateMode);                               \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> ActivatePortList(                                                   \
      ::qz::IQZModelNode* Node, const std::vector<::qz::Ref<::qz::IQZModelNodeInputPort>>& Ports,  \
      ::qz::TQZProcessingMode ProcessingMode, ::qz::IQZOperationBracketsExCookie* ConfigureCookie, \
      ::qz::TQZNodeActivateMode ActivateMode) override {                                           \
    return Base::ActivatePortList(Node, Ports, ProcessingMode, ConfigureCookie, ActivateMode);     \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> ActivatePortListByName(                                             \
      ::qz::IQZModelNode* Node, const std::vector<std::string>& Names,                             \
      ::qz::TQZProcessingMode ProcessingMode, ::qz::IQZOperationBracketsExCookie* ConfigureCookie, \
      ::qz::TQZNodeActivateMode ActivateMode) override {                                           \
    return Base::ActivatePortListByName(Node, Names, ProcessingMode, ConfigureCookie,              \
                                        ActivateMode);                                             \
  }                                                                                                \
  ::qz::Ref<::qz::IQZWorkItem> ActivatePortListByGuid(                                             \
      ::qz::IQZModelNode* Node, const std::vector<::qz::TGUID>& Guids,                             \
      ::qz::TQZProcessingMode ProcessingMode, ::qz::IQZOperationBracketsExCookie* ConfigureCookie, \
      ::qz::TQZNodeActivateMode ActivateMode) override {                                           \
    return Base::ActivatePortListByGuid(Node, Guids, ProcessingMode, ConfigureCookie,              \
                                        ActivateMode);                                             \
  }                                                                                                \
  void ClearWorkFlow() override { Base::ClearWorkFlow(); }                                         \
  void DeleteItems(const std::vector<::qz::Ref<::qz::IQZModelNode>>& Nodes,                        \
                   const std::vector<::qz::Ref<::qz::IQZModelNodeLink>>& Links, bool WithBackup,   \
                   bool DeleteReferences) override {                                               \
    Base::DeleteItems(Nodes, Links, WithBackup, DeleteReferences);                                 \
  }                                                                                                \
  void DeleteAnnotations(const std::vector<::qz::Ref<::qz::IQZModelAnnotation>>& Annotations,      \
                         bool WithBackup) override {                                               \
    Base::DeleteAnnotations(Annotations, WithBackup);                                              \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelNode> CloneModelNode(::qz::IQZModelNode* SourceNode, bool WithBackup)    \
      override {                                                                                   \
    return Base::CloneModelNode(SourceNode, WithBackup);                                           \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelNode> ComposeGenericModel(                                               \
      const std::vector<::qz::Ref<::qz::IQZModelNode>>& Nodes,                                     \
      const std::vector<::qz::Ref<::qz::IQZModelAnnotation>>& Annotations, bool WithBackup)        \
      override {                                                                                   \
    return Base::ComposeGenericModel(Nodes, Annotations, WithBackup);                              \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelWorkflowItems> ExplodeGenericModel(::qz::IQZModelNode* Supernode,        \
                                                             bool WithBackup) override {           \
    return Base::ExplodeGenericModel(Supernode, WithBackup);                                       \
  }                                                                                                \
  std::vector<::qz::TQZPointFloat> MoveListedItemsToAnchor(                                        \
      ::qz::IQZModelNodeList* Nodes, ::qz::IQZModelAnnotationList* Annotations,                    \
      const ::qz::TQZPointFloat& Anchor, bool Center) override {                                   \
    return Base::MoveListedItemsToAnchor(Nodes, Annotations, Anchor, Center);                      \
  }                                                                                                \
  ::qz::Ref<::qz::IQZModelItemsCopyUtils> GetModelItemsCopyUtils(                                  \
      ::qz::IQZModelWorkFlow* SourceWorkFlow) override {                                           \
    return Base::GetModelItemsCopyUtils(SourceWorkFlow);                                           \
  }                                                                                                \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnChangeModelNode)        \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnNodeStatusChange)       \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnNodeBeginActivate)      \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnNodePortsChange)        \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnDeleteModelNode)        \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnCreateModelNode)        \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeLinkNotifyDelegateConnectionPoint,                           \
                          get_OnConnectModelNodeLink)                                              \
  QZ_MODEL_WORKFLOW_POINT(IQZSynchronizeItemsDelegateConnectionPoint, get_OnSynchronize)           \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodePortTypesNotifyDelegateConnectionPoint,                      \
                          get_OnSynchronizeNode)                                                   \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodePortNotifyDelegateConnectionPoint, get_OnSocketStatusChange) \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodePortNotifyDelegateConnectionPoint,                           \
                          get_OnSocketItemCountChange)                                             \
  QZ_MODEL_WORKFLOW_POINT(IQZModelNodeNotifyDelegateConnectionPoint, get_OnChangeVendorModified)   \
  QZ_MODEL_WORKFLOW_POINT(IQZModelAnnotationChangeDelegateConnectionPoint,                         \
                          get_OnChangeModelAnnotation)                                             \
  QZ_MODEL_WORKFLOW_POINT(IQZBackupModelNodeNotifyDelegateConnectionPoint, get_OnBackupModelNode)
#define QZ_MODEL_WORKFLOW_POINT(IPoint, Name) \
  ::qz::Ref<::qz::IPoint> Name() override { return TQZModelWorkFlow::Name(); }

class TQZModelConnectionWorkFlow
    : public TQZImplements<TQZModelWorkFlow, IQZModelConnectionWorkFlow> {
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

  QZ_MODEL_WORKFLOW_MEMBERS(TQZModelWorkFlow)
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
