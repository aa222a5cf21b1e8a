// The model node: one node of a module's workflow. It owns the node's component (created from
// a component vendor found by GUID), keeps the component's stored configuration while no
// component can be made, its status, its ports (those of the component's sockets and its own
// service ports) and its persistent attributes.
//
//     TQZModelNode* node = nodes->AddModelNode();
//     node->Initialize(vendor);          // ports follow the vendor's sockets; mnsInactive
//     Ref<IQZModelComponent> c = node->get_Component();   // made on first request
//
// Loading finds the vendor by "VendorGuid" in the component-vendors locator of the workflow's
// scope. A node whose vendor is not known yet stays mnsNotInitialized, keeps its "Component"
// element as it was read (and writes it back unchanged) and tries again after the whole
// configuration is read (a config-loaded handler of priority 0), settling in the final pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/events/brackets.h"
#include "core/registry/app_context.h"
#include "core/registry/scopes.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/sync.h"
#include "core/threads/work_item.h"
#include "model/components/reference_node_types.h"
#include "model/workflow/blocks.h"
#include "model/workflow/node_links.h"
#include "model/workflow/node_locking.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

class TQZNotifyDelegateConnectionPoint;
class TQZNotifyExDelegateConnectionPoint;

inline constexpr TQZMessage<0> SNodeAlreadyInitialized = "Node already initialized";
inline constexpr TQZMessage<1> SNodeConfigurationReset =
    "Initial configuration of \"%s\" node reset";
// The backup-manager kind under which a component's configuration change is recorded.
inline constexpr TGUID kConfigureComponentBackupManagerGuid =
    Guid("{61286C65-3508-4767-AD76-F604287C7931}");
// The backup-manager kinds of a node's vendor change and of a component input's deletion.
inline constexpr TGUID kConfigureNodeBackupManagerGuid =
    Guid("{D3B591DD-DC48-4951-B1F4-E7D10074E25F}");
inline constexpr TGUID kConfigureComponentDeleteLinksBackupManagerGuid =
    Guid("{F9A182D2-E7B4-4FE0-9057-220092F89B5D}");
inline constexpr TQZMessage<2> SNodeInputAdded = "\"%s\" input added to \"%s\" node";
inline constexpr TQZMessage<2> SNodeInputDeleted = "\"%s\" Input of \"%s\" Node Deleted";
inline constexpr TQZMessage<1> SNoComponentSpecified = "No component specified for \"%s\" node";
inline constexpr TQZMessage<1> SNodeComponentMalfunctioning =
    "\"%s\" node component is malfunctioning";
inline constexpr TQZMessage<0> SFailedLoadNodeConfiguration =
    "Failed to load the node configuration";
inline constexpr TQZMessage<0> SIncompatibleComponentPorts =
    "Incompatible component: node port list does not match";
inline constexpr TQZMessage<0> SBaseComponentNotInitialized = "Base component not initialized";
inline constexpr TQZMessage<0> SNoPublishedNodeName = "No published node name specified";
inline constexpr TQZMessage<1> SPublishedNodeNameExists =
    "The package already contains the published node with \"%s\" name";
inline constexpr TQZMessage<1> SNodePortConfiguring =
    "\"%s\" node already in the port configuring state";

// The names of the service ports.
inline constexpr std::string_view kSynchronizationInputPortName = "SynchronizationInputPort";
inline constexpr std::string_view kSynchronizationOutputPortName = "SynchronizationOutputPort";
inline constexpr std::string_view kComponentOutputPortName = "ComponentOutputPort";
inline constexpr std::string_view kDependentNodeOutputPortName = "DependentNodeOutputPort";

// The node's own execution-order ports: the synchronisation input and output port.
enum TQZServicePortOption : uint8_t {
  spoSynchronizationInput,
  spoSynchronizationOutput,
};
using TQZServicePortOptions = TQZSet<TQZServicePortOption, uint8_t>;

// The base of a published node's name, from the type name of its vendor's interface: without
// a leading "IQZ", without a "_" followed by 32 upper-case hexadecimal digits, without a
// trailing "Vendor" and then "Component" (letter case ignored for the words):
// "IQZModelInputComponentVendor" gives "ModelInput".
std::string PublishedNameBase(std::string_view typeName);

// The cookie of a node's configuring bracket: it carries the lock context under which the
// bracket locked the node, so that an activation of the node's inputs started with it joins
// that context instead of conflicting with the bracket's own lock.
class TQZModelNodeConfigureCookie : public TQZOperationBracketsExCookie {
  QZ_CLASS(TQZModelNodeConfigureCookie, TQZOperationBracketsExCookie)

 public:
  Ref<IQZModelLockContext> LockContext;
};

class TQZModelNode;

// The cookie a node hands out for a registration of its nested workflow's vendors or
// connections. It names the node weakly (its owner is the node, nil once the node is gone);
// releasing it before the node revoked the registration revokes it, once.
class TQZRegisterInnerCookieWrapper : public TQZImplements<TQZCustomInterfacedObject, IQZCookie> {
  QZ_CLASS(TQZRegisterInnerCookieWrapper, TQZCustomInterfacedObject)

 public:
  TQZRegisterInnerCookieWrapper(TQZModelNode* node, bool vendors);
  ~TQZRegisterInnerCookieWrapper() override;
  Ref<IUnknown> get_Owner() override;
  bool Released() const noexcept { return fReleased.load(std::memory_order_acquire); }

 private:
  friend class TQZModelNode;
  TQZModelNode* LiveNode(Ref<IUnknown>& hold) const noexcept;
  Ref<IQZReference> fNodeReference;
  const bool fVendors;
  std::atomic<bool> fReleased{false};
};

class TQZRegisterInnerVendorsCookieWrapper final : public TQZRegisterInnerCookieWrapper {
  QZ_CLASS(TQZRegisterInnerVendorsCookieWrapper, TQZRegisterInnerCookieWrapper)

 public:
  explicit TQZRegisterInnerVendorsCookieWrapper(TQZModelNode* node)
      : TQZRegisterInnerCookieWrapper(node, true) {}
};

class TQZRegisterInnerConnectionsCookieWrapper final : public TQZRegisterInnerCookieWrapper {
  QZ_CLASS(TQZRegisterInnerConnectionsCookieWrapper, TQZRegisterInnerCookieWrapper)

 public:
  explicit TQZRegisterInnerConnectionsCookieWrapper(TQZModelNode* node)
      : TQZRegisterInnerCookieWrapper(node, false) {}
};

class TQZModelNode
    : public TQZImplementsForwarding<
          TQZWorkFlowNode, TQZForwards<IQZWorkFlowNode>, IQZProgressTrackerProcessInfoContainer,
          IQZProgressTrackerProcessContainer, IQZInterfacesScopeContainer,
          IQZModelComponentVendorMetadata, IQZModelNodeActivateControl, IQZModelComponentState,
          IQZCaptionInfo, IQZDescriptionDef, IQZModelNode> {
  QZ_CLASS(TQZModelNode, TQZWorkFlowNode)
  QZ_PUBLISHED(TQZModelNode)

 public:
  TQZModelNode();
  // Out of line: the bracket controllers are complete only in model_node.cpp.
  ~TQZModelNode() override;

  TQZModelNodeInputPorts* ModelInputPorts() const {
    return static_cast<TQZModelNodeInputPorts*>(InputPortsObject());
  }
  TQZModelNodeOutputPorts* ModelOutputPorts() const {
    return static_cast<TQZModelNodeOutputPorts*>(OutputPortsObject());
  }
  TQZModelNodeServiceInputPorts* ServiceInputPorts() const noexcept { return fServiceInputPorts; }
  TQZModelNodeServiceOutputPorts* ServiceOutputPorts() const noexcept {
    return fServiceOutputPorts;
  }
  TQZModelNodeMultiInputPort* SynchronizationInputPort() const;
  TQZModelNodeOutputPort* SynchronizationOutputPort() const;

  // The node's interfaces scope, made on first request; its parent is the workflow's.
  TQZInterfacesScope* Scope();

  // Stores the vendor once ("Node already initialized" for a second one), makes the ports of
  // its sockets, takes its caption as display name; mnsInactive.
  void Initialize(IQZModelComponentVendor* Vendor) override;
  // As Initialize, for a node that only the call making it reaches yet: the caption is taken
  // without the kind-8 node lock, which a lock of the whole workflow held elsewhere (a save)
  // would refuse, and the node would keep its bare name.
  void InitializeUnshared(IQZModelComponentVendor* vendor);
  const Ref<IQZModelComponentVendor>& Vendor() const noexcept { return fVendor; }
  // The component, made from the vendor on first request (nil without vendor).
  Ref<IQZModelComponent> GetComponent();
  // Looks the vendor up by VendorGuid (as a clone context maps it) in the workflow scope's
  // component-vendors locator. A derived vendor counts once it is initialised (its
  // initialization state, IQZModelComponentState.IsOutputsSynchronized).
  bool FindVendor();
  // Under a clone context (a copy being loaded): a derived node loaded under an update context
  // takes the identifier the context mapped its GlobalNodeID to, as does a node whose mapped
  // identifier is a vendor of the workflow's module; any other node takes a new identifier
  // that the context records.
  void RemapGlobalNodeID();
  // Makes the component again from the vendor; a failure leaves mnsVendorMalfunction and is
  // queued.
  void RefreshVendor() override;
  // Detaches the vendor (the component's configuration is kept), then takes vendor and loads
  // the kept configuration into its component; the ports must match its sockets. A failure
  // leaves the node without vendor (mnsNotInitialized), the kept configuration intact.
  void ChangeVendor(IQZModelComponentVendor* Vendor, bool WithBackup = false) override;
  // Takes the vendor's GUID and resolves it again through the scope's component-vendors
  // locator (so a vendor of a module that is still loading is bound once it is known): found,
  // the kept configuration goes into its new component; not found, the node waits
  // (mnsNotInitialized) for the end of the current load. Outside a load only a vendor that
  // resolves to a derived vendor bound to its base node may be given. A failure leaves the
  // node without vendor (mnsNotInitialized), the kept configuration intact.
  void ReplaceVendor(IQZModelComponentVendor* Vendor, bool WithBackup = false) override;
  // Detaches the vendor, keeping the component's configuration; mnsNotInitialized.
  void ReleaseVendor() override;
  // Loads a new component from the kept configuration and matches its sockets to the ports
  // strictly. "Failed to load the node configuration" carries the cause as inner exception.
  void ReloadComponent();
  // A derived node's component (IQZDerivedModelComponent): VendorModified is true while the
  // node is initialised and its base changed since the differences were last applied.
  bool GetVendorModified();
  // Both raise "Base component not initialized" before the node is initialised; both hold a
  // kind-2 lock and deactivate an active node first. False (and nothing done) for a component
  // that is not derived. UpdateConfiguration re-applies the differences to the vendor's newest
  // base configuration (a failure keeps the node's differences and old base and passes on);
  // ResetConfiguration drops them.
  bool UpdateConfiguration() override;
  // withBackup: the reset is one undo step ("Initial configuration of "%s" node reset"), the
  // component recorded as a configured component.
  bool ResetConfiguration(bool WithBackup = false) override;
  // "No component specified for "%s" node" without vendor; ""%s" node component is
  // malfunctioning" for a broken one.
  void CheckComponentReady() const override;

  TQZModelNodeStatus Status() const noexcept { return fStatus.load(); }
  // Stores the status, then a model workflow reports it (OnNodeStatusChange), every time.
  virtual void SetStatus(TQZModelNodeStatus value);
  bool LoadSettled() const noexcept { return fLoadSettled; }
  const TGUID& GetVendorGuid() const noexcept { return fVendorGuid; }
  void SetVendorGuid(const TGUID& value) noexcept { fVendorGuid = value; }
  const TGUID& GetOriginalVendorGuid() const noexcept { return fOriginalVendorGuid; }
  void SetOriginalVendorGuid(const TGUID& value) noexcept { fOriginalVendorGuid = value; }
  bool GetIsDerivedVendor() const noexcept { return fIsDerivedVendor; }
  void SetIsDerivedVendor(bool value) noexcept { fIsDerivedVendor = value; }
  bool GetIsSealedVendor() const noexcept { return fIsSealedVendor; }
  void SetIsSealedVendor(bool value) noexcept { fIsSealedVendor = value; }
  const TGUID& GetGlobalNodeID() const noexcept { return fGlobalNodeID; }
  void SetGlobalNodeID(const TGUID& value);
  TQZProcessingModes GetBatchProcModes() const noexcept { return fBatchProcModes; }
  void SetBatchProcModes(TQZProcessingModes value);
  TQZProcessingOverrideMode GetBatchProcOverrideMode() const noexcept {
    return fBatchProcOverrideMode;
  }
  void SetBatchProcOverrideMode(TQZProcessingOverrideMode value);
  TQZMemberVisibility GetVisibility() const noexcept { return fVisibility; }
  virtual void SetVisibility(TQZMemberVisibility value);
  const std::string& GetDescription() const noexcept { return fDescription; }
  // CR and CR LF become LF. Both setters hold a kind-8 lock on the node.
  void SetDescription(std::string_view value);
  void SetDisplayName(std::string_view value) override;
  // Which of the execution-order ports the node has.
  TQZServicePortOptions ServicePortOptions() const noexcept { return fServicePortOptions; }
  void SetServicePortOptions(TQZServicePortOptions value) noexcept { fServicePortOptions = value; }

  // The service ports that the options and the node ask for; withSockets binds each one
  // without a socket to a new socket of its kind (made in the node's scope).
  // Set by node kinds whose input changes must not deactivate them.
  bool NoAutoDeactivate() const noexcept { return fNoAutoDeactivate; }
  void SetNoAutoDeactivate(bool value) noexcept { fNoAutoDeactivate = value; }
  // True with NoAutoDeactivate, while the workflow goes, and while locks hold the node of
  // which none is a deletion or a link change.
  bool IsAutoDeactivateSuppressed();
  // A change the component announced: the workflow's NodeChanged (OnChangeModelNode); inside
  // the node's update bracket it is held back and reported once when the bracket closes.
  void ReportComponentChange();
  // The node's update bracket (counted; it holds the node collection's bracket open too). Used
  // by the thread that loads or configures the node.
  //
  //     node->BeginUpdate();
  //     ... several changes of the component ...
  //     node->EndUpdate();   // one OnChangeModelNode
  void BeginUpdate();
  void EndUpdate();
  bool InUpdate() const noexcept { return fUpdateCount > 0; }

  void SyncServicePorts(TQZPortTypes kinds, bool withSockets = false);
  // Makes the node's ports follow the component's sockets (one port per socket, in socket
  // order, with the socket's GUID, name and caption); strict raises "Incompatible component:
  // node port list does not match" instead of changing anything.
  void SyncPorts(TQZPortTypes kinds, bool& changed, bool strict = false);
  // SyncPorts; when something changed, the node's links on those sides are restored (only
  // while a configuring bracket of the node ends, or while the node is locked by anything but
  // a load), then the ports-changed notification.
  void SyncPortsAndNotify(TQZPortTypes kinds);
  // After the component was filled behind the node's back (a copy): when the number of input
  // ports differs from the component's input sockets, SyncPortsAndNotify for the inputs.
  void CheckInputPortCount();

  // The configuring brackets. The node's bracket locks the node (kind 2, its cookie carries
  // the lock context), deactivates it and holds the component's tuning bracket open, so that
  // the component announces changes of its socket lists once, when the bracket ends; the
  // node then follows them and restores its links. The socket bracket does the same around
  // the component's bracket of one socket (one socket at a time: ""%s" node already in the
  // port configuring state" for another). Both go through CheckComponentReady.
  //
  //     Ref<IQZOperationBracketsExCookie> cookie;
  //     node->GetConfigureAssist()->BeginOperationEx(cookie);
  //     ... change the component ...
  //     node->GetConfigureAssist()->EndOperationEx(cookie, false);   // true: cancelled
  Ref<IQZOperationBracketsEx> GetConfigureAssist() override;
  Ref<IQZOperationBracketsEx> GetSocketConfigureAssist(IQZModelSocket* Socket) override;
  // True while a configuring bracket of the node ends.
  bool ConfigureEnding() const noexcept { return fConfigureEnding.load() > 0; }
  // An input socket of the definition added to / deleted from the component inside the node's
  // configuring bracket ("%s parameter of %s method must be initialized" for nil, "Base
  // component not initialized" before the node is initialised).
  Ref<IQZModelInputSocketItem> AddInputSocket(IQZModelSocketDef* SocketDef,
                                              bool WithBackup = false) override;
  void DeleteInputSocket(IQZModelInputSocketItem* SocketItem, bool WithBackup = false) override;

  // Published names (both through CheckComponentReady). GeneratePublishedName: the base of the
  // vendor's type name (PublishedNameBase), then base2, base3, … until neither another
  // published node of the package nor a node of the collection has it. Publish names the node
  // and makes it mvPublished ("No published node name specified" for an empty name, "The
  // package already contains the published node with "%s" name" for another's).
  std::string GeneratePublishedName() override;
  void Publish(std::string_view PublishedName) override;

  bool ContainsInputPortObject(TQZWorkFlowPort* port) const override;
  bool ContainsOutputPortObject(TQZWorkFlowPort* port) const override;
  TQZWorkFlowInputPort* FindInputPort(const TGUID& guid) const override;
  TQZWorkFlowOutputPort* FindOutputPort(const TGUID& guid) const override;

  // Loading (under a kind-6 lock): the table, then GlobalNodeID is the item GUID when absent.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // Under a kind-7 lock.
  void SaveConfig(IQZConfigWriterElement* writer) override;
  // "ServiceInputPorts" / "ServiceOutputPorts" (the service ports exist before they load) and
  // "Component".
  void LoadServiceInputPorts(IQZConfigReaderElement* parent);
  void SaveServiceInputPorts(IQZConfigWriterElement* parent);
  void LoadServiceOutputPorts(IQZConfigReaderElement* parent);
  void SaveServiceOutputPorts(IQZConfigWriterElement* parent);
  void LoadComponent(IQZConfigReaderElement* parent);
  void SaveComponent(IQZConfigWriterElement* parent);
  bool IsGlobalNodeIDStored() const { return fGlobalNodeID != Guid(); }
  bool IsOriginalVendorGuidStored() const { return fOriginalVendorGuid != TGUID{}; }
  // The node's place on the canvas and its comment box, made on first request (also for
  // IQZModelNodePosition and IQZModelNodeComment); nil before that from the *Object getters.
  TQZModelNodePosition* GetPosition();
  TQZModelNodeComment* GetComment();
  // Fired after the node took another vendor or made its component again from its vendor
  // (ChangeVendor, RefreshVendor).
  Ref<IQZNotifyExDelegateConnectionPoint> GetOnVendorChange();
  TQZModelNodePosition* PositionObject() const noexcept { return fPosition.load(); }
  TQZModelNodeComment* CommentObject() const noexcept { return fComment.load(); }
  // "Position" is written only away from (0, 0), "Comment" only with a description; a missing
  // child resets an existing object.
  void LoadPosition(IQZConfigReaderElement* parent);
  void SavePosition(IQZConfigWriterElement* parent);
  void LoadComment(IQZConfigReaderElement* parent);
  void SaveComment(IQZConfigWriterElement* parent);
  // After the whole configuration is read: finds the vendor again; in the final pass a node
  // still without one reports it (queued) and counts as settled.
  bool DeferredInitialize(bool final);

  // Activation (model/workflow/node_activation.cpp). Activate starts a run over this node
  // alone; Deactivate and DeactivateNode a deactivation of it (its dependents follow).
  void Activate(TQZProcessingMode ProcessingMode,
                TQZNodeActivateMode ActivateMode = namDefault) override;
  // As Activate; the cookie cancels the run.
  Ref<IQZWorkItem> ActivateCancellable(TQZProcessingMode ProcessingMode,
                                       Ref<IQZCancellationCookie>& Cookie,
                                       TQZNodeActivateMode ActivateMode = namDefault) override;
  void Deactivate(TQZNodeActivateMode ActivateMode = namDefault) override;
  Ref<IQZWorkItem> DeactivateNode(TQZNodeActivateMode ActivateMode = namDefault) override;
  // The per-node step of a run: validates the run's lock, claims the node (waiting for a
  // run that holds it, then deciding by that run's outcome), completes process for an active
  // node and otherwise lets the workflow activate it. Kind 0 activates the node, 1 only its
  // inputs, 2 the selected input ports.
  // Both are the node's IQZModelNodeActivateControl, through which the runs call them.
  void ActivateNode(IQZProgressTrackerProcess* process, TQZProcessingMode mode, uint8_t kind,
                    const std::vector<int32_t>& inputPortIndexes,
                    IQZModelLockCookie* lockCookie) override;
  // A deactivation driven by an upstream node or another workflow's run.
  void DeactivateFromDriver(bool keepInputs, IQZModelLockCookie* lockCookie) override;
  // Active, or an input or service input port's socket is ssActive.
  bool HasActiveInput() const;
  // Every input and service input port has a socket and it is ssActive.
  bool InputsActive() const;
  // The process of the activation running on the node (nil when none).
  Ref<IQZProgressTrackerProcess> RunningActivation() const;
  // The exception of the last failed activation (nil after a successful one).
  ExceptionPtr LastActivateException() const;
  void SetLastActivateException(ExceptionPtr error);
  // The processing state the node's scope offers (IQZProcessingContext): psExecute or psTeach
  // while an activation runs the node, else psNone.
  TQZInterfacedProcessingContext* ProcessingContext() const noexcept {
    return fProcessingContext.get();
  }
  // Set while the workflow deactivates the node.
  std::atomic<bool>& DeactivatingFlag() noexcept { return fDeactivating; }

  // A lock of the kind on this node in its model workflow (node_locking.h); nil and nothing
  // locked without one. UnlockNode gives it back and clears the variable.
  // The node's controller reference (one live reference is shared).
  Ref<IQZModelComponentControllerReference> GetControllerReference();
  // What factory builds over the node's controller reference (a component's port that drives
  // the node through it); nil for a nil factory.
  //
  //     Ref<IUnknown> port = node->CreateControllerPort(
  //         [](IQZModelComponentControllerReference* ref) { return MakePortOver(ref); });
  using TQZControllerPortFactory =
      std::function<Ref<IUnknown>(IQZModelComponentControllerReference* reference)>;
  Ref<IUnknown> CreateControllerPort(const TQZControllerPortFactory& factory);

  Ref<IQZModelLockCookie> LockNode(uint8_t Kind) override;
  void UnlockNode(Ref<IQZModelLockCookie>& Cookie) override;
  // The kinds that hold the node; false when nothing does.
  bool GetLockKinds(TQZModelLockKinds& kinds);
  // The node goes: the workflow's lock records forget it.
  void ForgetLocks() noexcept;

  // The process of the activation running on the node (nil when none), for the engines of
  // its scope and for a client.
  Ref<IQZProgressTrackerProcess> get_ProgressTrackerProcess() override {
    return RunningActivation();
  }
  Ref<IQZProgressTrackerProcessInfo> get_ProgressTrackerProcessInfo() override;
  Ref<IQZInterfacesScope> get_Scope() override;
  // The node's initialization state (IQZModelComponentState): initialised when the status is
  // mnsInactive, mnsInactiveError or mnsActive and a component that reports the state says
  // so; settled when no deferred initialization is outstanding and, for an initialised node,
  // a component that reports the state says so.
  bool IsOutputsSynchronized() override;
  bool IsReady() override;
  // The caption is the display name; the description is the comment box's text.
  std::string get_Caption() override { return GetDisplayName(); }
  std::string get_Description() override { return fDescription; }
  void set_Description(std::string_view Value) override { SetDescription(Value); }

  // IQZModelNode
  Ref<IQZModelWorkFlow> GetModelWorkFlow() override;
  Ref<IQZModelNodeInputPorts> GetModelInputPorts() override;
  Ref<IQZModelNodeOutputPorts> GetModelOutputPorts() override;
  Ref<IQZModelNodeInputPorts> get_ServiceInputPorts() override;
  Ref<IQZModelNodeOutputPorts> get_ServiceOutputPorts() override;
  Ref<IQZModelNodeMultiInputPort> get_SynchronizationInputPort() override;
  Ref<IQZModelNodeOutputPort> get_SynchronizationOutputPort() override;
  Ref<IQZModelComponent> get_Component() override { return GetComponent(); }
  Ref<IQZModelComponentVendor> get_Vendor() override { return fVendor; }
  // The vendor's own metadata; else the node itself while it keeps an original vendor's GUID.
  Ref<IQZModelComponentVendorMetadata> get_VendorMetadata() override;
  TGUID get_GlobalNodeID() override { return fGlobalNodeID; }
  TQZModelNodeStatus get_Status() override { return fStatus.load(); }
  TQZProcessingModes get_BatchProcModes() override { return fBatchProcModes; }
  TQZProcessingOverrideMode get_BatchProcOverrideMode() override { return fBatchProcOverrideMode; }
  TQZMemberVisibility get_Visibility() override { return fVisibility; }
  void set_Name(std::string_view Value) override { SetName(Value); }
  void set_BatchProcModes(TQZProcessingModes Value) override { SetBatchProcModes(Value); }
  void set_BatchProcOverrideMode(TQZProcessingOverrideMode Value) override {
    SetBatchProcOverrideMode(Value);
  }
  void set_Visibility(TQZMemberVisibility Value) override { SetVisibility(Value); }
  // The module's registrations (nil outside a module); releasing the cookie ends them.
  Ref<IQZCookie> RegisterInnerVendors(IUnknown* Locator,
                                      IQZNotifyDelegateConnectionPoint* ChangePoint) override;
  void UnregisterInnerVendors(Ref<IQZCookie>& Cookie) override;
  Ref<IQZCookie> RegisterInnerConnections(IQZNotifyDelegateConnectionPoint* ChangePoint) override;
  void UnregisterInnerConnections(Ref<IQZCookie>& Cookie) override;
  // True while the workflow's locks hold the node (GetNodeLockKinds).
  bool get_Locked() override;
  Ref<IQZNotifyExDelegateConnectionPoint> get_OnVendorChange() override {
    return GetOnVendorChange();
  }
  // The record of LastActivateException; false and an empty record without one.
  bool GetLastActivateExceptionInfo(TQZExceptionInfo& Info) override;
  bool get_VendorModified() override { return GetVendorModified(); }
  Ref<IQZModelNode> get_OwnerNode() override { return nullptr; }
  // IQZModelComponentVendorMetadata, from the node's fields (of a derived vendor: the vendor it
  // derives from).
  TGUID get_OriginalVendorGuid() override { return fOriginalVendorGuid; }
  bool get_IsDerivedVendor() override { return fIsDerivedVendor; }
  bool get_IsSealedVendor() override { return fIsSealedVendor; }

 protected:
  TQZWorkFlowInputPorts* NewInputPorts() override { return New<TQZModelNodeInputPorts>(this); }
  TQZWorkFlowOutputPorts* NewOutputPorts() override { return New<TQZModelNodeOutputPorts>(this); }
  void AfterCreate() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  // lockCaption: the display name is set under the node's kind-8 lock.
  void InitializeCore(IQZModelComponentVendor* vendor, bool lockCaption);
  Ref<IQZModelComponent> CreateComponent();
  void DisposeComponent();
  void DetachVendor();
  // The vendor is a derived vendor bound to its base node.
  bool NamesBaseNode() const;
  void DetachSockets();
  // After a new component: its input sockets get what the links bring, the ports linked to
  // the node's outputs what they give now (a failure clears those ports' inputs).
  void ReattachLinks();
  void SubscribeComponentEvents();
  void UnsubscribeComponentEvents();
  void OnInputSocketsChange();
  void OnOutputSocketsChange();
  void OnVendorModifiedChange();
  // One status subscription per input socket, a status and an item-count subscription per
  // output socket of the component, renewed with each synchronisation of that side.
  void SubscribeSocketEvents(IQZModelComponent* component, TQZPortTypes kinds);
  void UnsubscribeSocketEvents(TQZPortTypes kinds);
  void OnSocketStatusChange(IUnknown* sender);
  void OnSocketItemCountChange(IUnknown* sender);
  void OnSyncSocketChange(IUnknown* sender);
  void OnSyncSocketMarkedChange(bool marked);
  void UnsubscribeSyncSocket();
  Ref<IQZModelNodePort> FindPortOfSocket(IUnknown* socket) const;
  bool UpdateDerivedComponent(const std::function<void(IQZDerivedModelComponent*)>& step);
  class TConfigureController;
  class TSocketConfigureController;
  void BeginConfigure(TQZOperationBracketsExCookie* cookie);
  void EndConfigure(IQZEndOperationDelegate* endDelegate, bool cancel);
  void EndConfigureBracket(IQZEndOperationDelegate* endDelegate, bool cancel);
  void BeginSocketConfigure(TQZOperationBracketsExCookie* cookie);
  void EndSocketConfigure(IQZEndOperationDelegate* endDelegate, bool cancel);
  // The kind-2 lock of a bracket (its context into a node configure cookie) and the
  // deactivation of a node with active inputs.
  void LockForConfigure(TQZOperationBracketsExCookie* cookie, Ref<IQZModelLockCookie>& lock);
  // The names of the package's published nodes but this one.
  std::vector<std::string> CollectPublishedNames();
  // The component's access reference (nil for a component that gives none).
  Ref<IQZModelComponentAccessReference> ComponentAccess();
  // The backup service of the node's model workflow (nil without one).
  Ref<IQZConfigBackupService> BackupService();
  // The undo point of a vendor change (nil without backup or service); a failed change
  // discards it.
  Ref<IQZBackupPointCaptionCookie> OpenVendorBackupPoint(bool withBackup);
  void SyncInputs(IQZModelComponent* component, bool& changed, bool strict);
  void SyncOutputs(IQZModelComponent* component, bool& changed, bool strict);
  // The service input port through which a node of a dependent kind (IQZDependentModelComponent
  // Vendor) is linked to the node it depends on, when its component brings none itself.
  void SyncDependencePort();
  // The ports of the vendor's independent definitions (spIndependent) on those sides: the node
  // makes their sockets through the scope's mapping locators, takes the port of each
  // definition's GUID (or adds it) in the service collection for spService, else the plain
  // one, among the independent ports at the front; the ports of definitions gone go (with their
  // links). The dependence port stays SyncDependencePort's.
  void SyncIndependentPorts(TQZPortTypes kinds);
  void VendorChanged();
  std::string Caption() const { return GetDisplayName(); }
  // The claim: an empty slot takes process (true); else the running process and the shared
  // done event come back.
  bool TryClaimActivation(IQZProgressTrackerProcess* process,
                          Ref<IQZProgressTrackerProcess>& running, Ref<IQZEvent>& done);
  void ReleaseActivation();
  bool CheckActivationCycle(IQZProgressTrackerProcess* running, IQZEvent* done,
                            IQZProgressTrackerProcess* process, bool following);
  bool WaitForRunningActivation(IQZEvent* done, IQZProgressTrackerProcess* running,
                                IQZProgressTrackerProcess* process, bool following);

  TQZModelNodeServiceInputPorts* fServiceInputPorts = nullptr;
  TQZModelNodeServiceOutputPorts* fServiceOutputPorts = nullptr;
  std::atomic<TQZInterfacesScope*> fScope{nullptr};
  Ref<IQZModelComponentVendor> fVendor;
  std::atomic<IQZModelComponent*> fComponent{nullptr};
  std::atomic<TQZModelNodePosition*> fPosition{nullptr};
  std::atomic<TQZModelNodeComment*> fComment{nullptr};
  std::atomic<TQZNotifyExDelegateConnectionPoint*> fOnVendorChange{nullptr};
  // The "Component" element read while no component could be made (written back unchanged).
  Ref<IQZConfigReaderElement> fStoredComponentElement;
  Ref<IQZDelegateConnectionCookie> fInputSocketsCookie, fOutputSocketsCookie, fVendorModifiedCookie;
  Ref<IQZDelegateConnectionCookie> fComponentChangeCookie, fSyncSocketCookie,
      fSyncSocketChangeCookie;
  std::vector<Ref<IQZDelegateConnectionCookie>> fInputSocketCookies, fOutputSocketCookies,
      fOutputSocketCookies2;
  TGUID fVendorGuid{};
  TGUID fOriginalVendorGuid{};
  TGUID fGlobalNodeID{};
  std::string fDescription;
  TQZProcessingModes fBatchProcModes{pmExecute, pmTeach};
  TQZProcessingOverrideMode fBatchProcOverrideMode = omDefault;
  TQZMemberVisibility fVisibility = mvPrivate;
  // Read by the tasks of activation runs while another thread may change it.
  std::atomic<TQZModelNodeStatus> fStatus{mnsNotInitialized};
  TQZServicePortOptions fServicePortOptions{spoSynchronizationInput, spoSynchronizationOutput};
  // The GUIDs of the ports made for the vendor's independent definitions, per side.
  std::vector<TGUID> fIndependentInputs;
  std::vector<TGUID> fIndependentOutputs;
  bool fIsDerivedVendor = false;
  bool fIsSealedVendor = false;
  bool fLoadSettled = true;
  bool fNoAutoDeactivate = false;
  bool fGlobalNodeIDLoaded = false;
  bool fVendorFound = false;  // the last FindVendor found a vendor object
  // The activation claimed on the node and the event its waiters wait on (NodeLock).
  mutable TQZSRWLock fNodeLock;
  Ref<IQZProgressTrackerProcess> fRunningActivation;
  Ref<IQZEvent> fActivationDoneEvent;
  mutable std::mutex fLastActivateLock;
  ExceptionPtr fLastActivateException;
  std::atomic<bool> fDeactivating{false};
  Ref<TQZInterfacedProcessingContext> fProcessingContext;
  // The access reference a component handed back when the node initialised it.
  Ref<IQZModelComponentAccessReference> fComponentAccess;
  // The configuring brackets: their assists, the locks they hold, the component's cookies.
  std::unique_ptr<TConfigureController> fConfigureController;
  std::unique_ptr<TSocketConfigureController> fSocketConfigureController;
  std::atomic<TQZContainedOperationBracketsCookieExAssist*> fConfigureAssist{nullptr};
  std::atomic<TQZContainedOperationBracketsCookieExAssist*> fSocketConfigureAssist{nullptr};
  Ref<IQZModelLockCookie> fConfigureLock, fSocketConfigureLock;
  Ref<IQZOperationBracketsCookie> fConfigureCookie, fSocketConfigureCookie;
  Ref<IQZOperationBrackets> fConfigureBrackets, fSocketConfigureBrackets;
  std::atomic<IQZModelSocket*> fConfiguringSocket{nullptr};  // counted while set
  std::atomic<int32_t> fConfigureEnding{0};
  // A registration of inner vendors or connections with the module: the node's own point that
  // the module listens to, fired when the registrant's point fires (held back inside the
  // update bracket) and when the node's visibility changes.
  // The workflow's cookie of the registration is held here; the registrant holds the cookie
  // the node handed out (Cookie, uncounted), which revokes the registration when it goes.
  struct TInnerRegistration {
    TQZNotifyDelegateConnectionPoint* Point = nullptr;  // owned
    Ref<IQZDelegateConnectionCookie> Subscription;
    Ref<IQZCookie> Registration;
    Ref<IUnknown> Locator;  // the node's wrapper of the registered vendor locator
    TQZRegisterInnerCookieWrapper* Cookie = nullptr;
    bool Pending = false;
  };
  friend class TQZRegisterInnerCookieWrapper;
  Ref<IQZCookie> RegisterInner(TInnerRegistration& registration, bool vendors, IUnknown* locator,
                               IQZNotifyDelegateConnectionPoint* changePoint);
  void UnregisterInner(TInnerRegistration& registration, Ref<IQZCookie>& cookie);
  // Revokes the registration that cookie stands for, while it is the current one.
  void RevokeInner(bool vendors, const TQZRegisterInnerCookieWrapper* cookie) noexcept;
  // Takes the registration's parts out (under fInnerLock) and then revokes them.
  void ReleaseInner(TInnerRegistration& registration, bool vendors) noexcept;
  std::mutex fInnerLock;
  void InnerChanged(TInnerRegistration& registration);
  void OnInnerVendorsChange() { InnerChanged(fInnerVendors); }
  void OnInnerConnectionsChange() { InnerChanged(fInnerConnections); }
  TInnerRegistration fInnerVendors, fInnerConnections;
  // The update bracket: its depth, the change it held back, the collection it holds open.
  int32_t fUpdateCount = 0;
  bool fChangePending = false;
  TQZCustomCollection* fUpdateCollection = nullptr;
};

// The nodes of a model workflow.
// The node's controller reference (the node's GetControllerReference): a weak reference that
// forwards to the node's workflow. It is also the context the node initialises its component
// with (IQZModelNodeInitializeContext): a reference node keeps its service link into one of
// the node's service input ports through it, from the "ComponentOutputPort" of the node it
// refers to. Such a link is made only between nodes of one workflow, and like every link it
// is refused when it would close a circle ("Circular link between nodes is not possible": a
// node referring to itself or to a node below it), leaving the links as they were.
class TQZModelComponentControllerReference
    : public TImplements<TQZCustomReference, IQZReference, IQZModelComponentControllerReference,
                         IQZModelNodeInitializeContext> {
  QZ_CLASS(TQZModelComponentControllerReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZReference*>(this));
  }
  void ReconnectDependentNode(bool NewGuid) override;
  bool IsDependentNodeLinked() override;
  void ConnectComponentOutputPort(IQZModelNode* SourceNode, std::string_view PortName,
                                  bool NewGuid) override;
  void DeleteServiceLinkOfPort(std::string_view PortName) override;
  bool IsServiceInputPortLinked(std::string_view PortName) override;

  // IQZModelNodeInitializeContext
  void AddReferenceLink(IQZModelNode* Source, std::string_view PortName, bool Deferred) override;
  // The link of the port takes Source's "ComponentOutputPort" as its source (made when there is
  // none); nil deletes it.
  void SetReferenceLinkSource(std::string_view PortName, IQZModelNode* Source) override;
  bool HasReferenceLink(std::string_view PortName) override;

 private:
  // The node while it lives, with its model workflow; false when either is gone.
  bool Resolve(Ref<IQZModelNode>& node, class TQZModelWorkFlow*& flow);
  // The node's service input port of that name, or nil.
  static TQZModelNodeInputPort* ServicePort(IQZModelNode* node, std::string_view name);
};

// IQZWorkFlowNodes' own members answered as TQZWorkFlowNodes answers them, the named
// collection's as TQZNamedGuidedCollection answers them.
class TQZModelNodes
    : public TQZForwarding<TQZImplements<TQZWorkFlowNodes, IQZModelNodes>,
                           TQZForwardTo<TQZWorkFlowNodes, IQZWorkFlowNodes>,
                           TQZForwardTo<TQZNamedGuidedCollection, IQZNamedGuidedCollection>> {
  QZ_CLASS(TQZModelNodes, TQZWorkFlowNodes)
  QZ_PUBLISHED(TQZModelNodes)

 public:
  explicit TQZModelNodes(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass ? itemClass : ItemClassOf<TQZModelNode>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelNode>(); }
  TQZModelNode* ModelNodeAt(int32_t index) const {
    return static_cast<TQZModelNode*>(GetItem(index));
  }
  // A new node, not initialised.
  TQZModelNode* AddModelNode() { return static_cast<TQZModelNode*>(Add()); }
  // Under a kind-3 lock on the node.
  void DeleteNodeObject(TQZWorkFlowNode* node) override;
  // After the inherited handling, a model workflow hears of the change (NodeChanged), also
  // of one that names no node.
  void Update(TQZBaseCollectionItem* item) override;
  // Closing the outermost update bracket (no change bracket open), or the outermost change
  // bracket (no update open), refuses two nodes of one name with the same-names error; the
  // bracket is closed either way.
  void EndUpdate() override;
  void EndChange(bool notify) override;
  // Raises the same-names error when two nodes share a non-empty name.
  void CheckNodeNames() const;
  // The backup manager kinds of additions and deletions (a derived collection names its own).
  virtual const TGUID& AddBackupManagerIid() const { return IQZAddNodeBackupManager::IID; }
  virtual const TGUID& DeleteBackupManagerIid() const { return IQZDeleteNodeBackupManager::IID; }

  // Every node but the first of a group of equal (non-empty) names gets a name no node has.
  void MakeNamesUnique() override;
  Ref<IQZModelNode> AddModelNodeItem() override;
  Ref<IQZModelWorkFlow> GetModelWorkFlow() override;
  Ref<IQZModelNode> ModelNodeItemAt(int32_t Index) override;
  Ref<IQZModelNode> FindModelNodeByName(std::string_view Name) override;
  Ref<IQZModelNode> ModelNodeByName(std::string_view Name) override;
  Ref<IQZModelNode> FindModelNodeByGuid(const TGUID& Guid) override;
  Ref<IQZModelNode> ModelNodeByGuid(const TGUID& Guid) override;
  // Inside an update bracket: a new node, with WithBackup its backup point (the add manager),
  // initialised with Vendor; a failure disposes the node and passes on.
  Ref<IQZModelNode> AddModelNodeOf(IQZModelComponentVendor* Vendor, bool WithBackup) override;
  // As AddModelNodeOf; callback, when given, sees the new node before the bracket closes.
  Ref<IQZModelNode> AddModelNodeEx(IQZModelComponentVendor* vendor, bool withBackup,
                                   const std::function<void(IQZModelNode*)>& callback);
  Ref<IQZModelNode> AddModelNodeWithCallback(IQZModelComponentVendor* Vendor, bool WithBackup,
                                             IQZModelNodeNotifyDelegate* Callback) override;
  Ref<IQZModelNode> AddModelNodeBackup(Ref<IQZBackupPointCookie>& Cookie) override;
  Ref<IQZModelNode> AddModelNodeBackupEx(IQZModelComponentVendor* Vendor,
                                         Ref<IQZBackupPointCookie>& Cookie) override;
  void DeleteModelNode(IQZModelNode* Node) override;
  // With WithBackup the delete manager's backup point first.
  void DeleteModelNodeBackup(IQZModelNode* Node, bool WithBackup) override;

 protected:
  // The workflow hears of an added node (OnCreateModelNode) and of a node that begins to
  // dispose (OnDeleteModelNode).
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;

 private:
  Ref<IQZModelNode> AddNodeWithBackup(IQZModelComponentVendor* vendor, bool initialize,
                                      bool withBackup, Ref<IQZBackupPointCookie>* cookie,
                                      const std::function<void(IQZModelNode*)>& callback = {});
};

// The service nodes of a model workflow (the node of its variables, say).
class TQZModelServiceNodes : public TQZModelNodes {
  QZ_CLASS(TQZModelServiceNodes, TQZModelNodes)
  QZ_PUBLISHED(TQZModelServiceNodes)

 public:
  using TQZModelNodes::TQZModelNodes;
};

void RegisterModelNodes();
void FinalizeModelNodes() noexcept;

}  // namespace qz
