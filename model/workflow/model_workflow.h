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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/base/reference.h"
#include "core/events/connection_points.h"
#include "core/text/locale_cache.h"
#include "model/workflow/blocks.h"
#include "model/workflow/model_node.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/node_links.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/workflow.h"
#include "model/workflow/workflow_editing.h"
#include "model/workflow/workflow_intf_forward.h"

namespace qz {

struct IQZModelPackage;
class TQZModelUnit;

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
    : public TQZImplementsForwarding<TQZWorkFlow, TQZForwards<IQZWorkFlow>, IQZModelWorkFlow,
                                     IQZModelAnnotationsOwner, IQZModelLockHelper> {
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
  // Set by the owner (the module): called when Delete begins and when it ends (also after a
  // failure).
  std::function<void()> DeleteBeginHandler;
  std::function<void()> DeleteEndHandler;
  // Asked by FindNodeByGuid for a GUID that the workflow does not hold.
  std::function<TQZWorkFlowNode*(const TGUID&)> FindNodeCallback;

  // The graph's virtuals.
  using TQZWorkFlow::FindNodeByGuid;
  // The graph's walk, continued over the service output ports of model nodes.
  // The targets of the output ports' links, then those of the service output ports' links.
  void ForEachDownstreamNode(TQZWorkFlowNode* node,
                             const std::function<void(TQZWorkFlowNode*)>& visit) override;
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
  void RestoreNodeLinks(IQZWorkFlowNode* node, TQZPortTypes sides) override;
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
  // A node's configuring bracket has opened (the node locked and deactivated, its component's
  // bracket open; a failure here closes them again and passes on), and is about to close
  // (cancel as the bracket's; a failure here passes on once the bracket has closed).
  virtual void NodeConfigureBegun(TQZModelNode* /*node*/) {}
  virtual void NodeConfigureEnding(TQZModelNode* /*node*/, bool /*cancel*/) {}
  // The service node "VariablesNode" (of the workflow-variables kind), nil while there is
  // none. EnsureVariablesNode makes it when CanCreateVariablesNode answers true and the
  // component-vendors locator of the workflow's scope knows the kind (else nothing is made);
  // restoring links, saving and the service-node getters ensure it first.
  TQZModelNode* VariablesNode() const;
  virtual TQZModelNode* EnsureVariablesNode();
  virtual bool CanCreateVariablesNode() const { return true; }
  // Removes every user variable of the variables node (when it is initialised and holds any)
  // inside the configuring bracket of its "UserVariables" socket.
  void ClearUserVariables();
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

  // Under a kind-3 lock of the workflow: deletes the links and the service links, then what
  // auto-deleted links still hang on the ports of the nodes and the service nodes, then the
  // nodes (the service nodes stay).
  virtual void Clear();
  // Loading and saving hold a workflow lock of kind 6 and 7.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  void SaveConfig(IQZConfigWriterElement* writer) override;

  // Node locks (model/workflow/node_locking.h; defined in node_locking.cpp). LockNodes locks
  // the nodes and what their kind reaches from them; extraNode is only checked for conflicts.
  // The context form also hands back the lock context the locks were recorded under.
  void LockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                 Ref<IQZModelLockCookie>& cookie, IQZModelNode* extraNode = nullptr);
  void LockNodesWithContext(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                            Ref<IQZModelLockContext>& context, Ref<IQZModelLockCookie>& cookie,
                            IQZModelNode* extraNode = nullptr);
  // As LockNodes, but a conflict waits for a release instead of raising; false (no cookie)
  // when process is cancelled meanwhile.
  bool LockNodesWaiting(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                        Ref<IQZModelLockCookie>& cookie, IQZProgressTrackerProcess* process,
                        IQZModelNode* extraNode = nullptr);
  // Locks the whole workflow; the waiting form as LockNodesWaiting.
  void LockWorkFlow(Ref<IQZModelLockCookie>& cookie, uint8_t kind);
  bool LockWorkFlowWaiting(Ref<IQZModelLockCookie>& cookie, uint8_t kind,
                           IQZProgressTrackerProcess* process);
  // Releases the cookie (once) and clears the variable; nothing for nil.
  void UnlockNodes(Ref<IQZModelLockCookie>& cookie);
  // The workflow that really holds the locks (LockRedirect followed).
  TQZModelWorkFlow* GetLockWorkFlow();
  // "Invalid Cookie for workflow nodes locking" for nil, a cookie of another workflow or one
  // this workflow did not sign.
  void ValidateCookie(IQZModelLockCookie* cookie);
  // Whether the node or the whole workflow is locked, with the union of their kinds; false
  // while the workflow is being destroyed.
  bool GetNodeLockKinds(IQZModelNode* node, TQZModelLockKinds& kinds);
  // True while any lock is held.
  bool Locked();
  // The lock of the pass that restores the links after a load: the whole workflow under a
  // load lock, so that the link sides it sets need no downstream lock each (see
  // LockLinkSideChange). Nothing (the pass locks per link as before) when no link waits for a
  // side, the workflow locks through another or reaches another workflow's node, or the lock
  // cannot be had (what refuses it then refuses the first link's lock).
  TQZModelLockGuard LockRestorePass();
  // The nodes a kind-5 lock over nodes would hold.
  std::vector<TQZModelNode*> LinkChangeLockSet(const std::vector<Ref<IQZModelNode>>& nodes);
  // Whether node is one of the nodes this workflow's locks take locally.
  bool OwnsLockNode(TQZModelNode* node);
  TQZModelWorkFlowLocks* LockState() const noexcept { return fLocks.get(); }
  // Set when the workflow's locking is done by another workflow (the module's visualisers and
  // connections lock through its primary workflow): locks, and cookie checks.
  std::function<TQZModelWorkFlow*()> LockRedirect;
  std::function<TQZModelWorkFlow*()> ValidateRedirect;

  // IQZModelLockHelper
  Ref<IQZModelLockHelperCriticalSectionCookie> BeginCriticalSection() override;
  void EndCriticalSection(IQZModelLockHelperCriticalSectionCookie* Cookie) override;
  void CheckWorkflowLock(IQZModelLockContext* Context,
                         IQZModelLockHelperCriticalSectionCookie* SectionCookie) override;
  void CheckNodes(const std::vector<Ref<IQZModelNode>>& Nodes, int32_t Count,
                  IQZModelLockContext* Context,
                  IQZModelLockHelperCriticalSectionCookie* SectionCookie) override;
  void LockNodesInSection(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                          IQZModelLockContext* Context, Ref<IQZModelLockCookie>& Cookie,
                          IQZModelLockHelperCriticalSectionCookie* SectionCookie) override;

  // Activation and deactivation (model/workflow/node_activation.h). Every request makes one
  // run, started as its activate mode says; a run in the calling thread returns when it has
  // ended, and the forms without a work item then raise what the run raised, or answer the
  // nodes an unattended run left out (none while the run is still going on the pool). The
  // forms with a work item hand the run itself to a caller that passes run: its
  // SkippedNodes() are complete once the work item has finished.
  TQZNodeActivateRunPtr StartActivation(const TQZNodeActivateRequest& request);
  // The batch-processing settings of a package module's workflow, which its unattended runs
  // follow; false for a workflow of no package module.
  virtual bool GetPackageBatchSettings(TQZProcessingModes& /*modes*/,
                                       TQZProcessingOverrideMode& /*overrideMode*/) {
    return false;
  }
  // The published nodes of the package whose module the workflow is (none for a workflow of
  // no package module): the names a node's published name must not repeat.
  virtual std::vector<Ref<IQZModelNode>> GetPackagePublishedNodes() { return {}; }
  Ref<IQZWorkItem> ActivateAllWorkItem(TQZProcessingMode mode, TQZNodeActivateMode activateMode,
                                       TQZNodeActivateRunPtr* run = nullptr);
  std::vector<Ref<IQZModelNode>> ActivateAll(TQZProcessingMode mode,
                                             TQZNodeActivateMode activateMode = namDefault);
  Ref<IQZWorkItem> ActivateAllCancellable(TQZProcessingMode mode,
                                          Ref<IQZCancellationCookie>& cookie,
                                          TQZNodeActivateMode activateMode,
                                          TQZNodeActivateRunPtr* run);
  Ref<IQZWorkItem> ActivateAllCancellable(TQZProcessingMode ProcessingMode,
                                          Ref<IQZCancellationCookie>& Cookie,
                                          TQZNodeActivateMode ActivateMode = namDefault) override {
    return ActivateAllCancellable(ProcessingMode, Cookie, ActivateMode, nullptr);
  }
  // "Node does not belong to the workflow" for a node of another workflow, before anything
  // runs.
  std::vector<Ref<IQZModelNode>> ActivateNodes(std::span<IQZModelNode* const> nodes,
                                               TQZProcessingMode mode,
                                               TQZNodeActivateMode activateMode = namDefault);
  std::vector<Ref<IQZModelNode>> ActivateFrom(IQZModelNode* node, TQZProcessingMode mode,
                                              TQZNodeActivateMode activateMode = namDefault);
  Ref<IQZWorkItem> ActivateInputs(IQZModelNode* node, TQZProcessingMode mode,
                                  TQZNodeActivateMode activateMode = namDefault) override;
  Ref<IQZWorkItem> ActivateNodeInputs(IQZModelNode* node, IQZProgressTrackerProcess* parent,
                                      TQZNodeActivateMode activateMode);
  // Nil (nothing started) for an empty selection; a port that is not the node's raises the
  // collection's lookup error first.
  Ref<IQZWorkItem> ActivateInputPorts(IQZModelNode* node,
                                      std::span<IQZModelNodeInputPort* const> ports,
                                      TQZProcessingMode mode, IUnknown* configureCookie = nullptr,
                                      TQZNodeActivateMode activateMode = namDefault);
  Ref<IQZWorkItem> ActivateInputPortsByName(IQZModelNode* node,
                                            const std::vector<std::string>& names,
                                            TQZProcessingMode mode,
                                            IUnknown* configureCookie = nullptr,
                                            TQZNodeActivateMode activateMode = namDefault);
  Ref<IQZWorkItem> ActivateInputPortsByGuid(IQZModelNode* node, const std::vector<TGUID>& guids,
                                            TQZProcessingMode mode,
                                            IUnknown* configureCookie = nullptr,
                                            TQZNodeActivateMode activateMode = namDefault);
  Ref<IQZWorkItem> DeactivateNode(IQZModelNode* node, TQZNodeActivateMode activateMode);
  Ref<IQZWorkItem> DeactivateBefore(IQZModelNode* node,
                                    TQZNodeActivateMode activateMode = namDefault) override;
  Ref<IQZWorkItem> DeactivateAllAsync() override;
  // The interface's forms of the requests above: the runs in the calling thread raise what the
  // run raised; the ports of the node's own configuring bracket come with its cookie.
  void ActivateAllNodes(TQZProcessingMode ProcessingMode,
                        TQZNodeActivateMode ActivateMode = namDefault) override {
    ActivateAll(ProcessingMode, ActivateMode);
  }
  void ActivateNodeList(const std::vector<Ref<IQZModelNode>>& Nodes,
                        TQZProcessingMode ProcessingMode,
                        TQZNodeActivateMode ActivateMode = namDefault) override;
  void ActivateFromNode(IQZModelNode* Node, TQZProcessingMode ProcessingMode,
                        TQZNodeActivateMode ActivateMode = namDefault) override {
    ActivateFrom(Node, ProcessingMode, ActivateMode);
  }
  Ref<IQZWorkItem> ActivatePortList(IQZModelNode* Node,
                                    const std::vector<Ref<IQZModelNodeInputPort>>& Ports,
                                    TQZProcessingMode ProcessingMode,
                                    IQZOperationBracketsExCookie* ConfigureCookie = nullptr,
                                    TQZNodeActivateMode ActivateMode = namDefault) override;
  Ref<IQZWorkItem> ActivatePortListByName(IQZModelNode* Node, const std::vector<std::string>& Names,
                                          TQZProcessingMode ProcessingMode,
                                          IQZOperationBracketsExCookie* ConfigureCookie = nullptr,
                                          TQZNodeActivateMode ActivateMode = namDefault) override {
    return ActivateInputPortsByName(Node, Names, ProcessingMode, ConfigureCookie, ActivateMode);
  }
  Ref<IQZWorkItem> ActivatePortListByGuid(IQZModelNode* Node, const std::vector<TGUID>& Guids,
                                          TQZProcessingMode ProcessingMode,
                                          IQZOperationBracketsExCookie* ConfigureCookie = nullptr,
                                          TQZNodeActivateMode ActivateMode = namDefault) override {
    return ActivateInputPortsByGuid(Node, Guids, ProcessingMode, ConfigureCookie, ActivateMode);
  }
  // One node's activation inside its task, and one node's deactivation with its downstream
  // cascade.
  void ActivateNodeCore(TQZModelNode* node, TQZProcessingMode mode, uint8_t kind,
                        const std::vector<int32_t>& inputPortIndexes);
  void DeactivateNodeCore(TQZModelNode* node, bool keepInputs, IQZModelLockCookie* lockCookie);
  // Starts task as activateMode says, as the runs start theirs: at once in the calling thread
  // (the item comes back finished) or queued on the pool with the caller's execution context.
  Ref<IQZWorkItem> StartWorkFlowTask(TQZNodeActivateMode activateMode, TQZProc task);
  // The pool the runs and their node tasks use; nil: the process-wide pool.
  TQZThreadPool* ActivationPool = nullptr;

  // Editing (model/workflow/workflow_editing.cpp). The backup service of the operations that
  // take WithBackup is the scope's (GetConfigBackupService).
  // "%s parameter of %s method must be initialized" for a nil source; "No component specified
  // for "%s" node" / ""%s" node component is malfunctioning" for a source without a usable
  // component. The clone repeats every input link of the source (each link of a multi-input
  // port), never an output or a service link.
  Ref<IQZModelNode> CloneModelNode(IQZModelNode* SourceNode, bool WithBackup = false) override;
  // Locks the nodes concerned (the given ones and the targets of the given links) with kind 3,
  // then deletes the links and the nodes (each with its auto-delete links). The end of the
  // delete bracket and the release of the lock come also after a failure, and the backup point
  // is closed then too.
  void DeleteItems(const std::vector<Ref<IQZModelNode>>& Nodes,
                   const std::vector<Ref<IQZModelNodeLink>>& Links, bool WithBackup = false,
                   bool DeleteReferences = false) override;
  void DeleteAnnotations(const std::vector<Ref<IQZModelAnnotation>>& Annotations,
                         bool WithBackup = false) override;
  // The new positions of the nodes, then of the annotations.
  std::vector<TQZPointFloat> MoveItemsToAnchor(std::span<IQZModelNode* const> nodes,
                                               std::span<IQZModelAnnotation* const> annotations,
                                               TQZPointFloat anchor, bool center = false);
  // The same over the lists of the remote form (nil lists count as empty).
  std::vector<TQZPointFloat> MoveListedItemsToAnchor(IQZModelNodeList* Nodes,
                                                     IQZModelAnnotationList* Annotations,
                                                     const TQZPointFloat& Anchor,
                                                     bool Center) override;
  Ref<IQZModelNode> ComposeGenericModel(const std::vector<Ref<IQZModelNode>>& Nodes,
                                        const std::vector<Ref<IQZModelAnnotation>>& Annotations,
                                        bool WithBackup) override;
  Ref<IQZModelWorkflowItems> ExplodeGenericModel(IQZModelNode* Supernode, bool WithBackup) override;
  // The composer of supernodes over the module, made by the maker set with
  // SetModelControlHooks; without one it raises "Abstract method calling
  // TQZModelWorkFlow.CreateSubModelComposer".
  virtual Ref<IQZModelWorkFlowSubModelComposer> CreateSubModelComposer(IQZModelUnit* unit);
  // The module the workflow belongs to (found in its scope chain); nil outside one.
  Ref<IQZModelUnit> GetModelUnit();
  // The access reference of the module that owns the workflow, handed over by the module when
  // it makes the workflow; a workflow made otherwise answers that of the module in its scope
  // chain (nil outside one).
  Ref<IQZModelUnitAccessReference> UnitReference();
  void SetUnitReference(Ref<IQZModelUnitAccessReference> reference);
  // The registrations of a node's nested workflow with the module, each forwarded to the same
  // operation of UnitReference. Without a module nothing is registered: the cookie is nil.
  Ref<IQZCookie> RegisterInnerVendors(IUnknown* locator,
                                      IQZNotifyDelegateConnectionPoint* changePoint);
  void UnregisterInnerVendors(Ref<IQZCookie>& cookie);
  Ref<IQZCookie> RegisterInnerConnections(IQZNotifyDelegateConnectionPoint* changePoint);
  void UnregisterInnerConnections(Ref<IQZCookie>& cookie);
  // Whether the module holds a vendor item of that vendor GUID; false outside a module.
  bool ContainsVendor(const TGUID& vendorGuid);
  // The module's vendor item of that vendor GUID, when there is one, is deleted as a referring
  // vendor (with the nodes of it when deleteNodes); otherwise nothing happens.
  void DeleteReferringVendorOf(const TGUID& vendorGuid, bool deleteNodes, bool backup);
  // The dependence link of a node whose vendor is an IQZDependentModelComponentVendor: a
  // service link from the master's "DependentNodeOutputPort" to the port the vendor names.
  void ConnectDependentNode(IQZModelNode* node, bool behavior, const TGUID& guid);
  // Whether a service link of this workflow finds the node again (through the module).
  bool ReachesDependenceMaster(TQZModelNode* master);
  // Whether the node's dependence link comes from the master its vendor names now.
  bool IsLinkedToOwnMaster(TQZModelNode* dependent);
  void DisconnectDependentNode(IQZModelNode* node, TGUID& guid);
  void ReconnectDependentNode(IQZModelNode* node, bool behavior, bool newGuid);
  bool IsDependentNodeLinked(IQZModelNode* node);
  // A service link from the node's "ComponentOutputPort" into targetPort; a link the checks
  // refuse (a circle, an occupied port) raises and leaves no link behind.
  void ConnectComponentOutputPort(IQZModelNode* node, IQZModelNodeInputPort* targetPort,
                                  bool newGuid);
  void DeleteServiceLinkOfPort(IQZModelNodeInputPort* port);
  // The service link into port takes the node's "ComponentOutputPort" as its source (checked:
  // a circle raises and the link keeps its source), or is made when the port has none; a nil
  // node deletes it.
  void SetComponentOutputPortSource(IQZModelNodeInputPort* port, IQZModelNode* node);
  // After a module has loaded: nodes below mnsInactive that find their vendor now are
  // initialised again, unresolved node references and derived-vendor references are resolved,
  // and the same is done inside the inner workflow of a component that holds one.
  void RestoreReferences();

  // Runs of one node on substituted inputs (model/workflow/node_data_runs.cpp). Every
  // temporary change goes into a cleanup list that is rolled back at the end, also after a
  // failure or a cancel ("Request processing cancelled").
  std::vector<TQZNodeOutputRecord> RunNodeOnData(IQZModelNode* node, TQZProcessingMode mode,
                                                 const TQZNodeInputDescription& input,
                                                 IQZProgressTrackerProcess* process);
  // The values of the node's data-carrying outputs in the expected shape; a changed shape
  // raises (the messages in workflow_editing.h).
  std::vector<TQZNodeOutputRecord> CheckOutputShape(IQZModelNode* node,
                                                    const std::vector<TQZExpectedOutput>& expected);
  // Sets the named input variables, then activates the node; the variables come back once the
  // activation's work item has finished (a restoring task queued as activateMode says, whose
  // work item is the result). extraCleanup, when given, is rolled back last.
  Ref<IQZWorkItem> RunNodeWithVariables(IQZModelNode* node, const TQZVariableValues& values,
                                        TQZProcessingMode mode, Ref<IQZCancellationCookie>& cookie,
                                        TQZNodeActivateMode activateMode = namDefault,
                                        Ref<IQZConfigBackupManager> extraCleanup = nullptr);
  void SetVariablesByName(IQZModelNode* node, const TQZVariableValues& values,
                          TQZBackupCleanupList& cleanup);
  // The node's own activation as a cancellable run: the cookie cancels it.
  Ref<IQZWorkItem> ActivateNodeCancellable(IQZModelNode* node, TQZProcessingMode mode,
                                           Ref<IQZCancellationCookie>& cookie,
                                           TQZNodeActivateMode activateMode = namDefault);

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
  // The service found is remembered weakly: while it lives it is answered without a lookup.
  Ref<IQZConfigBackupService> GetConfigBackupService() override;
  // The package of the workflow's scope: looked up once found and then held weakly (a package
  // that is gone is looked up again); nil outside a package.
  Ref<IQZModelPackage> GetModelPackage();
  // OnChangeModelAnnotation with istAdd (0) or istDelete (2).
  void AnnotationChanged(IQZModelAnnotation* Annotation, uint8_t SyncType) override;

  // IQZModelWorkFlow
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
  bool get_Locked() override { return Locked(); }
  void ClearWorkFlow() override { Clear(); }
  // The copy helper from the module of SourceWorkFlow (nil when it is nil or disposed) into
  // this workflow's module, made by the maker set with SetModelControlHooks; without one the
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
  // The scope answers the locale-settings interfaces with the workflow's cacher, so the
  // components of its nodes format text as the workflow's surroundings say.
  TQZInterfacesScope* CreateScope() override {
    return TQZInterfacesScope::CreateWithOwnerQuery(&fScopeOwner);
  }

 private:
  void FreePoints() noexcept;
  // The locale settings of the scope's parent, cached on first use.
  TQZLocaleSettingsRefCacher* LocaleSettingsCacher();
  std::atomic<TQZLocaleSettingsRefCacher*> fLocaleCacher{nullptr};
  TQZLocaleScopeOwner fScopeOwner{
      this, [this] { return IsDisposed() ? nullptr : LocaleSettingsCacher(); }};
  // The locked set of a kind from the given nodes; false when a node reached is not one of
  // this workflow's (the lock then needs the cross-workflow helper).
  bool CollectLockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                        std::vector<Ref<IQZModelNode>>& locked,
                        std::vector<Ref<IQZModelNode>>& neighbours);
  // One attempt: the cookie, or the conflict (nothing recorded).
  OwnedException TryLockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                              IQZModelNode* extraNode, Ref<IQZModelLockContext>& context,
                              Ref<IQZModelLockCookie>& cookie);
  // restorePass: the lock is a restore pass's (MarkRestorePassInSection).
  OwnedException TryLockWorkFlow(uint8_t kind, Ref<IQZModelLockCookie>& cookie,
                                 bool restorePass = false);
  // Runs attempt until it succeeds (true), waiting for a release after each conflict; false
  // once process is cancelled.
  bool WaitForLock(IQZProgressTrackerProcess* process,
                   const std::function<OwnedException()>& attempt);
  void CheckSectionCookie(IQZModelLockHelperCriticalSectionCookie* cookie);
  // The coordinator of locks across workflows in the scope chain; nil without one.
  Ref<IQZOrmelinServerModelLockHelper> FindServerLockHelper();
  // Whether a node is linked to a node of another workflow.
  bool HasForeignLinks();
  void CreateLocks();
  // Releases every cookie still held; the state then forgets the workflow.
  void DetachLocks() noexcept;
  TQZModelWorkFlowLocksPtr fLocks;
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
  std::mutex fBackupServiceLock;
  TQZWeakObjectLink fBackupService{nullptr};
  std::mutex fPackageLock;
  TQZWeakObjectLink fPackage{nullptr};
  std::recursive_mutex fVariablesNodeLock;
  bool fMakingVariablesNode = false;
  std::mutex fUnitReferenceLock;
  Ref<IQZModelUnitAccessReference> fUnitReference;
};

void RegisterModelWorkFlow();
void FinalizeModelWorkFlow() noexcept;

// What the supernode library, built above the workflow layer, lends it: the makers of the
// editing helpers (the copy helper between two modules, the supernode composer of a module) and
// the supernode look-ups that the package context needs. The library sets them when it
// initialises and clears them (nil) when it finalises; every member may be nil.
using TQZModelItemsCopyUtilsMaker = Ref<IQZModelItemsCopyUtils> (*)(IQZModelUnit* source,
                                                                    IQZModelUnit* target);
using TQZSubModelComposerMaker = Ref<IQZModelWorkFlowSubModelComposer> (*)(IQZModelUnit* unit);
struct TQZModelControlHooks {
  TQZModelItemsCopyUtilsMaker CopyUtils = nullptr;
  TQZSubModelComposerMaker Composer = nullptr;
  // The node holding the supernode whose component the scope chain holds first (the supernode
  // whose inner workflow the scope lies in); nil when there is none.
  TQZModelNode* (*EnclosingSupernode)(TQZInterfacesScope* scope) = nullptr;
  // The inner module of a supernode component's engine (a derived supernode's through its inner
  // supernode); nil for any other component.
  TQZModelUnit* (*SupernodeModule)(IQZModelComponent* component) = nullptr;
};
// hooks is kept (not copied): it outlives the library's use of it.
void SetModelControlHooks(const TQZModelControlHooks* hooks) noexcept;
// The hooks set; nil while none are.
const TQZModelControlHooks* ModelControlHooks() noexcept;

}  // namespace qz
