// The model workflow: the workflow of a module. On top of the graph it holds model nodes and
// model links (stored under their own types, so "Nodes" and "Links" carry no explicit type),
// the canvas annotations, the events that the web client and the rest of the system subscribe
// to, and the hooks through which a derived workflow (the inner workflow of a supernode) joins
// the activation and the locking of its nodes.
//
//     auto* flow = New<TQZModelWorkFlow>();
//     TQZModelNode* a = flow->ModelNodes()->AddModelNode();
//     a->Initialize(vendor);
//     Ref<IQZDelegateConnectionCookie> cookie;
//     AdviseMethod(flow->get_OnNodePortsChange().get(), handler, cookie);
//
// Stored form: the graph's "Nodes" and "Links", then "Annotations" (when StoreAnnotations
// answers true). Every event is a connection point made with the workflow; a notification
// without subscribers calls nobody.
#pragma once

#include <cstdint>
#include <functional>

#include "core/events/connection_points.h"
#include "model/workflow/blocks.h"
#include "model/workflow/model_node.h"
#include "model/workflow/node_links.h"
#include "model/workflow/workflow.h"

namespace qz {

// A connection point of one delegate interface with any number of subscribers; Notify calls
// the delegate's Invoke of each in subscription order.
template <Interface ISink, Interface IPoint>
class TQZWorkFlowDelegatePoint
    : public TQZDelegatePointImpl<TQZCustomDelegateConnectionPoint, IPoint> {
  using Base = TQZDelegatePointImpl<TQZCustomDelegateConnectionPoint, IPoint>;

 public:
  using Base::Advise;
  using Base::Base;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return ISink::IID; }
  Ref<IQZDelegateConnectionCookie> Advise(ISink* sink) override { return this->AdviseTyped(sink); }
  bool HasSubscribers() const { return this->SubscriptionCount() > 0; }
  template <class... A>
  void Notify(A&&... args) {
    if (!HasSubscribers()) return;
    this->ForEachSink([&](IQZConnectionSink* sink) { static_cast<ISink*>(sink)->Invoke(args...); });
  }

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return this->template QuerySinkAs<ISink>(sink);
  }
};

#define QZ_WORKFLOW_DELEGATE_POINT(Name, ISink, IPoint)         \
  class Name : public TQZWorkFlowDelegatePoint<ISink, IPoint> { \
    QZ_CLASS(Name, TQZCustomDelegateConnectionPoint)            \
                                                                \
   public:                                                      \
    using TQZWorkFlowDelegatePoint::TQZWorkFlowDelegatePoint;   \
  };

QZ_WORKFLOW_DELEGATE_POINT(TQZModelNodeNotifyDelegateConnectionPoint, IQZModelNodeNotifyDelegate,
                           IQZModelNodeNotifyDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZModelNodeLinkNotifyDelegateConnectionPoint,
                           IQZModelNodeLinkNotifyDelegate,
                           IQZModelNodeLinkNotifyDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZSynchronizeItemsDelegateConnectionPoint, IQZSynchronizeItemsDelegate,
                           IQZSynchronizeItemsDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZModelNodePortTypesNotifyDelegateConnectionPoint,
                           IQZModelNodePortTypesNotifyDelegate,
                           IQZModelNodePortTypesNotifyDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZModelNodePortNotifyDelegateConnectionPoint,
                           IQZModelNodePortNotifyDelegate,
                           IQZModelNodePortNotifyDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZBackupModelNodeNotifyDelegateConnectionPoint,
                           IQZBackupModelNodeNotifyDelegate,
                           IQZBackupModelNodeNotifyDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZModelAnnotationChangeDelegateConnectionPoint,
                           IQZModelAnnotationChangeDelegate,
                           IQZModelAnnotationChangeDelegateConnectionPoint)
QZ_WORKFLOW_DELEGATE_POINT(TQZFindModelNodeNotifyDelegateConnectionPoint,
                           IQZFindModelNodeNotifyDelegate,
                           IQZFindModelNodeNotifyDelegateConnectionPoint)
#undef QZ_WORKFLOW_DELEGATE_POINT

class TQZModelWorkFlow
    : public TQZImplements<TQZWorkFlow, IQZModelWorkFlow, IQZModelAnnotationsOwner> {
  QZ_CLASS(TQZModelWorkFlow, TQZWorkFlow)
  QZ_PUBLISHED(TQZModelWorkFlow)

 public:
  explicit TQZModelWorkFlow(TQZIntfComponent* owner = nullptr);
  void AfterConstruction() noexcept override;

  TQZModelNodes* ModelNodes() const noexcept { return static_cast<TQZModelNodes*>(NodesObject()); }
  TQZModelNodeLinks* ModelLinks() const noexcept {
    return static_cast<TQZModelNodeLinks*>(LinksObject());
  }
  TQZModelAnnotations* AnnotationsObject() const noexcept { return fAnnotations; }
  // The nodes and links the system adds itself.
  TQZModelServiceNodes* ServiceNodesObject() const noexcept { return fServiceNodes; }
  TQZModelNodeServiceLinks* ServiceLinksObject() const noexcept { return fServiceLinks; }

  // Set by the owner (the module). ConfigLoaded calls the first before the links are restored
  // and the second after them, also when restoring fails; ChangeHandler is called on every
  // node change.
  std::function<void()> ConfigLoadedHandler;
  std::function<void()> ConfigLoadedAfterHandler;
  std::function<void(TQZModelWorkFlow*)> ChangeHandler;
  // Asked by FindNodeByGuid for a GUID that the workflow does not hold.
  std::function<TQZWorkFlowNode*(const TGUID&)> FindNodeCallback;

  // The graph's virtuals.
  using TQZWorkFlow::FindNodeByGuid;
  // The graph's walk, continued over the service output ports of model nodes.
  void CollectDownstreamNodes(TQZWorkFlowNode* node, TNodeSet& nodes) override;
  // Links without lbActivatable take no part in the cycle check and the downstream walk.
  bool IsLinkExcluded(IQZWorkFlowLink* link) override;
  // Fires OnNodePortsChange.
  void NodePortsChanged(TQZWorkFlowNode* node) override;
  // The nodes, then the service nodes.
  TQZWorkFlowNode* FindNodeByName(std::string_view name) const override;
  // The nodes, the service nodes, then FindNodeCallback.
  TQZWorkFlowNode* FindNodeByGuid(const TGUID& guid) const override;
  // The links and the service links; then OnSynchronize with [istChange, istDelete] when final
  // or nothing failed.
  bool RestoreLinks(bool final) override;
  // The node's links and service links; then OnSynchronize with [istChange, istDelete] and
  // OnSynchronizeNode with the node and the sides (bit 0 inputs, bit 1 outputs).
  void RestoreNodeLinks(IQZWorkFlowNode* node, uint8_t sides) override;
  // ConfigLoadedHandler, the restoration, ConfigLoadedAfterHandler (also after a failure).
  bool ConfigLoaded(bool final) override;
  // Also true with service links and while OnSynchronize has subscribers.
  bool HasLinks() const override;

  // Hooks, empty here. An activation calls NodeActivating before the node's inputs are
  // activated. A deactivation calls NodeDeactivating before the node's outputs are released
  // and NodeDeactivated once the node is mnsInactive. A lock over nodes calls NodesLocking
  // before it takes them (with the lock kind) and NodesUnlocked once they are released.
  virtual void NodeActivating(TQZModelNode* /*node*/, TQZProcessingMode /*mode*/) {}
  virtual void NodeDeactivating(TQZModelNode* /*node*/) {}
  virtual void NodeDeactivated(TQZModelNode* /*node*/) {}
  virtual void NodesLocking(const std::vector<TQZModelNode*>& /*nodes*/, int32_t /*kind*/) {}
  virtual void NodesUnlocked(IUnknown* /*cookie*/) {}
  // The service node "VariablesNode" (of the workflow-variables kind), nil while there is
  // none. EnsureVariablesNode makes it when CanCreateVariablesNode answers true and the
  // component-vendors locator of the workflow's scope knows the kind (else nothing is made);
  // restoring links, saving and the service-node getters ensure it first.
  TQZModelNode* VariablesNode() const;
  virtual TQZModelNode* EnsureVariablesNode();
  virtual bool CanCreateVariablesNode() const { return true; }
  // Whether "ServiceLinks" and "Annotations" are written; true here.
  virtual bool StoreServiceLinks() const { return true; }
  virtual bool StoreAnnotations() const { return true; }
  // ChangeHandler, then (when a node is named) OnChangeModelNode.
  virtual void NodeChanged(TQZModelNode* node);
  // OnNodeStatusChange.
  void NodeStatusChanged(TQZModelNode* node);
  // The node among the nodes; else the subscribers of the find-node point are asked; nil
  // when nobody knows it.
  virtual TQZModelNode* FindModelNode(IQZModelNode* node);

  // Deletes the links and the service links, then what auto-deleted links still hang on the
  // ports of the nodes and the service nodes, then the nodes (the service nodes stay).
  virtual void Clear();

  // "ServiceNodes" (written only with a service node), "ServiceLinks", "Annotations".
  void LoadServiceNodesChild(IQZConfigReaderElement* parent);
  void SaveServiceNodesChild(IQZConfigWriterElement* parent);
  void LoadServiceLinksChild(IQZConfigReaderElement* parent);
  void SaveServiceLinksChild(IQZConfigWriterElement* parent);
  void LoadAnnotationsChild(IQZConfigReaderElement* parent);
  void SaveAnnotationsChild(IQZConfigWriterElement* parent);

  // The notification points (the find-node one has no getter).
  TQZModelNodeNotifyDelegateConnectionPoint* OnChangeModelNode() const noexcept {
    return fOnChangeModelNode;
  }
  TQZModelNodeNotifyDelegateConnectionPoint* OnNodeStatusChange() const noexcept {
    return fOnNodeStatusChange;
  }
  TQZModelNodeNotifyDelegateConnectionPoint* OnNodeBeginActivate() const noexcept {
    return fOnNodeBeginActivate;
  }
  TQZModelNodeNotifyDelegateConnectionPoint* OnDeleteModelNode() const noexcept {
    return fOnDeleteModelNode;
  }
  TQZModelNodeNotifyDelegateConnectionPoint* OnCreateModelNode() const noexcept {
    return fOnCreateModelNode;
  }
  TQZModelNodeLinkNotifyDelegateConnectionPoint* OnConnectModelNodeLink() const noexcept {
    return fOnConnectModelNodeLink;
  }
  TQZModelNodePortNotifyDelegateConnectionPoint* OnSocketStatusChange() const noexcept {
    return fOnSocketStatusChange;
  }
  TQZModelNodePortNotifyDelegateConnectionPoint* OnSocketItemCountChange() const noexcept {
    return fOnSocketItemCountChange;
  }
  TQZModelNodeNotifyDelegateConnectionPoint* OnChangeVendorModified() const noexcept {
    return fOnChangeVendorModified;
  }
  TQZBackupModelNodeNotifyDelegateConnectionPoint* OnBackupModelNode() const noexcept {
    return fOnBackupModelNode;
  }
  TQZFindModelNodeNotifyDelegateConnectionPoint* OnFindModelNode() const noexcept {
    return fOnFindModelNode;
  }

  // IQZModelAnnotationsOwner
  // The backup service of the workflow's scope; raises the scope's not-found error without one.
  Ref<IQZConfigBackupService> GetConfigBackupService() override;
  // OnChangeModelAnnotation with istAdd (0) or istDelete (2).
  void AnnotationChanged(IQZModelAnnotation* Annotation, uint8_t SyncType) override;

  // IQZModelWorkFlow
  Ref<IQZWorkFlowNodes> get_Nodes() override { return TQZWorkFlow::get_Nodes(); }
  Ref<IQZWorkFlowLinks> get_Links() override { return TQZWorkFlow::get_Links(); }
  Ref<IQZModelNodes> GetModelNodes() override;
  Ref<IQZModelNodeLinks> GetModelLinks() override;
  Ref<IQZModelAnnotations> get_Annotations() override;
  Ref<IQZEditableVariables> get_UserVariables() override;
  Ref<IQZModelNode> get_VariablesNode() override;
  int32_t get_ServiceNodeCount() override;
  Ref<IQZModelNodes> get_ServiceNodes() override;
  Ref<IQZModelNodeServiceLinks> get_ServiceLinks() override;
  Ref<IQZModelNode> FindModelNodeByGuid(const TGUID& Guid) override;
  Ref<IQZModelNodeLink> FindLinkByGuid(const TGUID& Guid) override;
  Ref<IQZModelAnnotation> FindAnnotationByGuid(const TGUID& Guid) override;
  void ClearWorkFlow() override { Clear(); }
  // The copy helper is built by the copy operations; until a workflow class provides it the
  // call raises "Abstract method calling TQZModelWorkFlow.GetModelItemsCopyUtils".
  Ref<IQZModelItemsCopyUtils> GetModelItemsCopyUtils(IQZModelWorkFlow* SourceWorkFlow) override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnChangeModelNode() override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnNodeStatusChange() override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnNodeBeginActivate() override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnNodePortsChange() override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnDeleteModelNode() override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnCreateModelNode() override;
  Ref<IQZModelNodeLinkNotifyDelegateConnectionPoint> get_OnConnectModelNodeLink() override;
  Ref<IQZSynchronizeItemsDelegateConnectionPoint> get_OnSynchronize() override;
  Ref<IQZModelNodePortTypesNotifyDelegateConnectionPoint> get_OnSynchronizeNode() override;
  Ref<IQZModelNodePortNotifyDelegateConnectionPoint> get_OnSocketStatusChange() override;
  Ref<IQZModelNodePortNotifyDelegateConnectionPoint> get_OnSocketItemCountChange() override;
  Ref<IQZModelNodeNotifyDelegateConnectionPoint> get_OnChangeVendorModified() override;
  Ref<IQZModelAnnotationChangeDelegateConnectionPoint> get_OnChangeModelAnnotation() override;
  Ref<IQZBackupModelNodeNotifyDelegateConnectionPoint> get_OnBackupModelNode() override;

 protected:
  TQZWorkFlowNodes* NewNodes() override { return New<TQZModelNodes>(this); }
  TQZWorkFlowLinks* NewLinks() override { return New<TQZModelNodeLinks>(this); }
  // Frees the service links, clears the workflow, then frees the service nodes, the
  // annotations and the points.
  void DoDispose() override;

 private:
  void FreePoints() noexcept;
  TQZModelServiceNodes* fServiceNodes = nullptr;
  TQZModelNodeServiceLinks* fServiceLinks = nullptr;
  TQZModelAnnotations* fAnnotations = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnChangeModelNode = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnNodeStatusChange = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnNodeBeginActivate = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnNodePortsChange = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnDeleteModelNode = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnCreateModelNode = nullptr;
  TQZModelNodeLinkNotifyDelegateConnectionPoint* fOnConnectModelNodeLink = nullptr;
  TQZFindModelNodeNotifyDelegateConnectionPoint* fOnFindModelNode = nullptr;
  TQZSynchronizeItemsDelegateConnectionPoint* fOnSynchronize = nullptr;
  TQZModelNodePortTypesNotifyDelegateConnectionPoint* fOnSynchronizeNode = nullptr;
  TQZModelNodePortNotifyDelegateConnectionPoint* fOnSocketStatusChange = nullptr;
  TQZModelNodePortNotifyDelegateConnectionPoint* fOnSocketItemCountChange = nullptr;
  TQZModelNodeNotifyDelegateConnectionPoint* fOnChangeVendorModified = nullptr;
  TQZBackupModelNodeNotifyDelegateConnectionPoint* fOnBackupModelNode = nullptr;
  TQZModelAnnotationChangeDelegateConnectionPoint* fOnChangeModelAnnotation = nullptr;
};

void RegisterModelWorkFlow();
void FinalizeModelWorkFlow() noexcept;

}  // namespace qz
