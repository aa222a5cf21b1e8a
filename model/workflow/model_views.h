// The visualisers of a module: a model workflow whose nodes are visualiser nodes (tables,
// charts, cubes, report views) and whose links run from an output port of a node of the
// module's model workflow (the observed workflow) to an input port of a visualiser node.
//
//     auto* views = New<TQZModelViews>();
//     views->AttachTo(unit->WorkFlow());           // weak; deletion and find handlers
//     TQZModelViewNode* table = views->ViewNodes()->AddViewNode();
//     table->Initialize(tableVendor);
//     TQZModelViewLink* link = views->ViewLinks()->AddViewLink();
//     link->SetSourcePort(modelNode->ModelOutputPorts()->ModelPortAt(0));
//     link->SetTargetPort(table->ModelInputPorts()->ModelPortAt(0));
//
// A visualiser node keeps a list of dependents (the report views of the package) and tells
// them of its deletion, its changes and its status. The stored form is the model workflow's
// without "Annotations"; the views have no variables node.
//
// Restoring a loaded link whose model node is gone: the link is kept while other
// configuration-loaded handlers may still settle it, and only the final pass deletes it;
// a visualiser node left without any other input link is deleted with it (the node is
// deleted before the link, which is reported with "Failed to restore link to the input of
// "%s" node" naming "Unknown node").
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/workflow/connection_workflow.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

// SRequestedNodeNotInWorkFlow (model/workflow/workflow_editing.h): a node the views can resolve
// neither among their own nodes nor through the module.

class TQZModelViews;
class TQZModelViewNodes;
class TQZModelPackageNode;

class TQZModelViewNode
    : public TQZImplementsForwarding<TQZModelNode, TQZForwards<IQZModelNode>, IQZModelViewNode> {
  QZ_CLASS(TQZModelViewNode, TQZModelNode)

 public:
  TQZModelViews* Views() const;
  TQZModelViewNodes* ViewCollection() const;
  const std::vector<Ref<IQZModelViewDependentAccessReference>>& Dependents() const noexcept {
    return fDependents;
  }
  // The inherited status change, then (unless suspended) each dependent is told the status.
  void SetStatus(TQZModelNodeStatus value) override;
  // Each dependent in list order is told of the deletion; the list is emptied.
  void DependentsViewDeleted();
  void DependentsViewChanged();

  // IQZModelViewNode
  Ref<IQZModelViews> GetViewsWorkFlow() override;
  void AddDependent(IQZModelViewDependentAccessReference* Reference) override;

 protected:
  void DoDispose() override;

 private:
  bool Suspended() const;
  std::vector<Ref<IQZModelViewDependentAccessReference>> fDependents;
};

class TQZModelViewNodes
    : public TQZForwarding<TQZImplements<TQZModelNodes, IQZModelViewNodes>,
                           TQZForwardTo<TQZModelNodes, IQZModelNodes>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelViewNodes, TQZModelNodes)

 public:
  explicit TQZModelViewNodes(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelViewNode>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelViewNode>(); }
  TQZModelViewNode* ViewNodeAt(int32_t index) const {
    return static_cast<TQZModelViewNode*>(GetItem(index));
  }
  TQZModelViewNode* AddViewNode() { return static_cast<TQZModelViewNode*>(Add()); }
  // While suspended, visualiser nodes do not talk to their dependents. The brackets nest: the
  // nodes talk again once every suspension has been resumed.
  bool Suspended() const noexcept { return fSuspended != 0; }
  // After the inherited handling, the changed node's dependents are told (unless suspended).
  void Update(TQZBaseCollectionItem* item) override;
  // Additions and deletions of visualiser nodes are recorded by their own manager kinds.
  const TGUID& AddBackupManagerIid() const override { return IQZAddViewBackupManager::IID; }
  const TGUID& DeleteBackupManagerIid() const override { return IQZDeleteViewBackupManager::IID; }

  // IQZModelViewNodes
  Ref<IQZModelViewNode> AddViewNodeItem() override;
  Ref<IQZModelViewNode> AddModelNodeByVendor(IQZModelComponentVendor* Vendor,
                                             bool WithBackup) override;
  Ref<IQZModelViewNode> ViewNodeItemAt(int32_t Index) override;
  void SuspendDependents() noexcept override { ++fSuspended; }
  void ResumeDependents() noexcept override {
    if (fSuspended > 0) --fSuspended;
  }

 protected:
  // A node being deleted tells its dependents (unless suspended).
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;

 private:
  int32_t fSuspended = 0;
};

class TQZModelViewLink
    : public TQZImplementsForwarding<TQZModelNodeLink, TQZForwards<IQZModelNodeLink>,
                                     IQZModelViewLink> {
  QZ_CLASS(TQZModelViewLink, TQZModelNodeLink)

 public:
  TQZModelViews* Views() const;
  // The node of the source port (a node of the observed workflow); nil without a source.
  TQZModelNode* ModelNode() const;
  // The node of the target port; nil without a target.
  TQZModelViewNode* ModelViewNode() const;
  // Never lbAutoDelete.
  TQZModelNodeLinkBehaviors GetBehaviors() const override;
  // The views' own nodes first, then the observed workflow's.
  IQZWorkFlowNode* FindNodeByGuid(const TGUID& guid) override;
  // The inherited restoration; when it failed in the final pass and the visualiser node has
  // no other input link, the node is deleted and the link answers lrrFailedDelete.
  TQZWorkFlowLinkRestoreResult RestoreSourcePort(IQZWorkFlowNode* node) override;

 protected:
  // A checked change that completes the link first verifies the visualiser's input
  // constraints against the source (as restoring a saved link does) and raises the
  // constraint's error when they refuse it; the link stays as it was.
  void DoSetSourcePort(IQZWorkFlowOutputPort* port, bool queueErrors, bool skipChecks,
                       bool& failed) override;
  void DoSetTargetPort(IQZWorkFlowInputPort* port, bool queueErrors, bool skipChecks,
                       bool& failed) override;

 public:
  // IQZModelViewLink
  Ref<IQZModelNode> get_ModelNode() override;
  Ref<IQZModelViewNode> get_ModelViewNode() override;
};

class TQZModelViewLinks
    : public TQZForwarding<TQZImplements<TQZModelNodeLinks, IQZModelViewLinks>,
                           TQZForwardTo<TQZModelNodeLinks, IQZModelNodeLinks>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelViewLinks, TQZModelNodeLinks)

 public:
  explicit TQZModelViewLinks(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelViewLink>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelViewLink>(); }
  TQZModelViewLink* ViewLinkAt(int32_t index) const {
    return static_cast<TQZModelViewLink*>(GetItem(index));
  }
  TQZModelViewLink* AddViewLink() { return static_cast<TQZModelViewLink*>(Add()); }
  // The first link whose target node is viewNode; nil when none.
  TQZModelViewLink* GetModelViewLinkByNode(const TQZModelNode* viewNode) const;
  // Whether some link is fed by modelNode (false for nil).
  bool ModelViewExists(const TQZModelNode* modelNode) const;

  // IQZModelViewLinks (the nodes compared by identity, whichever entry they come through)
  Ref<IQZModelViewLink> AddViewLinkItem() override;
  Ref<IQZModelViewLink> ViewLinkItemAt(int32_t Index) override;
  Ref<IQZModelViewLink> GetViewLinkOfNode(IQZModelViewNode* ViewNode) override;
  bool ModelViewExistsFor(IQZModelNode* ModelNode) override;
};

class TQZModelViews
    : public TQZImplementsForwarding<TQZModelWorkFlow, TQZForwards<IQZModelWorkFlow>, IQZModelViews,
                                     IQZModelPortViews> {
  QZ_CLASS(TQZModelViews, TQZModelWorkFlow)

 public:
  explicit TQZModelViews(TQZIntfComponent* owner = nullptr);

  TQZModelViewNodes* ViewNodes() const noexcept {
    return static_cast<TQZModelViewNodes*>(NodesObject());
  }
  TQZModelViewLinks* ViewLinks() const noexcept {
    return static_cast<TQZModelViewLinks*>(LinksObject());
  }
  TQZModelWorkFlow* ModelWorkFlow() const noexcept { return fModelWorkFlow; }
  // The observed workflow, held weak (the module's form) or counted. Nothing when it is the
  // current one; else the synchronize subscription moves to it. Nil is refused.
  void SetModelWorkFlow(TQZModelWorkFlow* workFlow, bool weak);
  // SetModelWorkFlow(workFlow, weak), then the views subscribe to the workflow's backup-node
  // point (deleting a model node deletes the visualisers it feeds) and its find-node point
  // (the workflow resolves visualiser nodes). Detach (or destruction) ends all three.
  void AttachTo(TQZModelWorkFlow* workFlow);
  void Detach() noexcept;

  // Every visualiser link fed by modelNode, in collection order.
  std::vector<TQZModelViewLink*> GetLinksByModelNode(const TQZModelNode* modelNode) const;
  // A model node is about to be deleted: each link it feeds goes, then the node it fed; with
  // withBackup each deletion is recorded (the link's, then the visualiser node's manager kind).
  void ModelNodeDeleting(TQZModelNode* modelNode, bool withBackup = false);
  // The synchronize handler: a node of the observed workflow rebuilt its output ports (bit 2
  // of sides); its visualiser links are reattached or deleted. An unknown node raises "The
  // requested node does not belong to the workflow".
  void ModelNodeSynchronized(IQZModelNode* node, TQZPortTypes sides);

  // Merges the visualisers of an older layout (a views element of its own, as the former
  // Views part of a module or of a nested model held them) into these views: nodes and
  // links are added (or matched by GUID), nothing held is dropped, and the links are
  // restored once the configuration has loaded. Runs inside a load.
  void MergeStoredViews(IQZConfigReaderElement* reader);

  // True while a restoration pass that is not the final one runs.
  bool InPreliminaryRestore() const noexcept { return fPreliminaryRestore; }

  // The model workflow's virtuals: no variables node (nor user variables), and neither
  // "ServiceLinks" nor "Annotations" is written.
  bool CanCreateVariablesNode() const override { return false; }
  bool StoreServiceLinks() const override { return false; }
  bool StoreAnnotations() const override { return false; }
  bool RestoreLinks(bool final) override;
  // While a derived component's configuration is applied again, the dependents are suspended
  // for the load, and the reports of the scope then look their visualisers up again.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The own nodes and the find-node subscribers, then the observed workflow's nodes.
  TQZModelNode* FindModelNode(IQZModelNode* node) override;

  // IQZModelViews
  Ref<IQZModelViewNodes> GetViewNodes() override;
  Ref<IQZModelViewLinks> GetViewLinks() override;
  Ref<IQZModelWorkFlow> get_ModelWorkFlow() override;
  std::vector<Ref<IQZModelViewLink>> GetViewLinksOfNode(IQZModelNode* ModelNode) override;
  // CloneModelNode of the views; the copy as a visualiser node.
  Ref<IQZModelViewNode> CloneModelViewNode(IQZModelNode* SourceNode, bool WithBackup) override;
  // IQZModelPortViews: a TQZModelPortView in the views' scope ("Null object" for a nil port).
  Ref<IQZModelPortView> OpenPortView(IQZModelNodeOutputPort* Port,
                                     const TGUID& VendorGuid) override;

 protected:
  TQZWorkFlowNodes* NewNodes() override { return New<TQZModelViewNodes>(this); }
  TQZWorkFlowLinks* NewLinks() override { return New<TQZModelViewLinks>(this); }
  void DoDispose() override;

 private:
  // RestoreViewNodes(deleteUnresolved) of the reports in the scope, when there are any.
  void RestoreReports(bool deleteUnresolved);
  class TSyncDelegate;
  void ReleaseModelWorkFlow() noexcept;
  TQZModelWorkFlow* fModelWorkFlow = nullptr;
  Ref<IQZModelWorkFlow> fCountedModelWorkFlow;
  Ref<IQZDelegateConnectionCookie> fSynchronizeCookie;
  Ref<IQZDelegateConnectionCookie> fBackupCookie;
  Ref<IQZDelegateConnectionCookie> fFindCookie;
  // The delegate object (fDelegateObject) held through one of its interfaces.
  Ref<IQZModelNodePortTypesNotifyDelegate> fDelegate;
  TSyncDelegate* fDelegateObject = nullptr;
  bool fPreliminaryRestore = false;
};

// A view of one output port outside the views' nodes (the output shown from the canvas):
// the component of a view kind, made in the views' interface scope, whose one input takes the
// port's output at each Refresh. Nothing links it, the package never stores it, and the
// component goes with the last reference.
//
//     Ref<IQZModelPortView> view = views->OpenPortView(port, kTableViewVendorGuid);
//     view->Refresh();                        // runs over the port's open table
//     ...                                     // the port's table closed:
//     view->Refresh();                        // the view's "no input" error, no rows
//     ...                                     // opened again
//     view->Refresh();                        // the view follows it
class TQZModelPortView : public TQZImplements<TQZInterfacedObject, IQZModelPortView> {
  QZ_CLASS(TQZModelPortView, TQZInterfacedObject)

 public:
  // Makes the component of the vendor's kind in scope (the locator's error for an unknown
  // kind; "Null object" without a factory or component).
  TQZModelPortView(TQZInterfacesScope* scope, IQZModelNodeOutputPort* port,
                   IQZModelComponentVendor* vendor);
  ~TQZModelPortView() override;

  // IQZModelPortView
  Ref<IQZModelComponentEngine> get_Engine() override;
  bool Refresh() override;

 private:
  std::mutex fLock;
  Ref<IQZModelNodeOutputPort> fPort;
  Ref<IQZModelComponent> fComponent;
  Ref<IQZModelComponentAccessReference> fAccess;
};

// The parts an older package kept visualisers in for one module entry of its index: the
// entry's own "Views" pair, then those of its nested entries ("Models", depth first, in
// order); pairs without names are left out. The package reads each and merges it into the
// module's views (TQZModelViews::MergeStoredViews).
struct TQZOlderViewsPart {
  std::string BinFile;
  std::string XMLFile;
  friend bool operator==(const TQZOlderViewsPart&, const TQZOlderViewsPart&) = default;
};
std::vector<TQZOlderViewsPart> OlderLayoutViewsParts(TQZModelPackageNode* entry);

}  // namespace qz
